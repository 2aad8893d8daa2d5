#pragma once

#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>
#include <memory>

// One queued software draw: converted vertices and indices, boxes and the draw's constants. It is
// built on the GS thread in the ring heap, handed to the rasterizer threads through
// GSRingHeap::SharedPtr, read by them without locks, and destroyed by the last holder.
class alignas(32) GSRasterizerData
{
public:
	// Zero boxes and counts, primclass GSPrimClass::Invalid (unset), and the next serial number.
	GSRasterizerData();
	// Returns the vertex and index block to the ring heap.
	virtual ~GSRasterizerData();

	GSRasterizerData(const GSRasterizerData&) = delete;
	GSRasterizerData& operator=(const GSRasterizerData&) = delete;

	// Builds a record in the heap. Empty, with a logged out-of-memory message, when the heap cannot
	// allocate; the caller then drops the draw.
	template <typename Record = GSRasterizerData>
	static GSRingHeap::SharedPtr<Record> Create(GSRingHeap& heap)
	{
		GSRingHeap::SharedPtr<Record> record = heap.MakeShared<Record>();
		if (!record)
			ReportOutOfMemory("record");
		return record;
	}

	// One 64-byte aligned block for the vertices (an even number of them) followed by the indices.
	// False, with a logged out-of-memory message, when the heap cannot allocate; the record keeps
	// no vertices then and the caller drops the draw.
	bool AllocateVertices(GSRingHeap& heap, uint32_t vertexCount, uint32_t indexCount);

	GSRect scissor{}; // SCAX0, SCAY0, SCAX1 + 1, SCAY1 + 1
	GSRect bbox{}; // of the vertices, right and bottom exclusive
	uint32_t primclass; // GSPrimClass
	void* buffer = nullptr; // the ring-heap block of vertices and indices
	GSVertexSW* vertices = nullptr;
	uint32_t vertex_count = 0;
	uint16_t* indices = nullptr;
	uint32_t index_count = 0;
	uint64_t frame = 0; // the GS frame counter when the draw was made
	uint32_t counter; // serial number of the record
	uint8_t scanmask = 0; // SCANMSK & 3
	// Keeps the pixel-offset record behind global.pixel_rows and pixel_columns alive while the
	// draw is queued, whatever the offset cache drops meanwhile.
	std::shared_ptr<const GSFrameDepthOffsets> pixel_offsets;
	GSScanlineGlobals global{};

	static constexpr uint32_t IndexBytes = 4; // reserved per index

private:
	static void ReportOutOfMemory(const char* what);
};

// The shared references of draws are made once, in code compiled for every processor; the units
// of the vector ISA levels only call them.
extern template class GSRingHeap::SharedPtr<GSRasterizerData>;
