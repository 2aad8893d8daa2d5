// Pixel positions, buffer bases and widths as guest registers and dump files deliver them, through
// the single-pixel functions of every format and the block and page arithmetic. Besides running
// clean under the sanitizers, the functions must keep the promises checked below.

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	// Aborting makes the fuzzer keep the input as a crash, and unlike assert the check stays in
	// builds that define NDEBUG.
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gs_pixels: broken promise: %s\n", what);
			std::abort();
		}
	}

	struct Record
	{
		uint8_t psm;
		int32_t x;
		int32_t y;
		uint32_t bp;
		uint32_t bw;
		uint32_t value;
	};
	// One psm byte plus five 4-byte fields, packed; sizeof(Record) is larger because of padding.
	constexpr size_t kRecordSize = 21;

	// Needs kRecordSize readable bytes at p. The 4-byte fields start at odd offsets, hence memcpy
	// rather than pointer casts.
	Record Read(const uint8_t* p)
	{
		Record r;
		r.psm = p[0];
		std::memcpy(&r.x, p + 1, 4);
		std::memcpy(&r.y, p + 5, 4);
		std::memcpy(&r.bp, p + 9, 4);
		std::memcpy(&r.bw, p + 13, 4);
		std::memcpy(&r.value, p + 17, 4);
		return r;
	}

	// Contents carry over from one input to the next, so checks may rely only on pixels written in
	// the same iteration.
	GSLocalMemory& Memory()
	{
		static GSLocalMemory memory;
		return memory;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	GSLocalMemory& mem = Memory();
	for (size_t at = 0; at + kRecordSize <= size; at += kRecordSize)
	{
		const Record r = Read(data + at);
		const GSPsmInfo& info = GSPsmInfoFor(r.psm);

		info.writePixelXY(mem, r.x, r.y, r.value, r.bp, r.bw);
		const uint32_t stored = info.readPixelXY(mem, r.x, r.y, r.bp, r.bw);
		// A format may keep fewer bits than it is given, so this tests for a subset: after writing
		// 0x178, reading 0x78 passes and 0x278 fails.
		Require((stored & ~r.value) == 0, "a read returns only bits that were written");
		info.writePixelXY(mem, r.x, r.y, stored, r.bp, r.bw);
		Require(info.readPixelXY(mem, r.x, r.y, r.bp, r.bw) == stored, "writing back what was read changes nothing");
		Require(info.readPixelXY(mem, r.x ^ 4096, r.y, r.bp, r.bw) == stored, "x is taken modulo 4096");

		GIFRegTEX0 tex0;
		// bp and bw are not masked, so their high bits spill into the neighbouring fields and vary
		// those too.
		tex0.U64 = (static_cast<uint64_t>(r.bw) << 14) ^ r.bp ^ (static_cast<uint64_t>(r.psm) << 20);
		GIFRegTEXA texa;
		texa.U64 = r.value;
		info.readTexelXY(mem, r.x, r.y, tex0, texa);

		// Rectangles within the 16-bit range registers can describe.
		const int32_t left = r.x & 0xFFFF;
		const int32_t top = r.y & 0xFFFF;
		// Low and top 11 bits of value give a width and height of 1 to 2048, so the rectangle is
		// never empty.
		const GSRect rect{left, top, left + 1 + static_cast<int32_t>(r.value & 0x7FF), top + 1 + static_cast<int32_t>(r.value >> 21)};
		Require(GSLocalMemory::BlockNumberAt(r.bp, r.bw, r.psm, rect) < 16384, "block numbers are 14-bit");
		Require(GSLocalMemory::LastBlockOfRect(r.bp, r.bw, r.psm, rect) < 16384, "block numbers are 14-bit");
		Require(GSLocalMemory::EndBlockOfRect(r.bp, r.bw, r.psm, rect) < 32768, "unwrapped block numbers stay below 32768");
		GSLocalMemory::RectForBlockSpan(r.bp, r.value, r.bw, r.psm);
		GSLocalMemory::PageRangesOverlap(r.bp, r.bw, r.psm, rect, r.value & 0x3FFF, r.bw >> 6, r.psm ^ r.value, rect);

		// Base and width are masked to 14 and 6 bits here, while the calls above take them raw.
		const GSPageSpan span = GSOffset(r.bp & 0x3FFF, r.bw & 63, r.psm).PageSpanForRect(rect);
		if (!span.slowPath)
		{
			Require(span.rowCount >= 1, "a rectangle has rows");
			Require(span.firstRowStart <= span.firstRowEnd && span.lastRowStart <= span.lastRowEnd, "row ranges are ordered");
		}
	}
	return 0;
}
