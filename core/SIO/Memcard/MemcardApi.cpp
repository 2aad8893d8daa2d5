/*
 * Turns a port and slot into a unified index and sends each card call to the file cards or the
 * folder cards, depending on the type in that slot's settings. Those types are derived from the
 * configured names, so they must be derived again whenever a name changes and before the cards are
 * opened. One flag records whether both card sets are open, and reopening, swapping and shutdown
 * go by it. The rest lists, looks up and creates cards in the memory-card folder without touching
 * the open ones.
 */
#include "core/SIO/Memcard/MemcardApi.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/FileMemoryCard.h"
#include "core/SIO/Memcard/FolderMemoryCardAggregator.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

// Its constructor numbers the slots and raises the open-file limit, so both happen during static
// initialization, before a card can be opened.
FolderMemoryCardAggregator g_FolderMemoryCards;

namespace
{
	constexpr const char* kContext = "MemoryCard";
	constexpr const char* kCardIcon = "\u2364";
	constexpr const char* kCreationFailedTitle = "Memory Card Creation Failed";
	constexpr float kRefusalSeconds = 2.0f;
	constexpr float kSwapSeconds = 5.0f;
	constexpr std::array<std::string_view, 5> kCardSuffixes = {".ps2", ".mcr", ".mcd", ".bin", ".mc2"};

	bool s_memcardsOpen = false;

	std::string_view Tr(std::string_view text)
	{
		return Host::TranslatedView(kContext, text);
	}

	MemcardSlotType SlotType(std::uint32_t index)
	{
		return static_cast<MemcardSlotType>(CurrentConfig.Mcd[index].Type);
	}

	void CloseAll()
	{
		s_memcardsOpen = false;
		g_FolderMemoryCards.Close();
		g_FileMemoryCards.Close();
	}

	void OpenAll()
	{
		s_memcardsOpen = true;
		g_FileMemoryCards.Open();
		// Has to come before Open, which passes the flag to each card. It also turns filtering
		// back on after a re-index that switched it off.
		g_FolderMemoryCards.SetFiltering(true);
		g_FolderMemoryCards.Open();
	}

	// Empty name: no card; an enabled slot naming a directory: a folder card; else a file card.
	// A disabled slot with a name keeps its type.
	void DeriveSlotTypes()
	{
		for (std::uint32_t i = 0; i < 8; i++)
		{
			auto& options = CurrentConfig.Mcd[i];
			// A name with nothing behind it on the host is not a directory, so an enabled slot
			// with a missing card gets the type File.
			if (options.Filename.empty())
				options.Type = static_cast<std::int32_t>(MemcardSlotType::None);
			else if (options.Enabled)
				options.Type = static_cast<std::int32_t>(FileSystem::IsDirectory(CurrentConfig.MemoryCardFilePath(i)) ?
															 MemcardSlotType::Folder :
															 MemcardSlotType::File);
		}
	}

	bool HasCardSuffix(std::string_view name)
	{
		// The comparison is case-sensitive: "a.ps2" matches, "a.PS2" does not.
		return name.size() >= 4 &&
			   std::any_of(kCardSuffixes.begin(), kCardSuffixes.end(), [name](std::string_view s) { return name.ends_with(s); });
	}

	bool FileIsFormatted(const std::string& path)
	{
		// Other handles to the file are tolerated, since the card may be open in a slot at this
		// moment. A file that cannot be opened counts as unformatted.
		FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedSharedStdioFile(path, "rb", FileSystem::FileShareMode::DenyNone);
		return fp && MemcardFileIsFormatted(fp.get());
	}

	bool IsCardFolder(const std::string& path)
	{
		return FileSystem::IsFile(Path::JoinPath(path, FolderMemoryCardSuperblockName));
	}

	// A plain name inside the memory-card folder: no separator, not "." or "..".
	bool IsPlainName(std::string_view name)
	{
		return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
	}
} // namespace

bool MemcardIsPresent(std::uint32_t port, std::uint32_t slot)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: return g_FileMemoryCards.IsPresent(index);
		case MemcardSlotType::Folder: return g_FolderMemoryCards.IsPresent(index);
		default: return false;
	}
}

void MemcardGetSizeInfo(std::uint32_t port, std::uint32_t slot, MemcardSizeInfo& info)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: g_FileMemoryCards.GetSizeInfo(index, info); break;
		case MemcardSlotType::Folder: g_FolderMemoryCards.GetSizeInfo(index, info); break;
		// Without a card, info keeps what the caller put in it.
		default: break;
	}
}

bool MemcardIsPSX(std::uint32_t port, std::uint32_t slot)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	return SlotType(index) == MemcardSlotType::File && g_FileMemoryCards.IsPS1(index);
}

bool MemcardRead(std::uint32_t port, std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: return g_FileMemoryCards.Read(index, dest, offset, length);
		case MemcardSlotType::Folder: return g_FolderMemoryCards.Read(index, dest, offset, length);
		default: return false;
	}
}

bool MemcardSave(std::uint32_t port, std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: return g_FileMemoryCards.Write(index, source, offset, length);
		case MemcardSlotType::Folder: return g_FolderMemoryCards.Save(index, source, offset, length);
		default: return false;
	}
}

bool MemcardEraseBlock(std::uint32_t port, std::uint32_t slot, std::uint32_t offset)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: return g_FileMemoryCards.EraseBlock(index, offset);
		case MemcardSlotType::Folder: return g_FolderMemoryCards.EraseBlock(index, offset);
		default: return false;
	}
}

std::uint64_t MemcardGetChecksum(std::uint32_t port, std::uint32_t slot)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	switch (SlotType(index))
	{
		case MemcardSlotType::File: return g_FileMemoryCards.GetChecksum(index);
		// For a folder card this is the time of its last write, so compare it only with earlier
		// values of the same card. An empty slot gives 0.
		case MemcardSlotType::Folder: return g_FolderMemoryCards.GetCRC(index);
		default: return 0;
	}
}

void MemcardTickSlot(std::uint32_t port, std::uint32_t slot)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	// Only folder cards hold written data back for a delayed flush, so only they need the tick.
	if (SlotType(index) == MemcardSlotType::Folder)
		g_FolderMemoryCards.NextFrame(index);
}

int MemcardReIndex(std::uint32_t port, std::uint32_t slot, std::string_view filter)
{
	const std::uint32_t index = PortAndSlotToPadIndex(port, slot);
	// Returns the unified index on success. The filter is stored in the aggregator even when the
	// card itself could not be re-indexed and the result is -1; for a slot that is not a folder
	// card nothing is stored.
	if (SlotType(index) == MemcardSlotType::Folder && g_FolderMemoryCards.ReIndex(index, true, filter))
		return static_cast<int>(index);
	return -1;
}

bool MemcardsAreOpen()
{
	return s_memcardsOpen;
}

void MemcardReopenAll(std::string_view filter)
{
	Logging::InfoPrintf("Reopening memory cards...");
	if (s_memcardsOpen)
		CloseAll();
	// MemcardReIndex passes over slots whose type is not Folder, so the types have to be right
	// before any re-indexing. A filter stored while the cards are closed is the one OpenAll then
	// opens the folder cards with.
	DeriveSlotTypes();
	MemcardReIndexAll(filter);
	if (!s_memcardsOpen)
		OpenAll();
}

void MemcardShutdownFiles()
{
	if (s_memcardsOpen)
		CloseAll();
}

void MemcardSwapSlots()
{
	auto notice = [](const char* key, std::string_view text, float seconds) {
		Host::QueueIconOSDMessage(key, kCardIcon, text, seconds);
	};
	// Every refusal comes before the first write to the settings, so a swap that is turned down
	// changes nothing.
	if (MemcardIsBusy())
	{
		notice("MemoryCardSwap_Busy", Tr("Memory cards are busy. Can't swap right now."), kRefusalSeconds);
		return;
	}
	for (const auto& port : g_MemcardSlots)
	{
		for (const auto& row : port)
		{
			if (row.ejectCountdown != 0)
			{
				notice("MemoryCardSwap_AutoEject", Tr("Memory cards are being auto-ejected. Can't swap right now."), kRefusalSeconds);
				return;
			}
		}
	}
	const std::string name1 = Host::ReadEffectiveString("MemoryCards", "Slot1_Filename", "");
	const std::string name2 = Host::ReadEffectiveString("MemoryCards", "Slot2_Filename", "");
	if (!CurrentConfig.Mcd[0].Enabled || !CurrentConfig.Mcd[1].Enabled || name1.empty() || name2.empty())
	{
		notice("MemoryCardSwap_EmptySlot", Tr("Both slots must have a card selected to swap."), kRefusalSeconds);
		return;
	}
	Host::WriteBaseString("MemoryCards", "Slot1_Filename", name2.c_str());
	Host::WriteBaseString("MemoryCards", "Slot2_Filename", name1.c_str());
	// Applying the settings reloads both slots' options from the names just written crosswise
	// (both slots are enabled, and the types are derived again below): exchanging them once more
	// would undo the swap.
	VMManager::ApplySettingsAndReport();

	if (s_memcardsOpen)
		CloseAll();
	// The type belongs to the card, not to the slot. With a folder card in slot 1 and a file card
	// in slot 2, the swap makes slot 1 a file slot; under the old types, calls would go to the
	// wrong card set.
	DeriveSlotTypes();
	OpenAll();
	MemcardForceEjectAll();
	notice("MemoryCardSwap",
		fmt::format(fmt::runtime(Tr("Memory Cards have been swapped.\nSlot 1: {}\nSlot 2: {}")), CurrentConfig.Mcd[0].Filename,
			CurrentConfig.Mcd[1].Filename),
		kSwapSeconds);
}

std::vector<MemcardCardInfo> MemcardEnumerateCards(bool include_in_use)
{
	std::vector<MemcardCardInfo> cards;
	std::vector<FoundFileInfo> found;
	FileSystem::FindMatchingFiles(DataFolders::MemoryCards, "*",
		FileSystem::FindFiles | FileSystem::FindFolders | FileSystem::FindHiddenFiles, &found);
	for (const FoundFileInfo& entry : found)
	{
		const std::string name(Path::FileNameOf(entry.FileName));
		// Compares with all eight slots, disabled ones included: a card named in a disabled slot
		// still counts as in use.
		if (!include_in_use &&
			std::any_of(CurrentConfig.Mcd.begin(), CurrentConfig.Mcd.end(), [&name](const auto& o) { return o.Filename == name; }))
			continue;
		if (!HasCardSuffix(name))
			continue;
		MemcardCardInfo info{name, entry.FileName, entry.ModificationTime};
		if (entry.Attributes & FileSystem::AttributeDirectory)
		{
			if (!IsCardFolder(entry.FileName))
				continue;
			info.slotType = MemcardSlotType::Folder;
			// Folder cards are not read yet: none counts as formatted.
			info.formatted = false;
		}
		else
		{
			// Anything shorter than a PS1 card is too small to be a card.
			if (entry.Size < MemcardPS1Size)
				continue;
			info.slotType = MemcardSlotType::File;
			info.fileKind = MemcardFileKindFromSize(entry.Size);
			info.size = static_cast<std::uint32_t>(entry.Size);
			info.formatted = FileIsFormatted(entry.FileName);
		}
		cards.push_back(std::move(info));
	}
	// Plain byte order, so "Z.ps2" comes before "a.ps2".
	std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	return cards;
}

// Looks up one card by name. Unlike the enumeration it checks neither the suffix nor whether a
// slot uses the card. A missing path, a directory without a superblock file and a file shorter
// than a PS1 card all give nullopt.
std::optional<MemcardCardInfo> MemcardQueryCard(std::string_view name)
{
	const std::string path = Path::JoinPath(DataFolders::MemoryCards, name);
	FileStatInfo st;
	if (!FileSystem::QueryFileInfo(path, &st))
		return std::nullopt;
	MemcardCardInfo info{std::string(name), path, st.ModificationTime};
	if (st.Attributes & FileSystem::AttributeDirectory)
	{
		if (!IsCardFolder(path))
			return std::nullopt;
		info.slotType = MemcardSlotType::Folder;
		info.formatted = true;
		return info;
	}
	if (st.Size < MemcardPS1Size)
		return std::nullopt;
	info.slotType = MemcardSlotType::File;
	info.fileKind = MemcardFileKindFromSize(st.Size);
	info.size = static_cast<std::uint32_t>(st.Size);
	info.formatted = FileIsFormatted(path);
	return info;
}

bool MemcardCreateNew(std::string_view name, MemcardSlotType type, MemcardFileKind kind)
{
	if (!IsPlainName(name))
		return false;
	const std::string path = Path::JoinPath(DataFolders::MemoryCards, name);
	const std::string_view title = Tr(kCreationFailedTitle);
	if (type == MemcardSlotType::Folder)
	{
		// The name is a view and need not end in a null character, hence the explicit length.
		Logging::InfoPrintf("(FileMcd) Creating new PS2 folder memory card: '%.*s'", static_cast<int>(name.size()), name.data());
		Error error;
		// When the path is taken, the checks stop before MakeDirectoryTree and error stays empty;
		// the message below then falls back to "File exists."
		if (FileSystem::IsDirectory(path) || FileSystem::IsFile(path) || !FileSystem::MakeDirectoryTree(path, false, &error))
		{
			Host::ReportErrorAsync(title, fmt::format(fmt::runtime(Tr("Failed to create directory. The error was:\n{}")),
											  error.GetDescription().empty() ? "File exists." : error.GetDescription()));
			return false;
		}
		// The empty superblock file is what makes the directory count as a card in IsCardFolder.
		// Its content follows when the card is flushed.
		FileSystem::OwnedStdioFile marker =
			FileSystem::OpenOwnedStdioFile(Path::JoinPath(path, FolderMemoryCardSuperblockName), "wb", &error);
		if (!marker)
		{
			Host::ReportErrorAsync(title,
				fmt::format(fmt::runtime(Tr("Failed to create superblock. The error was:\n{}")), error.GetDescription()));
			return false;
		}
		return true;
	}
	if (type != MemcardSlotType::File)
		return false;

	std::uint32_t size = 0;
	switch (kind)
	{
		// Each PS2 size is twice the one before, starting from 0x840000, which is 8650752 bytes.
		case MemcardFileKind::PS2_8MB: size = 0x840000; break;
		case MemcardFileKind::PS2_16MB: size = 0x1080000; break;
		case MemcardFileKind::PS2_32MB: size = 0x2100000; break;
		case MemcardFileKind::PS2_64MB: size = 0x4200000; break;
		case MemcardFileKind::PS1: size = MemcardPS1Size; break;
		default: return false;
	}
	Error error;
	// Exclusive creation: an existing card of that name is never truncated.
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "wbx", &error);
	if (!fp)
	{
		Host::ReportErrorAsync(title, fmt::format(fmt::runtime(Tr("Failed to create memory card. The error was:\n{}")),
										  error.GetDescription()));
		return false;
	}
	std::size_t block = MemcardEraseBlockSize;
	// The division drops a remainder, so a size added above must be a multiple of the erase block
	// or the file comes out short.
	std::uint32_t blocks = size / MemcardEraseBlockSize;
	if (kind == MemcardFileKind::PS1)
	{
		Logging::InfoPrintf("(FileMcd) Creating new PSX 128 KiB memory card: '%s'", path.c_str());
		// 16 blocks of 8192 bytes are 131072 bytes, the 128 KiB named in the log.
		block = 8192;
		blocks = 16;
	}
	else
	{
		// 1081344 is the file's byte count per nominal megabyte: 0x4200000 / 1081344 = 64, where
		// dividing by 1048576 would print 66.
		Logging::InfoPrintf("(FileMcd) Creating new PS2 %uMB memory card: '%s'", size / 1081344, path.c_str());
	}
	// Erased flash reads as 0xFF, so the new card is blank and still has to be formatted.
	const std::vector<std::uint8_t> ff(block, 0xFF);
	for (std::uint32_t i = 0; i < blocks; i++)
	{
		if (std::fwrite(ff.data(), 1, block, fp.get()) != block)
		{
			Host::ReportErrorAsync(title, fmt::format(fmt::runtime(Tr("Failed to write memory card file:\n{}")), path));
			return false;
		}
	}
	// fwrite may only have filled the stream's buffer. Flushing here brings out a late failure,
	// such as a full disk, while it can still be reported.
	if (std::fflush(fp.get()) != 0)
	{
		Host::ReportErrorAsync(title, fmt::format(fmt::runtime(Tr("Failed to write memory card file:\n{}")), path));
		return false;
	}
	return true;
}
