/*
 * Stores compiled shader blobs on disk through a pair of files and answers lookups from a hash map
 * of the index. ReadExisting or CreateNew has to open the pair before ReadBlob or Append can do
 * anything, while Find needs only the map and yields the entry that ReadBlob takes. Append extends
 * both files and then the map. One failed append blocks later ones until ReadExisting or CreateNew
 * is called again.
 */
#include "core/GS/Renderers/DX11/D3DShaderCacheStore.h"

#include "core/GS/Renderers/DX11/D3DBlob.h"

#include "common/Logging.h"

#include <cstring>
#include <limits>
#include <string>

#include <unistd.h>

namespace
{
	uint64_t Load64(const uint8_t* bytes)
	{
		uint64_t value;
		std::memcpy(&value, bytes, sizeof(value));
		return value;
	}
} // namespace

size_t D3DShaderCacheStore::KeyHash::operator()(const Key& key) const
{
	// The digests are already uniform; mixing one word of each with the length and type is enough.
	uint64_t hash = Load64(key.source_hash.data());
	// Two different multipliers keep equal digests from cancelling out: with a plain XOR,
	// identical source and macro digests would give 0.
	hash ^= Load64(key.macro_hash.data()) * 0x9E3779B97F4A7C15ull;
	hash ^= Load64(key.entry_point_hash.data()) * 0xC2B2AE3D27D4EB4Full;
	// Length fills the upper half and type the lower: length 0x100 with type 2 gives
	// 0x0000010000000002.
	hash ^= (static_cast<uint64_t>(key.source_length) << 32) | key.shader_type;
	return static_cast<size_t>(hash);
}

// With 150 bytes of entries that fit the blob file, two are read, 22 bytes remain, and the result
// is PartialTail with whole_bytes 4 + 128 = 132.
D3DShaderCacheStore::ParsedIndex D3DShaderCacheStore::ParseEntries(std::span<const uint8_t> entries, uint64_t blobSize,
	Index& index)
{
	size_t position = 0;
	// position never passes entries.size(), so the unsigned subtraction cannot wrap.
	while (entries.size() - position >= EntrySize)
	{
		Key key;
		Entry entry;
		std::memcpy(&key, entries.data() + position, sizeof(key));
		std::memcpy(&entry, entries.data() + position + sizeof(key), sizeof(entry));
		// In 64 bits: an offset and a size that wrap past 2^32 do not fit either.
		if (static_cast<uint64_t>(entry.offset) + entry.size > blobSize)
			return {IndexState::PastBlobEnd, VersionSize + position};
		index.emplace(key, entry);
		position += EntrySize;
	}
	return {position == entries.size() ? IndexState::Complete : IndexState::PartialTail, VersionSize + position};
}

// Both files stay in local owners until everything has been checked, so each early return closes
// them and m_files takes over only a usable pair.
bool D3DShaderCacheStore::ReadExisting(std::string_view indexPath, std::string_view blobPath, std::string_view versionWording)
{
	Close();
	Clear();
	m_appendFailed = false;
	const std::string indexName(indexPath);
	const std::string blobName(blobPath);

	FileSystem::OwnedStdioFile index;
	const ShaderCacheFiles::IndexRead read = ShaderCacheFiles::ReadExistingIndex(indexName, index);
	// An index another process holds leaves this one without files; a missing one is made anew.
	if (read.state != ShaderCacheFiles::ExistingIndex::Opened)
		return read.state == ShaderCacheFiles::ExistingIndex::InUse;
	const std::span<const uint8_t> bytes(read.bytes);
	if (ShaderCacheFiles::IndexVersion(bytes) != ShaderCacheFiles::Version)
	{
		Logging::InfoErrorPrintf("Bad %.*s version in '%s'", static_cast<int>(versionWording.size()), versionWording.data(),
			indexName.c_str());
		return false;
	}

	FileSystem::OwnedStdioFile blob;
	const int64_t blobSize = ShaderCacheFiles::OpenExistingBlob(blobName, blob);
	if (blobSize < 0)
	{
		Logging::InfoErrorPrintf("Blob file '%s' is missing", blobName.c_str());
		return false;
	}

	const ParsedIndex parsed =
		ParseEntries(bytes.subspan(VersionSize), static_cast<uint64_t>(blobSize), m_index);
	// Both incomplete states are logged, but only PastBlobEnd rejects the pair outright.
	if (parsed.state != IndexState::Complete)
		Logging::InfoErrorPrintf("Failed to read entry from '%s', corrupt file?", indexName.c_str());

	// A partial last entry (an append cut short) is cut off, so that the next entry starts where
	// the whole ones end; the whole entries stay.
	bool usable = parsed.state != IndexState::PastBlobEnd;
	if (usable && parsed.state == IndexState::PartialTail)
		usable = ftruncate(fileno(index.get()), static_cast<off_t>(parsed.whole_bytes)) == 0;
	// Entries parsed before the failure are already in m_index, so this path has to clear it.
	if (!usable || FileSystem::SeekLarge(index.get(), 0, SEEK_END) != 0)
	{
		Clear();
		return false;
	}

	Logging::VerbosePrintf("Read %zu entries from '%s'", m_index.size(), indexName.c_str());
	m_files.Adopt(std::move(index), std::move(blob));
	return true;
}

// Leaves m_index alone. Entries from an earlier pair must be gone first, through Clear or a
// ReadExisting that returned false, or they would point into the new blob file.
bool D3DShaderCacheStore::CreateNew(std::string_view indexPath, std::string_view blobPath)
{
	m_appendFailed = false;
	return m_files.CreateNew(indexPath, blobPath);
}

// The pointer refers into the map: it survives later appends, even a rehash, but not Clear or
// ReadExisting.
const D3DShaderCacheStore::Entry* D3DShaderCacheStore::Find(const Key& key) const
{
	const auto it = m_index.find(key);
	return it != m_index.end() ? &it->second : nullptr;
}

D3DComPtr<ID3DBlob> D3DShaderCacheStore::ReadBlob(const Entry& entry)
{
	D3DComPtr<ID3DBlob> blob;
	if (!HasFiles() || FAILED(D3DCreateBlob(entry.size, blob.Put())))
		return nullptr;
	std::FILE* file = m_files.Blob();
	// An empty entry skips fread, which returns 0 for a zero size and would look like a failure.
	// The seek moves the position that Append shares, which is why Append seeks to the end first.
	if (FileSystem::SeekLarge(file, entry.offset, SEEK_SET) != 0 ||
		(entry.size != 0 && std::fread(blob->GetBufferPointer(), entry.size, 1, file) != 1))
		return nullptr;
	return blob;
}

D3DShaderCacheStore::AppendResult D3DShaderCacheStore::Append(const Key& key, const void* data, size_t size)
{
	if (!HasFiles() || m_appendFailed)
		return AppendResult::NotStored;

	std::FILE* blob = m_files.Blob();
	std::FILE* index = m_files.Index();
	const int64_t offset = (FileSystem::SeekLarge(blob, 0, SEEK_END) == 0) ? FileSystem::TellLarge(blob) : -1;
	// The entry holds the offset and size in 32 bits each.
	constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
	// size is tested before limit - size is formed, so that cannot wrap. For 16 bytes the highest
	// offset accepted is 4294967279.
	bool written = offset >= 0 && size <= limit && static_cast<uint64_t>(offset) <= limit - size;
	if (written)
	{
		const Entry entry = {static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
		uint8_t record[EntrySize];
		std::memcpy(record, &key, sizeof(key));
		std::memcpy(record + sizeof(key), &entry, sizeof(entry));
		// The blob is flushed before the index is touched, so a write that stops in between leaves
		// unreferenced bytes rather than an entry without its data.
		written = (size == 0 || std::fwrite(data, size, 1, blob) == 1) && std::fflush(blob) == 0 &&
				  FileSystem::SeekLarge(index, 0, SEEK_END) == 0 && std::fwrite(record, sizeof(record), 1, index) == 1 &&
				  std::fflush(index) == 0;
		if (written)
		{
			m_index.insert_or_assign(key, entry);
			return AppendResult::Stored;
		}
	}

	// A blob beyond the 32-bit limits also ends here, with nothing written, and stops later
	// appends too.
	m_appendFailed = true;
	std::clearerr(blob);
	std::clearerr(index);
	return AppendResult::WriteFailed;
}
