#pragma once

#include "core/SPU2/Spu2Core.h"

#include <cstdint>
#include <vector>

namespace kvex::test
{
	// A plain scalar model of the SPU2's per-sample work, written from the rules of the voices, the
	// mix and the reverb alone, on a state of its own: block decoding with its cache, envelope and
	// volume-slide steps, interpolation, noise, one voice's sample, both cores' mix and the reverb
	// step with either summation order of the filters. It shares the state's record types and the
	// Gaussian table with the SPU2, nothing else. The DMA inputs are read as plain words (no
	// auto-DMA is modelled).
	class Spu2Reference
	{
	public:
		// The reverb filters' grouping of saturating sums: eight lanes (SSE4.1, AVX) or sixteen (AVX2).
		enum class SumOrder
		{
			EightLanes,
			SixteenLanes,
		};

		struct Sample
		{
			std::int32_t left;
			std::int32_t right;
			bool operator==(const Sample&) const = default;
		};

		struct State
		{
			Spu2Core cores[2];
			std::vector<std::uint16_t> ram;
			std::vector<Spu2AdpcmCacheEntry> cache;
			std::uint16_t spdif[Spu2SpdifRegisterCount];
			std::int32_t playMode;
			std::uint16_t outputPosition;
			std::uint32_t sampleCounter;
			// Interrupts raised to the IOP.
			std::uint32_t irqRaises;
		};

		explicit Spu2Reference(SumOrder order);

		// Takes the SPU2's live state (cores, sound RAM, cache, S/PDIF registers, play mode,
		// output position, sample counter).
		void CopyFromLive();
		State& state() { return m_state; }

		// One sample as the time base makes it: the sample counter, both cores' pending keys, the
		// mix. Returns the pair handed to the output.
		Sample RunSample();

		// Its steps one by one, for tests of their own.
		static void DecodeBlock(const std::uint16_t* block, std::int32_t& p1, std::int32_t& p2, std::int16_t* out);
		static bool EnvelopeStep(Spu2Envelope& envelope);
		static void SetEnvelopeRegisters(Spu2Envelope& envelope);
		static void SlideStep(Spu2VolumeSlide& slide);
		static std::int32_t Interpolate(const std::int32_t* ring, std::uint32_t read, std::uint32_t pitchCounter);
		static void NoiseStep(std::uint32_t clock, std::uint32_t& counter, std::uint32_t& output);
		// One half-band filter over 40 ring entries.
		static std::int32_t Filter(const std::int16_t* ring, const std::int16_t* taps, SumOrder order);
		static const std::int16_t DownTaps[40];
		static const std::int16_t UpTaps[40];
		Sample ReverbStep(Spu2Core& core, std::int32_t left, std::int32_t right);

	private:
		std::int32_t Word(std::uint32_t address) const;
		void Store(std::uint32_t address, std::int32_t value);
		void TestIrq(std::uint32_t address);
		void RaiseIrq(std::uint32_t core);
		void KeyOn(Spu2Core& core, std::uint32_t v);
		void Voice(Spu2Core& core, std::uint32_t v, std::int32_t sums[4]);
		Sample ReadInput(std::uint32_t core);

		SumOrder m_order;
		State m_state;
	};
} // namespace kvex::test
