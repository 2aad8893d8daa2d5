#include "core/GS/Renderers/SW/GSCodeBuffer.h"

#include "common/Assertions.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

namespace
{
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
} // namespace

void GSCodeBuffer::Reset()
{
	Region& r = s_region;
	if (r.test_start)
	{
		r.start = r.test_start;
		r.end = r.test_end;
	}
	else
	{
		r.start = MemCodeRegionOffsetToPtr(MemoryLayout::SW_RENDERER_CODE.offset);
		r.end = r.start ? MemCodeRegionOffsetToPtr(MemoryLayout::SW_RENDERER_CODE.end()) : nullptr;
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
