/*
 * Tests the BMP writer and reader through RGBA8Image and its "bmp" format entry. The writer tests
 * compare saved bytes with the expected layout or load them back. The reader tests describe a file
 * as a BmpFile, let Build() turn it into bytes, and check the pixels, the log or both after
 * ReadMemory. Build() writes its fields without checking them, so the same helper makes
 * well-formed files and broken ones. The defaults describe a picture of one 24-bit pixel, and a
 * case changes just the fields it is about.
 */
#include "common/Image.h"

#include "ImageCodecTestValues.h"
#include "ImageFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using kvex::test::kSentinel;
using kvex::test::LogCapture;
using kvex::test::NoiseImage;
using kvex::test::Opaque;
using kvex::test::Rgba;

namespace
{
	// Writes the low 16 bits in little-endian order. The vector must already reach past at + 1, as
	// nothing is appended here.
	void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
	{
		out[at] = static_cast<std::uint8_t>(value);
		out[at + 1] = static_cast<std::uint8_t>(value >> 8);
	}

	// The little-endian counterpart for four bytes, with the same need for existing room.
	void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	// The top byte is widened to an unsigned type before the shift, because a byte of 0x80 or more
	// shifted by 24 would not fit in an int. The lower three do fit.
	std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at)
	{
		return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t{in[at + 3]} << 24);
	}

	// A bitmap file put together field by field.
	struct BmpFile
	{
		// Stored in the file as given, even when Build() lays out a header of another length.
		std::uint32_t headerSize = 40;
		std::uint32_t width = 1;
		std::uint32_t height = 1; // the raw field: negative values as their two's complement
		std::uint16_t bits = 24;
		// In these tests 1 and 2 are 8-bit and 4-bit run-length data, and 3 and 4 come with colour
		// masks.
		std::uint32_t compression = 0;
		// The BmpFile cases that load leave this at 0, run-length ones included.
		std::uint32_t imageSize = 0;
		// 0 stands for a full palette of 2^bits entries: the 1-bit case below then supplies two
		// colours and the 4-bit case sixteen.
		std::uint32_t coloursUsed = 0;
		// Inside a header of 108 bytes or more, else right after the 40-byte header.
		std::vector<std::uint32_t> masks;
		// 0x00RRGGBB, stored as B, G, R, 0.
		std::vector<std::uint32_t> palette;
		// The bytes exactly as stored. A case has to supply the row padding to a multiple of four
		// itself.
		std::vector<std::uint8_t> pixelData;
		std::optional<std::uint32_t> dataOffset; // default: where the pixel data starts

		// Appends masks, palette and pixel data in file order behind the two headers. The data
		// offset and the file size depend on how much has been appended, so each is filled in only
		// once the buffer has reached that point.
		std::vector<std::uint8_t> Build() const
		{
			// A size outside 40 to 124, such as 0xFFFFFFF8, still gets 40 real bytes; 56 gets 56.
			const std::size_t headerBytes = (headerSize >= 40 && headerSize <= 124) ? headerSize : 40;
			// A header of 108 bytes ends at 14 + 108 = 122, so four masks from offset 54 to 70 fit
			// inside it.
			const bool masksInHeader = headerSize >= 108 && headerSize <= 124;
			// The vector starts zeroed, so header fields that are not written below read as 0.
			std::vector<std::uint8_t> out(14 + headerBytes);
			out[0] = 'B';
			out[1] = 'M';
			Put32(out, 14, headerSize);
			Put32(out, 18, width);
			Put32(out, 22, height);
			Put16(out, 26, 1);
			Put16(out, 28, bits);
			Put32(out, 30, compression);
			Put32(out, 34, imageSize);
			Put32(out, 46, coloursUsed);
			for (std::size_t i = 0; i < masks.size(); i++)
			{
				if (masksInHeader)
				{
					Put32(out, 54 + 4 * i, masks[i]);
				}
				else
				{
					// After a 40-byte header the first mask lands at 14 + 40 = 54, the same offset
					// as inside the larger headers.
					out.resize(out.size() + 4);
					Put32(out, out.size() - 4, masks[i]);
				}
			}
			for (std::uint32_t colour : palette)
			{
				out.push_back(static_cast<std::uint8_t>(colour));
				out.push_back(static_cast<std::uint8_t>(colour >> 8));
				out.push_back(static_cast<std::uint8_t>(colour >> 16));
				out.push_back(0);
			}
			// Must come before the pixel data is appended: out.size() is the start of that data
			// only at this point. Without masks or palette it is 54.
			Put32(out, 10, dataOffset.value_or(static_cast<std::uint32_t>(out.size())));
			out.insert(out.end(), pixelData.begin(), pixelData.end());
			// Written last, so that it counts the pixel data too. The default header with four
			// pixel bytes gives 58.
			Put32(out, 2, static_cast<std::uint32_t>(out.size()));
			return out;
		}
	};

	// Unsigned subtraction wraps, which gives the two's complement without signed overflow:
	// Negative(3) is 0xFFFFFFFD, or -3 in the height field.
	std::uint32_t Negative(std::uint32_t value)
	{
		return 0u - value;
	}

	// Colours of the run-length and palette cases.
	const std::vector<std::uint32_t> kPalette4 = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
	// P0 to P3 are entries 0 to 3 of kPalette4 as decoded opaque pixels, so the two lists have to
	// change together.
	constexpr std::uint32_t P0 = Rgba(0x10, 0x20, 0x30);
	constexpr std::uint32_t P1 = Rgba(255, 0, 0);
	constexpr std::uint32_t P2 = Rgba(0, 255, 0);
	constexpr std::uint32_t P3 = Rgba(0, 0, 255);

	// The lookup result is dereferenced at once, so these tests need the "bmp" format to be found.
	const ImageFormat& Bmp()
	{
		return *RGBA8Image::FindFormat("bmp");
	}
} // namespace

TEST(BmpWriterTest, OnePixelFileHasTheFullHeader)
{
	std::vector<std::uint8_t> file;
	ASSERT_TRUE(Bmp().saveMemory(RGBA8Image(1, 1, {Rgba(10, 20, 30, 40)}), file, 0));
	// 14 + 40 bytes of headers, then one row of 3 bytes padded to 4.
	ASSERT_EQ(file.size(), 58u);

	// The entries cover bytes 0 to 53 without a gap. The first value is "BM" read as a
	// little-endian number, and the entry at 6 takes two 16-bit fields together.
	const struct
	{
		std::size_t offset;
		int size;
		std::uint32_t value;
	} fields[] = {
		{0, 2, 0x4D42}, {2, 4, 58}, {6, 4, 0}, {10, 4, 54}, {14, 4, 40}, {18, 4, 1}, {22, 4, 1}, {26, 2, 1},
		{28, 2, 24}, {30, 4, 0}, {34, 4, 4}, {38, 4, 0}, {42, 4, 0}, {46, 4, 0}, {50, 4, 0},
	};
	for (const auto& field : fields)
	{
		const std::uint32_t value = (field.size == 2) ? (file[field.offset] | (file[field.offset + 1] << 8))
													  : Get32(file, field.offset);
		EXPECT_EQ(value, field.value) << "offset " << field.offset;
	}
	// B, G, R and one byte of padding; alpha is dropped.
	EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), (std::vector<std::uint8_t>{30, 20, 10, 0}));
}

TEST(BmpWriterTest, RowsAreStoredBottomUpAndPadded)
{
	const RGBA8Image picture(2, 2, {Rgba(1, 2, 3), Rgba(4, 5, 6), Rgba(7, 8, 9), Rgba(10, 11, 12)});
	std::vector<std::uint8_t> file;
	ASSERT_TRUE(Bmp().saveMemory(picture, file, 0));
	// Two pixels take 6 bytes, padded to 8, and there are two rows.
	ASSERT_EQ(file.size(), 54u + 2 * 8);
	EXPECT_EQ(Get32(file, 34), 16u);
	EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()),
		(std::vector<std::uint8_t>{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST(BmpWriterTest, EmptyImageIsRefused)
{
	// The capture has to exist before the save, or the message would not be collected.
	LogCapture log;
	std::vector<std::uint8_t> file;
	EXPECT_FALSE(Bmp().saveMemory(RGBA8Image(), file, 0));
	EXPECT_EQ(log.lines(), std::vector<std::string>{"Invalid BMP dimensions: 0x0"});
}

TEST(BmpWriterTest, EverySizeRoundTrips)
{
	// Widths 1 to 6 need 1, 2, 3, 0, 1 and 2 bytes of row padding, so every possible amount
	// occurs.
	for (std::uint32_t width = 1; width <= 6; width++)
	{
		for (std::uint32_t height = 1; height <= 3; height++)
		{
			// The file keeps no alpha and 24-bit pixels load as opaque, so the source must be
			// opaque to compare equal. The last argument runs from 11 to 63 and differs for each
			// size.
			const RGBA8Image picture = Opaque(NoiseImage(width, height, width * 10 + height));
			std::vector<std::uint8_t> file;
			ASSERT_TRUE(Bmp().saveMemory(picture, file, 0));
			RGBA8Image loaded;
			ASSERT_TRUE(loaded.ReadMemory("x.bmp", file.data(), file.size()));
			EXPECT_EQ(loaded.GetWidth(), width);
			EXPECT_EQ(loaded.GetHeight(), height);
			EXPECT_EQ(loaded.GetPixels(), picture.GetPixels()) << width << "x" << height;
		}
	}
}

TEST(BmpReaderTest, BrokenFilesAreRefusedWithTheirReason)
{
	// Starts from a picture that is complete, a single row of three bytes plus padding, so that
	// the change made by the case is what gets the file refused.
	const auto file = [](auto change) {
		BmpFile bmp;
		bmp.pixelData = {1, 2, 3, 0};
		change(bmp);
		return bmp.Build();
	};
	std::vector<std::uint8_t> wrongSignature = file([](BmpFile&) {});
	wrongSignature[0] = 'M';
	wrongSignature[1] = 'B';
	// 54 bytes is one more than the "too small" case, so the size check passes and the signature
	// decides.
	wrongSignature.resize(54);

	const struct
	{
		const char* name;
		std::vector<std::uint8_t> bytes;
		std::vector<std::string> messages;
	} cases[] = {
		{"53 bytes", std::vector<std::uint8_t>(53, 'B'), {"BMP file too small"}},
		{"wrong signature", wrongSignature, {"Invalid BMP signature"}},
		{"run-length 8 with 4 bits", file([](BmpFile& b) { b.compression = 1, b.bits = 4; }),
			{"Unsupported BMP format: compression=1, bit_count=4"}},
		{"bit fields with 24 bits", file([](BmpFile& b) { b.compression = 3; }),
			{"Unsupported BMP format: compression=3, bit_count=24"}},
		{"unknown compression", file([](BmpFile& b) { b.compression = 5; }),
			{"Unsupported BMP format: compression=5, bit_count=24"}},
		{"2 bits", file([](BmpFile& b) { b.bits = 2; }), {"Unsupported BMP format: compression=0, bit_count=2"}},
		{"zero width", file([](BmpFile& b) { b.width = 0; }), {"Invalid BMP dimensions: 0x1"}},
		{"too tall", file([](BmpFile& b) { b.height = Negative(65536); }), {"BMP dimensions too large: 1x65536"}},
		{"most negative height", file([](BmpFile& b) { b.height = 0x80000000u; }),
			{"BMP dimensions too large: 1x2147483648"}},
		// Run-length data needs no more bytes than the runs take, so only the load limits stop
		// a 4-gigapixel picture from being allocated.
		{"sides and pixels far beyond the load limits",
			file([](BmpFile& b) {
				// 65535 is one less than the height refused above with "BMP dimensions too large",
				// so this picture gets as far as the load limit.
				b.bits = 8, b.compression = 1, b.width = 65535, b.height = 65535, b.palette = kPalette4,
				b.coloursUsed = 4;
			}),
			{"Image dimensions too large: 65535x65535"}},
		// 54 bytes that would have the loader fill a picture of 60726 x 4098 (a gigabyte).
		{"run-length picture wider than the load limit",
			file([](BmpFile& b) {
				b.bits = 4, b.compression = 2, b.width = 60726, b.height = 4098, b.palette = kPalette4, b.coloursUsed = 4;
				// The pair 0, 1 is the end-of-bitmap code, so the data is a complete run-length
				// stream that sets no pixel.
				b.pixelData = {0, 1};
			}),
			{"Image dimensions too large: 60726x4098"}},
		{"a side beyond the load limit",
			file([](BmpFile& b) {
				// The stored height is negative, yet the message gives its magnitude, 16385.
				b.bits = 8, b.compression = 1, b.height = Negative(RGBA8Image::MaxSide + 1), b.palette = kPalette4,
				b.coloursUsed = 4, b.pixelData = {0, 1};
			}),
			{"Image dimensions too large: 1x16385"}},
		{"more pixels than the load limit",
			file([](BmpFile& b) {
				// Both sides are below the side limit of 16384, so only the limit on the total can
				// refuse these 67,117,056 pixels.
				b.bits = 8, b.compression = 1, b.width = 8193, b.height = 8192, b.palette = kPalette4, b.coloursUsed = 4;
				b.pixelData = {0, 1};
			}),
			{"Image dimensions too large: 8193x8192"}},
		{"rows missing", file([](BmpFile& b) { b.height = 2; }), {"BMP: 1x2, 24-bit, compression=0", "BMP file data incomplete"}},
		// Bit-field rows are read in place as well, so they must all be there.
		{"bit-field rows missing",
			file([](BmpFile& b) {
				// Two rows of two 4-byte pixels need 16 bytes, and the default data has 4.
				b.bits = 32, b.compression = 3, b.width = 2, b.height = 2;
				b.masks = {0xFF0000, 0xFF00, 0xFF};
			}),
			{"BMP file data incomplete"}},
		{"run-length data missing",
			file([](BmpFile& b) {
				// With the default pixel bytes removed, the data offset equals the file size.
				b.bits = 8, b.compression = 1, b.palette = kPalette4, b.coloursUsed = 4;
				b.pixelData.clear();
			}),
			{"BMP file data incomplete"}},
		{"run-length shorter than its image size",
			file([](BmpFile& b) {
				// The header announces 5 bytes and only 4 follow.
				b.bits = 8, b.compression = 1, b.palette = kPalette4, b.coloursUsed = 4, b.imageSize = 5;
			}),
			{"BMP file data incomplete"}},
		{"palette too large", file([](BmpFile& b) { b.bits = 8, b.coloursUsed = 300; }),
			{"Invalid palette size: 300", "Failed to load BMP palette"}},
		{"palette past the end",
			file([](BmpFile& b) {
				// With coloursUsed at 0, an 8-bit palette has 256 entries and takes 1024 bytes,
				// but only 12 bytes follow the header.
				b.bits = 8, b.palette = {0, 0};
				b.dataOffset = 54;
			}),
			{"BMP palette runs past the end of the data", "Failed to load BMP palette"}},
		// 14 + this header size wraps to 6 in 32 bits.
		{"header size that wraps",
			file([](BmpFile& b) {
				// The wrapped position 6 lies inside the file and two entries would fit there, so
				// the expected palette message shows that the sum was not cut to 32 bits.
				b.headerSize = 0xFFFFFFF8u, b.bits = 8, b.coloursUsed = 2, b.palette = {0, 0};
			}),
			{"Unknown BMP header size: 4294967288, attempting to read as BITMAPINFOHEADER",
				"BMP palette runs past the end of the data", "Failed to load BMP palette"}},
		{"palette index out of range",
			file([](BmpFile& b) {
				b.bits = 8, b.coloursUsed = 2, b.palette = {0, 0};
				// Index 5 is refused here, while the run-length case further down turns an index
				// past the palette into transparent black.
				b.pixelData = {5, 0, 0, 0};
			}),
			{"Invalid palette index: 5 (palette size: 2)", "Failed to load uncompressed BMP data"}},
		{"run-length without an end",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.width = 2, b.height = 2, b.palette = kPalette4, b.coloursUsed = 4;
				// The second row has neither an end-of-line nor an end-of-bitmap code after it.
				// Compare the first run-length case that loads, which stops after a last
				// end-of-line.
				b.pixelData = {2, 1, 0, 0, 2, 1};
			}),
			{"Failed to load compressed BMP data"}},
		{"run-length odd byte at the end",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.palette = kPalette4, b.coloursUsed = 4;
				// After a run of one pixel, a lone 0 is left without the byte that would say which
				// code it is.
				b.pixelData = {1, 1, 0};
			}),
			{"Failed to load compressed BMP data"}},
		{"delta below the last row",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.width = 2, b.height = 2, b.palette = kPalette4, b.coloursUsed = 4;
				// The delta goes 0 right and 2 down, from row 0 to row 2, while the picture has
				// rows 0 and 1.
				b.pixelData = {0, 2, 0, 2, 0, 1};
			}),
			{"Failed to load compressed BMP data"}},
		{"delta past the width",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.width = 2, b.height = 2, b.palette = kPalette4, b.coloursUsed = 4;
				// Moving 2 to the right leaves a row of width 2. A delta may not do this, although
				// a run that is too long is merely clipped.
				b.pixelData = {0, 2, 2, 0, 0, 1};
			}),
			{"Failed to load compressed BMP data"}},
		{"delta cut short",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.width = 2, b.height = 2, b.palette = kPalette4, b.coloursUsed = 4;
				// A delta takes two bytes after its code, and only one is there.
				b.pixelData = {0, 2, 1};
			}),
			{"Failed to load compressed BMP data"}},
		{"absolute run cut short",
			file([](BmpFile& b) {
				b.bits = 8, b.compression = 1, b.width = 4, b.palette = kPalette4, b.coloursUsed = 4;
				// All three indices are present, but an absolute run of odd length is followed by
				// a padding byte, and the data ends before it.
				b.pixelData = {0, 3, 1, 2, 3};
			}),
			{"Failed to load compressed BMP data"}},
	};
	for (const auto& c : cases)
	{
		LogCapture log;
		// Starting from known pixels shows that a refused file leaves the image as it was.
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadMemory("broken.bmp", c.bytes.data(), c.bytes.size())) << c.name;
		EXPECT_EQ(image.GetPixels(), kSentinel.GetPixels()) << c.name;
		// Each message only has to occur somewhere in the log, so other lines may stand around it.
		for (const std::string& message : c.messages)
			EXPECT_TRUE(log.contains(message)) << c.name << ": no \"" << message << "\" in\n" << log.text();
	}
}

TEST(BmpReaderTest, RunLengthPicturesOfTheLongestSideLoad)
{
	// Exactly the longest side, once as a row and once as a column; one more is refused in the
	// test above.
	for (const auto& [width, height] : {std::pair{RGBA8Image::MaxSide, 1u}, std::pair{1u, RGBA8Image::MaxSide}})
	{
		BmpFile bmp;
		bmp.bits = 8, bmp.compression = 1, bmp.width = width, bmp.height = height, bmp.palette = kPalette4, bmp.coloursUsed = 4;
		bmp.pixelData = {2, 1, 0, 1}; // two red pixels, then the end of the bitmap
		const std::vector<std::uint8_t> file = bmp.Build();
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("long.bmp", file.data(), file.size())) << width << "x" << height;
		ASSERT_EQ(image.GetPixels().size(), std::size_t{RGBA8Image::MaxSide});
		// Bottom-up: the first stored row is the last one.
		const std::uint32_t first = (height == 1) ? 0 : RGBA8Image::MaxSide - 1;
		EXPECT_EQ(image.GetPixels()[first], P1);
		// In the picture of width 1 the second red pixel of the run falls past the row and is
		// dropped, so pixel 1 keeps its 0.
		EXPECT_EQ(image.GetPixels()[1], height == 1 ? P1 : 0u);
	}
}

TEST(BmpReaderTest, HeaderSizesAreReadAsTheBasicHeader)
{
	const struct
	{
		std::uint32_t headerSize;
		const char* warning; // null: none
	} cases[] = {
		{40, nullptr},
		{108, "BITMAPV4HEADER detected, reading as BITMAPINFOHEADER"},
		{124, "BITMAPV5HEADER detected, reading as BITMAPINFOHEADER"},
		{56, "Unknown BMP header size: 56, attempting to read as BITMAPINFOHEADER"},
	};
	for (const auto& c : cases)
	{
		BmpFile bmp;
		bmp.headerSize = c.headerSize;
		bmp.width = 2;
		// One row of two pixels: six colour bytes in B, G, R order and two of padding.
		bmp.pixelData = {3, 2, 1, 6, 5, 4, 0, 0};
		const std::vector<std::uint8_t> file = bmp.Build();

		LogCapture log;
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("x.bmp", file.data(), file.size())) << c.headerSize;
		EXPECT_EQ(image.GetPixels(), (std::vector<std::uint32_t>{Rgba(1, 2, 3), Rgba(4, 5, 6)}));
		// The whole log is compared here, so the warning must come before the summary line and
		// nothing else may be logged.
		std::vector<std::string> expected;
		if (c.warning)
			expected.push_back(c.warning);
		expected.push_back("BMP: 2x1, 24-bit, compression=0");
		EXPECT_EQ(log.lines(), expected) << c.headerSize;
	}
}

TEST(BmpReaderTest, PixelFormatsDecode)
{
	const auto bmp = [](auto change) {
		BmpFile b;
		change(b);
		return b.Build();
	};
	// Entry i has red i, green 2i and blue 3i, so a mixed-up index or channel shows. The largest
	// part is 3 × 15 = 45, so none spills into its neighbour.
	std::vector<std::uint32_t> ramp16;
	for (std::uint32_t i = 0; i < 16; i++)
		ramp16.push_back((i << 16) | (2 * i << 8) | (3 * i));

	const struct
	{
		const char* name;
		std::vector<std::uint8_t> file;
		std::vector<std::uint32_t> expected;
	} cases[] = {
		{"1 bit through the file's colour table",
			bmp([](BmpFile& b) {
				b.bits = 1, b.width = 10, b.palette = {0xFF0000, 0x0000FF};
				// The highest bit is the leftmost pixel. The first byte gives indices 1, 0, 1, 1,
				// 0, 0, 0, 0 and the top two bits of the second give 1, 1; the rest is padding.
				b.pixelData = {0b10110000, 0b11000000, 0, 0};
			}),
			{P3, P1, P3, P3, P1, P1, P1, P1, P3, P3}},
		{"4 bits, high nibble first",
			bmp([&](BmpFile& b) {
				b.bits = 4, b.width = 3, b.palette = ramp16;
				// Three pixels use the nibbles 1, 15 and 2; the low nibble of the second byte is
				// left over.
				b.pixelData = {0x1F, 0x20, 0, 0};
			}),
			{Rgba(1, 2, 3), Rgba(15, 30, 45), Rgba(2, 4, 6)}},
		{"8 bits, bottom-up",
			bmp([](BmpFile& b) {
				b.bits = 8, b.width = 2, b.height = 2, b.coloursUsed = 4, b.palette = kPalette4;
				b.pixelData = {0, 1, 0, 0, 2, 3, 0, 0};
			}),
			{P2, P3, P0, P1}},
		{"16 bits 5:5:5",
			bmp([](BmpFile& b) {
				b.bits = 16, b.width = 3;
				// Plain 16-bit colours are only shifted up, so the largest value 31 becomes 31 × 8
				// = 248 and not 255.
				b.pixelData = {0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00, 0, 0};
			}),
			{Rgba(248, 248, 248), Rgba(248, 0, 0), Rgba(0, 0, 248)}},
		{"16-bit bit fields 5:6:5",
			bmp([](BmpFile& b) {
				b.bits = 16, b.compression = 3, b.width = 3, b.masks = {0xF800, 0x07E0, 0x001F};
				// Here the fields are scaled by 255 over their maximum and rounded down. 0x8410
				// holds 16, 32 and 16: 16 × 255 / 31 gives 131 and 32 × 255 / 63 gives 129.
				b.pixelData = {0xFF, 0xFF, 0x10, 0x84, 0, 0, 0, 0};
			}),
			{Rgba(255, 255, 255), Rgba(131, 129, 131), Rgba(0, 0, 0)}},
		{"16-bit bit field wider than 8 bits",
			bmp([](BmpFile& b) {
				b.bits = 16, b.compression = 3, b.width = 3, b.masks = {0xFFFF, 0, 0};
				// The same scale works for a 16-bit field: 0x8000 × 255 / 65535 gives 127. The
				// empty green and blue masks must give 0.
				b.pixelData = {0xFF, 0xFF, 0x00, 0x80, 0x01, 0x00, 0, 0};
			}),
			{Rgba(255, 0, 0), Rgba(127, 0, 0), Rgba(0, 0, 0)}},
		{"24 bits",
			bmp([](BmpFile& b) {
				b.width = 2;
				b.pixelData = {3, 2, 1, 6, 5, 4, 0, 0};
			}),
			{Rgba(1, 2, 3), Rgba(4, 5, 6)}},
		{"32 bits without an alpha mask are opaque",
			bmp([](BmpFile& b) {
				b.bits = 32;
				// The fourth byte, 7, must not turn up as alpha.
				b.pixelData = {3, 2, 1, 7};
			}),
			{Rgba(1, 2, 3)}},
		{"32 bits with a version 5 alpha mask keep alpha",
			bmp([](BmpFile& b) {
				// Compression stays 0, so the alpha mask is found in the header itself, as its
				// fourth mask at offset 66.
				b.bits = 32, b.headerSize = 124, b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
				b.pixelData = {3, 2, 1, 7};
			}),
			{Rgba(1, 2, 3, 7)}},
		{"32 bits with a version 4 header but no alpha mask are opaque",
			bmp([](BmpFile& b) {
				b.bits = 32, b.headerSize = 108, b.masks = {0xFF0000, 0xFF00, 0xFF, 0};
				b.pixelData = {3, 2, 1, 7};
			}),
			{Rgba(1, 2, 3)}},
		{"32-bit 5-bit fields repeat their top bits",
			bmp([](BmpFile& b) {
				b.bits = 32, b.compression = 3, b.masks = {0x7C00, 0x03E0, 0x001F};
				// In 32-bit pixels 5-bit fields are widened as (v << 3) | (v >> 2): 1 gives 8 and
				// 16 gives 128 + 4 = 132, where the 16-bit scale gives 131. The byte 0xEE lies
				// outside the masks and is ignored.
				b.pixelData = {0x30, 0x7C, 0, 0xEE}; // red 31, green 1, blue 16
			}),
			{Rgba(255, 8, 132)}},
		{"32-bit fields wider than 8 bits give their top bits",
			bmp([](BmpFile& b) {
				b.bits = 32, b.compression = 3, b.masks = {0xFFF00000, 0x000FFC00, 0x000003FF};
				// The fields have 12, 10 and 10 bits, so they lose 4, 2 and 2 low bits: 0xABC
				// becomes 0xAB, 0x155 becomes 0x55 and 0x2AA becomes 0xAA.
				const std::uint32_t v = (0xABCu << 20) | (0x155u << 10) | 0x2AAu;
				b.pixelData = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
					static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
			}),
			{Rgba(0xAB, 0x55, 0xAA)}},
		{"32-bit fields with an alpha mask",
			bmp([](BmpFile& b) {
				// All four masks stand after the 40-byte header, so the pixel data begins at 54 +
				// 16 = 70.
				b.bits = 32, b.compression = 4, b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
				b.pixelData = {3, 2, 1, 7};
			}),
			{Rgba(1, 2, 3, 7)}},
		{"bit fields without an alpha mask are opaque",
			bmp([](BmpFile& b) {
				b.bits = 32, b.compression = 3, b.masks = {0xFF0000, 0xFF00, 0xFF};
				b.pixelData = {3, 2, 1, 7};
			}),
			{Rgba(1, 2, 3)}},
	};
	for (const auto& c : cases)
	{
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("x.bmp", c.file.data(), c.file.size())) << c.name;
		EXPECT_EQ(image.GetPixels(), c.expected) << c.name;
	}
}

TEST(BmpReaderTest, TopDownAndBottomUpLoadAlike)
{
	BmpFile bottomUp;
	bottomUp.width = 1;
	bottomUp.height = 3;
	bottomUp.pixelData = {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0};
	BmpFile topDown = bottomUp;
	// A negative height means that the first stored row is the top one, so the rows are listed in
	// the opposite order to describe the same picture.
	topDown.height = Negative(3);
	topDown.pixelData = {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0};

	const std::vector<std::uint32_t> expected = {Rgba(1, 2, 3), Rgba(4, 5, 6), Rgba(7, 8, 9)};
	for (const BmpFile& bmp : {bottomUp, topDown})
	{
		const std::vector<std::uint8_t> file = bmp.Build();
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("x.bmp", file.data(), file.size()));
		// The sign of the field says only how rows are ordered; the image reports a positive
		// height.
		EXPECT_EQ(image.GetHeight(), 3u);
		EXPECT_EQ(image.GetPixels(), expected);
	}
}

TEST(BmpReaderTest, RunLengthDataDecodes)
{
	// Builds a run-length file whose compression follows from the bit depth. A height passed
	// through Negative() makes it top-down.
	const auto rle = [](std::uint16_t bits, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> data) {
		BmpFile b;
		b.bits = bits;
		b.compression = (bits == 8) ? 1 : 2;
		b.width = width;
		b.height = height;
		b.palette = kPalette4, b.coloursUsed = 4;
		b.coloursUsed = 4;
		b.pixelData = std::move(data);
		return b.Build();
	};
	// A pair n, v with n above 0 repeats v for n pixels. After a 0, the next byte is a code: 0
	// ends the row, 1 ends the bitmap, 2 moves right and down by the next two bytes, and 3 here
	// starts three literal indices. Literal data is padded to an even number of bytes, so three
	// 8-bit indices need one more byte, while three 4-bit ones fill two bytes and need none.
	const struct
	{
		const char* name;
		std::vector<std::uint8_t> file;
		// In top-down order. For the delta case, 2 right and 1 down in a width of 4 leads to pixel
		// 1 × 4 + 2 = 6, so the run of two sets pixels 6 and 7. For the clipped case, two of five
		// red pixels fit the bottom row, and the single green one then starts the top row.
		std::vector<std::uint32_t> expected;
	} cases[] = {
		{"rows ended by end-of-line, bottom-up", rle(8, 3, 2, {2, 1, 1, 2, 0, 0, 3, 3, 0, 0}), {P3, P3, P3, P1, P1, P2}},
		{"end of bitmap leaves the rest transparent black", rle(8, 3, 2, {3, 1, 0, 1}), {0, 0, 0, P1, P1, P1}},
		{"4-bit runs alternate nibbles", rle(4, 5, 1, {5, 0x12, 0, 1}), {P1, P2, P1, P2, P1}},
		{"absolute run with padding", rle(8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 0, 0, 1}), {P1, P2, P3, P0}},
		{"4-bit absolute run", rle(4, 4, 1, {0, 3, 0x12, 0x30, 1, 0, 0, 1}), {P1, P2, P3, P0}},
		{"delta moves right and down",
			rle(8, 4, Negative(3), {0, 2, 2, 1, 2, 3, 0, 1}), {0, 0, 0, 0, 0, 0, P3, P3, 0, 0, 0, 0}},
		{"pixels past the width are dropped", rle(8, 2, 2, {5, 1, 0, 0, 1, 2, 0, 1}), {P2, 0, P1, P1}},
		{"palette indices past the palette give transparent black", rle(8, 2, 1, {1, 1, 1, 9, 0, 1}), {P1, 0}},
	};
	for (const auto& c : cases)
	{
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("x.bmp", c.file.data(), c.file.size())) << c.name;
		// Comparing the whole vector also checks that pixels which no run reaches are 0.
		EXPECT_EQ(image.GetPixels(), c.expected) << c.name;
	}
}
