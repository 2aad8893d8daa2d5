// The utility shaders as the devices build them, drawn on OpenGL (llvmpipe, under the GL 3.3 and
// the context's own header) and on Vulkan (lavapipe, validation on), each draw compared with the
// CPU model of the same entry: the two APIs agree because both agree with the model. Exact where
// the arithmetic is (integers, depths a float holds), one step per 8-bit channel elsewhere. The
// Direct3D programs, compiled from HLSL, are drawn on lavapipe against the same models.
#include "GlslDevicePrograms.h"
#include "GlslLint.h"
#include "HlslDevicePrograms.h"
#include "HwDrawPixelTable.h"
#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"
#include "ShaderPixelRunner.h"
#include "ShaderPixelRunnerVK.h"
#include "ShaderReference.h"

#include "OpenGL/GLTestUtil.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSShaderText.h"
#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace ref = kvex::test::ShaderReference;
using kvex::test::GlslProgram;
using kvex::test::ShaderConstant;
using kvex::test::ShaderDraw;
using kvex::test::ShaderImage;
using kvex::test::ShaderPixelRunner;
using F = GSTextureFormat;
using S = GSConvertShader;
using T = ShaderConstant::Type;
using GSNullTexels::ZToDepth;

namespace
{
	constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};

	// How closely a target must match its model.
	struct Match
	{
		// Channels compared (GSWriteMask bits).
		uint8_t channels = GSWriteMask::RGBA;
		// Normalised formats: steps of the format; float formats: absolute. Integers are exact.
		double tolerance = 1.0;
	};

	void Compare(const ShaderImage& expected, const ShaderImage& actual, const Match& match)
	{
		const uint32_t channels = expected.format == F::RGBA8 || expected.format == F::RGBA16 ? 4 : 1;
		const uint32_t channelBytes = kvex::test::ShaderImageTexelBytes(expected.format) / channels;
		int failures = 0;
		for (int32_t y = 0; y < expected.height && failures < 8; y++)
		{
			for (int32_t x = 0; x < expected.width && failures < 8; x++)
			{
				for (uint32_t c = 0; c < channels; c++)
				{
					if (!(match.channels & (1u << c)))
						continue;
					const size_t texel = static_cast<size_t>(y) * static_cast<size_t>(expected.width) + static_cast<size_t>(x);
					const size_t at = (texel * channels + c) * channelBytes;
					double want = 0, got = 0, tolerance = 0;
					switch (expected.format)
					{
						case F::A8: // stencil: set or not
							want = expected.bytes[at] != 0;
							got = actual.bytes[at] != 0;
							break;
						case F::RGBA8:
							want = expected.bytes[at];
							got = actual.bytes[at];
							tolerance = match.tolerance;
							break;
						case F::RGBA16:
						case F::R16UI:
						{
							uint16_t a, b;
							std::memcpy(&a, &expected.bytes[at], 2);
							std::memcpy(&b, &actual.bytes[at], 2);
							want = a;
							got = b;
							tolerance = expected.format == F::RGBA16 ? match.tolerance : 0.0;
							break;
						}
						case F::R32UI:
						{
							uint32_t a, b;
							std::memcpy(&a, &expected.bytes[at], 4);
							std::memcpy(&b, &actual.bytes[at], 4);
							want = a;
							got = b;
							break;
						}
						default:
						{
							float a, b;
							std::memcpy(&a, &expected.bytes[at], 4);
							std::memcpy(&b, &actual.bytes[at], 4);
							want = a;
							got = b;
							tolerance = match.tolerance;
							break;
						}
					}
					if (std::abs(want - got) > tolerance)
					{
						ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": GPU " << got << ", model " << want;
						failures++;
					}
				}
			}
		}
	}

	void Put(ShaderDraw& draw, ShaderConstant constant, const void* value, size_t bytes)
	{
		std::memcpy(draw.constantBlock.data() + constant.offset, value, bytes);
		draw.constants.push_back(std::move(constant));
	}

	// The convert passes' Direct3D constants: a float4 (offset 0) and an int4 (offset 16).
	constexpr uint32_t kFloatParams = 0;
	constexpr uint32_t kIntParams = 16;

	void PutDirect3D(ShaderDraw& draw, uint32_t offset, const void* value, size_t bytes)
	{
		if (draw.direct3DConstants.empty())
			draw.direct3DConstants.resize(32);
		std::memcpy(draw.direct3DConstants.data() + offset, value, bytes);
	}

	// Draws the program of a name (as the OpenGL and Vulkan devices name theirs) on one API.
	using ProgramDraw = std::function<bool(const std::string& program, ShaderDraw& draw)>;

	ProgramDraw OnRunner(ShaderPixelRunner& runner, std::vector<GlslProgram> programs)
	{
		runner.Prepare(programs);
		return [&runner, programs = std::move(programs)](const std::string& name, ShaderDraw& draw) {
			for (const GlslProgram& program : programs)
			{
				if (program.name == name)
					return runner.Draw(program, draw);
			}
			ADD_FAILURE() << "no program " << name;
			return false;
		};
	}

	ProgramDraw OnRunner(kvex::test::HlslQuadRunner& runner, std::vector<kvex::test::HlslProgram> programs)
	{
		return [&runner, programs = std::move(programs)](const std::string& name, ShaderDraw& draw) {
			const kvex::test::HlslProgram* pixel = kvex::test::FindHlslProgram(programs, name);
			const kvex::test::HlslProgram* vertex = pixel ? kvex::test::FindHlslProgram(programs, pixel->vertex) : nullptr;
			return vertex && runner.Draw(*vertex, *pixel, draw);
		};
	}

	// Every case: a source and a target of the null device, the device's program of that name
	// drawn over them on the GPU, the model drawn over a copy of the target, and the two compared.
	class ShaderPixelCases
	{
	public:
		explicit ShaderPixelCases(ProgramDraw gpu)
			: m_gpu(std::move(gpu))
		{
		}

		~ShaderPixelCases()
		{
			m_textures.clear();
			m_device.Teardown();
		}

		void RunAll()
		{
			ConvertEntriesPerTexel();
			DepthEntries();
			StencilEntries();
			BlockEntries();
			PrimitiveIdImages();
			PassPrograms();
		}

	private:
		GSTextureNull& Make(F format, int32_t width, int32_t height)
		{
			GSTexture* texture = m_device.MakeSurface(KindRenderTarget, width, height, 1, format);
			EXPECT_NE(texture, nullptr);
			m_textures.emplace_back(texture);
			auto& made = *static_cast<GSTextureNull*>(texture);
			made.ResolveState();
			return made;
		}

		template <typename Fill>
		GSTextureNull& Make(F format, int32_t width, int32_t height, Fill fill)
		{
			GSTextureNull& t = Make(format, width, height);
			for (int32_t y = 0; y < height; y++)
			{
				for (int32_t x = 0; x < width; x++)
					t.WriteTexel(x, y, fill(x, y), GSWriteMask::RGBA);
			}
			return t;
		}

		// Random bytes, the same on every run.
		GSTextureNull& Noise(int32_t width, int32_t height, uint32_t seed)
		{
			std::mt19937 random(seed);
			return Make(F::RGBA8, width, height, [&](int32_t, int32_t) {
				const uint32_t v = random();
				return ref::Texel{static_cast<float>(v & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
					static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>(v >> 24) / 255.0f};
			});
		}

		static ShaderImage ImageOf(const GSTextureNull& texture)
		{
			ShaderImage image;
			image.format = texture.Format();
			image.width = texture.Width();
			image.height = texture.Height();
			const size_t row = static_cast<size_t>(image.width) * kvex::test::ShaderImageTexelBytes(image.format);
			image.bytes.resize(row * static_cast<size_t>(image.height));
			for (int32_t y = 0; y < image.height; y++)
			{
				const uint8_t* from = texture.LevelData(0) + static_cast<size_t>(texture.LevelPitch(0)) * static_cast<size_t>(y);
				std::memcpy(image.bytes.data() + row * static_cast<size_t>(y), from, row);
			}
			return image;
		}

		GSTextureNull& CopyOf(const GSTextureNull& texture)
		{
			GSTextureNull& copy = Make(texture.Format(), texture.Width(), texture.Height());
			const ShaderImage image = ImageOf(texture);
			copy.Upload({0, 0, texture.Width(), texture.Height()}, image.bytes.data(),
				static_cast<uint32_t>(image.bytes.size() / static_cast<size_t>(texture.Height())), 0);
			return copy;
		}

		// Draws the program over target on the GPU and the model over a copy, and compares.
		void Check(const std::string& what, const std::string& programName, GSTextureNull& source, GSTextureNull& target, ShaderDraw draw,
			const std::function<void(GSTextureNull& model)>& model, Match match = {})
		{
			SCOPED_TRACE(what);
			draw.source = ImageOf(source);
			draw.target = ImageOf(target);
			if (!(draw.destinationRect.right > draw.destinationRect.left))
				draw.destinationRect = {0.0f, 0.0f, static_cast<float>(target.Width()), static_cast<float>(target.Height())};
			GSTextureNull& expected = CopyOf(target);
			model(expected);
			if (!m_gpu(programName, draw))
				return;
			Compare(ImageOf(expected), draw.target, match);
		}

		static std::string ConvertProgram(GSConvertStretchWord word)
		{
			return kvex::test::UtilityConvertName(static_cast<size_t>(GSConvertVariantIndex(word)), word);
		}

		void Convert(const std::string& what, GSConvertStretchWord word, GSTextureNull& source, GSTextureNull& target,
			ShaderDraw draw = {}, const ref::ConvertConstants& k = {}, Match match = {})
		{
			const GSRectF sourceRect = draw.sourceRect;
			const bool linear = draw.linear;
			const GSRectF whole = {0.0f, 0.0f, static_cast<float>(target.Width()), static_cast<float>(target.Height())};
			const GSRectF destination = draw.destinationRect.right > draw.destinationRect.left ? draw.destinationRect : whole;
			Check(what, ConvertProgram(word), source, target, std::move(draw),
				[&](GSTextureNull& model) { ref::Convert(m_device, source, sourceRect, model, destination, word, linear, k); }, match);
		}

		// The entries that shade each texel on its own, from colour.
		void ConvertEntriesPerTexel()
		{
			GSTextureNull& noise = Noise(16, 8, 1);
			const auto word = [](S shader) { return GSConvertStretchWord::Make(shader); };

			// Row and column order, a part of the source, and both filters.
			ShaderDraw part;
			part.sourceRect = {0.25f, 0.125f, 0.75f, 0.875f};
			part.destinationRect = {2.0f, 1.0f, 14.0f, 7.0f};
			Convert("copy of a part", word(S::COPY), noise, Make(F::RGBA8, 16, 8, [](int32_t, int32_t) { return ref::Texel{}; }), part);
			GSTextureNull& gradient = Make(F::RGBA8, 8, 8, [](int32_t x, int32_t y) {
				return ref::Texel{static_cast<float>(x * 32) / 255.0f, static_cast<float>(y * 32) / 255.0f, 0.5f, 1.0f};
			});
			ShaderDraw linear;
			linear.linear = true;
			Convert("bilinear upscale", word(S::COPY), gradient, Make(F::RGBA8, 24, 24), linear);

			for (S shader : {S::TRANSPARENCY_FILTER, S::RTA_CORRECTION, S::RTA_DECORRECTION, S::COLCLIP_RESOLVE})
				Convert(GSConvertShaderEnumName(shader), word(shader), noise, Make(F::RGBA8, 16, 8));
			Convert("colour clip set-up", word(S::COLCLIP_INIT), noise, Make(F::RGBA16, 16, 8));
			GSTextureNull& wide = Make(F::RGBA16, 8, 4, [](int32_t x, int32_t y) {
				return ref::Texel{static_cast<float>(x * 97 + y * 300) / 65535.0f, static_cast<float>(x * 255) / 65535.0f, 0.0f, 0.5f};
			});
			Convert("colour clip resolve of overflowed sums", word(S::COLCLIP_RESOLVE), wide, Make(F::RGBA8, 8, 4));
			Convert("16-bit packing", word(S::RGB5A1_TO_16_BITS), noise, Make(F::R16UI, 16, 8));

			for (uint32_t emoda = 0; emoda < 4; emoda++)
			{
				ShaderDraw draw;
				ref::ConvertConstants k;
				k.emoda = emoda;
				k.emodc = 3 - emoda;
				const int32_t emod[2] = {static_cast<int32_t>(k.emoda), static_cast<int32_t>(k.emodc)};
				Put(draw, {"EMOD", T::IVec2, 0}, emod, sizeof(emod));
				PutDirect3D(draw, kIntParams, emod, sizeof(emod));
				Convert(fmt::format("feedback write EMODA {} EMODC {}", k.emoda, k.emodc), word(S::YUV), noise, Make(F::RGBA8, 16, 8), draw, k);
			}

			GSTextureNull& dot = Make(F::RGBA8, 16, 16, [](int32_t x, int32_t y) {
				return x == 7 && y == 9 ? ref::Texel{1.0f, 1.0f, 1.0f, 1.0f} : ref::Texel{0.0f, 0.0f, 0.0f, 1.0f};
			});
			for (S shader : {S::GAUSSIAN_BLUR_H, S::GAUSSIAN_BLUR_V})
				Convert(GSConvertShaderEnumName(shader), word(shader), dot, Make(F::RGBA8, 16, 16), linear);
		}

		// Depth as a float and its integer forms: the depths are ones a float holds exactly.
		void DepthEntries()
		{
			std::mt19937 random(24);
			std::vector<uint32_t> zs = {0, 1, 0xFFFFFF, 0x8000, 0xFFFF, 0xABCDEF00, 0xFFFFFF00};
			while (zs.size() < 64)
				zs.push_back((random() & 0xFFFFFF) << (random() % 9));
			const auto depthOf = [&](uint32_t mask) {
				return [&zs, mask](int32_t x, int32_t y) { return ref::Texel{ZToDepth(zs[x + 8 * y] & mask), 0.0f, 0.0f, 1.0f}; };
			};
			GSTextureNull& depth = Make(F::R32F, 8, 8, depthOf(0xFFFFFFFFu));
			const auto word = [](S shader, bool depthTarget = false, bool bilinear = false) {
				return GSConvertStretchWord::Make(shader).WithDepthTarget(depthTarget).WithShaderLinear(bilinear);
			};
			const Match exact = {GSWriteMask::RGBA, 0.0};

			Convert("depth copy", word(S::DEPTH_COPY), depth, Make(F::R32F, 8, 8), {}, {}, exact);
			Convert("depth to 32 bits", word(S::DEPTH32_TO_32_BITS), depth, Make(F::R32UI, 8, 8));
			// 16-bit depths only: an R16UI texel cannot hold more.
			GSTextureNull& depth16 = Make(F::R32F, 8, 8, depthOf(0xFFFFu));
			Convert("depth to 16 bits", word(S::DEPTH32_TO_16_BITS), depth16, Make(F::R16UI, 8, 8));
			Convert("depth to RGBA8", word(S::DEPTH32_TO_RGBA8), depth, Make(F::RGBA8, 8, 8), {}, {}, {GSWriteMask::RGBA, 0.0});
			Convert("depth to RGB5A1", word(S::DEPTH16_TO_RGB5A1), depth, Make(F::RGBA8, 8, 8), {}, {}, {GSWriteMask::RGBA, 0.0});
			// Drawn with alpha masked off: only the colour channels are the shader's.
			Convert("depth to RGB8", GSConvertStretchWord::Make(S::DEPTH32_TO_RGB8, GSWriteMask::RGB), depth, Make(F::RGBA8, 8, 8), {}, {},
				{GSWriteMask::RGB, 0.0});
			Convert("depth to 24 bits", word(S::DEPTH32_TO_DEPTH24), depth, Make(F::R32F, 8, 8), {}, {}, exact);

			GSTextureNull& ids = Make(F::R32F, 8, 2, [](int32_t x, int32_t y) {
				return ref::Texel{y == 0 ? static_cast<float>(x * 0x12345) : -static_cast<float>(x), 0.0f, 0.0f, 1.0f};
			});
			Convert("primitive ids to RGBA8", word(S::PRIMID_TO_RGBA8), ids, Make(F::RGBA8, 8, 2), {}, {}, {GSWriteMask::RGBA, 0.0});

			// Colour to depth, per texel and filtered by the shader, at the source size and scaled.
			GSTextureNull& colours = Noise(8, 8, 2);
			for (S shader : {S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16})
			{
				Convert(GSConvertShaderEnumName(shader), word(shader), colours, Make(F::R32F, 8, 8), {}, {}, exact);
				Convert(fmt::format("{} filtered", GSConvertShaderEnumName(shader)), word(shader, false, true), colours,
					Make(F::R32F, 12, 12), {}, {}, {GSWriteMask::RGBA, 1e-6});
			}

			// The same into a depth target.
			ShaderDraw toDepth;
			toDepth.output = ShaderDraw::Output::Depth;
			const auto depthTarget = [&](int32_t size) -> GSTextureNull& {
				return Make(F::D32FS8, size, size, [](int32_t, int32_t) { return ref::Texel{}; });
			};
			Convert("depth copy into depth", word(S::DEPTH_COPY, true), depth, depthTarget(8), toDepth, {}, exact);
			Convert("depth to 24 bits into depth", word(S::DEPTH32_TO_DEPTH24, true), depth, depthTarget(8), toDepth, {}, exact);
			for (S shader : {S::RGBA8_TO_DEPTH32, S::RGBA8_TO_DEPTH24, S::RGBA8_TO_DEPTH16, S::RGB5A1_TO_DEPTH16})
			{
				Convert(fmt::format("{} into depth", GSConvertShaderEnumName(shader)), word(shader, true), colours, depthTarget(8), toDepth,
					{}, exact);
				Convert(fmt::format("{} filtered into depth", GSConvertShaderEnumName(shader)), word(shader, true, true), colours,
					depthTarget(12), toDepth, {}, {GSWriteMask::RGBA, 1e-6});
			}
		}

		// The destination-alpha set-ups: the stencil is set where the target's alpha bit 7
		// equals DATM.
		void StencilEntries()
		{
			GSTextureNull& alphas = Make(F::RGBA8, 8, 2, [](int32_t x, int32_t y) {
				constexpr uint32_t bytes[8] = {0, 1, 126, 127, 128, 200, 253, 255};
				return ref::Texel{0.5f, 0.5f, 0.5f, static_cast<float>(bytes[(x + 3 * y) % 8]) / 255.0f};
			});
			ShaderDraw toStencil;
			toStencil.output = ShaderDraw::Output::Stencil;
			for (S shader : {S::DATM_0, S::DATM_1, S::DATM_0_RTA_CORRECTION, S::DATM_1_RTA_CORRECTION})
			{
				Convert(GSConvertShaderEnumName(shader), GSConvertStretchWord::Make(shader), alphas,
					Make(F::A8, 8, 2, [](int32_t, int32_t) { return ref::Texel{}; }), toStencil, {}, {GSWriteMask::R, 0.0});
			}
		}

		// The entries that gather a block of texels or address GS memory.
		void BlockEntries()
		{
			const auto word = [](S shader) { return GSConvertStretchWord::Make(shader); };
			GSTextureNull& noise = Noise(16, 16, 3);
			for (const auto& [factor, first, clamp] : {std::tuple{2, 1.0f, 0}, std::tuple{2, 2.0f, 1}, std::tuple{4, 1.0f, 3}})
			{
				ShaderDraw draw;
				ref::ConvertConstants k;
				k.factor = factor;
				k.firstWeight = first;
				k.clampX = clamp;
				k.clampY = clamp;
				const int32_t clampMin[2] = {clamp, clamp};
				const float weight = static_cast<float>(factor * factor);
				Put(draw, {"ClampMin", T::IVec2, 0}, clampMin, sizeof(clampMin));
				Put(draw, {"DownsampleFactor", T::Int, 8}, &factor, sizeof(factor));
				Put(draw, {"Weight", T::Float, 16}, &weight, sizeof(weight));
				Put(draw, {"StepMultiplier", T::Float, 20}, &first, sizeof(first));
				const float floats[2] = {weight, first};
				const int32_t ints[3] = {clamp, clamp, factor};
				PutDirect3D(draw, kFloatParams, floats, sizeof(floats));
				PutDirect3D(draw, kIntParams, ints, sizeof(ints));
				Convert(fmt::format("downsample by {}, first texel x{}, from {}", factor, first, clamp), word(S::DOWNSAMPLE_COPY), noise,
					Make(F::RGBA8, 16 / factor, 16 / factor), draw, k);
			}

			// 8-bit indices from 32-, 24- and 16-bit targets sharing their GS memory, at 1x and 2x.
			struct Index
			{
				S shader;
				uint32_t psm;
				float scale;
			};
			for (const Index& c : {Index{S::RGBA_TO_8I, 0x00, 1.0f}, Index{S::RGBA_TO_8I, 0x01, 1.0f}, Index{S::RGBA_TO_8I, 0x00, 2.0f},
					 Index{S::RGB5A1_TO_8I, 0x02, 1.0f}, Index{S::RGB5A1_TO_8I, 0x0A, 1.0f}, Index{S::RGB5A1_TO_8I, 0x02, 2.0f}})
			{
				const bool sixteen = c.shader == S::RGB5A1_TO_8I;
				const int32_t scale = static_cast<int32_t>(c.scale);
				GSTextureNull& target = Noise(64 * scale, (sixteen ? 64 : 32) * scale, 4 + c.psm);
				ShaderDraw draw;
				ref::ConvertConstants k;
				k.SBW = 64;
				k.DBW = 128;
				k.PSM = c.psm;
				k.scale = c.scale;
				Put(draw, {"SBW", T::UInt, 0}, &k.SBW, 4);
				Put(draw, {"DBW", T::UInt, 4}, &k.DBW, 4);
				Put(draw, {"PSM", T::UInt, 8}, &k.PSM, 4);
				Put(draw, {"ScaleFactor", T::Float, 16}, &k.scale, 4);
				const uint32_t ints[3] = {k.SBW, k.DBW, k.PSM};
				PutDirect3D(draw, kFloatParams, &k.scale, 4);
				PutDirect3D(draw, kIntParams, ints, sizeof(ints));
				Convert(fmt::format("{} PSM {:x} at {}x", GSConvertShaderEnumName(c.shader), c.psm, scale), word(c.shader), target,
					Make(F::RGBA8, 128, 64), draw, k, {GSWriteMask::RGBA, 0.0});
			}

			// CLUTs at an offset of an upscaled target, from entry 0 and from entry 16.
			GSTextureNull& clutSource = Noise(64, 64, 5);
			const std::tuple<S, int32_t, uint32_t> cluts[] = {{S::CLUT_8, 256, 0u}, {S::CLUT_4, 16, 16u}, {S::CLUT_4, 16, 0u}};
			for (const auto& [shader, entries, first] : cluts)
			{
				ShaderDraw draw;
				ref::ConvertConstants k;
				k.clutX = 4;
				k.clutY = 2;
				k.clutFirstEntry = first;
				k.scale = 2.0f;
				const uint32_t offset[3] = {k.clutX, k.clutY, k.clutFirstEntry};
				Put(draw, {"offset", T::UVec3, 0}, offset, sizeof(offset));
				Put(draw, {"scale", T::Float, 16}, &k.scale, 4);
				PutDirect3D(draw, kFloatParams, &k.scale, 4);
				PutDirect3D(draw, kIntParams, offset, sizeof(offset));
				draw.sourceRect = {};
				Convert(fmt::format("{} from entry {}", GSConvertShaderEnumName(shader), first), word(shader), clutSource,
					Make(F::RGBA8, entries, 1), draw, k, {GSWriteMask::RGBA, 0.0});
			}
		}

		void PrimitiveIdImages()
		{
			// Alpha bytes around bit 7, plain and corrected.
			GSTextureNull& alphas = Make(F::RGBA8, 8, 1, [](int32_t x, int32_t) {
				constexpr uint32_t bytes[8] = {0, 1, 126, 127, 128, 200, 253, 255};
				return ref::Texel{0.5f, 0.5f, 0.5f, static_cast<float>(bytes[x]) / 255.0f};
			});
			for (uint32_t variant = 0; variant < 4; variant++)
			{
				Check(fmt::format("primitive-id set-up {}", variant), "convert " + GSShaderText::PrimIDInitEntry(variant), alphas,
					Make(F::PrimIDF32, 8, 1), {}, [&](GSTextureNull& model) { ref::PrimIDImageInit(alphas, model, variant); }, {GSWriteMask::R, 0.0});
			}
		}

		// Merge, interlace, shade boost and the present copy.
		void PassPrograms()
		{
			GSTextureNull& frame = Noise(16, 8, 6);
			const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};

			// The merge over a cleared background: circuit 1's own alpha, then ALP.
			for (uint32_t mmod = 0; mmod < 2; mmod++)
			{
				const uint32_t background = 0x60204080u; // ALP 0x60
				const ref::Texel bg = {0x80 / 255.0f, 0x40 / 255.0f, 0x20 / 255.0f, 0x60 / 255.0f};
				GSTextureNull& target = Make(F::RGBA8, 16, 8, [&](int32_t, int32_t) { return bg; });
				ShaderDraw draw;
				draw.blend = true;
				Put(draw, {"BGColor", T::Vec4, 0}, bg.data(), 16);
				GSRegPMODE pmode{};
				pmode.EN1 = 1;
				pmode.MMOD = mmod;
				pmode.ALP = background >> 24;
				// The null device keeps the background's alpha where the GPU writes the shader's;
				// with MMOD they are both ALP.
				const Match match = {mmod ? GSWriteMask::RGBA : GSWriteMask::RGB, 1.0};
				Check(fmt::format("merge MMOD {}", mmod), fmt::format("merge ps_main{}", mmod), frame, target, draw,
					[&](GSTextureNull& model) {
						ref::Merge(m_device, {&frame, nullptr, nullptr}, {kUnit, kUnit, kUnit}, model, {whole, whole, whole}, pmode, 0,
							background, false);
					},
					match);
			}

			// Interlacing: weave and the motion-adaptive store keep the other field's rows.
			GSTextureNull& store = Noise(16, 16, 7);
			for (uint32_t shader = 0; shader < 5; shader++)
			{
				for (uint32_t first : {0u, 1u, 2u, 3u})
				{
					if (shader != 4 && first > 1)
						continue;
					GSTextureNull& source = shader == 4 ? store : frame;
					GSTextureNull& target = Noise(16, 8, 8);
					const std::array<float, 4> ZrH = {static_cast<float>(first), 1.0f / 8.0f, 8.0f, 0.08f};
					ShaderDraw draw;
					Put(draw, {"ZrH", T::Vec4, 0}, ZrH.data(), 16);
					Check(fmt::format("interlace {} with {}", shader, first), fmt::format("interlace ps_main{}", shader), source, target, draw,
						[&](GSTextureNull& model) { ref::Interlace(m_device, source, kUnit, model, whole, shader, false, ZrH); });
				}
			}

			for (const std::array<float, 4>& params : {std::array{1.0f, 1.0f, 1.0f, 1.0f}, std::array{1.2f, 0.8f, 1.5f, 1.1f}})
			{
				ShaderDraw draw;
				Put(draw, {"params", T::Vec4, 0}, params.data(), 16);
				Check(fmt::format("shade boost {} {} {} {}", params[0], params[1], params[2], params[3]), "shadeboost", frame,
					Make(F::RGBA8, 16, 8), draw, [&](GSTextureNull& model) { ref::ShadeBoost(frame, model, params); });
			}

			ShaderDraw present;
			present.sourceRect = {0.0f, 0.25f, 0.5f, 1.0f};
			present.destinationRect = {4.0f, 2.0f, 20.0f, 14.0f};
			const float rect[8] = {0.0f, 0.25f, 0.5f, 1.0f, 4.0f, 2.0f, 20.0f, 14.0f};
			Put(present, {"u_source_rect", T::Vec4, 0}, rect, 16);
			Put(present, {"u_target_rect", T::Vec4, 16}, rect + 4, 16);
			Check("present copy", "present ps_copy", frame, Make(F::RGBA8, 24, 16), present, [&](GSTextureNull& model) {
				ref::PresentCopy(m_device, frame, {0.0f, 0.25f, 0.5f, 1.0f}, model, {4.0f, 2.0f, 20.0f, 14.0f}, false);
			});
		}

		ProgramDraw m_gpu;
		GSDeviceNull m_device;
		kvex::test::ActiveDeviceScope m_active{&m_device};
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};

	// The OpenGL tests' environment: the driver's shader cache in a temporary folder, two llvmpipe
	// threads, no DISPLAY. (The Vulkan one comes with VKTestDevice.)
	class GLEnvironment : public testing::Environment
	{
	public:
		void SetUp() override
		{
			kvex::test::PrepareGLTestEnvironment();
			kvex::test::OpenGLUnavailableReason();
		}
	};
	[[maybe_unused]] testing::Environment* const kGLEnvironment = testing::AddGlobalTestEnvironment(new GLEnvironment);

	bool ToolsMissing()
	{
		return !kvex::test::GlslLint::MissingTools().empty();
	}

	// What the GL loader reports of the current context, as the device's header reads it.
	GSOpenGLShaderCaps ContextCaps()
	{
		GSOpenGLShaderCaps caps;
		for (const auto& [major, minor] : {std::pair{4, 6}, std::pair{4, 5}, std::pair{4, 3}, std::pair{4, 2}, std::pair{3, 3}})
		{
			if (GLLoader::HasVersion(major, minor))
			{
				caps.major = static_cast<uint8_t>(major);
				caps.minor = static_cast<uint8_t>(minor);
				break;
			}
		}
		caps.ARB_clip_control = GLLoader::Has(GLFeature::ARB_clip_control);
		caps.ARB_conservative_depth = GLLoader::Has(GLFeature::ARB_conservative_depth);
		caps.AMD_conservative_depth = GLLoader::Has(GLFeature::AMD_conservative_depth);
		caps.ARB_shading_language_packing = GLLoader::Has(GLFeature::ARB_shading_language_packing);
		caps.features.texture_barrier = GLLoader::Has(GLFeature::ARB_texture_barrier);
		return caps;
	}

	class GSShaderPixelsOpenGL : public GLContextFixture
	{
	};

	class GSShaderPixelsVulkan : public VKTestDevice
	{
	};

	// Both APIs at once, for the programs no CPU model draws: FXAA, CAS and the present filters
	// must give the same picture on each.
	class GSShaderPixelsBothApis : public VKTestDevice
	{
	protected:
		void SetUp() override
		{
			VKTestDevice::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			if (ToolsMissing())
				GTEST_SKIP() << "needs " << kvex::test::GlslLint::MissingTools();
			KVEX_REQUIRE_OPENGL();
			Error error;
			m_context = GLContext::Create(GSWindowInfo{}, &error);
			ASSERT_TRUE(m_context) << error.GetDescription();
			m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		}

		void TearDown() override
		{
			m_watch.reset();
			m_context.reset();
			VKTestDevice::TearDown();
		}

		std::unique_ptr<GLContext> m_context;
		std::unique_ptr<kvex::test::GLErrorWatch> m_watch;
	};

	// Hard diagonal edges and a thin line over a gradient: something for FXAA to find and for
	// CAS to sharpen.
	ShaderImage EdgePicture(int32_t width, int32_t height)
	{
		ShaderImage image;
		image.width = width;
		image.height = height;
		for (int32_t y = 0; y < height; y++)
		{
			for (int32_t x = 0; x < width; x++)
			{
				const bool above = 2 * x < 3 * y;
				const bool line = x == width / 2;
				const uint8_t g = static_cast<uint8_t>(x * 255 / width);
				image.bytes.push_back(line ? 255 : above ? 230 : 20);
				image.bytes.push_back(g);
				image.bytes.push_back(above ? 40 : 200);
				image.bytes.push_back(255);
			}
		}
		return image;
	}

	// The programs no CPU model draws, each over a picture with something to find: FXAA, both CAS
	// programs as the device sets them up, and the present filters.
	struct ModelFreeCase
	{
		std::string program;
		ShaderDraw draw;
	};

	std::vector<ModelFreeCase> ModelFreeCases()
	{
		std::vector<ModelFreeCase> cases;
		const ShaderImage picture = EdgePicture(24, 16);
		const auto target = [](int32_t width, int32_t height) {
			ShaderImage image;
			image.width = width;
			image.height = height;
			image.bytes.assign(static_cast<size_t>(width * height * 4), 0);
			return image;
		};

		ShaderDraw fxaa;
		fxaa.source = picture;
		fxaa.target = target(24, 16);
		fxaa.linear = true;
		cases.push_back({"fxaa", fxaa});

		// CAS as the device sets it up: sharpening at the input size, and scaling a part of the
		// input up to the output.
		for (const bool sharpenOnly : {true, false})
		{
			const GSRect input = sharpenOnly ? GSRect{0, 0, 24, 16} : GSRect{2, 2, 18, 14};
			const GSSize output = sharpenOnly ? GSSize{24, 16} : GSSize{32, 24};
			const GSCasConstants k = GSDevice::ComputeCasConstants(0.6f, input, output);
			ShaderDraw cas;
			cas.source = picture;
			cas.target = target(output.width, output.height);
			Put(cas, {"const0", T::UVec4, 0}, k.const0.data(), 16);
			Put(cas, {"const1", T::UVec4, 16}, k.const1.data(), 16);
			Put(cas, {"srcOffset", T::IVec2, 32}, k.sourceOffset.data(), 8);
			cases.push_back({fmt::format("cas sharpen only {}", sharpenOnly ? 1 : 0), cas});
		}

		// The present filters, the picture shown at twice its size in part of a larger target.
		for (uint32_t shader = 1; shader < GSPresentShaderCount; shader++)
		{
			ShaderDraw present;
			present.source = picture;
			present.target = target(64, 40);
			present.sourceRect = {0.0f, 0.0f, 1.0f, 1.0f};
			present.destinationRect = {8.0f, 4.0f, 56.0f, 36.0f};
			present.linear = true;
			// The time fills the Direct3D block's whole last float4; Vulkan reads its first float.
			const float block[24] = {0.0f, 0.0f, 1.0f, 1.0f, 8.0f, 4.0f, 56.0f, 36.0f, 24.0f, 16.0f, 48.0f, 32.0f, 64.0f, 40.0f,
				1.0f / 64.0f, 1.0f / 40.0f, 24.0f, 16.0f, 1.0f / 24.0f, 1.0f / 16.0f, 1.5f, 1.5f, 1.5f, 1.5f};
			const char* names[9] = {"u_source_rect", "u_target_rect", "u_source_size", "u_target_size", "u_target_resolution",
				"u_rcp_target_resolution", "u_source_resolution", "u_rcp_source_resolution", "u_time"};
			std::memcpy(present.constantBlock.data(), block, sizeof(block));
			present.constants = {{names[0], T::Vec4, 0}, {names[1], T::Vec4, 16}, {names[2], T::Vec2, 32}, {names[3], T::Vec2, 40},
				{names[4], T::Vec2, 48}, {names[5], T::Vec2, 56}, {names[6], T::Vec2, 64}, {names[7], T::Vec2, 72}, {names[8], T::Float, 80}};
			cases.push_back({std::string("present ") + GSPresentShaderName(static_cast<GSPresentShader>(shader)), present});
		}
		for (ModelFreeCase& c : cases)
		{
			if (c.draw.destinationRect.right <= c.draw.destinationRect.left)
				c.draw.destinationRect = {0.0f, 0.0f, static_cast<float>(c.draw.target.width), static_cast<float>(c.draw.target.height)};
		}
		return cases;
	}

	// The display's program over a font-like texture (white, coverage in alpha, soft glyph
	// edges): three coloured quads, two of them overlapping and half transparent, blended over a
	// background, as the display draws its text boxes.
	ModelFreeCase ImGuiCase()
	{
		constexpr int32_t width = 48, height = 32;
		ShaderDraw draw;
		draw.source.width = 32;
		draw.source.height = 16;
		for (int32_t y = 0; y < draw.source.height; y++)
		{
			for (int32_t x = 0; x < draw.source.width; x++)
			{
				const int32_t ring = std::abs((x % 8) - 4) + std::abs((y % 8) - 4);
				const uint8_t coverage = static_cast<uint8_t>(std::clamp(255 - 60 * std::abs(ring - 2), 0, 255));
				draw.source.bytes.insert(draw.source.bytes.end(), {255, 255, 255, coverage});
			}
		}
		draw.target.width = width;
		draw.target.height = height;
		for (int32_t i = 0; i < width * height; i++)
			draw.target.bytes.insert(draw.target.bytes.end(), {30, static_cast<uint8_t>(i % 200), 90, 255});
		draw.linear = true;
		draw.blend = true;
		draw.destinationRect = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
		const auto quad = [&](float l, float t, float r, float b, float u0, float v0, float u1, float v1, uint32_t colour) {
			const kvex::test::DisplayVertex a{l, t, u0, v0, colour}, c{r, t, u1, v0, colour}, d{l, b, u0, v1, colour},
				e{r, b, u1, v1, colour};
			draw.displayTriangles.insert(draw.displayTriangles.end(), {a, c, d, c, e, d});
		};
		quad(2.0f, 2.0f, 34.0f, 18.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu);
		quad(10.5f, 8.25f, 46.0f, 30.0f, 0.1f, 0.2f, 0.9f, 0.8f, 0x8040C0FFu);
		quad(20.0f, 1.0f, 28.0f, 31.0f, 0.25f, 0.0f, 0.5f, 1.0f, 0xC000FF20u);
		// Vulkan: scale and offset to clip space; Direct3D: the rows of the orthographic matrix.
		const float scaleOffset[4] = {2.0f / width, 2.0f / height, -1.0f, -1.0f};
		Put(draw, {"u_scale", T::Vec2, 0}, scaleOffset, 8);
		Put(draw, {"u_offset", T::Vec2, 8}, scaleOffset + 2, 8);
		const float projection[16] = {2.0f / width, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f / height, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f,
			-1.0f, 1.0f, 0.5f, 1.0f};
		draw.direct3DConstants.resize(sizeof(projection));
		std::memcpy(draw.direct3DConstants.data(), projection, sizeof(projection));
		return {"imgui", std::move(draw)};
	}

	// Each case drawn by first and by second: something must be drawn, and the two pictures agree
	// within a step per channel.
	void DrawBothAndCompare(const ProgramDraw& first, const ProgramDraw& second, const std::vector<ModelFreeCase>& cases)
	{
		for (const ModelFreeCase& c : cases)
		{
			SCOPED_TRACE(c.program);
			ShaderDraw onFirst = c.draw;
			ShaderDraw onSecond = c.draw;
			if (!first(c.program, onFirst) || !second(c.program, onSecond))
				continue;
			EXPECT_NE(onSecond.target.bytes, c.draw.target.bytes) << "nothing was drawn";
			Compare(onFirst.target, onSecond.target, {});
		}
	}
} // namespace

TEST_F(GSShaderPixelsOpenGL, UtilityProgramsDrawWhatTheModelsDraw)
{
	kvex::test::StagedResources resources;
	// The least header (GL 3.3 with 420pack, as the device writes it for such a driver) and the
	// context's own.
	GSOpenGLShaderCaps least;
	least.ARB_shading_language_packing = true;
	for (const GSOpenGLShaderCaps& caps : {least, ContextCaps()})
	{
		SCOPED_TRACE(testing::Message() << "GL " << int(caps.major) << "." << int(caps.minor) << " header");
		std::unique_ptr<ShaderPixelRunner> runner = kvex::test::MakeOpenGLShaderPixelRunner();
		ShaderPixelCases(OnRunner(*runner, kvex::test::OpenGLDevicePrograms(caps))).RunAll();
		m_watch->Finish();
	}
}

TEST_F(GSShaderPixelsVulkan, UtilityProgramsDrawWhatTheModelsDraw)
{
	if (ToolsMissing())
		GTEST_SKIP() << "needs " << kvex::test::GlslLint::MissingTools();
	kvex::test::StagedResources resources;
	kvex::test::GlslLint lint;
	GSVulkanShaderCaps caps;
	caps.features.texture_barrier = true;
	std::unique_ptr<ShaderPixelRunner> runner =
		kvex::test::MakeVulkanShaderPixelRunner(*this, lint);
	ShaderPixelCases(OnRunner(*runner, kvex::test::VulkanDevicePrograms(caps))).RunAll();
}

TEST_F(GSShaderPixelsBothApis, ProgramsWithoutAModelDrawTheSameOnBoth)
{
	kvex::test::StagedResources resources;
	kvex::test::GlslLint lint;
	GSVulkanShaderCaps vulkanCaps;
	vulkanCaps.features.texture_barrier = true;
	std::unique_ptr<ShaderPixelRunner> openglRunner = kvex::test::MakeOpenGLShaderPixelRunner();
	std::unique_ptr<ShaderPixelRunner> vulkanRunner =
		kvex::test::MakeVulkanShaderPixelRunner(*this, lint);

	DrawBothAndCompare(OnRunner(*vulkanRunner, kvex::test::VulkanDevicePrograms(vulkanCaps)),
		OnRunner(*openglRunner, kvex::test::OpenGLDevicePrograms(ContextCaps())), ModelFreeCases());
	m_watch->Finish();
}

// The Direct3D programs, compiled from HLSL under each device's macro list and drawn on lavapipe,
// against the CPU models of the same entries.
class GSShaderPixelsDirect3D : public VKTestDevice
{
protected:
	// A Direct3D pixel shader may leave vertex outputs unread (CAS reads the position alone);
	// Vulkan allows that once the interface rules are relaxed.
	std::vector<const char*> WantedDeviceExtensions() const override { return {VK_KHR_MAINTENANCE_4_EXTENSION_NAME}; }
	// The primitive id reaches a Vulkan fragment shader only with the geometry-shader feature.
	VkPhysicalDeviceFeatures WantedDeviceFeatures() const override
	{
		VkPhysicalDeviceFeatures features = {};
		features.geometryShader = VK_TRUE;
		return features;
	}
};

TEST_F(GSShaderPixelsDirect3D, UtilityProgramsDrawWhatTheModelsDraw)
{
	kvex::test::StagedResources resources;
	std::unique_ptr<kvex::test::HlslQuadRunner> runner = kvex::test::MakeHlslQuadRunner(*this);
	for (const bool dx12 : {false, true})
	{
		SCOPED_TRACE(dx12 ? "Direct3D 12" : "Direct3D 11");
		ShaderPixelCases(OnRunner(*runner, kvex::test::Direct3DUtilityPrograms(dx12))).RunAll();
	}
}

// The programs without a model (present filters, FXAA, both CAS programs, ImGui): the Direct3D
// program of each entry draws what the Vulkan one draws on the same inputs.
TEST_F(GSShaderPixelsDirect3D, ProgramsWithoutAModelDrawAsOnVulkan)
{
	if (ToolsMissing())
		GTEST_SKIP() << "needs " << kvex::test::GlslLint::MissingTools();
	kvex::test::StagedResources resources;
	kvex::test::GlslLint lint;
	GSVulkanShaderCaps vulkanCaps;
	vulkanCaps.features.texture_barrier = true;
	std::unique_ptr<ShaderPixelRunner> vulkanRunner = kvex::test::MakeVulkanShaderPixelRunner(*this, lint);
	std::unique_ptr<kvex::test::HlslQuadRunner> hlslRunner = kvex::test::MakeHlslQuadRunner(*this);
	const ProgramDraw vulkan = OnRunner(*vulkanRunner, kvex::test::VulkanDevicePrograms(vulkanCaps));
	std::vector<ModelFreeCase> cases = ModelFreeCases();
	cases.push_back(ImGuiCase());
	for (const bool dx12 : {false, true})
	{
		SCOPED_TRACE(dx12 ? "Direct3D 12" : "Direct3D 11");
		DrawBothAndCompare(vulkan, OnRunner(*hlslRunner, kvex::test::Direct3DUtilityPrograms(dx12)), cases);
	}
}

namespace
{
	namespace table = kvex::test::HwDrawPixelTable;
	using kvex::test::HlslTfxDraw;
	using kvex::test::ShaderImage;

	// Whether a row's draw is one the runner makes: one pass of the program, with the set-ups of
	// the destination-alpha tests and the colour clip drawn beside it.
	bool RunsOnTheTfxRunner(const GSHardwareDrawConfig& c)
	{
		const GSPixelShaderKey& ps = c.ps;
		return !c.require_full_barrier && ps.aa1 == 0 && !c.alpha_second_pass.enable && !c.blend_multi_pass.enable &&
			!ps.rov_color && !ps.rov_depth && c.tex_hazard != GSTextureHazard::DEPTH;
	}

	// The fixed-function unit: every value and factor clamped to [0, 1], the blend in float.
	// Channels run R, G, B, A per pixel; destination is the target's contents as fractions.
	std::vector<float> BlendOnTheCpu(const GSBlendSetup& blend, const std::vector<float> outputs[2], const std::vector<float>& destination)
	{
		std::vector<float> result(destination.size());
		const float constant = std::min(blend.constant / 128.0f, 1.0f);
		for (size_t p = 0; p < destination.size() / 4; p++)
		{
			std::array<float, 4> cs, s1, cd;
			for (int c = 0; c < 4; c++)
			{
				cs[c] = std::clamp(outputs[0][p * 4 + c], 0.0f, 1.0f);
				s1[c] = std::clamp(outputs[1][p * 4 + c], 0.0f, 1.0f);
				cd[c] = destination[p * 4 + c];
			}
			// Channel c's factor; the alpha factors read the alpha of their colour.
			const auto factor = [&](uint32_t f, int c) {
				switch (f)
				{
					case GSBlendFactor::Cs: return cs[c];
					case GSBlendFactor::InvCs: return 1.0f - cs[c];
					case GSBlendFactor::Cd: return cd[c];
					case GSBlendFactor::InvCd: return 1.0f - cd[c];
					case GSBlendFactor::Cs1: return s1[c];
					case GSBlendFactor::InvCs1: return 1.0f - s1[c];
					case GSBlendFactor::As: return cs[3];
					case GSBlendFactor::InvAs: return 1.0f - cs[3];
					case GSBlendFactor::Ad: return cd[3];
					case GSBlendFactor::InvAd: return 1.0f - cd[3];
					case GSBlendFactor::As1: return s1[3];
					case GSBlendFactor::InvAs1: return 1.0f - s1[3];
					case GSBlendFactor::Cf: return constant;
					case GSBlendFactor::InvCf: return 1.0f - constant;
					case GSBlendFactor::One: return 1.0f;
					default: return 0.0f;
				}
			};
			for (int c = 0; c < 4; c++)
			{
				const bool alpha = c == 3;
				const float src = cs[c] * factor(alpha ? blend.src_factor_alpha : blend.src_factor, c);
				const float dst = cd[c] * factor(alpha ? blend.dst_factor_alpha : blend.dst_factor, c);
				float v = src + dst;
				if (!alpha && blend.equation == GSBlendOp::Subtract)
					v = src - dst;
				else if (!alpha && blend.equation == GSBlendOp::ReverseSubtract)
					v = dst - src;
				result[p * 4 + c] = std::clamp(v, 0.0f, 1.0f);
			}
		}
		return result;
	}

	// The largest value of a channel of the normalised colour formats.
	float ChannelMaximum(GSTextureFormat format)
	{
		return format == GSTextureFormat::RGBA16 ? 65535.0f : 255.0f;
	}

	// An RGBA8 or RGBA16 image as fractions, channel by channel, and back (rounded).
	std::vector<float> Fractions(const ShaderImage& image)
	{
		const bool wide = image.format == GSTextureFormat::RGBA16;
		std::vector<float> values(image.bytes.size() / (wide ? 2 : 1));
		for (size_t i = 0; i < values.size(); i++)
		{
			uint16_t v = image.bytes[i];
			if (wide)
				std::memcpy(&v, &image.bytes[i * 2], 2);
			values[i] = static_cast<float>(v) / ChannelMaximum(image.format);
		}
		return values;
	}

	void StoreFractions(const std::vector<float>& values, uint8_t channels, ShaderImage& image)
	{
		const bool wide = image.format == GSTextureFormat::RGBA16;
		for (size_t i = 0; i < values.size(); i++)
		{
			if (!(channels & (1u << (i % 4))))
				continue;
			const uint16_t v = static_cast<uint16_t>(std::lround(values[i] * ChannelMaximum(image.format)));
			if (wide)
				std::memcpy(&image.bytes[i * 2], &v, 2);
			else
				image.bytes[i] = static_cast<uint8_t>(v);
		}
	}

	ShaderImage Rgba8(const std::vector<uint32_t>& texels, int32_t width, int32_t height)
	{
		ShaderImage image;
		image.width = width;
		image.height = height;
		image.bytes.resize(texels.size() * 4);
		std::memcpy(image.bytes.data(), texels.data(), image.bytes.size());
		return image;
	}

	// An image of one format holding value in every channel of every texel.
	template <typename T>
	ShaderImage Filled(GSTextureFormat format, int32_t width, int32_t height, T value)
	{
		ShaderImage image;
		image.format = format;
		image.width = width;
		image.height = height;
		const size_t count = static_cast<size_t>(width) * height * kvex::test::ShaderImageTexelBytes(format) / sizeof(T);
		image.bytes.resize(count * sizeof(T));
		for (size_t i = 0; i < count; i++)
			std::memcpy(&image.bytes[i * sizeof(T)], &value, sizeof(T));
		return image;
	}

	// The Direct3D devices' hardware draw of one configuration, as far as the shader takes part,
	// on the HLSL runner: the set-up passes a device draws around the program (the stencil of the
	// destination-alpha test, the primitive-id image, the colour-clip target's conversion and
	// resolve) through the utility programs of the same list, the program's pass through DrawTfx,
	// and a fixed-function blend on the CPU from both outputs.
	class TfxRowDraw
	{
	public:
		TfxRowDraw(kvex::test::HlslQuadRunner& runner, bool dx12)
			: m_runner(runner)
			, m_dx12(dx12)
			, m_device(dx12 ? D3DTfxShaderMacros::Device12() : D3DTfxShaderMacros::Device11(true, false))
			, m_utility(OnRunner(runner, kvex::test::Direct3DUtilityPrograms(dx12)))
		{
		}

		// The program pass of a configuration with the draw's geometry and images filled in by
		// the caller; the programs are the configuration's keys under the device's list.
		HlslTfxDraw Pass(const std::string& name, const GSHardwareDrawConfig& config, const GSPixelShaderKey& ps) const
		{
			// Direct3D 11 keeps cb_ps at b0 of the pixel stage: compiled one buffer further on, it
			// lands where Direct3D 12's b1 does.
			constexpr kvex::test::HlslBindingBases direct3D11Pixel = {kvex::test::HardwareDrawBindingBases.texture,
				kvex::test::HardwareDrawBindingBases.sampler, kvex::test::HardwareDrawBindingBases.buffer + 1};
			HlslTfxDraw draw;
			draw.vertex = {name + " " + D3DTfxShaderMacros::VertexShaderEntryPoint(config.vs), "shaders/dx11/tfx.fx",
				D3DTfxShaderMacros::VertexShaderEntryPoint(config.vs), kvex::test::HlslStage::Vertex,
				kvex::test::MacrosOf(D3DTfxShaderMacros::VertexShader(config.vs, m_dx12).GetPtr())};
			draw.vertex.bindings = kvex::test::TfxVertexBindingBases;
			draw.pixel = {name + " ps_main", "shaders/dx11/tfx.fx", D3DTfxShaderMacros::PixelShaderEntryPoint,
				kvex::test::HlslStage::Pixel, kvex::test::MacrosOf(D3DTfxShaderMacros::PixelShader(ps, m_device).GetPtr())};
			draw.pixel.bindings = m_dx12 ? kvex::test::HardwareDrawBindingBases : direct3D11Pixel;
			draw.expand = config.vs.expand;
			draw.vertices.assign(config.vertex_data, config.vertex_data + config.vertex_count);
			draw.indices.assign(config.index_data, config.index_data + config.index_count);
			// Direct3D's clip space has y up: the renderer turns y in the constants.
			draw.vertexConstants = config.cb_vs;
			draw.vertexConstants.vertex_scale[1] = -draw.vertexConstants.vertex_scale[1];
			draw.vertexConstants.vertex_offset[1] = -draw.vertexConstants.vertex_offset[1];
			draw.pixelConstants = config.cb_ps;
			draw.linear = config.sampler.biln;
			draw.repeatU = config.sampler.tau;
			draw.repeatV = config.sampler.tav;
			return draw;
		}

		// An untextured pass of a configuration over the table's noise target (before).
		HlslTfxDraw OverNoise(const std::string& name, const GSHardwareDrawConfig& config, const std::vector<uint32_t>& before) const
		{
			HlslTfxDraw draw = Pass(name, config, config.ps);
			draw.texture = Filled(GSTextureFormat::RGBA8, 1, 1, uint32_t{0});
			draw.target = Rgba8(before, table::Width, table::Height);
			return draw;
		}

		// Draws a table row over before; the target's texels after it, or nothing when a pass
		// failed (the failure is the test's).
		std::optional<std::vector<uint32_t>> Row(const table::Row& row, const GSHardwareDrawConfig& config,
			const std::vector<uint32_t>& before)
		{
			HlslTfxDraw draw = Pass(row.name, config, config.ps);
			if (row.sampling.palette)
				draw.palette = Rgba8(table::NoiseTexels(31, false, 256, 1), 256, 1);
			const ShaderImage frame = Rgba8(before, table::Width, table::Height);
			// A draw that samples its own target samples the colour copy.
			draw.texture = config.tex_hazard == GSTextureHazard::RT ?
				frame :
				Rgba8(table::NoiseTexels(23, false, table::Width, table::Height), table::Width, table::Height);
			draw.target = frame;
			if (row.depthClear)
			{
				// GS ZTST NEVER, ALWAYS, GEQUAL, GREATER.
				constexpr VkCompareOp tests[] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL,
					VK_COMPARE_OP_GREATER};
				draw.depthTest = tests[config.depth.ztst];
				draw.depthWrite = config.depth.zwe;
				draw.depthClear = static_cast<float>(row.depthClear) * 0x1p-32f;
			}
			// A program that reads the depth keeps it in a colour target beside the frame.
			if (row.readsDepth)
				draw.depthColour = Filled(GSTextureFormat::R32F, table::Width, table::Height, draw.depthClear);
			// Under a barrier StencilOne starts the stencil at 1 instead of setting it up.
			const bool stencilOne = config.destination_alpha == GSDestAlphaMode::StencilOne && config.require_one_barrier;
			if (stencilOne)
				draw.stencil.assign(before.size(), 1);
			else if (config.depth.date && !StencilSetUp(config, frame, draw))
				return std::nullopt;
			if (config.destination_alpha == GSDestAlphaMode::PrimIDTracking && !PrimitiveIdPass(row.name, config, frame, draw))
				return std::nullopt;
			if (config.ps.colclip_hw && !ColourClipConversion(frame, draw.target))
				return std::nullopt;
			// glslang cannot mark a second-index output: blended rows take both outputs apart and
			// blend as the row's record says.
			draw.outputsApart = config.blend.enable;
			draw.secondOutput = !config.ps.no_color1;
			draw.colourMask = config.colormask;
			if (!m_runner.DrawTfx(draw))
				return std::nullopt;
			if (draw.outputsApart)
				StoreFractions(BlendOnTheCpu(config.blend, draw.outputs, Fractions(draw.target)), config.colormask, draw.target);
			ShaderImage result = draw.target;
			if (config.ps.colclip_hw && !ColourClipResolve(draw.target, frame, result))
				return std::nullopt;
			std::vector<uint32_t> texels(before.size());
			std::memcpy(texels.data(), result.bytes.data(), result.bytes.size());
			return texels;
		}

	private:
		bool Utility(GSConvertShader shader, const ShaderImage& source, ShaderDraw& draw)
		{
			const GSConvertStretchWord word = GSConvertStretchWord::Make(shader);
			draw.source = source;
			draw.destinationRect = {0.0f, 0.0f, static_cast<float>(draw.target.width), static_cast<float>(draw.target.height)};
			return m_utility(kvex::test::UtilityConvertName(static_cast<size_t>(GSConvertVariantIndex(word)), word), draw);
		}

		// The destination-alpha stencil: 1 where the target's alpha passes DATM.
		bool StencilSetUp(const GSHardwareDrawConfig& config, const ShaderImage& frame, HlslTfxDraw& draw)
		{
			constexpr GSConvertShader shaders[] = {GSConvertShader::DATM_0, GSConvertShader::DATM_1,
				GSConvertShader::DATM_0_RTA_CORRECTION, GSConvertShader::DATM_1_RTA_CORRECTION};
			ShaderDraw setUp;
			setUp.output = ShaderDraw::Output::Stencil;
			setUp.target = Filled(GSTextureFormat::A8, frame.width, frame.height, uint8_t{0});
			if (!Utility(shaders[static_cast<size_t>(config.datm)], frame, setUp))
				return false;
			draw.stencil = setUp.target.bytes;
			return true;
		}

		// The primitive-id image: PRIMID_MAX where the target's alpha fails DATM, then the first
		// primitive that makes it pass; the program then draws with PS_DATE 3 against it.
		bool PrimitiveIdPass(const std::string& name, const GSHardwareDrawConfig& config, const ShaderImage& frame, HlslTfxDraw& draw)
		{
			ShaderDraw init;
			init.target = Filled(GSTextureFormat::PrimIDF32, frame.width, frame.height, 0.0f);
			init.source = frame;
			init.destinationRect = {0.0f, 0.0f, static_cast<float>(frame.width), static_cast<float>(frame.height)};
			if (!m_utility("convert " + GSShaderText::PrimIDInitEntry(static_cast<uint32_t>(config.datm)), init))
				return false;
			HlslTfxDraw ids = Pass(name + " primitive ids", config, config.ps);
			ids.texture = draw.texture;
			ids.palette = draw.palette;
			ids.target = init.target;
			ids.minimumBlend = true;
			if (!m_runner.DrawTfx(ids))
				return false;
			GSPixelShaderKey main = config.ps;
			main.date = GSPsDate::PrimIDMain;
			draw.pixel = Pass(name, config, main).pixel;
			draw.primitiveIds = ids.target;
			return true;
		}

		// The colour-clip target: the frame's bytes in 16 bits, so that sums may pass 255.
		bool ColourClipConversion(const ShaderImage& frame, ShaderImage& target)
		{
			ShaderDraw convert;
			convert.target = Filled(GSTextureFormat::RGBA16, frame.width, frame.height, uint16_t{0});
			if (!Utility(GSConvertShader::COLCLIP_INIT, frame, convert))
				return false;
			target = convert.target;
			return true;
		}

		bool ColourClipResolve(const ShaderImage& clip, const ShaderImage& frame, ShaderImage& result)
		{
			ShaderDraw resolve;
			resolve.target = frame;
			if (!Utility(GSConvertShader::COLCLIP_RESOLVE, clip, resolve))
				return false;
			result = resolve.target;
			return true;
		}

		kvex::test::HlslQuadRunner& m_runner;
		bool m_dx12;
		D3DTfxShaderMacros::DeviceMacros m_device;
		ProgramDraw m_utility;
	};

	// Every alpha test of the program with every failure it handles but the dual-source one, as
	// rows beside the table's: the GS test each stands for, the reference the alpha of one
	// texel, so that the noise falls on both sides of it and on it. The failures that keep the
	// depth read it.
	std::vector<table::Row> AlphaTestRows()
	{
		namespace model = table::model;
		const struct
		{
			const char* name;
			uint32_t shader;
			model::AlphaTest gs;
		} tests[] = {
			{"LEQUAL", GSPsAlphaTest::LEQUAL, model::AlphaTest::LessEqual},
			{"GEQUAL", GSPsAlphaTest::GEQUAL, model::AlphaTest::GreaterEqual},
			{"EQUAL", GSPsAlphaTest::EQUAL, model::AlphaTest::Equal},
			{"NOTEQUAL", GSPsAlphaTest::NOTEQUAL, model::AlphaTest::NotEqual},
		};
		const struct
		{
			const char* name;
			uint32_t shader;
			model::AlphaFail gs;
			bool keepsDepth;
		} fails[] = {
			{"KEEP", GSPsAlphaFail::KEEP, model::AlphaFail::Keep, false},
			{"FB_ONLY", GSPsAlphaFail::FB_ONLY, model::AlphaFail::FrameOnly, true},
			{"ZB_ONLY", GSPsAlphaFail::ZB_ONLY, model::AlphaFail::DepthOnly, false},
			{"RGB_ONLY", GSPsAlphaFail::RGB_ONLY, model::AlphaFail::RgbOnly, false},
			{"RGB_ONLY_SW_Z", GSPsAlphaFail::RGB_ONLY_SW_Z, model::AlphaFail::RgbOnly, true},
		};
		constexpr uint32_t DepthClear = 0x800;
		const uint8_t aref = table::Bytes(table::Noise(23, 5, 3))[3];
		std::vector<table::Row> rows;
		for (const auto& test : tests)
		{
			for (const auto& fail : fails)
			{
				table::Row row{fmt::format("alpha test {} with {} failing", test.name, fail.name),
					[test, fail, aref](model::State& s, GSHardwareDrawConfig& c) {
						s.textured = true;
						s.tfx = 1; // DECAL: the texel's alpha is tested
						s.tcc = true;
						s.alphaTestOn = true;
						s.atst = test.gs;
						s.aref = aref;
						s.afail = fail.gs;
						c.ps.atst = test.shader;
						c.ps.afail = fail.shader;
						c.cb_ps.FogColor_AREF[3] = aref;
					}};
				row.depthClear = fail.keepsDepth ? DepthClear : 0;
				row.readsDepth = fail.keepsDepth;
				rows.push_back(std::move(row));
			}
		}
		return rows;
	}

	// Runs body under the Direct3D 12 list and then the Direct3D 11 one.
	void UnderBothLists(kvex::test::HlslQuadRunner& runner, const std::function<void(bool dx12, TfxRowDraw& rowDraw)>& body)
	{
		for (const bool dx12 : {true, false})
		{
			SCOPED_TRACE(dx12 ? "Direct3D 12" : "Direct3D 11");
			TfxRowDraw rowDraw(runner, dx12);
			body(dx12, rowDraw);
		}
	}
} // namespace

// The hardware-draw shader of the Direct3D devices on the rows of the configuration table: each
// row's keys under both devices' lists, its constants as the renderer gives them to Direct3D,
// the target and the depth read from copies, expansions through vs_main_expand, the set-up
// passes through the utility programs, fixed-function blends done on the CPU from both outputs,
// against the CPU model; and every alpha test with every failure.
TEST_F(GSShaderPixelsDirect3D, TfxDrawsTheTableRowsAsTheModel)
{
	kvex::test::StagedResources resources;
	std::unique_ptr<kvex::test::HlslQuadRunner> runner = kvex::test::MakeHlslQuadRunner(*this);
	UnderBothLists(*runner, [&](bool dx12, TfxRowDraw& rowDraw) {
		std::vector<std::string> ran;
		std::vector<table::Row> rows = table::Table();
		for (table::Row& row : AlphaTestRows())
			rows.push_back(std::move(row));
		for (const table::Row& row : rows)
		{
			table::Scene scene;
			table::Build(row, scene, nullptr, nullptr, [] { return nullptr; }, [](uint32_t) { return nullptr; });
			if (!RunsOnTheTfxRunner(scene.config))
				continue;
			SCOPED_TRACE(row.name);
			ran.push_back(row.name);
			const std::vector<uint32_t> before = table::TargetTexels(row);
			const std::optional<std::vector<uint32_t>> gpu = rowDraw.Row(row, scene.config, before);
			ASSERT_TRUE(gpu);
			table::CompareWithModel(row, scene.state, before, *gpu);
		}
		EXPECT_FALSE(ran.empty()) << "no row of the table fits the runner";
		RecordProperty(dx12 ? "rows12" : "rows11", fmt::format("{}", fmt::join(ran, ", ")));
	});
}

namespace
{
	struct PixelPoint
	{
		double x, y;
	};

	PixelPoint Minus(PixelPoint a, PixelPoint b) { return {a.x - b.x, a.y - b.y}; }
	PixelPoint Plus(PixelPoint a, PixelPoint b) { return {a.x + b.x, a.y + b.y}; }
	PixelPoint Scaled(PixelPoint v, double by) { return {v.x * by, v.y * by}; }
	PixelPoint Unit(PixelPoint v) { return Scaled(v, 1.0 / std::hypot(v.x, v.y)); }

	// A triangle of an antialiased expansion, with the coverage distance at its corners.
	struct CoverageSlice
	{
		PixelPoint p[3];
		double distance[3];
	};

	// One pixel along the minor axis of the segment from a to b: y when it runs at least as much
	// across as down, else x.
	PixelPoint MinorAxis(PixelPoint a, PixelPoint b)
	{
		const PixelPoint d = Minus(b, a);
		return std::abs(d.x) >= std::abs(d.y) ? PixelPoint{0.0, 1.0} : PixelPoint{1.0, 0.0};
	}

	// The slices of an antialiased triangle: the triangle (distance 0), a band one pixel wide along
	// each edge's minor axis outside it (distance growing from 0 at the edge to 1 at the outer
	// side) and at each corner two caps that close the band up to the outward bisector, their
	// distance 0 at the corner and 1 at the outer corners.
	std::vector<CoverageSlice> AntialiasedTriangleSlices(const std::array<PixelPoint, 3>& corners)
	{
		// The outward unit normal of edge a-b with c the third corner.
		const auto outward = [](PixelPoint a, PixelPoint b, PixelPoint c) {
			const PixelPoint d = Unit(Minus(b, a));
			PixelPoint n = {-d.y, d.x};
			const PixelPoint toC = Minus(c, a);
			return n.x * toC.x + n.y * toC.y > 0.0 ? Scaled(n, -1.0) : n;
		};
		std::vector<CoverageSlice> slices = {{{corners[0], corners[1], corners[2]}, {0.0, 0.0, 0.0}}};
		for (int e = 0; e < 3; e++)
		{
			const PixelPoint a = corners[e], b = corners[(e + 1) % 3], c = corners[(e + 2) % 3];
			const PixelPoint n = outward(a, b, c);
			const PixelPoint minor = MinorAxis(a, b);
			const PixelPoint out = Scaled(minor, n.x * minor.x + n.y * minor.y > 0.0 ? 1.0 : -1.0);
			slices.push_back({{a, b, Plus(b, out)}, {0.0, 0.0, 1.0}});
			slices.push_back({{a, Plus(b, out), Plus(a, out)}, {0.0, 1.0, 1.0}});
			const PixelPoint before = outward(c, a, b), after = outward(b, c, a);
			slices.push_back({{a, Plus(a, out), Plus(a, Unit(Plus(n, before)))}, {0.0, 1.0, 1.0}});
			slices.push_back({{b, Plus(b, out), Plus(b, Unit(Plus(n, after)))}, {0.0, 1.0, 1.0}});
		}
		return slices;
	}

	// An antialiased line: the band reaching width pixels to each side along the line's minor
	// axis, distance -1 at one side and 1 at the other.
	std::vector<CoverageSlice> AntialiasedLineSlices(PixelPoint a, PixelPoint b, double width)
	{
		const PixelPoint side = Scaled(MinorAxis(a, b), width);
		const PixelPoint a0 = Minus(a, side), a1 = Plus(a, side), b0 = Minus(b, side), b1 = Plus(b, side);
		return {{{a0, a1, b0}, {-1.0, 1.0, -1.0}}, {{a1, b0, b1}, {1.0, -1.0, 1.0}}};
	}

	// What the slices leave at a pixel centre: the distance of the slice that covers it; unknown
	// where the centre lies on a slice's border, which rounding decides.
	struct EdgeCoverage
	{
		bool covered = false;
		bool onBorder = false;
		double distance = 0.0;
	};

	EdgeCoverage CoverageAt(const std::vector<CoverageSlice>& slices, PixelPoint centre)
	{
		constexpr double border = 1e-4;
		EdgeCoverage result;
		for (const CoverageSlice& slice : slices)
		{
			const PixelPoint e1 = Minus(slice.p[1], slice.p[0]), e2 = Minus(slice.p[2], slice.p[0]), q = Minus(centre, slice.p[0]);
			const double area = e1.x * e2.y - e1.y * e2.x;
			const double l1 = (q.x * e2.y - q.y * e2.x) / area;
			const double l2 = (e1.x * q.y - e1.y * q.x) / area;
			const double l0 = 1.0 - l1 - l2;
			const double inside = std::min({l0, l1, l2});
			if (inside > border)
				return {true, false, l0 * slice.distance[0] + l1 * slice.distance[1] + l2 * slice.distance[2]};
			if (inside > -border)
				result.onBorder = true;
		}
		return result;
	}
} // namespace

// Antialiased triangles and lines through vs_main_expand under both lists: the vertices behind
// others, the triangles' corners read through the 16-bit indices at t5 in another order than
// stored, the coverage of each pixel centre (as alpha: without ABE it replaces every alpha; the
// top seven bits of a 16-bit coverage on edges, 0x80 inside a triangle) against the model of the
// expansion, pixels no slice covers untouched.
TEST_F(GSShaderPixelsDirect3D, TfxAntialiasedEdgesCoverWhatTheExpansionModelCovers)
{
	kvex::test::StagedResources resources;
	std::unique_ptr<kvex::test::HlslQuadRunner> runner = kvex::test::MakeHlslQuadRunner(*this);
	// Corners and ends in GS units (1/16 pixel; a pixel's centre at 16 (x + 1)), in general
	// position. Lines: the first two points, width and coverage scale.
	const struct
	{
		const char* name;
		uint32_t expand;
		std::array<std::array<uint32_t, 2>, 3> points;
		float lineWidth = 0.0f;
		float lineCoverageScale = 0.0f;
	} cases[] = {
		{"counter-clockwise triangle", GSVertexExpand::TriangleAA1, {{{61, 27}, {217, 49}, {111, 117}}}},
		{"clockwise triangle", GSVertexExpand::TriangleAA1, {{{203, 21}, {49, 61}, {191, 119}}}},
		{"thin triangle", GSVertexExpand::TriangleAA1, {{{45, 30}, {230, 70}, {60, 52}}}},
		{"x-major line, one pixel to each side", GSVertexExpand::LineAA1, {{{37, 35}, {235, 101}}}, 1.0f, 1.0f},
		{"x-major line, 1.75 pixels, coverage scaled", GSVertexExpand::LineAA1, {{{221, 29}, {43, 109}}}, 1.75f, 1.5f},
		{"y-major line, one pixel to each side", GSVertexExpand::LineAA1, {{{61, 19}, {133, 121}}}, 1.0f, 1.0f},
	};
	// Which alpha the coverage replaces: every one without ABE, only 0x80 with it.
	const struct
	{
		const char* name;
		bool abe;
		uint8_t alpha;
	} alphaRules[] = {
		{"without ABE", false, 77},
		{"ABE, alpha 0x80", true, 128},
		{"ABE, another alpha", true, 77},
	};
	UnderBothLists(*runner, [&](bool, TfxRowDraw& rowDraw) {
		for (size_t k = 0; k < std::size(cases) * std::size(alphaRules); k++)
		{
			const auto& c = cases[k / std::size(alphaRules)];
			const auto& rule = alphaRules[k % std::size(alphaRules)];
			SCOPED_TRACE(std::string(c.name) + ", " + rule.name);
			const table::model::Rgba colour = {40, 160, 220, rule.alpha};
			const bool line = c.expand == GSVertexExpand::LineAA1;
			table::Mesh mesh;
			GSHardwareDrawConfig config = table::BaseConfig(nullptr);
			table::Geometry(mesh, config, colour, 255);
			// A stray vertex among the draw's (the corners drawn in another order than stored);
			// a line's two ends in a row, their corner ids as the renderer widens them.
			mesh.vertices.resize(4);
			constexpr std::array<uint16_t, 3> slots = {2, 3, 0};
			for (int i = 0; i < 3; i++)
				mesh.vertices[slots[i]].XY = c.points[i][0] | (c.points[i][1] << 16);
			mesh.vertices[1].XY = 0;
			if (line)
				mesh.indices = {4 * 2, 4 * 2 + 1, 4 * 3 + 2, 4 * 2 + 1, 4 * 3 + 2, 4 * 3 + 3};
			else
				mesh.indices = {slots[0], slots[1], slots[2]};
			config.vertex_data = mesh.vertices.data();
			config.vertex_count = static_cast<uint32_t>(mesh.vertices.size());
			config.index_data = mesh.indices.data();
			config.index_count = static_cast<uint32_t>(mesh.indices.size());
			config.vs.expand = c.expand;
			config.ps.aa1 = line ? GSPsAA1::LINE : GSPsAA1::TRIANGLE;
			config.ps.abe = rule.abe;
			config.cb_vs.line_aa1_width = c.lineWidth;
			config.cb_ps.LineCovScale = c.lineCoverageScale;

			const std::vector<uint32_t> before = table::NoiseTexels(11, false, table::Width, table::Height);
			HlslTfxDraw draw = rowDraw.OverNoise(c.name, config, before);
			ASSERT_TRUE(runner->DrawTfx(draw));

			std::array<PixelPoint, 3> points;
			for (int i = 0; i < 3; i++)
				points[i] = {c.points[i][0] / 16.0 - 0.5, c.points[i][1] / 16.0 - 0.5};
			const std::vector<CoverageSlice> slices =
				line ? AntialiasedLineSlices(points[0], points[1], c.lineWidth) : AntialiasedTriangleSlices(points);
			int failures = 0;
			for (int32_t y = 0; y < table::Height; y++)
			{
				for (int32_t x = 0; x < table::Width && failures < 6; x++)
				{
					const EdgeCoverage coverage = CoverageAt(slices, {x + 0.5, y + 0.5});
					if (coverage.onBorder && !coverage.covered)
						continue;
					const size_t at = (static_cast<size_t>(y) * table::Width + x) * 4;
					const table::model::Rgba got = {draw.target.bytes[at], draw.target.bytes[at + 1], draw.target.bytes[at + 2],
						draw.target.bytes[at + 3]};
					table::model::Rgba want = table::Bytes(before[y * table::Width + x]);
					int tolerance = 0;
					if (coverage.covered)
					{
						const double scale = line ? c.lineCoverageScale : 1.0;
						want = colour;
						if (!rule.abe || rule.alpha == 128)
						{
							const double covered = std::clamp((1.0 - std::abs(coverage.distance)) * scale, 0.0, 1.0);
							want[3] = static_cast<uint8_t>(!line && covered == 1.0 ? 128.0 : std::floor(covered * (65535.0 / 512.0)));
							tolerance = 1; // the interpolated distance at a step of the alpha
						}
					}
					for (int ch = 0; ch < 4; ch++)
					{
						if (std::abs(int(got[ch]) - int(want[ch])) > (ch == 3 ? tolerance : 0))
						{
							ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << ch << ": GPU " << int(got[ch]) << ", model "
										  << int(want[ch]) << (coverage.covered ? ", distance " + std::to_string(coverage.distance) : ", not covered");
							failures++;
							break;
						}
					}
				}
			}
		}
	});
}

// The software depth test's depth as written to the second target under both lists: the test
// against the copy of the old depth, then the clamp to the maximum depth and the floor to a
// whole Z, over a Z ramp whose pixel centres fall half-way between whole values.
TEST_F(GSShaderPixelsDirect3D, TfxSoftwareDepthWritesTheClampedAndFlooredDepth)
{
	kvex::test::StagedResources resources;
	std::unique_ptr<kvex::test::HlslQuadRunner> runner = kvex::test::MakeHlslQuadRunner(*this);
	// Z at the left and right edges; the pixel centre of column x is at Z left + (x + 0.5) x
	// (right - left) / 16.
	const struct
	{
		const char* name;
		uint32_t ztst; // 2 GEQUAL, 3 GREATER
		bool zclamp;
		bool zfloor;
		uint32_t left, right, old, maximum;
	} cases[] = {
		{"GEQUAL, clamped", 2, true, false, 0x1000, 0x1000, 0x800, 0xC00},
		{"GEQUAL, floored", 2, false, true, 0x1000, 0x1010, 0x1008, 0},
		{"GREATER, clamped and floored", 3, true, true, 0x1000, 0x1010, 0x1004, 0x100A},
		{"GREATER on a whole Z", 3, false, false, 0x1000, 0x1020, 0x1007, 0},
	};
	const table::model::Rgba colour = {12, 34, 56, 78};
	UnderBothLists(*runner, [&](bool, TfxRowDraw& rowDraw) {
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			table::Mesh mesh;
			GSHardwareDrawConfig config = table::BaseConfig(nullptr);
			table::Geometry(mesh, config, colour, 255);
			for (size_t i = 0; i < mesh.vertices.size(); i++)
				mesh.vertices[i].Z = (i & 1) ? c.right : c.left;
			config.ps.ztst = c.ztst;
			config.ps.zclamp = c.zclamp;
			config.ps.zfloor = c.zfloor;
			config.cb_ps.TA_MaxDepth_Af[2] = static_cast<float>(c.maximum) * 0x1p-32f;

			const std::vector<uint32_t> before = table::NoiseTexels(11, false, table::Width, table::Height);
			HlslTfxDraw draw = rowDraw.OverNoise(c.name, config, before);
			const float old = static_cast<float>(c.old) * 0x1p-32f;
			draw.depthColour = Filled(GSTextureFormat::R32F, table::Width, table::Height, old);
			ASSERT_TRUE(runner->DrawTfx(draw));

			int failures = 0;
			for (int32_t y = 0; y < table::Height; y++)
			{
				for (int32_t x = 0; x < table::Width && failures < 6; x++)
				{
					const double z = c.left + (c.right - c.left) * (x + 0.5) / table::Width;
					const bool passes = c.ztst == 2 ? z >= c.old : z > c.old;
					double written = c.zclamp ? std::min<double>(z, c.maximum) : z;
					if (c.zfloor)
						written = std::floor(written);
					const size_t texel = static_cast<size_t>(y) * table::Width + x;
					float depth;
					std::memcpy(&depth, &draw.depthColour.bytes[texel * 4], 4);
					const double wantDepth = passes ? written : c.old;
					uint32_t got;
					std::memcpy(&got, &draw.target.bytes[texel * 4], 4);
					const uint32_t want = passes ? (colour[0] | colour[1] << 8 | colour[2] << 16 | uint32_t(colour[3]) << 24) : before[texel];
					// Half a Z apart at most from the interpolation (the ramps keep a half step clear).
					if (std::abs(static_cast<double>(depth) * 0x1p32 - wantDepth) > 0.25 || got != want)
					{
						ADD_FAILURE() << "pixel (" << x << ", " << y << "): depth " << static_cast<double>(depth) * 0x1p32 << ", model "
									  << wantDepth << "; colour " << fmt::format("{:08x}", got) << ", model " << fmt::format("{:08x}", want);
						failures++;
					}
				}
			}
		}
	});
}
