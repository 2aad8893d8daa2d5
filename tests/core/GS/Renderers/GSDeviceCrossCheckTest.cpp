// The OpenGL device (llvmpipe) and the Vulkan device (lavapipe, validation on) given the same
// inputs: copies, every convert key and the conversion slots must leave the same pixels on both,
// and both must match the CPU model. Exact where the model is, one step per 8-bit channel after
// filtering; the first differing pixel is reported with its coordinates.

#include "DevicePixels.h"
#include "OpenGL/GLTestUtil.h"
#include "ShaderReference.h"
#include "Vulkan/VKDeviceTestUtil.h"

#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>

namespace
{
	namespace ref = kvex::test::ShaderReference;
	using F = GSTextureFormat;
	using S = GSConvertShader;
	using GSNullTexels::ZToDepth;

	constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};

	GSConvertStretchWord Word(S shader, bool depthTarget = false, bool bilinear = false, uint8_t mask = GSWriteMask::RGBA)
	{
		return GSConvertStretchWord::Make(shader, mask).WithDepthTarget(depthTarget).WithShaderLinear(bilinear);
	}

	// The Vulkan device, with an OpenGL device beside it and the null device for the models.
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
		}

		void TearDown() override
		{
			m_textures.clear();
			m_watch.reset();
			if (m_gl)
				m_gl->Teardown();
			m_gl.reset();
			GSActiveDevice = nullptr;
			m_nullDevice.Teardown();
			GSDeviceVKFixture::TearDown();
		}

		// One texture on each device and in the model, with the same texels.
		struct Triple
		{
			GSTextureNull* model;
			GSTextureOGL* gl;
			GSTextureVK* vk;
		};

		Triple Make(F format, int32_t width, int32_t height, const std::function<ref::Texel(int32_t, int32_t)>& fill)
		{
			const uint8_t kind = format == F::D32FS8 ? KindDepthStencil : KindRenderTarget;
			Triple t = {static_cast<GSTextureNull*>(m_nullDevice.MakeSurface(kind, width, height, 1, format)),
				static_cast<GSTextureOGL*>(m_gl->MakeSurface(kind, width, height, 1, format)),
				static_cast<GSTextureVK*>(m_device->MakeSurface(kind, width, height, 1, format))};
			EXPECT_TRUE(t.model && t.gl && t.vk);
			m_textures.emplace_back(t.model);
			m_textures.emplace_back(t.gl);
			m_textures.emplace_back(t.vk);
			t.model->ResolveState();
			for (int32_t y = 0; y < height; y++)
			{
				for (int32_t x = 0; x < width; x++)
					t.model->WriteTexel(x, y, fill(x, y), GSWriteMask::RGBA);
			}
			EXPECT_TRUE(t.vk->Upload({0, 0, width, height}, t.model->LevelData(0), t.model->LevelPitch(0), 0));
			if (format == F::D32FS8)
			{
				// OpenGL cannot upload depth: a depth input starts as its first texel everywhere.
				GSDevice::MarkDepthClear(t.gl, t.model->ReadTexel(0, 0)[0]);
				t.gl->CommitClear(true);
			}
			else
			{
				t.gl->Upload({0, 0, width, height}, t.model->LevelData(0), t.model->LevelPitch(0), 0);
			}
			return t;
		}

		Triple Zero(F format, int32_t width, int32_t height)
		{
			return Make(format, width, height, [](int32_t, int32_t) { return ref::Texel{}; });
		}

		Triple Noise(int32_t width, int32_t height, uint32_t seed)
		{
			return Make(F::RGBA8, width, height, kvex::test::NoiseTexels(seed));
		}

		std::vector<uint8_t> ReadGL(GSTextureOGL& texture)
		{
			const GLTextureFormatInfo& info = texture.GLFormat();
			const bool depth = texture.IsDepthStencil();
			std::vector<uint8_t> bytes(
				static_cast<size_t>(texture.Width()) * texture.Height() * kvex::test::PackedTexelBytes(texture.Format()));
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTextureImage(texture.GetID(), 0, depth ? GL_DEPTH_COMPONENT : info.pixelFormat, depth ? GL_FLOAT : info.pixelType,
				static_cast<GLsizei>(bytes.size()), bytes.data());
			return bytes;
		}

		// Both devices and the model agree on the destination.
		void Check(const Triple& t, uint8_t channels = GSWriteMask::RGBA, double tolerance = 0.0)
		{
			const std::vector<uint8_t> vk = ReadBackTexture(*m_device, t.vk, {0, 0, t.vk->Width(), t.vk->Height()});
			const std::vector<uint8_t> gl = ReadGL(*t.gl);
			const std::vector<uint8_t> model = kvex::test::PackedTexels(*t.model);
			const auto differ = [&](std::string_view a, const std::vector<uint8_t>& first, std::string_view b,
									const std::vector<uint8_t>& second) {
				return kvex::test::FirstDifference(a, first, b, second, t.model->Format(), t.model->Width(), t.model->Height(),
					channels, tolerance);
			};
			EXPECT_EQ(differ("Vulkan", vk, "OpenGL", gl), "");
			EXPECT_EQ(differ("Vulkan", vk, "model", model), "");
			EXPECT_EQ(differ("OpenGL", gl, "model", model), "");
		}

		void Convert(const std::string& what, GSConvertStretchWord word, const Triple& source, const Triple& destination,
			double tolerance = 0.0, bool linear = false, GSRectF sourceRect = kUnit, GSRectF destinationRect = {})
		{
			SCOPED_TRACE(what);
			if (!(destinationRect.right > destinationRect.left))
				destinationRect = {0.0f, 0.0f, static_cast<float>(destination.model->Width()),
					static_cast<float>(destination.model->Height())};
			ref::Convert(m_nullDevice, *source.model, sourceRect, *destination.model, destinationRect, word, linear);
			m_gl->ConvertStretch(source.gl, sourceRect, destination.gl, destinationRect, word, linear);
			m_device->ConvertStretch(source.vk, sourceRect, destination.vk, destinationRect, word, linear);
			Check(destination, GSWriteMask::RGBA, tolerance);
		}

		GSDeviceNull m_nullDevice;
		std::unique_ptr<GSDeviceOGL> m_gl;
		std::unique_ptr<kvex::test::GLErrorWatch> m_watch;
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};
} // namespace

TEST_F(GSDeviceCrossCheckTest, CopiesAgree)
{
	const Triple source = Noise(32, 16, 1);
	const Triple destination = Noise(32, 16, 2);
	for (const auto& [rect, dx, dy] : {std::tuple{GSRect{0, 0, 32, 16}, 0, 0}, std::tuple{GSRect{4, 2, 20, 10}, 9, 3}})
	{
		SCOPED_TRACE(fmt::format("({}, {}, {}, {}) to ({}, {})", rect.left, rect.top, rect.right, rect.bottom, dx, dy));
		m_nullDevice.CopyRegion(source.model, destination.model, rect, dx, dy);
		m_gl->CopyRegion(source.gl, destination.gl, rect, dx, dy);
		m_device->CopyRegion(source.vk, destination.vk, rect, dx, dy);
		Check(destination);
	}
}

TEST_F(GSDeviceCrossCheckTest, ColourConvertKeysAgree)
{
	const Triple noise = Noise(16, 8, 3);
	Convert("copy of a part", Word(S::COPY), noise, Zero(F::RGBA8, 16, 8), 0.0, false, {0.25f, 0.125f, 0.75f, 0.875f},
		{2.0f, 1.0f, 14.0f, 7.0f});
	const Triple gradient = Make(F::RGBA8, 8, 8, [](int32_t x, int32_t y) {
		return ref::Texel{static_cast<float>(x * 32) / 255.0f, static_cast<float>(y * 32) / 255.0f, 0.5f, 1.0f};
	});
	Convert("bilinear upscale", Word(S::COPY), gradient, Zero(F::RGBA8, 24, 24), 1.0, true);
	for (uint8_t mask : {GSWriteMask::RGB, GSWriteMask::A, GSWriteMask::G})
	{
		Convert(fmt::format("copy with mask {}", mask), Word(S::COPY, false, false, mask), noise, Noise(16, 8, 10 + mask));
		Convert(fmt::format("alpha correction with mask {}", mask), Word(S::RTA_CORRECTION, false, false, mask), noise,
			Noise(16, 8, 30 + mask));
	}
	for (S shader : {S::TRANSPARENCY_FILTER, S::RTA_CORRECTION, S::RTA_DECORRECTION, S::COLCLIP_RESOLVE})
		Convert(GSConvertShaderEnumName(shader), Word(shader), noise, Zero(F::RGBA8, 16, 8));
	Convert("colour clip set-up", Word(S::COLCLIP_INIT), noise, Zero(F::RGBA16, 16, 8));
	Convert("16-bit packing", Word(S::RGB5A1_TO_16_BITS), noise, Zero(F::R16UI, 16, 8));
	const Triple dot = Make(F::RGBA8, 16, 16, [](int32_t x, int32_t y) {
		return x == 7 && y == 9 ? ref::Texel{1.0f, 1.0f, 1.0f, 1.0f} : ref::Texel{0.0f, 0.0f, 0.0f, 1.0f};
	});
	for (S shader : {S::GAUSSIAN_BLUR_H, S::GAUSSIAN_BLUR_V})
		Convert(GSConvertShaderEnumName(shader), Word(shader), dot, Zero(F::RGBA8, 16, 16), 1.0, true);
}

TEST_F(GSDeviceCrossCheckTest, DepthConvertKeysAgree)
{
	std::mt19937 random(24);
	std::vector<uint32_t> zs = {0, 1, 0xFFFFFF, 0x8000, 0xFFFF, 0xABCDEF00, 0xFFFFFF00};
	while (zs.size() < 64)
		zs.push_back((random() & 0xFFFFFF) << (random() % 9));
	const auto depthOf = [&](uint32_t mask) {
		return [&zs, mask](int32_t x, int32_t y) { return ref::Texel{ZToDepth(zs[x + 8 * y] & mask), 0.0f, 0.0f, 1.0f}; };
	};
	const Triple depth = Make(F::R32F, 8, 8, depthOf(0xFFFFFFFFu));
	Convert("depth copy", Word(S::DEPTH_COPY), depth, Zero(F::R32F, 8, 8));
	Convert("depth to 32 bits", Word(S::DEPTH32_TO_32_BITS), depth, Zero(F::R32UI, 8, 8));
	Convert("depth to 16 bits", Word(S::DEPTH32_TO_16_BITS), Make(F::R32F, 8, 8, depthOf(0xFFFFu)), Zero(F::R16UI, 8, 8));
	Convert("depth to RGBA8", Word(S::DEPTH32_TO_RGBA8), depth, Zero(F::RGBA8, 8, 8));
	Convert("depth to RGB8", Word(S::DEPTH32_TO_RGB8, false, false, GSWriteMask::RGB), depth, Zero(F::RGBA8, 8, 8));
	Convert("depth to RGB5A1", Word(S::DEPTH16_TO_RGB5A1), depth, Zero(F::RGBA8, 8, 8));
	Convert("depth to 24 bits", Word(S::DEPTH32_TO_DEPTH24), depth, Zero(F::R32F, 8, 8));
	const Triple ids = Make(F::R32F, 8, 2, [](int32_t x, int32_t y) {
		return ref::Texel{y == 0 ? static_cast<float>(x * 0x12345) : -static_cast<float>(x), 0.0f, 0.0f, 1.0f};
	});
	Convert("primitive ids to RGBA8", Word(S::PRIMID_TO_RGBA8), ids, Zero(F::RGBA8, 8, 2));

	const Triple colours = Noise(8, 8, 2);
	for (S shader : {S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16})
	{
		const std::string name = GSConvertShaderEnumName(shader);
		Convert(name, Word(shader), colours, Zero(F::R32F, 8, 8));
		Convert(name + " filtered", Word(shader, false, true), colours, Zero(F::R32F, 12, 12), 1e-6, true);
		Convert(name + " into depth", Word(shader, true), colours, Zero(F::D32FS8, 8, 8));
		Convert(name + " filtered into depth", Word(shader, true, true), colours, Zero(F::D32FS8, 12, 12), 1e-6, true);
	}
	Convert("depth copy into depth", Word(S::DEPTH_COPY, true), depth, Zero(F::D32FS8, 8, 8));
	Convert("depth to 24 bits into depth", Word(S::DEPTH32_TO_DEPTH24, true), depth, Zero(F::D32FS8, 8, 8));
}

TEST_F(GSDeviceCrossCheckTest, ConversionSlotsAgree)
{
	const Triple noise = Noise(16, 16, 3);
	for (const auto& [factor, clamp] : {std::tuple{2, 0}, std::tuple{4, 3}})
	{
		SCOPED_TRACE(fmt::format("downsample by {} from {}", factor, clamp));
		ref::ConvertConstants k;
		k.factor = factor;
		k.clampX = clamp;
		k.clampY = clamp;
		const Triple target = Zero(F::RGBA8, 16 / factor, 16 / factor);
		const GSRectF whole = {0.0f, 0.0f, static_cast<float>(16 / factor), static_cast<float>(16 / factor)};
		ref::Convert(m_nullDevice, *noise.model, {}, *target.model, whole, Word(S::DOWNSAMPLE_COPY), false, k);
		m_gl->DownsampleFiltered(noise.gl, target.gl, factor, clamp, clamp, whole);
		m_device->DownsampleFiltered(noise.vk, target.vk, factor, clamp, clamp, whole);
		Check(target, GSWriteMask::RGBA, 1.0);
	}

	for (const auto& [shader, psm] : {std::tuple{S::RGBA_TO_8I, 0x00u}, std::tuple{S::RGB5A1_TO_8I, 0x02u}})
	{
		SCOPED_TRACE(GSConvertShaderEnumName(shader));
		const Triple source = Noise(64, shader == S::RGB5A1_TO_8I ? 64 : 32, 4 + psm);
		const Triple target = Zero(F::RGBA8, 128, 64);
		ref::ConvertConstants k;
		k.SBW = 64;
		k.DBW = 128;
		k.PSM = psm;
		ref::Convert(m_nullDevice, *source.model, {}, *target.model, {0.0f, 0.0f, 128.0f, 64.0f}, Word(shader), false, k);
		m_gl->IndexConvert(source.gl, 1.0f, 0, 0, 64, psm, target.gl, 128);
		m_device->IndexConvert(source.vk, 1.0f, 0, 0, 64, psm, target.vk, 128);
		Check(target);
	}

	const Triple clutSource = Noise(64, 64, 5);
	for (const auto& [shader, entries, first] : {std::tuple{S::CLUT_8, 256, 0u}, std::tuple{S::CLUT_4, 16, 16u}})
	{
		SCOPED_TRACE(GSConvertShaderEnumName(shader));
		ref::ConvertConstants k;
		k.clutX = 4;
		k.clutY = 2;
		k.clutFirstEntry = first;
		k.scale = 2.0f;
		const Triple clut = Zero(F::RGBA8, entries, 1);
		ref::Convert(m_nullDevice, *clutSource.model, {}, *clut.model, {0.0f, 0.0f, static_cast<float>(entries), 1.0f},
			Word(shader), false, k);
		m_gl->RefreshClutTexture(clutSource.gl, 2.0f, 4, 2, clut.gl, first, static_cast<uint32_t>(entries));
		m_device->RefreshClutTexture(clutSource.vk, 2.0f, 4, 2, clut.vk, first, static_cast<uint32_t>(entries));
		Check(clut);
	}
}
