#include "core/Memory/vtlb.h"

#include "common/Assertions.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace
{
	constexpr std::uint32_t kPageShift = 12;
	constexpr std::uint32_t kPageMask = (1u << kPageShift) - 1;
	constexpr std::uint32_t kVirtualPages = 0x100000;

	// Made once, by whichever caller comes first; readers see either no table or a filled one.
	std::once_flag s_virtToPhysCreated;
	std::unique_ptr<std::uint32_t[]> s_virtToPhysStorage;
	std::atomic<const std::uint32_t*> s_virtToPhys{nullptr};
} // namespace

void vtlb_CreateVirtToPhysMap()
{
	std::call_once(s_virtToPhysCreated, [] {
		s_virtToPhysStorage = std::make_unique_for_overwrite<std::uint32_t[]>(kVirtualPages);
		for (std::uint32_t page = 0; page < kVirtualPages; page++)
			s_virtToPhysStorage[page] = page << kPageShift;
		s_virtToPhys.store(s_virtToPhysStorage.get(), std::memory_order_release);
	});
}

bool vtlb_HasVirtToPhysMap()
{
	return s_virtToPhys.load(std::memory_order_acquire) != nullptr;
}

std::uint32_t vtlb_VirtToPhys(std::uint32_t vaddr)
{
	const std::uint32_t* table = s_virtToPhys.load(std::memory_order_acquire);
	KVEX_ASSERT_MSG(table, "virtual-to-physical table does not exist");
	if (!table)
		return vaddr;
	return table[vaddr >> kPageShift] | (vaddr & kPageMask);
}

VtlbData vtlbdata = {};
