#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kvex::test
{
	// Writes ADPCM blocks into the SPU2's sound RAM: single blocks from their fields, or a PCM
	// waveform encoded block by block with the shift and filter that reproduce it best.
	class AdpcmBuilder
	{
	public:
		// Block flag bits.
		static constexpr std::uint8_t LoopEnd = 1;
		static constexpr std::uint8_t Repeat = 2;
		static constexpr std::uint8_t LoopStart = 4;

		// One block at a word address (its low three bits ignored); 28 nibbles, low first.
		static void WriteBlock(std::uint32_t address, std::uint8_t shift, std::uint8_t filter, std::uint8_t flags,
			const std::array<std::uint8_t, 28>& nibbles);

		// Encodes pcm (padded with silence to whole blocks of 28) from `address` on, trying every
		// shift and filter per block and keeping the decoder's predictor as it goes. The first
		// block gets LoopStart, the last `lastFlags`. Returns the number of blocks written.
		static std::uint32_t Encode(std::uint32_t address, const std::vector<std::int16_t>& pcm, std::uint8_t lastFlags);

		// What a decoder makes of the blocks written from `address`, for `blocks` blocks, starting
		// from a zero predictor.
		static std::vector<std::int16_t> Decode(std::uint32_t address, std::uint32_t blocks);

		// A sine of `cycles` whole periods in `samples` samples at the given amplitude.
		static std::vector<std::int16_t> Sine(std::uint32_t samples, double cycles, double amplitude);
	};
} // namespace kvex::test
