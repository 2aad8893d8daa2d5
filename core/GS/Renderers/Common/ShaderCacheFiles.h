#pragma once

#include "common/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

// The two open files behind an on-disk shader cache: an index that starts with the version word
// and grows by one fixed-size entry per stored shader, and a blob file the entries point into.
// Both close when the object goes.
//
// The index is held under an advisory exclusive lock while open, so that a second process with
// the same cache folder runs without files instead of appending to the same index: on Windows
// the system refuses the second open, here nothing would.
class ShaderCacheFiles
{
public:
	// The first word of every cache index; a change of any cache's format moves it.
	static constexpr uint32_t Version = 122;

	ShaderCacheFiles() = default;
	~ShaderCacheFiles() = default;
	ShaderCacheFiles(const ShaderCacheFiles&) = delete;
	ShaderCacheFiles& operator=(const ShaderCacheFiles&) = delete;

	bool IsOpen() const { return m_index && m_blob; }
	std::FILE* Index() const { return m_index.get(); }
	std::FILE* Blob() const { return m_blob.get(); }

	// Replaces any existing pair with a new one: an index holding only the version word and an
	// empty blob file, both left open. False, with nothing open, when either cannot be made or
	// the new index is locked by another process (which logs the same line as a locked index).
	bool CreateNew(std::string_view indexPath, std::string_view blobPath);

	// An existing pair as OpenExisting found it.
	struct ExistingPair
	{
		enum class Status : uint8_t
		{
			// Both open, the index locked and read, its version right.
			Opened,
			// Another process holds the index (logged): run without files, replace nothing.
			InUse,
			// Missing, unreadable or foreign (a foreign version and a missing blob are logged).
			Unusable,
		};
		Status status = Status::Unusable;
		FileSystem::OwnedStdioFile index;
		FileSystem::OwnedStdioFile blob;
		// The index's bytes after the version word.
		std::vector<uint8_t> entries;
		uint64_t blobSize = 0;
	};

	// Opens an existing pair for reading and appending: the index locked, its bytes read and its
	// version checked ("Bad <versionWording> version in '...'" when foreign), the blob file opened
	// without creating it. The caller parses the entries and adopts the files.
	static ExistingPair OpenExisting(std::string_view indexPath, std::string_view blobPath,
		std::string_view versionWording);

	// Takes over a pair the cache has opened and checked itself; the index is already locked.
	void Adopt(FileSystem::OwnedStdioFile index, FileSystem::OwnedStdioFile blob);

	void Close();

	// Locks an open index for this open file, without waiting: false when another one holds it.
	static bool LockIndex(std::FILE* index);

	// The line a cache logs when another process holds its index.
	static void LogIndexInUse();

private:
	FileSystem::OwnedStdioFile m_index;
	FileSystem::OwnedStdioFile m_blob;
};
