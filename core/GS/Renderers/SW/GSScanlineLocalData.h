#pragma once

#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include <cstdint>

// Eight 32-bit lanes that hold floats, or integers where the selector says so (s and t with fst).
union alignas(32) GSScanlineLanes
{
	float f[8];
	int32_t i[8];
};

// The scratch record of one rasterizer: the setup function writes a primitive's start offsets
// and steps into it, the scanline functions read them and keep values that do not stay in
// registers. Every rasterizer owns one; it is never shared between threads.
//
// The record is laid out for the eight-pixel step of the AVX2 functions. The four-pixel functions
// of the SSE4 and AVX levels use the same record: lead-in records 0 to 3, lanes 0 to 3 of every
// vector (words 0 to 7 of the 16-bit ones), and steps of four pixels.
struct alignas(32) GSScanlineLocalData
{
	// Lane i of record k holds gradient x (i - k): the offset of pixel left - k + i from the value
	// at pixel left.
	struct alignas(32) LaneOffsets
	{
		float z[8];
		GSScanlineLanes s; // integers with fst
		GSScanlineLanes t; // integers with fst
		float q[8];
		uint16_t rb[16]; // (r, b) per lane
		uint16_t ga[16]; // (g, a) per lane
		uint16_t fog[16]; // the lane's fog in both halves
		uint8_t padding[32]; // a record is 256 bytes, so that a lead-in skip scales by a shift
	};
	static_assert(sizeof(LaneOffsets) == 256);

	// Increments for one step of pixels.
	struct alignas(32) Step
	{
		union
		{
			float f[4];
			int32_t i[4]; // with fst
		} stq; // s, t, q and fog gradients x step
		uint32_t rb; // r increment in the low half, b in the high half
		uint32_t ga; // g and a likewise
		double z;
		int32_t fog; // low 16 bits used
	};

	LaneOffsets lane_offsets[8];
	Step step;
	uint32_t sprite_z;
	int32_t sprite_fog; // low 16 bits used
	alignas(32) uint16_t flat_rb[16];
	alignas(32) uint16_t flat_ga[16];

	// Scratch of the scanline functions, valid within one call.
	alignas(32) double saved_depth[4];
	alignas(32) uint32_t depth_new[8];
	alignas(32) uint32_t depth_old[8];
	alignas(32) uint16_t texel_vf[16];
	alignas(32) uint16_t coverage[16];
	alignas(32) int32_t lod_level[8];
	alignas(32) uint16_t lod_fraction[16];
	alignas(32) int32_t next_level_u[8];
	alignas(32) int32_t next_level_v[8];
	// Wrap or clamp bounds of the level in use, in the layout of uv_min and uv_max in each half.
	alignas(32) uint16_t fixed_lod_uv_min[16];
	alignas(32) uint16_t fixed_lod_uv_max[16];
	alignas(32) uint16_t first_level_rb[16];
	alignas(32) uint16_t first_level_ga[16];

	const GSScanlineGlobals* global;

	// What every scanline function needs before the first setup call of a draw: the draw's
	// globals and, for a constant level of detail, the bounds of that level.
	void BindGlobals(const GSScanlineGlobals& g);
};
