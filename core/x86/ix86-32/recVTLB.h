#pragma once

#include "common/emitter/Registers.h"

#include <cstdint>

// Recompiled EE memory accesses. Every load and store the EE recompiler emits comes through
// here, which picks one of three forms:
// - fast memory: one host instruction on [rbp + guest address], padded to 5 bytes and recorded
//   so that a fault (a page without a view) can rewrite it into a jump to a slow-path thunk;
// - the virtual-map lookup: direct pages inline, handler pages through one of the 13 shared
//   dispatcher stubs;
// - a constant address resolved while compiling: one instruction on the host address, or a
//   direct handler call with the physical address.
// The guest address of the run-time forms is in a register holding it zero-extended to 64 bits.
// Runs on the EE thread while a block is compiled, but for the backpatch, which runs inside the
// page-fault hook on the thread whose code faulted.

// Where the 13 dispatcher stubs lie: 32-byte slots at direction * 256 + log2(bits / 8) * 32,
// plus 160 for the sign-extending reads of 8 to 32 bits, in a 640-byte area filled with 0xCC.
inline constexpr std::uint32_t VTLB_DISPATCHER_AREA_SIZE = 640;
extern std::uint8_t* vtlbDispatcherArea;

// Chooses the register a load leaves its value in (general or xmm, as the access asks); it may
// emit spill code. Without one the value stays in rax (xmm0 for 128 bits).
using VtlbDestination = int (*)();

// Emits the stubs at the output pointer and moves the pointer past the whole area.
void vtlbEmitDispatchers();

// bits 8-64; floating: the destination is an xmm register (32 bits into the low lane).
// Returns the register index the value is in.
int vtlbEmitLoad(std::uint32_t bits, bool is_signed, bool floating, x86Emitter::RegisterOperand address,
	VtlbDestination destination);
int vtlbEmitLoadConst(std::uint32_t bits, bool is_signed, bool floating, std::uint32_t address, VtlbDestination destination);
// 128 bits from the 16-byte-aligned address in rcx into an xmm register.
int vtlbEmitLoadQuad(VtlbDestination destination);
int vtlbEmitLoadQuadConst(std::uint32_t address, VtlbDestination destination);
// bits 8-128; floating or 128 bits: the value is in an xmm register.
void vtlbEmitStore(std::uint32_t bits, bool floating, x86Emitter::RegisterOperand address, int value);
void vtlbEmitStoreConst(std::uint32_t bits, bool floating, std::uint32_t address, int value);

// The guest virtual address in ecx to its physical address in eax through the virtual-to-physical
// table, which must exist; ecx and rdx are clobbered.
void vtlbEmitVirtToPhys();

// Whether the access of the instruction being compiled gets the fast-memory form.
bool vtlbUsesFastmem();

// Rewrites the fast-memory access of code_size bytes at code_address into a jump to a thunk
// that takes the slow path and keeps the caller-saved registers of both masks. Runs inside the
// page-fault hook: it allocates nothing and takes no lock. Code outside the EE code area is not
// the recompiler's and is left alone (the request is only counted).
void vtlb_DynBackpatchLoadStore(std::uintptr_t code_address, std::uint32_t code_size, std::uint32_t guest_pc,
	std::uint32_t guest_addr, std::uint32_t gpr_bitmask, std::uint32_t fpr_bitmask, std::uint8_t address_register,
	std::uint8_t data_register, std::uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr);

// The requests so far and the arguments of the last one.
struct RecBackpatchCallRecord
{
	std::uint32_t count;
	std::uintptr_t code_address;
	std::uint32_t code_size;
	std::uint32_t guest_pc;
	std::uint32_t guest_addr;
	std::uint32_t gpr_bitmask;
	std::uint32_t fpr_bitmask;
	std::uint8_t address_register;
	std::uint8_t data_register;
	std::uint8_t size_in_bits;
	bool is_signed;
	bool is_load;
	bool is_fpr;
};
extern RecBackpatchCallRecord RecBackpatchCalls;
