/*
 * Chooses the decoder for a codec tag and rejects hunk sizes that its data layout cannot fill.
 * Plain tags get one decoder; CD tags get a wrapper that handles sectors and sub-codes separately.
 */
#include "core/CDVD/images/chd/codecs/ChdCodec.h"

#include "core/CDVD/images/chd/codecs/ChdCodecs.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"

#include <fmt/format.h>

ChdCodec::~ChdCodec() = default;

namespace
{
	bool IsCdCodec(std::uint32_t tag)
	{
		return tag == ChdFormat::CodecCdZlib || tag == ChdFormat::CodecCdLzma || tag == ChdFormat::CodecCdZstd ||
			   tag == ChdFormat::CodecCdFlac;
	}
} // namespace

std::unique_ptr<ChdCodec> ChdCodec::Create(std::uint32_t tag, std::uint32_t hunkBytes, Error* error)
{
	// Zero needs its own test because 0 % 2448 is 0 and would pass as whole frames.
	if (IsCdCodec(tag) && (hunkBytes == 0 || hunkBytes % ChdCdFrames::FrameBytes != 0))
	{
		Error::StoreText(error, fmt::format("CHD codec '{}' needs whole CD frames, not hunks of {} bytes",
									ChdFormat::TagText(tag), hunkBytes));
		return nullptr;
	}
	if (tag == ChdFormat::CodecFlac && hunkBytes % 4 != 0)
	{
		Error::StoreText(error, fmt::format("CHD codec 'flac' needs whole stereo samples, not hunks of {} bytes", hunkBytes));
		return nullptr;
	}

	// The sectors' share of the hunk: 19,584 bytes are 8 frames, so 8 * 2,352 = 18,816. Only the
	// 'cdlz' case uses it; for other tags the value has no meaning.
	const std::uint32_t cdSectorBytes = hunkBytes / ChdCdFrames::FrameBytes * ChdCdFrames::SectorBytes;
	switch (tag)
	{
		case ChdFormat::CodecZlib:
			return std::make_unique<ChdZlibCodec>();
		case ChdFormat::CodecLzma:
			return std::make_unique<ChdLzmaCodec>(hunkBytes);
		case ChdFormat::CodecZstd:
			return std::make_unique<ChdZstdCodec>();
		case ChdFormat::CodecHuffman:
			return std::make_unique<ChdHuffCodec>();
		case ChdFormat::CodecFlac:
			return std::make_unique<ChdFlacCodec>();
		case ChdFormat::CodecCdZlib:
			return std::make_unique<ChdCdCodec>(hunkBytes, std::make_unique<ChdZlibCodec>(), std::make_unique<ChdZlibCodec>());
		// The LZMA decoder sizes its dictionary from this number, and its stream carries sectors
		// only, so it gets the sector bytes and not the hunk size.
		case ChdFormat::CodecCdLzma:
			return std::make_unique<ChdCdCodec>(
				hunkBytes, std::make_unique<ChdLzmaCodec>(cdSectorBytes), std::make_unique<ChdZlibCodec>());
		case ChdFormat::CodecCdZstd:
			return std::make_unique<ChdCdCodec>(hunkBytes, std::make_unique<ChdZstdCodec>(), std::make_unique<ChdZstdCodec>());
		case ChdFormat::CodecCdFlac:
			return std::make_unique<ChdCdFlacCodec>(hunkBytes);
		default:
			Error::StoreText(error, fmt::format("unsupported CHD codec '{}'", ChdFormat::TagText(tag)));
			return nullptr;
	}
}
