#pragma once

#include "common/emitter/Registers.h"

#include <cstdint>

namespace x86Emitter
{
	// An address as callers build it: [base + index * factor + displacement]. The factor is the
	// multiplier as written: 0 or 1 (none), 2, 3, 4, 5, 8 or 9.
	struct AddressOperand
	{
		RegisterOperand base = noReg;
		RegisterOperand index = noReg;
		std::int32_t factor = 0;
		std::int64_t displacement = 0;

		// The address plus one more register. An address holds at most two registers.
		AddressOperand AddRegister(RegisterOperand reg) const;
	};

	// A memory operand in the form the encoder takes (see MakeIndirectFromParts). The operand size
	// (0 = unspecified, else 1, 2, 4, 8, 16 or 32 bytes) is set by the caller after building it.
	struct MemoryOperand
	{
		std::uint32_t operandSize = 0;
		RegisterOperand base = noReg;
		RegisterOperand index = noReg;
		// Shift count 0-3 of the index.
		std::uint32_t scale = 0;
		// The constant part; an absolute host address when both registers are empty.
		std::int64_t displacement = 0;

		constexpr bool IsAbsolute() const { return base.IsEmpty() && index.IsEmpty(); }
		// A SIB byte carries the registers: a scaled index, or two registers.
		constexpr bool HasSib() const { return scale != 0 || (!base.IsEmpty() && !index.IsEmpty()); }
	};

	AddressOperand MakeBaseIndexAddress(RegisterOperand base, RegisterOperand index);
	AddressOperand MakeAddress(RegisterOperand base, RegisterOperand index, std::int32_t factor, std::int64_t displacement);
	AddressOperand MakeRegisterDisplacementAddress(RegisterOperand reg, std::int64_t displacement);
	AddressOperand MakeDisplacementRegisterAddress(RegisterOperand reg, std::int64_t displacement);
	AddressOperand MakeScaledIndexAddress(RegisterOperand reg, std::int32_t factor);
	AddressOperand MakeAbsoluteAddress(std::uint64_t address);

	// An absolute memory operand, operand size 0.
	MemoryOperand MakeIndirect(std::uint64_t address);
	MemoryOperand MakeIndirect(const void* address);

	// The normal form the encoder relies on:
	// - a single unscaled register sits in the index slot with the base empty;
	// - rsp as the only register sits in both slots (rsp in a SIB index field means no index);
	// - two registers use both slots; a scaled index without a base has a non-zero scale;
	// - no registers: an absolute address.
	// Factors 3, 5 and 9 become [r + r*2], [r + r*4] and [r + r*8].
	MemoryOperand MakeIndirectFromParts(RegisterOperand base, RegisterOperand index, std::int32_t factor, std::int64_t displacement);

	// The address plus a host pointer: absolute when the pointer fits 32 bits, else relative to
	// rbx when the base-register address is near it, else the pointer is loaded into `scratch`
	// (one instruction emitted) and the scratch register is added to the address.
	AddressOperand MakeHostAddressOperand(RegisterOperand scratch, const void* host, const AddressOperand& address);

	// True when the value equals its own sign extension from 8 or 32 bits.
	constexpr bool FitsInt8(std::int64_t value) { return value == static_cast<std::int8_t>(value); }
	constexpr bool FitsInt32(std::int64_t value) { return value == static_cast<std::int32_t>(value); }
} // namespace x86Emitter
