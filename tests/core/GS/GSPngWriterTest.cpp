#include "GSPngTestReader.h"

#include "core/GS/GSPngWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using kvex::test::ReadStoredPng;
using kvex::test::StoredPng;
using kvex::test::TempDir;
using Format = GSPngWriter::Format;

namespace
{
	constexpr int32_t kWidth = 5;
	constexpr int32_t kHeight = 3;
	constexpr int32_t kRowPadding = 7;

	// A source image whose every byte differs from its neighbours, with padding bytes at the end of
	// each row that must not reach the file.
	struct SourceImage
	{
		int32_t bytesPerPixel;
		int32_t pitch;
		std::vector<uint8_t> bytes;

		explicit SourceImage(int32_t bpp)
			: bytesPerPixel(bpp)
			, pitch(kWidth * bpp + kRowPadding)
			, bytes(static_cast<size_t>(pitch) * kHeight, 0xEE)
		{
			for (int32_t y = 0; y < kHeight; y++)
				for (int32_t x = 0; x < kWidth; x++)
					for (int32_t b = 0; b < bpp; b++)
						bytes[static_cast<size_t>(y * pitch + x * bpp + b)] = At(x, y, b);
		}

		static uint8_t At(int32_t x, int32_t y, int32_t b) { return static_cast<uint8_t>(x * 37 + y * 101 + b * 13 + 1); }
	};

	struct ImageExpectation
	{
		const char* suffix;
		int colourType;
		int bitDepth;
		uint32_t channels;
		int32_t sourceOffset; // of the first sample in a source pixel
	};

	struct FormatCase
	{
		Format format;
		int32_t sourceBytes;
		std::vector<ImageExpectation> images;
	};

	const std::vector<FormatCase>& FormatCases()
	{
		static const std::vector<FormatCase> cases = {
			{Format::RGBA, 4, {{"_full.png", PNG_COLOR_TYPE_RGBA, 8, 4, 0}}},
			{Format::RGB, 4, {{".png", PNG_COLOR_TYPE_RGB, 8, 3, 0}}},
			{Format::RGBWithAlpha, 4, {{".png", PNG_COLOR_TYPE_RGB, 8, 3, 0}, {"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, 1, 3}}},
			// The first byte of every 4-byte pixel.
			{Format::Alpha, 4, {{"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, 1, 0}}},
			{Format::R8I, 1, {{"_R8I.png", PNG_COLOR_TYPE_GRAY, 8, 1, 0}}},
			{Format::R16I, 2, {{"_R16I.png", PNG_COLOR_TYPE_GRAY, 16, 1, 0}}},
			{Format::R32I, 4, {{"_R32I_lsb.png", PNG_COLOR_TYPE_GRAY, 16, 1, 0}, {"_R32I_msb.png", PNG_COLOR_TYPE_GRAY, 16, 1, 2}}},
		};
		return cases;
	}

	std::vector<std::string> FilesIn(const std::string& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	// A source pixel's sample c as the file should hold it: 16-bit samples are little-endian in the
	// source; with red and blue swapped the colour images take the source as BGR.
	uint32_t ExpectedSample(const ImageExpectation& image, int32_t x, int32_t y, uint32_t c, bool swapped)
	{
		if (image.bitDepth == 16)
		{
			const int32_t b = image.sourceOffset + static_cast<int32_t>(c) * 2;
			return SourceImage::At(x, y, b) | (static_cast<uint32_t>(SourceImage::At(x, y, b + 1)) << 8);
		}
		const uint32_t channel = (swapped && image.channels >= 3 && c < 3) ? 2 - c : c;
		return SourceImage::At(x, y, image.sourceOffset + static_cast<int32_t>(channel));
	}
} // namespace

TEST(GSPngWriter, WritesTheFilesAndSamplesOfEachFormat)
{
	for (const FormatCase& fc : FormatCases())
	{
		for (bool swapped : {false, true})
		{
			SCOPED_TRACE("format " + std::to_string(static_cast<uint32_t>(fc.format)) + (swapped ? " swapped" : ""));
			TempDir dir;
			const SourceImage source(fc.sourceBytes);
			// Callers pass names ending in .bmp or .png; the four characters give way to the suffixes.
			ASSERT_TRUE(GSPngWriter::Save(fc.format, dir.file("dump.bmp"), source.bytes.data(), kWidth, kHeight, source.pitch, 6, swapped));

			std::vector<std::string> expectedFiles;
			for (const ImageExpectation& image : fc.images)
				expectedFiles.push_back(std::string("dump") + image.suffix);
			std::sort(expectedFiles.begin(), expectedFiles.end());
			EXPECT_EQ(FilesIn(dir.path()), expectedFiles);

			for (const ImageExpectation& image : fc.images)
			{
				SCOPED_TRACE(image.suffix);
				const StoredPng png = ReadStoredPng(dir.file(std::string("dump") + image.suffix));
				ASSERT_TRUE(png.ok);
				EXPECT_EQ(png.width, static_cast<uint32_t>(kWidth));
				EXPECT_EQ(png.height, static_cast<uint32_t>(kHeight));
				EXPECT_EQ(png.colourType, image.colourType);
				EXPECT_EQ(png.bitDepth, image.bitDepth);
				for (int32_t y = 0; y < kHeight; y++)
					for (int32_t x = 0; x < kWidth; x++)
						for (uint32_t c = 0; c < image.channels; c++)
							ASSERT_EQ(png.Sample(x, y, c, image.channels), ExpectedSample(image, x, y, c, swapped))
								<< "pixel " << x << "," << y << " sample " << c;
			}
		}
	}
}

TEST(GSPngWriter, CompressionLevelsAboveNineMeanOne)
{
	struct Case
	{
		uint32_t level;
		int zlibClass; // 0 for levels 0-1, 1 for 2-5, 2 for 6, 3 for 7-9
	};
	const Case cases[] = {{9, 3}, {12, 0}, {10, 0}, {1, 0}, {6, 2}, {4, 1}};
	const SourceImage source(4);
	for (const Case& c : cases)
	{
		SCOPED_TRACE("level " + std::to_string(c.level));
		TempDir dir;
		ASSERT_TRUE(GSPngWriter::Save(Format::RGB, dir.file("c.png"), source.bytes.data(), kWidth, kHeight, source.pitch, c.level, false));
		EXPECT_EQ(kvex::test::ZlibLevelClass(dir.file("c.png")), c.zlibClass);
	}
}

TEST(GSPngWriter, FailedFirstImageWritesNoSecond)
{
	const SourceImage source(4);

	// A folder that does not exist.
	{
		TempDir dir;
		EXPECT_FALSE(GSPngWriter::Save(Format::RGBWithAlpha, dir.file("missing/x.png"), source.bytes.data(), kWidth, kHeight,
			source.pitch, 1, false));
		EXPECT_TRUE(FilesIn(dir.path()).empty());
	}

	// A full disk: the first image's writes fail.
	{
		TempDir dir;
		std::filesystem::create_symlink("/dev/full", dir.file("x.png"));
		EXPECT_FALSE(GSPngWriter::Save(Format::RGBWithAlpha, dir.file("x.png"), source.bytes.data(), kWidth, kHeight, source.pitch, 1,
			false));
		EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"x.png"});
	}

	// The second image failing fails the call too.
	{
		TempDir dir;
		std::filesystem::create_symlink("/dev/full", dir.file("x_R32I_msb.png"));
		EXPECT_FALSE(GSPngWriter::Save(Format::R32I, dir.file("x.png"), source.bytes.data(), kWidth, kHeight, source.pitch, 1, false));
		EXPECT_TRUE(ReadStoredPng(dir.file("x_R32I_lsb.png")).ok);
	}
}

TEST(GSPngWriter, RejectsWhatCannotBeAnImage)
{
	const SourceImage source(4);
	TempDir dir;
	const std::filesystem::path previous = std::filesystem::current_path();
	std::filesystem::current_path(dir.path());

	// Too short to carry an extension: nothing is cut and nothing written.
	for (const char* path : {"", "a", "ab", "abc"})
		EXPECT_FALSE(GSPngWriter::Save(Format::RGBA, path, source.bytes.data(), kWidth, kHeight, source.pitch, 1, false)) << path;
	// No pixels.
	EXPECT_FALSE(GSPngWriter::Save(Format::RGBA, "zero.png", source.bytes.data(), 0, kHeight, source.pitch, 1, false));
	EXPECT_FALSE(GSPngWriter::Save(Format::RGBA, "negative.png", source.bytes.data(), kWidth, -1, source.pitch, 1, false));
	EXPECT_FALSE(GSPngWriter::Save(static_cast<Format>(GSPngWriter::FormatCount), "format.png", source.bytes.data(), kWidth, kHeight,
		source.pitch, 1, false));

	std::filesystem::current_path(previous);
	EXPECT_TRUE(FilesIn(dir.path()).empty());

	// Four characters are exactly an extension.
	EXPECT_TRUE(GSPngWriter::Save(Format::RGBA, dir.file(".png"), source.bytes.data(), kWidth, kHeight, source.pitch, 1, false));
	EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"_full.png"});
}
