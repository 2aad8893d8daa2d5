// The sample GS dump replayed in a loop, unpaced: how many of the dump's frames a second the
// replayer and the GS keep up, against the 59.94 frames a second the dump shows in real time
// ("realtime_ratio" 1.0 is exactly real time). Two ways:
//   Direct:  through the Direct machine into the GS front in this process, headless (the null
//            device for the null and software renderers, a device without a window for the
//            hardware ones);
//   Exports: through the built library's exports in this process (the Exports machine, as
//            kvex-gs-run drives it), with each of its renderers. The library is opened once and
//            stays open for every pass of every run: these rows measure steady replay. The
//            "Written" rows also write every frame as a PNG file, as kvex-gs-run does.
// What opening the library costs is measured apart, per renderer in a child process: a cold open
// (an empty data folder, the first open of the process) and warm reopens (the same folder, its
// shader cache filled). The sample's pass uploads a full-screen picture once and draws one
// sprite, so the figures are the replay's own cost plus the GS's.
//
// The closing table prints the ratios: each row to real time, the exports path to the direct path
// on the same renderer, and a warm reopen to a cold open. The exports rows need an X display (run
// the program under xvfb-run).
//
// The direct and exports rows do not pay for the same output. The direct rows draw without a
// window (the software row merges the display on the CPU into the null device's surface); an
// exports row draws the same frame and then presents it into the library's 960x720 window. On
// Xvfb, which has no DRI3, Mesa's software drivers would hand each frame to the X server as one
// 2.7 MB PutImage, which the server takes in tens of milliseconds; the Vulkan and OpenGL devices
// therefore present a CPU driver's frames themselves there, through MIT-SHM (or PutImage in
// bands of rows without it), which costs the server under a millisecond a frame. The frame
// queue, the hand-over to the GS thread and the command walk cost well under a millisecond a
// frame.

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
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib defines names (None, Status, Bool) that the headers above must not see.
#include <X11/Xlib.h>

namespace
{
	// The rate the sample's NTSC display runs at.
	constexpr double kRealTimeFramesPerSecond = 59.94;
	// Steady rows run long enough that the library's frame queue (three frames at most, see
	// FrameQueue) is a rounding error of the frames counted.
	constexpr double kSteadySeconds = 3.0;
	// Warm reopens timed, after the cold one.
	constexpr int kWarmOpens = 5;
	// Rows that write every frame: runs of so many passes (the eight-frame sample each time).
	constexpr int kWrittenRuns = 3;
	constexpr int kWrittenPasses = 40;
	// How long a frame's file may keep the row waiting before the row fails.
	constexpr std::chrono::seconds kFileWaitLimit{30};
	// The last frame number the files take (five digits).
	constexpr std::uint32_t kLastWrittenFrame = 99999;

	using Clock = std::chrono::steady_clock;

	// Replays one whole pass of the loaded dump; the frames replayed.
	std::uint64_t ReplayPass()
	{
		const std::uint32_t packets = GSDumpReplayer::PacketCount();
		std::uint64_t frames = 0;
		for (std::uint32_t i = 0; i < packets; i++)
		{
			// A vsync moves the frame number on (or, ending the pass, back to 0).
			const std::uint32_t before = GSDumpReplayer::ReplayedFrames();
			GSDumpReplayer::ReplayPacket();
			frames += GSDumpReplayer::ReplayedFrames() != before;
		}
		return frames;
	}

	std::uint64_t ReplayPasses(benchmark::State& state)
	{
		std::uint64_t frames = 0;
		for (auto _ : state)
			frames += ReplayPass();
		return frames;
	}

	void ReportFrames(benchmark::State& state, std::uint64_t frames)
	{
		state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
		state.counters["realtime_ratio"] =
			benchmark::Counter(static_cast<double>(frames) / kRealTimeFramesPerSecond, benchmark::Counter::kIsRate);
	}

	// The data folders the library was opened with, removed when the program ends.
	std::vector<std::string>& TempFolders()
	{
		static std::vector<std::string> folders;
		return folders;
	}

	std::string TempFolder(const char* what)
	{
		static int count = 0;
		std::string folder = (std::filesystem::temp_directory_path() /
								 ("gs-replay-bench-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(count++)))
								 .string();
		TempFolders().push_back(folder);
		return folder;
	}

	// ---- Direct ---------------------------------------------------------------------------------

	void BM_GSDumpReplayDirect(benchmark::State& state, GSRendererType renderer)
	{
		DataFolders::Resources = KVEX_BUILD_RESOURCES_DIR;
		DataFolders::UserResources = KVEX_BUILD_RESOURCES_DIR;
		static std::optional<std::vector<std::uint8_t>> font =
			FileSystem::ReadWholeFileBytes(KVEX_BUILD_RESOURCES_DIR "/fonts/Roboto-Regular.ttf");
		if (!font)
		{
			state.SkipWithError("the staged font is missing");
			return;
		}
		ImGuiManager::FontInfo info;
		info.data = font->data();
		info.size = font->size();
		ImGuiManager::SetFonts({info});
		// The null and software renderers run on the null device; the hardware ones on their own.
		const bool hardware = renderer == GSRendererType::VK || renderer == GSRendererType::OpenGL;
		GSSetBackendProbeForTest(hardware ? nullptr : +[]() { return GSBackendAvailability{}; });
		auto regs = std::make_unique<GSPrivilegedRegisters>();
		if (!GSOpenFrontEnd(OlvixConfig::GraphicsOptions(), renderer, regs.get(), GSVSyncMode::Disabled, false))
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
		ReplayPass();
		ReportFrames(state, ReplayPasses(state));

		GSDumpReplayer::StopReplay();
		GSDumpReplayer::SetMachine({});
		GSCloseFrontEnd();
		GSSetBackendProbeForTest(nullptr);
		ImGuiManager::SetFonts({});
	}

	// ---- The library ----------------------------------------------------------------------------

	// The library, loaded once; open with one renderer at a time.
	struct Library
	{
		LibraryExports exports;
		bool loaded = false;
		std::string loadError;
		std::optional<std::uint32_t> openRenderer;
		std::string dataFolder;
		std::unique_ptr<ExportsMachine> machine;
		// Where the machine writes its frames; empty when it writes none.
		std::string framesFolder;

		static Library& Get()
		{
			static Library library;
			if (!library.loaded && library.loadError.empty())
			{
				std::string reason;
				std::string missing;
				if (library.exports.Load(KVEX_LIBRARY_PATH, &reason, &missing))
					library.loaded = true;
				else
					library.loadError = KVEX_LIBRARY_PATH ": " + reason + " " + missing;
			}
			return library;
		}

		bool Open(std::uint32_t renderer, const std::string& folder)
		{
			Close();
			KvexGsParams params = {};
			params.size = sizeof(params);
			params.renderer = renderer;
			params.upscale = 1.0f;
			params.data_folder = folder.c_str();
			if (!exports.open(&params))
				return false;
			openRenderer = renderer;
			dataFolder = folder;
			return true;
		}

		void Close()
		{
			if (!openRenderer)
				return;
			StopReplay();
			exports.close();
			openRenderer.reset();
		}

		// Opened with this renderer and the dump loaded into the Exports machine, which writes
		// every frame into framesTo as kvex-gs-run does (none when it is empty).
		bool StartReplay(std::uint32_t renderer, std::string* problem, const std::string& framesTo = {})
		{
			if (openRenderer != renderer && !Open(renderer, TempFolder("exports")))
			{
				*problem = "the library did not open";
				return false;
			}
			if (machine && framesFolder == framesTo)
				return true;
			StopReplay();
			framesFolder = framesTo;
			machine = std::make_unique<ExportsMachine>(exports, framesFolder, 0, kLastWrittenFrame);
			GSDumpReplayer::SetMachine(machine->Table());
			Error error;
			if (!GSDumpReplayer::Load(KVEX_SAMPLES_DIR "/sample.gs", &error))
			{
				*problem = error.GetDescription();
				StopReplay();
				return false;
			}
			GSDumpReplayer::SetRepeatCount(0);
			GSDumpReplayer::Reset();
			return true;
		}

		void StopReplay()
		{
			if (!machine)
				return;
			GSDumpReplayer::StopReplay();
			GSDumpReplayer::SetMachine({});
			machine.reset();
		}

	};

	bool HaveDisplay(benchmark::State& state)
	{
		if (std::getenv("DISPLAY"))
			return true;
		state.SkipWithError("no X display: run under xvfb-run");
		return false;
	}

	// The library open with this renderer and replaying, its machine writing every frame into
	// framesTo when that is given; null when the row is skipped. The first pass after an open
	// (pipelines made on first use) is replayed here, untimed.
	Library* StartRow(benchmark::State& state, std::uint32_t renderer, const std::string& framesTo = {})
	{
		if (!HaveDisplay(state))
			return nullptr;
		Library& library = Library::Get();
		if (!library.loaded)
		{
			state.SkipWithError(library.loadError.c_str());
			return nullptr;
		}
		const bool fresh = library.openRenderer != renderer;
		std::string problem;
		if (!library.StartReplay(renderer, &problem, framesTo))
		{
			state.SkipWithError(problem.c_str());
			return nullptr;
		}
		if (fresh)
			ReplayPass();
		return &library;
	}

	// Steady replay through the exports: each frame crosses the frame queue to the library's GS
	// worker thread. The library stays open from one run to the next.
	void BM_GSDumpReplayExports(benchmark::State& state, std::uint32_t renderer)
	{
		if (StartRow(state, renderer))
			ReportFrames(state, ReplayPasses(state));
	}

	// Replay through the exports with every frame written as a PNG file, as kvex-gs-run writes
	// them (a snapshot asked at each vsync, encoded off the GS thread): the time of a run lasts
	// until the last of its files is on disk.
	void BM_GSDumpReplayWritten(benchmark::State& state, std::uint32_t renderer)
	{
		const std::string folder = TempFolder("frames");
		std::error_code error;
		if (!std::filesystem::create_directories(folder, error))
		{
			state.SkipWithError(("cannot make " + folder + ": " + error.message()).c_str());
			return;
		}
		Library* const row = StartRow(state, renderer, folder);
		if (!row)
			return;
		Library& library = *row;

		std::uint64_t frames = 0;
		double seconds = 0.0;
		for (auto _ : state)
		{
			const Clock::time_point start = Clock::now();
			const std::size_t firstShot = library.machine->SnapshotFrames().size();
			std::uint64_t passFrames = 0;
			for (int pass = 0; pass < kWrittenPasses; pass++)
				passFrames += ReplayPass();
			const std::vector<std::uint32_t>& shots = library.machine->SnapshotFrames();
			if (shots.empty() || shots.back() >= kLastWrittenFrame)
			{
				state.SkipWithError("more frames than the files can number");
				return;
			}
			// The files come from threads of the library's own, which tell nobody outside.
			for (std::size_t shot = firstShot; shot < shots.size(); shot++)
			{
				const Clock::time_point giveUp = Clock::now() + kFileWaitLimit;
				while (!FileSystem::IsFile(library.machine->FramePath(shots[shot])))
				{
					if (Clock::now() > giveUp)
					{
						state.SkipWithError(("never written: " + library.machine->FramePath(shots[shot])).c_str());
						return;
					}
					std::this_thread::sleep_for(std::chrono::microseconds(200));
				}
			}
			const double took = std::chrono::duration<double>(Clock::now() - start).count();
			state.SetIterationTime(took);
			seconds += took;
			frames += passFrames;
		}
		state.counters["fps"] = static_cast<double>(frames) / seconds;
		state.counters["realtime_ratio"] = static_cast<double>(frames) / seconds / kRealTimeFramesPerSecond;
	}

	// The times of one cold open and kWarmOpens warm reopens of one renderer, in seconds.
	struct OpenTimes
	{
		double cold = 0.0;
		double warm[kWarmOpens] = {};
		bool opened = false;
	};

	// Opens (and closes) the library in a child process of its own, so that the cold open is that
	// process's first whatever ran before it here: nothing kept per process (the loaded compiler,
	// the font atlas) helps it. Each open goes into the same new data folder: the first finds it
	// empty, the others find the shader cache the earlier ones filled. Closes are not timed.
	OpenTimes MeasureOpens(std::uint32_t renderer)
	{
		OpenTimes times;
		int channel[2];
		if (pipe(channel) != 0)
			return times;
		const std::string folder = TempFolder("open");
		std::fflush(nullptr);
		const pid_t child = fork();
		if (child == 0)
		{
			close(channel[0]);
			Library& library = Library::Get();
			const auto timedOpen = [&](double& seconds) {
				const Clock::time_point start = Clock::now();
				if (!library.loaded || !library.Open(renderer, folder))
					return false;
				seconds = std::chrono::duration<double>(Clock::now() - start).count();
				library.Close();
				return true;
			};
			times.opened = timedOpen(times.cold);
			for (int i = 0; i < kWarmOpens && times.opened; i++)
				times.opened = timedOpen(times.warm[i]);
			std::error_code ignored;
			std::filesystem::remove_all(folder, ignored);
			const bool sent = write(channel[1], &times, sizeof(times)) == static_cast<ssize_t>(sizeof(times));
			std::fflush(nullptr);
			_exit(sent ? 0 : 1);
		}
		close(channel[1]);
		if (child > 0)
		{
			if (read(channel[0], &times, sizeof(times)) != static_cast<ssize_t>(sizeof(times)))
				times = {};
			waitpid(child, nullptr, 0);
		}
		close(channel[0]);
		return times;
	}

	// What an open of the library costs: "cold" is the first open of a process, into an empty data
	// folder; "warm" reopens into the same folder, its shader cache now filled. Both rows of a
	// renderer report the opens of one child process (MeasureOpens).
	//
	// An X connection of this process stays open meanwhile. A host runs the library under its own
	// window, so the X server always has a client; without one, every close of the library would
	// leave the server with none, and a server that resets then (as Xvfb does by default) would
	// make the next open wait for its reset, which is not the library's cost.
	void BM_GSLibraryOpen(benchmark::State& state, std::uint32_t renderer, bool warm)
	{
		if (!HaveDisplay(state))
			return;
		if (!Library::Get().loaded)
		{
			state.SkipWithError(Library::Get().loadError.c_str());
			return;
		}
		static Display* const keeper = XOpenDisplay(nullptr);
		if (!keeper)
		{
			state.SkipWithError("cannot connect to the X display");
			return;
		}
		static std::map<std::uint32_t, OpenTimes> measured;
		if (!measured.contains(renderer))
			measured[renderer] = MeasureOpens(renderer);
		const OpenTimes& times = measured[renderer];
		if (!times.opened)
		{
			state.SkipWithError("the library did not open");
			return;
		}
		int next = 0;
		for (auto _ : state)
			state.SetIterationTime(warm ? times.warm[next++ % kWarmOpens] : times.cold);
	}

	BENCHMARK_CAPTURE(BM_GSLibraryOpen, vulkan_cold, KVEXGS_RENDERER_VULKAN, false)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
	BENCHMARK_CAPTURE(BM_GSLibraryOpen, vulkan_warm, KVEXGS_RENDERER_VULKAN, true)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWarmOpens);
	BENCHMARK_CAPTURE(BM_GSLibraryOpen, opengl_cold, KVEXGS_RENDERER_OPENGL, false)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
	BENCHMARK_CAPTURE(BM_GSLibraryOpen, opengl_warm, KVEXGS_RENDERER_OPENGL, true)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWarmOpens);
	BENCHMARK_CAPTURE(BM_GSDumpReplayDirect, null, GSRendererType::Null)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	BENCHMARK_CAPTURE(BM_GSDumpReplayDirect, software, GSRendererType::SW)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	// The hardware renderers straight into the GS front draw on a device without a window: what
	// the exports rows cost above them is the library's path and the presentation.
	BENCHMARK_CAPTURE(BM_GSDumpReplayDirect, vulkan, GSRendererType::VK)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	BENCHMARK_CAPTURE(BM_GSDumpReplayDirect, opengl, GSRendererType::OpenGL)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	BENCHMARK_CAPTURE(BM_GSDumpReplayExports, software, KVEXGS_RENDERER_SOFTWARE)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	BENCHMARK_CAPTURE(BM_GSDumpReplayExports, vulkan, KVEXGS_RENDERER_VULKAN)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);
	BENCHMARK_CAPTURE(BM_GSDumpReplayExports, opengl, KVEXGS_RENDERER_OPENGL)
		->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kSteadySeconds);

	BENCHMARK_CAPTURE(BM_GSDumpReplayWritten, software, KVEXGS_RENDERER_SOFTWARE)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWrittenRuns);
	BENCHMARK_CAPTURE(BM_GSDumpReplayWritten, vulkan, KVEXGS_RENDERER_VULKAN)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWrittenRuns);
	BENCHMARK_CAPTURE(BM_GSDumpReplayWritten, opengl, KVEXGS_RENDERER_OPENGL)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWrittenRuns);

	// Passes every report on to the console and keeps each row's figures for the closing table.
	class RatioReporter : public benchmark::ConsoleReporter
	{
	public:
		void ReportRuns(const std::vector<Run>& runs) override
		{
			ConsoleReporter::ReportRuns(runs);
			for (const Run& run : runs)
			{
				if (run.error_occurred)
					continue;
				if (const auto it = run.counters.find("realtime_ratio"); it != run.counters.end())
					m_realtime[run.benchmark_name()] = it->second.value;
				if (run.benchmark_name().starts_with("BM_GSLibraryOpen"))
					m_openSeconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0;
			}
		}

		void PrintTable() const
		{
			std::printf("\nreplay of the sample dump, times real time (\"Written\": every frame written as a PNG file)\n");
			for (const auto& [name, ratio] : m_realtime)
				std::printf("  %-58s %8.2fx\n", name.c_str(), ratio);
			std::printf("exports path over direct path, same renderer\n");
			for (const char* renderer : {"software", "vulkan", "opengl"})
				PrintRatio(fmt::format("  {}", renderer).c_str(), Realtime(fmt::format("BM_GSDumpReplayExports/{}", renderer)),
					Realtime(fmt::format("BM_GSDumpReplayDirect/{}", renderer)));
			std::printf("warm reopen over cold open of the library\n");
			PrintRatio("  vulkan", Open("BM_GSLibraryOpen/vulkan_warm"), Open("BM_GSLibraryOpen/vulkan_cold"));
			PrintRatio("  opengl", Open("BM_GSLibraryOpen/opengl_warm"), Open("BM_GSLibraryOpen/opengl_cold"));
		}

	private:
		std::optional<double> Find(const std::map<std::string, double>& table, const std::string& prefix) const
		{
			for (const auto& [name, value] : table)
			{
				if (name.starts_with(prefix))
					return value;
			}
			return std::nullopt;
		}
		std::optional<double> Realtime(const std::string& prefix) const { return Find(m_realtime, prefix); }
		std::optional<double> Open(const std::string& prefix) const { return Find(m_openSeconds, prefix); }

		static void PrintRatio(const char* what, std::optional<double> over, std::optional<double> under)
		{
			if (over && under && *under > 0.0)
				std::printf("%-60s %8.3f\n", what, *over / *under);
			else
				std::printf("%-60s %8s\n", what, "-");
		}

		std::map<std::string, double> m_realtime;
		std::map<std::string, double> m_openSeconds;
	};
} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	Library::Get().Close();
	for (const std::string& folder : TempFolders())
	{
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}
	reporter.PrintTable();
	benchmark::Shutdown();
	return 0;
}
