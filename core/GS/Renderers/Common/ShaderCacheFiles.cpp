#include "core/GS/Renderers/Common/ShaderCacheFiles.h"

#include "common/Logging.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <sys/file.h>

bool ShaderCacheFiles::CreateNew(std::string_view indexPath, std::string_view blobPath)
{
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
	if (std::fwrite(&version, sizeof(version), 1, indexFile.get()) != 1 || std::fflush(indexFile.get()) != 0)
	{
		Logging::InfoErrorPrintf("Failed to write version to index file '%s'", index.c_str());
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

	m_index = std::move(indexFile);
	m_blob = std::move(blobFile);
	return true;
}

ShaderCacheFiles::ExistingPair ShaderCacheFiles::OpenExisting(std::string_view indexPath, std::string_view blobPath,
	std::string_view versionWording)
{
	ExistingPair pair;
	const std::string indexName(indexPath);
	const std::string blobName(blobPath);

	errno = 0;
	pair.index = FileSystem::OpenOwnedStdioFile(indexName, "r+b");
	if (!pair.index)
	{
		// Not allowed to write the index: run without files rather than replace them.
		if (errno == EACCES)
		{
			LogIndexInUse();
			pair.status = ExistingPair::Status::InUse;
		}
		return pair;
	}
	if (!LockIndex(pair.index.get()))
	{
		LogIndexInUse();
		pair.index.reset();
		pair.status = ExistingPair::Status::InUse;
		return pair;
	}

	std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadStreamBytes(pair.index.get());
	uint32_t version = 0;
	if (bytes && bytes->size() >= sizeof(version))
		std::memcpy(&version, bytes->data(), sizeof(version));
	if (version != Version)
	{
		Logging::InfoErrorPrintf("Bad %.*s version in '%s'", static_cast<int>(versionWording.size()), versionWording.data(),
			indexName.c_str());
		pair.index.reset();
		return pair;
	}

	// Opening for appending would create a missing blob file, leaving the entries pointing nowhere.
	if (FileSystem::IsFile(blobName))
		pair.blob = FileSystem::OpenOwnedStdioFile(blobName, "a+b");
	const int64_t blobSize = pair.blob ? FileSystem::StreamLength(pair.blob.get()) : -1;
	if (blobSize < 0)
	{
		Logging::InfoErrorPrintf("Blob file '%s' is missing", blobName.c_str());
		pair.index.reset();
		pair.blob.reset();
		return pair;
	}

	pair.entries.assign(bytes->begin() + sizeof(version), bytes->end());
	pair.blobSize = static_cast<uint64_t>(blobSize);
	pair.status = ExistingPair::Status::Opened;
	return pair;
}

void ShaderCacheFiles::Adopt(FileSystem::OwnedStdioFile index, FileSystem::OwnedStdioFile blob)
{
	m_index = std::move(index);
	m_blob = std::move(blob);
}

void ShaderCacheFiles::Close()
{
	m_blob.reset();
	m_index.reset();
}

bool ShaderCacheFiles::LockIndex(std::FILE* index)
{
	return flock(fileno(index), LOCK_EX | LOCK_NB) == 0;
}

void ShaderCacheFiles::LogIndexInUse()
{
	Logging::InfoPrintf("Failed to open shader cache index with EACCES, are you running two instances?");
}
