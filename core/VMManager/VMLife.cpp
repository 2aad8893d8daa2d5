// The machine's life after the boot: shutdown with its resume state, reset, pause and resume,
// and the CPU side's work at each vertical blank.

#include "core/VMManager/VMManager.h"

#include "common/FPControl.h"
#include "common/Logging.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/Nvram.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/R5900.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/IOP/IopHostFs.h"
#include "core/Input/InputManager.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/MacroButton.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/Presence/RichPresenceClient.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMDevices.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VMManager/VMSettings.h"
#include "core/VU/VUThread.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <xmmintrin.h>

namespace
{
	constexpr const char* TranslationContext = "VMManager";
	constexpr std::string_view IconWarning = "\xef\x81\xb1"; // U+F071
	constexpr float ResetRefusedSeconds = 10.0f;
	constexpr float ResumeStateFailureSeconds = 2.5f;

	// Set by BootVM to the thread that called it.
	Threading::ThreadRef s_cpuThread;
	// Frames left to run before the machine pauses itself; zero means no frame advance is under
	// way.
	std::uint32_t s_frameAdvance = 0;
	VMManager::PauseRequestRecord s_pauseRequests = {};

	using VMManager::Internal::RecordCall;

	// VU1 can still send work to the GS while its thread is busy, so it is drained first; the
	// other order could leave new commands queued behind the wait.
	void WaitForVuAndGs(bool syncRegisters)
	{
		if (IsVu1ThreadOn())
		{
			RecordCall("VU_Thread::WaitUntilIdle");
			vu1Thread.WaitUntilIdle();
		}
		RecordCall("MTGS::WaitGS", syncRegisters);
		MTGS::WaitGS(syncRegisters);
	}

	// To the nearest second: 90.4 s gives 90 and 90.5 s gives 91.
	std::uint64_t RoundedSeconds(std::uint64_t ticks)
	{
		// std::llround rounds halves away from zero.
		return static_cast<std::uint64_t>(std::llround(Stopwatch::TicksToSeconds(ticks)));
	}

	// The running time of the machine so far, including the current run.
	std::uint64_t RunningTicks()
	{
		const VMManager::RunState& run = VMManager::Internal::MutableRunState();
		std::uint64_t ticks = run.running_ticks;
		// A zero stamp means no run is in progress, so only the ticks gathered from earlier runs
		// count.
		if (run.resume_stamp != 0)
			ticks += Stopwatch::NowTicks() - run.resume_stamp;
		return ticks;
	}
} // namespace

bool VMManager::Internal::GsOpenAtBoot = false;

std::uint32_t VMManager::Internal::RecordCall(std::string_view name, std::uint32_t a, std::uint32_t b)
{
	return RecordVMNeighbourCall(name, a, b);
}

std::string VMManager::Internal::Translate(std::string_view message)
{
	return std::string(Host::TranslatedView(TranslationContext, message));
}

void VMManager::Internal::SetCpuThread(Threading::ThreadRef thread)
{
	s_cpuThread = std::move(thread);
}

const Threading::ThreadRef& VMManager::CpuThreadRef()
{
	return s_cpuThread;
}

void VMManager::SetFrameAdvanceCounter(std::uint32_t frames)
{
	s_frameAdvance = frames;
}

std::uint32_t VMManager::FrameAdvanceCounter()
{
	return s_frameAdvance;
}

// Tells the achievements, the fullscreen interface and the presence that no game is running, with
// zero and empty values for its details. Used after a failed boot and at shutdown, in both cases
// once the game information is cleared.
void VMManager::Internal::AnnounceNoGame()
{
	RecordCall("Achievements::OnGameChanged", 0, 0);
	Achievements::OnGameChanged(0, 0);
	RecordCall("FullscreenUI::GameChanged");
	FullscreenUI::GameChanged({}, {}, {}, 0, 0);
	UpdateRichPresence(true);
}

// Hands over the time since the last call and starts counting afresh, so no second is credited
// twice. A machine that is still running gets a new stamp; a paused one keeps its zero.
void VMManager::Internal::AddPlayedTime(std::string_view serial)
{
	RunState& run = Internal::MutableRunState();
	const std::uint64_t ticks = RunningTicks();
	run.running_ticks = 0;
	if (run.resume_stamp != 0)
		run.resume_stamp = Stopwatch::NowTicks();
	const std::uint64_t seconds = RoundedSeconds(ticks);
	const std::int64_t now = std::time(nullptr);
	RecordCall("GameList::AddPlayedSeconds", static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(seconds));
	Devices().gameListAddPlayedSeconds(std::string(serial), now, seconds);
}

// Given to WriteStateFile as its failure callback, so a resume state that could not be written
// still reaches the user on screen.
void VMManager::Internal::ReportResumeStateFailure(const std::string& message)
{
	Host::QueueIconOSDMessage("SaveResumeState", IconWarning,
		fmt::format(fmt::runtime(Translate("Failed to save resume state: {}")), message), ResumeStateFailureSeconds);
}

std::uint64_t VMManager::RunningTimeSeconds()
{
	return RoundedSeconds(RunningTicks());
}

std::uint64_t VMManager::SessionPlayedSeconds()
{
	// The running ticks count from the boot until the played time is recorded at the shutdown.
	return RunningTimeSeconds();
}

// Anything but Running counts as interrupted, Paused and Resetting included, and so does a restart
// that is still pending.
bool VMManager::IsExecutionInterrupted()
{
	return CurrentState() != VMState::Running || IsExecutionRestartPending();
}

bool VMManager::IsCpuExitPending()
{
	RecordEENeighbourCall("VMManager::IsCpuExitPending");
	return IsExecutionInterrupted();
}

// Closes a fully booted machine; a boot that stopped halfway is closed by Undo in the boot path
// instead. The order matters: the state, the recording and the played time are dealt with while
// the game is still known, then the game is forgotten, then the devices close.
void VMManager::Shutdown(bool saveResumeState)
{
	RunState& run = Internal::MutableRunState();
	run.state = VMState::Stopping;
	run.timer_raised = false;

	// The resume state must not be taken, nor a device closed, while VU1 or the GS is still
	// working.
	WaitForVuAndGs(true);

	// Kept in a local because the replay is stopped near the end, and both the played time and the
	// NVRAM depend on the answer.
	const bool replaying = GSDumpReplayer::IsActive();
	if (saveResumeState && !replaying)
	{
		// Slot -1 stands for the resume state. An empty name means there is nowhere to put it, and
		// the shutdown goes on without one.
		const std::string path = SlotFileName(CopyDiscSerial(), DiscCrc(), -1);
		if (!path.empty())
		{
			RecordCall("VMManager::WriteStateFile");
			WriteStateFile(path, -1, true, false, Internal::ReportResumeStateFailure);
		}
	}

	if (InputRecording::IsRunning())
	{
		RecordCall("InputRecording::stop");
		g_InputRecording.stop();
	}

	if (!replaying)
	{
		// The serial is copied before ClearGameInfo below; without a serial there is nothing to
		// credit the time to, and it is dropped.
		const std::string serial = CopyDiscSerial();
		if (!serial.empty())
			Internal::AddPlayedTime(serial);
	}

	Internal::ForgetRunningElf();
	RecordCall("CdvdClearSourcePaths");
	CdvdClearSourcePaths();
	RecordCall("VMManager::ClearGameInfo");
	ClearGameInfo();
	Internal::AnnounceNoGame();

	Internal::SetFastBootRequested(false);
	RecordCall("VMManager::LoadGameSettingsLayer");
	LoadGameSettingsLayer();
	// Undoes the control word the boot loaded for the emulated FPU, so host code on this thread
	// gets its usual rounding and exception settings back.
	_mm_setcsr(FPControlGuard::DefaultSseControl);

	const VMDevices& devices = Devices();
	RecordCall("Patch::ClearAll");
	Patch::ClearAll();
	RecordCall("CloseAllHleHostHandles");
	CloseAllHleHostHandles();
	RecordCall("vtlb_ClearFastmem");
	vtlb_ClearFastmem();
	RecordCall("UsbShutdownDevices");
	devices.usbShutdown();
	RecordCall("Spu2DestroyOutputStream");
	devices.spu2DestroyStream();
	RecordCall("PadShutdownAll");
	devices.padShutdown();
	RecordCall("MemcardClearBusy");
	MemcardClearBusy();
	RecordCall("DEV9close");
	devices.dev9Close();
	RecordCall("CdvdCloseSource");
	devices.cdvdClose();
	RecordCall("FireWireShutdown");
	devices.fireWireShutdown();
	RecordCall("MemcardShutdownFiles");
	devices.memcardShutdownFiles();

	// A GS that was open before the boot outlives the machine: its queue is drained and it is
	// reset, ready for the next one. A thread the boot started itself is closed.
	if (Internal::GsOpenAtBoot)
	{
		RecordCall("MTGS::WaitGS", 0);
		MTGS::WaitGS(false);
		RecordCall("MTGS::ResetGS", 1);
		MTGS::ResetGS(true);
		RecordCall("MTGS::GameChanged");
		MTGS::GameChanged();
	}
	else
	{
		RecordCall("MTGS::CloseThread");
		devices.gsClose();
	}

	RecordCall("DEV9shutdown");
	devices.dev9Shutdown();

	// A replay never read the NVRAM at its boot, so it must not write it back here either.
	if (replaying)
	{
		RecordCall("GSDumpReplayer::StopReplay");
		GSDumpReplayer::StopReplay();
	}
	else
	{
		RecordCall("CdvdWriteNvramFile");
		CdvdWriteNvramFile();
	}

	// Released only after the source is closed and the NVRAM written, so nobody else can take the
	// disc drive while this machine still uses it.
	RecordCall("CdvdUnlockAccess");
	CdvdUnlockAccess();
	run.state = VMState::Shutdown;
	// A machine that never ran again after its last resume has no running time left to count.
	run.resume_stamp = 0;
	run.running_ticks = 0;

	RecordCall("FullscreenUI::OnVMDestroyed");
	FullscreenUI::OnVMDestroyed();
	RecordCall("SaveStateSelectorUI::Clear");
	SaveStateSelectorUI::Clear();
	SetScreenSaverInhibit(false);
	ApplyThreadPinning();
	RecordCall("VMManager::ApplyLayeredSettings");
	ApplyLayeredSettings();
}

// True means the reset was accepted, not that it is over: on a running machine PerformReset only
// marks it for later.
bool VMManager::ResetIfSafe()
{
	if (Devices().memcardBusy())
	{
		Host::QueueIconOSDMessage("RequestReset", IconWarning,
			Internal::Translate("The memory card is busy, so the reset operation has been cancelled to prevent data loss."),
			ResetRefusedSeconds);
		return false;
	}
	PerformReset();
	return true;
}

// Works in two stages for a running machine: the first call only sets Resetting, and a second
// call, made in that state, does the work and returns to Running. A paused machine is reset at
// once and stays paused.
void VMManager::PerformReset()
{
	RunState& run = Internal::MutableRunState();
	// The reset rebuilds the CPU state and the memory map, which must not happen underneath code
	// that is still executing. Leaving the Running state makes IsExecutionInterrupted true, so the
	// execution can stop first.
	if (run.state == VMState::Running)
	{
		run.state = VMState::Resetting;
		return;
	}
	const VMDevices& devices = Devices();
	RecordCall("Achievements::AllowSystemReset");
	if (!devices.achievementsAllowReset())
		return;
	// The boot already turned hardcore off for a replay, and this keeps a reset from turning it
	// back on.
	if (!GSDumpReplayer::IsActive())
	{
		RecordCall("Achievements::SyncHardcoreOnBoot", 0);
		if (devices.achievementsSyncHardcore(false))
			ApplySettingsAndReport();
	}

	// The thread has to be idle before its state is cleared, or it would go on working from a
	// queue that is being reset.
	if (IsVu1ThreadOn())
	{
		RecordCall("VU_Thread::WaitUntilIdle");
		vu1Thread.WaitUntilIdle();
	}
	RecordCall("VU_Thread::Reset");
	vu1Thread.Reset();
	// The thread runs before the reset's first command can be queued for it, and only while VU1
	// runs on it.
	if (IsVu1ThreadOn())
		vu1Thread.Open();
	else
		vu1Thread.Close();
	RecordCall("MTGS::WaitGS", 1);
	MTGS::WaitGS();

	// Read before ForgetActiveElf clears it. Zero means no ELF was active, so there is no change
	// to announce.
	const std::uint32_t previousCrc = ActiveCrc();
	Internal::ForgetActiveElf();
	if (previousCrc != 0)
	{
		RecordCall("VMManager::OnElfChanged", 0);
		OnElfChanged(false);
	}

	RecordCall("Achievements::ResetRuntime");
	Achievements::ResetRuntime();
	RecordCall("vtlb_ClearCodePageProtection");
	vtlb_ClearCodePageProtection();
	SetEERamSize(CurrentConfig.Cpu.ExtraMemory);
	RecordCall("VMManager::ClearCpuProviderState");
	ClearCpuProviderState();

	RecordCall("RefreshIntcPageHandler");
	RefreshIntcPageHandler();
	RecordCall("ResetEEMemoryMap");
	ResetEEMemoryMap();
	RecordCall("ResetEECpu");
	ResetEECpu();
	RecordCall("ResetEEHardware");
	ResetEEHardware();

	if (InputRecording::IsRunning())
	{
		RecordCall("InputRecording::HandleReset");
		g_InputRecording.HandleReset();
		InputRecordingControls::PresentFrame();
	}

	// Pacing starts again from now; otherwise the time the reset took would count as lateness to
	// be caught up.
	run.frame_pacer_base = SystemInfo::CounterNow();
	if (run.state == VMState::Resetting)
		run.state = VMState::Running;
}

// Each request is recorded, even when there is no machine to act on, so PauseRequests shows what
// was asked and not what came of it.
void VMManager::PauseOrResume(bool pause)
{
	s_pauseRequests.count++;
	s_pauseRequests.last_pause = pause;
	if (!HasActiveVM())
		return;
	Logging::InfoPrintf(pause ? "(VMManager) Pausing..." : "(VMManager) Resuming...");
	ChangeState(pause ? VMState::Paused : VMState::Running);
}

// Pauses only a running machine, only with the setting on, and only for a device that has
// bindings, so unplugging an unused controller changes nothing.
void VMManager::OnControllerDisconnected(InputBindingKey key, std::string_view identifier)
{
	if (CurrentState() != VMState::Running || !Host::ReadBaseBool("UI", "PauseOnControllerDisconnection", false) ||
		!InputManager::HasBindingsForDevice(key))
		return;
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"(VMManager) Controller {} with bindings was disconnected.", identifier);
	PauseOrResume(true);
}

VMManager::PauseRequestRecord VMManager::PauseRequests()
{
	return s_pauseRequests;
}

void VMManager::OnVSyncCpuSide()
{
	RecordEENeighbourCall("VMManager::OnVSyncCpuSide");
	RecordCall("PadUpdateMacroButtons");
	PadUpdateMacroButtons();
	RecordCall("Patch::ApplyPatchesContinuous");
	Patch::ApplyPatchesContinuous();
	// A counter of 1 pauses at this vertical blank, and a counter of 3 at the third from now. The
	// rest of this function still runs for the frame that pauses.
	if (s_frameAdvance != 0)
	{
		s_frameAdvance--;
		if (s_frameAdvance == 0)
			ChangeState(VMState::Paused);
	}
	RecordCall("Achievements::ProcessFrame");
	Achievements::ProcessFrame();
	if (IsRichPresenceRunning())
	{
		RecordCall("RichPresenceClient::RunCallbacks");
		RichPresence::ActiveClient().RunCallbacks();
	}
}

// Host messages are pumped before the sources are polled, so anything they change already applies
// to this poll.
void VMManager::PollInputCpuSide()
{
	RecordEENeighbourCall("VMManager::PollInputCpuSide");
	Host::PumpMessagesOnCPUThread();
	InputManager::PollAllSources();
	if (!CurrentConfig.EnableRecordingTools)
		return;
	if (InputRecording::IsRunning())
	{
		// Queued actions run before the counter moves on, so they take effect on the frame they
		// were queued for; the end of a replay is then checked against the new count.
		g_InputRecording.RunQueuedFrameActions();
		g_InputRecording.Controls().RunQueuedActions();
		g_InputRecording.AdvanceFrameCounter();
		g_InputRecording.CheckReplayEnd();
	}
	// Called whenever the recording tools are enabled, also while no recording is running.
	g_InputRecording.ProcessPadFrame();
}
