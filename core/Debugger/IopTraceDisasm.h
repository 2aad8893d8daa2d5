#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One line of an IOP trace: the instruction's address and word, its mnemonic, and beside every
// register it names that register's current value in iopRegs. A caller on another thread than
// the IOP's needs the IOP stopped for a consistent line.
//
//   const char* line = IopTraceDisasm::MainTable[code >> 26](code, pc);
//
// The line lives in a buffer of the calling thread until that thread's next call.
namespace IopTraceDisasm
{
	using Printer = const char* (*)(std::uint32_t code, std::uint32_t pc);

	inline constexpr std::size_t TEXT_BUFFER_SIZE = 1024;

	// By op (bits 26-31), SPECIAL funct, REGIMM rt, COP0 rs, COP2 funct and the COP2 moves' rs.
	extern const std::array<Printer, 64> MainTable;
	extern const std::array<Printer, 64> SpecialTable;
	extern const std::array<Printer, 32> RegimmTable;
	extern const std::array<Printer, 32> Cop0Table;
	extern const std::array<Printer, 64> Cop2Table;
	extern const std::array<Printer, 32> Cop2MoveTable;

	const char* DispatchSpecial(std::uint32_t code, std::uint32_t pc);
	const char* DispatchRegimm(std::uint32_t code, std::uint32_t pc);
	const char* DispatchCop0(std::uint32_t code, std::uint32_t pc);
	const char* DispatchCop2(std::uint32_t code, std::uint32_t pc);
	const char* DispatchCop2Moves(std::uint32_t code, std::uint32_t pc);
	// The line of a position that names no instruction: the header and "*** Bad OP ***".
	const char* BadOp(std::uint32_t code, std::uint32_t pc);

	extern const char* const GprNames[32];
	extern const char* const Cop0Names[32];
} // namespace IopTraceDisasm
