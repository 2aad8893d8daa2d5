#pragma once

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/sessions/TCP_Session.h"

#include "GuestFrames.h"

#include <chrono>
#include <optional>
#include <thread>

namespace kvex::test
{
	// The guest's end of one TCP connection through a session: segments built as plain bytes and
	// handed to Send as the adapter hands them, answers read back as the guest would receive them.
	class TcpGuestDriver
	{
	public:
		static constexpr GuestFrames::Ipv4 Guest = {192, 0, 2, 100};

		TcpGuestDriver(Sessions::TCP_Session& session, std::uint16_t guestPort, std::uint16_t remotePort)
			: m_session(session)
			, guestPort(guestPort)
			, remotePort(remotePort)
		{
		}

		// A segment at the driver's numbers (or the given sequence number).
		bool Segment(std::uint8_t flags, const GuestFrames::Bytes& data = {}, const GuestFrames::Bytes& options = {},
			std::optional<std::uint32_t> sequence = std::nullopt, std::uint16_t window = 65535)
		{
			GuestFrames::TcpHeader header;
			header.sourcePort = guestPort;
			header.destinationPort = remotePort;
			header.sequence = sequence.value_or(nextSequence);
			header.acknowledgement = acknowledgement;
			header.flags = flags;
			header.window = window;
			header.options = options;
			const GuestFrames::Bytes bytes = GuestFrames::TcpSegment(Guest, m_session.destIP, header, data);
			PacketReader::IP::IP_PayloadPtr view(bytes.data(), static_cast<int>(bytes.size()), PacketReader::IP::IP_PROTOCOL_TCP);
			return m_session.Send(&view);
		}

		// Sends data at the next sequence number and moves it on.
		bool Data(const GuestFrames::Bytes& data, std::uint16_t window = 65535)
		{
			const bool taken = Segment(Ack, data, {}, std::nullopt, window);
			nextSequence += static_cast<std::uint32_t>(data.size());
			return taken;
		}

		// The session's next segment, if it has one now.
		std::optional<GuestFrames::TcpView> Next()
		{
			std::optional<Sessions::InboundPayload> inbound = m_session.Recv();
			if (!inbound)
				return std::nullopt;
			PacketReader::IP::IP_Packet ip(std::move(inbound->payload));
			ip.sourceIP = inbound->sourceIP;
			ip.destinationIP = Guest;
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ip.Length()));
			int offset = 0;
			ip.Serialize(bytes.data(), &offset);
			std::optional<GuestFrames::Ipv4View> view = GuestFrames::ReadIpv4(bytes);
			if (!view)
				return std::nullopt;
			std::optional<GuestFrames::TcpView> segment = GuestFrames::ReadTcp(view->payload, inbound->sourceIP, Guest);
			if (segment)
				segments++;
			return segment;
		}

		// Polls until the session hands a segment over, or five seconds pass.
		std::optional<GuestFrames::TcpView> Await()
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (std::chrono::steady_clock::now() < deadline)
			{
				if (std::optional<GuestFrames::TcpView> segment = Next())
					return segment;
				std::this_thread::yield();
			}
			return std::nullopt;
		}

		// Acknowledges what a segment from the session carried.
		void Accept(const GuestFrames::TcpView& segment)
		{
			std::uint32_t length = static_cast<std::uint32_t>(segment.data.size());
			if (segment.header.flags & (Syn | Fin))
				length++;
			acknowledgement = segment.header.sequence + length;
		}

		static constexpr std::uint8_t Fin = 0x01;
		static constexpr std::uint8_t Syn = 0x02;
		static constexpr std::uint8_t Rst = 0x04;
		static constexpr std::uint8_t Psh = 0x08;
		static constexpr std::uint8_t Ack = 0x10;
		static constexpr std::uint8_t Urg = 0x20;

		std::uint32_t nextSequence = 1000;
		std::uint32_t acknowledgement = 0;
		int segments = 0;

	private:
		Sessions::TCP_Session& m_session;

	public:
		const std::uint16_t guestPort;
		const std::uint16_t remotePort;
	};
} // namespace kvex::test
