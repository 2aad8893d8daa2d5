/*
 * Drives the UDP fixed-port and session classes over real host sockets, on loopback or inside a
 * network namespace set up by the test. Datagrams go out through SendFrom, which wraps the data in
 * a guest datagram and hands it to a session, and are read on a TestSocket playing the remote
 * server. Answers come back by polling the fixed port or session with AwaitPayload and decoding
 * the result with Read. The fixture combines the real sockets with a manual clock, so idle time
 * passes only when a test advances it. OpenFixedPort has to run before Child.
 */
#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/UDP_FixedPort.h"
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "FakePingService.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <set>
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
	const IP_Address Loopback = {127, 0, 0, 1};

	// A datagram socket of the test's own, with reads that give up after five seconds.
	class TestSocket
	{
	public:
		// reuse: SO_REUSEADDR before binding.
		TestSocket(const IP_Address& address, std::uint16_t port, bool reuse = false)
			: m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
		{
			// Without it a lost datagram would block recvfrom forever and hang the test run.
			const timeval timeout{5, 0};
			::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
			const int on = 1;
			if (reuse)
				::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
			const sockaddr_in local = Sessions::MakeSocketAddress(address.data(), port);
			bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
		}
		~TestSocket() { ::close(m_fd); }

		int Fd() const { return m_fd; }

		std::uint16_t Port() const
		{
			// With port 0 the kernel picks the port at bind time, so the number has to be read
			// back from the socket.
			sockaddr_in local{};
			socklen_t length = sizeof(local);
			::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
			return ntohs(local.sin_port);
		}

		// The next datagram and its sender, or nothing after five seconds.
		std::optional<std::pair<GuestFrames::Bytes, sockaddr_in>> Receive()
		{
			// Larger than the biggest IPv4 UDP payload of 65507 bytes, so a datagram is never cut
			// short.
			GuestFrames::Bytes buffer(65536);
			sockaddr_in sender{};
			socklen_t length = sizeof(sender);
			const ssize_t received = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
			// Covers the timeout as well as errors; an empty datagram returns 0 and so comes back
			// as an empty buffer, not as nothing.
			if (received < 0)
				return std::nullopt;
			buffer.resize(static_cast<std::size_t>(received));
			return std::make_pair(std::move(buffer), sender);
		}

		bool SendTo(const IP_Address& address, std::uint16_t port, const GuestFrames::Bytes& data)
		{
			const sockaddr_in destination = Sessions::MakeSocketAddress(address.data(), port);
			return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) ==
				   static_cast<ssize_t>(data.size());
		}

		bool bound = false;

	private:
		int m_fd;
	};

	std::uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

	// A port free on the address a moment ago.
	std::uint16_t FreePort(const IP_Address& address)
	{
		// The probe binds port 0, and its destructor closes the socket only after Port() has been
		// read. Nothing reserves the number afterwards, so callers bind it soon.
		TestSocket probe(address, 0);
		return probe.Port();
	}

	bool SendFrom(Sessions::BaseSession& session, std::uint16_t sourcePort, const IP_Address& destination, std::uint16_t destinationPort,
		const GuestFrames::Bytes& data)
	{
		// bytes has to stay alive until Send returns, because the view is built on its raw
		// pointer.
		const GuestFrames::Bytes bytes = GuestFrames::UdpDatagram(Guest, destination, sourcePort, destinationPort, data);
		IP_PayloadPtr view(bytes.data(), static_cast<int>(bytes.size()), IP_PROTOCOL_UDP);
		return session.Send(&view);
	}

	// Polls the session until it hands something over or five seconds pass.
	std::optional<Sessions::InboundPayload> AwaitPayload(Sessions::BaseSession& session)
	{
		// Real time, not the fixture's manual clock: waiting here never ages the session.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (std::optional<Sessions::InboundPayload> inbound = session.Recv())
				return inbound;
			std::this_thread::yield();
		}
		return std::nullopt;
	}

	// Polls the session until the log holds the line or five seconds pass.
	bool AwaitLogLine(Sessions::BaseSession& session, const LogCapture& log, const char* line)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (std::chrono::steady_clock::now() < deadline)
		{
			// Reading is what makes the session look at its socket, and a datagram handed over
			// here fails the test, since the caller expects it to be dropped.
			EXPECT_FALSE(session.Recv());
			if (log.contains(line))
				return true;
			std::this_thread::yield();
		}
		return false;
	}

	std::optional<GuestFrames::UdpView> Read(Sessions::InboundPayload& inbound)
	{
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(inbound.payload->Length()));
		int offset = 0;
		// The UDP checksum also covers the source and destination addresses, so it is computed
		// with the same pair that ReadUdp is given, and before the bytes are written out.
		inbound.payload->ComputeChecksum(inbound.sourceIP, Guest);
		inbound.payload->Serialize(bytes.data(), &offset);
		return GuestFrames::ReadUdp(bytes, inbound.sourceIP, Guest);
	}

	class UdpSessionHostTest : public testing::Test
	{
	protected:
		Sessions::SessionServices Services() { return {&Sessions::SystemSockets(), &clock, &ping}; }

		void OpenFixedPort(const IP_Address& hostAdapter, std::uint16_t port)
		{
			// Protocol 17 is UDP. The key names no remote address or port, because one fixed port
			// serves several peers.
			fixedPort = std::make_unique<Sessions::UDP_FixedPort>(Sessions::ConnectionKey{{}, 17, port, 0}, hostAdapter, port, Services());
			fixedPort->AddClosedHandler([this](Sessions::BaseSession*) { fixedClosed++; });
			fixedPort->OpenPort();
			ASSERT_TRUE(fixedPort->IsOpen());
		}

		Sessions::UDP_Session* Child(const IP_Address& remote, std::uint16_t remotePort, bool broadcast = false, bool multicast = false)
		{
			// The key reuses the fixed port's own number as the guest port, so a fixed port must
			// already exist.
			Sessions::UDP_Session* child =
				fixedPort->NewClientSession(Sessions::ConnectionKey{remote, 17, fixedPort->Port(), remotePort}, broadcast, multicast);
			EXPECT_TRUE(child);
			// Takes ownership of the raw pointer. The returned pointer stays usable until the
			// fixture goes, even after the child has closed.
			children.emplace_back(child);
			child->destIP = remote;
			child->sourceIP = Guest;
			child->AddClosedHandler([this](Sessions::BaseSession*) { childrenClosed++; });
			return child;
		}

		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		// Members are destroyed in reverse order, so the children go before the fixed port they
		// came from, and both go before the clock and ping service they point to.
		std::unique_ptr<Sessions::UDP_FixedPort> fixedPort;
		std::vector<std::unique_ptr<Sessions::UDP_Session>> children;
		int fixedClosed = 0;
		int childrenClosed = 0;
	};

	TEST_F(UdpSessionHostTest, OneFixedPortServesTwoServersAndAnswersComeFromEachServersPort)
	{
		TestSocket serverA(Loopback, 0);
		TestSocket serverB(Loopback, 0);
		const std::uint16_t guestPort = FreePort(Loopback);
		OpenFixedPort(Loopback, guestPort);
		Sessions::UDP_Session* toA = Child(Loopback, serverA.Port());
		Sessions::UDP_Session* toB = Child(Loopback, serverB.Port());

		ASSERT_TRUE(SendFrom(*toA, guestPort, Loopback, serverA.Port(), {'a'}));
		ASSERT_TRUE(SendFrom(*toB, guestPort, Loopback, serverB.Port(), {'b'}));
		for (TestSocket* server : {&serverA, &serverB})
		{
			auto received = server->Receive();
			ASSERT_TRUE(received);
			// Both leave from the guest's own port.
			EXPECT_EQ(PortOf(received->second), guestPort);
			GuestFrames::Bytes answer = received->first;
			answer.push_back('!');
			ASSERT_TRUE(server->SendTo(Loopback, guestPort, answer));
		}

		// A set, because the two answers may arrive in either order; the '!' each server appends
		// shows that the data made the round trip.
		std::set<std::pair<std::uint16_t, GuestFrames::Bytes>> answers;
		for (int i = 0; i < 2; i++)
		{
			std::optional<Sessions::InboundPayload> inbound = AwaitPayload(*fixedPort);
			ASSERT_TRUE(inbound);
			EXPECT_EQ(inbound->sourceIP, Loopback);
			std::optional<GuestFrames::UdpView> view = Read(*inbound);
			ASSERT_TRUE(view);
			EXPECT_EQ(view->destinationPort, guestPort);
			answers.insert({view->sourcePort, view->data});
		}
		EXPECT_EQ(answers, (std::set<std::pair<std::uint16_t, GuestFrames::Bytes>>{
							   {serverA.Port(), {'a', '!'}}, {serverB.Port(), {'b', '!'}}}));

		// 121 s without the guest: each child closes on its next poll, the fixed port with the last.
		clock.AdvanceSeconds(121);
		LogCapture log;
		EXPECT_FALSE(toA->Recv());
		// One child is still open, and that keeps the fixed port open.
		EXPECT_EQ(fixedClosed, 0);
		EXPECT_FALSE(toB->Recv());
		EXPECT_TRUE(log.contains("DEV9: UDP: Fixed port max idle reached"));
		EXPECT_EQ(childrenClosed, 2);
		EXPECT_EQ(fixedClosed, 1);
		EXPECT_FALSE(fixedPort->IsOpen());
	}

	TEST_F(UdpSessionHostTest, GuestPortZeroSendsOneDatagramFromAPortOfTheHost)
	{
		TestSocket server(Loopback, 0);
		Sessions::UDP_Session session(Sessions::ConnectionKey{Loopback, 17, 0, server.Port()}, Loopback, Services());
		session.destIP = Loopback;
		int closed = 0;
		session.AddClosedHandler([&](Sessions::BaseSession*) { closed++; });
		ASSERT_TRUE(SendFrom(session, 0, Loopback, server.Port(), {1, 2, 3}));
		// Closed inside Send itself: no poll and no clock step came between.
		EXPECT_EQ(closed, 1);
		auto received = server.Receive();
		ASSERT_TRUE(received);
		EXPECT_EQ(received->first, (GuestFrames::Bytes{1, 2, 3}));
		EXPECT_NE(PortOf(received->second), 0);
	}

	TEST_F(UdpSessionHostTest, APortTakenWithoutReuseLeavesTheFixedPortUnboundButSending)
	{
		// Linux shares a UDP port only if both sockets set SO_REUSEADDR, so this plain holder
		// makes the later bind fail whatever the fixed port sets.
		TestSocket holder(Loopback, 0);
		ASSERT_TRUE(holder.bound);
		TestSocket server(Loopback, 0);
		LogCapture log;
		OpenFixedPort(Loopback, holder.Port());
		EXPECT_TRUE(log.contains("DEV9: UDP: Failed to bind socket. Error: " + std::to_string(EADDRINUSE))) << log.text();
		Sessions::UDP_Session* child = Child(Loopback, server.Port());
		ASSERT_TRUE(SendFrom(*child, holder.Port(), Loopback, server.Port(), {'x'}));
		auto received = server.Receive();
		ASSERT_TRUE(received);
		EXPECT_EQ(received->first, (GuestFrames::Bytes{'x'}));
		// The unbound socket gets a port from the kernel on its first send.
		EXPECT_NE(PortOf(received->second), holder.Port());
	}

	TEST_F(UdpSessionHostTest, ReceivedDatagramsUpToOneFrameReachTheGuest)
	{
		TestSocket server(Loopback, 0);
		const std::uint16_t guestPort = FreePort(Loopback);
		Sessions::UDP_Session session(Sessions::ConnectionKey{Loopback, 17, guestPort, server.Port()}, Loopback, Services());
		session.destIP = Loopback;
		ASSERT_TRUE(SendFrom(session, guestPort, Loopback, server.Port(), {0}));
		auto hello = server.Receive();
		ASSERT_TRUE(hello);
		// Answers must go to the port the server saw, which need not be guestPort.
		const std::uint16_t sessionPort = PortOf(hello->second);

		// 1472 bytes is the most that fits a 1500-byte frame: 1500 - 20 (IP header) - 8 (UDP
		// header). The 1473-byte datagram goes first, so the session must pass over it to reach
		// the one that fits.
		ASSERT_TRUE(server.SendTo(Loopback, sessionPort, GuestFrames::Bytes(1473, 0x33)));
		ASSERT_TRUE(server.SendTo(Loopback, sessionPort, GuestFrames::Bytes(1472, 0x22)));
		LogCapture log;
		std::optional<Sessions::InboundPayload> inbound = AwaitPayload(session);
		ASSERT_TRUE(inbound);
		EXPECT_TRUE(log.contains("DEV9: UDP: Dropped a datagram of 1473 bytes"));
		std::optional<GuestFrames::UdpView> view = Read(*inbound);
		ASSERT_TRUE(view);
		EXPECT_EQ(view->data, GuestFrames::Bytes(1472, 0x22));
		EXPECT_EQ(view->sourcePort, server.Port());
		// The guest sees its own port here, whatever host port the session used.
		EXPECT_EQ(view->destinationPort, guestPort);
	}

	// A second address exists only inside a namespace of the test's own: a sender there is not
	// the child's peer, unless the child takes multicast from anyone.
	TEST_F(UdpSessionHostTest, ADatagramFromAnotherAddressIsDroppedUnlessAMulticastChildTakesIt)
	{
		KVEX_TEST_IN_NET_NAMESPACE();
		ASSERT_TRUE(NetNamespace::Ip({"addr", "add", "10.203.0.1/32", "dev", "lo"}));
		ASSERT_TRUE(NetNamespace::Ip({"addr", "add", "10.203.0.2/32", "dev", "lo"}));
		const IP_Address hostAdapter = {10, 203, 0, 1};
		const IP_Address strangerAddress = {10, 203, 0, 2};
		TestSocket server(hostAdapter, 0);
		TestSocket stranger(strangerAddress, 0);
		const std::uint16_t guestPort = FreePort(hostAdapter);
		OpenFixedPort(hostAdapter, guestPort);
		Sessions::UDP_Session* child = Child(hostAdapter, server.Port());
		ASSERT_TRUE(SendFrom(*child, guestPort, hostAdapter, server.Port(), {1}));
		ASSERT_TRUE(server.Receive());

		{
			LogCapture log;
			// Sent to the right port but from an address no child talks to.
			ASSERT_TRUE(stranger.SendTo(hostAdapter, guestPort, {2}));
			EXPECT_TRUE(AwaitLogLine(*fixedPort, log, "DEV9: UDP: Unexpected packet, dropping"));
		}

		Child({224, 0, 0, 251}, 5353, false, true);
		ASSERT_TRUE(stranger.SendTo(hostAdapter, guestPort, {3}));
		std::optional<Sessions::InboundPayload> inbound = AwaitPayload(*fixedPort);
		ASSERT_TRUE(inbound);
		// The guest is given the real sender, not the multicast group the child was opened for.
		EXPECT_EQ(inbound->sourceIP, strangerAddress);
		EXPECT_EQ(Read(*inbound)->data, (GuestFrames::Bytes{3}));
	}

	TEST_F(UdpSessionHostTest, ABroadcastChildReachesAReaderOnThePeerEnd)
	{
		KVEX_TEST_IN_NET_NAMESPACE();
		ASSERT_TRUE(NetNamespace::MakeVethPair("kvexb0", "kvexb1"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvexb0", "10.204.0.1/24"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvexb1", "10.204.0.2/24"));
		const IP_Address hostAdapter = {10, 204, 0, 1};
		// Both ends live in this namespace: the peer end must take frames from a local source.
		for (const char* setting : {"/proc/sys/net/ipv4/conf/kvexb1/accept_local", "/proc/sys/net/ipv4/conf/kvexb1/rp_filter",
				 "/proc/sys/net/ipv4/conf/all/rp_filter"})
		{
			std::ofstream file(setting);
			// For rp_filter the kernel uses the larger of the "all" and the interface value, so
			// both have to be 0.
			file << (std::strstr(setting, "accept_local") ? "1\n" : "0\n");
			ASSERT_TRUE(file.good()) << setting;
		}

		// Bound to the wildcard address, since on Linux a socket bound to a unicast address gets
		// no broadcasts.
		TestSocket reader({}, 0, true);
		// Only what arrives on the peer end counts, not the host's own looped-back copy.
		ASSERT_EQ(::setsockopt(reader.Fd(), SOL_SOCKET, SO_BINDTODEVICE, "kvexb1", 7), 0) << std::strerror(errno);
		const std::uint16_t readerPort = reader.Port();

		OpenFixedPort(hostAdapter, FreePort(hostAdapter));
		// The last address of the /24 is its broadcast address. Linux refuses a send there from a
		// socket without SO_BROADCAST.
		Sessions::UDP_Session* child = Child({10, 204, 0, 255}, readerPort, true);
		ASSERT_TRUE(SendFrom(*child, fixedPort->Port(), {10, 204, 0, 255}, readerPort, {'b', 'c'}));
		auto received = reader.Receive();
		ASSERT_TRUE(received);
		EXPECT_EQ(received->first, (GuestFrames::Bytes{'b', 'c'}));
		EXPECT_EQ(PortOf(received->second), fixedPort->Port());
	}
} // namespace
