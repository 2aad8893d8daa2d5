/*
 * Computes SPU2 output one sample at a time in scalar code, over its own sound RAM, block cache
 * and core state. That state starts zeroed or is taken from the live SPU2 by CopyFromLive. A
 * RunSample call applies pending key events, reads the input areas, runs the 24 voices of both
 * cores, then finishes core 0 before core 1, whose mix takes core 0's output as external input.
 * Voices and mixes write into the same RAM that later steps read, and hits on an interrupt address
 * are latched in the shared SPDIF state, so the order of the steps is part of the result.
 */
#include "Spu2Reference.h"

#include "core/SPU2/Spu2Interpolation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		std::int32_t Sat16(std::int32_t v)
		{
			return std::min(32767, std::max(-32768, v));
		}

		std::int32_t Scale(std::int64_t a, std::int64_t b)
		{
			// 1.15 fixed-point product that rounds down: 0x4000 * 0x4000 gives 0x2000, and -1 * 1
			// gives -1. The 64-bit operands let unsaturated sums pass through without overflow.
			return static_cast<std::int32_t>((a * b) >> 15);
		}

		std::int16_t AddSat(std::int16_t a, std::int16_t b)
		{
			return static_cast<std::int16_t>(Sat16(a + b));
		}

		// The step of envelopes and slides: (increment, counter advance).
		void StepAmounts(int step, int shift, bool exponential, bool decreasing, std::int32_t level, std::int32_t& inc,
			std::uint32_t& advance)
		{
			// Shifts below 11 enlarge the step, shifts above 11 slow the counter. Step 7 with
			// shift 9 moves by 28 on every call; with shift 13 it moves by 7 and advances 0x2000,
			// so four calls make one change.
			inc = (shift < 11) ? step * (1 << (11 - shift)) : step;
			advance = 0x8000;
			// The fall is proportional to the level: -8 at level 0x4000 becomes -4. Rounding down
			// keeps the result at -1 or lower for any positive level, so the fall still reaches 0.
			if (exponential && decreasing)
				inc = static_cast<std::int16_t>(static_cast<std::uint16_t>((inc * level) >> 15));
			if (exponential && !decreasing && level >= 0x6001)
				advance = 0x2000;
			// From shift 27 on, nothing is left of 0x8000. The callers decide what an advance of 0
			// means.
			if (shift > 11)
				advance >>= (shift - 11);
		}
	} // namespace

	// Symmetric around index 19, with zeros at the other odd indices. The last entry pads 39 taps
	// to 40.
	const std::int16_t Spu2Reference::DownTaps[40] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0,
		-2960, 0, 10246, 16384, 10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};
	// Twice DownTaps, with the centre held at 32767 to fit 16 bits. The doubling makes up for the
	// zero that ReverbStep puts in for the side it doesn't compute.
	const std::int16_t Spu2Reference::UpTaps[40] = {-2, 0, 4, 0, -20, 0, 70, 0, -206, 0, 532, 0, -1232, 0, 2664, 0,
		-5920, 0, 20492, 32767, 20492, 0, -5920, 0, 2664, 0, -1232, 0, 532, 0, -206, 0, 70, 0, -20, 0, 4, 0, -2, 0};

	Spu2Reference::Spu2Reference(SumOrder order)
		: m_order(order)
	{
		m_state.ram.assign(Spu2SoundRamWords, 0);
		m_state.cache.assign(Spu2BlockCount, Spu2AdpcmCacheEntry{});
		std::memset(m_state.cores, 0, sizeof(m_state.cores));
		std::memset(m_state.spdif, 0, sizeof(m_state.spdif));
		m_state.playMode = 0;
		m_state.outputPosition = 0;
		m_state.sampleCounter = 0;
		m_state.irqRaises = 0;
	}

	void Spu2Reference::CopyFromLive()
	{
		// irqRaises is not copied, so it goes on counting the raises made by this object.
		std::memcpy(m_state.cores, Spu2Cores, sizeof(m_state.cores));
		std::memcpy(m_state.ram.data(), Spu2SoundRam, sizeof(Spu2SoundRam));
		std::memcpy(m_state.cache.data(), Spu2AdpcmCache, sizeof(Spu2AdpcmCache));
		std::memcpy(m_state.spdif, Spu2Spdif, sizeof(Spu2Spdif));
		m_state.playMode = Spu2PlayMode;
		m_state.outputPosition = Spu2OutputPosition;
		m_state.sampleCounter = Spu2SampleCounter;
		// Block pointers point into the live cache: move them to ours.
		for (Spu2Core& core : m_state.cores)
		{
			for (Spu2Voice& voice : core.voices)
			{
				if (voice.currentBlock)
				{
					// The pointer leads to the samples member, so stepping back by its offset
					// gives the cache entry, whose index is the same in both caches. Left alone,
					// the voice would read samples from the live cache.
					const std::size_t entry =
						reinterpret_cast<const Spu2AdpcmCacheEntry*>(reinterpret_cast<const char*>(voice.currentBlock) -
							offsetof(Spu2AdpcmCacheEntry, samples)) -
						Spu2AdpcmCache;
					voice.currentBlock = m_state.cache[entry].samples;
				}
			}
		}
	}

	void Spu2Reference::DecodeBlock(const std::uint16_t* block, std::int32_t& p1, std::int32_t& p2, std::int16_t* out)
	{
		static const int f0[5] = {0, 60, 115, 98, 122};
		static const int f1[5] = {0, 0, -52, -55, -60};
		const int shift = block[0] & 0xF;
		int filter = (block[0] >> 4) & 0xF;
		// Filter numbers 5 to 15 have no coefficients here and decode as filter 0.
		if (filter > 4)
			filter = 0;
		for (int i = 0; i < 28; i++)
		{
			const int nibble = (block[1 + i / 4] >> ((i % 4) * 4)) & 0xF;
			// Puts the nibble's sign in bit 31 so the right shift extends it. With shift 0, nibble
			// 7 gives 0x7000; with shift 12, nibble 15 gives -1.
			const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(nibble) << 28);
			std::int32_t s = (top >> (shift + 16)) + ((f0[filter] * p1 + f1[filter] * p2 + 32) >> 6);
			s = Sat16(s);
			out[i] = static_cast<std::int16_t>(s);
			// The history holds saturated samples and lives in the caller's variables, so the next
			// block continues from it.
			p2 = p1;
			p1 = s;
		}
	}

	void Spu2Reference::SetEnvelopeRegisters(Spu2Envelope& e)
	{
		const unsigned r1 = e.reg1, r2 = e.reg2;
		// Phases 1 to 4 are attack, decay, sustain and release; phase 0 means the voice is off.
		// Two rate bits of 0 to 3 give rising steps of 7 down to 4.
		e.phases[1] = {0, static_cast<std::uint8_t>(r1 >> 15), static_cast<std::uint8_t>((r1 >> 10) & 31),
			static_cast<std::int8_t>(7 - ((r1 >> 8) & 3)), 0x7FFF};
		// The low four bits set the level where decay ends: 3 gives 0x2000. 15 gives 0x8000, above
		// the highest level, so decay ends on its first step.
		e.phases[2] = {1, 1, static_cast<std::uint8_t>((r1 >> 4) & 15), -8, static_cast<std::int32_t>(((r1 & 15) + 1) * 0x800)};
		const bool sustainDown = (r2 >> 14) & 1;
		const int bits = (r2 >> 6) & 3;
		e.phases[3] = {static_cast<std::uint8_t>(sustainDown), static_cast<std::uint8_t>(r2 >> 15),
			static_cast<std::uint8_t>((r2 >> 8) & 31), static_cast<std::int8_t>(sustainDown ? bits - 8 : 7 - bits), 0};
		e.phases[4] = {1, static_cast<std::uint8_t>((r2 >> 5) & 1), static_cast<std::uint8_t>(r2 & 31), -8, 0};
	}

	bool Spu2Reference::EnvelopeStep(Spu2Envelope& e)
	{
		// A copy, so the target test below still uses the phase that made the step. Returns false
		// once the envelope has finished; the caller must then reset the phase to 0.
		const Spu2EnvelopePhase p = e.phases[e.phase];
		std::int32_t inc;
		std::uint32_t advance;
		StepAmounts(p.step, p.shift, p.exponential, p.decreasing, e.level, inc, advance);
		// An advance of 0 counts as 1 here, so the slowest envelope still changes once in 32768
		// calls.
		e.counter += advance ? advance : 1;
		if (e.counter >= 0x8000)
		{
			e.counter = 0;
			e.level = std::min(0x7FFF, std::max(0, e.level + inc));
		}
		// Sustain has no target: it lasts until key-off or until the level falls to 0.
		if (e.phase == 3)
			return e.level != 0;
		const bool reached = p.decreasing ? e.level <= p.target : e.level >= p.target;
		if (reached)
			e.phase = static_cast<std::uint8_t>(e.phase + 1);
		return e.phase <= 4;
	}

	void Spu2Reference::SlideStep(Spu2VolumeSlide& s)
	{
		const unsigned r = s.reg;
		// Without bit 15 the register isn't a slide, and the level stays as it is.
		if (!(r & 0x8000))
			return;
		const bool down = r & 0x2000;
		const bool expo = r & 0x4000;
		const int shift = (r >> 2) & 31;
		const int bits = r & 3;
		std::int32_t inc;
		std::uint32_t advance;
		StepAmounts(down ? bits - 8 : 7 - bits, shift, expo, down, s.level, inc, advance);
		// Unlike envelopes, a slide with shift 31 or rate bits 3 keeps an advance of 0 and stands
		// still.
		if (advance == 0 && shift != 31 && bits != 3)
			advance = 1;
		s.counter += advance;
		if (s.counter < 0x8000)
			return;
		s.counter = 0;
		// Bit 12 mirrors the slide to negative levels. An exponential fall is left out because its
		// increment already takes its sign from the level.
		if ((r & 0x1000) && (r & 0x6000) != 0x6000)
			inc = -inc;
		std::int32_t low = -0x8000, high = 0x7FFF;
		if (down)
		{
			// A falling slide stops at 0 from either side. With bit 12 set, a linear one has a
			// positive increment by now and climbs from negative levels, so 0 becomes the upper
			// bound.
			if (expo || !(r & 0x1000))
				low = 0;
			else
				high = 0;
		}
		s.level = std::min(high, std::max(low, s.level + inc));
	}

	std::int32_t Spu2Reference::Interpolate(const std::int32_t* ring, std::uint32_t read, std::uint32_t pitchCounter)
	{
		const int i = (pitchCounter >> 4) & 0xFF;
		// Bits 4 to 11 of the fraction pick the table position. The first weight belongs to the
		// oldest of the four samples.
		const int weights[4] = {Spu2GaussTable[255 - i], Spu2GaussTable[511 - i], Spu2GaussTable[256 + i], Spu2GaussTable[i]};
		std::int32_t sum = 0;
		// Each product is shifted before it is added; shifting the sum instead would change the
		// low bits.
		for (int k = 0; k < 4; k++)
			sum += (ring[(read + k) % 32] * weights[k]) >> 15;
		return sum;
	}

	void Spu2Reference::NoiseStep(std::uint32_t clock, std::uint32_t& counter, std::uint32_t& output)
	{
		static const std::uint32_t add[4] = {0, 84, 140, 180};
		// clock must be 0 to 63. 63 gives the smallest limit, 0x10000; a larger clock would make
		// it 0 and the loop below endless.
		const std::uint32_t limit = (0x8000u >> (clock >> 2)) << 16;
		const std::uint32_t old = counter;
		const std::uint32_t n = counter + add[clock & 3] + 0x10000;
		// The low half gathers a fraction. With add 84 it goes 0, 84, 168 and then stays at 168,
		// as 252 is past the bound; from there the counter gains 0x20000 a call.
		counter = ((n & 0xFFFF) < 210) ? n : old + 0x20000;
		if (counter < limit)
			return;
		do
			counter -= limit;
		while (counter >= limit);
		// The noise register shifts once per call, however often the limit was subtracted. The
		// inverted feedback gets it going from 0.
		const std::uint32_t bit = 1u ^ ((output >> 15) & 1) ^ ((output >> 12) & 1) ^ ((output >> 11) & 1) ^ ((output >> 10) & 1);
		output = output * 2 + bit;
	}

	std::int32_t Spu2Reference::Filter(const std::int16_t* ring, const std::int16_t* taps, SumOrder order)
	{
		// Entries 40 to 47 stay zero and fill up the third group of sixteen.
		std::int16_t p[48] = {};
		for (int k = 0; k < 40; k++)
			p[k] = static_cast<std::int16_t>((ring[k] * taps[k] + 0x4000) >> 15);
		std::int16_t lanes[16];
		int count;
		// Saturating sums depend on their order: 30000 + 10000 - 10000 gives 22767 from the left,
		// but 30000 if the last two are added first. Both branches leave eight lanes, which are
		// then added in neighbouring pairs.
		if (order == SumOrder::SixteenLanes)
		{
			std::int16_t s[16];
			for (int k = 0; k < 16; k++)
				s[k] = AddSat(AddSat(p[k], p[k + 16]), p[k + 32]);
			for (int k = 0; k < 8; k++)
				lanes[k] = AddSat(s[k], s[k + 8]);
			count = 8;
		}
		else
		{
			for (int k = 0; k < 8; k++)
			{
				std::int16_t s = p[k];
				for (int g = 1; g < 5; g++)
					s = AddSat(s, p[k + g * 8]);
				lanes[k] = s;
			}
			count = 8;
		}
		while (count > 1)
		{
			for (int k = 0; k < count / 2; k++)
				lanes[k] = AddSat(lanes[2 * k], lanes[2 * k + 1]);
			count /= 2;
		}
		return lanes[0];
	}

	std::int32_t Spu2Reference::Word(std::uint32_t address) const
	{
		return static_cast<std::int16_t>(m_state.ram[address & 0xFFFFF]);
	}

	void Spu2Reference::Store(std::uint32_t address, std::int32_t value)
	{
		// The address is compared unmasked, while the write wraps at 0x100000 words.
		TestIrq(address);
		m_state.ram[address & 0xFFFFF] = static_cast<std::uint16_t>(value);
	}

	void Spu2Reference::RaiseIrq(std::uint32_t core)
	{
		const std::uint16_t bit = static_cast<std::uint16_t>(4u << core);
		// Core 0 uses bit 4 and core 1 bit 8. A raise counts only when its bit goes from clear to
		// set, so repeated hits add nothing while it stays set.
		if (m_state.cores[core].irqEnable && !(m_state.spdif[Spu2SpdifIrqInfo] & bit))
		{
			m_state.spdif[Spu2SpdifIrqInfo] |= bit;
			m_state.irqRaises++;
		}
	}

	void Spu2Reference::TestIrq(std::uint32_t address)
	{
		for (std::uint32_t c = 0; c < 2; c++)
		{
			if (m_state.cores[c].irqEnable && m_state.cores[c].irqAddress == address)
				RaiseIrq(c);
		}
	}

	void Spu2Reference::KeyOn(Spu2Core& core, std::uint32_t v)
	{
		Spu2Voice& voice = core.voices[v];
		// Adds one whole RAM length. Masked reads still reach the same words, but the first
		// unmasked TestIrq on nextAddress sees an address beyond RAM.
		if (voice.startAddress % 8 != 0)
			voice.startAddress += 0x100000;
		voice.envelope.phase = 1;
		voice.envelope.level = 0;
		voice.envelope.counter = 0;
		voice.customLoop = 0;
		voice.loopFlags = 0;
		voice.pitchCounter = 0;
		// Word 0 of a block is its header; data starts at word 1.
		voice.nextAddress = voice.startAddress | 1;
		voice.previous1 = voice.previous2 = 0;
		voice.currentBlock = nullptr;
		voice.ringWrite = voice.ringRead = 0;
	}

	Spu2Reference::Sample Spu2Reference::ReadInput(std::uint32_t core)
	{
		const std::uint32_t pos = m_state.outputPosition;
		const std::uint32_t left = 0x2000 + 0x400 * core + pos;
		for (std::uint32_t c = 0; c < 2; c++)
		{
			// Word does no interrupt test, so it is done here. Ignoring bit 0x200 covers left and
			// right at once: for core 1 at position 5 these are 0x2405 and 0x2605.
			if (m_state.cores[c].irqEnable && (m_state.cores[c].irqAddress & ~0x200u) == left)
				RaiseIrq(c);
		}
		Sample sample = {Word(left), Word(left + 0x200)};
		if (core == 0 && (m_state.playMode & 2))
			sample = {0, 0};
		// The half switch of the input buffer; no auto-DMA data is modelled, so only the waiting
		// half and the end marker change.
		Spu2Core& k = m_state.cores[core];
		// In play mode 2 core 0 goes through its buffer at double speed: position 128 counts as
		// 256 and switches the half.
		const std::uint32_t p = (core == 0 && m_state.playMode == 2) ? (pos & 0xFF) * 2 : pos;
		if (p % 128 == 0)
		{
			if (p == 0)
				k.autoDmaTargetHalf = 0x100;
			if (p == 256)
				k.autoDmaTargetHalf = 0;
			if (k.autoDmaDataLeft < 256 && ((k.autoDmaControl >> core) & 1))
				k.autoDmaControl |= 0xFFFC;
		}
		return sample;
	}

	void Spu2Reference::Voice(Spu2Core& core, std::uint32_t v, std::int32_t sums[4])
	{
		Spu2Voice& voice = core.voices[v];
		SlideStep(voice.volumeLeft);
		SlideStep(voice.volumeRight);

		// The header is tested and its flags are reloaded on every sample, even when no new word
		// is needed.
		const std::uint32_t header = voice.nextAddress & 0xFFFF8;
		TestIrq(header);
		voice.loopFlags = static_cast<std::uint8_t>(m_state.ram[header] >> 8);
		if ((voice.loopFlags & 4) && !voice.customLoop)
			voice.loopAddress = header;

		// Adds four samples when at most 12 are waiting. The pitch limit below lets a step use up
		// at most four, so the reader can't overtake the writer.
		if (voice.ringWrite - voice.ringRead <= 12)
		{
			// A silent voice decodes nothing, but its address still moves on and can hit
			// interrupts and set end flags.
			if (voice.envelope.phase != 0)
			{
				if (!voice.currentBlock)
				{
					Spu2AdpcmCacheEntry& entry = m_state.cache[(voice.nextAddress >> 3) & 0x1FFFF];
					// Decoded samples depend on the two before the block, so a hit needs the same
					// history. It must also leave the history as decoding would, from samples 26
					// and 27.
					if (entry.valid && entry.previous1 == voice.previous1 && entry.previous2 == voice.previous2)
					{
						voice.previous1 = entry.samples[27];
						voice.previous2 = entry.samples[26];
					}
					else
					{
						// Words below 0x2800 hold the areas for input, voice output and mixes.
						// Store doesn't touch the cache, so an entry marked valid there could go
						// stale.
						if ((voice.nextAddress & 0xFFFFF) >= 0x2800)
							entry.valid = 1;
						entry.previous1 = voice.previous1;
						entry.previous2 = voice.previous2;
						std::uint16_t block[8];
						for (int i = 0; i < 8; i++)
							block[i] = m_state.ram[((voice.nextAddress & 0xFFFF8) + i) & 0xFFFFF];
						DecodeBlock(block, voice.previous1, voice.previous2, entry.samples);
					}
					voice.currentBlock = entry.samples;
				}
				// The low three bits run from 1 to 7 over the data words, four samples each, so
				// word 7 gives samples 24 to 27.
				const std::uint32_t word = (voice.nextAddress & 7) - 1;
				for (int i = 0; i < 4; i++)
					voice.ring[(voice.ringWrite + i) % 32] = voice.currentBlock[word * 4 + i];
			}
			voice.ringWrite += 4;
			TestIrq(voice.nextAddress);
			const bool lastWord = (voice.nextAddress & 7) == 7;
			voice.nextAddress = (voice.nextAddress + 1) & 0xFFFFF;
			if (lastWord)
			{
				// Flag 1 ends the sample and jumps to the loop address; without flag 2 the voice
				// is also switched off.
				if (voice.loopFlags & 1)
				{
					core.endFlags |= 1u << v;
					voice.nextAddress = voice.loopAddress;
					if (!(voice.loopFlags & 2))
					{
						voice.envelope.level = 0;
						voice.envelope.phase = 0;
					}
				}
				// nextAddress is at the next block's header here: it is tested, then skipped, and
				// the cleared pointer forces a new cache lookup.
				TestIrq(voice.nextAddress);
				voice.nextAddress = (voice.nextAddress + 1) & 0xFFFFF;
				voice.currentBlock = nullptr;
			}
		}

		std::int32_t out = 0, left = 0, right = 0;
		if (voice.envelope.phase != 0)
		{
			std::int32_t raw;
			if (voice.noise)
				raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(core.noiseOutput));
			else
				raw = Interpolate(voice.ring, voice.ringRead, voice.pitchCounter);
			// The envelope steps before the scaling, so a voice that ends here already gives 0 for
			// this sample.
			if (!EnvelopeStep(voice.envelope))
			{
				voice.envelope.level = 0;
				voice.envelope.phase = 0;
			}
			out = Scale(raw, voice.envelope.level);
			voice.output = out;
			left = Scale(out, voice.volumeLeft.level);
			right = Scale(out, voice.volumeRight.level);
		}

		std::int64_t p = voice.pitch;
		// Needs the previous voice to have run first. Its output of 0 leaves the pitch as it is;
		// 0x4000 makes it 1.5 times as high. A silent voice keeps its last output.
		if (v > 0 && voice.pitchModulation)
		{
			p = ((static_cast<std::int64_t>(core.voices[v - 1].output) + 0x8000) * voice.pitch) >> 15;
			if (p < 0)
				p = 0;
		}
		p = std::min<std::int64_t>(p, 0x3FFF);
		voice.pitchCounter += static_cast<std::uint32_t>(p);
		voice.ringRead += voice.pitchCounter >> 12;
		voice.pitchCounter &= 0xFFF;

		// Voices 1 and 3 are also written to RAM, at 0x400 and 0x600 for core 0 and 0xC00 and
		// 0xE00 for core 1, plus the output position.
		if (v == 1 || v == 3)
			Store((core.index == 0 ? 0x0400 : 0x0C00) + (v == 3 ? 0x200 : 0) + m_state.outputPosition, out);

		const Spu2VoiceGates& g = core.voiceGates[v];
		sums[0] += left & g.dryLeft;
		sums[1] += right & g.dryRight;
		sums[2] += left & g.wetLeft;
		sums[3] += right & g.wetRight;
	}

	Spu2Reference::Sample Spu2Reference::ReverbStep(Spu2Core& core, std::int32_t left, std::int32_t right)
	{
		// The end counts up to its full 64K-word bank: start 0xE0000 and end 0xFFFFF give 0x20000
		// words. A size of 0 must leave early, as addr divides by it.
		const std::uint32_t size = (core.effectsEnd & 0x3F0000) - (core.effectsStart & 0x3FFFFF) + 0x10000;
		if (core.effectsStart >= core.effectsEnd || size == 0)
			return {0, 0};
		const std::uint32_t pos = core.reverbPosition;
		// Written twice, 64 apart, so Filter can read 40 entries in a row from any start without
		// wrapping.
		core.reverbDown[0][pos] = core.reverbDown[0][pos + 64] = static_cast<std::int16_t>(Sat16(left));
		core.reverbDown[1][pos] = core.reverbDown[1][pos + 64] = static_cast<std::int16_t>(Sat16(right));

		const std::uint32_t n = m_state.sampleCounter;
		// One side is computed per sample, so each runs at half rate; t moves every second sample
		// and is the same for a pair.
		const std::uint32_t side = n & 1, other = 1 - side, t = n >> 1;
		const Spu2ReverbRegisters& r = core.reverb;
		auto addr = [&](std::uint32_t o) { return ((t + o) % size + core.effectsStart) & 0xFFFFF; };
		const std::uint32_t a[14] = {addr(r.sameSource[side]), addr(r.sameDestination[side]),
			addr(r.sameDestination[side] - 1), addr(r.diffSource[other]), addr(r.diffDestination[side]),
			addr(r.diffDestination[side] - 1), addr(r.comb1Source[side]), addr(r.comb2Source[side]),
			addr(r.comb3Source[side]), addr(r.comb4Source[side]), addr(r.apf1Destination[side]),
			addr(r.apf1Destination[side] - r.apf1Size), addr(r.apf2Destination[side]),
			addr(r.apf2Destination[side] - r.apf2Size)};
		// The names index a[], so both lists must keep the same order.
		enum { SameSrc, SameDst, SamePrev, DiffSrc, DiffDst, DiffPrev, C1, C2, C3, C4, A1Dst, A1Src, A2Dst, A2Src };

		if (core.effectsEnable)
		{
			for (std::uint32_t c = 0; c < 2; c++)
			{
				const Spu2Core& k = m_state.cores[c];
				if (!k.irqEnable || k.irqAddress < core.effectsStart || k.irqAddress > core.effectsEnd)
					continue;
				if (std::find(a, a + 14, k.irqAddress) != a + 14)
					RaiseIrq(c);
			}
		}

		std::int32_t out = Scale(r.combVolume[0], Word(a[C1])) + Scale(r.combVolume[1], Word(a[C2])) +
			Scale(r.combVolume[2], Word(a[C3])) + Scale(r.combVolume[3], Word(a[C4]));
		const std::int32_t apf1 = out - Scale(r.apf1Volume, Word(a[A1Src]));
		const std::int32_t apf2 = Word(a[A1Src]) + Scale(r.apf1Volume, apf1) - Scale(r.apf2Volume, Word(a[A2Src]));
		out = Word(a[A2Src]) + Scale(r.apf2Volume, apf2);

		if (core.effectsEnable)
		{
			// The window ends on the sample just written, which meets the zero last tap.
			const std::int32_t down = Filter(&core.reverbDown[side][(pos + 25) & 63], DownTaps, m_order);
			const std::int32_t in = Scale(r.inputVolume[side], down);
			const std::int32_t same =
				Word(a[SamePrev]) + Scale(r.iirVolume, in + Scale(r.wallVolume, Word(a[SameSrc])) - Word(a[SamePrev]));
			const std::int32_t diff =
				Word(a[DiffPrev]) + Scale(r.iirVolume, in + Scale(r.wallVolume, Word(a[DiffSrc])) - Word(a[DiffPrev]));
			// Every read of this step is done by now, so overlapping addresses gave their old
			// words; if destinations coincide, the later write stays.
			m_state.ram[a[SameDst]] = static_cast<std::uint16_t>(Sat16(same));
			m_state.ram[a[DiffDst]] = static_cast<std::uint16_t>(Sat16(diff));
			m_state.ram[a[A1Dst]] = static_cast<std::uint16_t>(Sat16(apf1));
			m_state.ram[a[A2Dst]] = static_cast<std::uint16_t>(Sat16(apf2));
		}

		core.reverbUp[side][pos] = core.reverbUp[side][pos + 64] = static_cast<std::int16_t>(Sat16(out));
		core.reverbUp[other][pos] = core.reverbUp[other][pos + 64] = 0;
		core.reverbPosition = (pos + 1) & 63;
		// The position has moved on, so the last tap, which is 0, falls on the oldest entry and
		// the one before it on the newest.
		const std::uint32_t w = (core.reverbPosition + 25) & 63;
		return {Filter(&core.reverbUp[0][w], UpTaps, m_order), Filter(&core.reverbUp[1][w], UpTaps, m_order)};
	}

	Spu2Reference::Sample Spu2Reference::RunSample()
	{
		m_state.sampleCounter++;
		for (Spu2Core& core : m_state.cores)
		{
			// Key-off comes before key-on, so a voice with both pending starts afresh.
			for (std::uint32_t v = 0; v < 24; v++)
			{
				if (((core.pendingKeyOff >> v) & 1) && core.voices[v].envelope.phase != 0)
				{
					core.voices[v].envelope.phase = 4;
					core.voices[v].envelope.counter = 0;
				}
			}
			core.pendingKeyOff = 0;
			const std::uint32_t on = core.pendingKeyOn & 0xFFFFFF;
			core.pendingKeyOn = 0;
			core.endFlags &= ~on;
			for (std::uint32_t v = 0; v < 24; v++)
			{
				if ((on >> v) & 1)
					KeyOn(core, v);
			}
		}

		Spu2Core& c0 = m_state.cores[0];
		Spu2Core& c1 = m_state.cores[1];
		const std::uint32_t pos = m_state.outputPosition;
		const Sample raw0 = ReadInput(0);
		const Sample in0 = {Scale(raw0.left, c0.inputVolume[0]), Scale(raw0.right, c0.inputVolume[1])};
		Sample in1 = {0, 0};
		// With play mode bit 8 core 1's input is skipped, along with its interrupt tests and half
		// switch.
		if (!(m_state.playMode & 8))
		{
			const Sample raw1 = ReadInput(1);
			in1 = {Scale(raw1.left, c1.inputVolume[0]), Scale(raw1.right, c1.inputVolume[1])};
		}

		std::int32_t s0[4] = {0, 0, 0, 0}, s1[4] = {0, 0, 0, 0};
		for (std::uint32_t v = 0; v < 24; v++)
			Voice(c0, v, s0);
		for (std::uint32_t v = 0; v < 24; v++)
			Voice(c1, v, s1);

		// Has to follow the core's voices and precede its ReverbStep, which takes the saturated
		// sums. Noise steps here, so voices hear the value from the sample before. For core 0 the
		// dry left, dry right, wet left and wet right sums go to 0x1000, 0x1200, 0x1400 and
		// 0x1600.
		auto post = [&](Spu2Core& core, std::int32_t s[4], std::uint32_t base) {
			SlideStep(core.masterVolumeLeft);
			SlideStep(core.masterVolumeRight);
			NoiseStep(core.noiseClock, core.noiseCounter, core.noiseOutput);
			for (int i = 0; i < 4; i++)
			{
				s[i] = Sat16(s[i]);
				Store(base + 0x200 * i + pos, s[i]);
			}
		};

		post(c0, s0, 0x1000);
		const Sample rev0 = ReverbStep(c0, (in0.left & c0.wetGate.inputLeft) + (s0[2] & c0.wetGate.voicesLeft),
			(in0.right & c0.wetGate.inputRight) + (s0[3] & c0.wetGate.voicesRight));
		Sample out0 = {0, 0};
		if (!(m_state.playMode & 4) && !c0.mute)
		{
			out0.left = Scale(Sat16((in0.left & c0.dryGate.inputLeft) + (s0[0] & c0.dryGate.voicesLeft) +
								  Scale(c0.effectVolume[0], rev0.left)),
				c0.masterVolumeLeft.level);
			out0.right = Scale(Sat16((in0.right & c0.dryGate.inputRight) + (s0[1] & c0.dryGate.voicesRight) +
								   Scale(c0.effectVolume[1], rev0.right)),
				c0.masterVolumeRight.level);
		}
		Store(0x0800 + pos, out0.left);
		Store(0x0A00 + pos, out0.right);

		const Sample ext = {Scale(out0.left, c1.externalVolume[0]), Scale(out0.right, c1.externalVolume[1])};
		post(c1, s1, 0x1800);
		const Sample rev1 = ReverbStep(c1,
			(in1.left & c1.wetGate.inputLeft) + (ext.left & c1.wetGate.externalLeft) + (s1[2] & c1.wetGate.voicesLeft),
			(in1.right & c1.wetGate.inputRight) + (ext.right & c1.wetGate.externalRight) + (s1[3] & c1.wetGate.voicesRight));
		Sample out1;
		if (m_state.playMode & 8)
		{
			// Play mode 8 takes 32-bit samples, low word first, and keeps the upper half, past all
			// volumes. Position 3 reads the left one from 0x2406 and 0x2407.
			const std::uint32_t p = (pos & 0xFF) * 2;
			const std::uint32_t l = m_state.ram[0x2400 + p] | (static_cast<std::uint32_t>(m_state.ram[0x2401 + p]) << 16);
			const std::uint32_t r = m_state.ram[0x2600 + p] | (static_cast<std::uint32_t>(m_state.ram[0x2601 + p]) << 16);
			out1 = {static_cast<std::int32_t>(l) >> 16, static_cast<std::int32_t>(r) >> 16};
		}
		else
		{
			out1.left = Scale(Sat16((in1.left & c1.dryGate.inputLeft) + (ext.left & c1.dryGate.externalLeft) +
								  (s1[0] & c1.dryGate.voicesLeft) + Scale(c1.effectVolume[0], rev1.left)),
				c1.masterVolumeLeft.level);
			out1.right = Scale(Sat16((in1.right & c1.dryGate.inputRight) + (ext.right & c1.dryGate.externalRight) +
								   (s1[1] & c1.dryGate.voicesRight) + Scale(c1.effectVolume[1], rev1.right)),
				c1.masterVolumeRight.level);
		}
		m_state.outputPosition = static_cast<std::uint16_t>((pos + 1) & 511);
		return out1;
	}
} // namespace kvex::test
