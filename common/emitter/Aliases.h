#pragma once

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"

#include <cstdint>

// Other names under which recompiler code calls operations of the emitter. Each is the
// operation it forwards to, nothing more.
namespace x86Emitter
{
	// SETcc on the low byte of any general register: ids 4-7 name spl-dil (with a REX prefix),
	// not ah-bh.
	inline void EmitSetcc(const SetccOp& op, RegisterOperand reg)
	{
		EmitSetccReg(op, reg.size == 1 ? reg : Detail::Resized(reg, 1));
	}

	// PINSRD / PINSRQ into the lane given by the immediate.
	inline void EmitPinsr(RegisterOperand xmm, RegisterOperand gpr, std::uint8_t lane)
	{
		EmitPinsrd(xmm, xmm, gpr, lane);
	}

	// PMOVSXDQ / PMOVZXDQ.
	inline void EmitPmovxDQ(const SimdExtendOp& op, RegisterOperand dst, RegisterOperand src)
	{
		op.EmitDQ(dst, src);
	}

	inline std::uint8_t* EmitJneRel8(std::int8_t displacement = 0)
	{
		return EmitJnzRel8(displacement);
	}

	// Forward rel8 jumps with an empty displacement; the target is set through ForwardJump8.
	inline std::uint8_t* EmitForwardJz8()
	{
		return EmitJzRel8(0);
	}

	inline std::uint8_t* EmitForwardJns8()
	{
		return EmitJnsRel8(0);
	}

	struct ForwardJump8
	{
		static void SetTarget(std::uint8_t* field) { SetJump8Target(field); }
	};

	inline void SetRel32TargetAligned(std::uint8_t* field)
	{
		SetJump32TargetAligned(field);
	}
} // namespace x86Emitter
