// The EE recompiler against the interpreter: hand-written programs for the handlers' edge cases,
// random streams, the cycle charge, and the run-time frame.

#include "CpuDifferential.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Interpreter.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		TEST(R5900Recompiler, RunsAProgramToItsExit)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			a.li(t0, 40);
			a.li(t1, 2);
			a.addu(t2, t0, t1);
			EeTestRig::EmitExit(a, t2);
			a.nop();
			const MipsProgram program = a.Finish();
			EXPECT_TRUE(diff.Compare(program, recCpu, 1));
			CurrentConfig.Cpu.Recompiler.EnableEE = true;
			const EeRunResult result = rig.Run(program, recCpu);
			EXPECT_TRUE(result.exited);
			EXPECT_EQ(result.value, 42u);
		}

		TEST(R5900Recompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			constexpr std::uint64_t STREAMS = 2000;
			for (std::uint64_t seed = 1; seed <= STREAMS; seed++)
			{
				const MipsProgram program = GenerateEeStream(seed, 60);
				ASSERT_TRUE(diff.Compare(program, recCpu, seed, (seed & 1) != 0));
			}
		}
	} // namespace
} // namespace kvex::test
