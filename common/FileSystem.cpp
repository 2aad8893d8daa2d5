/*
 * Wraps POSIX and stdio file access behind calls that take paths with either slash and report
 * failure through their result, some also through an optional Error. Paths pass through
 * ToPlatformPath before they reach the system, and the information calls turn a statx record into
 * the module's own structures. Whole-file readers open a stream, measure it and read it in one go,
 * while the progress readers share one chunk loop that can be cancelled. Searching and deleting
 * walk folders recursively, each with its own guard against links. No state is kept between calls,
 * so a result describes the file system only at the moment of the call.
 */
#include "common/FileSystem.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
	// statx rather than stat: it reports the birth time where the file system keeps one.
	bool StatxAt(int dirFd, const char* path, int flags, struct statx* stx)
	{
		// A relative path is looked up in dirFd, or in the current directory when that is
		// AT_FDCWD; links are followed unless flags holds AT_SYMLINK_NOFOLLOW.
		return statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, stx) == 0;
	}

	// The mask tells whether the file system filled in the birth time. Without it the inode change
	// time stands in, which moves when permissions or links change, so the value is not constant
	// for such files.
	int64_t CreationSeconds(const struct statx& stx)
	{
		return (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
	}

	// Looks at the permission bits alone, not at what the current user may do: 0444 and 0555 are
	// read-only, 0644 is not, and neither is 0464, where just the group may write.
	bool IsReadOnlyMode(uint32_t mode)
	{
		return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
	}

	uint32_t AttributesOf(const struct statx& stx)
	{
		uint32_t attributes = 0;
		if (S_ISDIR(stx.stx_mode))
			attributes |= FileSystem::AttributeDirectory;
		if (IsReadOnlyMode(stx.stx_mode))
			attributes |= FileSystem::AttributeReadOnly;
		// stx_attributes_mask names the flags the file system supports; a flag outside it carries
		// no information, so both must have the bit.
		if (stx.stx_attributes & stx.stx_attributes_mask & STATX_ATTR_COMPRESSED)
			attributes |= FileSystem::AttributeCompressed;
		return attributes;
	}

	// Meaningful only when errno was cleared before the call that failed. fread leaves errno alone
	// at the end of a file, and the fallback then gives the error a number.
	int ErrnoOr(int fallback)
	{
		return (errno != 0) ? errno : fallback;
	}

	// Size and bytes of a whole stream from its start, into a vector or a string.
	template <typename Container>
	std::optional<Container> ReadWholeStream(std::FILE* fp)
	{
		// StreamLength puts the position back where it was, so the seek to the start is still
		// needed.
		const int64_t size = FileSystem::StreamLength(fp);
		if (size < 0 || FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
			return std::nullopt;

		// Parentheses matter here: with braces a vector would become the two elements size and 0
		// instead of size zero bytes.
		Container data(static_cast<size_t>(size), 0);
		// The whole size is requested as one item, so a file that shrank after being measured
		// gives no result rather than a partly filled one. An empty file skips the read and gives
		// an empty container, which differs from nullopt.
		if (size > 0 && std::fread(data.data(), static_cast<size_t>(size), 1, fp) != 1)
			return std::nullopt;
		return data;
	}

	template <typename Container>
	std::optional<Container> ReadWholePath(std::string_view path)
	{
		FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "rb");
		if (!fp)
			return std::nullopt;
		return ReadWholeStream<Container>(fp.get());
	}

	// Reads up to size bytes from the stream's current position and returns how many arrived in
	// complete chunks. A chunk is one fread item, so a chunk cut short by the end of the file adds
	// nothing to the count, although its bytes may already be in the buffer. A size of 0 returns 0
	// without an error.
	size_t ReadInChunks(std::FILE* fp, void* buffer, size_t size, ProgressCallback* progress, uint32_t first,
		uint32_t last, Error* error, size_t chunkSize)
	{
		uint8_t* const bytes = static_cast<uint8_t*>(buffer);
		size_t done = 0;
		while (done < size)
		{
			// Cancelling leaves error untouched, so a short count without an error means the user
			// stopped it.
			if (progress && progress->WasCancelled())
				return done;

			// The last chunk shrinks to what remains. With a chunkSize of 0 the chunk is 0 and the
			// loop must break, or it would never advance; the error is then EINVAL.
			const size_t chunk = std::min(chunkSize, size - done);
			errno = 0;
			if (chunk == 0 || std::fread(bytes + done, chunk, 1, fp) != 1)
				break;

			const size_t before = done;
			done += chunk;
			if (progress)
			{
				// 128-bit so that the product cannot overflow for any file size.
				const __int128 span = static_cast<__int128>(last) - first;
				// Uses the offset at which this chunk began. For the range 20 to 60, 1000 bytes
				// and chunks of 250, the third chunk starts at 500 and reports 20 + 40 × 500 /
				// 1000 = 40.
				const __int128 value = first + span * before / size;
				progress->SetPosition(static_cast<uint32_t>(value));
			}
		}
		if (done != size)
			Error::StoreErrnoWithPrefix(error, "fread() failed: ", ErrnoOr(chunkSize == 0 ? EINVAL : EIO));
		return done;
	}

	bool MakeOneDirectory(const std::string& path, Error* error)
	{
		if (mkdir(path.c_str(), 0777) == 0)
			return true;
		// Saved at once, because IsDirectory makes a system call of its own that can replace
		// errno.
		const int err = errno;
		// An existing folder is what was asked for; an existing file is not.
		if (err == EEXIST && FileSystem::IsDirectory(path))
			return true;
		Error::StoreErrnoWithPrefix(error, "mkdir() failed: ", err);
		return false;
	}

	// Removes the folder name inside parentFd with everything in it. Everything is reached
	// through folder descriptors opened without following links, so no link, and no folder
	// swapped for a link while this runs, leads the removal outside the tree.
	bool DeleteTreeAt(int parentFd, const char* name)
	{
		// O_NOFOLLOW with O_DIRECTORY makes the open fail if the name is a link or no longer a
		// folder.
		const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0)
			return false;
		// From here on the stream owns fd and closedir closes it; only when fdopendir fails does
		// fd have to be closed by hand.
		DIR* dir = fdopendir(fd);
		if (!dir)
		{
			close(fd);
			return false;
		}

		bool ok = true;
		while (ok)
		{
			const dirent* entry = readdir(dir);
			if (!entry)
				break;
			const char* entryName = entry->d_name;
			if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
				continue;

			struct stat st;
			if (fstatat(fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0)
			{
				// An entry that vanished between the listing and this call is already gone, which
				// is the goal, so the walk continues. Any other failure ends the loop.
				ok = (errno == ENOENT);
				continue;
			}
			if (S_ISDIR(st.st_mode))
				ok = DeleteTreeAt(fd, entryName);
			else
				ok = (unlinkat(fd, entryName, 0) == 0);
		}
		closedir(dir);
		// The folder itself goes last, since the system removes only empty ones. If readdir
		// stopped early on an error, the entries left behind make this call fail, and the result
		// is still false.
		return ok && unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
	}
} // namespace

void FileSystem::StdioFileCloser::operator()(std::FILE* fp) const
{
	// The result of fclose is dropped here, which is why WriteWholeFile closes its stream itself
	// and checks.
	std::fclose(fp);
}

FileSystem::MappedFileView::MappedFileView(const void* data, size_t size)
	: m_data(data)
	, m_size(size)
{
}

FileSystem::MappedFileView::~MappedFileView()
{
	// A null pointer marks a view that owns no mapping, either because none was made or because it
	// was moved away.
	if (m_data)
		munmap(const_cast<void*>(m_data), m_size);
}

// Clearing the source hands over ownership: two views with the same pointer would both unmap it.
FileSystem::MappedFileView::MappedFileView(MappedFileView&& other) noexcept
	: m_data(std::exchange(other.m_data, nullptr))
	, m_size(std::exchange(other.m_size, 0))
{
}

FileSystem::MappedFileView& FileSystem::MappedFileView::operator=(MappedFileView&& other) noexcept
{
	// Without this check, moving a view onto itself would unmap the data it is meant to keep.
	if (this != &other)
	{
		if (m_data)
			munmap(const_cast<void*>(m_data), m_size);
		m_data = std::exchange(other.m_data, nullptr);
		m_size = std::exchange(other.m_size, 0);
	}
	return *this;
}

bool FileSystem::ToPlatformPath(std::string& out, std::string_view path)
{
	// Each backslash becomes a slash, so "a\b/c" gives "a/b/c"; a file whose real name contains a
	// backslash cannot be reached this way. The result is false for an empty path, which callers
	// use to stop before any system call.
	out.assign(path);
	std::replace(out.begin(), out.end(), '\\', '/');
	return !out.empty();
}

std::string FileSystem::PlatformPath(std::string_view path)
{
	std::string out;
	ToPlatformPath(out, path);
	return out;
}

std::string FileSystem::CurrentDirectory()
{
	std::string buffer(PATH_MAX, '\0');
	for (;;)
	{
		// getcwd fails with ERANGE when the buffer is too small, and the loop doubles it and tries
		// again. Any other failure, such as a current directory that was deleted, gives an empty
		// string.
		if (getcwd(buffer.data(), buffer.size()))
		{
			buffer.resize(std::strlen(buffer.c_str()));
			return buffer;
		}
		if (errno != ERANGE)
			return {};
		buffer.resize(buffer.size() * 2);
	}
}

std::string FileSystem::ExecutablePath()
{
	// Any object of this module locates it; the link map names its file, and names the main
	// program with an empty string.
	static const char marker = 0;
	Dl_info info;
	link_map* map = nullptr;
	if (dladdr1(&marker, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map && map->l_name &&
		map->l_name[0] != '\0')
	{
		// realpath allocates its result with malloc, hence the copy and the free. If it fails, the
		// name from the link map is returned as it stands.
		if (char* real = realpath(map->l_name, nullptr))
		{
			std::string result(real);
			std::free(real);
			return result;
		}
		return map->l_name;
	}

	std::string buffer(PATH_MAX, '\0');
	for (;;)
	{
		// readlink neither adds a terminator nor reports truncation. A length equal to the buffer
		// size may therefore be a cut-off path, and only a shorter one is accepted; otherwise the
		// buffer doubles.
		const ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (len < 0)
			return {};
		if (static_cast<size_t>(len) < buffer.size())
		{
			buffer.resize(static_cast<size_t>(len));
			return buffer;
		}
		buffer.resize(buffer.size() * 2);
	}
}

std::FILE* FileSystem::OpenStdioFile(std::string_view path, const char* mode, Error* error)
{
	const std::string platformPath = PlatformPath(path);
	std::FILE* fp = std::fopen(platformPath.c_str(), mode);
	if (!fp)
		Error::StoreErrno(error, errno);
	return fp;
}

FileSystem::OwnedStdioFile FileSystem::OpenOwnedStdioFile(std::string_view path, const char* mode, Error* error)
{
	return OwnedStdioFile(OpenStdioFile(path, mode, error));
}

std::FILE* FileSystem::OpenSharedStdioFile(std::string_view path, const char* mode, FileShareMode share, Error* error)
{
	// The share mode has no effect here; fopen takes no such setting.
	static_cast<void>(share);
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
		return nullptr;
	std::FILE* fp = std::fopen(platformPath.c_str(), mode);
	if (!fp)
		Error::StoreErrno(error, errno);
	return fp;
}

FileSystem::OwnedStdioFile FileSystem::OpenOwnedSharedStdioFile(std::string_view path, const char* mode,
	FileShareMode share, Error* error)
{
	return OwnedStdioFile(OpenSharedStdioFile(path, mode, share, error));
}

bool FileSystem::LockStreamExclusive(std::FILE* fp)
{
	// Does not wait: a lock held elsewhere gives false at once. The lock is advisory and belongs
	// to the open file, so it binds only those who also call flock, and it ends when the last
	// descriptor of that opening is closed.
	return fp && flock(fileno(fp), LOCK_EX | LOCK_NB) == 0;
}

int FileSystem::OpenDescriptor(std::string_view path, int flags, int mode)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
		return -1;
	// mode counts only when flags make the system create a file, and the process umask is taken
	// off it.
	return open(platformPath.c_str(), flags, mode);
}

int64_t FileSystem::TellLarge(std::FILE* fp)
{
	return ftello(fp);
}

int FileSystem::SeekLarge(std::FILE* fp, int64_t offset, int origin)
{
	return fseeko(fp, offset, origin);
}

// Measures by seeking to the end, then restores the caller's position. A stream that cannot seek,
// such as a pipe, gives -1.
int64_t FileSystem::StreamLength(std::FILE* fp)
{
	const int64_t position = ftello(fp);
	if (position < 0 || fseeko(fp, 0, SEEK_END) != 0)
		return -1;
	const int64_t size = ftello(fp);
	if (fseeko(fp, position, SEEK_SET) != 0 || size < 0)
		return -1;
	return size;
}

bool FileSystem::QueryFileInfo(std::string_view path, FileStatInfo* info)
{
	std::string platformPath;
	struct statx stx;
	if (!ToPlatformPath(platformPath, path) || !StatxAt(AT_FDCWD, platformPath.c_str(), 0, &stx))
		return false;

	info->CreationTime = CreationSeconds(stx);
	info->ModificationTime = stx.stx_mtime.tv_sec;
	// Only regular files have a size here; folders and devices report 0. FileSizeOfPath therefore
	// returns 0 for a folder and -1 only when the query fails.
	info->Size = S_ISREG(stx.stx_mode) ? static_cast<int64_t>(stx.stx_size) : 0;
	info->Attributes = AttributesOf(stx);
	return true;
}

int64_t FileSystem::FileSizeOfPath(std::string_view path)
{
	FileStatInfo info;
	return QueryFileInfo(path, &info) ? info.Size : -1;
}

bool FileSystem::StatPath(std::string_view path, PathStat* st)
{
	std::string platformPath;
	struct statx stx;
	if (!ToPlatformPath(platformPath, path) || !StatxAt(AT_FDCWD, platformPath.c_str(), 0, &stx))
		return false;

	st->Mode = static_cast<uint16_t>(stx.stx_mode);
	// Capped rather than wrapped, because the field has 32 bits: a 3 GiB file reports 2147483647
	// instead of a negative number.
	st->Size = static_cast<int32_t>(std::min<uint64_t>(stx.stx_size, INT32_MAX));
	st->CreationTime = CreationSeconds(stx);
	st->AccessTime = stx.stx_atime.tv_sec;
	st->ModificationTime = stx.stx_mtime.tv_sec;
	return true;
}

bool FileSystem::StatOpenFile(std::FILE* fp, FileStatInfo* info)
{
	const int fd = fileno(fp);
	struct statx stx;
	// AT_EMPTY_PATH with an empty name makes statx describe the descriptor itself, so the answer
	// stays right even after the file was renamed or deleted. Bytes still in the stream's buffer
	// are not counted in the size.
	if (fd < 0 || !StatxAt(fd, "", AT_EMPTY_PATH, &stx))
		return false;

	info->CreationTime = CreationSeconds(stx);
	info->ModificationTime = stx.stx_mtime.tv_sec;
	info->Size = S_ISREG(stx.stx_mode) ? static_cast<int64_t>(stx.stx_size) : 0;
	info->Attributes = S_ISDIR(stx.stx_mode) ? AttributeDirectory : 0;
	return true;
}

bool FileSystem::IsFile(std::string_view path)
{
	std::string platformPath;
	struct stat st;
	// Anything that exists and is not a folder counts, including devices and pipes. stat follows
	// links, so a link to a file is a file and a dangling link is neither file nor folder.
	return ToPlatformPath(platformPath, path) && stat(platformPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileSystem::IsDirectory(std::string_view path)
{
	std::string platformPath;
	struct stat st;
	return ToPlatformPath(platformPath, path) && stat(platformPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::IsReparsePoint(std::string_view path)
{
	std::string platformPath;
	struct stat st;
	// lstat looks at the link itself, where stat would describe its target.
	return ToPlatformPath(platformPath, path) && lstat(platformPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::vector<uint8_t>> FileSystem::ReadWholeFileBytes(std::string_view path)
{
	return ReadWholePath<std::vector<uint8_t>>(path);
}

std::optional<std::vector<uint8_t>> FileSystem::ReadStreamBytes(std::FILE* fp)
{
	return ReadWholeStream<std::vector<uint8_t>>(fp);
}

std::optional<std::string> FileSystem::ReadWholeFileText(std::string_view path)
{
	return ReadWholePath<std::string>(path);
}

std::optional<std::string> FileSystem::ReadStreamText(std::FILE* fp)
{
	return ReadWholeStream<std::string>(fp);
}

bool FileSystem::WriteWholeFile(std::string_view path, const void* data, size_t size)
{
	std::FILE* fp = OpenStdioFile(path, "wb");
	if (!fp)
		return false;
	// fwrite returns 0 for an empty item, which would look like a failure, so an empty file skips
	// it. The close below comes first in its expression so that it also runs after a failed write.
	bool ok = (size == 0 || std::fwrite(data, size, 1, fp) == 1);
	// Buffered bytes reach the file only when it is closed; a failed close lost them.
	ok = (std::fclose(fp) == 0) && ok;
	return ok;
}

size_t FileSystem::ReadWithProgress(std::FILE* fp, void* buffer, size_t size, ProgressCallback* progress,
	Error* error, size_t chunkSize)
{
	// Fixes the bar at 100 steps. ReadWithProgressRange leaves the range alone, so several reads
	// can share one bar, for example 0 to 30 and then 30 to 100.
	if (progress)
		progress->SetRange(100);
	return ReadInChunks(fp, buffer, size, progress, 0, 100, error, chunkSize);
}

size_t FileSystem::ReadWithProgressRange(std::FILE* fp, void* buffer, size_t size, ProgressCallback* progress,
	uint32_t firstValue, uint32_t lastValue, Error* error, size_t chunkSize)
{
	return ReadInChunks(fp, buffer, size, progress, firstValue, lastValue, error, chunkSize);
}

FileSystem::MappedFileView FileSystem::MapFileReadOnly(std::string_view path)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
		return {};
	const int fd = open(platformPath.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return {};

	struct stat st;
	// mmap refuses a length of 0, so an empty file gives an empty view, the same as a file that
	// cannot be opened.
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
	{
		close(fd);
		return {};
	}
	const size_t size = static_cast<size_t>(st.st_size);
	void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	// The mapping keeps the file referenced; the descriptor is not needed any more.
	close(fd);
	return MappedFileView((data == MAP_FAILED) ? nullptr : data, size);
}

bool FileSystem::CopyOneFile(std::string_view source, std::string_view destination, bool overwrite)
{
	std::string sourcePath, destinationPath;
	if (!ToPlatformPath(sourcePath, source) || !ToPlatformPath(destinationPath, destination))
		return false;

	const int in = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return false;
	struct stat sourceStat;
	if (fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
	{
		close(in);
		return false;
	}

	// O_EXCL makes the first open succeed only if it creates the file, so created tells reliably
	// whether the destination is ours to delete on failure. An existing file is opened in a second
	// step, and without O_TRUNC, because its contents must survive until the comparison below.
	bool created = true;
	int out = open(destinationPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sourceStat.st_mode & 07777);
	if (out < 0 && errno == EEXIST && overwrite)
	{
		created = false;
		out = open(destinationPath.c_str(), O_WRONLY | O_CLOEXEC);
	}
	if (out < 0)
	{
		close(in);
		return false;
	}

	// Truncating the destination before copying would wipe the source if both are one file.
	struct stat destinationStat;
	bool ok = fstat(out, &destinationStat) == 0 &&
			  !(destinationStat.st_dev == sourceStat.st_dev && destinationStat.st_ino == sourceStat.st_ino) &&
			  ftruncate(out, 0) == 0;

	bool useReadWrite = false;
	while (ok && !useReadWrite)
	{
		// Null offsets make the call use and advance both descriptors' own positions. The loop
		// thus continues where the last call ended, and so does the read and write fallback if the
		// switch comes midway. A result of 0 is the end of the source; EINTR just repeats the
		// call.
		const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
		if (copied == 0)
			break;
		if (copied < 0)
		{
			// Older kernels and some file systems cannot copy between these two files.
			if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
				useReadWrite = true;
			else if (errno != EINTR)
				ok = false;
		}
	}
	if (ok && useReadWrite)
	{
		char buffer[64 * 1024];
		for (;;)
		{
			const ssize_t got = read(in, buffer, sizeof(buffer));
			if (got == 0)
				break;
			if (got < 0)
			{
				if (errno == EINTR)
					continue;
				ok = false;
				break;
			}
			// write may accept fewer bytes than asked, so the rest of the buffer is offered again
			// until all of it is out.
			for (ssize_t written = 0; ok && written < got;)
			{
				const ssize_t put = write(out, buffer + written, static_cast<size_t>(got - written));
				if (put < 0 && errno != EINTR)
					ok = false;
				else if (put > 0)
					written += put;
			}
			if (!ok)
				break;
		}
	}

	if (ok)
	{
		// Done after the data, since each write sets a new modification time. The mode is set
		// again because the umask may have cut bits at creation, and an existing destination had
		// its own. Failure of either call does not fail the copy.
		const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
		fchmod(out, sourceStat.st_mode & 07777);
		futimens(out, times);
	}
	// close can report a delayed write error, so it counts towards the result and must run even
	// when ok is already false.
	ok = (close(out) == 0) && ok;
	close(in);
	// Removes a partial new file. A destination that existed before stays, even if it was already
	// truncated; this also keeps the source when both paths name one file, since created is false
	// then.
	if (!ok && created)
		unlink(destinationPath.c_str());
	return ok;
}

bool FileSystem::MovePath(std::string_view oldPath, std::string_view newPath, Error* error)
{
	std::string from, to;
	if (!ToPlatformPath(from, oldPath) || !ToPlatformPath(to, newPath))
	{
		Error::StoreErrnoWithPrefix(error, "rename() failed: ", ENOENT);
		return false;
	}
	// rename replaces an existing destination file in one step, but cannot cross file systems;
	// that case ends in the error below and nothing is copied.
	if (rename(from.c_str(), to.c_str()) == 0)
		return true;

	// Kept in a local because storing the error and logging may change errno before strerror needs
	// it.
	const int err = errno;
	Error::StoreErrnoWithPrefix(error, "rename() failed: ", err);
	Logging::InfoErrorPrintf("rename('%s', '%s') failed: %s", from.c_str(), to.c_str(), std::strerror(err));
	return false;
}

bool FileSystem::SetFolderCompression(std::string_view path, bool enable)
{
	// Compression is not changed here; the result only says whether the path exists.
	static_cast<void>(enable);
	std::string platformPath;
	struct stat st;
	return ToPlatformPath(platformPath, path) && stat(platformPath.c_str(), &st) == 0;
}

bool FileSystem::MakeDirectoryTree(std::string_view path, bool makeParents, Error* error)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
	{
		Error::StoreText(error, "Path is empty.");
		return false;
	}

	// Tries the whole path first, which suffices when the parent exists. Only ENOENT, a missing
	// parent, leads on to building the levels.
	if (mkdir(platformPath.c_str(), 0777) == 0)
		return true;
	const int err = errno;
	if (err == EEXIST && IsDirectory(platformPath))
		return true;
	if (!makeParents || err != ENOENT)
	{
		Error::StoreErrnoWithPrefix(error, "mkdir() failed: ", err);
		return false;
	}

	// Create each level from the front, accepting the ones that exist.
	std::string built;
	built.reserve(platformPath.size());
	for (const char c : platformPath)
	{
		if (c != '/')
		{
			built.push_back(c);
			continue;
		}
		// A level is complete at the slash that follows it. For "/a//b", the first slash finds
		// built empty and creates nothing, the second creates "/a", the third is skipped as a
		// repeat, and "/a/b" is created after the loop.
		if (!built.empty() && built.back() != '/' && !MakeOneDirectory(built, error))
			return false;
		if (built.empty() || built.back() != '/')
			built.push_back('/');
	}
	// With a trailing slash the last level was already created inside the loop.
	if (platformPath.back() != '/')
		return MakeOneDirectory(built, error);
	return true;
}

bool FileSystem::EnsureDirectory(std::string_view path, bool makeParents, Error* error)
{
	return IsDirectory(path) || MakeDirectoryTree(path, makeParents, error);
}

bool FileSystem::RemoveFile(std::string_view path, Error* error)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
	{
		Error::StoreText(error, "Path is empty.");
		return false;
	}

	// lstat: a link is removed itself, whatever it points to.
	struct stat st;
	if (lstat(platformPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
	{
		Error::StoreText(error, "File does not exist.");
		return false;
	}
	if (unlink(platformPath.c_str()) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "unlink() failed: ", errno);
		return false;
	}
	return true;
}

bool FileSystem::RemovePath(std::string_view path, Error* error)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
	{
		Error::StoreText(error, "Invalid path.");
		return false;
	}

	struct stat st;
	// If lstat fails, control falls through to unlink, whose errno then describes the problem. A
	// folder must be empty for rmdir; DeleteTreeRecursive is the call that removes contents.
	if (lstat(platformPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
	{
		if (rmdir(platformPath.c_str()) != 0)
		{
			Error::StoreErrnoWithPrefix(error, "rmdir() failed: ", errno);
			return false;
		}
		return true;
	}
	if (unlink(platformPath.c_str()) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "unlink() failed: ", errno);
		return false;
	}
	return true;
}

bool FileSystem::RemoveEmptyDirectory(std::string_view path)
{
	std::string platformPath;
	return ToPlatformPath(platformPath, path) && rmdir(platformPath.c_str()) == 0;
}

bool FileSystem::DeleteTreeRecursive(std::string_view path)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
		return false;
	// "dir/" would make the system follow a link named dir.
	while (platformPath.size() > 1 && platformPath.back() == '/')
		platformPath.pop_back();

	struct stat st;
	if (lstat(platformPath.c_str(), &st) != 0)
		return false;
	// A link is removed without touching its target. A plain file is refused, so this call deletes
	// only folders and links.
	if (S_ISLNK(st.st_mode))
		return unlink(platformPath.c_str()) == 0;
	if (!S_ISDIR(st.st_mode))
		return false;
	return DeleteTreeAt(AT_FDCWD, platformPath.c_str());
}

bool FileSystem::IsEmptyDirectory(std::string_view path)
{
	std::string platformPath;
	if (!ToPlatformPath(platformPath, path))
		return true;
	// A folder that is missing or cannot be opened also counts as empty, so true does not prove
	// that it exists.
	DIR* dir = opendir(platformPath.c_str());
	if (!dir)
		return true;

	bool empty = true;
	while (const dirent* entry = readdir(dir))
	{
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
		{
			empty = false;
			break;
		}
	}
	closedir(dir);
	return empty;
}

std::vector<std::string> FileSystem::LogicalDriveRoots()
{
	return {"/"};
}

bool FileSystem::FindMatchingFiles(std::string_view path, const char* pattern, uint32_t flags,
	std::vector<FoundFileInfo>* results, ProgressCallback* progress)
{
	if (path.empty())
		return false;
	if (!(flags & FindKeepArray))
		results->clear();

	// Holds the resolved paths of folders already entered, shared by the whole recursion. The
	// starting folder goes in first, so a link further down that leads back to it is not searched
	// again.
	std::vector<std::string> visited;
	if (flags & FindRecursive)
	{
		std::string real = Path::ResolveFinalPath(path);
		if (!real.empty())
			visited.push_back(std::move(real));
	}

	const size_t found = FindMatchingFilesIn(path, {}, {}, pattern, flags, results, visited, progress);
	// Sorts the whole array, so with FindKeepArray entries from earlier searches are mixed in. The
	// return value counts only what this search found.
	if ((flags & FindSortByName) && found > 0)
		SortFoundFilesByName(*results);
	return found > 0;
}

size_t FileSystem::FindMatchingFilesIn(std::string_view base, std::string_view parent, std::string_view sub,
	const char* pattern, uint32_t flags, std::vector<FoundFileInfo>* results, std::vector<std::string>& visited,
	ProgressCallback* progress)
{
	if (progress && progress->WasCancelled())
		return 0;

	// The listed folder, and the same folder as the results name it with FindRelativePaths.
	const std::string relativeDirectory = Path::JoinPath(parent, sub);
	const std::string directory = Path::JoinPath(base, relativeDirectory);
	const std::string platformDirectory = PlatformPath(directory);
	DIR* dir = opendir(platformDirectory.c_str());
	if (!dir)
		return 0;
	// Entries are queried relative to this descriptor, which dir owns. It stays open during the
	// recursion, so each nesting level holds one descriptor.
	const int dirFd = dirfd(dir);

	const bool matchAll = std::strcmp(pattern, "*") == 0;
	const bool wildcard = std::strpbrk(pattern, "*?") != nullptr;

	size_t count = 0;
	while (const dirent* entry = readdir(dir))
	{
		const char* name = entry->d_name;
		if (name[0] == '.')
		{
			// Hidden folders are skipped before the recursion, so without FindHiddenFiles their
			// contents are not searched either.
			if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
				continue;
			if (!(flags & FindHiddenFiles))
				continue;
		}
		// A '\' would read as a separator in every path built from this name.
		if (std::strchr(name, '\\'))
			continue;

		// Links count as what they point to; a dangling link as itself.
		struct statx stx;
		// The second call catches dangling links. They are not folders, so they are treated as
		// files, with size 0.
		if (!StatxAt(dirFd, name, 0, &stx) && !StatxAt(dirFd, name, AT_SYMLINK_NOFOLLOW, &stx))
			continue;

		uint32_t attributes = IsReadOnlyMode(stx.stx_mode) ? AttributeReadOnly : 0;
		if (S_ISDIR(stx.stx_mode))
		{
			// Descending depends neither on the pattern nor on FindFolders: a search for "*.txt"
			// still enters a folder named "data". Its contents are added before the folder's own
			// entry, and a folder already visited is not entered again but can still be listed.
			if (flags & FindRecursive)
			{
				// Each real folder is entered once, which ends loops of links.
				std::string real = Path::ResolveFinalPath(Path::JoinPath(directory, name));
				if (real.empty() || std::find(visited.begin(), visited.end(), real) == visited.end())
				{
					if (!real.empty())
						visited.push_back(std::move(real));
					count += FindMatchingFilesIn(base, relativeDirectory, name, pattern, flags, results, visited,
						progress);
				}
			}
			if (!(flags & FindFolders))
				continue;
			attributes |= AttributeDirectory;
		}
		else if (!(flags & FindFiles))
		{
			continue;
		}

		// The pattern is tested against the bare name, not the path. Without a wildcard the
		// comparison is exact and case-sensitive.
		const bool matches = matchAll ? true :
							 wildcard ? TextUtil::WildcardMatch(name, pattern, true) :
										std::strcmp(name, pattern) == 0;
		if (!matches)
			continue;

		FoundFileInfo& info = results->emplace_back();
		info.CreationTime = CreationSeconds(stx);
		info.ModificationTime = stx.stx_mtime.tv_sec;
		info.FileName = Path::JoinPath((flags & FindRelativePaths) ? relativeDirectory : directory, name);
		info.Size = S_ISREG(stx.stx_mode) ? static_cast<int64_t>(stx.stx_size) : 0;
		info.Attributes = attributes;
		count++;
	}
	closedir(dir);
	return count;
}

void FileSystem::SortFoundFilesByName(std::span<FoundFileInfo> files)
{
	std::sort(files.begin(), files.end(), [](const FoundFileInfo& a, const FoundFileInfo& b) {
		const bool aIsDirectory = (a.Attributes & AttributeDirectory) != 0;
		const bool bIsDirectory = (b.Attributes & AttributeDirectory) != 0;
		// Folders come before files, and names compare without regard to case. Names that differ
		// only in case count as equal, and std::sort promises no order between them.
		if (aIsDirectory != bIsDirectory)
			return aIsDirectory;
		return strcasecmp(a.FileName.c_str(), b.FileName.c_str()) < 0;
	});
}

std::string Path::ResolveFinalPath(std::string_view path)
{
	std::string absolute = FileSystem::PlatformPath(path);
	if (!IsRootedPath(absolute))
	{
		const std::string current = FileSystem::CurrentDirectory();
		if (current.empty())
			return {};
		absolute = JoinPath(current, absolute);
	}

	// realpath resolves links, "." and "..", but needs the whole path to exist.
	if (char* real = realpath(absolute.c_str(), nullptr))
	{
		std::string result(real);
		std::free(real);
		return result;
	}

	// Part of the path does not exist: the system resolves the longest part that does, and
	// the rest is appended as it is.
	std::string result = "/";
	bool resolving = true;
	for (const std::string_view component : SplitComponents(absolute))
	{
		std::string candidate = JoinPath(result, component);
		if (resolving)
		{
			// If "/a" is a link to "/b" and "/a/new/x" does not exist, "/a" resolves to "/b",
			// "new" fails, and the result is "/b/new/x". After the first failure nothing more is
			// looked up, as nothing below a missing folder can exist.
			if (char* real = realpath(candidate.c_str(), nullptr))
			{
				result = real;
				std::free(real);
				continue;
			}
			resolving = false;
		}
		result = std::move(candidate);
	}
	return result;
}
