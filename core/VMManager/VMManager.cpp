/*
 * Holds the virtual machine's boot state, run state and game information in file-wide variables
 * and gives the rest of the program access to them. Disc and title queries copy strings out under
 * one recursive lock, while the state, speed and active-ELF queries read without it. A change of
 * state goes through one function, which stores the new state first and then brings the other
 * threads, the sound, the achievements, the screen saver and the clocks into line with it. The
 * remaining functions reset the CPU engines, rebuild the input bindings and forget the running
 * ELF.
 */
#include "core/VMManager/VMManager.h"

#include "common/Error.h"
#include "common/FPControl.h"
#include "common/Logging.h"
#include "common/Timer.h"
#include "common/Path.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/MTGS.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/Recording/InputRecording.h"
#include "core/VIF/VifHashBucket.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"
#include "core/x86/microVU/microVU.h"

#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/Input/InputManager.h"
#include "core/SPU2/Spu2.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VMManager/VMSettings.h"
#include "core/VMManager/VMInfo.h"
#include "core/Achievements/Achievements.h"

#include <bit>
#include <fmt/format.h>
#include <mutex>

namespace
{
	VMManager::BootState s_bootState = {};
	// No ELF runs: matches no block key.
	constexpr std::uint32_t NO_ELF_ENTRY_POINT = 0xFFFFFFFF;

	// The VM information lock and what it guards. Recursive: the disc tracking reads the
	// information while it holds the lock to change it.
	std::recursive_mutex s_infoMutex;
	// The Copy functions read this under s_infoMutex; ActiveCrc and ActiveElfPath read their two
	// fields without it.
	VMManager::GameInfo s_gameInfo = {};
	VMManager::RunState s_runState;
	// While this is null, RunInputBindingRebuild calls the input manager's own rebuild.
	VMManager::InputBindingRebuild s_inputBindingRebuild = nullptr;
} // namespace

std::uint8_t VMManager::BreakAtEntryRequest = 0;

float VMManager::GuestFrameRate()
{
	return static_cast<float>(GetVideoModeRefreshRate());
}

bool VMManager::HasGameElfStarted()
{
	return s_bootState.game_elf_started;
}

std::uint32_t VMManager::ActiveElfEntryPoint()
{
	return s_bootState.elf_entry_point;
}

bool VMManager::IsFastBootRunning()
{
	return s_bootState.fast_boot_running;
}

bool VMManager::IsFastBootPending()
{
	return s_bootState.fast_boot_pending;
}

// Returns the live string, not a copy: a later SetBootElfOverride changes what the caller sees, so
// copy it to keep it.
const std::string& VMManager::BootElfOverrideRef()
{
	return s_bootState.elf_override;
}

VMManager::BootState& VMManager::BootStateForTest()
{
	return s_bootState;
}

// The lock is held for as long as the caller keeps the returned object. The mutex is recursive, so
// the same thread may still call the Copy functions meanwhile.
std::unique_lock<std::recursive_mutex> VMManager::Internal::LockGameInfo()
{
	return std::unique_lock(s_infoMutex);
}

VMManager::GameInfo& VMManager::Internal::GameInfoRef()
{
	return s_gameInfo;
}

std::string VMManager::CopyDiscSerial()
{
	std::lock_guard lock(s_infoMutex);
	return s_gameInfo.serial;
}

// The path comes from the disc source and not from s_gameInfo; the lock is held across both the
// type query and the path lookup.
std::string VMManager::CopyDiscPath()
{
	std::lock_guard lock(s_infoMutex);
	return CdvdSourcePathFor(CdvdCurrentSourceType());
}

std::string VMManager::CopyDiscElfName()
{
	std::lock_guard lock(s_infoMutex);
	return s_gameInfo.elf_name;
}

std::string VMManager::CopyDiscVersion()
{
	std::lock_guard lock(s_infoMutex);
	return s_gameInfo.version;
}

// Works on a copy, so the stored title never changes. With title "ABC DEF", search "ABC" and
// replacement "XY" the result is "XY DEF". An empty search text is skipped because find would
// match it at position 0 and put the replacement in front of the title.
std::string VMManager::CopyGameTitle(bool preferEnglish)
{
	std::lock_guard lock(s_infoMutex);
	std::string title = s_gameInfo.title;
	const std::string& search = s_gameInfo.english_title_search;
	if (preferEnglish && !search.empty() && search.size() <= title.size())
	{
		if (const std::size_t at = title.find(search); at != std::string::npos)
			title.replace(at, search.size(), s_gameInfo.english_title_replacement);
	}
	return title;
}

std::string VMManager::SerialForGameSettings()
{
	std::lock_guard lock(s_infoMutex);
	// An ELF booted in place of the disc's is another program: the disc's settings do not apply.
	if (!s_bootState.elf_override.empty())
		return {};
	return s_gameInfo.serial;
}

std::uint32_t VMManager::ActiveCrc()
{
	return s_gameInfo.active_crc;
}

// The reference points into s_gameInfo and follows each change of the running ELF; copy it before
// anything that may switch ELFs.
const std::string& VMManager::ActiveElfPath()
{
	return s_gameInfo.active_elf_path;
}

std::uint32_t VMManager::DiscCrc()
{
	std::lock_guard lock(s_infoMutex);
	return s_gameInfo.crc;
}

std::string VMManager::GetDiscRegion()
{
	std::lock_guard lock(s_infoMutex);
	return s_gameInfo.region;
}

void VMManager::SetGameInfoForTest(const GameInfo& info)
{
	std::lock_guard lock(s_infoMutex);
	s_gameInfo = info;
}

VMState VMManager::CurrentState()
{
	return s_runState.state;
}

bool VMManager::HasActiveVM()
{
	// Read once, so the three comparisons judge the same value even if another thread's view of
	// the state changes between them. Initializing and Stopping count as no machine.
	const VMState state = s_runState.state;
	return state == VMState::Running || state == VMState::Paused || state == VMState::Resetting;
}

float VMManager::TargetSpeed()
{
	return s_runState.target_speed;
}

bool VMManager::IsTargetSpeedSyncedToHost()
{
	return s_runState.target_speed_synced_to_host;
}

bool VMManager::IsFrameLimiterOff()
{
	return s_runState.frame_limiter_off;
}

namespace
{
	// Linux has no system timer period to raise: the request always succeeds, so the flag only
	// mirrors the Running state.
	bool RaiseTimerPeriod()
	{
		return true;
	}

	// The flag changes only when the host accepts the request, so a failed one is tried again at
	// the next call. Only a failure to inhibit is logged; a failure to release is silent.
	void ApplyScreenSaverInhibit(bool desired)
	{
		VMManager::RunState& run = s_runState;
		if (desired == run.screen_saver_inhibited)
			return;
		RecordVMNeighbourCall("SystemInfo::KeepDisplayAwake", desired);
		if (SystemInfo::KeepDisplayAwake(desired))
			run.screen_saver_inhibited = desired;
		else if (desired)
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Default, "Failed to inhibit screen saver.");
	}
} // namespace

void VMManager::SetScreenSaverInhibit(bool inhibit)
{
	ApplyScreenSaverInhibit(inhibit);
}

void VMManager::ChangeState(VMState state)
{
	RunState& run = s_runState;
	const bool running = state == VMState::Running;
	if (running != run.timer_raised)
		run.timer_raised = running ? RaiseTimerPeriod() : false;

	// Must be read before the store below: the later branches depend on which state is being left.
	const VMState previous = run.state;
	run.state = state;

	// Stopping ends here whatever the previous state was, so resume_stamp and running_ticks stay
	// as they are and a span still running is not added.
	if (state == VMState::Stopping)
	{
		// A stop from Paused keeps the pause's effects: the sound stays paused.
		if (previous == VMState::Running && ActiveEECpuProvider)
		{
			RecordVMNeighbourCall("CpuProvider::ExitExecution");
			ActiveEECpuProvider->ExitExecution();
		}
		return;
	}
	// Changes with Paused on neither side, such as Running to Resetting, need nothing more.
	// Leaving Paused for any state but Stopping takes the resume path below.
	if (state != VMState::Paused && previous != VMState::Paused)
		return;

	const bool paused = state == VMState::Paused;
	if (paused)
	{
		if (IsVu1ThreadOn())
		{
			RecordVMNeighbourCall("VU_Thread::WaitUntilIdle");
			vu1Thread.WaitUntilIdle();
		}
		RecordVMNeighbourCall("MTGS::WaitGS");
		MTGS::WaitGS(false, false, false);
		RecordVMNeighbourCall("InputManager::StopAllMotors");
		InputManager::StopAllMotors();
	}
	else
	{
		RecordVMNeighbourCall("PerfMetrics::Restart");
		PerfMetrics::Restart();
		// Moves the pacer's time base to now, so the time spent paused does not count as elapsed
		// frame time.
		run.frame_pacer_base = SystemInfo::CounterNow();
	}
	RecordVMNeighbourCall("Spu2SetStreamPaused", paused);
	Spu2SetStreamPaused(paused);
	RecordVMNeighbourCall("Achievements::NotifyPaused", paused);
	Achievements::NotifyPaused(paused);
	ApplyScreenSaverInhibit(CurrentConfig.InhibitScreensaver && !paused);

	const std::uint64_t now = Stopwatch::NowTicks();
	if (paused)
	{
		// A pause without a resume before it (a boot leaves the machine paused) adds nothing.
		if (run.resume_stamp != 0)
			run.running_ticks += now - run.resume_stamp;
		// Zero marks the span as already counted. Resumed at tick 1000 and paused at 1600, the
		// machine gains 600 ticks; a second pause in a row finds 0 and adds nothing.
		run.resume_stamp = 0;
	}
	else
	{
		RecordVMNeighbourCall("FullscreenUI::OnVMResumed");
		FullscreenUI::OnVMResumed();
		run.resume_stamp = now;
	}
}

// An engine pointer that is still null is skipped, so this can run before every engine has been
// chosen.
void VMManager::ClearCpuProviderState()
{
	if (ActiveEECpuProvider)
		ActiveEECpuProvider->Reset();
	if (ActiveIopCpu)
		ActiveIopCpu->Reset();
	// The EE recompiler compiles VU0 macro code through the VU0 recompiler even while VU0's own
	// programs are interpreted.
	const OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
	if (recompiler.EnableEE && !recompiler.EnableVU0)
		CpuMicroVU0.ResetRecompiler();
	if (CpuVU0)
		CpuVU0->Reset();
	if (CpuVU1)
		CpuVU1->Reset();
	HashBucket::reset(0);
	HashBucket::reset(1);
}

VMManager::RunState& VMManager::RunStateForTest()
{
	return s_runState;
}

void VMManager::RegisterInputBindingRebuild(InputBindingRebuild rebuild)
{
	s_inputBindingRebuild = rebuild;
}

// Without force and without a machine it returns before taking the settings lock. Otherwise the
// lock is held before the layered settings are fetched and is handed on to the rebuild.
void VMManager::ReloadInputBindingsLocked(bool force)
{
	if (!force && !HasActiveVM())
		return;
	const FPControlGuard guard;
	std::unique_lock lock = Host::LockSettings();
	ReloadInputBindings(Host::LayeredSettings(), lock);
}

// A registered replacement gets none of the arguments; they matter only to the input manager's
// rebuild.
void VMManager::Internal::RunInputBindingRebuild(SettingsInterface& si, SettingsInterface& binding_si,
	SettingsInterface& hotkey_si, bool binding_si_is_plain, bool hotkey_si_is_plain)
{
	if (s_inputBindingRebuild)
		s_inputBindingRebuild();
	else
		InputManager::RebuildAllBindings(si, binding_si, hotkey_si, binding_si_is_plain, hotkey_si_is_plain);
}

void VMManager::OnVSyncRateChanged()
{
	RecordEENeighbourCall("VMManager::OnVSyncRateChanged");
	// The guest switched between field rates (NTSC, PAL, progressive): the frame period and
	// whether the host's refresh can time the frames follow the new rate.
	UpdateFramePacing();
}

// Storing a state through this reference skips everything ChangeState does: no thread is drained,
// no clock is updated and nobody is told.
VMManager::RunState& VMManager::Internal::MutableRunState()
{
	return s_runState;
}

VMManager::BootState& VMManager::Internal::MutableBootState()
{
	return s_bootState;
}

// What the boot chooses and the shutdown forgets.
void VMManager::Internal::SetBootElfOverride(std::string path)
{
	// SerialForGameSettings reads the override under this same lock, so it never sees a half-moved
	// string.
	std::lock_guard lock(s_infoMutex);
	s_bootState.elf_override = std::move(path);
}

void VMManager::Internal::SetFastBootRequested(bool requested)
{
	s_bootState.fast_boot_pending = requested;
}

// CRC 0 and an empty path stand for no running ELF. The entry point is set separately because
// RestoreActiveElf takes only the CRC, the path and the reached flag.
void VMManager::Internal::ForgetActiveElf()
{
	RestoreActiveElf(0, {}, false);
	s_bootState.elf_entry_point = NO_ELF_ENTRY_POINT;
}

void VMManager::Internal::ForgetRunningElf()
{
	SetBootElfOverride({});
	SetGameSettingsOverride({});
	ForgetActiveElf();
}
