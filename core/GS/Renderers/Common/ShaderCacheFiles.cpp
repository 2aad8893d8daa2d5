/*
 * Creates, opens, locks and closes the index and blob files of an on-disk shader cache. An
 * existing pair is opened through the static helpers into handles the caller holds, and Adopt
 * takes them over once checked; CreateNew instead starts an empty pair. The index lock stands for
 * the pair, so it is taken before the index is read or its version word written.
 */
#include "core/GS/Renderers/Common/ShaderCacheFiles.h"

#include "common/Logging.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>


bool ShaderCacheFiles::CreateNew(std::string_view indexPath, std::string_view blobPath)
{
	// Lets go of this object's own handles and lock first; the paths may name the pair it still
	// has open.
	Close();
	const std::string index(indexPath);
	const std::string blob(blobPath);

	if (FileSystem::IsFile(index))
	{
		Logging::InfoWarningPrintf("Removing existing index file '%s'", index.c_str());
		FileSystem::RemoveFile(index);
	}
	if (FileSystem::IsFile(blob))
	{
		Logging::InfoWarningPrintf("Removing existing blob file '%s'", blob.c_str());
		FileSystem::RemoveFile(blob);
	}

	FileSystem::OwnedStdioFile indexFile = FileSystem::OpenOwnedStdioFile(index, "wb");
	if (!indexFile)
	{
		Logging::InfoErrorPrintf("Failed to open index file '%s' for writing", index.c_str());
		return false;
	}
	// Another process made the same pair in the moment since the removal: the pair is its own.
	if (!LockIndex(indexFile.get()))
	{
		LogIndexInUse();
		return false;
	}

	const uint32_t version = Version;
	// The flush brings out write errors that buffering would hide, and puts the version word in
	// the file before any entry.
	if (std::fwrite(&version, sizeof(version), 1, indexFile.get()) != 1 || std::fflush(indexFile.get()) != 0)
	{
		Logging::InfoErrorPrintf("Failed to write version to index file '%s'", index.c_str());
		// Closed before the removal, because some systems refuse to delete an open file.
		indexFile.reset();
		FileSystem::RemoveFile(index);
		return false;
	}

	FileSystem::OwnedStdioFile blobFile = FileSystem::OpenOwnedStdioFile(blob, "w+b");
	if (!blobFile)
	{
		Logging::InfoErrorPrintf("Failed to open blob file '%s' for writing", blob.c_str());
		indexFile.reset();
		FileSystem::RemoveFile(index);
		return false;
	}

	// The members are set only when both files are ready, so a failed call leaves IsOpen false.
	m_index = std::move(indexFile);
	m_blob = std::move(blobFile);
	return true;
}

void ShaderCacheFiles::Adopt(FileSystem::OwnedStdioFile index, FileSystem::OwnedStdioFile blob)
{
	m_index = std::move(index);
	m_blob = std::move(blob);
}

void ShaderCacheFiles::Close()
{
	m_blob.reset();
	// The index goes last, so its lock is held until the blob is closed.
	m_index.reset();
}

bool ShaderCacheFiles::LockIndex(std::FILE* index)
{
	return FileSystem::LockStreamExclusive(index);
}

ShaderCacheFiles::IndexRead ShaderCacheFiles::ReadExistingIndex(std::string_view path, FileSystem::OwnedStdioFile& index)
{
	IndexRead read;
	// Reset so that an EACCES left by an earlier call is not taken for the result of this open.
	errno = 0;
	index = FileSystem::OpenOwnedStdioFile(path, "r+b");
	if (!index)
	{
		// Not allowed to write the index: run without files rather than replace them.
		if (errno != EACCES)
			return read;
		LogIndexInUse();
		read.state = ExistingIndex::InUse;
		return read;
	}
	if (!LockIndex(index.get()))
	{
		index.reset();
		LogIndexInUse();
		read.state = ExistingIndex::InUse;
		return read;
	}
	read.state = ExistingIndex::Opened;
	// A failed read still reports Opened, but with no bytes; IndexVersion then yields 0, which
	// differs from Version.
	if (std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadStreamBytes(index.get()))
		read.bytes = std::move(*bytes);
	return read;
}

uint32_t ShaderCacheFiles::IndexVersion(std::span<const uint8_t> bytes)
{
	uint32_t version = 0;
	// Copied rather than cast, since a byte span promises no alignment for a 32-bit read.
	if (bytes.size() >= sizeof(version))
		std::memcpy(&version, bytes.data(), sizeof(version));
	return version;
}

int64_t ShaderCacheFiles::OpenExistingBlob(std::string_view path, FileSystem::OwnedStdioFile& blob)
{
	// In append mode every write lands at the end of the file, wherever the last read left the
	// position.
	blob = FileSystem::IsFile(path) ? FileSystem::OpenOwnedStdioFile(path, "a+b") : nullptr;
	const int64_t size = blob ? FileSystem::StreamLength(blob.get()) : -1;
	if (size < 0)
		blob.reset();
	return size;
}

void ShaderCacheFiles::LogIndexInUse()
{
	Logging::InfoPrintf("Failed to open shader cache index with EACCES, are you running two instances?");
}
