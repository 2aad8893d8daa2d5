// A cached ImGuiFullscreen::TextureForPath hit against a std::unordered_map<std::string, ...>
// lookup of the same key, both over a full cache of 128 entries. "hit_ratio" is the cost of one
// hit in units of one plain lookup, measured in the same run on the thread's processor time (the
// machine may be shared); the goal is at most 3.
#include "BenchMemcpyBaseline.h"
#include "RecordingDevice.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	using namespace kvex::test;

	double ThreadSeconds()
	{
		return std::chrono::duration<double>(BenchThreadClock::now().time_since_epoch()).count();
	}

	std::vector<std::string> Keys()
	{
		std::vector<std::string> keys;
		for (int i = 0; i < 128; i++)
			keys.push_back("/home/user/.local/share/covers/SLUS-" + std::to_string(20000 + i) + ".png");
		return keys;
	}

	void BM_TextureForPathHit(benchmark::State& state)
	{
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		const std::vector<std::string> keys = Keys();
		// Without a loader, every miss caches the (null) placeholder and queues nothing lasting.
		for (const std::string& key : keys)
			ImGuiFullscreen::LoadCachedTexture(key);
		std::unordered_map<std::string, int> plain;
		for (std::size_t i = 0; i < keys.size(); i++)
			plain.emplace(keys[i], static_cast<int>(i));

		constexpr int kRounds = 2000;
		double hitSeconds = 0.0;
		double plainSeconds = 0.0;
		for (auto _ : state)
		{
			double start = ThreadSeconds();
			for (int r = 0; r < kRounds; r++)
			{
				for (const std::string& key : keys)
					benchmark::DoNotOptimize(ImGuiFullscreen::TextureForPath(key));
			}
			hitSeconds += ThreadSeconds() - start;
			start = ThreadSeconds();
			for (int r = 0; r < kRounds; r++)
			{
				for (const std::string& key : keys)
					benchmark::DoNotOptimize(plain.find(key));
			}
			plainSeconds += ThreadSeconds() - start;
		}
		state.counters["hit_ratio"] = plainSeconds > 0.0 ? hitSeconds / plainSeconds : 0.0;
		ImGuiFullscreen::ClearTextureCache();
	}
	BENCHMARK(BM_TextureForPathHit)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
