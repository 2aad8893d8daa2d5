// The index file of the OpenGL program-binary cache, as a crash, a full disk, another program or
// a hostile user may leave it, read against a blob file of any size. Besides running clean under
// the sanitizers, the reader must keep these promises: every entry it keeps lies inside the blob
// file (a hit reads, and allocates, at most the blob's size), the first entry of a key wins, it
// reads whole entries only, and it accepts the file as complete only when every byte is a whole
// entry inside the blob.
//
// Input: a u32 blob file size, then the entry bytes that follow the index's version word.

#include "core/GS/Renderers/OpenGL/GLProgramCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gl_program_cache_index: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 4)
		return 0;
	uint32_t blobSize;
	std::memcpy(&blobSize, data, sizeof(blobSize));
	const std::span<const uint8_t> entries(data + 4, size - 4);
	constexpr size_t entrySize = GLProgramCache::EntrySize;

	GLProgramCache::Index index;
	const GLProgramCache::IndexState state = GLProgramCache::ParseEntries(entries, blobSize, index);

	for (const auto& [key, entry] : index)
		Require(static_cast<uint64_t>(entry.offset) + entry.size <= blobSize, "kept entries lie inside the blob");

	// Walk the entries as the reader should have: up to the first one past the blob.
	size_t accepted = 0;
	bool pastEnd = false;
	for (size_t at = 0; at + entrySize <= entries.size(); at += entrySize)
	{
		GLProgramCache::Index one;
		Require(GLProgramCache::ParseEntries(entries.subspan(at, entrySize), UINT64_MAX, one) ==
					GLProgramCache::IndexState::Complete &&
				one.size() == 1,
			"one whole entry reads as one entry");
		const auto& [key, entry] = *one.begin();
		const std::array<uint8_t, entrySize> written = GLProgramCache::SerializeEntry(key, entry);
		Require(std::memcmp(written.data(), entries.data() + at, entrySize) == 0, "an entry writes back to its own bytes");
		if (static_cast<uint64_t>(entry.offset) + entry.size > blobSize)
		{
			pastEnd = true;
			Require(state == GLProgramCache::IndexState::PastBlobEnd, "an entry past the blob stops the reader");
			break;
		}
		Require(index.contains(key), "every accepted entry is indexed");
		accepted++;
	}
	Require(index.size() <= accepted, "no more keys than accepted entries");
	// A key keeps the entry that came first: scanning backwards, the last write of each key wins.
	GLProgramCache::Index first;
	for (size_t at = accepted * entrySize; at >= entrySize; at -= entrySize)
	{
		GLProgramCache::Index one;
		GLProgramCache::ParseEntries(entries.subspan(at - entrySize, entrySize), UINT64_MAX, one);
		first.insert_or_assign(one.begin()->first, one.begin()->second);
	}
	Require(first.size() == index.size(), "one index entry per key");
	for (const auto& [key, entry] : first)
	{
		const GLProgramCache::CacheEntry& kept = index.at(key);
		Require(kept.offset == entry.offset && kept.size == entry.size && kept.format == entry.format,
			"a key keeps the entry that came first");
	}
	if (!pastEnd)
	{
		const bool whole = entries.size() % entrySize == 0;
		Require(state == (whole ? GLProgramCache::IndexState::Complete : GLProgramCache::IndexState::ShortEntry),
			"a file that ends inside an entry is short, one that does not is complete");
	}
	return 0;
}
