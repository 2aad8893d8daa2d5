// Writing a folder card's cached pages back to the host: the system blocks into the image, the
// directory tree the console wrote into host folders, index and metadata records, what the console
// deleted moved aside, and file data into the host files.

#include "core/SIO/Memcard/FolderMemoryCard.h"

#include "common/Logging.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "common/YamlParse.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

using namespace FolderCardGeometry;

namespace
{
	// Deeper card folders than this are not written to the host (their paths would outgrow any
	// host path long before, and each level costs stack).
	constexpr std::uint32_t kMaxTreeDepth = 128;
	constexpr std::string_view kDeletedPrefix = "_olvix_deleted_";

	std::string CleanName(const CardDirEntry& entry, bool* changed = nullptr)
	{
		std::string name;
		const bool was_changed = CleanCardFileName(entry.name, name);
		if (changed)
			*changed = was_changed;
		return name;
	}

	bool SameDate(const CardDateTime& a, const CardDateTime& b)
	{
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	// A rename rewrites only a folder's name (and its modified date): its first cluster and its
	// creation date say which folder it was before.
	bool SameFolder(const CardDirEntry& before, const CardDirEntry& now)
	{
		return before.IsDirectory() && now.IsDirectory() && !now.IsDotEntry() && before.cluster == now.cluster &&
			   SameDate(before.created, now.created);
	}
} // namespace

void FolderMemoryCard::FlushFailed(std::string_view what, std::string_view path)
{
	Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "FolderMcd: Could not {}: '{}'", what, path);
	m_flushLost = true;
}

void FolderMemoryCard::Flush()
{
	namespace F = CardSuperblockField;
	if (m_pageCache.empty())
		return;
	Logging::InfoPrintf("FolderMcd: Writing data for slot %u to file system...", m_slot);
	Stopwatch timer;
	m_flushLost = false;

	std::vector<CardEntryNode> snapshot;
	const auto root_length = [this]() -> std::uint32_t {
		const auto it = m_entryClusters.find(SuperblockWord(CardSuperblockField::RootCluster));
		return it != m_entryClusters.end() && it->second.entries[0].Exists() ? it->second.entries[0].length : 0;
	};
	if (IsFormatted())
	{
		std::vector<bool> visited(MaxDataClusters);
		SnapshotEntryTree(snapshot, SuperblockWord(F::RootCluster), root_length(), 0, visited);
	}

	FlushSuperBlock();
	if (IsFormatted())
	{
		FlushBlock(SuperblockWord(F::BackupBlock1));
		FlushBlock(SuperblockWord(F::BackupBlock2));
		std::uint32_t backup_word;
		std::memcpy(&backup_word, m_image->backup2.data(), sizeof(backup_word));
		if (backup_word != 0xFFFFFFFFu)
		{
			Logging::InfoWarningPrintf("FolderMcd: Aborting flush of slot %u, emulation was interrupted during save process!", m_slot);
			return;
		}

		const std::uint32_t clusters = GetSizeInClusters();
		const std::uint32_t ifat = SuperblockWord(F::IndirectFatCluster);
		if (ifat > 0 && ifat < clusters)
		{
			FlushPage(2 * ifat);
			FlushPage(2 * ifat + 1);
		}
		for (const std::uint32_t d : m_image->indirectFat)
		{
			if (d > 0 && d < clusters)
			{
				FlushPage(2 * d);
				FlushPage(2 * d + 1);
			}
		}

		const std::uint32_t root = SuperblockWord(F::RootCluster);
		const std::uint32_t first = SuperblockWord(F::FirstDataCluster);
		FlushPage(2 * (first + root));
		FlushPage(2 * (first + root) + 1);
		if (root_length() != 0)
		{
			// Before anything is written into the folders: a folder the console renamed takes its
			// host folder along, with the data of files whose pages it did not write again.
			std::vector<bool> walked(MaxDataClusters);
			MoveRenamedFolders(snapshot, root, root_length(), {}, 0, walked);
			std::vector<bool> visited(MaxDataClusters);
			FlushEntries(root, root_length(), {}, nullptr, 0, visited);
		}
		FlushDeletedEntries(snapshot, root, root_length(), {}, 0);

		for (std::uint32_t page = 0; page < 2 * clusters; page++)
			FlushPage(page);
		// What is left lies past the card's end (its superblock just made it smaller): nowhere.
		m_pageCache.clear();
		m_openFiles.FlushAll();
		m_openFiles.ClearLastMetadataRef();
		m_oldPageData.clear();
		Logging::InfoPrintf("FolderMcd: Done! Took %.2f ms.", timer.ElapsedMilliseconds());
	}
	if (m_flushLost)
	{
		Host::QueueKeyedOSDMessage(fmt::format("MemoryCardFlushError{}", m_slot),
			fmt::format(fmt::runtime(Host::TranslatedView("MemoryCard",
							"Memory Card '{}' could not be saved to storage completely. See the log for details.")),
				Path::FileNameOf(m_folderName)),
			10.0f);
	}
}

void FolderMemoryCard::FlushSuperBlock()
{
	if (!FlushBlock(0))
		return;
	const std::string path = Path::JoinPath(m_folderName, FolderCardFiles::Superblock);
	if (!FolderCardReplaceFile(path, m_image->superblock.data(), m_image->superblock.size()))
		FlushFailed("write the superblock", path);
}

void FolderMemoryCard::SnapshotEntryTree(std::vector<CardEntryNode>& list, std::uint32_t cluster, std::uint32_t count,
	std::uint32_t depth, std::vector<bool>& visited)
{
	if (depth > kMaxTreeDepth)
		return;
	for (std::uint32_t i = 0; i < count; i++)
	{
		if (cluster >= MaxDataClusters)
			return;
		if ((i & 1) == 0)
		{
			if (visited[cluster])
				return;
			visited[cluster] = true;
		}
		const auto it = m_entryClusters.find(cluster);
		if (it != m_entryClusters.end())
		{
			const CardDirEntry& entry = it->second.entries[i & 1];
			if (entry.Exists())
			{
				CardEntryNode& node = list.emplace_back();
				node.entry = entry;
				if (entry.IsDirectory() && !entry.IsDotEntry())
					SnapshotEntryTree(node.children, entry.cluster, entry.length, depth + 1, visited);
			}
		}
		if (i & 1)
		{
			cluster = Fat(cluster) & CardFat::NextMask;
			if (cluster == CardFat::ChainEnd)
				return;
		}
	}
}

void FolderMemoryCard::FlushFolderEntry(CardDirEntry& entry, const std::string& sub)
{
	bool cleaned = false;
	CleanName(entry, &cleaned);
	const std::string full = Path::JoinPath(m_folderName, sub);
	if (!FileSystem::IsDirectory(full) && !FileSystem::MakeDirectoryTree(full, false))
	{
		FlushFailed("create the folder", full);
		return;
	}

	const std::string meta = Path::JoinPath(full, FolderCardFiles::FolderMetadata);
	if (cleaned || entry.mode != CardMode::DefaultFolder || entry.attributes != 0)
	{
		if (!FolderCardReplaceFile(meta, &entry, sizeof(entry)))
			FlushFailed("write the metadata record", meta);
	}
	else if (FileSystem::IsFile(meta))
	{
		FileSystem::RemoveFile(meta);
	}

	const std::string index_path = Path::JoinPath(full, FolderCardFiles::Index);
	std::optional<YAML::Node> index = LoadIndexFile(index_path);
	if (!index.has_value())
	{
		YAML::Node fresh = *ParseYAMLFromString(FolderCardFiles::NewIndexText, index_path, nullptr);
		YAML::Node root = fresh[std::string(FolderCardFiles::RootKey)];
		root["timeCreated"] = entry.created.ToTime();
		root["timeModified"] = entry.modified.ToTime();
		if (!SaveIndexFile(index_path, fresh))
			FlushFailed("write the index", index_path);
		return;
	}
	if (!IndexHasKeys(*index))
	{
		RecreateIndexFile(full);
		index = LoadIndexFile(index_path);
		if (!index.has_value() || !IndexHasKeys(*index))
			return;
	}
	// The older root key becomes the current one (and wins over it).
	if (YamlRead::Child(*index, FolderCardFiles::OldRootKey).has_value())
	{
		YAML::Node renamed(YAML::NodeType::Map);
		for (auto it = index->begin(); it != index->end(); ++it)
		{
			const std::string key = YamlRead::TextOrEmpty(it->first);
			if (key == FolderCardFiles::RootKey)
				continue;
			renamed.force_insert(key == FolderCardFiles::OldRootKey ? std::string(FolderCardFiles::RootKey) : key, it->second);
		}
		*index = renamed;
	}
	for (auto it = index->begin(); it != index->end(); ++it)
	{
		if (YamlRead::TextOrEmpty(it->first) != FolderCardFiles::RootKey)
			continue;
		if (!it->second.IsMap())
			it->second = YAML::Node(YAML::NodeType::Map);
		it->second["timeCreated"] = entry.created.ToTime();
		it->second["timeModified"] = entry.modified.ToTime();
		if (!SaveIndexFile(index_path, *index))
			FlushFailed("write the index", index_path);
		break;
	}
}

void FolderMemoryCard::VisitDirectory(std::uint32_t cluster, std::uint32_t count, std::vector<bool>& visited,
	const std::function<void(CardDirEntry&)>& visit)
{
	const std::uint32_t first = SuperblockWord(CardSuperblockField::FirstDataCluster);
	while (cluster < MaxDataClusters && !visited[cluster])
	{
		visited[cluster] = true;
		// The directory entries the console wrote reach the image first.
		FlushPage(2 * (first + cluster));
		FlushPage(2 * (first + cluster) + 1);
		for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 2); i++)
			visit(EntryAt(cluster, i));
		const std::uint32_t next = Fat(cluster);
		if (next == CardFat::LastInChain)
			break;
		cluster = next & CardFat::NextMask;
		count = count >= 2 ? count - 2 : 0;
	}
}

void FolderMemoryCard::FlushEntries(std::uint32_t cluster, std::uint32_t count, const std::string& path,
	const CardEntryRef* ref, std::uint32_t depth, std::vector<bool>& visited)
{
	if (depth > kMaxTreeDepth)
	{
		FlushFailed("write a folder nested this deep", Path::JoinPath(m_folderName, path));
		return;
	}
	VisitDirectory(cluster, count, visited, [&](CardDirEntry& entry) {
		if (!entry.Exists())
			return;
		if (entry.IsDirectory() && !entry.IsDotEntry())
		{
			const std::string sub = Path::JoinPath(path, CleanName(entry));
			if (!FolderCardPathIsInside(m_folderName, Path::JoinPath(m_folderName, sub)))
			{
				FlushFailed("write a folder outside the card folder", sub);
				return;
			}
			const CardEntryRef* own = RecordClusterRef(entry.cluster, CardEntryRef{ref, &entry});
			if (!own)
			{
				FlushFailed("write a folder that holds itself", sub);
				return;
			}
			FlushFolderEntry(entry, sub);
			FlushEntries(entry.cluster, entry.length, sub, own, depth + 1, visited);
		}
		else if (entry.IsFile())
		{
			RegisterFileClusters(entry, ref);
			const std::string folder = Path::JoinPath(m_folderName, path);
			const std::string host = Path::JoinPath(folder, CleanName(entry));
			if (!FolderCardPathIsInside(m_folderName, host))
			{
				FlushFailed("write a file outside the card folder", host);
				return;
			}
			// A file the console made shorter must not keep its old tail on the host, where the
			// next open would read it back as part of the file.
			if (FileSystem::IsFile(host) && FileSystem::FileSizeOfPath(host) > static_cast<std::int64_t>(entry.length))
			{
				m_openFiles.FlushAll();
				std::error_code error;
				std::filesystem::resize_file(host, entry.length, error);
				if (error)
					FlushFailed("shorten the file", host);
			}
			if (entry.length == 0)
			{
				if (!FileSystem::IsFile(host))
				{
					if (!FileSystem::IsDirectory(folder))
						FileSystem::MakeDirectoryTree(folder, false);
					if (!FileSystem::OpenOwnedStdioFile(host, "wb"))
						FlushFailed("create the file", host);
				}
			}
			if (!m_openFiles.WriteIndex(m_folderName, &entry, ref))
				m_flushLost = true;
		}
	});
}

CardDirEntry* FolderMemoryCard::FindEntryInDirectory(
	std::uint32_t cluster, std::uint32_t count, const std::function<bool(const CardDirEntry&)>& matches)
{
	std::vector<bool> visited(MaxDataClusters);
	for (std::uint32_t i = 0; i < count; i++)
	{
		if (cluster >= MaxDataClusters)
			return nullptr;
		if ((i & 1) == 0)
		{
			if (visited[cluster])
				return nullptr;
			visited[cluster] = true;
		}
		const auto it = m_entryClusters.find(cluster);
		if (it != m_entryClusters.end())
		{
			CardDirEntry& entry = it->second.entries[i & 1];
			if (entry.Exists() && matches(entry))
				return &entry;
		}
		if (i & 1)
		{
			cluster = Fat(cluster) & CardFat::NextMask;
			if (cluster == CardFat::ChainEnd)
				return nullptr;
		}
	}
	return nullptr;
}

void FolderMemoryCard::MoveRenamedFolders(const std::vector<CardEntryNode>& before, std::uint32_t cluster,
	std::uint32_t count, const std::string& path, std::uint32_t depth, std::vector<bool>& visited)
{
	if (depth > kMaxTreeDepth)
		return;
	VisitDirectory(cluster, count, visited, [&](const CardDirEntry& entry) {
		if (!entry.Exists() || !entry.IsDirectory() || entry.IsDotEntry())
			return;
		const auto old = std::find_if(
			before.begin(), before.end(), [&entry](const CardEntryNode& node) { return SameFolder(node.entry, entry); });
		// A new folder has nothing on the host yet.
		if (old == before.end())
			return;
		const std::string name = CleanName(entry);
		const std::string old_name = CleanName(old->entry);
		if (name != old_name)
			MoveFolderOnHost(path, old_name, name);
		MoveRenamedFolders(old->children, entry.cluster, entry.length, Path::JoinPath(path, name), depth + 1, visited);
	});
}

void FolderMemoryCard::MoveFolderOnHost(const std::string& path, const std::string& from, const std::string& to)
{
	const std::string dir = Path::JoinPath(m_folderName, path);
	const std::string source = Path::JoinPath(dir, from);
	const std::string target = Path::JoinPath(dir, to);
	if (!FolderCardPathIsInside(m_folderName, source) || !FolderCardPathIsInside(m_folderName, target))
	{
		FlushFailed("move a renamed folder outside the card folder", source);
		return;
	}
	if (!FileSystem::IsDirectory(source))
		return;
	// Something of the new name is there already: the old folder is moved aside with its data
	// when the deleted entries are flushed, and the user is told.
	if (FileSystem::IsDirectory(target) || FileSystem::IsFile(target) || FileSystem::IsReparsePoint(target))
	{
		FlushFailed("keep the data of the renamed folder", target);
		return;
	}
	m_openFiles.CloseMatching(source);
	if (!FileSystem::MovePath(source, target))
		FlushFailed("keep the data of the renamed folder", target);
}

void FolderMemoryCard::FlushDeletedEntries(const std::vector<CardEntryNode>& list, std::uint32_t cluster, std::uint32_t count,
	const std::string& path, std::uint32_t depth)
{
	if (depth > kMaxTreeDepth)
		return;
	for (const CardEntryNode& node : list)
	{
		// "." and ".." are folder links; a file may carry such a name.
		if (!node.entry.Exists() || (node.entry.IsDirectory() && node.entry.IsDotEntry()))
			continue;
		const std::string name = CleanName(node.entry);
		const std::string dir = Path::JoinPath(m_folderName, path);
		const std::string source = Path::JoinPath(dir, name);
		// A folder by what it is, which a rename keeps; anything else by its name.
		CardDirEntry* found = nullptr;
		if (node.entry.IsDirectory())
			found = FindEntryInDirectory(cluster, count, [&node](const CardDirEntry& e) { return SameFolder(node.entry, e); });
		if (!found)
		{
			found = FindEntryInDirectory(cluster, count, [&node](const CardDirEntry& e) {
				return (e.mode & CardMode::Kind) == (node.entry.mode & CardMode::Kind) && e.Name() == node.entry.Name();
			});
		}
		if (found && found->IsDirectory())
		{
			const std::string found_name = CleanName(*found);
			FlushDeletedEntries(node.children, found->cluster, found->length, Path::JoinPath(path, found_name), depth + 1);
			if (found_name == name)
				continue;
			// Renamed: its host folder went along with it. A host folder still under the old name
			// is a new folder's that took the name, or, when something stood in the way of the
			// move, no folder of the card any more.
			const bool name_taken = FindEntryInDirectory(cluster, count, [&name](const CardDirEntry& e) {
				return e.IsDirectory() && !e.IsDotEntry() && CleanName(e) == name;
			}) != nullptr;
			if (name_taken)
				continue;
			if (!FileSystem::IsDirectory(source))
			{
				RemoveFromIndex(dir, name);
				continue;
			}
		}
		else if (found)
		{
			DropUnchangedPages(node.entry, *found);
			continue;
		}

		// Deleted or renamed by the console: kept aside under a name of the card's own.
		const std::string target = Path::JoinPath(dir, fmt::format("{}{}", kDeletedPrefix, name));
		if (!FolderCardPathIsInside(m_folderName, source) || !FolderCardPathIsInside(m_folderName, target))
		{
			FlushFailed("move a deleted entry outside the card folder", source);
			continue;
		}
		m_openFiles.CloseMatching(source);
		if (node.entry.IsFile())
			KeepRenamedFileData(node.entry, cluster, count, dir, source);
		if (FileSystem::IsReparsePoint(target) || FileSystem::IsDirectory(target))
			FileSystem::DeleteTreeRecursive(target);
		if (FileSystem::IsFile(source) || FileSystem::IsDirectory(source) || FileSystem::IsReparsePoint(source))
		{
			if (!FileSystem::MovePath(source, target))
				FlushFailed("move the deleted entry aside", source);
		}
		RemoveFromIndex(dir, name);
	}
}

void FolderMemoryCard::KeepRenamedFileData(const CardDirEntry& old_entry, std::uint32_t cluster, std::uint32_t count,
	const std::string& dir, const std::string& source)
{
	// A rename only rewrites the directory entry; the file's data stays where it was on the card
	// and is not written again, so without a copy the new name would have no data on the host.
	if ((old_entry.cluster & CardFat::NextMask) == CardFat::ChainEnd || !FileSystem::IsFile(source))
		return;
	std::vector<bool> visited(MaxDataClusters);
	for (std::uint32_t i = 0; i < count && cluster < MaxDataClusters; i++)
	{
		if ((i & 1) == 0)
		{
			if (visited[cluster])
				return;
			visited[cluster] = true;
		}
		const auto it = m_entryClusters.find(cluster);
		if (it != m_entryClusters.end())
		{
			const CardDirEntry& entry = it->second.entries[i & 1];
			if (entry.Exists() && entry.IsFile() && entry.cluster == old_entry.cluster && entry.Name() != old_entry.Name())
			{
				const std::string renamed = Path::JoinPath(dir, CleanName(entry));
				if (!FolderCardPathIsInside(m_folderName, renamed) || FileSystem::IsFile(renamed))
					return;
				if (!FileSystem::CopyOneFile(source, renamed, false))
				{
					FlushFailed("keep the data of the renamed file", renamed);
					return;
				}
				if (const auto ref = m_clusterRefs.find(entry.cluster); ref != m_clusterRefs.end())
					m_openFiles.WriteMetadata(m_folderName, &ref->second);
				return;
			}
		}
		if (i & 1)
		{
			cluster = Fat(cluster) & CardFat::NextMask;
			if (cluster == CardFat::ChainEnd)
				return;
		}
	}
}

void FolderMemoryCard::DropUnchangedPages(const CardDirEntry& old_entry, const CardDirEntry& new_entry)
{
	if (!SameDate(old_entry.created, new_entry.created) || !SameDate(old_entry.modified, new_entry.modified) ||
		old_entry.length != new_entry.length || old_entry.cluster != new_entry.cluster ||
		(new_entry.cluster & CardFat::NextMask) == CardFat::ChainEnd)
		return;
	const std::uint32_t first = SuperblockWord(CardSuperblockField::FirstDataCluster);
	std::vector<bool> visited(MaxDataClusters);
	std::uint32_t cluster = new_entry.cluster;
	while (cluster < MaxDataClusters && !visited[cluster])
	{
		visited[cluster] = true;
		for (const std::uint32_t page : {2 * (first + cluster), 2 * (first + cluster) + 1})
		{
			const auto cached = m_pageCache.find(page);
			const auto old = m_oldPageData.find(page);
			if (cached != m_pageCache.end() && old != m_oldPageData.end() && cached->second == old->second)
				m_pageCache.erase(cached);
		}
		const std::uint32_t next = Fat(cluster) & CardFat::NextMask;
		if (next == CardFat::ChainEnd)
			break;
		cluster = next;
	}
}
