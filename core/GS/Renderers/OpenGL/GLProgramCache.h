#pragma once

#include "core/GS/Renderers/Common/ShaderCacheFiles.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

// The device's program-binary cache: after a program is first compiled and linked, the driver's
// binary of it goes to "gl_programs.bin" in the cache folder, with an entry in "gl_programs.idx"
// keyed by the MD5 digests and lengths of the two sources; later requests for the same pair, in
// this run or the next, create the program from the binary without compiling. The files are a
// cache, never a reason to fail a request: whatever is wrong with them, the program is compiled.
// GS thread only; both files stay open, the index locked, until Close.
class GLProgramCache
{
public:
	using Digest = std::array<uint8_t, 16>;

	// An empty source has an all-zero digest and length.
	struct CacheKey
	{
		Digest vertexDigest;
		uint32_t vertexLength;
		Digest fragmentDigest;
		uint32_t fragmentLength;

		friend bool operator==(const CacheKey&, const CacheKey&) = default;
	};

	struct CacheEntry
	{
		uint32_t offset; // in the blob file
		uint32_t size;
		uint32_t format; // as glGetProgramBinary reported it
	};

	struct KeyHash
	{
		size_t operator()(const CacheKey& key) const;
	};

	using Index = std::unordered_map<CacheKey, CacheEntry, KeyHash>;

	// Bytes of one index entry: the key's four fields, then the entry's three, little-endian,
	// no padding.
	static constexpr size_t EntrySize = 52;
	static constexpr size_t VersionSize = sizeof(uint32_t);
	static constexpr const char* IndexFileName = "gl_programs.idx";
	static constexpr const char* BlobFileName = "gl_programs.bin";

	enum class IndexState : uint8_t
	{
		// Every entry whole and inside the blob file.
		Complete,
		// The file ends inside an entry.
		ShortEntry,
		// An entry reaches past the end of the blob file.
		PastBlobEnd,
	};

	// Reads the entries that follow the version word into index, in order; a key already present
	// keeps its first entry. Stops at the first entry that reaches past blobSize (computed in 64
	// bits, so an offset and size that wrap in 32 bits do not slip through).
	static IndexState ParseEntries(std::span<const uint8_t> entries, uint64_t blobSize, Index& index);
	// The 52 bytes of an entry.
	static std::array<uint8_t, EntrySize> SerializeEntry(const CacheKey& key, const CacheEntry& entry);

	static CacheKey GetCacheKey(std::string_view vertexSource, std::string_view fragmentSource);

	// Called with the program after its shaders are attached, before it is linked (to bind
	// attribute or output locations).
	using PreLinkCallback = std::function<void(GLProgram&)>;

	GLProgramCache() = default;
	~GLProgramCache();
	GLProgramCache(const GLProgramCache&) = delete;
	GLProgramCache& operator=(const GLProgramCache&) = delete;

	// Opens the pair in the folder, or makes a new one when it is missing, foreign or corrupt.
	// Without driver support for program binaries (none listed: warned) the files stay closed and
	// the answer is true; so it is when another process holds the index. False, with nothing
	// open, only when no pair could be made; programs are then compiled every time.
	bool Open(std::string_view cacheFolder);
	// Forgets the index and closes both files.
	void Close();

	bool IsOpen() const { return m_files.IsOpen(); }
	bool BinariesSupported() const { return m_binariesSupported; }
	size_t EntryCount() const { return m_index.size(); }
	const Index& Entries() const { return m_index; }

	// The cache has the binary of the pair, so GetProgram of it compiles nothing.
	bool Holds(std::string_view vertexSource, std::string_view fragmentSource) const;
	// The linked program of the pair, from the cache when it has it; none when the sources do not
	// compile or link (logged by GLProgram).
	std::optional<GLProgram> GetProgram(std::string_view vertexSource, std::string_view fragmentSource,
		const PreLinkCallback& callback = {});
	// The same into a program of the caller's; false when there is none.
	bool GetProgram(GLProgram* program, std::string_view vertexSource, std::string_view fragmentSource,
		const PreLinkCallback& callback = {});

private:
	bool ReadExisting();
	// Closes the pair and makes a new one under the same names.
	bool Recreate();
	void UnbufferBlob();

	// Compiles and links, timed for the compile statistics.
	static std::optional<GLProgram> CompileProgram(std::string_view vertexSource, std::string_view fragmentSource,
		const PreLinkCallback& callback, bool retrievable);
	// Compiles and stores the binary; none when the binary cannot be had.
	std::optional<GLProgram> CompileAndAddProgram(const CacheKey& key, std::string_view vertexSource,
		std::string_view fragmentSource, const PreLinkCallback& callback);
	bool WriteToBlobFile(const CacheKey& key, std::span<const uint8_t> binary, GLenum format);

	ShaderCacheFiles m_files;
	Index m_index;
	std::string m_indexPath;
	std::string m_blobPath;
	bool m_binariesSupported = false;
};
