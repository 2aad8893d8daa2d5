#pragma once

#include "common/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <span>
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

	// Takes over a pair the cache has opened and checked itself; the index is already locked.
	void Adopt(FileSystem::OwnedStdioFile index, FileSystem::OwnedStdioFile blob);

	void Close();

	// Locks an open index for this open file, without waiting: false when another one holds it.
	static bool LockIndex(std::FILE* index);

	enum class ExistingIndex : uint8_t
	{
		Opened,
		// Another process holds it, or it may not be written (logged): run without files.
		InUse,
		// Missing or unreadable: make a new pair.
		Unavailable,
	};
	struct IndexRead
	{
		ExistingIndex state = ExistingIndex::Unavailable;
		// Every byte of an opened index; empty when reading it failed, which the version check
		// then rejects.
		std::vector<uint8_t> bytes;
	};
	// Opens an existing index for reading and appending, locked, and reads all of it.
	static IndexRead ReadExistingIndex(std::string_view path, FileSystem::OwnedStdioFile& index);
	// The version word an index starts with; 0 when it is too short to hold one.
	static uint32_t IndexVersion(std::span<const uint8_t> bytes);
	// Opens an existing blob file for reading and appending; its size, or -1 with nothing opened
	// when it is missing (opening for appending would make an empty one the entries point past).
	static int64_t OpenExistingBlob(std::string_view path, FileSystem::OwnedStdioFile& blob);

	// The line a cache logs when another process holds its index.
	static void LogIndexInUse();

private:
	FileSystem::OwnedStdioFile m_index;
	FileSystem::OwnedStdioFile m_blob;
};
