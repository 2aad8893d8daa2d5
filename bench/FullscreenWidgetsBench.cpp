// A frame of 200 ImGuiFullscreen::DetailButton rows with summaries against a frame of 200
// ImGui::Selectable rows of the same texts, both inside a real ImGui frame on the recording device
// at 1280 x 720. "row_ratio" is the cost of the full-screen rows in units of the plain ones,
// measured in the same run on the thread's processor time (the machine may be shared); the goal
// is at most 4.
#include "BenchMemcpyBaseline.h"
#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiManager.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr int kRows = 200;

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
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ImGuiManager::Initialize();
			ImGuiFullscreen::ApplyTheme("Dark");
			for (int i = 0; i < kRows; i++)
			{
				titles.push_back("Setting number " + std::to_string(i));
				summaries.push_back("What setting " + std::to_string(i) + " changes, in a sentence or so.");
			}
		}

		~Display()
		{
			ImGuiFullscreen::Shutdown(true);
			ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			device.Teardown();
		}

		// One whole frame of the layer (layout, window, rows, frame end), then a new frame.
		void Frame(bool fullscreenRows)
		{
			ImGuiFullscreen::BeginLayout();
			ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
			ImGui::SetNextWindowSize(ImVec2(1280.0f, 720.0f));
			ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
			if (fullscreenRows)
			{
				ImGuiFullscreen::BeginButtonList(kRows);
				for (int i = 0; i < kRows; i++)
					benchmark::DoNotOptimize(ImGuiFullscreen::DetailButton(titles[i].c_str(), summaries[i].c_str()));
				ImGuiFullscreen::EndButtonList();
			}
			else
			{
				for (int i = 0; i < kRows; i++)
				{
					benchmark::DoNotOptimize(ImGui::Selectable(titles[i].c_str()));
					ImGui::TextUnformatted(summaries[i].c_str());
				}
			}
			ImGui::End();
			ImGuiFullscreen::FinishFrame();
			ImGui::Render();
			ImGuiManager::StartImGuiFrame();
		}

	private:
		StagedResources resources;
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		FakeImGuiClock clock;
		std::vector<std::string> titles;
		std::vector<std::string> summaries;
	};

	void BM_DetailButtonFrame(benchmark::State& state)
	{
		Display display;
		for (int i = 0; i < 20; i++)
		{
			display.Frame(true);
			display.Frame(false);
		}
		double rows = 0.0;
		double plain = 0.0;
		for (auto _ : state)
		{
			double start = ThreadSeconds();
			display.Frame(true);
			rows += ThreadSeconds() - start;
			start = ThreadSeconds();
			display.Frame(false);
			plain += ThreadSeconds() - start;
		}
		state.counters["row_ratio"] = plain > 0.0 ? rows / plain : 0.0;
	}
	BENCHMARK(BM_DetailButtonFrame)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
