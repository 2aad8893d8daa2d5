#pragma once

#include "core/GS/GSRecords.h"

#include <cstdint>

class GSState;

// The ranges of one draw's vertex attributes: colour, position, depth, fog and texture
// coordinates, which of them are the same on every vertex, and whether a texture coordinate was
// NaN. The GS state traces every draw before handing it to the renderer; the renderers, the draw
// dumps and the texture-coordinate rounding read the results.
//
// This is the plain scalar walk over the draw's indices, kept as the reference that faster
// per-ISA walks are checked against.
struct GSVertexTraceState
{
	bool overflowReported; // the float-overflow warning was given; never cleared
	const GSState* owner; // its PRIM and current context describe the draw
	uint32_t primclass; // GSPrimClass; Invalid until the first draw

	// Colour bytes R, G, B, A.
	int32_t minColour[4];
	// (X - OFX) / 16, (Y - OFY) / 16, Z, F.
	float minPosition[4];
	// STQ draws: S/Q x 2^TW, T/Q x 2^TH, Q, Q. UV draws: U / 16, V / 16, U, V. Untextured: 0.
	float minTexture[4];
	int32_t maxColour[4];
	float maxPosition[4];
	float maxTexture[4];

	// The alpha values the draw can produce, filled on demand by the draw analyses; every trace
	// clears valid. The depth copy differs from the frame range only where coverage alpha is drawn.
	struct
	{
		int32_t min;
		int32_t max;
		int32_t depthMin;
		int32_t depthMax;
		bool valid;
	} alphaRange;

	// Bits 0-15: colour channels, four bits each (R 0-3, G 4-7, B 8-11, A 12-15); bits 16-19:
	// position X, Y, Z, F; bits 20-23: the four texture lanes. A set bit means equal on all.
	uint32_t equalMask;
	// Non-zero when some S/Q, T/Q or Q was NaN: one byte per texture lane.
	uint32_t nanMask;
	uint32_t filterFlags;
	float lodRange[2];

	static constexpr uint32_t EqualZ = 1u << 18;

	// Binds the trace to the state whose registers it reads and clears every result.
	void Init(const GSState* state);
	// Traces one draw: vertexCount vertices, indexCount indices into them. No indices, no change.
	void Update(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t vertexCount, uint32_t indexCount, uint32_t primClass);
};
