#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

class RGBA8Image;

// One row of the format table: how one file extension is loaded and saved. Loaders leave the
// image unchanged when they fail. Quality is 0 to 100 by convention; each format maps it its
// own way (zlib level for PNG, libjpeg quality, WebP quality factor; BMP ignores it).
struct ImageFormat
{
	const char* extension;
	bool (*loadMemory)(RGBA8Image& image, const void* data, std::size_t size);
	bool (*saveMemory)(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality);
	bool (*loadStream)(RGBA8Image& image, std::FILE* stream);
	bool (*saveStream)(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality);
};

// A picture of 32-bit pixels, rows from the top, with R in the low byte and A in the high
// byte, so that the bytes in memory are R, G, B, A. Files are loaded and saved by extension:
// "png", "jpg"/"jpeg", "webp" and "bmp", compared ignoring case.
class RGBA8Image
{
public:
	// The largest picture the system loads. Everything it loads becomes a texture (covers,
	// badges, cursors, replacement textures) and no device here takes one wider than 16384
	// texels; the pixel count is that of a 1024 × 1024 GS texture replaced at eight times its
	// size, which also holds a screenshot at the highest upscale (12 × 640 × 512). Every loader
	// refuses a larger picture from its header, before the decoder allocates, so that a file of a
	// few bytes cannot make it reserve gigabytes.
	static constexpr std::uint32_t MaxSide = 16384;
	static constexpr std::uint64_t MaxPixelCount = std::uint64_t{1} << 26;

	// Whether a picture of that size is within MaxSide and MaxPixelCount.
	static constexpr bool WithinLoadLimits(std::uint64_t width, std::uint64_t height)
	{
		return width <= MaxSide && height <= MaxSide && width * height <= MaxPixelCount;
	}

	RGBA8Image();
	RGBA8Image(const RGBA8Image& other);
	RGBA8Image(RGBA8Image&& other) noexcept;
	// Takes over the pixels, which must hold width × height values.
	RGBA8Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels);
	~RGBA8Image();

	RGBA8Image& operator=(const RGBA8Image& other);
	RGBA8Image& operator=(RGBA8Image&& other) noexcept;

	std::uint32_t GetWidth() const { return m_width; }
	std::uint32_t GetHeight() const { return m_height; }
	bool IsEmpty() const { return m_pixels.empty(); }
	const std::vector<std::uint32_t>& GetPixels() const { return m_pixels; }
	const std::uint32_t* GetRow(std::uint32_t y) const { return m_pixels.data() + std::size_t{y} * m_width; }
	std::uint32_t GetPixel(std::uint32_t x, std::uint32_t y) const { return GetRow(y)[x]; }

	// Replaces size and pixels; the vector must hold width × height values.
	void SetPixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels);

	// False when the file cannot be opened (silently) or its format does not load it.
	bool ReadFile(const char* path);
	// The name only gives the extension.
	bool ReadStream(std::string_view name, std::FILE* stream);
	bool ReadMemory(std::string_view name, const void* data, std::size_t size);

	// Writes to a temporary file beside the path and renames it over the path once the whole
	// image is written, so a failed save neither leaves a partial file nor loses the old one.
	// An unknown extension is refused before anything is created.
	bool WriteFile(const char* path, std::uint8_t quality) const;
	// Saves and flushes; the name only gives the extension.
	bool WriteStream(std::string_view name, std::FILE* stream, std::uint8_t quality) const;

	// The row for an extension (without the dot), or null.
	static const ImageFormat* FindFormat(std::string_view extension);

private:
	std::uint32_t m_width = 0;
	std::uint32_t m_height = 0;
	std::vector<std::uint32_t> m_pixels;
};
