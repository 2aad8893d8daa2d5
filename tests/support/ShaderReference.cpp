/*
 * Draws the utility shader passes on the CPU into null-device textures, so that a test can compare
 * them with a GPU's. Convert is the hub: it hands some shaders to the null device, gives passes
 * with their own addressing to a dedicated model, and shades the rest sample by sample through
 * ShadeTexel. The per-texel models resolve both textures first, then walk the covered destination
 * pixels. MergeWithFeedback uses Convert for its copy and write-back, and its result depends on
 * the order of its steps.
 */
#include "ShaderReference.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSNullSampling.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace kvex::test::ShaderReference
{
	namespace
	{
		using GSNullSampling::ForEachCoveredPixel;
		using GSNullSampling::Sample;
		using GSNullTexels::DepthToZ;
		using GSNullTexels::UnormToByte;

		constexpr GSRectF kWholeSource = {0.0f, 0.0f, 1.0f, 1.0f};
		// Both limits go into a float target: 16777215 is 2^24 - 1, and up to 2^24 a float holds
		// each integer exactly.
		constexpr int64_t kPrimIDMax = 16777215;
		constexpr int64_t kPrimIDMin = -1;

		GSRectF WholeOf(const GSTexture& texture)
		{
			return {0.0f, 0.0f, static_cast<float>(texture.Width()), static_cast<float>(texture.Height())};
		}

		// The texel at (x, y), clamped to the texture, as texelFetch reads it.
		Texel Fetch(const GSTextureNull& texture, int32_t x, int32_t y)
		{
			return texture.ReadTexel(std::clamp(x, 0, texture.Width() - 1), std::clamp(y, 0, texture.Height() - 1));
		}

		std::array<uint32_t, 4> Bytes(const Texel& t)
		{
			return {UnormToByte(t[0]), UnormToByte(t[1]), UnormToByte(t[2]), UnormToByte(t[3])};
		}

		// A 16-bit colour held as bytes (5 bits at the top of each colour byte, alpha bit 7) as the
		// RGB5A1 value it stands for.
		uint32_t PackRGB5A1(const Texel& t)
		{
			// Bytes (255, 8, 0, 128) pack to 31 | 1 << 5 | 0x8000 = 0x803F: red lands in the low
			// five bits and alpha bit 7 moves up to bit 15.
			const std::array<uint32_t, 4> c = Bytes(t);
			return (c[0] >> 3) | ((c[1] >> 3) << 5) | ((c[2] >> 3) << 10) | ((c[3] & 0x80u) << 8);
		}

		// GS alpha bit 7 of a target's alpha, plain or corrected (GS alpha / 128).
		bool AlphaBit7(float a, bool corrected)
		{
			// Corrected, GS alpha 128 is stored as 255 and 127 as 127 * 255 / 128, about 253, so
			// 254 separates the two. Uncorrected, the byte is the GS alpha itself.
			return corrected ? UnormToByte(a) >= 254 : UnormToByte(a) >= 128;
		}

		// An integer texel as an R16UI or R32UI target stores it.
		void WriteInteger(GSTextureNull& destination, int32_t x, int32_t y, uint32_t value)
		{
			const GSRect rect = {x, y, x + 1, y + 1};
			uint8_t* texel = destination.RectData(rect, 0);
			if (destination.Format() == GSTextureFormat::R16UI)
			{
				const uint16_t low = static_cast<uint16_t>(value);
				std::memcpy(texel, &low, sizeof(low));
			}
			else
			{
				std::memcpy(texel, &value, sizeof(value));
			}
		}

		// The pixel of a buffer, width bw x 64, whose element lies at the address: the inverse of the
		// GS address functions over the rows a texture of that height covers.
		template <typename Address>
		std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> Inverse(Address address, uint32_t widthPixels, int32_t height)
		{
			// Keys are element indices as the address function returns them, not byte addresses;
			// emplace keeps the first pixel if an index comes up twice.
			std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> inverse;
			const uint32_t bw = std::max(widthPixels / 64, 1u);
			for (int32_t y = 0; y < height; y++)
			{
				for (int32_t x = 0; x < static_cast<int32_t>(widthPixels); x++)
					inverse.emplace(address(x, y, 0, bw), std::pair{x, y});
			}
			return inverse;
		}

		// RGBA_TO_8I and RGB5A1_TO_8I: the GS memory both buffers share, read through the GS's own
		// address arithmetic. Bytes the source does not cover read as 0.
		void IndexConvert(GSTextureNull& source, GSTextureNull& destination, const GSRectF& destinationRect, bool sixteen,
			const ConvertConstants& k)
		{
			// Rows in GS pixels, rounded up so that a partly covered last row still counts: 449
			// texels at scale 2 give 225 rows.
			const int32_t gsHeight = static_cast<int32_t>(std::ceil(static_cast<float>(source.Height()) / k.scale));
			const bool psm16s = (k.PSM & 8) != 0;
			const auto inverse = sixteen ? Inverse(psm16s ? &GSLocalMemory::PixelAddress16S : &GSLocalMemory::PixelAddress16, k.SBW, gsHeight) :
										   Inverse(&GSLocalMemory::PixelAddress32, k.SBW, gsHeight);
			const uint32_t dbw = std::max(k.DBW / 64, 1u);
			ForEachCoveredPixel(kWholeSource, destinationRect, destination.Width(), destination.Height(),
				[&](int32_t x, int32_t y, float, float) {
					const uint32_t byteAddress = GSLocalMemory::PixelAddress8(x, y, 0, dbw);
					// The upper part of the byte address names the element, the low bits the byte
					// in it: address 13 is byte 1 of 32-bit element 3, or byte 1 of 16-bit element
					// 6.
					const uint32_t element = sixteen ? byteAddress >> 1 : byteAddress >> 2;
					const uint32_t byteIndex = sixteen ? byteAddress & 1 : byteAddress & 3;
					uint32_t value = 0;
					if (const auto it = inverse.find(element); it != inverse.end())
					{
						// The map gives GS pixels; scaling and truncating lands on the first texel
						// of the pixel's block, so (3, 5) at scale 2 reads texel (6, 10).
						const Texel t = Fetch(source, static_cast<int32_t>(static_cast<float>(it->second.first) * k.scale),
							static_cast<int32_t>(static_cast<float>(it->second.second) * k.scale));
						const uint32_t word = sixteen ? PackRGB5A1(t) :
														(UnormToByte(t[0]) | (UnormToByte(t[1]) << 8) | (UnormToByte(t[2]) << 16) |
															(static_cast<uint32_t>(UnormToByte(t[3])) << 24));
						// A low PSM digit of 1 is a 24-bit format, whose pixels leave out the top
						// byte, so the texel's alpha must not show.
						const bool missingTopByte = !sixteen && byteIndex == 3 && (k.PSM & 0xF) == 1;
						value = missingTopByte ? 0 : (word >> (8 * byteIndex)) & 0xFF;
					}
					const float index = static_cast<float>(value) / 255.0f;
					destination.WriteTexel(x, y, {index, index, index, index}, GSWriteMask::RGBA);
				});
		}

		// CLUT_4 and CLUT_8: a CSM1 CLUT is a rectangle with entry e at the row-major position of e
		// with bits 3 and 4 exchanged, 16 entries a row.
		void Clut(GSTextureNull& source, GSTextureNull& destination, const GSRectF& destinationRect, const ConvertConstants& k)
		{
			ForEachCoveredPixel(kWholeSource, destinationRect, destination.Width(), destination.Height(),
				[&](int32_t x, int32_t y, float, float) {
					// Only x picks the entry, so destination rows repeat one another. Entry 8 goes
					// to position 16 (row 1, column 0), entry 16 to position 8 (row 0, column 8),
					// and entry 24 stays put.
					const uint32_t entry = static_cast<uint32_t>(x) + k.clutFirstEntry;
					const uint32_t position = (entry & ~0x18u) | ((entry & 0x08u) << 1) | ((entry & 0x10u) >> 1);
					const float sx = static_cast<float>(k.clutX + (position & 15)) * k.scale;
					const float sy = static_cast<float>(k.clutY + (position >> 4)) * k.scale;
					destination.WriteTexel(x, y, Fetch(source, static_cast<int32_t>(sx), static_cast<int32_t>(sy)), GSWriteMask::RGBA);
				});
		}

		// Averages a factor x factor block of source texels per pixel. Blocks are counted from the
		// destination's pixel (0, 0), not from the corner of destinationRect.
		void Downsample(GSTextureNull& source, GSTextureNull& destination, const GSRectF& destinationRect, const ConvertConstants& k)
		{
			ForEachCoveredPixel(kWholeSource, destinationRect, destination.Width(), destination.Height(),
				[&](int32_t x, int32_t y, float, float) {
					const int32_t baseX = x * k.factor;
					const int32_t baseY = y * k.factor;
					Texel sum{};
					for (int32_t j = 0; j < k.factor; j++)
					{
						for (int32_t i = 0; i < k.factor; i++)
						{
							const Texel t = Fetch(source, std::max(baseX + i, k.clampX), std::max(baseY + j, k.clampY));
							for (size_t c = 0; c < 4; c++)
								sum[c] += t[c];
						}
					}
					const Texel first = Fetch(source, std::max(baseX, k.clampX), std::max(baseY, k.clampY));
					const float weight = static_cast<float>(k.factor * k.factor);
					Texel out;
					// sum already holds the first texel once, hence the - 1 in both places. With
					// factor 2, firstWeight 1 gives sum / 4 and firstWeight 3 gives (sum + 2 *
					// first) / 6.
					for (size_t c = 0; c < 4; c++)
						out[c] = (sum[c] + (k.firstWeight - 1.0f) * first[c]) / (weight + k.firstWeight - 1.0f);
					destination.WriteTexel(x, y, out, GSWriteMask::RGBA);
				});
		}

		// YUV: BT.601 luma and colour differences at full range, the differences centred on 128.
		Texel Yuv(const Texel& c, const ConvertConstants& k)
		{
			const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
			// 0.564 is 0.5 / (1 - 0.114) and 0.713 is 0.5 / (1 - 0.299), which scales each
			// difference to half the range either way.
			const float cb = 128.0f / 255.0f + (c[2] - y) * 0.564f;
			const float cr = 128.0f / 255.0f + (c[0] - y) * 0.713f;
			Texel out = c;
			switch (k.emoda)
			{
				case 1: out[3] = y; break;
				case 2: out[3] = y * 0.5f; break;
				case 3: out[3] = 0.0f; break;
				default: break;
			}
			switch (k.emodc)
			{
				case 1: out[0] = out[1] = out[2] = y; break;
				case 2: out[0] = cr; out[1] = y; out[2] = cb; break;
				case 3: out[0] = out[1] = out[2] = c[3]; break;
				default: break;
			}
			// Pure blue gives cb = 0.502 + 0.886 * 0.564, a little over 1, so the clamp matters
			// even for inputs within range.
			for (float& channel : out)
				channel = std::clamp(channel, 0.0f, 1.0f);
			return out;
		}

		// 9 taps along one axis, binomial weights, through the pass's sampler.
		Texel Blur(const GSTextureNull& source, float u, float v, bool horizontal, bool linear)
		{
			// 70 + 2 * (56 + 28 + 8 + 1) = 256, the divisor below, so an area of one colour passes
			// unchanged.
			constexpr float weights[5] = {70.0f, 56.0f, 28.0f, 8.0f, 1.0f};
			const float du = horizontal ? 1.0f / static_cast<float>(source.Width()) : 0.0f;
			const float dv = horizontal ? 0.0f : 1.0f / static_cast<float>(source.Height());
			Texel sum{};
			for (int32_t i = -4; i <= 4; i++)
			{
				const Texel t = Sample(source, u + du * static_cast<float>(i), v + dv * static_cast<float>(i), linear);
				for (size_t c = 0; c < 4; c++)
					sum[c] += t[c] * weights[std::abs(i)];
			}
			for (float& channel : sum)
				channel /= 256.0f;
			return sum;
		}

		// What a per-texel convert entry makes of its sample; integer outputs in .integer.
		struct Shaded
		{
			Texel colour{};
			uint32_t integer = 0;
			bool isInteger = false;
		};

		// Fills out for one sample, or returns false when the shader has no model here. out must
		// be freshly made: the colour cases leave isInteger as they find it.
		bool ShadeTexel(GSConvertShader shader, const Texel& t, const ConvertConstants& k, Shaded& out)
		{
			switch (shader)
			{
				case GSConvertShader::RGB5A1_TO_16_BITS:
					out.integer = PackRGB5A1(t);
					out.isInteger = true;
					return true;
				case GSConvertShader::DATM_0:
				case GSConvertShader::DATM_1:
				case GSConvertShader::DATM_0_RTA_CORRECTION:
				case GSConvertShader::DATM_1_RTA_CORRECTION:
				{
					const bool datm = shader == GSConvertShader::DATM_1 || shader == GSConvertShader::DATM_1_RTA_CORRECTION;
					const bool corrected = shader == GSConvertShader::DATM_0_RTA_CORRECTION || shader == GSConvertShader::DATM_1_RTA_CORRECTION;
					out.colour = {AlphaBit7(t[3], corrected) == datm ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
					return true;
				}
				case GSConvertShader::COLCLIP_INIT:
					// 65535 / 257 = 255, so byte v, read as v / 255, becomes v / 65535: the same
					// integer in a 16-bit channel, with room above it.
					out.colour = {t[0] / 257.0f, t[1] / 257.0f, t[2] / 257.0f, t[3]};
					return true;
				case GSConvertShader::COLCLIP_RESOLVE:
					// Goes back to the 16-bit integer and keeps its low byte, so a colour past 255
					// wraps: 300 / 65535 becomes 300 & 0xFF = 44, written as 44 / 255.
					for (size_t c = 0; c < 3; c++)
						out.colour[c] = static_cast<float>(static_cast<uint32_t>(std::lround(std::clamp(t[c], 0.0f, 1.0f) * 65535.0f)) & 0xFF) / 255.0f;
					out.colour[3] = t[3];
					return true;
				case GSConvertShader::RTA_CORRECTION:
					// GS alpha 128 becomes 1.0 and 64 becomes 0.5; anything above 128 is cut to
					// 1.0, so RTA_DECORRECTION cannot bring it back.
					out.colour = {t[0], t[1], t[2], std::min(t[3] * (255.0f / 128.0f), 1.0f)};
					return true;
				case GSConvertShader::RTA_DECORRECTION:
					out.colour = {t[0], t[1], t[2], t[3] * (128.0f / 255.0f)};
					return true;
				case GSConvertShader::DEPTH32_TO_16_BITS:
				case GSConvertShader::DEPTH32_TO_32_BITS:
					out.integer = DepthToZ(t[0]);
					out.isInteger = true;
					return true;
				case GSConvertShader::YUV:
					out.colour = Yuv(t, k);
					return true;
				default:
					return false;
			}
		}
	} // namespace

	void Convert(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear, const ConvertConstants& constants)
	{
		const GSConvertShader shader = word.Shader();
		source.ResolveState();
		destination.ResolveState();
		switch (shader)
		{
			// The null device draws these itself.
			case GSConvertShader::COPY:
			case GSConvertShader::DEPTH_COPY:
			case GSConvertShader::TRANSPARENCY_FILTER:
			case GSConvertShader::DEPTH32_TO_RGBA8:
			case GSConvertShader::DEPTH32_TO_RGB8:
			case GSConvertShader::DEPTH16_TO_RGB5A1:
			case GSConvertShader::RGBA8_TO_DEPTH32:
			case GSConvertShader::RGBA8_TO_DEPTH24:
			case GSConvertShader::RGBA8_TO_DEPTH16:
			case GSConvertShader::RGB5A1_TO_DEPTH16:
			case GSConvertShader::DEPTH32_TO_DEPTH24:
			case GSConvertShader::PRIMID_TO_RGBA8:
				device.ConvertStretch(&source, sourceRect, &destination, destinationRect, word, linear);
				return;
			// This pass and the index and CLUT passes work from texel positions, so sourceRect,
			// linear and the word's write mask have no effect on them.
			case GSConvertShader::DOWNSAMPLE_COPY:
				Downsample(source, destination, destinationRect, constants);
				return;
			case GSConvertShader::RGBA_TO_8I:
			case GSConvertShader::RGB5A1_TO_8I:
				IndexConvert(source, destination, destinationRect, shader == GSConvertShader::RGB5A1_TO_8I, constants);
				return;
			case GSConvertShader::CLUT_4:
			case GSConvertShader::CLUT_8:
				Clut(source, destination, destinationRect, constants);
				return;
			case GSConvertShader::GAUSSIAN_BLUR_H:
			case GSConvertShader::GAUSSIAN_BLUR_V:
				ForEachCoveredPixel(sourceRect, destinationRect, destination.Width(), destination.Height(),
					[&](int32_t x, int32_t y, float u, float v) {
						destination.WriteTexel(x, y, Blur(source, u, v, shader == GSConvertShader::GAUSSIAN_BLUR_H, linear), word.WriteMask());
					});
				return;
			default:
				break;
		}

		// Tried once on a zero texel before drawing, so a shader without a model reports one
		// failure, not one per pixel, and no destination texel is written.
		Shaded probe;
		if (!ShadeTexel(shader, Texel{}, constants, probe))
		{
			ADD_FAILURE() << "no model for convert shader " << static_cast<uint32_t>(shader);
			return;
		}
		ForEachCoveredPixel(sourceRect, destinationRect, destination.Width(), destination.Height(),
			[&](int32_t x, int32_t y, float u, float v) {
				Shaded shaded;
				ShadeTexel(shader, Sample(source, u, v, linear), constants, shaded);
				// Integers are stored as raw bits, past the word's write mask, because WriteTexel
				// takes float channels.
				if (shaded.isInteger)
					WriteInteger(destination, x, y, shaded.integer);
				else
					destination.WriteTexel(x, y, shaded.colour, word.WriteMask());
			});
	}

	// Bit 0 of variant is the wanted alpha bit and bit 1 says the alpha is corrected. A pixel
	// whose alpha bit matches gets 16777215, the rest -1.
	void PrimIDImageInit(GSTextureNull& source, GSTextureNull& destination, uint32_t variant)
	{
		source.ResolveState();
		destination.ResolveState();
		const bool datm = (variant & 1) != 0;
		const bool corrected = (variant & 2) != 0;
		ForEachCoveredPixel(kWholeSource, WholeOf(destination), destination.Width(), destination.Height(),
			[&](int32_t x, int32_t y, float u, float v) {
				const bool mayWrite = AlphaBit7(Sample(source, u, v, false)[3], corrected) == datm;
				const float value = static_cast<float>(mayWrite ? kPrimIDMax : kPrimIDMin);
				destination.WriteTexel(x, y, {value, 0.0f, 0.0f, 0.0f}, GSWriteMask::RGBA);
			});
	}

	void Merge(GSDeviceNull& device, const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTextureNull& destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear)
	{
		device.MergePass(sources, sourceRects, &destination, destinationRects, PMODE, EXTBUF, backgroundColor, linear);
	}

	void MergeWithFeedback(GSDeviceNull& device, GSTextureNull* circuit1, GSTextureNull* circuit2, GSTextureNull* feedback,
		const std::array<GSRectF, 3>& sourceRects, GSTextureNull& destination, const std::array<GSRectF, 3>& destinationRects,
		GSRegPMODE PMODE, uint64_t EXTBUF, uint32_t backgroundColor, bool linear)
	{
		GSRegEXTBUF extbuf;
		extbuf.U64 = EXTBUF;
		// FBIN names one circuit, so at most one write-back runs. Neither flag is set without a
		// feedback texture, which lets writeBack dereference it unchecked.
		const bool feedbackWrite2 = PMODE.EN2 && feedback && extbuf.FBIN == 1;
		const bool feedbackWrite1 = PMODE.EN1 && feedback && extbuf.FBIN == 0;
		ConvertConstants yuv;
		yuv.emoda = static_cast<uint32_t>(extbuf.EMODA);
		yuv.emodc = static_cast<uint32_t>(extbuf.EMODC);
		const Texel background = {static_cast<float>(backgroundColor & 0xFF) / 255.0f,
			static_cast<float>((backgroundColor >> 8) & 0xFF) / 255.0f, static_cast<float>((backgroundColor >> 16) & 0xFF) / 255.0f,
			static_cast<float>(backgroundColor >> 24) / 255.0f};
		const auto clear = [&] {
			destination.ResolveState();
			for (int32_t y = 0; y < destination.Height(); y++)
			{
				for (int32_t x = 0; x < destination.Width(); x++)
					destination.WriteTexel(x, y, background, GSWriteMask::RGBA);
			}
		};
		// Converts the target as it stands at the call, so the place of the call decides which
		// circuits the feedback texture receives.
		const auto writeBack = [&] {
			Convert(device, destination, kWholeSource, *feedback, destinationRects[2],
				GSConvertStretchWord::Make(GSConvertShader::YUV), linear, yuv);
		};

		clear();
		if (circuit2 && (!PMODE.SLBG || feedbackWrite2))
		{
			Convert(device, *circuit2, sourceRects[1], destination, PMODE.SLBG ? destinationRects[2] : destinationRects[1],
				GSConvertStretchWord::Make(GSConvertShader::COPY), linear);
		}
		// Has to come before circuit 1 is blended in, or the feedback would hold both circuits. It
		// runs with a null circuit 2 as well and then converts the background alone.
		if (feedbackWrite2)
		{
			writeBack();
			if (PMODE.SLBG)
				clear();
		}
		if (circuit1)
		{
			circuit1->ResolveState();
			ForEachCoveredPixel(sourceRects[0], destinationRects[0], destination.Width(), destination.Height(),
				[&](int32_t x, int32_t y, float u, float v) {
					const Texel c = Sample(*circuit1, u, v, linear);
					// GS alpha 128 means opaque: doubled, 128 / 255 passes 1 and is cut to 1,
					// while 64 gives about 0.5. The background's alpha is not doubled.
					const float a = PMODE.MMOD ? background[3] : std::min(c[3] * 2.0f, 1.0f);
					Texel out = destination.ReadTexel(x, y);
					for (size_t i = 0; i < 3; i++)
						out[i] = c[i] * a + out[i] * (1.0f - a);
					if (!PMODE.AMOD)
						out[3] = a;
					destination.WriteTexel(x, y, out, GSWriteMask::RGBA);
				});
		}
		if (feedbackWrite1)
			writeBack();
	}

	void Interlace(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& ZrH)
	{
		switch (shader)
		{
			case 0: // weave
			case 1: // bob
				device.InterlacePass(&source, sourceRect, &destination, destinationRect, shader, linear, ZrH);
				return;
			case 3: // the motion-adaptive store writes its field's rows as weave does
				device.InterlacePass(&source, sourceRect, &destination, destinationRect, 0, linear, ZrH);
				return;
			default:
				break;
		}

		source.ResolveState();
		destination.ResolveState();
		if (shader == 2)
		{
			ForEachCoveredPixel(sourceRect, destinationRect, destination.Width(), destination.Height(),
				[&](int32_t x, int32_t y, float u, float v) {
					const Texel c = Sample(source, u, v, linear);
					const Texel below = Sample(source, u, v + ZrH[1], linear);
					Texel out;
					for (size_t i = 0; i < 4; i++)
						out[i] = (c[i] + below[i]) * 0.5f;
					destination.WriteTexel(x, y, out, GSWriteMask::RGBA);
				});
			return;
		}

		// 4: rows of the field from the current half of the double-height store; the other rows
		// from there too unless they moved against the older half, then the field's rows around.
		const uint32_t counter = static_cast<uint32_t>(ZrH[0]);
		// The counter is expected to be 0 to 3: bit 0 is the field and bit 1 the current half, so
		// 3 means odd rows and the second half.
		const int32_t field = static_cast<int32_t>(counter & 1);
		const int32_t current = static_cast<int32_t>(counter >> 1);
		const int32_t height = static_cast<int32_t>(ZrH[2]);
		// y is clamped inside its half before the offset is added; clamping afterwards would let
		// row -1 of the second half read the last row of the first.
		const auto stored = [&](int32_t x, int32_t y, int32_t half) { return Fetch(source, x, std::clamp(y, 0, height - 1) + half * height); };
		ForEachCoveredPixel(sourceRect, destinationRect, destination.Width(), destination.Height(),
			[&](int32_t x, int32_t y, float u, float) {
				// The column follows sourceRect, but the row is the destination's own y, which
				// keeps output and stored rows one to one.
				const int32_t sx = static_cast<int32_t>(u * static_cast<float>(source.Width()));
				const Texel recent = stored(sx, y, current);
				Texel out = recent;
				if ((y & 1) != field)
				{
					const Texel older = stored(sx, y, 1 - current);
					// Largest change of red, green or blue, with alpha left out; a threshold of
					// 0.08 is about 20 steps of 255.
					const float change = std::max({std::abs(recent[0] - older[0]), std::abs(recent[1] - older[1]), std::abs(recent[2] - older[2])});
					if (change > ZrH[3])
					{
						// Both neighbours belong to the field. At the top or bottom edge one may
						// be clamped back to y itself, so the moved row then makes up half of the
						// mix.
						const Texel above = stored(sx, y - 1, current);
						const Texel below = stored(sx, y + 1, current);
						for (size_t i = 0; i < 4; i++)
							out[i] = (above[i] + below[i]) * 0.5f;
					}
				}
				destination.WriteTexel(x, y, out, GSWriteMask::RGBA);
			});
	}

	void ShadeBoost(GSTextureNull& source, GSTextureNull& destination, const std::array<float, 4>& params)
	{
		source.ResolveState();
		destination.ResolveState();
		ForEachCoveredPixel(kWholeSource, WholeOf(destination), destination.Width(), destination.Height(),
			[&](int32_t x, int32_t y, float u, float v) {
				const Texel c = Sample(source, u, v, false);
				// Brightness scales first, then contrast spreads the result about 0.5. Nothing is
				// clamped yet, so luma may lie outside 0 to 1.
				std::array<float, 3> rgb;
				for (size_t i = 0; i < 3; i++)
					rgb[i] = (c[i] * params[0] - 0.5f) * params[1] + 0.5f;
				const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
				Texel out;
				for (size_t i = 0; i < 3; i++)
				{
					// Saturation 0 gives the luma, 1 the colour itself. The clamp must come before
					// std::pow, which returns NaN for a negative base with a fractional exponent.
					const float saturated = std::clamp(luma + (rgb[i] - luma) * params[2], 0.0f, 1.0f);
					// Gamma 2 turns 0.25 into 0.5; the floor of 0.001 keeps a gamma of zero from
					// dividing by zero.
					out[i] = std::clamp(std::pow(saturated, 1.0f / std::max(params[3], 0.001f)), 0.0f, 1.0f);
				}
				out[3] = c[3];
				destination.WriteTexel(x, y, out, GSWriteMask::RGBA);
			});
	}

	void PresentCopy(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, bool linear)
	{
		device.DrawPresentRect(&source, sourceRect, &destination, destinationRect, GSPresentShader::COPY, 0.0f, linear);
	}
} // namespace kvex::test::ShaderReference
