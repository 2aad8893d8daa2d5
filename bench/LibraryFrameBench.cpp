// Frames of 1 MiB of GIF data through kvexgs_gif and kvexgs_vsync into the GS worker, whose GS
// front does nothing, against memcpy of the same bytes: what the exports, the frame queue and the
// record walk cost per byte. The frames are timed by the wall clock from the first call until the
// worker has run the last frame, since two threads share the work. Runs on a private Xvfb (the
// library opens its window and reads its size once a frame).

#include "BenchMemcpyBaseline.h"
#include "XvfbServer.h"

#include "common/FileSystem.h"

#include "gslib/GsWorker.h"
#include "gslib/kvexgs.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
	constexpr std::size_t FrameBytes = 1024 * 1024;

	std::mutex s_mutex;
	std::condition_variable s_frameDone;
	std::uint64_t s_frames = 0;

	void CountFrame(std::uint32_t, bool)
	{
		{
			std::lock_guard lock(s_mutex);
			s_frames++;
		}
		s_frameDone.notify_all();
	}

	const GsFrontTable IdleFront = {
		[](const OlvixConfig::GraphicsOptions&, GSRendererType, const GSPrivilegedRegisters*, GSVSyncMode, bool) { return true; },
		[] {},
		[](const std::uint8_t*, std::uint32_t) {},
		[](const std::uint8_t*, std::uint32_t) {},
		[](const std::uint8_t* data, std::uint32_t) { benchmark::DoNotOptimize(data); },
		[](const std::string&, std::uint32_t) {},
		[](const OlvixConfig::GraphicsOptions&) {},
		[](bool, std::uint8_t) { return true; },
		[] { return true; },
		[](std::int32_t, std::int32_t, double) {},
		&CountFrame,
	};

	void WaitForFrames(std::uint64_t frames)
	{
		std::unique_lock lock(s_mutex);
		s_frameDone.wait(lock, [frames] { return s_frames >= frames; });
	}

	void BM_LibraryFrames(benchmark::State& state)
	{
		kvex::test::XvfbServer xvfb;
		if (!xvfb.start())
		{
			state.SkipWithError("no X server: install xvfb");
			return;
		}
		setenv("DISPLAY", xvfb.display().c_str(), 1);
		char folder[] = "/tmp/kvex-bench-XXXXXX";
		if (!mkdtemp(folder))
		{
			state.SkipWithError("no temporary folder");
			return;
		}
		const std::string data = folder;
		GsWorker::SetFrontForTest(&IdleFront);
		KvexGsParams params = {};
		params.size = sizeof(params);
		params.upscale = 1.0f;
		params.data_folder = data.c_str();
		params.resources_folder = KVEX_BUILD_RESOURCES_DIR;
		if (!kvexgs_open(&params))
		{
			FileSystem::DeleteTreeRecursive(data);
			state.SkipWithError("the library did not open");
			return;
		}

		std::vector<std::uint8_t> gif(FrameBytes);
		for (std::size_t i = 0; i < gif.size(); i++)
			gif[i] = static_cast<std::uint8_t>(i * 13);
		// The baseline: memcpy of the same bytes on one thread.
		const double memcpyRate = BenchMemcpyBytesPerSecond(FrameBytes);

		std::uint64_t first;
		{
			std::lock_guard lock(s_mutex);
			first = s_frames;
		}
		const auto start = std::chrono::steady_clock::now();
		for (auto _ : state)
		{
			kvexgs_gif(3, gif.data(), static_cast<std::uint32_t>(gif.size()));
			kvexgs_vsync(0);
		}
		WaitForFrames(first + state.iterations());
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

		kvexgs_close();
		GsWorker::SetFrontForTest(nullptr);
		FileSystem::DeleteTreeRecursive(data);

		const double bytes = static_cast<double>(FrameBytes) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = bytes / seconds / memcpyRate;
	}
} // namespace

BENCHMARK(BM_LibraryFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();
