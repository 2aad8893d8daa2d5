// The OpenGL device (llvmpipe) and the Vulkan device (lavapipe, validation on) given the same
// inputs: copies, every convert key and the conversion slots must leave the same pixels on both,
// and both must match the CPU model. Exact where the model is, one step per 8-bit channel after
// filtering; the first differing pixel is reported with its coordinates.

#include "DeviceConversions.h"
#include "GLTexturePixels.h"
#include "OpenGL/GLTestUtil.h"
#include "Vulkan/VKDeviceTestUtil.h"

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <tuple>

namespace
{
	using S = GSConvertShader;
	using kvex::test::ConvertWord;
	using kvex::test::DeviceConversions;

	// The OpenGL device and the Vulkan device side by side, with the null device for the models.
	class GSDeviceCrossCheckTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			KVEX_REQUIRE_OPENGL();
			ASSERT_TRUE(Create());
			m_gl = std::make_unique<GSDeviceOGL>();
			OlvixConfig::GraphicsOptions options;
			options.UseDebugDevice = true;
			m_gl->SetOptions(options);
			GSActiveDevice = m_gl.get();
			ASSERT_TRUE(m_gl->Initialise(GSVSyncMode::Disabled, false));
			m_watch = std::make_unique<kvex::test::GLErrorWatch>();
			m_conversions = std::make_unique<DeviceConversions>(std::vector<DeviceConversions::Device>{
				{"OpenGL", m_gl.get(),
					[](GSTexture& texture, const GSTextureNull& model) {
						return kvex::test::UploadModelTexels(static_cast<GSTextureOGL&>(texture), model);
					},
					[](GSTexture& texture) { return kvex::test::ReadPackedTexels(static_cast<GSTextureOGL&>(texture)); }},
				{"Vulkan", m_device.get(), {},
					[this](GSTexture& texture) {
						return ReadBackTexture(*m_device, &texture, {0, 0, texture.Width(), texture.Height()});
					}}});
		}

		void TearDown() override
		{
			m_conversions.reset();
			m_watch.reset();
			if (m_gl)
				m_gl->Teardown();
			m_gl.reset();
			GSActiveDevice = nullptr;
			GSDeviceVKFixture::TearDown();
		}

		std::unique_ptr<GSDeviceOGL> m_gl;
		std::unique_ptr<kvex::test::GLErrorWatch> m_watch;
		std::unique_ptr<DeviceConversions> m_conversions;
	};
} // namespace

TEST_F(GSDeviceCrossCheckTest, CopiesAgree)
{
	DeviceConversions& c = *m_conversions;
	const DeviceConversions::Textures source = c.Noise(32, 16, 1);
	const DeviceConversions::Textures destination = c.Noise(32, 16, 2);
	for (const auto& [rect, dx, dy] : {std::tuple{GSRect{0, 0, 32, 16}, 0, 0}, std::tuple{GSRect{4, 2, 20, 10}, 9, 3}})
	{
		SCOPED_TRACE(fmt::format("({}, {}, {}, {}) to ({}, {})", rect.left, rect.top, rect.right, rect.bottom, dx, dy));
		c.NullDevice().CopyRegion(source.model, destination.model, rect, dx, dy);
		m_gl->CopyRegion(source.gpu[0], destination.gpu[0], rect, dx, dy);
		m_device->CopyRegion(source.gpu[1], destination.gpu[1], rect, dx, dy);
		c.Compare(destination);
	}
}

TEST_F(GSDeviceCrossCheckTest, ColourConvertKeysAgree)
{
	m_conversions->ColourConversions();
	const DeviceConversions::Textures noise = m_conversions->Noise(16, 8, 3);
	for (uint8_t mask : {GSWriteMask::RGB, GSWriteMask::A, GSWriteMask::G})
	{
		m_conversions->Convert(fmt::format("copy with mask {}", mask), ConvertWord(S::COPY, false, false, mask), noise,
			m_conversions->Noise(16, 8, 10 + mask));
		m_conversions->Convert(fmt::format("alpha correction with mask {}", mask),
			ConvertWord(S::RTA_CORRECTION, false, false, mask), noise, m_conversions->Noise(16, 8, 30 + mask));
	}
}

TEST_F(GSDeviceCrossCheckTest, DepthConvertKeysAgree)
{
	m_conversions->DepthConversions();
}

TEST_F(GSDeviceCrossCheckTest, ConversionSlotsAgree)
{
	m_conversions->ConversionSlots();
}

// The merge of the two circuits over the background: the null device's CPU merge is the model both
// GPUs must match, the alpha over circuit 1 included (the shader's, written over what lies there).
TEST_F(GSDeviceCrossCheckTest, MergeAgreesWithTheNullDevice)
{
	DeviceConversions& c = *m_conversions;
	const DeviceConversions::Textures circuit1 = c.Noise(16, 8, 41);
	const DeviceConversions::Textures circuit2 = c.Noise(16, 8, 42);
	// Circuit 2 on the left half, circuit 1 over the middle, the background on the right.
	const std::array<GSRectF, 3> sourceRects = {GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 1, 1}, GSRectF{}};
	const std::array<GSRectF, 3> destinationRects = {GSRectF{8, 0, 24, 8}, GSRectF{0, 0, 16, 8}, GSRectF{}};
	for (const bool mmod : {false, true})
	{
		SCOPED_TRACE(mmod ? "MMOD 1 (ALP)" : "MMOD 0 (circuit 1's alpha)");
		const DeviceConversions::Textures merged = c.Noise(32, 8, 43);
		GSRegPMODE PMODE{};
		PMODE.EN1 = 1;
		PMODE.EN2 = 1;
		PMODE.MMOD = mmod;
		PMODE.ALP = 0x60;
		const uint32_t background = 0x60102030u;
		c.NullDevice().MergePass({circuit1.model, circuit2.model, nullptr}, sourceRects, merged.model, destinationRects,
			PMODE, 0, background, false);
		m_gl->MergePass({circuit1.gpu[0], circuit2.gpu[0], nullptr}, sourceRects, merged.gpu[0], destinationRects, PMODE, 0,
			background, false);
		m_device->MergePass({circuit1.gpu[1], circuit2.gpu[1], nullptr}, sourceRects, merged.gpu[1], destinationRects, PMODE,
			0, background, false);
		c.Compare(merged, {GSWriteMask::RGBA, 1.0});
	}
}
