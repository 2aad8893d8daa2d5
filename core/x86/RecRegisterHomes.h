#pragma once

#include "common/emitter/Operands.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/VU/VU.h"

#include <cstdint>

// Where the recompilers' host registers come from and go back to: the guest register files as
// memory operands of a given size.
namespace RecHomes
{
	inline x86Emitter::MemoryOperand At(const void* address, std::uint32_t size)
	{
		x86Emitter::MemoryOperand mem = x86Emitter::MakeIndirect(address);
		mem.operandSize = size;
		return mem;
	}

	// EE GPR 0-31, HI 32, LO 33 (HI and LO follow GPR 31).
	inline x86Emitter::MemoryOperand EeGpr(int gpr, std::uint32_t size)
	{
		static_assert(offsetof(cpuRegisters, HI) == 32 * sizeof(GprRegister));
		static_assert(offsetof(cpuRegisters, LO) == 33 * sizeof(GprRegister));
		return At(reinterpret_cast<const std::uint8_t*>(&cpuRegs) + offsetof(cpuRegisters, GPR) + gpr * sizeof(GprRegister), size);
	}

	inline x86Emitter::MemoryOperand Fpr(int fpr) { return At(&fpuRegs.fpr[fpr], 4); }
	inline x86Emitter::MemoryOperand FpuAcc() { return At(&fpuRegs.ACC, 4); }
	inline x86Emitter::MemoryOperand FpuControl(int reg) { return At(&fpuRegs.fprc[reg], 4); }

	// VU0 VF 0-31, 32 ACC (128 bits), 33 I (32 bits).
	inline x86Emitter::MemoryOperand Vu0Vector(int vf)
	{
		if (vf == 32)
			return At(&vu0Regs.ACC, 16);
		if (vf == 33)
			return At(&vu0Regs.VI[VI_I], 4);
		return At(&vu0Regs.VF[vf], 16);
	}
	inline x86Emitter::MemoryOperand Vu0Integer(int vi) { return At(&vu0Regs.VI[vi], 2); }

	inline x86Emitter::MemoryOperand EePcWriteback() { return At(&cpuRegs.jumpTargetWriteback, 4); }
	// IOP GPR 0-31, HI 32, LO 33.
	inline x86Emitter::MemoryOperand IopGpr(int gpr)
	{
		static_assert(offsetof(IopRegisters, hi) == 32 * 4 && offsetof(IopRegisters, lo) == 33 * 4);
		return At(reinterpret_cast<const std::uint8_t*>(&iopRegs) + offsetof(IopRegisters, gpr) + gpr * 4, 4);
	}
	inline x86Emitter::MemoryOperand IopPcWriteback() { return At(&iopRegs.recompilerWord, 4); }
} // namespace RecHomes

// A request the allocators cannot satisfy, or a slot they cannot write back: reported, then the
// process ends, because going on would emit code that uses a register that is not there.
[[noreturn]] void recAllocatorFailure(const char* file, int line, const char* function, const char* message);
