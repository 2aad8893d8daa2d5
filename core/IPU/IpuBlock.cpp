/*
 * Decodes one coded 8x8 block at a time from the bit stream into the macroblock buffers. Run and
 * level codes are read, scaled by the quantiser matrix and gathered in the shared coefficient
 * array, which then goes through the inverse DCT. When input runs dry a decoder returns false; the
 * caller repeats the call with the same IpuBlockPosition, and that position plus the coefficients
 * gathered so far let the block go on where it stopped. A new block needs a position with
 * scanPosition 0 and nothing pending.
 */
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Bits made available at each suspension point: enough for the longest read that follows it
	// (a DC size code and its differential; a coefficient code; an MPEG-1 escape's fields), so
	// that a resumed block never decodes from a buffer that ran dry.
	constexpr std::uint32_t SUSPENSION_FILL_BITS = 32;
	// Twelve or more leading zeros end a block.
	constexpr std::uint32_t INVALID_PREFIX_LIMIT = 0x00100000u;
	constexpr std::int32_t COEFFICIENT_MIN = -2048;
	constexpr std::int32_t COEFFICIENT_MAX = 2047;
	constexpr std::uint32_t BLOCK_SIZE = 64;
	constexpr std::uint32_t CHROMA_BLOCK_CB = 5;
	constexpr std::uint32_t LUMA_SAMPLES = 256;

	// Pending-entry flag bits beside the table value.
	constexpr std::uint32_t ENTRY_ESCAPE = 1u << 16;
	// Both flags lie above bit 15, so the 0xffff mask in DecodeCoefficients strips them before the
	// level is taken.
	constexpr std::uint32_t ENTRY_FIRST = 1u << 17;

	std::int32_t Saturate(std::int64_t value)
	{
		return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, COEFFICIENT_MIN, COEFFICIENT_MAX));
	}

	const std::uint8_t* Scan() { return IpuDecoderState.alternateScan ? IpuAlternateScan : IpuZigzagScan; }

	// The scan table turns the position into a raster index, whose row and column are then
	// permuted separately for the inverse DCT. Raster 10, for example, is row 1, column 2.
	void StoreCoefficient(std::uint32_t scanPosition, std::int32_t value)
	{
		const std::uint32_t raster = Scan()[scanPosition];
		const std::uint32_t index = IPU_COEFFICIENT_PERMUTATION[raster >> 3] * 8 + IPU_COEFFICIENT_PERMUTATION[raster & 7];
		IpuDecoderState.coefficients[index] = static_cast<std::int16_t>(value);
	}

	// Where block n's first sample goes and the distance between its rows.
	struct Placement
	{
		std::uint32_t offset;
		std::uint32_t stride;
	};

	// Blocks count from 1: 1-4 are luminance, 5 and 6 chrominance at offsets 256 and 320. Block 4
	// starts at 136 with rows 16 apart, or, with interlaced DCT, at 24 with rows 32 apart, so that
	// its lines fall on every other row of the macroblock.
	Placement PlaceBlock(std::uint32_t block)
	{
		if (block >= CHROMA_BLOCK_CB)
			return {LUMA_SAMPLES + (block - CHROMA_BLOCK_CB) * BLOCK_SIZE, 8};
		const std::uint32_t index = block - 1;
		const std::uint32_t column = (index & 1) * 8;
		if (IpuDecoderState.macroblockModes & DCT_TYPE_INTERLACED)
			return {(index >> 1) * 16 + column, 32};
		return {(index >> 1) * 128 + column, 16};
	}

	void FinishBlock(std::uint32_t block, bool intra)
	{
		alignas(16) std::int16_t samples[BLOCK_SIZE];
		IpuInverseDct(IpuDecoderState.coefficients, samples);
		const Placement place = PlaceBlock(block);
		for (std::uint32_t y = 0; y < 8; y++)
		{
			for (std::uint32_t x = 0; x < 8; x++)
			{
				const std::uint32_t at = place.offset + y * place.stride + x;
				// Intra samples are final pixels and are clamped to a byte; the others are signed
				// differences and keep 16 bits.
				if (intra)
					IpuDecoderState.raw8[at] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(samples[y * 8 + x], 0, 255));
				else
					IpuDecoderState.raw16[at] = samples[y * 8 + x];
			}
		}
		// Only coded coefficients are ever stored, so leftovers from this block would leak into
		// the next one.
		std::memset(IpuDecoderState.coefficients, 0, sizeof(IpuDecoderState.coefficients));
	}

	// An escape's run and signed level; the MPEG-1 form takes 8 or 16 bits of level.
	void ReadEscape(std::uint32_t& run, std::int32_t& level)
	{
		run = IpuBits::GetBits(6);
		if (!IpuDecoderState.mpeg1)
		{
			// The shift up by 20 puts bit 11 in the sign position and the shift back copies it
			// down: 0xFFF becomes -1.
			level = static_cast<std::int32_t>(IpuBits::GetBits(12) << 20) >> 20;
			return;
		}
		// A first byte of 0 or -128 announces a second one for larger levels: 0x00 0x90 gives 144,
		// 0x80 0x70 gives 112 - 256 = -144.
		level = static_cast<std::int8_t>(IpuBits::GetBits(8));
		if (level == 0)
			level = static_cast<std::int32_t>(IpuBits::GetBits(8));
		else if (level == -128)
			level = static_cast<std::int32_t>(IpuBits::GetBits(8)) - 256;
	}

	std::int32_t DequantiseIntra(std::int32_t level, bool escape, std::int32_t weight)
	{
		const std::int64_t scale = static_cast<std::int64_t>(IpuDecoderState.quantiserScale) * weight;
		if (!escape)
		{
			// Working on the magnitude rounds toward zero. Scale 2, weight 16 and level 3 give 96
			// >> 4 = 6; the MPEG-1 step then makes an even result odd, here 5.
			std::int64_t m = (scale * std::abs(level)) >> 4;
			if (IpuDecoderState.mpeg1)
				m = (m - 1) | 1;
			return Saturate(level < 0 ? -m : m);
		}
		if (!IpuDecoderState.mpeg1)
			return Saturate((scale * level) >> 4);
		const std::int64_t v = scale * level;
		// The shift works on the signed product here, so negative values round down. OR-ing 1
		// already moves a negative even number toward zero (-6 becomes -5), which is why only the
		// others are reduced first.
		std::int64_t m = v >> 4;
		if (v >= 0)
			m -= 1;
		return Saturate(m | 1);
	}

	std::int32_t DequantiseNonIntra(std::int32_t level, bool escape, std::int32_t weight)
	{
		const std::int64_t scale = static_cast<std::int64_t>(IpuDecoderState.quantiserScale) * weight;
		if (!escape)
		{
			// Level 1 with scale 2 and weight 16 gives 3 * 32 >> 5 = 3.
			std::int64_t m = ((2 * std::abs(level) + 1) * scale) >> 5;
			if (IpuDecoderState.mpeg1)
				m = (m - 1) | 1;
			return Saturate(level < 0 ? -m : m);
		}
		const std::int32_t sign = level > 0 ? 1 : (level < 0 ? -1 : 0);
		const std::int64_t v = (2 * level + sign) * scale;
		if (!IpuDecoderState.mpeg1)
			return Saturate(v >> 5);
		std::int64_t m = v / 32;
		// From -31 to -1 the division yields 0, and 0 | 1 would turn a negative value into +1;
		// subtracting first gives -1.
		if (v >= -31)
			m -= 1;
		return Saturate(m | 1);
	}

	// Reads the code of the next coefficient into position.entry; false at the end of the block.
	bool ReadCoefficientCode(IpuBlockPosition& position, const IpuVlcTable& table, bool first)
	{
		const std::uint32_t next = IpuBits::Peek32();
		if (first && (next >> 31))
		{
			// The first coefficient of a non-intra block: '1s' is run 0, level 1.
			IpuBits::Advance(1);
			// The sign bit stays in the stream, to be read by the same step that serves table
			// codes.
			position.entry = static_cast<std::uint32_t>(1u << IPU_DCT_LEVEL_SHIFT) | ENTRY_FIRST;
			return true;
		}
		if (next < INVALID_PREFIX_LIMIT)
			return false;
		const IpuVlcEntry& entry = table.Lookup(next);
		// Length 0 means that no code matched; the block then ends with nothing consumed, while a
		// real end-of-block code is skipped.
		if (entry.length == 0 || entry.value == IPU_DCT_END_OF_BLOCK)
		{
			IpuBits::Advance(entry.length);
			return false;
		}
		IpuBits::Advance(entry.length);
		position.entry = entry.value == IPU_DCT_ESCAPE ? ENTRY_ESCAPE : static_cast<std::uint32_t>(entry.value);
		return true;
	}

	// The AC loop of both block kinds; false when suspended.
	template <bool Intra>
	bool DecodeCoefficients(std::uint32_t block, IpuBlockPosition& position)
	{
		// The second table applies only to intra blocks outside MPEG-1 with intraVlcFormat set.
		const IpuVlcTable& table = Intra && IpuDecoderState.intraVlcFormat && !IpuDecoderState.mpeg1
									   ? IpuVlc::DctCoefficients1()
									   : IpuVlc::DctCoefficients0();
		const std::uint8_t* matrix = Intra ? IpuDecoderState.intraMatrix : IpuDecoderState.nonIntraMatrix;
		if (!Intra && position.scanPosition == 0 && !position.coefficientPending)
			std::memset(IpuDecoderState.coefficients, 0, sizeof(IpuDecoderState.coefficients));
		for (;;)
		{
			if (!position.coefficientPending)
			{
				if (!IpuBits::Fill(SUSPENSION_FILL_BITS))
					return false;
				if (!ReadCoefficientCode(position, table, !Intra && position.scanPosition == 0))
					break;
				// The code is already consumed, so a resumed call must use the saved entry and not
				// read another code.
				position.coefficientPending = 1;
			}
			// The sign or the escape fields come next. The pending flag is cleared only after this
			// fill succeeds, and nothing of them is read before it.
			if (!IpuBits::Fill(SUSPENSION_FILL_BITS))
				return false;
			position.coefficientPending = 0;

			std::uint32_t run;
			std::int32_t level;
			const bool escape = (position.entry & ENTRY_ESCAPE) != 0;
			if (escape)
			{
				ReadEscape(run, level);
			}
			else
			{
				run = position.entry & IPU_DCT_RUN_MASK;
				level = static_cast<std::int32_t>((position.entry & 0xffff) >> IPU_DCT_LEVEL_SHIFT);
				if (IpuBits::GetBits(1))
					level = -level;
			}
			const std::uint32_t i = position.scanPosition + run;
			// A run past the last position ends the block with what it has: position 60 with run 5
			// would be 65.
			if (i >= BLOCK_SIZE)
				break;
			// The matrix is indexed by scan position, not by raster position.
			const std::int32_t weight = matrix[i];
			StoreCoefficient(i, Intra ? DequantiseIntra(level, escape, weight) : DequantiseNonIntra(level, escape, weight));
			position.scanPosition = i + 1;
		}
		FinishBlock(block, Intra);
		return true;
	}
} // namespace

void IpuBlocks::ResetDcPredictors()
{
	// Precisions 0 to 3 give 128, 256, 512 and 1024, the middle of each DC range.
	const std::int16_t value = static_cast<std::int16_t>(128 << (IpuDecoderState.intraDcPrecision & 3));
	for (std::int16_t& predictor : IpuDecoderState.dcPredictors)
		predictor = value;
}

bool IpuBlocks::DecodeIntra(std::uint32_t block, IpuBlockPosition& position)
{
	if (position.scanPosition == 0)
	{
		// A command that abandoned a block may have left coefficients behind.
		std::memset(IpuDecoderState.coefficients, 0, sizeof(IpuDecoderState.coefficients));
		position.dcPending = 1;
		if (!IpuBits::Fill(SUSPENSION_FILL_BITS))
			return false;
		const bool luminance = block < CHROMA_BLOCK_CB;
		const IpuVlcTable& table = luminance ? IpuVlc::DcSizeLuminance() : IpuVlc::DcSizeChrominance();
		const IpuVlcEntry& entry = table.Lookup(IpuBits::Peek32());
		IpuBits::Advance(entry.length);
		std::int32_t differential = 0;
		const std::uint32_t size = static_cast<std::uint32_t>(entry.value);
		// Size 0 has no differential bits and would make the shift below negative; an unmatched
		// code also leaves the predictor as it is.
		if (entry.length != 0 && size != 0)
		{
			const std::uint32_t bits = IpuBits::GetBits(size);
			// A leading 1 means a positive number. With size 3, 101 is 5 and 010 is 2 - 7 = -5.
			differential = (bits >> (size - 1)) ? static_cast<std::int32_t>(bits)
												: static_cast<std::int32_t>(bits) - static_cast<std::int32_t>((1u << size) - 1);
		}
		// Luminance blocks share predictor 0; blocks 5 and 6 use 1 and 2.
		std::int16_t& predictor = IpuDecoderState.dcPredictors[luminance ? 0 : block - 4];
		predictor = static_cast<std::int16_t>(predictor + differential);
		// Brings every precision to the same scale: at precision 0 a predictor of 128 becomes
		// 1024.
		const std::int32_t shift = 3 - std::min(IpuDecoderState.intraDcPrecision & 3, 3);
		IpuDecoderState.coefficients[0] = static_cast<std::int16_t>(predictor * (1 << shift));
		position.dcPending = 0;
		// Marks the DC as done, so a resumed call does not add the differential to the predictor
		// twice.
		position.scanPosition = 1;
	}
	return DecodeCoefficients<true>(block, position);
}

bool IpuBlocks::DecodeNonIntra(std::uint32_t block, IpuBlockPosition& position)
{
	return DecodeCoefficients<false>(block, position);
}

// Intra blocks land in raw8 and the others in raw16; this gives intra samples the 16-bit form at
// the same indices.
void IpuBlocks::WidenRaw8()
{
	for (std::uint32_t i = 0; i < sizeof(IpuDecoderState.raw8); i++)
		IpuDecoderState.raw16[i] = IpuDecoderState.raw8[i];
}
