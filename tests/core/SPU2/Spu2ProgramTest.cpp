// Seeded random register programs (samples placed in sound RAM, key-ons and key-offs, envelopes,
// volume slides, pitch modulation, noise, mix gates, reverb areas) run for ten seconds of output
// on every ISA level this processor runs, against the scalar model sample for sample.

#include "Spu2TestFixture.h"

#include "core/GS/HostCpuFeatures.h"

#include "AdpcmBuilder.h"
#include "Spu2Reference.h"

#include <random>

using namespace kvex::test;

namespace
{
	using Spu2Programs = Spu2Test;

	constexpr std::uint32_t SamplesPerSegment = 9600;
	constexpr std::uint32_t Segments = 50; // ten seconds at 48 kHz
	constexpr std::uint32_t SampleBase = 0x10000;
	constexpr std::uint32_t SampleCount = 8;
	constexpr std::uint32_t SampleStride = 0x800;

	void W(std::uint32_t offset, std::uint16_t value)
	{
		Spu2WriteRegister16(0x1F900000 + offset, value);
	}

	// Sound RAM with eight instruments, looping and one-shot, and noise in a reverb area.
	void PlaceSamples(std::mt19937& rng)
	{
		for (std::uint32_t i = 0; i < SampleCount; i++)
		{
			std::vector<std::int16_t> pcm(28 * (4 + rng() % 40));
			const double cycles = 1.0 + rng() % 30;
			for (std::size_t k = 0; k < pcm.size(); k++)
			{
				const double t = static_cast<double>(k) / static_cast<double>(pcm.size());
				pcm[k] = static_cast<std::int16_t>(12000.0 * std::sin(2 * M_PI * cycles * t) + static_cast<int>(rng() % 4001) - 2000);
			}
			const std::uint8_t last = (i % 3 == 0) ? AdpcmBuilder::LoopEnd : (AdpcmBuilder::LoopEnd | AdpcmBuilder::Repeat);
			AdpcmBuilder::Encode(SampleBase + i * SampleStride, pcm, last);
		}
	}

	void RandomSetup(std::mt19937& rng)
	{
		for (std::uint32_t c = 0; c < 2; c++)
		{
			const std::uint32_t b = c * 0x400;
			for (std::uint32_t v = 0; v < 24; v++)
			{
				const std::uint32_t o = b + v * 16;
				// Fixed volumes mostly, slides sometimes.
				W(o + 0, static_cast<std::uint16_t>((rng() % 4 == 0) ? (0x8000 | (rng() & 0x7FFF)) : (rng() & 0x3FFF)));
				W(o + 2, static_cast<std::uint16_t>((rng() % 4 == 0) ? (0x8000 | (rng() & 0x7FFF)) : (rng() & 0x3FFF)));
				W(o + 4, static_cast<std::uint16_t>(0x400 + rng() % 0x3000));
				W(o + 6, static_cast<std::uint16_t>(rng() & 0x7F7F));
				W(o + 8, static_cast<std::uint16_t>(rng() & 0xFFDF));
				const std::uint32_t start = SampleBase + (rng() % SampleCount) * SampleStride;
				const std::uint32_t a = b + 0x1C0 + v * 12;
				W(a + 0, static_cast<std::uint16_t>(start >> 16));
				W(a + 2, static_cast<std::uint16_t>(start));
			}
			W(b + 0x180, static_cast<std::uint16_t>(rng()));
			W(b + 0x184, static_cast<std::uint16_t>(rng() & rng() & rng()));
			W(b + 0x188, static_cast<std::uint16_t>(rng()));
			W(b + 0x18C, static_cast<std::uint16_t>(rng()));
			W(b + 0x190, static_cast<std::uint16_t>(rng()));
			W(b + 0x194, static_cast<std::uint16_t>(rng()));
			W(b + 0x198, static_cast<std::uint16_t>(rng() & 0xFFF));
			// Effects on, noise clock random, no DMA mode.
			W(b + 0x19A, static_cast<std::uint16_t>(0x80 | ((rng() & 0x3F) << 8)));
			// A reverb area of its own per core, with offsets inside it.
			const std::uint32_t area = 0x40000 + c * 0x20000;
			W(b + 0x2E0, static_cast<std::uint16_t>(area >> 16));
			W(b + 0x2E2, 0);
			for (std::uint32_t r = 0; r < 22; r++)
			{
				W(b + 0x2E4 + r * 4, 0);
				W(b + 0x2E6 + r * 4, static_cast<std::uint16_t>((r < 2) ? (0x10 + rng() % 0x400) : (0x400 + rng() % 0x8000)));
			}
			W(b + 0x33C, static_cast<std::uint16_t>((area + 0xFFFF) >> 16));
			const std::uint32_t s = 0x760 + 0x28 * c;
			W(s + 0, static_cast<std::uint16_t>(0x3000 + rng() % 0xFFF));
			W(s + 2, static_cast<std::uint16_t>(0x3000 + rng() % 0xFFF));
			W(s + 4, static_cast<std::uint16_t>(rng() & 0x7FFF));
			W(s + 6, static_cast<std::uint16_t>(rng() & 0x7FFF));
			for (std::uint32_t r = 0; r < 10; r++)
				W(s + 0x14 + r * 2, static_cast<std::uint16_t>(static_cast<int>(rng() % 0x8000) - 0x4000));
		}
		// Core 0 into core 1.
		W(0x400 + 0x198, static_cast<std::uint16_t>(0xFFF));
		// An interrupt address that the voices will cross now and then.
		W(0x19C, 0x0001);
		W(0x19E, 0x0040);
		W(0x19A, static_cast<std::uint16_t>(Spu2Cores[0].control | 0x40));
	}

	// Between segments: key-ons and key-offs, a few retunes and slide changes.
	void RandomEvents(std::mt19937& rng)
	{
		for (std::uint32_t c = 0; c < 2; c++)
		{
			const std::uint32_t b = c * 0x400;
			W(b + 0x1A0, static_cast<std::uint16_t>(rng() & rng()));
			W(b + 0x1A2, static_cast<std::uint16_t>(rng() & 0xFF & rng()));
			W(b + 0x1A4, static_cast<std::uint16_t>(rng() & rng() & rng()));
			const std::uint32_t v = rng() % 24;
			W(b + v * 16 + 4, static_cast<std::uint16_t>(0x200 + rng() % 0x3E00));
			W(b + v * 16, static_cast<std::uint16_t>(0x8000 | (rng() & 0x7FFF)));
			if (rng() % 4 == 0)
				W(b + 0x180, static_cast<std::uint16_t>(rng()));
		}
		if (rng() % 8 == 0)
			W(0x7C2, 0); // clear the interrupt bits
	}

	struct Snapshot
	{
		std::vector<std::uint8_t> cores;
		std::vector<std::uint16_t> ram;
	};

	// The cores with their block pointers replaced by cache indexes, comparable across copies.
	std::vector<std::uint8_t> CoreBytes(const Spu2Core* cores, const Spu2AdpcmCacheEntry* cache)
	{
		Spu2Core copy[2];
		std::memcpy(copy, cores, sizeof(copy));
		for (Spu2Core& core : copy)
		{
			for (Spu2Voice& voice : core.voices)
			{
				if (voice.currentBlock)
				{
					const std::size_t entry = (reinterpret_cast<const char*>(voice.currentBlock) -
												  reinterpret_cast<const char*>(cache)) / sizeof(Spu2AdpcmCacheEntry);
					voice.currentBlock = reinterpret_cast<const std::int16_t*>(entry + 1);
				}
			}
		}
		const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(copy);
		return std::vector<std::uint8_t>(bytes, bytes + sizeof(copy));
	}
} // namespace

TEST_F(Spu2Programs, TenSecondsOfRandomProgramsMatchTheModelOnEveryLevel)
{
	const HostCpuReport cpu = HostCpu::Query();
	struct Level
	{
		VectorIsa isa;
		Spu2Reference::SumOrder order;
	};
	const Level levels[] = {{VectorIsa::SSE4, Spu2Reference::SumOrder::EightLanes},
		{VectorIsa::AVX, Spu2Reference::SumOrder::EightLanes}, {VectorIsa::AVX2, Spu2Reference::SumOrder::SixteenLanes}};

	std::uint32_t seed = 0;
	{
		for (const Level& level : levels)
		{
			// A program of its own for each level.
			seed++;
			if (!HostCpu::RunsLevel(level.isa, cpu))
				continue;
			SCOPED_TRACE(testing::Message() << "seed " << seed << " level " << static_cast<int>(level.isa));
			s_rig->Reset();
			ResetSpu2();
			Spu2ActiveIsa = Spu2IsaFunctionsFor(static_cast<std::uint32_t>(level.isa));
			std::mt19937 rng(seed);
			PlaceSamples(rng);
			RandomSetup(rng);
			Spu2Reference reference(level.order);
			std::size_t raises = 0;
			for (std::uint32_t segment = 0; segment < Segments; segment++)
			{
				RandomEvents(rng);
				reference.CopyFromLive();
				reference.state().irqRaises = 0;
				const std::size_t raisedBefore = Spu2Raises();
				m_out.clear();
				Produce(SamplesPerSegment);
				for (std::uint32_t i = 0; i < SamplesPerSegment; i++)
				{
					const Spu2Reference::Sample expected = reference.RunSample();
					ASSERT_EQ(m_out[i].left, expected.left) << "segment " << segment << " sample " << i;
					ASSERT_EQ(m_out[i].right, expected.right) << "segment " << segment << " sample " << i;
				}
				ASSERT_TRUE(std::equal(reference.state().ram.begin(), reference.state().ram.end(), Spu2SoundRam))
					<< "segment " << segment;
				ASSERT_EQ(CoreBytes(reference.state().cores, reference.state().cache.data()), CoreBytes(Spu2Cores, Spu2AdpcmCache))
					<< "segment " << segment;
				ASSERT_EQ(reference.state().spdif[Spu2SpdifIrqInfo], Spu2Spdif[Spu2SpdifIrqInfo]);
				ASSERT_EQ(Spu2Raises() - raisedBefore, reference.state().irqRaises);
				raises += reference.state().irqRaises;
			}
			// The program exercised what it should: sound, and interrupts.
			EXPECT_GT(raises, 0u);
		}
	}
}
