// The CPU cost of GSDeviceVK's hardware draw on the machine's first Vulkan GPU (lavapipe where
// there is no other), surfaceless.
//
// BM_SubmitHwDraw/0 records a small textured sprite (two triangles into a 64 x 64 target) with the
// same configuration every time, so that every state is cached: pipeline, constants, textures,
// targets and the open render pass. BM_SubmitHwDraw/1 records the first draw of a new pipeline key
// each time (the colour mask and depth test walk through keys not seen before), which builds the
// pipeline. "new_key_ratio" is the rate of /1 over that of /0 in the same run. The frame is
// submitted without waiting every 256 draws.
//
// BM_ShuffleDraw records the same sprite as a plain textured draw (/0), as a texture shuffle of a
// 32-bit texture read as 16-bit texels (/1) and as a shuffle of a real 16-bit texture (/2), each
// pipeline cached, submitting every 256 draws and waiting for the last so that lavapipe's shading
// is timed too. "shuffle_cost_ratio" is the time of a shuffle draw over that of the plain draw in
// the same run.
//
// BM_KeyLookup/0 hashes a pipeline key with TfxPipelineKeyHash and looks it up in a map of 256
// keys; /1 does the same with std::hash over the same 32 bytes (as a string view).
// "std_hash_ratio" is the rate of /0 over /1: the key hash's speed as a share of std::hash's.
#include "HwDrawBenchScene.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKTfxPipelineKey.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
	using namespace HwDrawBenchScene;

	struct Scene
	{
		std::unique_ptr<GSDeviceVK> device;
		GSTexture* target = nullptr;
		GSTexture* texture = nullptr;
		std::vector<GSGuestVertex> vertices = SpriteVertices();
		GSHardwareDrawConfig config;

		~Scene()
		{
			if (!device)
				return;
			device->ReturnTextureToPool(target);
			device->ReturnTextureToPool(texture);
			device->Teardown();
		}
	};

	Scene* MakeScene()
	{
		static std::unique_ptr<Scene> scene;
		if (scene)
			return scene->device ? scene.get() : nullptr;
		scene = std::make_unique<Scene>();
		PrepareFolders("kvex-bench-vk-hwdraw");

		auto device = std::make_unique<GSDeviceVK>();
		device->SetOptions(OlvixConfig::GraphicsOptions{});
		if (!device->Initialise(GSVSyncMode::Disabled, false))
		{
			device->Teardown();
			return nullptr;
		}
		scene->device = std::move(device);
		GSDeviceVK& d = *scene->device;
		const std::vector<uint32_t> texels(kSize * kSize, 0x80402010u);
		scene->target = d.FetchRenderTargetWithFeedback(kSize, kSize, GSTextureFormat::RGBA8, false, false);
		scene->texture = d.FetchRenderTarget(kSize, kSize, GSTextureFormat::RGBA8, false, false);
		scene->target->Upload({0, 0, kSize, kSize}, texels.data(), kSize * 4, 0);
		scene->texture->Upload({0, 0, kSize, kSize}, texels.data(), kSize * 4, 0);
		scene->config = SpriteConfig(scene->target, scene->texture, scene->vertices);
		return scene.get();
	}

	double s_cachedRate = 0.0;
	// Keys handed out so far by the new-key run: colour mask and depth-test words not drawn before.
	uint32_t s_nextKey = 0;

	void BM_SubmitHwDraw(benchmark::State& state)
	{
		Scene* scene = MakeScene();
		if (!scene)
		{
			state.SkipWithError("no Vulkan device on this machine (Mesa's lavapipe: mesa-vulkan-drivers)");
			return;
		}
		const bool newKey = state.range(0) != 0;
		GSDeviceVK& d = *scene->device;
		d.SubmitHwDraw(scene->config);
		uint32_t n = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			GSHardwareDrawConfig config = scene->config;
			if (newKey)
			{
				// 15 masks x 4 alpha tests x 2 filters: keys the cached run never draws.
				const uint32_t k = s_nextKey++;
				config.colormask = static_cast<uint8_t>(1 + k % 15);
				config.ps.atst = (k / 15) % 4 + 1;
				config.ps.point_sampler = (k / 60) & 1;
			}
			d.SubmitHwDraw(config);
			if ((++n & 255) == 0)
				d.ExecuteCommandBufferForReason(false, "benchmark frame");
		}
		d.ExecuteCommandBufferForReadback();
		const double rate = Rate(state, start);
		if (!newKey)
			s_cachedRate = rate;
		else if (s_cachedRate > 0)
			state.counters["new_key_ratio"] = rate / s_cachedRate;
	}
	BENCHMARK(BM_SubmitHwDraw)->Arg(0);
	// Each iteration builds a pipeline: a few are enough.
	BENCHMARK(BM_SubmitHwDraw)->Arg(1)->Iterations(24);

	double s_plainRate = 0.0;

	void BM_ShuffleDraw(benchmark::State& state)
	{
		Scene* scene = MakeScene();
		if (!scene)
		{
			state.SkipWithError("no Vulkan device on this machine (Mesa's lavapipe: mesa-vulkan-drivers)");
			return;
		}
		const DrawForm form = static_cast<DrawForm>(state.range(0));
		GSDeviceVK& d = *scene->device;
		GSHardwareDrawConfig config = FormConfig(form, scene->target, scene->texture, scene->vertices);
		// The pipeline is built before timing starts.
		d.SubmitHwDraw(config);
		d.ExecuteCommandBufferForReadback();
		uint32_t n = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			d.SubmitHwDraw(config);
			if ((++n & 255) == 0)
				d.ExecuteCommandBufferForReason(false, "benchmark frame");
		}
		d.ExecuteCommandBufferForReadback();
		const double rate = Rate(state, start);
		if (form == DrawForm::Plain)
			s_plainRate = rate;
		else if (rate > 0 && s_plainRate > 0)
			state.counters["shuffle_cost_ratio"] = s_plainRate / rate;
	}
	BENCHMARK(BM_ShuffleDraw)->DenseRange(0, kDrawForms - 1)->UseRealTime();

	std::vector<TfxPipelineKey> Keys()
	{
		std::vector<TfxPipelineKey> keys(256);
		for (uint32_t i = 0; i < keys.size(); i++)
		{
			GSPixelShaderKey ps;
			ps.words[0] = i * 2654435761u;
			ps.words[1] = i << 3;
			keys[i].SetPixelSelector(ps);
			keys[i].attachments = 2 | ((i & 3) << 2);
			keys[i].blend = i * 0x10101u;
			keys[i].vs = static_cast<uint8_t>(i & 0x7F);
			keys[i].dss = static_cast<uint8_t>(i & 0x1F);
			keys[i].colormask = static_cast<uint8_t>(i & 15);
		}
		return keys;
	}

	struct StdHash
	{
		size_t operator()(const TfxPipelineKey& key) const
		{
			return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&key), sizeof(key)));
		}
	};

	template <typename Hash>
	double LookupRate(benchmark::State& state)
	{
		const std::vector<TfxPipelineKey> keys = Keys();
		std::unordered_map<TfxPipelineKey, uint32_t, Hash> map;
		for (uint32_t i = 0; i < keys.size(); i++)
			map.emplace(keys[i], i);
		uint32_t n = 0;
		uint64_t sum = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			sum += map.find(keys[n++ & 255])->second;
			benchmark::DoNotOptimize(sum);
		}
		return Rate(state, start);
	}

	double s_stdRate = 0.0;

	void BM_KeyLookup(benchmark::State& state)
	{
		if (state.range(0) == 1)
		{
			s_stdRate = LookupRate<StdHash>(state);
			return;
		}
		const double rate = LookupRate<TfxPipelineKeyHash>(state);
		if (s_stdRate > 0)
			state.counters["std_hash_ratio"] = rate / s_stdRate;
	}
	BENCHMARK(BM_KeyLookup)->Arg(1)->Arg(0);
} // namespace
