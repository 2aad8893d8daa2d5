/*
 * Turns one 32-bit word of VU micro code into a line of text. DisassembleLower and
 * DisassembleUpper index the instance's block of VuDisasmTables, whose entries either format the
 * word through FormatLine, hand it on to a sub-table, or report a bad opcode. The text collects in
 * a thread-local buffer per instance: Prefix empties it, and each helper after that appends at the
 * stored length, so Prefix has to run before anything else on a line. Register values are read
 * from the live VU state while the line is being built.
 */
#include "core/Debugger/VuMicroDisasm.h"

#include "core/Debugger/VuMicroDisasmForms.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Same order as the F[] components of a VuVector, so one selector picks both the letter and the
// value.
const char* const VuMicroDisasm::Cop2FieldNames[4] = {"x", "y", "z", "w"};

namespace
{
	using VuMicroDisasm::Operand;

	// Each instance's line on this thread, and its length.
	thread_local char s_buffers[2][VuMicroDisasm::LINE_BUFFER_SIZE];
	// Excludes the terminating NUL, so it never exceeds LINE_BUFFER_SIZE - 1.
	thread_local std::size_t s_lengths[2];

	// Indexes into VI for operands that the instruction implies and no field of the word encodes.
	constexpr std::uint32_t VI_P = 23;
	constexpr std::uint32_t VI_I = 21;
	constexpr std::uint32_t VI_Q = 22;
	constexpr std::uint32_t VI_01 = 1;

	VURegisters& Regs(int vu)
	{
		return vu == 0 ? vu0Regs : vu1Regs;
	}

	// VU1 shows values only while an interpreter runs it; read afresh at every step so that a
	// line follows the engine selected while it is being built. No engine selected: names.
	bool ValueMode(int vu)
	{
		if (vu == 0)
			return true;
		// Copied once, so the null test and the read of isInterpreter use the same pointer.
		const BaseVUmicroCPU* engine = CpuVU1;
		return engine != nullptr && engine->isInterpreter;
	}

	// Appends formatted text at the end of the instance's line, cut where the buffer ends.
	__attribute__((format(printf, 2, 3))) void Append(int vu, const char* format, ...)
	{
		char* buffer = s_buffers[vu];
		std::size_t& length = s_lengths[vu];
		const std::size_t room = VuMicroDisasm::LINE_BUFFER_SIZE - length;
		// One byte left holds only the NUL; the line is full and further text is dropped.
		if (room <= 1)
			return;
		std::va_list args;
		va_start(args, format);
		const int written = std::vsnprintf(buffer + length, room, format, args);
		va_end(args);
		// vsnprintf returns the length it wanted, not what fitted. With length 1000, room is 24: a
		// 40-character piece returns 40 but only 23 characters are stored, so length becomes 1023
		// and later calls return early.
		if (written > 0)
			length += std::min(static_cast<std::size_t>(written), room - 1);
	}

	void Prefix(int vu, std::uint32_t word, std::uint32_t address)
	{
		s_lengths[vu] = 0;
		// Without an engine nothing is appended here, so the NUL is what makes the buffer an empty
		// string.
		s_buffers[vu][0] = '\0';
		if (ValueMode(vu))
			Append(vu, "%8.8x %8.8x:", address, word);
	}

	void MnemonicColumn(int vu, const char* text)
	{
		// The widths are minimums: "ADDx.xyzw" has nine characters, so VU0 prints it without
		// padding and the operands shift right.
		if (vu == 0)
			Append(vu, " %-7s,", text);
		else
			Append(vu, " %-12s", text);
	}

	const char* VfName(std::uint32_t n) { return R5900Disasm::Cop2FloatRegisterNames[n & 31]; }

	void Vector(int vu, std::uint32_t n)
	{
		// Components print from w down to x, that is F[3] to F[0]. VU0 needs no ValueMode test
		// because it is always in value mode; VU1 adds the UL word of each component in hex.
		const VuVector& v = Regs(vu).VF[n & 31];
		if (vu == 0)
			Append(vu, " w=%f z=%f y=%f x=%f (%s),", v.F[3], v.F[2], v.F[1], v.F[0], VfName(n));
		else if (ValueMode(vu))
			Append(vu, " w=%f (%8.8x) z=%f (%8.8x) y=%f (%8.8x) x=%f (%8.8x) (%s),", v.F[3], v.UL[3], v.F[2], v.UL[2],
				v.F[1], v.UL[1], v.F[0], v.UL[0], VfName(n));
		else
			Append(vu, " %s,", VfName(n));
	}

	// VI[index] with the name of that index: the integer registers and the fixed control ones.
	void Integer(int vu, std::uint32_t index)
	{
		const char* name = VuMicroDisasm::Cop2ControlRegisterNames[index & 31];
		if (ValueMode(vu))
			Append(vu, " %8.8x (%s),", Regs(vu).VI[index & 31].UL, name);
		else
			Append(vu, " %s,", name);
	}

	void Field(int vu, std::uint32_t n, std::uint32_t component)
	{
		// In names mode the letter is joined to the register name, since no value follows that
		// could carry it.
		const char* letter = VuMicroDisasm::Cop2FieldNames[component & 3];
		const float value = Regs(vu).VF[n & 31].F[component & 3];
		if (vu == 0)
			Append(vu, " Q %s=%f (%s),", letter, value, VfName(n));
		else if (ValueMode(vu))
			Append(vu, " %s=%f (%s),", letter, value, VfName(n));
		else
			Append(vu, " %s%s,", VfName(n), letter);
	}

	void Broadcast(int vu, std::uint32_t n, std::uint32_t component)
	{
		// The component is not masked here, so callers must pass 0 to 3. Names mode leaves it out;
		// in mnemonics such as ADDx the last letter tells it.
		if (ValueMode(vu))
			Append(vu, " %s=%f (%s),", VuMicroDisasm::Cop2FieldNames[component], Regs(vu).VF[n & 31].F[component], VfName(n));
		else
			Append(vu, " %s,", VfName(n));
	}

	void Accumulator(int vu)
	{
		const VuVector& acc = Regs(vu).ACC;
		if (ValueMode(vu))
			Append(vu, " w=%f z=%f y=%f x=%f (ACC),", acc.F[3], acc.F[2], acc.F[1], acc.F[0]);
		else
			Append(vu, " ACC,");
	}

	void Scalar(int vu, std::uint32_t index)
	{
		// Reads the float view of the VI entry, where Integer reads UL. The index is used
		// unmasked.
		const char* name = VuMicroDisasm::Cop2ControlRegisterNames[index];
		if (ValueMode(vu))
			Append(vu, " %f (%s),", Regs(vu).VI[index].F, name);
		else
			Append(vu, " %s,", name);
	}

	// The signed fields are sign-extended by VU1 only.
	int Imm11(int vu, std::uint32_t word)
	{
		if (vu == 0)
			return static_cast<int>(word & 0x7ff);
		// Moves bit 10 up to the sign bit and shifts back arithmetically: a field of 0x7ff gives
		// -1 here and 2047 on VU0.
		return static_cast<std::int32_t>(word << 21) >> 21;
	}

	int Imm5(int vu, std::uint32_t word)
	{
		if (vu == 0)
			return static_cast<int>((word >> 6) & 31);
		// The left shift drops everything above bit 10 and the right shift drops bits 0-5, leaving
		// bits 6-10 signed: 0x1f gives -1, against 31 on VU0.
		return static_cast<std::int32_t>(word << 21) >> 27;
	}

	void Operand1(int vu, Operand op, std::uint32_t word)
	{
		const std::uint32_t ft = (word >> 16) & 31, fs = (word >> 11) & 31, fd = (word >> 6) & 31;
		// Integer registers sit at the same positions as the vector ones but use only four bits,
		// so the top bit of each field is ignored.
		const std::uint32_t it = (word >> 16) & 15, is = (word >> 11) & 15, id = (word >> 6) & 15;
		const std::uint32_t fsf = (word >> 21) & 3, ftf = (word >> 23) & 3;
		switch (op)
		{
			case Operand::None: break;
			case Operand::VFt: Vector(vu, ft); break;
			case Operand::VFs: Vector(vu, fs); break;
			case Operand::VFd: Vector(vu, fd); break;
			case Operand::ITt: Integer(vu, it); break;
			case Operand::ISs: Integer(vu, is); break;
			case Operand::IDd: Integer(vu, id); break;
			case Operand::FieldFs: Field(vu, fs, fsf); break;
			case Operand::FieldFt: Field(vu, ft, ftf); break;
			case Operand::Vi01: Integer(vu, VI_01); break;
			case Operand::Status: Integer(vu, VI_STATUS); break;
			case Operand::MacFlag: Integer(vu, VI_MAC); break;
			case Operand::ClipFlag: Integer(vu, VI_CLIP); break;
			case Operand::R: Integer(vu, VI_R); break;
			case Operand::P: Integer(vu, VI_P); break;
			case Operand::Imm11: Append(vu, " %d,", Imm11(vu, word)); break;
			case Operand::Imm5: Append(vu, " %d,", Imm5(vu, word)); break;
			// Bits 21-24 become bits 11-14 above the low 11 bits; all set gives 0x7fff, printed as
			// 32767. Neither unit sign-extends it.
			case Operand::Imm15: Append(vu, " %d,", static_cast<int>((word & 0x7ff) | ((word >> 10) & 0x7800))); break;
			case Operand::Hex12: Append(vu, " %.3x,", word & 0xfff); break;
			case Operand::Hex24Six: Append(vu, " %.6x,", word & 0xffffff); break;
			case Operand::Hex24Eight: Append(vu, " %8.8x,", word & 0xffffff); break;
			case Operand::Acc: Accumulator(vu); break;
			case Operand::ScalarI: Scalar(vu, VI_I); break;
			case Operand::ScalarQ: Scalar(vu, VI_Q); break;
			case Operand::BroadcastX: Broadcast(vu, ft, 0); break;
			case Operand::BroadcastY: Broadcast(vu, ft, 1); break;
			case Operand::BroadcastZ: Broadcast(vu, ft, 2); break;
			case Operand::BroadcastW: Broadcast(vu, ft, 3); break;
		}
	}
} // namespace

void VuMicroDisasm::WritePrefix(int vu, std::uint32_t word, std::uint32_t address)
{
	// The entry called next runs Prefix again and starts the line over, so the prefix shows once
	// however many dispatchers were passed.
	Prefix(vu, word, address);
}

const char* VuMicroDisasm::FormatLine(int vu, const Form& form, std::uint32_t word, std::uint32_t address)
{
	Prefix(vu, word, address);
	const bool nop = form.special == Special::MoveOrNop && ((word >> 11) & 31) == 0 && ((word >> 16) & 31) == 0;
	const char* mnemonic = nop ? "NOP" : form.mnemonic;
	if (form.suffix)
	{
		char text[256];
		// Bits 24 down to 21 select x, y, z and w: bits 24 and 21 alone turn ADD into "ADD.xw".
		// The dot is written even when none is set.
		std::snprintf(text, sizeof(text), "%s.%s%s%s%s", mnemonic, (word & (1u << 24)) ? "x" : "",
			(word & (1u << 23)) ? "y" : "", (word & (1u << 22)) ? "z" : "", (word & (1u << 21)) ? "w" : "");
		MnemonicColumn(vu, text);
	}
	else
	{
		MnemonicColumn(vu, mnemonic);
	}
	if (!nop)
	{
		// Unused places hold Operand::None and print nothing, so short forms need no count.
		for (const Operand op : form.operands)
			Operand1(vu, op, word);
	}
	return s_buffers[vu];
}

const char* VuMicroDisasm::BadOpLine(int vu, std::uint32_t word, std::uint32_t address)
{
	Prefix(vu, word, address);
	MnemonicColumn(vu, "*** Bad OP ***");
	return s_buffers[vu];
}

template <int Vu>
const char* VuMicroDisasm::DisassembleLower(std::uint32_t word, std::uint32_t address)
{
	// The top seven bits give 0-127, exactly the size of the LOWER table. For VU1, 0x80000000
	// gives 0x40, so entry 512 + 192 + 64 = 768, which is LowerOp40<1>.
	return VuDisasmTables[Vu * BLOCK_SIZE + LOWER + (word >> 25)](word, address);
}

template <int Vu>
const char* VuMicroDisasm::DisassembleUpper(std::uint32_t word, std::uint32_t address)
{
	// Six bits cover the 64 UPPER entries: 0x28 on VU0 is entry 448 + 40 = 488, the three-register
	// ADD.
	return VuDisasmTables[Vu * BLOCK_SIZE + UPPER + (word & 0x3f)](word, address);
}

template <int Vu>
const char* VuMicroDisasm::LowerOp40(std::uint32_t word, std::uint32_t address)
{
	WritePrefix(Vu, word, address);
	return VuDisasmTables[Vu * BLOCK_SIZE + LOWER_OP40 + (word & 0x3f)](word, address);
}

// SubTable is a template argument because a VuDisasmFn takes only the word and the address.
template <int Vu, std::size_t SubTable>
const char* VuMicroDisasm::LowerSub(std::uint32_t word, std::uint32_t address)
{
	WritePrefix(Vu, word, address);
	return VuDisasmTables[Vu * BLOCK_SIZE + SubTable + ((word >> 6) & 0x1f)](word, address);
}

template <int Vu, std::size_t SubTable>
const char* VuMicroDisasm::UpperSub(std::uint32_t word, std::uint32_t address)
{
	WritePrefix(Vu, word, address);
	return VuDisasmTables[Vu * BLOCK_SIZE + SubTable + ((word >> 6) & 0x1f)](word, address);
}

template <int Vu>
const char* VuMicroDisasm::BadOp(std::uint32_t word, std::uint32_t address)
{
	return BadOpLine(Vu, word, address);
}

// The templates are defined in this source file, but the tables take their addresses elsewhere, so
// each combination used there must be instantiated here or the link fails.
#define VU_DISASM_INSTANCE(vu) \
	template const char* VuMicroDisasm::DisassembleLower<vu>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::DisassembleUpper<vu>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::LowerOp40<vu>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::LowerSub<vu, VuMicroDisasm::LOWER_SUB_3C>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::LowerSub<vu, VuMicroDisasm::LOWER_SUB_3D>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::LowerSub<vu, VuMicroDisasm::LOWER_SUB_3E>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::LowerSub<vu, VuMicroDisasm::LOWER_SUB_3F>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::UpperSub<vu, VuMicroDisasm::UPPER_SUB_3C>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::UpperSub<vu, VuMicroDisasm::UPPER_SUB_3D>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::UpperSub<vu, VuMicroDisasm::UPPER_SUB_3E>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::UpperSub<vu, VuMicroDisasm::UPPER_SUB_3F>(std::uint32_t, std::uint32_t); \
	template const char* VuMicroDisasm::BadOp<vu>(std::uint32_t, std::uint32_t);
VU_DISASM_INSTANCE(0)
VU_DISASM_INSTANCE(1)
#undef VU_DISASM_INSTANCE
