// The index files of the Direct3D shader caches, as a crash, a full disk or another program may
// leave them. Besides running clean under the sanitizers, loading must keep these promises: every
// entry it keeps lies inside the blob file (so a hit never allocates or reads beyond it), a
// refused pair leaves nothing open and nothing indexed, and a kept pair takes the next entry
// right after its last whole one.
//
// Input: a u32 whose low 16 bits are the blob file's size, then the index file's bytes.

#include "core/GS/Renderers/DX11/D3DShaderCacheStore.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_d3d_shader_cache_index: broken promise: %s\n", what);
			std::abort();
		}
	}

	// One scratch folder per process with the pair's two files, removed at exit.
	struct ScratchFolder
	{
		std::string path;
		std::string index;
		std::string blob;

		ScratchFolder()
		{
			path = kvex::fuzz::ScratchName("kvex-d3d-cache-fuzz-XXXXXX");
			if (!mkdtemp(path.data()))
				std::abort();
			index = path + "/shaders.idx";
			blob = path + "/shaders.bin";
		}

		~ScratchFolder()
		{
			unlink(index.c_str());
			unlink(blob.c_str());
			rmdir(path.c_str());
		}
	};

	// A new file each time: rewriting one in place makes some file systems write it out at once.
	void WriteFile(const std::string& path, const void* data, size_t size)
	{
		unlink(path.c_str());
		std::FILE* fp = std::fopen(path.c_str(), "wb");
		Require(fp != nullptr, "scratch file opens");
		if (size > 0)
			Require(std::fwrite(data, size, 1, fp) == 1, "scratch file written");
		std::fclose(fp);
	}

	long FileSize(const std::string& path)
	{
		struct stat st;
		return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static ScratchFolder folder;
	if (size < 4)
		return 0;
	uint32_t header;
	std::memcpy(&header, data, sizeof(header));
	const uint64_t blobSize = header & 0xFFFF;
	const std::uint8_t* indexBytes = data + 4;
	const size_t indexSize = size - 4;

	// The parser alone.
	if (indexSize >= D3DShaderCacheStore::VersionSize)
	{
		D3DShaderCacheStore::Index index;
		const std::span<const uint8_t> entries(indexBytes + D3DShaderCacheStore::VersionSize,
			indexSize - D3DShaderCacheStore::VersionSize);
		const D3DShaderCacheStore::ParsedIndex parsed = D3DShaderCacheStore::ParseEntries(entries, blobSize, index);
		Require(parsed.whole_bytes <= indexSize, "whole entries within the file");
		Require((parsed.whole_bytes - D3DShaderCacheStore::VersionSize) % D3DShaderCacheStore::EntrySize == 0,
			"whole entries end on an entry boundary");
		Require(parsed.state != D3DShaderCacheStore::IndexState::Complete || parsed.whole_bytes == indexSize,
			"a complete index is read to its end");
		for (const auto& [key, entry] : index)
			Require(static_cast<uint64_t>(entry.offset) + entry.size <= blobSize, "kept entries inside the blob");
	}

	// The pair on disk, loaded, read and appended to.
	WriteFile(folder.index, indexBytes, indexSize);
	const std::vector<uint8_t> blob(blobSize, 0xB5);
	WriteFile(folder.blob, blob.data(), blob.size());

	D3DShaderCacheStore store;
	if (!store.ReadExisting(folder.index, folder.blob, "file"))
	{
		Require(!store.HasFiles() && store.EntryCount() == 0, "a refused pair leaves nothing");
		return 0;
	}
	Require(store.HasFiles(), "a kept pair is open");

	size_t whole = 0;
	for (size_t at = D3DShaderCacheStore::VersionSize; at + D3DShaderCacheStore::EntrySize <= indexSize;
		 at += D3DShaderCacheStore::EntrySize, whole++)
	{
		D3DShaderCacheStore::Key key;
		std::memcpy(&key, indexBytes + at, sizeof(key));
		const D3DShaderCacheStore::Entry* entry = store.Find(key);
		Require(entry != nullptr, "every whole entry of a kept pair is indexed");
		Require(static_cast<uint64_t>(entry->offset) + entry->size <= blobSize, "entries inside the blob");
		const D3DComPtr<ID3DBlob> bytes = store.ReadBlob(*entry);
		Require(bytes && bytes->GetBufferSize() == entry->size, "a kept entry reads");
		Require(entry->size == 0 || static_cast<const uint8_t*>(bytes->GetBufferPointer())[0] == 0xB5, "the blob's bytes");
	}

	D3DShaderCacheStore::Key fresh;
	std::memset(&fresh, 0xA7, sizeof(fresh));
	const uint8_t payload[3] = {1, 2, 3};
	Require(store.Append(fresh, payload, sizeof(payload)) == D3DShaderCacheStore::AppendResult::Stored, "appends");
	store.Close();
	Require(FileSize(folder.index) ==
				static_cast<long>(D3DShaderCacheStore::VersionSize + (whole + 1) * D3DShaderCacheStore::EntrySize),
		"the new entry follows the last whole one");
	Require(FileSize(folder.blob) == static_cast<long>(blobSize + sizeof(payload)), "the blob is appended to");
	return 0;
}
