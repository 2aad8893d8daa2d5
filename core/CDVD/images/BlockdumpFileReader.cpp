/*
 * Reads a block dump as a disc image, with each stored sector served as one chunk. Opening checks
 * the header, takes the block size from it and makes one pass over the records to list their
 * sector numbers in m_index. A read then goes from byte offset to sector number, from there to a
 * place in the index, and from that place to a file position. The index has to match the file's
 * record order, since a record's position is worked out from its place in the list alone.
 */
#include "core/CDVD/images/BlockdumpFileReader.h"

#include "core/CDVD/images/BlockDumpFormat.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// The index is built from the file in pieces of this size.
	constexpr std::size_t kScanPieceBytes = 1024 * 1024;

	// The bytes are widened before the shift, so a top byte of 0x80 or more cannot overflow a
	// signed int. The bytes 00 08 00 00 give 0x800, which is 2048.
	std::uint32_t LoadLE32(const std::uint8_t* bytes)
	{
		return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
			   (std::uint32_t{bytes[3]} << 24);
	}

	// A short read leaves *value untouched.
	bool ReadLE32(std::FILE* file, std::uint32_t* value)
	{
		std::uint8_t bytes[4];
		if (std::fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes))
			return false;
		*value = LoadLE32(bytes);
		return true;
	}
} // namespace

BlockdumpFileReader::BlockdumpFileReader() = default;

BlockdumpFileReader::~BlockdumpFileReader()
{
	// The worker has to stop while this object is still whole: in the base destructor the
	// overrides, m_file and m_index would already be gone.
	StopWorker();
}

bool BlockdumpFileReader::OpenImage(std::string fileName, Error* error)
{
	m_fileName = std::move(fileName);
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "rb", error);
	if (!m_file)
		return false;

	char magic[sizeof(BlockDumpFormat::Magic)];
	if (std::fread(magic, 1, sizeof(magic), m_file.get()) != sizeof(magic) ||
		std::memcmp(magic, BlockDumpFormat::Magic, sizeof(magic)) != 0)
	{
		Error::StoreText(error, "Block dump signature is invalid.");
		return false;
	}
	// The order follows the header layout. The signature and these three numbers take up its 16
	// bytes.
	if (!ReadLE32(m_file.get(), &m_blockSize) || !ReadLE32(m_file.get(), &m_blockCount) ||
		!ReadLE32(m_file.get(), &m_blockOffset))
	{
		Error::StoreText(error, "Failed to read block dump information.");
		return false;
	}
	// The block size sizes the records, the index and the chunks: only the sizes a dump is
	// written with are taken.
	if (!BlockDumpFormat::IsSupportedBlockSize(m_blockSize))
	{
		Error::StoreTextMoved(error, fmt::format("Block dump block size {} is not supported.", m_blockSize));
		return false;
	}
	// FetchChunk spaces the records by the current block length, so it must start out as the
	// dump's own.
	SetBlockLength(m_blockSize);

	// A length of zero or less counts as an empty file, which gives an empty index and not a
	// failed open.
	const std::int64_t fileSize = FileSystem::StreamLength(m_file.get());
	return BuildIndex(fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0, error);
}

bool BlockdumpFileReader::BuildIndex(std::uint64_t fileSize, Error* error)
{
	const std::uint64_t recordBytes = std::uint64_t{m_blockSize} + BlockDumpFormat::SectorNumberBytes;
	// A cut-off record at the end is not counted: with 2048-byte blocks a record takes 2052 bytes,
	// so a file of 16 + 3 * 2052 + 100 bytes has three.
	const std::uint64_t recordCount =
		fileSize > BlockDumpFormat::HeaderBytes ? (fileSize - BlockDumpFormat::HeaderBytes) / recordBytes : 0;
	m_index.assign(static_cast<std::size_t>(recordCount), 0);

	if (FileSystem::SeekLarge(m_file.get(), BlockDumpFormat::HeaderBytes, SEEK_SET) != 0)
	{
		Error::StoreText(error, "Failed to seek to block dump data.");
		return false;
	}

	// One sequential pass; a record's sector number may straddle two pieces. A piece is no larger
	// than the records: a small dump need not clear a megabyte at every open.
	std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kScanPieceBytes, recordCount * recordBytes)));
	// Positions in this loop count from the end of the header. Bytes of a sector number already
	// collected stay in number, with their count in have, when a piece runs out.
	std::uint64_t pieceStart = 0;
	std::uint64_t nextRecord = 0;
	std::uint8_t number[BlockDumpFormat::SectorNumberBytes];
	std::uint32_t have = 0;
	std::size_t filled = 0;
	while (filled < m_index.size())
	{
		const std::size_t got = std::fread(piece.data(), 1, piece.size(), m_file.get());
		if (got == 0)
			break;
		const std::uint64_t pieceEnd = pieceStart + got;
		while (filled < m_index.size())
		{
			const std::uint64_t at = nextRecord + have;
			if (at >= pieceEnd)
				break;
			number[have++] = piece[static_cast<std::size_t>(at - pieceStart)];
			if (have == sizeof(number))
			{
				m_index[filled++] = LoadLE32(number);
				have = 0;
				nextRecord += recordBytes;
			}
		}
		pieceStart = pieceEnd;
	}
	// If the file ended early, the entries that were not read are dropped, as their zeros would
	// pass for sector 0.
	m_index.resize(filled);
	return true;
}

// With 2048-byte blocks, offset 5000 falls in sector 2, whose chunk starts at 4096. A closed image
// has block size 0 and gets the empty chunk.
ThreadedFileReader::Chunk BlockdumpFileReader::LocateChunk(std::uint64_t offset)
{
	if (m_blockSize == 0)
		return {};
	const std::uint64_t id = offset / m_blockSize;
	return {static_cast<std::int64_t>(id), id * m_blockSize, m_blockSize};
}

int BlockdumpFileReader::FetchChunk(void* destination, std::size_t room, std::int64_t id)
{
	if (id < 0 || !m_file)
		return -1;
	// The search is linear, and the first record wins if a sector was stored twice.
	const auto found = std::find(m_index.begin(), m_index.end(), static_cast<std::uint32_t>(id));
	if (found == m_index.end())
		return -1;

	// Records are placed by the current block length; the chunk holds at most the dump's own
	// block size, which is all the caller made room for.
	const std::uint64_t blockLength = GetBlockLength();
	const std::uint64_t record = static_cast<std::uint64_t>(found - m_index.begin());
	// The last term skips the record's own sector number: record 2 of a 2048-byte dump has its
	// data at 16 + 2 * 2052 + 4 = 4124.
	const std::uint64_t position =
		BlockDumpFormat::HeaderBytes + record * (blockLength + BlockDumpFormat::SectorNumberBytes) + BlockDumpFormat::SectorNumberBytes;
	const std::size_t length = std::min<std::size_t>({static_cast<std::size_t>(blockLength), m_blockSize, room});
	if (FileSystem::SeekLarge(m_file.get(), static_cast<std::int64_t>(position), SEEK_SET) != 0 ||
		std::fread(destination, 1, length, m_file.get()) != length)
		return 0;
	return static_cast<int>(length);
}

void BlockdumpFileReader::CloseImage()
{
	if (!m_file)
		return;
	m_file.reset();
	m_index.clear();
	m_index.shrink_to_fit();
	m_blockSize = 0;
	m_blockCount = 0;
}

// This is the header's count, which can differ from the number of records in m_index.
std::uint32_t BlockdumpFileReader::CountBlocks()
{
	return m_blockCount;
}
