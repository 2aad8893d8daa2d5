/*
 * Formats one IOP instruction as a trace line with its address, its word, a mnemonic and the
 * operands, including what their registers hold at that moment. Tables of function pointers choose
 * the printer: a main table slot is either a printer or a dispatcher that looks up another field
 * in a second table, and the coprocessor 2 moves take a third step. A printer starts the line with
 * Begin, appends its operands and returns the thread's shared buffer, so the text lasts only until
 * the next instruction is formatted on the same thread.
 */
#include "core/Debugger/IopTraceDisasm.h"

#include "core/IOP/R3000A.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// Indexed by five-bit register fields, so 32 entries cover every value the field helpers can
// return.
const char* const IopTraceDisasm::GprNames[32] = {"r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3",
	"t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

const char* const IopTraceDisasm::Cop0Names[32] = {"Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask",
	"Wired", "*Check me*", "BadVAddr", "Count", "EntryHi", "Compare", "Status", "Cause", "ExceptPC", "PRevID", "Config",
	"LLAddr", "WatchLo", "WatchHi", "XContext", "*RES*", "*RES*", "*RES*", "*RES*", "*RES* ", "PErr", "CacheErr", "TagLo",
	"TagHi", "ErrorEPC", "*RES*"};

namespace
{
	using IopTraceDisasm::Printer;

	// The line under construction on this thread and its length.
	thread_local char s_text[IopTraceDisasm::TEXT_BUFFER_SIZE];
	// Stays below the buffer size and marks the terminator's position, so each append starts by
	// overwriting the old terminator.
	thread_local std::size_t s_length = 0;

	constexpr std::uint32_t RA = 31;

	// These helpers take the fields of a MIPS instruction word apart. 0x24020005 has rs 0, rt 2
	// and immediate 5, and is printed as ADDIU with v0, r0 and 5.
	std::uint32_t Rs(std::uint32_t code) { return (code >> 21) & 31; }
	std::uint32_t Rt(std::uint32_t code) { return (code >> 16) & 31; }
	std::uint32_t Rd(std::uint32_t code) { return (code >> 11) & 31; }
	std::uint32_t Sa(std::uint32_t code) { return (code >> 6) & 31; }
	std::uint32_t Imm(std::uint32_t code) { return code & 0xffff; }

	// Appends formatted text, cut where the buffer ends.
	__attribute__((format(printf, 1, 2))) void Append(const char* format, ...)
	{
		// One byte of the room belongs to the terminator, so with a room of 1 the line is full and
		// further operands are dropped.
		const std::size_t room = sizeof(s_text) - s_length;
		if (room <= 1)
			return;
		std::va_list args;
		va_start(args, format);
		const int written = std::vsnprintf(s_text + s_length, room, format, args);
		va_end(args);
		// vsnprintf returns the length the whole text would have had. With a room of 10 and a
		// result of 25 only 9 characters were stored, so the length grows by 9; adding 25 could
		// put the next append outside the buffer. A negative result means an error and adds
		// nothing.
		if (written > 0)
			s_length += std::min(static_cast<std::size_t>(written), room - 1);
	}

	// Must run before any operand is appended, because it discards the previous line. The mnemonic
	// is padded to at least seven characters, which lines up the operands of successive lines.
	void Begin(std::uint32_t code, std::uint32_t pc, const char* mnemonic)
	{
		s_length = 0;
		s_text[0] = '\0';
		Append("%8.8x %8.8x:", pc, code);
		Append(" %-7s,", mnemonic);
	}

	// Reads the live register file, so whether a line shows the contents before or after the
	// instruction depends on when the printer is called.
	void Register(std::uint32_t n) { Append(" %8.8x (%s),", iopRegs.gpr[n], IopTraceDisasm::GprNames[n]); }
	void Hi() { Append(" %8.8x (%s),", iopRegs.hi, "hi"); }
	void Lo() { Append(" %8.8x (%s),", iopRegs.lo, "lo"); }
	void Cop0Register(std::uint32_t n) { Append(" %8.8x (%s),", iopRegs.cp0[n], IopTraceDisasm::Cop0Names[n]); }
	void Link() { Append(" %8.8x (%s),", iopRegs.gpr[RA], "ra"); }
	void ShiftAmount(std::uint32_t code) { Append(" %2.2x (%d),", Sa(code), static_cast<int>(Sa(code))); }
	// Shown without sign extension: an ADDIU of -1 appears as ffff (65535).
	void Immediate(std::uint32_t code) { Append(" %4.4x (%d),", Imm(code), static_cast<int>(Imm(code))); }
	void BranchTarget(std::uint32_t code, std::uint32_t pc)
	{
		// The signed 16-bit cast makes backward branches come out right. At pc 0x1000 the
		// immediate 0xFFFF means -1 instruction, so 0x1004 minus 4 gives 0x1000, the branch
		// itself. The unsigned arithmetic wraps to the same result.
		const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::int16_t>(Imm(code)));
		Append(" %8.8x,", pc + 4 + offset * 4);
	}
	// The 26-bit field counts words and supplies all but the top four address bits, which come
	// from pc: word 0x0C000400 at 0x80010000 gives 0x80001000.
	void JumpTarget(std::uint32_t code, std::uint32_t pc) { Append(" %8.8x,", (pc & 0xf0000000u) | ((code & 0x03ffffffu) << 2)); }
	void BaseOffset(std::uint32_t code)
	{
		// Prints the raw offset beside the base register's value; their sum, the address accessed,
		// is not worked out.
		Append(" %4.4x (%8.8x (%s)),", Imm(code), iopRegs.gpr[Rs(code)], IopTraceDisasm::GprNames[Rs(code)]);
	}

	// The forms: each builds the whole line and hands it back.
	const char* NoOperands(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); return s_text; }
	const char* RdRtSa(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rd(code)); Register(Rt(code)); ShiftAmount(code); return s_text; }
	const char* RdRtRs(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rd(code)); Register(Rt(code)); Register(Rs(code)); return s_text; }
	const char* RsOnly(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rs(code)); return s_text; }
	const char* RsRd(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rs(code)); Register(Rd(code)); return s_text; }
	const char* RdHi(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rd(code)); Hi(); return s_text; }
	// The destination is HI here, so it is printed first, the reverse of RdHi.
	const char* HiRs(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Hi(); Register(Rs(code)); return s_text; }
	const char* RdLo(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rd(code)); Lo(); return s_text; }
	const char* LoRs(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Lo(); Register(Rs(code)); return s_text; }
	const char* RsRt(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rs(code)); Register(Rt(code)); return s_text; }
	const char* RdRsRt(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rd(code)); Register(Rs(code)); Register(Rt(code)); return s_text; }
	const char* RsBranch(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rs(code)); BranchTarget(code, pc); return s_text; }
	const char* RsRtBranch(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rs(code)); Register(Rt(code)); BranchTarget(code, pc); return s_text; }
	const char* Jump(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); JumpTarget(code, pc); return s_text; }
	// The value shown for ra is what it holds at the time of the call; the return address is not
	// computed here.
	const char* JumpLink(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); JumpTarget(code, pc); Link(); return s_text; }
	const char* RtRsImm(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rt(code)); Register(Rs(code)); Immediate(code); return s_text; }
	const char* RtImm(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rt(code)); Immediate(code); return s_text; }
	const char* RtMemory(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rt(code)); BaseOffset(code); return s_text; }
	const char* RtCop0Rd(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rt(code)); Cop0Register(Rd(code)); return s_text; }
	const char* Cop0RdRt(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Cop0Register(Rd(code)); Register(Rt(code)); return s_text; }
	const char* RtOnly(std::uint32_t code, std::uint32_t pc, const char* m) { Begin(code, pc, m); Register(Rt(code)); return s_text; }

	// SLL's word 0 is the no-op.
	const char* Sll(std::uint32_t code, std::uint32_t pc)
	{
		return code == 0 ? NoOperands(code, pc, "NOP") : RdRtSa(code, pc, "SLL");
	}

// A form takes the mnemonic as a third argument, but a table slot is called with two, so each slot
// gets a lambda with its mnemonic fixed. The lambda captures nothing, which lets the unary plus
// turn it into a plain function pointer.
#define PRINTER(form, mnemonic) +[](std::uint32_t code, std::uint32_t pc) { return form(code, pc, mnemonic); }

	// Each slot starts as BadOp, so an encoding that a builder leaves out still reaches a real
	// function; a null slot would make the dispatcher call a null pointer.
	template <std::size_t N>
	constexpr std::array<Printer, N> Empty()
	{
		std::array<Printer, N> table{};
		table.fill(&IopTraceDisasm::BadOp);
		return table;
	}

	// Indexed by the primary opcode, bits 26 to 31 of the word. Slots 0x00, 0x01, 0x10 and 0x12
	// hold dispatchers, because those opcodes need another field to name the instruction.
	constexpr std::array<Printer, 64> BuildMain()
	{
		std::array<Printer, 64> t = Empty<64>();
		t[0x00] = &IopTraceDisasm::DispatchSpecial;
		t[0x01] = &IopTraceDisasm::DispatchRegimm;
		t[0x02] = PRINTER(Jump, "J");
		t[0x03] = PRINTER(JumpLink, "JAL");
		t[0x04] = PRINTER(RsRtBranch, "BEQ");
		t[0x05] = PRINTER(RsRtBranch, "BNE");
		t[0x06] = PRINTER(RsBranch, "BLEZ");
		t[0x07] = PRINTER(RsBranch, "BGTZ");
		t[0x08] = PRINTER(RtRsImm, "ADDI");
		t[0x09] = PRINTER(RtRsImm, "ADDIU");
		t[0x0A] = PRINTER(RtRsImm, "SLTI");
		t[0x0B] = PRINTER(RtRsImm, "SLTIU");
		t[0x0C] = PRINTER(RtRsImm, "ANDI");
		t[0x0D] = PRINTER(RtRsImm, "ORI");
		t[0x0E] = PRINTER(RtRsImm, "XORI");
		t[0x0F] = PRINTER(RtImm, "LUI");
		t[0x10] = &IopTraceDisasm::DispatchCop0;
		t[0x12] = &IopTraceDisasm::DispatchCop2;
		t[0x20] = PRINTER(RtMemory, "LB");
		t[0x21] = PRINTER(RtMemory, "LH");
		t[0x22] = PRINTER(RtMemory, "LWL");
		t[0x23] = PRINTER(RtMemory, "LW");
		t[0x24] = PRINTER(RtMemory, "LBU");
		t[0x25] = PRINTER(RtMemory, "LHU");
		t[0x26] = PRINTER(RtMemory, "LWR");
		t[0x28] = PRINTER(RtMemory, "SB");
		t[0x29] = PRINTER(RtMemory, "SH");
		t[0x2A] = PRINTER(RtMemory, "SWL");
		t[0x2B] = PRINTER(RtMemory, "SW");
		t[0x2E] = PRINTER(RtMemory, "SWR");
		t[0x32] = PRINTER(RtMemory, "LWC2");
		t[0x3A] = PRINTER(RtMemory, "SWC2");
		return t;
	}

	// Indexed by the low six bits of the word. 0x00851021 has 0x21 there and prints ADDU with v0,
	// a0 and a1.
	constexpr std::array<Printer, 64> BuildSpecial()
	{
		std::array<Printer, 64> t = Empty<64>();
		t[0x00] = &Sll;
		t[0x02] = PRINTER(RdRtSa, "SRL");
		t[0x03] = PRINTER(RdRtSa, "SRA");
		t[0x04] = PRINTER(RdRtRs, "SLLV");
		t[0x06] = PRINTER(RdRtRs, "SRLV");
		t[0x07] = PRINTER(RdRtRs, "SRAV");
		t[0x08] = PRINTER(RsOnly, "JR");
		t[0x09] = PRINTER(RsRd, "JALR");
		t[0x0C] = PRINTER(NoOperands, "SYSCALL");
		t[0x0D] = PRINTER(NoOperands, "BREAK");
		t[0x10] = PRINTER(RdHi, "MFHI");
		t[0x11] = PRINTER(HiRs, "MTHI");
		t[0x12] = PRINTER(RdLo, "MFLO");
		t[0x13] = PRINTER(LoRs, "MTLO");
		t[0x18] = PRINTER(RsRt, "MULT");
		t[0x19] = PRINTER(RsRt, "MULTU");
		t[0x1A] = PRINTER(RsRt, "DIV");
		t[0x1B] = PRINTER(RsRt, "DIVU");
		t[0x20] = PRINTER(RdRsRt, "ADD");
		t[0x21] = PRINTER(RdRsRt, "ADDU");
		t[0x22] = PRINTER(RdRsRt, "SUB");
		t[0x23] = PRINTER(RdRsRt, "SUBU");
		t[0x24] = PRINTER(RdRsRt, "AND");
		t[0x25] = PRINTER(RdRsRt, "OR");
		t[0x26] = PRINTER(RdRsRt, "XOR");
		t[0x27] = PRINTER(RdRsRt, "NOR");
		t[0x2A] = PRINTER(RdRsRt, "SLT");
		t[0x2B] = PRINTER(RdRsRt, "SLTU");
		return t;
	}

	// The rt field selects the branch here instead of naming a register, so the lines show just rs
	// and the target.
	constexpr std::array<Printer, 32> BuildRegimm()
	{
		std::array<Printer, 32> t = Empty<32>();
		t[0x00] = PRINTER(RsBranch, "BLTZ");
		t[0x01] = PRINTER(RsBranch, "BGEZ");
		t[0x10] = PRINTER(RsBranch, "BLTZAL");
		t[0x11] = PRINTER(RsBranch, "BGEZAL");
		return t;
	}

	constexpr std::array<Printer, 32> BuildCop0()
	{
		std::array<Printer, 32> t = Empty<32>();
		// The destination is printed first: MFC0 shows rt and then the coprocessor register, MTC0
		// the other way round.
		t[0x00] = PRINTER(RtCop0Rd, "MFC0");
		t[0x02] = PRINTER(RtCop0Rd, "CFC0");
		t[0x04] = PRINTER(Cop0RdRt, "MTC0");
		t[0x06] = PRINTER(Cop0RdRt, "CTC0");
		// Chosen by the rs field alone; the low six bits of the word play no part.
		t[0x10] = PRINTER(NoOperands, "RFE");
		return t;
	}

	// The geometry commands print their mnemonic alone.
	constexpr std::array<Printer, 64> BuildCop2()
	{
		std::array<Printer, 64> t = Empty<64>();
		// Low six bits of zero mean a register move, and the rs field then tells the moves apart.
		t[0x00] = &IopTraceDisasm::DispatchCop2Moves;
		t[0x01] = PRINTER(NoOperands, "RTPS");
		t[0x06] = PRINTER(NoOperands, "NCLIP");
		t[0x0C] = PRINTER(NoOperands, "OP");
		t[0x10] = PRINTER(NoOperands, "DPCS");
		t[0x11] = PRINTER(NoOperands, "INTPL");
		t[0x12] = PRINTER(NoOperands, "MVMVA");
		t[0x13] = PRINTER(NoOperands, "NCDS");
		t[0x14] = PRINTER(NoOperands, "CDP");
		t[0x16] = PRINTER(NoOperands, "NCDT");
		t[0x1B] = PRINTER(NoOperands, "NCCS");
		t[0x1C] = PRINTER(NoOperands, "CC");
		t[0x1E] = PRINTER(NoOperands, "NCS");
		t[0x20] = PRINTER(NoOperands, "NCT");
		t[0x28] = PRINTER(NoOperands, "SQR");
		t[0x29] = PRINTER(NoOperands, "DCPL");
		t[0x2A] = PRINTER(NoOperands, "DPCT");
		t[0x2D] = PRINTER(NoOperands, "AVSZ3");
		t[0x2E] = PRINTER(NoOperands, "AVSZ4");
		t[0x30] = PRINTER(NoOperands, "RTPT");
		t[0x3D] = PRINTER(NoOperands, "GPF");
		t[0x3E] = PRINTER(NoOperands, "GPL");
		t[0x3F] = PRINTER(NoOperands, "NCCT");
		return t;
	}

	constexpr std::array<Printer, 32> BuildCop2Moves()
	{
		std::array<Printer, 32> t = Empty<32>();
		// Only the two moves into a general register show rt; the contents of coprocessor 2
		// registers do not appear in the line.
		t[0x00] = PRINTER(RtOnly, "MFC2");
		t[0x02] = PRINTER(RtOnly, "CFC2");
		t[0x04] = PRINTER(NoOperands, "MTC2");
		t[0x06] = PRINTER(NoOperands, "CTC2");
		return t;
	}
#undef PRINTER
} // namespace

// The builders are constant expressions, so the tables are filled before any run-time
// initialisation and can be used from other static constructors.
const std::array<Printer, 64> IopTraceDisasm::MainTable = BuildMain();
const std::array<Printer, 64> IopTraceDisasm::SpecialTable = BuildSpecial();
const std::array<Printer, 32> IopTraceDisasm::RegimmTable = BuildRegimm();
const std::array<Printer, 32> IopTraceDisasm::Cop0Table = BuildCop0();
const std::array<Printer, 64> IopTraceDisasm::Cop2Table = BuildCop2();
const std::array<Printer, 32> IopTraceDisasm::Cop2MoveTable = BuildCop2Moves();

const char* IopTraceDisasm::DispatchSpecial(std::uint32_t code, std::uint32_t pc)
{
	return SpecialTable[code & 63](code, pc);
}

const char* IopTraceDisasm::DispatchRegimm(std::uint32_t code, std::uint32_t pc)
{
	// Rt yields 0 to 31, exactly the table's range, so no bounds check is needed. 0x04110001 has
	// 0x11 there and prints BGEZAL.
	return RegimmTable[Rt(code)](code, pc);
}

const char* IopTraceDisasm::DispatchCop0(std::uint32_t code, std::uint32_t pc)
{
	return Cop0Table[Rs(code)](code, pc);
}

const char* IopTraceDisasm::DispatchCop2(std::uint32_t code, std::uint32_t pc)
{
	// For 0x48080000 the low six bits are 0, which leads to the move table; its rs field is 0 as
	// well, so the line reads MFC2 with t0.
	return Cop2Table[code & 63](code, pc);
}

const char* IopTraceDisasm::DispatchCop2Moves(std::uint32_t code, std::uint32_t pc)
{
	return Cop2MoveTable[Rs(code)](code, pc);
}

// The padding width is a minimum, so this longer text is not cut, and the address and word before
// it still identify the encoding.
const char* IopTraceDisasm::BadOp(std::uint32_t code, std::uint32_t pc)
{
	return NoOperands(code, pc, "*** Bad OP ***");
}
