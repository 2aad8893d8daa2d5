#pragma once

#include <cstdint>

// The MPEG decoding core the command worker drives: the macroblock-level codes, the 8 x 8
// blocks with their dequantisation and inverse DCT, and their placement into the RAW8 and RAW16
// macroblocks of the decoder record (IpuState.h). Everything reads the stream through IpuBits.

// Results of the header codes as the VLC decode command returns them.
namespace IpuCodes
{
	// Table B-1: the increment 1-33 (0x22 stuffing, 0x23 escape) in bits 0-15, the code length
	// in bits 16+; 0 with nothing consumed for a prefix with no code, and for stuffing outside
	// MPEG-1.
	std::uint32_t DecodeMacroblockAddressIncrement();
	// macroblock_type for the decoder's picture coding type, with its motion-type and dct_type
	// bits: the flag word (MACROBLOCK_*), plus the code length in bits 16+ for B and D pictures.
	std::uint32_t DecodeMacroblockType();
	// Table B-9: the 6-bit pattern, block 1 in bit 5.
	std::uint32_t DecodeCodedBlockPattern();
	// Table B-10: the signed motion code OR'ed with the code length (without the sign) << 16.
	std::uint32_t DecodeMotionCode();
	// Table B-11: -1, 0 or +1 OR'ed with the length << 16.
	std::uint32_t DecodeDmVector();
	// The quantiser scale of a 5-bit quantiser_scale_code under the decoder's scale type.
	std::int32_t QuantiserScale(std::uint32_t code, bool nonLinear);

	// Table B-1 under the bit pointer without consuming anything: the increment (1-33, 34
	// stuffing, 35 escape) and the code length; length 0 for a prefix that is not a code.
	struct AddressIncrement
	{
		std::uint32_t value;
		std::uint32_t length;
	};
	AddressIncrement PeekMacroblockAddressIncrement();
	inline constexpr std::uint32_t ADDRESS_STUFFING = 0x22;
	inline constexpr std::uint32_t ADDRESS_ESCAPE = 0x23;
} // namespace IpuCodes

// Where a block stopped when its input ran dry; zeroed before each block.
struct IpuBlockPosition
{
	// Stopped before the DC size code (intra blocks).
	std::uint32_t dcPending;
	// The next scan position; 0 before the DC (intra) or the first coefficient (non-intra).
	std::uint32_t scanPosition;
	// A coefficient code was read; `entry` holds it until its sign or escape fields come.
	std::uint32_t coefficientPending;
	std::uint32_t entry;
};

namespace IpuBlocks
{
	// Decodes block 1-6 into the coefficient block, dequantises it and, at its end, runs the
	// inverse DCT and places the samples: intra blocks into RAW8, non-intra into RAW16. False when
	// the input ran dry at a suspension point; called again with the same position it goes on.
	bool DecodeIntra(std::uint32_t block, IpuBlockPosition& position);
	bool DecodeNonIntra(std::uint32_t block, IpuBlockPosition& position);
	// Copies RAW8 into RAW16, zero-extended.
	void WidenRaw8();
	// Resets the DC predictors to 128 << intra DC precision.
	void ResetDcPredictors();
} // namespace IpuBlocks

// The inverse DCT of a coefficient block in the decoder's permuted order (frequency (v, u) at
// row p(v), column p(u), p = 0, 4, 1, 5, 2, 6, 3, 7) into 64 spatial samples, rows first.
void IpuInverseDct(const std::int16_t* coefficients, std::int16_t* samples);
// Where frequency k of a row or column is stored.
inline constexpr std::uint8_t IPU_COEFFICIENT_PERMUTATION[8] = {0, 4, 1, 5, 2, 6, 3, 7};
