#pragma once

#include <cstdint>

// A non-local exit without unwinding: SaveJumpContext records the point of its call, and
// JumpToSavedContext, called from any function below it, makes that call return a second time
// with the given value.
//
// Everything between the save and the jump is abandoned: destructors do not run and nothing is
// unwound. No object with a destructor (strings, vectors, locks, smart pointers...) may be alive
// in any frame between the function that saved and the one that jumps; keep such state outside
// those frames. A context is only valid while the function that saved it has not returned.
//
// The buffer holds the registers a System V x86-64 function must preserve (RBX, RBP, R12-R15,
// the stack pointer, MXCSR and the x87 control word) and the return address. Its size leaves
// room for the wider register set of other calling conventions.
struct alignas(16) JumpContext
{
	std::uint8_t data[240];
};

extern "C" {

// Returns 0 when called, and the jump's value (passed through unchanged, so 0 stays 0) when
// reached again through JumpToSavedContext. Locals of the caller that change between the save
// and the jump must be volatile to be read reliably after the second return, as with setjmp.
__attribute__((returns_twice)) int SaveJumpContext(JumpContext* context);

[[noreturn]] void JumpToSavedContext(JumpContext* context, int value);

} // extern "C"
