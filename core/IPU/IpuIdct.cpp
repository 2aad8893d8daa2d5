/*
 * Turns an 8 x 8 block of permuted frequency coefficients into spatial samples in two passes. Each
 * row is put back in frequency order, run through Butterfly and shifted by 8 into a local array,
 * whose columns then take the same path with a shift of 17. The whole input is read before the
 * first sample is written. Rounding, wrapping and truncation shape the result, so an algebraically
 * equal rearrangement can change samples.
 */
#include "core/IPU/IpuMpeg.h"

#include <algorithm>

namespace
{
	// 2048 x sqrt(2) x cos(k pi / 16).
	constexpr std::int64_t W1 = 2841;
	constexpr std::int64_t W2 = 2676;
	constexpr std::int64_t W3 = 2408;
	constexpr std::int64_t W5 = 1609;
	constexpr std::int64_t W6 = 1108;
	constexpr std::int64_t W7 = 565;
	constexpr std::int32_t ROW_ROUND = 128;
	constexpr std::int32_t COLUMN_ROUND = 65536;
	constexpr std::int64_t SQRT_HALF_256 = 181;

	// The arithmetic is 32-bit and wraps. Sums and products wrap alike whether taken at every
	// step or once, so the values run in 64 bits and wrap only before each shift.
	std::int64_t Wrap(std::int64_t value)
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
	}

	// F holds a row's or column's eight coefficients in frequency order; out the eight results
	// before the final shift, wrapped to 32 bits.
	template <bool Column>
	void Butterfly(const std::int32_t* F, std::int32_t* out)
	{
		// The rounding term is half the final divisor, 128 for >> 8 and 65536 for >> 17; added to
		// F[0], it reaches all eight outputs.
		std::int64_t x0 = (static_cast<std::int64_t>(F[0]) << 11) + (Column ? COLUMN_ROUND : ROW_ROUND);
		std::int64_t x1 = static_cast<std::int64_t>(F[4]) << 11;
		std::int64_t x2 = F[6];
		std::int64_t x3 = F[2];
		std::int64_t x4 = F[1];
		std::int64_t x5 = F[7];
		std::int64_t x6 = F[5];
		std::int64_t x7 = F[3];

		// Three multiplications do the work of four: x4 becomes W1 * F[1] + W7 * F[7], x5 becomes
		// W7 * F[1] - W1 * F[7].
		std::int64_t x8 = W7 * (x4 + x5);
		x4 = x8 + (W1 - W7) * x4;
		x5 = x8 - (W1 + W7) * x5;
		x8 = W3 * (x6 + x7);
		x6 = x8 - (W3 - W5) * x6;
		x7 = x8 - (W3 + W5) * x7;

		x8 = x0 + x1;
		x0 -= x1;
		x1 = W6 * (x3 + x2);
		x2 = x1 - (W2 + W6) * x2;
		x3 = x1 + (W2 - W6) * x3;
		x1 = x4 + x6;
		x4 -= x6;
		x6 = x5 + x7;
		x5 -= x7;

		x7 = x8 + x3;
		x8 -= x3;
		x3 = x0 + x2;
		x0 -= x2;
		if constexpr (Column)
		{
			// 181 / 256 approximates 1 / sqrt(2). Columns drop eight bits before multiplying, rows
			// after, and the two orders truncate and wrap differently.
			x2 = SQRT_HALF_256 * ((Wrap(x4) >> 8) + (Wrap(x5) >> 8));
			x4 = SQRT_HALF_256 * ((Wrap(x4) >> 8) - (Wrap(x5) >> 8));
		}
		else
		{
			x2 = Wrap(SQRT_HALF_256 * (x4 + x5)) >> 8;
			x4 = Wrap(SQRT_HALF_256 * (x4 - x5)) >> 8;
		}

		out[0] = static_cast<std::int32_t>(Wrap(x7 + x1));
		out[1] = static_cast<std::int32_t>(Wrap(x3 + x2));
		out[2] = static_cast<std::int32_t>(Wrap(x0 + x4));
		out[3] = static_cast<std::int32_t>(Wrap(x8 + x6));
		out[4] = static_cast<std::int32_t>(Wrap(x8 - x6));
		out[5] = static_cast<std::int32_t>(Wrap(x0 - x4));
		out[6] = static_cast<std::int32_t>(Wrap(x3 - x2));
		out[7] = static_cast<std::int32_t>(Wrap(x7 - x1));
	}
} // namespace

void IpuInverseDct(const std::int16_t* coefficients, std::int16_t* samples)
{
	std::int32_t rows[64];
	for (std::uint32_t v = 0; v < 8; v++)
	{
		const std::int16_t* stored = coefficients + IPU_COEFFICIENT_PERMUTATION[v] * 8;
		std::int32_t F[8];
		for (std::uint32_t u = 0; u < 8; u++)
			F[u] = stored[IPU_COEFFICIENT_PERMUTATION[u]];
		std::int32_t* row = rows + v * 8;
		if ((F[1] | F[2] | F[3] | F[4] | F[5] | F[6] | F[7]) == 0)
		{
			// Same result as the butterfly: (F[0] * 2048 + 128) >> 8 is exactly F[0] * 8.
			std::fill(row, row + 8, static_cast<std::int16_t>(F[0] * 8));
			continue;
		}
		std::int32_t out[8];
		Butterfly<false>(F, out);
		for (std::uint32_t x = 0; x < 8; x++)
			row[x] = static_cast<std::int16_t>(out[x] >> 8);
	}
	// A lone DC of 64 leaves 512 across row 0, and each column gives (512 * 2048 + 65536) >> 17 =
	// 8.
	for (std::uint32_t x = 0; x < 8; x++)
	{
		std::int32_t F[8];
		for (std::uint32_t v = 0; v < 8; v++)
			F[v] = rows[v * 8 + x];
		std::int32_t out[8];
		Butterfly<true>(F, out);
		for (std::uint32_t y = 0; y < 8; y++)
			samples[y * 8 + x] = static_cast<std::int16_t>(std::clamp(out[y] >> 17, -32768, 32767));
	}
}
