#pragma once

#include <cstdint>
#include <string>

// Text of EE instruction words for listings. So far the mnemonic of the word's opcode record;
// operands come with the debugger's disassembler.
namespace R5900Disasm
{
	// The text of `word` found at `address`; `simplify` asks for the pseudo-instruction forms.
	std::string DisassembleOp(std::uint32_t word, std::uint32_t address, bool simplify);
} // namespace R5900Disasm
