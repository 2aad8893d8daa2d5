/*
 * Numbers draw records and gives each one a single ring-heap block for its vertices and indices,
 * released when the record dies or allocates again.
 */
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "common/Logging.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <atomic>

namespace
{
	// Relaxed order suffices: the counter only hands out numbers and publishes no other memory. It
	// wraps to 0 after 2^32 records.
	std::atomic<uint32_t> s_recordCounter{0};
} // namespace

GSRasterizerData::GSRasterizerData()
	: primclass(GSPrimClass::Invalid)
	, counter(s_recordCounter.fetch_add(1, std::memory_order_relaxed))
{
}

GSRasterizerData::~GSRasterizerData()
{
	if (buffer)
		GSRingHeap::ReleaseBlock(buffer);
}

bool GSRasterizerData::AllocateVertices(GSRingHeap& heap, uint32_t vertexCount, uint32_t indexCount)
{
	if (buffer)
	{
		GSRingHeap::ReleaseBlock(buffer);
		buffer = nullptr;
		vertices = nullptr;
		indices = nullptr;
		vertex_count = index_count = 0;
	}

	// An odd count is rounded up, so 3 vertices take the room of 4 and the indices start after the
	// fourth; vertex_count stays 3.
	const uint64_t evenVertices = uint64_t{vertexCount} + (vertexCount & 1);
	const uint64_t vertexBytes = evenVertices * sizeof(GSVertexSW);
	buffer = heap.ReserveBlock(static_cast<size_t>(vertexBytes + uint64_t{indexCount} * IndexBytes), 63);
	if (!buffer)
	{
		ReportOutOfMemory("vertices");
		return false;
	}
	vertices = static_cast<GSVertexSW*>(buffer);
	indices = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(buffer) + vertexBytes);
	vertex_count = vertexCount;
	index_count = indexCount;
	return true;
}

void GSRasterizerData::ReportOutOfMemory(const char* what)
{
	Logging::InfoErrorPrintf("GS: out of memory for the %s of a software draw; the draw is dropped.", what);
}

template class GSRingHeap::SharedPtr<GSRasterizerData>;
