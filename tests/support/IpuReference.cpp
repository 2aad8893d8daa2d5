/*
 * Computes, one value at a time, the results a test can hold against the IPU: dequantised
 * coefficients, inverse DCT blocks, and pixels through colour conversion, thresholds, RGB16
 * packing and VQ lookup. The functions are pure and share no state, so each stage can be checked
 * alone or its output fed to the next. Rounding, wrapping and clamping happen at fixed points, and
 * moving one changes the low bits of the result. InverseDctExact is the exception: it works in
 * doubles and rounds nothing to integers.
 */
#include "IpuReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvex::test::IpuReference
{
	namespace
	{
		std::int32_t Clamp12(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -2048, 2047)); }

		// 32-bit two's-complement wrap of a wider value.
		std::int64_t W32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

		// One 8-point pass: in frequency order, the results before the final shift.
		void Pass(const std::int64_t* f, std::int64_t* out, bool column)
		{
			// Each ck is 2048 * sqrt(2) * cos(k * pi / 16), rounded; c4 would be 2048 itself,
			// which is the shift by 11 in the even part.
			const std::int64_t c1 = 2841, c2 = 2676, c3 = 2408, c5 = 1609, c6 = 1108, c7 = 565;
			// Odd part.
			const std::int64_t a4 = c7 * (f[1] + f[7]) + (c1 - c7) * f[1];
			const std::int64_t a5 = c7 * (f[1] + f[7]) - (c1 + c7) * f[7];
			// Sharing a product saves multiplications. Multiplied out, a4 = c1*f1 + c7*f7, a5 =
			// c7*f1 - c1*f7, a6 = c3*f3 + c5*f5 and a7 = c3*f5 - c5*f3.
			const std::int64_t a6 = c3 * (f[5] + f[3]) - (c3 - c5) * f[5];
			const std::int64_t a7 = c3 * (f[5] + f[3]) - (c3 + c5) * f[3];
			const std::int64_t b1 = a4 + a6, b4 = a4 - a6, b6 = a5 + a7, b5 = a5 - a7;
			// Even part.
			const std::int64_t e0 = (f[0] << 11) + (column ? 65536 : 128);
			// The constant added to e0 is half of the caller's final shift, 128 for >> 8 and 65536
			// for >> 17, and reaches all eight outputs through s and d.
			const std::int64_t e1 = f[4] << 11;
			const std::int64_t s = e0 + e1, d = e0 - e1;
			const std::int64_t m = c6 * (f[2] + f[6]);
			const std::int64_t g2 = m - (c2 + c6) * f[6];
			const std::int64_t g3 = m + (c2 - c6) * f[2];
			const std::int64_t t7 = s + g3, t8 = s - g3, t3 = d + g2, t0 = d - g2;
			// 181 / 256 approximates 1 / sqrt(2). Columns drop eight bits before multiplying, rows
			// after, and the results differ: b4 = 200, b5 = 100 gives r2 = 212 in a row but 0 in a
			// column.
			std::int64_t r2, r4;
			if (column)
			{
				r2 = 181 * ((W32(b4) >> 8) + (W32(b5) >> 8));
				r4 = 181 * ((W32(b4) >> 8) - (W32(b5) >> 8));
			}
			else
			{
				r2 = W32(181 * (b4 + b5)) >> 8;
				r4 = W32(181 * (b4 - b5)) >> 8;
			}
			// Outputs i and 7 - i share their even term and take the odd term with opposite signs.
			const std::int64_t results[8] = {t7 + b1, t3 + r2, t0 + r4, t8 + b6, t8 - b6, t0 - r4, t3 - r2, t7 - b1};
			for (int i = 0; i < 8; i++)
				out[i] = W32(results[i]);
		}
	} // namespace

	std::int32_t DequantiseIntra(std::int32_t level, CodeForm form, bool mpeg1, std::int32_t scale, std::int32_t weight)
	{
		const std::int64_t qw = static_cast<std::int64_t>(scale) * weight;
		switch (form)
		{
			case CodeForm::Table:
			{
				// Works on the magnitude, so it rounds towards zero: level -1 with qw 24 gives -1.
				// In MPEG-1 form an even magnitude drops to the odd one below, 6 to 5.
				std::int64_t m = (qw * std::abs(level)) >> 4;
				if (mpeg1)
					m = (m - 1) | 1;
				return Clamp12(level < 0 ? -m : m);
			}
			case CodeForm::Mpeg2Escape:
				// Shifts the signed product, so negatives round down: level -1 with qw 24 gives
				// -2, not the table form's -1.
				return Clamp12((qw * level) >> 4);
			case CodeForm::Mpeg1Escape:
			default:
			{
				const std::int64_t v = qw * level;
				// Makes the result odd, moving even quotients towards zero: v = 96 gives 5 and v =
				// -96 gives -5.
				return Clamp12(((v >> 4) - (v >= 0 ? 1 : 0)) | 1);
			}
		}
	}

	std::int32_t DequantiseNonIntra(std::int32_t level, CodeForm form, bool mpeg1, std::int32_t scale, std::int32_t weight)
	{
		const std::int64_t qw = static_cast<std::int64_t>(scale) * weight;
		const std::int64_t sign = (level > 0) - (level < 0);
		switch (form)
		{
			case CodeForm::Table:
			{
				std::int64_t m = ((2 * std::abs(level) + 1) * qw) >> 5;
				if (mpeg1)
					m = (m - 1) | 1;
				return Clamp12(level < 0 ? -m : m);
			}
			case CodeForm::Mpeg2Escape:
				return Clamp12(((2 * level + sign) * qw) >> 5);
			case CodeForm::Mpeg1Escape:
			default:
			{
				const std::int64_t v = (2 * level + sign) * qw;
				// The division truncates, so v from -31 to -1 gives quotient 0; taking 1 off there
				// too keeps the sign, as v = -20 gives -1 where 0 | 1 would give +1.
				return Clamp12((v / 32 - (v >= -31 ? 1 : 0)) | 1);
			}
		}
	}

	void InverseDct(const std::int16_t* natural, std::int16_t* samples)
	{
		std::int16_t rows[64];
		for (int v = 0; v < 8; v++)
		{
			std::int64_t f[8], out[8];
			bool ac = false;
			for (int u = 0; u < 8; u++)
			{
				f[u] = natural[v * 8 + u];
				ac |= u > 0 && f[u] != 0;
			}
			// A row with only its first coefficient set comes out the same from the full pass:
			// ((f0 << 11) + 128) >> 8 is exactly f0 * 8.
			if (!ac)
			{
				for (int x = 0; x < 8; x++)
					rows[v * 8 + x] = static_cast<std::int16_t>(f[0] * 8);
				continue;
			}
			Pass(f, out, false);
			for (int x = 0; x < 8; x++)
				rows[v * 8 + x] = static_cast<std::int16_t>(out[x] >> 8);
		}
		for (int x = 0; x < 8; x++)
		{
			std::int64_t f[8], out[8];
			for (int v = 0; v < 8; v++)
				f[v] = rows[v * 8 + x];
			Pass(f, out, true);
			// Shift 17 removes the scale of both passes. A lone first coefficient of 64 becomes
			// 512 after the rows and 8 in every sample, as in InverseDctExact.
			for (int y = 0; y < 8; y++)
				samples[y * 8 + x] = static_cast<std::int16_t>(std::clamp<std::int64_t>(out[y] >> 17, -32768, 32767));
		}
	}

	void InverseDctExact(const std::int16_t* natural, double* samples)
	{
		const double pi = std::acos(-1.0);
		for (int y = 0; y < 8; y++)
		{
			for (int x = 0; x < 8; x++)
			{
				double sum = 0;
				for (int v = 0; v < 8; v++)
				{
					for (int u = 0; u < 8; u++)
					{
						const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
						const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
						sum += cu * cv * natural[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
					}
				}
				samples[y * 8 + x] = sum / 4;
			}
		}
	}

	std::uint32_t YuvToRgba(std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
	{
		// Fixed point at 2 x 256: the luma and chroma products floored, the sums halved with
		// rounding and clamped to a byte.
		const auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
		// Luma below 16 counts as 16. With neutral chroma, y = 235 gives 219 * 596 / 256 = 509,
		// and the halving in channel turns that into 255.
		const std::int64_t luma = floor_div(static_cast<std::int64_t>(std::max(y - 16, 0)) * 596, 256);
		const std::int64_t ccb = (cb - 128) * 256, ccr = (cr - 128) * 256;
		const std::int64_t rc = floor_div(ccr * 816, 65536);
		// The two products are floored separately, which can come out one lower than flooring
		// their sum.
		const std::int64_t gc = std::clamp<std::int64_t>(floor_div(ccr * -416, 65536) + floor_div(ccb * -200, 65536), -32768, 32767);
		const std::int64_t bc = floor_div(ccb * 1032, 65536);
		const auto channel = [&](std::int64_t c) {
			const std::int64_t sum = std::clamp<std::int64_t>(luma + c, -32768, 32767);
			return static_cast<std::uint32_t>(std::clamp<std::int64_t>(floor_div(sum + 1, 2), 0, 255));
		};
		return channel(rc) | (channel(gc) << 8) | (channel(bc) << 16) | (0x80u << 24);
	}

	std::uint32_t Threshold(std::uint32_t pixel, std::uint32_t th0, std::uint32_t th1)
	{
		const std::uint32_t r = pixel & 0xff, g = (pixel >> 8) & 0xff, b = (pixel >> 16) & 0xff;
		const std::uint32_t top = std::max({r, g, b});
		// The brightest channel decides. With th0 = 16 and th1 = 32, a top of 10 clears the pixel,
		// 20 sets alpha to 0x40 and 40 leaves it unchanged.
		if (th0 != 0 && top < th0)
			return 0;
		if (top < th1)
			return (pixel & 0xffffff) | 0x40000000u;
		return pixel;
	}

	std::uint16_t ToRgb16(std::uint32_t pixel, int row, int column, bool dither)
	{
		static const int matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
		// Bit 15 is set only for alpha 0x40, the mark Threshold leaves, so the thresholds have to
		// be applied first.
		std::uint32_t out = (pixel >> 24) == 0x40 ? 0x8000 : 0;
		for (int channel = 0; channel < 3; channel++)
		{
			int v = static_cast<int>((pixel >> (8 * channel)) & 0xff);
			// Added before the low three bits are cut: 130 at row 0, column 0 becomes 126 and
			// packs as 15 instead of 16.
			if (dither)
				v = std::clamp(v + matrix[row & 3][column & 3], 0, 255);
			out |= static_cast<std::uint32_t>(v >> 3) << (5 * channel);
		}
		return static_cast<std::uint16_t>(out);
	}

	std::uint32_t NearestVq(std::uint16_t pixel, const std::uint16_t* table)
	{
		std::uint32_t best = 0;
		// Above the largest possible distance, 3 * 31 * 31 = 2883, so entry 0 is always taken
		// first. Bit 15 plays no part in the distance.
		int best_distance = 1 << 30;
		for (std::uint32_t i = 0; i < 16; i++)
		{
			int distance = 0;
			for (int shift : {0, 5, 10})
			{
				const int d = ((pixel >> shift) & 31) - ((table[i] >> shift) & 31);
				distance += d * d;
			}
			if (distance < best_distance)
				best_distance = distance, best = i;
		}
		return best;
	}
} // namespace kvex::test::IpuReference
