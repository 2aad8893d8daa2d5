// The core configuration loaded from the layered settings, the game database's fixes, the
// reaction of a machine to changed settings (read back from the VM manager's ordered call record),
// the change of data folders and the binding rebuilds of the input-profile layer.

#include "core/VMManager/VMSettings.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "AssertionCapture.h"
#include "FreshProcess.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	using Names = std::vector<std::string_view>;

	// What the settings reaction always does whatever changed, in its order.
	const Names kAlwaysActive = {"Spu2ApplySettingsChange", "UsbApplySettingsChange", "FullscreenUI::CheckForConfigChanges"};

	// Fixture that isolates the process-wide settings state. SetUp saves the globals and points
	// them at a temporary folder and at m_base, the base settings layer. A test then writes m_base
	// or CurrentConfig, calls a VMManager entry point and compares the names collected in
	// VMNeighbourCalls, in order. TearDown puts the globals back, since later tests in the same
	// process share them.
	class CoreConfig : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Saved before the card slots below are cleared, so TearDown restores the
			// configuration as it was before this test.
			m_saved = CurrentConfig;
			// A reaction can load an EE control word into MXCSR on the calling thread, which here
			// is the test thread. Without the restore in TearDown, later tests would run with
			// changed floating-point modes.
			m_mxcsr = _mm_getcsr();
			for (std::string* folder : Folders())
				m_savedFolders.push_back(*folder);
			DataFolders::DataRoot = m_dir.path();
			DataFolders::Settings = m_dir.file("settings");
			DataFolders::MemoryCards = m_dir.file("memcards");
			// No card is opened by the reactions, and no engine without a machine is reset.
			for (OlvixConfig::MemoryCardSlotOptions& card : CurrentConfig.Mcd)
				card = {"", false};
			// Both provider pointers are parked as null for the length of the test and put back by
			// TearDown. They are borrowed, so the fixture never frees them.
			m_savedEE = ActiveEECpuProvider;
			m_savedIop = ActiveIopCpu;
			ActiveEECpuProvider = nullptr;
			ActiveIopCpu = nullptr;
			// Clearing CurrentConfig.Mcd above is not enough for tests that load settings, because
			// a load takes its values from this layer.
			m_base.SetBoolValue("MemoryCards", "Slot1_Enable", false);
			m_base.SetBoolValue("MemoryCards", "Slot2_Enable", false);
			// The layer refers to m_base, a member of the fixture, so TearDown must detach it
			// before the fixture is destroyed.
			Host::Internal::SetBaseSettingsLayer(&m_base);
			// Run state, boot state, call record and pending messages are emptied here as well as
			// in TearDown, so a test does not depend on what ran before it.
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};
			VMNeighbourCalls.Clear();
			ImGuiManager::TakePendingOSDMessages();
		}
		void TearDown() override
		{
			Host::Internal::SetBaseSettingsLayer(nullptr);
			Achievements::SetHardcoreActiveForTest(false);
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};
			VMManager::SetGameInfoForTest({});
			VMNeighbourCalls.Clear();
			ImGuiManager::TakePendingOSDMessages();
			CurrentConfig = m_saved;
			ActiveEECpuProvider = m_savedEE;
			ActiveIopCpu = m_savedIop;
			// Values are matched to folders by position alone: Folders() must return the same
			// order here as in SetUp.
			std::size_t i = 0;
			for (std::string* folder : Folders())
				*folder = m_savedFolders[i++];
			_mm_setcsr(m_mxcsr);
		}

		// Every folder a settings read may set.
		static std::vector<std::string*> Folders()
		{
			using namespace DataFolders;
			// A folder that a settings read can change but that is absent from this list would
			// keep its temporary path after the test.
			return {&AppRoot, &Resources, &DataRoot, &Settings, &Bios, &Snapshots, &Savestates, &MemoryCards, &Logs,
				&Cheats, &Patches, &Covers, &GameSettings, &UserResources, &Cache, &Textures, &InputProfiles, &Videos,
				&DebuggerLayouts, &DebuggerSettings};
		}

		static void Store(VMState state) { VMManager::RunStateForTest().state = state; }
		// Returns the recorded names and empties the record, so the next Take sees only later
		// calls. Names holds string views that are read after the Clear, so the recorded text must
		// outlive the record's entries.
		static Names Take()
		{
			Names names = VMNeighbourCalls.Names();
			VMNeighbourCalls.Clear();
			return names;
		}
		// The names of the reaction to one change made to a copy of the configuration.
		template <typename Change>
		static Names React(Change change)
		{
			// The configuration before the change is kept as the old side of the comparison, while
			// the change itself is made to CurrentConfig and stays there. Successive calls
			// therefore build on each other, and each reaction sees only the difference made by
			// its own change.
			const OlvixConfig old = CurrentConfig;
			change(CurrentConfig);
			// Cleared after the change and just before the reaction, so that only the reaction's
			// own calls are returned.
			VMNeighbourCalls.Clear();
			VMManager::ReactToConfigChanges(old);
			return Take();
		}
		// The head is taken by value, so passing kAlwaysActive as the head extends a copy and
		// leaves the shared list as it is.
		static Names With(Names head, const Names& tail)
		{
			head.insert(head.end(), tail.begin(), tail.end());
			return head;
		}

		kvex::test::TempDir m_dir;
		MemorySettingsInterface m_base;

	private:
		OlvixConfig m_saved;
		std::uint32_t m_mxcsr = 0;
		std::vector<std::string> m_savedFolders;
		const CpuProvider* m_savedEE = nullptr;
		const IopCpuProvider* m_savedIop = nullptr;
	};

	// The same layer is loaded once without hardcore mode, as the baseline, then twice with it.
	// Each restricted load starts from a default configuration, so a value left by the load before
	// cannot satisfy the checks.
	TEST_F(CoreConfig, HardcoreModeRestrictsWhatALoadReads)
	{
		m_base.SetFloatValue("Framerate", "NominalScalar", 0.0f);
		m_base.SetFloatValue("Framerate", "TurboScalar", 2.0f);
		m_base.SetFloatValue("Framerate", "SlomoScalar", 0.5f);
		m_base.SetBoolValue("EmuCore", "EnableCheats", true);
		m_base.SetBoolValue("EmuCore", "EnablePINE", true);
		m_base.SetBoolValue("EmuCore", "EnableRecordingTools", true);
		m_base.SetFloatValue("EmuCore/GS", "FramerateNTSC", 30.0f);
		m_base.SetFloatValue("EmuCore/GS", "FrameratePAL", 60.0f);
		m_base.SetIntValue("EmuCore/Speedhacks", "EECycleRate", -2);
		m_base.SetIntValue("EmuCore/Speedhacks", "EECycleSkip", 2);

		// Without hardcore mode the settings stand as written.
		VMManager::LoadCoreConfig(m_base);
		EXPECT_EQ(CurrentConfig.EmulationSpeed.SlomoScalar, 0.5f);
		EXPECT_TRUE(CurrentConfig.EnableCheats);
		EXPECT_EQ(CurrentConfig.Speedhacks.EECycleRate, -2);
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());

		Achievements::SetHardcoreActiveForTest(true);
		for (int load = 0; load < 2; load++)
		{
			SCOPED_TRACE(load);
			CurrentConfig = OlvixConfig();
			VMManager::LoadCoreConfig(m_base);
			const OlvixConfig& c = CurrentConfig;
			// The nominal scalar of 0.0 passes although it is below 1.0, and turbo keeps 2.0. Only
			// the slow-motion scalar is raised, from 0.5 to 1.0, so this is not one minimum
			// applied to all three speeds.
			EXPECT_EQ(c.EmulationSpeed.NominalScalar, 0.0f);
			EXPECT_EQ(c.EmulationSpeed.TurboScalar, 2.0f);
			EXPECT_EQ(c.EmulationSpeed.SlomoScalar, 1.0f);
			EXPECT_FALSE(c.EnableCheats);
			EXPECT_FALSE(c.EnablePINE);
			EXPECT_FALSE(c.EnableRecordingTools);
			// The layer asks for 30 NTSC, below the expected rate, and 60 PAL, above it. Both come
			// back as the fixed rates, so the setting is replaced and not merely limited in one
			// direction.
			EXPECT_EQ(c.GS.FramerateNTSC, 59.94f);
			EXPECT_EQ(c.GS.FrameratePAL, 50.0f);
			EXPECT_EQ(c.Speedhacks.EECycleRate, 0);
			EXPECT_EQ(c.Speedhacks.EECycleSkip, 0);
			// One keyed message per load: a repeated load replaces the shown one.
			const std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages[0].key, "ChallengeDisableCheats");
			EXPECT_NE(messages[0].text.find("Cheats have been disabled due to RetroAchievements Hardcore Mode."),
				std::string::npos);
			EXPECT_EQ(messages[0].duration, 10.0f);
		}

		// A faster cycle rate is no advantage to take away; without cheats nothing is shown.
		m_base.SetIntValue("EmuCore/Speedhacks", "EECycleRate", 1);
		// PINE and the recording tools are still switched on in the layer and hardcore mode is
		// still active, so the empty message queue below shows that the message depends on cheats
		// alone.
		m_base.SetBoolValue("EmuCore", "EnableCheats", false);
		VMManager::LoadCoreConfig(m_base);
		EXPECT_EQ(CurrentConfig.Speedhacks.EECycleRate, 1);
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
	}

	TEST_F(CoreConfig, WithoutARunningGameTheDatabaseIsLeftAndInstantDmaForced)
	{
		// Knowing the game is not enough for it to count as running: SetUp reset the boot state,
		// and neither game_elf_started nor active_crc is set here.
		VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0x12345678});
		CurrentConfig.Gamefixes.InstantDMAHack = false;
		// Both values are set opposite to the expected result, so the checks fail if the call
		// returns without touching them.
		CurrentConfig.GS.UserHacks = true;
		VMManager::ApplyGameDBFixes();
		EXPECT_TRUE(CurrentConfig.Gamefixes.InstantDMAHack);
		EXPECT_FALSE(CurrentConfig.GS.UserHacks);
	}

	TEST(CoreConfigGameDB, ARunningGameTakesItsRecordsFixes)
	{
		// The database is loaded once per process, from the resources folder of that moment.
		KVEX_TEST_IN_FRESH_PROCESS({});
		// This test does not use the CoreConfig fixture, so nothing restores the resources folder,
		// game info or boot state it sets. The fresh process keeps those changes away from the
		// other tests.
		kvex::test::TempDir dir;
		const std::string yaml = "SLUS-21964:\n  name: Ostravelle\n  gameFixes: [XGKickHack]\n";
		// The file must be in place, and Resources must point to it, before the first
		// ApplyGameDBFixes call, because a later change would not be read.
		ASSERT_TRUE(FileSystem::WriteWholeFile(dir.file("GameIndex.yaml"), yaml.data(), yaml.size()));
		DataFolders::Resources = dir.path();

		VMManager::GameInfo game = {"SLUS-21964", "Ostravelle", "", 0x12345678};
		game.active_crc = 0x12345678;
		VMManager::SetGameInfoForTest(game);
		VMManager::BootStateForTest().game_elf_started = true;
		// Both passes use the same record, which lists only XGKickHack. With fixes on, the flag
		// goes from false to true; with fixes off, it stays false. InstantDMAHack stays false in
		// both, unlike the case without a running game, where it is forced on.
		for (const bool fixes : {true, false})
		{
			SCOPED_TRACE(fixes);
			CurrentConfig = OlvixConfig();
			CurrentConfig.EnableGameFixes = fixes;
			CurrentConfig.Gamefixes.XgKickHack = false;
			CurrentConfig.Gamefixes.InstantDMAHack = false;
			VMManager::ApplyGameDBFixes();
			EXPECT_EQ(CurrentConfig.Gamefixes.XgKickHack, fixes);
			EXPECT_FALSE(CurrentConfig.Gamefixes.InstantDMAHack);
		}
	}

	// Each case makes one change and names the full expected call list. The comparison covers
	// order as well as content, so moving a step within the reaction fails here even if the same
	// calls are made.
	TEST_F(CoreConfig, ARunningMachineReactsToEachGroupInOrder)
	{
		Store(VMState::Running);
		CurrentConfig.Cpu.Recompiler.EnableEE = false;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
		struct Case
		{
			const char* name;
			// A plain function pointer, so the lambdas in the table cannot capture anything.
			void (*change)(OlvixConfig&);
			Names calls;
		};
		// The cases run on one configuration that keeps every earlier change. The toggles always
		// make a difference, but a fixed value such as TurboScalar 3.0 does so only if it is not
		// already set, so a new case must not reuse the current value. The fixed calls also do not
		// always stay together: the network step falls between the first two, the GS steps come
		// before the last, and thread pinning follows all three.
		const Case cases[] = {
			{"nothing", [](OlvixConfig&) {}, kAlwaysActive},
			{"game fix", [](OlvixConfig& c) { c.Gamefixes.XgKickHack = !c.Gamefixes.XgKickHack; },
				With({"VMManager::ClearCpuProviderState", "RefreshIntcPageHandler"}, kAlwaysActive)},
			{"profiler", [](OlvixConfig& c) { c.Profiler.RecBlocks_EE = !c.Profiler.RecBlocks_EE; },
				With({"VMManager::ClearCpuProviderState", "RefreshIntcPageHandler"}, kAlwaysActive)},
			{"speed", [](OlvixConfig& c) { c.EmulationSpeed.TurboScalar = 3.0f; },
				With({"VMManager::UpdateFramePacing"}, kAlwaysActive)},
			{"patches", [](OlvixConfig& c) { c.EnableWideScreenPatches = !c.EnableWideScreenPatches; },
				With({"Patch::ActivatePatches"}, kAlwaysActive)},
			{"network", [](OlvixConfig& c) { c.DEV9.HddEnable = !c.DEV9.HddEnable; },
				{"Spu2ApplySettingsChange", "Dev9ApplySettingsChange", "UsbApplySettingsChange",
					"FullscreenUI::CheckForConfigChanges"}},
			{"PAL rate", [](OlvixConfig& c) { c.GS.FrameratePAL = 49.0f; },
				{"Spu2ApplySettingsChange", "UsbApplySettingsChange", "UpdateVSyncRate", "VMManager::UpdateFramePacing",
					"MTGS::ApplySettings", "FullscreenUI::CheckForConfigChanges"}},
			{"vsync", [](OlvixConfig& c) { c.GS.VsyncEnable = !c.GS.VsyncEnable; },
				{"Spu2ApplySettingsChange", "UsbApplySettingsChange", "VMManager::UpdateFramePacing", "MTGS::SetVSyncMode",
					"MTGS::ApplySettings", "FullscreenUI::CheckForConfigChanges"}},
			{"other GS option", [](OlvixConfig& c) { c.GS.fxaa = !c.GS.fxaa; },
				{"Spu2ApplySettingsChange", "UsbApplySettingsChange", "MTGS::ApplySettings",
					"FullscreenUI::CheckForConfigChanges"}},
			{"achievements", [](OlvixConfig& c) { c.Achievements.Enabled = !c.Achievements.Enabled; },
				With(Names{"Spu2ApplySettingsChange", "UsbApplySettingsChange", "Achievements::ApplySettingsChange"},
					{"FullscreenUI::CheckForConfigChanges"})},
			{"pinning", [](OlvixConfig& c) { c.EnableThreadPinning = !c.EnableThreadPinning; },
				With(kAlwaysActive, {"VMManager::ApplyThreadPinning"})},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_EQ(React(c.change), c.calls);
		}
	}

	TEST_F(CoreConfig, TheExecutionLoopRestartsOnlyForARoundingChange)
	{
		Store(VMState::Running);
		CurrentConfig.Cpu.Recompiler.EnableEE = false;
		const Names cpu = With({"VMManager::ClearCpuProviderState", "RefreshIntcPageHandler"}, kAlwaysActive);
		// In an MXCSR-style word, 0x40 is the denormals-are-zero bit and not part of the rounding
		// field. The change clears the CPU provider state but asks for no restart, which must be
		// checked before the rounding change below sets the request.
		EXPECT_EQ(React([](OlvixConfig& c) { c.Cpu.FpuControlWord ^= 0x40; }), cpu);
		EXPECT_FALSE(VMManager::IsExecutionRestartPending());
		// The EE's own control word is in force on the CPU thread afterwards.
		EXPECT_EQ(_mm_getcsr() & 0xFFC0, CurrentConfig.Cpu.FpuControlWord & 0xFFC0);
		EXPECT_EQ(React([](OlvixConfig& c) { c.Cpu.Recompiler.EnableFastmem = !c.Cpu.Recompiler.EnableFastmem; }),
			With({"VMManager::ClearCpuProviderState", "RefreshIntcPageHandler", "vtlb_ResetFastmem"}, kAlwaysActive));
		// 0x2000 is the lower of the two MXCSR rounding bits, 13 and 14. The calls are the same as
		// for the first change, so only the pending restart tells the two apart.
		EXPECT_EQ(React([](OlvixConfig& c) { c.Cpu.Vu1ControlWord ^= 0x2000; }), cpu);
		EXPECT_TRUE(VMManager::IsExecutionRestartPending());
	}

	TEST_F(CoreConfig, OnlyTheChangedCardsAreEjected)
	{
		// SetUp only names this folder; it does not create it.
		ASSERT_TRUE(FileSystem::EnsureDirectory(DataFolders::MemoryCards, false));
		Store(VMState::Running);

		kvex::test::LogCapture log;
		EXPECT_EQ(React([](OlvixConfig&) {}), kAlwaysActive);
		EXPECT_FALSE(log.contains("memory card"));

		// Port 1 slot 2 is unified place 6.
		const Names calls = React([](OlvixConfig& c) { c.Mcd[6].Filename = "Other.ps2"; });
		EXPECT_EQ(calls, (Names{"Spu2ApplySettingsChange", "MemcardStartAutoEject", "MemcardReopenAll",
							 "UsbApplySettingsChange", "FullscreenUI::CheckForConfigChanges"}));
		EXPECT_TRUE(log.contains("Updating memory card configuration"));
		EXPECT_TRUE(log.contains("Ejecting memory card 6 (port 1 slot 2) due to source change")) << log.text();
		const std::vector<std::string> lines = log.lines();
		// The capture covers both reactions of this test, so a count of one shows that the other
		// card places were left alone in each.
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Ejecting") != std::string::npos; }),
			1);
	}

	TEST_F(CoreConfig, WithoutAMachineOrGSThreadOnlyTheFrontSidedStepsRun)
	{
		Store(VMState::Shutdown);
		// All the changes go through one reaction. Of the calls in kAlwaysActive only the
		// FullscreenUI one remains, and the GS rate change brings no MTGS call.
		const Names calls = React([](OlvixConfig& c) {
			c.Gamefixes.XgKickHack = !c.Gamefixes.XgKickHack;
			c.EmulationSpeed.TurboScalar = 5.0f;
			c.EnableCheats = !c.EnableCheats;
			c.DEV9.HddEnable = !c.DEV9.HddEnable;
			c.Mcd[0].Filename = "Changed.ps2";
			c.GS.FrameratePAL = 45.0f;
			c.Achievements.Enabled = !c.Achievements.Enabled;
			c.EnableThreadPinning = !c.EnableThreadPinning;
		});
		EXPECT_EQ(calls, (Names{"Achievements::ApplySettingsChange", "FullscreenUI::CheckForConfigChanges"}));
	}

	TEST_F(CoreConfig, PresenceStartsOnceAndStopsOnlyWhenStarted)
	{
		CurrentConfig.EnableDiscordPresence = false;
		const auto toggle = [](bool on) {
			return React([on](OlvixConfig& c) { c.EnableDiscordPresence = on; });
		};
		// Switching off a client that never started does nothing.
		ASSERT_FALSE(VMManager::IsRichPresenceRunning());
		// Set directly, without a reaction, so the configuration says on while no client runs.
		// Switching off is then a real change of the setting with nothing to shut down.
		CurrentConfig.EnableDiscordPresence = true;
		EXPECT_EQ(toggle(false), (Names{"FullscreenUI::CheckForConfigChanges"}));

		EXPECT_EQ(toggle(true),
			(Names{"FullscreenUI::CheckForConfigChanges", "Discord_Initialize", "VMManager::UpdateRichPresence"}));
		EXPECT_TRUE(VMManager::IsRichPresenceRunning());
		// The setting is turned off behind the reaction's back while the client keeps running. The
		// next toggle is a change from off to on again, yet it must not call Discord_Initialize a
		// second time.
		CurrentConfig.EnableDiscordPresence = false;
		EXPECT_EQ(toggle(true), (Names{"FullscreenUI::CheckForConfigChanges"}));
		// The presence is cleared and the callbacks are run before the shutdown, and the expected
		// list fixes that order.
		EXPECT_EQ(toggle(false), (Names{"FullscreenUI::CheckForConfigChanges", "Discord_ClearPresence",
									 "Discord_RunCallbacks", "Discord_Shutdown"}));
		EXPECT_FALSE(VMManager::IsRichPresenceRunning());
	}

	TEST_F(CoreConfig, TheScreenSaverFollowsTheSwitchOnlyWhileRunning)
	{
		CurrentConfig.InhibitScreensaver = false;
		Store(VMState::Paused);
		EXPECT_EQ(React([](OlvixConfig& c) { c.InhibitScreensaver = true; }), kAlwaysActive);
		// Put back by hand because React left it on. Otherwise the same change while running would
		// compare equal and cause no reaction.
		CurrentConfig.InhibitScreensaver = false;
		Store(VMState::Running);
		EXPECT_EQ(React([](OlvixConfig& c) { c.InhibitScreensaver = true; }),
			With(kAlwaysActive, {"SystemInfo::KeepDisplayAwake"}));
		// KeepDisplayAwake is recorded by name only, and the name is the same for both directions,
		// so the run state flag has to show which way the switch went.
		EXPECT_TRUE(VMManager::RunStateForTest().screen_saver_inhibited);
		EXPECT_EQ(React([](OlvixConfig& c) { c.InhibitScreensaver = false; }),
			With(kAlwaysActive, {"SystemInfo::KeepDisplayAwake"}));
		EXPECT_FALSE(VMManager::RunStateForTest().screen_saver_inhibited);
	}

	TEST_F(CoreConfig, ChangedFoldersAreFollowedWhileAMachineRuns)
	{
		// Relative names are resolved against DataRoot, which SetUp points at the temporary
		// folder, so "cards-a" is created inside it.
		m_base.SetStringValue("Folders", "MemoryCards", "cards-a");
		m_base.SetStringValue("Folders", "Textures", "textures-a");
		VMManager::Internal::UpdateEmuFolders();
		EXPECT_EQ(DataFolders::MemoryCards, Path::JoinPath(m_dir.path(), "cards-a"));
		EXPECT_TRUE(FileSystem::IsDirectory(DataFolders::MemoryCards));
		// No machine: nothing follows the change.
		EXPECT_TRUE(Take().empty());

		Store(VMState::Running);
		// The layer has not changed since the last update, so even a running machine has nothing
		// to follow.
		VMManager::Internal::UpdateEmuFolders();
		EXPECT_TRUE(Take().empty());

		// Three folders change in a single update, and the expected calls also fix the order:
		// patches, then cards, then textures. The cards are ejected before they are reopened, so
		// they come back from the new folder.
		m_base.SetStringValue("Folders", "MemoryCards", "cards-b");
		m_base.SetStringValue("Folders", "Textures", "textures-b");
		m_base.SetStringValue("Folders", "Cheats", "cheats-b");
		VMManager::Internal::UpdateEmuFolders();
		EXPECT_EQ(Take(), (Names{"Patch::RefreshPatchSet", "MemcardForceEjectAll", "MemcardReopenAll",
							  "GSTextureReplacements::ScanDirectory"}));
		EXPECT_TRUE(FileSystem::IsDirectory(Path::JoinPath(m_dir.path(), "cards-b")));
	}

	TEST_F(CoreConfig, SettingsAreRebuiltFromTheLayersAfterTheThreadsDrain)
	{
		m_base.SetBoolValue("EmuCore/Speedhacks", "fastCDVD", true);
		m_base.SetBoolValue("EmuCore", "WarnAboutUnsafeSettings", false);
		// Opposite to the layer's value, so the check below passes only if the configuration was
		// really read again.
		CurrentConfig.Speedhacks.fastCDVD = false;
		// The layer holds no value for this, so it survives only if the rebuild carries it over
		// from the old configuration.
		CurrentConfig.GameLaunchArguments = "-kept";
		CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
		Store(VMState::Running);
		VMManager::ApplySettingsAndReport();
		const Names calls = Take();
		// Guards the iterator arithmetic below, which would run past the end of a shorter list.
		// Only the first five calls are compared, because later ones depend on how the loaded
		// settings differ from those in force.
		ASSERT_GE(calls.size(), 5u);
		const Names head(calls.begin(), calls.begin() + 5);
		EXPECT_EQ(head, (Names{"MTGS::WaitGS", "Patch::ApplyDisplayOverrides", "PadApplySettings",
							"InputManager::ApplySourceSettings", "InputManager::RebuildAllBindings"}));
		EXPECT_TRUE(CurrentConfig.Speedhacks.fastCDVD);
		EXPECT_EQ(CurrentConfig.GameLaunchArguments, "-kept");
		EXPECT_EQ(VMManager::RunStateForTest().settings_applied, 1u);
	}

	TEST_F(CoreConfig, CoreSettingsNeedAMachine)
	{
		for (const VMState state : {VMState::Shutdown, VMState::Stopping})
		{
			// A new capture for each state, so the expected list holds exactly the one message
			// from that state's call.
			kvex::test::AssertionCapture assertions;
			Store(state);
			VMManager::ApplyCoreSettings();
			EXPECT_EQ(assertions.messages(), (std::vector<std::string>{"Reloading core settings requires a valid VM."}));
		}
		// Paused: loaded and reacted to without draining threads.
		kvex::test::AssertionCapture assertions;
		Store(VMState::Paused);
		m_base.SetBoolValue("EmuCore/Speedhacks", "fastCDVD", true);
		VMManager::ApplyCoreSettings();
		EXPECT_EQ(assertions.count(), 0u);
		EXPECT_TRUE(CurrentConfig.Speedhacks.fastCDVD);
		const Names calls = Take();
		ASSERT_FALSE(calls.empty());
		// With the drain of ApplySettingsAndReport, MTGS::WaitGS would come first.
		EXPECT_EQ(calls.front(), "Patch::ApplyDisplayOverrides");
	}
} // namespace
