#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
class ProgressCallback;

// One file's facts. Times are seconds since 1970-01-01 UTC; creation is the birth time where
// the file system records it, the status-change time elsewhere.
struct FileStatInfo
{
	int64_t CreationTime = 0;
	int64_t ModificationTime = 0;
	int64_t Size = 0;
	uint32_t Attributes = 0;
};

// One file-search result. FileName is a full path, or relative to the searched folder.
struct FoundFileInfo
{
	int64_t CreationTime = 0;
	int64_t ModificationTime = 0;
	std::string FileName;
	int64_t Size = 0;
	uint32_t Attributes = 0;
};

namespace FileSystem
{
	// Attribute bits of FileStatInfo and FoundFileInfo. Read-only means that no one has write
	// permission, whoever the caller is.
	inline constexpr uint32_t AttributeDirectory = 0x01;
	inline constexpr uint32_t AttributeReadOnly = 0x02;
	inline constexpr uint32_t AttributeCompressed = 0x04;

	// Search flags of FindMatchingFiles.
	inline constexpr uint32_t FindRecursive = 0x01;
	inline constexpr uint32_t FindRelativePaths = 0x02;
	inline constexpr uint32_t FindHiddenFiles = 0x04; // names starting with '.'
	inline constexpr uint32_t FindFolders = 0x08;
	inline constexpr uint32_t FindFiles = 0x10;
	inline constexpr uint32_t FindKeepArray = 0x20;
	inline constexpr uint32_t FindSortByName = 0x40;

	// Sharing granted to other openers of the same file. This platform has no mandatory sharing
	// modes, so the mode is accepted and not enforced.
	enum class FileShareMode : int
	{
		DenyReadWrite = 0,
		DenyWrite = 1,
		DenyRead = 2,
		DenyNone = 3,
	};

	// The subset of a stat record that callers read; the size saturates at 2^31 - 1.
	struct PathStat
	{
		uint16_t Mode = 0;
		int32_t Size = 0;
		int64_t CreationTime = 0;
		int64_t AccessTime = 0;
		int64_t ModificationTime = 0;
	};

	struct StdioFileCloser
	{
		void operator()(std::FILE* fp) const;
	};
	using OwnedStdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

	// A read-only mapping of a whole file, unmapped when destroyed. An empty or unreadable
	// file gives no data and size 0; a failed mapping gives no data with the size set.
	class MappedFileView
	{
	public:
		MappedFileView() = default;
		MappedFileView(const void* data, size_t size);
		~MappedFileView();
		MappedFileView(MappedFileView&& other) noexcept;
		MappedFileView& operator=(MappedFileView&& other) noexcept;
		MappedFileView(const MappedFileView&) = delete;
		MappedFileView& operator=(const MappedFileView&) = delete;

		const void* GetData() const { return m_data; }
		size_t GetSize() const { return m_size; }

	private:
		const void* m_data = nullptr;
		size_t m_size = 0;
	};

	// The path as handed to the system: '\' becomes '/'. False (and an empty result) for an
	// empty path, which every operation below treats as a failure.
	bool ToPlatformPath(std::string& out, std::string_view path);
	std::string PlatformPath(std::string_view path);

	std::string CurrentDirectory();
	// The file of the module that holds this code: the shared library when linked into one,
	// not the program that loaded it.
	std::string ExecutablePath();

	std::FILE* OpenStdioFile(std::string_view path, const char* mode, Error* error = nullptr);
	OwnedStdioFile OpenOwnedStdioFile(std::string_view path, const char* mode, Error* error = nullptr);
	std::FILE* OpenSharedStdioFile(std::string_view path, const char* mode, FileShareMode share, Error* error = nullptr);
	OwnedStdioFile OpenOwnedSharedStdioFile(std::string_view path, const char* mode, FileShareMode share,
		Error* error = nullptr);
	int OpenDescriptor(std::string_view path, int flags, int mode);
	// Takes an exclusive advisory lock on the stream's file without waiting; false when another
	// open of the file (in this or another process) holds one. The lock belongs to this open of
	// the file and goes with its close.
	bool LockStreamExclusive(std::FILE* fp);

	int64_t TellLarge(std::FILE* fp);
	// origin is SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
	int SeekLarge(std::FILE* fp, int64_t offset, int origin);
	// Size of the stream; the position is left where it was. -1 on failure.
	int64_t StreamLength(std::FILE* fp);

	bool QueryFileInfo(std::string_view path, FileStatInfo* info);
	int64_t FileSizeOfPath(std::string_view path);
	bool StatPath(std::string_view path, PathStat* st);
	bool StatOpenFile(std::FILE* fp, FileStatInfo* info);
	bool IsFile(std::string_view path);
	bool IsDirectory(std::string_view path);
	// A symbolic link, looked at without following it.
	bool IsReparsePoint(std::string_view path);

	// Whole reads start at the beginning of the stream wherever it is positioned. No value
	// when the file cannot be opened or read completely.
	std::optional<std::vector<uint8_t>> ReadWholeFileBytes(std::string_view path);
	std::optional<std::vector<uint8_t>> ReadStreamBytes(std::FILE* fp);
	std::optional<std::string> ReadWholeFileText(std::string_view path);
	std::optional<std::string> ReadStreamText(std::FILE* fp);
	// Creates or truncates; true only when every byte reached the file.
	bool WriteWholeFile(std::string_view path, const void* data, size_t size);

	// Reads up to size bytes in chunks, reporting percent (0-100) or a position between first
	// and last to the callback (which may be null) and stopping when it cancels (no error then). Returns the bytes
	// read; a short read stores "fread() failed: ".
	size_t ReadWithProgress(std::FILE* fp, void* buffer, size_t size, ProgressCallback* progress, Error* error,
		size_t chunkSize);
	size_t ReadWithProgressRange(std::FILE* fp, void* buffer, size_t size, ProgressCallback* progress,
		uint32_t firstValue, uint32_t lastValue, Error* error, size_t chunkSize);

	MappedFileView MapFileReadOnly(std::string_view path);

	// Keeps the source's permissions and modification time. Fails when the destination exists
	// and overwrite is false, and always when both name the same file.
	bool CopyOneFile(std::string_view source, std::string_view destination, bool overwrite);
	// Renames a file or folder, replacing an existing file at the destination.
	bool MovePath(std::string_view oldPath, std::string_view newPath, Error* error = nullptr);
	// Folder compression is not something this platform offers: succeeds for any existing path.
	bool SetFolderCompression(std::string_view path, bool enable);

	// Lists the folder path (and its subfolders with FindRecursive) into results; entries
	// match a pattern with '*' or '?' case-blind, any other pattern exactly. Links are
	// followed, but each real folder is entered once. True when anything was added.
	bool FindMatchingFiles(std::string_view path, const char* pattern, uint32_t flags, std::vector<FoundFileInfo>* results,
		ProgressCallback* progress = nullptr);
	// One level of the search: lists base, base/sub or base/parent/sub (empty views are left
	// out). visited holds the real paths of folders already entered. Returns the number added.
	size_t FindMatchingFilesIn(std::string_view base, std::string_view parent, std::string_view sub,
		const char* pattern, uint32_t flags, std::vector<FoundFileInfo>* results, std::vector<std::string>& visited,
		ProgressCallback* progress);
	// Folders first, then names in case-blind byte order. Not stable.
	void SortFoundFilesByName(std::span<FoundFileInfo> files);

	// mkdir, with every missing parent when makeParents is set; an existing folder counts as
	// success.
	bool MakeDirectoryTree(std::string_view path, bool makeParents, Error* error = nullptr);
	bool EnsureDirectory(std::string_view path, bool makeParents, Error* error = nullptr);
	// Removes a file or a link; a folder or a missing path gives "File does not exist.".
	bool RemoveFile(std::string_view path, Error* error = nullptr);
	// Removes an empty folder, a file or a link (never what the link points to).
	bool RemovePath(std::string_view path, Error* error = nullptr);
	bool RemoveEmptyDirectory(std::string_view path);
	// Removes the folder with everything in it, hidden entries included. Links inside are
	// removed themselves and never followed; a link given as path is removed the same way.
	bool DeleteTreeRecursive(std::string_view path);
	// True also for a folder that cannot be listed.
	bool IsEmptyDirectory(std::string_view path);
	// The roots of the file system: "/" here.
	std::vector<std::string> LogicalDriveRoots();
} // namespace FileSystem
