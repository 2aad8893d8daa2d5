// The texture a draw samples: the mip levels it reads, the texel rectangle, 16-bit texture
// shuffles, which texture channels matter, and the source the texture cache gives for it; then
// the alpha test and the output needs once more with the source's alpha range.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/State/GSDrawAnalysis.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	// Red, green and blue of a 32-bit pixel word. The top byte is alpha, so a mask ANDed with this
	// says nothing about alpha writes.
	constexpr uint32_t ColorBits = 0x00FFFFFFu;
	// MXL 7 is read as 6, the last level there is.
	constexpr int32_t LastMipLevel = 6;
	// TEX1 K is in 1/16 units; a K below half a level picks level 0.
	constexpr int64_t HalfLevelK = 8;
	// Levels of detail are biased this much up before they round, and a bit more when the draw
	// spans a level boundary.
	constexpr float LodBias = 0.0625f;
	constexpr float LodSpanBias = 0.01f;
	// Region estimates apply to textures of at least 512 texels a side read below 512.
	constexpr uint64_t LargeTextureLog2 = 9;
	constexpr float RegionEstimateLimit = 512.0f;
	// Texture-shuffle tests on 1/16 units: a pixel, the 8-texel offset, the span of quads.
	constexpr int32_t SubPixels = 16;
	constexpr int32_t ShuffleTexelOffset = 8;
	// Bits 4 to 6 of a 1/16 value are its whole pixels modulo 8, so zero here means a multiple of
	// 8 pixels once the fraction is dropped: 128 (8 pixels) passes, 144 (9 pixels) does not.
	constexpr uint32_t ShuffleSpanFractionBits = 0x70;
	constexpr uint32_t ShuffleColumnLimit = 2048;
	constexpr int32_t ShuffleSkipRun = 50;
	// Top bytes of an FBMSK that select the bits a GXBY shuffle keeps.
	constexpr uint32_t GxbyMasks[] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

	// CLAMP bits the 8-bit target reads test: MAXU bit 3, MINU bit 3, MAXV bit 1.
	constexpr uint64_t ClampMaxUBit3 = 1ull << 17;
	constexpr uint64_t ClampMinUBit3 = 1ull << 7;
	constexpr uint64_t ClampMaxVBit1 = 1ull << 35;

	uint32_t VertexU(const GSGuestVertex& v)
	{
		// U is 14 bits wide with 4 fraction bits: 0x88 is texel 8.5. V has the same form from bit
		// 16 up.
		return v.UV & 0x3FFF;
	}

	uint32_t VertexV(const GSGuestVertex& v)
	{
		return (v.UV >> 16) & 0x3FFF;
	}

	int32_t VertexX(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY & 0xFFFF);
	}

	bool IsGxbyMask(uint32_t fbmsk)
	{
		// The colour bits must be masked completely, and the top byte must be a run of ones from
		// bit 31 down. A top byte of 0x00 or 0xFF is not in the table and gives false.
		if ((fbmsk & ColorBits) != ColorBits)
			return false;
		return std::find(std::begin(GxbyMasks), std::end(GxbyMasks), fbmsk >> 24) != std::end(GxbyMasks);
	}
} // namespace

// Picks the levels the draw reads and moves the recorded TEX0, CLAMP and texture bounds to the
// first of them. Call it once per draw and before the texture range is computed: it scales the
// bounds of the vertex trace in place, so a second call would scale them again.
void GSRendererHW::ChooseMipLevels()
{
	GSHwDrawRecord& record = draw_record;
	// These defaults come before the early return, so a draw without mipmaps still has valid level
	// 0 state for the lookup.
	record.levelTex0 = working.TEX0;
	record.levelClamp = working.CLAMP;
	record.mipRange = {0, 0};
	mip_level_range = {0, 0};
	if (!MipmapEnabledForDraw())
		return;

	const GIFRegTEX1& TEX1 = m_context->TEX1;
	const int32_t mxl = TEX1.MXL == 7 ? LastMipLevel : static_cast<int32_t>(TEX1.MXL);
	GSVertexTraceState& trace = m_vertexTrace;
	// A zero Q leaves the level of detail infinite or not a number.
	const float lodMin = trace.lodRange[0];
	const float lodMax = trace.lodRange[1];
	const int32_t lodMinLevel = GSTruncateToInt(lodMin);

	int32_t first;
	int32_t last;
	// With FST there is no Q to vary the level and with LCM the level is K alone, so a single
	// level is read. The same holds once even the smallest level of detail reaches MXL. K rounds
	// to the nearest level: 24 (1.5 levels) gives (24 + 8) >> 4 = 2.
	if (m_prim->FST || lodMinLevel >= mxl || TEX1.LCM)
	{
		if (lodMinLevel >= mxl)
			first = mxl;
		else
			first = TEX1.K < HalfLevelK ? 0 : static_cast<int32_t>((TEX1.K + HalfLevelK) >> 4);
		last = first;
	}
	else
	{
		// An odd MMIN blends two neighbouring levels, so the lower one must be included and the
		// minimum rounds down.
		if (TEX1.MMIN & 1)
		{
			first = GSTruncateToInt(std::floor(lodMin));
		}
		else
		{
			// The extra bias applies when the range crosses a whole level. A minimum of 1.43
			// becomes 1.4925 and rounds to 1 if the maximum is 1.8, but with a maximum of 2.5 it
			// becomes 1.5025 and rounds to 2.
			const float bias = LodBias + (std::ceil(lodMin) < lodMax ? LodSpanBias : 0.0f);
			first = GSTruncateToInt(std::round(lodMin + bias));
		}
		last = GSTruncateToInt(std::ceil(lodMax));
	}
	first = std::clamp(first, 0, mxl);
	last = std::clamp(last, 0, mxl);
	mip_level_range = {first, last};
	// This is the range offered to the texture cache: with hw_mipmap it runs up to MXL even if
	// this draw stops earlier, otherwise it is the first level alone. mip_level_range keeps what
	// the draw itself reads.
	record.mipRange = {first, GraphicsOptions().hw_mipmap ? mxl : first};
	if (first == 0)
		return;

	// Only the copy in the record moves to the new level. working.TEX0 stays at level 0, and the
	// shuffle and channel decisions read that one.
	Tex0ForMipLevel(record.levelTex0, first);
	GIFRegCLAMP& CLAMP = record.levelClamp;
	// Region fields and bounds shrink with the level so that they stay in its texels: with first =
	// 2 a MAXU of 255 becomes 63, and the bounds are multiplied by 0.25.
	CLAMP.MINU = CLAMP.MINU >> first;
	CLAMP.MAXU = CLAMP.MAXU >> first;
	CLAMP.MINV = CLAMP.MINV >> first;
	CLAMP.MAXV = CLAMP.MAXV >> first;
	const float scale = std::ldexp(1.0f, -first);
	for (int lane = 0; lane < 2; lane++)
	{
		trace.minTexture[lane] *= scale;
		trace.maxTexture[lane] *= scale;
	}
}

// Narrows a large texture to the part the draw reaches by turning its CLAMP into a region clamp
// that starts at 0. Only levelClamp changes; working.CLAMP keeps the wrap modes that the shuffle
// tests look at.
void GSRendererHW::EstimateTextureRegion()
{
	GSHwDrawRecord& record = draw_record;
	GIFRegCLAMP& CLAMP = record.levelClamp;
	const GIFRegTEX0& TEX0 = record.levelTex0;
	const GSVertexTraceState& trace = m_vertexTrace;
	const bool clamped = CLAMP.WMS == GSWrapMode::Clamp && CLAMP.WMT == GSWrapMode::Clamp;
	// The bounds are tested as !(x < limit) on purpose: a NaN fails the comparison, so it ends the
	// estimate here and never reaches the conversion to integer. Modes with bit 1 set already
	// carry a region of their own and are left alone.
	if (!GraphicsOptions().UserHacks_EstimateTextureRegion || !(m_prim->FST || clamped) || TEX0.TW < LargeTextureLog2 ||
		TEX0.TH < LargeTextureLog2 || (CLAMP.WMS & 2) || (CLAMP.WMT & 2) || !(trace.maxTexture[0] < RegionEstimateLimit) ||
		!(trace.maxTexture[1] < RegionEstimateLimit))
	{
		return;
	}

	// Linear filtering also reads the neighbouring texel, half a texel further out.
	const float edge = (trace.filterFlags & GSVertexTraceState::FilterLinear) ? 0.5f : 0.0f;
	const int32_t level = mip_level_range[0];
	CLAMP.WMS = GSWrapMode::RegionClamp;
	CLAMP.WMT = GSWrapMode::RegionClamp;
	CLAMP.MINU = 0;
	CLAMP.MINV = 0;
	CLAMP.MAXU = static_cast<uint32_t>(std::max(GSTruncateToInt(trace.maxTexture[0] + edge), 0) >> level);
	CLAMP.MAXV = static_cast<uint32_t>(std::max(GSTruncateToInt(trace.maxTexture[1] + edge), 0) >> level);
}

// Compares the first two vertices of each group of stride indices. True means that every group
// spans as many texels as pixels, in multiples of 8 pixels, and that none samples the column it is
// drawn to. An empty index buffer gives true.
bool GSRendererHW::ShuffleSpansMatch(uint32_t stride)
{
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	const uint32_t count = m_indexBuffer->count;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	for (uint32_t i = 0; i + 1 < count; i += stride)
	{
		const GSGuestVertex& a = v[indices[i]];
		const GSGuestVertex& b = v[indices[i + 1]];
		const int32_t xSpan = VertexX(b) - VertexX(a);
		const int32_t uSpan = static_cast<int32_t>(VertexU(b)) - static_cast<int32_t>(VertexU(a));
		const uint32_t span = static_cast<uint32_t>(std::abs(xSpan));
		if (xSpan != uSpan || (span & (SubPixels - 1)) != 0 || (span & ShuffleSpanFractionBits) != 0)
			return false;
		// A texel column equal to the rounded pixel column is a plain copy in place, not a
		// shuffle. X has the drawing offset removed first, because U carries none.
		if (static_cast<int32_t>(VertexU(a) >> 4) == (VertexX(a) - ofx + ShuffleTexelOffset) / SubPixels)
			return false;
	}
	return true;
}

// Decides whether a draw between 16-bit formats moves bytes around rather than drawing a picture.
// Cheap tests on formats, masks and shape come first. Rule A can then only accept; a draw it does
// not accept goes on to rule B, which gives the final answer.
bool GSRendererHW::DetectSixteenBitShuffle()
{
	const GSHwDrawRecord& record = draw_record;
	const GIFRegTEX0& TEX0 = working.TEX0;
	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& texInfo = GSPsmInfoFor(tpsm);
	const uint32_t primclass = m_vertexTrace.primclass;
	const uint32_t count = m_indexBuffer->count;
	constexpr uint32_t PageAlignedRows = 0xF0F0;
	// Triangles must form quads of 6 indices, and at least 7 indices together with a multiple of 6
	// means 12 or more, so a single quad of two triangles is never taken. Sprites have no such
	// minimum.
	const bool shapeFits = primclass == GSPrimClass::Sprite ||
						   (primclass == GSPrimClass::Triangle && count % 6 == 0 && count >= 7 && IsQuadList(true));
	if ((GSLocalMemory::PageAlignmentMask(tpsm, m_drawRect) & PageAlignedRows) == 0 || record.colorUnneeded ||
		!working.ZBUF.ZMSK || GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).storageBits != 16 || texInfo.transferBits > 16 ||
		!shapeFits)
	{
		return false;
	}

	// Rule A: the first quad's texture sits 8 texels off its position.
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	// Either enough geometry for the buffer width or a hint from the addresses or wrap modes is
	// needed. With a TBW of 10 the count test asks for 20 indices, which is ten sprites.
	if (texInfo.storageBits == 16 &&
		(count >= 2 * TEX0.TBW || TEX0.TBP0 == frameBase || (CLAMP.WMS & 2) || (CLAMP.WMT & 2)))
	{
		const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
		// Adding 8 before the shift rounds to the nearest pixel. The clamp keeps a vertex left of
		// the drawing offset from turning into a huge unsigned column.
		const uint32_t x = static_cast<uint32_t>(std::clamp((VertexX(v[0]) - ofx + ShuffleTexelOffset) >> 4, 0,
			static_cast<int32_t>(ShuffleColumnLimit)));
		uint32_t u0;
		uint32_t u1;
		if (m_prim->FST)
		{
			// The larger end gets 9/16 of a texel more, so a right edge just short of a column
			// still counts as that column: U from 0 to 127 gives 0 and (127 + 9) >> 4 = 8.
			uint32_t a = VertexU(v[0]);
			uint32_t b = VertexU(v[1]);
			(a > b ? a : b) += 9;
			u0 = a >> 4;
			u1 = b >> 4;
		}
		else
		{
			// S / Q with a Q that may be 0: the conversion must not see an infinity or a NaN.
			const float width = std::ldexp(1.0f, static_cast<int>(TEX0.TW));
			// Both ends divide by the Q of the second vertex, since a sprite takes its Q from
			// there.
			float a = v[0].S / v[1].Q * width;
			float b = v[1].S / v[1].Q * width;
			(a > b ? a : b) += 0.6f;
			const auto column = [](float f) {
				return static_cast<uint32_t>(std::clamp(GSTruncateToInt(f), 0, static_cast<int32_t>(ShuffleColumnLimit)));
			};
			u0 = column(a);
			u1 = column(b);
		}
		const uint64_t raw = CLAMP.U64;
		// MINU & (MINU + 1) is zero when MINU is an unbroken run of low ones, which is an ordinary
		// repeat mask. A mask with a hole picks certain columns: 0x3F7 & 0x3F8 = 0x3F0 counts,
		// 0x3FF does not. The bits of raw above MINU do not disturb the result, because the AND
		// with MINU drops them.
		const bool regionRepeat = CLAMP.WMS == GSWrapMode::RegionRepeat && CLAMP.WMT == GSWrapMode::RegionRepeat &&
								  CLAMP.MINU != 0 && CLAMP.MINV != 0 &&
								  ((CLAMP.MINU & ((raw >> 4) + 1)) != 0 || (CLAMP.MINV & ((raw >> 24) + 1)) != 0);
		// The XOR is exactly 8 when the two columns differ in bit 3 alone, within a period of 16.
		// Pixel 0 reading texel 8 passes; pixel 0 reading texel 9 does not.
		if (((x ^ u0) & 15) == ShuffleTexelOffset || regionRepeat)
		{
			// The width on screen must be a multiple of 8 pixels and agree with the texel width to
			// within one. A span of 128 gives 137, whose tested bits are clear, and 137 >> 4 = 8
			// then accepts 7, 8 or 9 texels.
			const uint32_t s = static_cast<uint32_t>(std::abs(VertexX(v[1]) - VertexX(v[0]) + 9));
			const int32_t texels = std::abs(static_cast<int32_t>(u0) - static_cast<int32_t>(u1));
			if ((s & ShuffleSpanFractionBits) == 0 && std::abs(static_cast<int32_t>(s >> 4) - texels) < 2)
				return true;
		}
		if (skip_count > ShuffleSkipRun)
			return true;
	}

	// Rule B: every quad moves whole pixels by its own width, and the frame is a wide target.
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// An unmasked draw could be an ordinary copy, so its geometry has to prove the shuffle. A
	// masked one skips this and depends on the target found below.
	if (fbmsk == 0 && !ShuffleSpansMatch(primclass == GSPrimClass::Sprite ? 2 : 3))
		return false;
	const uint32_t last = GSLocalMemory::LastBlockOfRect(frameBase, static_cast<uint32_t>(FRAME.FBW),
		static_cast<uint32_t>(FRAME.PSM), m_drawRect);
	// An existing target over the written blocks settles the matter by its wide_format. Without
	// one, only the unmasked draw that passed the span test is accepted.
	if (const GSTextureCache::Target* t = m_textureCache->FindTargetByRange(frameBase, last))
		return t->wide_format != 0;
	return fbmsk == 0;
}

// Guesses which channel an 8-bit read of a colour buffer selects, from the region bits or the
// texel position. The result follows the codes of predictedChannel and is never 0, so
// DecideTextureChannels takes its early return for every such read.
uint32_t GSRendererHW::PredictShuffleChannel()
{
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const uint64_t raw = CLAMP.U64;
	const GSGuestVertex* v = m_vertexBuffer->vertices;
	if (CLAMP.WMS == GSWrapMode::RegionRepeat && (raw & ClampMaxUBit3))
	{
		// Bit 3 of the column is set here, which leaves blue or alpha. Row bit 1 chooses between
		// them; it comes from MAXV under region repeat, otherwise from the first V, where bit 5 in
		// 1/16 units is row bit 1.
		const bool chosen = CLAMP.WMT != GSWrapMode::RegionRepeat ? ((VertexV(v[m_indexBuffer->indices[0]]) >> 5) & 1) != 0
																	 : (raw & ClampMaxVBit1) != 0;
		return chosen ? 4 : 3;
	}
	if (CLAMP.WMS != GSWrapMode::RegionRepeat || (raw & ClampMinUBit3))
	{
		const GSSize block = GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).blockSize;
		const int32_t u = GSTruncateToInt(m_vertexTrace.minTexture[0]);
		const int32_t t = GSTruncateToInt(m_vertexTrace.minTexture[1]);
		// Position inside the block gives the channel: column bit 3 adds 2 and row bit 1 adds 1.
		// In a block 16 wide, texel (8, 2) gives 1 + 1 + 2 = 4, alpha, and texel (0, 0) gives 1,
		// red.
		const uint32_t a = static_cast<uint32_t>(((u % block.width) >> 3) & 1);
		const uint32_t b = static_cast<uint32_t>(((t % block.height) >> 1) & 1);
		return 1 + b + 2 * a;
	}
	const bool upperHalf = (CLAMP.WMT == GSWrapMode::RegionRepeat && (raw & ClampMaxVBit1)) ||
						   (m_prim->FST && ((VertexV(v[0]) >> 5) & 1));
	if (!upperHalf)
		return 1;
	return IsGxbyMask(static_cast<uint32_t>(working.FRAME.FBMSK)) ? 6 : 2;
}

bool GSRendererHW::StoredColorWritten() const
{
	const bool frame16 = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).formatClass ==
						 static_cast<uint16_t>(GSFormatClass::Color16);
	constexpr uint32_t Unstored16 = 0xFF070707u;
	constexpr uint32_t Unstored32 = 0xFF000000u;
	// Bits the format does not store count as masked, and so does alpha. For a 16-bit frame a mask
	// of 0x00F8F8F8 ORed with 0xFF070707 is all ones, so no colour is written even though the mask
	// itself has clear bits.
	return (draw_record.frameMask | (frame16 ? Unstored16 : Unstored32)) != 0xFFFFFFFFu;
}

// Sets colorMatters and alphaMatters, which decide whether a source is looked up at all and are
// passed on to the cache. A channel wrongly left out would be missing from the source, so the
// doubtful cases answer yes.
void GSRendererHW::DecideTextureChannels(bool eightBitRead)
{
	GSHwDrawRecord& record = draw_record;
	const GIFRegTEX0& TEX0 = working.TEX0;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(tpsm);
	const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
	const GIFRegPRIM& PRIM = *m_prim;
	const bool blendStored = PRIM.ABE && StoredColorWritten();
	const bool colourWritten = (~fbmsk & record.formatBits & ColorBits) != 0;

	// With AEM a texel's colour decides its alpha when that alpha reaches the frame.
	record.colorMatters = working.TEXA.AEM && info.paletteSize == 0 && info.transferBits <= 24 &&
						  ((PRIM.ABE && colourWritten && m_context->ALPHA.C == GSBlendAlpha::Source) || OverwritesDestinationAlpha());
	record.alphaMatters = false;
	record.predictedChannel = eightBitRead ? PredictShuffleChannel() : 0;
	if (record.predictedChannel != 0)
	{
		// A predicted channel replaces whatever the AEM test found: the read needs either alpha or
		// colour, and code 6 counts as colour.
		record.alphaMatters = record.predictedChannel == 4;
		record.colorMatters = !record.alphaMatters;
		return;
	}

	const int32_t* maxColour = m_vertexTrace.maxColour;
	const bool rgbLit = maxColour[0] > 0 || maxColour[1] > 0 || maxColour[2] > 0;
	const bool anyLit = rgbLit || maxColour[3] > 0;
	// Modulate multiplies the texel by the vertex colour, so when every vertex is black the
	// texel's colour cannot show. Decal ignores the vertex colour and always needs the texel's.
	if (TEX0.TFX == GSTextureFunction::Decal || rgbLit || (TEX0.TFX != GSTextureFunction::Modulate && anyLit))
	{
		if (!blendStored)
			record.colorMatters = record.colorMatters || colourWritten;
		else if (BlendUsesSourceColor())
			record.colorMatters = record.colorMatters || (~(fbmsk & ColorBits) & record.formatBits & ColorBits) != 0;
	}
	// With TCC clear the alpha comes from the vertex and the texel's is not used. Alpha test
	// methods below Less never look at the value. In the last case alpha counts if the frame
	// stores and writes some of it, which a 24-bit format never does.
	if (TEX0.TCC && (anyLit || TEX0.TFX != GSTextureFunction::Modulate))
	{
		if (blendStored && BlendUsesSourceAlpha())
			record.alphaMatters = true;
		else if (working.TEST.ATE && working.TEST.ATST >= GSAlphaTestMethod::Less)
			record.alphaMatters = true;
		else
			record.alphaMatters = ((~fbmsk >> 24) & (record.formatBits >> 24)) != 0;
	}
}

// Decides whether the shuffle has to read the frame it is drawing to. It needs record.source, and
// it leaves frameNearSourceTarget unset when no shuffle is possible.
void GSRendererHW::DecideShuffleReadsFrame()
{
	GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source& source = *record.source;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t tbp = static_cast<uint32_t>(working.TEX0.TBP0);
	const bool texture16 = GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).storageBits == 16;
	record.shuffleReadsFrame = false;
	if (!record.possibleShuffle)
		return;

	const GSTextureCache::Target* t = source.source_target;
	bool near = false;
	if (t)
	{
		const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
		const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
		const uint32_t originBase = static_cast<uint32_t>(source.origin_tex0.TBP0);
		const uint32_t first = GSLocalMemory::BlockNumberAt(frameBase, fbw, fpsm, m_drawRect);
		const uint32_t last = GSLocalMemory::LastBlockOfRect(frameBase, fbw, fpsm, m_drawRect);
		// Near means that the write starts inside the blocks of the source's target or runs into
		// them from below. With a target origin of 4096, a frame at block 4000 whose last block is
		// 4100 is near; one ending at 4095 is not.
		near = (first >= originBase && frameBase < t->WrappedLastBlock()) || (frameBase < originBase && originBase <= last);
	}
	record.frameNearSourceTarget = near;
	if (!texture16 && !near)
		return;
	if ((t && GSPsmInfoFor(t->Psm()).storageBits != 16) || skip_count != 0)
	{
		record.shuffleReadsFrame = true;
		return;
	}
	if (tbp != frameBase && record.textureShuffle && DrawReplacesDestination() && !(m_context->TEX1.MMIN & 1) &&
		!source.wide_format && FRAME.FBMSK != 0)
	{
		record.shuffleReadsFrame = true;
		return;
	}
	record.shuffleReadsFrame = tbp == frameBase && record.textureShuffle;
}

bool GSRendererHW::ColorWriteWinsOverDepth(uint32_t depthMask)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	// Frame and Z on the same page share memory, and when the draw replaces every stored colour
	// bit there the depth it writes would be lost. The caller can then drop the depth output.
	return working.ZBUF.ZBP == FRAME.FBP && depthMask == 0 && !m_prim->TME && (FRAME.FBMSK & draw_record.formatBits) == 0 &&
		   working.TEST.ZTE;
}

// Repeats the alpha test decision with the alpha range the source really holds, which may show
// that all pixels pass or fail. False means that the draw has been finished and the caller must
// stop.
bool GSRendererHW::ReevaluateAlphaWithSource()
{
	GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source& source = *record.source;
	if (IsEightBitTargetRead() || !source.alpha_known)
		return true;

	ComputeDrawAlphaRange(source.texel_alpha_low, source.texel_alpha_high);
	// Both masks are local copies; working and the record take them over only if the alpha test
	// can be resolved.
	uint32_t frameMask = static_cast<uint32_t>(m_context->FRAME.FBMSK);
	uint32_t depthMask = DepthWriteMaskOfDraw();
	GIFRegTEST& TEST = working.TEST;
	if (TEST.ATE && ResolveAlphaTestMasks(frameMask, depthMask))
	{
		// The masks now express the outcome of the test, so the test itself goes off. working and
		// the record must change together, because later stages read both. With DATE on, colour is
		// not newly dropped here.
		TEST.ATE = 0;
		working.FRAME.FBMSK = frameMask;
		working.ZBUF.ZMSK = depthMask != 0 ? 1 : 0;
		record.frameMask = frameMask;
		record.depthMask = depthMask;
		record.colorUnneeded = record.colorUnneeded || (!TEST.DATE && !DrawChangesFrame());
		if (!record.depthUnneeded)
		{
			record.depthUnneeded = (depthMask != 0 && record.zTestAlwaysPasses) ||
								   (!record.colorUnneeded && ColorWriteWinsOverDepth(depthMask)) ||
								   (depthMask != 0 && record.colorUnneeded);
		}
	}
	else if (record.colorUnneeded)
	{
		record.depthUnneeded = record.depthUnneeded || depthMask != 0;
	}
	else if (!TEST.DATE)
	{
		record.colorUnneeded = !DrawChangesFrame();
		if (!record.colorUnneeded && ColorWriteWinsOverDepth(depthMask))
			record.depthUnneeded = true;
		else
			record.depthUnneeded = record.depthUnneeded || (depthMask != 0 && record.colorUnneeded);
	}

	if (record.colorUnneeded && record.depthUnneeded)
	{
		FinishDraw(true);
		return false;
	}
	return true;
}

// Fills the texture part of the draw record in a fixed order, each step using what the ones before
// it stored. True means the draw goes on, with or without a texture; false means FinishDraw has
// already run.
bool GSRendererHW::LookupDrawSource()
{
	if (!texture_in_use)
		return true;

	GSHwDrawRecord& record = draw_record;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	ChooseMipLevels();
	const bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
	GSTextureRange range{};
	// The rectangle is computed from the CLAMP as the draw set it, before EstimateTextureRegion
	// may replace the wrap modes in levelClamp.
	ComputeTextureRange(range, record.levelTex0, record.levelClamp, linear, false);
	record.textureRect = range.rect;
	record.textureEdges = range.edges;
	EstimateTextureRegion();

	const bool eightBitRead = IsEightBitTargetRead();
	record.textureShuffle = DetectSixteenBitShuffle();
	record.possibleShuffle = (record.textureShuffle || eightBitRead) && !record.colorUnneeded;

	DecideTextureChannels(eightBitRead);
	const uint32_t channels = GSPsmChannelMask(static_cast<uint32_t>(working.TEX0.PSM));
	constexpr uint32_t AlphaOnly = 8;
	// A format that holds alpha alone has no colour to give, so a need for colour turns into a
	// need for its alpha.
	if (channels == AlphaOnly)
		record.alphaMatters = record.alphaMatters || record.colorMatters;
	const bool counts = ((channels & 7) && record.colorMatters) || ((channels & AlphaOnly) && record.alphaMatters);
	if (!counts)
	{
		// Nothing the texture holds can reach the targets. The draw goes on untextured and
		// record.source stays null.
		texture_in_use = 0;
		return true;
	}

	if (GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).isDepth)
	{
		record.source = m_textureCache->LookupSourceFromDepth(true, record.levelTex0, working.TEXA, record.levelClamp,
			record.textureRect, record.possibleShuffle, linear, working.FRAME, record.colorMatters, record.alphaMatters, false);
	}
	else
	{
		record.passMipRange = options.TriFilter == 2 || options.hw_mipmap;
		record.source = m_textureCache->FindOrCreateSource(true, record.levelTex0, working.TEXA, record.levelClamp,
			record.textureRect, record.passMipRange ? &record.mipRange : nullptr, record.possibleShuffle, linear, working.FRAME,
			record.colorMatters, record.alphaMatters);
	}
	if (!record.source)
	{
		FinishDraw(true);
		return false;
	}

	// Both calls dereference record.source, so they must stay below the null check.
	DecideShuffleReadsFrame();
	return ReevaluateAlphaWithSource();
}
