// The CPU cost of GSDeviceOGL::SubmitHwDraw on llvmpipe through EGL (a surfaceless device).
//
// BM_SubmitHwDraw submits a small textured sprite (two triangles into a 64 x 64 target). Argument
// 0 submits the same configuration every time, so that every state is already cached: program,
// constants, blend, depth-stencil, textures, targets. Argument 1 alternates between two
// configurations that differ in every one of those. "changed_ratio" is the rate of argument 1
// over that of argument 0, measured in the same run: how much a draw that changes everything
// costs relative to one that changes nothing. The GPU work is the same small sprite in both and
// is drained (glFinish) once per 256 draws.
#include "common/Error.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr int32_t kSize = 64;

	struct Scene
	{
		std::unique_ptr<GSDeviceOGL> device;
		std::array<GSTexture*, 2> targets{};
		std::array<GSTexture*, 2> textures{};
		GSTexture* depth = nullptr;
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 3};
		std::array<GSHardwareDrawConfig, 2> configs;
	};

	Scene* MakeScene()
	{
		static std::unique_ptr<Scene> scene;
		if (scene)
			return scene->device ? scene.get() : nullptr;
		scene = std::make_unique<Scene>();
		DataFolders::Resources = KVEX_BUILD_RESOURCES_DIR;
		const std::filesystem::path cache = std::filesystem::temp_directory_path() / "kvex-bench-gl-hwdraw";
		std::filesystem::create_directories(cache);
		DataFolders::Cache = cache.string();
		setenv("LP_NUM_THREADS", "2", 0);

		auto device = std::make_unique<GSDeviceOGL>();
		device->SetOptions(OlvixConfig::GraphicsOptions{});
		GSActiveDevice = device.get();
		if (!device->Initialise(GSVSyncMode::Disabled, false))
		{
			GSActiveDevice = nullptr;
			return nullptr;
		}
		scene->device = std::move(device);
		GSDeviceOGL& d = *scene->device;
		std::vector<uint32_t> texels(kSize * kSize, 0x80402010u);
		for (int i = 0; i < 2; i++)
		{
			scene->targets[i] = d.MakeSurface(KindRenderTarget, kSize, kSize, 1, GSTextureFormat::RGBA8);
			scene->textures[i] = d.MakeSurface(KindRenderTarget, kSize, kSize, 1, GSTextureFormat::RGBA8);
			scene->targets[i]->Upload({0, 0, kSize, kSize}, texels.data(), kSize * 4, 0);
			scene->textures[i]->Upload({0, 0, kSize, kSize}, texels.data(), kSize * 4, 0);
		}
		scene->vertices.assign(4, GSGuestVertex{});
		for (uint32_t i = 0; i < 4; i++)
		{
			GSGuestVertex& v = scene->vertices[i];
			v.XY = ((i & 1) ? 16 * 24 : 16 * 8) | (((i & 2) ? 16 * 24 : 16 * 8) << 16);
			v.UV = ((i & 1) ? 16 * 16 : 0) | (((i & 2) ? 16 * 16 : 0) << 16);
			v.R = v.G = v.B = v.A = 128;
			v.Q = 1.0f;
		}
		for (int i = 0; i < 2; i++)
		{
			GSHardwareDrawConfig& c = scene->configs[i];
			c.color_target = scene->targets[i];
			c.sampled_texture = scene->textures[i];
			c.vertex_data = scene->vertices.data();
			c.vertex_count = 4;
			c.index_data = scene->indices.data();
			c.index_count = 6;
			c.primitive_index_stride = 3;
			c.topology = GSDrawTopology::Triangle;
			c.scissor_rect = {0, 0, kSize - i, kSize};
			c.drawarea = {8, 8, 24, 24};
			c.samplearea = c.drawarea;
			c.colormask = i ? GSWriteMask::RGB : GSWriteMask::RGBA;
			c.depth.ztst = 1;
			c.sampler.biln = static_cast<uint8_t>(i);
			c.vs.fst = 1;
			c.vs.tme = 1;
			c.ps.fst = 1;
			c.ps.tfx = static_cast<uint32_t>(i);
			c.ps.tcc = 1;
			c.ps.no_color1 = 1;
			c.blend.enable = 1;
			c.blend.src_factor = i ? GSBlendFactor::As : GSBlendFactor::One;
			c.blend.dst_factor = i ? GSBlendFactor::InvAs : GSBlendFactor::Zero;
			c.blend.src_factor_alpha = GSBlendFactor::One;
			c.blend.dst_factor_alpha = GSBlendFactor::Zero;
			c.cb_vs.vertex_scale = {2.0f / (kSize * 16), 2.0f / (kSize * 16)};
			c.cb_vs.vertex_offset = {1.0f - 1.0f / kSize, 1.0f - 1.0f / kSize};
			c.cb_vs.texture_scale = {1.0f / 16 / kSize, 1.0f / 16 / kSize};
			c.cb_vs.max_depth = 0xFFFFFFFFu - static_cast<uint32_t>(i);
			c.cb_ps.WH = {kSize, kSize, kSize, kSize};
			c.cb_ps.STScale = {1.0f, 1.0f};
			c.cb_ps.FogColor_AREF = {0.0f, 0.0f, 0.0f, static_cast<float>(i)};
		}
		return scene.get();
	}

	double Rate(benchmark::State& state, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0.0;
	}

	double s_cachedRate = 0.0;

	void BM_SubmitHwDraw(benchmark::State& state)
	{
		Scene* scene = MakeScene();
		if (!scene)
		{
			state.SkipWithError("no OpenGL device on this machine (Mesa's llvmpipe: libgl1-mesa-dri, libegl1)");
			return;
		}
		const bool change = state.range(0) != 0;
		// Every program is built before timing starts.
		for (GSHardwareDrawConfig& c : scene->configs)
			scene->device->SubmitHwDraw(c);
		glFinish();
		uint32_t n = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			scene->device->SubmitHwDraw(scene->configs[change ? (n & 1) : 0]);
			if ((++n & 255) == 0)
				glFinish();
		}
		glFinish();
		const double rate = Rate(state, start);
		if (!change)
			s_cachedRate = rate;
		else if (s_cachedRate > 0)
			state.counters["changed_ratio"] = rate / s_cachedRate;
	}
	BENCHMARK(BM_SubmitHwDraw)->Arg(0)->Arg(1);
} // namespace
