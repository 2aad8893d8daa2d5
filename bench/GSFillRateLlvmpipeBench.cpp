// The software renderer against Mesa's llvmpipe, one thread each: the scenes of the fill-rate
// rows (the same primitives, sizes and counts) drawn by one rasterizer on the calling thread at the
// level this processor's software renderer runs ("host"; AVX-512 hosts run the four-pixel SSE4
// set, and their rows are also drawn at the eight-pixel level, "eight_pixel"), and by the OpenGL
// device on a surfaceless EGL
// context with LP_NUM_THREADS=1 (llvmpipe's one rasterizer thread; the calling thread sets up and
// bins). "ratio" is the software renderer's pixel rate over llvmpipe's in the same run; the
// program ends with a table of the rows.
//
// Both sides do the same work per draw: no clears inside the timing (the frame, depth buffer and
// textures are made and uploaded once, before), the same colour, depth test and write, blending,
// and texture filtering. Textured scenes sample a repeating 256 x 256 texture one texel per
// pixel; the trilinear scene blends levels 1 and 2 (the software side's fixed K of 1.5, the
// shader's level of detail set to the same); the palettized scene reads 8-bit indices through a
// 256-colour palette, filtered from four looked-up texels, which the shader does as the GS does.
// llvmpipe is timed with glFinish before and after a batch of draws; the software side over the
// same batch; both by the wall clock, since llvmpipe's rasterizer runs on a thread of its own.
#include "FillRateBenchScene.h"
#include "HwDrawBenchScene.h"

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace FillRateBenchScene;

namespace
{
	using Clock = std::chrono::steady_clock;
	// Draws per timed batch on each side.
	constexpr int BatchDraws = 4;
	constexpr int TextureSize = 1 << TextureExponent;
	// Levels of the trilinear texture: 256, 128 and 64 texels, the two the scene blends among them.
	constexpr int TrilinearLevels = 3;
	constexpr float TrilinearLevel = 1.5f;
	// The colour output of the paletted pixel shader key: 8-bit indices, all 256 colours.
	constexpr uint32_t EightBitPalette = 3;
	// GS coordinates are 12.4 fixed point.
	constexpr float Subpixels = 16.0f;

	// The OpenGL device with its frame, depth buffer and textures, made once for the program. The
	// device comes first so that it goes after its textures.
	struct GLScene
	{
		std::unique_ptr<GSDeviceOGL> device;
		std::unique_ptr<GSTexture> frame;
		std::unique_ptr<GSTexture> depth;
		std::unique_ptr<GSTexture> texture; // RGBA8 with its mip levels
		std::unique_ptr<GSTexture> indices; // A8: the low byte of each texel
		std::unique_ptr<GSTexture> palette; // 256 x 1 RGBA8
	};

	std::unique_ptr<GLScene>& SceneSlot()
	{
		static std::unique_ptr<GLScene> scene;
		return scene;
	}

	// The 256 x 256 texels of the software scene, reduced by two per level (box filter) for level.
	std::vector<uint32_t> MipLevel(const std::vector<uint32_t>& texels, int level)
	{
		std::vector<uint32_t> out = texels;
		int size = TextureSize;
		for (int l = 0; l < level; l++)
		{
			const int half = size / 2;
			std::vector<uint32_t> next(static_cast<size_t>(half * half));
			for (int y = 0; y < half; y++)
			{
				for (int x = 0; x < half; x++)
				{
					uint32_t c = 0;
					for (int shift = 0; shift < 32; shift += 8)
					{
						uint32_t sum = 0;
						for (int k = 0; k < 4; k++)
							sum += (out[static_cast<size_t>((2 * y + (k >> 1)) * size + 2 * x + (k & 1))] >> shift) & 0xFFu;
						c |= (sum / 4) << shift;
					}
					next[static_cast<size_t>(y * half + x)] = c;
				}
			}
			out = std::move(next);
			size = half;
		}
		return out;
	}

	void ReleaseScene()
	{
		SceneSlot().reset();
	}

	GLScene* MakeScene(const std::vector<uint32_t>& texels)
	{
		std::unique_ptr<GLScene>& slot = SceneSlot();
		if (slot)
			return slot->device ? slot.get() : nullptr;
		slot = std::make_unique<GLScene>();
		HwDrawBenchScene::PrepareFolders("kvex-bench-gs-sw-llvmpipe");
		GLScene& s = *slot;
		s.device = std::make_unique<GSDeviceOGL>();
		s.device->SetOptions(OlvixConfig::GraphicsOptions{});
		GSActiveDevice = s.device.get();
		if (!s.device->Initialise(GSVSyncMode::Disabled, false))
		{
			GSActiveDevice = nullptr;
			s.device.reset();
			return nullptr;
		}
		GSDeviceOGL& device = *s.device;
		s.frame.reset(device.MakeSurface(KindRenderTarget, ScreenWidth, ScreenHeight, 1, GSTextureFormat::RGBA8));
		s.depth.reset(device.MakeSurface(KindDepthStencil, ScreenWidth, ScreenHeight, 1, GSTextureFormat::D32FS8));
		s.texture.reset(device.MakeSurface(0, TextureSize, TextureSize, TrilinearLevels, GSTextureFormat::RGBA8));
		s.indices.reset(device.MakeSurface(0, TextureSize, TextureSize, 1, GSTextureFormat::A8));
		s.palette.reset(device.MakeSurface(0, 256, 1, 1, GSTextureFormat::RGBA8));
		if (!s.frame || !s.depth || !s.texture || !s.indices || !s.palette)
		{
			ReleaseScene();
			slot = std::make_unique<GLScene>();
			return nullptr;
		}
		const std::vector<uint32_t> black(static_cast<size_t>(ScreenWidth * ScreenHeight), 0);
		s.frame->Upload({0, 0, ScreenWidth, ScreenHeight}, black.data(), ScreenWidth * 4, 0);
		GSDevice::MarkDepthClear(s.depth.get(), 0.0f);
		for (int level = 0; level < TrilinearLevels; level++)
		{
			const int size = TextureSize >> level;
			s.texture->Upload({0, 0, size, size}, MipLevel(texels, level).data(), static_cast<uint32_t>(size * 4), level);
		}
		std::vector<uint8_t> lowBytes(texels.size());
		for (size_t i = 0; i < texels.size(); i++)
			lowBytes[i] = static_cast<uint8_t>(texels[i]);
		s.indices->Upload({0, 0, TextureSize, TextureSize}, lowBytes.data(), TextureSize, 0);
		s.palette->Upload({0, 0, 256, 1}, texels.data(), 256 * 4, 0);
		return slot.get();
	}

	// The scene's primitives as the hardware renderer hands them to a device: four vertices and
	// two triangles a sprite, three vertices a triangle, depth rising with the primitive.
	struct GuestDraw
	{
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
	};

	GuestDraw ToGuest(const Scene& scene, const std::vector<GSVertexSW>& sw)
	{
		GuestDraw out;
		const bool sprite = scene.prim == GSPrimClass::Sprite;
		const auto guest = [](float x, float y, const GSVertexSW& colour, uint32_t z) {
			GSGuestVertex v{};
			const uint32_t gx = static_cast<uint32_t>(x * Subpixels), gy = static_cast<uint32_t>(y * Subpixels);
			v.XY = gx | (gy << 16);
			v.UV = gx | (gy << 16);
			v.R = static_cast<uint8_t>(colour.c[0] / 128.0f);
			v.G = static_cast<uint8_t>(colour.c[1] / 128.0f);
			v.B = static_cast<uint8_t>(colour.c[2] / 128.0f);
			v.A = static_cast<uint8_t>(colour.c[3] / 128.0f);
			v.Q = 1.0f;
			v.Z = z;
			return v;
		};
		const size_t perPrimitive = sprite ? 2 : 3;
		for (size_t n = 0; n * perPrimitive < sw.size(); n++)
		{
			const GSVertexSW* v = &sw[n * perPrimitive];
			const uint32_t z = 1000 + static_cast<uint32_t>(n);
			const auto base = static_cast<uint16_t>(out.vertices.size());
			if (sprite)
			{
				const float x0 = v[0].p[0], y0 = v[0].p[1], x1 = v[1].p[0], y1 = v[1].p[1];
				out.vertices.push_back(guest(x0, y0, v[1], z));
				out.vertices.push_back(guest(x1, y0, v[1], z));
				out.vertices.push_back(guest(x0, y1, v[1], z));
				out.vertices.push_back(guest(x1, y1, v[1], z));
				for (int i : {0, 1, 2, 1, 2, 3})
					out.indices.push_back(static_cast<uint16_t>(base + i));
			}
			else
			{
				for (int i = 0; i < 3; i++)
				{
					out.vertices.push_back(guest(v[i].p[0], v[i].p[1], v[i], z));
					out.indices.push_back(static_cast<uint16_t>(base + i));
				}
			}
		}
		return out;
	}

	// The draw record of the scene: what the hardware renderer would submit for the same GS draw.
	GSHardwareDrawConfig ToConfig(const Scene& scene, GLScene& gl, const GuestDraw& draw)
	{
		GSHardwareDrawConfig c;
		c.color_target = gl.frame.get();
		c.vertex_data = draw.vertices.data();
		c.vertex_count = static_cast<uint32_t>(draw.vertices.size());
		c.index_data = draw.indices.data();
		c.index_count = static_cast<uint32_t>(draw.indices.size());
		c.primitive_index_stride = 3;
		c.topology = GSDrawTopology::Triangle;
		c.scissor_rect = {0, 0, ScreenWidth, ScreenHeight};
		c.drawarea = c.scissor_rect;
		c.samplearea = c.scissor_rect;
		c.colormask = GSWriteMask::RGBA;
		c.depth.ztst = 1; // always
		c.ps.no_color1 = 1;
		c.ps.tfx = 4; // no texture
		c.cb_vs.vertex_scale = {2.0f / (ScreenWidth * Subpixels), 2.0f / (ScreenHeight * Subpixels)};
		c.cb_vs.vertex_offset = {1.0f - 1.0f / ScreenWidth, 1.0f - 1.0f / ScreenHeight};
		c.cb_vs.max_depth = 0xFFFFFFFFu;
		const bool sprite = scene.prim == GSPrimClass::Sprite;
		c.vs.iip = sprite ? 0 : 1;
		c.ps.iip = c.vs.iip;
		switch (scene.shading)
		{
			case Shading::Flat:
				c.vs.iip = 0;
				c.ps.iip = 0;
				break;
			case Shading::BlendedDepthTested:
				c.depth_target = gl.depth.get();
				c.depth.ztst = 2; // greater or equal
				c.depth.zwe = 1;
				c.blend.enable = 1;
				c.blend.src_factor = GSBlendFactor::As;
				c.blend.dst_factor = GSBlendFactor::InvAs;
				c.blend.src_factor_alpha = GSBlendFactor::One;
				c.blend.dst_factor_alpha = GSBlendFactor::Zero;
				break;
			case Shading::Bilinear:
			case Shading::Trilinear:
			case Shading::Palettized:
				c.sampled_texture = gl.texture.get();
				c.vs.fst = 1;
				c.vs.tme = 1;
				c.ps.fst = 1;
				c.ps.tfx = 0; // modulate
				c.ps.tcc = 1;
				c.ps.ltf = 1;
				c.sampler.tau = 1;
				c.sampler.tav = 1;
				c.sampler.biln = 1;
				c.cb_vs.texture_scale = {1.0f / (Subpixels * TextureSize), 1.0f / (Subpixels * TextureSize)};
				c.cb_ps.WH = {TextureSize, TextureSize, TextureSize, TextureSize};
				c.cb_ps.STScale = {1.0f, 1.0f};
				break;
		}
		if (scene.shading == Shading::Trilinear)
		{
			c.ps.manual_lod = 1;
			c.sampler.triln = GSTrilinearMode::Linear_Mipmap_Linear;
			c.cb_ps.LODParams = {TrilinearLevel, 0.0f, 0.0f, static_cast<float>(TrilinearLevels - 1)};
		}
		if (scene.shading == Shading::Palettized)
		{
			c.sampled_texture = gl.indices.get();
			c.palette_texture = gl.palette.get();
			c.ps.pal_fmt = EightBitPalette;
			c.sampler.biln = 0; // the shader filters the looked-up colours
		}
		return c;
	}

	void BM_AgainstLlvmpipe(benchmark::State& state, Scene scene)
	{
		if (!Runnable(state, scene.level))
			return;
		FillBench bench(scene);
		GLScene* gl = MakeScene(bench.Texture());
		if (!gl)
		{
			state.SkipWithError("no OpenGL device on this machine (Mesa's llvmpipe: libgl1-mesa-dri, libegl1)");
			return;
		}
		HostCpuFeatures withoutAvx = GetHostCpuFeatures();
		withoutAvx.vectorIsa = VectorIsa::SSE4;
		GSCodeGenerators::SetFeaturesForTest(scene.level == Level::Sse4WithoutAvx ? &withoutAvx : nullptr);
		std::unique_ptr<IRasterizer> rasterizer(
			scene.level == Level::Avx2 ? isa_avx2::GSRasterizerList::Create(0) : isa_sse4::GSRasterizerList::Create(0));
		const GuestDraw draw = ToGuest(scene, bench.Vertices());
		GSHardwareDrawConfig config = ToConfig(scene, *gl, draw);

		// The first draws generate the software side's code and build llvmpipe's program.
		const int64_t pixelsPerDraw = bench.Draw(*rasterizer, false, scene.level);
		gl->device->SubmitHwDraw(config);
		glFinish();

		double softwareSeconds = 0, llvmpipeSeconds = 0;
		int64_t draws = 0;
		for (auto _ : state)
		{
			const Clock::time_point start = Clock::now();
			for (int i = 0; i < BatchDraws; i++)
				bench.Draw(*rasterizer, false, scene.level);
			const Clock::time_point middle = Clock::now();
			for (int i = 0; i < BatchDraws; i++)
				gl->device->SubmitHwDraw(config);
			glFinish();
			const Clock::time_point end = Clock::now();
			softwareSeconds += std::chrono::duration<double>(middle - start).count();
			llvmpipeSeconds += std::chrono::duration<double>(end - middle).count();
			draws += BatchDraws;
		}
		GSCodeGenerators::SetFeaturesForTest(nullptr);

		const double pixels = static_cast<double>(pixelsPerDraw * draws);
		const double software = softwareSeconds > 0 ? pixels / softwareSeconds / 1e6 : 0;
		const double llvmpipe = llvmpipeSeconds > 0 ? pixels / llvmpipeSeconds / 1e6 : 0;
		state.counters["software_Mpx/s"] = software;
		state.counters["llvmpipe_Mpx/s"] = llvmpipe;
		state.counters["ratio"] = llvmpipe > 0 ? software / llvmpipe : 0.0;
		state.SetItemsProcessed(static_cast<int64_t>(2 * pixels));
	}

	// Passes every report on to the console and keeps each comparison row for the closing table.
	class RatioReporter : public benchmark::ConsoleReporter
	{
	public:
		void ReportRuns(const std::vector<Run>& runs) override
		{
			ConsoleReporter::ReportRuns(runs);
			for (const Run& run : runs)
			{
				// The reference-route rows of the same program have a ratio of their own.
				const auto llvmpipe = run.counters.find("llvmpipe_Mpx/s");
				if (run.error_occurred || llvmpipe == run.counters.end())
					continue;
				m_rows[run.benchmark_name()] = {run.counters.at("software_Mpx/s").value, llvmpipe->second.value,
					run.counters.at("ratio").value};
			}
		}

		void PrintTable() const
		{
			if (m_rows.empty())
				return;
			std::printf("\nsoftware renderer over llvmpipe, one thread each, same draws\n");
			std::printf("  %-70s %10s %10s %8s\n", "row", "sw Mpx/s", "lp Mpx/s", "ratio");
			for (const auto& [name, row] : m_rows)
				std::printf("  %-70s %10.1f %10.1f %8.2f\n", name.c_str(), row[0], row[1], row[2]);
		}

	private:
		std::map<std::string, std::array<double, 3>> m_rows;
	};
	struct Row
	{
		const char* name;
		Scene scene;
	};
	const Row Rows[] = {
		{"FlatTriangle30", {GSPrimClass::Triangle, 8, 512, Shading::Flat}},
		{"FlatTriangleHalfScreen", {GSPrimClass::Triangle, 0, 1, Shading::Flat}},
		{"BlendedDepthSprite64", {GSPrimClass::Sprite, 64, 16, Shading::BlendedDepthTested}},
		{"BlendedDepthTriangle30", {GSPrimClass::Triangle, 8, 512, Shading::BlendedDepthTested}},
		{"BlendedDepthTriangleHalfScreen", {GSPrimClass::Triangle, 0, 1, Shading::BlendedDepthTested}},
		{"BilinearSprite64", {GSPrimClass::Sprite, 64, 16, Shading::Bilinear}},
		{"BilinearTriangle30", {GSPrimClass::Triangle, 8, 512, Shading::Bilinear}},
		{"BilinearTriangleHalfScreen", {GSPrimClass::Triangle, 0, 1, Shading::Bilinear}},
		{"TrilinearTriangleHalfScreen", {GSPrimClass::Triangle, 0, 1, Shading::Trilinear}},
		{"PalettizedSprite64", {GSPrimClass::Sprite, 64, 16, Shading::Palettized}},
		{"PalettizedTriangleHalfScreen", {GSPrimClass::Triangle, 0, 1, Shading::Palettized}},
	};

	// Every row at the level this processor's software renderer runs, and at the eight-pixel
	// level too where that is another one the processor can run (AVX-512 hosts keep the SSE4 sets).
	void RegisterRows()
	{
		std::vector<std::pair<Level, const char*>> levels = {{HostLevel(), "host"}};
		if (levels[0].first != Level::Avx2 && HostCpu::RunsLevel(VectorIsa::AVX2, HostCpu::Query()))
			levels.push_back({Level::Avx2, "eight_pixel"});
		for (const auto& [level, levelName] : levels)
		{
			for (const Row& row : Rows)
			{
				Scene scene = row.scene;
				scene.level = level;
				const std::string name = std::string("BM_AgainstLlvmpipe/") + row.name + "/" + levelName;
				benchmark::RegisterBenchmark(name.c_str(), BM_AgainstLlvmpipe, scene)->Unit(benchmark::kMicrosecond)->UseRealTime();
			}
		}
	}
} // namespace

int main(int argc, char** argv)
{
	// One llvmpipe thread, decided before EGL loads Mesa.
	setenv("LP_NUM_THREADS", "1", 1);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RegisterRows();
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	ReleaseScene();
	reporter.PrintTable();
	benchmark::Shutdown();
	return 0;
}
