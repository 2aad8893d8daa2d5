#include "core/VU/VUMemory.h"

#include "common/Assertions.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

void AssignVUMemory()
{
	using namespace MemoryLayout;
	std::uint8_t* const block = MemDataRegionOffsetToPtr(VU_MEMORY.offset);
	KVEX_ASSERT_MSG(block, "Host memory is reserved");
	if (!block)
		return;

	vu0Regs.micro_memory = block + VU0_MICRO_MEMORY.offset;
	vu0Regs.data_memory = block + VU0_DATA_MEMORY.offset;
	vu1Regs.micro_memory = block + VU1_MICRO_MEMORY.offset;
	vu1Regs.data_memory = block + VU1_DATA_MEMORY.offset;
}

void ReleaseVUMemory()
{
	vu0Regs = {};
	vu1Regs = {};
}
