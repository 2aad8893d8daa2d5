#pragma once

// The status overlays on the recording device (ImGuiTest: 1280 x 720 at scale 1, so margin 10,
// spacing 5, shadow offset 1, OSD font size 12 and line height 15), with every neighbour they read
// set by the test and put back afterwards. Draw() draws one frame of the status overlays and
// returns what they drew.

#include "ImGuiTestFixture.h"

#include "common/Timer.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/HW/GSVideoMode.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Input/InputManager.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Positions compare exactly: the layout's values are whole pixels or exact sums of them.
inline bool operator==(const ImVec2& a, const ImVec2& b)
{
	return a.x == b.x && a.y == b.y;
}
inline void PrintTo(const ImVec2& v, std::ostream* os)
{
	*os << "(" << v.x << ", " << v.y << ")";
}

namespace kvex::test
{
	class StatusOverlayTest : public ImGuiTest
	{
	protected:
		static constexpr float Margin = 10.0f;
		static constexpr float Spacing = 5.0f;
		static constexpr float FontSize = 12.0f;
		static constexpr float LineHeight = 15.0f;
		static constexpr ImU32 Shadow = IM_COL32(0, 0, 0, 100);
		static constexpr ImU32 White = IM_COL32(255, 255, 255, 255);

		void SetUp() override
		{
			m_savedConfig = std::make_unique<OlvixConfig>(CurrentConfig);
			ResetAll();
			// The performance overlay's cache lives as long as the process: a start far past any
			// earlier test's clock makes the first frame of each test a refresh, as after loading.
			clock.Advance(1000.0);
			m_base = clock.Now();
			ASSERT_TRUE(ImGuiManager::Initialize());
		}

		void TearDown() override
		{
			ResetNeighbours();
			CurrentConfig = *m_savedConfig;
		}

		// The options, the configuration and every neighbour as a test starts with them: only what
		// a test switches on is drawn.
		void ResetAll()
		{
			ResetNeighbours();
			CurrentConfig = *m_savedConfig;
			OlvixConfig::GraphicsOptions& options = EditOptions();
			options = OlvixConfig::GraphicsOptions();
			options.OsdShowIndicators = false;
			options.OsdShowVideoCapture = false;
			options.OsdShowInputRec = false;
			ApplyOptions();
			cpu = {"Test CPU", 4, 0, 8, 1};
			gs = {};
			SystemInfo::SetCpuDescriptionForTest(&cpu);
			GSSetAnswersForTest(&gs);
		}

		static void ResetNeighbours()
		{
			VMManager::RunStateForTest() = {};
			SetGSVideoMode(GSVideoMode::Uninitialized);
			Patch::ActiveCountsForTest() = {};
			PerfMetrics::Reset();
			SystemInfo::SetCpuDescriptionForTest(nullptr);
			GSSetAnswersForTest(nullptr);
			FullscreenUI::SetWindowShownForTest(false);
			InputRecording::SetRunningForTest(false);
			ImGuiOverlays::InputRecordingOverlayInfo() = {};
			for (std::uint32_t i = 0; i < 8; i++)
				PadInsertForTest(i, nullptr);
			for (std::uint32_t port = 0; port < 2; port++)
				UsbSetPortDeviceForTest(port, nullptr);
			for (std::uint32_t pad = 0; pad < InputManager::MotorPadCount; pad++)
				InputManager::SetPadMotorIntensity(pad, 0.0f, 0.0f);
		}

		// One frame, begun milliseconds after the last: every primitive drawn.
		std::vector<OverlayDrawing::Record> DrawAfter(std::uint64_t milliseconds)
		{
			m_elapsedMs += milliseconds;
			clock.Set(m_base + m_elapsedMs * 1'000'000);
			Present();
			recorder.Clear();
			ImGuiOverlays::DrawStatusOverlays();
			return recorder.Records();
		}

		// The texts of a frame other than their shadow copies.
		// Only those drawn into the background list: not the frame-time graph's.
		std::vector<OverlayDrawing::Record> TextsAfter(std::uint64_t milliseconds)
		{
			std::vector<OverlayDrawing::Record> texts;
			for (const OverlayDrawing::Record& record : DrawAfter(milliseconds))
			{
				if (record.kind == OverlayDrawing::Record::Kind::Text && record.colour != Shadow &&
					record.list == ImGui::GetBackgroundDrawList())
					texts.push_back(record);
			}
			return texts;
		}

		static std::vector<std::string> TextsOf(const std::vector<OverlayDrawing::Record>& records)
		{
			std::vector<std::string> texts;
			for (const OverlayDrawing::Record& record : records)
				texts.push_back(record.text);
			return texts;
		}

		// A refresh is due 100 ms after the last one.
		static constexpr std::uint64_t RefreshInterval = 100;

		SystemInfo::CpuSummary cpu{"Test CPU", 4, 0, 8, 1};
		GSFrontAnswers gs;
		OverlayRecorder recorder;

	private:
		std::unique_ptr<OlvixConfig> m_savedConfig;
		std::uint64_t m_base = 0;
		std::uint64_t m_elapsedMs = 0;
	};
} // namespace kvex::test
