/*
 * Turns register values into per-step envelope and volume levels, and sound RAM blocks into PCM
 * samples, for the voices of a core. Pending key masks are applied first: a key-on resets the
 * voice's envelope, read position and predictor, and a key-off moves it to release. From then on,
 * each envelope or slide step adds to a counter and changes the level when that counter reaches
 * 0x8000. Sample data comes from a block cache shared by the voices, where an entry is reused only
 * if the predictor it was decoded from matches.
 */
#include "core/SPU2/Spu2Voice.h"

#include <algorithm>
#include <cstdio>

namespace
{
	// The values index the envelope's phase table, and stepping moves on by incrementing, so the
	// order matters. Sustain is never left that way, only through key-off or a stop.
	enum Phase : std::uint8_t
	{
		PhaseOff = 0,
		PhaseAttack = 1,
		PhaseDecay = 2,
		PhaseSustain = 3,
		PhaseRelease = 4,
		PhaseEnded = 5,
	};

	constexpr std::int32_t MaxLevel = 0x7FFF;
	constexpr std::uint32_t CounterWrap = 0x8000;
	// Exponential rises slow down to a quarter above this level.
	constexpr std::int32_t SlowRiseLevel = 0x6001;
	constexpr std::uint32_t SlowRiseStep = 0x2000;
	constexpr std::uint32_t MisalignedStartOffset = 0x100000;

	// Volume-slide register bits.
	constexpr std::uint16_t SlideEnable = 1u << 15;
	constexpr std::uint16_t SlideExponential = 1u << 14;
	constexpr std::uint16_t SlideDecreasing = 1u << 13;
	constexpr std::uint16_t SlideInverted = 1u << 12;

	// Filter coefficient pairs by filter index; 5-15 decode as 0.
	constexpr std::int32_t Filter0[16] = {0, 60, 115, 98, 122};
	constexpr std::int32_t Filter1[16] = {0, 0, -52, -55, -60};

	// The increment of one step and the counter's advance, shared by envelopes and slides.
	struct StepRate
	{
		std::int32_t increment;
		std::uint32_t advance;
	};

	// Shifts below 11 enlarge the increment, shifts above 11 slow the counter. Step 7 with shift 0
	// adds 14336 on each call; with shift 13 it adds 7 on every fourth call, as the advance is
	// 0x2000. An exponential fall scales with the level: step -8 at shift 11 and level 0x4000
	// gives -4. The right shift rounds down, so even level 1 still loses 1 and the fall reaches 0.
	StepRate Rate(std::int32_t step, std::uint32_t shift, bool exponential, bool decreasing, std::int32_t level)
	{
		StepRate rate;
		rate.increment = step << std::max(0, 11 - static_cast<std::int32_t>(shift));
		rate.advance = CounterWrap;
		if (exponential)
		{
			if (decreasing)
				rate.increment = static_cast<std::int16_t>((rate.increment * level) >> 15);
			else if (level >= SlowRiseLevel)
				rate.advance = SlowRiseStep;
		}
		rate.advance >>= std::max(0, static_cast<std::int32_t>(shift) - 11);
		return rate;
	}
} // namespace

// Phase, level and counter are left alone, so a register write during a note takes effect from the
// next step.
void Spu2AdsrUpdateFromRegisters(Spu2Envelope& e)
{
	const std::uint32_t r1 = e.reg1;
	const std::uint32_t r2 = e.reg2;
	Spu2EnvelopePhase& attack = e.phases[PhaseAttack];
	attack.decreasing = 0;
	attack.exponential = (r1 >> 15) & 1;
	attack.shift = (r1 >> 10) & 0x1F;
	attack.step = static_cast<std::int8_t>(7 - ((r1 >> 8) & 3));
	attack.target = MaxLevel;

	Spu2EnvelopePhase& decay = e.phases[PhaseDecay];
	decay.decreasing = 1;
	decay.exponential = 1;
	decay.shift = (r1 >> 4) & 0xF;
	decay.step = -8;
	// Ranges from 0x800 to 0x8000. The top value lies above the highest level, so decay then ends
	// on its first step.
	decay.target = static_cast<std::int32_t>(((r1 & 0xF) + 1) * 0x800);

	Spu2EnvelopePhase& sustain = e.phases[PhaseSustain];
	sustain.decreasing = (r2 >> 14) & 1;
	sustain.exponential = (r2 >> 15) & 1;
	sustain.shift = (r2 >> 8) & 0x1F;
	const std::int32_t sustainStep = (r2 >> 6) & 3;
	sustain.step = static_cast<std::int8_t>(sustain.decreasing ? -8 + sustainStep : 7 - sustainStep);
	sustain.target = 0;

	Spu2EnvelopePhase& release = e.phases[PhaseRelease];
	release.decreasing = 1;
	release.exponential = (r2 >> 5) & 1;
	release.shift = r2 & 0x1F;
	release.step = -8;
	release.target = 0;
}

bool Spu2AdsrStep(Spu2Envelope& e)
{
	const Spu2EnvelopePhase& p = e.phases[e.phase];
	const StepRate rate = Rate(p.step, p.shift, p.exponential != 0, p.decreasing != 0, e.level);
	// Shifts of 27 and up reduce the advance to 0; the minimum of 1 keeps the envelope moving,
	// once in 32768 calls.
	e.counter += std::max<std::uint32_t>(rate.advance, 1);
	if (e.counter >= CounterWrap)
	{
		e.counter = 0;
		e.level = std::clamp(e.level + rate.increment, 0, MaxLevel);
	}
	// Sustain has no target to reach: it lasts until key-off, or reports the end once the level is
	// 0.
	if (e.phase == PhaseSustain)
		return e.level != 0;
	if ((p.decreasing && e.level <= p.target) || (!p.decreasing && e.level >= p.target))
		e.phase++;
	return e.phase < PhaseEnded;
}

void Spu2AdsrAttack(Spu2Envelope& e)
{
	e.phase = PhaseAttack;
	e.level = 0;
	e.counter = 0;
}

// The level is kept, so the release falls from wherever the envelope stood.
void Spu2AdsrRelease(Spu2Envelope& e)
{
	e.phase = PhaseRelease;
	e.counter = 0;
}

void Spu2VoiceStop(Spu2Voice& voice)
{
	voice.envelope.level = 0;
	voice.envelope.phase = PhaseOff;
}

void Spu2VolumeSlideSetRegister(Spu2VolumeSlide& slide, std::uint16_t value)
{
	slide.reg = value;
	// A fixed volume is doubled into the signed 16-bit level: 0x3FFF gives 0x7FFE, 0x4000 gives
	// -0x8000. With the slide bit set the level stays, and the slide starts from it.
	if ((value & SlideEnable) == 0)
		slide.level = static_cast<std::int16_t>(static_cast<std::uint16_t>(value << 1));
}

void Spu2VolumeSlideUpdate(Spu2VolumeSlide& slide)
{
	const std::uint16_t r = slide.reg;
	if ((r & SlideEnable) == 0)
		return;
	const bool decreasing = (r & SlideDecreasing) != 0;
	const bool exponential = (r & SlideExponential) != 0;
	const std::uint32_t shift = (r >> 2) & 0x1F;
	const std::int32_t stepBits = r & 3;
	const std::int32_t step = decreasing ? stepBits - 8 : 7 - stepBits;
	StepRate rate = Rate(step, shift, exponential, decreasing, slide.level);
	// The slowest settings stand still.
	if (rate.advance == 0 && shift != 31 && stepBits != 3)
		rate.advance = 1;
	slide.counter += rate.advance;
	if (slide.counter < CounterWrap)
		return;
	slide.counter = 0;
	if ((r & SlideInverted) && !((r & SlideDecreasing) && (r & SlideExponential)))
		rate.increment = -rate.increment;
	if (!decreasing)
	{
		slide.level = std::clamp(slide.level + rate.increment, -0x8000, MaxLevel);
	}
	else if (exponential || (r & SlideInverted) == 0)
	{
		slide.level = std::clamp(slide.level + rate.increment, 0, MaxLevel);
	}
	else
	{
		// An inverted linear fall has had its increment made positive, so it climbs from a
		// negative level and stops at 0.
		slide.level = std::clamp(slide.level + rate.increment, -0x8000, 0);
	}
}

void Spu2KeyOnVoice(Spu2Core& core, std::uint32_t v)
{
	Spu2Voice& voice = core.voices[v];
	if (voice.startAddress & 7)
	{
		std::fprintf(stderr, " *** Misaligned StartA %05x!\n", voice.startAddress);
		voice.startAddress += MisalignedStartOffset;
	}
	Spu2AdsrAttack(voice.envelope);
	voice.customLoop = 0;
	voice.loopFlags = 0;
	voice.pitchCounter = 0;
	// Word 0 of a block is its header, so the position starts at the first data word.
	voice.nextAddress = voice.startAddress | 1;
	voice.previous1 = 0;
	voice.previous2 = 0;
	voice.currentBlock = nullptr;
	voice.ringWrite = 0;
	voice.ringRead = 0;
}

void Spu2KeyOffVoices(Spu2Core& core, std::uint32_t mask)
{
	for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
	{
		if (((mask >> v) & 1) && core.voices[v].envelope.phase != PhaseOff)
			Spu2AdsrRelease(core.voices[v].envelope);
	}
}

// Key-off goes first, so a voice in both masks ends up restarted rather than released.
void Spu2ApplyPendingKeys(Spu2Core& core)
{
	const std::uint32_t off = core.pendingKeyOff;
	core.pendingKeyOff = 0;
	Spu2KeyOffVoices(core, off);

	const std::uint32_t on = core.pendingKeyOn & 0xFFFFFF;
	core.pendingKeyOn = 0;
	core.endFlags &= ~on;
	for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
	{
		if ((on >> v) & 1)
			Spu2KeyOnVoice(core, v);
	}
}

void Spu2DecodeAdpcmBlock(std::uint32_t address, std::int32_t& previous1, std::int32_t& previous2, std::int16_t* samples)
{
	const std::uint32_t block = address & 0xFFFF8;
	const std::uint16_t header = Spu2SoundRam[block];
	const std::int32_t shift = header & 0xF;
	const std::uint32_t filter = (header >> 4) & 0xF;
	const std::int32_t f0 = Filter0[filter];
	const std::int32_t f1 = Filter1[filter];
	std::int32_t p1 = previous1;
	std::int32_t p2 = previous2;
	for (std::uint32_t word = 1; word < 8; word++)
	{
		const std::uint16_t data = Spu2SoundRam[block + word];
		for (std::uint32_t n = 0; n < 4; n++)
		{
			const std::uint32_t nibble = (data >> (n * 4)) & 0xF;
			// The nibble's sign bit is moved to bit 31 so that the right shift extends it: 0xF
			// gives -4096 with shift 0 and -1 with shift 12.
			std::int32_t s = static_cast<std::int32_t>(nibble << 28) >> (shift + 16);
			// Coefficients are in 64ths, and 32 rounds to nearest: filter 1 with a previous sample
			// of 100 adds 94. The clamped result, not the raw sum, feeds the next prediction.
			s += (f0 * p1 + f1 * p2 + 32) >> 6;
			s = std::clamp(s, -32768, 32767);
			*samples++ = static_cast<std::int16_t>(s);
			p2 = p1;
			p1 = s;
		}
	}
	previous1 = p1;
	previous2 = p2;
}

void Spu2VoiceFetchBlock(Spu2Voice& voice)
{
	if (voice.currentBlock)
		return;
	const std::uint32_t address = voice.nextAddress & Spu2AddressMask;
	Spu2AdpcmCacheEntry& entry = Spu2AdpcmCache[address >> 3];
	if (entry.valid && entry.previous1 == voice.previous1 && entry.previous2 == voice.previous2)
	{
		// A block holds 28 samples, so these last two are the predictor that decoding would have
		// left.
		voice.previous1 = entry.samples[27];
		voice.previous2 = entry.samples[26];
	}
	else
	{
		// The predictor is kept also for blocks that are never reused, so that a saved voice's
		// current block can be decoded again on load.
		entry.valid = address >= Spu2CachedFrom;
		// Stored before decoding, which overwrites the voice's pair; the entry must hold the
		// predictor the block started from.
		entry.previous1 = voice.previous1;
		entry.previous2 = voice.previous2;
		Spu2DecodeAdpcmBlock(address, voice.previous1, voice.previous2, entry.samples);
	}
	voice.currentBlock = entry.samples;
}
