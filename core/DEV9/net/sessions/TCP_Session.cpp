/*
 * Ends the guest's TCP connection locally and carries its data over a non-blocking host socket,
 * playing the remote side towards the guest. Send takes guest segments through the state machine
 * and writes their data to the socket; its answers go into the reply queue. Recv hands out queued
 * answers first, and otherwise finishes the connect, reads host data or closes a drained session.
 * Both change the state and the numbers under m_lock and raise the close after releasing it. A
 * connection must begin with a SYN, and numbers that do not fit reset it.
 */
#include "core/DEV9/net/sessions/TCP_Session.h"

#include "core/DEV9/net/packets/IP/TCP_Options.h"

#include "common/Logging.h"

#include <algorithm>
#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>
#include <thread>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;

namespace Sessions
{
	namespace
	{
		// Two one-byte NOPs and the ten-byte timestamps option, as BuildSegment adds them.
		constexpr int TimestampOptionsLength = 12;
		// Timestamps wrap at 2^32 - 1, not 2^32.
		constexpr std::uint64_t TimestampModulus = 4294967295ull;

		bool InHistory(const std::deque<std::uint32_t>& history, std::uint32_t number)
		{
			return std::find(history.begin(), history.end(), number) != history.end();
		}

		// Keeps the number being left, not the new one, and drops the oldest, so the history stays
		// at its assigned length. With number 1 and count 100, 1 enters the history and number
		// becomes 101.
		void Advance(std::deque<std::uint32_t>& history, std::uint32_t& number, std::uint32_t count)
		{
			history.push_back(number);
			history.pop_front();
			number += count;
		}

		// The guest's segment: the payload itself when it is one, else parsed from its bytes
		// (kept in scratch, which must outlive the result).
		TCP_Packet* AsSegment(IP_Payload* payload, std::vector<std::uint8_t>& scratch, std::unique_ptr<TCP_Packet>& parsed)
		{
			if (auto* segment = dynamic_cast<TCP_Packet*>(payload))
				return segment;
			scratch.resize(static_cast<std::size_t>(payload->Length()));
			int offset = 0;
			payload->Serialize(scratch.data(), &offset);
			parsed = TCP_Packet::Parse(scratch.data(), offset);
			return parsed.get();
		}

		int DataLength(TCP_Packet& segment) { return segment.GetPayload()->Length(); }
	} // namespace

	TCP_Session::TCP_Session(const ConnectionKey& key, const IP_Address& hostAdapterIP, const SessionServices& services)
		: BaseSession(key, hostAdapterIP, services)
	{
	}

	TCP_Session::~TCP_Session()
	{
		CloseSocket();
		// Every call that pushed has returned by now: the queue drains completely.
		while (m_replies.Pop())
		{
		}
	}

	TcpState TCP_Session::State()
	{
		std::lock_guard lock(m_lock);
		return m_state;
	}

	// Distance from b to a modulo 2^32, right as long as the two lie within 2^31 of each other.
	// For a = 5 and b = 4294967290 the subtraction wraps to 11, while the plain difference of
	// -4294967285 only triggers the log.
	std::int32_t TCP_Session::SequenceDelta(std::uint32_t a, std::uint32_t b)
	{
		const std::int32_t result = static_cast<std::int32_t>(a - b);
		const std::int64_t plain = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
		if (plain > 2147483647 || plain < -2147483647)
		{
			Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sequence number overflow detected");
			Logging::InfoErrorPrintf("DEV9: TCP: [PS2] New data offset: %d bytes", result);
		}
		return result;
	}

	void TCP_Session::Reset()
	{
		RaiseClosed();
	}

	bool TCP_Session::Send(IP_Payload* payload)
	{
		std::vector<std::uint8_t> scratch;
		std::unique_ptr<TCP_Packet> parsed;
		TCP_Packet* segment = AsSegment(payload, scratch, parsed);
		if (!segment)
		{
			Logging::InfoErrorPrintf("DEV9: TCP: Dropped a segment shorter than its header");
			return false;
		}
		bool result;
		bool raise;
		{
			std::lock_guard lock(m_lock);
			result = SendLocked(*segment);
			// Taken under the lock, so that one close is raised once, and acted on afterwards, so
			// that RaiseClosed does not run with m_lock held.
			raise = std::exchange(m_closedPending, false);
		}
		if (raise)
			RaiseClosed();
		return result;
	}

	std::optional<InboundPayload> TCP_Session::Recv()
	{
		// Answers already queued go out before anything new is read. The pop needs no lock, but
		// only one thread may call Recv.
		if (std::optional<QueuedSegment> queued = m_replies.Pop())
			return InboundPayload{queued->address, std::move(queued->segment)};
		std::optional<InboundPayload> result;
		bool raise;
		{
			std::lock_guard lock(m_lock);
			result = RecvLocked();
			raise = std::exchange(m_closedPending, false);
		}
		if (raise)
			RaiseClosed();
		return result;
	}

	// Only notes the close: the callers hold m_lock, and Send or Recv raises it once the lock is
	// released.
	void TCP_Session::EnterClosed()
	{
		m_state = TcpState::Closed;
		m_closedPending = true;
	}

	void TCP_Session::CloseSocket()
	{
		if (m_socket != InvalidHostSocket)
		{
			m_services.sockets->Close(m_socket);
			m_socket = InvalidHostSocket;
		}
	}

	bool TCP_Session::SendLocked(TCP_Packet& segment)
	{
		// The ports are 0 until Open stores those of the first segment; from then on a segment
		// with other ports is refused.
		if (m_destinationPort != 0 && (segment.destinationPort != m_destinationPort || segment.sourcePort != m_sourcePort))
		{
			Logging::InfoErrorPrintf("DEV9: TCP: Packet invalid for current session (Duplicate key?)");
			return false;
		}

		if (segment.GetRST())
		{
			if (m_socket == InvalidHostSocket)
				Logging::InfoErrorPrintf("DEV9: TCP: Reset closed connection");
			else
				CloseSocket();
			EnterClosed();
			return true;
		}

		switch (m_state)
		{
			case TcpState::AwaitingSYN:
				return Open(segment);

			case TcpState::SendingSYN_ACK:
				// Open set the expected number one past the SYN. A first SYN of 1000 makes it
				// 1001, so a repeat carries 1000 and is swallowed while the connect is still
				// pending.
				if (segment.sequenceNumber == m_expectedNumber - 1)
					return true;
				Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
					segment.sequenceNumber, m_expectedNumber - 1);
				Logging::InfoErrorPrintf("DEV9: TCP: Invalid repeated SYN (SendingSYN_ACK)");
				return false;

			case TcpState::SentSYN_ACK:
				if (segment.GetSYN())
				{
					if (segment.sequenceNumber == m_expectedNumber - 1)
						return true;
					Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
						segment.sequenceNumber, m_expectedNumber - 1);
					SendReset();
					Logging::InfoErrorPrintf("DEV9: TCP: Invalid repeated SYN (SentSYN_ACK)");
					return true;
				}
				if (CheckNumbers(segment, false) == 2)
				{
					SendReset();
					Logging::InfoErrorPrintf("DEV9: TCP: Bad TCP numbers received");
					return true;
				}
				ReadLaterOptions(segment, false);
				m_state = TcpState::Established;
				return true;

			case TcpState::Established:
			case TcpState::HostFinished:
				return segment.GetFIN() ? GuestClose(segment) : SendData(segment);

			case TcpState::GuestFinished:
				if (segment.GetSYN())
				{
					SendReset();
					Logging::InfoErrorPrintf("DEV9: TCP: Attempt to connect to an existing connection");
					return true;
				}
				ReadLaterOptions(segment, true);
				RejectNewData(segment, true);
				return true;

			case TcpState::GuestThenHostFinished:
				// RejectNewData must run first, because its CheckNumbers is what sets
				// m_ourNumberAcknowledged when this segment acknowledges our FIN.
				if (!RejectNewData(segment, true) && m_ourNumberAcknowledged)
				{
					CloseSocket();
					EnterClosed();
				}
				return true;

			case TcpState::HostThenGuestFinished:
				if (!RejectNewData(segment, true) && m_ourNumberAcknowledged)
				{
					CloseSocket();
					// The acknowledgement of the guest's FIN may still be queued, so the session
					// drains before it closes.
					m_state = TcpState::Draining;
				}
				return true;

			case TcpState::Closed:
				Logging::InfoErrorPrintf("DEV9: TCP: Attempt to send to a closed TCP connection");
				return false;

			case TcpState::Draining:
			default:
				SendReset();
				Logging::InfoErrorPrintf("DEV9: TCP: Invalid TCP state");
				return true;
		}
	}

	bool TCP_Session::Open(TCP_Packet& segment)
	{
		// Stored before anything else, since the reset below is already addressed with them.
		m_sourcePort = segment.sourcePort;
		m_destinationPort = segment.destinationPort;
		if (!segment.GetSYN())
		{
			SendReset();
			Logging::InfoErrorPrintf("DEV9: TCP: Attempt to send data to a non connected connection");
			return true;
		}

		m_expectedNumber = segment.sequenceNumber + 1;
		m_guestHistory.assign(GuestHistoryLength, segment.sequenceNumber);
		ResetOurNumbers();

		for (const std::unique_ptr<BaseOption>& option : segment.options)
		{
			switch (option->Code())
			{
				case TCP_OPTION_END:
				case TCP_OPTION_NOP:
					break;
				case TCP_OPTION_MSS:
				{
					// Each segment of host data is one guest frame.
					const std::uint16_t mss = static_cast<TCPopMSS*>(option.get())->maxSegmentSize;
					m_maxSegmentSize = std::clamp(mss, MinGuestMaxSegmentSize, DefaultMaxSegmentSize);
					break;
				}
				case TCP_OPTION_WINDOW_SCALE:
					// A shift count: never 32 or more.
					m_windowScale = std::min<int>(static_cast<TCPopWS*>(option.get())->windowScale, MaxWindowScale);
					if (m_windowScale != 0)
						Logging::InfoErrorPrintf("DEV9: TCP: Non-zero window scale option");
					break;
				case TCP_OPTION_TIMESTAMPS:
					m_guestTimestamp = static_cast<TCPopTS*>(option.get())->senderTimeStamp;
					m_sendTimestamps = true;
					m_timestampStart = m_services.clock->NowNanoseconds();
					break;
				default:
					Logging::InfoErrorPrintf("DEV9: TCP: Got unknown option %d", option->Code());
					break;
			}
		}
		m_windowSize = segment.windowSize << m_windowScale;

		CloseSocket();
		HostSocketApi& sockets = *m_services.sockets;
		m_socket = sockets.Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		if (m_socket == InvalidHostSocket)
		{
			Logging::InfoErrorPrintf("DEV9: TCP: Failed to open socket. Error: %d", errno);
			EnterClosed();
			return false;
		}
		if (m_hostAdapterIP != IP_Address{})
		{
			// Port 0 lets the host pick the local port. A failed bind is only logged, and the
			// connect goes ahead from the address the host chooses.
			if (sockets.Bind(m_socket, MakeSocketAddress(m_hostAdapterIP.data(), 0)) != 0)
				Logging::InfoErrorPrintf("DEV9: TCP: Failed to bind socket. Error: %d", errno);
		}
		if (sockets.SetNonBlocking(m_socket) != 0)
			Logging::InfoErrorPrintf("DEV9: TCP: Failed to set non-blocking. Error: %d", errno);
		const int on = 1;
		if (sockets.SetOption(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
			Logging::InfoErrorPrintf("DEV9: TCP: Failed to set TCP_NODELAY. Error: %d", errno);
		// EINPROGRESS is the normal answer of a non-blocking connect; ConnectionMade later finds
		// out how it ended.
		if (sockets.Connect(m_socket, MakeSocketAddress(destIP.data(), m_destinationPort)) != 0 && errno != EINPROGRESS &&
			errno != EAGAIN && errno != EWOULDBLOCK)
		{
			Logging::InfoErrorPrintf("DEV9: TCP: Failed to connect socket. Error: %d", errno);
			EnterClosed();
			return false;
		}
		m_state = TcpState::SendingSYN_ACK;
		return true;
	}

	bool TCP_Session::SendData(TCP_Packet& segment)
	{
		if (segment.GetSYN())
		{
			SendReset();
			Logging::InfoErrorPrintf("DEV9: TCP: Attempt to connect to an existing connection");
			return true;
		}
		if (segment.GetURG())
		{
			SendReset();
			Logging::InfoErrorPrintf("DEV9: TCP: Urgent data not supported");
			return true;
		}
		ReadLaterOptions(segment, false);
		// The guest's window after scaling: 1000 with a shift of 2 is 4000 bytes. ReadHost keeps
		// the unacknowledged host data within it.
		m_windowSize = segment.windowSize << m_windowScale;
		if (CheckNumbers(segment, false) == 2)
		{
			SendReset();
			Logging::InfoErrorPrintf("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		const int length = DataLength(segment);
		if (length == 0)
			return true;

		// Bytes of this segment that were already taken. With 1100 expected, a sequence number of
		// 1000 and 300 bytes, offset is 100: bytes 100 to 299 are written and the expected number
		// moves by 200 to 1300.
		const std::int32_t offset = SequenceDelta(m_expectedNumber, segment.sequenceNumber);
		// A segment that is wholly old is not written again, only acknowledged again below, so
		// that the guest stops repeating it.
		if (offset < length)
		{
			Logging::VerbosePrintf("DEV9: TCP: [PS2] Sending: %d bytes", length);
			PushGuestHistory();
			std::vector<std::uint8_t> dataScratch;
			const std::span<const std::uint8_t> data = PayloadBytes(*segment.GetPayload(), dataScratch);
			// offset is at least 0 here: CheckNumbers let only the expected number or a recent
			// start through, and a recent start lies before the expected number.
			std::size_t written = static_cast<std::size_t>(std::max<std::int32_t>(offset, 0));
			const std::int64_t waitStart = m_services.clock->NowNanoseconds();
			while (written < data.size())
			{
				const ssize_t sent = m_services.sockets->SendTo(m_socket, data.data() + written, data.size() - written, nullptr);
				if (sent >= 0)
				{
					written += static_cast<std::size_t>(sent);
					continue;
				}
				// Saved before the clock is read, as a later call may change errno.
				const int error = errno;
				const bool full = error == EAGAIN || error == EWOULDBLOCK;
				// A host socket that stays full is given up on rather than waited for for ever.
				if (!full || m_services.clock->NowNanoseconds() - waitStart > MaxSendWaitNanoseconds)
				{
					SendReset();
					Logging::InfoErrorPrintf("DEV9: TCP: Send error: %d", error);
					return true;
				}
				std::this_thread::yield();
			}
			m_expectedNumber += static_cast<std::uint32_t>(length - offset);
		}

		// Built after the expected number moved, because BuildSegment copies it; the
		// acknowledgement thus covers the bytes the host socket just took.
		std::unique_ptr<TCP_Packet> ack = BuildSegment(nullptr, 0);
		ack->SetACK(true);
		Queue(std::move(ack));
		return true;
	}

	bool TCP_Session::GuestClose(TCP_Packet& segment)
	{
		// A FIN must carry exactly the expected number. Data in the same segment counts as new and
		// resets the connection.
		if (RejectNewData(segment, false))
			return true;
		// The FIN takes one sequence number, so the acknowledgement built below covers it.
		AdvanceExpected(1);
		if (m_services.sockets->Shutdown(m_socket, SHUT_WR) != 0)
			Logging::InfoErrorPrintf("DEV9: TCP: Shutdown SD_SEND error: %d", errno);
		std::unique_ptr<TCP_Packet> ack = BuildSegment(nullptr, 0);
		ack->SetACK(true);
		Queue(std::move(ack));
		if (m_state == TcpState::Established)
			m_state = TcpState::GuestFinished;
		else if (m_ourNumberAcknowledged)
		{
			// Both ends are finished and our FIN is acknowledged: what is left is to deliver the
			// queue, with the acknowledgement just put there.
			CloseSocket();
			m_state = TcpState::Draining;
		}
		else
			m_state = TcpState::HostThenGuestFinished;
		return true;
	}

	std::optional<InboundPayload> TCP_Session::RecvLocked()
	{
		switch (m_state)
		{
			case TcpState::SendingSYN_ACK:
				return ConnectionMade();
			case TcpState::Established:
			case TcpState::GuestFinished:
				return ReadHost();
			case TcpState::Draining:
				// Recv gets here when its pop found nothing more to hand out.
				EnterClosed();
				return std::nullopt;
			default:
				return std::nullopt;
		}
	}

	std::optional<InboundPayload> TCP_Session::ConnectionMade()
	{
		short happened = 0;
		if (m_services.sockets->Poll(m_socket, POLLOUT, &happened) != 0)
			return std::nullopt;
		if (happened & (POLLERR | POLLHUP))
		{
			int error = 0;
			socklen_t length = sizeof(error);
			if (m_services.sockets->GetOption(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
				Logging::InfoErrorPrintf("DEV9: TCP: Unkown TCP connection error (getsockopt error: %d)", errno);
			else
				Logging::InfoErrorPrintf("DEV9: TCP: Connect error: %d", error);
			EnterClosed();
			return std::nullopt;
		}
		if (!(happened & POLLOUT))
			return std::nullopt;

		m_state = TcpState::SentSYN_ACK;
		// Built before our number advances, so the SYN-ACK carries 1, and the SYN in it makes 2
		// the number the guest must acknowledge.
		std::unique_ptr<TCP_Packet> synAck = BuildSegment(nullptr, 0);
		AdvanceOurNumber(1);
		synAck->SetSYN(true);
		synAck->SetACK(true);
		// BuildSegment may have added timestamps already. The handshake lists its options anew,
		// with the segment size and window scale that belong only in a SYN; the scale of 0 means
		// our windows are sent unscaled.
		synAck->options.clear();
		synAck->options.push_back(std::make_unique<TCPopMSS>(m_maxSegmentSize));
		synAck->options.push_back(std::make_unique<TCPopNOP>());
		synAck->options.push_back(std::make_unique<TCPopWS>(0));
		if (m_sendTimestamps)
		{
			synAck->options.push_back(std::make_unique<TCPopNOP>());
			synAck->options.push_back(std::make_unique<TCPopNOP>());
			synAck->options.push_back(std::make_unique<TCPopTS>(TimestampNow(), m_guestTimestamp));
		}
		return InboundPayload{destIP, std::move(synAck)};
	}

	std::optional<InboundPayload> TCP_Session::ReadHost()
	{
		// Stops when the oldest number remembered is the last one acknowledged. One more segment
		// would push it out of the history, and CheckNumbers would then reset the connection if
		// the guest repeated that acknowledgement.
		if (m_ourHistory.front() == m_lastAcknowledgement)
			return std::nullopt;
		const int inFlight = SequenceDelta(m_ourNumber, m_lastAcknowledgement);
		const int segmentLimit = m_maxSegmentSize - (m_sendTimestamps ? TimestampOptionsLength : 0);
		// The guest's free window or one segment, whichever is smaller. With a window of 8192,
		// 7000 bytes in flight and a limit of 1460 - 12 = 1448, 1192 bytes are asked for. A window
		// smaller than what is in flight gives a negative length, and nothing is read.
		const int length = std::min(m_windowSize.load() - inFlight, segmentLimit);
		if (length < 1)
			return std::nullopt;

		int available = 0;
		if (m_services.sockets->BytesAvailable(m_socket, &available) != 0)
			return std::nullopt;
		if (available > length)
			Logging::InfoPrintf("DEV9: TCP: Got a lot of data: %lu using: %d", static_cast<unsigned long>(available), length);

		std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
		const ssize_t received = m_services.sockets->ReceiveFrom(m_socket, buffer.data(), buffer.size(), nullptr);
		if (received > 0)
		{
			Logging::VerbosePrintf("DEV9: TCP: [SRV] Sending %d bytes", static_cast<int>(received));
			std::unique_ptr<TCP_Packet> segment = BuildSegment(buffer.data(), static_cast<int>(received));
			AdvanceOurNumber(static_cast<std::uint32_t>(received));
			segment->SetACK(true);
			segment->SetPSH(true);
			m_ourNumberAcknowledged = false;
			return InboundPayload{destIP, std::move(segment)};
		}
		if (received == 0)
		{
			if (m_services.sockets->Shutdown(m_socket, SHUT_RD) != 0)
				Logging::InfoErrorPrintf("DEV9: TCP: Shutdown SD_RECEIVE error: %d", errno);
			// Which side ended first decides what is waited for: after GuestFinished only the
			// acknowledgement of our FIN is missing, while in HostFinished the guest may go on
			// sending.
			m_state = m_state == TcpState::GuestFinished ? TcpState::GuestThenHostFinished : TcpState::HostFinished;
			std::unique_ptr<TCP_Packet> fin = BuildSegment(nullptr, 0);
			AdvanceOurNumber(1);
			fin->SetACK(true);
			fin->SetFIN(true);
			m_ourNumberAcknowledged = false;
			return InboundPayload{destIP, std::move(fin)};
		}
		const int error = errno;
		if (error == EAGAIN || error == EWOULDBLOCK || error == EPIPE || error == ESHUTDOWN || error == EINVAL)
			return std::nullopt;
		SendReset();
		Logging::InfoErrorPrintf("DEV9: TCP: Recv error: %d", error);
		return std::nullopt;
	}

	// The ports are swapped, as the segment travels from the remote side to the guest. It copies
	// our number and the expected number as they stand, so the order of this call and an advance
	// decides what the segment says.
	std::unique_ptr<TCP_Packet> TCP_Session::BuildSegment(const std::uint8_t* data, int length)
	{
		auto segment = std::make_unique<TCP_Packet>(
			data ? std::make_unique<PayloadData>(data, length) : std::make_unique<PayloadData>(0));
		segment->sourcePort = m_destinationPort;
		segment->destinationPort = m_sourcePort;
		segment->sequenceNumber = m_ourNumber;
		segment->acknowledgementNumber = m_expectedNumber;
		// Two full segments, capped by the 16-bit field: a segment size of 1460 offers 2920 bytes.
		segment->windowSize = static_cast<std::uint16_t>(std::min(2 * m_maxSegmentSize, 0xFFFF));
		if (m_sendTimestamps)
		{
			segment->options.push_back(std::make_unique<TCPopNOP>());
			segment->options.push_back(std::make_unique<TCPopNOP>());
			segment->options.push_back(std::make_unique<TCPopTS>(TimestampNow(), m_guestTimestamp));
		}
		return segment;
	}

	std::uint32_t TCP_Session::TimestampNow()
	{
		const std::int64_t elapsed = m_services.clock->NowNanoseconds() - m_timestampStart;
		// A negative span would become a huge unsigned number, so it counts as 0.
		const std::uint64_t seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0) / 1'000'000'000);
		return static_cast<std::uint32_t>(seconds % TimestampModulus);
	}

	void TCP_Session::Queue(std::unique_ptr<TCP_Packet> segment)
	{
		m_replies.Push(QueuedSegment{destIP, std::move(segment)});
	}

	// Callers must return soon after it, since the socket is gone. The reset goes out through the
	// queue, and Draining leaves the close to a later Recv.
	void TCP_Session::SendReset()
	{
		std::unique_ptr<TCP_Packet> reset = BuildSegment(nullptr, 0);
		reset->SetRST(true);
		Queue(std::move(reset));
		CloseSocket();
		m_state = TcpState::Draining;
	}

	// Returns 0 for a segment in order, 1 for an old or empty one that can be tolerated, and 2 for
	// one the caller must refuse. A known acknowledgement is recorded even when the sequence
	// number then turns out wrong. With strict, only the expected sequence number passes.
	int TCP_Session::CheckNumbers(TCP_Packet& segment, bool strict)
	{
		const std::uint32_t acknowledgement = segment.acknowledgementNumber;
		if (acknowledgement == m_ourNumber)
			m_ourNumberAcknowledged = true;
		else if (!InHistory(m_ourHistory, acknowledgement))
		{
			Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected acknowledgement number, did not match old numbers, got %u expected %u",
				acknowledgement, m_ourNumber);
			return 2;
		}
		RecordAcknowledgement(acknowledgement);

		const std::uint32_t sequence = segment.sequenceNumber;
		if (sequence == m_expectedNumber)
			return 0;
		if (strict)
		{
			Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected sequence number, got %u expected %u", sequence, m_expectedNumber);
			return 2;
		}
		if (DataLength(segment) > 0)
		{
			// A repeated segment begins at a start remembered earlier; SendData then works out
			// which of its bytes are new.
			if (InHistory(m_guestHistory, sequence))
			{
				Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent outdated sequence number in an data packet, got %u expected %u", sequence,
					m_expectedNumber);
				return 1;
			}
			Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected sequence number in a data packet, got %u expected %u", sequence,
				m_expectedNumber);
			return 2;
		}
		Logging::InfoErrorPrintf("DEV9: TCP: [PS2] Sent unexpected sequence number in a empty packet, got %u expected %u", sequence,
			m_expectedNumber);
		return 1;
	}

	// True means the segment was refused and the reset is already queued. With allowStale, data
	// taken before passes: if 1300 is expected, a repeat of 300 bytes from 1000 lies 300 back and
	// holds nothing new. One byte more would reset the connection.
	bool TCP_Session::RejectNewData(TCP_Packet& segment, bool allowStale)
	{
		if (CheckNumbers(segment, !allowStale) == 2)
		{
			SendReset();
			Logging::InfoErrorPrintf("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		const int length = DataLength(segment);
		if (length == 0)
			return false;
		if (SequenceDelta(m_expectedNumber, segment.sequenceNumber) >= length)
			return false;
		SendReset();
		Logging::InfoErrorPrintf("DEV9: TCP: Invalid packet, packet has data");
		return true;
	}

	void TCP_Session::ReadLaterOptions(TCP_Packet& segment, bool guestFinished)
	{
		for (const std::unique_ptr<BaseOption>& option : segment.options)
		{
			switch (option->Code())
			{
				case TCP_OPTION_END:
				case TCP_OPTION_NOP:
					break;
				case TCP_OPTION_TIMESTAMPS:
					m_guestTimestamp = static_cast<TCPopTS*>(option.get())->senderTimeStamp;
					break;
				// Segment size and window scale count only in the SYN, so here they are logged and
				// ignored.
				default:
					if (guestFinished)
						Logging::InfoErrorPrintf("DEV9: TCP: Got Unknown Option %d", option->Code());
					else
						Logging::InfoErrorPrintf("DEV9: TCP: Got unknown option %d", option->Code());
					break;
			}
		}
	}

	void TCP_Session::AdvanceOurNumber(std::uint32_t count)
	{
		Advance(m_ourHistory, m_ourNumber, count);
	}

	void TCP_Session::ResetOurNumbers()
	{
		m_ourNumber = 1;
		m_ourHistory.assign(OurHistoryLength, 1);
	}

	// Moves only forward, also across the wrap: from 4294967290 an acknowledgement of 5 is 11
	// ahead and is taken. A late, older one must not move it back, or ReadHost would count
	// acknowledged bytes as in flight.
	void TCP_Session::RecordAcknowledgement(std::uint32_t acknowledgement)
	{
		if (SequenceDelta(acknowledgement, m_lastAcknowledgement) > 0)
			m_lastAcknowledgement = acknowledgement;
	}

	void TCP_Session::AdvanceExpected(std::uint32_t count)
	{
		Advance(m_guestHistory, m_expectedNumber, count);
	}

	// Unlike AdvanceExpected it leaves the number alone: SendData moves it only when the bytes are
	// written.
	void TCP_Session::PushGuestHistory()
	{
		m_guestHistory.push_back(m_expectedNumber);
		m_guestHistory.pop_front();
	}
} // namespace Sessions
