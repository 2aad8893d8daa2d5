// The sample GS dump replayed in a loop, unpaced: how many of the dump's frames a second the
// replayer and the GS keep up, against the 59.94 frames a second the dump shows in real time
// ("realtime_ratio" 1.0 is exactly real time). Two ways: through the Direct machine into the GS
// front on the null device with the null renderer, and through the built library's exports in
// this process with its automatic renderer (the Exports machine, as kvex-gs-run drives it). The
// sample's pass uploads a full-screen picture once and draws one sprite, so the figures are the
// replay's own cost plus the GS's.

#include "ExportsMachine.h"
#include "LibraryExports.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/ImGuiManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <optional>
#include <vector>

namespace
{
	// The rate the sample's NTSC display runs at.
	constexpr double kRealTimeFramesPerSecond = 59.94;

	// Replays whole passes of the loaded dump, one a benchmark iteration; the frames replayed.
	std::uint64_t ReplayPasses(benchmark::State& state)
	{
		const std::uint32_t packets = GSDumpReplayer::PacketCount();
		std::uint64_t frames = 0;
		for (auto _ : state)
		{
			for (std::uint32_t i = 0; i < packets; i++)
			{
				// A vsync moves the frame number on (or, ending the pass, back to 0).
				const std::uint32_t before = GSDumpReplayer::ReplayedFrames();
				GSDumpReplayer::ReplayPacket();
				frames += GSDumpReplayer::ReplayedFrames() != before;
			}
		}
		return frames;
	}

	void ReportFrames(benchmark::State& state, std::uint64_t frames)
	{
		state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
		state.counters["realtime_ratio"] =
			benchmark::Counter(static_cast<double>(frames) / kRealTimeFramesPerSecond, benchmark::Counter::kIsRate);
	}

	void BM_GSDumpReplayDirect(benchmark::State& state)
	{
		DataFolders::Resources = KVEX_BUILD_RESOURCES_DIR;
		DataFolders::UserResources = KVEX_BUILD_RESOURCES_DIR;
		std::optional<std::vector<std::uint8_t>> font = FileSystem::ReadWholeFileBytes(KVEX_BUILD_RESOURCES_DIR "/fonts/Roboto-Regular.ttf");
		if (!font)
		{
			state.SkipWithError("the staged font is missing");
			return;
		}
		ImGuiManager::FontInfo info;
		info.data = font->data();
		info.size = font->size();
		ImGuiManager::SetFonts({info});
		GSSetBackendProbeForTest([]() { return GSBackendAvailability{}; });
		auto regs = std::make_unique<GSPrivilegedRegisters>();
		if (!GSOpenFrontEnd(OlvixConfig::GraphicsOptions(), GSRendererType::Null, regs.get(), GSVSyncMode::Disabled, false))
		{
			state.SkipWithError("the GS did not open");
			return;
		}
		GSDumpReplayer::SetMachine(GSDumpReplayer::DirectMachine(*regs));
		Error error;
		if (!GSDumpReplayer::Load(KVEX_SAMPLES_DIR "/sample.gs", &error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			GSCloseFrontEnd();
			return;
		}
		GSDumpReplayer::SetRepeatCount(0);
		GSDumpReplayer::Reset();
		ReportFrames(state, ReplayPasses(state));

		GSDumpReplayer::StopReplay();
		GSDumpReplayer::SetMachine({});
		GSCloseFrontEnd();
		GSSetBackendProbeForTest(nullptr);
		ImGuiManager::SetFonts({});
	}
	BENCHMARK(BM_GSDumpReplayDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

	// The same through the built library's exports in this process, as kvex-gs-run drives them:
	// each frame crosses the frame queue to the library's GS worker thread. The library opens a
	// window, so this needs an X display (run the program under xvfb-run).
	void BM_GSDumpReplayExports(benchmark::State& state)
	{
		if (!std::getenv("DISPLAY"))
		{
			state.SkipWithError("no X display: run under xvfb-run");
			return;
		}
		LibraryExports exports;
		std::string reason;
		std::string missing;
		if (!exports.Load(KVEX_LIBRARY_PATH, &reason, &missing))
		{
			state.SkipWithError((KVEX_LIBRARY_PATH ": " + reason + " " + missing).c_str());
			return;
		}
		const std::string data = (std::filesystem::temp_directory_path() / ("gs-replay-bench-" + std::to_string(getpid()))).string();
		KvexGsParams params = {};
		params.size = sizeof(params);
		params.upscale = 1.0f;
		params.data_folder = data.c_str();
		if (!exports.open(&params))
		{
			state.SkipWithError("the library did not open");
			return;
		}
		ExportsMachine machine(exports, std::string(), 0, 0);
		GSDumpReplayer::SetMachine(machine.Table());
		Error error;
		if (!GSDumpReplayer::Load(KVEX_SAMPLES_DIR "/sample.gs", &error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			exports.close();
			return;
		}
		GSDumpReplayer::SetRepeatCount(0);
		GSDumpReplayer::Reset();
		const std::uint64_t frames = ReplayPasses(state);
		ReportFrames(state, frames);

		GSDumpReplayer::StopReplay();
		GSDumpReplayer::SetMachine({});
		exports.close();
		std::filesystem::remove_all(data);
	}
	BENCHMARK(BM_GSDumpReplayExports)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
