/*
 * Encodes rows of raw pixels as PNG files through libpng. Save checks the arguments, builds the
 * file names and calls WriteFile once, or a second time for a format with a second suffix.
 * WriteFile turns the format's table entry into an ImageLayout, and Encode follows that layout
 * without knowing the format. Both images can share Save's row buffer because they are written one
 * after the other.
 */
#include "core/GS/GSPngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	struct FormatInfo
	{
		int colourType;
		int sourceBytes;
		int outputBytes;
		int bitDepth;
		const char* suffix;
		const char* secondSuffix; // null when the format writes one image
	};

	// Indexed by the Format value, so the entries must keep the order of that enum.
	constexpr FormatInfo kFormats[GSPngWriter::FormatCount] = {
		{PNG_COLOR_TYPE_RGBA, 4, 4, 8, "_full.png", nullptr},
		{PNG_COLOR_TYPE_RGB, 4, 3, 8, ".png", nullptr},
		{PNG_COLOR_TYPE_RGB, 4, 3, 8, ".png", "_alpha.png"},
		{PNG_COLOR_TYPE_GRAY, 4, 1, 8, "_alpha.png", nullptr},
		{PNG_COLOR_TYPE_GRAY, 1, 1, 8, "_R8I.png", nullptr},
		{PNG_COLOR_TYPE_GRAY, 2, 2, 16, "_R16I.png", nullptr},
		{PNG_COLOR_TYPE_GRAY, 4, 2, 16, "_R32I_lsb.png", "_R32I_msb.png"},
	};

	// What Encode needs for one image: each output pixel is outputBytes bytes, taken sourceOffset
	// bytes into a source pixel of sourceBytes bytes.
	struct ImageLayout
	{
		int colourType;
		int bitDepth;
		int sourceBytes;
		int sourceOffset; // of the samples within a source pixel
		int outputBytes;
		bool swapSampleBytes; // 16-bit samples come little-endian
		bool bgr;
	};

	// png_error does not return. It jumps back to the setjmp in Encode, so a short write ends the
	// encoding there.
	void WriteCallback(png_structp png, png_bytep data, size_t length)
	{
		FILE* fp = static_cast<FILE*>(png_get_io_ptr(png));
		if (std::fwrite(data, 1, length, fp) != length)
			png_error(png, "file write error");
	}

	void FlushCallback(png_structp) {}

	// Every libpng call that can fail runs here, where a libpng error's jump back skips no
	// destructor.
	bool Encode(FILE* fp, const ImageLayout& layout, const uint8_t* data, uint8_t* row, int32_t width, int32_t height,
		int32_t pitch, int compressionLevel)
	{
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}

		// A libpng error after this point lands here with a nonzero result. png and info are set
		// before the setjmp and not changed until they are freed, so both can still be destroyed
		// here. The caller closes fp on either outcome.
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return false;
		}

		png_set_write_fn(png, fp, &WriteCallback, &FlushCallback);
		png_set_compression_level(png, compressionLevel);
		png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), layout.bitDepth,
			layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);

		// PNG stores 16-bit samples high byte first, so source bytes 34 12 must reach the file as
		// 12 34. Both transforms act on row data and have to be set before the first row is
		// written.
		if (layout.swapSampleBytes)
			png_set_swap(png);
		if (layout.bgr)
			png_set_bgr(png);

		for (int32_t y = 0; y < height; y++)
		{
			const uint8_t* src = data + static_cast<ptrdiff_t>(y) * pitch + layout.sourceOffset;
			// Packs the wanted bytes together. For RGB, pixel 2 is copied from source byte 8 to
			// row byte 6, three bytes long, which drops the fourth byte.
			for (int32_t x = 0; x < width; x++)
				std::memcpy(row + static_cast<size_t>(x) * layout.outputBytes, src + static_cast<size_t>(x) * layout.sourceBytes,
					static_cast<size_t>(layout.outputBytes));
			png_write_row(png, row);
		}

		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return true;
	}
} // namespace

bool GSPngWriter::WriteFile(const std::string& fullPath, Format format, const uint8_t* data, uint8_t* rowBuffer, int32_t width,
	int32_t height, int32_t pitch, uint32_t compressionLevel, bool redBlueSwapped, bool mainImage)
{
	if (static_cast<uint32_t>(format) >= FormatCount)
		return false;
	const FormatInfo& t = kFormats[static_cast<uint32_t>(format)];
	ImageLayout layout;
	layout.bitDepth = t.bitDepth;
	layout.sourceBytes = t.sourceBytes;
	if (mainImage)
	{
		layout.colourType = t.colourType;
		layout.sourceOffset = 0;
		layout.outputBytes = t.outputBytes;
	}
	else
	{
		// The second image takes what the main one leaves of each source pixel: for RGBWithAlpha
		// the 4 - 3 = 1 byte at offset 3, for R32I the 4 - 2 = 2 bytes at offset 2. Only formats
		// with a second suffix are meant to come here.
		layout.colourType = PNG_COLOR_TYPE_GRAY;
		layout.sourceOffset = t.outputBytes;
		layout.outputBytes = t.sourceBytes - t.outputBytes;
	}
	layout.swapSampleBytes = (format == Format::R16I || format == Format::R32I);
	layout.bgr = (layout.colourType != PNG_COLOR_TYPE_GRAY && redBlueSwapped);

	FILE* fp = std::fopen(fullPath.c_str(), "wb");
	if (!fp)
		return false;

	const bool encoded = Encode(fp, layout, data, rowBuffer, width, height, pitch, static_cast<int>(compressionLevel));
	// Writes are buffered: a full disk may only show when the last of them reaches the file.
	const bool closed = std::fclose(fp) == 0;
	return encoded && closed;
}

bool GSPngWriter::Save(Format format, const std::string& path, const uint8_t* data, int32_t width, int32_t height, int32_t pitch,
	uint32_t compressionLevel, bool redBlueSwapped)
{
	if (static_cast<uint32_t>(format) >= FormatCount || path.size() < 4 || width <= 0 || height <= 0)
		return false;

	const FormatInfo& t = kFormats[static_cast<uint32_t>(format)];
	// For example, "frame.bmp" saved as RGBWithAlpha gives "frame.png" and "frame_alpha.png". The
	// last four characters are cut without checking that they are an extension.
	const std::string base = path.substr(0, path.size() - 4);
	const uint32_t level = compressionLevel < 10 ? compressionLevel : 1;
	std::vector<uint8_t> row(static_cast<size_t>(width) * 4);

	if (!WriteFile(base + t.suffix, format, data, row.data(), width, height, pitch, level, redBlueSwapped, true))
		return false;
	if (t.secondSuffix)
		return WriteFile(base + t.secondSuffix, format, data, row.data(), width, height, pitch, level, redBlueSwapped, false);
	return true;
}
