// Random bytes as an MPEG bit stream through every header code and both block decoders, fed to
// the IPU's input FIFO in pieces the input chooses, so that blocks suspend and resume anywhere.
//
// Input: one byte of control fields (MPEG-1, intra VLC format, alternate scan, field DCT, DC
// precision), one byte of piece-size seed, then the stream.

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
	class Feed
	{
	public:
		Feed(const std::uint8_t* data, std::size_t size, std::uint8_t seed) : m_data(data), m_size(size), m_state(seed | 1u) {}

		// Pushes a piece of 1-8 quadwords; false once the stream is used up.
		bool Push()
		{
			if (m_at >= m_size)
				return false;
			m_state = m_state * 1103515245u + 12345u;
			const std::uint32_t pieces = 1 + ((m_state >> 16) % 8);
			for (std::uint32_t i = 0; i < pieces && m_at < m_size; i++)
			{
				std::uint8_t quadword[16] = {};
				const std::size_t n = std::min<std::size_t>(16, m_size - m_at);
				std::memcpy(quadword, m_data + m_at, n);
				if (IpuInputFifo::Write(quadword, 1) == 0)
					break;
				m_at += n;
			}
			return true;
		}

	private:
		const std::uint8_t* m_data;
		std::size_t m_size;
		std::size_t m_at = 0;
		std::uint32_t m_state;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	IpuResetState();
	const std::uint8_t fields = data[0];
	IpuDecoder& d = IpuDecoderState;
	d.mpeg1 = fields & 1;
	d.intraVlcFormat = (fields >> 1) & 1;
	d.alternateScan = (fields >> 2) & 1;
	d.macroblockModes = (fields & 8) ? DCT_TYPE_INTERLACED : 0;
	d.intraDcPrecision = (fields >> 4) % 3;
	d.frameOnlyDct = (fields >> 6) & 1;
	d.quantiserScaleType = fields >> 7;
	d.quantiserScale = IpuCodes::QuantiserScale(fields, d.quantiserScaleType != 0);
	for (int i = 0; i < 64; i++)
	{
		d.intraMatrix[i] = static_cast<std::uint8_t>(i * 7 + 1);
		d.nonIntraMatrix[i] = static_cast<std::uint8_t>(255 - i);
	}
	IpuBlocks::ResetDcPredictors();
	Feed feed(data + 2, size - 2, data[1]);
	feed.Push();

	// Each round: every header code, then a macroblock's six blocks of one kind.
	for (int round = 0; round < 64; round++)
	{
		if (!IpuBits::Fill(32) && !feed.Push())
			break;
		d.pictureCodingType = 1 + round % 5;
		IpuCodes::DecodeMacroblockAddressIncrement();
		IpuCodes::DecodeMacroblockType();
		IpuCodes::DecodeCodedBlockPattern();
		IpuCodes::DecodeMotionCode();
		IpuCodes::DecodeDmVector();
		const bool intra = round % 2 == 0;
		bool ended = false;
		for (std::uint32_t block = 1; block <= 6 && !ended; block++)
		{
			IpuBlockPosition position = {};
			while (!(intra ? IpuBlocks::DecodeIntra(block, position) : IpuBlocks::DecodeNonIntra(block, position)))
			{
				if (!feed.Push())
				{
					ended = true;
					break;
				}
			}
		}
		if (ended)
			break;
		if (intra)
			IpuBlocks::WidenRaw8();
	}
	return 0;
}
