/*
 * Puts the process-wide state that a recording test touches into a known condition, and restores
 * or clears it afterwards. A test opens a file with Start(), changes the controllers through
 * Pad(), and advances one poll at a time with Frame(). What happened is then read from the
 * recorder itself, from Notices() and from the bytes of the file. The recorder, run state, frame
 * count and notice queue are globals, so anything a test leaves there would otherwise reach the
 * next one.
 */
#pragma once

// A recording over the real controller set: DualShock 2 controllers on both ports, the machine
// running, and the input poll driving the frames as the machine's vertical blank does.

#include "LogCapture.h"
#include "TempDir.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EECounters.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/TraceLog.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	class InputRecordingTest : public ::testing::Test
	{
	protected:
		static constexpr std::string_view NoticeKey = "input_rec_log";

		void SetUp() override
		{
			m_savedConfig = CurrentConfig;
			CurrentConfig.EnableRecordingTools = true;
			CurrentConfig.Pad.ControllerTypes = {};
			CurrentConfig.Pad.ControllerTypes[0] = static_cast<std::uint8_t>(ControllerType::DualShock2);
			CurrentConfig.Pad.ControllerTypes[1] = static_cast<std::uint8_t>(ControllerType::DualShock2);
			VMManager::RunStateForTest().state = VMState::Shutdown;
			MemorySettingsInterface si;
			PadApplySettings(si);
			g_InputRecording.ResetForTest();
			// Set only after the controllers are in place. While running, stops and mode toggles
			// wait for the next Frame(); a test that wants them at once switches to Paused itself.
			VMManager::RunStateForTest().state = VMState::Running;
			EEFrameCount = 0;
			ConsoleLogging.RecordingConsole.Enabled = true;
			ConsoleLogging.ControlInfo.Enabled = false;
			ImGuiManager::TakePendingOSDMessages();
		}

		void TearDown() override
		{
			g_InputRecording.ResetForTest();
			PadShutdownAll();
			VMManager::RunStateForTest().state = VMState::Shutdown;
			ConsoleLogging.RecordingConsole.Enabled = false;
			ConsoleLogging.ControlInfo.Enabled = false;
			EEFrameCount = 0;
			CurrentConfig = m_savedConfig;
			ImGuiManager::TakePendingOSDMessages();
		}

		static PadDualshock2& Pad(std::uint32_t port)
		{
			// The downcast holds only for ports 0 and 1, which SetUp() makes DualShock 2
			// controllers.
			return static_cast<PadDualshock2&>(*PadAtIndex(port));
		}

		// One frame's input poll.
		static void Frame() { VMManager::PollInputCpuSide(); }

		void Start(bool record, bool fromSaveState = false)
		{
			Error error;
			ASSERT_TRUE(g_InputRecording.Create(Path(), fromSaveState, record, &error)) << error.GetDescription();
			// Drops everything queued so far, so notices a test cares about must be taken before
			// it calls Start().
			ImGuiManager::TakePendingOSDMessages();
		}

		// The texts of the recording notices queued since the last call, without their icon.
		static std::vector<std::string> Notices()
		{
			std::vector<std::string> texts;
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			{
				if (m.key != NoticeKey)
					continue;
				// The icon ends at the first double space; a text without one is kept whole.
				const std::size_t gap = m.text.find("  ");
				texts.push_back(gap == std::string::npos ? m.text : m.text.substr(gap + 2));
			}
			return texts;
		}

		std::string Path() const { return m_dir.file("run.p2m2"); }
		std::string FileBytes() const { return ReadFile(Path()); }

		TempDir m_dir;
		OlvixConfig m_savedConfig;
	};
} // namespace kvex::test
