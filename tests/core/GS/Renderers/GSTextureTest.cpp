#include "GSDeviceTestUtil.h"

#include "../GSPngTestReader.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

using namespace kvex::test;
using F = GSTextureFormat;

namespace
{
	// A texture with nothing behind it, for the format arithmetic.
	class BareTexture final : public GSTexture
	{
	public:
		// The format is assigned in the body because m_format belongs to the base class and cannot
		// be named in this initializer list.
		explicit BareTexture(GSTextureFormat format) { m_format = format; }
		void* HostHandle() const override { return nullptr; }
		bool Upload(const GSRect&, const void*, uint32_t, int32_t) override { return false; }
		bool Map(GSTextureMapping&, const GSRect*, int32_t) override { return false; }
		void Unmap() override {}
		void BuildMipmaps() override {}
	};

	class BareDownloadTexture final : public GSDownloadTexture
	{
	public:
		BareDownloadTexture(GSTextureFormat format, uint32_t pitch)
			: GSDownloadTexture(64, 64, format)
		{
			// Map always fails in this class, so the pitch that the layout arithmetic reads has to
			// be set by hand.
			m_currentPitch = pitch;
		}
		void QueueReadback(const GSRect&, GSTexture*, const GSRect&, int32_t, bool) override {}
		bool Map() override { return false; }
		void EndMap() override {}
		void WaitForReadback() override {}
	};

	struct FormatCase
	{
		GSTextureFormat format;
		uint32_t bytesPerBlock;
		uint32_t blockEdge;
		uint32_t bytesForWidth5;
		uint32_t pixelsOfPitch16;
		uint32_t pixelsOfPitch17;
		size_t regionBytes6x64; // height 6 at pitch 64
		size_t uploadSize5x6; // rows aligned to 64
	};

	// Sizes round up to whole blocks. For BC1, width 5 is 2 blocks of 8 bytes = 16, a pitch of 17
	// is 3 blocks = 12 pixels, and height 6 is 2 block rows of 64 = 128 bytes. For RGBA8, width 5
	// takes 20 bytes, padded to 64 and times 6 rows = 384.
	const FormatCase kFormatCases[] = {
		{F::Invalid, 1, 1, 5, 16, 17, 384, 384},
		{F::RGBA8, 4, 1, 20, 4, 5, 384, 384},
		{F::RGB10A2, 4, 1, 20, 4, 5, 384, 384},
		{F::RGBA16F, 8, 1, 40, 2, 3, 384, 384},
		{F::RGBA16, 8, 1, 40, 2, 3, 384, 384},
		{F::D32FS8, 4, 1, 20, 4, 5, 384, 384},
		{F::R32F, 4, 1, 20, 4, 5, 384, 384},
		{F::A8, 1, 1, 5, 16, 17, 384, 384},
		{F::R16UI, 2, 1, 10, 8, 9, 384, 384},
		{F::R32UI, 4, 1, 20, 4, 5, 384, 384},
		{F::PrimIDF32, 4, 1, 20, 4, 5, 384, 384},
		{F::BC1, 8, 4, 16, 8, 12, 128, 128},
		{F::BC2, 16, 4, 32, 4, 8, 128, 128},
		{F::BC3, 16, 4, 32, 4, 8, 128, 128},
		{F::BC7, 16, 4, 32, 4, 8, 128, 128},
	};
} // namespace

TEST(GSTextureFormats, ArithmeticFollowsTheBlockTable)
{
	for (const FormatCase& c : kFormatCases)
	{
		SCOPED_TRACE(FormatName(c.format));
		const BareTexture texture(c.format);
		EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(c.format), c.bytesPerBlock);
		EXPECT_EQ(texture.BlockEdge(), c.blockEdge);
		EXPECT_EQ(GSTexture::IsCompressedFormat(c.format), c.blockEdge == 4);
		EXPECT_EQ(texture.BytesForWidth(5), c.bytesForWidth5);
		EXPECT_EQ(texture.PitchToPixels(16), c.pixelsOfPitch16);
		EXPECT_EQ(GSTexture::PitchToPixelsFor(c.format, 17), c.pixelsOfPitch17);
		EXPECT_EQ(texture.RegionBytes(6, 64), c.regionBytes6x64);
		EXPECT_EQ(GSTexture::AlignedUploadSize(5, 6, c.format, 64), c.uploadSize5x6);
		EXPECT_EQ(GSTexture::FormatNeedsSupportCheck(c.format), c.format == F::RGBA8 || c.format == F::R32F);
	}
}

TEST(GSTextureFormats, AFormatPastTheTableIsReportedAndCountsOneByte)
{
	const auto past = static_cast<GSTextureFormat>(15);
	AssertionCapture capture;
	EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(past), 1u);
	const BareTexture texture(past);
	EXPECT_EQ(texture.BytesForWidth(7), 7u);
	// One report comes from the direct call and one from BytesForWidth, which looks up the block
	// size itself. Another lookup inside it would change this count.
	ASSERT_EQ(capture.count(), 2u);
	EXPECT_EQ(capture.records()[0].message, "Invalid texture format");
	EXPECT_EQ(capture.records()[0].function, "GSTexture::GetCompressedBytesPerBlock");
}

TEST(GSTextureFormats, TransferLayoutAndRowPitchOfADownloadTexture)
{
	const BareDownloadTexture rgba(F::RGBA8, 256);
	const GSDownloadTexture::Layout layout = rgba.TransferLayout({4, 2, 12, 10});
	// 2 rows * 256 + 4 texels * 4 bytes = 528; each row holds (12 - 4) * 4 = 32 bytes.
	EXPECT_EQ(layout.offset, 528u);
	EXPECT_EQ(layout.rowBytes, 32u);
	EXPECT_EQ(layout.rows, 8u);
	// 5 texels take 20 bytes and round up to 32; 9 take 36 and round up to 64.
	EXPECT_EQ(rgba.AlignedRowPitch(5, 32), 32u);
	EXPECT_EQ(rgba.AlignedRowPitch(9, 32), 64u);

	// Blocks of 4x4 for the compressed formats: (4, 8) is block (1, 2).
	const BareDownloadTexture bc1(F::BC1, 64);
	// The right edge 13 is inside the fourth block, so columns 1 to 3 are copied: 3 blocks of 8
	// bytes. Rows 8 to 16 make 2 block rows.
	const GSDownloadTexture::Layout blocks = bc1.TransferLayout({4, 8, 13, 16});
	EXPECT_EQ(blocks.offset, 2u * 64 + 8);
	EXPECT_EQ(blocks.rowBytes, 3u * 8);
	EXPECT_EQ(blocks.rows, 2u);
}

class GSTextureMipmaps : public DeviceTest
{
};

TEST_F(GSTextureMipmaps, BuiltOnceForAChainOfAnUncompressedFormat)
{
	GSTexture* single = device.AllocateTexture(16, 16, 1, F::RGBA8, false);
	GSTexture* compressed = device.AllocateTexture(16, 16, 4, F::BC1, false);
	GSTexture* chain = device.AllocateTexture(16, 16, 4, F::RGBA8, false);
	ASSERT_TRUE(single && compressed && chain);
	EXPECT_TRUE(chain->MipmapsPending());

	// Neither call may reach the device: one texture has no level to fill, the other is block
	// compressed.
	single->BuildMipmapsOnce();
	compressed->BuildMipmapsOnce();
	EXPECT_EQ(device.CountCalls("BuildMipmaps"), 0u);
	chain->BuildMipmapsOnce();
	chain->BuildMipmapsOnce();
	EXPECT_EQ(device.CountCalls("BuildMipmaps"), 1u);
	EXPECT_FALSE(chain->MipmapsPending());

	// New level-0 contents ask for the chain again.
	const std::vector<uint8_t> pixels(16 * 16 * 4, 0x40);
	ASSERT_TRUE(chain->Upload({0, 0, 16, 16}, pixels.data(), 64, 0));
	EXPECT_TRUE(chain->MipmapsPending());
	chain->BuildMipmapsOnce();
	EXPECT_EQ(device.CountCalls("BuildMipmaps"), 2u);

	for (GSTexture* t : {single, compressed, chain})
		device.ReturnTextureToPool(t);
}

TEST_F(GSTextureMipmaps, TheNullDeviceAveragesTwoByTwoTexels)
{
	// A level count of -1 asks for the full chain: 4x2, 2x1 and 1x1.
	GSTexture* texture = device.AllocateTexture(4, 2, -1, F::RGBA8, false);
	ASSERT_NE(texture, nullptr);
	ASSERT_EQ(texture->Levels(), 3);
	// Averages round to the nearest whole number, with halves going up: 21.75 becomes 22 and
	// 150.25 becomes 150. In level 2 alpha is (255 + 0) / 2 = 127.5, stored as 128.
	const uint8_t pixels[2][16] = {
		{0, 10, 20, 255, 4, 10, 21, 255, 100, 0, 0, 0, 200, 0, 0, 0},
		{8, 10, 22, 255, 12, 10, 24, 255, 100, 0, 0, 0, 201, 0, 0, 0},
	};
	ASSERT_TRUE(texture->Upload({0, 0, 4, 2}, pixels, 16, 0));
	texture->BuildMipmapsOnce();

	// (0+4+8+12)/4 = 6, (20+21+22+24)/4 = 21.75, (100+200+100+201)/4 = 150.25.
	EXPECT_EQ(ReadBack(device, texture, 1), (std::vector<uint8_t>{6, 10, 22, 255, 150, 0, 0, 0}));
	// Level 2 (1x1) averages level 1's two texels (its edge texel counted twice).
	EXPECT_EQ(ReadBack(device, texture, 2), (std::vector<uint8_t>{78, 5, 11, 128}));
	delete texture;
}

class GSTextureSaveToImage : public DeviceTest
{
protected:
	TempDir dir;
	LogCapture log;

	// Hands the uploaded bytes back through pixels as tightly packed RGBA rows, which the tests
	// compare with the file. The result can be null, so callers check it first, and they return
	// the texture to the pool.
	GSTexture* RandomColourTexture(int32_t width, int32_t height, std::vector<uint8_t>& pixels)
	{
		std::mt19937 rng(12345);
		pixels.resize(static_cast<size_t>(width) * height * 4);
		for (uint8_t& byte : pixels)
			byte = static_cast<uint8_t>(rng());
		GSTexture* texture = device.FetchRenderTarget(width, height, F::RGBA8, false, false);
		EXPECT_TRUE(texture && texture->Upload({0, 0, width, height}, pixels.data(), static_cast<uint32_t>(width * 4), 0));
		return texture;
	}
};

TEST_F(GSTextureSaveToImage, ColourReadsBackEqualWithAlphaWhenAsked)
{
	std::vector<uint8_t> pixels;
	GSTexture* texture = RandomColourTexture(13, 7, pixels);
	ASSERT_NE(texture, nullptr);

	const std::string path = dir.file("colour.png");
	ASSERT_TRUE(texture->SaveToImage(path));
	const StoredPng png = ReadStoredPng(path);
	ASSERT_TRUE(png.ok);
	EXPECT_EQ(png.width, 13u);
	EXPECT_EQ(png.height, 7u);
	EXPECT_EQ(png.colourType, 2); // RGB
	for (uint32_t y = 0; y < 7; y++)
		for (uint32_t x = 0; x < 13; x++)
			for (uint32_t c = 0; c < 3; c++)
				ASSERT_EQ(png.Sample(x, y, c, 3), pixels[(y * 13 + x) * 4 + c]) << x << "," << y << "," << c;
	// The alpha file is written only with SaveAlpha on, which the second half of the test sets.
	EXPECT_FALSE(std::filesystem::exists(dir.file("colour_alpha.png")));

	OlvixConfig::GraphicsOptions options;
	options.SaveAlpha = true;
	device.SetOptions(options);
	const std::string withAlpha = dir.file("alpha.png");
	ASSERT_TRUE(texture->SaveToImage(withAlpha));
	// The suffix goes before the extension, so alpha.png gets a second file named alpha_alpha.png
	// beside the colour one.
	const StoredPng alpha = ReadStoredPng(dir.file("alpha_alpha.png"));
	ASSERT_TRUE(alpha.ok);
	EXPECT_EQ(alpha.colourType, 0); // grey
	for (uint32_t y = 0; y < 7; y++)
		for (uint32_t x = 0; x < 13; x++)
			ASSERT_EQ(alpha.Sample(x, y, 0, 1), pixels[(y * 13 + x) * 4 + 3]);
	EXPECT_TRUE(ReadStoredPng(withAlpha).ok);
	device.ReturnTextureToPool(texture);
}

TEST_F(GSTextureSaveToImage, DepthGoesThroughAPooledColourTarget)
{
	GSTexture* depth = device.FetchDepthStencil(3, 2, false, false);
	ASSERT_NE(depth, nullptr);
	// Z values 0x00102030 + n, as float depth.
	float depths[6];
	// Each step adds 1 to each of the low three bytes, up to 0x00152535 for n = 5. Such values fit
	// the 24 bits of a float's significand, and dividing by 2^32 changes only the exponent, so no
	// bit is lost on the way.
	for (uint32_t n = 0; n < 6; n++)
		depths[n] = static_cast<float>(static_cast<double>(0x00102030u + n * 0x010101u) / 4294967296.0);
	ASSERT_TRUE(depth->Upload({0, 0, 3, 2}, depths, 12, 0));
	// Drops the calls made while setting up, so the lists below hold only what SaveToImage did.
	device.ClearCalls();

	const std::string path = dir.file("depth.png");
	ASSERT_TRUE(depth->SaveToImage(path));
	EXPECT_EQ(device.CallTexts("MakeSurface"), std::vector<std::string>{"MakeSurface(2, 3, 2, 1, RGBA8) -> #2"});
	EXPECT_EQ(device.CallTexts("ConvertStretch"),
		std::vector<std::string>{"ConvertStretch(#1, (0,0,1,1), #2, (0,0,3,2), DEPTH32_TO_RGBA8[RGBA], nearest)"});
	// The colour target went back to the pool.
	EXPECT_EQ(device.PoolList(1).Size(), 1u);

	const StoredPng png = ReadStoredPng(path);
	ASSERT_TRUE(png.ok);
	for (uint32_t n = 0; n < 6; n++)
	{
		const uint32_t z = 0x00102030u + n * 0x010101u;
		// Red is the lowest byte: n = 0 gives red 0x30, green 0x20 and blue 0x10.
		EXPECT_EQ(png.Sample(n % 3, n / 3, 0, 3), z & 0xFF);
		EXPECT_EQ(png.Sample(n % 3, n / 3, 1, 3), (z >> 8) & 0xFF);
		EXPECT_EQ(png.Sample(n % 3, n / 3, 2, 3), (z >> 16) & 0xFF);
	}
	device.ReturnTextureToPool(depth);
}

TEST_F(GSTextureSaveToImage, SingleChannelIsGrey)
{
	GSTexture* texture = device.AllocateTexture(4, 2, 1, F::A8, false);
	ASSERT_NE(texture, nullptr);
	const uint8_t values[8] = {1, 2, 3, 4, 250, 251, 252, 253};
	ASSERT_TRUE(texture->Upload({0, 0, 4, 2}, values, 4, 0));
	ASSERT_TRUE(texture->SaveToImage(dir.file("single.png")));
	// A single-channel texture is not saved under the given name but with _R8I added before the
	// extension.
	const StoredPng png = ReadStoredPng(dir.file("single_R8I.png"));
	ASSERT_TRUE(png.ok);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(png.Sample(i % 4, i / 4, 0, 1), values[i]);
	device.ReturnTextureToPool(texture);
}

TEST_F(GSTextureSaveToImage, OtherFormatsAndFailedReadBacksWriteNothing)
{
	GSTexture* integer = device.AllocateTexture(4, 4, 1, F::R16UI, false);
	ASSERT_NE(integer, nullptr);
	EXPECT_FALSE(integer->SaveToImage(dir.file("integer.png")));
	EXPECT_TRUE(log.contains("Format 8 not saved to image"));
	// The format is refused before any read-back is set up. This has to be checked here, as the
	// colour part below does create download textures.
	EXPECT_EQ(device.CountCalls("MakeDownloadTexture"), 0u);

	std::vector<uint8_t> pixels;
	GSTexture* colour = RandomColourTexture(4, 4, pixels);
	ASSERT_NE(colour, nullptr);
	device.FailMakeDownloadTexture(1);
	EXPECT_FALSE(colour->SaveToImage(dir.file("nodownload.png")));
	device.FailDownloadMap(1);
	EXPECT_FALSE(colour->SaveToImage(dir.file("nomap.png")));
	const std::vector<std::string> lines = log.lines();
	// One line for each of the two failures, creating the download texture and mapping it.
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
				  [](const std::string& line) { return line.find("(GSTexture) DownloadTexture() failed.") != std::string::npos; }),
		2);

	// A depth texture whose colour target cannot be had.
	GSTexture* depth = device.FetchDepthStencil(5, 3, true, false);
	ASSERT_NE(depth, nullptr);
	device.FailMakeSurface(1, 2);
	EXPECT_FALSE(depth->SaveToImage(dir.file("nodepth.png")));
	EXPECT_TRUE(log.contains("Failed to allocate 5x3 texture for depth conversion"));

	EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
	// Every download texture went away again.
	EXPECT_EQ(device.CountCalls("DestroyDownloadTexture"), device.CountCalls("MakeDownloadTexture") - 1);
	for (GSTexture* t : {integer, colour, depth})
		device.ReturnTextureToPool(t);
}
