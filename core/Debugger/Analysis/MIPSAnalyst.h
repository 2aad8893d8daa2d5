#pragma once

#include <cstdint>
#include <optional>

class MemoryInterface;

namespace ccc
{
	class SymbolDatabase;
}

// Finds functions in MIPS code without debug information, from the shapes of their ends (return
// jumps, tail jumps, branches to themselves) and the branches inside them.
namespace MIPSAnalyst
{
	// Splits [start, end) into functions and creates, in the symbol source "Function Scanner",
	// each one the database does not know yet (named after a label at its start, else
	// "z_un_%08x"). New functions get a code hash when asked; every scanned function's no-return
	// flag is set from the scan. Bit 0 of the interrupt byte (the symbol-table library's
	// convention, set by another thread) stops the scan between functions, and within a long
	// function every few thousand words.
	void FindFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory, std::uint32_t start, std::uint32_t end,
		bool generate_hashes, const std::uint8_t* interrupt = nullptr);

	// The last branch or jump within 4 KB from `from` (up to a return jump) whose target lies in
	// [known_start, known_end]: the code that jumps back into the function a forward jump left.
	std::optional<std::uint32_t> ScanAheadForJumpback(MemoryInterface& memory, std::uint32_t from,
		std::uint32_t known_start, std::uint32_t known_end);
} // namespace MIPSAnalyst
