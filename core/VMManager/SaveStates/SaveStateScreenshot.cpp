/*
 * Encodes a save state's screenshot as a PNG entry of the zip archive, and decodes that entry back
 * into 32-bit pixels. Writing streams libpng's output into a zip buffer source, which is committed
 * and then handed to the archive; reading loads the whole entry into memory and lets libpng pull
 * from it. libpng reports errors by long jump, so the functions that drive it set their own jump
 * point and keep to plain data, while their callers own the buffers and the libpng structures.
 * Both directions force alpha to 0xFF.
 */
#include "core/VMManager/SaveStates/SaveStateArchiveSteps.h"

#include "core/VMManager/SaveStates/SaveStateZipEntry.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{
	constexpr int kPngCompressionLevel = 5;

	// libpng requires that an error handler does not return. The jump lands in the setjmp of
	// whichever helper is running, which then returns false.
	void PngError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	void PngWarning(png_structp, png_const_charp) {}

	// A short or failed write becomes a libpng error, so EncodePng returns false instead of
	// committing a truncated image.
	void WriteToSource(png_structp png, png_bytep data, png_size_t length)
	{
		zip_source_t* source = static_cast<zip_source_t*>(png_get_io_ptr(png));
		if (zip_source_write(source, data, length) != static_cast<zip_int64_t>(length))
			png_error(png, "zip source write failed");
	}

	// Passed explicitly because libpng would otherwise install its default flush, which treats the
	// io pointer as a stdio FILE.
	void FlushNothing(png_structp) {}

	// Only plain data lives here: a long jump out of libpng skips no destructor.
	bool EncodePng(png_structp png, png_infop info, zip_source_t* source, const SaveStateScreenshot& screenshot,
		std::uint8_t* row)
	{
		// Must come before the first libpng call that can fail here; the jump point is valid just
		// while this function is active.
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_write_fn(png, source, WriteToSource, FlushNothing);
		png_set_compression_level(png, kPngCompressionLevel);
		png_set_IHDR(png, info, screenshot.width, screenshot.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		const std::size_t rowBytes = static_cast<std::size_t>(screenshot.width) * 4;
		for (std::uint32_t y = 0; y < screenshot.height; y++)
		{
			// The row is copied because the alpha bytes are overwritten next and the screenshot is
			// const. At width 2, rowBytes is 8 and bytes 3 and 7 become 0xFF.
			std::memcpy(row, screenshot.pixels.data() + static_cast<std::size_t>(y) * screenshot.width, rowBytes);
			for (std::size_t x = 3; x < rowBytes; x += 4)
				row[x] = 0xFF;
			png_write_row(png, row);
		}
		png_write_end(png, nullptr);
		return true;
	}

	// A cursor over borrowed bytes, which must outlive the decoding; position never passes size.
	struct MemoryReader
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t position;
	};

	void ReadFromMemory(png_structp png, png_bytep data, png_size_t length)
	{
		MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
		// Comparing with the remainder avoids the overflow that position + length could have.
		if (length > reader->size - reader->position)
			png_error(png, "PNG data ends early");
		std::memcpy(data, reader->data + reader->position, length);
		reader->position += length;
	}

	struct Header
	{
		png_uint_32 width;
		png_uint_32 height;
		int depth;
		int colour;
		int interlace;
	};

	bool ReadHeader(png_structp png, png_infop info, MemoryReader* reader, Header* header)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_read_fn(png, reader, ReadFromMemory);
		png_read_info(png, info);
		png_get_IHDR(png, info, &header->width, &header->height, &header->depth, &header->colour, &header->interlace,
			nullptr, nullptr);
		// No transformations are requested, so rows arrive in the layout the file stores, and
		// png_get_rowbytes reports that size.
		png_read_update_info(png, info);
		return true;
	}

	// Reads the rows into row (rowBytes long), converting each into the pixels.
	bool ReadRows(png_structp png, const Header& header, std::uint8_t* row, std::uint32_t* pixels)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		// The caller lets through just RGB and RGBA, so anything that is not RGBA has three bytes
		// a pixel.
		const std::size_t stride = header.colour == PNG_COLOR_TYPE_RGBA ? 4 : 3;
		for (png_uint_32 y = 0; y < header.height; y++)
		{
			png_read_row(png, row, nullptr);
			std::uint8_t* out = reinterpret_cast<std::uint8_t*>(pixels + static_cast<std::size_t>(y) * header.width);
			for (png_uint_32 x = 0; x < header.width; x++)
			{
				// For RGB at width 2, row bytes 0-2 go to output bytes 0-2 and row bytes 3-5 to
				// 4-6; output bytes 3 and 7 are the alpha.
				std::memcpy(out + x * 4, row + x * stride, 3);
				out[x * 4 + 3] = 0xFF;
			}
		}
		return true;
	}
} // namespace

bool SaveState_WriteScreenshotEntry(zip_t* archive, const SaveStateScreenshot& screenshot)
{
	if (screenshot.width == 0 || screenshot.height == 0 ||
		screenshot.pixels.size() < static_cast<std::size_t>(screenshot.width) * screenshot.height)
		return false;

	zip_error_t error;
	zip_error_init(&error);
	zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
	zip_error_fini(&error);
	if (!source)
		return false;
	if (zip_source_begin_write(source) != 0)
	{
		zip_source_free(source);
		return false;
	}

	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	std::vector<std::uint8_t> row(static_cast<std::size_t>(screenshot.width) * 4);
	const bool encoded = info && EncodePng(png, info, source, screenshot, row.data());
	png_destroy_write_struct(&png, &info);

	// The commit makes the written bytes the source's content. A failed encode is rolled back
	// instead, and either failure frees the source here because the archive does not own it yet.
	if (!encoded || zip_source_commit_write(source) != 0)
	{
		if (!encoded)
			zip_source_rollback_write(source);
		zip_source_free(source);
		return false;
	}
	// A successful add passes the source to the archive; after a failed one it is still ours to
	// free.
	const zip_int64_t index = zip_file_add(archive, SaveStateScreenshotEntryName, source, 0);
	if (index < 0)
	{
		zip_source_free(source);
		return false;
	}
	// PNG data is already deflated, so the entry is stored as it is.
	return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
}

// The three outputs are written on success alone; a failure leaves the caller's values as they
// were.
bool SaveState_ReadScreenshotEntry(
	zip_t* archive, std::uint32_t* width, std::uint32_t* height, std::vector<std::uint32_t>* pixels)
{
	const std::int64_t index = SaveStateLocateEntry(archive, SaveStateScreenshotEntryName);
	if (index < 0)
		return false;
	SaveStateZipEntry file;
	std::vector<std::uint8_t> bytes;
	// A PNG of the largest accepted screenshot fits the buffer size.
	if (!file.Open(archive, static_cast<zip_uint64_t>(index), nullptr) || !file.ReadWhole(&bytes, SaveStateBufferSize, nullptr))
		return false;

	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info)
	{
		png_destroy_read_struct(&png, nullptr, nullptr);
		return false;
	}
	MemoryReader reader{bytes.data(), bytes.size(), 0};
	Header header = {};
	bool result = ReadHeader(png, info, &reader, &header);
	// The header sizes what is allocated: only what a screenshot can be.
	result = result && header.width != 0 && header.height != 0 && header.width <= SaveStateScreenshotMaxSide &&
			 header.height <= SaveStateScreenshotMaxSide &&
			 static_cast<std::uint64_t>(header.width) * header.height <= SaveStateScreenshotMaxPixels && header.depth == 8 &&
			 header.interlace == PNG_INTERLACE_NONE;
	if (result && (header.colour == PNG_COLOR_TYPE_RGB || header.colour == PNG_COLOR_TYPE_RGBA))
	{
		const std::size_t rowBytes = png_get_rowbytes(png, info);
		const std::size_t stride = header.colour == PNG_COLOR_TYPE_RGBA ? 4 : 3;
		std::vector<std::uint32_t> decoded(static_cast<std::size_t>(header.width) * header.height);
		std::vector<std::uint8_t> row(rowBytes);
		// The row buffer has libpng's own row size, and the check ensures that ReadRows, which
		// reads width * stride bytes from it, stays inside.
		result = rowBytes >= static_cast<std::size_t>(header.width) * stride && ReadRows(png, header, row.data(), decoded.data());
		if (result)
			*pixels = std::move(decoded);
	}
	else if (result)
	{
		// Other colour types leave the pixels at zero.
		pixels->assign(static_cast<std::size_t>(header.width) * header.height, 0);
	}
	png_destroy_read_struct(&png, &info, nullptr);
	if (result)
	{
		*width = header.width;
		*height = header.height;
	}
	return result;
}
