// Random instruction words through the IOP interpreter, one step at a time, with registers
// pointing at RAM, the hardware window and the other device windows: nothing may crash, trip the
// sanitizers or write register 0.

#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/IOP/R3000AInterpreter.h"

#include "IopTest.h"

#include <random>
#include <set>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t SEED = 0x5eed0078;
	constexpr std::uint32_t WORDS = 100000;
	constexpr std::uint32_t CHUNK = 4000;
	constexpr std::uint32_t AREA = 0x80100000;
	// Each chunk's words are stepped through about twice over.
	constexpr std::uint32_t STEPS_PER_CHUNK = 2 * CHUNK;

	std::uint32_t RandomRegister(std::mt19937& rng)
	{
		switch (rng() % 6)
		{
			case 0: // IOP RAM
				return 0x80000000u + (rng() & 0x001fffff);
			case 1: // hardware page 1, where most devices answer
				return 0x1f801000u + (rng() & 0x0fff);
			case 2: // the rest of the hardware window
				return 0xbf800000u + (rng() & 0xffff);
			case 3: // the SIF, CDVD, SPU2 and DEV9 windows
			{
				constexpr std::uint32_t windows[] = {0x1d000000, 0x1f402000, 0x1f900000, 0x10000000, 0x1f808000};
				return windows[rng() % 5] + (rng() & 0x3ff);
			}
			case 4:
				return rng() & 0xff;
			default:
				return rng();
		}
	}

	class R3000ARandomWords : public IopTest
	{
	};

	TEST_F(R3000ARandomWords, SeededRunStaysWithinTheMachine)
	{
		std::mt19937 rng(SEED);
		std::uint32_t stepped = 0;
		std::uint32_t left_area = 0;
		std::set<std::uint32_t> primary;
		for (std::uint32_t chunk = 0; chunk < WORDS / CHUNK; chunk++)
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << ", chunk " << std::dec << chunk);
			rig().Reset();
			std::vector<std::uint32_t> words(CHUNK);
			for (std::uint32_t& w : words)
				w = rng();
			ASSERT_TRUE(IopMemory::CopyToMemory(AREA, words.data(), static_cast<std::uint32_t>(words.size() * 4)));
			for (std::uint32_t r = 1; r < 32; r++)
				iopRegs.gpr[r] = RandomRegister(rng);
			iopRegs.gpr[29] = 0x801f0000; // a usable stack pointer

			std::uint32_t next = 0;
			iopRegs.pc = AREA;
			for (std::uint32_t step = 0; step < STEPS_PER_CHUNK; step++)
			{
				// Whatever left the area (a jump, an exception vector) comes back to its next word.
				if (iopRegs.pc - AREA >= CHUNK * 4 || (iopRegs.pc & 3) != 0)
				{
					left_area++;
					next = (next + 1) % CHUNK;
					iopRegs.pc = AREA + next * 4;
				}
				primary.insert(IopMemory::Read32(iopRegs.pc) >> 26);
				IopInterpStep();
				stepped++;
				ASSERT_EQ(iopRegs.gpr[0], 0u) << "register 0 written by 0x" << std::hex << iopRegs.code << "\n"
											 << IopTestRig::DumpState();
			}
		}
		EXPECT_EQ(stepped, WORDS / CHUNK * STEPS_PER_CHUNK);
		// The run reached every primary opcode, and left the area by jumps and exceptions.
		EXPECT_EQ(primary.size(), 64u);
		EXPECT_GT(left_area, 1000u);
	}
} // namespace
