#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Builds GIF packets, one after another in one byte buffer: tags, their quadwords, A+D register
// writes and IMAGE data. A packet ends at EndPacket, which sets the end-of-packet flag of its last
// tag.
class GifPacketWriter
{
public:
	using RegisterWrite = std::pair<GIFRegAddress, std::uint64_t>;

	// IMAGE data in one tag is at most this many quadwords: the loop count is 15 bits wide.
	static constexpr std::size_t MaxTagQuadwords = 0x7FFF;

	// A tag of loops loops over the packed register numbers (PACKED, REGLIST) or of loops
	// quadwords (IMAGE); with prim, the tag sets PRIM first.
	GifPacketWriter& Tag(std::uint32_t loops, GIFDataFormat format, std::initializer_list<GIFPackedRegister> registers,
		std::optional<std::uint64_t> prim = std::nullopt);
	GifPacketWriter& Quadword(std::uint64_t low, std::uint64_t high);
	// Register writes through A+D, in one tag; none writes nothing.
	GifPacketWriter& Registers(std::span<const RegisterWrite> writes);
	GifPacketWriter& Registers(std::initializer_list<RegisterWrite> writes);
	// Image data, a whole number of quadwords, in as many IMAGE tags as it takes.
	GifPacketWriter& Image(std::span<const std::uint8_t> bytes);

	// Sets the end-of-packet flag of the last tag written; the next tag starts another packet.
	GifPacketWriter& EndPacket();
	const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
	bool Empty() const { return m_bytes.empty(); }

private:
	std::vector<std::uint8_t> m_bytes;
	std::optional<std::size_t> m_lastTag;
};
