/*
 * Runs the same utility draws on CPU models of the shaders and on a list of devices, then compares
 * the pixels. Make builds a model texture and uploads its texels to a twin on each device; Convert
 * draws on the model first, then on the devices, and hands the destination to Compare. The
 * conversion slots need constants that Convert does not carry, so ConversionSlots calls the model
 * and the device methods itself. All textures stay in m_textures until the object is destroyed, so
 * the devices must outlive it.
 */
#include "DeviceConversions.h"

#include "DevicePixels.h"

#include "core/GS/Renderers/Null/GSNullTexels.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <tuple>

namespace kvex::test
{
	namespace ref = ShaderReference;
	using F = GSTextureFormat;
	using S = GSConvertShader;

	// The bilinear flag asks the shader itself to filter; the sampler's filter is the separate
	// linear argument of Convert.
	GSConvertStretchWord ConvertWord(S shader, bool depthTarget, bool bilinear, uint8_t mask)
	{
		return GSConvertStretchWord::Make(shader, mask).WithDepthTarget(depthTarget).WithShaderLinear(bilinear);
	}

	DeviceConversions::DeviceConversions(std::vector<Device> devices)
		: m_devices(std::move(devices))
	{
	}

	DeviceConversions::~DeviceConversions()
	{
		// The textures go first, while the null device that made the models is still up. The list
		// also holds the textures of the other devices.
		m_textures.clear();
		m_nullDevice.Teardown();
	}

	DeviceConversions::Textures DeviceConversions::Make(
		F format, int32_t width, int32_t height, const std::function<ref::Texel(int32_t, int32_t)>& fill)
	{
		const uint8_t kind = format == F::D32FS8 ? KindDepthStencil : KindRenderTarget;
		Textures textures{static_cast<GSTextureNull*>(m_nullDevice.MakeSurface(kind, width, height, 1, format)), {}};
		EXPECT_TRUE(textures.model);
		if (!textures.model)
			return textures;
		m_textures.emplace_back(textures.model);
		textures.model->ResolveState();
		for (int32_t y = 0; y < height; y++)
		{
			// The fill runs once per texel, row by row, and only for the model. The devices get
			// the model's bytes, so a fill that carries state, such as NoiseTexels, gives them all
			// the same picture.
			for (int32_t x = 0; x < width; x++)
				textures.model->WriteTexel(x, y, fill(x, y), GSWriteMask::RGBA);
		}
		for (const Device& device : m_devices)
		{
			GSTexture* gpu = device.device->MakeSurface(kind, width, height, 1, format);
			EXPECT_TRUE(gpu) << device.name;
			// A device without a texture is left out of the list, which then no longer lines up
			// with m_devices. Convert and Compare assert equal sizes before they index the two
			// together.
			if (!gpu)
				continue;
			m_textures.emplace_back(gpu);
			const bool uploaded = device.upload ? device.upload(*gpu, *textures.model) :
												  gpu->Upload({0, 0, width, height}, textures.model->LevelData(0),
													  textures.model->LevelPitch(0), 0);
			EXPECT_TRUE(uploaded) << device.name;
			textures.gpu.push_back(gpu);
		}
		return textures;
	}

	DeviceConversions::Textures DeviceConversions::Zero(F format, int32_t width, int32_t height)
	{
		return Make(format, width, height, [](int32_t, int32_t) { return ref::Texel{}; });
	}

	DeviceConversions::Textures DeviceConversions::Noise(int32_t width, int32_t height, uint32_t seed)
	{
		return Make(F::RGBA8, width, height, NoiseTexels(seed));
	}

	void DeviceConversions::Compare(const Textures& textures, const PixelMatch& match)
	{
		ASSERT_EQ(textures.gpu.size(), m_devices.size());
		const std::vector<uint8_t> model = PackedTexels(*textures.model);
		for (size_t i = 0; i < m_devices.size(); i++)
		{
			// FirstDifference returns an empty string for matching pictures, so comparing with ""
			// makes the description of the first mismatch part of the failure message.
			EXPECT_EQ(FirstDifference(m_devices[i].name, m_devices[i].read(*textures.gpu[i]), "model", model,
						  textures.model->Format(), textures.model->Width(), textures.model->Height(), match.channels,
						  match.tolerance),
				"");
		}
		// Devices agree with each other as closely as each agrees with the model.
		for (size_t i = 0; i < m_devices.size(); i++)
		{
			// This is stricter than the comparison with the model. With a tolerance of 1 and a
			// model value of 100, devices at 99 and 101 both pass above but fail here, being 2
			// apart.
			for (size_t j = i + 1; j < m_devices.size(); j++)
			{
				EXPECT_EQ(FirstDifference(m_devices[i].name, m_devices[i].read(*textures.gpu[i]), m_devices[j].name,
							  m_devices[j].read(*textures.gpu[j]), textures.model->Format(), textures.model->Width(),
							  textures.model->Height(), match.channels, match.tolerance),
					"");
			}
		}
	}

	void DeviceConversions::Convert(const std::string& what, GSConvertStretchWord word, const Textures& source,
		const Textures& destination, const PixelMatch& match, bool linear, GSRectF sourceRect, GSRectF destinationRect)
	{
		SCOPED_TRACE(what);
		ASSERT_EQ(source.gpu.size(), m_devices.size());
		ASSERT_EQ(destination.gpu.size(), m_devices.size());
		// The default rectangle has equal edges and so means the whole destination. An explicit
		// rectangle of zero or negative width is replaced in the same way.
		if (!(destinationRect.right > destinationRect.left))
			destinationRect = {0.0f, 0.0f, static_cast<float>(destination.model->Width()),
				static_cast<float>(destination.model->Height())};
		ref::Convert(m_nullDevice, *source.model, sourceRect, *destination.model, destinationRect, word, linear);
		for (size_t i = 0; i < m_devices.size(); i++)
			m_devices[i].device->ConvertStretch(source.gpu[i], sourceRect, destination.gpu[i], destinationRect, word, linear);
		Compare(destination, match);
	}

	void DeviceConversions::ColourConversions()
	{
		const Textures noise = Noise(16, 8, 1);
		// Source rectangles are fractions of the texture and destination rectangles are texels.
		// Here columns 4 to 12 and rows 1 to 7 of the 16x8 noise go to columns 2 to 14 and rows 1
		// to 7, a stretch of 1.5 across and none down. Texels outside must stay zero.
		Convert("copy of a part", ConvertWord(S::COPY), noise, Zero(F::RGBA8, 16, 8), {}, false, {0.25f, 0.125f, 0.75f, 0.875f},
			{2.0f, 1.0f, 14.0f, 7.0f});
		const Textures gradient = Make(F::RGBA8, 8, 8, [](int32_t x, int32_t y) {
			return ref::Texel{static_cast<float>(x * 32) / 255.0f, static_cast<float>(y * 32) / 255.0f, 0.5f, 1.0f};
		});
		// Filtered results may be one 8-bit step apart, as the interpolation may round
		// differently; the unfiltered copies above must match exactly.
		Convert("bilinear upscale", ConvertWord(S::COPY), gradient, Zero(F::RGBA8, 24, 24), {GSWriteMask::RGBA, 1.0}, true);
		// The write mask keeps the channels it leaves out, whatever the device makes of it.
		const Textures grey = Make(F::RGBA8, 16, 8, [](int32_t, int32_t) { return ref::Texel{0.5f, 0.5f, 0.5f, 0.25f}; });
		Convert("copy of RGB only", ConvertWord(S::COPY, false, false, GSWriteMask::RGB), noise, grey);
		Convert("alpha correction, green only", ConvertWord(S::RTA_CORRECTION, false, false, GSWriteMask::G), noise,
			Make(F::RGBA8, 16, 8, [](int32_t, int32_t) { return ref::Texel{0.1f, 0.2f, 0.3f, 0.4f}; }));

		for (S shader : {S::TRANSPARENCY_FILTER, S::RTA_CORRECTION, S::RTA_DECORRECTION, S::COLCLIP_RESOLVE})
			Convert(GSConvertShaderEnumName(shader), ConvertWord(shader), noise, Zero(F::RGBA8, 16, 8));
		Convert("colour clip set-up", ConvertWord(S::COLCLIP_INIT), noise, Zero(F::RGBA16, 16, 8));
		Convert("16-bit packing", ConvertWord(S::RGB5A1_TO_16_BITS), noise, Zero(F::R16UI, 16, 8));
		// One white texel on black spreads into the blur's own weights. Its column and row differ,
		// so a blur along the wrong axis or a swapped coordinate shows.
		const Textures dot = Make(F::RGBA8, 16, 16, [](int32_t x, int32_t y) {
			return x == 7 && y == 9 ? ref::Texel{1.0f, 1.0f, 1.0f, 1.0f} : ref::Texel{0.0f, 0.0f, 0.0f, 1.0f};
		});
		for (S shader : {S::GAUSSIAN_BLUR_H, S::GAUSSIAN_BLUR_V})
			Convert(GSConvertShaderEnumName(shader), ConvertWord(shader), dot, Zero(F::RGBA8, 16, 16), {GSWriteMask::RGBA, 1.0},
				true);
	}

	void DeviceConversions::DepthConversions()
	{
		std::mt19937 random(24);
		// The list opens with fixed edge values and is filled up to 64, one for each texel of an
		// 8x8 texture.
		std::vector<uint32_t> zs = {0, 1, 0xFFFFFF, 0x8000, 0xFFFF, 0xABCDEF00, 0xFFFFFF00};
		while (zs.size() < 64)
			zs.push_back((random() & 0xFFFFFF) << (random() % 9));
		// Returns a fill for textures 8 texels wide, with the value at (x, y) taken from index x +
		// 8 * y. It refers to zs, so it may only be used while this function runs.
		const auto depthOf = [&zs](uint32_t mask) {
			return [&zs, mask](int32_t x, int32_t y) {
				return ref::Texel{GSNullTexels::ZToDepth(zs[x + 8 * y] & mask), 0.0f, 0.0f, 1.0f};
			};
		};
		const Textures depth = Make(F::R32F, 8, 8, depthOf(0xFFFFFFFFu));
		Convert("depth copy", ConvertWord(S::DEPTH_COPY), depth, Zero(F::R32F, 8, 8));
		Convert("depth to 32 bits", ConvertWord(S::DEPTH32_TO_32_BITS), depth, Zero(F::R32UI, 8, 8));
		// The source values are cut to 16 bits first, so 0xABCDEF00 becomes 0xEF00 and fits the
		// 16-bit target.
		Convert("depth to 16 bits", ConvertWord(S::DEPTH32_TO_16_BITS), Make(F::R32F, 8, 8, depthOf(0xFFFFu)),
			Zero(F::R16UI, 8, 8));
		Convert("depth to RGBA8", ConvertWord(S::DEPTH32_TO_RGBA8), depth, Zero(F::RGBA8, 8, 8));
		Convert("depth to RGB8", ConvertWord(S::DEPTH32_TO_RGB8, false, false, GSWriteMask::RGB), depth, Zero(F::RGBA8, 8, 8));
		Convert("depth to RGB5A1", ConvertWord(S::DEPTH16_TO_RGB5A1), depth, Zero(F::RGBA8, 8, 8));
		Convert("depth to 24 bits", ConvertWord(S::DEPTH32_TO_DEPTH24), depth, Zero(F::R32F, 8, 8));
		// Row 0 holds multiples of 0x12345 up to 0x7F6E3, which put different bits in several
		// bytes. Row 1 holds negative ids down to -7, starting with a negative zero.
		const Textures ids = Make(F::R32F, 8, 2, [](int32_t x, int32_t y) {
			return ref::Texel{y == 0 ? static_cast<float>(x * 0x12345) : -static_cast<float>(x), 0.0f, 0.0f, 1.0f};
		});
		Convert("primitive ids to RGBA8", ConvertWord(S::PRIMID_TO_RGBA8), ids, Zero(F::RGBA8, 8, 2));

		// Colour to depth, per texel and filtered by the shader.
		const Textures colours = Noise(8, 8, 2);
		// Each shader runs four ways: into a float colour target and into a real depth target,
		// both per texel and filtered. The filtered runs enlarge 8x8 to 12x12 so that samples fall
		// between texels, and allow 1e-6 for float rounding.
		for (S shader : {S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16})
		{
			const std::string name = GSConvertShaderEnumName(shader);
			Convert(name, ConvertWord(shader), colours, Zero(F::R32F, 8, 8));
			Convert(name + " filtered", ConvertWord(shader, false, true), colours, Zero(F::R32F, 12, 12), {GSWriteMask::RGBA, 1e-6},
				true);
			Convert(name + " into depth", ConvertWord(shader, true), colours, Zero(F::D32FS8, 8, 8));
			Convert(name + " filtered into depth", ConvertWord(shader, true, true), colours, Zero(F::D32FS8, 12, 12),
				{GSWriteMask::RGBA, 1e-6}, true);
		}
		Convert("depth copy into depth", ConvertWord(S::DEPTH_COPY, true), depth, Zero(F::D32FS8, 8, 8));
		Convert("depth to 24 bits into depth", ConvertWord(S::DEPTH32_TO_DEPTH24, true), depth, Zero(F::D32FS8, 8, 8));
	}

	void DeviceConversions::ConversionSlots()
	{
		// Downsampling with both weights of the first texel.
		const Textures noise = Noise(16, 16, 3);
		for (const auto& [factor, nativeScaling, clamp] : {std::tuple{2, 0, 0}, std::tuple{2, 3, 1}, std::tuple{4, 0, 3}})
		{
			SCOPED_TRACE(fmt::format("downsample by {}, native scaling {}, from {}", factor, nativeScaling, clamp));
			ref::ConvertConstants k;
			k.factor = factor;
			// The model takes the weight as a constant, while the devices are given the native
			// scaling option below. Of the three cases only the second, with option 3, uses a
			// weight of 2.
			k.firstWeight = nativeScaling >= 3 ? 2.0f : 1.0f;
			k.clampX = clamp;
			k.clampY = clamp;
			const Textures target = Zero(F::RGBA8, 16 / factor, 16 / factor);
			const GSRectF whole = {0.0f, 0.0f, static_cast<float>(16 / factor), static_cast<float>(16 / factor)};
			ref::Convert(m_nullDevice, *noise.model, {}, *target.model, whole, ConvertWord(S::DOWNSAMPLE_COPY), false, k);
			for (size_t i = 0; i < m_devices.size(); i++)
			{
				GSDevice& device = *m_devices[i].device;
				// The option is changed for this one draw and then put back, so that later cases
				// on the same device run with the settings they started with.
				const OlvixConfig::GraphicsOptions saved = device.Options();
				OlvixConfig::GraphicsOptions options = saved;
				options.UserHacks_native_scaling = static_cast<uint8_t>(nativeScaling);
				device.SetOptions(options);
				device.DownsampleFiltered(noise.gpu[i], target.gpu[i], factor, clamp, clamp, whole);
				device.SetOptions(saved);
			}
			Compare(target, {GSWriteMask::RGBA, 1.0});
		}

		// 8-bit indices from 32-, 24- and 16-bit targets, at 1x and 2x.
		struct Index
		{
			S shader;
			uint32_t psm;
			float scale;
		};
		for (const Index& c : {Index{S::RGBA_TO_8I, 0x00, 1.0f}, Index{S::RGBA_TO_8I, 0x01, 2.0f}, Index{S::RGB5A1_TO_8I, 0x02, 1.0f},
				 Index{S::RGB5A1_TO_8I, 0x0A, 2.0f}})
		{
			SCOPED_TRACE(fmt::format("{} PSM {:x} at {}x", GSConvertShaderEnumName(c.shader), c.psm, c.scale));
			const bool sixteen = c.shader == S::RGB5A1_TO_8I;
			const int32_t scale = static_cast<int32_t>(c.scale);
			// The source holds as many bytes as the target has indices: at 1x, 64x32 texels of 4
			// bytes or 64x64 of 2 bytes make 8192, which is 128x64. At 2x both sides of the source
			// double and the target stays the same. Adding the PSM to the seed gives each case its
			// own noise.
			const Textures source = Noise(64 * scale, (sixteen ? 64 : 32) * scale, 4 + c.psm);
			const Textures target = Zero(F::RGBA8, 128, 64);
			ref::ConvertConstants k;
			k.SBW = 64;
			k.DBW = 128;
			k.PSM = c.psm;
			k.scale = c.scale;
			ref::Convert(m_nullDevice, *source.model, {}, *target.model, {0.0f, 0.0f, 128.0f, 64.0f}, ConvertWord(c.shader), false, k);
			// These arguments must repeat the constants in k: scale, source width 64, format and
			// target width 128, with no offset. Otherwise model and device would draw different
			// things.
			for (size_t i = 0; i < m_devices.size(); i++)
				m_devices[i].device->IndexConvert(source.gpu[i], c.scale, 0, 0, 64, c.psm, target.gpu[i], 128);
			Compare(target);
		}

		// CLUTs at an offset of an upscaled target, 256 entries and 16 from entry 16.
		const Textures clutSource = Noise(64, 64, 5);
		for (const auto& [shader, entries, first] : {std::tuple{S::CLUT_8, 256, 0u}, std::tuple{S::CLUT_4, 16, 16u}})
		{
			SCOPED_TRACE(fmt::format("{} from entry {}", GSConvertShaderEnumName(shader), first));
			// The offset, first entry and scale here must equal the arguments of
			// RefreshClutTexture below. The target is one row with a texel per entry.
			ref::ConvertConstants k;
			k.clutX = 4;
			k.clutY = 2;
			k.clutFirstEntry = first;
			k.scale = 2.0f;
			const Textures clut = Zero(F::RGBA8, entries, 1);
			ref::Convert(m_nullDevice, *clutSource.model, {}, *clut.model, {0.0f, 0.0f, static_cast<float>(entries), 1.0f},
				ConvertWord(shader), false, k);
			for (size_t i = 0; i < m_devices.size(); i++)
			{
				m_devices[i].device->RefreshClutTexture(
					clutSource.gpu[i], 2.0f, 4, 2, clut.gpu[i], first, static_cast<uint32_t>(entries));
			}
			Compare(clut);
		}
	}
} // namespace kvex::test
