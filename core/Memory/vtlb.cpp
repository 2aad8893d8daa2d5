#include "core/Memory/vtlb.h"

#include "common/Assertions.h"

#include <memory>

namespace
{
	constexpr std::uint32_t kPageShift = 12;
	constexpr std::uint32_t kPageMask = (1u << kPageShift) - 1;
	constexpr std::uint32_t kVirtualPages = 0x100000;

	std::unique_ptr<std::uint32_t[]> s_virtToPhys;
} // namespace

void vtlb_CreateVirtToPhysMap()
{
	if (s_virtToPhys)
		return;
	s_virtToPhys = std::make_unique_for_overwrite<std::uint32_t[]>(kVirtualPages);
	for (std::uint32_t page = 0; page < kVirtualPages; page++)
		s_virtToPhys[page] = page << kPageShift;
}

bool vtlb_HasVirtToPhysMap()
{
	return static_cast<bool>(s_virtToPhys);
}

std::uint32_t vtlb_VirtToPhys(std::uint32_t vaddr)
{
	KVEX_ASSERT_MSG(s_virtToPhys, "virtual-to-physical table does not exist");
	if (!s_virtToPhys)
		return vaddr;
	return s_virtToPhys[vaddr >> kPageShift] | (vaddr & kPageMask);
}

VtlbData vtlbdata = {};
