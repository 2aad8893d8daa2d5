/*
 * Builds PNG, DDS and zip files for tests, in memory or on disk. Where a library can write the
 * wanted file it does so: libpng, the project's image class, or libzip. DDS headers and the zip
 * with a chosen method number are put together byte by byte, so that fields can state what a
 * library would not write. The Put and Set helpers below give these their little-endian fields.
 */
#include "TextureReplacementFixtures.h"

#include "common/Image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zip.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		void AppendToString(png_structp png, png_bytep data, png_size_t length)
		{
			// The io pointer is the output string that MakePng gave to png_set_write_fn.
			static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
		}

		void FlushNothing(png_structp)
		{
		}

		bool WritePngRows(png_structp png, png_infop info, uint32_t width, uint32_t height, int colourType, int bitDepth,
			const std::vector<uint8_t>& samples, bool interlaced, const std::vector<uint8_t>& palette)
		{
			// libpng reports an error by jumping back here, where setjmp then returns nonzero.
			// MakePng frees the structures on either path.
			if (setjmp(png_jmpbuf(png)))
				return false;
			png_set_IHDR(png, info, width, height, bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
				PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
			std::vector<png_color> colours;
			// An incomplete triple at the end is ignored: 7 palette bytes give two colours.
			for (size_t i = 0; i + 2 < palette.size(); i += 3)
				colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
			if (!colours.empty())
				png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
			png_write_info(png, info);
			// libpng works out the row size from the header set above, so samples must hold height
			// times this many bytes. A 1-bit grey row of 10 pixels takes 2 bytes.
			const size_t rowBytes = png_get_rowbytes(png, info);
			std::vector<png_bytep> rows(height);
			for (uint32_t y = 0; y < height; y++)
				rows[y] = const_cast<png_bytep>(samples.data() + y * rowBytes);
			png_write_image(png, rows.data());
			png_write_end(png, nullptr);
			return true;
		}

		void Put16(std::string& out, uint16_t v)
		{
			// Low byte first: 0x1234 is written as 34 12.
			out.push_back(static_cast<char>(v & 0xFF));
			out.push_back(static_cast<char>(v >> 8));
		}
		void Put32(std::string& out, uint32_t v)
		{
			Put16(out, static_cast<uint16_t>(v));
			Put16(out, static_cast<uint16_t>(v >> 16));
		}
		void Set32(std::string& out, size_t at, uint32_t v)
		{
			// Overwrites four bytes that are already there, so at + 4 must not pass the end of the
			// string.
			for (int i = 0; i < 4; i++)
				out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
		}
		uint32_t FourCC(const char* text)
		{
			uint32_t v = 0;
			// The first character becomes the lowest byte, so "DXT1" gives 0x31545844 and is
			// stored in reading order. The step through uint8_t prevents sign extension.
			for (int i = 0; i < 4; i++)
				v |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
			return v;
		}
	} // namespace

	std::string MakePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const std::vector<uint8_t>& samples,
		bool interlaced, const std::vector<uint8_t>& palette)
	{
		std::string out;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		png_set_write_fn(png, &out, AppendToString, FlushNothing);
		const bool written = WritePngRows(png, info, width, height, colourType, bitDepth, samples, interlaced, palette);
		png_destroy_write_struct(&png, &info);
		// Checked after the structures are freed; on failure the bytes written so far are still
		// returned.
		EXPECT_TRUE(written) << "PNG fixture";
		return out;
	}

	std::string MakeRgbaPng(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels)
	{
		const RGBA8Image image(width, height, texels);
		std::vector<uint8_t> bytes;
		EXPECT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(image, bytes, 50));
		return std::string(bytes.begin(), bytes.end());
	}

	uint32_t DdsBlockBytes(DdsLayout layout)
	{
		switch (layout)
		{
			case DdsLayout::BGR24: return 3;
			case DdsLayout::DXT1:
			case DdsLayout::DX10_BC1: return 8;
			case DdsLayout::DXT3:
			case DdsLayout::DXT5:
			case DdsLayout::DX10_BC7: return 16;
			// The 32-bit uncompressed layouts, 4 bytes per texel.
			default: return 4;
		}
	}

	uint32_t DdsBlockEdge(DdsLayout layout)
	{
		// Relies on the enum's order: the block-compressed layouts start at DXT1, so a new
		// uncompressed one must be placed before it.
		return layout >= DdsLayout::DXT1 ? 4 : 1;
	}

	std::string MakeDds(const DdsFileDesc& desc, const std::string& data)
	{
		std::string out = "DDS ";
		// The header follows the 4-byte magic, so an offset used with Set32 below is 4 less than
		// the offset in the file.
		std::string header(124, '\0');
		uint32_t flags = 0x1007 | desc.extraFlags; // caps, height, width, pixel format
		// A count of 0 still sets the flag; a negative one leaves the flag out and the field 0.
		if (desc.mipCount >= 0)
			flags |= 0x20000;
		// Both meanings of the field are flagged together: 0x8 for a row pitch, 0x80000 for a
		// linear size.
		if (desc.pitch >= 0)
			flags |= 0x8 | 0x80000;
		Set32(header, 0, 124);
		Set32(header, 4, flags);
		Set32(header, 8, desc.height);
		Set32(header, 12, desc.width);
		Set32(header, 16, desc.pitch >= 0 ? static_cast<uint32_t>(desc.pitch) : 0);
		Set32(header, 24, desc.mipCount >= 0 ? static_cast<uint32_t>(desc.mipCount) : 0);
		// Pixel format at 72: size, flags, FourCC, bits, masks R G B A.
		Set32(header, 72, 32);
		struct Uncompressed
		{
			uint32_t flags, bits, r, g, b, a;
		};
		const auto setUncompressed = [&](const Uncompressed& u) {
			Set32(header, 76, u.flags);
			Set32(header, 84, u.bits);
			Set32(header, 88, u.r);
			Set32(header, 92, u.g);
			Set32(header, 96, u.b);
			Set32(header, 100, u.a);
		};
		const auto setFourCC = [&](const char* code) {
			// Flag 4 says that the FourCC names the format; the bit count and masks stay 0.
			Set32(header, 76, 4);
			Set32(header, 80, FourCC(code));
		};
		uint32_t dxgi = 0;
		switch (desc.layout)
		{
			case DdsLayout::BGRA32: setUncompressed({0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}); break;
			case DdsLayout::BGRX32: setUncompressed({0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0}); break;
			case DdsLayout::RGBX32: setUncompressed({0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0}); break;
			case DdsLayout::BGR24: setUncompressed({0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0}); break;
			case DdsLayout::RGBA32: setUncompressed({0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}); break;
			case DdsLayout::DXT1: setFourCC("DXT1"); break;
			case DdsLayout::DXT3: setFourCC("DXT3"); break;
			case DdsLayout::DXT5: setFourCC("DXT5"); break;
			// 71 and 98 are the DXGI numbers of BC1 and BC7 in their UNORM forms.
			case DdsLayout::DX10_BC1: setFourCC("DX10"); dxgi = 71; break;
			case DdsLayout::DX10_BC7: setFourCC("DX10"); dxgi = 98; break;
		}
		out += header;
		// Only the DX10 layouts set dxgi. Their 20 extra bytes move the data from file offset 128
		// to 148.
		if (dxgi)
		{
			Put32(out, dxgi);
			Put32(out, desc.dx10Dimension);
			Put32(out, 0);
			Put32(out, desc.dx10ArraySize);
			Put32(out, 0);
		}
		return out + data;
	}

	void WriteZip(const std::string& path, const std::vector<ZipMember>& members)
	{
		int error = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		ASSERT_NE(archive, nullptr) << "zip_open " << error;
		for (const ZipMember& m : members)
		{
			// The last argument 0 leaves the buffer with the caller, so libzip will not free the
			// member's string.
			zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
			ASSERT_NE(source, nullptr);
			// With the overwrite flag, a later member of the same name replaces the earlier one.
			const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE);
			ASSERT_GE(index, 0) << zip_strerror(archive);
			ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
		}
		// The buffers are read here, while the members still live.
		ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
	}

	std::string ZipWithMethod(const std::string& name, const std::string& data, uint16_t method, uint64_t claimedSize)
	{
		// The checksum is that of the stored bytes, whatever method the headers name.
		const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
		// Writes the 26 bytes that the local and the central header have in common, from the
		// version needed to the length of the extra field.
		const auto entryFields = [&](std::string& out, bool central) {
			// The claimed size goes into the central directory alone; the local header keeps the
			// real one.
			const bool zip64 = central && claimedSize != 0;
			Put16(out, zip64 ? 45 : 20); // version needed
			Put16(out, 0); // flags
			Put16(out, method);
			Put16(out, 0); // time
			// Months and days count from 1, so 0x21 (month 1, day 1) is the lowest valid date.
			Put16(out, 0x21); // date
			Put32(out, crc);
			Put32(out, static_cast<uint32_t>(data.size()));
			// All ones sends the reader to the zip64 extra field for the size.
			Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size()));
			Put16(out, static_cast<uint16_t>(name.size()));
			// 12 bytes: a 2-byte tag, a 2-byte length and the 8-byte size.
			Put16(out, zip64 ? 12 : 0); // extra
		};
		const auto zip64Extra = [&](std::string& out) {
			Put16(out, 0x0001);
			Put16(out, 8);
			// Low half first: a claimed size of 0x100000005 is written as 5, then 1.
			Put32(out, static_cast<uint32_t>(claimedSize));
			Put32(out, static_cast<uint32_t>(claimedSize >> 32));
		};
		std::string out;
		Put32(out, 0x04034b50);
		entryFields(out, false);
		out += name;
		out += data;
		// Offset of the central directory: a 1-byte name and 3 bytes of data give 30 + 1 + 3 = 34.
		const uint32_t directory = static_cast<uint32_t>(out.size());
		Put32(out, 0x02014b50);
		Put16(out, 45); // version made by
		entryFields(out, true);
		Put16(out, 0); // comment
		Put16(out, 0); // disk
		Put16(out, 0); // internal attributes
		Put32(out, 0); // external attributes
		Put32(out, 0); // local header offset
		out += name;
		if (claimedSize != 0)
			zip64Extra(out);
		// Taken before the end record is added, so it covers the central entry alone: 46 bytes,
		// the name and any extra field.
		const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
		Put32(out, 0x06054b50);
		Put16(out, 0);
		Put16(out, 0);
		// The end record counts entries twice, on this disk and in total; both are 1.
		Put16(out, 1);
		Put16(out, 1);
		Put32(out, directorySize);
		Put32(out, directory);
		Put16(out, 0);
		return out;
	}
} // namespace kvex::test
