#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <cstdint>
#include <cstring>

// A vertex of the software pipeline, converted from the 32-byte guest vertex: four vectors of
// four 32-bit lanes. The same record carries a primitive's per-pixel gradients (dscan) and the
// interpolated values at the start of a span (scan).
//
// p: x, y in pixels; for lines, triangles and points lanes z and w together hold the depth as a
//    double; for sprites z is the guest Z converted as a signed integer and w the fog x 128.
// t: s, t in texels x 65536, q; w is the fog x 128 (lines, triangles, points) or, for sprites, the
//    depth clamped to the depth format, stored as integer bits.
// c: r, g, b, a x 128.
struct alignas(16) GSVertexSW
{
	float p[4];
	float reserved[4]; // not written by the converters
	float t[4];
	float c[4];

	// Depth of lines, triangles and points.
	GS_FORCEINLINE double Depth() const
	{
		double z;
		std::memcpy(&z, &p[2], sizeof(z));
		return z;
	}
	GS_FORCEINLINE void SetDepth(double z) { std::memcpy(&p[2], &z, sizeof(z)); }

	// The bits of a lane that holds an integer rather than a float.
	static GS_FORCEINLINE uint32_t Bits(float f)
	{
		uint32_t u;
		std::memcpy(&u, &f, sizeof(u));
		return u;
	}
	static GS_FORCEINLINE float FromBits(uint32_t u)
	{
		float f;
		std::memcpy(&f, &u, sizeof(f));
		return f;
	}

	// Sprite depth, clamped to the depth format's maximum.
	GS_FORCEINLINE uint32_t SpriteDepth() const { return Bits(t[3]); }
	GS_FORCEINLINE void SetSpriteDepth(uint32_t z) { t[3] = FromBits(z); }
};
static_assert(sizeof(GSVertexSW) == 64);
