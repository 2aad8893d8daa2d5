#include "core/VMManager/Patch.h"
#include "core/VMManager/PatchInternal.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <mutex>

namespace
{
	constexpr const char* kArchiveName = "patches.zip";
	constexpr const char* kPatchIcon = "\uF462";
	constexpr float kArchiveWarningSeconds = 15.0f;
	// Files and hidden files, not recursive, full paths; sorted by name so that "the first file of a
	// name wins" does not depend on the order the folder happens to list them in.
	constexpr std::uint32_t kFindFlags = FileSystem::FindFiles | FileSystem::FindHiddenFiles | FileSystem::FindSortByName;

	Patch::Internal::Store s_store;

	// The archive is shared by the VM's thread and the full-screen UI's: one lock covers its opening
	// and every read. It is closed when the program ends.
	struct BuiltInArchive
	{
		std::mutex mutex;
		zip_t* archive = nullptr;
		bool warning_shown = false;

		~BuiltInArchive()
		{
			if (archive)
				zip_discard(archive);
		}
	};
	BuiltInArchive s_archive;

	void LogDisablingArchive()
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
			"Patch: Disabling any bundled '{}' patches due to unlabeled patch being loaded. (To avoid conflicts)",
			kArchiveName);
	}

	// The serial becomes part of a search pattern and of an entry name: characters that would widen
	// the search or name another folder become '_'.
	std::string SafeSerial(std::string_view serial)
	{
		std::string safe = Path::WithInvalidFileNameCharsReplaced(serial, true);
		for (char& c : safe)
		{
			if (c == '[' || c == ']' || c == '*' || c == '?')
				c = '_';
		}
		return safe;
	}

	void FindInto(std::vector<std::string>& paths, const std::string& folder, const std::string& pattern)
	{
		std::vector<FoundFileInfo> found;
		FileSystem::FindMatchingFiles(folder, pattern.c_str(), kFindFlags, &found);
		for (FoundFileInfo& file : found)
			paths.push_back(std::move(file.FileName));
	}

	bool OpenArchiveLocked()
	{
		if (s_archive.archive)
			return true;

		const std::string path = Path::JoinPath(DataFolders::Resources, kArchiveName);
		zip_error_t error;
		zip_error_init(&error);
		zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
		zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
		if (archive)
		{
			s_archive.archive = archive;
			zip_error_fini(&error);
			return true;
		}

		if (!s_archive.warning_shown)
		{
			s_archive.warning_shown = true;
			Host::QueueIconOSDMessage("PatchesZipOpenWarning", kPatchIcon,
				fmt::format(fmt::runtime(Host::TranslatedView("Patch", "Failed to open {}. Built-in game patches are not available.")),
					kArchiveName),
				kArchiveWarningSeconds);
		}
		Logging::InfoErrorPrintf("Failed to open %s: %s", path.c_str(), zip_error_strerror(&error));
		if (source)
			zip_source_free(source);
		zip_error_fini(&error);
		return false;
	}

	// The archive's text for the game: by serial and CRC (CRC alone for an empty serial), else by
	// CRC alone. Returns the entry name and its text.
	std::optional<std::pair<std::string, std::string>> ReadArchivePatches(std::string_view serial, std::uint32_t crc)
	{
		std::lock_guard lock(s_archive.mutex);
		if (!OpenArchiveLocked())
			return std::nullopt;
		const std::string safe = SafeSerial(serial);
		std::string name = safe.empty() ? fmt::format("{:08X}{}.qorba", crc, "") : fmt::format("{}_{:08X}{}.qorba", safe, crc, "");
		std::optional<std::string> text = Patch::ReadArchiveFile(s_archive.archive, name);
		if (!text)
		{
			name = fmt::format("{:08X}{}.qorba", crc, "");
			text = Patch::ReadArchiveFile(s_archive.archive, name);
		}
		if (!text)
			return std::nullopt;
		return std::make_pair(std::move(name), std::move(*text));
	}

	void ClearDynamicPatches(std::vector<Patch::DynamicPatch>& patches)
	{
		patches.clear();
		patches.shrink_to_fit();
	}
} // namespace

Patch::Internal::Store& Patch::Internal::TheStore()
{
	return s_store;
}

std::vector<std::string> Patch::FindQorbaFiles(std::string_view serial, std::uint32_t crc, bool cheats, bool allCrcs)
{
	std::vector<std::string> paths;
	const std::string& folder = cheats ? DataFolders::Cheats : DataFolders::Patches;
	const std::string crcPattern = fmt::format("{:08X}{}.qorba", crc, "*");
	if (serial.empty())
	{
		FindInto(paths, folder, crcPattern);
		return paths;
	}
	const std::string safe = SafeSerial(serial);
	FindInto(paths, folder, allCrcs ? fmt::format("{}_*.qorba", safe) : fmt::format("{}_{:08X}{}.qorba", safe, crc, "*"));
	FindInto(paths, folder, crcPattern);
	return paths;
}

bool Patch::HasUnlabelledLines(std::string_view text)
{
	bool unlabelled = false;
	bool done = false;
	Internal::ForEachPatchLine(text, [&](std::string_view line) {
		if (done)
			return;
		if (Internal::IsListHeader(line))
		{
			done = true;
			return;
		}
		std::string_view key, value;
		TextUtil::SplitKeyValue(line, &key, &value);
		if (key == "patch")
		{
			unlabelled = true;
			done = true;
		}
	});
	return unlabelled;
}

bool Patch::OpenBuiltInArchive()
{
	std::lock_guard lock(s_archive.mutex);
	return OpenArchiveLocked();
}

std::optional<std::string> Patch::ReadArchiveFile(zip* archive, std::string_view name)
{
	const std::string entry(name);
	const zip_int64_t index = zip_name_locate(archive, entry.c_str(), ZIP_FL_NOCASE);
	if (index < 0)
		return std::nullopt;
	zip_stat_t stat;
	zip_stat_init(&stat);
	if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
		return std::nullopt;
	zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
	if (!file)
		return std::nullopt;

	// Read in pieces rather than trusting the stated size with one allocation: an entry that
	// claims more than it holds ends in a short read.
	std::string text;
	constexpr std::size_t kChunk = 64 * 1024;
	while (text.size() < stat.size)
	{
		const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(kChunk, stat.size - text.size()));
		const std::size_t have = text.size();
		text.resize(have + want);
		const zip_int64_t got = zip_fread(file, text.data() + have, want);
		if (got != static_cast<zip_int64_t>(want))
		{
			zip_fclose(file);
			return std::nullopt;
		}
	}
	zip_fclose(file);
	return text;
}

void Patch::LoadQorbaText(std::string_view name, std::string_view text)
{
	const std::uint32_t added = ParsePatchLines(s_store.game_groups, text);
	if (added != 0)
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Green, "Found {} game patches in {}.", added, name);
}

void Patch::RefreshPatchSet(std::string_view serial, std::uint32_t crc, bool reloadFiles, bool reloadEnabledLists,
	bool verbose, bool verboseIfChanged)
{
	const std::uint32_t previousCrc = s_store.current_crc;
	s_store.current_crc = crc;
	if (reloadFiles || crc != previousCrc)
	{
		s_store.game_db_groups.clear();
		ClearDynamicPatches(Internal::DynamicPatches().game_db);
		if (const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(serial))
		{
			if (const std::optional<std::string_view> text = record->PatchForCrc(crc))
			{
				const std::uint32_t added = ParsePatchLines(s_store.game_db_groups, *text);
				if (added != 0)
					Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Green, "Found {} game patches in GameDB.", added);
			}
			Internal::DynamicPatches().game_db = record->DynaPatches;
		}

		s_store.game_groups.clear();
		const bool hardcore = Achievements::HardcoreActive();
		bool unlabelled = false;
		if (!hardcore)
		{
			for (const std::string& path : FindQorbaFiles(serial, crc, false, false))
			{
				const std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
				if (!text)
					continue;
				if (HasUnlabelledLines(*text))
				{
					LogDisablingArchive();
					unlabelled = true;
				}
				LoadQorbaText(path, *text);
			}
		}
		if (!unlabelled)
		{
			if (const auto entry = ReadArchivePatches(serial, crc))
				LoadQorbaText(entry->first, entry->second);
		}

		s_store.cheat_groups.clear();
		if (!hardcore)
		{
			for (const std::string& path : FindQorbaFiles(serial, crc, true, false))
			{
				const std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
				if (!text)
					continue;
				if (HasUnlabelledLines(*text))
					LogDisablingArchive();
				const std::uint32_t added = ParsePatchLines(s_store.cheat_groups, *text);
				if (added != 0)
					Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Green, "Found {} cheats in {}.", added, path);
			}
		}
	}

	ActivatePatches(reloadEnabledLists, verbose, verboseIfChanged, false);
}

std::vector<Patch::PatchInfo> Patch::CollectPatchInfo(std::string_view serial, std::uint32_t crc, bool cheats,
	bool allCrcs, std::uint32_t* unlabelledCount)
{
	std::vector<PatchInfo> infos;
	if (unlabelledCount)
		*unlabelledCount = 0;

	bool unlabelled = false;
	if (allCrcs || !Achievements::HardcoreActive())
	{
		for (const std::string& path : FindQorbaFiles(serial, crc, cheats, allCrcs))
		{
			const std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
			if (!text)
				continue;
			if (HasUnlabelledLines(*text))
			{
				LogDisablingArchive();
				unlabelled = true;
			}
			ReadPatchInfo(infos, unlabelledCount, *text);
		}
	}
	if (!cheats && !unlabelled)
	{
		if (const auto entry = ReadArchivePatches(serial, crc))
			ReadPatchInfo(infos, unlabelledCount, entry->second);
	}
	return infos;
}

void Patch::ReadPatchInfo(std::vector<PatchInfo>& infos, std::uint32_t* unlabelledCount, std::string_view text)
{
	PatchInfo current;
	bool tracking = true;
	const auto known = [&](const std::string& name) {
		return std::any_of(infos.begin(), infos.end(), [&](const PatchInfo& info) { return info.name == name; });
	};

	Internal::ForEachPatchLine(text, [&](std::string_view line) {
		if (Internal::IsListHeader(line))
		{
			if (!current.name.empty())
			{
				if (known(current.name))
					Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Gray,
						"Patch: Skipped reading patch '{}' since a patch with a duplicate name was already loaded.",
						current.name);
				else
					infos.push_back(std::move(current));
			}
			current = PatchInfo();
			current.name = line.substr(1, line.size() - 2);
			tracking = true;
			return;
		}

		std::string_view key, value;
		TextUtil::SplitKeyValue(line, &key, &value);
		if (key == "patch")
		{
			if (current.name.empty() && unlabelledCount)
				(*unlabelledCount)++;
			if (!tracking)
				return;
			const std::size_t comma = value.find(',');
			const std::string_view place = comma == std::string_view::npos ? std::string_view() : TextUtil::TrimmedView(value.substr(0, comma));
			if (place.size() == 1 && place[0] >= '0' && place[0] <= '3' &&
				(!current.place || *current.place == place[0] - '0'))
			{
				current.place = static_cast<std::uint8_t>(place[0] - '0');
			}
			else
			{
				current.place.reset();
				tracking = false;
			}
		}
		else if (key == "dpatch")
		{
			current.place.reset();
			tracking = false;
		}
		else if (key == "author")
			current.author = value;
		else if (key == "description")
			current.description = value;
		else if (key == "comment" && current.description.empty())
			current.description = value;
	});

	if (!current.name.empty() && !known(current.name))
		infos.push_back(std::move(current));
}

void Patch::ClearAll()
{
	Internal::Activation& active = Internal::TheActivation();
	active.aspect_ratio.reset();
	active.deinterlace.reset();
	s_store.current_crc = 0;
	active.commands.clear();
	ClearDynamicPatches(Internal::DynamicPatches().active);
	ClearDynamicPatches(Internal::DynamicPatches().game_db);
	active.enabled_patches.clear();
	active.enabled_cheats.clear();
	PatchList().swap(s_store.cheat_groups);
	PatchList().swap(s_store.game_groups);
	PatchList().swap(s_store.game_db_groups);
}
