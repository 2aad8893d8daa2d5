/*
 * Sets and clears the VU0 and VU1 memory pointers, which borrow from the host reservation and own
 * nothing.
 */
#include "core/VU/VUMemory.h"

#include "common/Assertions.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

void AssignVUMemory()
{
	using namespace MemoryLayout;
	std::uint8_t* const block = MemDataRegionOffsetToPtr(VU_MEMORY.offset);
	KVEX_ASSERT_MSG(block, "Host memory is reserved");
	// Returning here keeps the offsets from being added to null; the four pointers stay unchanged.
	if (!block)
		return;

	vu0Regs.microMem = block + VU0_MICRO_MEMORY.offset;
	vu0Regs.dataMem = block + VU0_DATA_MEMORY.offset;
	vu1Regs.microMem = block + VU1_MICRO_MEMORY.offset;
	vu1Regs.dataMem = block + VU1_DATA_MEMORY.offset;
}

void ReleaseVUMemory()
{
	// Nothing is freed, as the block is part of the reservation.
	vu0Regs.microMem = nullptr;
	vu0Regs.dataMem = nullptr;
	vu1Regs.microMem = nullptr;
	vu1Regs.dataMem = nullptr;
}
