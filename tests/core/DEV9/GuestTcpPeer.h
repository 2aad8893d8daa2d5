#pragma once

#include "GuestFrames.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kvex::test
{
	// The guest's end of one TCP connection as whole Ethernet frames: segments built as plain
	// bytes at the peer's own numbers, and frames from the router read back, checked and taken in
	// (in-order data kept, SYN and FIN counted into the acknowledgement number).
	class GuestTcpPeer
	{
	public:
		static constexpr GuestFrames::Ipv4 Guest = {192, 0, 2, 100};
		static constexpr GuestFrames::Mac RouterMac = {0x76, 0x6d, 0xf4, 0x63, 0x30, 0x31};

		static constexpr std::uint8_t Fin = 0x01;
		static constexpr std::uint8_t Syn = 0x02;
		static constexpr std::uint8_t Rst = 0x04;
		static constexpr std::uint8_t Psh = 0x08;
		static constexpr std::uint8_t Ack = 0x10;

		GuestTcpPeer(const GuestFrames::Mac& guestMac, const GuestFrames::Ipv4& remote, std::uint16_t guestPort,
			std::uint16_t remotePort, std::uint32_t firstSequence = 1000)
			: guestMac(guestMac)
			, remote(remote)
			, guestPort(guestPort)
			, remotePort(remotePort)
			, nextSequence(firstSequence)
		{
		}

		// A frame with a segment at the next sequence number, which then moves past its data and
		// its SYN or FIN.
		GuestFrames::Bytes Segment(std::uint8_t flags, const GuestFrames::Bytes& data = {}, const GuestFrames::Bytes& options = {},
			std::uint16_t window = 65535)
		{
			GuestFrames::TcpHeader header;
			header.sourcePort = guestPort;
			header.destinationPort = remotePort;
			header.sequence = nextSequence;
			header.acknowledgement = (flags & Ack) ? acknowledgement : 0;
			header.flags = flags;
			header.window = window;
			header.options = options;
			nextSequence += static_cast<std::uint32_t>(data.size()) + ((flags & (Syn | Fin)) ? 1 : 0);
			GuestFrames::Ipv4Header ip;
			ip.protocol = GuestFrames::ProtocolTcp;
			ip.source = Guest;
			ip.destination = remote;
			return GuestFrames::Ethernet(RouterMac, guestMac, GuestFrames::EtherTypeIpv4,
				GuestFrames::Ipv4Packet(ip, GuestFrames::TcpSegment(Guest, remote, header, data)));
		}

		// The segment a frame carries when it belongs to this connection. Frames of the connection
		// with a wrong address, length or checksum count as malformed.
		std::optional<GuestFrames::TcpView> Take(std::span<const std::uint8_t> frame)
		{
			std::optional<GuestFrames::EthernetView> eth = GuestFrames::ReadEthernet(frame);
			if (!eth || eth->etherType != GuestFrames::EtherTypeIpv4)
				return std::nullopt;
			std::optional<GuestFrames::Ipv4View> ip = GuestFrames::ReadIpv4(eth->payload);
			if (!ip || ip->header.protocol != GuestFrames::ProtocolTcp)
				return std::nullopt;
			std::optional<GuestFrames::TcpView> segment = GuestFrames::ReadTcp(ip->payload, ip->header.source, ip->header.destination);
			if (!segment || segment->header.destinationPort != guestPort || segment->header.sourcePort != remotePort)
				return std::nullopt;
			if (eth->destination != guestMac || eth->source != RouterMac || ip->header.source != remote ||
				ip->header.destination != Guest || !ip->headerChecksumValid || !segment->checksumValid)
				malformed++;

			const GuestFrames::TcpHeader& header = segment->header;
			if (header.flags & Syn)
				acknowledgement = header.sequence + 1;
			else if (header.sequence == acknowledgement)
			{
				received.insert(received.end(), segment->data.begin(), segment->data.end());
				acknowledgement += static_cast<std::uint32_t>(segment->data.size()) + ((header.flags & Fin) ? 1 : 0);
			}
			else if (!segment->data.empty() || (header.flags & Fin))
				outOfOrder++;
			if (header.flags & Ack)
				remoteAcknowledged = header.acknowledgement;
			return segment;
		}

		const GuestFrames::Mac guestMac;
		const GuestFrames::Ipv4 remote;
		const std::uint16_t guestPort;
		const std::uint16_t remotePort;

		std::uint32_t nextSequence;
		// The next sequence number expected from the remote side.
		std::uint32_t acknowledgement = 0;
		// The remote side's latest acknowledgement of the guest's bytes.
		std::uint32_t remoteAcknowledged = 0;
		GuestFrames::Bytes received;
		int outOfOrder = 0;
		int malformed = 0;
	};
} // namespace kvex::test
