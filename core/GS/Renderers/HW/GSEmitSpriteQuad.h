#pragma once

#include "core/GS/State/GSRecords.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstdint>

// Writes the one quad of a vertex and index list it starts: four vertices, copies of a template,
// at the corners of a position rectangle (pixels) with the matching corners of a texture
// rectangle (texels), and the indices 0, 1, 2, 1, 2, 3. The texture-shuffle conversions draw
// their single output quad with it. Vertex order: left top, right top, left bottom, right bottom.
struct GSEmitSpriteQuad
{
	GSGuestVertex templateVertex{};
	uint32_t offsetX = 0; // XYOFFSET, 1/16 pixel
	uint32_t offsetY = 0;
	uint32_t filter = 0; // 1: linear, which samples texel centres half a texel in
	float upscale = 1.0f;
	float textureWidth = 1.0f; // the ST form's divisors
	float textureHeight = 1.0f;

	// U and V in 1/16 texel. Both advance the write positions past what they wrote.
	void EmitUV(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const;
	// S and T as fractions of the texture size, Q 1; U and V stay the template's.
	void EmitST(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const;

private:
	template <bool UV>
	void Emit(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const;
};
