/*
 * Turns a pair of shader sources into a linked program, taking the driver's binary from disk when
 * the pair is known and compiling it otherwise. Open loads the index file into a map whose entries
 * locate binaries in the blob file; GetProgram hashes the sources, looks the key up, and either
 * reads the binary or compiles the pair and appends its binary. The map and the two files describe
 * each other, so they are dropped and replaced together. Open has to come first: without open
 * files GetProgram compiles every request and stores nothing.
 */
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
	// Copies through memcpy because fields sit at arbitrary byte positions, where reading through
	// a cast pointer could be misaligned and would break the aliasing rules.
	uint64_t Load64(const uint8_t* bytes)
	{
		uint64_t value;
		std::memcpy(&value, bytes, sizeof(value));
		return value;
	}

	uint32_t Load32(const uint8_t* bytes)
	{
		uint32_t value;
		std::memcpy(&value, bytes, sizeof(value));
		return value;
	}

	void Store32(uint8_t* bytes, uint32_t value)
	{
		std::memcpy(bytes, &value, sizeof(value));
	}

	// Field offsets inside an index entry.
	constexpr size_t kVertexDigestOffset = 0;
	// Each offset is the previous one plus the width of its field, so the last field ends at 48 +
	// 4 = 52, which has to equal EntrySize. Moving a field changes the file format, and only a
	// different ShaderCacheFiles::Version makes ReadExisting turn old files away.
	constexpr size_t kVertexLengthOffset = 16;
	constexpr size_t kFragmentDigestOffset = 20;
	constexpr size_t kFragmentLengthOffset = 36;
	constexpr size_t kBlobOffsetOffset = 40;
	constexpr size_t kBlobSizeOffset = 44;
	constexpr size_t kBlobFormatOffset = 48;
} // namespace

static_assert(std::endian::native == std::endian::little, "cache entries are stored in host order");

size_t GLProgramCache::KeyHash::operator()(const CacheKey& key) const
{
	// The digests are already uniform; one word of each with the lengths is enough.
	uint64_t hash = Load64(key.vertexDigest.data());
	// The multiplication keeps equal digests from cancelling: with the same text in both stages, a
	// plain XOR of the two words would be 0 for every such pair.
	hash ^= Load64(key.fragmentDigest.data()) * 0x9E3779B97F4A7C15ull;
	hash ^= (static_cast<uint64_t>(key.vertexLength) << 32) | key.fragmentLength;
	return static_cast<size_t>(hash);
}

GLProgramCache::IndexState GLProgramCache::ParseEntries(std::span<const uint8_t> entries, uint64_t blobSize, Index& index)
{
	size_t position = 0;
	// Position never passes the size, so the unsigned subtraction cannot wrap. With 130 bytes,
	// entries are read at 0 and 52, then 26 bytes remain and the result is ShortEntry; an empty
	// span is Complete.
	while (entries.size() - position >= EntrySize)
	{
		const uint8_t* bytes = entries.data() + position;
		CacheKey key;
		std::memcpy(key.vertexDigest.data(), bytes + kVertexDigestOffset, key.vertexDigest.size());
		key.vertexLength = Load32(bytes + kVertexLengthOffset);
		std::memcpy(key.fragmentDigest.data(), bytes + kFragmentDigestOffset, key.fragmentDigest.size());
		key.fragmentLength = Load32(bytes + kFragmentLengthOffset);
		const CacheEntry entry = {Load32(bytes + kBlobOffsetOffset), Load32(bytes + kBlobSizeOffset),
			Load32(bytes + kBlobFormatOffset)};
		// An entry may end exactly at blobSize. Offset 4294967295 with size 1 gives 4294967296
		// here, where a 32-bit sum would give 0 and pass. Entries parsed before the bad one stay
		// in index, so the caller has to discard them.
		if (static_cast<uint64_t>(entry.offset) + entry.size > blobSize)
			return IndexState::PastBlobEnd;
		index.emplace(key, entry);
		position += EntrySize;
	}
	return position == entries.size() ? IndexState::Complete : IndexState::ShortEntry;
}

std::array<uint8_t, GLProgramCache::EntrySize> GLProgramCache::SerializeEntry(const CacheKey& key, const CacheEntry& entry)
{
	// Left uninitialised because the seven fields below cover all 52 bytes without a gap.
	std::array<uint8_t, EntrySize> bytes;
	std::memcpy(bytes.data() + kVertexDigestOffset, key.vertexDigest.data(), key.vertexDigest.size());
	Store32(bytes.data() + kVertexLengthOffset, key.vertexLength);
	std::memcpy(bytes.data() + kFragmentDigestOffset, key.fragmentDigest.data(), key.fragmentDigest.size());
	Store32(bytes.data() + kFragmentLengthOffset, key.fragmentLength);
	Store32(bytes.data() + kBlobOffsetOffset, entry.offset);
	Store32(bytes.data() + kBlobSizeOffset, entry.size);
	Store32(bytes.data() + kBlobFormatOffset, entry.format);
	return bytes;
}

GLProgramCache::CacheKey GLProgramCache::GetCacheKey(std::string_view vertexSource, std::string_view fragmentSource)
{
	CacheKey key = {};
	Md5Hasher hasher;
	if (!vertexSource.empty())
	{
		hasher.Feed(vertexSource.data(), static_cast<uint32_t>(vertexSource.size()));
		hasher.Finish(key.vertexDigest);
		key.vertexLength = static_cast<uint32_t>(vertexSource.size());
	}
	if (!fragmentSource.empty())
	{
		// The fragment digest must not depend on the vertex bytes fed before it, so the hasher
		// starts over between the two.
		hasher.Restart();
		hasher.Feed(fragmentSource.data(), static_cast<uint32_t>(fragmentSource.size()));
		hasher.Finish(key.fragmentDigest);
		key.fragmentLength = static_cast<uint32_t>(fragmentSource.size());
	}
	return key;
}

GLProgramCache::~GLProgramCache()
{
	Close();
}

bool GLProgramCache::Open(std::string_view cacheFolder)
{
	Close();
	m_binariesSupported = false;
	if (GLLoader::Has(GLFeature::ARB_get_program_binary))
	{
		GLint formats = 0;
		glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
		Logging::InfoPrintf("%u program binary formats supported by driver", static_cast<unsigned>(formats));
		m_binariesSupported = formats > 0;
	}
	if (!m_binariesSupported)
	{
		Logging::InfoWarningPrintf("Your GL driver does not support program binaries. Hopefully it has a built-in cache.");
		return true;
	}

	m_indexPath = Path::JoinPath(cacheFolder, IndexFileName);
	m_blobPath = Path::JoinPath(cacheFolder, BlobFileName);
	// Also true when another process holds the index; m_files then stays closed, which
	// UnbufferBlob tolerates and GetProgram answers by compiling without storing.
	if (!ReadExisting())
	{
		m_index.clear();
		if (!m_files.CreateNew(m_indexPath, m_blobPath))
			return false;
	}
	UnbufferBlob();
	return true;
}

void GLProgramCache::UnbufferBlob()
{
	// Binaries are read and written whole, so a stream buffer only adds a copy, and it could hand
	// out bytes the file no longer holds.
	if (std::FILE* blob = m_files.Blob())
		std::setvbuf(blob, nullptr, _IONBF, 0);
}

void GLProgramCache::Close()
{
	m_index.clear();
	m_files.Close();
}

bool GLProgramCache::ReadExisting()
{
	// Both handles stay local until Adopt, so a return on any failed check leaves m_files closed
	// and Open free to create a new pair.
	FileSystem::OwnedStdioFile index;
	const ShaderCacheFiles::IndexRead read = ShaderCacheFiles::ReadExistingIndex(m_indexPath, index);
	// An index another process holds leaves this one without files; a missing one is made anew.
	if (read.state != ShaderCacheFiles::ExistingIndex::Opened)
		return read.state == ShaderCacheFiles::ExistingIndex::InUse;
	const std::span<const uint8_t> bytes(read.bytes);
	if (ShaderCacheFiles::IndexVersion(bytes) != ShaderCacheFiles::Version)
	{
		Logging::InfoErrorPrintf("Bad file/data version in '%s'", m_indexPath.c_str());
		return false;
	}

	FileSystem::OwnedStdioFile blob;
	const int64_t blobSize = ShaderCacheFiles::OpenExistingBlob(m_blobPath, blob);
	if (blobSize < 0)
	{
		Logging::InfoErrorPrintf("Blob file '%s' is missing", m_blobPath.c_str());
		return false;
	}

	const IndexState state =
		ParseEntries(bytes.subspan(VersionSize), static_cast<uint64_t>(blobSize), m_index);
	// One bad entry discards the whole index, including the good entries already parsed, since
	// Open replaces both files after a false return.
	if (state != IndexState::Complete || FileSystem::SeekLarge(index.get(), 0, SEEK_END) != 0)
	{
		Logging::InfoErrorPrintf("Failed to read entry from '%s', corrupt file?", m_indexPath.c_str());
		m_index.clear();
		return false;
	}

	Logging::InfoPrintf("Read %zu entries from '%s'", m_index.size(), m_indexPath.c_str());
	m_files.Adopt(std::move(index), std::move(blob));
	return true;
}

bool GLProgramCache::Recreate()
{
	// Clearing the map along with the files matters: its old offsets would point into a blob file
	// that has just been started anew.
	Close();
	if (!m_files.CreateNew(m_indexPath, m_blobPath))
		return false;
	UnbufferBlob();
	return true;
}

bool GLProgramCache::Holds(std::string_view vertexSource, std::string_view fragmentSource) const
{
	return m_binariesSupported && m_files.IsOpen() && m_index.contains(GetCacheKey(vertexSource, fragmentSource));
}

std::optional<GLProgram> GLProgramCache::GetProgram(std::string_view vertexSource, std::string_view fragmentSource,
	const PreLinkCallback& callback)
{
	if (!m_binariesSupported || !m_files.IsOpen())
		return CompileProgram(vertexSource, fragmentSource, callback, false);

	const CacheKey key = GetCacheKey(vertexSource, fragmentSource);
	const auto it = m_index.find(key);
	if (it == m_index.end())
		return CompileAndAddProgram(key, vertexSource, fragmentSource, callback);

	// Copied, because Recreate clears the map and would leave the iterator and anything it refers
	// to dangling.
	const CacheEntry entry = it->second;
	std::vector<uint8_t> binary(entry.size);
	std::FILE* blob = m_files.Blob();
	// The binary is read as a single item, so a short read returns 0 rather than a partial count.
	// A zero size has to skip fread, which returns 0 for it and would look like a failure.
	if (FileSystem::SeekLarge(blob, entry.offset, SEEK_SET) != 0 ||
		(entry.size != 0 && std::fread(binary.data(), entry.size, 1, blob) != 1))
	{
		// The blob file lost bytes the index promises: neither can be trusted any more, but the
		// sources are at hand, so the program is compiled into a new pair.
		Logging::InfoErrorPrintf("Read blob from file failed");
	}
	else
	{
		GLProgram program;
		// The callback does not run on this path: locations bound before linking are already part
		// of the binary. The key covers only the sources, so one pair must always come with the
		// same bindings.
		if (program.CreateFromBinary(binary, entry.format))
			return program;

		// A binary of another driver or GPU: the others are of no more use than this one.
		Logging::InfoWarningPrintf(
			"Failed to create program from binary, this may be due to a driver or GPU Change. Recreating cache.");
	}
	// Every other stored binary goes too, and each pair is compiled again when next requested. The
	// key is a local computed from the sources, so it outlives the cleared map.
	if (Recreate())
		return CompileAndAddProgram(key, vertexSource, fragmentSource, callback);
	return CompileProgram(vertexSource, fragmentSource, callback, false);
}

bool GLProgramCache::GetProgram(GLProgram* program, std::string_view vertexSource, std::string_view fragmentSource,
	const PreLinkCallback& callback)
{
	std::optional<GLProgram> made = GetProgram(vertexSource, fragmentSource, callback);
	if (!made)
		return false;
	*program = std::move(*made);
	return true;
}

std::optional<GLProgram> GLProgramCache::CompileProgram(std::string_view vertexSource, std::string_view fragmentSource,
	const PreLinkCallback& callback, bool retrievable)
{
	const Stopwatch stopwatch;
	std::optional<GLProgram> result;
	GLProgram program;
	if (program.Compile(vertexSource, fragmentSource))
	{
		// Both the callback's bindings and the retrievable hint take effect only at the next link,
		// so they have to precede Link.
		if (callback)
			callback(program);
		if (retrievable)
			program.SetBinaryRetrievableHint();
		if (program.Link())
			result = std::move(program);
	}
	// Reached on failure as well, so failed compiles and links count in the statistics.
	RecordShaderCompileTime(stopwatch);
	return result;
}

std::optional<GLProgram> GLProgramCache::CompileAndAddProgram(const CacheKey& key, std::string_view vertexSource,
	std::string_view fragmentSource, const PreLinkCallback& callback)
{
	std::optional<GLProgram> program = CompileProgram(vertexSource, fragmentSource, callback, true);
	if (!program)
		return std::nullopt;

	std::vector<uint8_t> binary;
	GLenum format = 0;
	if (!program->GetBinary(binary, format))
		return std::nullopt;

	// The result is ignored on purpose: a failed write costs only the stored copy, and the linked
	// program is still returned.
	WriteToBlobFile(key, binary, format);
	return program;
}

bool GLProgramCache::WriteToBlobFile(const CacheKey& key, std::span<const uint8_t> binary, GLenum format)
{
	std::FILE* blob = m_files.Blob();
	std::FILE* index = m_files.Index();
	if (!blob || FileSystem::SeekLarge(blob, 0, SEEK_END) != 0)
		return false;

	// Offsets and sizes are 32-bit: a blob file that would grow past them takes no more.
	const int64_t offset = FileSystem::TellLarge(blob);
	constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
	// Subtracting from the limit avoids overflow in the comparison. A binary of 295 bytes still
	// fits at offset 4294967000, as the two add up to 4294967295; one of 296 is refused. A failed
	// tell gives a negative offset, and the entry built from it below goes unused.
	bool written = offset >= 0 && binary.size() <= limit && static_cast<uint64_t>(offset) <= limit - binary.size();
	const CacheEntry entry = {static_cast<uint32_t>(offset), static_cast<uint32_t>(binary.size()), format};
	if (written)
	{
		const std::array<uint8_t, EntrySize> record = SerializeEntry(key, entry);
		// The blob is written and flushed before the index record, so a failure in between leaves
		// unreferenced bytes at the blob's end and no record pointing at missing data.
		written = (binary.empty() || std::fwrite(binary.data(), binary.size(), 1, blob) == 1) && std::fflush(blob) == 0 &&
				  FileSystem::SeekLarge(index, 0, SEEK_END) == 0 &&
				  std::fwrite(record.data(), record.size(), 1, index) == 1 && std::fflush(index) == 0;
	}
	if (!written)
	{
		Logging::InfoErrorPrintf("Failed to write shader blob to file");
		// The error flags would otherwise stay set on streams that remain open for later reads and
		// writes.
		std::clearerr(blob);
		std::clearerr(index);
		return false;
	}

	// Added only once both files have taken the data, so a failed write leaves the pair unknown
	// and its next request compiles it again.
	m_index.emplace(key, entry);
	return true;
}
