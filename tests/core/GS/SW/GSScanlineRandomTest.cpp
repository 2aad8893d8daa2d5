/*
 * Runs draws generated from seeds through the scanline functions of the levels this processor can
 * run, and checks the GS memory they leave. One kind of test snapshots memory, runs a draw, works
 * out from its spans which bits it may change, and fails on a change anywhere else. The other runs
 * one draw at two levels on equal memories and compares the results. Seeds are computed from fixed
 * bases, so the same draws come back on each run.
 */
#include "GSScanlineHarness.h"
#include "GSTestMemory.h"

#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr size_t kMemorySize = 4 * 1024 * 1024;

	// The bits a draw may change: its spans' frame and depth pixels, each in its own format.
	void WritableBits(const GSScanlineDraw& draw, int stepPixels, std::vector<uint8_t>& bits)
	{
		// The vector is reused from draw to draw, so the bits allowed for the previous one must go
		// first.
		std::fill(bits.begin(), bits.end(), 0);
		const GSDrawScanlineSelector sel = draw.globals->selector;
		// Spreads a pixel's mask over the bytes of its storage unit, lowest byte first: 0x00FFFFFF
		// in a 4-byte unit allows three whole bytes and nothing in the fourth. Offsets past the
		// end wrap to the start of memory.
		const auto allow = [&](uint32_t psm, uint32_t bp, int x, int y) {
			const GSReference::Pixel p = GSReference::Locate(psm, x, y, bp, static_cast<uint32_t>(draw.FRAME.FBW));
			const uint32_t mask = p.valueMask << p.shift;
			for (uint32_t b = 0; b < p.unitBytes; b++)
				bits[(p.byteOffset + b) % kMemorySize] |= static_cast<uint8_t>(mask >> (8 * b));
		};
		for (const GSScanlineSpan& span : draw.spans)
		{
			int end = span.left + span.pixels;
			// An edge draw covers at most the aligned step that holds its left pixel. With left 9
			// and 20 pixels, the end is 12 at four-pixel steps and 16 at eight.
			if (sel.edge)
				end = std::min(end, (span.left & ~(stepPixels - 1)) + stepPixels);
			for (int x = span.left; x < end; x++)
			{
				if (sel.fwrite)
					allow(static_cast<uint32_t>(draw.FRAME.PSM), draw.FRAME.Block(), x, span.top);
				if (sel.zw)
					allow(static_cast<uint32_t>(draw.ZBUF.PSM), draw.ZBUF.Block(), x, span.top);
			}
		}
	}

	testing::AssertionResult OnlyWritableBitsChanged(const uint8_t* before, const uint8_t* after, const std::vector<uint8_t>& writable,
		uint32_t seed, const GSScanlineDraw& draw, const char* level)
	{
		for (size_t i = 0; i < kMemorySize; i++)
		{
			// Eight bytes at a time while nothing stands out.
			if (i % 8 == 0 && i + 8 <= kMemorySize)
			{
				uint64_t a, b, w;
				std::memcpy(&a, before + i, 8);
				std::memcpy(&b, after + i, 8);
				std::memcpy(&w, writable.data() + i, 8);
				if (((a ^ b) & ~w) == 0)
				{
					// Together with the loop's increment this reaches the next multiple of 8. A
					// group that fails the quick test is walked byte by byte, which finds the
					// exact offset to report.
					i += 7;
					continue;
				}
			}
			const uint8_t changed = static_cast<uint8_t>(before[i] ^ after[i]);
			if (changed & ~writable[i])
			{
				std::ostringstream out;
				out << "seed " << seed << " at " << level << ": byte 0x" << std::hex << i << " changed bits 0x"
				    << static_cast<int>(changed & ~writable[i]) << " outside the span's pixels; " << std::dec << draw.Describe();
				return testing::AssertionFailure() << out.str();
			}
		}
		return testing::AssertionSuccess();
	}

	void CheckConfinement(bool hostile, uint32_t seedBase, int seedsPerFormat)
	{
		GSScanlineMemory memory;
		memory.Fill(seedBase);
		std::vector<uint8_t> before(kMemorySize), writable(kMemorySize);
		for (const GSScanlineLevel& level : RunnableScanlineLevels())
		{
			for (uint32_t framePsm : kScanlineFramePsms)
			{
				for (uint32_t depthPsm : kScanlineDepthPsms)
				{
					for (int n = 0; n < seedsPerFormat; n++)
					{
						// The level is no part of the seed, so each level gets the same seeds and
						// options.
						const uint32_t seed = seedBase + framePsm * 1000 + depthPsm * 10 + static_cast<uint32_t>(n);
						GSScanlineDrawMaker maker(seed);
						GSScanlineDrawOptions options;
						options.framePsm = framePsm;
						options.depthPsm = depthPsm;
						options.hostile = hostile;
						GSScanlineDraw draw = maker.Make(options);
						// Memory is filled once and then carries over from draw to draw, so each
						// draw needs its own snapshot, taken before it runs.
						std::memcpy(before.data(), memory.data(), kMemorySize);
						RunScanlineDraw(draw, level, memory);
						// The mask must use the step width of the level that ran, since the extent
						// of an edge draw depends on it.
						WritableBits(draw, level.stepPixels, writable);
						ASSERT_TRUE(OnlyWritableBitsChanged(before.data(), memory.data(), writable, seed, draw, level.name));
					}
				}
			}
		}
	}
} // namespace

TEST(GSScanlineRandomTest, TheReferenceChangesOnlyItsSpansPixelsInEveryFormat)
{
	CheckConfinement(false, 1000000, 3);
}

// NaN, infinities, zero and huge q, s, t and z: no fault, nothing undefined, and still nothing
// outside the spans (the sanitizer build runs this too).
TEST(GSScanlineRandomTest, HostileCoordinatesStayInsideTheSpans)
{
	CheckConfinement(true, 2000000, 2);
}

TEST(GSScanlineRandomTest, FourPixelAndEightPixelStepsAgreeWhereValuesAreConstantAlongSpans)
{
	const GSScanlineLevel* four = FindScanlineLevel(VectorIsa::SSE4);
	const GSScanlineLevel* eight = FindScanlineLevel(VectorIsa::AVX2);
	if (!eight)
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	GSScanlineMemory a, b;
	for (uint32_t framePsm : kScanlineFramePsms)
	{
		for (uint32_t depthPsm : kScanlineDepthPsms)
		{
			for (uint32_t n = 0; n < 4; n++)
			{
				const uint32_t seed = 3000000 + framePsm * 1000 + depthPsm * 10 + n;
				GSScanlineDrawMaker maker(seed);
				GSScanlineDrawOptions options;
				options.framePsm = framePsm;
				options.depthPsm = depthPsm;
				// Steps of a gradient are rounded per width, so the two widths drift apart: a fog
				// gradient of 0.35 steps by 1 for four pixels but by 3 for eight, not 2.
				options.constantAlongSpan = true;
				GSScanlineDraw draw = maker.Make(options);
				a.Fill(seed);
				b.CopyFrom(a);
				RunScanlineDraw(draw, *four, a);
				RunScanlineDraw(draw, *eight, b);
				ASSERT_TRUE(SameScanlineMemory(a, b, seed, draw));
			}
		}
	}
}

// The SSE4 and AVX functions are one source at one step width: any difference is the compiler's
// or the instruction set's.
TEST(GSScanlineRandomTest, TheSse4AndAvxLevelsAgreeOnEveryDraw)
{
	const GSScanlineLevel* sse4 = FindScanlineLevel(VectorIsa::SSE4);
	const GSScanlineLevel* avx = FindScanlineLevel(VectorIsa::AVX);
	if (!avx)
		GTEST_SKIP() << "this processor does not run the AVX functions";
	GSScanlineMemory a, b;
	for (uint32_t n = 0; n < 64; n++)
	{
		const uint32_t seed = 4000000 + n;
		GSScanlineDrawMaker maker(seed);
		GSScanlineDrawOptions options;
		// The frame format changes with each draw and the depth format after every eight; draws 3,
		// 7, 11 and so on are hostile.
		options.framePsm = kScanlineFramePsms[n % std::size(kScanlineFramePsms)];
		options.depthPsm = kScanlineDepthPsms[(n / 8) % std::size(kScanlineDepthPsms)];
		options.hostile = n % 4 == 3;
		GSScanlineDraw draw = maker.Make(options);
		a.Fill(seed);
		b.CopyFrom(a);
		RunScanlineDraw(draw, *sse4, a);
		RunScanlineDraw(draw, *avx, b);
		ASSERT_TRUE(SameScanlineMemory(a, b, seed, draw));
	}
}
