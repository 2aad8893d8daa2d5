// Random COP1 and MMI words over register files full of edge patterns (infinities, NaNs,
// denormals, 0x80000000, 0x8000, all ones), stepped through the interpreter under both host
// control words: nothing may crash, trap in a host division or trip the sanitizers, register 0
// stays zero, and the arithmetic that checks its result never leaves an infinity, a NaN or a
// denormal behind.

#include "common/FPControl.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"

#include "EeTestRig.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <random>
#include <set>
#include <string_view>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t FPU_MMI_SEED = 0x5eed0076;
	constexpr std::uint32_t CHUNKS = 24;
	constexpr std::uint32_t FPU_MMI_CHUNK = 2500;
	constexpr std::uint32_t FPU_MMI_AREA = 0x80400000;
	constexpr std::uint32_t FPU_MMI_STEPS_PER_CHUNK = 2 * FPU_MMI_CHUNK;

	constexpr std::uint32_t OP_COP1 = 0x11;
	constexpr std::uint32_t OP_MMI = 0x1c;
	constexpr std::uint32_t OP_LWC1 = 0x31;
	constexpr std::uint32_t OP_SWC1 = 0x39;
	constexpr std::uint32_t FMT_S = 16;

#define KVEX_COUNT_RECORD(name) +1
	constexpr std::uint32_t FPU_AND_MMI_RECORDS =
		0 R5900_FPU_INSTRUCTIONS(KVEX_COUNT_RECORD) R5900_MMI_INSTRUCTIONS(KVEX_COUNT_RECORD);
#undef KVEX_COUNT_RECORD

	constexpr std::uint32_t EDGE_WORDS[] = {0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7fbfffff, 0x7f7fffff,
		0xff7fffff, 0x00000001, 0x80000001, 0x007fffff, 0x00800000, 0x80000000, 0x00000000, 0x00008000, 0xffff8000,
		0xffffffff, 0x7fffffff, 0x00000001, 0x3f800000, 0xbf800000, 0x0000ffff};

	std::uint32_t EdgeWord(std::mt19937& rng)
	{
		if (rng() % 4 == 0)
			return rng();
		return EDGE_WORDS[rng() % std::size(EDGE_WORDS)];
	}

	std::uint32_t RandomWord(std::mt19937& rng)
	{
		switch (rng() % 8)
		{
			case 0:
			case 1:
				return (OP_MMI << 26) | (rng() & 0x03ffffff);
			case 2:
			case 3:
			{
				// The MMI0-MMI3 members, chosen by the sa field.
				constexpr std::uint32_t SUB_TABLES[] = {8, 9, 40, 41};
				return (OP_MMI << 26) | (rng() & 0x03ffffc0) | SUB_TABLES[rng() % 4];
			}
			case 4:
			case 5:
				return (OP_COP1 << 26) | (FMT_S << 21) | (rng() & 0x001fffff);
			case 6:
			{
				constexpr std::uint32_t FORMATS[] = {0, 2, 4, 6, 8, 20};
				const std::uint32_t fmt = rng() % 8 < 6 ? FORMATS[rng() % std::size(FORMATS)] : rng() & 31;
				return (OP_COP1 << 26) | (fmt << 21) | (rng() & 0x001fffff);
			}
			default:
				return ((rng() & 1 ? OP_LWC1 : OP_SWC1) << 26) | (rng() & 0x03ffffff);
		}
	}

	void RandomRegisters(std::mt19937& rng)
	{
		for (std::uint32_t r = 1; r < 32; r++)
		{
			for (std::uint32_t& w : cpuRegs.GPR.r[r].UL)
				w = EdgeWord(rng);
			// Some registers are bases in RAM, so that transfers reach memory.
			if (rng() % 4 == 0)
				cpuRegs.GPR.r[r].UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(0x80000000u + (rng() & 0x01fffffc)));
		}
		for (std::uint32_t& w : cpuRegs.HI.UL)
			w = EdgeWord(rng);
		for (std::uint32_t& w : cpuRegs.LO.UL)
			w = EdgeWord(rng);
		for (FpuValue& f : fpuRegs.fpr)
			f.UL = EdgeWord(rng);
		fpuRegs.ACC.UL = EdgeWord(rng);
		fpuRegs.fprc[31] = rng();
		cpuRegs.SA = rng() % 2 ? rng() : rng() & 15;
	}

	// An infinity, a NaN or a denormal.
	bool OutsideTheUnit(std::uint32_t bits)
	{
		const std::uint32_t exponent = bits & 0x7f800000;
		return exponent == 0x7f800000 || (exponent == 0 && (bits & 0x007fffff) != 0);
	}

	// The COP1 S members whose result leaves the unit finite and normal (or zero): the checked
	// arithmetic, the divides and the roots into fd, and the checked accumulator forms into ACC.
	enum class Checked
	{
		No,
		Fd,
		Acc,
	};

	Checked CheckedDestination(std::uint32_t word)
	{
		if ((word >> 26) != OP_COP1 || ((word >> 21) & 31) != FMT_S)
			return Checked::No;
		switch (word & 63)
		{
			case 0: case 1: case 2: case 3: case 4: case 22: case 28: case 29:
				return Checked::Fd;
			case 24: case 25: case 26:
				return Checked::Acc;
			default:
				return Checked::No;
		}
	}

	TEST(R5900FpuMmiRandomWords, EdgeRegisterFilesStayWithinTheUnit)
	{
		EeTestRig rig;
		std::mt19937 rng(FPU_MMI_SEED);
		std::set<const R5900Opcode*> executed;
		std::uint32_t checked = 0;
		for (std::uint32_t chunk = 0; chunk < CHUNKS; chunk++)
		{
			SCOPED_TRACE(fmt::format("seed 0x{:x}, chunk {}", FPU_MMI_SEED, chunk));
			FPControlGuard guard;
			_mm_setcsr(chunk % 2 ? 0xffc0 : 0x1f80);
			rig.Reset();
			std::vector<std::uint32_t> words(FPU_MMI_CHUNK);
			for (std::uint32_t& w : words)
				w = RandomWord(rng);
			ASSERT_TRUE(vtlb_CopyToRam(FPU_MMI_AREA, words.data(), words.size() * 4));
			RandomRegisters(rng);

			rig.Activate();
			cpuRegs.pc = FPU_MMI_AREA;
			for (std::uint32_t step = 0; step < FPU_MMI_STEPS_PER_CHUNK; step++)
			{
				// Whatever left the area (a branch, an exception vector) comes back to a random word.
				if (cpuRegs.pc - FPU_MMI_AREA >= FPU_MMI_CHUNK * 4 || (cpuRegs.pc & 3) != 0)
					cpuRegs.pc = FPU_MMI_AREA + (rng() % FPU_MMI_CHUNK) * 4;
				// Read back: stores may have rewritten the area.
				std::uint32_t word;
				ASSERT_TRUE(vtlb_CopyFromRam(cpuRegs.pc, &word, sizeof(word)));
				const std::uint32_t fd = (word >> 6) & 31;
				EEInterpreterProvider.Step();
				executed.insert(&R5900FindOpcode(word));

				ASSERT_EQ(cpuRegs.GPR.r[0].UD[0] | cpuRegs.GPR.r[0].UD[1], 0u)
					<< fmt::format("register 0 written by 0x{:08x}\n", word) << EeTestRig::DumpState();
				const Checked destination = CheckedDestination(word);
				if (destination == Checked::No)
					continue;
				const std::uint32_t result = destination == Checked::Fd ? fpuRegs.fpr[fd].UL : fpuRegs.ACC.UL;
				ASSERT_FALSE(OutsideTheUnit(result)) << fmt::format("0x{:08x} left 0x{:08x}", word, result);
				checked++;
			}
		}
		// The run reached every FPU and MMI record, and checked many results.
		std::uint32_t members = 0;
		for (const R5900Opcode* op : executed)
		{
			const std::string_view name(op->name);
			members += name != "Unknown" && name != "MMI_Unknown" && name != "COP1_Unknown";
		}
		EXPECT_EQ(members, FPU_AND_MMI_RECORDS);
		EXPECT_GT(checked, 2500u);
	}
} // namespace
