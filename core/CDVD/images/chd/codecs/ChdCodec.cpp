#include "core/CDVD/images/chd/codecs/ChdCodec.h"

#include "core/CDVD/images/chd/codecs/ChdCodecs.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"

#include <fmt/format.h>

ChdCodec::~ChdCodec() = default;

std::unique_ptr<ChdCodec> ChdCodec::Create(std::uint32_t tag, std::uint32_t hunkBytes, Error* error)
{
	switch (tag)
	{
		case ChdFormat::CodecZlib:
			return std::make_unique<ChdZlibCodec>();
		case ChdFormat::CodecLzma:
			return std::make_unique<ChdLzmaCodec>(hunkBytes);
		case ChdFormat::CodecZstd:
			return std::make_unique<ChdZstdCodec>();
		default:
			Error::StoreText(error, fmt::format("unsupported CHD codec '{}'", ChdFormat::TagText(tag)));
			return nullptr;
	}
}
