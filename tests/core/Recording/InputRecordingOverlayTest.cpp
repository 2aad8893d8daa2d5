#include "GSThreadFixture.h"
#include "TempDir.h"

#include "common/Error.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Recording/InputRecording.h"
#include "core/VMManager/VMManager.h"

#include <array>
#include <string>

namespace
{
	// The recording's counters reach the status overlay through the GS thread.
	class InputRecordingOverlay : public kvex::test::GSThreadTest
	{
	protected:
		void SetUp() override
		{
			GSThreadTest::SetUp();
			CurrentConfig.EnableRecordingTools = true;
			g_InputRecording.ResetForTest();
			VMManager::RunStateForTest().state = VMState::Running;
		}

		void TearDown() override
		{
			g_InputRecording.ResetForTest();
			VMManager::RunStateForTest().state = VMState::Shutdown;
			OnGSThread([]() { ImGuiOverlays::InputRecordingOverlayInfo() = {}; });
			GSThreadTest::TearDown();
		}

		struct Seen
		{
			bool recording;
			std::array<std::string, 3> lines;
		};

		// What the overlay holds, read on the GS thread once it has run what was posted.
		Seen Read()
		{
			Seen seen = {};
			OnGSThread([&seen]() {
				const ImGuiOverlays::InputRecordingInfo& info = ImGuiOverlays::InputRecordingOverlayInfo();
				seen.recording = info.is_recording;
				for (std::size_t i = 0; i < seen.lines.size(); i++)
					seen.lines[i] = std::string(info.lines[i].as_view());
			});
			return seen;
		}

		kvex::test::TempDir m_dir;
	};
} // namespace

TEST_F(InputRecordingOverlay, CountersAndModeReachTheGSThread)
{
	const std::string path = m_dir.file("o.p2m2");
	Error error;
	ASSERT_TRUE(g_InputRecording.Create(path, false, true, &error)) << error.GetDescription();
	VMManager::PollInputCpuSide();
	VMManager::PollInputCpuSide();
	Seen seen = Read();
	EXPECT_TRUE(seen.recording);
	EXPECT_EQ(seen.lines, (std::array<std::string, 3>{"Input Recording Active: " + path, "Frame: 2/2 (2)", "Undo Count: 0"}));

	// A reset after the start goes back to frame 0 in replay; the tally counts the load back.
	VMManager::RunStateForTest().state = VMState::Paused;
	g_InputRecording.HandleReset();
	g_InputRecording.HandleReset();
	seen = Read();
	EXPECT_FALSE(seen.recording);
	EXPECT_EQ(seen.lines[1], "Frame: 0/0 (1)");
}

// The GS thread reads the mode while the CPU thread switches it.
TEST_F(InputRecordingOverlay, ModeSwitchesWhileTheGSThreadReads)
{
	Error error;
	ASSERT_TRUE(g_InputRecording.Create(m_dir.file("m.p2m2"), false, true, &error)) << error.GetDescription();
	VMManager::RunStateForTest().state = VMState::Paused;
	InputRecordingControls& controls = g_InputRecording.Controls();
	for (int i = 0; i < 200; i++)
	{
		InputRecording::InformGSThread();
		if (i % 2)
			controls.setRecordMode(false);
		else
			controls.setReplayMode(false);
	}
	ImGuiManager::TakePendingOSDMessages();
	InputRecording::InformGSThread();
	EXPECT_TRUE(Read().recording);
}
