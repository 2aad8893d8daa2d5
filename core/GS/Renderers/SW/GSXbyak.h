#pragma once

// The code generators' assembler. Included only by units compiled once (never per vector level),
// so that no copy of its inline code is built with a level's instruction set.
//
// Errors are recorded instead of thrown (Xbyak::GetError): generation runs on the GS thread, where
// no exception may escape. The build defines XBYAK_NO_EXCEPTION for every target that includes the
// assembler, so that all of them see one definition of its classes.
#ifndef XBYAK_NO_EXCEPTION
#error "XBYAK_NO_EXCEPTION must be defined by the build for every unit that includes the assembler."
#endif

#include <xbyak/xbyak.h>

// A jump to target that leaves every register and the stack as the caller set them, so that the
// target returns straight to the caller: jmp rel32 when target is within reach of the jump, else
// through rax (scratch in both calling conventions).
void GSEmitTailJump(Xbyak::CodeGenerator& gen, const void* target);
