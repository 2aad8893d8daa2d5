// The setup-primitive step as plain code: exactly what the generated setup function of a setup key
// writes into the rasterizer's local data. Compiled once per vector ISA level (see
// kvex_add_isa_sources); the AVX2 level fills eight lead-in records of eight lanes and steps of
// eight pixels, the others four records of four lanes and steps of four pixels.
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineMathIsa.h"

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSScanlineMath;

		constexpr int N = ScanlineStepPixels;

		// The multiplier of lane i in lead-in record k: i - k. The step multiplier is N.
		GS_FORCEINLINE float LaneMultiplier(int i, int k) { return static_cast<float>(i - k); }
	} // namespace

	void GSDrawScanline::SetupPrimReference(const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan,
		GSScanlineLocalData& local)
	{
		GSDrawScanlineSelector sel;
		sel.key = local.global->selector.SetupKey();

		const bool enableDepth = sel.zb != 0;
		const bool enableFog = sel.fge && sel.fb;
		const bool enableTexture = sel.fb && sel.tfx != GSTextureFunction::None;
		const bool enableColor = sel.fb && !(sel.tfx == GSTextureFunction::Decal && sel.tcc);
		const bool sprite = sel.prim == GSPrimClass::Sprite;
		const float stepMultiplier = static_cast<float>(N);

		// The draw-scanline functions of notest selectors start every span on the step grid.
		const int records = sel.notest ? 1 : N;

		// The last vertex of the primitive: 1 for points, 2 for lines and sprites, 3 for triangles.
		static constexpr int LastVertex[4] = {0, 1, 2, 1};
		const GSVertexSW& last = vertices[index[LastVertex[sel.prim]]];

		if (enableDepth || enableFog)
		{
			if (sprite)
			{
				if (enableFog)
					local.sprite_fog = Truncate(last.p[3]);
				if (enableDepth)
					local.sprite_z = last.SpriteDepth();
			}
			else
			{
				if (enableFog)
				{
					const float g = dscan.t[3];
					local.step.fog = Round(g * stepMultiplier);
					for (int k = 0; k < records; k++)
					{
						for (int i = 0; i < N; i++)
						{
							const uint16_t f = static_cast<uint16_t>(Truncate(g * LaneMultiplier(i, k)));
							local.lane_offsets[k].fog[2 * i] = f;
							local.lane_offsets[k].fog[2 * i + 1] = f;
						}
					}
				}
				if (enableDepth)
				{
					const double dz = dscan.Depth();
					local.step.z = dz * static_cast<double>(N);
					const float dzf = ToFloat(dz);
					for (int k = 0; k < records; k++)
						for (int i = 0; i < N; i++)
							local.lane_offsets[k].z[i] = dzf * LaneMultiplier(i, k);
				}
			}
		}

		if (enableTexture)
		{
			for (int lane = 0; lane < 4; lane++)
			{
				const float step = dscan.t[lane] * stepMultiplier;
				if (sel.fst)
					local.step.stq.i[lane] = Truncate(step);
				else
					local.step.stq.f[lane] = step;
			}
			for (int k = 0; k < records; k++)
			{
				GSScanlineLocalData::LaneOffsets& L = local.lane_offsets[k];
				for (int i = 0; i < N; i++)
				{
					const float s = dscan.t[0] * LaneMultiplier(i, k);
					const float t = dscan.t[1] * LaneMultiplier(i, k);
					if (sel.fst)
					{
						L.s.i[i] = Truncate(s);
						L.t.i[i] = Truncate(t);
					}
					else
					{
						L.s.f[i] = s;
						L.t.f[i] = t;
						L.q[i] = dscan.t[2] * LaneMultiplier(i, k);
					}
				}
			}
		}

		if (enableColor)
		{
			const auto low16 = [](int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v)); };
			if (sel.iip)
			{
				// c is (r, g, b, a); rb pairs red with blue, ga green with alpha.
				const float* g = dscan.c;
				local.step.rb = low16(Truncate(g[0] * stepMultiplier)) | (uint32_t{low16(Truncate(g[2] * stepMultiplier))} << 16);
				local.step.ga = low16(Truncate(g[1] * stepMultiplier)) | (uint32_t{low16(Truncate(g[3] * stepMultiplier))} << 16);
				for (int k = 0; k < records; k++)
				{
					GSScanlineLocalData::LaneOffsets& L = local.lane_offsets[k];
					for (int i = 0; i < N; i++)
					{
						const float m = LaneMultiplier(i, k);
						L.rb[2 * i] = low16(Truncate(g[0] * m));
						L.rb[2 * i + 1] = low16(Truncate(g[2] * m));
						L.ga[2 * i] = low16(Truncate(g[1] * m));
						L.ga[2 * i + 1] = low16(Truncate(g[3] * m));
					}
				}
			}
			else
			{
				// Untextured, the flat colour is in plain 8-bit units; with a texture function it
				// stays in units of 1/128.
				uint16_t r = low16(Truncate(last.c[0]));
				uint16_t g = low16(Truncate(last.c[1]));
				uint16_t b = low16(Truncate(last.c[2]));
				uint16_t a = low16(Truncate(last.c[3]));
				if (sel.tfx == GSTextureFunction::None)
				{
					r = Srl16(r, 7);
					g = Srl16(g, 7);
					b = Srl16(b, 7);
					a = Srl16(a, 7);
				}
				for (int i = 0; i < N; i++)
				{
					local.flat_rb[2 * i] = r;
					local.flat_rb[2 * i + 1] = b;
					local.flat_ga[2 * i] = g;
					local.flat_ga[2 * i + 1] = a;
				}
			}
		}
	}
} // namespace KVEX_ISA_NAMESPACE
