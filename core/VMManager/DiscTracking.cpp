/*
 * Keeps the record of the current disc and the running ELF, and passes changes on to patches,
 * settings, achievements, memory cards and the front end. RefreshDiscInfo identifies the disc, a
 * booted ELF, the BIOS or a dump; SwapDisc changes the source and then refreshes. For programs,
 * OnElfLoading reads the new ELF and marks it as not started, and OnEntryPointReached later marks
 * it as started and announces it. Until that mark is set StartedCrc yields 0, so the order of
 * these calls decides which patches apply.
 */
#include "core/VMManager/VMInfo.h"
#include "core/VMManager/VMManager.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDiscInfo.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/GameDatabase.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/Debugger/Analysis/SymbolImporter.h"
#include "core/EE/BiosImage.h"
#include "core/EE/ElfObject.h"
#include "core/GameList/GameList.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/FramePacing.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/PINEServer.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VMManager/VMSettings.h"

#include <array>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

namespace
{
	constexpr std::string_view IconDisc = "\xef\x94\x9f"; // U+F51F
	// Stored as the entry point while no ELF is known.
	constexpr std::uint32_t NoEntryPoint = 0xFFFFFFFF;
	// The devices a saved state's ELF path may name: the disc drives.
	constexpr std::array<std::string_view, 2> kDiscDevices = {"cdrom0:", "cdrom1:"};

	// Only the path's tail is lowered, and only for ASCII letters, so the suffix must be given in
	// lower case: "GAME.ISO" matches ".iso" but nothing matches ".ISO".
	bool EndsWithNoCase(std::string_view path, std::string_view suffix)
	{
		// Without this check the subtraction below would wrap around and substr would throw.
		if (path.size() < suffix.size())
			return false;
		const std::string_view tail = path.substr(path.size() - suffix.size());
		for (std::size_t i = 0; i < suffix.size(); i++)
		{
			char c = tail[i];
			if (c >= 'A' && c <= 'Z')
				c = static_cast<char>(c - 'A' + 'a');
			if (c != suffix[i])
				return false;
		}
		return true;
	}

	void ShowDiscMessage(std::string message, float duration)
	{
		Host::QueueIconOSDMessage("ChangeDisc", IconDisc, message, duration);
	}

	// Returns an owned string. As a temporary inside a fmt::format call it lives until the whole
	// expression ends, which fmt::runtime needs because it only refers to the text.
	std::string Translated(std::string_view message)
	{
		return std::string(Host::TranslatedView("VMManager", message));
	}

	// The settings follow the running program; with no machine (the EE run alone) there is no
	// configuration of a machine to reload.
	bool MachineExists()
	{
		// A machine that is initializing, paused or resetting counts as existing.
		const VMState state = VMManager::CurrentState();
		return state != VMState::Shutdown && state != VMState::Stopping;
	}

	void ApplyCoreSettingsIfMachine()
	{
		if (!MachineExists())
			return;
		RecordVMNeighbourCall("VMManager::ApplyCoreSettings");
		VMManager::ApplyCoreSettings();
	}

	bool EntryPointReached()
	{
		return VMManager::Internal::MutableBootState().game_elf_started;
	}

	// The CRC the patches and the achievements know the running program by: 0 until it started.
	std::uint32_t StartedCrc()
	{
		return EntryPointReached() ? VMManager::ActiveCrc() : 0;
	}

	// A saved state names the ELF the machine ran; it may only be one of the disc or the ELF the
	// user booted, never an arbitrary host file (a FIFO there would block the CPU thread).
	bool IsAcceptedStateElfPath(std::string_view path)
	{
		for (const std::string_view device : kDiscDevices)
		{
			if (path.size() >= device.size() && path.substr(0, device.size()) == device)
				return true;
		}
		// The booted ELF is accepted by its plain path or with "host:" in front. The empty check
		// keeps a bare "host:" from matching when no ELF was booted that way.
		const std::string& override = VMManager::BootElfOverrideRef();
		return !override.empty() && (path == override || path == "host:" + override);
	}
} // namespace

// Judged by the name alone; the file is not opened.
bool VMManager::IsElfPath(std::string_view path)
{
	return EndsWithNoCase(path, ".elf");
}

bool VMManager::IsDiscImagePath(std::string_view path)
{
	// Entries must be lower case for EndsWithNoCase. A compressed image such as "game.iso.gz" is
	// matched by its last extension.
	static constexpr std::array<std::string_view, 8> kExtensions = {
		".iso", ".bin", ".img", ".mdf", ".gz", ".cso", ".zso", ".chd"};
	for (const std::string_view extension : kExtensions)
	{
		if (EndsWithNoCase(path, extension))
			return true;
	}
	return false;
}

// Leaves the region, the English title pair and the active ELF's fields as they are.
void VMManager::ClearGameInfo()
{
	std::unique_lock lock = Internal::LockGameInfo();
	GameInfo& info = Internal::GameInfoRef();
	info.crc = 0;
	info.title.clear();
	info.version.clear();
	info.elf_name.clear();
	info.serial.clear();
}

std::string VMManager::CopyDiscRegion()
{
	return GetDiscRegion();
}

// Identifies what is in the drive, publishes it under the information lock and then, unlocked,
// informs the other subsystems. Unless always is set, an unchanged serial and CRC end the call
// early, before settings, patches or memory cards are touched.
void VMManager::RefreshDiscInfo(bool always)
{
	// The game list's title for the disc, taken before the information lock so that the game
	// list's lock and this one never nest.
	const std::string discPath = CdvdSourcePathFor(CdvdCurrentSourceType());
	const std::string listTitle = GameList::TitleForPath(discPath);

	std::unique_lock lock = Internal::LockGameInfo();
	GameInfo& info = Internal::GameInfoRef();
	// The serial is moved out here, so a return without a change has to put it back.
	const std::string oldSerial = std::move(info.serial);
	info.serial.clear();
	const std::uint32_t oldCrc = info.crc;

	const bool dump = GSDumpReplayer::IsActive();
	const std::string& override = BootElfOverrideRef();
	bool fromDisc = false;
	std::string serial;
	std::string elfName;
	std::string version;
	std::string region;
	std::uint32_t crc = 0;
	std::string title;
	// The order matters: a dump wins over whatever the drive holds, and with no disc a booted ELF
	// wins over the BIOS. The serial is then the ELF's file title or the BIOS description, neither
	// of which is a disc serial.
	if (dump)
	{
		serial = GSDumpReplayer::DumpSerial();
		crc = GSDumpReplayer::DumpCRC();
		region = "NTSC";
		fromDisc = true;
	}
	else if (CdvdCurrentSourceType() == CdvdSourceType::NoDisc && !override.empty())
	{
		serial = std::string(Path::FileTitleOf(override));
		region = "NTSC";
	}
	else if (CdvdCurrentSourceType() == CdvdSourceType::NoDisc)
	{
		serial = BiosInfo.Description;
		region = BiosInfo.Zone == "Europe" ? "PAL" : "NTSC";
		title = fmt::format(fmt::runtime(Translated("PS2 BIOS ({})")), BiosInfo.Zone);
	}
	else
	{
		int kind = 0;
		CdvdReadDiscInfo(&serial, &elfName, &version, &region, &crc, &kind);
		fromDisc = true;
	}
	// A booted ELF supplies the CRC even when a disc supplied the serial.
	if (!override.empty())
		crc = CdvdElfCrcForPath(override);

	// Title, version and region are not compared, so a difference in those alone does not count as
	// a change.
	if (!always && serial == oldSerial && crc == oldCrc)
	{
		info.serial = oldSerial;
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Skipping disc details update, no change.");
		return;
	}

	// The time played is credited to the outgoing serial, so this must come before the new one is
	// published.
	if (!dump && !oldSerial.empty())
		Internal::AddPlayedTime(oldSerial);

	info.english_title_search.clear();
	info.english_title_replacement.clear();
	std::string memcardFilter;
	// fromDisc keeps the file title of an ELF and the BIOS description from being looked up as if
	// they were game serials.
	if (!serial.empty() && fromDisc)
	{
		if (const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(serial))
		{
			if (!record->NameEN.empty())
			{
				info.english_title_search = record->Name;
				info.english_title_replacement = record->NameEN;
			}
			// A title from the game list takes precedence over the database's name.
			title = listTitle.empty() ? record->Name : listTitle;
			if (!override.empty())
				title = fmt::format("{} [{}]", title, Path::FileTitleOf(override));
			memcardFilter = record->JoinedMemcardFilters();
		}
		else
		{
			Logging::WriteFormatted(
				LogLevel::Info, ConsoleColour::StrongOrange, "Serial '{}' not found in GameDB.", serial);
		}
	}
	// Reached with no title when the database had no entry or was not asked. The choices are, in
	// order, the list title, the serial, the ELF's name and a fixed text; "[?]" marks the two that
	// are guesses.
	if (title.empty())
	{
		if (!listTitle.empty())
			title = listTitle;
		else if (!serial.empty())
			title = fmt::format("{} [?]", serial);
		else if (!elfName.empty())
		{
			// Drops the version suffix and then the device and folders: "cdrom0:\ABCD_123.45;1"
			// becomes "cdrom0:\ABCD_123.45", then "ABCD_123.45".
			std::string_view name = elfName;
			if (const std::size_t semicolon = name.rfind(';'); semicolon != std::string_view::npos)
				name = name.substr(0, semicolon);
			if (const std::size_t slash = name.find_last_of("\\/:"); slash != std::string_view::npos)
				name = name.substr(slash + 1);
			title = fmt::format("{} [?]", name);
		}
		else
			title = Translated("Unknown Game");
	}

	// Copied rather than moved, because the locals are used again after the lock is released.
	info.serial = serial;
	info.elf_name = elfName;
	info.version = version;
	info.region = region;
	info.crc = crc;
	info.title = title;
	// Released before the subsystems below are called, so none of them runs with this lock held by
	// the refresh.
	lock.unlock();

	const ConsoleColour colour = ConsoleColour::StrongGreen;
	Logging::WriteFormatted(LogLevel::Info, colour, "Disc changed to {}.", Path::FileNameOf(discPath));
	Logging::WriteFormatted(LogLevel::Info, colour, "  Name: {}", title);
	Logging::WriteFormatted(LogLevel::Info, colour, "  Serial: {}", serial);
	Logging::WriteFormatted(LogLevel::Info, colour, "  Version: {}", version);
	Logging::WriteFormatted(LogLevel::Info, colour, "  CRC: {:08X}", crc);

	// The game's settings layer is loaded first so that the settings applied next include it.
	RecordVMNeighbourCall("VMManager::LoadGameSettingsLayer");
	LoadGameSettingsLayer();
	RecordVMNeighbourCall("VMManager::ApplySettingsAndReport");
	ApplySettingsAndReport();
	// The patches get the running program's CRC, not the disc's. It is 0 while the BIOS still
	// runs, and OnElfChanged refreshes them again once the program starts.
	RecordVMNeighbourCall("Patch::RefreshPatchSet", StartedCrc());
	Patch::RefreshPatchSet(serial, StartedCrc(), true, true, false, false);

	UpdateDiscInfoAfterElf();
	if (MTGS::IsOpen())
	{
		RecordVMNeighbourCall("MTGS::GameChanged");
		MTGS::GameChanged();
	}

	// A replay ends here and leaves achievements, PINE, rich presence and the memory cards
	// untouched.
	if (dump)
		return;
	RecordVMNeighbourCall("Achievements::OnGameChanged", crc, StartedCrc());
	Achievements::OnGameChanged(crc, StartedCrc());
	RecordVMNeighbourCall("PINEServer::ApplySettings", CurrentConfig.EnablePINE, CurrentConfig.PINESlot);
	PINEServer::ApplySettings(CurrentConfig.EnablePINE, CurrentConfig.PINESlot);
	UpdateRichPresence(CurrentState() == VMState::Initializing);
	// The database's filter takes precedence over the disc's own serial, which serves when the
	// database names none.
	const std::string filter = memcardFilter.empty() ? serial : memcardFilter;
	RecordVMNeighbourCall("MemcardReopenAll");
	MemcardReopenAll(filter);
}

// Tries the new source, then the old one, then no disc. The result says whether the requested
// source opened, so it is false even when the old disc was put back successfully. An empty path
// keeps the one already stored for the source.
bool VMManager::SwapDisc(CdvdSourceType source, std::string path)
{
	const CdvdSourceType oldSource = CdvdCurrentSourceType();
	// Taken before the selection changes, since both old values are needed to go back.
	const std::string oldPath = CdvdSourcePathFor(oldSource);

	CdvdSelectSource(source);
	if (!path.empty())
		CdvdSetSourcePath(source, path);
	Error error;
	const bool opened = CdvdOpenCurrentSource(&error);
	if (opened)
	{
		if (source == CdvdSourceType::NoDisc && !oldPath.empty())
		{
			ShowDiscMessage(Translated("Disc removed."), 5.0f);
			if (Logging::HighestActiveLevel() >= LogLevel::Info)
				Logging::InfoPrintf("Removed disc: '%s'", oldPath.c_str());
		}
		else if (source == CdvdSourceType::NoDisc)
			ShowDiscMessage(Translated("No disc to remove."), 5.0f);
		else
		{
			ShowDiscMessage(fmt::format(fmt::runtime(Translated("Disc changed to '{}'.")),
								Path::FileNameOf(CdvdSourcePathFor(source))),
				5.0f);
		}
	}
	else
	{
		ShowDiscMessage(fmt::format(fmt::runtime(Translated(
									   "Failed to open new disc image '{}'. Reverting to old image.\nError was: {}")),
							Path::FileNameOf(path.empty() ? CdvdSourcePathFor(source) : path), error.GetDescription()),
			15.0f);
		// The new attempt may have replaced the path of this same source, so the path is restored
		// along with the selection.
		CdvdSelectSource(oldSource);
		if (!oldPath.empty())
			CdvdSetSourcePath(oldSource, oldPath);
		Error revertError;
		if (!CdvdOpenCurrentSource(&revertError))
		{
			ShowDiscMessage(fmt::format(fmt::runtime(Translated(
										   "Failed to switch back to old disc image. Removing disc.\nError was: {}")),
								revertError.GetDescription()),
				20.0f);
			// Last resort after both images failed; an error from opening the empty drive is not
			// reported.
			CdvdSelectSource(CdvdSourceType::NoDisc);
			CdvdOpenCurrentSource(nullptr);
		}
	}

	// Runs after a failure too, because the source was reopened in that case as well. If the old
	// disc came back, the refresh finds the same serial and CRC and stops early.
	CdvdSwapDisc();
	RefreshDiscInfo(false);
	return opened;
}

// Passes both CRCs: the disc's, known as soon as it is identified, and the program's, which is 0
// until its entry point was reached.
void VMManager::UpdateDiscInfoAfterElf()
{
	RecordVMNeighbourCall("FullscreenUI::GameChanged", DiscCrc(), StartedCrc());
	// The copies are made only for a front end that takes them.
	if (FullscreenUI::IsRunning())
		FullscreenUI::GameChanged(CopyDiscPath(), CopyDiscSerial(),
			CopyGameTitle(Host::ReadBaseBool("UI", "PreferEnglishGameList", false)), DiscCrc(), StartedCrc());
}

// Makes the ELF at path the active one by recording its CRC, entry point and path together. An
// empty path, or a file that cannot be read, clears all three, so values of an earlier ELF never
// remain.
void VMManager::ReadActiveElf(const std::string& path)
{
	GameInfo& info = Internal::GameInfoRef();
	BootState& boot = Internal::MutableBootState();
	if (!path.empty())
	{
		ElfObject elf;
		Error error;
		if (cdvdLoadElf(elf, path, false, &error))
		{
			elf.LogHeaders();
			info.active_crc = elf.GetCRC();
			boot.elf_entry_point = elf.GetEntryPoint();
			info.active_elf_path = path;
			RecordVMNeighbourCall("SymbolImporter::OnElfChanged", static_cast<std::uint32_t>(elf.GetData().size()));
			R5900SymbolImporter.OnElfChanged(elf.GetData(), path);
			return;
		}
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Failed to read ELF being loaded: {}: {}", path,
			error.GetDescription());
	}
	info.active_elf_path.clear();
	boot.elf_entry_point = NoEntryPoint;
	info.active_crc = 0;
}

// Called when a program is about to be loaded, before any of it has run. It records the ELF and
// withdraws the previous program's patches; the new ones wait for OnEntryPointReached.
void VMManager::OnElfLoading(const std::string& path)
{
	BootState& boot = Internal::MutableBootState();
	boot.loading_elf = path;
	// The EE driven alone, without a machine, only reports what it saw: there is no disc to read
	// the ELF from and nothing to react.
	if (!MachineExists())
		return;
	// Must be taken before ReadActiveElf overwrites it, as it tells whether a program was active
	// before.
	const std::uint32_t oldCrc = ActiveCrc();
	ReadActiveElf(path);
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongBlue,
		"ELF Loading: {}, Game CRC = {:08X}, EntryPoint = 0x{:08X}", path, ActiveCrc(), ActiveElfEntryPoint());
	// Arms OnEntryPointReached again, which ignores calls while this flag is set.
	boot.game_elf_started = false;
	if (oldCrc != 0)
	{
		// A CRC of 0 refreshes the patches for no running program. With no earlier program this is
		// skipped.
		RecordVMNeighbourCall("Patch::RefreshPatchSet", 0);
		Patch::RefreshPatchSet(CopyDiscSerial(), 0, false, false, false, true);
		ApplyCoreSettingsIfMachine();
	}
}

// The first call after a load does the work; repeated ones only raise the counter.
void VMManager::OnEntryPointReached()
{
	BootState& boot = Internal::MutableBootState();
	boot.entry_point_reached_calls++;
	if (boot.game_elf_started)
		return;
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "ELF {} with entry point at 0x{:08X} is executing.",
		ActiveElfPath(), ActiveElfEntryPoint());
	// Set before OnElfChanged, because StartedCrc would otherwise still return 0 and the patches
	// would be chosen for no program.
	boot.game_elf_started = true;
	if (!MachineExists())
		return;

	// Read before the running flag is cleared below, since the pacing decision depends on it.
	const bool fastBootRequested = boot.fast_boot_running || boot.fast_boot_pending;
	// The game runs: a fast boot is over.
	boot.fast_boot_running = false;
	if (CurrentConfig.EnableFastBootFastForward && fastBootRequested)
	{
		// Comes after the flag is cleared, so that the pacing is worked out with the fast boot no
		// longer running.
		UpdateFramePacing();
		RecordVMNeighbourCall("PerfMetrics::Restart");
		PerfMetrics::Restart();
	}

	// Refreshes the patch set for the started program, which must precede applying the patches
	// below.
	OnElfChanged(true);

	RecordVMNeighbourCall("Patch::ApplyPatchesOnce");
	Patch::ApplyPatchesOnce();
	RecordVMNeighbourCall("MemcardStopAutoEjectAll");
	MemcardStopAutoEjectAll();

	// Nothing compiled while the BIOS ran may survive into the game.
	RecordVMNeighbourCall("vtlb_ClearCodePageProtection");
	vtlb_ClearCodePageProtection();
	RecordVMNeighbourCall("VMManager::ClearCpuProviderState");
	ClearCpuProviderState();
	RecordVMNeighbourCall("SymbolImporter::NotifyElfInMemory");
	R5900SymbolImporter.NotifyElfInMemory();
}

// Announces the active ELF to the front end, the achievements and the patches. Callers update the
// active ELF and the started flag first, as everything here reads them.
void VMManager::OnElfChanged(bool verbosePatches)
{
	const std::uint32_t crc = StartedCrc();
	UpdateDiscInfoAfterElf();
	RecordVMNeighbourCall("Achievements::OnGameChanged", DiscCrc(), crc);
	Achievements::OnGameChanged(DiscCrc(), crc);
	Logging::WriteFormatted(
		LogLevel::Info, ConsoleColour::StrongOrange, "ELF changed, active CRC {:08X} ({})", crc, ActiveElfPath());
	RecordVMNeighbourCall("Patch::RefreshPatchSet", crc);
	Patch::RefreshPatchSet(CopyDiscSerial(), crc, false, false, false, verbosePatches);
	// Comes after the patch refresh, so that settings are applied with the new patch set in place.
	ApplyCoreSettingsIfMachine();
}

// Puts the three values back as given. It neither reads the ELF nor informs anyone, and the
// recorded entry point stays as it was.
void VMManager::RestoreActiveElf(std::uint32_t crc, std::string path, bool entryPointReached)
{
	Internal::GameInfoRef().active_crc = crc;
	Internal::GameInfoRef().active_elf_path = std::move(path);
	Internal::MutableBootState().game_elf_started = entryPointReached;
}

// Adopts the ELF named by a saved state and announces it if anything differs from before. A
// rejected path is handled like an empty one: no active ELF, CRC 0 and not started, whatever the
// state claimed.
void VMManager::Internal::ReactToLoadedElfInfo(std::uint32_t crc, std::string path, bool entryPointReached)
{
	GameInfo& info = Internal::GameInfoRef();
	BootState& boot = Internal::MutableBootState();
	// Copied, not referenced, because the fields are overwritten before the comparison at the end.
	const std::string oldPath = info.active_elf_path;
	const std::uint32_t oldCrc = info.active_crc;
	const bool oldReached = boot.game_elf_started;

	if (!path.empty() && !IsAcceptedStateElfPath(path))
	{
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongRed, "Ignoring the saved state's ELF path '{}': not a disc path.", path);
		path.clear();
	}

	// The state's CRC lasts only if the path is unchanged. For a new path ReadActiveElf replaces
	// it with the file's own CRC, or with 0 if the file cannot be read.
	info.active_crc = crc;
	boot.game_elf_started = entryPointReached;
	if (!path.empty() && path != oldPath)
	{
		info.active_elf_path.clear();
		ReadActiveElf(path);
	}
	else if (path.empty())
	{
		if (entryPointReached)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Somehow executed a non-existant ELF");
		info.active_crc = 0;
		boot.game_elf_started = false;
		info.active_elf_path.clear();
		boot.elf_entry_point = NoEntryPoint;
	}

	// The started flag is compared too: the same ELF before and after its entry point needs
	// different patches, since StartedCrc differs.
	const bool changed = info.active_crc != oldCrc || info.active_elf_path != oldPath ||
						 boot.game_elf_started != oldReached;
	// Without a machine there are no patches or settings to follow the ELF.
	if (changed && HasActiveVM())
		OnElfChanged(true);
}

// Refreshes the patches of the current game while the machine is running, paused or resetting. In
// other states nothing is refreshed and the result simply repeats reloadFiles.
bool VMManager::ReloadPatchesForGame(bool reloadFiles, bool reloadEnabledLists, bool verbose, bool verboseIfChanged)
{
	const VMState state = CurrentState();
	if (state != VMState::Running && state != VMState::Paused && state != VMState::Resetting)
		return reloadFiles;
	Patch::RefreshPatchSet(CopyDiscSerial(), StartedCrc(), reloadFiles, reloadEnabledLists, verbose, verboseIfChanged);
	// Asked after the refresh, so the answer reflects the new set; the core settings are applied
	// again only if the display overrides changed.
	if (Patch::DisplayOverridesChanged())
		ApplyCoreSettingsIfMachine();
	return true;
}

// The message is a run-time format string whose placeholder receives the path. A null error is
// accepted and nothing is stored.
void VMManager::ReportBootFileMissing(Error* error, std::string_view message, std::string_view path)
{
	if (error)
		Error::StoreText(error, fmt::format(fmt::runtime(message), path));
}
