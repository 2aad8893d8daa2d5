// The boot path: where the machine boots from, the BIOS and disc, the devices in their fixed
// order, and the exact undo of what was opened when a step fails.

#include "core/VMManager/VMManager.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/Nvram.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/R5900.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/IOP/IopHostFs.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/Hotkeys.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMDevices.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMSettings.h"
#include "core/Achievements/Achievements.h"

#include <fmt/format.h>

#include <xmmintrin.h>

namespace
{
	// The setup guide the missing-BIOS message points to.
	constexpr const char* SetupGuideAddress = "https://kvex-gs.org/docs/setup";
	// The bits of a control word that the host's SSE control register takes.
	constexpr std::uint32_t MxcsrControlBits = 0xFFFF;

	using VMManager::Internal::RecordCall;
	using VMManager::Internal::Translate;

	// What the boot has opened so far; the undo closes exactly these, in reverse.
	enum class Opened : int
	{
		// The values rise in boot order, and AtLeast compares them as numbers, so a new step must
		// be inserted at the place where the boot opens it.
		Nothing,
		Lock,
		SourcePaths,
		Source,
		MemoryCards,
		Gs,
		Spu2,
		Pad,
		Dev9,
		Usb,
	};

	// True when the boot got as far as step or beyond it: with opened at Pad (7), Spu2 (6) answers
	// true and Dev9 (8) answers false.
	bool AtLeast(Opened opened, Opened step)
	{
		return static_cast<int>(opened) >= static_cast<int>(step);
	}

	// Only the sentences pass through the translation; the blank lines between them and the
	// guide's address are put in here, so translators never have to keep them intact.
	std::string BiosMissingMessage()
	{
		std::string text = Translate("OLVIX requires a PlayStation 2 BIOS in order to run.");
		text += "\n\n";
		text += Translate("For legal reasons, you will need to obtain this BIOS from a PlayStation 2 unit which you own.");
		text += "\n\n";
		text += fmt::format(fmt::runtime(Translate("For step-by-step help with this process, please consult the setup guide at {}.")),
			SetupGuideAddress);
		text += "\n\n";
		text += Translate("OLVIX will be able to run once you've placed your BIOS image inside the folder named \"bios\" within "
						  "the data directory (Tools Menu -> Open Data Directory).");
		return text;
	}

	// Goes by the name alone and ignores case: "Intro.GS.XZ" counts as a dump, while a plain
	// "intro.xz" does not and goes on to the later cases of ChooseSource.
	bool IsGsDumpPath(std::string_view path)
	{
		const std::string lower = TextUtil::LowerCased(path);
		return lower.ends_with(".gs") || lower.ends_with(".gs.xz") || lower.ends_with(".gs.zst");
	}

	// The state a failed boot leaves: nothing chosen, no game, settings without the game's layers.
	void ResetBootState()
	{
		// A boot can fail after the dump was loaded, for example when the GS does not start. A
		// replayer left active would make the next boot skip its BIOS and NVRAM.
		if (GSDumpReplayer::IsActive())
		{
			RecordCall("GSDumpReplayer::StopReplay");
			GSDumpReplayer::StopReplay();
		}
		VMManager::Internal::ForgetRunningElf();
		RecordCall("VMManager::ClearGameInfo");
		VMManager::ClearGameInfo();
		VMManager::Internal::AnnounceNoGame();
		RecordCall("VMManager::LoadGameSettingsLayer");
		VMManager::LoadGameSettingsLayer();
		// BootVM refuses to start from any state but Shutdown, so without this a failed boot could
		// not be tried again.
		VMManager::Internal::MutableRunState().state = VMState::Shutdown;
		VMManager::ApplySettingsAndReport();
	}

	// Takes the last step that succeeded, not the one that failed. Opened::Source, for instance,
	// closes the source, clears its paths and releases the lock, and touches no device above it.
	// With Opened::Nothing only the state is reset.
	void Undo(Opened opened)
	{
		const VMDevices& devices = VMManager::Devices();
		if (AtLeast(opened, Opened::Usb))
		{
			RecordCall("UsbShutdownDevices");
			devices.usbShutdown();
		}
		if (AtLeast(opened, Opened::Dev9))
		{
			RecordCall("DEV9close");
			devices.dev9Close();
			RecordCall("DEV9shutdown");
			devices.dev9Shutdown();
		}
		if (AtLeast(opened, Opened::Pad))
		{
			RecordCall("PadShutdownAll");
			devices.padShutdown();
		}
		if (AtLeast(opened, Opened::Spu2))
		{
			RecordCall("Spu2DestroyOutputStream");
			devices.spu2DestroyStream();
		}
		// A GS that was already running before the boot belongs to whoever opened it, so it stays
		// open; only a thread started by this boot is closed.
		if (AtLeast(opened, Opened::Gs) && !VMManager::Internal::GsOpenAtBoot)
		{
			RecordCall("MTGS::CloseThread");
			devices.gsClose();
		}
		if (AtLeast(opened, Opened::MemoryCards))
		{
			RecordCall("MemcardShutdownFiles");
			devices.memcardShutdownFiles();
		}
		if (AtLeast(opened, Opened::Source))
		{
			RecordCall("CdvdCloseSource");
			devices.cdvdClose();
		}
		if (AtLeast(opened, Opened::SourcePaths))
		{
			RecordCall("CdvdClearSourcePaths");
			CdvdClearSourcePaths();
		}
		// The lock goes last of the disc steps, so the source is closed and its paths are cleared
		// while this boot still holds it.
		if (AtLeast(opened, Opened::Lock))
		{
			RecordCall("CdvdUnlockAccess");
			CdvdUnlockAccess();
		}
		ResetBootState();
	}

	// Returns BootFailed so that a step of BootVM can log, store the error, undo and leave in one
	// statement. The opened argument names what was open before the failing step.
	std::int32_t Fail(Error* error, std::string text, Opened opened)
	{
		// Logged first, because the next line moves the text away.
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Default, "Boot failed: {}", text);
		Error::StoreTextMoved(error, std::move(text));
		Undo(opened);
		return VMManager::BootFailed;
	}

	// The message is a pattern with one {} for the path. It is formatted in full before Fail
	// starts the undo, so path may view a string that the undo changes, such as the boot ELF
	// override.
	std::int32_t FailWithPath(Error* error, std::string_view message, std::string_view path, Opened opened)
	{
		Error local;
		VMManager::ReportBootFileMissing(&local, Translate(message), path);
		return Fail(error, local.GetDescription(), opened);
	}

	// Chooses the disc source from the request; false (with the error stored) when it fails.
	bool ChooseSource(const VMManager::VMBootParameters& params, Error* error)
	{
		// The cases are tried in order: an explicit source type, no filename, a GS dump, an ELF,
		// and last a disc image. Nothing is opened here apart from the dump; BootVM opens the
		// selected source later.
		const std::string& filename = params.filename;
		if (params.source_type.has_value())
		{
			// An explicit type wins over the file's extension: type Iso with "game.elf" is mounted
			// as a disc image. Only Iso has its file checked here; for another type a bad path can
			// show up only when the source is opened.
			const auto type = static_cast<CdvdSourceType>(*params.source_type);
			if (type == CdvdSourceType::Iso && !FileSystem::IsFile(filename))
			{
				VMManager::ReportBootFileMissing(error, Translate("Requested filename '{}' does not exist."), filename);
				return false;
			}
			RecordCall("CdvdSetSourcePath", *params.source_type);
			CdvdSetSourcePath(type, filename);
			RecordCall("CdvdSelectSource", *params.source_type);
			CdvdSelectSource(type);
			return true;
		}
		// No filename and no type boots without a disc, which is how the BIOS alone is started.
		if (filename.empty())
		{
			RecordCall("CdvdSelectSource", static_cast<std::uint32_t>(CdvdSourceType::NoDisc));
			CdvdSelectSource(CdvdSourceType::NoDisc);
			return true;
		}
		if (!FileSystem::IsFile(filename))
		{
			VMManager::ReportBootFileMissing(error, Translate("Requested filename '{}' does not exist."), filename);
			return false;
		}
		if (IsGsDumpPath(filename))
		{
			// A replay reads no disc, so the source is set to none before the dump is loaded.
			// Load's own error goes back to BootVM, which has only the lock to release at that
			// point.
			RecordCall("CdvdSelectSource", static_cast<std::uint32_t>(CdvdSourceType::NoDisc));
			CdvdSelectSource(CdvdSourceType::NoDisc);
			RecordCall("GSDumpReplayer::Load");
			return GSDumpReplayer::Load(filename, error);
		}
		if (VMManager::IsElfPath(filename))
		{
			// An ELF can have a disc image assigned to it. With one, the ELF boots with that disc
			// inserted; with an empty answer it boots with no disc.
			const std::string disc = VMManager::ResolveElfDiscOverride(filename);
			if (!disc.empty())
			{
				RecordCall("CdvdSetSourcePath", static_cast<std::uint32_t>(CdvdSourceType::Iso));
				CdvdSetSourcePath(CdvdSourceType::Iso, disc);
				RecordCall("CdvdSelectSource", static_cast<std::uint32_t>(CdvdSourceType::Iso));
				CdvdSelectSource(CdvdSourceType::Iso);
			}
			else
			{
				RecordCall("CdvdSelectSource", static_cast<std::uint32_t>(CdvdSourceType::NoDisc));
				CdvdSelectSource(CdvdSourceType::NoDisc);
			}
			// Replaces the override BootVM took from params.elf_override, so an ELF given as the
			// boot file wins over one given beside it.
			VMManager::Internal::SetBootElfOverride(filename);
			return true;
		}
		RecordCall("CdvdSetSourcePath", static_cast<std::uint32_t>(CdvdSourceType::Iso));
		CdvdSetSourcePath(CdvdSourceType::Iso, filename);
		RecordCall("CdvdSelectSource", static_cast<std::uint32_t>(CdvdSourceType::Iso));
		CdvdSelectSource(CdvdSourceType::Iso);
		return true;
	}

	// PerformReset repeats these steps except the provider selection and the control register, so
	// a change to the sequence usually belongs in both. The RAM size is set before the memory map
	// is rebuilt, and the CPU is reset after both.
	void ResetProcessorsAndMemory()
	{
		RecordCall("VMManager::SelectCpuProviders");
		VMManager::SelectCpuProviders();
		RecordCall("vtlb_ClearCodePageProtection");
		vtlb_ClearCodePageProtection();
		RecordCall("SetEERamSize", CurrentConfig.Cpu.ExtraMemory);
		SetEERamSize(CurrentConfig.Cpu.ExtraMemory);
		RecordCall("VMManager::ClearCpuProviderState");
		VMManager::ClearCpuProviderState();
		// The upper 16 bits of MXCSR are reserved, and loading a one into any of them raises a
		// processor fault, hence the mask.
		_mm_setcsr(CurrentConfig.Cpu.FpuControlWord & MxcsrControlBits);
		RecordCall("RefreshIntcPageHandler");
		RefreshIntcPageHandler();
		RecordCall("ResetEEMemoryMap");
		ResetEEMemoryMap();
		RecordCall("ResetEECpu");
		ResetEECpu();
	}
} // namespace

// Must run on the thread that will be the CPU thread, since the caller is recorded as such. On
// success the machine is left Paused with everything open. Any other result leaves it closed
// again, except for the refusal of a second boot, which touches nothing.
std::int32_t VMManager::BootVM(const VMBootParameters& params, Error* error)
{
	Stopwatch stopwatch;
	// Returns directly instead of through Fail, whose undo would reset the state of the machine
	// that is already running.
	if (CurrentState() != VMState::Shutdown)
	{
		Error::StoreText(error, Translate("The virtual machine is already running."));
		return BootFailed;
	}

	Internal::MutableRunState().state = VMState::Initializing;
	Internal::GsOpenAtBoot = false;
	Internal::SetCpuThread(Threading::ThreadRef::ForCallingThread());
	RecordCall("VMManager::ForgetHeldLimiterMode");
	HotkeyResetHoldTurbo();

	Internal::SetBootElfOverride(params.elf_override);
	std::string saveStatePath = params.save_state;

	// An index takes precedence over a save_state path given with it. The slot's file name is
	// derived from the boot file, so an index without a filename cannot be resolved. Nothing is
	// open yet, so both failures undo only the state.
	if (params.state_index.has_value())
	{
		if (params.filename.empty())
			return Fail(error, Translate("Cannot load an indexed save state without a boot filename."), Opened::Nothing);
		saveStatePath = GetSaveStateFileName(params.filename, *params.state_index, false);
		if (saveStatePath.empty())
			return Fail(error, Translate("Could not resolve path for indexed save state load."), Opened::Nothing);
	}

	const VMDevices& devices = Devices();
	RecordCall("CdvdTryLockAccess");
	{
		// The step's error is collected in a local, so that Fail can both log its text and pass it
		// to the caller.
		Error lockError;
		if (!devices.lockCdvd(&lockError))
			return Fail(error, lockError.GetDescription(), Opened::Nothing);
	}

	{
		Error sourceError;
		if (!ChooseSource(params, &sourceError))
			return Fail(error, sourceError.GetDescription(), Opened::Lock);
	}

	// Asked only after ChooseSource, which is what starts a replay. From here on a replay skips
	// the BIOS, the NVRAM, fast boot and the save state.
	const bool replaying = GSDumpReplayer::IsActive();
	if (!replaying)
	{
		Logging::InfoPrintf("Loading BIOS...");
		RecordCall("LoadBiosImage");
		// The source is selected but not yet open, so the undo starts at its paths and does not
		// close it.
		if (!devices.loadBios())
			return Fail(error, BiosMissingMessage(), Opened::SourcePaths);
		RecordCall("CdvdReadNvramFile");
		CdvdReadNvramFile();
	}

	Logging::InfoPrintf("Opening CDVD...");
	{
		Error openError;
		RecordCall("CdvdOpenCurrentSource");
		if (!devices.openCdvd(&openError))
		{
			const std::string path = CdvdSourcePathFor(CdvdCurrentSourceType());
			return Fail(error,
				fmt::format(fmt::runtime(Translate("Failed to open CDVD '{}': {}.")), Path::FileNameOf(path),
					openError.GetDescription()),
				Opened::SourcePaths);
		}
	}

	// A game configuration given with the boot must be an existing .ini file; the extension may be
	// in any case, so "Game.INI" passes. The disc is open by now, so both failures close it.
	if (!params.game_config.empty())
	{
		if (!TextUtil::EqualsIgnoringCase(Path::ExtensionOf(params.game_config), "ini"))
		{
			return Fail(error, fmt::format(fmt::runtime(Translate("Requested game config '{}' is not an INI file.")), params.game_config),
				Opened::Source);
		}
		if (!FileSystem::IsFile(params.game_config))
			return FailWithPath(error, "Requested game config '{}' does not exist.", params.game_config, Opened::Source);
		SetGameSettingsOverride(params.game_config);
	}

	RecordCall("VMManager::RefreshDiscInfo", 1);
	RefreshDiscInfo(true);

	const std::string& elfOverride = BootElfOverrideRef();
	// The request's own choice comes first, and the setting counts only when the request leaves it
	// open.
	const bool fastBootAsked = params.fast_boot.value_or(static_cast<bool>(CurrentConfig.EnableFastBoot));
	bool fastBoot = false;
	if (fastBootAsked || !elfOverride.empty())
	{
		// Fast boot needs something to start: a disc or an ELF. An ELF override forces it even
		// when fast_boot is false; asking for it with neither disc nor ELF gives a normal boot,
		// and a replay never uses it.
		if (CdvdCurrentSourceType() != CdvdSourceType::NoDisc || !elfOverride.empty())
			fastBoot = !replaying;
	}
	Internal::SetFastBootRequested(fastBoot);

	if (!elfOverride.empty())
	{
		// An ELF that came in as the boot file was already checked by ChooseSource; this catches a
		// missing params.elf_override.
		if (!FileSystem::IsFile(elfOverride))
			return FailWithPath(error, "Requested boot ELF '{}' does not exist.", elfOverride, Opened::MemoryCards);
		RecordCall("SetHleHostRootPath");
		SetHleHostRootPath(elfOverride);
	}
	else if (CdvdCurrentSourceType() == CdvdSourceType::Iso)
	{
		RecordCall("SetHleHostRootPath");
		SetHleHostRootPath(CdvdSourcePathFor(CdvdSourceType::Iso));
	}
	else
	{
		RecordCall("ClearHleHostRootPath");
		ClearHleHostRootPath();
	}

	// A replay has no game to earn anything in, so it turns hardcore off just as an explicit
	// request does.
	if (params.disable_achievements_hardcore_mode || replaying)
	{
		RecordCall("Achievements::TurnOffHardcore");
		devices.achievementsTurnOffHardcore();
	}
	else
	{
		RecordCall("Achievements::SyncHardcoreOnBoot", 1);
		devices.achievementsSyncHardcore(true);
	}
	// Loading a state or breaking at the entry point conflicts with hardcore mode, so the user has
	// to agree first. All is undone, not held open, because InitializeAsync answers a yes by
	// running the whole boot again. No error is stored, as this is not a failure.
	if (Achievements::HardcoreActive() && (!saveStatePath.empty() || BreakAtEntryRequest != 0))
	{
		Undo(Opened::MemoryCards);
		return BootNeedsConfirmation;
	}

	// unlimited set to true beats limiter_mode; when it is false or absent limiter_mode decides,
	// and with neither the speed is Nominal.
	LimiterModeType limiter = LimiterModeType::Nominal;
	if (params.unlimited.value_or(false))
		limiter = LimiterModeType::Unlimited;
	else if (params.limiter_mode.has_value())
		limiter = static_cast<LimiterModeType>(*params.limiter_mode);
	SwitchLimiterMode(limiter);
	UpdateFramePacing();
	Internal::ClearExecutionRestart();

	ResetProcessorsAndMemory();

	Logging::InfoPrintf("Opening GS...");
	RecordCall("MTGS::IsOpen");
	// Remembered for the machine's whole life: Undo and Shutdown both read it to decide whether
	// the GS thread is theirs to close.
	Internal::GsOpenAtBoot = devices.gsIsOpen();
	if (!Internal::GsOpenAtBoot)
	{
		RecordCall("MTGS::StartThread");
		if (!devices.gsStart())
			return Fail(error, Translate("Failed to initialize GS."), Opened::MemoryCards);
	}

	Logging::InfoPrintf("Opening SPU2...");
	RecordCall("Spu2OpenForVm");
	if (!devices.spu2Open())
		return Fail(error, Translate("Failed to initialize SPU2."), Opened::Gs);

	Logging::InfoPrintf("Initializing Pad...");
	RecordCall("PadInit");
	if (!devices.padInit())
		return Fail(error, Translate("Failed to initialize PAD."), Opened::Spu2);
	RecordCall("VMManager::WarnIfPadUnbound");
	WarnIfPadUnbound();

	Logging::InfoPrintf("Initializing SIO2...");
	RecordCall("Sio2::ResetAll");
	// SIO2 and SIO0 have no closing entry in the device table and so no step of their own; a
	// failure in either undoes from the pad down.
	if (!devices.sio2Reset())
		return Fail(error, Translate("Failed to initialize SIO2."), Opened::Pad);

	Logging::InfoPrintf("Initializing SIO0...");
	RecordCall("Sio0::ResetAll");
	if (!devices.sio0Reset())
		return Fail(error, Translate("Failed to initialize SIO0."), Opened::Pad);

	Logging::InfoPrintf("Opening DEV9...");
	RecordCall("DEV9init");
	// The DEV9 and FireWire entries answer zero for success, the opposite of the bool entries
	// around them. The open is tried only after the init succeeded.
	bool dev9 = devices.dev9Init() == 0;
	if (dev9)
	{
		RecordCall("DEV9open");
		dev9 = devices.dev9Open() == 0;
	}
	if (!dev9)
		return Fail(error, Translate("Failed to initialize DEV9."), Opened::Pad);

	Logging::InfoPrintf("Opening USB...");
	RecordCall("UsbInitializeForVm");
	if (!devices.usbInit())
		return Fail(error, Translate("Failed to initialize USB."), Opened::Dev9);

	Logging::InfoPrintf("Opening FW...");
	RecordCall("FireWireInit");
	// This is the last step that leaves through Fail, so Opened needs no value for FireWire; later
	// failures go through Shutdown, which closes it.
	if (devices.fireWireInit() != 0)
		return Fail(error, Translate("Failed to initialize FW."), Opened::Usb);

	if (CurrentConfig.CdvdPrecache)
	{
		RecordCall("VMManager::PrecacheDisc");
		PrecacheDisc();
	}
	RecordCall("ResetEEHardware");
	ResetEEHardware();

	Logging::InfoPrintf("VM subsystems initialized in %.2f ms", stopwatch.ElapsedMilliseconds());

	// A finished boot stays paused until RunBootedMachine or another caller sets it running.
	Internal::MutableRunState().state = VMState::Paused;
	RecordCall("FullscreenUI::OnVMStarted");
	FullscreenUI::OnVMStarted();
	SetScreenSaverInhibit(CurrentConfig.InhibitScreensaver);
	ApplyThreadPinning();

	if (!replaying && !saveStatePath.empty())
	{
		// Everything is open by now, so the ordinary Shutdown takes the place of Undo. It is
		// passed false so that a machine whose state did not load leaves no resume state behind.
		if (!RestoreStateFile(saveStatePath, error))
		{
			Shutdown(false);
			return BootFailed;
		}
	}

	// The counters start over last, so the time spent booting and loading a state does not show in
	// the figures.
	RecordCall("PerfMetrics::Reset");
	PerfMetrics::Reset();
	RecordCall("MTGS::ResetStats");
	MTGS::ResetStats();
	return BootSucceeded;
}

namespace
{
	// Empty by default, which makes RunBoot call the real BootVM; a test sets it to watch or fake
	// boots made through InitializeAsync.
	VMManager::BootRunner s_bootRunner;

	std::int32_t RunBoot(const VMManager::VMBootParameters& params, Error* error)
	{
		return s_bootRunner ? s_bootRunner(params, error) : VMManager::BootVM(params, error);
	}
} // namespace

void VMManager::SetBootRunnerForTest(BootRunner runner)
{
	s_bootRunner = std::move(runner);
}

// Expects the Paused machine that BootVM leaves: with StartPaused set there is nothing to do but
// return.
void VMManager::RunBootedMachine()
{
	if (Host::ReadBaseBool("UI", "StartPaused", false))
	{
		Logging::InfoPrintf("(VMManager) Starting paused.");
		return;
	}
	ChangeState(VMState::Running);
}

// Boots on the calling thread and returns after the attempt. The completion runs at once unless
// confirmation is needed; then it moves into the retry, and if the hook never calls that, the
// completion never runs.
void VMManager::InitializeAsync(VMBootParameters params, BootConfirmationHook hook, BootCompletion completion)
{
	Error error;
	const std::int32_t result = RunBoot(params, &error);
	if (result != BootNeedsConfirmation)
	{
		completion(result, error);
		return;
	}
	std::string title = Translate(BreakAtEntryRequest != 0 ? "Boot and Debug" : "Resuming state");
	auto retry = [params = std::move(params), completion = std::move(completion)]() {
		// The captured parameters are const inside the lambda, so the changed flag goes into a
		// copy.
		VMBootParameters again = params;
		again.disable_achievements_hardcore_mode = true;
		Error retryError;
		// The second result goes straight to the completion, whatever it is; the hook is not asked
		// again.
		const std::int32_t retryResult = RunBoot(again, &retryError);
		completion(retryResult, retryError);
	};
	hook(std::move(title), std::move(retry));
}
