#include "common/ImageCodecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <png.h>

// libpng reports errors by longjmp back to the last recovery point. The functions that set one
// (ReadHeader, ReadRows, WriteImage) hold no object with a destructor, so a jump skips none;
// everything that owns memory lives in their callers.

namespace
{
	// The highest compression level (zlib's fast strategies) written with one row filter.
	constexpr int kSingleFilterMaxLevel = 3;

	struct MemoryInput
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t position;
	};

	// A request past the end is an error: going on would hand libpng bytes nobody wrote.
	void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
	{
		MemoryInput* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
		if (length > input->size - input->position)
			png_error(png, "Read error");
		std::memcpy(out, input->data + input->position, length);
		input->position += length;
	}

	void ReadFromStream(png_structp png, png_bytep out, png_size_t length)
	{
		std::FILE* stream = static_cast<std::FILE*>(png_get_io_ptr(png));
		if (length > 0 && std::fread(out, length, 1, stream) != 1)
			png_error(png, "Read error");
	}

	void AppendToVector(png_structp png, png_bytep data, png_size_t length)
	{
		auto* output = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
		output->insert(output->end(), data, data + length);
	}

	void WriteToStream(png_structp png, png_bytep data, png_size_t length)
	{
		std::FILE* stream = static_cast<std::FILE*>(png_get_io_ptr(png));
		if (length > 0 && std::fwrite(data, length, 1, stream) != 1)
			png_error(png, "file write error");
	}

	void FlushNothing(png_structp)
	{
	}

	// Reads the header, refuses a picture beyond the load limits and sets up the conversion of
	// every colour type and depth to 8-bit RGBA.
	bool ReadHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_read_info(png, info);
		*width = png_get_image_width(png, info);
		*height = png_get_image_height(png, info);
		if (!ImageCodecs::CheckLoadLimits(*width, *height))
			return false;
		const int colourType = png_get_color_type(png, info);
		ImageCodecs::RequestEightBitRgbRows(png, info);
		if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_PALETTE)
			png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
		png_read_update_info(png, info);

		// The rows below are sized for four bytes per pixel; anything else would overrun them.
		return png_get_rowbytes(png, info) == std::size_t{*width} * 4;
	}

	bool ReadRows(png_structp png, png_bytepp rows)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_read_image(png, rows);
		return true;
	}

	bool LoadPNG(RGBA8Image& image, png_rw_ptr readFunction, void* input)
	{
		ImageCodecs::PngReadStructs structs;
		if (!structs.Create())
			return false;
		png_set_read_fn(structs.png, input, readFunction);

		png_uint_32 width = 0;
		png_uint_32 height = 0;
		if (!ReadHeader(structs.png, structs.info, &width, &height))
			return false;

		std::vector<std::uint32_t> pixels(std::size_t{width} * height);
		std::vector<png_bytep> rows(height);
		for (png_uint_32 y = 0; y < height; y++)
			rows[y] = reinterpret_cast<png_bytep>(pixels.data() + std::size_t{y} * width);
		if (!ReadRows(structs.png, rows.data()))
			return false;

		image.SetPixels(width, height, std::move(pixels));
		return true;
	}

	bool WriteImage(png_structp png, png_infop info, const RGBA8Image* image, int compressionLevel)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_set_compression_level(png, compressionLevel);
		// At the fast levels libpng's trial of every row filter costs three times the
		// compression itself; the one filter that suits pictures keeps those levels fast.
		if (compressionLevel <= kSingleFilterMaxLevel)
			png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
		png_set_IHDR(png, info, image->GetWidth(), image->GetHeight(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		for (std::uint32_t y = 0; y < image->GetHeight(); y++)
			png_write_row(png, reinterpret_cast<png_const_bytep>(image->GetRow(y)));
		png_write_end(png, nullptr);
		return true;
	}

	bool SavePNG(const RGBA8Image& image, png_rw_ptr writeFunction, void* output, std::uint8_t quality)
	{
		ImageCodecs::PngWriteStructs structs;
		if (!structs.Create())
			return false;
		png_set_write_fn(structs.png, output, writeFunction, FlushNothing);
		return WriteImage(structs.png, structs.info, &image, std::min(quality / 10, 9));
	}
} // namespace

bool ImageCodecs::LoadPNGFromMemory(RGBA8Image& image, const void* data, std::size_t size)
{
	MemoryInput input{static_cast<const std::uint8_t*>(data), size, 0};
	return LoadPNG(image, ReadFromMemory, &input);
}

bool ImageCodecs::LoadPNGFromStream(RGBA8Image& image, std::FILE* stream)
{
	return LoadPNG(image, ReadFromStream, stream);
}

bool ImageCodecs::SavePNGToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality)
{
	output.reserve(output.size() + std::size_t{image.GetWidth()} * image.GetHeight() * 2);
	return SavePNG(image, AppendToVector, &output, quality);
}

bool ImageCodecs::SavePNGToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality)
{
	return SavePNG(image, WriteToStream, stream, quality);
}

void ImageCodecs::RequestEightBitRgbRows(png_struct_def* png, png_info_def* info)
{
	const int colourType = png_get_color_type(png, info);
	const int bitDepth = png_get_bit_depth(png, info);
	if (bitDepth == 16)
		png_set_strip_16(png);
	if (colourType == PNG_COLOR_TYPE_PALETTE)
		png_set_palette_to_rgb(png);
	else if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
		png_set_expand_gray_1_2_4_to_8(png);
	if (png_get_valid(png, info, PNG_INFO_tRNS))
		png_set_tRNS_to_alpha(png);
	if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
		png_set_gray_to_rgb(png);
	// Interlaced files are read whole by png_read_image, which needs to know beforehand.
	png_set_interlace_handling(png);
}

ImageCodecs::PngReadStructs::~PngReadStructs()
{
	if (png)
		png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
}

ImageCodecs::PngWriteStructs::~PngWriteStructs()
{
	if (png)
		png_destroy_write_struct(&png, info ? &info : nullptr);
}

bool ImageCodecs::PngReadStructs::Create(PngMessageHandler error, PngMessageHandler warning)
{
	png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error, warning);
	info = png ? png_create_info_struct(png) : nullptr;
	return info != nullptr;
}

bool ImageCodecs::PngWriteStructs::Create()
{
	png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	info = png ? png_create_info_struct(png) : nullptr;
	return info != nullptr;
}
