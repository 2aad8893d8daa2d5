#pragma once

#include <cstdint>

// A vector unit's register record. So far its two memories, which live in the host reservation
// (MemoryLayout::VU_MEMORY): micro memory holds the unit's program, data memory its operands.
// Both are null while unassigned.
struct VURegisters
{
	std::uint8_t* micro_memory = nullptr;
	std::uint8_t* data_memory = nullptr;
};

inline VURegisters vu0Regs;
inline VURegisters vu1Regs;

// Points both units' memories into the VU block of the host reservation, which must exist.
void AssignVUMemory();
// The four memory pointers become null.
void ReleaseVUMemory();
