// The VM manager's hotkey table, driven the way the input manager drives it: each row's handler
// called with 1 (pressed), 0 (released) and -1 (cancelled). The SPU2 plays into a recording
// stream, the test plays the CPU and GS threads and the pause gate's clock, and the host's
// services are recorded.
#include "HostServiceRecorder.h"
#include "LogCapture.h"
#include "PostedCpuWork.h"
#include "RecordingAudioStream.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Output.h"
#include "core/VMManager/Hotkeys.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
	using kvex::test::HostServiceRecorder;
	using kvex::test::LogCapture;
	using kvex::test::PostedCpuWork;

	using LimiterMode = VMManager::LimiterModeType;

	constexpr std::int32_t Pressed = 1;
	constexpr std::int32_t Released = 0;
	constexpr std::int32_t Cancelled = -1;

	// The icons of the messages, as the OSD's icon font codes them.
	const std::string IconClock = "\xef\x80\x97";
	const std::string IconVolumeOff = "\xef\x80\xa6";
	const std::string IconVolumeLow = "\xef\x80\xa7";
	const std::string IconVolumeHigh = "\xef\x80\xa8";
	const std::string IconVolumeMuted = "\xef\x9a\xa9";
	const std::string IconWarning = "\xef\x81\xb1";

	std::uint64_t s_now = 0;
	std::uint64_t TestTicks()
	{
		return s_now;
	}

	// The input manager as far as the table sees it: it finds a row by name and calls its handler.
	const HotkeyEntry& Row(std::string_view name)
	{
		for (const HotkeyEntry* row = g_common_hotkeys; row->name; row++)
		{
			if (name == row->name)
				return *row;
		}
		ADD_FAILURE() << "no hotkey " << name;
		static const HotkeyEntry none = {"", "", "", [](std::int32_t) {}};
		return none;
	}

	void Send(std::string_view name, std::int32_t state)
	{
		Row(name).handler(state);
	}

	// Press, then release.
	void Tap(std::string_view name)
	{
		Send(name, Pressed);
		Send(name, Released);
	}

	struct Shown
	{
		std::string key;
		std::string text;
		float duration;
	};

	std::vector<Shown> TakeMessages()
	{
		std::vector<Shown> shown;
		for (OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
			shown.push_back({message.key, message.text, message.duration});
		return shown;
	}

	class HotkeyTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_config = CurrentConfig;
			CurrentConfig.UseSavestateSelector = false;
			Host::Internal::SetBaseSettingsLayer(&m_base);
			VMManager::RunStateForTest() = {};
			VMManager::RunStateForTest().state = VMState::Running;
			VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0x2a3b4c5d});
			VMManager::SwitchLimiterMode(LimiterMode::Nominal);
			HotkeyResetHoldTurbo();
			Achievements::SetHardcoreActiveForTest(false);
			s_now = Stopwatch::SecondsToTicks(100.0);
			HotkeySetTickSourceForTest(&TestTicks);
			m_savedStates = DataFolders::Savestates;
			DataFolders::Savestates = m_folder.path();
			TakeMessages();
		}

		void TearDown() override
		{
			Spu2DestroyOutputStream();
			Spu2Internal::SetStreamFactory({});
			HotkeySetTickSourceForTest(nullptr);
			HotkeyResetHoldTurbo();
			Achievements::SetHardcoreActiveForTest(false);
			VMManager::SwitchLimiterMode(LimiterMode::Nominal);
			VMManager::RunStateForTest() = {};
			VMManager::SetGameInfoForTest({});
			Host::Internal::SetBaseSettingsLayer(nullptr);
			DataFolders::Savestates = m_savedStates;
			CurrentConfig = m_config;
			MTGS::SetGSThreadStandInForTest({});
			ImGuiFullscreen::CloseMessageDialog();
			TakeMessages();
		}

		// From now on the test plays the GS thread, where the state failure reports go: the work
		// waits until RunGsWork. (Tests that open the pause menu leave it out: its work needs the
		// display's ImGui context.)
		void PlayGsThread()
		{
			MTGS::SetGSThreadStandInForTest({
				[this](std::function<void()> work) {
					std::lock_guard lock(m_gsMutex);
					m_gsWork.push_back(std::move(work));
				},
				[this]() { RunGsWork(); },
			});
		}

		// Runs the work posted to the GS thread, oldest first.
		void RunGsWork()
		{
			for (;;)
			{
				std::vector<std::function<void()>> work;
				{
					std::lock_guard lock(m_gsMutex);
					work.swap(m_gsWork);
				}
				if (work.empty())
					return;
				for (const std::function<void()>& function : work)
					function();
			}
		}

		std::size_t GsWorkCount()
		{
			std::lock_guard lock(m_gsMutex);
			return m_gsWork.size();
		}

		// An output stream that records instead of playing, at the given volume.
		void OpenSound(std::uint32_t volume)
		{
			Spu2Internal::SetStreamFactory([](AudioBackend, std::uint32_t rate, const AudioStreamSettings& settings,
											   std::string_view, std::string_view, bool stretch, Error*) {
				return std::make_unique<kvex::test::RecordingAudioStream>(rate, settings, stretch);
			});
			ASSERT_TRUE(Spu2OpenForVm());
			Spu2StoreOutputVolume(volume);
			ASSERT_EQ(Spu2CurrentStreamVolume(), volume);
		}

		// The one message shown since the last look.
		static Shown OnlyMessage()
		{
			std::vector<Shown> shown = TakeMessages();
			EXPECT_EQ(shown.size(), 1u);
			return shown.empty() ? Shown{} : shown.back();
		}

		PostedCpuWork m_posted;
		MemorySettingsInterface m_base;
		kvex::test::TempDir m_folder;

	private:
		std::mutex m_gsMutex;
		std::vector<std::function<void()>> m_gsWork;
		OlvixConfig m_config;
		std::string m_savedStates;
	};

	struct ExpectedRow
	{
		const char* name;
		const char* category;
		const char* display_name;
		// Written by the default hotkey bindings; null for none.
		const char* binding;
	};

	// Save and load rows alternate for slots 1 to 10.
	std::vector<ExpectedRow> ExpectedRows()
	{
		static std::vector<std::string> slotTexts;
		std::vector<ExpectedRow> rows = {
			{"ToggleFullscreen", "Navigation", "Toggle Fullscreen", "Keyboard/Alt & Keyboard/Return"},
			{"OpenPauseMenu", "Navigation", "Open Pause Menu", "Keyboard/Escape"},
			{"OpenAchievementsList", "Navigation", "Open Achievements List", nullptr},
			{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List", nullptr},
			{"TogglePause", "Speed", "Toggle Pause", "Keyboard/Space"},
			{"FrameAdvance", "Speed", "Frame Advance", nullptr},
			{"ToggleFrameLimit", "Speed", "Toggle Frame Limit", "Keyboard/F4"},
			{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward", "Keyboard/Tab"},
			{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)", "Keyboard/Period"},
			{"ToggleSlowMotion", "Speed", "Toggle Slow Motion", "Keyboard/Shift & Keyboard/Backtab"},
			{"IncreaseSpeed", "Speed", "Increase Target Speed", nullptr},
			{"DecreaseSpeed", "Speed", "Decrease Target Speed", nullptr},
			{"ShutdownVM", "System", "Shut Down Virtual Machine", nullptr},
			{"ResetVM", "System", "Reset Virtual Machine", nullptr},
			{"ReloadPatches", "System", "Reload Patches", nullptr},
			{"SwapMemCards", "System", "Swap Memory Cards", nullptr},
			{"InputRecToggleMode", "System", "Toggle Input Recording Mode", "Keyboard/Shift & Keyboard/R"},
			{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot", "Keyboard/Shift & Keyboard/F2"},
			{"NextSaveStateSlot", "Save States", "Select Next Save Slot", "Keyboard/F2"},
			{"SaveStateToSlot", "Save States", "Save State To Selected Slot", "Keyboard/F1"},
			{"LoadStateFromSlot", "Save States", "Load State From Selected Slot", "Keyboard/F3"},
			{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot", nullptr},
			{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot", nullptr},
			{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State", nullptr},
		};
		if (slotTexts.empty())
		{
			for (int slot = 1; slot <= 10; slot++)
			{
				slotTexts.push_back("SaveStateToSlot" + std::to_string(slot));
				slotTexts.push_back("Save State To Slot " + std::to_string(slot));
				slotTexts.push_back("LoadStateFromSlot" + std::to_string(slot));
				slotTexts.push_back("Load State From Slot " + std::to_string(slot));
			}
		}
		for (std::size_t i = 0; i < slotTexts.size(); i += 2)
			rows.push_back({slotTexts[i].c_str(), "Save States", slotTexts[i + 1].c_str(), nullptr});
		rows.push_back({"Mute", "Audio", "Toggle Mute", "Keyboard/Control & Keyboard/M"});
		rows.push_back({"IncreaseVolume", "Audio", "Increase Volume", nullptr});
		rows.push_back({"DecreaseVolume", "Audio", "Decrease Volume", nullptr});
		rows.push_back({"ToggleMouseLock", "System", "Toggle Mouse Lock", nullptr});
		return rows;
	}

	TEST(HotkeyTable, RowsCategoriesAndDefaultBindings)
	{
		const std::vector<ExpectedRow> expected = ExpectedRows();
		ASSERT_EQ(expected.size(), 48u);
		MemorySettingsInterface defaults;
		PadWriteDefaultHotkeys(defaults);
		for (std::size_t i = 0; i < expected.size(); i++)
		{
			SCOPED_TRACE(expected[i].name);
			const HotkeyEntry& row = g_common_hotkeys[i];
			ASSERT_NE(row.name, nullptr);
			EXPECT_STREQ(row.name, expected[i].name);
			EXPECT_STREQ(row.category, expected[i].category);
			EXPECT_STREQ(row.display_name, expected[i].display_name);
			EXPECT_NE(row.handler, nullptr);
			std::string binding;
			const bool bound = defaults.LookupStringValue("Hotkeys", row.name, &binding);
			EXPECT_EQ(bound, expected[i].binding != nullptr);
			if (expected[i].binding)
			{
				EXPECT_EQ(binding, expected[i].binding);
			}
		}
		const HotkeyEntry& end = g_common_hotkeys[expected.size()];
		EXPECT_EQ(end.name, nullptr);
		EXPECT_EQ(end.category, nullptr);
		EXPECT_EQ(end.display_name, nullptr);
		EXPECT_EQ(end.handler, nullptr);

		// The hotkeys page starts a heading where the category changes: "System" heads two groups.
		std::vector<std::string> headings;
		for (const HotkeyEntry* row = g_common_hotkeys; row->name; row++)
		{
			if (headings.empty() || headings.back() != row->category)
				headings.push_back(row->category);
		}
		EXPECT_EQ(headings, (std::vector<std::string>{"Navigation", "Speed", "System", "Save States", "Audio", "System"}));

		// The input manager walks this table first.
		const std::vector<const HotkeyEntry*> collected = InputManager::CollectHotkeyList();
		ASSERT_GE(collected.size(), expected.size());
		for (std::size_t i = 0; i < expected.size(); i++)
			EXPECT_EQ(collected[i], &g_common_hotkeys[i]);
	}

	// Presses and cancellations change nothing (but a press of HoldTurbo); neither do releases of
	// the rows that need a machine while there is none.
	TEST_F(HotkeyTest, OnlyReleasesActAndMachineRowsNeedAMachine)
	{
		OpenSound(70);
		HostServiceRecorder recorder;
		const std::uint32_t pausesBefore = VMManager::PauseRequests().count;
		const auto quiet = [&](const char* what) {
			SCOPED_TRACE(what);
			EXPECT_TRUE(TakeMessages().empty());
			EXPECT_EQ(m_posted.Count(), 0u);
			EXPECT_TRUE(recorder.Calls().empty());
			EXPECT_EQ(VMManager::PauseRequests().count, pausesBefore);
			EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Nominal);
			EXPECT_EQ(CurrentConfig.EmulationSpeed.NominalScalar, 1.0f);
			EXPECT_EQ(Spu2CurrentStreamVolume(), 70u);
			EXPECT_FALSE(Spu2IsMutedNow());
			EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), 0);
			EXPECT_TRUE(m_base.HasNoValues());
		};

		for (const HotkeyEntry* row = g_common_hotkeys; row->name; row++)
		{
			SCOPED_TRACE(row->name);
			if (std::string_view(row->name) != "HoldTurbo")
				row->handler(Pressed);
			row->handler(Cancelled);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
		}
		quiet("pressed and cancelled");

		// Without a machine: only the window rows, the achievements windows and the numbered
		// slots act.
		VMManager::RunStateForTest().state = VMState::Shutdown;
		const std::set<std::string_view> withoutMachine = {"ToggleFullscreen", "ToggleMouseLock", "OpenAchievementsList",
			"OpenLeaderboardsList"};
		for (const HotkeyEntry* row = g_common_hotkeys; row->name; row++)
		{
			const std::string_view name = row->name;
			if (withoutMachine.contains(name) || name.find("StateToSlot") != std::string_view::npos ||
				name.find("StateFromSlot") != std::string_view::npos)
				continue;
			SCOPED_TRACE(row->name);
			Tap(name);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
		}
		quiet("released without a machine");

		for (const char* name : {"ToggleFullscreen", "ToggleMouseLock", "OpenAchievementsList", "OpenLeaderboardsList"})
			Tap(name);
		EXPECT_EQ(recorder.Services(), (std::vector<std::string>{"SetFullscreen", "SetMouseLock",
										   "FullscreenUI::OpenAchievementsWindow", "FullscreenUI::OpenLeaderboardsWindow"}));
		EXPECT_EQ(recorder.Calls()[0].args, std::vector<std::string>{"true"});
		EXPECT_EQ(recorder.Calls()[1].args, std::vector<std::string>{"true"});
		// The lock's opposite is taken from the settings each time.
		m_base.SetBoolValue("EmuCore", "EnableMouseLock", true);
		recorder.Clear();
		Tap("ToggleMouseLock");
		ASSERT_EQ(recorder.Calls().size(), 1u);
		EXPECT_EQ(recorder.Calls()[0].args, std::vector<std::string>{"false"});
	}

	// The numbered slots need no machine: a save is refused by the VM manager through the error
	// reporter, a load is posted and finds no state. With the failure prompts turned off the
	// reports are on-screen messages and log lines.
	TEST_F(HotkeyTest, NumberedSlotsWorkWithoutAMachine)
	{
		VMManager::RunStateForTest().state = VMState::Shutdown;
		VMManager::SetGameInfoForTest({});
		m_base.SetBoolValue("UI", "PromptOnStateLoadSaveFailure", false);
		PlayGsThread();
		LogCapture log;
		for (int slot = 1; slot <= 10; slot++)
		{
			Tap("SaveStateToSlot" + std::to_string(slot));
			Tap("LoadStateFromSlot" + std::to_string(slot));
		}
		// The reports wait for the GS thread.
		EXPECT_EQ(GsWorkCount(), 10u);
		EXPECT_FALSE(log.contains("Failed to save state to slot")) << log.text();
		TakeMessages();
		RunGsWork();
		for (int slot = 1; slot <= 10; slot++)
			EXPECT_TRUE(log.contains(fmt::format("Failed to save state to slot {}: ", slot))) << log.text();
		const std::vector<Shown> reports = TakeMessages();
		ASSERT_EQ(reports.size(), 10u);
		for (int slot = 1; slot <= 10; slot++)
		{
			EXPECT_EQ(reports[slot - 1].key, "SaveState");
			EXPECT_EQ(reports[slot - 1].text.rfind(IconWarning + "  " + fmt::format("Failed to save state to slot {}: ", slot), 0), 0u)
				<< reports[slot - 1].text;
		}
		EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
		// Loads wait for the CPU thread.
		EXPECT_EQ(m_posted.Count(), 10u);
		m_posted.RunAll();
		const std::vector<Shown> shown = TakeMessages();
		ASSERT_EQ(shown.size(), 10u);
		for (int slot = 1; slot <= 10; slot++)
		{
			EXPECT_EQ(shown[slot - 1].key, "LoadStateFromSlot");
			EXPECT_EQ(shown[slot - 1].text, IconWarning + "  " + fmt::format("No save state found in slot {}.", slot));
			EXPECT_EQ(shown[slot - 1].duration, 5.0f);
		}
	}

	// A slot that has a state is loaded; what goes wrong reaches the front end's reporter, whose
	// dialog holds the running game paused (the prompt is on by default).
	TEST_F(HotkeyTest, ALoadOfAnExistingSlotReportsItsFailure)
	{
		const std::string path = VMManager::SlotFileName("SLUS-21964", 0x2a3b4c5d, 3, false);
		const std::string junk = "not a state";
		ASSERT_TRUE(FileSystem::WriteWholeFile(path, junk.data(), junk.size()));
		PlayGsThread();
		Tap("LoadStateFromSlot3");
		ASSERT_EQ(m_posted.Count(), 1u);
		m_posted.RunAll();
		ASSERT_EQ(GsWorkCount(), 1u);
		for (const Shown& shown : TakeMessages())
			EXPECT_EQ(shown.text.find("No save state found"), std::string::npos);
		RunGsWork();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, "\uF071 Failed to Load State From Slot 3");
		EXPECT_FALSE(dialog.message.empty());
		EXPECT_EQ(dialog.buttons[0], "\uF2D3 Close");
		EXPECT_TRUE(TakeMessages().empty()) << "the dialog replaces the on-screen report";

		const std::uint32_t pauses = VMManager::PauseRequests().count;
		ASSERT_EQ(m_posted.Count(), 1u);
		m_posted.RunAll();
		EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
		EXPECT_TRUE(VMManager::PauseRequests().last_pause);
	}

	TEST_F(HotkeyTest, ThePauseGateHoldsPausesBackInHardcoreModeOnly)
	{
		Achievements::SetHardcoreActiveForTest(true);
		Tap("TogglePause");
		EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		EXPECT_TRUE(VMManager::PauseRequests().last_pause);
		// The allowed pause drops any cooldown notice.
		std::vector<Shown> shown = TakeMessages();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].key, "PauseCooldown");
		EXPECT_EQ(shown[0].text, "");

		// Resuming is never held back.
		s_now += Stopwatch::SecondsToTicks(0.1);
		Tap("TogglePause");
		EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
		EXPECT_TRUE(TakeMessages().empty());

		const std::uint32_t pauses = VMManager::PauseRequests().count;
		const struct
		{
			double after;
			int count;
		} refusals[] = {{0.4, 3}, {1.5, 2}, {2.1, 1}, {2.99, 1}};
		const std::uint64_t allowedAt = Stopwatch::SecondsToTicks(100.0);
		for (const auto& refusal : refusals)
		{
			SCOPED_TRACE(refusal.after);
			s_now = allowedAt + Stopwatch::SecondsToTicks(refusal.after);
			Tap("TogglePause");
			EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
			const Shown notice = OnlyMessage();
			EXPECT_EQ(notice.key, "PauseCooldown");
			EXPECT_EQ(notice.text,
				IconClock + "  " + fmt::format("You cannot pause until another {} second(s) have passed.", refusal.count));
			EXPECT_EQ(notice.duration, 2.5f);
		}
		EXPECT_EQ(VMManager::PauseRequests().count, pauses);
		// The pause menu goes through the same gate.
		HostServiceRecorder recorder;
		Tap("OpenPauseMenu");
		EXPECT_TRUE(recorder.Calls().empty());
		TakeMessages();

		s_now = allowedAt + Stopwatch::SecondsToTicks(3.0);
		Tap("OpenPauseMenu");
		EXPECT_EQ(recorder.Services(), std::vector<std::string>{"FullscreenUI::OpenPauseMenu"});
		TakeMessages();

		// With hardcore mode off the gate never blocks.
		Achievements::SetHardcoreActiveForTest(false);
		s_now += Stopwatch::SecondsToTicks(0.01);
		Tap("TogglePause");
		EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
	}

	TEST_F(HotkeyTest, TargetSpeedMovesInMemoryWithinItsFloor)
	{
		struct Case
		{
			bool hardcore;
			float scalar;
			const char* hotkey;
			float expected;
			const char* text;
		};
		const Case cases[] = {
			{false, 0.1f, "DecreaseSpeed", 0.1f, "Target speed set to 10%."},
			{false, 1.0f, "IncreaseSpeed", 1.1f, "Target speed set to 110%."},
			{false, 0.25f, "DecreaseSpeed", 0.15f, "Target speed set to 15%."},
			{true, 0.1f, "DecreaseSpeed", 1.0f, "Target speed set to 100%."},
			{true, 1.05f, "DecreaseSpeed", 1.0f, "Target speed set to 100%."},
			{true, 1.0f, "IncreaseSpeed", 1.1f, "Target speed set to 110%."},
		};
		for (const Case& test : cases)
		{
			SCOPED_TRACE(test.text);
			Achievements::SetHardcoreActiveForTest(test.hardcore);
			CurrentConfig.EmulationSpeed.NominalScalar = test.scalar;
			Tap(test.hotkey);
			EXPECT_FLOAT_EQ(CurrentConfig.EmulationSpeed.NominalScalar, test.expected);
			const Shown shown = OnlyMessage();
			EXPECT_EQ(shown.key, "SpeedChanged");
			EXPECT_EQ(shown.text, IconClock + "  " + test.text);
		}

		// Another limiter mode goes back to nominal speed, where the new scalar applies.
		VMManager::SwitchLimiterMode(LimiterMode::Turbo);
		Tap("IncreaseSpeed");
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Nominal);
		// Nothing reaches the settings store.
		EXPECT_TRUE(m_base.HasNoValues());
	}

	TEST_F(HotkeyTest, LimiterTogglesAndHoldTurbo)
	{
		const struct
		{
			const char* hotkey;
			LimiterMode mode;
		} toggles[] = {{"ToggleFrameLimit", LimiterMode::Unlimited}, {"ToggleTurbo", LimiterMode::Turbo},
			{"ToggleSlowMotion", LimiterMode::Slomo}};
		for (const auto& toggle : toggles)
		{
			SCOPED_TRACE(toggle.hotkey);
			Tap(toggle.hotkey);
			EXPECT_EQ(VMManager::LimiterMode(), toggle.mode);
			Tap(toggle.hotkey);
			EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Nominal);
		}
		// From another mode a toggle goes to its own.
		VMManager::SwitchLimiterMode(LimiterMode::Slomo);
		Tap("ToggleTurbo");
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Turbo);

		// Held from slow motion: turbo until the release; held from turbo: nominal until the release.
		const struct
		{
			LimiterMode from;
			LimiterMode held;
		} holds[] = {{LimiterMode::Slomo, LimiterMode::Turbo}, {LimiterMode::Turbo, LimiterMode::Nominal},
			{LimiterMode::Nominal, LimiterMode::Turbo}, {LimiterMode::Unlimited, LimiterMode::Turbo}};
		for (const auto& hold : holds)
		{
			VMManager::SwitchLimiterMode(hold.from);
			Send("HoldTurbo", Pressed);
			EXPECT_EQ(VMManager::LimiterMode(), hold.held);
			// A cancellation is ignored; a second press ends the hold like a release.
			Send("HoldTurbo", Cancelled);
			EXPECT_EQ(VMManager::LimiterMode(), hold.held);
			Send("HoldTurbo", Released);
			EXPECT_EQ(VMManager::LimiterMode(), hold.from);
			Send("HoldTurbo", Released);
			EXPECT_EQ(VMManager::LimiterMode(), hold.from);
		}
		VMManager::SwitchLimiterMode(LimiterMode::Slomo);
		Send("HoldTurbo", Pressed);
		Send("HoldTurbo", Pressed);
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Slomo);

		// A boot forgets a held turbo: its release then changes nothing.
		Send("HoldTurbo", Pressed);
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Turbo);
		HotkeyResetHoldTurbo();
		Send("HoldTurbo", Released);
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Turbo);

		// Without a machine HoldTurbo does nothing at all.
		VMManager::SwitchLimiterMode(LimiterMode::Nominal);
		VMManager::RunStateForTest().state = VMState::Shutdown;
		Tap("HoldTurbo");
		EXPECT_EQ(VMManager::LimiterMode(), LimiterMode::Nominal);
		EXPECT_TRUE(m_base.HasNoValues());
	}

	TEST_F(HotkeyTest, VolumeStepsAndTheirMessages)
	{
		struct Case
		{
			std::uint32_t volume;
			const char* hotkey;
			std::uint32_t expected;
			std::string icon;
			const char* text;
		};
		const Case cases[] = {
			{198, "IncreaseVolume", 200, IconVolumeHigh, "Volume: Maximum 200% Reached"},
			{200, "IncreaseVolume", 200, IconVolumeHigh, "Volume: Maximum 200% Reached"},
			{3, "DecreaseVolume", 0, IconVolumeOff, "Volume: Minimum 0% Reached"},
			{50, "IncreaseVolume", 55, IconVolumeLow, "Volume: Increased to 55%"},
			{94, "IncreaseVolume", 99, IconVolumeLow, "Volume: Increased to 99%"},
			{97, "IncreaseVolume", 102, IconVolumeHigh, "Volume: Increased to 102%"},
			{100, "IncreaseVolume", 105, IconVolumeHigh, "Volume: Increased to 105%"},
			{104, "DecreaseVolume", 99, IconVolumeLow, "Volume: Decreased to 99%"},
			{106, "DecreaseVolume", 101, IconVolumeHigh, "Volume: Decreased to 101%"},
		};
		OpenSound(100);
		for (const Case& test : cases)
		{
			SCOPED_TRACE(test.text);
			Spu2StoreOutputVolume(test.volume);
			Tap(test.hotkey);
			EXPECT_EQ(Spu2CurrentStreamVolume(), test.expected);
			const Shown shown = OnlyMessage();
			EXPECT_EQ(shown.key, "VolumeChanged");
			EXPECT_EQ(shown.text, test.icon + "  " + test.text);
			EXPECT_EQ(shown.duration, 2.0f);
		}
	}

	TEST_F(HotkeyTest, MuteTogglesAndAVolumeStepUnmutesFirst)
	{
		OpenSound(55);
		Tap("Mute");
		EXPECT_TRUE(Spu2IsMutedNow());
		EXPECT_EQ(OnlyMessage().text, IconVolumeMuted + "  Volume: Muted");
		// A step while muted unmutes the remembered volume, then moves it.
		Tap("IncreaseVolume");
		EXPECT_FALSE(Spu2IsMutedNow());
		EXPECT_EQ(Spu2CurrentStreamVolume(), 60u);
		EXPECT_EQ(OnlyMessage().text, IconVolumeLow + "  Volume: Increased to 60%");

		// Unmuting names the volume, its icon by level.
		const struct
		{
			std::uint32_t volume;
			std::string icon;
		} unmutes[] = {{150, IconVolumeHigh}, {100, IconVolumeHigh}, {99, IconVolumeLow}, {1, IconVolumeLow}, {0, IconVolumeOff}};
		for (const auto& unmute : unmutes)
		{
			SCOPED_TRACE(unmute.volume);
			Spu2StoreOutputVolume(unmute.volume);
			Tap("Mute");
			TakeMessages();
			Tap("Mute");
			EXPECT_FALSE(Spu2IsMutedNow());
			const Shown shown = OnlyMessage();
			EXPECT_EQ(shown.key, "VolumeChanged");
			EXPECT_EQ(shown.text, unmute.icon + "  " + fmt::format("Volume: Unmuted to {}%", unmute.volume));
		}

		// Muted by the settings: neither unmuting nor a step gets through.
		Spu2StoreOutputVolume(40);
		Tap("Mute");
		TakeMessages();
		CurrentConfig.SPU2.OutputMuted = true;
		for (const char* hotkey : {"Mute", "IncreaseVolume", "DecreaseVolume"})
		{
			SCOPED_TRACE(hotkey);
			Tap(hotkey);
			EXPECT_TRUE(Spu2IsMutedNow());
			EXPECT_EQ(OnlyMessage().text, IconVolumeMuted + "  Volume: Muted in Settings");
		}
		CurrentConfig.SPU2.OutputMuted = false;

		// Without an output stream there is nothing to unmute.
		Spu2DestroyOutputStream();
		Tap("IncreaseVolume");
		EXPECT_EQ(OnlyMessage().text, IconVolumeMuted + "  Volume: Muted in Settings");
	}

	// Saves run at once on the CPU thread (the handler's own), loads and the patch reload are
	// posted; the selector's rows step and act on the selected slot.
	TEST_F(HotkeyTest, SlotPatchAndSelectorRows)
	{
		VMManager::SetGameInfoForTest({});
		m_base.SetBoolValue("UI", "PromptOnStateLoadSaveFailure", false);
		PlayGsThread();
		LogCapture log;
		Tap("SaveStateToSlot4");
		EXPECT_EQ(GsWorkCount(), 1u) << "the report waits for the GS thread";
		RunGsWork();
		EXPECT_TRUE(log.contains("Failed to save state to slot 4: Cannot generate filename for save state.")) << log.text();
		EXPECT_EQ(m_posted.Count(), 0u);
		TakeMessages();

		Tap("ReloadPatches");
		ASSERT_EQ(m_posted.Count(), 1u);
		EXPECT_TRUE(TakeMessages().empty());
		m_posted.RunAll();
		// The notice comes first, then the reload, which (asked to be verbose) reports what it
		// found.
		const std::vector<Shown> reload = TakeMessages();
		ASSERT_GE(reload.size(), 2u);
		EXPECT_EQ(reload[0].key, "ReloadPatchHotkey");
		EXPECT_EQ(reload[0].text, "Reloading Patches...");
		EXPECT_EQ(reload[0].duration, 2.0f);
		EXPECT_EQ(reload.back().key, "LoadPatches");

		Tap("SwapMemCards");
		EXPECT_EQ(m_posted.Count(), 1u);
		m_posted.RunAll();
		TakeMessages();

		// The selector: steps wrap round; saves and loads go to the selected slot.
		const std::int32_t start = SaveStateSelectorUI::SelectedSlot();
		Tap("PreviousSaveStateSlot");
		EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), (start + 9) % 10);
		Tap("NextSaveStateSlot");
		EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), start);
		TakeMessages();
		Tap("SaveStateAndSelectNextSlot");
		EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), (start + 1) % 10);
		Tap("SelectNextSlotAndSaveState");
		EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), (start + 2) % 10);
		Tap("SaveStateToSlot");
		Tap("LoadStateFromSlot");
		Tap("LoadBackupStateFromSlot");
		EXPECT_EQ(m_posted.Count(), 5u);
		m_posted.RunAll();
		RunGsWork();
		const std::string text = log.text();
		EXPECT_NE(text.find(fmt::format("Failed to save state to slot {}: ", start + 1)), std::string::npos) << text;
		EXPECT_NE(text.find(fmt::format("Failed to save state to slot {}: ", (start + 2) % 10 + 1)), std::string::npos) << text;
		EXPECT_NE(text.find(fmt::format("Failed to load state from backup slot {}: ", (start + 2) % 10 + 1)), std::string::npos)
			<< text;
	}
} // namespace
