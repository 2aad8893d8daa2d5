#include "common/Image.h"

#include "ImageCodecTestValues.h"
#include "ImageFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

using kvex::test::GradientImage;
using kvex::test::kSentinel;
using kvex::test::LogCapture;
using kvex::test::MaxChannelDifference;
using kvex::test::NoiseImage;
using kvex::test::Opaque;
using kvex::test::Rgba;
using kvex::test::StreamCloser;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	const ImageFormat& Jpeg()
	{
		return *RGBA8Image::FindFormat("jpg");
	}

	std::vector<std::uint8_t> SaveToVector(const RGBA8Image& image, std::uint8_t quality)
	{
		std::vector<std::uint8_t> out;
		EXPECT_TRUE(Jpeg().saveMemory(image, out, quality));
		return out;
	}

	// A file written by libjpeg itself, for what the project's writer does not write: grey scale
	// (one component) and progressive files.
	std::vector<std::uint8_t> LibjpegFile(std::uint32_t width, std::uint32_t height, int components, bool progressive)
	{
		jpeg_compress_struct info;
		jpeg_error_mgr error;
		info.err = jpeg_std_error(&error);
		jpeg_create_compress(&info);
		unsigned char* buffer = nullptr;
		unsigned long size = 0;
		jpeg_mem_dest(&info, &buffer, &size);
		info.image_width = width;
		info.image_height = height;
		info.input_components = components;
		info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
		jpeg_set_defaults(&info);
		if (progressive)
			jpeg_simple_progression(&info);
		jpeg_start_compress(&info, TRUE);
		std::vector<JSAMPLE> row(std::size_t{width} * components, 0x80);
		for (std::uint32_t y = 0; y < height; y++)
		{
			JSAMPROW rows[1] = {row.data()};
			jpeg_write_scanlines(&info, rows, 1);
		}
		jpeg_finish_compress(&info);
		jpeg_destroy_compress(&info);
		std::vector<std::uint8_t> out(buffer, buffer + size);
		std::free(buffer);
		return out;
	}

	// Where the marker's segment starts (its 0xFF), the first one after from.
	std::size_t FindMarker(const std::vector<std::uint8_t>& file, std::uint8_t marker, std::size_t from = 2)
	{
		for (std::size_t i = from; i + 1 < file.size(); i++)
		{
			if (file[i] == 0xFF && file[i + 1] == marker)
				return i;
		}
		ADD_FAILURE() << "no marker " << int{marker};
		return 0;
	}
} // namespace

TEST(JpegTest, PicturesBeyondTheLoadLimitsAreRefusedBeforeDecoding)
{
	// A progressive file's decoder reserves all of the picture's coefficients when it starts (718
	// MB for 64016 x 760), and reads every scan. The second scan here is broken, so a decoder that
	// started would end in libjpeg's fatal error: the size must be refused from the header alone.
	const std::vector<std::uint8_t> small = LibjpegFile(16, 16, 3, true);
	const std::size_t frame = FindMarker(small, 0xC2);
	const std::size_t secondScan = FindMarker(small, 0xDA, FindMarker(small, 0xDA) + 2);
	const std::size_t spectralStart = secondScan + 5 + 2 * std::size_t{small[secondScan + 4]};
	ASSERT_NE(small[spectralStart], 0) << "the second scan is an AC scan";

	const struct
	{
		std::uint32_t width;
		std::uint32_t height;
	} sizes[] = {{64016, 760}, {16385, 16}, {16, 16385}, {8200, 8200}};
	for (const auto& size : sizes)
	{
		const std::string expected = fmt::format("Image dimensions too large: {}x{}", size.width, size.height);
		SCOPED_TRACE(expected);
		std::vector<std::uint8_t> file = small;
		file[frame + 5] = static_cast<std::uint8_t>(size.height >> 8);
		file[frame + 6] = static_cast<std::uint8_t>(size.height);
		file[frame + 7] = static_cast<std::uint8_t>(size.width >> 8);
		file[frame + 8] = static_cast<std::uint8_t>(size.width);
		file[spectralStart] = 0; // an AC band marked as the DC one

		LogCapture log;
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadMemory("huge.jpg", file.data(), file.size()));
		std::unique_ptr<std::FILE, StreamCloser> stream(fmemopen(file.data(), file.size(), "rb"));
		ASSERT_NE(stream, nullptr);
		EXPECT_FALSE(Jpeg().loadStream(image, stream.get()));
		EXPECT_EQ(image.GetPixels(), kSentinel.GetPixels());
		EXPECT_EQ(log.lines(), std::vector<std::string>(2, expected));
	}

	// The longest side there is loads, in a file of either kind.
	for (const bool progressive : {false, true})
	{
		for (const auto& [width, height] : {std::pair{RGBA8Image::MaxSide, 1u}, std::pair{1u, RGBA8Image::MaxSide}})
		{
			const std::vector<std::uint8_t> file = LibjpegFile(width, height, 3, progressive);
			RGBA8Image image;
			ASSERT_TRUE(image.ReadMemory("long.jpg", file.data(), file.size())) << width << "x" << height;
			EXPECT_EQ(image.GetWidth(), width);
			EXPECT_EQ(image.GetHeight(), height);
		}
	}
}

TEST(JpegTest, OnePixelSavedToVectorDecodesAgain)
{
	const RGBA8Image pixel(1, 1, {Rgba(200, 40, 90, 17)});
	const std::vector<std::uint8_t> file = SaveToVector(pixel, 95);
	ASSERT_GE(file.size(), 4u);
	EXPECT_EQ(file[0], 0xFF);
	EXPECT_EQ(file[1], 0xD8);
	EXPECT_EQ(file[file.size() - 2], 0xFF);
	EXPECT_EQ(file[file.size() - 1], 0xD9);

	RGBA8Image loaded;
	ASSERT_TRUE(loaded.ReadMemory("pixel.jpeg", file.data(), file.size()));
	// JPEG has no alpha: the pixel comes back opaque.
	EXPECT_LE(MaxChannelDifference(Opaque(pixel), loaded), 4);
}

TEST(JpegTest, VectorGrowsToHoldLargeFilesAndMatchesTheStream)
{
	// Noise at full quality compresses to more than the starting size of two bytes a pixel.
	const RGBA8Image noise = NoiseImage(48, 40, 7);
	const std::vector<std::uint8_t> inMemory = SaveToVector(noise, 100);
	EXPECT_GT(inMemory.size(), std::size_t{48} * 40 * 2);

	std::unique_ptr<std::FILE, StreamCloser> stream(std::tmpfile());
	ASSERT_TRUE(Jpeg().saveStream(noise, stream.get(), 100));
	std::rewind(stream.get());
	std::vector<std::uint8_t> onDisk(inMemory.size() + 1);
	onDisk.resize(std::fread(onDisk.data(), 1, onDisk.size(), stream.get()));
	EXPECT_EQ(onDisk, inMemory);
}

TEST(JpegTest, GreyScaleIsRefused)
{
	const std::vector<std::uint8_t> grey = LibjpegFile(8, 6, 1, false);
	LogCapture log;
	RGBA8Image image = kSentinel;
	EXPECT_FALSE(image.ReadMemory("grey.jpg", grey.data(), grey.size()));
	EXPECT_EQ(image.GetPixels(), kSentinel.GetPixels());
	EXPECT_EQ(log.lines(), std::vector<std::string>{"Invalid image dimensions: 8x6x1"});
}

TEST(JpegTest, FatalErrorsAreLoggedAndTheProcessGoesOn)
{
	const std::vector<std::uint8_t> valid = SaveToVector(GradientImage(16, 16, false), 80);
	// A sample precision this build of libjpeg does not decode.
	std::vector<std::uint8_t> badPrecision = valid;
	for (std::size_t i = 2; i + 4 < badPrecision.size(); i++)
	{
		if (badPrecision[i] == 0xFF && badPrecision[i + 1] == 0xC0)
		{
			badPrecision[i + 4] = 12;
			break;
		}
	}
	const std::string text = "this is not a JPEG file at all";

	const struct
	{
		const char* name;
		std::vector<std::uint8_t> bytes;
	} cases[] = {
		{"empty", {}},
		{"not a JPEG", {text.begin(), text.end()}},
		{"unsupported precision", badPrecision},
		{"start of image only", {0xFF, 0xD8}},
	};
	for (const auto& c : cases)
	{
		LogCapture log;
		RGBA8Image image = kSentinel;
		EXPECT_FALSE(image.ReadMemory("bad.jpg", c.bytes.data(), c.bytes.size())) << c.name;
		EXPECT_EQ(image.GetPixels(), kSentinel.GetPixels()) << c.name;
		const std::vector<std::string> lines = log.lines();
		ASSERT_FALSE(lines.empty()) << c.name;
		EXPECT_EQ(lines.back().rfind("libjpeg fatal error: ", 0), 0u) << c.name << ": " << lines.back();
	}

	// The library is left in a usable state.
	RGBA8Image image;
	EXPECT_TRUE(image.ReadMemory("good.jpg", valid.data(), valid.size()));
	EXPECT_EQ(image.GetWidth(), 16u);
}

TEST(JpegTest, SavingAnEmptyImageFailsThroughLibjpeg)
{
	const RGBA8Image empty;
	LogCapture log;
	std::vector<std::uint8_t> out;
	EXPECT_FALSE(Jpeg().saveMemory(empty, out, 90));
	std::unique_ptr<std::FILE, StreamCloser> stream(std::tmpfile());
	EXPECT_FALSE(Jpeg().saveStream(empty, stream.get(), 90));
	const std::vector<std::string> lines = log.lines();
	ASSERT_EQ(lines.size(), 2u) << log.text();
	for (const std::string& line : lines)
		EXPECT_EQ(line.rfind("libjpeg fatal error: ", 0), 0u) << line;
}

TEST(JpegTest, CutStreamsEndCleanlyAndMatchMemory)
{
	// Large enough to cross several 16 KiB stream buffers; cuts on the buffer boundaries make
	// the stream run dry exactly when a refill is asked for.
	const std::vector<std::uint8_t> file = SaveToVector(NoiseImage(160, 160, 11), 100);
	ASSERT_GT(file.size(), std::size_t{3} * 16384);

	TempDir dir;
	for (std::size_t cut : {std::size_t{16384}, std::size_t{32768}, std::size_t{16384 * 2 + 1}, file.size() - 2})
	{
		SCOPED_TRACE(cut);
		const std::string path = dir.file("cut.jpg");
		WriteFile(path, std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));

		// The header is whole, so libjpeg decodes up to the cut and fills the rest itself.
		RGBA8Image fromFile;
		ASSERT_TRUE(fromFile.ReadFile(path.c_str()));
		EXPECT_EQ(fromFile.GetWidth(), 160u);
		EXPECT_EQ(fromFile.GetHeight(), 160u);

		RGBA8Image fromMemory;
		ASSERT_TRUE(fromMemory.ReadMemory("cut.jpg", file.data(), cut));
		EXPECT_EQ(fromFile.GetPixels(), fromMemory.GetPixels());
	}
}

TEST(JpegTest, QualityTradesSizeForFidelity)
{
	const RGBA8Image picture = GradientImage(64, 64, false);
	const std::vector<std::uint8_t> low = SaveToVector(picture, 10);
	const std::vector<std::uint8_t> high = SaveToVector(picture, 100);
	EXPECT_LT(low.size(), high.size());

	RGBA8Image lowImage;
	RGBA8Image highImage;
	ASSERT_TRUE(lowImage.ReadMemory("x.jpg", low.data(), low.size()));
	ASSERT_TRUE(highImage.ReadMemory("x.jpg", high.data(), high.size()));
	EXPECT_LT(MaxChannelDifference(picture, highImage), MaxChannelDifference(picture, lowImage));
	EXPECT_LE(MaxChannelDifference(picture, highImage), 4);
}
