#pragma once

#include "common/FileSystem.h"
#include "core/SIO/Memcard/FolderCardRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

// The host side of a folder card: the files it keeps beside the console's data (every name
// starting with "_olvix_"), card names turned into host names, the open streams of card files and
// the YAML index files that keep the order and times of a folder's files.

namespace FolderCardFiles
{
	inline constexpr std::string_view ReservedPrefix = "_olvix_";
	inline constexpr std::string_view Superblock = "_olvix_superblock";
	inline constexpr std::string_view Index = "_olvix_index";
	inline constexpr std::string_view IndexBackup = "_olvix_index.invalid.bak";
	inline constexpr std::string_view FolderMetadata = "_olvix_meta_directory";
	inline constexpr std::string_view FileMetadataFolder = "_olvix_meta";
	inline constexpr std::string_view RootKey = "$ROOT";
	inline constexpr std::string_view OldRootKey = "%ROOT";
	inline constexpr std::string_view NewIndexText = "{$ROOT: {timeCreated: 0, timeModified: 0}}";
} // namespace FolderCardFiles

// The host name of a card name (the 32-byte field up to its NUL): the characters \ % : | " < > and
// / become '_', then trailing points and spaces do; an empty name becomes "_" and a name starting
// with "_olvix_" gets one more '_' in front, so that every name is one component of its own that
// is none of the card's own files. True when the name changed or fills all 32 bytes.
bool CleanCardFileName(std::span<const char, 32> field, std::string& host_name);

// Whether path, after its dot segments are resolved, lies strictly below the card folder (itself
// in canonical form). Links are not looked at: links the user placed in a card folder are followed.
bool FolderCardPathIsInside(std::string_view card_folder, std::string_view path);

// A card directory entry and where it hangs: the parent folder's reference (none for a save
// folder in the card's root) and, for file data clusters, the cluster's place in the file.
struct CardEntryRef
{
	static constexpr std::uint32_t FolderPosition = 0xFFFFFFFFu;

	const CardEntryRef* parent = nullptr;
	CardDirEntry* entry = nullptr;
	std::uint32_t position = FolderPosition;

	// Appends the cleaned names of the chain below the card folder; true when cleaning changed
	// any of them.
	bool GetHostPath(std::string& path) const;
	// The raw names of the chain, "/"-separated, a folder followed by "/".
	void GetInternalPath(std::string& path) const;
};

// Writes a file under a temporary name in the same folder and renames it into place, so that a
// failed write never leaves a truncated file. False when anything failed (the old file stays).
bool FolderCardReplaceFile(const std::string& path, const void* data, std::size_t size);

std::optional<YAML::Node> LoadIndexFile(const std::string& path);
// False when the index could not be written; the one on disk then stays as it was.
bool SaveIndexFile(const std::string& path, const YAML::Node& node);
// A malformed index: backed up, then made anew from the folder's files in host order.
void RecreateIndexFile(const std::string& folder);
void RemoveFromIndex(const std::string& folder, std::string_view cleaned_name);
// Whether an index has a top-level key at all.
bool IndexHasKeys(const YAML::Node& node);
// A time or order of an index record; absent when missing or not an integer of the kind.
std::optional<std::int64_t> IndexTime(const YAML::Node& record, std::string_view key);
std::optional<std::uint32_t> IndexOrder(const YAML::Node& record);

// The open streams of one card's files, by internal path.
class FileAccesHelper
{
public:
	FileAccesHelper() = default;
	~FileAccesHelper();
	FileAccesHelper(const FileAccesHelper&) = delete;
	FileAccesHelper& operator=(const FileAccesHelper&) = delete;

	// The cached stream of the entry, else Open.
	std::FILE* ReOpen(const std::string& card_folder, const CardEntryRef* ref, bool write_metadata);
	// Creates the host file (and its folders) when missing and opens it for update. A failed open
	// is remembered, so later accesses fail until the cache empties.
	std::FILE* Open(const std::string& card_folder, const CardEntryRef* ref, bool write_metadata);
	// Writes the entry to its metadata record when it differs from the defaults, else removes a
	// record left from earlier. False (logged) when the record could not be written.
	bool WriteMetadata(const std::string& card_folder, const CardEntryRef* ref);
	// Adds or updates the file's record in its folder's index. False (logged) when an index that
	// is there could not be written.
	bool WriteIndex(const std::string& card_folder, const CardDirEntry* entry, const CardEntryRef* parent);
	// Closes the streams whose host path begins with the prefix (byte comparison).
	void CloseMatching(std::string_view host_path_prefix);
	void CloseAll();
	void FlushAll();

	const CardEntryRef* LastMetadataRef() const { return m_lastMetadataRef; }
	void ClearLastMetadataRef() { m_lastMetadataRef = nullptr; }
	std::size_t OpenEntries() const { return m_files.size(); }

private:
	struct OpenFile
	{
		const CardEntryRef* ref = nullptr;
		std::string hostPath;
		FileSystem::OwnedStdioFile stream;
	};

	std::map<std::string, OpenFile> m_files;
	const CardEntryRef* m_lastMetadataRef = nullptr;
};
