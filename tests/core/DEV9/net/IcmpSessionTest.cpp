/*
 * Drives an ICMP session over a fake ping service, so that each test decides when an echo ends and
 * with what outcome. A guest message is built as bytes, parsed into an IP packet and handed to the
 * session; the test then completes the echo by its index and polls Recv, whose answer is written
 * out and parsed again before it is compared. The port-unreachable tests need no ping: they put
 * counting sessions in the connection table the session was given and watch which one is reset.
 * The closed count matters throughout, as a session closes when its last open ping ends.
 */
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/sessions/ICMP_Session.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "../NetTestAddresses.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace PacketReader;
using namespace PacketReader::IP;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FakePingService;
using kvex::test::LogCapture;
using Sessions::PingReply;
using kvex::test::NetTestAddresses::Guest;
using kvex::test::NetTestAddresses::HostAdapter;
using kvex::test::NetTestAddresses::Remote;

namespace
{
	// Identifier 0x1234 and sequence number 7 in network order: the four header bytes after the
	// checksum.
	const std::array<std::uint8_t, 4> EchoIdSeq = {0x12, 0x34, 0x00, 0x07};

	// Takes the place of the flow that a port-unreachable message quotes. Its Reset only counts
	// and raises no closed event, so it stays in the table and can be hit again.
	class ErrorTargetSession final : public Sessions::BaseSession
	{
	public:
		using BaseSession::BaseSession;
		std::optional<Sessions::InboundPayload> Recv() override { return std::nullopt; }
		bool Send(IP_Payload*) override { return false; }
		void Reset() override { resets++; }
		int resets = 0;
	};

	// A guest IPv4 packet as bytes, and the packet parsed over them as the adapter hands it on.
	struct GuestPacket
	{
		// The packet is parsed over this buffer, so the two travel together. Moving the vector
		// hands over its heap block, which keeps the address Parse was given even when a
		// GuestPacket is moved.
		GuestFrames::Bytes bytes;
		std::unique_ptr<IP_Packet> packet;
	};

	GuestPacket MakePacket(const GuestFrames::Bytes& icmp, std::uint8_t ttl = 64)
	{
		GuestFrames::Ipv4Header header;
		header.protocol = GuestFrames::ProtocolIcmp;
		header.source = Guest;
		header.destination = Remote;
		header.timeToLive = ttl;
		header.identification = 0x4242;
		GuestPacket result;
		result.bytes = GuestFrames::Ipv4Packet(header, icmp);
		result.packet = IP_Packet::Parse(result.bytes.data(), static_cast<int>(result.bytes.size()));
		return result;
	}

	// A datagram from the remote to the guest, as the guest would quote it: its IPv4 header and
	// first 8 bytes.
	GuestFrames::Bytes QuotedDatagram(const GuestFrames::Ipv4& from, std::uint16_t fromPort, std::uint16_t toPort)
	{
		GuestFrames::Ipv4Header header;
		header.protocol = GuestFrames::ProtocolUdp;
		header.source = from;
		header.destination = Guest;
		const GuestFrames::Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
		GuestFrames::Bytes packet = GuestFrames::Ipv4Packet(header, GuestFrames::UdpDatagram(from, Guest, fromPort, toPort, data));
		// 20 bytes of IPv4 header and 8 of UDP header: the quote keeps both ports and none of the
		// eight data bytes.
		packet.resize(28);
		return packet;
	}

	class IcmpSessionTest : public testing::Test
	{
	protected:
		IcmpSessionTest()
		{
			// Protocol 1 is ICMP, which has no ports, so both port fields of the key are 0.
			session = std::make_unique<Sessions::ICMP_Session>(Sessions::ConnectionKey{Remote, 1, 0, 0}, HostAdapter, table,
				Sessions::SessionServices{&sockets, &clock, &ping});
			session->destIP = Remote;
			session->sourceIP = Guest;
			// Counts and deletes nothing, so a test can go on using the session after it has
			// closed.
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
		}

		// Sends an echo request (type 8, code 0) and returns the session's verdict, which is false
		// when the host refuses the echo.
		bool SendEcho(const GuestFrames::Bytes& data, std::uint8_t ttl = 64)
		{
			// The session needs the packet as well as the payload: the time to live and the header
			// that an error quotes are in the packet. It is kept after the call because a test
			// reads its bytes to work out the expected quote.
			keep.push_back(MakePacket(GuestFrames::IcmpMessage(8, 0, EchoIdSeq, data), ttl));
			return session->Send(keep.back().packet->GetPayload(), keep.back().packet.get());
		}

		bool SendIcmp(std::uint8_t type, std::uint8_t code, const GuestFrames::Bytes& data)
		{
			keep.push_back(MakePacket(GuestFrames::IcmpMessage(type, code, std::array<std::uint8_t, 4>{}, data)));
			return session->Send(keep.back().packet->GetPayload(), keep.back().packet.get());
		}

		// A reply as the guest reads it: written inside an IPv4 packet, checksum checked.
		std::optional<GuestFrames::IcmpView> Read(Sessions::InboundPayload& inbound)
		{
			// Moves the payload out, so an answer can be read once; its sourceIP stays usable
			// afterwards.
			IP_Packet ip(std::move(inbound.payload));
			ip.sourceIP = inbound.sourceIP;
			ip.destinationIP = Guest;
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ip.Length()));
			int offset = 0;
			ip.Serialize(bytes.data(), &offset);
			std::optional<GuestFrames::Ipv4View> view = GuestFrames::ReadIpv4(bytes);
			if (!view)
				return std::nullopt;
			std::optional<GuestFrames::IcmpView> icmp = GuestFrames::ReadIcmp(view->payload);
			// This marks the test as failed without ending it, and the view is returned even if it
			// is empty.
			EXPECT_TRUE(icmp && icmp->checksumValid);
			return icmp;
		}

		// The session works with pointers to these fakes and with this table. They are declared
		// before it, so they are destroyed after it.
		kvex::test::FakeHostSockets sockets;
		kvex::test::ManualSessionClock clock;
		FakePingService ping;
		Sessions::ConnectionTable table;
		std::vector<GuestPacket> keep;
		std::unique_ptr<Sessions::ICMP_Session> session;
		int closed = 0;
	};

	TEST_F(IcmpSessionTest, EchoReplyCarriesTheRepliedDataAndTheGuestsIdentifierAndSequence)
	{
		const GuestFrames::Bytes data = {'p', 'i', 'n', 'g', 0, 1, 2, 3, 4};
		// 17 instead of the default 64 shows that the time to live comes from the guest's packet.
		ASSERT_TRUE(SendEcho(data, 17));
		ASSERT_EQ(ping.Echoes().size(), 1u);
		// A copy from before the completion; the destroyed flag is read afresh from the service at
		// the end.
		const FakePingService::Echo echo = ping.Echoes()[0];
		EXPECT_EQ(echo.source, HostAdapter);
		EXPECT_EQ(echo.destination, Remote);
		EXPECT_EQ(echo.timeToLive, 17);
		EXPECT_EQ(echo.data, data);
		EXPECT_FALSE(session->Recv());

		ping.Complete(0, PingReply{PingReply::Kind::Reply, {127, 0, 0, 1}, 0, 0, data});
		std::optional<Sessions::InboundPayload> inbound = session->Recv();
		ASSERT_TRUE(inbound);
		EXPECT_EQ(inbound->sourceIP, (IP_Address{127, 0, 0, 1}));
		std::optional<GuestFrames::IcmpView> reply = Read(*inbound);
		ASSERT_TRUE(reply);
		EXPECT_EQ(reply->type, 0);
		EXPECT_EQ(reply->code, 0);
		// The ping's outcome carries no identifier or sequence, so the session must have
		// remembered the guest's.
		EXPECT_EQ(reply->rest, EchoIdSeq);
		EXPECT_EQ(reply->data, data);
		EXPECT_EQ(closed, 1);
		EXPECT_TRUE(ping.Echoes()[0].destroyed);
	}

	struct OutcomeRow
	{
		int icmpType;
		int icmpCode;
	};

	TEST_F(IcmpSessionTest, EveryErrorOutcomeQuotesTheGuestsHeaderAndEightBytes)
	{
		// Destination unreachable (3), time exceeded (11) and source quench (4). Code 6 of type 3
		// is left to the next test, where it counts as unexpected.
		const OutcomeRow rows[] = {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 7}, {11, 0}, {11, 1}, {4, 0}};
		const GuestFrames::Bytes data = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
		// The fake numbers echoes in the order they were sent, so the index moves on with each
		// row.
		std::size_t index = 0;
		for (const OutcomeRow& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "type " << row.icmpType << " code " << row.icmpCode);
			ASSERT_TRUE(SendEcho(data));
			// Valid until the next SendEcho, which may reallocate the vector.
			const GuestFrames::Bytes& guestBytes = keep.back().bytes;
			ping.Complete(index++, PingReply{PingReply::Kind::Error, {10, 9, 8, 7}, row.icmpType, row.icmpCode, {}});
			std::optional<Sessions::InboundPayload> inbound = session->Recv();
			ASSERT_TRUE(inbound);
			EXPECT_EQ(inbound->sourceIP, (IP_Address{10, 9, 8, 7}));
			std::optional<GuestFrames::IcmpView> reply = Read(*inbound);
			ASSERT_TRUE(reply);
			EXPECT_EQ(reply->type, row.icmpType);
			EXPECT_EQ(reply->code, row.icmpCode);
			EXPECT_EQ(reply->rest, EchoIdSeq);
			// 28 bytes are the guest's IPv4 header (20) and the echo's ICMP header (8); the twelve
			// data bytes stay out.
			EXPECT_EQ(reply->data, GuestFrames::Bytes(guestBytes.begin(), guestBytes.begin() + 28));
		}
		// The open count falls to zero after each of the ten rows, yet the closed event is raised
		// just once.
		EXPECT_EQ(closed, 1);
	}

	TEST_F(IcmpSessionTest, UnexpectedOutcomesAndTimeOutsGiveNoReplyAndCloseTheSession)
	{
		// The logged status is type * 256 + code: 3 * 256 + 6 = 774, 5 * 256 + 1 = 1281, 12 * 256
		// + 0 = 3072.
		const struct
		{
			PingReply outcome;
			const char* line;
		} rows[] = {
			{{PingReply::Kind::Error, {}, 3, 6, {}}, "DEV9: ICMP: Unexpected ICMP status 774"},
			{{PingReply::Kind::Error, {}, 5, 1, {}}, "DEV9: ICMP: Unexpected ICMP status 1281"},
			{{PingReply::Kind::Error, {}, 12, 0, {}}, "DEV9: ICMP: Unexpected ICMP status 3072"},
			{{PingReply::Kind::TimedOut, {}, 0, 0, {}}, "DEV9: ICMP: ICMP timeout"},
		};
		// Not restarted per row: the sessions are new but share one ping service, which goes on
		// numbering.
		std::size_t index = 0;
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.line);
			LogCapture log;
			closed = 0;
			// A fresh session for each row: each closes with its one ping.
			session = std::make_unique<Sessions::ICMP_Session>(Sessions::ConnectionKey{Remote, 1, 0, 0}, HostAdapter, table,
				Sessions::SessionServices{&sockets, &clock, &ping});
			session->destIP = Remote;
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
			ASSERT_TRUE(SendEcho({1, 2, 3}));
			ping.Complete(index++, row.outcome);
			// A pending echo gives the same empty result. The log line, the open count and the
			// closed event are what show that this one has ended.
			EXPECT_FALSE(session->Recv());
			EXPECT_TRUE(log.contains(row.line)) << log.text();
			EXPECT_EQ(session->OpenPings(), 0);
			EXPECT_EQ(closed, 1);
		}
	}

	TEST_F(IcmpSessionTest, TwoEchoesShareTheSessionWhichClosesAfterTheSecond)
	{
		ASSERT_TRUE(SendEcho({1}));
		ASSERT_TRUE(SendEcho({2, 2}));
		EXPECT_EQ(session->OpenPings(), 2);
		// The second finishes first; list order does not hold it back.
		ping.Complete(1, PingReply{PingReply::Kind::Reply, Remote, 0, 0, {2, 2}});
		std::optional<Sessions::InboundPayload> second = session->Recv();
		ASSERT_TRUE(second);
		EXPECT_EQ(Read(*second)->data, (GuestFrames::Bytes{2, 2}));
		// The first echo is still open, so the session has to stay.
		EXPECT_EQ(closed, 0);
		EXPECT_FALSE(session->Recv());
		ping.Complete(0, PingReply{PingReply::Kind::Reply, Remote, 0, 0, {1}});
		std::optional<Sessions::InboundPayload> first = session->Recv();
		ASSERT_TRUE(first);
		EXPECT_EQ(Read(*first)->data, (GuestFrames::Bytes{1}));
		EXPECT_EQ(closed, 1);
	}

	TEST_F(IcmpSessionTest, EchoesTheHostRefusesAreUndone)
	{
		{
			LogCapture log;
			ping.FailOpen(1);
			EXPECT_FALSE(SendEcho({1}));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Failed to Create Icmp File"));
			// The failed echo is taken off the count again, which leaves none open and closes the
			// session.
			EXPECT_EQ(session->OpenPings(), 0);
			EXPECT_EQ(closed, 1);
		}
		{
			LogCapture log;
			// This time the socket opens and the send fails, so there is a socket to give back as
			// well as a count to undo.
			ping.FailSend(EHOSTUNREACH, 1);
			EXPECT_FALSE(SendEcho({1}));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Failed to send echo, " + std::to_string(EHOSTUNREACH))) << log.text();
			EXPECT_EQ(session->OpenPings(), 0);
			// The refused echo's socket is gone.
			EXPECT_TRUE(ping.Echoes().back().destroyed);
		}
	}

	TEST_F(IcmpSessionTest, DestroyingTheSessionCallsOffPendingEchoes)
	{
		ASSERT_TRUE(SendEcho({1}));
		ASSERT_TRUE(SendEcho({2}));
		EXPECT_FALSE(ping.Echoes()[0].destroyed);
		// The fake's records outlive the echoes, so the flags can still be read once the session
		// is gone.
		session.reset();
		for (const FakePingService::Echo& echo : ping.Echoes())
			EXPECT_TRUE(echo.destroyed);
	}

	TEST_F(IcmpSessionTest, OneArgumentSendIsRefused)
	{
		LogCapture log;
		keep.push_back(MakePacket(GuestFrames::IcmpMessage(8, 0, EchoIdSeq, GuestFrames::Bytes{1})));
		// A caller that knows just the base type has no packet to pass. Without one there is no
		// time to live and no header to quote, so even this well-formed echo request is refused
		// before it reaches the ping service.
		Sessions::BaseSession& base = *session;
		EXPECT_FALSE(base.Send(keep.back().packet->GetPayload()));
		EXPECT_TRUE(log.contains("DEV9: ICMP: Invalid Call"));
		EXPECT_TRUE(ping.Echoes().empty());
	}

	TEST_F(IcmpSessionTest, UnsupportedMessagesAreConsumed)
	{
		LogCapture log;
		EXPECT_TRUE(SendIcmp(13, 0, {}));
		// The quote is well formed, so it is the code, 1 instead of 3, that makes the message
		// unsupported. True means consumed, not acted on.
		EXPECT_TRUE(SendIcmp(3, 1, QuotedDatagram(Remote, 53, 5000)));
		EXPECT_TRUE(log.contains("DEV9: ICMP: Unsupported ICMP Type 13"));
		EXPECT_TRUE(log.contains("DEV9: ICMP: Unsupported ICMP Code For Destination Unreachable 1"));
		// A session without pings stays as it is.
		EXPECT_EQ(session->OpenPings(), 0);
		EXPECT_EQ(closed, 0);
		EXPECT_FALSE(session->Recv());
	}

	TEST_F(IcmpSessionTest, PortUnreachableResetsTheSessionItQuotesOrTheFixedPort)
	{
		// Keys are written from the guest's side: source port 5000, destination port 53. The
		// quoted datagram runs the other way, from port 53 to port 5000, so the session has to
		// swap the ends to find this key.
		ErrorTargetSession udp(Sessions::ConnectionKey{Remote, 17, 5000, 53}, {});
		// A fixed port has no peer: address and destination port are zero, and the guest's port
		// 6000 alone identifies it.
		ErrorTargetSession fixedPort(Sessions::ConnectionKey{{}, 17, 6000, 0}, {});
		table.Insert(udp.key, &udp);
		table.Insert(fixedPort.key, &fixedPort);

		LogCapture log;
		EXPECT_TRUE(SendIcmp(3, 3, QuotedDatagram(Remote, 53, 5000)));
		EXPECT_EQ(udp.resets, 1);
		EXPECT_EQ(fixedPort.resets, 0);
		EXPECT_TRUE(log.contains("DEV9: ICMP: Received Packet Rejected, Port Closed"));
		EXPECT_TRUE(log.contains("DEV9: ICMP: Reset Rejected Connection"));

		// An unknown flow from the guest's port 6000: the fixed port bound to it.
		EXPECT_TRUE(SendIcmp(3, 3, QuotedDatagram({127, 0, 0, 9}, 123, 6000)));
		EXPECT_EQ(fixedPort.resets, 1);

		LogCapture none;
		EXPECT_TRUE(SendIcmp(3, 3, QuotedDatagram({127, 0, 0, 9}, 123, 7000)));
		EXPECT_TRUE(none.contains("DEV9: ICMP: Failed To Reset Rejected Connection"));
		// One reset each from the two messages before; port 7000 matched neither session.
		EXPECT_EQ(udp.resets + fixedPort.resets, 2);
		EXPECT_EQ(closed, 0);
	}

	TEST_F(IcmpSessionTest, AShiftedQuoteIsFoundAndAShortOneEndsTheScanInsideTheMessage)
	{
		ErrorTargetSession udp(Sessions::ConnectionKey{Remote, 17, 5000, 53}, {});
		table.Insert(udp.key, &udp);
		{
			LogCapture log;
			// Two bytes in front move the quote to offset 2, the delay the log must name.
			GuestFrames::Bytes shifted = {0, 0};
			const GuestFrames::Bytes quote = QuotedDatagram(Remote, 53, 5000);
			shifted.insert(shifted.end(), quote.begin(), quote.end());
			EXPECT_TRUE(SendIcmp(3, 3, shifted));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Malformed ICMP Packet"));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Payload delayed 2 bytes")) << log.text();
			EXPECT_EQ(udp.resets, 1);
		}
		// Messages too short to hold a quote past the shift, down to none at all: the scan stops
		// inside the data (the address sanitizer stage would see a read past it).
		const GuestFrames::Bytes shortOnes[] = {{}, {0}, {0, 0x45}, {0, 0, 0x45, 0, 0, 0}, GuestFrames::Bytes(25, 0),
			{0x45, 0, 0, 20}};
		// 0x45 opens an IPv4 header of five 32-bit words. The rows hold no such byte, or one with
		// too little behind it: {0x45, 0, 0, 20} announces 20 bytes and has 4.
		for (const GuestFrames::Bytes& data : shortOnes)
		{
			LogCapture log;
			EXPECT_TRUE(SendIcmp(3, 3, data));
			EXPECT_TRUE(log.contains("DEV9: ICMP: Unable To Recover Data")) << log.text();
			EXPECT_TRUE(log.contains("DEV9: ICMP: Failed To Reset Rejected Connection"));
		}
		// Still the single reset from the shifted quote.
		EXPECT_EQ(udp.resets, 1);
	}
} // namespace
