#pragma once

#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The frame handling of the raw back ends (packet capture and TAP) that needs no device: the
// guest MAC taken from the host's, the jumbo limits, a capture record copied into a frame,
// padding and frame check sequences cut from captured frames, and the address rewrites that let
// a guest share the host's MAC on a bridged link. Every function bounds itself by the frame's
// byte count and never reads past NetFrameBuffer::Capacity.
namespace RawFrames
{
	// A captured frame this long or longer is dropped before trimming (1,518 bytes is the
	// largest Ethernet frame with its FCS) ...
	inline constexpr std::uint32_t JumboCapturedLength = 1519;
	// ... and this long or longer after trimming (1,514 bytes without the FCS).
	inline constexpr std::uint32_t JumboTrimmedLength = 1515;
	// Reads of a TAP device take at most this many bytes.
	inline constexpr std::uint32_t MaxReadLength = 2044;

	// The CRC-32 of IEEE 802.3 without the final inversion: over a frame that ends in a valid
	// frame check sequence it gives FcsResidue.
	inline constexpr std::uint32_t FcsResidue = 0xDEBB20E3;
	std::uint32_t Crc32NoFinalXor(const std::uint8_t* data, std::size_t length);

	// The guest keeps the first four bytes of its current MAC (00:04:1F:82 by default) and takes
	// the host's sixth, then fifth byte, so that guests behind different hosts differ.
	PacketReader::MAC_Address GuestMacFromHost(const PacketReader::MAC_Address& current, const PacketReader::MAC_Address& host);

	bool IsJumboCaptured(std::uint32_t length);
	bool IsJumboTrimmed(std::uint32_t size);

	enum class CaptureCopy
	{
		Copied,
		// Wire length at or past JumboCapturedLength.
		Jumbo,
		// The record holds less than the frame had on the wire.
		Truncated,
	};
	// Copies one capture record (captured bytes, captured and wire lengths) into the frame.
	CaptureCopy CopyCapturedFrame(const std::uint8_t* data, std::uint32_t capturedLength, std::uint32_t wireLength,
		NetFrameBuffer* frame);

	// Cuts padding and a trailing FCS from a frame that did not come from the host MAC: to the
	// length its IPv4 or ARP payload claims (never below 60 bytes nor above what arrived), or,
	// for other payloads, by 4 bytes when the frame ends in a valid FCS.
	void TrimIncomingFrame(NetFrameBuffer* frame, const PacketReader::MAC_Address& hostMac);

	// Bridged mode, from the LAN: IPv4 for the guest's address and ARP asking for it get the
	// guest MAC as Ethernet destination (and ARP target hardware address). A guest address of 0
	// (the guest has sent nothing yet) re-addresses nothing.
	void RewriteIncomingBridged(NetFrameBuffer* frame, const PacketReader::IP_Address& guestIP,
		const PacketReader::MAC_Address& guestMac);

	// Bridged mode, from the guest: the Ethernet source (and the ARP sender hardware address)
	// become the host MAC. Returns the guest's IPv4 address when the frame shows it (the IPv4
	// source or the ARP sender protocol address).
	std::optional<PacketReader::IP_Address> RewriteOutgoingBridged(NetFrameBuffer* frame, const PacketReader::MAC_Address& hostMac);
} // namespace RawFrames
