#pragma once

#include <cstdint>

// The IOP interpreter: R3000A instructions one at a time out of IOP memory, decoded through six
// tables of handlers (main, SPECIAL, REGIMM, COP0, the COP2 command table and the COP2 move
// table) that read the instruction from iopRegs.code. Every instruction costs one IOP cycle; a
// taken branch runs its delay slot at once, ends the current block and runs the IOP event test.
// No instruction raises an overflow or reserved-instruction exception: an opcode without a
// handler logs "psx: Unimplemented op %x" and does nothing.
//
// A few branch targets carry hooks: 0xBFC4A000 sets a0 to the IOP RAM size in MB, 0x890 (the
// kernel reloading its modules) drops the IRX modules' symbols, 0 logs a warning. Before each
// fetch at 0x1630 the extra IOP module configured for the BIOS is injected into the kernel's
// module list; a J into an IRX import stub may be answered on the host.

// One instruction: the module-injection hook, fetch at pc, pc += 4, cycle += 1, dispatch. A
// branch runs its delay slot and its event test inside it.
void IopInterpStep();

// Takes a branch or jump to `target`: runs the delay slot and moves pc to target (the outer
// branch's target when a branch sits in the delay slot; the exception vector when the delay
// slot raised an exception), then runs the event test.
void IopInterpBranchTo(std::uint32_t target);

// The unaligned loads and stores of iopRegs.code (LWL, LWR, SWL, SWR).
void IopInterp_LWL();
void IopInterp_LWR();
void IopInterp_SWL();
void IopInterp_SWR();

// Where the extra module is injected: the kernel's boot code, the word that tells its version
// apart, and the module-list word that receives the module's ROM address.
inline constexpr std::uint32_t IOP_MODULE_INJECTION_PC = 0x1630;
inline constexpr std::uint32_t IOP_MODULE_INJECTION_CHECK = 0x20018;
inline constexpr std::uint32_t IOP_MODULE_INJECTION_CHECK_VALUE = 0x1f;
inline constexpr std::uint32_t IOP_MODULE_INJECTION_SLOT = 0x20094;
inline constexpr std::uint32_t IOP_MODULE_INJECTION_IMAGE = 0xbffc0000;

// The branch targets with hooks.
inline constexpr std::uint32_t IOP_RAM_SIZE_HOOK = 0xbfc4a000;
inline constexpr std::uint32_t IOP_SYSMEM_RELOAD_HOOK = 0x890;
