#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

#include <zstd.h>

ChdZstdCodec::ChdZstdCodec()
	: m_context(ZSTD_createDCtx())
{
}

ChdZstdCodec::~ChdZstdCodec()
{
	ZSTD_freeDCtx(m_context);
}

bool ChdZstdCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	if (!m_context)
		return false;
	// One frame filling the hunk's data exactly: further frames or bytes after it are damage.
	const std::size_t frameBytes = ZSTD_findFrameCompressedSize(source.data(), source.size());
	if (ZSTD_isError(frameBytes) || frameBytes != source.size())
		return false;
	const std::size_t produced =
		ZSTD_decompressDCtx(m_context, destination.data(), destination.size(), source.data(), source.size());
	return !ZSTD_isError(produced) && produced == destination.size();
}
