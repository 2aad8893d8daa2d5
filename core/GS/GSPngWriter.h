#pragma once

#include <cstdint>
#include <string>

// Writes images of GS memory, textures and depth buffers as PNG files. A format says how each
// source pixel becomes PNG samples and which file names the images get; two of them write a
// second image beside the first.
namespace GSPngWriter
{
	enum class Format : uint32_t
	{
		RGBA = 0, // 4 bytes -> RGBA, "_full.png"
		RGB = 1, // 4 bytes -> RGB, ".png"
		RGBWithAlpha = 2, // 4 bytes -> RGB ".png" and the fourth byte as grey "_alpha.png"
		Alpha = 3, // the first byte of 4 as grey, "_alpha.png"
		R8I = 4, // 1 byte -> 8-bit grey, "_R8I.png"
		R16I = 5, // 2 bytes -> 16-bit grey, "_R16I.png"
		R32I = 6, // 4 bytes -> low half "_R32I_lsb.png" and high half "_R32I_msb.png", 16-bit grey
	};
	inline constexpr uint32_t FormatCount = 7;

	// path ends in a four-character extension (".png", ".bmp") that the format's suffixes replace.
	// pitch is the distance between source rows in bytes. Compression levels above 9 mean 1.
	// False when the first image failed (then no second one is written), or the second one did,
	// or path is too short to hold an extension.
	bool Save(Format format, const std::string& path, const uint8_t* data, int32_t width, int32_t height, int32_t pitch,
		uint32_t compressionLevel, bool redBlueSwapped);

	// One file: the format's image, or with mainImage false its second image. rowBuffer holds one
	// output row (width x 4 bytes is always enough).
	bool WriteFile(const std::string& fullPath, Format format, const uint8_t* data, uint8_t* rowBuffer, int32_t width,
		int32_t height, int32_t pitch, uint32_t compressionLevel, bool redBlueSwapped, bool mainImage);
} // namespace GSPngWriter
