#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

#include "core/CDVD/CdSectorEcc.h"

#include <cstring>

namespace
{
	// Hunks of this size or more give the sectors' length in 3 bytes instead of 2.
	constexpr std::size_t kLongLengthHunkBytes = 65536;
	// The mode byte of a sector that has P and Q parity to regenerate.
	constexpr std::uint8_t kMode1 = 1;
	// 'cdfl' blocks are halved to at most a sector's worth of samples.
	constexpr std::uint32_t kCdFlacMaxBlockSize = 2352;
} // namespace

void ChdCdFrames::Interleave(std::span<const std::uint8_t> grouped, std::span<std::uint8_t> frames)
{
	const std::size_t count = frames.size() / FrameBytes;
	const std::uint8_t* subcodes = grouped.data() + count * SectorBytes;
	for (std::size_t frame = 0; frame < count; frame++)
	{
		std::memcpy(&frames[frame * FrameBytes], &grouped[frame * SectorBytes], SectorBytes);
		std::memcpy(&frames[frame * FrameBytes + SectorBytes], subcodes + frame * SubcodeBytes, SubcodeBytes);
	}
}

ChdCdCodec::ChdCdCodec(std::uint32_t hunkBytes, std::unique_ptr<ChdCodec> sectors, std::unique_ptr<ChdCodec> subcodes)
	: m_frames(hunkBytes / ChdCdFrames::FrameBytes)
	, m_sectors(std::move(sectors))
	, m_subcodes(std::move(subcodes))
	, m_grouped(hunkBytes)
{
}

bool ChdCdCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	if (destination.size() != m_grouped.size())
		return false;
	const std::size_t bitmapBytes = (m_frames + 7) / 8;
	const std::size_t lengthBytes = destination.size() < kLongLengthHunkBytes ? 2 : 3;
	const std::size_t headBytes = bitmapBytes + lengthBytes;
	if (source.size() < headBytes)
		return false;
	std::size_t sectorsLength = 0;
	for (std::size_t i = 0; i < lengthBytes; i++)
		sectorsLength = (sectorsLength << 8) | source[bitmapBytes + i];
	if (sectorsLength > source.size() - headBytes)
		return false;

	const std::span<std::uint8_t> grouped(m_grouped);
	const std::size_t sectorBytes = std::size_t{m_frames} * ChdCdFrames::SectorBytes;
	if (!m_sectors->Decompress(source.subspan(headBytes, sectorsLength), grouped.first(sectorBytes)) ||
		!m_subcodes->Decompress(source.subspan(headBytes + sectorsLength), grouped.subspan(sectorBytes)))
		return false;
	ChdCdFrames::Interleave(grouped, destination);

	// Frames marked in the bitmap had their sync dropped, and mode-1 sectors their parity too.
	for (std::uint32_t frame = 0; frame < m_frames; frame++)
	{
		if ((source[frame / 8] & (1u << (frame % 8))) == 0)
			continue;
		const std::span<std::uint8_t, CdSectorEcc::SectorBytes> sector(&destination[frame * ChdCdFrames::FrameBytes],
			CdSectorEcc::SectorBytes);
		CdSectorEcc::WriteSync(sector);
		if (sector[CdSectorEcc::ModeOffset] == kMode1)
			CdSectorEcc::WriteParity(sector);
	}
	return true;
}

ChdCdFlacCodec::ChdCdFlacCodec(std::uint32_t hunkBytes)
	: m_frames(hunkBytes / ChdCdFrames::FrameBytes)
	, m_grouped(hunkBytes)
{
}

bool ChdCdFlacCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	if (destination.size() != m_grouped.size())
		return false;
	const std::span<std::uint8_t> grouped(m_grouped);
	const std::size_t sectorBytes = std::size_t{m_frames} * ChdCdFrames::SectorBytes;
	// The FLAC part has no length: the sub-codes start where its last frame ended.
	std::size_t flacBytes = 0;
	if (!m_flac.Decode(source, ChdFlacDecoder::BlockSize(sectorBytes, kCdFlacMaxBlockSize), grouped.first(sectorBytes),
			true, &flacBytes) ||
		!m_subcodes.Decompress(source.subspan(flacBytes), grouped.subspan(sectorBytes)))
		return false;
	ChdCdFrames::Interleave(grouped, destination);
	return true;
}
