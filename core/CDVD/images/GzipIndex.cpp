/*
 * Makes random access into a gzip or zlib stream possible by remembering places where
 * decompression can start again. Build inflates the whole image once and records access points,
 * each with its input and output positions, leftover bits and the output window before it. Save
 * writes these points to a file next to or apart from the image, as FileNameFor decides, and Load
 * takes them back only if Matches finds them plausible for the image. PointFor then picks the
 * point to start from. An empty point list means there is no usable index, so PointFor may be
 * called only after a successful Build or Load.
 */
#include "core/CDVD/images/GzipIndex.h"

#include "core/Config/DataFolders.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace
{
	constexpr char kMagic[GzipIndex::MagicBytes] = {'O', 'L', 'V', 'I', 'X', '.', 'i', 'n', 'd', 'e', 'x', '.', 'g', 'z',
		'i', 'p', '.', 'v', '1', '|'};
	// A loaded file is taken for an index when its first bytes are these of the magic.
	constexpr std::size_t kMagicCheckBytes = 4;
	constexpr std::size_t kListHeaderBytes = 28;
	constexpr std::string_view kFileMarker = "$(f)";
	constexpr std::size_t kMinTemplateLength = 4;
	// The scan detects a gzip or a zlib header by itself: 32 + 15.
	constexpr int kAutoHeaderWindowBits = 47;
	constexpr std::uint32_t kMaxBits = 7;
	// inflate's data_type during a Z_BLOCK scan: at a block boundary, and in the last block.
	constexpr int kAtBlockBoundary = 128;
	constexpr int kInLastBlock = 64;
	constexpr std::size_t kInitialPoints = 8;
	constexpr ConsoleColour kSuccessColour = ConsoleColour::White;

	// Fixes the file's byte order whatever the host's is; only the lowest bytes of the value are
	// kept.
	void StoreLE(std::uint8_t* at, std::uint64_t value, int bytes)
	{
		for (int i = 0; i < bytes; i++)
			at[i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	std::uint64_t LoadLE(const std::uint8_t* at, int bytes)
	{
		std::uint64_t value = 0;
		for (int i = bytes - 1; i >= 0; i--)
			value = (value << 8) | at[i];
		return value;
	}

	template <typename... T>
	void LogError(fmt::format_string<T...> format, T&&... args)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, format, std::forward<T>(args)...);
	}
} // namespace

bool GzipIndex::FileNameFor(std::string_view imagePath, std::string_view nameTemplate, std::string* name, Error* error)
{
	const std::string_view trimmed = TextUtil::TrimmedView(nameTemplate);
	const std::size_t first = trimmed.find(kFileMarker);
	// Searching again from first + 1 finds a second marker. Text has to follow the marker, or a
	// template of the marker alone would name the image itself.
	const bool valid = trimmed.size() >= kMinTemplateLength && first != std::string_view::npos &&
					   trimmed.find(kFileMarker, first + 1) == std::string_view::npos &&
					   first + kFileMarker.size() != trimmed.size();
	if (!valid)
	{
		Error::StoreTextMoved(error,
			fmt::format("Invalid {} template '{}'.\nTemplate must contain exactly one '%s' and must not end with it. Aborting.",
				"gzip index", trimmed));
		return false;
	}

	std::string result(trimmed.substr(0, first));
	// A leading marker keeps the image's full path, so "$(f).idx" puts the index beside the image.
	// Otherwise only the file name is inserted: "cache/$(f).idx" with "/games/a.gz" gives
	// "cache/a.gz.idx", which is then placed under the data folder.
	result += first == 0 ? imagePath : Path::FileNameOf(imagePath);
	result += trimmed.substr(first + kFileMarker.size());
	if (!Path::IsRootedPath(result))
		result = Path::JoinPath(DataFolders::DataRoot, result);
	*name = std::move(result);
	return true;
}

// Returns Z_OK or a negative zlib code. The scan starts at the beginning of the file, and the
// caller's stream position is put back afterwards if it could be read.
int GzipIndex::Build(std::FILE* image)
{
	m_points.clear();
	m_span = Span;
	m_uncompressedSize = 0;
	const std::int64_t startPosition = FileSystem::TellLarge(image);

	z_stream stream = {};
	if (inflateInit2(&stream, kAutoHeaderWindowBits) != Z_OK)
		return Z_MEM_ERROR;
	std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[ScanPieceBytes]);
	// Zeroed because the first point is taken before any output exists and still copies a full
	// window.
	std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[GzipAccessPoint::WindowBytes]());
	if (!input || !window)
	{
		inflateEnd(&stream);
		return Z_MEM_ERROR;
	}

	int result = Z_OK;
	std::uint64_t totalIn = 0;
	std::uint64_t totalOut = 0;
	std::uint64_t lastPoint = 0;
	std::uint64_t nextReport = ProgressStepBytes;
	// Zero makes the first pass of the inner loop point zlib at the window.
	stream.avail_out = 0;
	if (FileSystem::SeekLarge(image, 0, SEEK_SET) != 0)
		result = Z_ERRNO;
	try
	{
		m_points.reserve(kInitialPoints);
		// The result stays Z_OK while there is more to scan; the end of the stream or an error
		// changes it and so ends both loops.
		while (result == Z_OK)
		{
			stream.avail_in = static_cast<uInt>(std::fread(input.get(), 1, ScanPieceBytes, image));
			if (std::ferror(image))
			{
				result = Z_ERRNO;
				break;
			}
			if (stream.avail_in == 0)
			{
				// The file ends before the stream does.
				result = Z_DATA_ERROR;
				break;
			}
			stream.next_in = input.get();
			do
			{
				if (stream.avail_out == 0)
				{
					// Output wraps round in one window-sized buffer, so the buffer always holds
					// the latest output that a later block can refer back to.
					stream.avail_out = GzipAccessPoint::WindowBytes;
					stream.next_out = window.get();
				}
				// Adding what is available before the call and taking off what is left after it
				// counts the bytes used. With 1000 bytes offered and 300 left, totalIn grows by
				// 700. These counters are 64-bit, while zlib's own may be only 32-bit.
				totalIn += stream.avail_in;
				totalOut += stream.avail_out;
				// Z_BLOCK makes inflate return at block boundaries, the places where decoding can
				// later be resumed.
				int status = inflate(&stream, Z_BLOCK);
				totalIn -= stream.avail_in;
				totalOut -= stream.avail_out;
				// A preset dictionary is not supplied here, so a stream that asks for one is
				// treated as bad data.
				if (status == Z_NEED_DICT)
					status = Z_DATA_ERROR;
				if (status == Z_MEM_ERROR || status == Z_DATA_ERROR)
				{
					result = status;
					break;
				}
				if (status == Z_STREAM_END)
				{
					result = Z_STREAM_END;
					break;
				}

				while (totalIn >= nextReport)
				{
					std::printf("%dMB ", static_cast<int>(totalIn >> 20));
					std::fflush(stdout);
					nextReport += ProgressStepBytes;
				}

				// Zlib also stops right after the stream header, where totalOut is 0, and that
				// gives the first point. Later ones need more than Span bytes of output since the
				// last, so the distance between points is set by where blocks happen to end.
				if ((stream.data_type & kAtBlockBoundary) && !(stream.data_type & kInLastBlock) &&
					(totalOut == 0 || totalOut - lastPoint > Span))
				{
					if (m_points.size() == m_points.capacity())
						m_points.reserve(m_points.capacity() * 2);
					GzipAccessPoint& point = m_points.emplace_back();
					point.uncompressedPosition = totalOut;
					point.compressedPosition = totalIn;
					// The low three bits of data_type count the bits not yet used in the last byte
					// read. With position 1000 and 3 bits, the next block begins in the top 3 bits
					// of byte 999.
					point.bits = static_cast<std::uint32_t>(stream.data_type & 7);
					// The window is circular: what follows the write position is the older part.
					const std::size_t older = stream.avail_out;
					// Both copies together put the window in order, oldest byte first. If
					// avail_out is 10000, the last 10000 bytes of the buffer are the oldest and go
					// to the front; if it is 0, the buffer is already in order and the first copy
					// is empty.
					std::memcpy(point.window.data(), window.get() + GzipAccessPoint::WindowBytes - older, older);
					std::memcpy(point.window.data() + older, window.get(), GzipAccessPoint::WindowBytes - older);
					lastPoint = totalOut;
				}
			} while (stream.avail_in != 0);
		}
	}
	catch (const std::bad_alloc&)
	{
		result = Z_MEM_ERROR;
	}
	inflateEnd(&stream);
	std::printf("\n");
	std::fflush(stdout);
	if (startPosition >= 0)
		FileSystem::SeekLarge(image, startPosition, SEEK_SET);

	// Every stream has a point at its start; one without cannot be entered.
	if (result == Z_STREAM_END && m_points.empty())
		result = Z_DATA_ERROR;
	if (result != Z_STREAM_END)
	{
		m_points.clear();
		return result;
	}
	m_points.shrink_to_fit();
	m_uncompressedSize = totalOut;
	return Z_OK;
}

// Checks what PointFor and a restart rely on: a first point at output 0, output positions that
// strictly rise, input positions that never fall and stay within the image, and at most 7 leftover
// bits. Contents of the windows are not compared with the image.
bool GzipIndex::Matches(std::uint64_t imageSize) const
{
	if (m_points.empty() || m_span != Span || m_points.front().uncompressedPosition != 0)
		return false;
	for (std::size_t i = 0; i < m_points.size(); i++)
	{
		const GzipAccessPoint& point = m_points[i];
		// Leftover bits belong to the byte before the compressed position, so they cannot exist at
		// position 0.
		if (point.bits > kMaxBits || point.compressedPosition > imageSize ||
			(point.bits != 0 && point.compressedPosition == 0) || point.uncompressedPosition > m_uncompressedSize)
			return false;
		if (i > 0 && (point.uncompressedPosition <= m_points[i - 1].uncompressedPosition ||
						 point.compressedPosition < m_points[i - 1].compressedPosition))
			return false;
	}
	return true;
}

bool GzipIndex::Load(const std::string& path, std::uint64_t imageSize, std::int64_t imageModified)
{
	m_points.clear();
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "rb");
	if (!file)
		return false;

	const std::int64_t size = FileSystem::StreamLength(file.get());
	if (size <= 0)
	{
		LogError("Invalid gzip index size: {}", size);
		return false;
	}
	std::uint8_t magic[MagicBytes];
	if (std::fread(magic, 1, sizeof(magic), file.get()) != sizeof(magic) ||
		std::memcmp(magic, kMagic, kMagicCheckBytes) != 0)
	{
		LogError("Incompatible gzip index: '{}'", path);
		return false;
	}
	std::uint8_t header[kListHeaderBytes];
	const bool headerRead = std::fread(header, 1, sizeof(header), file.get()) == sizeof(header);
	const std::uint64_t count = headerRead ? LoadLE(header, 4) : 0;
	// In 64 bits: a count of a few hundred thousand would wrap 32.
	if (!headerRead || static_cast<std::uint64_t>(size) != count * PointBytes + HeaderBytes)
	{
		LogError("Unexpected size of gzip index: '{}'.", path);
		return false;
	}
	// The list header holds the count twice in 4 bytes each, 8 bytes for a pointer, 4 for the span
	// and 8 for the uncompressed size, 28 in all. Only the first count is used here.
	m_span = static_cast<std::uint32_t>(LoadLE(header + 16, 4));
	m_uncompressedSize = LoadLE(header + 20, 8);

	bool listRead = true;
	try
	{
		m_points.resize(static_cast<std::size_t>(count));
	}
	catch (const std::bad_alloc&)
	{
		listRead = false;
	}
	std::uint8_t head[PointBytes - GzipAccessPoint::WindowBytes];
	for (std::size_t i = 0; listRead && i < m_points.size(); i++)
	{
		GzipAccessPoint& point = m_points[i];
		listRead = std::fread(head, 1, sizeof(head), file.get()) == sizeof(head) &&
				   std::fread(point.window.data(), 1, point.window.size(), file.get()) == point.window.size();
		// Decoded even after a failed read; the whole list is then dropped below, so these values
		// are never used.
		point.uncompressedPosition = LoadLE(head, 8);
		point.compressedPosition = LoadLE(head + 8, 8);
		point.bits = static_cast<std::uint32_t>(LoadLE(head + 16, 4));
	}
	if (!listRead)
	{
		m_points.clear();
		LogError("Failed read of gzip index: '{}'.", path);
		return false;
	}

	// The file tells nothing of the stream it was made from: an index that cannot describe this
	// image, or that is older than it (left by an image since replaced), is made again.
	FileStatInfo info;
	// An index with the same modification time as the image is accepted; only an older one is
	// refused.
	if (!Matches(imageSize) || !FileSystem::StatOpenFile(file.get(), &info) || info.ModificationTime < imageModified)
	{
		m_points.clear();
		LogError("Gzip index does not match the image: '{}'", path);
		return false;
	}

	Logging::WriteFormatted(LogLevel::Info, kSuccessColour, "Gzip quick access index read from disk: '{}'", path);
	return true;
}

bool GzipIndex::Save(const std::string& path) const
{
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "wb");
	bool ok = static_cast<bool>(file);
	if (ok)
	{
		std::uint8_t header[kListHeaderBytes] = {};
		StoreLE(header, m_points.size(), 4);
		StoreLE(header + 4, m_points.size(), 4);
		// The list pointer of the writing process means nothing to a reader: written as zero.
		StoreLE(header + 8, 0, 8);
		StoreLE(header + 16, m_span, 4);
		StoreLE(header + 20, m_uncompressedSize, 8);
		ok = std::fwrite(kMagic, 1, sizeof(kMagic), file.get()) == sizeof(kMagic) &&
			 std::fwrite(header, 1, sizeof(header), file.get()) == sizeof(header);
		std::uint8_t head[PointBytes - GzipAccessPoint::WindowBytes];
		for (const GzipAccessPoint& point : m_points)
		{
			// Nothing more is written after the first failure. The file then left behind is cut
			// short, and Load refuses it by its size or its magic.
			if (!ok)
				break;
			StoreLE(head, point.uncompressedPosition, 8);
			StoreLE(head + 8, point.compressedPosition, 8);
			StoreLE(head + 16, point.bits, 4);
			ok = std::fwrite(head, 1, sizeof(head), file.get()) == sizeof(head) &&
				 std::fwrite(point.window.data(), 1, point.window.size(), file.get()) == point.window.size();
		}
		// Writes are buffered, so a full disk may show only at the flush. It stands first in the
		// condition so that it runs even after an earlier failure.
		ok = std::fflush(file.get()) == 0 && ok;
	}
	if (ok)
		Logging::WriteFormatted(LogLevel::Info, kSuccessColour, "Gzip quick access index file saved to disk: '{}'", path);
	else
		LogError("Warning: Can't write index file to disk: '{}'", path);
	return ok;
}

const GzipAccessPoint& GzipIndex::PointFor(std::uint64_t position) const
{
	// Points are sorted by output position (checked on load, made so by the scan).
	auto after = std::upper_bound(m_points.begin(), m_points.end(), position,
		[](std::uint64_t value, const GzipAccessPoint& point) { return value < point.uncompressedPosition; });
	// The search finds the first point past the position, and the one before it is the answer.
	// With points at 0, 400 and 900, position 500 gives 400, and position 400 gives 400 itself.
	// The list must not be empty.
	return after == m_points.begin() ? m_points.front() : *(after - 1);
}
