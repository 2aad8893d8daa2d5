#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include <cstdint>

class GSRasterizerData;
class GSState;

// The steps the software renderer's draws and the hardware renderer's CPU-drawn draws share:
// converting the GS core's current draw into a rasterizer record, and the selector and globals
// rules. Where the two differ (which texture object, where the palette and dither table live)
// the caller answers through Sources.
class GSScanlineSetup
{
public:
	// One texture level of a draw: the texel rectangle it reads and its texture.
	struct TextureLevel
	{
		GSRect rect;
		GSTextureCacheSW::Texture* texture;
	};
	static constexpr int MaxTextureLevels = 7;

	class Sources
	{
	public:
		virtual ~Sources() = default;
		// The texture of TEX0 for a mip level (0-6); storage is 0 for level 0 (the texture
		// chooses) and level 0's storage exponent for the others. Null drops the draw.
		virtual GSTextureCacheSW::Texture* Texture(int level, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t storage) = 0;
		// What the globals' palette points at, given the GS core's expanded 32-bit palette and its
		// used entries. Null drops the draw.
		virtual const uint32_t* Palette(const uint32_t* expanded, uint32_t entries) = 0;
		// What the globals' dither table points at. Null drops the draw.
		virtual const int16_t* DitherTable(const GIFRegDIMX& DIMX) = 0;
	};

	// Converts the current draw's vertices into data.vertices (room for every vertex) and copies
	// its indices into data.indices; divides by q where the draw allows it.
	static void ConvertVertices(GSState& state, GSRasterizerData& data);

	// The selector and globals of the current draw into data.global, its texture levels into
	// textures (the first without a texture ends the list). Sprites whose spans all start on the
	// scanline step grid and that lie inside the scissor (judged on notestBox, the unclamped box)
	// skip the per-pixel tests. False when the draw writes nothing, so it is dropped.
	static bool BuildGlobals(GSState& state, GSRasterizerData& data, TextureLevel (&textures)[MaxTextureLevels + 1],
		const GSRect& notestBox, int scanlineStep, Sources& sources);

	// A float position to a whole pixel, safe for any value the vertex trace holds.
	static int32_t PixelOf(float v);
};

// The 4x4 dither matrix of DIMX in the layout the scanlines read, rebuilt only when DIMX changes.
class GSScanlineDitherTable
{
public:
	static constexpr size_t Bytes = 128;

	const int16_t* For(const GIFRegDIMX& DIMX);
	// How many times the table was rebuilt.
	uint64_t BuildCount() const { return m_builds; }

private:
	uint64_t m_dimx = 0; // the all-zero table is DIMX 0's
	uint64_t m_builds = 0;
	alignas(32) int16_t m_table[64] = {};
};
