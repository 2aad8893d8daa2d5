/*
 * Runs the TCP session on the system's sockets against a server on the loopback address, so that
 * connects, refusals, resets and ends of stream come from the platform itself. Make builds a
 * session and its driver without sending; Connect goes on through the handshake and leaves the
 * session established with the server's side accepted. After that the guest's next number is 1001
 * and the session's data starts at 2. Tests use Await where something must first cross the host's
 * network stack, and Next where the answer is already queued or where nothing may come.
 */
#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/TCP_Session.h"

#include "FakePingService.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "LoopbackTcpServer.h"
#include "ManualSessionClock.h"
#include "TcpGuestDriver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace PacketReader;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::LogCapture;
using kvex::test::TcpGuestDriver;
using Sessions::TcpState;

namespace
{
	const IP_Address Loopback = {127, 0, 0, 1};

	using LoopbackServer = kvex::test::LoopbackTcpServer;

	GuestFrames::Bytes Concat(std::initializer_list<GuestFrames::Bytes> parts)
	{
		GuestFrames::Bytes all;
		for (const GuestFrames::Bytes& part : parts)
			all.insert(all.end(), part.begin(), part.end());
		return all;
	}

	// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
	// 256 is 1792 + 1, which is 1 in eight bits. A chunk that is lost, doubled or out of place
	// therefore shows in a comparison.
	GuestFrames::Bytes Pattern(std::size_t size)
	{
		GuestFrames::Bytes data(size);
		for (std::size_t i = 0; i < size; i++)
			data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
		return data;
	}

	class TcpSessionHostTest : public testing::Test
	{
	protected:
		// Kept apart from Connect for the tests that watch the handshake themselves or aim at a
		// port where nothing listens.
		void Make(std::uint16_t remotePort)
		{
			session = std::make_unique<Sessions::TCP_Session>(Sessions::ConnectionKey{Loopback, 6, 40000, remotePort}, Loopback,
				Sessions::SessionServices{&Sessions::SystemSockets(), &clock, &ping});
			session->destIP = Loopback;
			session->sourceIP = TcpGuestDriver::Guest;
			session->AddClosedHandler([this](Sessions::BaseSession*) { closed++; });
			guest = std::make_unique<TcpGuestDriver>(*session, 40000, remotePort);
		}

		// SYN (with the options), SYN+ACK, ACK: the session established and the server connected.
		GuestFrames::TcpView Connect(const GuestFrames::Bytes& options = {}, std::uint16_t window = 65535)
		{
			Make(server.Port());
			EXPECT_TRUE(guest->Segment(TcpGuestDriver::Syn, {}, options, std::nullopt, window));
			guest->nextSequence++;
			std::optional<GuestFrames::TcpView> synAck = guest->Await();
			// ASSERT cannot be used in a function that returns a value, so a missing SYN+ACK is
			// recorded as a failure and an empty view is returned.
			EXPECT_TRUE(synAck);
			if (!synAck)
				return {};
			guest->Accept(*synAck);
			EXPECT_TRUE(guest->Segment(TcpGuestDriver::Ack, {}, {}, std::nullopt, window));
			EXPECT_EQ(session->State(), TcpState::Established);
			// The server takes the connection after the guest's ACK; the host's own handshake is
			// complete by then, as the SYN+ACK is sent to the guest once the connect has
			// succeeded.
			EXPECT_TRUE(server.Accept());
			return *synAck;
		}

		// The clock stands still in these tests, so what happens in them does not come from time
		// passing on it. It is declared before the session that points to it and so outlives it.
		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		LoopbackServer server;
		std::unique_ptr<Sessions::TCP_Session> session;
		std::unique_ptr<TcpGuestDriver> guest;
		int closed = 0;
	};

	TEST_F(TcpSessionHostTest, SynAckComesOnlyOnceConnectedWithDefaultOptionsAndWindow)
	{
		Make(server.Port());
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Syn));
		EXPECT_EQ(session->State(), TcpState::SendingSYN_ACK);
		// The guest's SYN again is taken silently while the connect runs; another number is not.
		EXPECT_TRUE(guest->Segment(TcpGuestDriver::Syn));
		{
			LogCapture log;
			// The driver's number has not been moved past the SYN yet, so the session still
			// expects 1000. Any other number is refused: Send returns false and both messages
			// appear.
			EXPECT_FALSE(guest->Segment(TcpGuestDriver::Ack, {}, {}, 1005));
			EXPECT_TRUE(log.contains("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got 1005 expected 1000"));
			EXPECT_TRUE(log.contains("DEV9: TCP: Invalid repeated SYN (SendingSYN_ACK)"));
		}
		std::optional<GuestFrames::TcpView> synAck = guest->Await();
		ASSERT_TRUE(synAck);
		EXPECT_EQ(synAck->header.flags, TcpGuestDriver::Syn | TcpGuestDriver::Ack);
		// The session's own numbers start at 1, and it acknowledges 1001 because the guest's SYN
		// at 1000 used up one number.
		EXPECT_EQ(synAck->header.sequence, 1u);
		EXPECT_EQ(synAck->header.acknowledgement, 1001u);
		// Without a size from the guest the segment size is 1460, and the window is twice that.
		EXPECT_EQ(synAck->header.window, 2920);
		EXPECT_EQ(synAck->header.sourcePort, server.Port());
		EXPECT_EQ(synAck->header.destinationPort, 40000);
		EXPECT_TRUE(synAck->checksumValid);
		EXPECT_EQ(synAck->header.options, Concat({GuestFrames::TcpMss(1460), {1}, GuestFrames::TcpWindowScale(0)}));
		EXPECT_EQ(session->State(), TcpState::SentSYN_ACK);

		// A repeated SYN now is still taken silently; data starts at sequence number 2.
		EXPECT_TRUE(guest->Segment(TcpGuestDriver::Syn, {}, {}, 1000));
		guest->nextSequence = 1001;
		guest->Accept(*synAck);
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack));
		ASSERT_TRUE(server.Accept());
		ASSERT_TRUE(server.Write({'h', 'i'}));
		std::optional<GuestFrames::TcpView> data = guest->Await();
		ASSERT_TRUE(data);
		// The SYN+ACK took number 1, so the first data byte has number 2.
		EXPECT_EQ(data->header.sequence, 2u);
		EXPECT_EQ(data->header.flags, TcpGuestDriver::Ack | TcpGuestDriver::Psh);
		EXPECT_EQ(data->data, (GuestFrames::Bytes{'h', 'i'}));
	}

	TEST_F(TcpSessionHostTest, GuestOptionsShapeTheSynAckAndScaledWindowsLimitTheData)
	{
		// Captured before the handshake, because the window scale message is logged while the SYN
		// is handled.
		LogCapture log;
		const GuestFrames::Bytes options =
			Concat({GuestFrames::TcpMss(1400), {1}, GuestFrames::TcpWindowScale(2), {1, 1}, GuestFrames::TcpTimestamps(777, 0)});
		const GuestFrames::TcpView synAck = Connect(options, 1000);
		EXPECT_TRUE(log.contains("DEV9: TCP: Non-zero window scale option"));
		EXPECT_EQ(synAck.header.window, 2800);
		// The guest's timestamp 777 comes back in the echo field, after the session's own value of
		// 0. The window offered is again two segments, 2 * 1400.
		EXPECT_EQ(synAck.header.options,
			Concat({GuestFrames::TcpMss(1400), {1}, GuestFrames::TcpWindowScale(0), {1, 1}, GuestFrames::TcpTimestamps(0, 777)}));

		// Window 1000 scaled by 4: 4000 bytes in flight at most, in segments of 1400 - 12.
		ASSERT_TRUE(server.Write(Pattern(10000)));
		std::vector<std::size_t> sizes;
		for (int i = 0; i < 3; i++)
		{
			std::optional<GuestFrames::TcpView> segment = guest->Await();
			ASSERT_TRUE(segment);
			EXPECT_EQ(segment->header.options, Concat({{1, 1}, GuestFrames::TcpTimestamps(0, 777)}));
			sizes.push_back(segment->data.size());
		}
		// Two full segments use 2776 of the 4000 bytes, which leaves 1224 for the third.
		EXPECT_EQ(sizes, (std::vector<std::size_t>{1388, 1388, 1224}));
		// The window is full and the guest has acknowledged none of the data, so the other 6000
		// bytes stay behind.
		EXPECT_FALSE(guest->Next());
	}

	// The guest acknowledges nothing on the way: 10000 bytes fit in its window of 65535. Six
	// segments of 1460 carry 8760 bytes and the seventh the remaining 1240.
	TEST_F(TcpSessionHostTest, TenThousandBytesReachTheGuestAsSevenSegmentsOnePerRecv)
	{
		Connect();
		const GuestFrames::Bytes sent = Pattern(10000);
		ASSERT_TRUE(server.Write(sent));
		GuestFrames::Bytes received;
		std::vector<std::size_t> sizes;
		while (received.size() < sent.size())
		{
			std::optional<GuestFrames::TcpView> segment = guest->Await();
			ASSERT_TRUE(segment);
			// Each segment must start where the one before it ended, so a gap or an overlap fails
			// here even if the sizes are right.
			EXPECT_EQ(segment->header.sequence, 2u + received.size());
			received.insert(received.end(), segment->data.begin(), segment->data.end());
			sizes.push_back(segment->data.size());
		}
		EXPECT_EQ(sizes, (std::vector<std::size_t>{1460, 1460, 1460, 1460, 1460, 1460, 1240}));
		EXPECT_EQ(received, sent);
	}

	TEST_F(TcpSessionHostTest, WithTimestampsSegmentsCarryAtMost1448Bytes)
	{
		Connect(GuestFrames::TcpTimestamps(5, 0));
		ASSERT_TRUE(server.Write(Pattern(3000)));
		std::optional<GuestFrames::TcpView> segment = guest->Await();
		ASSERT_TRUE(segment);
		// The timestamp option takes 10 bytes and its two no-ops 2, so 1460 - 12 bytes are left
		// for data.
		EXPECT_EQ(segment->data.size(), 1448u);
		EXPECT_EQ(segment->header.options, Concat({{1, 1}, GuestFrames::TcpTimestamps(0, 5)}));
	}

	TEST_F(TcpSessionHostTest, ARetransmissionIsAcknowledgedWithoutDuplicateBytesAndAnUnknownStartIsReset)
	{
		Connect();
		// The three bytes run from 1001 to 1003, so the acknowledgement is 1004; the repeat below
		// starts at 1001 again and gets the same 1004.
		ASSERT_TRUE(guest->Data({'a', 'b', 'c'}));
		std::optional<GuestFrames::TcpView> ack = guest->Await();
		ASSERT_TRUE(ack);
		EXPECT_EQ(ack->header.acknowledgement, guest->nextSequence);
		// The same segment again.
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack, {'a', 'b', 'c'}, {}, guest->nextSequence - 3));
		std::optional<GuestFrames::TcpView> again = guest->Await();
		ASSERT_TRUE(again);
		EXPECT_EQ(again->header.flags, TcpGuestDriver::Ack);
		EXPECT_EQ(again->header.acknowledgement, guest->nextSequence);
		ASSERT_TRUE(guest->Data({'d'}));
		// Had the repeat been passed on, the fourth byte would be another 'a' and more would be
		// waiting.
		EXPECT_EQ(server.Read(4), (GuestFrames::Bytes{'a', 'b', 'c', 'd'}));
		EXPECT_TRUE(server.NothingWaiting());
		// Takes the acknowledgement of 'd' out of the session, so that the next segment read is
		// the reset.
		ASSERT_TRUE(guest->Await());

		LogCapture log;
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack, {'x'}, {}, guest->nextSequence + 500));
		std::optional<GuestFrames::TcpView> reset = guest->Await();
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, TcpGuestDriver::Rst);
		EXPECT_TRUE(log.contains("DEV9: TCP: Bad TCP numbers received"));
		EXPECT_EQ(session->State(), TcpState::Draining);
		// The reset was the last segment. A Recv that finds nothing more moves the session from
		// Draining to Closed and runs the handler.
		EXPECT_FALSE(guest->Next());
		EXPECT_EQ(session->State(), TcpState::Closed);
		EXPECT_EQ(closed, 1);
	}

	TEST_F(TcpSessionHostTest, AFinWithDataIsReset)
	{
		Connect();
		LogCapture log;
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Fin | TcpGuestDriver::Ack, {'z'}));
		std::optional<GuestFrames::TcpView> reset = guest->Await();
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, TcpGuestDriver::Rst);
		EXPECT_TRUE(log.contains("DEV9: TCP: Invalid packet, packet has data"));
	}

	TEST_F(TcpSessionHostTest, GuestClosingFirstReachesClosed)
	{
		Connect();
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Fin | TcpGuestDriver::Ack));
		// A FIN uses up one sequence number, as a SYN does, and the session's acknowledgement has
		// to include it.
		guest->nextSequence++;
		std::optional<GuestFrames::TcpView> ack = guest->Await();
		ASSERT_TRUE(ack);
		EXPECT_EQ(ack->header.acknowledgement, guest->nextSequence);
		EXPECT_EQ(session->State(), TcpState::GuestFinished);
		// The guest's FIN is passed on as an end of stream, while the server's direction stays
		// open until it closes too.
		EXPECT_TRUE(server.SeesEndOfStream());
		server.Close();
		std::optional<GuestFrames::TcpView> fin = guest->Await();
		ASSERT_TRUE(fin);
		EXPECT_EQ(fin->header.flags, TcpGuestDriver::Fin | TcpGuestDriver::Ack);
		EXPECT_EQ(session->State(), TcpState::GuestThenHostFinished);
		guest->Accept(*fin);
		EXPECT_EQ(closed, 0);
		// Acknowledging the session's FIN closes it inside Send. Nothing is left to hand to the
		// guest, so there is no Draining step as when the host closes first.
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack));
		EXPECT_EQ(session->State(), TcpState::Closed);
		EXPECT_EQ(closed, 1);

		LogCapture log;
		EXPECT_FALSE(guest->Segment(TcpGuestDriver::Ack));
		EXPECT_TRUE(log.contains("DEV9: TCP: Attempt to send to a closed TCP connection"));
	}

	TEST_F(TcpSessionHostTest, HostClosingFirstReachesClosedOneRecvAfterTheLastSegment)
	{
		Connect();
		server.Close();
		std::optional<GuestFrames::TcpView> fin = guest->Await();
		ASSERT_TRUE(fin);
		EXPECT_EQ(fin->header.flags, TcpGuestDriver::Fin | TcpGuestDriver::Ack);
		EXPECT_EQ(session->State(), TcpState::HostFinished);
		guest->Accept(*fin);
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Fin | TcpGuestDriver::Ack));
		// The guest's FIN finishes both directions, but its acknowledgement is still queued.
		// Closing waits until that has been read and a further Recv comes back empty.
		EXPECT_EQ(session->State(), TcpState::Draining);
		std::optional<GuestFrames::TcpView> ack = guest->Next();
		ASSERT_TRUE(ack);
		EXPECT_EQ(ack->header.flags, TcpGuestDriver::Ack);
		EXPECT_EQ(closed, 0);
		EXPECT_FALSE(guest->Next());
		EXPECT_EQ(session->State(), TcpState::Closed);
		EXPECT_EQ(closed, 1);
	}

	TEST_F(TcpSessionHostTest, AGuestResetClosesAtOnce)
	{
		Connect();
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Rst));
		EXPECT_EQ(session->State(), TcpState::Closed);
		EXPECT_EQ(closed, 1);
		EXPECT_TRUE(server.SeesEndOfStream());
		LogCapture log;
		// A reset on a closed session is logged and still reported as taken, unlike an ACK, for
		// which Send returns false.
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Rst));
		EXPECT_TRUE(log.contains("DEV9: TCP: Reset closed connection"));
	}

	TEST_F(TcpSessionHostTest, SegmentsOfOtherPortsAreRefused)
	{
		Connect();
		LogCapture log;
		TcpGuestDriver other(*session, 40001, server.Port());
		// The sequence number is the one the session expects, so the refusal comes from the port
		// and not from a wrong number.
		other.nextSequence = guest->nextSequence;
		EXPECT_FALSE(other.Segment(TcpGuestDriver::Ack, {'q'}));
		EXPECT_TRUE(log.contains("DEV9: TCP: Packet invalid for current session (Duplicate key?)"));
		EXPECT_TRUE(server.NothingWaiting());
	}

	TEST_F(TcpSessionHostTest, ARefusedConnectClosesTheSession)
	{
		// The probe server is destroyed when the lambda returns, which leaves a port number with
		// no listener behind it.
		const std::uint16_t closedPort = [] {
			LoopbackServer probe;
			return probe.Port();
		}();
		Make(closedPort);
		LogCapture log;
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Syn));
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		// The SYN is taken before the refusal is known. The session learns of it in Recv, so Recv
		// is repeated until the handler has run, and the guest gets no segment.
		while (closed == 0 && std::chrono::steady_clock::now() < deadline)
		{
			EXPECT_FALSE(guest->Next());
			std::this_thread::yield();
		}
		EXPECT_TRUE(log.contains("DEV9: TCP: Connect error: " + std::to_string(ECONNREFUSED))) << log.text();
		EXPECT_EQ(session->State(), TcpState::Closed);
		EXPECT_EQ(closed, 1);
	}

	TEST_F(TcpSessionHostTest, APeerResetGivesARecvErrorAndAResetToTheGuest)
	{
		Connect();
		LogCapture log;
		// With true the server's close arrives as ECONNRESET and not as an end of stream, so the
		// guest gets a reset where an orderly close gives it a FIN.
		server.Close(true);
		std::optional<GuestFrames::TcpView> reset = guest->Await();
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, TcpGuestDriver::Rst);
		EXPECT_TRUE(log.contains("DEV9: TCP: Recv error: " + std::to_string(ECONNRESET))) << log.text();
	}

	TEST_F(TcpSessionHostTest, SixtyFourUnacknowledgedSegmentsStopTheReading)
	{
		// A scaled window far larger than 64 segments.
		Connect(GuestFrames::TcpWindowScale(4));
		// The scale makes the window 65535 * 16 bytes, so the count of segments is the limit that
		// is reached. Unscaled, the window would hold 44 full segments, 64240 bytes, and stop the
		// reading first.
		ASSERT_TRUE(server.Write(Pattern(64 * 1460 + 5000)));
		for (int i = 0; i < 64; i++)
		{
			std::optional<GuestFrames::TcpView> segment = guest->Await();
			ASSERT_TRUE(segment) << i;
			ASSERT_EQ(segment->data.size(), 1460u);
		}
		EXPECT_FALSE(guest->Next());
		EXPECT_FALSE(guest->Next());
		// One acknowledgement lets the reading go on.
		guest->acknowledgement = 2 + 1460;
		// 1462 acknowledges the first segment alone. That leaves 63 outstanding, one below the
		// limit, and room for the next.
		ASSERT_TRUE(guest->Segment(TcpGuestDriver::Ack));
		EXPECT_TRUE(guest->Await());
	}
} // namespace
