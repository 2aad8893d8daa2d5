// The mix of one sample: core 0 into core 1, the monitor areas, mute and the play modes, noise.

#include "Spu2TestFixture.h"

#include "Spu2Reference.h"

using namespace kvex::test;

namespace
{
	using Spu2MixTest = Spu2Test;

	// A constant voice: the noise source with a held envelope at a fixed level, full volumes.
	void ConstantVoice(std::uint32_t core, std::uint32_t v, std::int32_t level)
	{
		Spu2Voice& voice = Spu2Cores[core].voices[v];
		voice.envelope.phase = 3;
		voice.envelope.level = level;
		voice.envelope.reg2 = 0;
		voice.envelope.phases[3] = {0, 0, 31, 0, 0};
		voice.volumeLeft = {0x3FFF, 0, 0x4000};
		voice.volumeRight = {0x3FFF, 0, 0x2000};
		voice.pitch = 0;
	}
} // namespace

TEST_F(Spu2MixTest, Core0ReachesCore1AsItsExternalInput)
{
	// A voice on core 0 only; core 1 lets its external input through dry.
	Spu2Cores[0].voices[0].noise = 1;
	Spu2Cores[0].noiseOutput = 0x1000;
	ConstantVoice(0, 0, 0x7FFF);
	Spu2Cores[0].masterVolumeLeft = {0x3FFF, 0, 0x7FFE};
	Spu2Cores[0].masterVolumeRight = {0x3FFF, 0, 0x7FFE};
	Spu2Cores[1].masterVolumeLeft = {0x3FFF, 0, 0x4000};
	Spu2Cores[1].masterVolumeRight = {0x3FFF, 0, 0x4000};
	Spu2Cores[1].externalVolume[0] = 0x4000;
	Spu2Cores[1].externalVolume[1] = 0x2000;
	Spu2WriteRegister16(0x1F900400 + 0x198, 0xFFC | 0xC);
	// Keep the noise still for this sample.
	Spu2Cores[0].noiseClock = 0;
	Spu2ProduceSample();
	ASSERT_EQ(m_out.size(), 1u);

	const std::int32_t raw = static_cast<std::int16_t>(0x1000);
	const std::int32_t out = (raw * 0x7FFF) >> 15;
	const std::int32_t left0 = (((out * 0x4000) >> 15) * 0x7FFE) >> 15;
	const std::int32_t right0 = (((out * 0x2000) >> 15) * 0x7FFE) >> 15;
	// Core 0's output in its monitor areas.
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0800]), left0);
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0A00]), right0);
	const std::int32_t ext[2] = {(left0 * 0x4000) >> 15, (right0 * 0x2000) >> 15};
	EXPECT_EQ(m_out[0].left, (ext[0] * 0x4000) >> 15);
	EXPECT_EQ(m_out[0].right, (ext[1] * 0x4000) >> 15);
	EXPECT_NE(m_out[0].left, 0);

	// Closing core 1's dry external gates silences it.
	Spu2WriteRegister16(0x1F900400 + 0x198, 0xFF0);
	Spu2ProduceSample();
	EXPECT_EQ(m_out[1].left, 0);
}

TEST_F(Spu2MixTest, MonitorAreasAreWrittenEverySample)
{
	Spu2Cores[0].voices[1].noise = 1;
	Spu2Cores[0].voices[3].noise = 1;
	Spu2Cores[1].voices[1].noise = 1;
	Spu2Cores[1].voices[3].noise = 1;
	for (std::uint32_t c = 0; c < 2; c++)
	{
		Spu2Cores[c].noiseOutput = 0x0123;
		ConstantVoice(c, 1, 0x7FFF);
		ConstantVoice(c, 3, 0x4000);
	}
	// Fill the monitor areas with a marker; one full round of positions overwrites all of them.
	for (std::uint32_t a = 0x0400; a < 0x2000; a++)
		Spu2SoundRam[a] = 0xDEAD;
	Produce(512);
	for (std::uint32_t a = 0x0400; a < 0x2000; a++)
		ASSERT_NE(Spu2SoundRam[a], 0xDEAD) << std::hex << a;
	// Position 511 holds the last sample: voice outputs and the clamped sums.
	const std::int32_t v1 = Spu2Cores[0].voices[1].output;
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0400 + 511]), v1);
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0600 + 511]), Spu2Cores[0].voices[3].output);
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0C00 + 511]), Spu2Cores[1].voices[1].output);
	EXPECT_EQ(static_cast<std::int16_t>(Spu2SoundRam[0x0E00 + 511]), Spu2Cores[1].voices[3].output);
	EXPECT_EQ(Spu2OutputPosition, 0);
}

TEST_F(Spu2MixTest, MuteAndPlayModes)
{
	auto arrange = [] {
		Spu2Cores[0].voices[0].noise = 1;
		Spu2Cores[0].noiseOutput = 0x2000;
		ConstantVoice(0, 0, 0x7FFF);
		Spu2Cores[0].masterVolumeLeft = {0x3FFF, 0, 0x7FFE};
		Spu2Cores[0].masterVolumeRight = {0x3FFF, 0, 0x7FFE};
	};
	arrange();
	Spu2ProduceSample();
	EXPECT_NE(static_cast<std::int16_t>(Spu2SoundRam[0x0800]), 0);

	// Core 0's mute flag silences its output; any control write clears the flag.
	Spu2Cores[0].mute = 1;
	Spu2ProduceSample();
	EXPECT_EQ(Spu2SoundRam[0x0801], 0);
	Spu2WriteRegister16(0x1F90019A, 0);
	Spu2ProduceSample();
	EXPECT_NE(Spu2SoundRam[0x0802], 0);

	// Play-mode bit 2 silences core 0's output too.
	Spu2PlayMode = 4;
	Spu2ProduceSample();
	EXPECT_EQ(Spu2SoundRam[0x0803], 0);

	// Play-mode bit 1 keeps core 0's input buffer out.
	Spu2PlayMode = 0;
	Spu2Cores[0].voices[0].envelope.phase = 0;
	Spu2SoundRam[0x2000 + 4] = 0x1000;
	Spu2ProduceSample();
	EXPECT_NE(Spu2SoundRam[0x0804], 0);
	Spu2PlayMode = 2;
	Spu2SoundRam[0x2000 + 5] = 0x1000;
	Spu2ProduceSample();
	EXPECT_EQ(Spu2SoundRam[0x0805], 0);

	// Play-mode bit 3: core 1's output is the 32-bit input pair, shifted down.
	Spu2PlayMode = 8;
	const std::uint32_t p = (6 & 0xFF) * 2;
	Spu2SoundRam[0x2400 + p] = 0x5678;
	Spu2SoundRam[0x2401 + p] = 0x1234;
	Spu2SoundRam[0x2600 + p] = 0x0000;
	Spu2SoundRam[0x2601 + p] = 0xFFFE;
	m_out.clear();
	Spu2ProduceSample();
	ASSERT_EQ(m_out.size(), 1u);
	EXPECT_EQ(m_out[0].left, 0x1234);
	EXPECT_EQ(m_out[0].right, -2);
}

TEST_F(Spu2MixTest, NoiseMatchesTheModel)
{
	for (const std::uint8_t clock : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{63}})
	{
		SCOPED_TRACE(int(clock));
		ResetSpu2();
		Spu2Cores[0].noiseClock = clock;
		Spu2Cores[1].noiseClock = clock;
		std::uint32_t counter = 0, output = 0;
		std::uint32_t changes = 0;
		for (int i = 0; i < 10000; i++)
		{
			Spu2ProduceSample();
			const std::uint32_t before = output;
			Spu2Reference::NoiseStep(clock, counter, output);
			changes += before != output;
			ASSERT_EQ(Spu2Cores[0].noiseCounter, counter) << i;
			ASSERT_EQ(Spu2Cores[0].noiseOutput, output) << i;
			ASSERT_EQ(Spu2Cores[1].noiseOutput, output) << i;
		}
		// The slowest clocks do not step within these samples; the fastest steps every sample.
		if (clock == 63)
		{
			EXPECT_EQ(changes, 10000u);
		}
	}
}
