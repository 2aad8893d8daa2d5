// One frame of the status overlays with every line on, on the recording device at 1280 x 720: the
// indicators, all performance lines with eight software-renderer workers, the frame-time graph, the
// settings line and one controller line, inside a real ImGui frame (Render, then a new frame).
// A cached frame draws the performance texts as they are; a refresh frame (the clock moved 100 ms)
// formats them again. "refresh_ratio" is how many cached frames take the time of one refresh
// frame, measured in the same run on the thread's processor time (the machine may be shared): the
// formatting that the cache keeps to ten frames a second.
#include "BenchMemcpyBaseline.h"
#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"

#include "common/Timer.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/PerfMetrics.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>

namespace
{
	using namespace kvex::test;

	// Seconds of processor time this thread has used.
	double ThreadSeconds()
	{
		return std::chrono::duration<double>(BenchThreadClock::now().time_since_epoch()).count();
	}

	class Display
	{
	public:
		Display()
		{
			device.ResizeWindow(1280, 720, 1.0f);
			OlvixConfig::GraphicsOptions options;
			options.OsdShowFPS = options.OsdShowVPS = options.OsdShowSpeed = options.OsdShowVersion = true;
			options.OsdShowGSStats = options.OsdShowResolution = options.OsdShowHardwareInfo = true;
			options.OsdShowCPU = options.OsdShowGPU = options.OsdShowGPUStats = options.OsdShowFrameTimes = true;
			options.OsdShowSettings = options.OsdShowInputs = options.OsdShowIndicators = true;
			options.OsdBoldText = true;
			device.SetOptions(options);
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ImGuiManager::Initialize();

			PerfMetrics::Figures figures;
			figures.internal_source = PerfMetrics::InternalSource::PrivilegedRegisterWrites;
			figures.fps = figures.smoothed_fps = 59.94f;
			figures.internal_fps = 29.97f;
			figures.speed = 100.0f;
			figures.cpu_usage = 45.5;
			figures.worker_usage.assign(8, 12.5);
			figures.worker_time.assign(8, 2.0);
			for (std::uint32_t i = 0; i < PerfMetrics::FrameTimeHistorySize; i++)
				figures.frame_times[i] = 16.0f + static_cast<float>(i % 7) * 0.1f;
			PerfMetrics::SetFiguresForTest(figures);
			PadInsertForTest(0, &pad);
		}

		~Display()
		{
			PadInsertForTest(0, nullptr);
			PerfMetrics::Reset();
			ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			device.Teardown();
		}

		// One drawn frame; with refresh, 100 ms after the last so that the texts are formatted.
		void Frame(bool refresh)
		{
			if (refresh)
				clock.Advance(0.1);
			ImGui::Render();
			ImGuiManager::StartImGuiFrame();
			ImGuiOverlays::DrawStatusOverlays();
		}

	private:

		StagedResources resources;
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		FakeImGuiClock clock;
		PadDualshock2 pad{0, 0};
	};

	// Cached frames per second, measured once.
	double CachedFramesPerSecond()
	{
		static const double rate = [] {
			Display display;
			// Warm up first: the atlas texture, the graph window and the caches' first growth.
			for (int i = 0; i < 200; i++)
				display.Frame(i == 0);
			std::uint64_t frames = 0;
			const double start = ThreadSeconds();
			double elapsed = 0.0;
			while (elapsed < 0.5)
			{
				display.Frame(false);
				frames++;
				elapsed = ThreadSeconds() - start;
			}
			return static_cast<double>(frames) / elapsed;
		}();
		return rate;
	}

	void RunFrames(benchmark::State& state, bool refresh)
	{
		const double cached = CachedFramesPerSecond();
		Display display;
		for (int i = 0; i < 200; i++)
			display.Frame(i == 0);
		const double start = ThreadSeconds();
		for (auto _ : state)
			display.Frame(refresh);
		const double seconds = ThreadSeconds() - start;
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		if (seconds > 0)
			state.counters["refresh_ratio"] = cached * seconds / static_cast<double>(state.iterations());
	}
} // namespace

static void BM_StatusOverlaysCachedFrame(benchmark::State& state)
{
	RunFrames(state, false);
}
BENCHMARK(BM_StatusOverlaysCachedFrame);

static void BM_StatusOverlaysRefreshFrame(benchmark::State& state)
{
	RunFrames(state, true);
}
BENCHMARK(BM_StatusOverlaysRefreshFrame);
