#pragma once

#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/sessions/BaseSession.h"
#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/ReplyQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Sessions
{
	enum class TcpState
	{
		AwaitingSYN,
		SendingSYN_ACK,
		SentSYN_ACK,
		Established,
		GuestFinished,
		GuestThenHostFinished,
		HostFinished,
		HostThenGuestFinished,
		Draining,
		Closed,
	};

	// One guest TCP connection over one non-blocking host stream socket. Towards the guest it
	// plays the remote peer: it answers the SYN once the host connection is made, keeps both
	// sequence spaces, acknowledges guest data once written to the host, cuts host data into
	// segments that fit the guest's window, and runs both ways of closing. It never retransmits;
	// the guest's retransmissions are recognised and answered.
	class TCP_Session final : public BaseSession
	{
	public:
		static constexpr std::uint16_t DefaultMaxSegmentSize = 1460;
		// The guest's MSS sizes segments of host data, each one frame.
		static constexpr std::uint16_t MinGuestMaxSegmentSize = 536;
		static constexpr int MaxWindowScale = 14;
		static constexpr int GuestHistoryLength = 5;
		static constexpr int OurHistoryLength = 64;
		// How long a full host socket may hold up the guest's data before the connection is reset.
		static constexpr std::int64_t MaxSendWaitNanoseconds = 5'000'000'000;

		TCP_Session(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP,
			const SessionServices& services = SessionServices::System());
		~TCP_Session() override;

		std::optional<InboundPayload> Recv() override;
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;

		TcpState State();

		// a - b with wrap-around; logs when the plain difference leaves the signed 32-bit range.
		static std::int32_t SequenceDelta(std::uint32_t a, std::uint32_t b);

	private:
		using Segment = PacketReader::IP::TCP::TCP_Packet;
		struct QueuedSegment
		{
			PacketReader::IP_Address address{};
			std::unique_ptr<Segment> segment;
		};

		// Everything below runs under m_lock.
		bool SendLocked(Segment& segment);
		bool Open(Segment& segment);
		bool SendData(Segment& segment);
		bool GuestClose(Segment& segment);
		std::optional<InboundPayload> RecvLocked();
		std::optional<InboundPayload> ConnectionMade();
		std::optional<InboundPayload> ReadHost();

		std::unique_ptr<Segment> BuildSegment(const std::uint8_t* data, int length);
		void Queue(std::unique_ptr<Segment> segment);
		void SendReset();
		// 0 match, 1 stale (tolerated), 2 bad.
		int CheckNumbers(Segment& segment, bool strict);
		bool RejectNewData(Segment& segment, bool allowStale);
		void ReadLaterOptions(Segment& segment, bool guestFinished);
		void AdvanceOurNumber(std::uint32_t count);
		void ResetOurNumbers();
		void RecordAcknowledgement(std::uint32_t acknowledgement);
		void AdvanceExpected(std::uint32_t count);
		void PushGuestHistory();
		std::uint32_t TimestampNow();
		void CloseSocket();
		void EnterClosed();

		// Guards the state, both sequence spaces, the histories, the ports and the socket: both
		// adapter threads use them. Closed handlers run after it is released.
		std::mutex m_lock;
		bool m_closedPending = false;

		ReplyQueue<QueuedSegment> m_replies;
		HostSocket m_socket = InvalidHostSocket;
		TcpState m_state = TcpState::AwaitingSYN;
		std::uint16_t m_sourcePort = 0;
		std::uint16_t m_destinationPort = 0;
		std::uint16_t m_maxSegmentSize = DefaultMaxSegmentSize;
		int m_windowScale = 0;
		std::atomic<int> m_windowSize{DefaultMaxSegmentSize};
		std::uint32_t m_guestTimestamp = 0;
		std::int64_t m_timestampStart = 0;
		bool m_sendTimestamps = false;
		std::uint32_t m_expectedNumber = 0;
		std::deque<std::uint32_t> m_guestHistory;
		std::uint32_t m_ourNumber = 1;
		std::deque<std::uint32_t> m_ourHistory;
		std::uint32_t m_lastAcknowledgement = 1;
		std::atomic<bool> m_ourNumberAcknowledged{true};
	};
} // namespace Sessions
