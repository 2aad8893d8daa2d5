#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class GSVSyncMode : std::uint8_t;
class Error;
class SettingsInterface;
union InputBindingKey;
struct HostCpuReport;
enum class CdvdSourceType : std::uint8_t;
namespace Threading
{
	class ThreadRef;
}

// The states of the virtual machine.
enum class VMState : std::uint32_t
{
	Shutdown = 0,
	Initializing = 1,
	Running = 2,
	Paused = 3,
	Resetting = 4,
	Stopping = 5,
};

// The virtual machine's manager: the machine's boot, life and end on the CPU thread that booted
// it, its state and information, settings, pacing and save states. The graphics library's exports
// never boot a machine; the full-screen front end, the hotkeys and PINE do. Pause requests and
// settings applications are also counted for the tests of their callers.
namespace VMManager
{
	// Pauses (true) or resumes (false) a machine that exists; every request is also counted.
	void PauseOrResume(bool pause);
	// An input device left (on the CPU thread, where input is polled): a running machine pauses
	// when "UI"/"PauseOnControllerDisconnection" is set and some binding used the device.
	void OnControllerDisconnected(InputBindingKey key, std::string_view identifier);

	struct PauseRequestRecord
	{
		std::uint32_t count;
		bool last_pause;
	};
	PauseRequestRecord PauseRequests();

	// The guest's vertical refresh rate in its current video mode. Until the EE counters keep the
	// video mode, the NTSC rate the console's clock gives.
	float GuestFrameRate();

	// Boot tracking: whether the booted game's ELF has reached its entry point, which the EE
	// engines stop watching the BIOS loader after; the entry point of the ELF being booted;
	// whether a fast boot (straight to the game, past the BIOS menu) runs.
	bool HasGameElfStarted();
	std::uint32_t ActiveElfEntryPoint();
	// The EE reached the entry point: the game has started.
	void OnEntryPointReached();
	bool IsFastBootRunning();
	// A fast boot was asked for and has not started yet.
	bool IsFastBootPending();

	// The fast boot gives up: the BIOS boots normally.
	void EndFastBoot();
	// The ELF file that replaces the disc's boot file (empty when none).
	const std::string& BootElfOverrideRef();
	// The BIOS loader is about to load this ELF.
	void OnElfLoading(const std::string& path);

	struct BootState
	{
		bool game_elf_started;
		bool fast_boot_running;
		bool fast_boot_pending = false;
		std::uint32_t elf_entry_point;
		std::uint32_t entry_point_reached_calls;
		std::string elf_override = {};
		// What OnElfLoading heard last.
		std::string loading_elf = {};
	};
	// Tests: the boot state, to set up and read back (the VM manager keeps it internally).
	BootState& BootStateForTest();

	// The running game, taken under the VM information lock: the disc serial (empty without a
	// disc), the boot ELF's name, the disc's version, the title (with the English replacement for
	// the first occurrence of its search text when asked for) and the disc's CRC.
	std::string CopyDiscSerial();
	// The path the disc source keeps for its current source type.
	std::string CopyDiscPath();
	std::string CopyDiscElfName();
	std::string CopyDiscVersion();
	std::string CopyGameTitle(bool preferEnglish);
	std::uint32_t DiscCrc();
	std::string GetDiscRegion();
	// The serial that names the game's settings file: none while a boot ELF override is set.
	std::string SerialForGameSettings();
	// The ELF running now (CRC 0 when none); read without the lock.
	std::uint32_t ActiveCrc();
	const std::string& ActiveElfPath();
	// A loaded save state's running ELF: its CRC, path and whether its entry point was reached.
	void RestoreActiveElf(std::uint32_t crc, std::string path, bool entryPointReached);

	// How the GS thread presents: the vertical-sync mode the settings and the frame pacing give,
	// and whether presentation is throttled (always without a machine).
	GSVSyncMode PresentSyncMode();
	bool IsPresentThrottled();

	struct GameInfo
	{
		std::string serial;
		std::string title;
		// A piece of the title and the English text that replaces it.
		std::string english_title_search;
		std::uint32_t crc;
		// "NTSC-U", "PAL", ...; empty without a disc.
		std::string region = {};
		std::string english_title_replacement = {};
		std::string elf_name = {};
		std::string version = {};
		std::uint32_t active_crc = 0;
		std::string active_elf_path = {};
	};
	// Tests: the running game's information, without booting it.
	void SetGameInfoForTest(const GameInfo& info);

	// The machine's state; Shutdown while none exists.
	VMState CurrentState();
	// A machine exists: running, paused or resetting.
	bool HasActiveVM();
	// The speed the frame limiter aims for, as a factor of normal speed; 0 is unlimited.
	float TargetSpeed();
	// The target speed was set to the ratio of host and guest refresh rates (within 0.95-1.05 at
	// a base speed of 1.0); the sound output then takes it as its nominal rate.
	bool IsTargetSpeedSyncedToHost();
	bool IsFrameLimiterOff();

	// The machine's state as one atomic word: the GS, sound, input and PINE threads read it
	// without a lock while the CPU thread changes it. A copy of a run state copies the value.
	class StateWord
	{
	public:
		StateWord(VMState state = VMState::Shutdown) : m_state(state) {}
		StateWord(const StateWord& other) : m_state(other.Get()) {}
		StateWord& operator=(const StateWord& other)
		{
			m_state.store(other.Get(), std::memory_order_release);
			return *this;
		}
		StateWord& operator=(VMState state)
		{
			m_state.store(state, std::memory_order_release);
			return *this;
		}
		operator VMState() const { return Get(); }
		VMState Get() const { return m_state.load(std::memory_order_acquire); }

	private:
		std::atomic<VMState> m_state;
	};

	struct RunState
	{
		StateWord state = VMState::Shutdown;
		float target_speed = 1.0f;
		bool target_speed_synced_to_host = false;
		bool frame_limiter_off = false;
		// How often ApplySettingsAndReport was called.
		std::uint32_t settings_applied = 0;
		// The 1 ms timer period is held; the host keeps the display awake for us.
		bool timer_raised = false;
		bool screen_saver_inhibited = false;
		// Stopwatch ticks at the last resume and summed from each resume to the next pause.
		std::uint64_t resume_stamp = 0;
		std::uint64_t running_ticks = 0;
		// The frame pacer's time base: the performance counter at the last resume.
		std::uint64_t frame_pacer_base = 0;
	};
	// Tests: the run state, to set up and read back (the VM manager keeps it internally).
	RunState& RunStateForTest();

	// Rebuilds the global configuration from the layered settings (the VU1 and GS threads drained
	// first while running) and reacts to what changed; each call is counted in the run state.
	void ApplySettingsAndReport();

	// Tests: replaces the input manager's rebuild of every binding (RebuildAllBindings) that
	// ReloadInputBindings runs; null restores it.
	using InputBindingRebuild = void (*)();
	void RegisterInputBindingRebuild(InputBindingRebuild rebuild);
	// Rebuilds the bindings (ReloadInputBindings) under the settings lock: with force always,
	// otherwise only while a machine exists (running, paused or resetting).
	void ReloadInputBindingsLocked(bool force);

	// The per-game settings file ("<serial>_<CRC>.ini", or "<CRC>.ini" without a serial, in the
	// game settings folder; the override instead while one is set), whether one exists under
	// either name, and an input profile's file in the input profiles folder.
	std::string GameSettingsPath(std::string_view serial, std::uint32_t crc);
	bool HasGameSettingsFile(std::string_view serial, std::uint32_t crc);
	// A profile name is a plain file name: not empty, no separators, no "..", no characters a file
	// name may not hold. The path of any other name is empty.
	bool IsValidInputProfileName(std::string_view name);
	std::string InputProfilePath(std::string_view name);
	// The settings file the boot path names to replace the per-game one (empty: none).
	void SetGameSettingsOverride(std::string path);
	// The input profile the game's settings chose; empty when none was loaded.
	std::string InputProfileName();
	// Loads the running game's settings file as settings layer 1 and the input profile it names
	// as layer 2. False when there was nothing before and nothing now.
	bool LoadGameSettingsLayer();
	// The disc an ELF's own settings file ("<CRC>.ini") asks to run it with; empty when none.
	std::string ResolveElfDiscOverride(std::string_view elfPath);

	// Break at the program entry: while it is 1, the EE's system call 7 (which the BIOS makes
	// with the entry address) puts a temporary breakpoint there and clears it.
	extern std::uint8_t BreakAtEntryRequest;

	// Save-state files of a game in the save-state folder: slot n is "<serial> (<CRC>).<nn>.kst",
	// ".backup" added for the copy kept of the slot's previous state; a negative slot is the
	// resume state "<serial> (<CRC>).resume.kst" (never a backup). Empty without a serial.
	std::string SlotFileName(std::string_view serial, std::uint32_t crc, std::int32_t slot, bool backup = false);
	// The slot's file (not its backup) exists.
	bool SlotHasState(std::string_view serial, std::uint32_t crc, std::int32_t slot);
	// The slot file of a game that is not running, by the game list's serial and CRC of its file;
	// empty when the game list does not know it. Never while a machine exists.
	std::string GetSaveStateFileName(std::string_view gamePath, std::int32_t slot, bool backup);
	// Loads a state file into the running machine (refused while a GS dump is replayed).
	bool RestoreStateFile(const std::string& path, Error* error);
	// The same with the user-level refusals (hardcore mode, a busy memory card) first. A refused
	// or unreadable file leaves the machine as it was.
	bool LoadStateFileChecked(const std::string& path, Error* error);
	// Loads the running game's slot (or its backup): an empty slot, hardcore mode and a busy
	// memory card are refused before anything is read.
	bool LoadStateSlot(std::int32_t slot, bool backup, Error* error);
	// Saves the running machine to its slot, zipping on a worker thread when asked; the callback
	// hears only failures (possibly on the worker).
	using SaveStateCompletion = std::function<void(const std::string& error)>;
	void SaveStateToSlot(std::int32_t slot, bool compressOnWorker, SaveStateCompletion completion);

	// A boot request.
	struct VMBootParameters
	{
		// Disc image, ELF or GS dump; empty boots the BIOS without a disc.
		std::string filename = {};
		std::string elf_override = {};
		std::string save_state = {};
		// An INI file that replaces the per-game settings file.
		std::string game_config = {};
		// The booted file's save-state slot (-1 the resume state); wins over save_state.
		std::optional<std::int32_t> state_index = {};
		// 0 image, 1 physical disc, 2 no disc.
		std::optional<std::uint8_t> source_type = {};
		std::optional<bool> fast_boot = {};
		std::optional<std::uint8_t> limiter_mode = {};
		// True starts unlimited, ahead of limiter_mode.
		std::optional<bool> unlimited = {};
		bool disable_achievements_hardcore_mode = false;
	};
	// What a boot answers.
	enum BootResult : std::int32_t
	{
		BootSucceeded = 0,
		BootFailed = 1,
		// Hardcore mode would forbid the request: the user must confirm turning it off.
		BootNeedsConfirmation = 2,
	};
	// Builds the machine on the calling thread, which becomes its CPU thread, and leaves it
	// paused; on failure everything opened is closed again and the error says why.
	std::int32_t BootVM(const VMBootParameters& params, Error* error);
	// BootVM for the front ends: the callback hears (result, error). A request hardcore mode
	// forbids goes to the hook with a title and a retry that boots with hardcore mode off.
	using BootConfirmationHook = std::function<void(std::string title, std::function<void()> retry)>;
	using BootCompletion = std::function<void(std::int32_t result, const Error& error)>;
	void InitializeAsync(VMBootParameters params, BootConfirmationHook hook, BootCompletion completion);
	// Tests: InitializeAsync boots through this instead of BootVM (null restores BootVM).
	using BootRunner = std::function<std::int32_t(const VMBootParameters& params, Error* error)>;
	void SetBootRunnerForTest(BootRunner runner);
	// After a boot that succeeded: the machine the boot left paused runs, or stays paused when
	// "UI"/"StartPaused" asks for a start in pause.
	void RunBootedMachine();
	// Ends the machine (writing the resume state when asked and the game has a serial).
	void Shutdown(bool saveResumeState);
	// A user's reset: refused (false, with a notice) while a memory card is being written.
	bool ResetIfSafe();
	// The running time in seconds, rounded half away from zero.
	std::uint64_t RunningTimeSeconds();
	// The seconds spent running since the boot, rounded: what this session adds to the played time.
	std::uint64_t SessionPlayedSeconds();
	// The state is not Running, or the execution loop must restart for new rounding modes.
	bool IsExecutionInterrupted();
	// The thread that booted the machine and runs it (empty before the first boot).
	const Threading::ThreadRef& CpuThreadRef();
	// Frame advance: the vertical blanks left before the per-vblank work pauses the machine;
	// 0 when none is pending.
	void SetFrameAdvanceCounter(std::uint32_t frames);
	std::uint32_t FrameAdvanceCounter();

	// Start-up of a host. False, with a message addressed to the user, when the processor lacks
	// what the core needs (SSE4.1); the first form asks this processor.
	bool CheckHostCpuFeatures(std::string* message);
	bool CheckHostCpuFeatures(const HostCpuReport& cpu, std::string* message);
	// Writes the core's defaults into a settings store: "UI"/"SettingsVersion", then the data
	// folders' names, the whole configuration through its save walk with the start-up choices
	// for this processor (fast boot, the VU1 thread and software renderer threads by core count,
	// the logging switches) and the trace options cleared (core), the USB and controller ports
	// (controllers), the default hotkey bindings (hotkeys). No interface setting has a default of
	// its own. The second form takes the processor's report instead of asking this processor.
	void PrepareDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui);
	void PrepareDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui,
		const HostCpuReport& cpu);
	// Sets the console sink, the time prefix and the IOP console channel ("EnableIOPConsole", on
	// only while a log sink is) from the "Logging" section of the settings.
	void ApplyStartupLogSettings();
	// Applies the "Logging" section of a settings store: the console, debugger-output and file
	// sinks (a sink's level is set only when it is switched on or off, the file's also when
	// trace logging needs level 6), the time prefix, the console channels and the trace
	// channels. The second form is told whether a debugger is attached instead of asking.
	void ApplyLogSettings(SettingsInterface& si);
	void ApplyLogSettings(SettingsInterface& si, bool debuggerAttached);
	// Whether a debugger traces this process.
	bool IsDebuggerAttached();
	// Moves the machine to a state with what a pause, a resume or a stop needs: the VU1 and GS
	// threads drained and the motors stopped on pause, the metrics and frame pacing restarted on
	// resume, the sound, achievements and screen saver told, the running time kept. A stop from
	// running asks the EE's execution loop to leave. No transition is refused.
	void ChangeState(VMState state);
	// Asks the host to keep the display awake (or not) when that differs from what it does now.
	void SetScreenSaverInhibit(bool inhibit);

	// Resets the selected EE and IOP engines, the VU0 recompiler when the EE recompiler runs VU0
	// macro code through it, both VU engines and both VIF unpack caches.
	void ClearCpuProviderState();
	// The machine's reset. While running it only moves to Resetting (the execution loop calls it
	// again); otherwise the VU thread's ring, the running ELF, the code-page protection, the RAM
	// size, the engines and the EE hardware start afresh, and a Resetting machine runs again.
	void PerformReset();

	// The per-field work of the EE counters: the CPU side's vertical-sync work (macro buttons,
	// continuous patches, frame advance, achievements, rich presence), frame pacing (early: 90 %
	// of the frame period, leaving the schedule alone), input polling, whether the CPU must leave
	// its loop (IsExecutionInterrupted), and the frame pacing's re-evaluation after a rate
	// change. Each is also written to the EE's neighbour record.
	void OnVSyncCpuSide();
	void ThrottleFrame(bool early);
	void PollInputCpuSide();
	bool IsCpuExitPending();
	void OnVSyncRateChanged();

	// Frame pacing, CPU engines, thread pinning, disc and ELF tracking.

	// The frame limiter's modes; the speed of each comes from the "Framerate" settings.
	enum class LimiterModeType : std::uint8_t
	{
		Nominal = 0,
		Turbo = 1,
		Slomo = 2,
		Unlimited = 3,
	};
	LimiterModeType LimiterMode();
	// Stores another mode and re-paces; the same mode does nothing.
	void SwitchLimiterMode(LimiterModeType mode);
	// The speed the current mode selects: 0 (unlimited) while a fast-forward boot runs.
	float TargetSpeedForLimiter();
	// Recomputes the target speed, the frame period and whether frames follow the host's refresh.
	void UpdateFramePacing();
	// Frames are timed at the host's refresh rate (close enough to the guest's, at speed 1.0).
	bool IsSyncedToHostRefresh();
	// Frame advance: runs n more frames, then pauses again. Refused in hardcore mode.
	void StepOneFrame(std::uint32_t frames);

	// Chooses the EE, IOP, VU0 and VU1 engines (interpreters or recompilers) from the settings.
	void SelectCpuProviders();
	// Boot-time steps: a notice when the first controller has nothing bound, and reading the
	// whole disc image into memory.
	void WarnIfPadUnbound();
	void PrecacheDisc();

	// Pins the CPU, VU1 and GS threads to the fastest cores while a machine exists and
	// "EnableThreadPinning" is set; unpins them otherwise.
	void ApplyThreadPinning();
	bool IsThreadPinningActive();
	// One processor per core, fastest first, as host processor numbers; built once per process.
	const std::vector<std::uint32_t>& BuildProcessorList();
	// The processors left for the software renderer's workers while pinning is active (empty when
	// not pinned): the pools then run unpinned. A copy: the GS thread asks while the CPU thread may
	// be changing the pinning.
	std::vector<std::uint32_t> SoftwareRendererProcessors();

	// One logical processor as the topology reader sees it.
	struct HostProcessor
	{
		std::uint32_t linux_id;
		std::uint32_t smt_id;
		std::uint32_t cluster;
		std::uint64_t frequency;
	};
	struct HostTopology
	{
		bool initialized;
		std::uint32_t cores;
		std::uint32_t clusters;
		std::vector<HostProcessor> processors;
	};
	// Tests: replaces the host's processor topology before the list is first built.
	void SetHostTopologyForTest(HostTopology topology);

	// Re-reads the disc information; without always, nothing when serial and CRC are unchanged.
	void RefreshDiscInfo(bool always);
	// Changes or removes the disc of a running machine; an empty path keeps the type's stored
	// path. Returns whether the requested disc opened.
	bool SwapDisc(CdvdSourceType source, std::string path);
	// Whether a path names an ELF or a disc image, by its extension, ignoring case.
	bool IsElfPath(std::string_view path);
	bool IsDiscImagePath(std::string_view path);
	void ClearGameInfo();
	// Tells the full-screen UI which disc and ELF run now.
	void UpdateDiscInfoAfterElf();
	void OnElfChanged(bool verbosePatches);
	// Makes the ELF at path the active one (CRC, entry point); on failure or an empty path none is.
	void ReadActiveElf(const std::string& path);
	bool ReloadPatchesForGame(bool reloadFiles, bool reloadEnabledLists, bool verbose, bool verboseIfChanged);
	std::string CopyDiscRegion();
	void UpdateRichPresence(bool restartClock);
	bool IsRichPresenceRunning();
	// Stores the message, formatted with the path, into the error when one is given.
	void ReportBootFileMissing(Error* error, std::string_view message, std::string_view path);
} // namespace VMManager
