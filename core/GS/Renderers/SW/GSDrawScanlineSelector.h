#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <cstdint>
#include <string>

// The 64-bit key of a software draw's pixel pipeline. Every field is decided once per draw; the
// key selects the draw's generated setup, scanline and edge functions, and the reference scanline
// reads the same fields. Bit 0 is the least significant; bits 58 to 63 are zero in real draws
// (bit 58 asks the code generator for a breakpoint in front of the function).
union GSDrawScanlineSelector
{
	struct
	{
		uint64_t fpsm : 2; // frame format class: 0 32-bit, 1 24-bit, 2 16-bit, 3 frame untouched
		uint64_t zpsm : 2; // depth format class, same coding
		uint64_t ztst : 2; // GSDepthTestMethod; 1 also while depth is written untested
		uint64_t atst : 3; // GSAlphaTestMethod, never Less or Greater (adjusted to the equal forms)
		uint64_t afail : 2; // GSAlphaFailMode
		uint64_t iip : 1; // colours are interpolated
		uint64_t tfx : 3; // GSTextureFunction, None when untextured
		uint64_t tcc : 1; // the texture's alpha is used
		uint64_t fst : 1; // s and t are final texel coordinates (no division by q)
		uint64_t ltf : 1; // bilinear filtering
		uint64_t tlu : 1; // texels index the draw's palette
		uint64_t fge : 1; // fogging
		uint64_t date : 1; // destination alpha test
		uint64_t abe : 1; // alpha blending
		uint64_t blend_a : 2; // GSBlendColor
		uint64_t blend_b : 2; // GSBlendColor
		uint64_t blend_c : 2; // GSBlendAlpha
		uint64_t blend_d : 2; // GSBlendColor
		uint64_t pabe : 1; // per-pixel alpha blending enable
		uint64_t aa1 : 1; // antialiased line or triangle
		uint64_t fwrite : 1; // some frame bits are written
		uint64_t ftest : 1; // an alpha or destination alpha test decides the frame write
		uint64_t rfb : 1; // the destination colour is read
		uint64_t zw : 1; // depth is written
		uint64_t ztest : 1; // depth is tested
		uint64_t zoverflow : 1; // some vertex Z is 2^31 or more
		uint64_t zclamp : 1; // some vertex Z exceeds the depth format's maximum
		uint64_t wms : 2; // GSWrapMode of u
		uint64_t wmt : 2; // GSWrapMode of v
		uint64_t datm : 1; // destination alpha test mode
		uint64_t cclamp : 1; // colours saturate instead of wrapping
		uint64_t fba : 1; // alpha correction: bit 31 of every written pixel is set
		uint64_t dthe : 1; // dithering
		uint64_t prim : 2; // GSPrimClass
		uint64_t edge : 1; // the key of an antialiased-edge function
		uint64_t tw : 3; // log2 of the level-0 storage width, minus 3
		uint64_t lcm : 1; // one level of detail for the whole draw
		uint64_t mmin : 2; // 0 no mipmapping, 1 nearest level, 2 blend of two levels
		uint64_t notest : 1; // sprite on the step grid without any per-pixel test
		uint64_t zequal : 1; // every vertex has the same Z
		uint64_t debug_break : 1; // bit 58, the code generator's debugging bit
		uint64_t : 5;
	};
	struct
	{
		uint64_t : 32;
		uint64_t fb : 2; // fwrite | ftest << 1
		uint64_t : 1;
		uint64_t zb : 2; // zw | ztest << 1
		uint64_t : 27;
	};
	uint64_t key;

	// fpsm 3, zpsm 3, atst Always, tfx None and the four blend selectors 3; a draw's fields are then
	// decided one by one.
	static constexpr uint32_t InitialLow = 0x3FC0404F;
	// The fields a setup-primitive function depends on: iip, tfx, tcc, fst, fge, fwrite, ftest,
	// zw, ztest, zoverflow, prim, notest and zequal.
	static constexpr uint64_t SetupKeyMask = 0x0301803B0009F800ull;

	static GS_FORCEINLINE GSDrawScanlineSelector Initial(uint32_t primClass)
	{
		GSDrawScanlineSelector sel;
		sel.key = InitialLow | (static_cast<uint64_t>(primClass & 3) << 47);
		return sel;
	}

	GS_FORCEINLINE uint64_t SetupKey() const { return key & SetupKeyMask; }

	// The key of an antialiased draw's edge function: zw cleared (the rim writes no depth) and
	// edge set.
	static constexpr uint64_t ZwBit = 1ull << 35;
	static constexpr uint64_t EdgeBit = 1ull << 49;
	GS_FORCEINLINE uint64_t EdgeKey() const { return (key & ~ZwBit) | EdgeBit; }

	// The text form, used in diagnostics and in the list of selectors that use the reference
	// scanline.
	std::string ToString() const;
};
static_assert(sizeof(GSDrawScanlineSelector) == 8);
