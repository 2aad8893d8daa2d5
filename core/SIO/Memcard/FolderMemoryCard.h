#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/SIO/Memcard/FolderCardHostFiles.h"
#include "core/SIO/Memcard/FolderCardRecords.h"
#include "core/SIO/Memcard/MemcardTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One host directory entry as the indexer sees it; times in seconds since 1970 UTC.
struct HostEntryInfo
{
	std::string name;
	std::int64_t created = 0;
	std::int64_t modified = 0;
	bool isFile = false;
};

// A host folder served as a PS2 memory card. The superblock, FAT, backup blocks and directory
// clusters live in memory; file data lives in the host files; every write first lands in a page
// cache. The image is built from the host folder at every open and index files keep the order and
// times of each folder's files. Every host path made from a card name stays inside the card folder.
// Runs on the thread that drives the emulation.
class FolderMemoryCard
{
public:
	FolderMemoryCard();
	virtual ~FolderMemoryCard();
	FolderMemoryCard(const FolderMemoryCard&) = delete;
	FolderMemoryCard& operator=(const FolderMemoryCard&) = delete;

	void SetSlot(std::uint32_t slot) { m_slot = slot; }
	std::uint32_t GetSlot() const { return m_slot; }

	// Builds the card from the folder at path when the slot is enabled and of the folder type; a
	// size of 0 keeps the superblock's.
	void Open(std::string path, const OlvixConfig::MemoryCardSlotOptions& options, std::uint32_t size_in_clusters,
		bool enable_filtering, std::string filter);
	// Forgets the image and closes every host stream; the cached writes are dropped unless flushed.
	void Close(bool flush);
	// Re-opens the card with other filter settings; false when closed or the settings are the same.
	bool ReIndex(bool enable_filtering, const std::string& filter);

	// Raw card access at 528-byte-page addresses. Always 1.
	int Read(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length);
	int Write(const std::uint8_t* src, std::uint32_t addr, std::uint32_t length);
	int EraseBlock(std::uint32_t addr);

	bool IsEnabled() const { return m_enabled; }
	// The format mark is set and the superblock describes a card this image can hold.
	bool IsFormatted() const;
	std::uint32_t GetSizeInClusters() const;
	// Writes a superblock of that size into the write cache (block 0 pages).
	void SetSizeInClusters(std::uint32_t clusters);
	std::uint64_t GetTimeLastWritten() const { return m_timeLastWritten; }
	std::int32_t FramesUntilFlush() const { return m_framesUntilFlush; }
	void SetFramesUntilFlush(std::int32_t frames) { m_framesUntilFlush = frames; }
	const std::string& FolderName() const { return m_folderName; }
	bool IsFilteringEnabled() const { return m_filteringEnabled; }
	const std::string& Filter() const { return m_filter; }
	// The card's pages: twice its clusters, from the superblock or the one being written, at
	// most the largest card the image holds.
	std::uint32_t PagesOnCard() const;
	// Data clusters the indexer may fill: the count rounded down to thousands, less one.
	std::uint32_t UsableDataClusters() const;

	// The host entries of a folder in card order: folders in listing order, then files by their
	// index order (unindexed files first, the last listed first).
	std::vector<HostEntryInfo> OrderedHostEntries(const std::string& folder);
	// Clusters the folder needs on the card; stops counting past the usable clusters.
	std::uint32_t RequiredClustersOfFolder(const std::string& folder);

	// Writes the cached changes back to host files and folders; nothing when none are cached.
	void Flush();

	// Moves a cached page into the image or its host file; false when the page was not cached.
	bool FlushPage(std::uint32_t page);
	bool FlushBlock(std::uint32_t block);

	// The open streams of the card's files.
	FileAccesHelper& OpenFiles() { return m_openFiles; }

protected:
	// The system regions, one flat block.
	struct Image
	{
		std::array<std::uint8_t, FolderCardGeometry::BlockData> superblock;
		std::array<std::uint32_t, FolderCardGeometry::EntriesPerFatCluster> indirectFat;
		std::array<std::array<std::uint32_t, FolderCardGeometry::EntriesPerFatCluster>, FolderCardGeometry::FatClusters> fat;
		std::array<std::uint8_t, FolderCardGeometry::BlockData> backup1;
		std::array<std::uint8_t, FolderCardGeometry::BlockData> backup2;
	};

	void ResetImage();
	std::uint32_t SuperblockWord(std::uint32_t offset) const;
	std::uint16_t SuperblockHalf(std::uint32_t offset) const;
	// The superblock field a card of this image cannot have, or empty when it is usable.
	std::string_view SuperblockProblem() const;

	// FAT access checked against the in-memory FAT's size: outside it reads as free, writes drop.
	std::uint32_t Fat(std::uint32_t data_cluster) const;
	void SetFat(std::uint32_t data_cluster, std::uint32_t value);

	std::uint8_t* SystemBlockPointer(std::uint32_t addr);
	CardEntryCluster* DirectoryClusterPointer(std::uint32_t current, std::uint32_t wanted, std::uint32_t count);
	bool ReadFromHostFile(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length);
	bool WriteToHostFile(const std::uint8_t* src, std::uint32_t addr, std::uint32_t length);
	void ReadPageData(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length);

	void LoadCardImage(std::uint32_t size_in_clusters, bool enable_filtering, const std::string& filter);
	bool AddFolder(CardDirEntry& dir, const std::string& host_folder, const CardEntryRef* dir_ref,
		bool enable_filtering, const std::string& filter);
	bool AddFile(CardDirEntry& dir, const std::string& host_folder, const HostEntryInfo& info, const CardEntryRef* dir_ref);
	CardDirEntry* AppendEntryToDirectory(CardDirEntry& dir);
	const CardEntryRef* RegisterFileClusters(CardDirEntry& file, const CardEntryRef* parent);
	// Records what a cluster holds; null, with the old record kept, when the cluster holds the new
	// record's parent or one of its ancestors: a console may cross-link its directory tree, and the
	// overwrite would make the chain of parents a loop that every path built from it follows
	// without end.
	const CardEntryRef* RecordClusterRef(std::uint32_t cluster, const CardEntryRef& ref);
	std::optional<std::uint32_t> FirstFreeUsableCluster() const;
	std::uint32_t FreeUsableClusters() const;
	std::uint32_t RequiredClusters(const std::string& folder, std::vector<std::string>& path, std::uint32_t limit);
	CardDirEntry& EntryAt(std::uint32_t data_cluster, std::uint32_t index);

	// A directory entry as it was when the flush began, with its folder's contents.
	struct CardEntryNode
	{
		CardDirEntry entry;
		std::vector<CardEntryNode> children;
	};

	void FlushSuperBlock();
	void SnapshotEntryTree(std::vector<CardEntryNode>& list, std::uint32_t cluster, std::uint32_t count, std::uint32_t depth,
		std::vector<bool>& visited);
	// Walks a directory's chain as the console left it: each cluster's pages are applied, then
	// its entries visited (two a cluster, as many as the directory holds); a cluster already
	// visited ends the walk.
	void VisitDirectory(std::uint32_t cluster, std::uint32_t count, std::vector<bool>& visited,
		const std::function<void(CardDirEntry&)>& visit);
	void FlushEntries(std::uint32_t cluster, std::uint32_t count, const std::string& path, const CardEntryRef* ref,
		std::uint32_t depth, std::vector<bool>& visited);
	void FlushFolderEntry(CardDirEntry& entry, const std::string& sub);
	void FlushDeletedEntries(const std::vector<CardEntryNode>& list, std::uint32_t cluster, std::uint32_t count,
		const std::string& path, std::uint32_t depth);
	// Copies the host file of a file the console renamed to its new name.
	void KeepRenamedFileData(const CardDirEntry& old_entry, std::uint32_t cluster, std::uint32_t count, const std::string& dir,
		const std::string& source);
	// The first existing entry of the directory that matches.
	CardDirEntry* FindEntryInDirectory(
		std::uint32_t cluster, std::uint32_t count, const std::function<bool(const CardDirEntry&)>& matches);
	// Moves the host folder of every folder the console renamed to its new name, walking the
	// directory tree as the console left it against the tree from before the flush.
	void MoveRenamedFolders(const std::vector<CardEntryNode>& before, std::uint32_t cluster, std::uint32_t count,
		const std::string& path, std::uint32_t depth, std::vector<bool>& visited);
	void MoveFolderOnHost(const std::string& path, const std::string& from, const std::string& to);
	void DropUnchangedPages(const CardDirEntry& old_entry, const CardDirEntry& new_entry);
	// A host write of the flush failed: logged with its path, and told to the user once per flush.
	void FlushFailed(std::string_view what, std::string_view path);

	std::unique_ptr<Image> m_image;
	std::map<std::uint32_t, CardEntryCluster> m_entryClusters;
	std::map<std::uint32_t, CardEntryRef> m_clusterRefs;
	std::map<std::uint32_t, std::array<std::uint8_t, FolderCardGeometry::PageData>> m_pageCache;
	std::map<std::uint32_t, std::array<std::uint8_t, FolderCardGeometry::PageData>> m_oldPageData;
	FileAccesHelper m_openFiles;
	std::int32_t m_framesUntilFlush = 0;
	std::uint64_t m_timeLastWritten = 0;
	std::string m_folderName;
	std::uint32_t m_slot = 0;
	bool m_enabled = false;
	bool m_filteringEnabled = false;
	std::string m_filter;
	// Something was lost in the running flush.
	bool m_flushLost = false;
	// Folders on the path of the running AddFolder (final paths), so a link loop is not entered.
	std::vector<std::string> m_addPath;
};
