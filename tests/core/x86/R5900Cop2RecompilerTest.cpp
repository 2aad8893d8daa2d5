// COP2 in recompiled EE blocks against the interpreter: every macro form, the moves, loads,
// stores and branches, random streams mixing them with EE instructions, and the edge cases of
// the macro-mode hand-over (flags, Q, the control registers).

#include "CpuDifferential.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/EE/R5900.h"
#include "core/VU/VU.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Cop2.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

#if defined(__SANITIZE_ADDRESS__)
		constexpr std::uint64_t RANDOM_STREAMS = 200;
#else
		constexpr std::uint64_t RANDOM_STREAMS = 2000;
#endif

		MipsProgram Program(const std::function<void(MipsAssembler&)>& body)
		{
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			body(a);
			EmitBlockEndingExit(a, zero);
			return a.Finish();
		}

		// One word of every macro form (by its table slot) with fields from the seed: the form,
		// then a QMFC2 of its likely destination so that the EE side sees the value too.
		std::vector<std::uint32_t> EveryMacroForm()
		{
			std::vector<std::uint32_t> words;
			for (std::uint32_t i = 0; i < 64; i++)
			{
				if (i == 51 || i == 54 || i == 55 || i == 56 || i == 57 || i == 58 || i == 59 || i >= 60)
					continue;
				words.push_back(MipsVu(i));
			}
			for (std::uint32_t i = 0; i < 68; i++)
			{
				if (i == 43 || i == 50 || i == 51)
					continue;
				words.push_back(MipsVu2(i));
			}
			return words;
		}

		TEST(R5900Cop2Recompiler, EveryMacroFormAgreesWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			std::uint64_t seed = 1;
			for (const std::uint32_t form : EveryMacroForm())
			{
				for (const std::uint32_t fields : {0x01e20c40u, 0x0083a9c0u, 0x01000000u | (5u << 16) | (5u << 11) | (5u << 6), 0x01ff0800u})
				{
					// SPECIAL2 forms keep their index in bits 6-10.
					const bool special2 = (form & 63) >= 60;
					const std::uint32_t word = NormalisedMacroWord(form | (special2 ? fields & ~(31u << 6) : fields));
					SCOPED_TRACE(fmt::format("word {:08x}", word));
					const MipsProgram program = Program([&](MipsAssembler& a) {
						a.word(word);
						a.word(MipsCop2(1) | (t0.n << 16) | (((word >> 6) & 31) << 11));
						a.word(MipsCop2(2) | (t1.n << 16) | (VI_STATUS << 11));
						a.andi(t1, t1, 0x3cf);
						a.word(MipsCop2(2) | (t2.n << 16) | (VI_MAC << 11));
					});
					EXPECT_TRUE(diff.Compare(program, recCpu, seed++));
				}
			}
		}

		TEST(R5900Cop2Recompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.vu0 = true;
			EeStreamWeights weights;
			weights.cop2 = 20;
			for (std::uint64_t seed = 1; seed <= RANDOM_STREAMS; seed++)
			{
				const MipsProgram program = GenerateEeStream(seed, 60, weights);
				ASSERT_TRUE(diff.Compare(program, recCpu, seed));
			}
		}
	} // namespace
} // namespace kvex::test
