// Random instruction words through the interpreter, one step at a time, with registers pointing at
// mapped and unmapped pages: nothing may crash, trip the sanitizers or write register 0.

#include "core/EE/R5900.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"

#include "EeTestRig.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t SEED = 0x5eed0075;
	constexpr std::uint32_t WORDS = 100000;
	constexpr std::uint32_t CHUNK = 4000;
	constexpr std::uint32_t AREA = 0x80400000;
	// Each chunk's words are stepped through about twice over.
	constexpr std::uint32_t STEPS_PER_CHUNK = 2 * CHUNK;

	std::uint64_t RandomRegister(std::mt19937& rng)
	{
		switch (rng() % 5)
		{
			case 0: // somewhere in kseg0 RAM
				return static_cast<std::uint64_t>(static_cast<std::int32_t>(0x80000000u + (rng() & 0x01ffffff)));
			case 1: // an unmapped page
				return 0x20000000u + (rng() & 0x0fffffff);
			case 2: // small
				return rng() & 0xff;
			case 3: // a 32-bit value, sign-extended as the EE keeps them
				return static_cast<std::uint64_t>(static_cast<std::int32_t>(rng()));
			default:
				return (static_cast<std::uint64_t>(rng()) << 32) | rng();
		}
	}

	TEST(R5900RandomWords, SeededRunStaysWithinTheMachine)
	{
		EeTestRig rig;
		std::mt19937 rng(SEED);
		std::uint32_t stepped = 0;
		std::uint32_t left_area = 0;
		std::set<const R5900Opcode*> executed;
		for (std::uint32_t chunk = 0; chunk < WORDS / CHUNK; chunk++)
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << ", chunk " << std::dec << chunk);
			rig.Reset();
			std::vector<std::uint32_t> words(CHUNK);
			for (std::uint32_t& w : words)
				w = rng();
			ASSERT_TRUE(vtlb_CopyToRam(AREA, words.data(), words.size() * 4));
			// A few RAM pages miss, so that loads and stores near the registers' targets fault.
			for (int i = 0; i < 8; i++)
				rig.UnmapPage(0x80000000u + ((rng() & 0x1ff) << 12) + 0x100000);
			for (std::uint32_t r = 1; r < 32; r++)
				cpuRegs.GPR.r[r].UD[0] = RandomRegister(rng);
			cpuRegs.GPR.r[29].UD[0] = 0x80300000; // a usable stack pointer

			rig.Activate();
			std::uint32_t next = 0;
			cpuRegs.pc = AREA;
			for (std::uint32_t step = 0; step < STEPS_PER_CHUNK; step++)
			{
				// Whatever left the area (a jump, an exception vector) comes back to its next word.
				if (cpuRegs.pc - AREA >= CHUNK * 4 || (cpuRegs.pc & 3) != 0)
				{
					left_area++;
					next = (next + 1) % CHUNK;
					cpuRegs.pc = AREA + next * 4;
				}
				EEInterpreterProvider.Step();
				stepped++;
				executed.insert(&R5900CurrentOpcode());
				ASSERT_EQ(cpuRegs.GPR.r[0].UD[0] | cpuRegs.GPR.r[0].UD[1], 0u)
					<< "register 0 written by 0x" << std::hex << cpuRegs.code << "\n"
					<< EeTestRig::DumpState();
			}
		}
		EXPECT_EQ(stepped, WORDS / CHUNK * STEPS_PER_CHUNK);
		// The run reached most of the instruction set, and left the area by jumps and exceptions.
		EXPECT_GT(executed.size(), 300u);
		EXPECT_GT(left_area, 1000u);
	}
} // namespace
