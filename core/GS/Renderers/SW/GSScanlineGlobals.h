#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>

struct GSScanlineLocalData;

// Setup, scanline and edge functions follow the Windows x64 calling convention: generated code is
// written for it, and generated stubs tail-jump into the reference functions with its argument
// registers.
#define GS_SCANLINE_ABI __attribute__((ms_abi))

// Turns a primitive's gradients and last vertex into the start offsets and steps of its spans.
using GSSetupPrimFunction = void(GS_SCANLINE_ABI*)(const GSVertexSW* vertices, const uint16_t* index,
	const GSVertexSW& dscan, GSScanlineLocalData& local);
// Shades one span: pixels (at least 1) from x = left on row top, starting from the values in scan.
using GSDrawScanlineFunction = void(GS_SCANLINE_ABI*)(int pixels, int left, int top, const GSVertexSW& scan,
	GSScanlineLocalData& local);

// The constants of one software draw, shared by all of its primitives and read by every scanline
// function without locks. 16-bit and 32-bit vectors of four or eight lanes are stored already
// broadcast to every lane that uses them.
struct alignas(32) GSScanlineGlobals
{
	GSDrawScanlineSelector selector;
	uint8_t* local_memory; // the 4 MB GS local memory
	// Pixel buffers of texture levels 0 to 6: 32-bit colours, or 8-bit palette indices with tlu,
	// in rows of 2^(tw + 3) texels at every level.
	const uint8_t* texture_levels[7];
	const uint32_t* palette; // 256 colours, with tlu
	// With dthe: four rows of 32 bytes, by y mod 4: eight 16-bit values added to rb (each value
	// twice), then eight added to ga (each value once, with a zero alpha word).
	const int16_t* dither_table;
	GSOffset frame_layout;
	GSOffset depth_layout;
	const GSFrameDepthOffsets::Pair* pixel_rows; // 2048 rows
	const GSFrameDepthOffsets::Pair* pixel_columns; // one entry per four columns

	alignas(16) int32_t alpha_ref[4];
	alignas(16) uint16_t alpha_fix[8]; // ALPHA.FIX << 7
	// Four copies of the u value, then four of the v value: the clamp bounds, or the AND mask (min)
	// and OR value (max) of the repeat modes.
	alignas(16) uint16_t uv_min[8];
	alignas(16) uint16_t uv_max[8];
	alignas(16) uint16_t uv_minmax[4]; // min u, min v, max u, max v
	alignas(16) uint32_t uv_wrap_mask[4]; // u, u, v, v: all ones where the axis repeats
	alignas(16) uint32_t uv_clamp_mask[4]; // the complement
	uint32_t frame_mask; // a set bit keeps the stored bit; in the frame's own pixel format
	uint32_t depth_mask; // likewise, with the bits the depth format does not store set
	uint32_t fog_rb; // FOGCOL red in bits 0-7, blue in bits 16-23
	uint32_t fog_g; // FOGCOL green in bits 0-7

	// Level of detail, written only when the draw mipmaps, in 16.16 units.
	alignas(32) float max_lod[8];
	alignas(32) float lod_k[8];
	alignas(32) float lod_l[8]; // -(2^L) x 65536
	alignas(32) int32_t fixed_lod_level[8]; // integer level, with lcm
	alignas(32) uint16_t fixed_lod_fraction[16]; // with lcm

	GSSetupPrimFunction setup_function;
	GSDrawScanlineFunction scanline_function;
	GSDrawScanlineFunction edge_function; // null unless aa1

	// Texture coordinate bounds of the wrap modes in CLAMP for a level-0 texture of TEX0's size (an
	// exponent of 11 or more counts as size 1): uv_min, uv_max, uv_minmax and both masks.
	void SetWrapBounds(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP);

	// FBMSK in the frame's format class: packed to 1-5-5-5 with the high 16 bits set for 16-bit
	// frames, with the top byte set for 24-bit frames.
	static uint32_t FrameMaskFor(uint32_t fbmsk, uint32_t formatClass);
	// The depth write mask (0 or all ones) with the bits the depth format does not store set.
	static uint32_t DepthMaskFor(uint32_t zm, uint32_t formatClass);

	// The alpha test a draw runs. Less and Greater become LessEqual and GreaterEqual with the
	// reference moved by one, so that the scanline needs only two comparisons; RgbOnly becomes
	// FrameOnly unless the frame is a 32-bit format (frame PSM low four bits 0).
	struct AlphaTest
	{
		uint32_t atst;
		uint32_t afail;
		int32_t ref;
	};
	static AlphaTest AlphaTestFor(const GIFRegTEST& TEST, uint32_t framePsm);
};
