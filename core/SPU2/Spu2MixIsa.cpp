// The SPU2's per-sample mix and reverb, compiled once per vector ISA level. Everything this unit
// defines lives in its level's namespace, helpers included, and it calls only out-of-line
// functions of the scalar units: no library template may be emitted here.
#include "core/SPU2/Spu2Interpolation.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Voice.h"

#include <immintrin.h>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		// Monitor areas of sound RAM, per core.
		constexpr std::uint32_t VoiceMonitor[2][2] = {{0x0400, 0x0600}, {0x0C00, 0x0E00}};
		// Left and right areas that receive core 0's output after its master volume.
		constexpr std::uint32_t OutputMonitor[2] = {0x0800, 0x0A00};
		// Each row is ordered dry left, dry right, wet left, wet right; StoreSums relies on that
		// order.
		constexpr std::uint32_t SumMonitor[2][4] = {{0x1000, 0x1200, 0x1400, 0x1600}, {0x1800, 0x1A00, 0x1C00, 0x1E00}};
		constexpr std::uint32_t OutputPositions = 512;

		// Both are tested as bits of Spu2PlayMode, so mode value 4 silences core 0's output and
		// mode value 8 replaces core 1's output with its 32-bit input.
		constexpr std::uint32_t PlayCore0Silent = 1u << 2;
		constexpr std::uint32_t PlayCore1Bypass = 1u << 3;

		// Noise clock steps.
		constexpr std::uint32_t NoiseAdd[4] = {0, 84, 140, 180};
		// The low half of the noise counter is a fraction that may not reach this value.
		constexpr std::uint32_t NoiseStepLimit = 210;

		// Reverb filter taps; the up-sampler's are doubled with 32767 in the middle.
		alignas(32) constexpr std::int16_t DownTaps[48] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0,
			1332, 0, -2960, 0, 10246, 16384, 10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2,
			0, -1, 0};
		// The doubling makes up for the zeros Spu2ReverbStep puts between real samples. Twice the
		// middle tap of 16384 would be 32768, which does not fit in 16 bits.
		alignas(32) constexpr std::int16_t UpTaps[48] = {-2, 0, 4, 0, -20, 0, 70, 0, -206, 0, 532, 0, -1232, 0, 2664,
			0, -5920, 0, 20492, 32767, 20492, 0, -5920, 0, 2664, 0, -1232, 0, 532, 0, -206, 0, 70, 0, -20, 0, 4, 0, -2,
			0};
		// Each ring entry is stored at pos and again at pos + 64, so a 40-entry window starting
		// anywhere from 0 to 63 is contiguous and ends at index 102 at the latest.
		constexpr std::uint32_t RingHalf = 64;
		// A window starting 25 entries after the position ends 64 after it, which is the
		// position's own slot again. That last entry meets tap 39, which is 0.
		constexpr std::uint32_t FilterOffset = 25;

		// Written by hand because a shared template instance compiled for AVX2 could be the single
		// copy the linker keeps, and would then also run on hosts without AVX2.
		inline std::int32_t Clamp16(std::int32_t v)
		{
			return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
		}

		// (a × b) >> 15 with an arithmetic shift, in 64 bits so that no product overflows.
		inline std::int32_t Mul15(std::int32_t a, std::int32_t b)
		{
			// The shift rounds towards minus infinity: 1000 × 32767 gives 999, and -1 × 1 gives -1
			// rather than 0.
			return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * b) >> 15);
		}

		// Reads a word as signed and wraps the address, but tests no interrupt; the reverb checks
		// its addresses separately.
		inline std::int32_t Ram(std::uint32_t address)
		{
			return static_cast<std::int16_t>(Spu2SoundRam[address & Spu2AddressMask]);
		}

		// Tests the interrupt address on every store. The value is cut to its low 16 bits, not
		// clamped, so a sum has to be clamped before it comes here.
		inline void StoreMonitored(std::uint32_t address, std::int32_t value)
		{
			Spu2TestIrq(address);
			Spu2SoundRam[address & Spu2AddressMask] = static_cast<std::uint16_t>(value);
		}

		// The 16-bit saturating dot product of 40 ring entries with the taps.
		inline std::int32_t Filter(const std::int16_t* ring, const std::int16_t* taps)
		{
			// Products rounded to 16 bits: (x × c + 0x4000) >> 15.
#if KVEX_ISA_LEVEL >= 2
			const __m256i p0 = _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring)),
				_mm256_load_si256(reinterpret_cast<const __m256i*>(taps)));
			const __m256i p1 = _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + 16)),
				_mm256_load_si256(reinterpret_cast<const __m256i*>(taps + 16)));
			// Taps 40-47 are 0: only the first eight of the third group count.
			const __m128i p2 = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + 32)),
				_mm_load_si128(reinterpret_cast<const __m128i*>(taps + 32)));
			// The zero extension matters: a plain cast would leave the upper eight lanes
			// undefined, and they are added into the sum.
			__m256i sum = _mm256_adds_epi16(_mm256_adds_epi16(p0, p1), _mm256_zextsi128_si256(p2));
			// k with k + 8, then three rounds of adjacent pairs.
			__m128i s = _mm_adds_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
#else
			__m128i s = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring)),
				_mm_load_si128(reinterpret_cast<const __m128i*>(taps)));
			// Five groups of eight cover the 40 entries, each lane k collecting entries k, k + 8,
			// k + 16 and so on.
			for (std::uint32_t group = 1; group < 5; group++)
			{
				const __m128i p = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + group * 8)),
					_mm_load_si128(reinterpret_cast<const __m128i*>(taps + group * 8)));
				s = _mm_adds_epi16(s, p);
			}
#endif
			// Every addition saturates on its own, so regrouping these sums can change the result
			// for loud input.
			s = _mm_hadds_epi16(s, s);
			s = _mm_hadds_epi16(s, s);
			s = _mm_hadds_epi16(s, s);
			// The extract zero-extends, so the cast is needed to bring the sign back: 0xFFFF
			// becomes -1.
			return static_cast<std::int16_t>(_mm_extract_epi16(s, 0));
		}

		// Runs a counter whose high half counts samples up to a limit set by the noise clock. Each
		// time the limit is reached, the shift register behind the noise voices moves by one bit.
		void AdvanceNoise(Spu2Core& core)
		{
			const std::uint32_t k = core.noiseClock;
			// The upper clock bits halve the period: clock 0 gives 0x80000000, and clocks 60 to 63
			// give 0x10000, which is reached on every sample.
			const std::uint32_t limit = (0x8000u >> (k >> 2)) << 16;
			const std::uint32_t n = core.noiseCounter + NoiseAdd[k & 3] + 0x10000;
			// The lower clock bits add a fraction. With a step of 84 the low half goes 0, 84, 168;
			// the next sum, 252, is past the limit, so the low half stays at 168 and the high half
			// moves by 2 instead of 1.
			core.noiseCounter = ((n & 0xFFFF) < NoiseStepLimit) ? n : core.noiseCounter + 0x20000;
			if (core.noiseCounter >= limit)
			{
				// One subtraction may not be enough, for instance after the guest raises the clock
				// and the limit shrinks. The register still shifts only once per sample.
				while (core.noiseCounter >= limit)
					core.noiseCounter -= limit;
				const std::uint32_t o = core.noiseOutput;
				// The constant 1 keeps the register from sticking at 0: from 0 it goes to 1, then
				// 3.
				const std::uint32_t feedback = 1 ^ ((o >> 15) & 1) ^ ((o >> 12) & 1) ^ ((o >> 11) & 1) ^ ((o >> 10) & 1);
				core.noiseOutput = o * 2 + feedback;
			}
		}

		// The four buffered samples weighed by the interpolation row, each product shifted alone.
		inline std::int32_t Interpolate(const Spu2Voice& voice)
		{
			// RunVoice keeps the counter below 0x1000, a 12-bit fraction between two samples. A
			// counter of 0x800 gives row 128 and the weights G[127], G[383], G[384] and G[128].
			const std::uint32_t row = (voice.pitchCounter >> 4) & 0xFF;
			const std::uint32_t r = voice.ringRead;
			// The intrinsic takes the highest lane first, so the oldest sample ends up in lane 0,
			// and the weights below have to follow the same order. The read index runs freely and
			// is masked only here.
			const __m128i samples = _mm_set_epi32(voice.ring[(r + 3) & 31], voice.ring[(r + 2) & 31],
				voice.ring[(r + 1) & 31], voice.ring[r & 31]);
			const __m128i weights = _mm_set_epi32(Spu2GaussTable[row], Spu2GaussTable[256 + row],
				Spu2GaussTable[511 - row], Spu2GaussTable[255 - row]);
			__m128i p = _mm_srai_epi32(_mm_mullo_epi32(samples, weights), 15);
			// Two swap-and-add rounds leave the sum of all four lanes in lane 0.
			p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
			p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
			return _mm_cvtsi128_si32(p);
		}

		// Running totals of a core's voices, kept in 32 bits without clamping until StoreSums, so
		// that loud voices of opposite sign can still cancel.
		struct VoiceSums
		{
			std::int32_t dryLeft;
			std::int32_t dryRight;
			std::int32_t wetLeft;
			std::int32_t wetRight;
		};

		// Advances one voice by one output sample and adds it to the sums. Voices must run in
		// ascending order, because pitch modulation reads the output the previous voice has just
		// left.
		void RunVoice(Spu2Core& core, std::uint32_t v, VoiceSums& sums)
		{
			Spu2Voice& voice = core.voices[v];
			Spu2VolumeSlideUpdate(voice.volumeLeft);
			Spu2VolumeSlideUpdate(voice.volumeRight);

			// Blocks are eight words long and start with a header word: address 0x5003 belongs to
			// header 0x5000. The header is tested and its flags reread on every sample, even when
			// no data is fetched.
			const std::uint32_t header = voice.nextAddress & 0xFFFF8;
			Spu2TestIrq(header);
			voice.loopFlags = static_cast<std::uint8_t>(Spu2SoundRam[header & Spu2AddressMask] >> 8);
			if ((voice.loopFlags & 4) && !voice.customLoop)
				voice.loopAddress = header;

			// One word, four samples, is added when 12 or fewer are buffered. That keeps up with
			// the fastest pitch, since a full fraction plus 0x3FFF moves the read index by at most
			// 4.
			if (voice.ringWrite - voice.ringRead <= 12)
			{
				if (voice.envelope.phase != 0)
				{
					// Words 1 to 7 of a block hold four samples each, so word 1 maps to decoded
					// sample 0 and word 7 to sample 24. The address must therefore not rest on
					// word 0 here.
					Spu2VoiceFetchBlock(voice);
					const std::int16_t* block = voice.currentBlock + ((voice.nextAddress & 7) - 1) * 4;
					for (std::uint32_t i = 0; i < 4; i++)
						voice.ring[(voice.ringWrite + i) & 31] = block[i];
				}
				// The indexes and address advance for a silent voice too, so it keeps walking
				// through memory and can still hit the interrupt address.
				voice.ringWrite += 4;
				Spu2TestIrq(voice.nextAddress);
				const std::uint32_t old = voice.nextAddress;
				voice.nextAddress = (voice.nextAddress + 1) & Spu2AddressMask;
				if ((old & 7) == 7)
				{
					// Flag 1 ends the sample: the voice's end bit is set and the address goes to
					// the loop point. Without flag 2 the voice also stops.
					if (voice.loopFlags & 1)
					{
						core.endFlags |= 1u << v;
						voice.nextAddress = voice.loopAddress;
						if (!(voice.loopFlags & 2))
							Spu2VoiceStop(voice);
					}
					// The address now stands on the next header, which is tested and then stepped
					// over: 0x5007 goes through 0x5008 to 0x5009. The decoded block is dropped
					// because it belongs to the old address.
					Spu2TestIrq(voice.nextAddress);
					voice.nextAddress = (voice.nextAddress + 1) & Spu2AddressMask;
					voice.currentBlock = nullptr;
				}
			}

			std::int32_t left = 0;
			std::int32_t right = 0;
			std::int32_t output = 0;
			if (voice.envelope.phase != 0)
			{
				const std::int32_t raw =
					voice.noise ? static_cast<std::int16_t>(core.noiseOutput & 0xFFFF) : Interpolate(voice);
				// When the envelope ends the voice is stopped, but this sample is still produced
				// from the level that remains.
				if (!Spu2AdsrStep(voice.envelope))
					Spu2VoiceStop(voice);
				output = Mul15(raw, voice.envelope.level);
				voice.output = output;
				left = Mul15(output, voice.volumeLeft.level);
				right = Mul15(output, voice.volumeRight.level);
			}

			std::uint32_t pitch = voice.pitch;
			if (v > 0 && voice.pitchModulation)
			{
				// An output of 0 leaves the pitch as it is and -0x8000 gives 0. With pitch 0x1000,
				// an output of 0x4000 gives 0x1800.
				const std::int64_t modulated =
					((static_cast<std::int64_t>(core.voices[v - 1].output) + 0x8000) * voice.pitch) >> 15;
				pitch = modulated < 0 ? 0 : static_cast<std::uint32_t>(modulated);
			}
			if (pitch > 0x3FFF)
				pitch = 0x3FFF;
			// The whole part moves the read index and the fraction stays: 0xC00 + 0x1800 = 0x2400
			// advances two samples and keeps 0x400.
			voice.pitchCounter += pitch;
			voice.ringRead += voice.pitchCounter >> 12;
			voice.pitchCounter &= 0xFFF;

			// Voices 1 and 3 are recorded after the envelope but before their volumes; a silent
			// voice records 0.
			if (v == 1 || v == 3)
				StoreMonitored(VoiceMonitor[core.index][v >> 1] + Spu2OutputPosition, output);

			// The gates are all ones or 0, so the AND either passes a value or removes it without
			// a branch.
			const Spu2VoiceGates& g = core.voiceGates[v];
			sums.dryLeft += left & g.dryLeft;
			sums.dryRight += right & g.dryRight;
			sums.wetLeft += left & g.wetLeft;
			sums.wetRight += right & g.wetRight;
		}

		// Clamps the sums in place, because the reverb and the output mix use them afterwards and
		// must see the same values that were stored.
		void StoreSums(const Spu2Core& core, VoiceSums& sums)
		{
			sums.dryLeft = Clamp16(sums.dryLeft);
			sums.dryRight = Clamp16(sums.dryRight);
			sums.wetLeft = Clamp16(sums.wetLeft);
			sums.wetRight = Clamp16(sums.wetRight);
			const std::uint32_t* base = SumMonitor[core.index];
			StoreMonitored(base[0] + Spu2OutputPosition, sums.dryLeft);
			StoreMonitored(base[1] + Spu2OutputPosition, sums.dryRight);
			StoreMonitored(base[2] + Spu2OutputPosition, sums.wetLeft);
			StoreMonitored(base[3] + Spu2OutputPosition, sums.wetRight);
		}

		// The work-area address of an offset at step t.
		inline std::uint32_t WorkAddress(const Spu2Core& core, std::uint32_t size, std::uint32_t t, std::uint32_t offset)
		{
			// The size must not be 0. With size 0x10000, start 0x60000, step 0xFF00 and offset
			// 0x200, the sum 0x10100 wraps to 0x100 and gives 0x60100.
			return (((t + offset) % size) + core.effectsStart) & Spu2AddressMask;
		}
	} // namespace

	std::int32_t Spu2ReverbDownsample(const Spu2Core& core, std::uint32_t side)
	{
		const std::uint32_t w = (core.reverbPosition + FilterOffset) & (RingHalf - 1);
		return Filter(&core.reverbDown[side][w], DownTaps);
	}

	Spu2StereoSample Spu2ReverbUpsample(const Spu2Core& core)
	{
		const std::uint32_t w = (core.reverbPosition + FilterOffset) & (RingHalf - 1);
		return {Filter(&core.reverbUp[0][w], UpTaps), Filter(&core.reverbUp[1][w], UpTaps)};
	}

	// Works on one side per call, alternating with the sample counter, so each side's network runs
	// at half the sample rate. The input is filtered down, passed through the work area, and
	// filtered back up for both sides.
	Spu2StereoSample Spu2ReverbStep(Spu2Core& core, std::int32_t left, std::int32_t right)
	{
		// The work area: from the start address up to the end address's 64 K page. A start at or
		// past the end, or a size that comes to 0 (possible for guest values), turns the unit off.
		const std::uint32_t size = (core.effectsEnd & 0x3F0000) - (core.effectsStart & 0x3FFFFF) + 0x10000;
		// Leaving here moves neither the rings nor the ring position, so the filters resume from
		// their old contents when the area becomes valid again.
		if (core.effectsStart >= core.effectsEnd || size == 0)
			return {0, 0};

		const std::uint32_t pos = core.reverbPosition;
		core.reverbDown[0][pos] = core.reverbDown[0][pos + RingHalf] = static_cast<std::int16_t>(Clamp16(left));
		core.reverbDown[1][pos] = core.reverbDown[1][pos + RingHalf] = static_cast<std::int16_t>(Clamp16(right));

		const std::uint32_t n = Spu2SampleCounter;
		const std::uint32_t side = n & 1;
		const std::uint32_t other = side ^ 1;
		// Two successive samples, one for each side, share a step, and the work area slides by one
		// word per step.
		const std::uint32_t t = n >> 1;
		const Spu2ReverbRegisters& r = core.reverb;
		auto at = [&](std::uint32_t offset) { return WorkAddress(core, size, t, offset); };
		const std::uint32_t sameSrc = at(r.sameSource[side]);
		const std::uint32_t sameDst = at(r.sameDestination[side]);
		// Since the area slides, the word before a destination is what was written to that
		// destination one step earlier. In the same way, destination minus size in the all-pass
		// stages is a value from size steps ago.
		const std::uint32_t samePrev = at(r.sameDestination[side] - 1);
		// The cross path reads its source from the other side, which is what mixes left and right.
		const std::uint32_t diffSrc = at(r.diffSource[other]);
		const std::uint32_t diffDst = at(r.diffDestination[side]);
		const std::uint32_t diffPrev = at(r.diffDestination[side] - 1);
		const std::uint32_t comb1 = at(r.comb1Source[side]);
		const std::uint32_t comb2 = at(r.comb2Source[side]);
		const std::uint32_t comb3 = at(r.comb3Source[side]);
		const std::uint32_t comb4 = at(r.comb4Source[side]);
		const std::uint32_t apf1Dst = at(r.apf1Destination[side]);
		const std::uint32_t apf1Src = at(r.apf1Destination[side] - r.apf1Size);
		const std::uint32_t apf2Dst = at(r.apf2Destination[side]);
		const std::uint32_t apf2Src = at(r.apf2Destination[side] - r.apf2Size);

		if (core.effectsEnable)
		{
			const std::uint32_t addresses[14] = {sameSrc, sameDst, samePrev, diffSrc, diffDst, diffPrev, comb1, comb2,
				comb3, comb4, apf1Dst, apf1Src, apf2Dst, apf2Src};
			// Sound RAM is shared, so either core's interrupt address can be hit by this core's
			// reverb. The break raises at most one interrupt per core and step.
			for (std::uint32_t c = 0; c < 2; c++)
			{
				const Spu2Core& target = Spu2Cores[c];
				if (!target.irqEnable || target.irqAddress < core.effectsStart || target.irqAddress > core.effectsEnd)
					continue;
				for (const std::uint32_t address : addresses)
				{
					if (address == target.irqAddress)
					{
						Spu2RaiseCoreIrq(c);
						break;
					}
				}
			}
		}

		// The delayed reads and the output are computed even with effects disabled; only the
		// writes to the work area depend on the enable bit.
		std::int32_t out = Mul15(r.combVolume[0], Ram(comb1)) + Mul15(r.combVolume[1], Ram(comb2)) +
			Mul15(r.combVolume[2], Ram(comb3)) + Mul15(r.combVolume[3], Ram(comb4));
		// Each all-pass stage subtracts its scaled delayed value from the input, then adds the
		// scaled result back onto the delayed value.
		const std::int32_t apf1 = out - Mul15(r.apf1Volume, Ram(apf1Src));
		const std::int32_t apf2 = Ram(apf1Src) + Mul15(r.apf1Volume, apf1) - Mul15(r.apf2Volume, Ram(apf2Src));
		out = Ram(apf2Src) + Mul15(r.apf2Volume, apf2);

		if (core.effectsEnable)
		{
			// This reads the ring entry stored above, so it has to come before the ring position
			// advances.
			const std::int32_t in = Mul15(r.inputVolume[side], Spu2ReverbDownsample(core, side));
			// A one-pole filter moves the previous value towards the input plus wall reflection.
			// With a previous value of 1000, a target of 3000 and volume 0x4000, the result is
			// 2000.
			const std::int32_t same =
				Ram(samePrev) + Mul15(r.iirVolume, in + Mul15(r.wallVolume, Ram(sameSrc)) - Ram(samePrev));
			const std::int32_t diff =
				Ram(diffPrev) + Mul15(r.iirVolume, in + Mul15(r.wallVolume, Ram(diffSrc)) - Ram(diffPrev));
			// All four results are computed before the first store, so that addresses that
			// coincide cannot feed a new value into this step.
			Spu2SoundRam[sameDst] = static_cast<std::uint16_t>(Clamp16(same));
			Spu2SoundRam[diffDst] = static_cast<std::uint16_t>(Clamp16(diff));
			Spu2SoundRam[apf1Dst] = static_cast<std::uint16_t>(Clamp16(apf1));
			Spu2SoundRam[apf2Dst] = static_cast<std::uint16_t>(Clamp16(apf2));
		}

		const std::int16_t stored = static_cast<std::int16_t>(Clamp16(out));
		core.reverbUp[side][pos] = core.reverbUp[side][pos + RingHalf] = stored;
		// The side not computed this time gets a 0, which the up-sampling filter then smooths
		// over.
		core.reverbUp[other][pos] = core.reverbUp[other][pos + RingHalf] = 0;
		core.reverbPosition = (pos + 1) & (RingHalf - 1);
		return Spu2ReverbUpsample(core);
	}

	// Produces one sample of both cores in a fixed order: inputs, voices, core 0, then core 1,
	// which takes core 0's output as an input.
	void Spu2Mix()
	{
		Spu2Core& c0 = Spu2Cores[0];
		Spu2Core& c1 = Spu2Cores[1];
		const std::uint32_t pos = Spu2OutputPosition;

		const Spu2StereoSample raw0 = Spu2ReadInput(0);
		const Spu2StereoSample in0 = {Mul15(raw0.left, c0.inputVolume[0]), Mul15(raw0.right, c0.inputVolume[1])};
		Spu2StereoSample in1 = {0, 0};
		// In bypass mode core 1's input is read once, by the 32-bit reader at the end. Reading it
		// here too would advance its DMA bookkeeping twice for one sample.
		if (!(Spu2PlayMode & PlayCore1Bypass))
		{
			const Spu2StereoSample raw1 = Spu2ReadInput(1);
			in1 = {Mul15(raw1.left, c1.inputVolume[0]), Mul15(raw1.right, c1.inputVolume[1])};
		}

		VoiceSums sums0 = {0, 0, 0, 0};
		VoiceSums sums1 = {0, 0, 0, 0};
		for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
			RunVoice(c0, v, sums0);
		for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
			RunVoice(c1, v, sums1);

		// Core 0: no external input.
		Spu2VolumeSlideUpdate(c0.masterVolumeLeft);
		Spu2VolumeSlideUpdate(c0.masterVolumeRight);
		// The noise moves on after the voices, so all voices of a core use the same noise value
		// within a sample.
		AdvanceNoise(c0);
		StoreSums(c0, sums0);
		const Spu2StereoSample reverb0 = Spu2ReverbStep(c0,
			(in0.left & c0.wetGate.inputLeft) + (sums0.wetLeft & c0.wetGate.voicesLeft) + (0 & c0.wetGate.externalLeft),
			(in0.right & c0.wetGate.inputRight) + (sums0.wetRight & c0.wetGate.voicesRight) + (0 & c0.wetGate.externalRight));
		// Silence affects only this output pair: the reverb above has already run, and the zeros
		// are still written to the monitor areas and passed to core 1.
		Spu2StereoSample out0 = {0, 0};
		if (!(Spu2PlayMode & PlayCore0Silent) && !c0.mute)
		{
			// The sum is clamped before the master volume, so lowering that volume does not undo
			// clipping.
			out0.left = Mul15(Clamp16((0 & c0.dryGate.externalLeft) + (in0.left & c0.dryGate.inputLeft) +
									  (sums0.dryLeft & c0.dryGate.voicesLeft) + Mul15(c0.effectVolume[0], reverb0.left)),
				c0.masterVolumeLeft.level);
			out0.right = Mul15(Clamp16((0 & c0.dryGate.externalRight) + (in0.right & c0.dryGate.inputRight) +
									   (sums0.dryRight & c0.dryGate.voicesRight) + Mul15(c0.effectVolume[1], reverb0.right)),
				c0.masterVolumeRight.level);
		}
		StoreMonitored(OutputMonitor[0] + pos, out0.left);
		StoreMonitored(OutputMonitor[1] + pos, out0.right);

		// Core 1: core 0's output is its external input.
		const Spu2StereoSample ext = {Mul15(out0.left, c1.externalVolume[0]), Mul15(out0.right, c1.externalVolume[1])};
		Spu2VolumeSlideUpdate(c1.masterVolumeLeft);
		Spu2VolumeSlideUpdate(c1.masterVolumeRight);
		AdvanceNoise(c1);
		StoreSums(c1, sums1);
		const Spu2StereoSample reverb1 = Spu2ReverbStep(c1,
			(in1.left & c1.wetGate.inputLeft) + (ext.left & c1.wetGate.externalLeft) + (sums1.wetLeft & c1.wetGate.voicesLeft),
			(in1.right & c1.wetGate.inputRight) + (ext.right & c1.wetGate.externalRight) +
				(sums1.wetRight & c1.wetGate.voicesRight));
		Spu2StereoSample out1;
		if (Spu2PlayMode & PlayCore1Bypass)
		{
			// The bypass replaces only the final pair; core 1's voices, noise and reverb have
			// still advanced.
			out1 = Spu2ReadInputHiFi(1);
		}
		else
		{
			out1.left = Mul15(Clamp16((in1.left & c1.dryGate.inputLeft) + (ext.left & c1.dryGate.externalLeft) +
									  (sums1.dryLeft & c1.dryGate.voicesLeft) + Mul15(c1.effectVolume[0], reverb1.left)),
				c1.masterVolumeLeft.level);
			out1.right = Mul15(Clamp16((in1.right & c1.dryGate.inputRight) + (ext.right & c1.dryGate.externalRight) +
									   (sums1.dryRight & c1.dryGate.voicesRight) + Mul15(c1.effectVolume[1], reverb1.right)),
				c1.masterVolumeRight.level);
		}

		Spu2OutputSample(out1.left, out1.right);
		// The position moves last, because the input readers and monitor stores of this sample all
		// use the old one. It wraps from 511 to 0.
		Spu2OutputPosition = static_cast<std::uint16_t>((pos + 1) % OutputPositions);
	}
} // namespace KVEX_ISA_NAMESPACE
