// The null device's presentation passes on the CPU: the merge rule, the deinterlace rows and the
// window surface.

#include "GSDeviceTestUtil.h"

#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class NullPresent : public testing::Test
	{
	protected:
		GSDeviceNull device;
		ActiveDeviceScope active{&device};

		~NullPresent() override { device.Teardown(); }

		GSTexture* Solid(int32_t width, int32_t height, uint32_t colour)
		{
			GSTexture* texture = device.FetchRenderTarget(width, height, GSTextureFormat::RGBA8, false, true);
			GSDevice::MarkColorClear(texture, colour);
			m_textures.push_back(texture);
			return texture;
		}

		GSTexture* Target(int32_t width, int32_t height) { return Solid(width, height, 0); }

		void TearDown() override
		{
			for (GSTexture* texture : m_textures)
				device.ReturnTextureToPool(texture);
		}

		std::vector<GSTexture*> m_textures;
	};

	GSRegPMODE Pmode(bool mmod, uint32_t alp)
	{
		GSRegPMODE PMODE{};
		PMODE.EN1 = 1;
		PMODE.EN2 = 1;
		PMODE.MMOD = mmod;
		PMODE.ALP = alp;
		return PMODE;
	}

	TEST_F(NullPresent, MergeBlendsCircuitOneOverCircuitTwoByTheRule)
	{
		struct Case
		{
			bool mmod;
			uint32_t alp;
			uint8_t circuit1Alpha;
			uint8_t red; // of the merged picture; blue is what is left
		};
		const Case cases[] = {
			{true, 255, 0x00, 255}, // ALP: circuit 1 opaque
			{true, 0, 0x80, 0}, // ALP 0: circuit 2 shows whatever circuit 1's alpha says
			{true, 51, 0x80, 51}, // 20 %
			{false, 255, 0x80, 255}, // own alpha: 0x80 is opaque
			{false, 255, 0xFF, 255}, // and more is clamped
			{false, 0, 0x33, 102}, // 0x33 doubled is 40 %
			{false, 0, 0x00, 0},
		};
		const std::array<GSRectF, 3> source = {GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 1, 1}, GSRectF{}};
		const std::array<GSRectF, 3> destination = {GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}, GSRectF{}};
		for (const Case& c : cases)
		{
			GSTexture* circuit1 = Solid(4, 4, PackRGBA(255, 0, 0, c.circuit1Alpha));
			GSTexture* circuit2 = Solid(4, 4, PackRGBA(0, 0, 255, 0x55));
			GSTexture* merged = Target(4, 4);
			device.MergePass({circuit1, circuit2, nullptr}, source, merged, destination, Pmode(c.mmod, c.alp), 0,
				PackRGBA(9, 9, 9, static_cast<uint8_t>(c.alp)), false);
			const std::vector<uint8_t> texels = ReadBack(device, merged);
			// The alpha is the blend's: ALP, or circuit 1's own doubled and clamped.
			const uint8_t alpha = c.mmod ? static_cast<uint8_t>(c.alp) : static_cast<uint8_t>(std::min(c.circuit1Alpha * 2, 255));
			const uint32_t expected = PackRGBA(c.red, 0, static_cast<uint8_t>(255 - c.red), alpha);
			for (size_t i = 0; i < 16; i++)
				ASSERT_EQ(TexelWord(texels, i), expected) << "MMOD " << c.mmod << " ALP " << c.alp << " alpha " << int{c.circuit1Alpha};
		}
	}

	TEST_F(NullPresent, MergePlacesCircuitsOverTheBackground)
	{
		GSTexture* circuit1 = Solid(2, 2, PackRGBA(255, 0, 0, 0x80));
		GSTexture* circuit2 = Solid(2, 2, PackRGBA(0, 255, 0, 0x80));
		GSTexture* merged = Target(6, 2);
		const uint32_t background = PackRGBA(10, 20, 30, 0x40);
		// Circuit 2 on the left, circuit 1 in the middle, the background on the right.
		device.MergePass({circuit1, circuit2, nullptr}, {GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 1, 1}, GSRectF{}}, merged,
			{GSRectF{2, 0, 4, 2}, GSRectF{0, 0, 2, 2}, GSRectF{}}, Pmode(false, 0), 0, background, false);
		const std::vector<uint8_t> texels = ReadBack(device, merged);
		for (size_t row = 0; row < 2; row++)
		{
			EXPECT_EQ(TexelWord(texels, row * 6 + 0), PackRGBA(0, 255, 0, 0x80));
			EXPECT_EQ(TexelWord(texels, row * 6 + 3), PackRGBA(255, 0, 0, 0xFF)) << "circuit 1 writes its blend alpha";
			EXPECT_EQ(TexelWord(texels, row * 6 + 5), background);
		}

		// Nothing merged: the whole frame is the background, ALP as alpha.
		device.MergePass({}, {}, merged, {}, Pmode(false, 0x40), 0, background, false);
		const std::vector<uint8_t> empty = ReadBack(device, merged);
		for (size_t i = 0; i < 12; i++)
			EXPECT_EQ(TexelWord(empty, i), background);
	}

	TEST_F(NullPresent, WeaveWritesTheFieldsRowsAndBobEveryRow)
	{
		const uint32_t red = PackRGBA(255, 0, 0, 255);
		const uint32_t blue = PackRGBA(0, 0, 255, 255);
		for (uint32_t shader : {0u, 1u, 2u})
		{
			for (uint32_t field : {0u, 1u})
			{
				GSTexture* frame = Solid(4, 4, red);
				GSTexture* interlaced = Solid(4, 4, blue);
				device.InterlacePass(frame, {0, 0, 1, 1}, interlaced, {0, 0, 4, 4}, shader, false,
					{static_cast<float>(field), 0.25f, 4.0f, 0.08f});
				const std::vector<uint8_t> texels = ReadBack(device, interlaced);
				for (uint32_t y = 0; y < 4; y++)
				{
					const bool written = shader != 0 || (y & 1) == field;
					EXPECT_EQ(TexelWord(texels, y * 4), written ? red : blue) << "shader " << shader << " field " << field << " row " << y;
				}
			}
		}
	}

	TEST_F(NullPresent, PresentDrawsIntoAWindowSizedSurface)
	{
		device.ResizeWindow(8, 6, 1.0f);
		ASSERT_EQ(device.BeginPresent(false), GSDevice::PresentResult::Ok);
		GSTexture* frame = Solid(2, 2, PackRGBA(1, 2, 3, 4));
		device.DrawPresentRect(frame, {0, 0, 1, 1}, nullptr, {2, 1, 6, 5}, GSPresentShader::COPY, 0.0f, false);
		device.FinishPresent();

		const RGBA8Image surface = device.SurfaceImage();
		ASSERT_EQ(surface.GetWidth(), 8u);
		ASSERT_EQ(surface.GetHeight(), 6u);
		for (uint32_t y = 0; y < 6; y++)
		{
			for (uint32_t x = 0; x < 8; x++)
			{
				const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
				EXPECT_EQ(surface.GetPixel(x, y), inside ? PackRGBA(1, 2, 3, 4) : GSDeviceNull::SurfaceClearColor) << x << ',' << y;
			}
		}

		// A skipped present leaves the surface alone; the next one starts black again.
		EXPECT_EQ(device.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(device.SurfaceImage().GetPixel(3, 3), PackRGBA(1, 2, 3, 4));
		device.ResizeWindow(3, 2, 1.0f);
		ASSERT_EQ(device.BeginPresent(false), GSDevice::PresentResult::Ok);
		EXPECT_EQ(device.SurfaceImage().GetPixels(), std::vector<uint32_t>(6, GSDeviceNull::SurfaceClearColor));

		// A frame reaching past the surface is cut at its edges; no frame draws nothing.
		device.DrawPresentRect(frame, {0, 0, 1, 1}, nullptr, {-4, -4, 40, 40}, GSPresentShader::SCANLINE, 0.0f, true);
		device.DrawPresentRect(nullptr, {0, 0, 1, 1}, nullptr, {0, 0, 3, 2}, GSPresentShader::COPY, 0.0f, false);
		EXPECT_EQ(device.SurfaceImage().GetPixels(), std::vector<uint32_t>(6, PackRGBA(1, 2, 3, 4)));
	}
} // namespace
