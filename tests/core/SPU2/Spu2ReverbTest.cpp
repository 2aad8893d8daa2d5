// The reverb unit: its work area, when it is off, its sides, its IRQ tests and the two summation
// orders of its filters.

#include "Spu2TestFixture.h"

#include "core/GS/HostCpuFeatures.h"

#include "Spu2Reference.h"

#include <cstdlib>
#include <random>

using namespace kvex::test;

namespace
{
	using Spu2Reverb = Spu2Test;

	// One build of the reverb unit for one instruction set: `functions` reaches its filters on
	// their own, while `step` runs a whole reverb sample.
	struct Level
	{
		VectorIsa isa;
		Spu2IsaFunctions functions;
		Spu2StereoSample (*step)(Spu2Core&, std::int32_t, std::int32_t);
		Spu2Reference::SumOrder order;
	};

	// Builds the whole table first, which only takes function addresses, and then keeps the
	// entries the host can execute. Calling a build above the host's level would stop the process
	// with an illegal instruction, so tests that loop over levels go through this list.
	std::vector<Level> RunnableLevels()
	{
		const HostCpuReport cpu = HostCpu::Query();
		std::vector<Level> levels;
		const Level all[] = {
			{VectorIsa::SSE4, Spu2IsaFunctionsFor(0), &isa_sse4::Spu2ReverbStep, Spu2Reference::SumOrder::EightLanes},
			{VectorIsa::AVX, Spu2IsaFunctionsFor(1), &isa_avx::Spu2ReverbStep, Spu2Reference::SumOrder::EightLanes},
			{VectorIsa::AVX2, Spu2IsaFunctionsFor(2), &isa_avx2::Spu2ReverbStep, Spu2Reference::SumOrder::SixteenLanes},
		};
		for (const Level& level : all)
		{
			if (HostCpu::RunsLevel(level.isa, cpu))
				levels.push_back(level);
		}
		return levels;
	}

	// Distinct offsets for every reverb address register, within a work area of `size`.
	void SpreadOffsets(Spu2ReverbRegisters& r, std::uint32_t size)
	{
		// Twenty registers get 0x10, 0x145, 0x27A and so on up to 0x16FF. The step is odd, so the
		// values stay distinct even after reduction modulo 0x100, where they become 0x10, 0x45,
		// 0x7A. For areas of 0x8000 words or more the modulo changes nothing.
		std::uint32_t o = 0x10;
		for (std::uint32_t* field : {&r.sameSource[0], &r.sameSource[1], &r.diffSource[0], &r.diffSource[1],
				 &r.sameDestination[0], &r.sameDestination[1], &r.diffDestination[0], &r.diffDestination[1],
				 &r.comb1Source[0], &r.comb1Source[1], &r.comb2Source[0], &r.comb2Source[1], &r.comb3Source[0],
				 &r.comb3Source[1], &r.comb4Source[0], &r.comb4Source[1], &r.apf1Destination[0], &r.apf1Destination[1],
				 &r.apf2Destination[0], &r.apf2Destination[1]})
		{
			*field = o % size;
			o += 0x135;
		}
		r.apf1Size = 0x20;
		r.apf2Size = 0x30;
		r.iirVolume = 0x5000;
		r.wallVolume = 0x3000;
		r.apf1Volume = 0x4000;
		r.apf2Volume = -0x3000;
		for (std::int16_t& v : r.combVolume)
			v = 0x2000;
		r.inputVolume[0] = r.inputVolume[1] = 0x7000;
	}

	// Both ends are inclusive, and the fixed seed gives the same contents on each run.
	void FillRam(std::uint32_t from, std::uint32_t to, std::uint32_t seed)
	{
		std::mt19937 rng(seed);
		for (std::uint32_t a = from; a <= to; a++)
			Spu2SoundRam[a] = static_cast<std::uint16_t>(rng());
	}
} // namespace

TEST_F(Spu2Reverb, TheResetAreaIsEightWordsAndEverythingStaysInIt)
{
	Spu2Core& c0 = Spu2Cores[0];
	ASSERT_EQ(c0.effectsStart, 0xEFFF8u);
	ASSERT_EQ(c0.effectsEnd, 0xEFFFFu);
	// The offsets are spread for 0x10000 words although the area holds eight, so all of them lie
	// outside it and the unit has to wrap them itself.
	SpreadOffsets(c0.reverb, 0x10000);
	c0.effectsEnable = 1;
	// Random words on both sides of the area serve as guards, so a stray write shows up as a
	// changed word.
	FillRam(0xEFF00, 0xF00FF, 3);
	std::vector<std::uint16_t> before(Spu2SoundRam + 0xEFF00, Spu2SoundRam + 0xF0100);
	for (const Level& level : RunnableLevels())
	{
		for (std::uint32_t n = 1; n < 300; n++)
		{
			Spu2SampleCounter = n;
			level.step(c0, static_cast<std::int32_t>(n * 97) - 10000, 5000 - static_cast<std::int32_t>(n * 31));
		}
	}
	for (std::uint32_t a = 0xEFF00; a < 0xF0100; a++)
	{
		if (a < 0xEFFF8 || a > 0xEFFFF)
		{
			ASSERT_EQ(Spu2SoundRam[a], before[a - 0xEFF00]) << std::hex << a;
		}
	}
	// Without this check a unit that wrote nothing at all would pass. The area begins 0xF8 words
	// into the snapshot, since 0xEFFF8 - 0xEFF00 = 0xF8.
	EXPECT_NE(std::vector<std::uint16_t>(Spu2SoundRam + 0xEFFF8, Spu2SoundRam + 0xF0000),
		std::vector<std::uint16_t>(before.begin() + 0xF8, before.begin() + 0x100));
}

TEST_F(Spu2Reverb, AStartAtOrPastTheEndOrAnEmptyAreaTurnsItOff)
{
	struct Case
	{
		std::uint32_t start, end;
	};
	// The last: start below end, but the end's page comes to a size of 0.
	for (const Case c : {Case{0x30000, 0x30000}, Case{0x40000, 0x3FFFF}, Case{0x10000, 0x400000}})
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.end);
		ResetSpu2();
		s_rig->Reset();
		Spu2Core& c0 = Spu2Cores[0];
		c0.effectsStart = c.start;
		c0.effectsEnd = c.end;
		c0.effectsEnable = 1;
		c0.irqEnable = 1;
		// The IRQ address sits on the first word of the area, so an address test made there by a
		// unit that should be off would count as a raise.
		c0.irqAddress = c.start;
		SpreadOffsets(c0.reverb, 0x100);
		std::vector<std::uint16_t> ram(Spu2SoundRam, Spu2SoundRam + Spu2SoundRamWords);
		for (const Level& level : RunnableLevels())
		{
			Spu2SampleCounter = 1;
			const Spu2StereoSample out = level.step(c0, 20000, -20000);
			EXPECT_EQ(out, (Spu2StereoSample{0, 0}));
		}
		// Being off also means that the ring position does not advance and the non-zero input is
		// not stored.
		EXPECT_EQ(c0.reverbPosition, 0u);
		EXPECT_EQ(c0.reverbDown[0][0], 0);
		EXPECT_EQ(Spu2Raises(), 0u);
		EXPECT_TRUE(std::equal(ram.begin(), ram.end(), Spu2SoundRam));
	}
}

TEST_F(Spu2Reverb, WithEffectsOffTheAreaIsReadButNotWritten)
{
	Spu2Core& c0 = Spu2Cores[0];
	c0.effectsStart = 0x50000;
	c0.effectsEnd = 0x5FFFF;
	c0.effectsEnable = 0;
	SpreadOffsets(c0.reverb, 0x10000);
	FillRam(0x50000, 0x5FFFF, 9);
	std::vector<std::uint16_t> ram(Spu2SoundRam, Spu2SoundRam + Spu2SoundRamWords);
	std::int32_t energy = 0;
	for (std::uint32_t n = 1; n < 200; n++)
	{
		Spu2SampleCounter = n;
		// The input is silence, so any output can only come from the random words read out of the
		// area.
		const Spu2StereoSample out = isa_sse4::Spu2ReverbStep(c0, 0, 0);
		energy |= out.left | out.right;
	}
	EXPECT_NE(energy, 0);
	EXPECT_TRUE(std::equal(ram.begin(), ram.end(), Spu2SoundRam));
}

TEST_F(Spu2Reverb, AllPassSourcesWrapBelowTheDestination)
{
	// Destination 0, size 0x100: the source is (t - 0x100) as an unsigned number, modulo the area.
	Spu2Core& c0 = Spu2Cores[0];
	c0.effectsStart = 0x20000;
	c0.effectsEnd = 0x2FFFF;
	c0.effectsEnable = 1;
	// The spread offsets end at 0x16FF, far from 0xFF02, so over these few samples only the
	// all-pass source set below can reach the IRQ address.
	SpreadOffsets(c0.reverb, 0x8000);
	c0.reverb.apf1Destination[0] = c0.reverb.apf1Destination[1] = 0;
	c0.reverb.apf1Size = 0x100;
	c0.irqEnable = 1;
	c0.irqAddress = 0x20000 + 0xFF00 + 2; // t = 2
	// Counter 4 is the first with t = 2, where 2 - 0x100 wraps to 0xFF02 in an area of 0x10000
	// words. Counter 5 belongs to the other side and must not raise again.
	for (std::uint32_t n = 1; n < 5; n++)
	{
		Spu2SampleCounter = n;
		isa_sse4::Spu2ReverbStep(c0, 0, 0);
		EXPECT_EQ(Spu2Raises(), n >= 4 ? 1u : 0u) << n;
	}
	// Core 1's address in core 0's area is tested too.
	s_rig->Reset();
	// Cleared along with the raise log, so that the checks below see only what core 1's address
	// causes.
	Spu2Spdif[Spu2SpdifIrqInfo] = 0;
	c0.irqEnable = 0;
	Spu2Cores[1].irqEnable = 1;
	Spu2Cores[1].irqAddress = 0x20000 + 0xFF00 + 3;
	// Two samples make one step of t, so counter 6 gives t = 3, matching the address just set.
	Spu2SampleCounter = 6;
	isa_sse4::Spu2ReverbStep(c0, 0, 0);
	EXPECT_EQ(Spu2Raises(), 1u);
	EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], 8);
}

TEST_F(Spu2Reverb, LeftOnEvenSamplesRightOnOddAndTheOtherUpRingZeroed)
{
	Spu2Core& c0 = Spu2Cores[0];
	c0.effectsStart = 0x20000;
	c0.effectsEnd = 0x2FFFF;
	c0.effectsEnable = 1;
	SpreadOffsets(c0.reverb, 0x10000);
	FillRam(0x20000, 0x2FFFF, 5);
	// Each 16-bit entry becomes 0x5555, a marker that tells a slot the step wrote from one it left
	// alone.
	std::memset(c0.reverbUp, 0x55, sizeof(c0.reverbUp));
	for (std::uint32_t n = 10; n < 14; n++)
	{
		Spu2SampleCounter = n;
		// Taken before the step, because the checks look at the slots this step fills. Each value
		// is stored at pos and again at pos + 64, which lets a filter read 40 entries in a row
		// without wrapping.
		const std::uint32_t pos = c0.reverbPosition;
		const std::uint32_t side = n & 1;
		isa_sse4::Spu2ReverbStep(c0, 1000, -1000);
		EXPECT_EQ(c0.reverbUp[side ^ 1][pos], 0) << n;
		EXPECT_EQ(c0.reverbUp[side ^ 1][pos + 64], 0) << n;
		EXPECT_EQ(c0.reverbUp[side][pos], c0.reverbUp[side][pos + 64]) << n;
		EXPECT_NE(c0.reverbUp[side][pos], 0x5555) << n;
		EXPECT_EQ(c0.reverbDown[0][pos], 1000);
		EXPECT_EQ(c0.reverbDown[1][pos + 64], -1000);
	}
	// Against the model, side by side.
	Spu2Reference ref(Spu2Reference::SumOrder::EightLanes);
	// The model starts from the live state after the four steps above, rings and RAM included, so
	// from here both must be fed the same counter and input.
	ref.CopyFromLive();
	for (std::uint32_t n = 14; n < 400; n++)
	{
		Spu2SampleCounter = n;
		ref.state().sampleCounter = n;
		const std::int32_t in = static_cast<std::int32_t>((n * 7919) % 60000) - 30000;
		const Spu2StereoSample real = isa_sse4::Spu2ReverbStep(c0, in, -in / 2);
		const Spu2Reference::Sample model = ref.ReverbStep(ref.state().cores[0], in, -in / 2);
		ASSERT_EQ(real.left, model.left) << n;
		ASSERT_EQ(real.right, model.right) << n;
	}
	// The outputs were compared sample by sample; this also catches a wrong write to the area that
	// had not yet reached them.
	EXPECT_TRUE(std::equal(ref.state().ram.begin(), ref.state().ram.end(), Spu2SoundRam));
}

TEST_F(Spu2Reverb, BothSummationOrdersAndEveryLevelAgreeWithTheModel)
{
	// The orders part ways only when a sum inside one of the eight lanes saturates. With these
	// taps no lane can: the largest sum of a lane's tap magnitudes stays below 32768, so the lanes
	// come out equal and the common pairwise rounds (which do saturate) see the same values.
	for (const std::int16_t* taps : {Spu2Reference::DownTaps, Spu2Reference::UpTaps})
	{
		for (int lane = 0; lane < 8; lane++)
		{
			int magnitude = 0;
			// A lane takes every eighth of the 40 taps: lane 0 adds up taps 0, 8, 16, 24 and 32.
			for (int g = 0; g < 5; g++)
				magnitude += std::abs(taps[lane + g * 8]);
			EXPECT_LE(magnitude, 32767) << lane;
		}
	}

	// Inputs at full scale against the taps' signs saturate the pairwise rounds: still one answer.
	Spu2Core& c0 = Spu2Cores[0];
	std::vector<Level> levels = RunnableLevels();
	for (const std::int16_t* taps : {Spu2Reference::DownTaps, Spu2Reference::UpTaps})
	{
		std::int16_t ring[128] = {};
		// Each sample takes the sign of its tap, so no product is negative and the total climbs to
		// the ceiling of 32767. The window starts at 25 because the filters read from position +
		// 25 and the position is set to 0 below.
		for (int k = 0; k < 40; k++)
			ring[25 + k] = (taps[k] >= 0) ? 32767 : -32768;
		const std::int32_t eight = Spu2Reference::Filter(&ring[25], taps, Spu2Reference::SumOrder::EightLanes);
		const std::int32_t sixteen = Spu2Reference::Filter(&ring[25], taps, Spu2Reference::SumOrder::SixteenLanes);
		EXPECT_EQ(eight, 32767);
		EXPECT_EQ(eight, sixteen);
		std::memcpy(c0.reverbDown[0], ring, sizeof(ring));
		// Upsampling returns both sides in one call, so both up rings need the pattern;
		// downsampling is asked for side 0 only.
		std::memcpy(c0.reverbUp[0], ring, sizeof(ring));
		std::memcpy(c0.reverbUp[1], ring, sizeof(ring));
		c0.reverbPosition = 0;
		for (const Level& level : levels)
		{
			SCOPED_TRACE(static_cast<int>(level.isa));
			if (taps == Spu2Reference::DownTaps)
			{
				EXPECT_EQ(level.functions.downsample(c0, 0), eight);
			}
			else
			{
				EXPECT_EQ(level.functions.upsample(c0), (Spu2StereoSample{eight, eight}));
			}
		}
	}

	// Ordinary inputs: every level and both orders agree, down and up.
	std::mt19937 rng(11);
	for (int trial = 0; trial < 2000; trial++)
	{
		for (int side = 0; side < 2; side++)
		{
			// All 128 entries are filled independently, so the two halves do not mirror each other
			// as they do after real steps. A filter that wrapped at 64 instead of reading straight
			// on would give a different sum.
			for (int k = 0; k < 128; k++)
			{
				c0.reverbDown[side][k] = static_cast<std::int16_t>(static_cast<int>(rng() % 16001) - 8000);
				c0.reverbUp[side][k] = static_cast<std::int16_t>(static_cast<int>(rng() % 16001) - 8000);
			}
		}
		c0.reverbPosition = rng() % 64;
		// Position 50 gives 75 & 63 = 11. The highest start is 63, and 63 + 39 = 102 still lies
		// inside the 128 entries.
		const std::uint32_t w = (c0.reverbPosition + 25) & 63;
		const std::int32_t expected = Spu2Reference::Filter(&c0.reverbDown[1][w], Spu2Reference::DownTaps, Spu2Reference::SumOrder::EightLanes);
		// The model's two orders must agree first; only then can one expected value serve for
		// every level.
		ASSERT_EQ(expected, Spu2Reference::Filter(&c0.reverbDown[1][w], Spu2Reference::DownTaps, Spu2Reference::SumOrder::SixteenLanes));
		const std::int32_t up = Spu2Reference::Filter(&c0.reverbUp[0][w], Spu2Reference::UpTaps, Spu2Reference::SumOrder::EightLanes);
		for (const Level& level : levels)
		{
			ASSERT_EQ(level.functions.downsample(c0, 1), expected) << trial;
			ASSERT_EQ(level.functions.upsample(c0).left, up) << trial;
		}
	}
}
