#pragma once

#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VUMemory.h"

#include "ProcessMappings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

// What the memory tests share: a fixture with the host memory reserved and the checks that a
// reservation left nothing behind.
namespace kvex::test
{
	// A test that runs with the host memory reserved.
	class ReservedMemory : public testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(ReserveEmulatorMemory()); }
		void TearDown() override { ReleaseEmulatorMemory(); }
	};

	// Whether the process maps the reservation's shared-memory file anywhere.
	inline bool MapsReservationFile()
	{
		const std::string name = "/memfd:olvix_" + std::to_string(getpid());
		const std::vector<ProcessMapping> mappings = ProcessMappings();
		return std::any_of(
			mappings.begin(), mappings.end(), [&name](const ProcessMapping& m) { return m.name.find(name) == 0; });
	}

	// Mappings of 16 MB or more in address space that was free before: what a reservation left
	// behind would show as (its file views, its inaccessible area, its executable code region).
	// The test's own allocations are smaller, and an allocator that maps memory inside a range it
	// reserved earlier only splits that range. Plain private read-write memory is the heap's: the
	// sanitizer keeps freed large blocks mapped for a while, and the kernel merges neighbours.
	inline std::vector<ProcessMapping> NewLargeMappings(const std::vector<ProcessMapping>& before)
	{
		std::vector<ProcessMapping> added;
		for (const ProcessMapping& m : ProcessMappings())
		{
			const bool was_mapped = std::any_of(before.begin(), before.end(),
				[&m](const ProcessMapping& old) { return old.start <= m.start && m.end <= old.end; });
			const bool heap = m.permissions == "rw-p" && m.name.empty();
			if (m.end - m.start >= std::uintptr_t{16} << 20 && !was_mapped && !heap)
				added.push_back(m);
		}
		return added;
	}

	// The pointers into the reservation that the other units hold; all null once released.
	inline void ExpectNothingPointsIntoTheReservation()
	{
		EXPECT_EQ(EEmem, nullptr);
		EXPECT_EQ(IOPmem, nullptr);
		EXPECT_EQ(VUmem, nullptr);
		EXPECT_EQ(MemDataRegionOffsetToPtr(0), nullptr);
		EXPECT_EQ(MemCodeRegionOffsetToPtr(0), nullptr);
		EXPECT_EQ(MemSharedFileHandle(), HostMemory::NO_SHARED_MEMORY);
		EXPECT_EQ(IopMemory::Block(), nullptr);
		EXPECT_EQ(IopMemory::Tables(), nullptr);
		EXPECT_EQ(vu0Regs.microMem, nullptr);
		EXPECT_EQ(vu0Regs.dataMem, nullptr);
		EXPECT_EQ(vu1Regs.microMem, nullptr);
		EXPECT_EQ(vu1Regs.dataMem, nullptr);
		EXPECT_EQ(vtlbdata.vmap, nullptr);
		EXPECT_EQ(vtlbdata.fastmem_base, 0u);
	}
} // namespace kvex::test
