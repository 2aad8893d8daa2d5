/*
 * Sends real echoes through an ICMP session and the Linux ping service, each test in a network
 * namespace of its own. RealEcho joins service, table and session, sends a guest echo and polls
 * for its outcome. The loopback exchange runs once over a ping socket and once over a raw socket,
 * and must look the same to the guest. The time-out test moves its clock by hand, so it need not
 * wait 30 real seconds.
 */
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/ICMP_Session.h"
#include "core/DEV9/net/sessions/PingService.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "NetNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
namespace GuestFrames = kvex::test::GuestFrames;
namespace NetNamespace = kvex::test::NetNamespace;
using kvex::test::LogCapture;

namespace
{
	const GuestFrames::Ipv4 Guest = {192, 0, 2, 100};
	const std::array<std::uint8_t, 4> EchoIdSeq = {0xBE, 0xEF, 0x00, 0x2A};

	// An echo from the guest through an ICMP session over the host's own echo service.
	class RealEcho
	{
	public:
		// The service and the session get the same clock, so a test that moves it moves the
		// time-out too.
		RealEcho(const IP_Address& remote, Sessions::SessionClock& clock)
			: m_service(Sessions::MakeLinuxPingService(clock))
			, m_session(Sessions::ConnectionKey{remote, 1, 0, 0}, IP_Address{}, m_table,
				  Sessions::SessionServices{&Sessions::SystemSockets(), &clock, m_service.get()})
		{
			m_session.destIP = remote;
			m_session.AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
		}

		bool Send(const GuestFrames::Bytes& data)
		{
			GuestFrames::Ipv4Header header;
			header.protocol = GuestFrames::ProtocolIcmp;
			header.source = Guest;
			header.destination = m_session.destIP;
			// Kept in members because the packet is parsed over these bytes and has to find them
			// after this call returns.
			m_bytes = GuestFrames::Ipv4Packet(header, GuestFrames::IcmpMessage(8, 0, EchoIdSeq, data));
			m_packet = IP_Packet::Parse(m_bytes.data(), static_cast<int>(m_bytes.size()));
			return m_session.Send(m_packet->GetPayload(), m_packet.get());
		}

		// Polls until the echo's outcome is in or five seconds pass.
		std::optional<GuestFrames::IcmpView> Await()
		{
			// Measured on the real clock, whatever clock was injected, so a lost reply cannot hang
			// the test.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			// With no ping open, no answer can come any more: a failed or timed-out echo ends the
			// wait early with nullopt.
			while (std::chrono::steady_clock::now() < deadline && m_session.OpenPings() > 0)
			{
				if (std::optional<Sessions::InboundPayload> inbound = m_session.Recv())
				{
					IP_Packet ip(std::move(inbound->payload));
					ip.sourceIP = inbound->sourceIP;
					ip.destinationIP = Guest;
					std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ip.Length()));
					int offset = 0;
					ip.Serialize(bytes.data(), &offset);
					from = inbound->sourceIP;
					return GuestFrames::ReadIcmp(GuestFrames::ReadIpv4(bytes)->payload);
				}
				std::this_thread::yield();
			}
			return std::nullopt;
		}

		Sessions::ICMP_Session& Session() { return m_session; }

		int closed = 0;
		IP_Address from{};

	private:
		// The order matters: the session's initializer uses the service and the table, so both
		// must exist first, and they are destroyed after it.
		std::unique_ptr<Sessions::PingService> m_service;
		Sessions::ConnectionTable m_table;
		Sessions::ICMP_Session m_session;
		GuestFrames::Bytes m_bytes;
		std::unique_ptr<IP_Packet> m_packet;
	};

	void ExpectLoopbackEcho()
	{
		// Zeros and bytes above 127 are included, so data cut at a zero would not match.
		const GuestFrames::Bytes data = {'k', 'v', 'e', 'x', 0, 1, 2, 3, 250, 251, 252};
		RealEcho echo({127, 0, 0, 1}, Sessions::SystemSessionClock());
		ASSERT_TRUE(echo.Send(data));
		std::optional<GuestFrames::IcmpView> reply = echo.Await();
		ASSERT_TRUE(reply) << "no echo reply from 127.0.0.1";
		EXPECT_EQ(reply->type, 0);
		EXPECT_EQ(reply->code, 0);
		EXPECT_TRUE(reply->checksumValid);
		// The kernel owns the echo's identifier: the guest's own comes back.
		EXPECT_EQ(reply->rest, EchoIdSeq);
		EXPECT_EQ(reply->data, data);
		EXPECT_EQ(echo.from, (IP_Address{127, 0, 0, 1}));
		EXPECT_EQ(echo.closed, 1);
	}

	TEST(PingServiceHostTest, LoopbackEchoOverAPingSocket)
	{
		KVEX_TEST_IN_NET_NAMESPACE(.openPingGroupRange = true);
		ExpectLoopbackEcho();
	}

	// With ping sockets refused, a process holding CAP_NET_RAW echoes over a raw socket; one that
	// does not is told the echo cannot be had.
	TEST(PingServiceHostTest, LoopbackEchoOverARawSocketWhenPingSocketsAreRefused)
	{
		KVEX_TEST_IN_NET_NAMESPACE();
		{
			// The range is lowest group, then highest; "1 0" is empty, so no group may open ping
			// sockets. The block closes the stream, which flushes the write before a socket is
			// tried.
			std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
			range << "1 0\n";
		}
		// A probe: a raw ICMP socket needs CAP_NET_RAW, and the result decides which half of the
		// test can run.
		const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
		if (raw < 0)
		{
			// Neither kind of socket can be had, so the refusal and its message are checked before
			// the test is skipped.
			LogCapture log;
			RealEcho echo({127, 0, 0, 1}, Sessions::SystemSessionClock());
			EXPECT_FALSE(echo.Send({1}));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Failed to Create Icmp File"));
			GTEST_SKIP() << "no CAP_NET_RAW: the raw-socket echo cannot be tried";
		}
		::close(raw);
		ExpectLoopbackEcho();
	}

	// An echo towards a neighbour that never answers ARP: nothing comes back before the
	// injected clock passes 30 s.
	TEST(PingServiceHostTest, AnUnansweredEchoTimesOutOnTheInjectedClock)
	{
		KVEX_TEST_IN_NET_NAMESPACE(.openPingGroupRange = true);
		ASSERT_TRUE(NetNamespace::MakeVethPair("kvexp0", "kvexp1"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvexp0", "10.205.0.1/24"));
		ASSERT_TRUE(NetNamespace::SetUp("kvexp1"));
		kvex::test::ManualSessionClock clock;
		RealEcho echo({10, 205, 0, 9}, clock);
		ASSERT_TRUE(echo.Send({1, 2, 3}));
		EXPECT_FALSE(echo.Session().Recv());
		// One second short of the limit the echo is still pending; the next step makes it exactly
		// 30 s, which already counts as timed out.
		clock.AdvanceSeconds(29);
		EXPECT_FALSE(echo.Session().Recv());
		EXPECT_EQ(echo.closed, 0);
		LogCapture log;
		clock.AdvanceSeconds(1);
		EXPECT_FALSE(echo.Session().Recv());
		EXPECT_TRUE(log.contains("DEV9: ICMP: ICMP timeout"));
		EXPECT_EQ(echo.closed, 1);
	}
} // namespace
