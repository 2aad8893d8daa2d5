/*
 * Writes sectors to a new file in one of two layouts, chosen by the version given to Create.
 * Callers create the file, set the geometry with WriteHeader and then hand in sectors; WriteSector
 * cuts the stored part out of each source and either appends it behind its number or seeks to its
 * place. A failed write or seek is reported to the host and closes the file, and later sectors are
 * ignored until the next Create.
 */
#include "core/CDVD/images/OutputIsoFile.h"

#include "core/CDVD/images/BlockDumpFormat.h"
#include "core/Host.h"

#include "common/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
	// Where a sector's stored bytes begin inside a raw sector when only the user data of a
	// mode-2 form-1 sector is kept.
	constexpr std::uint32_t kUserDataBlockOffset = 24;
	constexpr std::uint32_t kUserDataBlockSize = 2048;

	void StoreLE32(std::uint8_t* bytes, std::uint32_t value)
	{
		bytes[0] = static_cast<std::uint8_t>(value);
		bytes[1] = static_cast<std::uint8_t>(value >> 8);
		bytes[2] = static_cast<std::uint8_t>(value >> 16);
		bytes[3] = static_cast<std::uint8_t>(value >> 24);
	}
} // namespace

OutputIsoFile::OutputIsoFile() = default;

OutputIsoFile::~OutputIsoFile()
{
	Close();
}

void OutputIsoFile::ResetGeometry()
{
	m_version = 0;
	m_byteOffset = 0;
	m_blockOffset = 0;
	m_blockSize = 0;
	m_blockCount = 0;
}

bool OutputIsoFile::Create(std::string fileName, std::uint32_t version)
{
	Close();
	m_fileName = std::move(fileName);
	m_version = version;
	// These defaults hold until WriteHeader replaces them; they select bytes 24 to 2071 of a raw
	// sector.
	m_byteOffset = 0;
	m_blockOffset = kUserDataBlockOffset;
	m_blockSize = kUserDataBlockSize;

	errno = 0;
	m_file = FileSystem::OpenOwnedStdioFile(m_fileName, "wb");
	if (!m_file)
	{
		Logging::InfoErrorPrintf("%s", fmt::format("(OutputIsoFile::Create) Unable to open the file '{}' for writing: {}",
			m_fileName, errno).c_str());
		ResetGeometry();
		return false;
	}
	// Unbuffered, so that a failed write shows at once and not at some later flush.
	std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
	Logging::InfoPrintf("isoFile create ok: %s ", m_fileName.c_str());
	return true;
}

void OutputIsoFile::WriteHeader(std::int32_t blockOffset, std::uint32_t blockSize, std::uint32_t blockCount)
{
	m_blockOffset = static_cast<std::uint32_t>(blockOffset);
	m_blockSize = blockSize;
	m_blockCount = blockCount;
	Logging::InfoPrintf("blockoffset = %d", blockOffset);
	Logging::InfoPrintf("blocksize   = %u", blockSize);
	Logging::InfoPrintf("blocks\t     = %u", blockCount);

	if (m_version != BlockDumpFormat::RecordVersion || !m_file)
		return;
	// The fields are little-endian on any host: block size at byte 4, block count at 8, block
	// offset at 12.
	std::uint8_t header[BlockDumpFormat::HeaderBytes];
	std::memcpy(header, BlockDumpFormat::Magic, sizeof(BlockDumpFormat::Magic));
	StoreLE32(header + 4, blockSize);
	StoreLE32(header + 8, blockCount);
	StoreLE32(header + 12, static_cast<std::uint32_t>(blockOffset));
	WriteBytes(header, sizeof(header));
}

void OutputIsoFile::WriteSector(std::span<const std::uint8_t> source, std::uint32_t sector)
{
	if (!m_file)
		return;

	if (m_version == BlockDumpFormat::RecordVersion)
	{
		if (std::find(m_written.begin(), m_written.end(), sector) != m_written.end())
			return;
		// Entered before the bytes are written. A failure leaves no false entry, since it closes
		// the file and that clears the list.
		m_written.push_back(sector);
		std::uint8_t number[BlockDumpFormat::SectorNumberBytes];
		StoreLE32(number, sector);
		if (!WriteBytes(number, sizeof(number)))
			return;
	}
	else
	{
		// The product needs 64 bits: sector 3000000 with 2048-byte blocks starts at 6144000000.
		const std::int64_t position = static_cast<std::int64_t>(std::uint64_t{sector} * m_blockSize + m_byteOffset);
		if (FileSystem::SeekLarge(m_file.get(), position, SEEK_SET) != 0)
		{
			ReportWriteFailure(errno, m_blockSize);
			return;
		}
	}

	// The caller's bytes from the block offset on; the rest of the block is zero.
	std::vector<std::uint8_t> block(m_blockSize, 0);
	if (source.size() > m_blockOffset)
	{
		// With offset 24 and size 2048, a 2352-byte source gives 2048 bytes; a 1000-byte source
		// gives 976 and leaves 1072 zeros.
		const std::size_t available = std::min<std::size_t>(source.size() - m_blockOffset, m_blockSize);
		std::memcpy(block.data(), source.data() + m_blockOffset, available);
	}
	WriteBytes(block.data(), block.size());
}

bool OutputIsoFile::WriteBytes(const void* data, std::size_t size)
{
	// Cleared first, so that the report does not show an error left by an earlier call.
	errno = 0;
	if (std::fwrite(data, 1, size, m_file.get()) == size)
		return true;
	ReportWriteFailure(errno, size);
	return false;
}

void OutputIsoFile::ReportWriteFailure(int error, std::size_t size)
{
	Host::ReportErrorAsync("Write Error",
		fmt::format("errno {} when trying to write {} bytes to block dump file.\n\nClosing file.", error, size));
	// This also resets the geometry, so callers have to return after a failure instead of going on
	// with the file or the block size.
	Close();
}

void OutputIsoFile::Close()
{
	m_written.clear();
	m_file.reset();
	ResetGeometry();
}
