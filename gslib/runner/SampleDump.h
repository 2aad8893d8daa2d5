#pragma once

#include "common/Image.h"

#include <cstdint>
#include <string>

class Error;

// The project's sample GS dump: eight frames of a 640x448 NTSC interlaced display.
// - Frames 0-3: both display circuits off, so the picture is the background colour, one per frame.
// - Frames 4-7: circuit 1 shows a C_32 framebuffer at block 0. Frame 4 fills it with colour bars
//   (an IMAGE transfer on PATH3) and draws one flat sprite over its top-left corner (PATH1);
//   every frame from 4 on writes its number into a stripe along the bottom (an IMAGE transfer on
//   PATH2).
// It starts from the state of a freshly made GS, carries no serial, CRC or screenshot, and
// records the privileged registers before every vertical sync.
namespace SampleDump
{
	inline constexpr std::uint32_t Width = 640;
	inline constexpr std::uint32_t Height = 448;
	inline constexpr std::uint32_t FrameCount = 8;
	// The first frame that shows the framebuffer.
	inline constexpr std::uint32_t FirstPictureFrame = 4;

	// Eight bars of BarWidth pixels across the whole height but the stripe.
	inline constexpr std::uint32_t BarWidth = Width / 8;
	// The frame-number stripe: the bottom rows, one cell of BarWidth pixels per bit of the frame
	// number (bit 0 on the left), lit or dark.
	inline constexpr std::uint32_t StripeTop = 416;
	// The sprite covers [0, SpriteRight) x [0, SpriteBottom).
	inline constexpr std::uint32_t SpriteRight = 128;
	inline constexpr std::uint32_t SpriteBottom = 96;

	// Colours as RGBA8Image holds them: R in the low byte. The GS memory holds the same words.
	std::uint32_t BackgroundColour(std::uint32_t frame);
	std::uint32_t BarColour(std::uint32_t bar);
	std::uint32_t StripeColour(bool lit);
	std::uint32_t SpriteColour();

	// Writes the dump; the writer follows the name's ending: ".gs", ".gs.xz" or ".gs.zst".
	bool Write(const std::string& path, Error* error);

	// What the uploads leave in the framebuffer after frame (4-7): the bars and the stripe,
	// without the sprite, with the alpha the GS memory holds.
	RGBA8Image ExpectedFramebuffer(std::uint32_t frame);
	// The 640x448 picture a drawing renderer shows for frame (0-7), opaque: the background colour
	// for frames 0-3, the framebuffer with the sprite over it from frame 4 on.
	RGBA8Image ExpectedPicture(std::uint32_t frame);
} // namespace SampleDump
