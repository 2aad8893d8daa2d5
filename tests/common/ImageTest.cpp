/*
 * Checks image loading and saving through files, stdio streams and memory for PNG, JPEG, WebP and
 * BMP. Pictures are generated, saved and loaded again, then compared within a tolerance set per
 * format; PNG layouts the project does not write itself are built by libpng in memory. Failure
 * tests start from the sentinel picture and require it unchanged, and several also compare the
 * exact log lines or the names left in a temporary directory.
 */
#include "common/Image.h"

#include "ImageCodecTestValues.h"
#include "ImageFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <png.h>

using kvex::test::DescribeDifference;
using kvex::test::GradientImage;
using kvex::test::kSentinel;
using kvex::test::LogCapture;
using kvex::test::MaxChannelDifference;
using kvex::test::NoiseImage;
using kvex::test::Opaque;
using kvex::test::ReadFile;
using kvex::test::Rgba;
using kvex::test::StreamCloser;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	using Stream = std::unique_ptr<std::FILE, StreamCloser>;

	std::vector<std::string> FilesIn(const std::string& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
			names.push_back(entry.path().filename().string());
		// A directory iterator gives no fixed order, so the names are sorted to be compared with a
		// literal list.
		std::sort(names.begin(), names.end());
		return names;
	}

	// A picture every format keeps within its tolerance, and whether the format keeps alpha.
	struct FormatCase
	{
		const char* extension;
		bool keepsAlpha;
		// The largest difference allowed in any channel after a round trip; 0 stands for lossless
		// and also picks the test picture in PictureFor.
		int tolerance;
	};

	const FormatCase kFormatCases[] = {
		{"png", true, 0},
		{"bmp", false, 0},
		{"jpg", false, 12},
		{"webp", true, 12},
	};

	RGBA8Image PictureFor(const FormatCase& format)
	{
		// Lossless formats get noise, which any mistake in the pixel path shows; lossy ones a
		// smooth picture they can keep close.
		RGBA8Image picture = (format.tolerance == 0) ? NoiseImage(37, 23, 5) : GradientImage(64, 48, true);
		// A format without alpha cannot bring it back, so the alpha is made opaque before saving
		// and not left to fail the comparison.
		return format.keepsAlpha ? picture : Opaque(picture);
	}

	// PNG fixtures written by libpng itself, in colour types the project's writer never makes.
	struct PngLayout
	{
		int colourType = 0;
		int bitDepth = 8;
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::vector<std::uint8_t> rows = {}; // packed rows, 16-bit samples big-endian
		std::vector<png_color> palette = {};
		// May be shorter than the palette; PNG treats the entries without a value as opaque.
		std::vector<std::uint8_t> paletteAlpha = {};
		bool hasTransparentColour = false;
		png_color_16 transparentColour = {};
		bool interlaced = false;
	};

	// libpng's write callback. The output comes in pieces, so each is appended to the vector
	// registered in png_set_write_fn.
	void AppendToVector(png_structp png, png_bytep data, png_size_t length)
	{
		auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
		out->insert(out->end(), data, data + length);
	}

	// Passed in place of null, for which libpng would use its own flush and treat the output
	// vector as a stdio stream.
	void FlushNothing(png_structp)
	{
	}

	// No object with a destructor may live here: libpng leaves through longjmp.
	bool WritePngLayout(png_structp png, png_infop info, const PngLayout* layout, png_bytepp rows, std::vector<std::uint8_t>* out)
	{
		// A libpng error jumps back here with a nonzero value. The caller owns the structures and
		// vectors, so it can release them after success and failure alike.
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_write_fn(png, out, AppendToVector, FlushNothing);
		png_set_IHDR(png, info, layout->width, layout->height, layout->bitDepth, layout->colourType,
			layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		// Palette and transparency must be set before png_write_info, which writes them out ahead
		// of the image data.
		if (!layout->palette.empty())
			png_set_PLTE(png, info, layout->palette.data(), static_cast<int>(layout->palette.size()));
		if (!layout->paletteAlpha.empty())
			png_set_tRNS(png, info, layout->paletteAlpha.data(), static_cast<int>(layout->paletteAlpha.size()), nullptr);
		// For grey and RGB pictures transparency is one colour value, not a list of alphas, so it
		// goes in the last argument.
		if (layout->hasTransparentColour)
			png_set_tRNS(png, info, nullptr, 0, &layout->transparentColour);
		png_write_info(png, info);
		// Takes the whole picture at once and makes the seven Adam7 passes itself when the layout
		// is interlaced.
		png_write_image(png, rows);
		png_write_end(png, info);
		return true;
	}

	// Needs its own setjmp, since a jump into a function that has returned is undefined. It stops
	// after the header, so width and height can be huge without any pixels.
	bool WriteHeaderOnly(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		return true;
	}

	// The signature and the header chunk of an RGBA picture, nothing more.
	std::vector<std::uint8_t> MakePngHeader(std::uint32_t width, std::uint32_t height)
	{
		std::vector<std::uint8_t> out;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		png_set_write_fn(png, &out, AppendToVector, FlushNothing);
		EXPECT_TRUE(WriteHeaderOnly(png, info, width, height));
		png_destroy_write_struct(&png, &info);
		return out;
	}

	std::vector<std::uint8_t> MakePng(const PngLayout& layout)
	{
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		// The row length follows from the data: 36 bytes over 3 rows give 12, three RGBA pixels.
		// Packed layouts work too, as three 1-bit pixels are given as one byte.
		const std::size_t stride = layout.rows.size() / layout.height;
		std::vector<png_bytep> rows(layout.height);
		for (std::uint32_t y = 0; y < layout.height; y++)
			rows[y] = const_cast<png_bytep>(layout.rows.data() + y * stride);
		std::vector<std::uint8_t> out;
		const bool written = WritePngLayout(png, info, &layout, rows.data(), &out);
		png_destroy_write_struct(&png, &info);
		EXPECT_TRUE(written);
		return out;
	}

	// The zlib compression-level bits of the first image-data chunk.
	int DeflateLevelBits(const std::vector<std::uint8_t>& file)
	{
		// Starts past the 8-byte PNG signature.
		std::size_t pos = 8;
		while (pos + 8 <= file.size())
		{
			// Chunk lengths are stored big-endian.
			const std::uint32_t length = (std::uint32_t{file[pos]} << 24) | (file[pos + 1] << 16) |
										 (file[pos + 2] << 8) | file[pos + 3];
			// The data begins 8 bytes into the chunk with the two-byte zlib header; the level is
			// in the top two bits of its second byte.
			if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
				return file[pos + 8 + 1] >> 6;
			// 12 bytes surround the data: 4 of length, 4 of type and 4 of checksum.
			pos += 12 + length;
		}
		// Without image data the result is a value that no expected level (0 to 3) can equal.
		return -1;
	}

	void ExpectUnchanged(const RGBA8Image& image)
	{
		EXPECT_EQ(image.GetWidth(), 1u);
		EXPECT_EQ(image.GetHeight(), 1u);
		EXPECT_EQ(image.GetPixels(), kSentinel.GetPixels());
	}
} // namespace

TEST(ImageFormatTableTest, ExtensionsMatchIgnoringCaseAndWholeLength)
{
	const struct
	{
		const char* extension;
		const char* row; // null: no row
	} cases[] = {
		{"png", "png"},
		{"PNG", "png"},
		{"pNg", "png"},
		{"jpg", "jpg"},
		{"JPEG", "jpeg"},
		{"webp", "webp"},
		{"WebP", "webp"},
		{"bmp", "bmp"},
		{"gif", nullptr},
		{"", nullptr},
		{"pn", nullptr},
		{"pngx", nullptr},
		{"jpe", nullptr},
	};
	for (const auto& c : cases)
	{
		const ImageFormat* format = RGBA8Image::FindFormat(c.extension);
		if (!c.row)
		{
			EXPECT_EQ(format, nullptr) << c.extension;
			continue;
		}
		// Must stop the test on null, since the next line reads through the pointer.
		ASSERT_NE(format, nullptr) << c.extension;
		EXPECT_STREQ(format->extension, c.row);
	}

	// "jpg" and "jpeg" are one format under two names.
	const ImageFormat* jpg = RGBA8Image::FindFormat("jpg");
	const ImageFormat* jpeg = RGBA8Image::FindFormat("jpeg");
	// The rows are compared by their function pointers: equal ones mean the same code handles both
	// names.
	EXPECT_EQ(jpg->loadMemory, jpeg->loadMemory);
	EXPECT_EQ(jpg->saveMemory, jpeg->saveMemory);
	EXPECT_EQ(jpg->loadStream, jpeg->loadStream);
	EXPECT_EQ(jpg->saveStream, jpeg->saveStream);
}

TEST(ImageTest, UnknownExtensionIsLoggedAndRefused)
{
	const struct
	{
		const char* name;
		const char* message;
	} cases[] = {
		{"noextension", "Unknown extension ''"},
		{"picture.gif", "Unknown extension 'gif'"},
		{"shots.png/picture", "Unknown extension ''"},
		{"archive.png.txt", "Unknown extension 'txt'"},
	};
	// Valid PNG data, so that the refusal can only come from the name.
	const std::vector<std::uint8_t> png = [] {
		std::vector<std::uint8_t> out;
		RGBA8Image::FindFormat("png")->saveMemory(NoiseImage(2, 2, 1), out, 50);
		return out;
	}();
	for (const auto& c : cases)
	{
		LogCapture log;
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadMemory(c.name, png.data(), png.size())) << c.name;
		EXPECT_FALSE(image.WriteStream(c.name, stdout, 50)) << c.name;
		ExpectUnchanged(image);
		// The same message twice: one from the read, one from the write.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{c.message, c.message})) << c.name;
	}
}

TEST(ImageTest, FilesRoundTripInEveryFormat)
{
	TempDir dir;
	for (const FormatCase& format : kFormatCases)
	{
		SCOPED_TRACE(format.extension);
		const RGBA8Image picture = PictureFor(format);
		// Lower case on the way out, upper case on the way in: the extension ignores case.
		const std::string written = dir.file(std::string("picture.") + format.extension);
		ASSERT_TRUE(picture.WriteFile(written.c_str(), 100));
		std::string upper = format.extension;
		for (char& c : upper)
			c = static_cast<char>(std::toupper(c));
		const std::string renamed = dir.file("COPY." + upper);
		// A rename and not a copy, so the directory holds one file per format when it is listed at
		// the end.
		std::filesystem::rename(written, renamed);

		RGBA8Image loaded;
		ASSERT_TRUE(loaded.ReadFile(renamed.c_str()));
		// For lossless formats the tolerance is 0, which demands identical pixels.
		EXPECT_LE(MaxChannelDifference(picture, loaded), format.tolerance) << DescribeDifference(picture, loaded);
		EXPECT_EQ(loaded.GetPixels().size(), std::size_t{picture.GetWidth()} * picture.GetHeight());
	}
	// Nothing but the renamed copies: no temporary file is left behind.
	EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"COPY.BMP", "COPY.JPG", "COPY.PNG", "COPY.WEBP"}));
}

TEST(ImageTest, StreamsAndMemoryGiveTheSameFiles)
{
	for (const FormatCase& format : kFormatCases)
	{
		SCOPED_TRACE(format.extension);
		const RGBA8Image picture = PictureFor(format);
		const ImageFormat* row = RGBA8Image::FindFormat(format.extension);

		std::vector<std::uint8_t> inMemory;
		ASSERT_TRUE(row->saveMemory(picture, inMemory, 90));

		Stream stream(std::tmpfile());
		ASSERT_TRUE(picture.WriteStream(std::string("x.") + format.extension, stream.get(), 90));
		// C requires a reposition between writing and reading on one stream, besides the need to
		// start at the beginning.
		std::rewind(stream.get());
		// Sixteen bytes more than expected, so that a longer stream shows as a mismatch instead of
		// being cut to the right size.
		std::vector<std::uint8_t> onDisk(inMemory.size() + 16);
		onDisk.resize(std::fread(onDisk.data(), 1, onDisk.size(), stream.get()));
		EXPECT_EQ(onDisk, inMemory);

		RGBA8Image fromStream;
		RGBA8Image fromMemory;
		std::rewind(stream.get());
		ASSERT_TRUE(fromStream.ReadStream(std::string("x.") + format.extension, stream.get()));
		ASSERT_TRUE(fromMemory.ReadMemory(std::string("x.") + format.extension, inMemory.data(), inMemory.size()));
		// Exact even for lossy formats, because both loaders decode the same bytes.
		EXPECT_EQ(fromStream.GetPixels(), fromMemory.GetPixels());
		EXPECT_LE(MaxChannelDifference(picture, fromMemory), format.tolerance);
	}
}

TEST(ImageTest, StreamsStartReadingAtTheirPosition)
{
	const RGBA8Image picture = NoiseImage(5, 4, 9);
	for (const char* extension : {"png", "bmp"})
	{
		Stream stream(std::tmpfile());
		std::fputs("prefix", stream.get());
		ASSERT_TRUE(picture.WriteStream(std::string("x.") + extension, stream.get(), 50));
		// Six is the length of "prefix". A loader that went back to the start of the file would
		// meet that text instead of a signature.
		std::fseek(stream.get(), 6, SEEK_SET);
		RGBA8Image loaded;
		ASSERT_TRUE(loaded.ReadStream(std::string("x.") + extension, stream.get())) << extension;
		// Both sides are made opaque because BMP drops the alpha that PNG keeps.
		EXPECT_EQ(MaxChannelDifference(Opaque(picture), Opaque(loaded)), 0) << extension;
	}
}

TEST(ImageTest, MissingFileFailsSilently)
{
	TempDir dir;
	LogCapture log;
	RGBA8Image image = kSentinel;
	EXPECT_FALSE(image.ReadFile(dir.file("absent.png").c_str()));
	ExpectUnchanged(image);
	// A missing file gives no log line at all, unlike an unknown extension.
	EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(ImageTest, SavingUnknownFormatCreatesNothingAndKeepsExistingFile)
{
	TempDir dir;
	LogCapture log;
	const RGBA8Image picture = NoiseImage(3, 3, 2);
	EXPECT_FALSE(picture.WriteFile(dir.file("new.gif").c_str(), 80));
	EXPECT_TRUE(FilesIn(dir.path()).empty());

	WriteFile(dir.file("old.gif"), "GIF89a-old");
	// The existing file must not be opened for writing before the format is known, or its contents
	// would already be lost.
	EXPECT_FALSE(picture.WriteFile(dir.file("old.gif").c_str(), 80));
	EXPECT_EQ(ReadFile(dir.file("old.gif")), "GIF89a-old");
	EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"old.gif"}));
	EXPECT_TRUE(log.contains("Unknown extension 'gif'"));
}

TEST(ImageTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
	TempDir dir;
	// A picture without pixels, which each saver has to reject.
	const RGBA8Image empty;
	for (const char* name : {"shot.png", "shot.jpg", "shot.webp", "shot.bmp"})
	{
		WriteFile(dir.file(name), "previous contents");
		EXPECT_FALSE(empty.WriteFile(dir.file(name).c_str(), 80)) << name;
		EXPECT_EQ(ReadFile(dir.file(name)), "previous contents") << name;
	}
	// Exactly the four original names: a temporary left by a failed save would show up here.
	EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"shot.bmp", "shot.jpg", "shot.png", "shot.webp"}));
}

TEST(ImageTest, SaversFailOnStreamsThatRefuseWrites)
{
	TempDir dir;
	WriteFile(dir.file("readonly"), "");
	const RGBA8Image picture = NoiseImage(16, 16, 3);
	for (const FormatCase& format : kFormatCases)
	{
		// Opened for reading only, so the stream itself refuses writes whatever the file's
		// permissions are. The file has to exist for this mode, hence the empty one above.
		Stream stream(std::fopen(dir.file("readonly").c_str(), "rb"));
		ASSERT_TRUE(stream);
		EXPECT_FALSE(RGBA8Image::FindFormat(format.extension)->saveStream(picture, stream.get(), 90))
			<< format.extension;
	}
}

TEST(PngTest, ColourTypesLoadAsEightBitRgba)
{
	const auto transparentGrey = [] {
		png_color_16 c = {};
		// Equal to the first sample, 0x12 0x34, at full 16-bit depth; that pixel becomes
		// transparent and keeps 0x12 as its grey.
		c.gray = 0x1234;
		return c;
	}();
	const auto transparentRgb = [] {
		png_color_16 c = {};
		// The RGB fixture's second pixel differs from this colour by one in blue, 31 against 30,
		// and must stay opaque.
		c.red = 10;
		c.green = 20;
		c.blue = 30;
		return c;
	}();

	const struct
	{
		const char* name;
		PngLayout layout;
		// Pixels row by row. 16-bit samples keep their high byte: 0xAB 0xFF gives 0xAB. Low-depth
		// grey is stretched to the full range: 4-bit 0xF8 holds 15 and 8, which become 255 and 8 *
		// 17 = 0x88. Palette indices are not stretched: 0b00011011 holds 0, 1, 2 and 3 from the
		// high bits down.
		std::vector<std::uint32_t> expected;
	} cases[] = {
		{"16-bit grey with a transparent grey",
			{PNG_COLOR_TYPE_GRAY, 16, 3, 1, {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00}, {}, {}, true, transparentGrey},
			{Rgba(0x12, 0x12, 0x12, 0), Rgba(255, 255, 255), Rgba(0, 0, 0)}},
		{"palette without transparency",
			{PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {1, 0}, {{200, 100, 50}, {1, 2, 3}}, {}},
			{Rgba(1, 2, 3), Rgba(200, 100, 50)}},
		{"palette with transparency for its first entry",
			{PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {0, 1}, {{200, 100, 50}, {1, 2, 3}}, {0x80}},
			{Rgba(200, 100, 50, 0x80), Rgba(1, 2, 3)}},
		{"2-bit palette",
			{PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {0b00011011}, {{0, 0, 0}, {9, 9, 9}, {7, 7, 7}, {5, 5, 5}}, {}},
			{Rgba(0, 0, 0), Rgba(9, 9, 9), Rgba(7, 7, 7), Rgba(5, 5, 5)}},
		{"1-bit grey", {PNG_COLOR_TYPE_GRAY, 1, 3, 1, {0b10100000}},
			{Rgba(255, 255, 255), Rgba(0, 0, 0), Rgba(255, 255, 255)}},
		{"4-bit grey", {PNG_COLOR_TYPE_GRAY, 4, 2, 1, {0xF8}}, {Rgba(255, 255, 255), Rgba(0x88, 0x88, 0x88)}},
		{"grey with alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, 1, {0x40, 0x80}}, {Rgba(0x40, 0x40, 0x40, 0x80)}},
		{"RGB with a transparent colour",
			{PNG_COLOR_TYPE_RGB, 8, 2, 1, {10, 20, 30, 10, 20, 31}, {}, {}, true, transparentRgb},
			{Rgba(10, 20, 30, 0), Rgba(10, 20, 31)}},
		{"16-bit RGB", {PNG_COLOR_TYPE_RGB, 16, 1, 1, {0xAB, 0xFF, 0xCD, 0x00, 0xEF, 0x80}}, {Rgba(0xAB, 0xCD, 0xEF)}},
		{"16-bit RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {1, 0, 2, 0, 3, 0, 4, 0}}, {Rgba(1, 2, 3, 4)}},
		{"interlaced RGBA",
			{PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 3,
				{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
					29, 30, 31, 32, 33, 34, 35, 36},
				{}, {}, false, {}, true},
			{Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 8), Rgba(9, 10, 11, 12), Rgba(13, 14, 15, 16), Rgba(17, 18, 19, 20),
				Rgba(21, 22, 23, 24), Rgba(25, 26, 27, 28), Rgba(29, 30, 31, 32), Rgba(33, 34, 35, 36)}},
	};
	for (const auto& c : cases)
	{
		// MakePng reports a failed write through EXPECT and still returns what it has, so a bad
		// fixture shows up before the load does.
		const std::vector<std::uint8_t> file = MakePng(c.layout);
		RGBA8Image image;
		ASSERT_TRUE(image.ReadMemory("fixture.png", file.data(), file.size())) << c.name;
		EXPECT_EQ(image.GetWidth(), c.layout.width) << c.name;
		EXPECT_EQ(image.GetHeight(), c.layout.height) << c.name;
		EXPECT_EQ(image.GetPixels(), c.expected) << c.name;
	}
}

TEST(PngTest, EveryCutIntoTheImageDataFailsAndLeavesTheImage)
{
	const RGBA8Image picture = NoiseImage(8, 8, 4);
	std::vector<std::uint8_t> file;
	ASSERT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(picture, file, 60));
	// The last 12 bytes are the end chunk, which the loader does not need.
	const std::size_t imageEnd = file.size() - 12;
	TempDir dir;
	// Goes from no bytes to the full file inclusive. A cut at exactly imageEnd already has to
	// load.
	for (std::size_t cut = 0; cut <= file.size(); cut++)
	{
		RGBA8Image image = kSentinel;
		const bool loaded = image.ReadMemory("cut.png", file.data(), cut);
		if (cut < imageEnd)
		{
			EXPECT_FALSE(loaded) << cut;
			ExpectUnchanged(image);
		}
		else
		{
			EXPECT_TRUE(loaded) << cut;
			EXPECT_EQ(image.GetPixels(), picture.GetPixels()) << cut;
		}
	}
	// The same through a stream, at a few cuts.
	for (std::size_t cut : {std::size_t{0}, std::size_t{20}, file.size() / 2, imageEnd - 1})
	{
		WriteFile(dir.file("cut.png"), std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadFile(dir.file("cut.png").c_str())) << cut;
		ExpectUnchanged(image);
	}
}

TEST(PngTest, QualityChoosesTheCompressionLevel)
{
	// zlib records its level in the stream header: 0 for levels 0-1, 1 for 2-5, 2 for 6 and
	// 3 for 7-9.
	const struct
	{
		int quality;
		int levelBits;
	} cases[] = {{0, 0}, {9, 0}, {19, 0}, {20, 1}, {59, 1}, {60, 2}, {69, 2}, {70, 3}, {90, 3}, {255, 3}};
	const RGBA8Image picture = GradientImage(32, 32, true);
	for (const auto& c : cases)
	{
		std::vector<std::uint8_t> file;
		ASSERT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(picture, file, static_cast<std::uint8_t>(c.quality)));
		EXPECT_EQ(DeflateLevelBits(file), c.levelBits) << "quality " << c.quality;
	}
}

TEST(PngTest, MemorySaverAppendsToTheVector)
{
	std::vector<std::uint8_t> file = {'a', 'b'};
	ASSERT_TRUE(RGBA8Image::FindFormat("png")->saveMemory(NoiseImage(2, 2, 1), file, 50));
	// Stops the test on a short result, so that the signature comparison below stays within the
	// vector.
	ASSERT_GT(file.size(), 10u);
	EXPECT_EQ(file[0], 'a');
	EXPECT_EQ(file[1], 'b');
	EXPECT_EQ(std::memcmp(file.data() + 2, "\x89PNG", 4), 0);
}

TEST(ImageTest, PicturesBeyondTheLoadLimitsAreRefusedFromTheirHeaders)
{
	// PNG: the header chunk and the start of an image-data chunk. WebP: a lossless header, whose
	// sides cannot pass the side limit but whose pixel count can.
	const auto png = [](std::uint32_t width, std::uint32_t height) {
		std::vector<std::uint8_t> file = MakePngHeader(width, height);
		// Announces 16 bytes of image data that never follow. A loader that went on to decode
		// would fail too, but not with the size message expected below.
		const std::uint8_t dataChunk[] = {0, 0, 0, 16, 'I', 'D', 'A', 'T'};
		file.insert(file.end(), std::begin(dataChunk), std::end(dataChunk));
		return file;
	};
	const auto webp = [](std::uint32_t width, std::uint32_t height) {
		// The lossless WebP header stores each side less one in 14 bits, width lowest, so a side
		// can be at most 16384. For 8193x8192 this is 8192 | (8191 << 14).
		const std::uint32_t size = (width - 1) | ((height - 1) << 14);
		// 18 is the RIFF size: 4 bytes of "WEBP", 8 of chunk header and 6 of payload, which starts
		// with the signature byte 0x2F.
		std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 18, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 6, 0, 0, 0,
			0x2F, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
			static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24), 0};
		return file;
	};
	const struct
	{
		const char* extension;
		std::uint32_t width;
		std::uint32_t height;
		std::vector<std::uint8_t> bytes;
	} cases[] = {
		{"png", 20000, 20000, png(20000, 20000)},
		{"png", 16385, 1, png(16385, 1)},
		{"png", 1, 16385, png(1, 16385)},
		{"png", 8193, 8192, png(8193, 8192)},
		{"webp", 8193, 8192, webp(8193, 8192)},
		{"webp", 16384, 16384, webp(16384, 16384)},
	};
	for (const auto& c : cases)
	{
		const std::string expected = fmt::format("Image dimensions too large: {}x{}", c.width, c.height);
		SCOPED_TRACE(fmt::format("{}: {}", c.extension, expected));
		const ImageFormat* format = RGBA8Image::FindFormat(c.extension);
		LogCapture log;
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(format->loadMemory(image, c.bytes.data(), c.bytes.size()));
		// Presents the same bytes as a stdio stream without a file. It is opened for reading only,
		// so the cast does not lead to a write.
		Stream stream(fmemopen(const_cast<std::uint8_t*>(c.bytes.data()), c.bytes.size(), "rb"));
		ASSERT_NE(stream, nullptr);
		EXPECT_FALSE(format->loadStream(image, stream.get()));
		ExpectUnchanged(image);
		// One line from the memory loader and one from the stream loader.
		EXPECT_EQ(log.lines(), std::vector<std::string>(2, expected));
	}

	// The longest side there is loads (WebP's own longest is one less).
	for (const auto& [extension, longest] : {std::pair{"png", RGBA8Image::MaxSide}, std::pair{"webp", 16383u}})
	{
		// Each extreme is tried as width and as height, with 1 for the other side so that the
		// pixel count stays small.
		for (const auto& [width, height] : {std::pair{longest, 1u}, std::pair{1u, longest}})
		{
			std::vector<std::uint8_t> file;
			ASSERT_TRUE(RGBA8Image::FindFormat(extension)->saveMemory(NoiseImage(width, height, 3), file, 90));
			RGBA8Image image;
			ASSERT_TRUE(RGBA8Image::FindFormat(extension)->loadMemory(image, file.data(), file.size()))
				<< extension << " " << width << "x" << height;
			EXPECT_EQ(image.GetWidth(), width);
			EXPECT_EQ(image.GetHeight(), height);
		}
	}
}

TEST(WebPTest, BrokenInputIsLoggedAndRefused)
{
	std::vector<std::uint8_t> valid;
	ASSERT_TRUE(RGBA8Image::FindFormat("webp")->saveMemory(GradientImage(32, 32, true), valid, 80));
	const std::string garbage = "definitely not a webp file";
	const struct
	{
		const char* name;
		std::vector<std::uint8_t> bytes;
		const char* message;
	} cases[] = {
		{"garbage", {garbage.begin(), garbage.end()}, "WebPGetInfo() failed"},
		{"empty", {}, "WebPGetInfo() failed"},
		{"cut after the header", {valid.begin(), valid.begin() + 40}, "WebPDecodeRGBAInto() failed"},
	};
	for (const auto& c : cases)
	{
		LogCapture log;
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadMemory("x.webp", c.bytes.data(), c.bytes.size())) << c.name;
		ExpectUnchanged(image);
		EXPECT_EQ(log.lines(), std::vector<std::string>{c.message}) << c.name;
	}
}

TEST(WebPTest, QualityTradesSizeForFidelity)
{
	const RGBA8Image picture = GradientImage(64, 64, true);
	std::vector<std::uint8_t> low;
	std::vector<std::uint8_t> high;
	ASSERT_TRUE(RGBA8Image::FindFormat("webp")->saveMemory(picture, low, 10));
	ASSERT_TRUE(RGBA8Image::FindFormat("webp")->saveMemory(picture, high, 100));
	// The size alone would not show that quality is passed on correctly, so the loss is compared
	// as well, further down.
	EXPECT_LT(low.size(), high.size());

	RGBA8Image lowImage;
	RGBA8Image highImage;
	ASSERT_TRUE(lowImage.ReadMemory("x.webp", low.data(), low.size()));
	ASSERT_TRUE(highImage.ReadMemory("x.webp", high.data(), high.size()));
	// The worst channel error must fall as the quality rises.
	EXPECT_LT(MaxChannelDifference(picture, highImage), MaxChannelDifference(picture, lowImage));
	// The same tolerance as WebP has in the format table.
	EXPECT_LE(MaxChannelDifference(picture, highImage), 12);
}
