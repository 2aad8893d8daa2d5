/*
 * Opens a CHD image together with the parent files it depends on and serves it hunk by hunk.
 * ChainOpener tries the file alone first; if a parent is required, it searches the same folder by
 * checksum, recursing for parents that need parents of their own. Headers seen on the way go into
 * a cache shared by the process. OpenImage then derives the data size from track 1, and
 * LocateChunk and FetchChunk turn offsets into hunk reads. Precaching walks the finished chain and
 * moves its files into memory.
 */
#include "core/CDVD/images/ChdFileReader.h"

#include "core/CDVD/images/ChdCoreFile.h"
#include "core/CDVD/images/ChdTracks.h"
#include "core/CDVD/images/chd/ChdFile.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace
{
	constexpr std::uint32_t kProgressRange = 100;
	// Recursive parent opens one image may cost: a folder of images that all match each other
	// (all-zero checksums) would otherwise be tried in every order.
	constexpr std::uint32_t kMaxParentAttempts = 64;

	// Every CHD header read while looking for parents, for the process.
	struct ParentCache
	{
		// Recursive because ChainOpener::Open holds it while a parent's own Open, on the same
		// thread, may take it again.
		std::recursive_mutex lock;
		// Entries are updated or added but not removed, so a path may be stale by the time it is
		// used.
		std::vector<std::pair<std::string, ChdHeader>> entries;

		void Remember(const std::string& path, const ChdHeader& header)
		{
			for (auto& entry : entries)
			{
				if (entry.first == path)
				{
					// Updating in place keeps one entry per path and leaves the indices of a walk
					// in progress valid.
					entry.second = header;
					return;
				}
			}
			entries.emplace_back(path, header);
		}
	};

	ParentCache& Cache()
	{
		static ParentCache cache;
		return cache;
	}

	template <typename... T>
	void LogError(fmt::format_string<T...> format, T&&... args)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, format, std::forward<T>(args)...);
	}

	bool IsZero(std::span<const std::uint8_t> bytes)
	{
		return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
	}

	// All-zero checksums match anything.
	bool IsMatchingParent(const ChdHeader& child, const ChdHeader& parent)
	{
		// Each checksum counts only when both sides have one, so a child without an MD5 is judged
		// by SHA-1 alone. One real mismatch is enough to refuse the parent.
		if (!IsZero(child.parentMd5) && !IsZero(parent.md5) && child.parentMd5 != parent.md5)
			return false;
		if (!IsZero(child.parentSha1) && !IsZero(parent.sha1) && child.parentSha1 != parent.sha1)
			return false;
		return true;
	}

	// The stream only borrows the file, which stays open for the caller.
	bool ReadHeaderOf(std::FILE* file, ChdHeader* header, Error* error)
	{
		ChdCoreFile stream(file, false);
		return ChdHeader::Read(stream, header, error);
	}

	FileSystem::OwnedStdioFile OpenShared(const std::string& path)
	{
		return FileSystem::OpenOwnedSharedStdioFile(path, "rb", FileSystem::FileShareMode::DenyWrite);
	}

	// One open of an image and the parents it needs.
	class ChainOpener
	{
	public:
		std::unique_ptr<ChdFile> Open(const std::string& path, FileSystem::OwnedStdioFile file, std::uint32_t depth, Error* error);

	private:
		// Opens over the file with the parent or none; the stream owns the file on success.
		static std::unique_ptr<ChdFile> OpenWith(FileSystem::OwnedStdioFile& file, std::unique_ptr<ChdFile> parent,
			Error* error, ChdError* code);
		std::unique_ptr<ChdFile> TryParent(const std::string& path, FileSystem::OwnedStdioFile file, std::uint32_t depth);

		// Paths whose parents are being looked for right now, from the image down to the current
		// candidate.
		std::vector<std::string> m_chain;
		// Counts over the whole open and is not lowered on the way back, so the branches of the
		// search share one budget.
		std::uint32_t m_attempts = 0;
	};

	std::unique_ptr<ChdFile> ChainOpener::OpenWith(FileSystem::OwnedStdioFile& file, std::unique_ptr<ChdFile> parent,
		Error* error, ChdError* code)
	{
		// The stream borrows the file until the open succeeds: a failed open hands it back.
		std::unique_ptr<ChdFile> chd =
			ChdFile::Open(std::make_unique<ChdCoreFile>(file.get(), false), std::move(parent), error, code);
		if (chd)
		{
			// The cast holds because the stream is the ChdCoreFile made above. From here the
			// stream closes the file, so the caller's handle must let go of it.
			static_cast<ChdCoreFile&>(chd->GetStream()).SetOwned(true);
			file.release();
		}
		return chd;
	}

	// The file is taken by value, so a refused candidate is closed on return. Its errors are
	// logged by Open but not passed on, since another candidate may still fit.
	std::unique_ptr<ChdFile> ChainOpener::TryParent(const std::string& path, FileSystem::OwnedStdioFile file, std::uint32_t depth)
	{
		// An image already in the chain, or past the budget, is never tried.
		if (std::find(m_chain.begin(), m_chain.end(), path) != m_chain.end() || m_attempts >= kMaxParentAttempts)
			return nullptr;
		m_attempts++;
		return Open(path, std::move(file), depth, nullptr);
	}

	// Returns the opened image with its parents attached, or null with the reason logged and
	// stored. The first attempt without a parent tells whether one is needed; only the
	// RequiresParent code leads on to the search, and the file is then opened a second time with
	// the parent found.
	std::unique_ptr<ChdFile> ChainOpener::Open(const std::string& path, FileSystem::OwnedStdioFile file, std::uint32_t depth, Error* error)
	{
		Error openError;
		ChdError code = ChdError::None;
		std::unique_ptr<ChdFile> chd = OpenWith(file, nullptr, &openError, &code);
		if (chd)
			return chd;
		if (code != ChdError::RequiresParent)
		{
			LogError("Failed to open CHD '{}': {}", path, openError.GetDescription());
			Error::StoreText(error, openError.GetDescription());
			return nullptr;
		}
		// The image itself has depth 0 and each parent adds one. An image at the limit can still
		// open if it needs no parent.
		if (depth >= ChdFileReader::MaxParentDepth)
		{
			LogError("Failed to open CHD '{}': Too many parent files", path);
			Error::StoreText(error, "Too many parent files");
			return nullptr;
		}
		// The failed open left no ChdFile to ask, so the parent checksums are read from the file
		// again.
		ChdHeader header;
		if (!ReadHeaderOf(file.get(), &header, &openError))
		{
			LogError("Failed to read CHD header '{}': {}", path, openError.GetDescription());
			Error::StoreText(error, openError.GetDescription());
			return nullptr;
		}

		ParentCache& cache = Cache();
		std::lock_guard lock(cache.lock);
		// Pushed before the search so that neither this image nor one of its descendants in the
		// chain can be picked as its parent. It must be popped on each way out of the search.
		m_chain.push_back(path);
		const std::string_view folder = Path::DirectoryOf(path);
		std::unique_ptr<ChdFile> parent;
		std::string triedFromCache;

		// The cache first. Opening a parent adds to the cache, so the walk goes by index.
		for (std::size_t i = 0; i < cache.entries.size() && !parent; i++)
		{
			// A copy and not a reference: the recursive open below can add entries and reallocate
			// the vector.
			const std::string candidate = cache.entries[i].first;
			if (!TextUtil::EqualsIgnoringCase(Path::DirectoryOf(candidate), folder) ||
				!IsMatchingParent(header, cache.entries[i].second))
				continue;
			FileSystem::OwnedStdioFile parentFile = OpenShared(candidate);
			ChdHeader again;
			if (!parentFile)
				break;
			// The file may have been replaced since its header was cached, so the match is checked
			// again on the file just opened.
			if (!ReadHeaderOf(parentFile.get(), &again, nullptr) || !IsMatchingParent(header, again))
				continue;
			// Noted before the attempt, so that the folder scan does not spend a second one on the
			// same file if this fails.
			triedFromCache = candidate;
			parent = TryParent(candidate, std::move(parentFile), depth + 1);
			if (parent)
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Using parent CHD '{}' from cache for '{}'.",
					Path::FileNameOf(candidate), Path::FileNameOf(path));
			// At most one cached candidate is tried; if it does not open, the folder scan takes
			// over.
			break;
		}

		if (!parent)
		{
			std::vector<FoundFileInfo> found;
			FileSystem::FindMatchingFiles(folder, "*.*", FileSystem::FindFiles | FileSystem::FindHiddenFiles, &found);
			for (const FoundFileInfo& info : found)
			{
				const std::string_view extension = Path::ExtensionOf(info.FileName);
				// Comparing the last three characters works with or without a leading dot. The
				// length test keeps the subtraction from wrapping.
				if (extension.size() < 3 || !TextUtil::EqualsIgnoringCase(extension.substr(extension.size() - 3), "chd"))
					continue;
				FileSystem::OwnedStdioFile parentFile = OpenShared(info.FileName);
				ChdHeader candidate;
				if (!parentFile || !ReadHeaderOf(parentFile.get(), &candidate, nullptr))
					continue;
				// Headers that do not match are kept too, as they may be the parent of another
				// image in this folder.
				cache.Remember(info.FileName, candidate);
				if (info.FileName == triedFromCache || !IsMatchingParent(header, candidate))
					continue;
				parent = TryParent(info.FileName, std::move(parentFile), depth + 1);
				if (parent)
				{
					Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Using parent CHD '{}' for '{}'.",
						Path::FileNameOf(info.FileName), Path::FileNameOf(path));
					break;
				}
			}
		}
		m_chain.pop_back();

		if (!parent)
		{
			LogError("Failed to open CHD '{}': Failed to find parent CHD, it must be in the same directory.", path);
			Error::StoreText(error, "Failed to find parent CHD, it must be in the same directory.");
			return nullptr;
		}
		// A refused child closes the parent chain with it.
		chd = OpenWith(file, std::move(parent), &openError, &code);
		if (!chd)
		{
			LogError("Failed to open CHD '{}': {}", path, openError.GetDescription());
			Error::StoreText(error, openError.GetDescription());
		}
		return chd;
	}

	// The frames of track 1 (with its gaps) from the track records; false when there are none or
	// a record cannot be read.
	bool TrackFrames(const ChdFile& chd, std::uint64_t* frames)
	{
		std::uint64_t total = 0;
		bool trackOne = false;
		// Entry i is looked up as a version 2 record first and then as the older kind. The first
		// index with neither ends the list.
		for (std::uint32_t i = 0; i < ChdFormat::MaxMetadataEntries; i++)
		{
			ChdMetadata metadata;
			bool version2 = true;
			if (!chd.FindMetadata(ChdFormat::MetaCdTrack2, i, &metadata, nullptr))
			{
				version2 = false;
				if (!chd.FindMetadata(ChdFormat::MetaCdTrack, i, &metadata, nullptr))
					break;
			}
			// The record need not end in a zero byte, so the text stops at the first zero or at
			// the length limit, whichever comes first.
			const std::size_t length = std::min<std::size_t>(metadata.data.size(), ChdTrack::MaxTextBytes);
			const auto end = std::find(metadata.data.begin(), metadata.data.begin() + static_cast<std::ptrdiff_t>(length), 0);
			const std::string text(metadata.data.begin(), end);

			ChdTrack track;
			if (!ChdTrack::Parse(text, version2, &track))
			{
				LogError(version2 ? fmt::runtime("Invalid track v2 metadata: '{}'") : fmt::runtime("Invalid track metadata: '{}'"), text);
				return false;
			}
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default,
				"CHD Track {}: frames:{} pregap:{} postgap:{} type:{} sub:{} pgtype:{} pgsub:{}", track.number, track.frames,
				track.pregap, track.postgap, track.type, track.subtype, track.pregapType, track.pregapSubtype);
			if (track.number != 1)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange, "  Ignoring track {} in CHD.", track.number);
				continue;
			}
			// A negative count would turn into a huge one in the unsigned sum.
			if (track.frames < 0 || track.pregap < 0 || track.postgap < 0)
				return false;
			total += static_cast<std::uint64_t>(track.frames + track.pregap + track.postgap);
			trackOne = true;
		}
		*frames = total;
		return trackOne;
	}
} // namespace

ChdFileReader::ChdFileReader() = default;

ChdFileReader::~ChdFileReader()
{
	// FetchChunk uses m_chd, so the worker must be finished before the members are destroyed.
	StopWorker();
}

bool ChdFileReader::OpenImage(std::string fileName, Error* error)
{
	// Clearing the old image first means that a failed open leaves no chain and a data size of 0.
	CloseImage();
	m_fileName = std::move(fileName);
	FileSystem::OwnedStdioFile file =
		FileSystem::OpenOwnedSharedStdioFile(m_fileName, "rb", FileSystem::FileShareMode::DenyWrite, error);
	if (!file)
		return false;

	ChainOpener opener;
	m_chd = opener.Open(m_fileName, std::move(file), 0, error);
	if (!m_chd)
		return false;

	const ChdHeader& header = m_chd->GetHeader();
	m_hunkSize = header.hunkBytes;
	// The stride is the CHD's unit size, which CountBlocks later divides by.
	SetRecordStride(header.unitBytes);
	std::uint64_t frames = 0;
	// A count the data cannot hold is as unusable as none.
	if (TrackFrames(*m_chd, &frames) && frames <= header.logicalBytes / header.unitBytes)
	{
		// With 2448-byte units, 1000 frames give 2,448,000 bytes. Units beyond track 1 are left
		// out of the readable size.
		m_dataSize = frames * header.unitBytes;
	}
	else
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongOrange, "Failed to parse CHD TOC, file size may be incorrect.");
		m_dataSize = header.unitCount * header.unitBytes;
	}
	return true;
}

// With hunks of 19584 bytes, offset 50000 falls in hunk 2, which starts at 39168. The chunk is a
// full hunk even where the data size ends inside it. When closed, the data size is 0, so the first
// test returns before the division by a zero hunk size.
ThreadedFileReader::Chunk ChdFileReader::LocateChunk(std::uint64_t offset)
{
	if (!m_chd || offset >= m_dataSize)
		return {};
	const std::uint64_t id = offset / m_hunkSize;
	return {static_cast<std::int64_t>(id), id * m_hunkSize, m_hunkSize};
}

// Returns -1 for a negative id, 0 when the image is closed or the hunk cannot be read, and
// otherwise the hunk size.
int ChdFileReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
{
	if (id < 0)
		return -1;
	if (!m_chd)
		return 0;
	Error error;
	// Clamped because a plain cast would wrap: id 4294967296 would read hunk 0.
	const std::uint32_t hunk = id > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(id);
	if (!m_chd->ReadHunk(hunk, std::span(static_cast<std::uint8_t*>(destination), room), &error))
	{
		Logging::InfoErrorPrintf("CDVD: chd_read returned error: %s", error.GetDescription().c_str());
		return 0;
	}
	return static_cast<int>(m_hunkSize);
}

// Copies the image and its parents into memory. Files already there are skipped, and if none are
// left the call succeeds at once.
bool ChdFileReader::PrecacheImage(ProgressCallback* progress, Error* error)
{
	if (!m_chd)
	{
		Error::StoreText(error, "The image file is not open.");
		return false;
	}
	std::vector<ChdCoreFile*> chain;
	std::uint64_t total = 0;
	for (ChdFile* file = m_chd.get(); file; file = file->GetParent())
	{
		ChdCoreFile& stream = static_cast<ChdCoreFile&>(file->GetStream());
		if (stream.IsInMemory())
			continue;
		chain.push_back(&stream);
		total += stream.Size();
	}
	if (chain.empty())
		return true;
	// Checked against the sum for the whole chain, before anything is allocated.
	if (!HasMemoryForPrecache(total, error))
		return false;
	if (progress)
		progress->SetRange(kProgressRange);

	// Every file is loaded before any is switched to memory: a failure leaves the chain as it was.
	std::vector<std::unique_ptr<std::uint8_t[]>> copies;
	std::vector<std::uint64_t> sizes;
	std::uint64_t start = 0;
	for (ChdCoreFile* stream : chain)
	{
		std::FILE* file = stream->GetFile();
		const std::int64_t size = FileSystem::StreamLength(file);
		if (size <= 0)
		{
			Error::StoreText(error, "Failed to determine file size.");
			return false;
		}
		// Kept because the stream goes on using this file if a later step fails.
		const std::int64_t position = FileSystem::TellLarge(file);
		if (position <= 0)
		{
			Error::StoreText(error, "Failed to determine file position.");
			return false;
		}
		// The nothrow form gives null when memory runs out, so the failure is reported through
		// error and not thrown.
		std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
		if (!copy)
		{
			Error::StoreText(error, "Failed to allocate memory for precaching.");
			return false;
		}
		// Each file gets a share of the range by its size: files of 300 MB and 100 MB report 0 to
		// 75 and 75 to 100.
		const std::uint32_t first = static_cast<std::uint32_t>(start * kProgressRange / total);
		const std::uint32_t last = static_cast<std::uint32_t>((start + static_cast<std::uint64_t>(size)) * kProgressRange / total);
		const bool read = FileSystem::SeekLarge(file, 0, SEEK_SET) == 0 &&
						  FileSystem::ReadWithProgressRange(file, copy.get(), static_cast<std::size_t>(size), progress, first,
							  last, nullptr, PrecacheStepBytes) == static_cast<std::size_t>(size);
		// Put back whether or not the read succeeded.
		FileSystem::SeekLarge(file, position, SEEK_SET);
		if (!read)
		{
			Error::StoreText(error, "Failed to read part of the file.");
			return false;
		}
		copies.push_back(std::move(copy));
		sizes.push_back(static_cast<std::uint64_t>(size));
		start += static_cast<std::uint64_t>(size);
	}
	// The copies are complete by now. UseMemory closes the host files the streams own, so there is
	// no way back after this loop starts.
	for (std::size_t i = 0; i < chain.size(); i++)
		chain[i]->UseMemory(std::move(copies[i]), sizes[i]);
	return true;
}

void ChdFileReader::CloseImage()
{
	// Releases the whole chain, since the image holds its parents.
	m_chd.reset();
	m_dataSize = 0;
	m_hunkSize = 0;
}

// Counts whole records from the start offset on, dropping a partial one at the end: 2,448,000
// bytes at a stride of 2448 and no offset give 1000. Without a stride the block length is used.
std::uint32_t ChdFileReader::CountBlocks()
{
	const std::uint64_t start = GetStartOffset();
	const std::uint32_t stride = GetRecordStride() != 0 ? GetRecordStride() : GetBlockLength();
	// Besides the division by zero, this keeps the unsigned subtraction below from wrapping when
	// the start offset lies past the data.
	if (stride == 0 || m_dataSize <= start)
		return 0;
	return static_cast<std::uint32_t>(std::min<std::uint64_t>((m_dataSize - start) / stride, UINT32_MAX));
}
