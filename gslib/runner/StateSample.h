#pragma once

#include "common/Image.h"

#include <cstdint>
#include <string>

class Error;

// A sample dump whose pictures come from its starting state. The state holds, in GS memory, a
// 640x448 C_32 framebuffer with a pattern, a 64x64 8-bit texture and its palette, and a second
// palette that context 1 loads; its registers are set for drawing a textured sprite with
// context 2 (PRIM, TEX0 to CLAMP, FRAME, the offset, RGBAQ, COLCLAMP). The packets set none of
// that again:
// - frame 0 only syncs: the display shows the framebuffer as the state has it;
// - frame 1 draws the sprite with UV and XYZ2 writes alone: the texture through the palette,
//   modulated by the state's RGBAQ, at SpriteX, SpriteY;
// - frame 2 copies a rectangle of the pattern in GS memory to another place (local to local);
// - frame 3 only syncs again.
// The display shows circuit 1 over the framebuffer in every frame (the same registers as the
// bars sample).
namespace StateSample
{
	inline constexpr std::uint32_t FrameCount = 4;
	inline constexpr std::uint32_t TextureSize = 64;
	inline constexpr std::uint32_t SpriteX = 96;
	inline constexpr std::uint32_t SpriteY = 80;
	// The copy of frame 2: CopyWidth x CopyHeight pixels from (CopyFromX, CopyFromY) to
	// (CopyToX, CopyToY).
	inline constexpr std::uint32_t CopyFromX = 400;
	inline constexpr std::uint32_t CopyFromY = 300;
	inline constexpr std::uint32_t CopyToX = 480;
	inline constexpr std::uint32_t CopyToY = 32;
	inline constexpr std::uint32_t CopyWidth = 96;
	inline constexpr std::uint32_t CopyHeight = 64;

	// Writes the dump; the writer follows the name's ending: ".gs", ".gs.xz" or ".gs.zst".
	bool Write(const std::string& path, Error* error);

	// The 640x448 picture a renderer shows for frame (0-3), opaque, worked out here from what the
	// state holds: the pattern, the sprite's texels through the palette times RGBAQ, the copy.
	RGBA8Image ExpectedPicture(std::uint32_t frame);
} // namespace StateSample
