#include "core/Debugger/R5900Disasm.h"

#include "core/EE/R5900OpcodeTables.h"

#include <cstring>

std::string R5900Disasm::DisassembleOp(std::uint32_t word, std::uint32_t /*address*/, bool /*simplify*/)
{
	if (word == 0)
		return "nop";
	const R5900Opcode& op = R5900FindOpcode(word);
	return std::string(op.name, strnlen(op.name, sizeof(op.name)));
}
