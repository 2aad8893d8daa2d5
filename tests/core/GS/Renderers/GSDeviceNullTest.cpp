/*
 * Checks the null device's textures and stretches on the CPU, and the recording device's scripted
 * answers, by comparing bytes. Most tests put known texels into a surface, run one device call and
 * read the result back, against values worked out by hand or by a second calculation in the test.
 * Clears are marked on a surface and may stay pending until something reads or writes it, so
 * several tests look at the state as well as the texels. Surfaces fetched from the pool are
 * returned to it, while those made with MakeSurface are deleted by the test.
 */
#include "GSDeviceTestUtil.h"

#include "core/GS/Renderers/Null/GSNullTexels.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using F = GSTextureFormat;
using S = GSConvertShader;

namespace
{
	// The helpers hand out pooled surfaces without keeping track of them, so each test returns its
	// own at the end.
	class GSDeviceNullTest : public DeviceTest
	{
	protected:
		// An RGBA8 target holding the given texels, row by row.
		GSTexture* ColourTexture(int32_t width, int32_t height, const std::vector<uint32_t>& texels)
		{
			GSTexture* t = device.FetchRenderTarget(width, height, F::RGBA8, false, true);
			// EXPECT and not ASSERT, because ASSERT can only be used in a function that returns
			// void; a failed upload is reported and the test goes on with the texture.
			EXPECT_TRUE(t->Upload({0, 0, width, height}, texels.data(), static_cast<uint32_t>(width * 4), 0));
			return t;
		}

		// Meant for formats of four bytes a texel: the bytes read back are cut into words in row
		// order, so texel (x, y) is at y * width + x.
		std::vector<uint32_t> Texels(GSTexture* t)
		{
			const std::vector<uint8_t> bytes = ReadBack(device, t);
			std::vector<uint32_t> words(bytes.size() / 4);
			for (size_t i = 0; i < words.size(); i++)
				words[i] = TexelWord(bytes, i);
			return words;
		}

		GSTexture* DepthTexture(int32_t width, int32_t height, const std::vector<float>& depths)
		{
			GSTexture* t = device.FetchDepthStencil(width, height, false, true);
			EXPECT_TRUE(t->Upload({0, 0, width, height}, depths.data(), static_cast<uint32_t>(width * 4), 0));
			return t;
		}
	};

	// Z is a fraction of 2^32. The division is done in double and rounded once to float, so a Z
	// below 2^24 stays exact, while a longer one moves to the nearest value with 24 significant
	// bits.
	float Depth(uint32_t z)
	{
		return static_cast<float>(z / 4294967296.0);
	}
} // namespace

TEST(GSDeviceNull, IsAHeadlessDeviceWithoutOptionalFeatures)
{
	GSDeviceNull null;
	EXPECT_EQ(null.Name(), "Null");
	EXPECT_EQ(null.ApiKind(), GSRenderAPI::None);
	EXPECT_STREQ(GSRenderAPIName(null.ApiKind()), "None");
	EXPECT_FALSE(null.IsOpenGLApi());
	EXPECT_FALSE(null.OwnsSurface());
	EXPECT_EQ(null.MaxTextureSize(), 8192u);
	const GSDeviceFeatures& features = null.Features();
	// The flags are joined with ||, so one optional feature being on is enough to fail the check.
	EXPECT_FALSE(features.vs_expand || features.primitive_id || features.texture_barrier || features.framebuffer_fetch ||
				 features.prefer_fresh_textures || features.cas_sharpening || features.depth_feedback || features.rov);
	EXPECT_TRUE(null.Initialise(GSVSyncMode::FIFO, true));
	EXPECT_EQ(null.VSyncMode(), GSVSyncMode::FIFO);
	EXPECT_TRUE(null.PresentThrottle());
	EXPECT_EQ(null.BeginPresent(false), GSDevice::PresentResult::Ok);
	EXPECT_EQ(null.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
	EXPECT_FALSE(null.EnableGpuTiming(true));
	EXPECT_EQ(null.TakeGpuTime(), 0.0f);
	null.Teardown();
	// A remainder of 0 means an alignment of 32 bytes or a multiple of it, asked of the recording
	// device as well as of the null device.
	EXPECT_EQ(alignof(GSDeviceNull) % 32, 0u);
	EXPECT_EQ(alignof(RecordingDevice) % 32, 0u);
}

TEST_F(GSDeviceNullTest, UploadMapAndReadBackKeepTheBytesOfEveryFormat)
{
	// A fixed seed gives the same bytes on each run, so a failure can be repeated.
	std::mt19937 rng(7);
	for (uint32_t index = 1; index < GSTextureFormatCount; index++)
	{
		const auto format = static_cast<GSTextureFormat>(index);
		SCOPED_TRACE(FormatName(format));
		// 12 x 8 is a whole number of 4 x 4 blocks, so the same size serves compressed and plain
		// formats.
		GSTexture* t = device.MakeSurface(0, 12, 8, 1, format);
		ASSERT_NE(t, nullptr);
		// RGBA8 has rows of 48 bytes and 8 of them; BC7, with 16 bytes for each 4 x 4 block, also
		// has 48 bytes but only 2 rows. Sizes are therefore counted in block rows from here on,
		// not in pixel rows.
		const uint32_t rowBytes = t->BytesForWidth(12);
		const uint32_t rows = GSTexture::BlocksForPixels(format, 8);
		const uint32_t pitch = rowBytes + 12; // padding that must not reach the texture
		std::vector<uint8_t> upload(static_cast<size_t>(pitch) * rows);
		for (uint8_t& b : upload)
			b = static_cast<uint8_t>(rng());
		ASSERT_TRUE(t->Upload({0, 0, 12, 8}, upload.data(), pitch, 0));

		std::vector<uint8_t> expected;
		// The expected bytes leave out the 12 of padding after each row, since a read-back is
		// compared as rows packed without gaps.
		for (uint32_t row = 0; row < rows; row++)
			expected.insert(expected.end(), upload.begin() + row * pitch, upload.begin() + row * pitch + rowBytes);
		ASSERT_EQ(ReadBack(device, t), expected);

		// Map a rectangle on block boundaries, write it, and see exactly it change.
		const GSRect rect = {4, 4, 12, 8};
		GSTextureMapping mapping;
		ASSERT_TRUE(t->Map(mapping, &rect, 0));
		const uint32_t mappedRowBytes = t->BytesForWidth(8);
		const uint32_t mappedRows = GSTexture::BlocksForPixels(format, 4);
		const uint32_t firstRow = GSTexture::BlocksForPixels(format, 4);
		const uint32_t firstByte = t->BytesForWidth(4);
		for (uint32_t row = 0; row < mappedRows; row++)
		{
			for (uint32_t b = 0; b < mappedRowBytes; b++)
			{
				const uint8_t value = static_cast<uint8_t>(rng());
				// mapping.bits points at the rectangle's first byte, not the texture's, and rows
				// are mapping.pitch apart. The same value goes into expected at its place in the
				// whole texture, so a write that strays outside the rectangle shows up too.
				mapping.bits[row * mapping.pitch + b] = value;
				expected[(firstRow + row) * rowBytes + firstByte + b] = value;
			}
		}
		// The mapping has to be closed before the read-back that checks what was written through
		// it.
		t->Unmap();
		EXPECT_EQ(ReadBack(device, t), expected);

		// Rectangles outside the texture, or off block boundaries, are refused.
		EXPECT_FALSE(t->Upload({8, 0, 16, 4}, upload.data(), pitch, 0));
		// This rectangle would fit; it is refused for level 1, as the texture was made with a
		// single level. The Map below is refused for the same reason.
		EXPECT_FALSE(t->Upload({0, 0, 4, 4}, upload.data(), pitch, 1));
		EXPECT_FALSE(t->Map(mapping, &rect, 1));
		if (GSTexture::IsCompressedFormat(format))
		{
			EXPECT_FALSE(t->Upload({2, 0, 6, 4}, upload.data(), pitch, 0));
		}
		// MakeSurface hands the surface straight to its caller, so it is deleted here and never
		// enters the pool.
		delete t;
	}
}

TEST_F(GSDeviceNullTest, ClearedTargetsReadTheirClearValue)
{
	GSTexture* rgba = device.FetchRenderTarget(3, 3, F::RGBA8, true, true);
	GSDevice::MarkColorClear(rgba, PackRGBA(0x20, 0x40, 0xFF, 0x80));
	EXPECT_EQ(Texels(rgba), std::vector<uint32_t>(9, PackRGBA(0x20, 0x40, 0xFF, 0x80)));

	GSTexture* wide = device.FetchRenderTarget(2, 1, F::RGBA16, true, true);
	GSDevice::MarkColorClear(wide, PackRGBA(1, 2, 255, 0));
	const std::vector<uint8_t> wideBytes = ReadBack(device, wide);
	const std::vector<uint8_t> wideTexel = {1, 1, 2, 2, 255, 255, 0, 0}; // each byte x 257, little-endian
	EXPECT_EQ(std::vector<uint8_t>(wideBytes.begin(), wideBytes.begin() + 8), wideTexel);

	GSTexture* depth = device.FetchDepthStencil(2, 2, true, true);
	GSDevice::MarkDepthClear(depth, 0.75f);
	// A colour target of format R32F can stand in for depth and take a depth clear. The value -2.5
	// shows that it is kept as a plain float and not held to the range from 0 to 1.
	GSTexture* depthColour = device.FetchRenderTarget(2, 2, F::R32F, true, true);
	GSDevice::MarkDepthClear(depthColour, -2.5f);
	const std::vector<uint8_t> d = ReadBack(device, depth);
	const std::vector<uint8_t> dc = ReadBack(device, depthColour);
	for (size_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(TexelFloat(d, i), 0.75f);
		EXPECT_EQ(TexelFloat(dc, i), -2.5f);
	}

	// A partial upload keeps the clear around it; undefined contents read as poison.
	GSDevice::MarkColorClear(rgba, PackRGBA(9, 9, 9, 9));
	const uint32_t one = PackRGBA(1, 2, 3, 4);
	ASSERT_TRUE(rgba->Upload({1, 1, 2, 2}, &one, 4, 0));
	std::vector<uint32_t> expected(9, PackRGBA(9, 9, 9, 9));
	expected[4] = one;
	EXPECT_EQ(Texels(rgba), expected);
	// The clear value no longer counts after this, so what the upload does not cover must read as
	// 0xCD bytes and not as the earlier 9s. The upload also moves the surface on to Defined.
	GSDevice::MarkInvalidated(rgba);
	ASSERT_TRUE(rgba->Upload({1, 1, 2, 2}, &one, 4, 0));
	std::fill(expected.begin(), expected.end(), 0xCDCDCDCDu);
	expected[4] = one;
	EXPECT_EQ(Texels(rgba), expected);
	EXPECT_EQ(rgba->State(), GSTextureState::Defined);

	for (GSTexture* t : {rgba, wide, depth, depthColour})
		device.ReturnTextureToPool(t);
}

TEST_F(GSDeviceNullTest, CopyWithAPartialWriteMaskKeepsTheOtherChannels)
{
	GSTexture* source = ColourTexture(2, 1, {PackRGBA(100, 110, 120, 130), PackRGBA(200, 210, 220, 230)});
	GSTexture* destination = ColourTexture(2, 1, {PackRGBA(1, 2, 3, 4), PackRGBA(5, 6, 7, 8)});
	// The four flags are red, green, blue and alpha. Red and blue come from the source here; the
	// next call writes the other two, and the full source colour then shows that it left the first
	// pair alone.
	device.StretchRectMasked(source, {0, 0, 1, 1}, destination, {0, 0, 2, 1}, true, false, true, false, 32, 32);
	EXPECT_EQ(Texels(destination), (std::vector<uint32_t>{PackRGBA(100, 2, 120, 4), PackRGBA(200, 6, 220, 8)}));
	device.StretchRectMasked(source, {0, 0, 1, 1}, destination, {0, 0, 2, 1}, false, true, false, true, 32, 32);
	EXPECT_EQ(Texels(destination), (std::vector<uint32_t>{PackRGBA(100, 110, 120, 130), PackRGBA(200, 210, 220, 230)}));

	// The transparency filter draws colour as sampled and alpha opaque.
	device.StretchRectWithShader(source, {0, 0, 1, 1}, destination, {0, 0, 2, 1},
		GSConvertStretchWord::Make(S::TRANSPARENCY_FILTER), false);
	EXPECT_EQ(Texels(destination), (std::vector<uint32_t>{PackRGBA(100, 110, 120, 255), PackRGBA(200, 210, 220, 255)}));
	device.ReturnTextureToPool(source);
	device.ReturnTextureToPool(destination);
}

TEST_F(GSDeviceNullTest, StretchesSampleNearestOrBilinearAtPixelCentres)
{
	// Multiples of 16, so that every weighted sum below is a whole byte.
	const uint32_t a = PackRGBA(0, 16, 32, 240), b = PackRGBA(160, 48, 0, 128), c = PackRGBA(32, 240, 64, 0),
				   d = PackRGBA(240, 0, 192, 64);
	GSTexture* source = ColourTexture(2, 2, {a, b, c, d});
	GSTexture* destination = device.FetchRenderTarget(4, 4, F::RGBA8, false, true);

	// The test's own bilinear weights: texel coordinate (x + 0.5) / 2 - 0.5, edges clamped.
	const auto channel = [](uint32_t texel, int i) { return static_cast<double>((texel >> (8 * i)) & 0xFF); };
	const uint32_t texels[2][2] = {{a, b}, {c, d}};
	std::vector<uint32_t> bilinear(16), nearest(16);
	for (int y = 0; y < 4; y++)
	{
		for (int x = 0; x < 4; x++)
		{
			// Pixel 0 gives -0.25, which lies between texels -1 and 0; at() clamps both to texel
			// 0, so the border repeats the edge colour. Pixel 1 gives 0.25, hence weights of 3/4
			// and 1/4.
			const double tx = (x + 0.5) / 2.0 - 0.5, ty = (y + 0.5) / 2.0 - 0.5;
			const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
			const double wx = tx - x0, wy = ty - y0;
			const auto at = [&](int px, int py) { return texels[std::clamp(py, 0, 1)][std::clamp(px, 0, 1)]; };
			uint32_t value = 0;
			for (int i = 0; i < 4; i++)
			{
				const double top = channel(at(x0, y0), i) * (1 - wx) + channel(at(x0 + 1, y0), i) * wx;
				const double bottom = channel(at(x0, y0 + 1), i) * (1 - wx) + channel(at(x0 + 1, y0 + 1), i) * wx;
				value |= static_cast<uint32_t>(std::lround(top * (1 - wy) + bottom * wy)) << (8 * i);
			}
			bilinear[y * 4 + x] = value;
			nearest[y * 4 + x] = texels[y / 2][x / 2];
		}
	}

	device.StretchToRect(source, destination, true, 32, 32);
	EXPECT_EQ(Texels(destination), bilinear);
	// Pixel 5 is x 1, y 1. Its red is 0 + 30 + 6 + 15 = 51. The check guards the loop above, which
	// would otherwise be the only source of the expected values.
	EXPECT_EQ(bilinear[5], PackRGBA(51, 63, 42, 163)); // one worked out by hand: 9/16 a + 3/16 b + 3/16 c + 1/16 d
	device.StretchToRect(source, destination, false, 32, 32);
	EXPECT_EQ(Texels(destination), nearest);

	// Only pixels whose centres lie inside the rectangle are drawn.
	GSDevice::MarkColorClear(destination, 0);
	// Of the centres 0.5, 1.5, 2.5 and 3.5, x keeps only 1.5, as 2.5 lies on the right edge and is
	// left out; y keeps 1.5 and 2.5. The source rectangle covers just the top left texel, so both
	// pixels take colour a.
	device.StretchRectWithShader(source, {0, 0, 0.5f, 0.5f}, destination, {0.6f, 1.4f, 2.5f, 2.6f},
		GSConvertStretchWord::Make(S::COPY), false);
	std::vector<uint32_t> partial(16, 0);
	partial[1 * 4 + 1] = partial[2 * 4 + 1] = a;
	EXPECT_EQ(Texels(destination), partial);

	device.ReturnTextureToPool(source);
	device.ReturnTextureToPool(destination);
}

TEST_F(GSDeviceNullTest, DepthAndColourConvertBothWays)
{
	// Z values below 2^24 are exact as float depth, so 32-bit colour survives the round trip.
	const std::vector<uint32_t> colours = {PackRGBA(0x12, 0x34, 0x56, 0), PackRGBA(0xFF, 0xFF, 0xFF, 0), PackRGBA(1, 0, 0, 0),
		PackRGBA(0, 0, 0, 0)};
	GSTexture* colour = ColourTexture(2, 2, colours);
	GSTexture* depth = device.FetchDepthStencil(2, 2, false, true);
	GSTexture* back = device.FetchRenderTarget(2, 2, F::RGBA8, false, true);

	device.StretchToRect(colour, depth, false, 32, 32);
	const std::vector<uint8_t> depths = ReadBack(device, depth);
	// Red is the lowest byte of the Z word, so the bytes 0x12, 0x34, 0x56 make 0x563412.
	EXPECT_EQ(TexelFloat(depths, 0), Depth(0x563412));
	EXPECT_EQ(TexelFloat(depths, 1), Depth(0xFFFFFF));
	device.StretchToRect(depth, back, false, 32, 32);
	EXPECT_EQ(Texels(back), colours);

	// 24 bits: alpha is neither read into depth nor written back.
	GSTexture* withAlpha = ColourTexture(2, 2, {PackRGBA(1, 2, 3, 0xEE), 0, 0, 0});
	device.StretchToRect(withAlpha, depth, false, 32, 24);
	EXPECT_EQ(TexelFloat(ReadBack(device, depth), 0), Depth(0x030201));
	// Alpha 0x77 is put in first so that a 24-bit write that touched alpha could be noticed. The
	// temporary vector lives until the whole statement ends, which is long enough for the upload
	// to read from it.
	ASSERT_TRUE(back->Upload({0, 0, 2, 2}, std::vector<uint32_t>(4, PackRGBA(9, 9, 9, 0x77)).data(), 8, 0));
	device.StretchToRect(depth, back, false, 32, 24);
	EXPECT_EQ(Texels(back)[0], PackRGBA(1, 2, 3, 0x77));

	// 16-bit colour data: 5 bits at the top of each colour byte and alpha 0x80 or 0.
	const std::vector<uint32_t> rgb5a1 = {PackRGBA(0xF8, 0x08, 0x80, 0x80), PackRGBA(0x10, 0xF8, 0x00, 0x00),
		PackRGBA(0, 0, 0xF8, 0x80), PackRGBA(0x28, 0x50, 0x78, 0)};
	GSTexture* packed = ColourTexture(2, 2, rgb5a1);
	device.StretchToRect(packed, depth, false, 16, 16);
	// The fields come to 0x001F, 0x0020, 0x4000 and 0x8000, or 0xC03F together. The colour bytes
	// used here are multiples of 8, so dropping their low three bits loses nothing and the way
	// back is exact.
	EXPECT_EQ(TexelFloat(ReadBack(device, depth), 0), Depth(0x1F | (0x01 << 5) | (0x10 << 10) | 0x8000));
	device.StretchToRect(depth, back, false, 16, 16);
	EXPECT_EQ(Texels(back), rgb5a1);

	// A 24-bit depth buffer keeps the low 24 bits of the 32-bit word (as float, 0x12345678 is
	// 0x12345680).
	GSTexture* deep = DepthTexture(1, 1, {Depth(0x12345678)});
	GSTexture* shallow = device.FetchDepthStencil(1, 1, false, true);
	device.StretchToRect(deep, shallow, false, 32, 24);
	// The float nearest 0x12345678 is 0x12345680, as floats are 32 apart at that size. Cutting off
	// the top byte then leaves 0x345680.
	EXPECT_EQ(TexelFloat(ReadBack(device, shallow), 0), Depth(0x345680));

	for (GSTexture* t : {colour, depth, back, withAlpha, packed, deep, shallow})
		device.ReturnTextureToPool(t);
}

TEST_F(GSDeviceNullTest, ConversionsToDepthFilterTheConvertedValues)
{
	// Z 0x00FF and 0x0100: halfway is 255.5, where filtering the bytes would give 0x0180.
	GSTexture* colour = ColourTexture(2, 1, {PackRGBA(0xFF, 0, 0, 0), PackRGBA(0, 1, 0, 0)});
	GSTexture* depth = device.FetchDepthStencil(3, 1, false, true);
	const GSStretchRect entry = {{0, 0, 1, 1}, {0, 0, 3, 1}, colour, true, GSWriteMask::RGBA};
	// Three pixels over two texels put the middle centre at texel coordinate 1.5 x 2 / 3 - 0.5 =
	// 0.5, exactly halfway, while the outer two clamp to an end texel. WithDepthTarget makes the
	// pass convert the texels first and blend the Z values after.
	device.StretchRectBatch(std::span(&entry, 1), depth,
		GSConvertStretchWord::Make(S::RGBA8_TO_DEPTH16).WithDepthTarget(true));
	const std::vector<uint8_t> filtered = ReadBack(device, depth);
	EXPECT_EQ(TexelFloat(filtered, 0), Depth(0xFF));
	EXPECT_EQ(TexelFloat(filtered, 1), static_cast<float>(255.5 / 4294967296.0));
	EXPECT_EQ(TexelFloat(filtered, 2), Depth(0x100));

	// Without bit 17 the same shader takes the nearest texel even when the sampler is linear.
	device.CopyStretched(colour, {0, 0, 1, 1}, depth, {0, 0, 3, 1}, true, 32, 16);
	// The middle pixel's centre falls on the border between the texels, at 1.0, and nearest
	// sampling takes the right-hand one, Z 0x100.
	EXPECT_EQ(TexelFloat(ReadBack(device, depth), 1), Depth(0x100));
	device.ReturnTextureToPool(colour);
	device.ReturnTextureToPool(depth);
}

TEST_F(GSDeviceNullTest, CopyRegionCopiesTexelsOrPassesAClearOn)
{
	GSTexture* source = ColourTexture(4, 4, std::vector<uint32_t>(16, PackRGBA(1, 1, 1, 1)));
	GSTexture* destination = ColourTexture(4, 4, std::vector<uint32_t>(16, PackRGBA(2, 2, 2, 2)));
	ASSERT_TRUE(source->Upload({1, 1, 3, 3}, std::vector<uint32_t>(4, PackRGBA(7, 7, 7, 7)).data(), 8, 0));
	// Two texels of row 1 go to x 0, y 3, which are entries 12 and 13 of a 4 x 4 surface.
	device.CopyRegion(source, destination, {1, 1, 3, 2}, 0, 3);
	std::vector<uint32_t> expected(16, PackRGBA(2, 2, 2, 2));
	expected[12] = expected[13] = PackRGBA(7, 7, 7, 7);
	EXPECT_EQ(Texels(destination), expected);

	// A pending clear over the whole destination replaces the copy.
	GSDevice::MarkColorClear(source, PackRGBA(5, 5, 5, 5));
	device.CopyRegion(source, destination, {0, 0, 4, 4}, 0, 0);
	// The state is checked before any read-back, since reading might carry the clear out and hide
	// that it was only passed on.
	EXPECT_EQ(destination->State(), GSTextureState::ClearPending);
	EXPECT_EQ(destination->ClearColor(), PackRGBA(5, 5, 5, 5));
	// Over a part of it, the clear is performed and copied.
	GSDevice::MarkColorClear(destination, PackRGBA(3, 3, 3, 3));
	// Entry 10 is x 2, y 2. The copy covers one texel, so the destination's own pending clear has
	// to be carried out as well, or the 3s around it would be lost.
	device.CopyRegion(source, destination, {0, 0, 1, 1}, 2, 2);
	expected.assign(16, PackRGBA(3, 3, 3, 3));
	expected[10] = PackRGBA(5, 5, 5, 5);
	EXPECT_EQ(Texels(destination), expected);

	// Unlike formats and rectangles past the edge copy nothing.
	LogCapture log;
	GSTexture* small = device.FetchRenderTarget(4, 4, F::RGBA16, true, true);
	device.CopyRegion(destination, small, {0, 0, 2, 2}, 0, 0);
	// Two texels from x 3 and y 3 would end at 5 on a surface of 4. The source's clear must still
	// be what it reads afterwards.
	device.CopyRegion(destination, source, {0, 0, 2, 2}, 3, 3);
	EXPECT_EQ(small->State(), GSTextureState::ClearPending);
	EXPECT_EQ(Texels(source), std::vector<uint32_t>(16, PackRGBA(5, 5, 5, 5)));
	EXPECT_TRUE(log.contains("Null device: copies between unlike formats"));

	for (GSTexture* t : {source, destination, small})
		device.ReturnTextureToPool(t);
}

TEST_F(GSDeviceNullTest, SizesBeyondMemoryAreRefusedNotWrapped)
{
	LogCapture log;
	// 2^24 x 2^24 texels of 8 bytes: 2^51 bytes, which wraps to 0 in 32 bits and which no system
	// gives.
	device.SetMaxTextureSize(1u << 24);
	EXPECT_EQ(device.MakeSurface(KindRenderTarget, 1 << 24, 1 << 24, 1, F::RGBA16F), nullptr);
	// A side of 2^24 has a full chain of 25 levels, so the level count is valid and the size alone
	// is the reason for the refusal.
	EXPECT_EQ(device.MakeSurface(0, 1 << 24, 1 << 24, 25, F::BC7), nullptr);
	EXPECT_EQ(device.MakeDownloadTexture(1u << 24, 1u << 24, F::RGBA16F), nullptr);
	// The pool goes through its purge and retry, then answers null.
	device.ReturnTextureToPool(device.FetchRenderTarget(4, 4, F::RGBA8, false, true));
	// One small surface was just put in the pool so that the purge has something to free. The
	// failed fetch therefore leaves the pool empty, which the count below checks.
	EXPECT_EQ(device.FetchRenderTarget(1 << 24, 1 << 24, F::RGBA16F, false, true), nullptr);
	EXPECT_TRUE(log.contains("texture after purging pool."));
	EXPECT_EQ(device.PooledTextureCount(), 0u);

	// Descriptions no API accepts.
	device.SetMaxTextureSize(64);
	EXPECT_EQ(device.MakeSurface(0, 65, 1, 1, F::RGBA8), nullptr);
	EXPECT_EQ(device.MakeSurface(0, 0, 1, 1, F::RGBA8), nullptr);
	EXPECT_EQ(device.MakeSurface(0, 16, 16, 6, F::RGBA8), nullptr); // a chain of 16 has 5 levels
	EXPECT_EQ(device.MakeSurface(0, 16, 16, 0, F::RGBA8), nullptr);
	EXPECT_EQ(device.MakeSurface(0, 16, 16, 1, F::Invalid), nullptr);
	EXPECT_EQ(device.MakeSurface(0, 16, 16, 1, static_cast<GSTextureFormat>(15)), nullptr);
	// The levels are 16, 8, 4, 2 and 1, so five is the longest chain accepted, next to the refusal
	// of six above.
	GSTexture* chain = device.MakeSurface(0, 16, 16, 5, F::RGBA8);
	EXPECT_NE(chain, nullptr);
	delete chain;
	// Refused surfaces must not be counted, and the purged and deleted ones must have been taken
	// off the count.
	EXPECT_EQ(device.LiveTextureCount(), 0u);
}

TEST(GSNullTexels, HalfFloatsRoundToNearestEven)
{
	struct Case
	{
		float value;
		uint16_t half;
	};
	// 65504 is the largest finite half. 65520 lies midway to 65536 and, as 0x7BFF is odd, rounds
	// up to infinity. 2^-24 is the smallest half above zero: half of it ties down to 0, and one
	// and a half times it ties up to 2. 2^-14 is the smallest normal value.
	const Case cases[] = {
		{0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00},
		{1.0f + 1.0f / 2048, 0x3C00}, // a tie goes to the even mantissa
		{1.0f + 3.0f / 2048, 0x3C02}, // and here up to the even one
		{std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0000}, {std::ldexp(3.0f, -25), 0x0002},
		{std::ldexp(1.0f, -14), 0x0400}, {INFINITY, 0x7C00},
	};
	for (const Case& c : cases)
		EXPECT_EQ(GSNullTexels::FloatToHalf(c.value), c.half) << c.value;
	// A NaN equals nothing, itself included, so it is tested with isnan and not compared.
	EXPECT_TRUE(std::isnan(GSNullTexels::HalfToFloat(GSNullTexels::FloatToHalf(NAN))));
	// Every half survives the way through float and back.
	for (uint32_t h = 0; h < 0x10000; h++)
	{
		// An exponent of all ones with a mantissa other than zero is a NaN. The two infinities
		// have a zero mantissa and stay in the check.
		if (((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF))
			continue; // NaNs keep only their quiet bit
		ASSERT_EQ(GSNullTexels::FloatToHalf(GSNullTexels::HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
	}
}

TEST_F(GSDeviceNullTest, TheRecordingDeviceAnswersAsToldAndFailsOnDemand)
{
	EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::Ok);
	// Queued results are handed out in order, one for each BeginPresent; once they run out the
	// device answers Ok again.
	device.QueuePresentResults({GSDevice::PresentResult::DeviceLost, GSDevice::PresentResult::FrameSkipped});
	EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::DeviceLost);
	EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
	EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::Ok);
	EXPECT_EQ(device.CallTexts("BeginPresent").back(), "BeginPresent(0) -> Ok");

	GSDeviceFeatures features = RecordingDevice::NullFeatures();
	features.vs_expand = true;
	features.max_texture_size = 4096;
	device.SetFeatures(features);
	EXPECT_TRUE(device.Features().vs_expand);
	GSTexture* clamped = device.FetchRenderTarget(5000, 1, F::RGBA8, false, true);
	// A request wider than the limit is clamped to it and still yields a texture, unlike
	// MakeSurface, which refuses such a width.
	EXPECT_EQ(clamped->Width(), 4096);
	device.ReturnTextureToPool(clamped);

	// The second Map from now fails; a caller then uploads instead.
	GSTexture* t = device.AllocateTexture(4, 4, 1, F::RGBA8, false);
	// The count includes the next call, so the first Map works, the second fails and the third
	// works again. There is no Unmap after the failed one, as nothing was mapped.
	device.FailTextureMap(2);
	GSTextureMapping mapping;
	EXPECT_TRUE(t->Map(mapping, nullptr, 0));
	t->Unmap();
	EXPECT_FALSE(t->Map(mapping, nullptr, 0));
	EXPECT_TRUE(t->Map(mapping, nullptr, 0));
	t->Unmap();
	// Failed calls are recorded too, with 0 as their result, so a test can tell an attempt that
	// was refused from one that was never made.
	EXPECT_EQ(device.CallTexts("Map"), (std::vector<std::string>{"Map(#2, whole, level 0) -> 1",
										   "Map(#2, whole, level 0) -> 0", "Map(#2, whole, level 0) -> 1"}));
	device.ReturnTextureToPool(t);
}
