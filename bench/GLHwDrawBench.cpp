// The CPU cost of GSDeviceOGL::SubmitHwDraw on llvmpipe through EGL (a surfaceless device).
//
// BM_SubmitHwDraw submits a small textured sprite (two triangles into a 64 x 64 target). Argument
// 0 submits the same configuration every time, so that every state is already cached: program,
// constants, blend, depth-stencil, textures, targets. Argument 1 alternates between two
// configurations that differ in every one of those. "changed_ratio" is the rate of argument 1
// over that of argument 0, measured in the same run: how much a draw that changes everything
// costs relative to one that changes nothing. The GPU work is the same small sprite in both and
// is drained (glFinish) once per 256 draws.
//
// BM_ShuffleDraw submits the same sprite as a plain textured draw (/0), as a texture shuffle of a
// 32-bit texture read as 16-bit texels (/1) and as a shuffle of a real 16-bit texture (/2), each
// configuration cached, draining once per 256 draws so that llvmpipe's shading is timed too.
// "shuffle_cost_ratio" is the time of a shuffle draw over that of the plain draw in the same run.
#include "HwDrawBenchScene.h"

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace
{
	using namespace HwDrawBenchScene;

	struct Scene
	{
		std::unique_ptr<GSDeviceOGL> device;
		std::array<GSTexture*, 2> targets{};
		std::array<GSTexture*, 2> textures{};
		std::vector<GSGuestVertex> vertices = SpriteVertices();
		std::array<GSHardwareDrawConfig, 2> configs;
	};

	Scene* MakeScene()
	{
		static std::unique_ptr<Scene> scene;
		if (scene)
			return scene->device ? scene.get() : nullptr;
		scene = std::make_unique<Scene>();
		PrepareFolders("kvex-bench-gl-hwdraw");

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
		// The second configuration differs in every state the device caches.
		for (int i = 0; i < 2; i++)
		{
			GSHardwareDrawConfig& c = scene->configs[i];
			c = SpriteConfig(scene->targets[i], scene->textures[i], scene->vertices);
			c.scissor_rect = {0, 0, kSize - i, kSize};
			c.colormask = i ? GSWriteMask::RGB : GSWriteMask::RGBA;
			c.sampler.biln = static_cast<uint8_t>(i);
			c.ps.tfx = static_cast<uint32_t>(i);
			c.blend.enable = 1;
			c.blend.src_factor = i ? GSBlendFactor::As : GSBlendFactor::One;
			c.blend.dst_factor = i ? GSBlendFactor::InvAs : GSBlendFactor::Zero;
			c.blend.src_factor_alpha = GSBlendFactor::One;
			c.blend.dst_factor_alpha = GSBlendFactor::Zero;
			c.cb_vs.max_depth = 0xFFFFFFFFu - static_cast<uint32_t>(i);
			c.cb_ps.FogColor_AREF = {0.0f, 0.0f, 0.0f, static_cast<float>(i)};
		}
		return scene.get();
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

	double s_plainRate = 0.0;

	void BM_ShuffleDraw(benchmark::State& state)
	{
		Scene* scene = MakeScene();
		if (!scene)
		{
			state.SkipWithError("no OpenGL device on this machine (Mesa's llvmpipe: libgl1-mesa-dri, libegl1)");
			return;
		}
		const DrawForm form = static_cast<DrawForm>(state.range(0));
		GSHardwareDrawConfig config = FormConfig(form, scene->targets[0], scene->textures[0], scene->vertices);
		// The program is built before timing starts.
		scene->device->SubmitHwDraw(config);
		glFinish();
		uint32_t n = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			scene->device->SubmitHwDraw(config);
			if ((++n & 255) == 0)
				glFinish();
		}
		glFinish();
		const double rate = Rate(state, start);
		if (form == DrawForm::Plain)
			s_plainRate = rate;
		else if (rate > 0 && s_plainRate > 0)
			state.counters["shuffle_cost_ratio"] = s_plainRate / rate;
	}
	BENCHMARK(BM_ShuffleDraw)->DenseRange(0, kDrawForms - 1)->UseRealTime();
} // namespace
