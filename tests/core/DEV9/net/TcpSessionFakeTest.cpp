/*
 * Runs a TCP session on fake host sockets, so that socket errors, a socket that stays full and
 * exact amounts of received data can be staged. Guest segments enter through TcpGuestDriver, host
 * data enters through Deliver on the fake, and answers come back one Recv at a time. A SYN has to
 * come first and the driver's numbers must follow it, which Handshake does for the fixture tests
 * that need an open connection. One test leaves the fixture aside and runs Send and Recv on two
 * threads.
 */
#include "core/DEV9/net/sessions/TCP_Session.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "../NetTestAddresses.h"
#include "SessionTestCommon.h"
#include "TcpGuestDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <netinet/tcp.h>
#include <string>

using namespace PacketReader;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FakeHostSockets;
using kvex::test::LogCapture;
using kvex::test::TcpGuestDriver;
using Sessions::TCP_Session;
using Sessions::TcpState;
using kvex::test::SessionTestCommon::Line;
using kvex::test::NetTestAddresses::Remote;

namespace
{
	// The delta is a - b modulo 2^32 read as a signed number: 5 - 4294967280 is -4294967275, and
	// adding 4294967296 gives 21. The overflow messages are expected once the plain difference is
	// further from zero than 2147483647, so 0 - 2147483648 counts although its delta still fits.
	TEST(TcpSequenceDeltaTest, WrapsAndReportsDifferencesOutsideTheSigned32BitRange)
	{
		const struct
		{
			std::uint32_t a;
			std::uint32_t b;
			std::int32_t delta;
			bool overflow;
		} rows[] = {
			{0, 0, 0, false},
			{5, 4, 1, false},
			{4, 5, -1, false},
			{5, 4294967280u, 21, true},
			{4294967280u, 5, -21, true},
			{2147483647u, 0, 2147483647, false},
			{0, 2147483647u, -2147483647, false},
			{2147483648u, 0, -2147483647 - 1, true},
			{0, 2147483648u, -2147483647 - 1, true},
			{2147483648u, 1, 2147483647, false},
			{1, 2147483648u, -2147483647, false},
			{4294967295u, 0, -1, true},
			{0, 4294967295u, 1, true},
			{4294967295u, 4294967295u, 0, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.a << " - " << row.b);
			// A capture for each row, so a message logged by one row cannot answer for the next.
			LogCapture log;
			EXPECT_EQ(TCP_Session::SequenceDelta(row.a, row.b), row.delta);
			EXPECT_EQ(log.contains("DEV9: TCP: [PS2] Sequence number overflow detected"), row.overflow);
			EXPECT_EQ(log.contains(Line("DEV9: TCP: [PS2] New data offset: %d bytes", row.delta)), row.overflow);
		}
	}

	// Moves a second on at every reading: a wait on it ends after a few readings.
	class RunningClock final : public Sessions::SessionClock
	{
	public:
		std::int64_t NowNanoseconds() override { return m_now += 1'000'000'000; }

	private:
		std::int64_t m_now = 0;
	};

	class TcpSessionFakeTest : public testing::Test
	{
	protected:
		// The ports in the connection key and in the driver have to agree, since the session
		// refuses segments of other ports. destIP is set before the first segment because the
		// driver reads it from the session to address what it builds.
		TcpSessionFakeTest()
		{
			session = std::make_unique<TCP_Session>(Sessions::ConnectionKey{Remote, 6, 40000, 80}, Remote,
				Sessions::SessionServices{&sockets, &clock, &ping});
			session->destIP = Remote;
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
			guest = std::make_unique<TcpGuestDriver>(*session, 40000, 80);
		}

		// Takes the session through SYN, SYN+ACK and ACK, with the window on both guest segments,
		// and returns the SYN+ACK so its options and window can be checked. A single Next is
		// enough here because the fake connect needs no waiting; without a SYN+ACK the result is
		// empty and no ACK is sent.
		std::optional<GuestFrames::TcpView> Handshake(const GuestFrames::Bytes& options, std::uint16_t window = 65535)
		{
			EXPECT_TRUE(guest->Segment(TcpGuestDriver::Syn, {}, options, std::nullopt, window));
			// A SYN uses up one sequence number, and Segment leaves that step to the caller: 1000
			// becomes 1001.
			guest->nextSequence++;
			std::optional<GuestFrames::TcpView> synAck = guest->Next();
			if (!synAck)
				return std::nullopt;
			guest->Accept(*synAck);
			EXPECT_TRUE(guest->Segment(TcpGuestDriver::Ack, {}, {}, std::nullopt, window));
			return synAck;
		}

		FakeHostSockets sockets;
		RunningClock clock;
		kvex::test::FakePingService ping;
		// Declared after the fakes it points to and before the driver that refers to it, so
		// destruction runs driver, session, fakes.
		std::unique_ptr<TCP_Session> session;
		std::unique_ptr<TcpGuestDriver> guest;
		int closed = 0;
	};

	TEST_F(TcpSessionFakeTest, OpeningFailuresOfTheHostSocket)
	{
		struct Row
		{
			FakeHostSockets::Call call;
			int error;
			const char* format;
			// True where the session cannot go on without the call: no socket or no connect. The
			// other failures are logged and the connection still opens.
			bool closes;
		};
		const Row rows[] = {
			{FakeHostSockets::Call::Socket, EMFILE, "DEV9: TCP: Failed to open socket. Error: %d", true},
			{FakeHostSockets::Call::SetNonBlocking, EBADF, "DEV9: TCP: Failed to set non-blocking. Error: %d", false},
			{FakeHostSockets::Call::SetOption, ENOPROTOOPT, "DEV9: TCP: Failed to set TCP_NODELAY. Error: %d", false},
			{FakeHostSockets::Call::Bind, EADDRNOTAVAIL, "DEV9: TCP: Failed to bind socket. Error: %d", false},
			{FakeHostSockets::Call::Connect, ENETUNREACH, "DEV9: TCP: Failed to connect socket. Error: %d", true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.format);
			// Zeroed before the old session is replaced, so a handler run by its destruction would
			// show up in this row's count.
			closed = 0;
			session = std::make_unique<TCP_Session>(Sessions::ConnectionKey{Remote, 6, 40000, 80}, Remote,
				Sessions::SessionServices{&sockets, &clock, &ping});
			session->destIP = Remote;
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
			// The driver keeps a reference to the session it was made with, so a new session needs
			// a new driver.
			guest = std::make_unique<TcpGuestDriver>(*session, 40000, 80);
			LogCapture log;
			sockets.FailNext(row.call, row.error, 1);
			EXPECT_EQ(guest->Segment(TcpGuestDriver::Syn), !row.closes);
			EXPECT_TRUE(log.contains(Line(row.format, row.error))) << log.text();
			EXPECT_EQ(closed, row.closes ? 1 : 0);
			EXPECT_EQ(session->State(), row.closes ? TcpState::Closed : TcpState::SendingSYN_ACK);
			if (!row.closes)
			{
				// A tolerated failure costs its own setting and not the other one checked here:
				// after a failed TCP_NODELAY the socket is still non-blocking, and the option is
				// missing from the fake's record.
				const FakeHostSockets::SocketState state = *sockets.State(sockets.LastSocket());
				EXPECT_EQ(state.nonBlocking, row.call != FakeHostSockets::Call::SetNonBlocking);
				EXPECT_EQ(state.options.count({IPPROTO_TCP, TCP_NODELAY}), row.call == FakeHostSockets::Call::SetOption ? 0u : 1u);
			}
		}
		// The fake outlives the sessions of all five rows, so a count of zero covers their sockets
		// too.
		session.reset();
		EXPECT_EQ(sockets.OpenCount(), 0);
	}

	TEST_F(TcpSessionFakeTest, TheGuestsMaximumSegmentSizeIsHeldToOneFrame)
	{
		// The size asked for is held between 536 and 1460: 100 is raised to 536, 9000 is cut to
		// 1460 and 1000 stays.
		for (const auto& [asked, used] : {std::pair<int, int>{100, 536}, {536, 536}, {1000, 1000}, {1460, 1460}, {9000, 1460}})
		{
			SCOPED_TRACE(asked);
			session = std::make_unique<TCP_Session>(Sessions::ConnectionKey{Remote, 6, 40000, 80}, Remote,
				Sessions::SessionServices{&sockets, &clock, &ping});
			session->destIP = Remote;
			guest = std::make_unique<TcpGuestDriver>(*session, 40000, 80);
			std::optional<GuestFrames::TcpView> synAck = Handshake(GuestFrames::TcpMss(static_cast<std::uint16_t>(asked)));
			ASSERT_TRUE(synAck);
			// The maximum segment size takes 4 bytes, the no-op 1 and the window scale 3, so the
			// options fill 8 bytes, a multiple of four as a TCP header needs.
			EXPECT_EQ(synAck->header.options, [&] {
				GuestFrames::Bytes options = GuestFrames::TcpMss(static_cast<std::uint16_t>(used));
				options.push_back(1);
				const GuestFrames::Bytes scale = GuestFrames::TcpWindowScale(0);
				options.insert(options.end(), scale.begin(), scale.end());
				return options;
			}());
			// The window offered is two segments: 1072 bytes for 536, 2920 for 1460.
			EXPECT_EQ(synAck->header.window, 2 * used);
			// 2000 bytes are more than one segment at each size used, so the data that comes back
			// is cut to the limit.
			sockets.Deliver(sockets.LastSocket(), Remote.data(), 80, GuestFrames::Bytes(2000, 1));
			std::optional<GuestFrames::TcpView> data = guest->Next();
			ASSERT_TRUE(data);
			EXPECT_EQ(data->data.size(), static_cast<std::size_t>(used));
		}
	}

	TEST_F(TcpSessionFakeTest, AWindowScaleBeyondFourteenShiftsByFourteen)
	{
		// Window 1 shifted by 14: 16384 bytes, room for a full segment; an unclamped shift of 40
		// would be undefined (the sanitizer stage checks).
		std::optional<GuestFrames::TcpView> synAck = Handshake(GuestFrames::TcpWindowScale(40), 1);
		ASSERT_TRUE(synAck);
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack, {}, {}, std::nullopt, 1));
		sockets.Deliver(sockets.LastSocket(), Remote.data(), 80, GuestFrames::Bytes(1460, 2));
		std::optional<GuestFrames::TcpView> data = guest->Next();
		ASSERT_TRUE(data);
		// A full segment proves the scale was applied: window 1 needs a shift of at least 11,
		// giving 2048, before 1460 bytes fit.
		EXPECT_EQ(data->data.size(), 1460u);
	}

	TEST_F(TcpSessionFakeTest, AHostSocketThatStaysFullIsGivenUpOnWithAReset)
	{
		ASSERT_TRUE(Handshake({}));
		LogCapture log;
		// Far more failures than the wait should use up: the clock gains a second at each reading,
		// so the retrying ends by time and not because a send got through.
		sockets.FailNext(FakeHostSockets::Call::SendTo, EAGAIN, 1000);
		ASSERT_TRUE(guest->Data({1, 2, 3}));
		EXPECT_TRUE(log.contains(Line("DEV9: TCP: Send error: %d", EAGAIN))) << log.text();
		std::optional<GuestFrames::TcpView> reset = guest->Next();
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, TcpGuestDriver::Rst);
		// The reset has been handed out, but the session closes on a later Recv; the host socket
		// is gone already.
		EXPECT_EQ(session->State(), TcpState::Draining);
		EXPECT_EQ(sockets.OpenCount(), 0);
	}

	// The adapter's two threads on one session: the receive thread polls while the send thread
	// hands over data and acknowledgements (the thread-sanitizer stage checks the locking).
	TEST(TcpSessionThreadsTest, SendAndRecvRunOnTwoThreads)
	{
		FakeHostSockets sockets;
		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		TCP_Session session(Sessions::ConnectionKey{Remote, 6, 40000, 80}, Remote, Sessions::SessionServices{&sockets, &clock, &ping});
		session.destIP = Remote;
		TcpGuestDriver guest(session, 40000, 80);
		ASSERT_TRUE(guest.Segment(TcpGuestDriver::Syn));
		guest.nextSequence++;
		std::optional<GuestFrames::TcpView> synAck = guest.Next();
		ASSERT_TRUE(synAck);
		guest.Accept(*synAck);
		ASSERT_TRUE(guest.Segment(TcpGuestDriver::Ack));
		const Sessions::HostSocket socket = sockets.LastSocket();

		constexpr int Rounds = 200;
		std::atomic<bool> stop{false};
		std::atomic<std::uint32_t> lastSequenceEnd{0};
		std::atomic<int> fromHost{0};
		std::thread receiver([&] {
			while (!stop.load())
			{
				// Recv is called directly and not through guest.Next, which would change the
				// driver's plain counter from a second thread. The driver belongs to the sending
				// thread alone.
				if (std::optional<Sessions::InboundPayload> inbound = session.Recv())
				{
					auto* segment = static_cast<PacketReader::IP::TCP::TCP_Packet*>(inbound->payload.get());
					const int length = segment->GetPayload()->Length();
					// Bare acknowledgements come out of Recv as well; they carry no host data and
					// must not be counted.
					if (length > 0)
					{
						lastSequenceEnd = segment->sequenceNumber + static_cast<std::uint32_t>(length);
						fromHost++;
					}
				}
				else
					std::this_thread::yield();
			}
		});
		// The checks made while the receiver runs are EXPECT: an ASSERT would return with the
		// thread unjoined, and the destructor of std::thread would then end the program.
		for (int i = 0; i < Rounds; i++)
		{
			sockets.Deliver(socket, Remote.data(), 80, GuestFrames::Bytes(100, static_cast<std::uint8_t>(i)));
			if (const std::uint32_t end = lastSequenceEnd.load())
				guest.acknowledgement = end;
			EXPECT_TRUE(guest.Data({static_cast<std::uint8_t>(i)}));
		}
		// Acknowledging goes on after the last round, because the session stops reading the host
		// while too many segments are unacknowledged.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (fromHost.load() < Rounds && std::chrono::steady_clock::now() < deadline)
		{
			if (const std::uint32_t end = lastSequenceEnd.load())
				guest.acknowledgement = end;
			EXPECT_TRUE(guest.Segment(TcpGuestDriver::Ack));
			std::this_thread::yield();
		}
		stop = true;
		receiver.join();
		EXPECT_EQ(fromHost.load(), Rounds);
		EXPECT_EQ(session.State(), TcpState::Established);
		// Every byte the guest sent reached the host socket once.
		std::size_t toHost = 0;
		// Each round sends one byte, so the sum is Rounds however the bytes were grouped; a loss
		// or a repeat would change it.
		for (const FakeHostSockets::Sent& sent : sockets.SentData())
			toHost += sent.data.size();
		EXPECT_EQ(toHost, static_cast<std::size_t>(Rounds));
	}

	TEST_F(TcpSessionFakeTest, ASegmentWithoutSynOnANewSessionIsReset)
	{
		LogCapture log;
		// Send returns true because the session answers the segment itself, with a reset, although
		// no connection was opened.
		EXPECT_TRUE(guest->Segment(TcpGuestDriver::Ack, {'x'}));
		EXPECT_TRUE(log.contains("DEV9: TCP: Attempt to send data to a non connected connection"));
		std::optional<GuestFrames::TcpView> reset = guest->Next();
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, TcpGuestDriver::Rst);
		EXPECT_FALSE(guest->Next());
		EXPECT_EQ(closed, 1);
		EXPECT_EQ(sockets.OpenCount(), 0);
	}
} // namespace
