#pragma once

#include "../EE/FloatBits.h"
#include "CpuDifferential.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "core/EE/R5900.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/ix86-32/iR5900.h"

#include <cstdint>
#include <functional>

// What the EE recompiler's tests share: where their programs sit, how they start one and read a
// register afterwards.
namespace kvex::test
{
	inline constexpr std::uint32_t CODE = EeTestRig::CODE_ADDRESS;

	inline std::uint64_t Reg(Gpr r) { return cpuRegs.GPR.r[r.n].UD[0]; }

	// A fresh machine and code area with no protected page; the program loaded before anything
	// is compiled.
	inline void Start(EeTestRig& rig, const MipsProgram& program)
	{
		rig.Reset();
		vtlb_ClearCodePageProtection();
		recCpu.Reset();
		rig.Load(program);
	}

	// The body at the code address, then the exit.
	inline MipsProgram Program(const std::function<void(MipsAssembler&)>& body)
	{
		MipsAssembler a(CODE);
		body(a);
		EmitBlockEndingExit(a, mips::zero);
		return a.Finish();
	}
} // namespace kvex::test
