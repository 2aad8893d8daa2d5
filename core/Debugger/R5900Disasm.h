#pragma once

#include <cstdint>
#include <string>

// Text of EE instruction words: one line of assembler per word, for the debugger's listings and
// the recompiler's block dumps. The word's opcode record (R5900FindOpcode) carries the function
// that prints it; the COP2 group's printers live in R5900DisasmCop2.cpp.
//
// The state of one disassembly (word, address, simplify flag and the scratch texts) is per thread,
// so a debugger view and a recompiler dump on two threads never mix their lines.
namespace R5900Disasm
{
	// Appends the text of `word` found at `address`; `simplify` prints idioms as
	// pseudo-instructions (nop, li, move, b, beqz ...).
	void DisassembleOp(std::string& output, std::uint32_t word, std::uint32_t address, bool simplify);
	// The same text in a new string.
	std::string DisassembleOp(std::uint32_t word, std::uint32_t address, bool simplify);

	// Appends the printf-style text of the format and its arguments, whole at any length. Appends
	// nothing when the C library reports a formatting error.
	void AppendFormat(std::string& output, const char* format, ...) __attribute__((format(printf, 2, 3)));
	// Appends "->$0x" and the address in eight upper-case hexadecimal digits.
	void AppendBranchTarget(std::string& output, std::uint32_t address);

	// The word and address of the disassembly under way on this thread.
	extern thread_local std::uint32_t CurrentCode;
	extern thread_local std::uint32_t CurrentPC;

	// A printer: appends the text of CurrentCode.
	using Printer = void (*)(std::string& output);

	// The COP2 group (VU0 macro mode), entered by the COP2 record through Cop2RsTable (bits
	// 21-25); Cop2BC2Table by bits 16-17, MacroSpecial1Table by bits 0-5, MacroSpecial2Table by
	// (bits 6-10) x 4 + bits 0-1.
	extern const Printer Cop2RsTable[32];
	extern const Printer Cop2BC2Table[4];
	extern const Printer MacroSpecial1Table[64];
	extern const Printer MacroSpecial2Table[128];
	void COP2(std::string& output);
	void Cop2BC2(std::string& output);
	void MacroSpecial1(std::string& output);
	void MacroSpecial2(std::string& output);
	void Cop2Unknown(std::string& output);
	inline constexpr const Printer* Cop2DisasmTable = Cop2RsTable;
	inline constexpr Printer DisassembleCop2 = &COP2;

	// Register names, indexed by register number.
	extern const char* const R5900GprNames[32];
	extern const char* const Cop0RegisterNames[32];
	extern const char* const FpuRegisterNames[32];
	extern const char* const FpuControlRegisterNames[32];
	extern const char* const Cop2FloatRegNames[32];
	// vi00-vi15, then the VU0 control registers ("Status", "MACflag" ... "CMSAR1").
	extern const char* const Cop2IntRegNames[32];
	// "xyzw", indexed by a component field.
	extern const char VuComponentLetters[5];
	inline constexpr const char* const* GprRegisterNames = R5900GprNames;
	inline constexpr const char* const* Cop2FloatRegisterNames = Cop2FloatRegNames;
} // namespace R5900Disasm

// The name the EE disassembler's forms know the formatted append by.
inline constexpr void (*StringAppendFormat)(std::string& output, const char* format, ...) = &R5900Disasm::AppendFormat;
