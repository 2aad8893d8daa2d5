#include "core/GS/Renderers/SW/GSCodeBuffer.h"

#include "common/Assertions.h"
#include "common/HostMemory.h"
#include "common/Logging.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"


namespace
{
	constexpr HostMemory::PageProtection CodeProtection = {1, 1, 1};
	struct Region
	{
		uint8_t* start = nullptr;
		uint8_t* end = nullptr;
		uint8_t* current = nullptr;
		uint64_t rewinds = 0;
		uint8_t* test_start = nullptr;
		uint8_t* test_end = nullptr;
	};

	Region s_region;

	// A GS front opened without the host memory reservation (a dump replayed straight into it)
	// still needs room for the generated code, or every software draw would be dropped: then the
	// region is an area of its own of the same size, made once and kept for the process. It lies
	// near the library's data, which the generated code reaches with 32-bit displacements.
	uint8_t* OwnRegion()
	{
		// Never destroyed: code may run from it until the process ends.
		static SharedMemoryMappingArea* area = nullptr;
		static uint8_t* base = nullptr;
		if (!area)
		{
			area = SharedMemoryMappingArea::CreateNear(MemoryLayout::SW_RENDERER_CODE.size, &s_region).release();
			if (area)
				base = area->Map(HostMemory::NO_SHARED_MEMORY, 0, area->BasePointer(), MemoryLayout::SW_RENDERER_CODE.size, CodeProtection);
			if (!base)
				Logging::InfoErrorPrintf("GS Software JIT: no memory for generated code; software draws are dropped.");
		}
		return base;
	}
} // namespace

void GSCodeBuffer::Reset()
{
	Region& r = s_region;
	if (r.test_start)
	{
		r.start = r.test_start;
		r.end = r.test_end;
	}
	else if (uint8_t* reserved = MemCodeRegionOffsetToPtr(MemoryLayout::SW_RENDERER_CODE.offset))
	{
		r.start = reserved;
		r.end = MemCodeRegionOffsetToPtr(MemoryLayout::SW_RENDERER_CODE.end());
	}
	else
	{
		r.start = OwnRegion();
		r.end = r.start ? r.start + MemoryLayout::SW_RENDERER_CODE.size : nullptr;
	}
	r.current = r.start;
	r.rewinds++;
}

size_t GSCodeBuffer::UsedBytes()
{
	return static_cast<size_t>(s_region.current - s_region.start);
}

uint8_t* GSCodeBuffer::CurrentPointer(size_t size)
{
	const Region& r = s_region;
	if (!r.current || static_cast<size_t>(r.end - r.current) < size)
		return nullptr;
	return r.current;
}

void GSCodeBuffer::Commit(size_t size)
{
	Region& r = s_region;
	KVEX_ASSERT_MSG(r.current && size <= static_cast<size_t>(r.end - r.current), "commit past the end of the code region");
	r.current += size;
}

uint64_t GSCodeBuffer::Rewinds()
{
	return s_region.rewinds;
}

void GSCodeBuffer::SetRegionForTest(uint8_t* start, uint8_t* end)
{
	s_region.test_start = start;
	s_region.test_end = end;
}

void GSCodeBuffer::SetBytesLeftForTest(size_t bytes)
{
	Region& r = s_region;
	if (r.current)
		r.end = r.current + bytes;
}
