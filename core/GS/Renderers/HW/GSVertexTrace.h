#pragma once

#include "core/GS/State/GSRecords.h"
#include "core/GS/HostCpuFeatures.h"

#include <cstdint>

class GSState;

// What a finder collects over a draw's indices, before positions lose the offset and texture lanes
// get their scale: colour bytes; positions as the unsigned lanes X, Y (12.4), Z and F; texture
// lanes (S/Q, T/Q, Q, Q) or (U, V, U, V). A NaN texture lane never becomes an extreme but sets its
// byte in nanMask. Lanes nothing reached keep their start values: colour 255 and 0, positions
// all ones and 0, texture the largest finite float and its negative.
struct GSVertexTraceExtremes
{
	uint32_t minColour[4];
	uint32_t maxColour[4];
	uint32_t minPosition[4];
	uint32_t maxPosition[4];
	float minTexture[4];
	float maxTexture[4];
	uint32_t nanMask;
};

// One walk over a draw's indices, specialised for one combination of colour use, FST, TME, IIP
// and primitive class.
using GSVertexTraceFinder = void (*)(GSVertexTraceExtremes& out, const GSGuestVertex* vertices, const uint16_t* indices,
	uint32_t indexCount);

// The ranges of one draw's vertex attributes: colour, position, depth, fog and texture
// coordinates, which of them are the same on every vertex, and whether a texture coordinate was
// NaN. The GS state traces every draw before handing it to the renderer; the renderers, the draw
// dumps and the texture-coordinate rounding read the results.
//
// The walk over the indices is a table of finders, one per combination of what the draw reads,
// compiled once per vector ISA level; the plain scalar walk stays beside them as the reference
// they are checked against.
struct GSVertexTraceState
{
	static constexpr uint32_t FinderCount = 64;

	bool overflowReported; // the float-overflow warning was given; never cleared
	const GSState* owner; // its PRIM and current context describe the draw
	GSVertexTraceFinder finders[FinderCount];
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
	// Bit 0 magnification is linear, bit 1 minification is linear, bit 2 the draw needs linear
	// filtering, bit 3 it gets linear filtering under the GS option "filter". Textured draws only.
	uint32_t filterFlags;
	// Smallest and largest level of detail of a textured draw.
	float lodRange[2];

	static constexpr uint32_t EqualZ = 1u << 18;
	static constexpr uint32_t FilterMagLinear = 1u << 0;
	static constexpr uint32_t FilterMinLinear = 1u << 1;
	static constexpr uint32_t FilterLinear = 1u << 2;
	static constexpr uint32_t FilterOptionLinear = 1u << 3;

	// The finder of a combination. colour: the vertex colours matter (all but decal textures that
	// bring their own alpha).
	static constexpr uint32_t FinderIndex(bool colour, bool fst, bool tme, bool iip, uint32_t primClass)
	{
		return (colour ? 32u : 0u) + (fst ? 16u : 0u) + ((tme ? 2u : 0u) + (iip ? 1u : 0u)) * 4u + primClass;
	}

	// Binds the trace to the state whose registers it reads, clears every result and installs the
	// finders of this process's vector ISA level.
	void Init(const GSState* state);
	// The finders of a level: AVX2, AVX, and SSE4.1 for every other level.
	void InstallFinders(VectorIsa level);
	// The scalar reference walk in every entry.
	void InstallScalarFinders();
	// Traces one draw: vertexCount vertices, indexCount indices into them. No indices, or a
	// primitive class past sprites, no change.
	void Update(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t vertexCount, uint32_t indexCount, uint32_t primClass);

private:
	// The filter flags and level-of-detail range of a textured draw, from TEX1 and the Q range.
	void UpdateFilter(const GIFRegPRIM& PRIM, const GIFRegTEX1& TEX1, uint32_t primClass);
};

// The finder tables, one per vector ISA level (GSVertexTraceIsa.cpp).
namespace isa_sse4
{
	void FillVertexTraceFinders(GSVertexTraceFinder* table);
}
namespace isa_avx
{
	void FillVertexTraceFinders(GSVertexTraceFinder* table);
}
namespace isa_avx2
{
	void FillVertexTraceFinders(GSVertexTraceFinder* table);
}
