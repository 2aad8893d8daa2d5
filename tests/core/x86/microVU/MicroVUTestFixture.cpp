/*
 * Drives both microVU recompilers for tests and can put a test's own callable in place of the
 * block body. Since the callable may capture state, it sits in a file-level static that
 * BodyTrampoline forwards to, beside a pointer to the live fixture's counter. Those statics serve
 * one fixture at a time: the constructor and SetBlockBody fill them, and the destructor clears
 * them along with the hooks.
 */
#include "MicroVUTestFixture.h"

#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_ProgramCache.h"

#include <xmmintrin.h>

namespace kvex::test::mvu
{
	namespace
	{
		int* s_blockCount = nullptr;
		std::function<void(MicroVUState&, std::uint32_t, const VUPipelineState&)> s_body;

		void BodyTrampoline(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state)
		{
			(*s_blockCount)++;
			s_body(mVU, pc, state);
		}
	} // namespace

	MicroVUTest::MicroVUTest()
		: m_savedCpu(CurrentConfig.Cpu)
		, m_savedSpeedhacks(CurrentConfig.Speedhacks)
		, m_savedGamefixes(CurrentConfig.Gamefixes)
	{
		s_blockCount = &compiledBlocks;
		_mm_setcsr(CurrentConfig.Cpu.FpuControlWord);
		ResetBoth();
	}

	MicroVUTest::~MicroVUTest()
	{
		// The hook goes before the body and counter it uses, so BodyTrampoline cannot be reached
		// with either gone.
		mVUcompileBlockHook = nullptr;
		mVUwaitCallTargetForTest = nullptr;
		mVUcodeAreaSizeForTest = 0;
		s_body = nullptr;
		s_blockCount = nullptr;
		CurrentConfig.Cpu = m_savedCpu;
		CurrentConfig.Speedhacks = m_savedSpeedhacks;
		CurrentConfig.Gamefixes = m_savedGamefixes;
		CpuMicroVU0.Shutdown();
		CpuMicroVU1.Shutdown();
	}

	void MicroVUTest::ResetBoth()
	{
		CpuMicroVU0.ResetRecompiler();
		CpuMicroVU1.ResetRecompiler();
	}

	void MicroVUTest::SetControlWords(std::uint32_t vu0, std::uint32_t vu1, std::uint32_t fpu)
	{
		CurrentConfig.Cpu.Vu0ControlWord = vu0;
		CurrentConfig.Cpu.Vu1ControlWord = vu1;
		CurrentConfig.Cpu.FpuControlWord = fpu;
		_mm_setcsr(fpu);
	}

	void MicroVUTest::SetBlockBody(std::function<void(MicroVUState&, std::uint32_t, const VUPipelineState&)> body)
	{
		s_body = std::move(body);
		compiledBlocks = 0;
		// An empty function leaves no hook, so BodyTrampoline never calls an empty s_body, which
		// would throw.
		mVUcompileBlockHook = s_body ? &BodyTrampoline : nullptr;
	}

	void MicroVUTest::StartAndExecute(int unit, std::uint32_t pair, std::uint32_t cycles)
	{
		VURegisters& vu = VuTestRig::Regs(unit);
		vu.VI[VI_TPC].UL = pair;
		// TPC counts instruction pairs while startPc counts bytes, 8 to a pair: pair 3 starts at
		// byte 24.
		vu.startPc = pair * 8;
		VpuStat() |= unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		if (unit)
			CpuMicroVU1.Execute(cycles);
		else
			CpuMicroVU0.Execute(cycles);
	}

	MicroVUState& State(int unit)
	{
		return unit ? microVU1 : microVU0;
	}

	x86Emitter::MemoryOperand Mem(const void* address, std::uint32_t size)
	{
		x86Emitter::MemoryOperand mem = x86Emitter::MakeIndirect(address);
		mem.operandSize = size;
		return mem;
	}
} // namespace kvex::test::mvu
