#pragma once

#include <cstdint>

// The EE recompiler's side of recompiled memory accesses. So far only the rewrite of a
// fast-memory access after it faulted, and the recompiler does not exist yet: the request is
// recorded in RecBackpatchCalls.

// Rewrites the fast-memory access of code_size bytes at code_address into a call of the slow
// vtlb path that keeps the registers of both masks. Runs inside the page-fault handler.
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
