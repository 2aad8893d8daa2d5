// Opening a folder card: the image is built fresh from the host folder, in the order the index
// files keep, within the clusters the console would report free.

#include "core/SIO/Memcard/FolderMemoryCard.h"

#include "common/Logging.h"
#include "common/Path.h"
#include "common/YamlParse.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using namespace FolderCardGeometry;

namespace
{
	// These pieces are part of the filter whenever filtering is on; AddFolder splits the text at
	// '/' and puts the user's filter behind it.
	constexpr std::string_view kFilterBase = "DATA-SYSTEM/BWNETCNF";

	bool SkippedHostName(std::string_view name)
	{
		return name.size() >= FolderCardFiles::ReservedPrefix.size() && name.starts_with(FolderCardFiles::ReservedPrefix);
	}

	std::vector<FoundFileInfo> ListHostFolder(const std::string& folder)
	{
		std::vector<FoundFileInfo> found;
		FileSystem::FindMatchingFiles(folder, "*",
			FileSystem::FindFiles | FileSystem::FindFolders | FileSystem::FindHiddenFiles | FileSystem::FindRelativePaths |
				FileSystem::FindKeepArray,
			&found);
		// Removes the superblock, index and metadata entries, so they are neither added to the
		// card nor counted by RequiredClusters.
		std::erase_if(found, [](const FoundFileInfo& f) { return SkippedHostName(f.FileName); });
		return found;
	}

	bool IsFolder(const FoundFileInfo& f)
	{
		return (f.Attributes & FileSystem::AttributeDirectory) != 0;
	}

	std::uint32_t ClustersOfSize(std::int64_t size)
	{
		// Rounds up: size 0 takes no cluster, ClusterData bytes take one, and one byte more takes
		// two. The sum is 64-bit so that the largest size does not wrap when ClusterData - 1 is
		// added.
		const std::uint64_t clamped = static_cast<std::uint64_t>(std::clamp<std::int64_t>(size, 0, 0xFFFFFFFFLL));
		return static_cast<std::uint32_t>((clamped + ClusterData - 1) / ClusterData);
	}

	// Up to 512 bytes of a metadata record read over the entry; -1 when there is no record.
	std::int64_t ReadMetadataRecord(const std::string& path, CardDirEntry& entry)
	{
		FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "rb");
		if (!fp)
			return -1;
		// A short record returns its byte count and leaves the rest of the entry as the caller
		// prepared it. Callers compare the count with CardDirEntryMinimumRecord to decide whether
		// the name was read.
		return static_cast<std::int64_t>(std::fread(&entry, 1, sizeof(entry), fp.get()));
	}

	// A record read over an entry must not turn a host file into a folder or the other way round.
	// (Its name is read from at most its 32 bytes wherever it is used.)
	void KeepHostKind(CardDirEntry& entry, std::uint32_t kind)
	{
		// Replaces just the kind bits; the other mode bits from the record survive.
		entry.mode = (entry.mode & ~CardMode::Kind) | kind;
	}
} // namespace

void FolderMemoryCard::Open(std::string path, const OlvixConfig::MemoryCardSlotOptions& options,
	std::uint32_t size_in_clusters, bool enable_filtering, std::string filter)
{
	ResetImage();
	m_folderName = Path::ResolveDotSegments(path);
	if (!options.Enabled || options.Type != static_cast<std::int32_t>(MemcardSlotType::Folder))
		return;

	// The tests form a chain, so the folder is created only when the path is non-empty and names
	// neither a file nor an existing folder. A refusal returns before the card is enabled.
	std::string_view refusal;
	if (path.empty())
		refusal = "[empty filename]";
	else if (FileSystem::IsFile(m_folderName))
		refusal = "[is file, should be folder]";
	else if (!FileSystem::IsDirectory(m_folderName) && !FileSystem::MakeDirectoryTree(m_folderName, false))
		refusal = "[couldn't create folder]";
	if (!refusal.empty())
	{
		Logging::InfoColourPrintf(ConsoleColour::Gray, "McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(refusal.size()),
			refusal.data());
		return;
	}

	Logging::InfoColourPrintf(ConsoleColour::Green, "McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(m_folderName.size()),
		m_folderName.data());
	m_enabled = true;
	m_filteringEnabled = enable_filtering;
	m_filter = std::move(filter);
	LoadCardImage(size_in_clusters, m_filteringEnabled, m_filter);
	m_timeLastWritten = static_cast<std::uint64_t>(std::time(nullptr));
	m_framesUntilFlush = 0;
}

void FolderMemoryCard::Close(bool flush)
{
	if (!m_enabled)
		return;
	// Flushing comes first because the caches it would write from are cleared next. Streams are
	// closed before m_clusterRefs is emptied, since the open files hold pointers to refs stored
	// there.
	if (flush)
		Flush();
	m_pageCache.clear();
	m_oldPageData.clear();
	m_openFiles.CloseAll();
	m_clusterRefs.clear();
	m_enabled = false;
}

bool FolderMemoryCard::ReIndex(bool enable_filtering, const std::string& filter)
{
	if (!m_enabled)
		return false;
	// An unchanged filter needs no rebuild. False therefore means that the image is still the same
	// one.
	if (enable_filtering == m_filteringEnabled && filter == m_filter)
		return false;
	// Pending writes must reach the host folder first, because Open rebuilds the image from it.
	// The size 0 passed below means that the size is not overridden.
	Close(true);
	Open(CurrentConfig.MemoryCardFilePath(m_slot), CurrentConfig.Mcd[m_slot], 0, enable_filtering, filter);
	return true;
}

void FolderMemoryCard::LoadCardImage(std::uint32_t size_in_clusters, bool enable_filtering, const std::string& filter)
{
	namespace F = CardSuperblockField;
	bool formatted = false;
	{
		FileSystem::OwnedStdioFile fp =
			FileSystem::OpenOwnedStdioFile(Path::JoinPath(m_folderName, FolderCardFiles::Superblock), "rb");
		// The card counts as formatted when the whole superblock was read and its mark byte is
		// 'o'. A missing or short file leaves it unformatted.
		if (fp)
			formatted = std::fread(m_image->superblock.data(), m_image->superblock.size(), 1, fp.get()) == 1 &&
						m_image->superblock[F::FormatMark] == 'o';
	}
	// The size is settled before the layout below, which derives the number of FAT clusters from
	// it.
	if (size_in_clusters != 0 && size_in_clusters != GetSizeInClusters())
	{
		SetSizeInClusters(size_in_clusters);
		FlushBlock(0);
	}
	if (!formatted)
		return;
	if (const std::string_view problem = SuperblockProblem(); !problem.empty())
	{
		// The saves stay as they are; the console sees a card it may format.
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
			"FolderMcd: The superblock of slot {} has an unusable {}; the card opens unformatted.", m_slot, problem);
		return;
	}

	if (enable_filtering)
		Logging::InfoColourPrintf(ConsoleColour::Green, "FolderMcd: Indexing slot %u with filter \"%s\".", m_slot, filter.c_str());
	else
		Logging::InfoColourPrintf(ConsoleColour::Green, "FolderMcd: Indexing slot %u without filter.", m_slot);

	// The FAT clusters follow the indirect-FAT cluster.
	const std::uint32_t per_cluster = SuperblockHalf(F::PageLength) * SuperblockHalf(F::PagesPerCluster) / 4;
	// Each FAT entry takes 4 bytes, hence the division above. With 512-byte pages and 2 pages per
	// cluster a cluster holds 256 entries, so 8192 clusters need 32 FAT clusters; the sum rounds
	// up.
	const std::uint32_t fat_clusters = (GetSizeInClusters() + per_cluster - 1) / per_cluster;
	// FAT clusters start after the first erase block and after the indirect-FAT cluster, whichever
	// ends later. With 16 pages per block, 2 per cluster and indirect cluster 8, that is max(7, 8)
	// = 8, so the first FAT cluster is 9.
	std::uint32_t largest = std::max<std::uint32_t>(SuperblockHalf(F::PagesPerBlock) / SuperblockHalf(F::PagesPerCluster) - 1,
		SuperblockWord(F::IndirectFatCluster));
	for (std::uint32_t i = 0; i < fat_clusters && i < FatClusters; i++)
	{
		m_image->indirectFat[i] = largest + 1;
		largest = m_image->indirectFat[i];
	}

	// The allocation table is rebuilt at each load: everything starts free, and adding folders and
	// files claims clusters again.
	const std::uint32_t count = SuperblockWord(F::DataClusterCount);
	for (std::uint32_t i = 0; i < count; i++)
		SetFat(i, CardFat::Free);

	const std::uint32_t root = SuperblockWord(F::RootCluster);
	CardEntryCluster& root_cluster = m_entryClusters[root];
	std::memset(&root_cluster, 0, sizeof(root_cluster));
	root_cluster.entries[0].mode = CardMode::DefaultFolder;
	// Length counts entries, and "." and ".." are the two there already.
	root_cluster.entries[0].length = 2;
	root_cluster.entries[0].SetName(".");
	root_cluster.entries[1].mode = CardMode::RootParent;
	root_cluster.entries[1].SetName("..");
	// The root cluster must be marked in use before folders are added, or the free-cluster search
	// could hand it out.
	SetFat(root, CardFat::LastInChain);

	// The null ref marks the card's root: AddFolder then adds no files there, and save folders get
	// refs without a parent.
	AddFolder(root_cluster.entries[0], m_folderName, nullptr, enable_filtering, filter);
}

std::optional<std::uint32_t> FolderMemoryCard::FirstFreeUsableCluster() const
{
	// Takes the lowest free cluster below the usable limit, so a freshly built image fills from
	// the bottom up.
	const std::uint32_t usable = UsableDataClusters();
	for (std::uint32_t c = 0; c < usable; c++)
	{
		if (!(Fat(c) & CardFat::InUse))
			return c;
	}
	return std::nullopt;
}

std::uint32_t FolderMemoryCard::FreeUsableClusters() const
{
	const std::uint32_t usable = UsableDataClusters();
	std::uint32_t free = 0;
	// Uses the same test and range as FirstFreeUsableCluster. A count of n therefore means that n
	// searches succeed, as long as each cluster found is marked in use before the next search.
	for (std::uint32_t c = 0; c < usable; c++)
		free += !(Fat(c) & CardFat::InUse);
	return free;
}

CardDirEntry* FolderMemoryCard::AppendEntryToDirectory(CardDirEntry& dir)
{
	std::uint32_t last = dir.cluster;
	// Guards the walk to the last cluster against a chain that loops back on itself.
	std::vector<bool> visited(MaxDataClusters);
	while (last < MaxDataClusters && !visited[last])
	{
		visited[last] = true;
		const std::uint32_t next = Fat(last) & CardFat::NextMask;
		if (next == CardFat::ChainEnd || next >= MaxDataClusters)
			break;
		last = next;
	}
	// A cluster holds two entries. With length 3 the last cluster has its second slot free, while
	// with length 2 it is full and a new cluster is needed. The caller raises dir.length and
	// clears the slot returned here.
	if (dir.length % 2 == 1)
		return &EntryAt(last, 1);
	const std::optional<std::uint32_t> fresh = FirstFreeUsableCluster();
	if (!fresh.has_value())
		return nullptr;
	// Nothing is linked until a free cluster has been found, so a full card leaves the chain as it
	// was.
	SetFat(last, *fresh | CardFat::InUse);
	SetFat(*fresh, CardFat::LastInChain);
	return &EntryAt(*fresh, 0);
}

const CardEntryRef* FolderMemoryCard::RecordClusterRef(std::uint32_t cluster, const CardEntryRef& ref)
{
	const auto existing = m_clusterRefs.find(cluster);
	if (existing != m_clusterRefs.end())
	{
		// If the ref stored for this cluster is an ancestor of the new one, overwriting it would
		// make it its own ancestor, and the recursion in GetHostPath and GetInternalPath would not
		// end. The stored ref is then kept and null returned.
		for (const CardEntryRef* up = ref.parent; up; up = up->parent)
		{
			if (up == &existing->second)
				return nullptr;
		}
	}
	return &m_clusterRefs.insert_or_assign(cluster, ref).first->second;
}

const CardEntryRef* FolderMemoryCard::RegisterFileClusters(CardDirEntry& file, const CardEntryRef* parent)
{
	// An empty file has no clusters, so it has no ref either and AddFile opens no stream for it.
	if (file.cluster == 0xFFFFFFFFu)
		return nullptr;
	const CardEntryRef* first = nullptr;
	std::vector<bool> visited(MaxDataClusters);
	std::uint32_t cluster = file.cluster;
	// Position numbers the clusters within the file from 0. The walk also stops at a cluster
	// already seen, so a looping chain ends.
	for (std::uint32_t position = 0; cluster < MaxDataClusters && !visited[cluster]; position++)
	{
		visited[cluster] = true;
		// A file cross-linked into a folder above it ends there.
		const CardEntryRef* ref = RecordClusterRef(cluster, CardEntryRef{parent, &file, position});
		if (!ref)
			break;
		if (!first)
			first = ref;
		const std::uint32_t value = Fat(cluster);
		if (value == CardFat::LastInChain)
			break;
		cluster = value & CardFat::NextMask;
	}
	return first;
}

std::vector<HostEntryInfo> FolderMemoryCard::OrderedHostEntries(const std::string& folder)
{
	struct Keyed
	{
		HostEntryInfo info;
		std::int64_t order;
	};
	const std::optional<YAML::Node> index = LoadIndexFile(Path::JoinPath(folder, FolderCardFiles::Index));
	std::vector<Keyed> keyed;
	std::int64_t folders = 0;
	std::int64_t files = 0;
	for (const FoundFileInfo& found : ListHostFolder(folder))
	{
		Keyed k{{found.FileName, found.CreationTime, found.ModificationTime, !IsFolder(found)}, 0};
		if (!k.info.isFile)
		{
			k.order = ++folders;
			const std::string sub = Path::JoinPath(folder, found.FileName);
			const std::string sub_index = Path::JoinPath(sub, FolderCardFiles::Index);
			std::optional<YAML::Node> own = LoadIndexFile(sub_index);
			// Applies to an index that parsed but is no map with keys, such as a bare list; one
			// that failed to parse gives no tree and is left alone. Repairing a subfolder's index
			// here, while its parent is listed, means it is ready when AddFolder descends and
			// reads it for the files.
			if (own.has_value() && !IndexHasKeys(*own))
			{
				RecreateIndexFile(sub);
				own = LoadIndexFile(sub_index);
			}
			if (own.has_value())
			{
				// The older root key wins when both are present.
				std::optional<YAML::Node> root = YamlRead::Child(*own, FolderCardFiles::OldRootKey);
				if (!root.has_value())
					root = YamlRead::Child(*own, FolderCardFiles::RootKey);
				if (root.has_value())
				{
					// A missing or unreadable time leaves the host's own time in place.
					k.info.created = IndexTime(*root, "timeCreated").value_or(k.info.created);
					k.info.modified = IndexTime(*root, "timeModified").value_or(k.info.modified);
				}
			}
		}
		else
		{
			// Files without a recorded order get -1, -2, -3 by listing position and so come before
			// the recorded ones, later listings first. With a, b, c listed and b recorded as 1, a
			// gets -1 and c gets -3, which sorts to c, a, b.
			k.order = -++files;
			if (index.has_value() && IndexHasKeys(*index))
			{
				if (const std::optional<YAML::Node> record = YamlRead::Child(*index, found.FileName))
				{
					k.info.created = IndexTime(*record, "timeCreated").value_or(k.info.created);
					k.info.modified = IndexTime(*record, "timeModified").value_or(k.info.modified);
					if (const std::optional<std::uint32_t> order = IndexOrder(*record))
						k.order = *order;
				}
			}
		}
		keyed.push_back(std::move(k));
	}

	const auto before = [](const Keyed& a, const Keyed& b) {
		// Folders go before files, and the order counts within each kind.
		return a.info.isFile != b.info.isFile ? !a.info.isFile : a.order < b.order;
	};
	// Stability matters for files recorded with the same order: the first one listed must come
	// first, as the loop below drops the others. Folder orders are counted up and cannot collide.
	std::stable_sort(keyed.begin(), keyed.end(), before);
	std::vector<HostEntryInfo> out;
	for (std::size_t i = 0; i < keyed.size(); i++)
	{
		// Equal keys: the first one listed stays.
		if (i > 0 && keyed[i].info.isFile == keyed[i - 1].info.isFile && keyed[i].order == keyed[i - 1].order)
			continue;
		out.push_back(std::move(keyed[i].info));
	}
	return out;
}

std::uint32_t FolderMemoryCard::RequiredClustersOfFolder(const std::string& folder)
{
	std::vector<std::string> path;
	return RequiredClusters(folder, path, UsableDataClusters());
}

std::uint32_t FolderMemoryCard::RequiredClusters(const std::string& folder, std::vector<std::string>& path, std::uint32_t limit)
{
	const std::string final_path = Path::ResolveFinalPath(folder);
	// Path holds the folders on the way down to this one, so a link back to one of them adds
	// nothing instead of recursing forever. The entry is popped at the end, so a folder reached
	// twice side by side counts twice.
	if (std::find(path.begin(), path.end(), final_path) != path.end())
		return 0;
	path.push_back(final_path);
	std::uint64_t clusters = 0;
	// Starts at 2 for "." and "..", and two entries share a cluster. Three files make 5 entries,
	// hence (5 + 1) / 2 = 3 directory clusters on top of the file data.
	std::uint64_t entries = 2;
	for (const FoundFileInfo& found : ListHostFolder(folder))
	{
		clusters += IsFolder(found) ? RequiredClusters(Path::JoinPath(folder, found.FileName), path, limit) :
									  ClustersOfSize(found.Size);
		entries++;
		// Past the usable clusters the exact count no longer matters.
		if (clusters > limit)
			break;
	}
	path.pop_back();
	return static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters + (entries + 1) / 2, 0xFFFFFFFFu));
}

bool FolderMemoryCard::AddFolder(CardDirEntry& dir, const std::string& host_folder, const CardEntryRef* dir_ref,
	bool enable_filtering, const std::string& filter)
{
	if (!FileSystem::IsDirectory(host_folder))
		return false;
	// A link back to a folder being added would add it again without end.
	const std::string final_path = Path::ResolveFinalPath(host_folder);
	if (std::find(m_addPath.begin(), m_addPath.end(), final_path) != m_addPath.end())
		return false;
	m_addPath.push_back(final_path);

	std::vector<std::string> pieces;
	if (enable_filtering)
	{
		// A filter "A/B" gives the four pieces "DATA-SYSTEM", "BWNETCNF", "A" and "B". A folder is
		// kept when its name contains one of them.
		const std::string text = filter.empty() ? std::string(kFilterBase) : std::string(kFilterBase) + "/" + filter;
		std::size_t start = 0;
		for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
			pieces.push_back(text.substr(start, slash - start));
		pieces.push_back(text.substr(start));
	}

	// Slots 0 and 1 hold "." and "..", so the first entry added is number 2. Skipped files and
	// folders use up no number.
	std::uint32_t position = 2;
	for (const HostEntryInfo& info : OrderedHostEntries(host_folder))
	{
		if (info.isFile)
		{
			// Files directly in the card folder are not part of the card.
			if (dir_ref && AddFile(dir, host_folder, info, dir_ref))
				position++;
			continue;
		}
		if (enable_filtering && std::none_of(pieces.begin(), pieces.end(), [&info](const std::string& piece) {
				return info.name.find(piece) != std::string::npos;
			}))
			continue;

		const std::string sub = Path::JoinPath(host_folder, info.name);
		// The whole subtree has to fit, so that a save is left out rather than added in part. An
		// even length means the directory's last cluster is full, and appending the entry takes
		// one more.
		const std::uint64_t needed = static_cast<std::uint64_t>(RequiredClustersOfFolder(sub)) + (dir.length % 2 == 0 ? 1 : 0);
		if (FreeUsableClusters() < needed)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"FolderMcd: Memory Card is full, could not add: {}", info.name);
			continue;
		}
		CardDirEntry* entry = AppendEntryToDirectory(dir);
		if (!entry)
			continue;
		dir.length++;
		std::memset(entry, 0, sizeof(*entry));
		const std::int64_t got = ReadMetadataRecord(Path::JoinPath(sub, FolderCardFiles::FolderMetadata), *entry);
		// Without a record the entry gets default mode and the times from the index or host. A
		// record long enough to include the name keeps it, which restores characters that cleaning
		// had replaced in the host name.
		if (got < 0)
		{
			entry->mode = CardMode::DefaultFolder;
			entry->created = CardDateTime::FromTime(info.created);
			entry->modified = CardDateTime::FromTime(info.modified);
		}
		if (got < static_cast<std::int64_t>(CardDirEntryMinimumRecord))
			entry->SetName(info.name);
		KeepHostKind(*entry, CardMode::Directory);

		// The optional is not tested because needed included at least one cluster for the folder's
		// own entries besides the one for appending.
		const std::uint32_t c = *FirstFreeUsableCluster();
		// Length and cluster are set after the record was read, because the record's values
		// describe an earlier layout.
		entry->length = 2;
		entry->cluster = c;
		SetFat(c, CardFat::LastInChain);
		CardEntryCluster& own = m_entryClusters[c];
		std::memset(&own, 0, sizeof(own));
		own.entries[0].mode = CardMode::DefaultFolder;
		// The folder's "." entry stores the slot number that the folder has in its parent
		// directory.
		own.entries[0].position = position;
		own.entries[0].SetName(".");
		own.entries[1].mode = CardMode::DefaultFolder;
		own.entries[1].SetName("..");
		// A fresh cluster: nothing above it can hold it.
		AddFolder(*entry, sub, RecordClusterRef(c, CardEntryRef{dir_ref, entry}), false, {});
		position++;
	}
	// Leaves just the folders still being added on the path, so a sibling that links to this
	// folder can be added as well.
	m_addPath.pop_back();
	return true;
}

bool FolderMemoryCard::AddFile(CardDirEntry& dir, const std::string& host_folder, const HostEntryInfo& info,
	const CardEntryRef* dir_ref)
{
	const std::string host_path = Path::JoinPath(host_folder, info.name);
	// Used for log messages; the extra 1 skips the separator after the card folder.
	const std::string relative = host_path.size() > m_folderName.size() ? host_path.substr(m_folderName.size() + 1) : host_path;
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(host_path, "rb");
	if (!fp)
	{
		Logging::InfoPrintf("FolderMcd: Could not open file: %s", relative.c_str());
		return false;
	}
	// The entry's length field has 32 bits, so longer files are cut to that range.
	const std::int64_t size = std::clamp<std::int64_t>(FileSystem::StreamLength(fp.get()), 0, 0xFFFFFFFFLL);
	const std::uint32_t clusters = ClustersOfSize(size);
	// Data clusters plus one for the directory when its last cluster is full. A file that does not
	// fit is skipped as a whole.
	const std::uint64_t needed = static_cast<std::uint64_t>(clusters) + (dir.length % 2 == 0 ? 1 : 0);
	if (FreeUsableClusters() < needed)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
			"FolderMcd: Memory Card is full, could not add: {}", relative);
		return false;
	}
	CardDirEntry* entry = AppendEntryToDirectory(dir);
	if (!entry)
		return false;
	std::memset(entry, 0, sizeof(*entry));
	const std::int64_t got = ReadMetadataRecord(
		Path::JoinPath(Path::JoinPath(host_folder, FolderCardFiles::FileMetadataFolder), info.name), *entry);
	if (got < 0)
	{
		entry->mode = CardMode::DefaultFile;
		entry->created = CardDateTime::FromTime(info.created);
		entry->modified = CardDateTime::FromTime(info.modified);
	}
	if (got < static_cast<std::int64_t>(CardDirEntryMinimumRecord))
		entry->SetName(info.name);
	KeepHostKind(*entry, CardMode::File);

	// Overrides the length from the record, since the host file may have changed size since the
	// record was written.
	entry->length = static_cast<std::uint32_t>(size);
	// Stays as the mark of an empty file when the loop below does not run.
	entry->cluster = 0xFFFFFFFFu;
	std::uint32_t previous = 0;
	for (std::uint32_t i = 0; i < clusters; i++)
	{
		// Each cluster is marked as the last before the next search, or the same one would be
		// found again; the next round then links it onward. With 10, 11 and 12 free, a
		// three-cluster file starts at 10, with 10 pointing to 11, 11 to 12, and 12 ending the
		// chain.
		const std::uint32_t c = *FirstFreeUsableCluster();
		if (i == 0)
			entry->cluster = c;
		else
			SetFat(previous, c | CardFat::InUse);
		SetFat(c, CardFat::LastInChain);
		previous = c;
	}
	// The read stream served to measure the length; it is closed before ReOpen opens the same file
	// for update.
	fp.reset();

	// Passing false leaves the metadata record on the host untouched while indexing.
	if (const CardEntryRef* ref = RegisterFileClusters(*entry, dir_ref))
		m_openFiles.ReOpen(m_folderName, ref, false);
	dir.length++;
	return true;
}
