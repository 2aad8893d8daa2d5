/*
 * Checks, trims and re-addresses raw Ethernet frames without touching a device or keeping state
 * between calls. CopyCapturedFrame fills a frame from a capture record; the trim and the two
 * bridged rewrites then work on its bytes in place. These three take the size through FrameSize,
 * which turns an impossible count into 0, so their header check rejects the frame before any byte
 * is read.
 */
#include "core/DEV9/net/raw/RawFrames.h"

#include "core/DEV9/net/packets/EthFrame.h"

#include <algorithm>
#include <cstring>

using namespace PacketReader;

namespace
{
	constexpr std::uint32_t EthHeader = EthFrame::HeaderLength;
	constexpr std::uint32_t EtherTypeOffset = 12;
	constexpr std::uint32_t SourceMacOffset = 6;
	// Without its FCS a frame carries at least 46 bytes of payload.
	constexpr std::uint32_t MinPayload = 46;
	constexpr std::uint32_t FcsLength = 4;
	// The bit-reversed form of the polynomial, as the right-shifting loop in Crc32NoFinalXor needs
	// it.
	constexpr std::uint32_t Crc32Polynomial = 0xEDB88320;

	// IPv4 header fields, from the start of the packet.
	constexpr std::uint32_t IPv4TotalLengthOffset = 2;
	constexpr std::uint32_t IPv4SourceOffset = 12;
	constexpr std::uint32_t IPv4DestinationOffset = 16;
	constexpr std::uint32_t IPv4MinHeader = 20;

	// ARP fields, from the start of the packet, for Ethernet and IPv4 (H 6, P 4) only.
	constexpr std::uint16_t ArpHardwareEthernet = 1;
	constexpr std::uint32_t ArpHardwareLengthOffset = 4;
	constexpr std::uint32_t ArpProtocolLengthOffset = 5;
	constexpr std::uint32_t ArpSenderMacOffset = 8;
	constexpr std::uint32_t ArpSenderIPOffset = 14;
	constexpr std::uint32_t ArpTargetMacOffset = 18;
	constexpr std::uint32_t ArpTargetIPOffset = 24;
	// The fixed part plus two MACs and two IPv4 addresses: 8 + 2 * 6 + 2 * 4 = 28.
	constexpr std::uint32_t ArpEthernetIPv4Length = 28;
	constexpr std::uint32_t ArpFixedLength = 8;

	// The byte count, or 0 when it claims more than the buffer holds.
	std::uint32_t FrameSize(const NetFrameBuffer& frame)
	{
		return frame.size <= static_cast<std::uint32_t>(NetFrameBuffer::Capacity) ? frame.size : 0;
	}

	// The caller must have made sure that the frame holds a whole Ethernet header.
	std::uint16_t EtherTypeOf(const NetFrameBuffer& frame)
	{
		return ReadU16BE(frame.bytes + EtherTypeOffset);
	}

	// An ARP packet for Ethernet and IPv4 that lies whole inside the frame: only then are its
	// addresses where the rewrites look for them.
	bool IsEthernetIPv4Arp(const NetFrameBuffer& frame, std::uint32_t size)
	{
		if (size < EthHeader + ArpEthernetIPv4Length)
			return false;
		const std::uint8_t* arp = frame.bytes + EthHeader;
		return ReadU16BE(arp) == ArpHardwareEthernet && arp[ArpHardwareLengthOffset] == 6 && arp[ArpProtocolLengthOffset] == 4;
	}

	bool IsIPv4(const NetFrameBuffer& frame, std::uint32_t size)
	{
		// The fixed 20 bytes are enough, since both addresses lie inside them and IPv4 options
		// come after.
		return size >= EthHeader + IPv4MinHeader && EtherTypeOf(frame) == ETHERTYPE_IPV4;
	}

	void PutMac(std::uint8_t* at, const MAC_Address& mac)
	{
		std::memcpy(at, mac.data(), mac.size());
	}
} // namespace

namespace RawFrames
{
	std::uint32_t Crc32NoFinalXor(const std::uint8_t* data, std::size_t length)
	{
		std::uint32_t crc = 0xFFFFFFFF;
		for (std::size_t i = 0; i < length; i++)
		{
			crc ^= data[i];
			// Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the
			// polynomial is applied only when the bit shifted out was 1.
			for (int bit = 0; bit < 8; bit++)
				crc = (crc >> 1) ^ (Crc32Polynomial & (0u - (crc & 1u)));
		}
		return crc;
	}

	MAC_Address GuestMacFromHost(const MAC_Address& current, const MAC_Address& host)
	{
		MAC_Address mac = current;
		// A host MAC ending in AB:CD gives a guest MAC ending in CD:AB.
		mac[4] = host[5];
		mac[5] = host[4];
		return mac;
	}

	bool IsJumboCaptured(std::uint32_t length)
	{
		return length >= JumboCapturedLength;
	}

	bool IsJumboTrimmed(std::uint32_t size)
	{
		return size >= JumboTrimmedLength;
	}

	CaptureCopy CopyCapturedFrame(const std::uint8_t* data, std::uint32_t capturedLength, std::uint32_t wireLength,
		NetFrameBuffer* frame)
	{
		// The wire length decides, so a long frame that was also cut short counts as Jumbo. The
		// frame is written only when the result is Copied.
		if (IsJumboCaptured(wireLength))
			return CaptureCopy::Jumbo;
		// A record cut short by the snapshot length would pass on a frame with its end missing.
		if (capturedLength < wireLength)
			return CaptureCopy::Truncated;
		// MaxReadLength equals the buffer's capacity, so the copy fits even if a record claims
		// more captured bytes than the frame had on the wire.
		const std::uint32_t copied = std::min<std::uint32_t>(capturedLength, MaxReadLength);
		std::memcpy(frame->bytes, data, copied);
		frame->size = copied;
		return CaptureCopy::Copied;
	}

	void TrimIncomingFrame(NetFrameBuffer* frame, const MAC_Address& hostMac)
	{
		const std::uint32_t size = FrameSize(*frame);
		if (size < EthHeader)
			return;
		if (ReadBytes<6>(frame->bytes + SourceMacOffset) == hostMac)
			return;

		std::optional<std::uint32_t> payload;
		const std::uint16_t etherType = EtherTypeOf(*frame);
		const std::uint8_t* packet = frame->bytes + EthHeader;
		// The size tests make sure that the length fields are present before they are read: 18
		// bytes for IPv4, 20 for ARP. A shorter frame falls through to the FCS check.
		if (etherType == ETHERTYPE_IPV4 && size >= EthHeader + IPv4TotalLengthOffset + 2)
			payload = ReadU16BE(packet + IPv4TotalLengthOffset);
		else if (etherType == ETHERTYPE_ARP && size > EthHeader + ArpProtocolLengthOffset)
			payload = ArpFixedLength + 2u * packet[ArpHardwareLengthOffset] + 2u * packet[ArpProtocolLengthOffset];

		if (payload)
		{
			// An ARP packet claims 28 bytes, which is raised to 46, so a 64-byte frame with its
			// FCS shrinks to 60. A claim of 1,500 in a 60-byte frame leaves it at 60.
			frame->size = EthHeader + std::min(size - EthHeader, std::max(*payload, MinPayload));
			return;
		}
		if (size >= FcsLength && Crc32NoFinalXor(frame->bytes, size) == FcsResidue)
			frame->size = size - FcsLength;
	}

	void RewriteIncomingBridged(NetFrameBuffer* frame, const IP_Address& guestIP, const MAC_Address& guestMac)
	{
		if (guestIP == IP_Address{})
			return;
		const std::uint32_t size = FrameSize(*frame);
		if (size < EthHeader)
			return;
		std::uint8_t* packet = frame->bytes + EthHeader;
		if (IsIPv4(*frame, size))
		{
			// No checksum needs updating, because the IPv4 header checksum does not cover Ethernet
			// addresses.
			if (ReadBytes<4>(packet + IPv4DestinationOffset) == guestIP)
				PutMac(frame->bytes, guestMac);
		}
		else if (EtherTypeOf(*frame) == ETHERTYPE_ARP && IsEthernetIPv4Arp(*frame, size))
		{
			if (ReadBytes<4>(packet + ArpTargetIPOffset) == guestIP)
			{
				// The old destination is not looked at, so a broadcast request for the guest's
				// address becomes one sent to the guest alone.
				PutMac(frame->bytes, guestMac);
				PutMac(packet + ArpTargetMacOffset, guestMac);
			}
		}
	}

	std::optional<IP_Address> RewriteOutgoingBridged(NetFrameBuffer* frame, const MAC_Address& hostMac)
	{
		const std::uint32_t size = FrameSize(*frame);
		if (size < EthHeader)
			return std::nullopt;
		std::optional<IP_Address> guest;
		std::uint8_t* packet = frame->bytes + EthHeader;
		if (IsIPv4(*frame, size))
		{
			guest = ReadBytes<4>(packet + IPv4SourceOffset);
		}
		else if (EtherTypeOf(*frame) == ETHERTYPE_ARP && IsEthernetIPv4Arp(*frame, size))
		{
			guest = ReadBytes<4>(packet + ArpSenderIPOffset);
			// Neighbours learn MACs from this field. With the guest MAC left in it, they would
			// answer to an address that the host interface does not own.
			PutMac(packet + ArpSenderMacOffset, hostMac);
		}
		// Applies to other EtherTypes too, although they yield no guest address.
		PutMac(frame->bytes + SourceMacOffset, hostMac);
		return guest;
	}
} // namespace RawFrames
