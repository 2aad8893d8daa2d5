// What the software fill-rate benchmarks share: a 640 x 448 32-bit frame with a 32-bit depth
// buffer in a 4 MB local memory, and one draw record per scene (primitive, size, count, shading)
// for a single rasterizer on the calling thread at one vector level.
#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/Memory/EmulatorMemory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace FillRateBenchScene
{
	constexpr int ScreenWidth = 640;
	constexpr int ScreenHeight = 448;
	constexpr uint32_t TextureExponent = 8;
	constexpr size_t TextureTexels = size_t{1} << (2 * TextureExponent);

	enum class Shading
	{
		Flat, // one colour, no depth, no blending
		BlendedDepthTested, // source-over blending, depth tested (greater or equal) and written
		Bilinear, // a 256 x 256 texture, modulated, filtered, one texel per pixel
		Trilinear, // the same through s, t, q, blending two levels
		Palettized, // 8-bit texels through a palette, filtered
	};

	// The rasterizer level, and for the four-pixel one the processor flags its code is made for.
	enum class Level
	{
		Avx2,
		Sse4WithAvx,
		Sse4WithoutAvx,
	};

	struct Scene
	{
		uint32_t prim;
		int size; // sprite edge, or triangle leg; 0 for the whole screen (half of it for triangles)
		int count; // primitives per draw
		Shading shading;
		Level level = Level::Avx2;
	};

	// A 4 MB local memory, a code region and the draw record of one scene.
	class FillBench
	{
	public:
		explicit FillBench(const Scene& scene)
			: m_memory(static_cast<uint8_t*>(std::aligned_alloc(4096, 4 * 1024 * 1024)))
		{
			std::memset(m_memory, 0, 4 * 1024 * 1024);
			m_frame.PSM = GSPsm::C_32;
			m_frame.FBP = 0;
			m_frame.FBW = ScreenWidth / 64;
			m_depth.PSM = GSPsm::Z_32;
			m_depth.ZBP = 256;
			m_offsets = GSFrameDepthOffsets::Build(m_frame, m_depth);
			Build(scene);
		}
		~FillBench() { std::free(m_memory); }
		FillBench(const FillBench&) = delete;
		FillBench& operator=(const FillBench&) = delete;

		// Draws the scene once through rasterizer; the pixels it handed out. The route decides
		// what the rasterizer's front generates on its first draw: the vector code, or the jumps
		// to the reference functions.
		int Draw(IRasterizer& rasterizer, bool referenceRoute, Level level)
		{
			GSCodeGenerators::SetReferenceRouteForTest(referenceRoute);
			if (level == Level::Avx2)
				static_cast<isa_avx2::GSSingleRasterizer&>(rasterizer).Draw(m_data);
			else
				static_cast<isa_sse4::GSSingleRasterizer&>(rasterizer).Draw(m_data);
			GSCodeGenerators::SetReferenceRouteForTest(false);
			return rasterizer.GetPixels(true);
		}

		// The scene's vertices (two a sprite, three a triangle) and its 256 x 256 texture, which is
		// also the palette of the palettized scenes: what another renderer needs to draw the same.
		const std::vector<GSVertexSW>& Vertices() const { return m_vertices; }
		const std::vector<uint32_t>& Texture() const { return m_texture; }

	private:
		void Build(const Scene& scene)
		{
			GSScanlineGlobals& g = m_data.global;
			g.selector = GSDrawScanlineSelector::Initial(scene.prim);
			GSDrawScanlineSelector& sel = g.selector;
			sel.fpsm = 0;
			sel.fwrite = 1;
			if (scene.shading == Shading::BlendedDepthTested)
			{
				sel.abe = 1;
				sel.blend_a = GSBlendColor::Source;
				sel.blend_b = GSBlendColor::Destination;
				sel.blend_c = GSBlendAlpha::Source;
				sel.blend_d = GSBlendColor::Destination;
				sel.rfb = 1;
				sel.zpsm = 0;
				sel.zw = 1;
				sel.ztest = 1;
				sel.ztst = GSDepthTestMethod::GreaterEqual;
				sel.iip = scene.prim != GSPrimClass::Sprite;
			}
			g.local_memory = m_memory;
			g.pixel_rows = m_offsets->rows;
			g.pixel_columns = m_offsets->columns;
			g.frame_layout = GSOffset(m_frame.Block(), static_cast<uint32_t>(m_frame.FBW), static_cast<uint32_t>(m_frame.PSM));
			g.depth_layout = GSOffset(m_depth.Block(), static_cast<uint32_t>(m_frame.FBW), static_cast<uint32_t>(m_depth.PSM));
			g.frame_mask = 0;
			g.depth_mask = sel.zw ? 0 : 0xFFFFFFFFu;

			// Made for every scene: another renderer drawing the same scenes uploads it once.
			std::mt19937 texels(49);
			m_texture.resize(TextureTexels);
			for (uint32_t& t : m_texture)
				t = static_cast<uint32_t>(texels());

			const bool textured = scene.shading == Shading::Bilinear || scene.shading == Shading::Trilinear ||
			                      scene.shading == Shading::Palettized;
			if (textured)
			{
				sel.tfx = GSTextureFunction::Modulate;
				sel.tcc = 1;
				sel.ltf = 1;
				sel.fst = scene.shading != Shading::Trilinear;
				sel.tlu = scene.shading == Shading::Palettized;
				GIFRegTEX0 TEX0{};
				TEX0.TW = TextureExponent;
				TEX0.TH = TextureExponent;
				GIFRegCLAMP CLAMP{}; // repeat on both axes
				g.SetWrapBounds(TEX0, CLAMP);
				sel.tw = TextureExponent - 3;
				// Every level in the rows of level 0: one buffer serves them all.
				for (const uint8_t*& level : g.texture_levels)
					level = reinterpret_cast<const uint8_t*>(m_texture.data());
				g.palette = m_texture.data();
				if (scene.shading == Shading::Trilinear)
				{
					// q is 1: the level of detail is k, half way between levels 1 and 2.
					sel.mmin = 2;
					for (int i = 0; i < 8; i++)
					{
						g.max_lod[i] = 6.0f * 65536.0f - 1.0f;
						g.lod_k[i] = 1.5f * 65536.0f;
						g.lod_l[i] = -65536.0f;
					}
				}
			}

			m_data.primclass = scene.prim;
			m_data.scissor = GSRect{0, 0, ScreenWidth, ScreenHeight};
			m_data.bbox = m_data.scissor;
			m_data.pixel_offsets = m_offsets;

			std::mt19937 rng(48);
			const bool sprite = scene.prim == GSPrimClass::Sprite;
			const int perPrimitive = sprite ? 2 : 3;
			m_vertices.resize(static_cast<size_t>(scene.count * perPrimitive));
			for (int n = 0; n < scene.count; n++)
			{
				const int w = scene.size ? scene.size : ScreenWidth;
				const int h = scene.size ? scene.size : ScreenHeight;
				const float x = static_cast<float>(scene.size ? rng() % (ScreenWidth - w) : 0);
				const float y = static_cast<float>(scene.size ? rng() % (ScreenHeight - h) : 0);
				GSVertexSW* v = &m_vertices[static_cast<size_t>(n * perPrimitive)];
				const float corners[3][2] = {{x, y}, {x + static_cast<float>(w), sprite ? y + static_cast<float>(h) : y},
					{x, y + static_cast<float>(h)}};
				for (int i = 0; i < perPrimitive; i++)
				{
					v[i] = GSVertexSW{};
					v[i].p[0] = corners[i][0];
					v[i].p[1] = corners[i][1];
					const float colour[4] = {200.0f, 120.0f, 60.0f, 64.0f + 32.0f * static_cast<float>(i)};
					for (int c = 0; c < 4; c++)
						v[i].c[c] = colour[c] * 128.0f;
					if (textured)
					{
						// One texel per pixel, in 16.16 (fst) or over q = 1.
						v[i].t[0] = corners[i][0] * 65536.0f;
						v[i].t[1] = corners[i][1] * 65536.0f;
						v[i].t[2] = 1.0f;
					}
					if (sprite)
						v[i].SetSpriteDepth(1000 + static_cast<uint32_t>(n));
					else
						v[i].SetDepth(1000.0 + n + i);
				}
			}
			m_data.vertices = m_vertices.data();
			m_data.vertex_count = static_cast<uint32_t>(m_vertices.size());
		}

		uint8_t* m_memory;
		GIFRegFRAME m_frame{};
		GIFRegZBUF m_depth{};
		std::shared_ptr<const GSFrameDepthOffsets> m_offsets;
		std::vector<GSVertexSW> m_vertices;
		std::vector<uint32_t> m_texture;
		GSRasterizerData m_data;
	};

	// The level the software renderer runs on this processor: the AVX2 set on AVX2 hosts, else
	// the SSE4 set (AVX-512 hosts keep the SSE4 sets), with AVX code where the processor has it.
	inline Level HostLevel()
	{
		const VectorIsa isa = GetHostCpuFeatures().vectorIsa;
		if (isa == VectorIsa::AVX2)
			return Level::Avx2;
		return HostCpu::Query().avx ? Level::Sse4WithAvx : Level::Sse4WithoutAvx;
	}

	inline bool Runnable(benchmark::State& state, Level level)
	{
		if (!HostCpu::RunsLevel(level == Level::Avx2 ? VectorIsa::AVX2 : VectorIsa::SSE4, HostCpu::Query()))
		{
			state.SkipWithError("this processor does not run the level's functions");
			return false;
		}
		static const bool reserved = ReserveEmulatorMemory();
		if (!reserved)
		{
			state.SkipWithError("the host memory reservation failed");
			return false;
		}
		return true;
	}

} // namespace FillRateBenchScene
