/*
 * Appends GIF tags and their data to one growing byte buffer. Registers and Image split long input
 * over several tags, and Tag remembers where the newest one starts so that EndPacket can go back
 * and mark it. Data added with Quadword must follow a Tag whose loop count covers it.
 */
#include "GifPacketWriter.h"

#include <algorithm>
#include <cstring>

GifPacketWriter& GifPacketWriter::Tag(std::uint32_t loops, GIFDataFormat format, std::initializer_list<GIFPackedRegister> registers,
	std::optional<std::uint64_t> prim)
{
	GIFPacketTag tag{};
	// Only 15 bits are kept: 0x8000 loops would become 0, so longer data must be split beforehand.
	tag.NLOOP = loops & MaxTagQuadwords;
	tag.FLG = static_cast<std::uint64_t>(format);
	// Sixteen registers are written as a count of 0.
	tag.NREG = registers.size() & 15;
	std::uint64_t list = 0;
	std::uint32_t shift = 0;
	for (const GIFPackedRegister reg : registers)
	{
		// Four bits each, the first register lowest: numbers 1 then 5 give 0x51.
		list |= static_cast<std::uint64_t>(reg) << shift;
		shift += 4;
	}
	tag.REGS = list;
	if (prim)
	{
		tag.PRE = 1;
		tag.PRIM = *prim & 0x7FF;
	}
	// An offset, not a pointer, since the vector may move its bytes as it grows.
	m_lastTag = m_bytes.size();
	return Quadword(tag.U64[0], tag.U64[1]);
}

GifPacketWriter& GifPacketWriter::Quadword(std::uint64_t low, std::uint64_t high)
{
	const std::uint64_t words[2] = {low, high};
	const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
	m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(words));
	return *this;
}

GifPacketWriter& GifPacketWriter::Registers(std::span<const RegisterWrite> writes)
{
	if (writes.empty())
		return *this;
	// One loop per write: a tag counts at most MaxTagQuadwords of them.
	for (std::size_t done = 0; done < writes.size();)
	{
		// 40000 writes become one tag of 32767 and one of 7233.
		const std::size_t count = std::min(MaxTagQuadwords, writes.size() - done);
		Tag(static_cast<std::uint32_t>(count), GIFDataFormat::Packed, {GIFPackedRegister::AD});
		for (const auto& [address, value] : writes.subspan(done, count))
			Quadword(value, static_cast<std::uint64_t>(address));
		done += count;
	}
	return *this;
}

GifPacketWriter& GifPacketWriter::Registers(std::initializer_list<RegisterWrite> writes)
{
	return Registers(std::span<const RegisterWrite>(writes.begin(), writes.size()));
}

GifPacketWriter& GifPacketWriter::Image(std::span<const std::uint8_t> bytes)
{
	// Rounds down: 40 bytes give two quadwords and the last 8 are dropped.
	const std::size_t quadwords = bytes.size() / 16;
	for (std::size_t done = 0; done < quadwords;)
	{
		const std::size_t count = std::min(MaxTagQuadwords, quadwords - done);
		Tag(static_cast<std::uint32_t>(count), GIFDataFormat::Image, {});
		const std::uint8_t* start = bytes.data() + done * 16;
		m_bytes.insert(m_bytes.end(), start, start + count * 16);
		done += count;
	}
	return *this;
}

GifPacketWriter& GifPacketWriter::EndPacket()
{
	// No tag since the last EndPacket: a repeated call changes nothing.
	if (!m_lastTag)
		return *this;
	GIFPacketTag tag;
	std::memcpy(&tag, m_bytes.data() + *m_lastTag, sizeof(tag));
	tag.EOP = 1;
	std::memcpy(m_bytes.data() + *m_lastTag, &tag, sizeof(tag));
	m_lastTag.reset();
	return *this;
}
