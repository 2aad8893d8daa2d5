#pragma once

#include "core/EE/R5900Instructions.h"

#include <string>

// The printers that the EE opcode records carry in their disasm field, one per instruction record
// and named after it, as the interpreter routines are.
namespace R5900Disasm
{
#define R5900_DECLARE_DISASM_FORM(name) void name(std::string& output);
	R5900_INTEGER_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_SYSCALL_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_COP0_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_TLB_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_CACHE_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_COP2_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_FPU_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
	R5900_MMI_INSTRUCTIONS(R5900_DECLARE_DISASM_FORM)
#undef R5900_DECLARE_DISASM_FORM

	// The records of free encodings, by group.
	void Unknown(std::string& output);
	void MMI_Unknown(std::string& output);
	void COP0_Unknown(std::string& output);
	void COP1_Unknown(std::string& output);
} // namespace R5900Disasm
