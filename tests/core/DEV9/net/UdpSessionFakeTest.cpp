/*
 * Tests UDP sessions on fake sockets and a clock moved by hand, in two forms: a session with a
 * connected socket of its own, and child sessions that share the socket of a fixed port. Guest
 * datagrams enter through Send; host datagrams are queued with Deliver and read from the object
 * that owns the socket, the session or the fixed port. A stand-alone session opens its socket on
 * its first datagram, so one is sent before LastSocket is asked for. Closing runs both ways: the
 * last child to go idle closes the port, and a port that fails or is reset closes its children.
 */
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/sessions/UDP_Common.h"
#include "core/DEV9/net/sessions/UDP_FixedPort.h"
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "../NetTestAddresses.h"
#include "SessionTestCommon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <string>

using namespace PacketReader;
using namespace PacketReader::IP;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FakeHostSockets;
using kvex::test::LogCapture;
using kvex::test::NetTestAddresses::Guest;
using kvex::test::NetTestAddresses::HostAdapter;
using kvex::test::SessionTestCommon::Line;

namespace
{
	const IP_Address Server = {127, 0, 0, 1};

	// The fields of sockaddr_in are in network byte order. The port needs turning round to compare
	// as a number, while the address bytes already lie in the order IP_Address uses and are copied
	// as they are.
	std::uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }
	IP_Address AddressOf(const sockaddr_in& address)
	{
		IP_Address result;
		std::memcpy(result.data(), &address.sin_addr.s_addr, 4);
		return result;
	}

	class UdpSessionFakeTest : public testing::Test
	{
	protected:
		Sessions::SessionServices Services() { return {&sockets, &clock, &ping}; }

		// Makes the session without a socket, so a test can stage a failure before the first
		// datagram opens one. The caller owns the session, which goes before the fixture's fakes
		// when the test ends.
		std::unique_ptr<Sessions::UDP_Session> StandAlone(std::uint16_t sourcePort, std::uint16_t destinationPort)
		{
			auto session = std::make_unique<Sessions::UDP_Session>(
				Sessions::ConnectionKey{Server, 17, sourcePort, destinationPort}, HostAdapter, Services());
			session->destIP = Server;
			session->sourceIP = Guest;
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
			return session;
		}

		// A guest datagram as the adapter hands it on: a view of the transport bytes.
		bool SendFrom(Sessions::BaseSession& session, std::uint16_t sourcePort, std::uint16_t destinationPort,
			const GuestFrames::Bytes& data, const IP_Address& destination = Server)
		{
			// The bytes stay in a local for the whole of Send, because the view handed over points
			// into them.
			const GuestFrames::Bytes bytes = GuestFrames::UdpDatagram(Guest, destination, sourcePort, destinationPort, data);
			IP_PayloadPtr view(bytes.data(), static_cast<int>(bytes.size()), IP_PROTOCOL_UDP);
			return session.Send(&view);
		}

		// A received payload as the guest reads it.
		static std::optional<GuestFrames::UdpView> Read(Sessions::InboundPayload& inbound)
		{
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(inbound.payload->Length()));
			int offset = 0;
			// A UDP checksum also covers the source and destination addresses, so it is computed
			// with them, and before Serialize writes the bytes out.
			inbound.payload->ComputeChecksum(inbound.sourceIP, Guest);
			inbound.payload->Serialize(bytes.data(), &offset);
			return GuestFrames::ReadUdp(bytes, inbound.sourceIP, Guest);
		}

		FakeHostSockets sockets;
		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		int closed = 0;
	};

	TEST_F(UdpSessionFakeTest, StandAloneConnectsOnItsFirstDatagramAndReceivesFromItsSocket)
	{
		auto session = StandAlone(5000, 53);
		ASSERT_TRUE(SendFrom(*session, 5000, 53, {1, 2, 3}));
		const Sessions::HostSocket socket = sockets.LastSocket();
		const FakeHostSockets::SocketState state = *sockets.State(socket);
		EXPECT_EQ((state.options.at({SOL_SOCKET, SO_REUSEADDR})), 1);
		ASSERT_TRUE(state.bound);
		EXPECT_EQ(AddressOf(*state.bound), HostAdapter);
		// Port 0 lets the system choose: the guest's port 5000 is not taken on the host.
		EXPECT_EQ(PortOf(*state.bound), 0);
		ASSERT_TRUE(state.connected);
		EXPECT_EQ(AddressOf(*state.connected), Server);
		EXPECT_EQ(PortOf(*state.connected), 53);
		ASSERT_EQ(sockets.SentData().size(), 1u);
		// The socket is connected, so the datagram is sent without a destination.
		EXPECT_FALSE(sockets.SentData()[0].destination);
		EXPECT_EQ(sockets.SentData()[0].data, (GuestFrames::Bytes{1, 2, 3}));

		// An empty socket gives no payload and does not close the session.
		EXPECT_FALSE(session->Recv());
		sockets.Deliver(socket, Server.data(), 53, {9, 8, 7});
		std::optional<Sessions::InboundPayload> inbound = session->Recv();
		ASSERT_TRUE(inbound);
		EXPECT_EQ(inbound->sourceIP, Server);
		std::optional<GuestFrames::UdpView> view = Read(*inbound);
		ASSERT_TRUE(view);
		EXPECT_EQ(view->sourcePort, 53);
		// The host socket is not bound to 5000, so the session has to put the guest's port back
		// into what it receives.
		EXPECT_EQ(view->destinationPort, 5000);
		EXPECT_EQ(view->data, (GuestFrames::Bytes{9, 8, 7}));
		EXPECT_EQ(closed, 0);

		// Later datagrams must keep the session's ports.
		LogCapture log;
		// Each of these differs from the session in one port, first the destination and then the
		// source. Both are refused and nothing more reaches the socket.
		EXPECT_FALSE(SendFrom(*session, 5000, 54, {1}));
		EXPECT_FALSE(SendFrom(*session, 5001, 53, {1}));
		EXPECT_TRUE(log.contains("DEV9: UDP: Packet invalid for current session (duplicate key?)"));
		EXPECT_EQ(sockets.SentData().size(), 1u);

		session.reset();
		EXPECT_EQ(sockets.OpenCount(), 0);
	}

	TEST_F(UdpSessionFakeTest, OnlyGuestSendsKeepAStandAloneSessionAlive)
	{
		auto session = StandAlone(5000, 53);
		ASSERT_TRUE(SendFrom(*session, 5000, 53, {1}));
		const Sessions::HostSocket socket = sockets.LastSocket();
		clock.AdvanceSeconds(100);
		sockets.Deliver(socket, Server.data(), 53, {2});
		// The session is still open after 100 idle seconds, and it passes the datagram on without
		// taking it as activity.
		EXPECT_TRUE(session->Recv());
		clock.AdvanceSeconds(21);
		LogCapture log;
		// 121 seconds have passed since the guest's send but 21 since the datagram came in, so
		// closing here shows which of the two is measured.
		EXPECT_FALSE(session->Recv());
		EXPECT_TRUE(log.contains("DEV9: UDP: Max idle reached"));
		EXPECT_EQ(closed, 1);
	}

	// Found by fuzzing: a guest sending to port 0 made every datagram look like the first and
	// opened a new socket each time, leaking the one before.
	TEST_F(UdpSessionFakeTest, DatagramsToPortZeroKeepTheOneSocket)
	{
		auto session = StandAlone(5000, 0);
		ASSERT_TRUE(SendFrom(*session, 5000, 0, {1}));
		ASSERT_TRUE(SendFrom(*session, 5000, 0, {2}));
		// Port 0 is a valid value for the session's destination, so it cannot stand for a session
		// that has not opened its socket yet.
		EXPECT_EQ(sockets.OpenCount(), 1);
		EXPECT_EQ(sockets.SentData().size(), 2u);
		session.reset();
		EXPECT_EQ(sockets.OpenCount(), 0);
	}

	TEST_F(UdpSessionFakeTest, GuestPortZeroCarriesOneDatagram)
	{
		auto session = StandAlone(0, 53);
		// An answer would have no guest port to go to, so the session sends the datagram and
		// closes before Send returns.
		EXPECT_TRUE(SendFrom(*session, 0, 53, {1}));
		EXPECT_EQ(closed, 1);
		EXPECT_FALSE(session->Recv());
	}

	TEST_F(UdpSessionFakeTest, ARefusedSendIsRetriedOnceAndTheSessionStays)
	{
		auto session = StandAlone(5000, 53);
		ASSERT_TRUE(SendFrom(*session, 5000, 53, {1}));
		{
			LogCapture log;
			// On a connected UDP socket a refusal can report the fate of an earlier datagram, so
			// the same data is tried again. The second attempt succeeds and Send returns true,
			// with the error logged.
			sockets.FailNext(FakeHostSockets::Call::SendTo, ECONNREFUSED, 1);
			EXPECT_TRUE(SendFrom(*session, 5000, 53, {2}));
			EXPECT_TRUE(log.contains(Line("DEV9: UDP: Send error %d", ECONNREFUSED)));
			EXPECT_EQ(sockets.SentData().size(), 2u);
			EXPECT_EQ(closed, 0);
		}
		{
			LogCapture log;
			// Two refusals use up both attempts. The datagram is lost and Send returns false, but
			// the session stays open for later ones.
			sockets.FailNext(FakeHostSockets::Call::SendTo, ECONNREFUSED, 2);
			EXPECT_FALSE(SendFrom(*session, 5000, 53, {3}));
			EXPECT_TRUE(log.contains(Line("DEV9: UDP: Send error (second attempt) %d", ECONNREFUSED)));
			EXPECT_EQ(closed, 0);
		}
		{
			LogCapture log;
			// One failure is staged, so a second attempt would have got through. Send returning
			// false shows that errors other than a refusal are not retried; this one closes the
			// session.
			sockets.FailNext(FakeHostSockets::Call::SendTo, EPERM, 1);
			EXPECT_FALSE(SendFrom(*session, 5000, 53, {4}));
			EXPECT_TRUE(log.contains(Line("DEV9: UDP: Send error %d", EPERM)));
			EXPECT_EQ(closed, 1);
		}
	}

	TEST_F(UdpSessionFakeTest, SocketFailuresOfAStandAloneSession)
	{
		struct Row
		{
			FakeHostSockets::Call call;
			int error;
			const char* format;
			bool sends;
			bool closes;
		};
		// Without a socket or a connect nothing can be sent and the session closes. A failed
		// SO_REUSEADDR or bind is logged and the datagram still goes out.
		const Row rows[] = {
			{FakeHostSockets::Call::Socket, EMFILE, "DEV9: UDP: Failed to open socket. Error: %d", false, true},
			{FakeHostSockets::Call::Connect, ENETUNREACH, "DEV9: UDP: Failed to connect socket. Error: %d", false, true},
			{FakeHostSockets::Call::SetOption, ENOPROTOOPT, "DEV9: UDP: Failed to set SO_REUSEADDR. Error: %d", true, false},
			{FakeHostSockets::Call::Bind, EADDRINUSE, "DEV9: UDP: Failed to bind socket. Error: %d", true, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.format);
			closed = 0;
			// The fake keeps its list of sent datagrams from row to row, so each row compares with
			// the count it started from.
			const std::size_t sentBefore = sockets.SentData().size();
			auto session = StandAlone(5000, 53);
			LogCapture log;
			sockets.FailNext(row.call, row.error, 1);
			EXPECT_EQ(SendFrom(*session, 5000, 53, {1}), row.sends);
			EXPECT_TRUE(log.contains(Line(row.format, row.error))) << log.text();
			EXPECT_EQ(sockets.SentData().size(), sentBefore + (row.sends ? 1 : 0));
			EXPECT_EQ(closed, row.closes ? 1 : 0);
		}
	}

	TEST_F(UdpSessionFakeTest, ReceiveFailuresCloseUnlessThePeerRefusedADatagram)
	{
		struct Row
		{
			// How the failure is staged.
			enum class Stage
			{
				PendingError,
				GetOption,
				Poll,
				BytesAvailable,
				ReceiveFrom,
			} stage;
			int error;
			const char* format;
			// False for ECONNREFUSED at each stage where it is staged, and for a failed poll. The
			// same ENOMEM that is tolerated from poll closes the session when it comes from the
			// receive call.
			bool closes;
		};
		const Row rows[] = {
			{Row::Stage::PendingError, ECONNREFUSED, "DEV9: UDP: recvfrom error: %d", false},
			{Row::Stage::PendingError, EHOSTUNREACH, "DEV9: UDP: Socket error: %d", true},
			{Row::Stage::GetOption, EBADF, "DEV9: UDP: Unknown UDP connection error (getsockopt error: %d)", true},
			{Row::Stage::Poll, ENOMEM, "DEV9: UDP: select failed. Error code: %d", false},
			{Row::Stage::BytesAvailable, ECONNREFUSED, "DEV9: UDP: recvfrom error: %d", false},
			{Row::Stage::ReceiveFrom, ECONNREFUSED, "DEV9: UDP: recvfrom error: %d", false},
			{Row::Stage::ReceiveFrom, ENOMEM, "DEV9: UDP: recvfrom error: %d", true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(Line(row.format, row.error));
			closed = 0;
			auto session = StandAlone(5000, 53);
			// The first datagram opens the socket on which the failure is then staged.
			ASSERT_TRUE(SendFrom(*session, 5000, 53, {1}));
			const Sessions::HostSocket socket = sockets.LastSocket();
			LogCapture log;
			switch (row.stage)
			{
				case Row::Stage::PendingError:
					sockets.SetPendingError(socket, row.error);
					break;
				case Row::Stage::GetOption:
					// The pending EIO gives the session a reason to ask for the socket's error,
					// and that question then fails itself. The log has to show the EBADF of the
					// failed call.
					sockets.SetPendingError(socket, EIO);
					sockets.FailNext(FakeHostSockets::Call::GetOption, row.error, 1);
					break;
				case Row::Stage::Poll:
					sockets.FailNext(FakeHostSockets::Call::Poll, row.error, 1);
					break;
				case Row::Stage::BytesAvailable:
					// A datagram is queued so that Recv has something to ask the size of, and the
					// staged failure is reached.
					sockets.Deliver(socket, Server.data(), 53, {1});
					sockets.FailNext(FakeHostSockets::Call::BytesAvailable, row.error, 1);
					break;
				case Row::Stage::ReceiveFrom:
					sockets.Deliver(socket, Server.data(), 53, {1});
					sockets.FailNext(FakeHostSockets::Call::ReceiveFrom, row.error, 1);
					break;
			}
			EXPECT_FALSE(session->Recv());
			EXPECT_TRUE(log.contains(Line(row.format, row.error))) << log.text();
			EXPECT_EQ(closed, row.closes ? 1 : 0);
		}
	}

	TEST_F(UdpSessionFakeTest, DatagramsLargerThanOneFrameAreDropped)
	{
		auto session = StandAlone(5000, 53);
		ASSERT_TRUE(SendFrom(*session, 5000, 53, {1}));
		const Sessions::HostSocket socket = sockets.LastSocket();
		// 1472 bytes are what a 1500 byte packet holds after 20 bytes of IP header and 8 of UDP
		// header, and 1473 is one too many. 65507 is the most a UDP datagram over IPv4 can carry.
		// An empty datagram is valid and has to arrive as a payload of size 0.
		for (const int size : {0, 1, 1472, 1473, 65507})
		{
			SCOPED_TRACE(size);
			LogCapture log;
			sockets.Deliver(socket, Server.data(), 53, GuestFrames::Bytes(static_cast<std::size_t>(size), 0x5A));
			std::optional<Sessions::InboundPayload> inbound = session->Recv();
			if (size <= Sessions::MaxGuestDatagramData)
			{
				ASSERT_TRUE(inbound);
				EXPECT_EQ(Read(*inbound)->data.size(), static_cast<std::size_t>(size));
			}
			else
			{
				// A datagram that is too large is dropped whole, not cut short, and the session
				// goes on with the next size.
				EXPECT_FALSE(inbound);
				EXPECT_TRUE(log.contains("DEV9: UDP: Dropped a datagram of " + std::to_string(size) + " bytes")) << log.text();
			}
		}
		EXPECT_EQ(closed, 0);
	}

	// Adds a fixed port and its children to the fakes. The children are owned here and declared
	// after the port, so they are destroyed before it.
	class FixedPortFakeTest : public UdpSessionFakeTest
	{
	protected:
		void Open(std::uint16_t port = 5000)
		{
			fixedPort = std::make_unique<Sessions::UDP_FixedPort>(Sessions::ConnectionKey{{}, 17, port, 0}, HostAdapter, port, Services());
			// Added before OpenPort, because a port that cannot open closes during that call and
			// the handler would otherwise miss it.
			fixedPort->AddClosedHandler([this](Sessions::BaseSession*) { fixedClosed++; });
			fixedPort->OpenPort();
		}

		// A child as the adapter registers it: its closed handler comes after the fixed port's.
		Sessions::UDP_Session* Child(const IP_Address& remote, std::uint16_t remotePort, bool broadcast = false, bool multicast = false)
		{
			// Gives null once the port is closed, which Child passes on to the test.
			Sessions::UDP_Session* child =
				fixedPort->NewClientSession(Sessions::ConnectionKey{remote, 17, fixedPort->Port(), remotePort}, broadcast, multicast);
			if (!child)
				return nullptr;
			children.emplace_back(child);
			child->destIP = remote;
			child->sourceIP = Guest;
			child->AddClosedHandler([this](Sessions::BaseSession*) {
				// Records whether the fixed port's handler had already run at this moment, so the
				// order of the two closings can be checked afterwards.
				order.push_back(fixedClosed ? "adapter after fixed port closed" : "adapter");
			});
			return child;
		}

		std::unique_ptr<Sessions::UDP_FixedPort> fixedPort;
		std::vector<std::unique_ptr<Sessions::UDP_Session>> children;
		std::vector<std::string> order;
		int fixedClosed = 0;
	};

	TEST_F(FixedPortFakeTest, ChildrenShareTheBoundSocketAndABroadcastChildSendsToTheLimitedBroadcast)
	{
		Open();
		const Sessions::HostSocket socket = sockets.LastSocket();
		const FakeHostSockets::SocketState state = *sockets.State(socket);
		EXPECT_EQ((state.options.at({SOL_SOCKET, SO_REUSEADDR})), 1);
		// A socket may send to a broadcast address only with this option set, and a broadcast
		// child shares this socket with the others.
		EXPECT_EQ((state.options.at({SOL_SOCKET, SO_BROADCAST})), 1);
		ASSERT_TRUE(state.bound);
		EXPECT_EQ(AddressOf(*state.bound), HostAdapter);
		// Unlike a stand-alone session, the fixed port takes the guest's own port number on the
		// host.
		EXPECT_EQ(PortOf(*state.bound), 5000);

		Sessions::UDP_Session* a = Child({127, 0, 0, 2}, 53);
		Sessions::UDP_Session* b = Child({127, 0, 0, 3}, 54);
		Sessions::UDP_Session* broadcast = Child({192, 0, 2, 255}, 67, true);
		ASSERT_TRUE(a && b && broadcast);
		EXPECT_TRUE(SendFrom(*a, 5000, 53, {1}, {127, 0, 0, 2}));
		EXPECT_TRUE(SendFrom(*b, 5000, 54, {2}, {127, 0, 0, 3}));
		EXPECT_TRUE(SendFrom(*broadcast, 5000, 67, {3}, {192, 0, 2, 255}));
		EXPECT_EQ(sockets.OpenCount(), 1);
		const std::vector<FakeHostSockets::Sent> sent = sockets.SentData();
		ASSERT_EQ(sent.size(), 3u);
		const std::tuple<IP_Address, std::uint16_t> expected[] = {{{127, 0, 0, 2}, 53}, {{127, 0, 0, 3}, 54}, {{255, 255, 255, 255}, 67}};
		for (std::size_t i = 0; i < 3; i++)
		{
			EXPECT_EQ(sent[i].socket, socket);
			// The shared socket is not connected to one peer, so each datagram names its
			// destination.
			ASSERT_TRUE(sent[i].destination);
			EXPECT_EQ(AddressOf(*sent[i].destination), std::get<0>(expected[i]));
			EXPECT_EQ(PortOf(*sent[i].destination), std::get<1>(expected[i]));
		}

		// A refused broadcast is retried to the child's own destination.
		sockets.FailNext(FakeHostSockets::Call::SendTo, ECONNREFUSED, 1);
		EXPECT_TRUE(SendFrom(*broadcast, 5000, 67, {4}, {192, 0, 2, 255}));
		EXPECT_EQ(AddressOf(*sockets.SentData().back().destination), (IP_Address{192, 0, 2, 255}));

		// Children share the socket: they leave it open.
		children.clear();
		EXPECT_EQ(sockets.OpenCount(), 1);
		LogCapture log(LogLevel::Verbose);
		fixedPort.reset();
		// The port still counts the three children here, although they were destroyed just before
		// it.
		EXPECT_TRUE(log.contains("DEV9: Socket: UDPFixedPort 5000 had 3 child connections"));
		EXPECT_EQ(sockets.OpenCount(), 0);
	}

	TEST_F(FixedPortFakeTest, DatagramsGoToTheFirstAcceptingChildOrAreDropped)
	{
		Open();
		const Sessions::HostSocket socket = sockets.LastSocket();
		Child({127, 0, 0, 2}, 53);
		Child({127, 0, 0, 3}, 53);
		const IP_Address second = {127, 0, 0, 3};
		// The datagram comes from port 99 while the child was made for port 53: a child is chosen
		// by the sender's address, not by its port.
		sockets.Deliver(socket, second.data(), 99, {7});
		std::optional<Sessions::InboundPayload> inbound = fixedPort->Recv();
		ASSERT_TRUE(inbound);
		EXPECT_EQ(inbound->sourceIP, second);
		std::optional<GuestFrames::UdpView> view = Read(*inbound);
		// The guest sees the port the datagram came from, not the one its child was made for.
		EXPECT_EQ(view->sourcePort, 99);
		EXPECT_EQ(view->destinationPort, 5000);

		LogCapture log;
		const IP_Address stranger = {127, 0, 0, 9};
		sockets.Deliver(socket, stranger.data(), 53, {8});
		EXPECT_FALSE(fixedPort->Recv());
		EXPECT_TRUE(log.contains("DEV9: UDP: Unexpected packet, dropping"));

		// A multicast child takes datagrams from anyone.
		Child({224, 0, 0, 251}, 5353, false, true);
		sockets.Deliver(socket, stranger.data(), 53, {9});
		// The same stranger was dropped a moment ago, so it is the multicast child that lets this
		// datagram in.
		EXPECT_TRUE(fixedPort->Recv());
	}

	TEST_F(FixedPortFakeTest, AnIdleChildClosesAndTakesItsFixedPortWithIt)
	{
		Open();
		Sessions::UDP_Session* a = Child({127, 0, 0, 2}, 53);
		Sessions::UDP_Session* b = Child({127, 0, 0, 3}, 53);
		// At 100 seconds neither child has closed. The accepted datagram restarts the count for b,
		// so at 121 seconds a has been idle for 121 and b for 21.
		clock.AdvanceSeconds(100);
		// Accepting a datagram counts as activity.
		EXPECT_TRUE(b->AcceptsFrom({127, 0, 0, 3}));
		EXPECT_FALSE(b->AcceptsFrom({127, 0, 0, 4}));
		clock.AdvanceSeconds(21);
		LogCapture log;
		EXPECT_FALSE(a->Recv());
		EXPECT_TRUE(log.contains("DEV9: UDP: Fixed port max idle reached"));
		EXPECT_EQ(order, (std::vector<std::string>{"adapter"}));
		// The port stays open while b is still using it.
		EXPECT_EQ(fixedClosed, 0);
		EXPECT_FALSE(b->Recv());
		// This brings b to 121 idle seconds. Its next Recv closes it, and as the last child it
		// closes the port as well.
		clock.AdvanceSeconds(100);
		EXPECT_FALSE(b->Recv());
		// The fixed port's handler runs first: the port is closed before the adapter hears of the child.
		EXPECT_EQ(order, (std::vector<std::string>{"adapter", "adapter after fixed port closed"}));
		EXPECT_EQ(fixedClosed, 1);
		EXPECT_FALSE(fixedPort->IsOpen());
		// A closed port hands out no more children, so the caller has to be ready for null.
		EXPECT_EQ(fixedPort->NewClientSession(Sessions::ConnectionKey{{127, 0, 0, 5}, 17, 5000, 1}, false, false), nullptr);
	}

	TEST_F(FixedPortFakeTest, ASocketFailureClosesEveryChildAndThenThePort)
	{
		Open();
		Child({127, 0, 0, 2}, 53);
		Child({127, 0, 0, 3}, 53);
		LogCapture log;
		// The error sits on the shared socket, so the port's own Recv finds it and has to close
		// the children, which have no socket to notice it with.
		sockets.SetPendingError(sockets.LastSocket(), ENETDOWN);
		EXPECT_FALSE(fixedPort->Recv());
		EXPECT_TRUE(log.contains(Line("DEV9: UDP: Socket error: %d", ENETDOWN)));
		EXPECT_EQ(order.size(), 2u);
		EXPECT_EQ(fixedClosed, 1);
	}

	TEST_F(FixedPortFakeTest, ResetClosesTheChildrenAndAPortThatCannotOpenClosesAtOnce)
	{
		Open();
		Child({127, 0, 0, 2}, 53);
		Child({127, 0, 0, 3}, 53);
		// Reset reaches both children and the port in one call, with no Recv needed in between.
		fixedPort->Reset();
		EXPECT_EQ(order.size(), 2u);
		EXPECT_EQ(fixedClosed, 1);

		LogCapture log;
		sockets.FailNext(FakeHostSockets::Call::Socket, ENFILE, 1);
		// The first port's closing was counted, so the count starts again for the second one.
		fixedClosed = 0;
		Open(6000);
		EXPECT_TRUE(log.contains(Line("DEV9: UDP: Failed to open socket. Error: %d", ENFILE)));
		// The handler ran inside Open, before the test could make a child or send anything.
		EXPECT_EQ(fixedClosed, 1);
		EXPECT_FALSE(fixedPort->IsOpen());
		EXPECT_EQ(Child({127, 0, 0, 2}, 53), nullptr);
		// A port that did not open still answers calls: Recv gives nothing and Send returns false.
		EXPECT_FALSE(fixedPort->Recv());
		EXPECT_FALSE(SendFrom(*fixedPort, 6000, 53, {1}));
	}
} // namespace
