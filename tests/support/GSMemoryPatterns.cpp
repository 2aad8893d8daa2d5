/*
 * Fills rectangles of GS local memory with a repeatable pattern, reads them back and compares
 * them, and does the same comparison for the whole memory against a snapshot. Rectangle work goes
 * through the pixel functions of the buffer's format, while snapshots compare raw words.
 * Rectangles exclude their right and bottom edges, so an empty one writes nothing and reads as an
 * empty vector.
 */
#include "GSMemoryPatterns.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <fmt/format.h>

#include <cstring>


namespace kvex::test
{
	uint32_t PatternValue(uint32_t seed, int32_t x, int32_t y, uint32_t valueMask)
	{
		// Unsigned arithmetic wraps, so negative coordinates are well defined and the same
		// arguments give the same value on every run. Seed 0 at (0, 0) gives 0, which cannot be
		// told from cleared memory.
		uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
		h ^= h >> 15;
		h *= 0x2C1B3C6Du;
		h ^= h >> 12;
		h *= 0x297A2D39u;
		h ^= h >> 15;
		return h & valueMask;
	}

	void FillBufferPattern(GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect, uint32_t seed,
		uint32_t valueMask)
	{
		const GSPsmInfo& info = GSPsmInfoFor(buffer.psm);
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			// The value depends on the absolute position, not the offset in rect, so overlapping
			// fills with one seed and mask agree where they meet.
			for (int32_t x = rect.left; x < rect.right; x++)
				info.writePixelXY(memory, x, y, PatternValue(seed, x, y, valueMask), buffer.bp, buffer.bw);
		}
	}

	std::vector<uint32_t> ReadBufferRect(const GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect)
	{
		const GSPsmInfo& info = GSPsmInfoFor(buffer.psm);
		std::vector<uint32_t> pixels;
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			for (int32_t x = rect.left; x < rect.right; x++)
				pixels.push_back(info.readPixelXY(memory, x, y, buffer.bp, buffer.bw));
		}
		return pixels;
	}

	testing::AssertionResult BufferRectEquals(const GSLocalMemory& memory, const GSBufferRef& buffer, const GSRect& rect,
		const std::vector<uint32_t>& expected)
	{
		const std::vector<uint32_t> actual = ReadBufferRect(memory, buffer, rect);
		// The loop indexes both vectors with one counter, so the sizes must match first.
		if (actual.size() != expected.size())
			return testing::AssertionFailure() << "expected " << expected.size() << " pixels, the rectangle has " << actual.size();
		const int32_t width = rect.right - rect.left;
		size_t differing = 0;
		size_t first = 0;
		for (size_t i = 0; i < actual.size(); i++)
		{
			// The increment runs only for a differing pixel, so first keeps the earliest index.
			if (actual[i] != expected[i] && differing++ == 0)
				first = i;
		}
		if (differing == 0)
			return testing::AssertionSuccess();
		// With left 8, right 12 and top 2, index 6 is x = 8 + 6 % 4 = 10 and y = 2 + 6 / 4 = 3. An
		// empty rectangle has already returned, so width is not 0 here.
		const int32_t x = rect.left + static_cast<int32_t>(first) % width;
		const int32_t y = rect.top + static_cast<int32_t>(first) / width;
		return testing::AssertionFailure() << fmt::format("{} of {} pixels differ in {} at {:x} width {}; first at ({}, {}): {:#x}, expected {:#x}",
				   differing, actual.size(), GSPsmName(buffer.psm), buffer.bp, buffer.bw, x, y, actual[first], expected[first]);
	}

	std::vector<uint8_t> SnapshotMemory(const GSLocalMemory& memory)
	{
		return std::vector<uint8_t>(memory.vm8(), memory.vm8() + GSLocalMemory::MemorySize);
	}

	testing::AssertionResult MemoryEquals(const std::vector<uint8_t>& expected, const GSLocalMemory& actual)
	{
		if (expected.size() != GSLocalMemory::MemorySize)
			return testing::AssertionFailure() << "the snapshot is not of the whole memory";
		const uint32_t* words = actual.vm32();
		size_t differing = 0;
		size_t first = 0;
		for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
		{
			uint32_t word;
			// Copying the bytes avoids reading a byte buffer through a uint32_t pointer.
			std::memcpy(&word, &expected[i * 4], 4);
			if (word != words[i] && differing++ == 0)
				first = i;
		}
		if (differing == 0)
			return testing::AssertionSuccess();
		uint32_t word;
		std::memcpy(&word, &expected[first * 4], 4);
		// A block is 64 words, or 256 bytes, so word 130 lies in block 2.
		return testing::AssertionFailure() << fmt::format("{} words differ; the first, word {:#x} (block {:#x}), is {:#x}, expected {:#x}",
				   differing, first, first / 64, words[first], word);
	}
} // namespace kvex::test
