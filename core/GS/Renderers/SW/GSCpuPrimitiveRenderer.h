#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSScanlineSetup.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>
#include <memory>
#include <vector>

class GSRasterizerData;
class GSState;
class IRasterizer;

// Where a CPU-drawn draw reports the GS memory it wrote: the hardware renderer's texture cache.
class GSWrittenAreaSink
{
public:
	virtual ~GSWrittenAreaSink() = default;
	virtual void InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect) = 0;
};

// The hardware renderer's CPU path for single draws (sprites into narrow frames, draws that
// write a palette): the GS core's current draw is drawn at once, on the calling thread, straight
// into GS memory by the software pipeline's rules, then the texture cache and the frame's
// transfer list hear what was written. One per hardware renderer; the vertex array, the private
// textures and the rasterizer are made on first use and reused draw after draw.
//
// GS thread only. The draw is complete when Render returns.
class GSCpuPrimitiveRenderer
{
public:
	// A vector ISA level's part: its single rasterizer (how to make one and have it draw a
	// record), the pixels its scanlines step by and the dither table its renderers share.
	struct Level
	{
		IRasterizer* (*createRasterizer)();
		void (*draw)(IRasterizer& rasterizer, GSRasterizerData& data);
		int scanlineStep;
		GSScanlineDitherTable* ditherTable;
		VectorIsa isa;
	};

	// Fills the software renderer's vertex converters with the level's code when nothing has yet.
	explicit GSCpuPrimitiveRenderer(const Level& level);
	~GSCpuPrimitiveRenderer();

	GSCpuPrimitiveRenderer(const GSCpuPrimitiveRenderer&) = delete;
	GSCpuPrimitiveRenderer& operator=(const GSCpuPrimitiveRenderer&) = delete;

	// Draws the current draw of state. With invalidate, sink hears of the frame area written;
	// with record, a transfer record of it is appended to state's list. True when the draw was
	// handled; false when it is dropped (it writes nothing, destination alpha on a 24-bit frame)
	// or cannot be drawn here (a texture buffer cannot be allocated): then GS memory, the sink and
	// the transfer list are left as they were.
	bool Render(GSState& state, GSWrittenAreaSink* sink, bool invalidate, bool record);

	const Level& IsaLevel() const { return m_level; }
	// A mip level's private texture (null until first used).
	const GSTextureCacheSW::Texture* LevelTexture(int level) const { return m_textures[level].get(); }

private:
	class PrivateSources;

	Level m_level;
	std::vector<GSVertexSW> m_vertices;
	std::vector<uint16_t> m_indices;
	std::unique_ptr<GSTextureCacheSW::Texture> m_textures[GSScanlineSetup::MaxTextureLevels];
	std::unique_ptr<IRasterizer> m_rasterizer;
};

// Each vector ISA level's part (GSRendererSWIsa.cpp), and the one of the level the software
// renderer's factory would pick.
namespace isa_sse4
{
	const GSCpuPrimitiveRenderer::Level& CpuPrimitiveLevel();
} // namespace isa_sse4
namespace isa_avx
{
	const GSCpuPrimitiveRenderer::Level& CpuPrimitiveLevel();
} // namespace isa_avx
namespace isa_avx2
{
	const GSCpuPrimitiveRenderer::Level& CpuPrimitiveLevel();
} // namespace isa_avx2
const GSCpuPrimitiveRenderer::Level& GSCpuPrimitiveLevel(VectorIsa level);
