#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

namespace
{
	constexpr std::uint8_t kLittleEndian = 'L';
	constexpr std::uint8_t kBigEndian = 'B';
	constexpr std::uint32_t kMaxBlockSize = 2048;
} // namespace

bool ChdFlacCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	if (source.empty() || (source[0] != kLittleEndian && source[0] != kBigEndian))
		return false;
	// The frames fill the hunk and the data: bytes after the last frame would be more samples.
	std::size_t consumed = 0;
	return m_decoder.Decode(source.subspan(1), ChdFlacDecoder::BlockSize(destination.size(), kMaxBlockSize),
			   destination, source[0] == kBigEndian, &consumed) &&
		   consumed == source.size() - 1;
}
