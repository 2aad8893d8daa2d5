/*
 * Serves a compressed image as 4 MiB chunks of its decompressed data. Opening loads the
 * access-point index, or builds and saves it; LocateChunk then maps an offset to a chunk number,
 * and FetchChunk decompresses that chunk through ReadSpan. ReadSpan goes on with the decompressor
 * left by the previous chunk or restarts it at an access point. File, index and decompressor are
 * used without a lock here, so fetches must not overlap and must have ended before the image is
 * closed.
 */
#include "core/CDVD/images/GzippedFileReader.h"

#include "core/Config/HostSettings.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace
{
	// Spans are entered as raw deflate: the header was passed at the access point.
	constexpr int kRawWindowBits = -15;
} // namespace

GzippedFileReader::GzippedFileReader() = default;

GzippedFileReader::~GzippedFileReader()
{
	// The worker calls this class's LocateChunk and FetchChunk, so it must end before the members
	// they use are destroyed; the base destructor would stop it too late.
	StopWorker();
	CloseImage();
}

bool GzippedFileReader::OpenImage(std::string fileName, Error* error)
{
	Close();
	m_fileName = std::move(fileName);
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "rb", error);
	if (!m_file || !LoadOrBuildIndex(error))
	{
		Close();
		return false;
	}
	m_input = std::make_unique<std::uint8_t[]>(GzipIndex::ScanPieceBytes);
	m_scratch = std::make_unique<std::uint8_t[]>(GzipAccessPoint::WindowBytes);
	return true;
}

bool GzippedFileReader::LoadOrBuildIndex(Error* error)
{
	const std::string nameTemplate = Host::ReadBaseString(TemplateSection, TemplateKey, GzipIndex::DefaultTemplate);
	std::string indexPath;
	if (!GzipIndex::FileNameFor(m_fileName, nameTemplate, &indexPath, error))
		return false;

	// Without a size and time to compare, no index file is loaded and the index is built anew.
	FileStatInfo info;
	const bool stated = FileSystem::StatOpenFile(m_file.get(), &info);
	m_index = std::make_unique<GzipIndex>();
	if (stated && m_index->Load(indexPath, static_cast<std::uint64_t>(info.Size), info.ModificationTime))
		return true;

	Logging::WriteView(LogLevel::Info, ConsoleColour::StrongOrange,
		"This may take a while (but only once). Scanning compressed file to generate a quick access index...");
	const int result = m_index->Build(m_file.get());
	if (result != Z_OK)
	{
		m_index.reset();
		Error::StoreTextMoved(error, fmt::format("ERROR ({}): Index could not be generated for file '{}'", result, m_fileName));
		return false;
	}
	// The outcome is ignored: the index in memory serves this run, and a later open scans again if
	// it can load no file.
	m_index->Save(indexPath);
	return true;
}

ThreadedFileReader::Chunk GzippedFileReader::LocateChunk(std::uint64_t offset)
{
	if (!m_index || offset >= m_index->UncompressedSize())
		return {};
	// Offset 9000000 gives chunk 2, which starts at 8388608. The last chunk is announced at full
	// length too; FetchChunk returns the shorter count.
	const std::uint64_t id = offset / GzipIndex::Span;
	return {static_cast<std::int64_t>(id), id * GzipIndex::Span, GzipIndex::Span};
}

int GzippedFileReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
{
	if (id < 0)
		return -1;
	if (!m_index || !m_file)
		return Z_ERRNO;
	const std::uint64_t size = m_index->UncompressedSize();
	const std::uint64_t offset = static_cast<std::uint64_t>(id) * GzipIndex::Span;
	if (offset >= size)
		return 0;
	const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, GzipIndex::Span));
	if (room < length)
		return 0;
	return ReadSpan(static_cast<std::uint8_t*>(destination), offset, length);
}

void GzippedFileReader::EndLive()
{
	if (m_live)
		inflateEnd(&m_stream);
	m_stream = {};
	m_live = false;
}

bool GzippedFileReader::StartAtPoint(const GzipAccessPoint& point, int* code)
{
	m_stream = {};
	if (inflateInit2(&m_stream, kRawWindowBits) != Z_OK)
	{
		*code = Z_MEM_ERROR;
		return false;
	}
	// Marked live right after the init, so that ReadSpan's EndLive frees the zlib state if a later
	// step here fails.
	m_live = true;
	m_liveCompressed = point.compressedPosition;
	// The compressed position lies behind a partly used byte, so that byte is read again. With 3
	// bits left and the byte 0xB5, the shift by 5 primes the decompressor with binary 101.
	const std::uint64_t seekTo = point.compressedPosition - (point.bits != 0 ? 1 : 0);
	if (FileSystem::SeekLarge(m_file.get(), static_cast<std::int64_t>(seekTo), SEEK_SET) != 0)
	{
		*code = Z_ERRNO;
		return false;
	}
	if (point.bits != 0)
	{
		// The point begins inside this byte: its top bits are the first of the stream.
		const int byte = std::fgetc(m_file.get());
		if (byte == EOF)
		{
			*code = std::ferror(m_file.get()) ? Z_ERRNO : Z_DATA_ERROR;
			return false;
		}
		inflatePrime(&m_stream, static_cast<int>(point.bits), byte >> (8 - point.bits));
	}
	// Deflate data may refer back up to 32 KiB, so decoding from the middle needs the output that
	// came before the point.
	if (inflateSetDictionary(&m_stream, point.window.data(), static_cast<uInt>(point.window.size())) != Z_OK)
	{
		*code = Z_DATA_ERROR;
		return false;
	}
	return true;
}

int GzippedFileReader::Inflate(std::uint8_t* destination, std::size_t count, std::size_t* left, bool* ended)
{
	m_stream.next_out = destination;
	m_stream.avail_out = static_cast<uInt>(count);
	while (m_stream.avail_out != 0)
	{
		if (m_stream.avail_in == 0)
		{
			m_stream.avail_in = static_cast<uInt>(std::fread(m_input.get(), 1, GzipIndex::ScanPieceBytes, m_file.get()));
			if (std::ferror(m_file.get()))
				return Z_ERRNO;
			if (m_stream.avail_in == 0)
				return Z_DATA_ERROR;
			m_stream.next_in = m_input.get();
		}
		const uInt before = m_stream.avail_in;
		int status = inflate(&m_stream, Z_NO_FLUSH);
		// The compressed position always names the first input byte not yet consumed.
		m_liveCompressed += before - m_stream.avail_in;
		if (status == Z_NEED_DICT)
			status = Z_DATA_ERROR;
		if (status == Z_DATA_ERROR || status == Z_MEM_ERROR)
			return status;
		if (status == Z_STREAM_END)
		{
			*ended = true;
			break;
		}
	}
	*left = m_stream.avail_out;
	return Z_OK;
}

int GzippedFileReader::ReadSpan(std::uint8_t* destination, std::uint64_t offset, std::uint32_t length)
{
	std::uint64_t skip = 0;
	int code = Z_OK;
	if (m_live && m_liveUncompressed == offset)
	{
		// Whatever input was read ahead is read again from the first unconsumed byte.
		m_stream.avail_in = 0;
		if (FileSystem::SeekLarge(m_file.get(), static_cast<std::int64_t>(m_liveCompressed), SEEK_SET) != 0)
			code = Z_ERRNO;
	}
	else
	{
		EndLive();
		const GzipAccessPoint& point = m_index->PointFor(offset);
		// Points need not lie on chunk borders. For offset 8388608 and a point at 8348608, 40000
		// bytes are decompressed into the scratch buffer, in pieces of 32768 and 7232, and
		// dropped.
		skip = offset - point.uncompressedPosition;
		StartAtPoint(point, &code);
	}

	bool ended = false;
	std::size_t left = 0;
	while (code == Z_OK && skip != 0 && !ended)
	{
		const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(skip, GzipAccessPoint::WindowBytes));
		code = Inflate(m_scratch.get(), piece, &left, &ended);
		skip -= piece - left;
	}
	int result = 0;
	if (code == Z_OK && !ended)
	{
		code = Inflate(destination, length, &left, &ended);
		result = static_cast<int>(length - left);
	}
	if (code != Z_OK)
	{
		EndLive();
		return code;
	}

	// The decompressor is kept only after a full chunk with the stream not yet ended; the next
	// call can use it if it asks for exactly offset + length.
	if (result == static_cast<int>(length) && !ended)
		m_liveUncompressed = offset + length;
	else
		EndLive();
	return result;
}

void GzippedFileReader::CloseImage()
{
	EndLive();
	m_file.reset();
	m_index.reset();
}

std::uint32_t GzippedFileReader::CountBlocks()
{
	const std::uint32_t length = GetBlockLength();
	if (!m_index || length == 0)
		return 0;
	const std::uint64_t size = m_index->UncompressedSize();
	// A partial last block counts as a block: 5000 bytes in blocks of 2048 give 3.
	return static_cast<std::uint32_t>(std::min<std::uint64_t>(size / length + (size % length != 0 ? 1 : 0), UINT32_MAX));
}
