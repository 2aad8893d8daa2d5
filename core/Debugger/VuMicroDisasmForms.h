#pragma once

#include "core/Debugger/VuMicroDisasm.h"

#include <cstddef>
#include <cstdint>

// The formatters of the VU micro disassembler, generated from one description per instruction:
// the mnemonic, whether it carries the dest suffix, and its operands in order. Each description
// becomes one VuDisasmFn per instance through VuMicroDisasm::Format.
namespace VuMicroDisasm
{
	enum class Operand : std::uint8_t
	{
		None,
		// Vector annotation of VF[ft], VF[fs], VF[fd].
		VFt,
		VFs,
		VFd,
		// Integer annotation of VI[it], VI[is], VI[id] (4-bit fields).
		ITt,
		ISs,
		IDd,
		// Field annotation of one component of VF[fs] (fsf) or VF[ft] (ftf).
		FieldFs,
		FieldFt,
		// Control-register annotations of fixed VI indexes.
		Vi01,
		Status,
		MacFlag,
		ClipFlag,
		R,
		P,
		// Decimal immediates.
		Imm11,
		Imm5,
		Imm15,
		// Hexadecimal flag immediates: 12 bits in three digits, 24 bits in six and in eight.
		Hex12,
		Hex24Six,
		Hex24Eight,
		// The accumulator, the I and Q registers, one component of VF[ft].
		Acc,
		ScalarI,
		ScalarQ,
		BroadcastX,
		BroadcastY,
		BroadcastZ,
		BroadcastW,
	};

	// MOVE's slot prints NOP when both register fields are 0.
	enum class Special : std::uint8_t
	{
		None,
		MoveOrNop,
	};

	inline constexpr std::size_t MAX_OPERANDS = 4;
	inline constexpr std::size_t MNEMONIC_SIZE = 12;

	// A structural type: each description is a template argument of its formatter.
	struct Form
	{
		char mnemonic[MNEMONIC_SIZE];
		bool suffix;
		Operand operands[MAX_OPERANDS];
		Special special;
	};

	constexpr Form MakeForm(const char* mnemonic, bool suffix, Operand a = Operand::None, Operand b = Operand::None,
		Operand c = Operand::None, Operand d = Operand::None, Special special = Special::None)
	{
		Form f{};
		for (std::size_t i = 0; mnemonic[i] != '\0' && i < MNEMONIC_SIZE - 1; i++)
			f.mnemonic[i] = mnemonic[i];
		f.suffix = suffix;
		f.operands[0] = a;
		f.operands[1] = b;
		f.operands[2] = c;
		f.operands[3] = d;
		f.special = special;
		return f;
	}

	// Builds the line of `form` for `word` in the instance's buffer and returns it.
	const char* FormatLine(int vu, const Form& form, std::uint32_t word, std::uint32_t address);

	template <int Vu, Form F>
	const char* Format(std::uint32_t word, std::uint32_t address)
	{
		return FormatLine(Vu, F, word, address);
	}

	// Writes the line prefix alone, as the dispatchers do before handing on.
	void WritePrefix(int vu, std::uint32_t word, std::uint32_t address);
	// The line of an empty slot.
	const char* BadOpLine(int vu, std::uint32_t word, std::uint32_t address);
} // namespace VuMicroDisasm
