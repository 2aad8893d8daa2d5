#include "core/GS/Memory/GSLocalMemory.h"

#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/Memory/GSWrappedMemory.h"
#include "core/GS/HostCpuFeatures.h"

#include "common/Assertions.h"
#include "common/Error.h"

#include <cstring>
#include <mutex>

namespace
{
	bool OnPageGrid(int32_t v, int32_t pageMask) { return (v & pageMask) == 0; }

	// The bulk functions of the PSM table are process-wide and the same for every object: the
	// first object to map its memory fills them, and no later one writes them again.
	std::once_flag s_psmFunctionsFilled;
} // namespace

GSImageReadBackFn GSLocalMemory::ReadBackImageFunction = nullptr;

GSLocalMemory::GSLocalMemory(Error* error)
	: m_clut(*this)
	, m_texelPalette(m_clut.ExpandedPalette())
{
	m_vm8 = static_cast<uint8_t*>(GSAllocateWrappedMemory(MemorySize, MirrorCount));
	if (!m_vm8)
	{
		static constexpr const char* kFailure = "Failed to allocate GS memory storage.";
		Error::StoreText(error, kFailure);
		ReportAssertionFailure(__FILE__, __LINE__, "GSLocalMemory::GSLocalMemory", kFailure);
		return;
	}
	// The mapping's section is new and reads as zeros already; writing the zeros again would only
	// make every page of it resident.

	std::call_once(s_psmFunctionsFilled, [this] { GSPsmFunctionFillerFor(GetHostCpuFeatures().vectorIsa)(*this); });
}

GSLocalMemory::~GSLocalMemory()
{
	if (m_vm8)
		GSFreeWrappedMemory(m_vm8, MemorySize, MirrorCount);
}

void GSLocalMemory::SetTexelPalette(const uint32_t* palette256)
{
	m_texelPalette = palette256 ? palette256 : m_clut.ExpandedPalette();
}

uint32_t GSLocalMemory::BlockNumberAt(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	const GSSwizzleInfo& s = GSPsmInfoFor(psm).swizzle;
	const uint32_t n = s.UnwrappedBlockAt(rect.left, rect.top, bp, bw);
	// A page-aligned corner starts at its page's first block, whatever block the pixel itself is
	// in (block 24 for the depth formats).
	if (OnPageGrid(rect.left, s.pageMaskX) && OnPageGrid(rect.top, s.pageMaskY))
		return n & 0x3FE0;
	return n & 0x3FFF;
}

uint32_t GSLocalMemory::LastBlockOfRect(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	const GSSwizzleInfo& s = GSPsmInfoFor(psm).swizzle;
	uint32_t n = s.UnwrappedBlockAt(rect.right - 1, rect.bottom - 1, bp, bw) & 0x3FFF;
	if (OnPageGrid(rect.right, s.pageMaskX) && OnPageGrid(rect.bottom, s.pageMaskY))
	{
		// Rounded up to the last block of the page. Block 0 would round to -1: the result stays a
		// block number by wrapping like every other one.
		n = (((n + 31) & ~31u) - 1) & 0x3FFF;
	}
	return n;
}

uint32_t GSLocalMemory::EndBlockOfRect(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	const uint32_t last = LastBlockOfRect(bp, bw, psm, rect);
	return (last < bp) ? last + BlockCount : last;
}

uint32_t GSLocalMemory::PageAlignmentMask(uint32_t psm, const GSRect& rect)
{
	const GSSwizzleInfo& s = GSPsmInfoFor(psm).swizzle;
	uint32_t mask = 0;
	if (OnPageGrid(rect.left, s.pageMaskX))
		mask |= 0x000F;
	if (OnPageGrid(rect.top, s.pageMaskY))
		mask |= 0x00F0;
	if (OnPageGrid(rect.right, s.pageMaskX))
		mask |= 0x0F00;
	if (OnPageGrid(rect.bottom, s.pageMaskY))
		mask |= 0xF000;
	return mask;
}

bool GSLocalMemory::IsPageAlignedRect(uint32_t psm, const GSRect& rect)
{
	return PageAlignmentMask(psm, rect) == 0xFFFF;
}

GSRect GSLocalMemory::RectForBlockSpan(uint32_t baseBp, uint32_t bp, uint32_t bwPages, uint32_t psm)
{
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint32_t page = (bp - baseBp) / 32;
	const uint32_t width = bwPages ? bwPages : 1;
	const uint32_t left = (page % width) * static_cast<uint32_t>(info.pageSize.width);
	const uint32_t top = (page / width) * static_cast<uint32_t>(info.pageSize.height);
	return GSRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
		static_cast<int32_t>(left + info.pageSize.width), static_cast<int32_t>(top + info.pageSize.height)};
}

bool GSLocalMemory::PageRangesOverlap(uint32_t bp1, uint32_t bw1, uint32_t psm1, const GSRect& rect1,
	uint32_t bp2, uint32_t bw2, uint32_t psm2, const GSRect& rect2)
{
	uint32_t start1 = BlockNumberAt(bp1, bw1, psm1, rect1) & ~31u;
	uint32_t end1 = (EndBlockOfRect(bp1, bw1, psm1, rect1) & ~31u) + 32;
	uint32_t start2 = BlockNumberAt(bp2, bw2, psm2, rect2) & ~31u;
	uint32_t end2 = (EndBlockOfRect(bp2, bw2, psm2, rect2) & ~31u) + 32;

	// When one area wraps past the top of memory, compare the other one a memory higher.
	if (end1 < start2 && end2 > BlockCount)
	{
		start1 += BlockCount;
		end1 += BlockCount;
	}
	else if (end1 > BlockCount && end2 < start1)
	{
		start2 += BlockCount;
		end2 += BlockCount;
	}

	return start2 < end1 && start1 < end2;
}
