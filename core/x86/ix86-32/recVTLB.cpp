#include "core/x86/ix86-32/recVTLB.h"

RecBackpatchCallRecord RecBackpatchCalls = {};

void vtlb_DynBackpatchLoadStore(std::uintptr_t code_address, std::uint32_t code_size, std::uint32_t guest_pc,
	std::uint32_t guest_addr, std::uint32_t gpr_bitmask, std::uint32_t fpr_bitmask, std::uint8_t address_register,
	std::uint8_t data_register, std::uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr)
{
	// Plain stores only: this runs inside a signal handler.
	RecBackpatchCallRecord& r = RecBackpatchCalls;
	r.count++;
	r.code_address = code_address;
	r.code_size = code_size;
	r.guest_pc = guest_pc;
	r.guest_addr = guest_addr;
	r.gpr_bitmask = gpr_bitmask;
	r.fpr_bitmask = fpr_bitmask;
	r.address_register = address_register;
	r.data_register = data_register;
	r.size_in_bits = size_in_bits;
	r.is_signed = is_signed;
	r.is_load = is_load;
	r.is_fpr = is_fpr;
}
