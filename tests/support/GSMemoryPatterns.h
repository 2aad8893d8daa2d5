#pragma once

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kvex::test
{
	// A buffer of GS memory as the registers name it: base block, width in 64-pixel units, format.
	struct GSBufferRef
	{
		uint32_t bp;
		uint32_t bw;
		uint32_t psm;
	};

	// The pattern's value at (x, y) for a seed: a hash of the three, masked.
	uint32_t PatternValue(uint32_t seed, int32_t x, int32_t y, uint32_t valueMask = 0xFFFFFFFFu);

	// Writes the pattern into every pixel of rect of the buffer through the format's pixel writer,
	// so that the bits outside the format stay as they were. valueMask narrows the values (depth
	// that must survive a float, for one).
	void FillBufferPattern(GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect, uint32_t seed,
		uint32_t valueMask = 0xFFFFFFFFu);

	// The pixels of rect through the format's pixel reader, row by row.
	std::vector<uint32_t> ReadBufferRect(const GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect);

	// Whether the pixels of rect equal expected (as ReadBufferRect gives them); on a difference the
	// first differing pixel with both values, and how many differ.
	testing::AssertionResult BufferRectEquals(const GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect,
		const std::vector<uint32_t>& expected);

	// A copy of the whole 4 MB.
	std::vector<uint8_t> SnapshotMemory(const GSLocalMemory& memory);
	// Whether memory equals a snapshot byte for byte, naming the first differing word and how many
	// differ.
	testing::AssertionResult MemoryEquals(const std::vector<uint8_t>& expected, const GSLocalMemory& actual);
} // namespace kvex::test
