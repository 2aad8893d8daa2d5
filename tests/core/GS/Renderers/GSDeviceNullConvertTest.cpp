// The null device's CPU versions of the convert shaders the texture cache draws with, its index
// conversions and filtered downsample, and the recording device's fill of plain sprite draws.

#include "GSDeviceTestUtil.h"
#include "GSMemoryPatterns.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kvex::test;
using F = GSTextureFormat;
using S = GSConvertShader;

namespace
{
	// Tests take their surfaces through Target, which notes each one in textures, so that TearDown
	// can hand them back even when a failed ASSERT has ended the test body early.
	class GSDeviceNullConvert : public DeviceTest
	{
	protected:
		std::vector<GSTexture*> textures;

		GSTexture* Target(int32_t width, int32_t height, GSTextureFormat format)
		{
			// Depth surfaces come from a fetch of their own that takes no format, so D32FS8 has to
			// be told apart here; the other formats go through the render target fetch.
			GSTexture* t = format == F::D32FS8 ? device.FetchDepthStencil(width, height, true, true)
											   : device.FetchRenderTarget(width, height, format, true, true);
			textures.push_back(t);
			return t;
		}

		// The vector must hold width x height texels with no padding, and T must be as large as
		// one texel, since the pitch is width x sizeof(T). The function returns void because
		// ASSERT_TRUE needs that; a failure leaves Fill but not the test that called it.
		template <typename T>
		static void Fill(GSTexture* texture, const std::vector<T>& texels)
		{
			ASSERT_TRUE(texture->Upload({0, 0, texture->Width(), texture->Height()}, texels.data(),
				static_cast<uint32_t>(texture->Width() * sizeof(T)), 0));
		}

		// The source rectangle is in fractions of the texture and the destination in pixels, so
		// this draws the whole of one over the whole of the other. With surfaces of equal size
		// each pixel centre meets one texel centre, and a result pixel depends on a single source
		// texel.
		void Convert(GSTexture* from, GSTexture* to, GSConvertShader shader)
		{
			device.StretchRectWithShader(from, {0, 0, 1, 1}, to,
				{0, 0, static_cast<float>(to->Width()), static_cast<float>(to->Height())}, GSConvertStretchWord::Make(shader), false);
		}

		// An untextured draw of quads (four vertices, six indices each) into colour, scissored to
		// and drawn over the whole target, its positions in 1/16 pixel mapped to pixels with the
		// half-pixel offset the hardware renderer uses.
		static GSHardwareDrawConfig QuadDraw(GSTexture* colour, const std::vector<GSGuestVertex>& vertices,
			const std::vector<uint16_t>& indices)
		{
			const int32_t w = colour->Width(), h = colour->Height();
			GSHardwareDrawConfig config;
			config.color_target = colour;
			// The config keeps bare pointers into the caller's two vectors, so both must outlive
			// the draw and must not be resized before it.
			config.vertex_data = vertices.data();
			config.vertex_count = static_cast<uint32_t>(vertices.size());
			config.index_data = indices.data();
			config.index_count = static_cast<uint32_t>(indices.size());
			config.primitive_index_stride = 3;
			config.topology = GSDrawTopology::Triangle;
			config.ps.tfx = 4;
			config.colormask = GSWriteMask::RGBA;
			config.scissor_rect = {0, 0, w, h};
			config.drawarea = {0, 0, w, h};
			// For w = 64 a pixel is 16 position units, which the scale turns into 2/64 of a clip
			// space two wide. The offset falls short of 1 by 1/64, half a pixel, which puts
			// whole-pixel edges on pixel centres.
			config.cb_vs.vertex_scale = {2.0f / (16.0f * static_cast<float>(w)), 2.0f / (16.0f * static_cast<float>(h))};
			config.cb_vs.vertex_offset = {1.0f - 1.0f / static_cast<float>(w), 1.0f - 1.0f / static_cast<float>(h)};
			return config;
		}

		// The textures go back to the pool before the base class has its turn, because returning
		// them still needs the device.
		void TearDown() override
		{
			for (GSTexture* t : textures)
				device.ReturnTextureToPool(t);
			DeviceTest::TearDown();
		}
	};
} // namespace

// The surfaces are 129 texels wide so that texel a can carry alpha a for the whole range from 0 to
// 128.
TEST_F(GSDeviceNullConvert, AlphaCorrectionStretchesAlphaUpTo128AndBack)
{
	GSTexture* plain = Target(129, 1, F::RGBA8);
	GSTexture* corrected = Target(129, 1, F::RGBA8);
	GSTexture* back = Target(129, 1, F::RGBA8);
	std::vector<uint32_t> texels;
	for (uint32_t a = 0; a <= 128; a++)
		texels.push_back(a << 24 | 0x00306090u);
	Fill(plain, texels);
	Convert(plain, corrected, S::RTA_CORRECTION);
	Convert(corrected, back, S::RTA_DECORRECTION);
	const std::vector<uint8_t> up = ReadBack(device, corrected);
	const std::vector<uint8_t> down = ReadBack(device, back);
	for (uint32_t a = 0; a <= 128; a++)
	{
		// 1 becomes 2 (1.99 rounded), 64 becomes 128 (127.5, the one tie, rounded up) and 128
		// becomes 255. The stretch spreads neighbouring alphas almost two apart, so rounding on
		// the way back still finds the value it started from, as the last check of the loop asks.
		EXPECT_EQ(TexelWord(up, a) >> 24, static_cast<uint32_t>(std::lround(a * 255.0 / 128.0))) << a;
		EXPECT_EQ(TexelWord(up, a) & 0xFFFFFF, 0x306090u);
		EXPECT_EQ(TexelWord(down, a), texels[a]) << a;
	}
}

TEST_F(GSDeviceNullConvert, ReadBackFormsPackSixteenAndThirtyTwoBitPixels)
{
	// RGB5A1_TO_16_BITS: the top five bits of each byte and alpha's top bit.
	GSTexture* colour = Target(2, 1, F::RGBA8);
	GSTexture* packed = Target(2, 1, F::R16UI);
	Fill(colour, std::vector<uint32_t>{PackRGBA(0xF8, 0x08, 0x80, 0x80), PackRGBA(0x07, 0xFF, 0x10, 0x7F)});
	Convert(colour, packed, S::RGB5A1_TO_16_BITS);
	std::vector<uint8_t> bytes = ReadBack(device, packed);
	// 0xF8 >> 3 is 31, 0x08 >> 3 is 1 and 0x80 >> 3 is 16, placed at bits 0, 5 and 10; alpha 0x80
	// has its top bit set and gives 0x8000. In the second texel 0x07 loses all its bits and alpha
	// 0x7F, just under the limit, leaves bit 15 clear.
	EXPECT_EQ(bytes[0] | bytes[1] << 8, 31 | 1 << 5 | 16 << 10 | 0x8000);
	EXPECT_EQ(bytes[2] | bytes[3] << 8, 0 | 31 << 5 | 2 << 10);

	// Depth as its 32-bit Z, and as its low 16 bits.
	GSTexture* depth = Target(2, 1, F::D32FS8);
	GSTexture* wide = Target(2, 1, F::R32UI);
	GSTexture* narrow = Target(2, 1, F::R16UI);
	// Both Z values lie below 2^24, so a float holds them exactly and the integer read back can be
	// compared without a tolerance.
	Fill(depth, std::vector<float>{GSNullTexels::ZToDepth(0xABCDEF), GSNullTexels::ZToDepth(0x12345)});
	Convert(depth, wide, S::DEPTH32_TO_32_BITS);
	Convert(depth, narrow, S::DEPTH32_TO_16_BITS);
	bytes = ReadBack(device, wide);
	EXPECT_EQ(TexelWord(bytes, 0), 0xABCDEFu);
	EXPECT_EQ(TexelWord(bytes, 1), 0x12345u);
	bytes = ReadBack(device, narrow);
	EXPECT_EQ(bytes[0] | bytes[1] << 8, 0xCDEF);
	EXPECT_EQ(bytes[2] | bytes[3] << 8, 0x2345);
}

TEST_F(GSDeviceNullConvert, ColourClipResolveKeepsTheLowEightBits)
{
	GSTexture* clip = Target(3, 1, F::RGBA16F);
	GSTexture* frame = Target(3, 1, F::RGBA8);
	// Channels are given in 1/255 steps and may pass 1.0: 300 is stored as about 1.176. A half
	// float holds most of these quotients only nearly, so the pass has to round to the nearest
	// step before it drops the high bits.
	auto half = [](double value) { return GSNullTexels::FloatToHalf(static_cast<float>(value / 255.0)); };
	const std::vector<uint16_t> texels = {half(300), half(255), half(0), half(128), half(511), half(10), half(256), half(64),
		half(40), half(1), half(2), half(255)};
	ASSERT_TRUE(clip->Upload({0, 0, 3, 1}, texels.data(), 24, 0));
	Convert(clip, frame, S::COLCLIP_RESOLVE);
	const std::vector<uint8_t> bytes = ReadBack(device, frame);
	// 300 is 256 + 44 and comes out as 44, where a clamp would give 255. In the next texel 511
	// keeps 255 and 256 wraps to 0, while values up to 255 pass through unchanged.
	EXPECT_EQ(TexelWord(bytes, 0), PackRGBA(44, 255, 0, 128));
	EXPECT_EQ(TexelWord(bytes, 1), PackRGBA(255, 10, 0, 64));
	EXPECT_EQ(TexelWord(bytes, 2), PackRGBA(40, 1, 2, 255));
}

// Memory itself is the reference: a pattern is written in one format, its pixels are put in a
// texture as a target would hold them, and the converted texture must equal what the 8-bit reader
// finds at the same addresses.
TEST_F(GSDeviceNullConvert, IndexConversionsReadWhatThe8BitFormatReadsOfTheSameMemory)
{
	GSLocalMemory memory;
	std::memset(memory.vm8(), 0, GSLocalMemory::MemorySize);
	struct Case
	{
		uint32_t psm;
		GSSize size; // of the source buffer: four pages of either format
	};
	for (const Case c : {Case{GSPsm::C_32, {128, 64}}, Case{GSPsm::C_16, {128, 128}}, Case{GSPsm::C_16S, {128, 128}}})
	{
		SCOPED_TRACE(GSPsmName(c.psm));
		const GSRect area = {0, 0, c.size.width, c.size.height};
		FillBufferPattern(memory, {0, 2, c.psm}, area, 11);

		// The buffer as a target holds it: 32-bit pixels as they are, 16-bit ones expanded with
		// their top bit as alpha 0x80.
		GIFRegTEXA texa{};
		texa.TA1 = 0x80;
		std::vector<uint32_t> texels;
		for (int32_t y = 0; y < c.size.height; y++)
		{
			for (int32_t x = 0; x < c.size.width; x++)
			{
				const uint32_t pixel = GSPsmInfoFor(c.psm).readPixelXY(memory, x, y, 0, 2);
				texels.push_back(c.psm == GSPsm::C_32 ? pixel : GSLocalMemory::Expand16To32(pixel, texa));
			}
		}
		// The source is twice the buffer's size in both directions, standing for a target drawn at
		// scale 2, which is the 2.0f handed to IndexConvert. Each buffer pixel fills a 2 x 2
		// block, so a sample taken anywhere in the block reads the same value.
		GSTexture* source = Target(c.size.width * 2, c.size.height * 2, F::RGBA8);
		std::vector<uint32_t> scaled(texels.size() * 4);
		for (int32_t y = 0; y < c.size.height * 2; y++)
			for (int32_t x = 0; x < c.size.width * 2; x++)
				scaled[static_cast<size_t>(y) * c.size.width * 2 + x] = texels[static_cast<size_t>(y / 2) * c.size.width + x / 2];
		Fill(source, scaled);

		// The same memory as an 8-bit buffer two units wide covers 128 x (bytes / 128) texels.
		const int32_t rows = c.size.width * c.size.height * (c.psm == GSPsm::C_32 ? 4 : 2) / 128;
		// Either size case holds 32768 bytes (128 x 64 x 4 or 128 x 128 x 2), which makes 256 rows
		// of 128 one-byte texels.
		GSTexture* indices = Target(128, rows, F::RGBA8);
		device.IndexConvert(source, 2.0f, 0, 0, 2, c.psm, indices, 2);
		const std::vector<uint8_t> bytes = ReadBack(device, indices);
		for (int32_t y = 0; y < rows; y++)
		{
			for (int32_t x = 0; x < 128; x++)
			{
				const uint32_t expected = GSPsmInfoFor(GSPsm::P_8).readPixelXY(memory, x, y, 0, 2);
				// The index is expected in all four channels: multiplying by 0x01010101 turns 0x3C
				// into 0x3C3C3C3C.
				ASSERT_EQ(TexelWord(bytes, static_cast<size_t>(y) * 128 + x), expected * 0x01010101u) << x << "," << y;
			}
		}
	}
}

TEST_F(GSDeviceNullConvert, FilteredDownsamplesAverageBoxesFromTheClamp)
{
	GSTexture* source = Target(8, 4, F::RGBA8);
	GSTexture* half = Target(4, 2, F::RGBA8);
	std::vector<uint32_t> texels;
	for (uint32_t y = 0; y < 4; y++)
		for (uint32_t x = 0; x < 8; x++)
			texels.push_back(PackRGBA(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 40), 100, 255));
	Fill(source, texels);

	device.DownsampleFiltered(source, half, 2, 0, 0, {0, 0, 4, 2});
	std::vector<uint8_t> bytes = ReadBack(device, half);
	// Texel 0 averages columns 0 and 1 (red 0 and 20) and rows 0 and 1 (green 0 and 40). Texel 4 +
	// 3 is x 3, y 1 and averages columns 6 and 7 (120 and 140) with rows 2 and 3 (80 and 120).
	EXPECT_EQ(TexelWord(bytes, 0), PackRGBA(10, 20, 100, 255));
	EXPECT_EQ(TexelWord(bytes, 4 + 3), PackRGBA(130, 100, 100, 255));

	// No sample left of x 5: the first two columns read column 5 only.
	device.DownsampleFiltered(source, half, 2, 5, 0, {0, 0, 2, 1});
	bytes = ReadBack(device, half);
	EXPECT_EQ(TexelWord(bytes, 0), PackRGBA(100, 20, 100, 255));
	EXPECT_EQ(TexelWord(bytes, 1), PackRGBA(100, 20, 100, 255));
	EXPECT_EQ(TexelWord(bytes, 2), PackRGBA(90, 20, 100, 255)) << "outside the rectangle, as before";
}

// The expected picture is worked out per pixel from the rectangles, so the test covers the fill,
// the scissor, the write mask and the depth write in one comparison of the whole surface.
TEST_F(GSDeviceNullConvert, PlainSpriteDrawsAreFilledOnTheRecordingDevice)
{
	GSTexture* colour = Target(64, 32, F::RGBA8);
	GSTexture* depth = Target(64, 32, F::D32FS8);
	GSDevice::MarkColorClear(colour, 0x01020304);

	// Two quads, the second partly outside the scissor; vertex positions in 1/16 pixel.
	std::vector<GSGuestVertex> vertices(8);
	// Left, top, right and bottom in pixels. Bit 0 of the vertex number picks right over left and
	// bit 1 bottom over top, so vertices 1 and 2 are the ends of the diagonal that both triangles
	// of a quad share.
	const int32_t corners[2][4] = {{4, 2, 20, 10}, {30, 20, 70, 40}};
	for (int q = 0; q < 2; q++)
	{
		for (int i = 0; i < 4; i++)
		{
			GSGuestVertex& v = vertices[q * 4 + i];
			const int32_t x = (i & 1) ? corners[q][2] : corners[q][0];
			const int32_t y = (i & 2) ? corners[q][3] : corners[q][1];
			v.XY = static_cast<uint32_t>(x * 16) | static_cast<uint32_t>(y * 16) << 16;
			v.R = static_cast<uint8_t>(0x10 * (q + 1));
			v.G = 0x20;
			v.B = 0x30;
			v.A = 0x40;
			v.Z = 0x1000u * (q + 1);
		}
	}
	const std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
	GSHardwareDrawConfig config = QuadDraw(colour, vertices, indices);
	config.depth_target = depth;
	// Only red and alpha may change. The clear 0x01020304 has red in its low byte, so green 0x03
	// and blue 0x02 must still be there under the quads.
	config.colormask = GSWriteMask::R | GSWriteMask::A;
	config.depth.ztst = 1;
	config.depth.zwe = 1;
	// The second quad runs from x 30 to 70 and y 20 to 40; the scissor cuts it at x 48 and the
	// surface's height at y 32.
	config.scissor_rect = {0, 0, 48, 32};
	device.SubmitHwDraw(config);

	const std::vector<uint8_t> bytes = ReadBack(device, colour);
	const std::vector<uint8_t> z = ReadBack(device, depth);
	for (int32_t y = 0; y < 32; y++)
	{
		for (int32_t x = 0; x < 64; x++)
		{
			uint32_t expected = 0x01020304;
			uint32_t expectedZ = 0;
			if (x >= 4 && x < 20 && y >= 2 && y < 10)
				expected = PackRGBA(0x10, 0x03, 0x02, 0x40), expectedZ = 0x1000;
			else if (x >= 30 && x < 48 && y >= 20)
				expected = PackRGBA(0x20, 0x03, 0x02, 0x40), expectedZ = 0x2000;
			const size_t i = static_cast<size_t>(y) * 64 + x;
			ASSERT_EQ(TexelWord(bytes, i), expected) << x << "," << y;
			ASSERT_EQ(GSNullTexels::DepthToZ(TexelFloat(z, i)), expectedZ) << x << "," << y;
		}
	}

	// A textured draw is not filled.
	GSDevice::MarkColorClear(colour, 0);
	// The draw is otherwise the one that was filled before, so pixel (5, 5), inside the first
	// quad, would change if the texture setting were ignored.
	config.ps.tfx = 1;
	device.SubmitHwDraw(config);
	EXPECT_EQ(TexelWord(ReadBack(device, colour), 5 * 64 + 5), 0u);
}

TEST_F(GSDeviceNullConvert, FilledQuadsFollowTheFramesFormatAndTheGpusSubpixelGrid)
{
	struct Case
	{
		const char* name;
		uint32_t dstFmt;
		bool rtaCorrection;
		uint8_t alpha;
		uint32_t expected;
	};
	// With a 16-bit frame each colour byte loses its low three bits: 0x13 becomes 0x10, 0x37
	// becomes 0x30 and 0x5D becomes 0x58. Alphas 0x7F and 0x81 sit on either side of the bit that
	// decides between 0 and 0xFF.
	const Case cases[] = {
		{"32-bit frame", GSPsColorFormat::Bits32, false, 0x7F, PackRGBA(0x13, 0x37, 0x5D, 0x7F)},
		// Five bits a channel and the top bit of alpha, which alpha correction holds as 1.0.
		{"16-bit frame, alpha below 128", GSPsColorFormat::Bits16, true, 0x7F, PackRGBA(0x10, 0x30, 0x58, 0x00)},
		{"16-bit frame, alpha 128 and over", GSPsColorFormat::Bits16, true, 0x81, PackRGBA(0x10, 0x30, 0x58, 0xFF)},
	};
	// 224 rows: the vertex constants are not exact in float, and the quad's edges fall on pixel
	// centres, which a GPU's subpixel grid settles by its fill rule.
	constexpr int32_t W = 256, H = 224;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSTexture* colour = Target(W, H, F::RGBA8);
		GSDevice::MarkColorClear(colour, 0);
		std::vector<GSGuestVertex> vertices(4);
		for (int i = 0; i < 4; i++)
		{
			GSGuestVertex& v = vertices[i];
			v.XY = static_cast<uint32_t>(((i & 1) ? 33 : 20) * 16) | static_cast<uint32_t>(((i & 2) ? 60 : 9) * 16) << 16;
			v.R = 0x13;
			v.G = 0x37;
			v.B = 0x5D;
			v.A = c.alpha;
		}
		const std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 3};
		GSHardwareDrawConfig config = QuadDraw(colour, vertices, indices);
		config.ps.dst_fmt = c.dstFmt;
		config.ps.rta_correction = c.rtaCorrection;
		device.SubmitHwDraw(config);

		const std::vector<uint8_t> bytes = ReadBack(device, colour);
		for (int32_t y = 0; y < H; y++)
		{
			for (int32_t x = 0; x < W; x++)
			{
				// Left and top edges belong to the quad, right and bottom ones do not, so it
				// covers 13 x 51 pixels. An error of one pixel at an edge fails the comparison,
				// since the background is checked too.
				const bool inside = x >= 20 && x < 33 && y >= 9 && y < 60;
				ASSERT_EQ(TexelWord(bytes, static_cast<size_t>(y) * W + x), inside ? c.expected : 0u) << x << "," << y;
			}
		}
	}
}
