#pragma once

#include "core/Debugger/R5900Disasm.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One line of text for one word of a VU micro instruction pair, with the current contents of
// every register it names. Two instances, one per unit: the VU0 instance always shows values;
// the VU1 instance shows the address, word and values only while VU1 runs on an interpreter
// (CpuVU1->isInterpreter), and register names alone otherwise or while no engine is selected.
//
//   const char* line = VuMicroDisasm::DisassembleUpper<1>(upper, address);
//
// The line lives in a buffer of the instance on the calling thread until that thread's next call
// into the same instance.
namespace VuMicroDisasm
{
	using VuDisasmFn = const char* (*)(std::uint32_t word, std::uint32_t address);

	inline constexpr std::size_t LINE_BUFFER_SIZE = 1024;

	// Where each table starts inside an instance's block of 512 entries.
	inline constexpr std::size_t LOWER_SUB_3C = 0;
	inline constexpr std::size_t LOWER_SUB_3D = 32;
	inline constexpr std::size_t LOWER_SUB_3E = 64;
	inline constexpr std::size_t LOWER_SUB_3F = 96;
	inline constexpr std::size_t LOWER_OP40 = 128;
	inline constexpr std::size_t LOWER = 192;
	inline constexpr std::size_t UPPER_SUB_3C = 320;
	inline constexpr std::size_t UPPER_SUB_3D = 352;
	inline constexpr std::size_t UPPER_SUB_3E = 384;
	inline constexpr std::size_t UPPER_SUB_3F = 416;
	inline constexpr std::size_t UPPER = 448;
	inline constexpr std::size_t BLOCK_SIZE = 512;

	// The VU0 block (entries 0-511), then the VU1 block.
	extern const std::array<VuDisasmFn, 2 * BLOCK_SIZE> VuDisasmTables;

	// The entries of an instance (Vu 0 or 1).
	template <int Vu>
	const char* DisassembleLower(std::uint32_t word, std::uint32_t address);
	template <int Vu>
	const char* DisassembleUpper(std::uint32_t word, std::uint32_t address);

	// The dispatchers that lead from one table to the next, and the line of an empty slot.
	template <int Vu>
	const char* LowerOp40(std::uint32_t word, std::uint32_t address);
	template <int Vu, std::size_t SubTable>
	const char* LowerSub(std::uint32_t word, std::uint32_t address);
	template <int Vu, std::size_t SubTable>
	const char* UpperSub(std::uint32_t word, std::uint32_t address);
	template <int Vu>
	const char* BadOp(std::uint32_t word, std::uint32_t address);

	// "x", "y", "z", "w", by a 2-bit component selector.
	extern const char* const Cop2FieldNames[4];
	// vi00-vi15 and the control registers: the names the EE's COP2 moves print.
	inline constexpr const char* const* Cop2ControlRegisterNames = R5900Disasm::Cop2IntRegNames;
} // namespace VuMicroDisasm
