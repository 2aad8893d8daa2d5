#pragma once

#include <cstdint>

// The two FIFOs between the EE side and the decoder, and the bit-stream window through which the
// decoder reads the input FIFO. The stream is the quadwords' bytes in memory order, each byte
// most significant bit first.

namespace IpuInputFifo
{
	// Empties the FIFO; the count and control bits 0-3 go to 0.
	void Clear();
	// Appends up to `count` quadwords; returns how many fitted.
	std::uint32_t Write(const std::uint8_t* source, std::uint32_t count);
	// Takes one quadword for the decoder. Below 2 quadwords it first asks for more (and wakes a
	// parked IPU1 transfer); false when the FIFO is empty.
	bool ReadQuadword(std::uint8_t* destination);
} // namespace IpuInputFifo

namespace IpuOutputFifo
{
	void Clear();
	// Appends what fits of `count` quadwords and returns that number; with data added and the
	// IPU0 channel running, its event follows in 1 cycle.
	std::uint32_t WriteQuadwords(const std::uint8_t* source, std::uint32_t count);
	// Takes up to `count` quadwords out; returns how many.
	std::uint32_t ReadQuadwords(std::uint8_t* destination, std::uint32_t count);
} // namespace IpuOutputFifo

namespace IpuBits
{
	// Makes `bits` bits available behind the bit pointer (at most 64); false, with input-wait
	// set, when the input FIFO ran dry first.
	bool Fill(std::uint32_t bits);
	// The next 32 bits from the bit pointer, most significant first (zeros past the buffer).
	std::uint32_t Peek32();
	std::uint64_t Peek64();
	// The next n bits (1-32) as a number.
	inline std::uint32_t PeekBits(std::uint32_t n) { return Peek32() >> (32 - n); }
	// Moves the bit pointer; past the first quadword the buffer takes the next one.
	void Advance(std::uint32_t bits);
	// Reads n bits (1-32) and advances; the caller filled them first (or accepts zeros).
	std::uint32_t GetBits(std::uint32_t n);
	// The fill, then the advance even when the fill ran dry (input-wait set then).
	void ForwardAdvance(std::uint32_t bits);
	// Empties the buffer; the bit pointer takes the value.
	void Reset(std::uint32_t bitPointer);
} // namespace IpuBits
