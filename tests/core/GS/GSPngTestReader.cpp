/*
 * Reads PNG files back without converting them, so that tests can compare what is stored.
 * ReadStoredPng owns the file handle and ReadRows does the libpng work in between; callers check
 * ok before Sample, which does no bounds checks. ZlibLevelClass bypasses libpng and walks the
 * chunks itself.
 */
#include "GSPngTestReader.h"

#include "TempDir.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace kvex::test
{
	uint32_t StoredPng::Sample(uint32_t x, uint32_t y, uint32_t c, uint32_t channels) const
	{
		const std::vector<uint8_t>& row = rows[y];
		if (bitDepth == 16)
		{
			const size_t at = (static_cast<size_t>(x) * channels + c) * 2;
			return (static_cast<uint32_t>(row[at]) << 8) | row[at + 1];
		}
		// Any depth but 16 is taken as one byte per sample.
		return row[static_cast<size_t>(x) * channels + c];
	}

	namespace
	{
		// All libpng calls that may jump back on an error, with nothing to destroy in between.
		bool ReadRows(FILE* fp, StoredPng& out)
		{
			png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
			if (!png)
				return false;
			png_infop info = png_create_info_struct(png);
			if (!info)
			{
				png_destroy_read_struct(&png, nullptr, nullptr);
				return false;
			}
			// Errors in the libpng calls below land here, so both structs must exist by now.
			if (setjmp(png_jmpbuf(png)))
			{
				png_destroy_read_struct(&png, &info, nullptr);
				return false;
			}
			png_init_io(png, fp);
			png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);

			out.width = png_get_image_width(png, info);
			out.height = png_get_image_height(png, info);
			out.bitDepth = png_get_bit_depth(png, info);
			out.colourType = png_get_color_type(png, info);
			const size_t rowBytes = png_get_rowbytes(png, info);
			png_bytepp rows = png_get_rows(png, info);
			out.rows.resize(out.height);
			// The rows belong to libpng and go when the structs are destroyed, so they are copied
			// first.
			for (uint32_t y = 0; y < out.height; y++)
				out.rows[y].assign(rows[y], rows[y] + rowBytes);
			png_destroy_read_struct(&png, &info, nullptr);
			return true;
		}
	} // namespace

	StoredPng ReadStoredPng(const std::string& path)
	{
		StoredPng out;
		FILE* fp = std::fopen(path.c_str(), "rb");
		if (!fp)
			return out;
		out.ok = ReadRows(fp, out);
		std::fclose(fp);
		return out;
	}

	int ZlibLevelClass(const std::string& path)
	{
		const std::string bytes = ReadFile(path);
		// Skips the 8-byte signature. Each chunk is length, type, data and checksum, hence the
		// step of 12 + length.
		size_t at = 8;
		while (at + 8 <= bytes.size())
		{
			const auto byteAt = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
			const uint32_t length = (byteAt(at) << 24) | (byteAt(at + 1) << 16) | (byteAt(at + 2) << 8) | byteAt(at + 3);
			// The second data byte holds the level in its top two bits: 0x9C >> 6 is 2.
			if (bytes.compare(at + 4, 4, "IDAT") == 0 && length >= 2 && at + 10 <= bytes.size())
				return static_cast<int>(byteAt(at + 9) >> 6);
			at += 12 + static_cast<size_t>(length);
		}
		return -1;
	}
} // namespace kvex::test
