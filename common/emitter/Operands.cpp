/*
 * Builds address expressions and turns them into memory operands that fit x86 encoding, where an
 * address has a base, an index scaled by 1, 2, 4 or 8, and a displacement. AddressOperand keeps a
 * plain factor that can grow as registers are added; MakeIndirectFromParts later converts it into
 * a shift count. Only MakeHostAddressOperand may write code, when it has to load a pointer into a
 * register.
 */
#include "common/emitter/Operands.h"

#include "common/emitter/DebugChecks.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"

namespace x86Emitter
{
	namespace
	{
		// Shift count of a power-of-two factor; -1 for the others.
		std::int32_t ScaleOfFactor(std::int32_t factor)
		{
			switch (factor)
			{
				// An index with factor 0 counts once, the same as factor 1.
				case 0:
				case 1: return 0;
				case 2: return 1;
				case 4: return 2;
				case 8: return 3;
				default: return -1;
			}
		}
	} // namespace

	AddressOperand AddressOperand::AddRegister(RegisterOperand reg) const
	{
		AddressOperand result = *this;
		if (reg.Is(index))
		{
			// A factor of 0 already counts the index once.
			result.factor = (factor == 0 ? 1 : factor) + 1;
		}
		else if (reg.Is(base))
		{
			result.base = noReg;
			result.index = reg;
			result.factor = 2;
		}
		else if (base.IsEmpty())
		{
			// A scaled index stays as it is: [rbx*4] plus rax becomes [rax + rbx*4].
			result.base = reg;
		}
		else
		{
			EMITTER_DEBUG_ASSERT(index.IsEmpty(), "an address holds at most two registers");
			result.index = reg;
		}
		return result;
	}

	AddressOperand MakeBaseIndexAddress(RegisterOperand base, RegisterOperand index)
	{
		return {base, index, 1, 0};
	}

	AddressOperand MakeAddress(RegisterOperand base, RegisterOperand index, std::int32_t factor, std::int64_t displacement)
	{
		return {base, index, factor, displacement};
	}

	AddressOperand MakeRegisterDisplacementAddress(RegisterOperand reg, std::int64_t displacement)
	{
		// The register goes into the index, which leaves the base free for a later AddRegister.
		return {noReg, reg, 0, displacement};
	}

	AddressOperand MakeDisplacementRegisterAddress(RegisterOperand reg, std::int64_t displacement)
	{
		return {noReg, reg, 0, displacement};
	}

	AddressOperand MakeScaledIndexAddress(RegisterOperand reg, std::int32_t factor)
	{
		return {noReg, reg, factor, 0};
	}

	AddressOperand MakeAbsoluteAddress(std::uint64_t address)
	{
		return {noReg, noReg, 0, static_cast<std::int64_t>(address)};
	}

	MemoryOperand MakeIndirect(std::uint64_t address)
	{
		MemoryOperand result;
		result.displacement = static_cast<std::int64_t>(address);
		return result;
	}

	MemoryOperand MakeIndirect(const void* address)
	{
		return MakeIndirect(reinterpret_cast<std::uint64_t>(address));
	}

	MemoryOperand MakeIndirectFromParts(RegisterOperand base, RegisterOperand index, std::int32_t factor, std::int64_t displacement)
	{
		MemoryOperand result;
		result.displacement = displacement;
		if (index.Is(rsp))
		{
			// rsp cannot be an index: in a SIB index field it means none.
			EMITTER_DEBUG_ASSERT(base.IsEmpty() || base.Is(rsp), "rsp cannot be the index of another base register");
			result.base = index;
			result.index = index;
			return result;
		}
		if (index.IsEmpty())
		{
			// A lone register is stored as the index, and the factor is not read. rsp is stored as
			// base too, since x86 can address through it only with a SIB byte.
			result.index = base;
			if (base.Is(rsp))
				result.base = base;
			return result;
		}
		result.index = index;
		const std::int32_t scale = ScaleOfFactor(factor);
		if (scale >= 0)
		{
			result.base = base;
			result.scale = static_cast<std::uint32_t>(scale);
			return result;
		}
		// [r*3], [r*5] and [r*9] are [r + r*2], [r + r*4] and [r + r*8].
		EMITTER_DEBUG_ASSERT(factor == 3 || factor == 5 || factor == 9, "address factor must be 0, 1, 2, 3, 4, 5, 8 or 9");
		EMITTER_DEBUG_ASSERT(base.IsEmpty(), "factors 3, 5 and 9 take no base register");
		result.base = index;
		// Factor 5 becomes base r plus r shifted by 2, the shift count of 4.
		result.scale = static_cast<std::uint32_t>(ScaleOfFactor(factor - 1));
		return result;
	}

	AddressOperand MakeHostAddressOperand(RegisterOperand scratch, const void* host, const AddressOperand& address)
	{
		const std::int64_t pointer = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(host));
		AddressOperand result = address;
		if (FitsInt32(pointer))
		{
			// A small pointer folds into the displacement and needs neither code nor a register.
			result.displacement += pointer;
			return result;
		}
		const std::int64_t base = static_cast<std::int64_t>(GetBaseRegisterAddress());
		// A base address of 0 rules this path out. Otherwise rbx must hold that address when the
		// operand is used: with base 0x7F0000000000 and host 0x7F0000001000 the displacement grows
		// by 0x1000.
		if (base != 0 && FitsInt32(pointer - base))
		{
			result = result.AddRegister(rbx);
			result.displacement += pointer - base;
			return result;
		}
		// This load is written at once, so the instruction using the operand must come after it,
		// with scratch unchanged in between. The address must not already use scratch, whose old
		// value is lost.
		Detail::EmitLeaAbsoluteOrMov(scratch, static_cast<std::uint64_t>(pointer));
		return result.AddRegister(scratch);
	}
} // namespace x86Emitter
