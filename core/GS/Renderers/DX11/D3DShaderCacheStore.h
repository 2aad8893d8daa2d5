#pragma once

#include "core/GS/Renderers/Common/ShaderCacheFiles.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

// One on-disk store of the Direct3D shader caches: an index file of 64-byte entries (a 56-byte
// key, then the u32 offset and size of the blob) after the version word, and the blob file the
// entries point into, with the index in memory. The Direct3D 11 shader cache has one store, the
// Direct3D 12 cache one for shaders and one for pipelines. Entries are only appended; a store
// is recreated whole when its files cannot be trusted.
class D3DShaderCacheStore
{
public:
	using Digest = std::array<uint8_t, 16>;

	// What identifies a stored blob. The bytes are the first 56 of the index entry.
	struct Key
	{
		Digest source_hash;
		Digest macro_hash;
		Digest entry_point_hash;
		uint32_t source_length;
		uint32_t shader_type;

		bool operator==(const Key& other) const = default;
	};

	// Where the blob of a key lies in the blob file.
	struct Entry
	{
		uint32_t offset;
		uint32_t size;
	};

	struct KeyHash
	{
		size_t operator()(const Key& key) const;
	};

	using Index = std::unordered_map<Key, Entry, KeyHash>;

	static constexpr size_t VersionSize = sizeof(uint32_t);
	static constexpr size_t EntrySize = 64;

	// How far an index file could be trusted.
	enum class IndexState : uint8_t
	{
		// Every entry whole and inside the blob file.
		Complete,
		// The file ends inside an entry; the whole entries before it are good.
		PartialTail,
		// An entry reaches past the end of the blob file: the pair does not belong together.
		PastBlobEnd,
	};

	struct ParsedIndex
	{
		IndexState state;
		// Index file bytes up to the end of the last whole entry read, version word included.
		size_t whole_bytes;
	};

	// Reads the entries that follow the version word, in order, into index (a key already present
	// keeps its first entry). Stops at the first entry that reaches past blobSize.
	static ParsedIndex ParseEntries(std::span<const uint8_t> entries, uint64_t blobSize, Index& index);

	D3DShaderCacheStore() = default;
	D3DShaderCacheStore(const D3DShaderCacheStore&) = delete;
	D3DShaderCacheStore& operator=(const D3DShaderCacheStore&) = delete;

	// Opens and loads an existing pair. True with the files open, or with no files when another
	// process holds the index; false when the pair is missing, foreign or corrupt (logged, the
	// index emptied, nothing left open). versionWording completes "Bad {} version in '...'".
	bool ReadExisting(std::string_view indexPath, std::string_view blobPath, std::string_view versionWording);
	// ShaderCacheFiles::CreateNew into this store.
	bool CreateNew(std::string_view indexPath, std::string_view blobPath);
	// Closes the files; the index stays.
	void Close() { m_files.Close(); }
	// Forgets every entry.
	void Clear() { m_index.clear(); }

	bool HasFiles() const { return m_files.IsOpen(); }
	size_t EntryCount() const { return m_index.size(); }
	const Entry* Find(const Key& key) const;

	// The bytes of an entry as a new blob; null when they cannot be read.
	D3DComPtr<ID3DBlob> ReadBlob(const Entry& entry);

	enum class AppendResult : uint8_t
	{
		Stored,
		// No files, or writing stopped after a failure: nothing is written.
		NotStored,
		// A write failed: the entry is lost. Nothing more is appended in this run, since an entry
		// after a partly written one would be misaligned; the stored blobs stay readable.
		WriteFailed,
	};
	// Writes the blob, then its index entry, flushing each, and indexes the key.
	AppendResult Append(const Key& key, const void* data, size_t size);

private:
	ShaderCacheFiles m_files;
	Index m_index;
	bool m_appendFailed = false;
};

static_assert(sizeof(D3DShaderCacheStore::Key) == 56);
static_assert(sizeof(D3DShaderCacheStore::Key) + sizeof(D3DShaderCacheStore::Entry) == D3DShaderCacheStore::EntrySize);
