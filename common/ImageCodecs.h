#pragma once

// The format functions behind RGBA8Image's table, for the image code itself. Everyone else
// reaches them through RGBA8Image::FindFormat.

#include "common/Image.h"

struct png_struct_def;
struct png_info_def;

namespace ImageCodecs
{
	bool LoadPNGFromMemory(RGBA8Image& image, const void* data, std::size_t size);
	bool SavePNGToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality);
	bool LoadPNGFromStream(RGBA8Image& image, std::FILE* stream);
	bool SavePNGToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality);

	bool LoadJPEGFromMemory(RGBA8Image& image, const void* data, std::size_t size);
	bool SaveJPEGToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality);
	bool LoadJPEGFromStream(RGBA8Image& image, std::FILE* stream);
	bool SaveJPEGToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality);

	bool LoadWebPFromMemory(RGBA8Image& image, const void* data, std::size_t size);
	bool SaveWebPToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality);
	bool LoadWebPFromStream(RGBA8Image& image, std::FILE* stream);
	bool SaveWebPToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality);

	bool LoadBMPFromMemory(RGBA8Image& image, const void* data, std::size_t size);
	bool SaveBMPToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality);
	bool LoadBMPFromStream(RGBA8Image& image, std::FILE* stream);
	bool SaveBMPToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality);

	// After png_read_info: asks libpng for 8-bit RGB or RGB with alpha rows whatever the file's
	// colour type, depth, transparency chunk and interlacing (grey and palette expanded, 16-bit
	// channels stripped). The caller adds a filler if it wants alpha everywhere, then updates the
	// info.
	void RequestEightBitRgbRows(png_struct_def* png, png_info_def* info);

	// A libpng read or write struct with its info, made together by Create (false when either
	// cannot be made) and destroyed together when the holder goes. Null handlers leave libpng's
	// own error and warning handling.
	using PngMessageHandler = void (*)(png_struct_def*, const char*);
	struct PngReadStructs
	{
		png_struct_def* png = nullptr;
		png_info_def* info = nullptr;

		PngReadStructs() = default;
		PngReadStructs(const PngReadStructs&) = delete;
		PngReadStructs& operator=(const PngReadStructs&) = delete;
		~PngReadStructs();
		bool Create(PngMessageHandler error = nullptr, PngMessageHandler warning = nullptr);
	};
	struct PngWriteStructs
	{
		png_struct_def* png = nullptr;
		png_info_def* info = nullptr;

		PngWriteStructs() = default;
		PngWriteStructs(const PngWriteStructs&) = delete;
		PngWriteStructs& operator=(const PngWriteStructs&) = delete;
		~PngWriteStructs();
		bool Create();
	};

	// True when the size is within RGBA8Image's load limits; otherwise logs "Image dimensions too
	// large: WxH". Loaders ask from the header, before the decoder allocates.
	bool CheckLoadLimits(std::uint64_t width, std::uint64_t height);

	// Everything from the stream's position to its end; false on a read error.
	bool ReadRestOfStream(std::FILE* stream, std::vector<std::uint8_t>& output);

	// One fwrite of the whole buffer; true when it was written (an empty buffer is).
	bool WriteWholeBuffer(std::FILE* stream, const std::vector<std::uint8_t>& data);
} // namespace ImageCodecs
