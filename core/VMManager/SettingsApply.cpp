/*
 * Rebuilds CurrentConfig from the settings layers and carries the differences to the running
 * emulator. ApplySettingsAndReport and ApplyCoreSettings wait for the VU1 and GS threads if the VM
 * is running, keep the old configuration, load the new one with the game database's fixes on top,
 * and pass the old one to ReactToConfigChanges. That method calls some subsystems only on a
 * difference and others each time. UpdateEmuFolders handles changed data folders in a similar way.
 * A changed rounding mode also sets s_executionRestart, which stays set until
 * ClearExecutionRestart.
 */
#include "core/VMManager/VMSettings.h"

#include "common/Assertions.h"
#include "common/FPControl.h"
#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/GameDatabase.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/DEV9/Dev9.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/HW/EECounters.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Input/InputManager.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/USB.h"
#include "core/VMManager/GameFixReporter.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/Presence/RichPresenceClient.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VU/VUThread.h"

#include <xmmintrin.h>

#include <array>
#include <utility>

namespace
{
	constexpr const char* TranslationContext = "VMManager";
	constexpr std::string_view IconWarning = "\xef\x81\xb1"; // U+F071
	constexpr float CheatsNoticeSeconds = 10.0f;
	// The console's own rates, which hardcore mode does not let a player change.
	constexpr float HardcoreNtscRate = 59.94f;
	constexpr float HardcorePalRate = 50.0f;
	// The bits of a control word that the host's SSE control register takes.
	constexpr std::uint32_t MxcsrControlBits = 0xFFFF;
	constexpr std::uint32_t MemcardPorts = 2;
	constexpr std::uint32_t MemcardSlotsPerPort = 4;

	// Raised by ReactToCpuChange and not lowered by later setting changes, even if the old
	// rounding mode comes back before it is cleared.
	bool s_executionRestart = false;

	bool GameElfRunning()
	{
		return VMManager::ActiveCrc() != 0 && VMManager::HasGameElfStarted();
	}

	// A speed factor below normal speed would let a player slow the game down.
	void RaiseSlowScalar(float& scalar)
	{
		// 0.5 becomes 1.0 and 1.5 stays as it is; zero and negative factors are left alone.
		if (scalar > 0.0f && scalar < 1.0f)
			scalar = 1.0f;
	}

	// Works on the loaded configuration, not on the stored settings, so it has to run again after
	// each load; LoadCoreConfig does that while hardcore mode is active.
	void ApplyHardcoreRestrictions(OlvixConfig& config)
	{
		OlvixConfig::SpeedLimitOptions& speed = config.EmulationSpeed;
		RaiseSlowScalar(speed.NominalScalar);
		RaiseSlowScalar(speed.TurboScalar);
		RaiseSlowScalar(speed.SlomoScalar);
		if (config.EnableCheats)
		{
			Host::QueueIconOSDMessage("ChallengeDisableCheats", IconWarning,
				Host::TranslatedView(TranslationContext, "Cheats have been disabled due to RetroAchievements Hardcore Mode."),
				CheatsNoticeSeconds);
			config.EnableCheats = false;
		}
		config.EnableRecordingTools = false;
		config.EnablePINE = false;
		config.GS.FramerateNTSC = HardcoreNtscRate;
		config.GS.FrameratePAL = HardcorePalRate;
		// Only negative rates are raised: -2 becomes 0, while 1 is kept.
		if (config.Speedhacks.EECycleRate < 0)
			config.Speedhacks.EECycleRate = 0;
		config.Speedhacks.EECycleSkip = 0;
	}

	bool RoundingChanged(const OlvixConfig::ProcessorOptions& now, const OlvixConfig::ProcessorOptions& old)
	{
		using Options = OlvixConfig::ProcessorOptions;
		// Compares just the rounding field of each word, so a change in its other bits still
		// counts in CpuGroupChanged but asks for no restart.
		const auto differs = [](std::uint32_t a, std::uint32_t b) { return Options::RoundingModeOf(a) != Options::RoundingModeOf(b); };
		return differs(now.FpuControlWord, old.FpuControlWord) || differs(now.FpuDivControlWord, old.FpuDivControlWord) ||
			   differs(now.Vu0ControlWord, old.Vu0ControlWord) || differs(now.Vu1ControlWord, old.Vu1ControlWord);
	}

	bool CpuGroupChanged(const OlvixConfig& now, const OlvixConfig& old)
	{
		return !now.Cpu.SameProcessorSettings(old.Cpu) || now.Cpu.Bits != old.Cpu.Bits ||
			   now.Gamefixes.Bits != old.Gamefixes.Bits ||
			   !OlvixConfig::ProcessorOptions::SameSpeedupWords(now.Speedhacks, old.Speedhacks) ||
			   now.Profiler.Bits != old.Profiler.Bits;
	}

	void ReactToCpuChange(const OlvixConfig& old)
	{
		Logging::InfoPrintf("Updating CPU configuration...");
		// MXCSR's upper 16 bits are reserved and setting one faults the processor, hence the mask:
		// 0x19F80 is loaded as 0x9F80.
		_mm_setcsr(CurrentConfig.Cpu.FpuControlWord & MxcsrControlBits);
		RecordVMNeighbourCall("VMManager::ClearCpuProviderState");
		VMManager::ClearCpuProviderState();
		RecordVMNeighbourCall("RefreshIntcPageHandler");
		RefreshIntcPageHandler();
		if (CurrentConfig.Cpu.Recompiler.EnableFastmem != old.Cpu.Recompiler.EnableFastmem)
		{
			RecordVMNeighbourCall("vtlb_ResetFastmem");
			vtlb_ResetFastmem();
		}
		if (RoundingChanged(CurrentConfig.Cpu, old.Cpu))
			s_executionRestart = true;
	}

	bool SamePatchSwitches(const OlvixConfig& a, const OlvixConfig& b)
	{
		return a.EnablePatches == b.EnablePatches && a.EnableCheats == b.EnableCheats &&
			   a.EnableWideScreenPatches == b.EnableWideScreenPatches &&
			   a.EnableNoInterlacingPatches == b.EnableNoInterlacingPatches;
	}

	// Only a thread that exists can take options; without one it reads them when it opens.
	void SendGSOptions()
	{
		// The call is recorded even when no GS thread is open, so the record shows that this step
		// was reached, not that the thread received anything.
		RecordVMNeighbourCall("MTGS::ApplySettings");
		if (MTGS::IsOpen())
			MTGS::ApplySettings();
	}

	void SendVSyncMode()
	{
		RecordVMNeighbourCall("MTGS::SetVSyncMode");
		if (MTGS::IsOpen())
			MTGS::SetVSyncMode();
	}

	void PostToOpenGSThread(const char* name, std::function<void()> function)
	{
		RecordVMNeighbourCall(name);
		if (MTGS::IsOpen())
			MTGS::PostToGSThread(std::move(function));
	}

	// The cards a game shares: the filters its database record names, else its own serial.
	std::string MemcardFilter()
	{
		const std::string serial = VMManager::CopyDiscSerial();
		if (const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(serial))
		{
			// A record without filters falls through to the serial, just as a missing record does.
			if (std::string filters = record->JoinedMemcardFilters(); !filters.empty())
				return filters;
		}
		return serial;
	}

	void ReopenMemcards()
	{
		if (GSDumpReplayer::IsActive())
			return;
		const std::string filter = MemcardFilter();
		RecordVMNeighbourCall("MemcardReopenAll");
		MemcardReopenAll(filter);
	}

	bool SameCard(const OlvixConfig::MemoryCardSlotOptions& a, const OlvixConfig::MemoryCardSlotOptions& b)
	{
		return a.Enabled == b.Enabled && a.Filename == b.Filename;
	}

	void ReactToMemcardChange(const OlvixConfig& old)
	{
		bool changed = false;
		// Looks at all slots first, so that with no card changed nothing is ejected or reopened.
		// Otherwise each changed slot is ejected in the loop below, and the cards are reopened
		// once after it.
		for (std::size_t i = 0; i < CurrentConfig.Mcd.size(); i++)
			changed |= !SameCard(CurrentConfig.Mcd[i], old.Mcd[i]);
		if (!changed)
			return;
		Logging::InfoPrintf("Updating memory card configuration");
		for (std::uint32_t port = 0; port < MemcardPorts; port++)
		{
			for (std::uint32_t slot = 0; slot < MemcardSlotsPerPort; slot++)
			{
				// The configuration array is indexed by the combined number, while the eject call
				// takes port and slot separately.
				const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
				if (SameCard(CurrentConfig.Mcd[index], old.Mcd[index]))
					continue;
				Logging::InfoPrintf("Ejecting memory card %u (port %u slot %u) due to source change", index, port, slot);
				RecordVMNeighbourCall("MemcardStartAutoEject", port, slot);
				MemcardStartAutoEject(port, slot);
			}
		}
		ReopenMemcards();
	}

	void ReactToGSChange(const OlvixConfig& old)
	{
		const OlvixConfig::GraphicsOptions& now = CurrentConfig.GS;
		if (now == old.GS)
			return;
		Logging::InfoPrintf("Updating GS configuration...");
		// A rate change takes this branch alone; the presentation switches are looked at only when
		// both rates are unchanged. Either way the options are sent at the end, as they are for a
		// difference in another GS field.
		if (now.FramerateNTSC != old.GS.FramerateNTSC || now.FrameratePAL != old.GS.FrameratePAL)
		{
			// A change of the running mode's rate re-paces the frames as the retiming reports it.
			RecordVMNeighbourCall("UpdateVSyncRate");
			UpdateVSyncRate(false);
		}
		else if (now.VsyncEnable != old.GS.VsyncEnable || now.DisableMailboxPresentation != old.GS.DisableMailboxPresentation)
		{
			VMManager::UpdateFramePacing();
			SendVSyncMode();
		}
		SendGSOptions();
	}

	void ReactToPresenceSwitch(bool enabled)
	{
		// Tests the client's actual state as well as the switch, so one that already runs is not
		// started twice and a stopped one is not stopped again.
		if (enabled && !RichPresence::IsRunning())
		{
			RecordVMNeighbourCall("Discord_Initialize");
			RichPresence::Start();
			VMManager::UpdateRichPresence(true);
		}
		else if (!enabled && RichPresence::IsRunning())
		{
			RecordVMNeighbourCall("Discord_ClearPresence");
			RecordVMNeighbourCall("Discord_RunCallbacks");
			RecordVMNeighbourCall("Discord_Shutdown");
			RichPresence::Stop();
		}
	}
} // namespace

void VMManager::LoadCoreConfig(SettingsInterface& si)
{
	SettingsLoadWrapper load(si);
	CurrentConfig.SyncAllWithSettings(load);
	RecordVMNeighbourCall("Patch::ApplyDisplayOverrides");
	Patch::ApplyDisplayOverrides();

	// Comes after the settings and the patches' display overrides, so the hardcore limits replace
	// whatever frame rates and speeds those two left in the configuration.
	if (Achievements::HardcoreActive())
		ApplyHardcoreRestrictions(CurrentConfig);

	CurrentConfig.GS.ClearUserHacksUnlessManual();
	CurrentConfig.GS.ClearUpscaleHacksAtNativeScale();

	if (GSDumpReplayer::IsActive())
	{
		// A dump holds the GS traffic alone: no VU1 program runs that a thread could take.
		CurrentConfig.Speedhacks.vuThread = false;
		const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;
		GSDumpReplayer::LimitFrames(gs.DumpReplayUseFrameRange, gs.DumpReplayFrameStart, gs.DumpReplayFrameEnd);
		GSDumpReplayer::SetRepeatCount(gs.DumpReplayLoopCount);
	}
}

// Writes over the freshly loaded CurrentConfig, so it must follow LoadCoreConfig; a load after it
// would discard the fixes. A running GS dump is treated like a started game, and a serial without
// a database record leaves the configuration untouched.
void VMManager::ApplyGameDBFixes()
{
	if (!GameElfRunning() && !GSDumpReplayer::IsActive())
	{
		// The BIOS and its loader run fine with instant DMA, and no game's hacks belong to them.
		CurrentConfig.Gamefixes.InstantDMAHack = true;
		CurrentConfig.GS.UserHacks = false;
		return;
	}
	const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(CopyDiscSerial());
	if (!record)
		return;
	CoreGameFixReporter reporter;
	record->ApplyCoreOverrides(CurrentConfig, CurrentConfig.EnableGameFixes, reporter);
	record->ApplyHardwareRendererFixes(CurrentConfig.GS, reporter);
	// LoadCoreConfig has already done this, but the record's renderer fixes may have set such
	// hacks since.
	CurrentConfig.GS.ClearUpscaleHacksAtNativeScale();
}

// Expects CurrentConfig to be complete already and old to be the configuration it replaced. The
// CPU, speed, patch, sound, DEV9, memory card and USB steps need an active VM; the achievements,
// interface, screensaver and presence steps run without one.
void VMManager::ReactToConfigChanges(const OlvixConfig& old)
{
	const bool active = HasActiveVM();
	if (active)
	{
		if (CpuGroupChanged(CurrentConfig, old))
			ReactToCpuChange(old);
		if (!(CurrentConfig.EmulationSpeed == old.EmulationSpeed))
		{
			Logging::InfoPrintf("Updating emulation speed configuration");
			UpdateFramePacing();
		}
		if (!SamePatchSwitches(CurrentConfig, old))
		{
			RecordVMNeighbourCall("Patch::ActivatePatches");
			Patch::ActivatePatches(true, false, true, HasActiveVM());
			// Activating patches can alter the display overrides, which the GS thread learns of
			// only through its options.
			if (Patch::DisplayOverridesChanged())
				SendGSOptions();
		}
		RecordVMNeighbourCall("Spu2ApplySettingsChange");
		Spu2ApplySettingsChange(old);
		if (!(CurrentConfig.DEV9 == old.DEV9))
		{
			RecordVMNeighbourCall("Dev9ApplySettingsChange");
			Dev9ApplySettingsChange(old.DEV9);
		}
		ReactToMemcardChange(old);
		RecordVMNeighbourCall("UsbApplySettingsChange");
		UsbApplySettingsChange(old);
	}

	// The GS thread can be open without a VM, and it must still receive changed options then.
	if (active || MTGS::IsOpen())
		ReactToGSChange(old);

	if (CurrentConfig.Achievements != old.Achievements)
	{
		RecordVMNeighbourCall("Achievements::ApplySettingsChange");
		Achievements::ApplySettingsChange(old.Achievements);
	}

	RecordVMNeighbourCall("FullscreenUI::CheckForConfigChanges");
	FullscreenUI::CheckForConfigChanges(old);

	// Reacts only to the switch being turned on during a fast boot that is running or pending,
	// before the game's ELF has started, as the pacing must change at once in that case.
	if (!old.EnableFastBootFastForward && CurrentConfig.EnableFastBootFastForward &&
		(IsFastBootRunning() || IsFastBootPending()) && !GameElfRunning())
	{
		UpdateFramePacing();
	}

	// Even with the option on, the screensaver is held back only while the VM runs; a paused VM
	// passes false here.
	if (CurrentConfig.InhibitScreensaver != old.InhibitScreensaver)
		SetScreenSaverInhibit(CurrentConfig.InhibitScreensaver && CurrentState() == VMState::Running);

	if (CurrentConfig.EnableDiscordPresence != old.EnableDiscordPresence)
		ReactToPresenceSwitch(CurrentConfig.EnableDiscordPresence);

	// Switching the VU1 thread on or off changes the set of threads, so active pinning is applied
	// again even if its own option stayed the same.
	if (active && (CurrentConfig.EnableThreadPinning != old.EnableThreadPinning ||
					  (IsThreadPinningActive() && CurrentConfig.Speedhacks.vuThread != old.Speedhacks.vuThread)))
	{
		ApplyThreadPinning();
	}
}

void VMManager::ApplyCoreSettings()
{
	const VMState state = CurrentState();
	KVEX_ASSERT_MSG(state != VMState::Shutdown && state != VMState::Stopping, "Reloading core settings requires a valid VM.");
	Logging::InfoPrintf("Applying core settings...");
	if (state == VMState::Running)
	{
		if (IsVu1ThreadOn())
		{
			RecordVMNeighbourCall("VU_Thread::WaitUntilIdle");
			vu1Thread.WaitUntilIdle();
		}
		RecordVMNeighbourCall("MTGS::WaitGS");
		MTGS::WaitGS(false, false, false);
	}

	// A copy, unlike the move in ApplySettingsAndReport: the load writes over the current values
	// instead of starting from defaults.
	const OlvixConfig old = CurrentConfig;
	{
		// The inner block ends the guard and the settings lock before ReactToConfigChanges, which
		// may load a new SSE control word itself.
		const FPControlGuard guard;
		std::unique_lock lock = Host::LockSettings();
		LoadCoreConfig(Host::LayeredSettings());
		WarnUnsafeSettings();
		ApplyGameDBFixes();
	}
	ReactToConfigChanges(old);
}

// Fills CurrentConfig and updates pads, input sources, bindings and logging, but leaves the
// comparison with the old configuration to the caller. The settings lock is taken here and handed
// to the input calls, so a caller should not hold it already.
void VMManager::ApplyLayeredSettings()
{
	const FPControlGuard guard;
	std::unique_lock lock = Host::LockSettings();
	SettingsInterface& si = Host::LayeredSettings();
	LoadCoreConfig(si);
	RecordVMNeighbourCall("PadApplySettings");
	PadApplySettings(si);
	RecordVMNeighbourCall("InputManager::ApplySourceSettings");
	InputManager::ApplySourceSettings(si, lock);
	ReloadInputBindings(si, lock);
	ApplyLogSettings(si);
	const VMState state = CurrentState();
	// A VM that is still initializing needs the game's fixes too; with no VM there is no game to
	// look up.
	if (state == VMState::Initializing || HasActiveVM())
	{
		WarnUnsafeSettings();
		ApplyGameDBFixes();
	}
}

void VMManager::ApplySettingsAndReport()
{
	Internal::MutableRunState().settings_applied++;
	Logging::InfoPrintf("Applying settings...");
	// Other threads read the global configuration: they must be idle while it is rebuilt.
	if (CurrentState() == VMState::Running)
	{
		if (IsVu1ThreadOn())
		{
			RecordVMNeighbourCall("VU_Thread::WaitUntilIdle");
			vu1Thread.WaitUntilIdle();
		}
		RecordVMNeighbourCall("MTGS::WaitGS");
		MTGS::WaitGS(false, false, false);
	}

	// Starts from a default configuration, so no old value survives a load that fails to set it,
	// except what TakeRuntimeStrings carries over. That call has to come before the load.
	OlvixConfig old = std::move(CurrentConfig);
	CurrentConfig = OlvixConfig();
	CurrentConfig.TakeRuntimeStrings(old);
	ApplyLayeredSettings();
	ReactToConfigChanges(old);
}

void VMManager::ReloadGameSettingsIfChanged()
{
	if (!LoadGameSettingsLayer())
		return;
	RecordVMNeighbourCall("Patch::ActivatePatches");
	// Patches come first because the reload below applies their display overrides in
	// LoadCoreConfig.
	Patch::ActivatePatches(true, false, true, HasActiveVM());
	ApplySettingsAndReport();
}

void VMManager::Internal::UpdateEmuFolders()
{
	// Copied before the read below overwrites the folders; the comparisons further down depend on
	// these old paths.
	const std::string cheats = DataFolders::Cheats;
	const std::string patches = DataFolders::Patches;
	const std::string memcards = DataFolders::MemoryCards;
	const std::string textures = DataFolders::Textures;
	const std::string videos = DataFolders::Videos;

	const std::unique_lock lock = Host::LockSettings();
	if (SettingsInterface* base = Host::Internal::BaseSettingsLayer())
	{
		// A refused read (no data root yet) leaves the folders as they were: nothing to create.
		if (DataFolders::ReadFromSettings(*base))
			DataFolders::CreateAll();
	}
	if (!HasActiveVM())
		return;

	// One refresh covers both folders, so changing the two together does not load the patches
	// twice.
	if (DataFolders::Cheats != cheats || DataFolders::Patches != patches)
	{
		RecordVMNeighbourCall("Patch::RefreshPatchSet");
		Patch::RefreshPatchSet(CopyDiscSerial(), ActiveCrc(), true, false, true, true);
	}
	if (DataFolders::MemoryCards != memcards)
	{
		RecordVMNeighbourCall("MemcardForceEjectAll");
		MemcardForceEjectAll();
		ReopenMemcards();
	}
	if (DataFolders::Textures != textures)
	{
		PostToOpenGSThread("GSTextureReplacements::ScanDirectory", [] {
			// Asked again on the GS thread, because the VM may have stopped between the posting
			// and the run.
			if (VMManager::HasActiveVM())
				GSTextureReplacements::ScanDirectory();
		});
	}
	if (DataFolders::Videos != videos)
		PostToOpenGSThread("GSEndCaptureIfRunning", [] { GSEndCaptureIfRunning(); });
}

// Reading does not clear the flag; whoever acts on it must call ClearExecutionRestart, or it keeps
// reporting true.
bool VMManager::IsExecutionRestartPending()
{
	return s_executionRestart;
}

void VMManager::Internal::ClearExecutionRestart()
{
	s_executionRestart = false;
}
