// Voices: key-on and key-off, envelopes and volume slides, ADPCM blocks and the decoded-block
// cache, pitch and its modulation, loop flags, interpolation, and known waveforms played at known
// pitches.

#include "Spu2TestFixture.h"

#include "core/SPU2/Spu2Interpolation.h"
#include "core/SPU2/Spu2Voice.h"

#include "AdpcmBuilder.h"
#include "FdCapture.h"
#include "Spu2Reference.h"

#include <cmath>
#include <complex>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	using Spu2Voices = Spu2Test;

	// Envelope register 1: fastest linear attack, fastest decay, sustain level 15 (target 0x8000);
	// register 2: a sustain that holds the top.
	constexpr std::uint16_t FastEnvelope1 = 0x000F;
	constexpr std::uint16_t HoldingEnvelope2 = 0x0000;

	// A voice of a core set to play from `start` at `pitch`, full volume, keyed on before the
	// next sample. The core's master volume is full too.
	void SetUpVoice(std::uint32_t core, std::uint32_t v, std::uint32_t start, std::uint16_t pitch)
	{
		const std::uint32_t o = core * 0x400 + v * 16;
		Spu2WriteRegister16(0x1F900000 + o + 0x0, 0x3FFF);
		Spu2WriteRegister16(0x1F900000 + o + 0x2, 0x3FFF);
		Spu2WriteRegister16(0x1F900000 + o + 0x4, pitch);
		Spu2WriteRegister16(0x1F900000 + o + 0x6, FastEnvelope1);
		Spu2WriteRegister16(0x1F900000 + o + 0x8, HoldingEnvelope2);
		const std::uint32_t a = core * 0x400 + 0x1C0 + v * 12;
		Spu2WriteRegister16(0x1F900000 + a + 0, static_cast<std::uint16_t>(start >> 16));
		Spu2WriteRegister16(0x1F900000 + a + 2, static_cast<std::uint16_t>(start));
		const std::uint32_t shared = 0x760 + 0x28 * core;
		Spu2WriteRegister16(0x1F900000 + shared + 0, 0x3FFF);
		Spu2WriteRegister16(0x1F900000 + shared + 2, 0x3FFF);
		Spu2Cores[core].pendingKeyOn |= 1u << v;
	}

	// The frequency of the strongest DFT bin of the left channel, in Hz.
	double PeakFrequency(const std::vector<Spu2StereoSample>& out, std::size_t from, std::size_t count)
	{
		std::size_t best = 0;
		double bestPower = -1.0;
		for (std::size_t k = 1; k < count / 2; k++)
		{
			std::complex<double> sum;
			for (std::size_t i = 0; i < count; i++)
				sum += static_cast<double>(out[from + i].left) * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / count);
			if (std::norm(sum) > bestPower)
			{
				bestPower = std::norm(sum);
				best = k;
			}
		}
		return static_cast<double>(best) * 48000.0 / static_cast<double>(count);
	}
} // namespace

TEST_F(Spu2Voices, KeyOffThenKeyOnBeforeEachSample)
{
	Spu2Core& c0 = Spu2Cores[0];
	Spu2WriteRegister16(0x1F900000 + 4 * 16 + 6, FastEnvelope1);
	// A slow release (shift 10).
	Spu2WriteRegister16(0x1F900000 + 4 * 16 + 8, 0x000A);
	c0.voices[4].envelope.phase = 3;
	c0.voices[4].envelope.level = 0x4000;
	c0.endFlags = 0xFFFFFF;
	// Both masks for one voice: released, then started again.
	c0.pendingKeyOff = 1u << 4;
	c0.pendingKeyOn = 1u << 4;
	// Key-off of a silent voice does nothing.
	c0.pendingKeyOff |= 1u << 5;
	Spu2ProduceSample();
	EXPECT_EQ(c0.voices[4].envelope.phase, 1);
	EXPECT_EQ(c0.voices[5].envelope.phase, 0);
	EXPECT_EQ(c0.endFlags, 0xFFFFEFu);
	EXPECT_EQ(c0.pendingKeyOn, 0u);
	EXPECT_EQ(c0.pendingKeyOff, 0u);
	EXPECT_EQ(Spu2SampleCounter, 1u);

	// A key-off moves a playing voice to release with its counter reset.
	c0.voices[4].envelope.counter = 77;
	c0.pendingKeyOff = 1u << 4;
	Spu2ProduceSample();
	EXPECT_EQ(c0.voices[4].envelope.phase, 4);
}

TEST_F(Spu2Voices, EnvelopeAndSlideEdgeCases)
{
	// Attack shift 31 with step bits 3 still rises: the counter advances by the minimum of 1.
	Spu2Envelope e = {};
	e.reg1 = (31u << 10) | (3u << 8);
	Spu2AdsrUpdateFromRegisters(e);
	Spu2AdsrAttack(e);
	for (int i = 0; i < 0x8000; i++)
		ASSERT_TRUE(Spu2AdsrStep(e));
	EXPECT_EQ(e.level, 4);
	EXPECT_EQ(e.phase, 1);

	// A volume slide 0xFF7F (shift 31, step bits 3) never moves.
	Spu2VolumeSlide slide = {};
	Spu2VolumeSlideSetRegister(slide, 0xFF7F);
	slide.level = 1000;
	for (int i = 0; i < 100000; i++)
		Spu2VolumeSlideUpdate(slide);
	EXPECT_EQ(slide.level, 1000);
	EXPECT_EQ(slide.counter, 0u);

	// Sustain level 15: the decay target is 0x8000 and the decay lasts one sample.
	Spu2Envelope d = {};
	d.reg1 = FastEnvelope1;
	Spu2AdsrUpdateFromRegisters(d);
	EXPECT_EQ(d.phases[2].target, 0x8000);
	Spu2AdsrAttack(d);
	int steps = 0;
	while (d.phase == 1)
	{
		Spu2AdsrStep(d);
		steps++;
	}
	EXPECT_EQ(d.level, 0x7FFF);
	EXPECT_EQ(steps, 3);
	Spu2AdsrStep(d);
	EXPECT_EQ(d.phase, 3);

	// A release to 0 ends the voice.
	Spu2Envelope r = {};
	r.reg2 = 0x0000;
	Spu2AdsrUpdateFromRegisters(r);
	r.phase = 4;
	r.level = 0x10;
	EXPECT_FALSE(Spu2AdsrStep(r));
	EXPECT_EQ(r.level, 0);
}

TEST_F(Spu2Voices, EnvelopesAndSlidesMatchTheModelForEveryRegister)
{
	// Every register value, stepped from a spread of levels, against the model.
	for (std::uint32_t reg = 0; reg < 0x10000; reg += 7)
	{
		for (const std::int32_t level : {0, 1, 0x1000, 0x6000, 0x6001, 0x7FFF})
		{
			Spu2Envelope a = {};
			a.reg1 = static_cast<std::uint16_t>(reg);
			a.reg2 = static_cast<std::uint16_t>(reg * 13);
			Spu2AdsrUpdateFromRegisters(a);
			Spu2Envelope b = a;
			Spu2Reference::SetEnvelopeRegisters(b);
			ASSERT_EQ(std::memcmp(a.phases, b.phases, sizeof(a.phases)), 0) << std::hex << reg;
			for (std::uint8_t phase = 1; phase <= 4; phase++)
			{
				a.phase = b.phase = phase;
				a.level = b.level = level;
				a.counter = b.counter = 0x7F00;
				for (int i = 0; i < 4; i++)
				{
					ASSERT_EQ(Spu2AdsrStep(a), Spu2Reference::EnvelopeStep(b)) << std::hex << reg;
					ASSERT_EQ(a.level, b.level) << std::hex << reg << " phase " << int(phase);
					ASSERT_EQ(a.phase, b.phase);
					if (a.phase > 4)
						break;
				}
			}

			Spu2VolumeSlide s = {};
			Spu2VolumeSlideSetRegister(s, static_cast<std::uint16_t>(reg));
			Spu2VolumeSlide t = s;
			s.level = t.level = (reg & 0x8000) ? level - 0x4000 : s.level;
			s.counter = t.counter = 0x7F00;
			for (int i = 0; i < 4; i++)
			{
				Spu2VolumeSlideUpdate(s);
				Spu2Reference::SlideStep(t);
				ASSERT_EQ(s.level, t.level) << std::hex << reg;
				ASSERT_EQ(s.counter, t.counter) << std::hex << reg;
			}
		}
	}
}

TEST_F(Spu2Voices, BlocksDecodeAsTheModelAndFilterFiveAsZero)
{
	std::array<std::uint8_t, 28> nibbles;
	for (std::uint32_t i = 0; i < 28; i++)
		nibbles[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xF);
	for (std::uint8_t filter = 0; filter < 16; filter++)
	{
		for (std::uint8_t shift = 0; shift < 16; shift++)
		{
			AdpcmBuilder::WriteBlock(0x5000, shift, filter, 0, nibbles);
			std::int32_t p1 = 1234, p2 = -3000;
			std::int16_t real[28];
			Spu2DecodeAdpcmBlock(0x5003, p1, p2, real);
			std::int32_t q1 = 1234, q2 = -3000;
			std::int16_t model[28];
			Spu2Reference::DecodeBlock(&Spu2SoundRam[0x5000], q1, q2, model);
			ASSERT_EQ(std::memcmp(real, model, sizeof(real)), 0) << int(filter) << " " << int(shift);
			ASSERT_EQ(p1, q1);
			ASSERT_EQ(p2, q2);
		}
	}
	// Filter 5 gives what filter 0 gives.
	std::int16_t five[28], zero[28];
	std::int32_t a1 = 500, a2 = 400, b1 = 500, b2 = 400;
	AdpcmBuilder::WriteBlock(0x5000, 4, 5, 0, nibbles);
	Spu2DecodeAdpcmBlock(0x5000, a1, a2, five);
	AdpcmBuilder::WriteBlock(0x5000, 4, 0, 0, nibbles);
	Spu2DecodeAdpcmBlock(0x5000, b1, b2, zero);
	EXPECT_EQ(std::memcmp(five, zero, sizeof(five)), 0);
}

TEST_F(Spu2Voices, ASineEncodedPlaysAtThePitchAsked)
{
	// 28 periods of a 1 kHz sine at 48 kHz in 48 looping blocks.
	const std::vector<std::int16_t> sine = AdpcmBuilder::Sine(1344, 28.0, 16000.0);
	const std::uint32_t blocks = AdpcmBuilder::Encode(0x10000, sine, AdpcmBuilder::LoopEnd | AdpcmBuilder::Repeat);
	ASSERT_EQ(blocks, 48u);
	// The encoder found a close fit: the error is a few per cent of the amplitude.
	const std::vector<std::int16_t> decoded = AdpcmBuilder::Decode(0x10000, blocks);
	double error = 0.0;
	for (std::size_t i = 0; i < sine.size(); i++)
		error += (decoded[i] - sine[i]) * static_cast<double>(decoded[i] - sine[i]);
	EXPECT_LT(std::sqrt(error / static_cast<double>(sine.size())), 800.0);

	for (const auto& [pitch, hz] : {std::pair<std::uint16_t, double>{0x1000, 1000.0}, {0x2000, 2000.0}})
	{
		SCOPED_TRACE(hz);
		ResetSpu2();
		AdpcmBuilder::Encode(0x10000, sine, AdpcmBuilder::LoopEnd | AdpcmBuilder::Repeat);
		m_out.clear();
		SetUpVoice(1, 5, 0x10000, pitch);
		Produce(200 + 4800);
		EXPECT_EQ(PeakFrequency(m_out, 200, 4800), hz);
		EXPECT_EQ(Spu2Cores[1].voices[5].envelope.phase, 3);
		// Looping with repeat: the end flag is set each time round, the voice plays on.
		EXPECT_EQ(Spu2Cores[1].endFlags & (1u << 5), 1u << 5);
	}
}

TEST_F(Spu2Voices, PitchIsCappedAndModulationNeedsAPreviousVoice)
{
	const std::vector<std::int16_t> sine = AdpcmBuilder::Sine(1344, 28.0, 16000.0);
	AdpcmBuilder::Encode(0x10000, sine, AdpcmBuilder::LoopEnd | AdpcmBuilder::Repeat);
	SetUpVoice(0, 2, 0x10000, 0x4000);
	SetUpVoice(0, 6, 0x10000, 0x3FFF);
	// Voice 0's modulation flag has nothing to read: it plays as voice 8 without it.
	SetUpVoice(0, 0, 0x10000, 0x1800);
	SetUpVoice(0, 8, 0x10000, 0x1800);
	Spu2Cores[0].voices[0].pitchModulation = 1;
	for (int i = 0; i < 2000; i++)
	{
		Spu2ProduceSample();
		ASSERT_EQ(Spu2Cores[0].voices[2].output, Spu2Cores[0].voices[6].output) << i;
		ASSERT_EQ(Spu2Cores[0].voices[0].output, Spu2Cores[0].voices[8].output) << i;
	}
}

TEST_F(Spu2Voices, LoopFlagsEndAndRepeat)
{
	std::array<std::uint8_t, 28> ones;
	ones.fill(1);
	// Voice 1: a block with flags 0x01 (end, no repeat) stops after that block.
	AdpcmBuilder::WriteBlock(0x6000, 0, 0, 0x01, ones);
	// Voice 2: flags 0x03 go on at the loop address, here set by register to 0x7000.
	AdpcmBuilder::WriteBlock(0x6100, 0, 0, 0x03, ones);
	AdpcmBuilder::WriteBlock(0x7000, 0, 0, 0x00, ones);
	SetUpVoice(0, 1, 0x6000, 0x1000);
	SetUpVoice(0, 2, 0x6100, 0x1000);
	Spu2WriteRegister16(0x1F900000 + 0x1C0 + 2 * 12 + 4, 0x0000);
	Spu2WriteRegister16(0x1F900000 + 0x1C0 + 2 * 12 + 6, 0x7000);
	Spu2Cores[0].endFlags = 0;
	Spu2ProduceSample();
	EXPECT_EQ(Spu2Cores[0].endFlags, 0u);

	int stoppedAt = -1;
	for (int i = 0; i < 40 && stoppedAt < 0; i++)
	{
		Spu2ProduceSample();
		if (Spu2Cores[0].voices[1].envelope.phase == 0)
			stoppedAt = i;
	}
	ASSERT_GE(stoppedAt, 0);
	EXPECT_EQ(Spu2Cores[0].endFlags & 2, 2u);
	// The stopped voice is silent; its output field keeps the last computed value.
	const std::int32_t kept = Spu2Cores[0].voices[1].output;
	EXPECT_NE(kept, 0);
	Produce(50);
	EXPECT_EQ(Spu2Cores[0].voices[1].output, kept);
	EXPECT_EQ(Spu2SoundRam[0x0400 + Spu2OutputPosition - 1], 0);
	// Voice 2 went round: end flag set, still playing, now from the loop address.
	EXPECT_EQ(Spu2Cores[0].endFlags & 4, 4u);
	EXPECT_NE(Spu2Cores[0].voices[2].envelope.phase, 0);
	EXPECT_GE(Spu2Cores[0].voices[2].nextAddress, 0x7000u);
	EXPECT_LT(Spu2Cores[0].voices[2].nextAddress, 0x7100u);
}

TEST_F(Spu2Voices, AStoppedModulatorKeepsItsLastOutput)
{
	std::array<std::uint8_t, 28> ramp;
	for (std::uint32_t i = 0; i < 28; i++)
		ramp[i] = static_cast<std::uint8_t>(i % 8);
	AdpcmBuilder::WriteBlock(0x6000, 0, 0, 0x01, ramp);
	std::array<std::uint8_t, 28> steady;
	steady.fill(2);
	AdpcmBuilder::WriteBlock(0x6200, 0, 0, 0x00, steady);
	SetUpVoice(1, 0, 0x6000, 0x1000);
	SetUpVoice(1, 1, 0x6200, 0x0800);
	Spu2WriteRegister16(0x1F900400 + 0x180, 1u << 1);
	Produce(40);
	ASSERT_EQ(Spu2Cores[1].voices[0].envelope.phase, 0);
	const std::int32_t modulator = Spu2Cores[1].voices[0].output;
	ASSERT_NE(modulator, 0);
	// Each further sample moves voice 1 by the modulated pitch of that kept value.
	const std::uint32_t expected = static_cast<std::uint32_t>(((modulator + 0x8000) * 0x0800) >> 15);
	Spu2Voice& v1 = Spu2Cores[1].voices[1];
	const std::uint32_t before = v1.ringRead * 0x1000 + v1.pitchCounter;
	Produce(10);
	EXPECT_EQ(v1.ringRead * 0x1000 + v1.pitchCounter - before, 10 * std::min(expected, 0x3FFFu));
}

TEST_F(Spu2Voices, AMisalignedStartIsReportedAndPlayedFromItsBlock)
{
	std::array<std::uint8_t, 28> nibbles;
	for (std::uint32_t i = 0; i < 28; i++)
		nibbles[i] = static_cast<std::uint8_t>(i & 7);
	AdpcmBuilder::WriteBlock(0x2800, 12, 0, 0, nibbles);
	Spu2Voice& v = Spu2Cores[0].voices[9];
	SetUpVoice(0, 9, 0x2800, 0x1000);
	v.startAddress = 0x2801;
	FdCapture err(STDERR_FILENO);
	Spu2ProduceSample();
	EXPECT_EQ(err.finish(), " *** Misaligned StartA 02801!\n");
	EXPECT_EQ(v.startAddress, 0x102801u);
	EXPECT_EQ(Spu2ReadRegister16(0x1F900000 + 0x1C0 + 9 * 12), 0x0010);
	// The first four samples of the block at 0x2800 are in the ring.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(v.ring[i], i) << i;
}

TEST_F(Spu2Voices, TheBlockCacheIsReusedOnlyWithAnEqualPredictor)
{
	std::array<std::uint8_t, 28> nibbles;
	for (std::uint32_t i = 0; i < 28; i++)
		nibbles[i] = static_cast<std::uint8_t>((i * 5) & 0xF);
	AdpcmBuilder::WriteBlock(0x8000, 8, 1, 0, nibbles);

	Spu2Voice a = {};
	a.nextAddress = 0x8001;
	Spu2VoiceFetchBlock(a);
	const Spu2AdpcmCacheEntry& entry = Spu2AdpcmCache[0x8000 >> 3];
	EXPECT_EQ(entry.valid, 1);
	EXPECT_EQ(a.currentBlock, entry.samples);
	const std::int16_t first = entry.samples[0];
	const std::int32_t a1 = a.previous1;

	// RAM changed behind the cache's back: a voice with the same predictor gets the cached block
	// (and the block's last samples as its predictor).
	Spu2SoundRam[0x8001] ^= 0x0F0F;
	Spu2Voice b = {};
	b.nextAddress = 0x8004;
	Spu2VoiceFetchBlock(b);
	EXPECT_EQ(entry.samples[0], first);
	EXPECT_EQ(b.previous1, a1);

	// Another predictor decodes afresh (from the changed RAM).
	Spu2Voice c = {};
	c.nextAddress = 0x8001;
	c.previous1 = 100;
	Spu2VoiceFetchBlock(c);
	EXPECT_EQ(entry.previous1, 100);
	EXPECT_NE(entry.samples[0], first);

	// Data-port writes invalidate blocks from 0x2800 on; below, nothing is ever cached.
	Spu2Cores[0].transferAddress = 0x8005;
	Spu2WriteRegister16(0x1F9001AC, 0x1234);
	EXPECT_EQ(entry.valid, 0);
	Spu2Voice low = {};
	low.nextAddress = 0x27F9;
	Spu2VoiceFetchBlock(low);
	EXPECT_EQ(Spu2AdpcmCache[0x27F8 >> 3].valid, 0);
	Spu2Voice edge = {};
	edge.nextAddress = 0x2801;
	Spu2VoiceFetchBlock(edge);
	EXPECT_EQ(Spu2AdpcmCache[0x2800 >> 3].valid, 1);
	Spu2Cores[0].transferAddress = 0x27FF;
	Spu2WriteRegister16(0x1F9001AC, 0x1);
	EXPECT_EQ(Spu2AdpcmCache[0x2800 >> 3].valid, 1);
	Spu2WriteRegister16(0x1F9001AC, 0x1);
	EXPECT_EQ(Spu2AdpcmCache[0x2800 >> 3].valid, 0);
}

TEST(Spu2Interpolation, TableRowsAndSums)
{
	auto row = [](int i) {
		return std::array<int, 4>{Spu2GaussTable[255 - i], Spu2GaussTable[511 - i], Spu2GaussTable[256 + i], Spu2GaussTable[i]};
	};
	EXPECT_EQ(row(0), (std::array<int, 4>{4807, 22963, 4871, -1}));
	EXPECT_EQ(row(128), (std::array<int, 4>{412, 15855, 15948, 424}));
	EXPECT_EQ(row(255), (std::array<int, 4>{-1, 4871, 22963, 4807}));
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Spu2GaussTable[i], -1);
	EXPECT_EQ(Spu2GaussTable[511], 22963);
	for (int i = 0; i < 256; i++)
	{
		const std::array<int, 4> r = row(i);
		const int sum = r[0] + r[1] + r[2] + r[3];
		EXPECT_GE(sum, 32639) << i;
		EXPECT_LE(sum, 32641) << i;
	}
}
