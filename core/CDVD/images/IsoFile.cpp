#include "core/CDVD/images/IsoFile.h"

#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/images/BlockdumpFileReader.h"
#include "core/CDVD/images/ChdFileReader.h"
#include "core/CDVD/images/CsoFileReader.h"
#include "core/CDVD/images/FlatFileReader.h"
#include "core/CDVD/images/GzippedFileReader.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	// Blocks an image needs for its volume descriptor at block 16 to be probed.
	constexpr std::uint32_t kProbeBlockCount = 17;
	constexpr std::uint32_t kDescriptorBlock = 16;
	// In a raw-sector layout, the volume descriptor's first byte sits at raw byte 24: its
	// standard identifier at 25-29, and the low half of the root directory's data length at 190.
	constexpr std::size_t kIdentifierAt = 25;
	constexpr std::size_t kRootLengthAt = 190;
	constexpr std::uint16_t kCdRootLength = 2048;

	struct ProbeLayout
	{
		std::uint32_t blockSize;
		std::int32_t byteOffset;
		std::int32_t blockOffset;
	};
	// 2048-byte user data, 2336-byte mode-2 sectors without sync and header, raw sectors and raw
	// sectors with sub-channel data; then the same with a 150-sector lead-in before block 0.
	constexpr std::int32_t kLeadInBytes = 307200;
	constexpr ProbeLayout kProbeLayouts[] = {
		{2048, 0, 24},
		{2336, 0, 16},
		{2352, 0, 0},
		{2448, 0, 0},
		{2048, kLeadInBytes, 24},
		{2352, kLeadInBytes, 0},
		{2448, kLeadInBytes, 0},
	};
	constexpr ProbeLayout kAudioCdLayout = {2448, 0, 0};

	// The raw sector header made up for CD images that store only user data: minute, second,
	// frame of the sector's address (with the 150-sector lead-in) and the mode byte.
	constexpr std::uint32_t kRawHeaderBytes = 12;
	constexpr std::uint32_t kLeadInSectors = 150;
	constexpr std::uint8_t kMode2 = 2;
	constexpr std::uint32_t kFramesPerSecond = 75;
	constexpr std::uint32_t kFramesPerMinute = 60 * kFramesPerSecond;

	std::uint8_t ToBcd(std::uint32_t value)
	{
		return static_cast<std::uint8_t>(value + 6 * (value / 10));
	}

	std::unique_ptr<ThreadedFileReader> ReaderForPath(std::string_view path)
	{
		const std::string_view extension = Path::ExtensionOf(path);
		if (TextUtil::EqualsIgnoringCase(extension, "chd"))
			return std::make_unique<ChdFileReader>();
		if (TextUtil::EqualsIgnoringCase(extension, "cso") || TextUtil::EqualsIgnoringCase(extension, "zso"))
			return std::make_unique<CsoFileReader>();
		if (TextUtil::EqualsIgnoringCase(extension, "gz"))
			return std::make_unique<GzippedFileReader>();
		if (TextUtil::EqualsIgnoringCase(extension, "dump"))
			return std::make_unique<BlockdumpFileReader>();
		return std::make_unique<FlatFileReader>();
	}
} // namespace

const char* IsoImageTypeName(IsoImageType type)
{
	switch (type)
	{
		case IsoImageType::Illegal:
			return "Illegal media";
		case IsoImageType::CD:
			return "CD";
		case IsoImageType::DVD:
			return "DVD";
		case IsoImageType::AudioCD:
			return "Audio CD";
		case IsoImageType::DualLayerDVD:
			return "DVD9 (dual-layer)";
	}
	return "Unknown or corrupt";
}

IsoFile::IsoFile() = default;

IsoFile::~IsoFile()
{
	Close();
}

void IsoFile::Reset()
{
	m_currentBlock = UINT32_MAX;
	m_type = IsoImageType::Illegal;
	m_byteOffset = 0;
	m_blockOffset = 0;
	m_blockSize = 0;
	m_blockCount = 0;
	m_readPending = false;
	m_lastQueuedBlock = -1;
}

void IsoFile::Close()
{
	if (m_reader)
	{
		m_reader->Close();
		m_reader.reset();
	}
	Reset();
	m_fileName.clear();
}

bool IsoFile::Open(std::string fileName, Error* error)
{
	Close();
	m_fileName = std::move(fileName);

	m_reader = ReaderForPath(m_fileName);
	if (!m_reader->Open(m_fileName, error))
	{
		m_reader.reset();
		return false;
	}

	if (!DetectType())
	{
		Error::StoreTextMoved(error,
			fmt::format("Unable to identify the ISO image type for '{}'", Path::FileNameOf(m_fileName)));
		m_reader->Close();
		m_reader.reset();
		Reset();
		return false;
	}

	m_blockCount = m_reader->CountBlocks();
	Logging::InfoPrintf("isoFile open ok: %s", m_fileName.c_str());
	Logging::InfoPrintf("  Image type  = %s", IsoImageTypeName(m_type));
	Logging::VerbosePrintf("  blocks      = %u", m_blockCount);
	Logging::VerbosePrintf("  offset      = %d", m_byteOffset);
	Logging::VerbosePrintf("  blocksize   = %u", m_blockSize);
	Logging::VerbosePrintf("  blockoffset = %d", m_blockOffset);
	return true;
}

void IsoFile::SetGeometry(std::uint32_t blockSize, std::int32_t byteOffset, std::int32_t blockOffset)
{
	m_blockSize = blockSize;
	m_byteOffset = byteOffset;
	m_blockOffset = blockOffset;
	m_reader->SetStartOffset(static_cast<std::uint32_t>(byteOffset));
	m_reader->SetBlockLength(blockSize);
}

bool IsoFile::DetectType()
{
	m_type = IsoImageType::Illegal;
	// At the reader's defaults: 2048-byte blocks from byte 0.
	if (m_reader->CountBlocks() < kProbeBlockCount)
		return false;

	m_blockCount = kProbeBlockCount;
	for (const ProbeLayout& layout : kProbeLayouts)
	{
		if (Probe(layout.blockSize, layout.byteOffset, layout.blockOffset))
			return true;
	}

	// No volume descriptor anywhere: raw sectors of an audio disc.
	SetGeometry(kAudioCdLayout.blockSize, kAudioCdLayout.byteOffset, kAudioCdLayout.blockOffset);
	m_type = IsoImageType::AudioCD;
	return true;
}

bool IsoFile::Probe(std::uint32_t blockSize, std::int32_t byteOffset, std::int32_t blockOffset)
{
	SetGeometry(blockSize, byteOffset, blockOffset);

	std::uint8_t scratch[MaxBlockBytes] = {};
	if (ReadBlock(scratch, kDescriptorBlock) < 0)
		return false;
	if (std::memcmp(scratch + kIdentifierAt, "CD001", 5) != 0)
		return false;

	const std::uint16_t rootLength =
		static_cast<std::uint16_t>(scratch[kRootLengthAt] | (scratch[kRootLengthAt + 1] << 8));
	m_type = rootLength == kCdRootLength ? IsoImageType::CD : IsoImageType::DVD;
	return true;
}

void IsoFile::LogPastTheEnd(std::uint32_t block) const
{
	Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
		"isoFile error: Block index is past the end of file! ({} >= {}).", block, m_blockCount);
}

int IsoFile::ReadBlock(std::span<std::uint8_t> destination, std::uint32_t block)
{
	if (block >= m_blockCount)
	{
		LogPastTheEnd(block);
		return -1;
	}
	if (!m_reader || m_blockOffset < 0 || std::size_t{m_blockSize} + static_cast<std::uint32_t>(m_blockOffset) > destination.size())
		return -1;
	return m_reader->ReadBlocks(destination.data() + m_blockOffset, block, 1);
}

void IsoFile::StartRead(std::uint32_t block)
{
	m_currentBlock = block;
	if (block >= m_blockCount)
	{
		LogPastTheEnd(block);
		return;
	}
	// The block's data is still in the read buffer.
	if (block == m_lastQueuedBlock)
		return;

	m_lastQueuedBlock = block;
	m_reader->QueueRead(m_readBuffer, block, 1);
	m_readPending = true;
}

int IsoFile::CollectRead(std::span<std::uint8_t> destination, int mode)
{
	if (m_currentBlock >= m_blockCount)
		return 0;

	if (m_readPending)
	{
		const int result = m_reader->WaitForRead();
		m_readPending = false;
		if (result <= 0)
		{
			// The next start of this block reads it again.
			m_lastQueuedBlock = -1;
			return -1;
		}
	}

	// The stored block occupies raw positions [block offset, block offset + block size); what of
	// the mode's window lies before it is zero, what lies after it is not written.
	const CdvdSectorWindow window = CdvdWindowOfMode(mode);
	const std::uint32_t storedStart = static_cast<std::uint32_t>(m_blockOffset);
	const std::uint32_t storedEnd = storedStart + std::min(m_blockSize, MaxBlockBytes);
	const std::uint32_t windowEnd = window.start + window.length;
	const std::uint32_t zeroed = window.start < storedStart ? std::min(storedStart, windowEnd) - window.start : 0;
	const std::uint32_t copyStart = std::max(window.start, storedStart);
	const std::uint32_t copyEnd = std::min(windowEnd, storedEnd);
	const std::uint32_t copied = copyEnd > copyStart ? copyEnd - copyStart : 0;
	if (std::size_t{zeroed} + copied > destination.size())
		return -1;

	std::memset(destination.data(), 0, zeroed);
	if (copied > 0)
		std::memcpy(destination.data() + zeroed, m_readBuffer + (copyStart - storedStart), copied);

	if (zeroed >= kRawHeaderBytes && m_type == IsoImageType::CD)
	{
		const std::uint32_t address = m_currentBlock + kLeadInSectors;
		const std::uint32_t remainder = address % kFramesPerMinute;
		std::uint8_t* header = destination.data() + zeroed - kRawHeaderBytes;
		header[0] = ToBcd(address / kFramesPerMinute);
		header[1] = ToBcd(remainder / kFramesPerSecond);
		header[2] = ToBcd(remainder % kFramesPerSecond);
		header[3] = kMode2;
	}
	return 0;
}
