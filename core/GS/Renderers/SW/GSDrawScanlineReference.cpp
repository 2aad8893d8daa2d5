// The software renderer's pixel pipeline as plain code: the definition of what every generated
// draw-scanline function computes, and the route of every draw until generated code exists.
// Compiled once per vector ISA level (see kvex_add_isa_sources); the AVX2 level steps eight
// pixels at a time, the others four.
//
// Lanes are the pixels of one step. 32-bit values are one per lane; colours, fog and filter
// weights are 16-bit words, two per lane: rb holds red in the low and blue in the high word of a
// lane, ga green and alpha. Word j belongs to lane j / 2. Every operation below is the one the
// vector code performs, so that hostile values (NaN, infinities, overflowing sums) give the same
// pixels on every route.
#include "common/Assertions.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineMathIsa.h"

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSScanlineMath;

		constexpr int N = ScanlineStepPixels;
		constexpr int W = 2 * N; // words per colour vector
		constexpr uint32_t AddressMask = 0x1FFFFF; // 16-bit units of the 4 MB local memory
		constexpr uint32_t AllOnes = 0xFFFFFFFFu;

		// The colour a texel or frame pixel 0xAABBGGRR splits into.
		struct Colour
		{
			uint16_t rb[W];
			uint16_t ga[W];
		};

		GS_FORCEINLINE void Split(uint32_t c, Colour& out, int lane)
		{
			out.rb[2 * lane] = static_cast<uint16_t>(c & 0xFF);
			out.rb[2 * lane + 1] = static_cast<uint16_t>((c >> 16) & 0xFF);
			out.ga[2 * lane] = static_cast<uint16_t>((c >> 8) & 0xFF);
			out.ga[2 * lane + 1] = static_cast<uint16_t>(c >> 24);
		}

		// One pixel in its format class: 24-bit keeps the stored top byte, 16-bit stores the low half,
		// class 3 stores nothing.
		GS_FORCEINLINE void StorePixel(uint8_t* pixel, uint32_t formatClass, uint32_t value)
		{
			switch (formatClass)
			{
				case 0: Store32(pixel, value); break;
				case 1: Store24(pixel, value); break;
				case 2: Store16(pixel, value); break;
				default: break;
			}
		}

		// One pixel as stored, in its format class. A 16-bit pixel is read alone: the two bytes after
		// it may belong to a row another worker is writing.
		GS_FORCEINLINE uint32_t LoadPixel(const uint8_t* pixel, uint32_t formatClass)
		{
			return formatClass == 2 ? Load16(pixel) : Load32(pixel);
		}

		// ALPHA's reserved selector 3 reads as 2 (zero colour, fixed alpha) everywhere.
		GS_FORCEINLINE uint32_t BlendOperand(uint32_t v) { return v == 3 ? 2 : v; }

		// Where a step's values stand between steps.
		struct Span
		{
			const GSScanlineGlobals* g;
			GSDrawScanlineSelector sel;
			GSScanlineLocalData* local;
			uint8_t* vm;
			const GSFrameDepthOffsets::Pair* row;
			const GSFrameDepthOffsets::Pair* column; // of the step's first group of four pixels
			int top;
			bool useFma;

			bool failed[N]; // the test mask
			double z[N];
			uint32_t zConstant; // zequal
			uint16_t fog[W];
			int32_t u[N], v[N]; // fst
			float s[N], t[N], q[N];
			uint16_t vertexRb[W], vertexGa[W];
			uint16_t coverage;
		};

		// Texture coordinate bounds of one lane, in the packed layout of uv_min and uv_max.
		struct LaneBounds
		{
			uint16_t minU, minV, maxU, maxV;
		};

		// Wraps one packed coordinate: repeat where the mask word is set, clamp elsewhere.
		GS_FORCEINLINE uint16_t Wrap(uint16_t c, uint16_t min, uint16_t max, uint16_t wrapMask)
		{
			const uint16_t repeated = static_cast<uint16_t>((c & min) | max);
			const uint16_t clamped = MinS16(MaxS16(c, min), max);
			return static_cast<uint16_t>((repeated & wrapMask) | (clamped & ~wrapMask));
		}

		// Wrap mask words of lane i's packed u and v (uv_wrap_mask is u, u, v, v as 32-bit lanes
		// over the four u words, then the four v words).
		GS_FORCEINLINE uint16_t WrapMaskU(const GSScanlineGlobals& g, int i)
		{
			return static_cast<uint16_t>(g.uv_wrap_mask[(i & 3) >> 1] >> (16 * (i & 1)));
		}
		GS_FORCEINLINE uint16_t WrapMaskV(const GSScanlineGlobals& g, int i)
		{
			return static_cast<uint16_t>(g.uv_wrap_mask[2 + ((i & 3) >> 1)] >> (16 * (i & 1)));
		}

		GS_FORCEINLINE uint32_t FetchTexel(const Span& st, const uint8_t* level, uint32_t index)
		{
#ifndef NDEBUG
			KVEX_ASSERT_MSG(level != nullptr, "no texture buffer for a level the draw reaches");
#endif
			if (st.sel.tlu)
				return st.g->palette[level[index]];
			return Load32(level + 4 * index);
		}

		// One level's texels for a step: u and v in 16.16, each lane's bounds and level buffer.
		// With ltf, u and v already carry the half-texel offset.
		void SampleLevel(const Span& st, const int32_t (&u)[N], const int32_t (&v)[N], const LaneBounds (&bounds)[N],
			const uint8_t* const (&levels)[N], Colour& out)
		{
			const GSScanlineGlobals& g = *st.g;
			const uint32_t pitchShift = static_cast<uint32_t>(st.sel.tw) + 3;

			for (int i = 0; i < N; i++)
			{
				const LaneBounds& b = bounds[i];
				const uint16_t maskU = WrapMaskU(g, i), maskV = WrapMaskV(g, i);
				const uint16_t iu = SaturateS16(Sra32(u[i], 16));
				const uint16_t iv = SaturateS16(Sra32(v[i], 16));
				const uint16_t u0 = Wrap(iu, b.minU, b.maxU, maskU);
				const uint16_t v0 = Wrap(iv, b.minV, b.maxV, maskV);
				const auto index = [pitchShift](uint16_t cu, uint16_t cv) { return uint32_t{cu} + (uint32_t{cv} << pitchShift); };

				if (!st.sel.ltf)
				{
					Split(FetchTexel(st, levels[i], index(u0, v0)), out, i);
					continue;
				}

				const uint16_t uf = static_cast<uint16_t>((static_cast<uint32_t>(u[i]) & 0xFFFF) >> 12);
				const uint16_t vf = static_cast<uint16_t>((static_cast<uint32_t>(v[i]) & 0xFFFF) >> 12);
				const uint16_t u1 = Wrap(Add16(iu, 1), b.minU, b.maxU, maskU);
				const uint16_t v1 = Wrap(Add16(iv, 1), b.minV, b.maxV, maskV);

				Colour t00, t01, t10, t11;
				Split(FetchTexel(st, levels[i], index(u0, v0)), t00, 0);
				Split(FetchTexel(st, levels[i], index(u1, v0)), t01, 0);
				Split(FetchTexel(st, levels[i], index(u0, v1)), t10, 0);
				Split(FetchTexel(st, levels[i], index(u1, v1)), t11, 0);

				// a + ((b - a) x f >> 4): 16-bit products, arithmetic shifts.
				const auto lerp = [](uint16_t a, uint16_t b, uint16_t f) { return Add16(a, Sra16(MulLo(Sub16(b, a), f), 4)); };
				for (int h = 0; h < 2; h++)
				{
					const uint16_t topRb = lerp(t00.rb[h], t01.rb[h], uf);
					const uint16_t bottomRb = lerp(t10.rb[h], t11.rb[h], uf);
					const uint16_t topGa = lerp(t00.ga[h], t01.ga[h], uf);
					const uint16_t bottomGa = lerp(t10.ga[h], t11.ga[h], uf);
					out.rb[2 * i + h] = lerp(topRb, bottomRb, vf);
					out.ga[2 * i + h] = lerp(topGa, bottomGa, vf);
				}
			}
		}

		// log2(q) from q's exponent and a polynomial of its mantissa m in [1, 2); the sign is ignored.
		float Log2(float q, bool useFma)
		{
			const uint32_t bits = Bits(q);
			const float e = static_cast<float>(static_cast<int32_t>((bits << 1) >> 24) - 127);
			const float m = FromBits((bits & 0x007FFFFFu) | 0x3F800000u);
			const float c0 = FromBits(0x3E515A4Bu); // 0.204446
			const float c1 = FromBits(0xBF8649E9u); // -1.0491306
			const float c2 = FromBits(0x401221A2u); // 2.2833028
			const float one = FromBits(0x3F800000u);
			if (useFma)
				return Fma(m - one, Fma(Fma(c0, m, c1), m, c2), e);
			float p = c0 * m;
			p = p + c1;
			p = p * m;
			p = p + c2;
			const float r = (m - one) * p;
			return r + e;
		}

		// Texture colour of the step (3.2 and 3.3): coordinates, level of detail, fetch and filter.
		void SampleTexture(const Span& st, Colour& texel)
		{
			const GSScanlineGlobals& g = *st.g;
			const GSDrawScanlineSelector sel = st.sel;

			int32_t u[N], v[N];
			for (int i = 0; i < N; i++)
			{
				if (sel.fst)
				{
					u[i] = st.u[i];
					v[i] = st.v[i];
				}
				else
				{
					u[i] = Truncate(st.s[i] / st.q[i]);
					v[i] = Truncate(st.t[i] / st.q[i]);
				}
			}

			LaneBounds bounds[N];
			const uint8_t* levels[N];

			if (sel.mmin == 0)
			{
				for (int i = 0; i < N; i++)
				{
					// With fst the renderer moved s and t by half a texel already.
					if (sel.ltf && !sel.fst)
					{
						u[i] = Sub32(u[i], 0x8000);
						v[i] = Sub32(v[i], 0x8000);
					}
					bounds[i] = {g.uv_min[i & 3], g.uv_min[4 + (i & 3)], g.uv_max[i & 3], g.uv_max[4 + (i & 3)]};
					levels[i] = g.texture_levels[0];
				}
				SampleLevel(st, u, v, bounds, levels, texel);
				return;
			}

			// Mipmapping: each lane's level l (16.16 before the shift) and, blending two levels,
			// the fraction between l and l + 1.
			uint32_t level[N];
			uint16_t fraction[W];
			for (int i = 0; i < N; i++)
			{
				if (sel.lcm)
				{
					level[i] = static_cast<uint32_t>(g.fixed_lod_level[0]);
					fraction[2 * i] = g.fixed_lod_fraction[2 * i];
					fraction[2 * i + 1] = g.fixed_lod_fraction[2 * i + 1];
					continue;
				}
				const float log2q = Log2(st.q[i], st.useFma);
				float lod = st.useFma ? Fma(log2q, g.lod_l[i], g.lod_k[i]) : log2q * g.lod_l[i] + g.lod_k[i];
				// Clamped to 0 .. max_lod before it becomes a level (minps, then maxps).
				lod = MaxPs(MinPs(lod, g.max_lod[i]), 0.0f);
				uint32_t fixed = static_cast<uint32_t>(Round(lod));
				if (sel.mmin == 1)
					fixed += 0x8000; // nearest level
				level[i] = fixed >> 16;
				fraction[2 * i] = fraction[2 * i + 1] = static_cast<uint16_t>(fixed);
			}

			for (int i = 0; i < N; i++)
			{
#ifndef NDEBUG
				KVEX_ASSERT_MSG(level[i] + (sel.mmin == 2 ? 1 : 0) < 7, "level of detail beyond the texture's levels");
#endif
				u[i] = Sra32(u[i], level[i]);
				v[i] = Sra32(v[i], level[i]);
				if (sel.lcm)
				{
					const int word = (i / 4) * 8 + (i & 3);
					const GSScanlineLocalData& local = *st.local;
					bounds[i] = {local.fixed_lod_uv_min[word], local.fixed_lod_uv_min[word + 4], local.fixed_lod_uv_max[word],
						local.fixed_lod_uv_max[word + 4]};
				}
				else
				{
					const auto shifted = [&](uint16_t b) { return static_cast<uint16_t>(Srl32(b, level[i])); };
					bounds[i] = {shifted(g.uv_min[i & 3]), shifted(g.uv_min[4 + (i & 3)]), shifted(g.uv_max[i & 3]),
						shifted(g.uv_max[4 + (i & 3)])};
				}
				levels[i] = g.texture_levels[level[i] < 7 ? level[i] : 6];
			}

			int32_t levelU[N], levelV[N];
			for (int i = 0; i < N; i++)
			{
				levelU[i] = u[i];
				levelV[i] = v[i];
				if (sel.ltf)
				{
					u[i] = Sub32(u[i], 0x8000);
					v[i] = Sub32(v[i], 0x8000);
				}
			}
			SampleLevel(st, u, v, bounds, levels, texel);
			if (sel.mmin != 2)
				return;

			// The next level: coordinates and bounds halved once more, then the two blended.
			Colour second;
			for (int i = 0; i < N; i++)
			{
				u[i] = Sra32(levelU[i], 1);
				v[i] = Sra32(levelV[i], 1);
				if (sel.ltf)
				{
					u[i] = Sub32(u[i], 0x8000);
					v[i] = Sub32(v[i], 0x8000);
				}
				bounds[i] = {Srl16(bounds[i].minU, 1), Srl16(bounds[i].minV, 1), Srl16(bounds[i].maxU, 1),
					Srl16(bounds[i].maxV, 1)};
				levels[i] = g.texture_levels[level[i] + 1 < 7 ? level[i] + 1 : 6];
			}
			SampleLevel(st, u, v, bounds, levels, second);

			for (int j = 0; j < W; j++)
			{
				const uint16_t w = Srl16(fraction[j], 1);
				texel.rb[j] = Add16(texel.rb[j], MulHi(Shl16(Sub16(second.rb[j], texel.rb[j]), 1), w));
				texel.ga[j] = Add16(texel.ga[j], MulHi(Shl16(Sub16(second.ga[j], texel.ga[j]), 1), w));
			}
		}

		GS_FORCEINLINE bool AllFailed(const bool (&failed)[N])
		{
			for (int i = 0; i < N; i++)
				if (!failed[i])
					return false;
			return true;
		}

		// One step of the span (3.1 to 3.11). Returning early skips the step's remaining work.
		void ShadeStep(Span& st)
		{
			const GSScanlineGlobals& g = *st.g;
			const GSScanlineLocalData& local = *st.local;
			const GSDrawScanlineSelector sel = st.sel;
			const bool sprite = sel.prim == GSPrimClass::Sprite;

			// 3.1 Depth.
			uint32_t zs[N] = {};
			uint32_t zd[N] = {}; // as stored, before any masking
			uint8_t* depth = nullptr;
			if (sel.zb)
			{
				depth = st.vm + 2 * ((st.row->depth + st.column->depth) & AddressMask);
				const double zOverflowBias = FromBits64(0xC1E00000000FFFFFull); // -2147483648.4999995
				for (int i = 0; i < N; i++)
				{
					if (sprite)
						zs[i] = local.sprite_z;
					else if (sel.zequal)
						zs[i] = st.zConstant;
					else if (sel.zoverflow)
						zs[i] = static_cast<uint32_t>(Round(st.z[i] + zOverflowBias)) ^ 0x80000000u;
					else
						zs[i] = static_cast<uint32_t>(Truncate(st.z[i]));
					if (!sprite && sel.zclamp)
						zs[i] = MinU32(zs[i], Srl32(AllOnes, 8 * static_cast<uint32_t>(sel.zpsm)));
				}

				if (sel.ztest)
				{
					for (int i = 0; i < N; i++)
					{
						zd[i] = LoadPixel(depth + PixelByteOffset(i), static_cast<uint32_t>(sel.zpsm));
						uint32_t source = zs[i], stored = zd[i];
						switch (sel.zpsm)
						{
							case 0: source ^= 0x80000000u, stored ^= 0x80000000u; break; // unsigned order
							case 1: stored &= 0x00FFFFFFu; break;
							case 2: stored &= 0x0000FFFFu; break;
							default: break;
						}
						const int32_t s = static_cast<int32_t>(source), d = static_cast<int32_t>(stored);
						if ((sel.ztst == GSDepthTestMethod::GreaterEqual && d > s) || (sel.ztst == GSDepthTestMethod::Greater && !(s > d)))
							st.failed[i] = true;
					}
					if (AllFailed(st.failed))
						return;
				}
			}

			// 3.2, 3.3 Texture.
			Colour texel{};
			if (sel.fb && sel.tfx != GSTextureFunction::None)
				SampleTexture(st, texel);

			// 3.4 Texture function, alpha part, and antialiasing alpha.
			Colour c{};
			if (sel.fb)
			{
				const auto vertexAlpha = [&](int i) { return Srl16(st.vertexGa[2 * i + 1], 7); };
				for (int i = 0; i < N; i++)
				{
					uint16_t& green = c.ga[2 * i];
					uint16_t& alpha = c.ga[2 * i + 1];
					switch (sel.tfx)
					{
						case GSTextureFunction::Modulate:
							green = Clamp8(MulHi(st.vertexGa[2 * i], Shl16(texel.ga[2 * i], 2)));
							alpha = sel.tcc ? Clamp8(MulHi(st.vertexGa[2 * i + 1], Shl16(texel.ga[2 * i + 1], 2))) : vertexAlpha(i);
							break;
						case GSTextureFunction::Decal:
						case GSTextureFunction::Highlight2:
							green = texel.ga[2 * i];
							alpha = sel.tcc ? texel.ga[2 * i + 1] : vertexAlpha(i);
							break;
						case GSTextureFunction::Highlight:
							green = texel.ga[2 * i];
							alpha = sel.tcc ? AddSaturateBytes(vertexAlpha(i), texel.ga[2 * i + 1]) : vertexAlpha(i);
							break;
						default: // untextured
							green = sel.iip ? Srl16(st.vertexGa[2 * i], 7) : st.vertexGa[2 * i];
							alpha = sel.iip ? Srl16(st.vertexGa[2 * i + 1], 7) : st.vertexGa[2 * i + 1];
							break;
					}
					if (sel.aa1 && (!sel.abe || alpha == 0x0080))
						alpha = st.coverage;
				}
			}

			// 3.5 Write masks: a set bit keeps the stored bit.
			uint32_t fm[N], zm[N];
			for (int i = 0; i < N; i++)
			{
				fm[i] = sel.fwrite ? g.frame_mask : 0;
				zm[i] = sel.zw ? g.depth_mask : 0;
			}

			// 3.6 Alpha test, where a failure can change what is written.
			bool alphaTestRuns;
			switch (sel.afail)
			{
				case GSAlphaFailMode::Keep: alphaTestRuns = true; break;
				case GSAlphaFailMode::FrameOnly: alphaTestRuns = sel.zw; break;
				case GSAlphaFailMode::DepthOnly: alphaTestRuns = sel.fwrite; break;
				default: alphaTestRuns = sel.zw || sel.fpsm != 1; break;
			}
			if (alphaTestRuns && sel.atst != GSAlphaTestMethod::Always)
			{
				for (int i = 0; i < N; i++)
				{
					const int32_t a = c.ga[2 * i + 1];
					const int32_t ref = g.alpha_ref[i & 3];
					bool fails;
					switch (sel.atst)
					{
						case GSAlphaTestMethod::Never: fails = true; break;
						case GSAlphaTestMethod::Less:
						case GSAlphaTestMethod::LessEqual: fails = a > ref; break;
						case GSAlphaTestMethod::Equal: fails = a != ref; break;
						case GSAlphaTestMethod::GreaterEqual:
						case GSAlphaTestMethod::Greater: fails = a < ref; break;
						default: fails = a == ref; break; // NotEqual
					}
					if (!fails)
						continue;
					switch (sel.afail)
					{
						case GSAlphaFailMode::Keep: st.failed[i] = true; break;
						case GSAlphaFailMode::FrameOnly: zm[i] = AllOnes; break;
						case GSAlphaFailMode::DepthOnly: fm[i] = AllOnes; break;
						default: // RgbOnly
							zm[i] = AllOnes;
							fm[i] |= 0xFF000000u;
							break;
					}
				}
				if (sel.afail == GSAlphaFailMode::Keep && AllFailed(st.failed))
					return;
			}

			// 3.7 Texture function, colour part, and fog.
			if (sel.fwrite)
			{
				for (int i = 0; i < N; i++)
				{
					const uint16_t vertexAlpha = Srl16(st.vertexGa[2 * i + 1], 7);
					for (int h = 0; h < 2; h++)
					{
						const int j = 2 * i + h;
						switch (sel.tfx)
						{
							case GSTextureFunction::Modulate: c.rb[j] = Clamp8(MulHi(Shl16(texel.rb[j], 2), st.vertexRb[j])); break;
							case GSTextureFunction::Decal: c.rb[j] = texel.rb[j]; break;
							case GSTextureFunction::Highlight:
							case GSTextureFunction::Highlight2:
								c.rb[j] = Clamp8(Add16(MulHi(Shl16(texel.rb[j], 2), st.vertexRb[j]), vertexAlpha));
								break;
							default: c.rb[j] = sel.iip ? Srl16(st.vertexRb[j], 7) : st.vertexRb[j]; break;
						}
					}
					if (sel.tfx == GSTextureFunction::Highlight || sel.tfx == GSTextureFunction::Highlight2)
						c.ga[2 * i] = Clamp8(Add16(MulHi(Shl16(texel.ga[2 * i], 2), st.vertexGa[2 * i]), vertexAlpha));
				}

				if (sel.fge)
				{
					const uint16_t fogR = static_cast<uint16_t>(g.fog_rb), fogB = static_cast<uint16_t>(g.fog_rb >> 16);
					const uint16_t fogG = static_cast<uint16_t>(g.fog_g);
					for (int i = 0; i < N; i++)
					{
						const uint16_t f = sprite ? static_cast<uint16_t>(local.sprite_fog) : st.fog[2 * i];
						c.rb[2 * i] = Add16(fogR, MulHi(Shl16(Sub16(c.rb[2 * i], fogR), 1), f));
						c.rb[2 * i + 1] = Add16(fogB, MulHi(Shl16(Sub16(c.rb[2 * i + 1], fogB), 1), f));
						c.ga[2 * i] = Add16(fogG, MulHi(Shl16(Sub16(c.ga[2 * i], fogG), 1), f));
					}
				}
			}

			// 3.8 Frame read and destination alpha test.
			uint8_t* frame = nullptr;
			uint32_t fd[N] = {};
			if (sel.fb)
			{
				frame = st.vm + 2 * ((st.row->frame + st.column->frame) & AddressMask);
				if (sel.rfb)
					for (int i = 0; i < N; i++)
						fd[i] = LoadPixel(frame + PixelByteOffset(i), static_cast<uint32_t>(sel.fpsm));

				if (sel.date && (sel.fpsm == 0 || sel.fpsm == 2))
				{
					const uint32_t alphaBit = sel.fpsm == 0 ? 0x80000000u : 0x8000u;
					for (int i = 0; i < N; i++)
						if (((fd[i] & alphaBit) != 0) != (sel.datm != 0))
							st.failed[i] = true;
					if (AllFailed(st.failed))
						return;
				}
			}

			// 3.9 Which pixels are written.
			bool writeFrame[N], writeDepth[N];
			if (!sel.notest)
			{
				if (!sel.fwrite && !sel.zw)
					return;
				for (int i = 0; i < N; i++)
				{
					if (st.failed[i])
					{
						if (sel.fwrite)
							fm[i] = AllOnes;
						if (sel.zw)
							zm[i] = AllOnes;
					}
				}
			}
			for (int i = 0; i < N; i++)
			{
				writeFrame[i] = sel.notest || fm[i] != AllOnes;
				writeDepth[i] = sel.notest || zm[i] != AllOnes;
			}

			// 3.10 Depth write.
			if (sel.zw)
			{
				uint32_t value[N];
				for (int i = 0; i < N; i++)
					value[i] = sprite ? local.sprite_z : zs[i];

				if (sel.ztest && sel.zpsm <= 1)
				{
					// The stored byte wherever the mask byte's top bit is set: pixels not written and
					// the top byte of a 24-bit depth keep memory.
					for (int i = 0; i < N; i++)
					{
						uint32_t keep = 0;
						for (int byte = 0; byte < 4; byte++)
							if (zm[i] & (0x80u << (8 * byte)))
								keep |= 0xFFu << (8 * byte);
						value[i] = (value[i] & ~keep) | (zd[i] & keep);
					}
					for (int p = 0; p < N; p += 2)
						if (sel.notest || writeDepth[p] || writeDepth[p + 1])
							StorePair(depth + PixelByteOffset(p), value[p], value[p + 1]);
				}
				else if (sel.notest && !sel.ztest && sel.zpsm == 0)
				{
					for (int p = 0; p < N; p += 2)
						StorePair(depth + PixelByteOffset(p), value[p], value[p + 1]);
				}
				else
				{
					for (int i = 0; i < N; i++)
					{
						if (!writeDepth[i])
							continue;
						StorePixel(depth + PixelByteOffset(i), static_cast<uint32_t>(sel.zpsm), value[i]);
					}
				}
			}

			if (!sel.fwrite)
				return;

			// 3.11 Blend.
			if (sel.abe || sel.aa1)
			{
				const uint32_t a = BlendOperand(static_cast<uint32_t>(sel.blend_a));
				const uint32_t b = BlendOperand(static_cast<uint32_t>(sel.blend_b));
				const uint32_t cSel = BlendOperand(static_cast<uint32_t>(sel.blend_c));
				const uint32_t d = BlendOperand(static_cast<uint32_t>(sel.blend_d));
				const bool needDestination = a == b ? d == GSBlendColor::Destination
				                                    : (a == GSBlendColor::Destination || b == GSBlendColor::Destination ||
				                                          cSel == GSBlendAlpha::Destination || d == GSBlendColor::Destination);

				Colour dst{};
				if (needDestination)
				{
					for (int i = 0; i < N; i++)
					{
						if (sel.fpsm == 2)
						{
							const uint32_t rb = ((fd[i] << 3) & 0xF8u) | ((fd[i] << 9) & 0xF80000u);
							const uint32_t ga = ((fd[i] >> 2) & 0xF8u) | ((fd[i] << 8) & 0x800000u);
							dst.rb[2 * i] = static_cast<uint16_t>(rb), dst.rb[2 * i + 1] = static_cast<uint16_t>(rb >> 16);
							dst.ga[2 * i] = static_cast<uint16_t>(ga), dst.ga[2 * i + 1] = static_cast<uint16_t>(ga >> 16);
						}
						else
						{
							Split(fd[i], dst, i);
						}
					}
				}

				const auto operand = [](uint32_t selector, uint16_t source, uint16_t destination) -> uint16_t {
					return selector == GSBlendColor::Source ? source : selector == GSBlendColor::Destination ? destination : 0;
				};
				const bool multiply = !(cSel == GSBlendAlpha::Destination && sel.fpsm == 1); // Ad of a 24-bit frame is 1.0

				Colour blended;
				for (int i = 0; i < N; i++)
				{
					uint16_t factor;
					if (cSel == GSBlendAlpha::Source)
						factor = Shl16(c.ga[2 * i + 1], 7);
					else if (cSel == GSBlendAlpha::Destination)
						factor = Shl16(dst.ga[2 * i + 1], 7);
					else
						factor = g.alpha_fix[0];

					for (int j = 2 * i; j < 2 * i + 2; j++)
					{
						for (int channel = 0; channel < 2; channel++)
						{
							const uint16_t cs = channel ? c.ga[j] : c.rb[j];
							const uint16_t cd = channel ? dst.ga[j] : dst.rb[j];
							uint16_t r;
							if (a == b)
							{
								r = operand(d, cs, cd);
							}
							else
							{
								r = Sub16(operand(a, cs, cd), operand(b, cs, cd));
								if (multiply)
									r = MulHi(Shl16(r, 2), factor);
								r = Add16(r, operand(d, cs, cd));
							}
							(channel ? blended.ga[j] : blended.rb[j]) = r;
						}
					}
				}

				for (int i = 0; i < N; i++)
				{
					// With pabe only pixels whose source alpha has bit 7 set are blended; the alpha
					// written is the source's, except on a 24-bit frame without pabe.
					if (sel.pabe && !(c.ga[2 * i + 1] & 0x80))
						continue;
					c.rb[2 * i] = blended.rb[2 * i];
					c.rb[2 * i + 1] = blended.rb[2 * i + 1];
					c.ga[2 * i] = blended.ga[2 * i];
					if (!sel.pabe && sel.fpsm == 1)
						c.ga[2 * i + 1] = blended.ga[2 * i + 1];
				}
			}

			// Dither, then wrap-around or saturation, then the frame format.
			if (sel.dthe && sel.fpsm == 2)
			{
				const int16_t* row = g.dither_table + 16 * (st.top & 3);
				for (int j = 0; j < W; j++)
				{
					c.rb[j] = Add16(c.rb[j], static_cast<uint16_t>(row[j & 7]));
					c.ga[j] = Add16(c.ga[j], static_cast<uint16_t>(row[8 + (j & 7)]));
				}
			}
			if (!sel.cclamp)
			{
				for (int j = 0; j < W; j++)
				{
					c.rb[j] &= 0x00FF;
					c.ga[j] &= 0x00FF;
				}
			}

			uint32_t out[N];
			for (int i = 0; i < N; i++)
			{
				uint32_t pixel = uint32_t{Clamp8(c.rb[2 * i])} | (uint32_t{Clamp8(c.ga[2 * i])} << 8) |
				                 (uint32_t{Clamp8(c.rb[2 * i + 1])} << 16) | (uint32_t{Clamp8(c.ga[2 * i + 1])} << 24);
				if (sel.fba && sel.fpsm != 1)
					pixel |= 0x80000000u;
				if (sel.fpsm == 2)
				{
					const uint32_t rb = pixel & 0x00F800F8u, ga = pixel & 0x8000F800u;
					pixel = (rb >> 3) | (ga >> 6) | (rb >> 9) | (ga >> 16);
				}
				if (sel.rfb)
					pixel = (fd[i] & fm[i]) | (pixel & ~fm[i]);
				out[i] = pixel;
			}

			const bool pairs = sel.rfb ? sel.fpsm < 2 : (sel.fpsm == 0 && sel.notest);
			if (pairs)
			{
				for (int p = 0; p < N; p += 2)
					if (sel.notest || writeFrame[p] || writeFrame[p + 1])
						StorePair(frame + PixelByteOffset(p), out[p], out[p + 1]);
				return;
			}
			for (int i = 0; i < N; i++)
			{
				if (!writeFrame[i])
					continue;
				StorePixel(frame + PixelByteOffset(i), static_cast<uint32_t>(sel.fpsm), out[i]);
			}
		}
	} // namespace

	namespace
	{
		// One span under sel, which is the draw's selector or its edge key.
		void DrawSpan(GSDrawScanlineSelector sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
		{
			const GSScanlineGlobals& g = *local.global;
			const bool sprite = sel.prim == GSPrimClass::Sprite;

	#ifndef NDEBUG
			KVEX_ASSERT_MSG(!sel.notest || ((left % N) == 0 && (pixels % N) == 0), "notest span off the step grid");
			// Without the frame read, nothing may keep a stored bit the frame format owns.
			static constexpr uint32_t OwnedBits[4] = {0xFFFFFFFFu, 0x00FFFFFFu, 0x0000FFFFu, 0};
			KVEX_ASSERT_MSG(sel.rfb || !sel.fwrite || (g.frame_mask & OwnedBits[sel.fpsm]) == 0, "frame mask without reading the frame");
			KVEX_ASSERT_MSG(left >= 0 && left < 2048 && top >= 0 && top < 2048, "span outside the 2048 x 2048 pixel grid");
	#endif

			Span st;
			st.g = &g;
			st.sel = sel;
			st.local = &local;
			st.vm = g.local_memory;
			st.row = &g.pixel_rows[top & 2047];
			st.top = top;
			// The generated code fuses where the processor has FMA; four-pixel code only with AVX
			// as well, since fused operations have VEX encodings only.
			const HostCpuFeatures& cpu = GetHostCpuFeatures();
			st.useFma = cpu.hasFMA != 0 && (N == 8 || cpu.vectorIsa >= VectorIsa::AVX);

			// 1. Span set-up: the lead-in skip k aligns the first step to the step grid; record k of
			// the lead-in offsets then gives each lane its pixel's offset from pixel left.
			int k = 0;
			if (!sel.notest)
			{
				k = left & (N - 1);
				left -= k;
			}
			int remaining = pixels + k - N;
			for (int i = 0; i < N; i++)
				st.failed[i] = !sel.notest && (i < k || (remaining < 0 && i >= N + remaining));
			st.column = &g.pixel_columns[(static_cast<uint32_t>(left) >> 2) & 511];

			const GSScanlineLocalData::LaneOffsets& L = local.lane_offsets[k];
			for (int i = 0; i < N; i++)
			{
				st.z[i] = 0;
				st.u[i] = st.v[i] = 0;
				st.s[i] = st.t[i] = st.q[i] = 0;
			}
			for (int j = 0; j < W; j++)
				st.fog[j] = st.vertexRb[j] = st.vertexGa[j] = 0;
			st.zConstant = 0;

			if (!sprite)
			{
				if (sel.fge && sel.fwrite)
				{
					const uint16_t f = static_cast<uint16_t>(Truncate(scan.t[3]));
					for (int j = 0; j < W; j++)
						st.fog[j] = Add16(f, L.fog[j]);
				}
				if (sel.zb)
				{
					if (sel.zequal)
						st.zConstant = static_cast<uint32_t>(Truncate64(scan.Depth()));
					else
						for (int i = 0; i < N; i++)
							st.z[i] = scan.Depth() + static_cast<double>(L.z[i]);
				}
			}

			if (sel.fb)
			{
				st.coverage = sel.edge ? static_cast<uint16_t>((Bits(scan.p[0]) & 0xFFFF) >> 9) : 0x0080;

				if (sel.tfx != GSTextureFunction::None)
				{
					for (int i = 0; i < N; i++)
					{
						if (sel.fst)
						{
							// A sprite without mipmapping keeps one v for the whole span.
							st.u[i] = Add32(Truncate(scan.t[0]), L.s.i[i]);
							st.v[i] = Truncate(scan.t[1]);
							if (!(sprite && sel.mmin == 0))
								st.v[i] = Add32(st.v[i], L.t.i[i]);
						}
						else
						{
							st.s[i] = scan.t[0] + L.s.f[i];
							st.t[i] = scan.t[1] + L.t.f[i];
							st.q[i] = scan.t[2] + L.q[i];
						}
					}
				}

				if (!(sel.tfx == GSTextureFunction::Decal && sel.tcc))
				{
					for (int i = 0; i < N; i++)
					{
						if (sel.iip)
						{
							st.vertexRb[2 * i] = Add16(static_cast<uint16_t>(Truncate(scan.c[0])), L.rb[2 * i]);
							st.vertexRb[2 * i + 1] = Add16(static_cast<uint16_t>(Truncate(scan.c[2])), L.rb[2 * i + 1]);
							st.vertexGa[2 * i] = Add16(static_cast<uint16_t>(Truncate(scan.c[1])), L.ga[2 * i]);
							st.vertexGa[2 * i + 1] = Add16(static_cast<uint16_t>(Truncate(scan.c[3])), L.ga[2 * i + 1]);
						}
						else
						{
							st.vertexRb[2 * i] = local.flat_rb[2 * i];
							st.vertexRb[2 * i + 1] = local.flat_rb[2 * i + 1];
							st.vertexGa[2 * i] = local.flat_ga[2 * i];
							st.vertexGa[2 * i + 1] = local.flat_ga[2 * i + 1];
						}
					}
				}
			}

			// 2. The steps.
			const GSScanlineLocalData::Step& S = local.step;
			for (;;)
			{
				ShadeStep(st);

				// 3.12 Advance.
				if (sel.edge || remaining <= 0)
					return;

				if (!sprite)
				{
					if (sel.zb && !sel.zequal)
						for (int i = 0; i < N; i++)
							st.z[i] += S.z;
					if (sel.fge && sel.fwrite)
						for (int j = 0; j < W; j++)
							st.fog[j] = Add16(st.fog[j], static_cast<uint16_t>(S.fog));
				}
				if (sel.fb && sel.tfx != GSTextureFunction::None)
				{
					for (int i = 0; i < N; i++)
					{
						if (sel.fst)
						{
							st.u[i] = Add32(st.u[i], S.stq.i[0]);
							if (!(sprite && sel.mmin == 0))
								st.v[i] = Add32(st.v[i], S.stq.i[1]);
						}
						else
						{
							st.s[i] += S.stq.f[0];
							st.t[i] += S.stq.f[1];
							st.q[i] += S.stq.f[2];
						}
					}
				}
				if (sel.fb && sel.iip && !(sel.tfx == GSTextureFunction::Decal && sel.tcc))
				{
					// Colours never go negative.
					for (int i = 0; i < N; i++)
					{
						for (int h = 0; h < 2; h++)
						{
							const int j = 2 * i + h;
							st.vertexRb[j] = MaxS16(Add16(st.vertexRb[j], static_cast<uint16_t>(S.rb >> (16 * h))), 0);
							st.vertexGa[j] = MaxS16(Add16(st.vertexGa[j], static_cast<uint16_t>(S.ga >> (16 * h))), 0);
						}
					}
				}

				st.column += N / 4;
				remaining -= N;
				for (int i = 0; i < N; i++)
					st.failed[i] = !sel.notest && remaining < 0 && i >= N + remaining;
			}
		}
	} // namespace

	void GSDrawScanline::DrawScanlineReference(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
	{
		DrawSpan(local.global->selector, pixels, left, top, scan, local);
	}

	void GSDrawScanline::DrawEdgeReference(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
	{
		GSDrawScanlineSelector sel = local.global->selector;
		sel.key = sel.EdgeKey();
		DrawSpan(sel, pixels, left, top, scan, local);
	}
} // namespace KVEX_ISA_NAMESPACE
