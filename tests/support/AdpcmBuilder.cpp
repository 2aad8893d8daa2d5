/*
 * Encodes PCM into sound RAM by exhaustive search and reads it back. A block is eight words: a
 * header, then seven words of four nibbles, one nibble per sample. Encode tries the shifts and
 * filters through Try, writes the winner with WriteBlock and carries its last two samples into the
 * next block. Decode goes through the same Predict and Reconstruct, so both sides follow the same
 * arithmetic.
 */
#include "AdpcmBuilder.h"

#include "core/SPU2/Spu2Core.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvex::test
{
	namespace
	{
		// Weights of the previous sample and the one before it, in 64ths.
		constexpr int Coefficients[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

		int Predict(int filter, int p1, int p2)
		{
			// Adding 32 rounds to the nearest: filter 1 with p1 = 100 gives 6032 >> 6 = 94.
			return (Coefficients[filter][0] * p1 + Coefficients[filter][1] * p2 + 32) >> 6;
		}

		int Reconstruct(int nibble, int shift, int predicted)
		{
			// Nibbles are two's complement, so 9 means -7; at shift 4 that becomes -28672 >> 4 =
			// -1792 before the prediction is added.
			const int signedNibble = (nibble & 8) ? nibble - 16 : nibble;
			// The decoder shifts the nibble into the top of a word and back by shift + 16.
			const int value = (signedNibble * 4096) >> shift;
			return std::clamp(value + predicted, -32768, 32767);
		}

		struct Trial
		{
			double error = 0.0;
			std::array<std::uint8_t, 28> nibbles{};
			int p1 = 0;
			int p2 = 0;
		};

		// Picks the closest nibble sample by sample. The reconstructed value, not the source
		// sample, feeds the next prediction, because that is all a decoder has; errors therefore
		// don't drift apart unnoticed.
		Trial Try(const std::int16_t* pcm, int shift, int filter, int p1, int p2)
		{
			Trial t;
			for (int i = 0; i < 28; i++)
			{
				const int predicted = Predict(filter, p1, p2);
				int best = 0;
				int bestValue = 0;
				long long bestError = std::numeric_limits<long long>::max();
				for (int n = 0; n < 16; n++)
				{
					const int value = Reconstruct(n, shift, predicted);
					const long long e = static_cast<long long>(value - pcm[i]) * (value - pcm[i]);
					if (e < bestError)
					{
						bestError = e;
						best = n;
						bestValue = value;
					}
				}
				t.nibbles[i] = static_cast<std::uint8_t>(best);
				t.error += static_cast<double>(bestError);
				p2 = p1;
				p1 = bestValue;
			}
			t.p1 = p1;
			t.p2 = p2;
			return t;
		}
	} // namespace

	void AdpcmBuilder::WriteBlock(std::uint32_t address, std::uint8_t shift, std::uint8_t filter, std::uint8_t flags,
		const std::array<std::uint8_t, 28>& nibbles)
	{
		// Drops the low three bits and keeps 20 bits of address: 0x1234D becomes 0x12348.
		const std::uint32_t base = address & 0xFFFF8;
		// Shift 5, filter 2 and flags 4 give 0x0425.
		Spu2SoundRam[base] = static_cast<std::uint16_t>((shift & 0xF) | ((filter & 0xF) << 4) | (flags << 8));
		for (std::uint32_t w = 0; w < 7; w++)
		{
			std::uint16_t word = 0;
			for (std::uint32_t n = 0; n < 4; n++)
				word |= static_cast<std::uint16_t>((nibbles[w * 4 + n] & 0xF) << (n * 4));
			Spu2SoundRam[(base + 1 + w) & Spu2AddressMask] = word;
		}
	}

	std::uint32_t AdpcmBuilder::Encode(std::uint32_t address, const std::vector<std::int16_t>& pcm, std::uint8_t lastFlags)
	{
		// Rounds up: 29 samples take two blocks. Empty input gives zero blocks and writes nothing.
		const std::uint32_t blocks = static_cast<std::uint32_t>((pcm.size() + 27) / 28);
		std::vector<std::int16_t> padded(pcm);
		padded.resize(static_cast<std::size_t>(blocks) * 28, 0);
		int p1 = 0;
		int p2 = 0;
		for (std::uint32_t b = 0; b < blocks; b++)
		{
			Trial best;
			best.error = std::numeric_limits<double>::max();
			int bestShift = 0;
			int bestFilter = 0;
			for (int filter = 0; filter < 5; filter++)
			{
				// At shift 12 one nibble step is 4096 >> 12 = 1, the finest there is.
				for (int shift = 0; shift <= 12; shift++)
				{
					const Trial t = Try(&padded[b * 28], shift, filter, p1, p2);
					if (t.error < best.error)
					{
						best = t;
						bestShift = shift;
						bestFilter = filter;
					}
				}
			}
			// A waveform of a single block is both first and last, so it gets LoopStart and
			// lastFlags together.
			std::uint8_t flags = (b == 0) ? LoopStart : 0;
			if (b + 1 == blocks)
				flags |= lastFlags;
			WriteBlock(address + b * 8, static_cast<std::uint8_t>(bestShift), static_cast<std::uint8_t>(bestFilter), flags,
				best.nibbles);
			p1 = best.p1;
			p2 = best.p2;
		}
		return blocks;
	}

	std::vector<std::int16_t> AdpcmBuilder::Decode(std::uint32_t address, std::uint32_t blocks)
	{
		std::vector<std::int16_t> out;
		int p1 = 0;
		int p2 = 0;
		for (std::uint32_t b = 0; b < blocks; b++)
		{
			const std::uint32_t base = (address + b * 8) & 0xFFFF8;
			const std::uint16_t header = Spu2SoundRam[base];
			const int shift = header & 0xF;
			// Filter numbers above 4 count as filter 0: 7 is cut to 5, and 5 % 5 is 0.
			const int filter = std::min((header >> 4) & 0xF, 5) % 5;
			for (std::uint32_t w = 0; w < 7; w++)
			{
				const std::uint16_t word = Spu2SoundRam[(base + 1 + w) & Spu2AddressMask];
				for (std::uint32_t n = 0; n < 4; n++)
				{
					const int value = Reconstruct((word >> (n * 4)) & 0xF, shift, Predict(filter, p1, p2));
					out.push_back(static_cast<std::int16_t>(value));
					p2 = p1;
					p1 = value;
				}
			}
		}
		return out;
	}

	std::vector<std::int16_t> AdpcmBuilder::Sine(std::uint32_t samples, double cycles, double amplitude)
	{
		std::vector<std::int16_t> out(samples);
		for (std::uint32_t i = 0; i < samples; i++)
			out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * cycles * i / samples)));
		return out;
	}
} // namespace kvex::test
