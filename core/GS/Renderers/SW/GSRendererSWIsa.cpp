// The software renderer's factory, vertex converters and CPU-path part of one vector ISA level. Compiled once
// per level (see kvex_add_isa_sources); everything here lives in that level's namespace.
#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		// Classes of the converter table.
		constexpr uint32_t Point = 0, Line = 1, Triangle = 2, Sprite = 3;

		GS_FORCEINLINE void Position(const GSVertexConvertConstants& k, const GSGuestVertex& v, GSVertexSW& out)
		{
			out.p[0] = static_cast<float>(static_cast<int32_t>(v.XY & 0xFFFF) - k.ofx) * (1.0f / 16.0f);
			out.p[1] = static_cast<float>(static_cast<int32_t>(v.XY >> 16) - k.ofy) * (1.0f / 16.0f);
		}

		GS_FORCEINLINE void Colour(const GSGuestVertex& v, GSVertexSW& out)
		{
			out.c[0] = static_cast<float>(uint32_t{v.R} << 7);
			out.c[1] = static_cast<float>(uint32_t{v.G} << 7);
			out.c[2] = static_cast<float>(uint32_t{v.B} << 7);
			out.c[3] = static_cast<float>(uint32_t{v.A} << 7);
		}

		// Texture modes: untextured, STQ as given, STQ divided by q, UV.
		enum class Tex
		{
			None,
			Stq,
			StqDivided,
			Uv,
		};

		template <Tex T>
		GS_FORCEINLINE void Coordinates(const GSVertexConvertConstants& k, const GSGuestVertex& v, float q, GSVertexSW& out)
		{
			if constexpr (T == Tex::None)
			{
				out.t[0] = out.t[1] = out.t[2] = 0.0f;
			}
			else if constexpr (T == Tex::Uv)
			{
				out.t[0] = static_cast<float>((v.UV & 0x3FFF) << 12);
				out.t[1] = static_cast<float>(((v.UV >> 16) & 0x3FFF) << 12);
				out.t[2] = v.Q;
			}
			else if constexpr (T == Tex::Stq)
			{
				out.t[0] = v.S * k.sScale;
				out.t[1] = v.T * k.tScale;
				out.t[2] = v.Q;
			}
			else
			{
				out.t[0] = v.S / q * k.sScale;
				out.t[1] = v.T / q * k.tScale;
				out.t[2] = v.Q;
			}
		}

		// Points, lines and triangles: depth as a double, fog in t.w; each vertex divides by its
		// own q.
		template <Tex T>
		void ConvertPrimitives(const GSVertexConvertConstants& k, GSVertexSW* dst, const GSGuestVertex* src, uint32_t vertexCount,
			const uint16_t*, uint32_t)
		{
			for (uint32_t i = 0; i < vertexCount; i++)
			{
				const GSGuestVertex& v = src[i];
				GSVertexSW& out = dst[i];
				Position(k, v, out);
				out.SetDepth(static_cast<double>(v.Z));
				Coordinates<T>(k, v, v.Q, out);
				out.t[3] = static_cast<float>(v.FOG << 7);
				Colour(v, out);
			}
		}

		// Sprites: Z as a signed integer and the fog in p, the clamped Z's bits in t.w; both
		// vertices divide by the second one's q.
		template <Tex T>
		void ConvertSprites(const GSVertexConvertConstants& k, GSVertexSW* dst, const GSGuestVertex* src, uint32_t vertexCount,
			const uint16_t* indices, uint32_t indexCount)
		{
			const auto convert = [&](uint32_t i, float q) {
				const GSGuestVertex& v = src[i];
				GSVertexSW& out = dst[i];
				Position(k, v, out);
				out.p[2] = static_cast<float>(static_cast<int32_t>(v.Z));
				out.p[3] = static_cast<float>(v.FOG << 7);
				Coordinates<T>(k, v, q, out);
				out.SetSpriteDepth(v.Z < k.zMax ? v.Z : k.zMax);
				Colour(v, out);
			};

			if constexpr (T != Tex::StqDivided)
			{
				for (uint32_t i = 0; i < vertexCount; i++)
					convert(i, 1.0f);
			}
			else
			{
				for (uint32_t i = 0; i + 1 < indexCount; i += 2)
				{
					const uint32_t a = indices[i], b = indices[i + 1];
					if (a >= vertexCount || b >= vertexCount)
						continue;
					const float q = src[b].Q;
					convert(a, q);
					convert(b, q);
				}
			}
		}

		template <uint32_t Class, Tex T>
		constexpr GSVertexConverter ConverterOf()
		{
			if constexpr (Class == Sprite)
				return &ConvertSprites<T>;
			else
				return &ConvertPrimitives<T>;
		}

		template <uint32_t Class>
		constexpr void FillClass(GSVertexConverter* table)
		{
			// tme x 4 + fst x 2 + divide: untextured ignores both, FST selects UV either way.
			table[0] = table[1] = table[2] = table[3] = ConverterOf<Class, Tex::None>();
			table[4] = ConverterOf<Class, Tex::Stq>();
			table[5] = ConverterOf<Class, Tex::StqDivided>();
			table[6] = table[7] = ConverterOf<Class, Tex::Uv>();
		}

		void FillTable(GSVertexConverter* table)
		{
			FillClass<Point>(table + 0);
			FillClass<Line>(table + 8);
			FillClass<Triangle>(table + 16);
			FillClass<Sprite>(table + 24);
		}
	} // namespace

	GSVertexConverter VertexConverterAt(uint32_t index)
	{
		GSVertexConverter table[32];
		FillTable(table);
		return table[index & 31];
	}

	void GSFillVertexConverters()
	{
		FillTable(GSRendererSW::s_vertexConverters);
	}

	const GSCpuPrimitiveRenderer::Level& CpuPrimitiveLevel()
	{
		// Shared by every hardware renderer of the level.
		static GSScanlineDitherTable ditherTable;
		static const GSCpuPrimitiveRenderer::Level level = {
			[]() -> IRasterizer* { return GSRasterizerList::Create(0); },
			[](IRasterizer& rasterizer, GSRasterizerData& data) { static_cast<GSSingleRasterizer&>(rasterizer).Draw(data); },
			ScanlineStepPixels, &ditherTable, static_cast<VectorIsa>(KVEX_ISA_LEVEL)};
		return level;
	}

	GSRenderer* CreateGSRendererSW(const GSStateOptions& options, uint16_t extraThreads, Error* error)
	{
		return GSRendererSW::Create(options, &GSRasterizerList::Create, extraThreads, ScanlineStepPixels,
			static_cast<VectorIsa>(KVEX_ISA_LEVEL), error);
	}
} // namespace KVEX_ISA_NAMESPACE
