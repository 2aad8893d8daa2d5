// The targets of a draw made ready for it: the texture set-up that needs them (region clamps,
// hardware mip levels), the targets' buffer width, format and size, the channels and areas the
// draw makes valid, the parts GS memory holds newer, whole-target clears done on the device, the
// pre-draw dumps, the per-game hook, tall sprites and the sprite nudges of upscaled rendering.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	// Without page rearranging no target grows beyond this many pixels a side.
	constexpr int32_t CommonSizeLimit = 2048;
	// All 16 colour equality bits of the vertex trace, and those of Z and FOG.
	constexpr uint32_t AllColorBytesEqual = 0xFFFF;
	constexpr uint32_t EqualZAndFog = (1u << 18) | (1u << 19);
	// FIX = 128 weights a blend by one.
	constexpr uint32_t FixUnit = 128;
	// Sprite X positions are 12.4 fixed point: half a pixel, and the fractional bits.
	constexpr uint32_t HalfPixel = 8;
	constexpr uint32_t SubpixelMask = 15;
	// Alpha above this with FBA counts as a stored alpha the refresh must not correct.
	constexpr int32_t CorrectedAlphaLimit = 129;
	constexpr uint32_t AlphaBits = 0xFF000000u;
	constexpr int32_t UnknownTextureAlpha = 500;

	using GSDrawFacts::Half;
	using GSDrawFacts::SetHalf;
	using GSDrawFacts::StoresSixteenBits;
} // namespace

// Returns false only after ending the draw through FinishDraw, because RenderDraw then returns
// without doing anything more. The order of the steps matters: widths and formats are settled
// before sizes and areas, and both before GS memory is loaded into the targets.
bool GSRendererHW::PrepareDrawTargets()
{
	GSHwDrawRecord& record = draw_record;
	if (texture_in_use && !PrepareTextureForTargets())
		return false;

	GSTextureCache::Target* rt = record.rt;
	GSTextureCache::Target* ds = record.ds;
	// A shuffle works through a 16-bit frame on a target that still counts as wide, so the frame's
	// format decides only for other draws.
	if (rt)
		rt->wide_format = texture_shuffle_kind != 0 || !StoresSixteenBits(static_cast<uint32_t>(working.FRAME.PSM));
	if (ds)
		ds->wide_format = !StoresSixteenBits(static_cast<uint32_t>(working.ZBUF.PSM));
	// Has to be set before the sizing step, which uses it to decide how far the valid areas may
	// grow.
	record.shuffleOrClear = texture_shuffle_kind != 0 || record.clearKind != 0 || channel_shuffle_active;

	if (texture_shuffle_kind == 0 && !channel_shuffle_active)
		CollapseFullScreenSprites();
	ReconcileTargetLayouts();
	SizeTargetsAndAreas();
	ReinterpretSourceTarget();

	// When the device does the clear, RenderDraw skips SubmitDrawConfig but still runs
	// UpdateAfterDraw.
	record.deviceCleared = record.clearKind != 0 && !GraphicsOptions().UserHacks_Disable_Safe_Features &&
						   ClearTargetsOnDevice(record.rt, record.ds, record.OldContentsNeeded(), record.oldDepthNeeded);
	// Sizing may have marked newly gained rows as dirty, so the refresh must follow it to load
	// them.
	RefreshTargetsForDraw();
	DumpTargetsBeforeDraw();

	if (before_draw_hook && !before_draw_hook(*this, record.rt ? record.rt->host_texture : nullptr,
								record.ds ? record.ds->host_texture : nullptr, record.source))
	{
		FinishDraw(true);
		return false;
	}
	if (!HandleTallSpriteDraw(record.rt, record.source, m_drawRect))
	{
		FinishDraw(true);
		return false;
	}
	// Vertices are nudged last, so the draw rectangle and the target sizes still come from the
	// positions the game sent.
	AlignUpscaledSprites();
	return true;
}

// Returns false when an earlier split shuffle has absorbed this draw, which is then already
// finished.
bool GSRendererHW::PrepareTextureForTargets()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target* rt = record.rt;
	if (rt && texture_shuffle_kind != 0 && ContinueSplitShuffle(rt->tex0_value, rt->valid_area))
	{
		// FBP counts pages and TBP0 counts blocks, 32 to a page, so FBP 10 matches TBP0 320.
		if (static_cast<uint32_t>(working.FRAME.FBP) * 32 == working.TEX0.TBP0)
			m_textureCache->InvalidateWrittenArea(m_context->frameOffset, m_drawRect, false);
		FinishDraw(true);
		return false;
	}
	// Comes before the test of channel_shuffle_active below, so that a channel shuffle starting
	// with this draw also goes without the region clamp.
	if (record.source)
		StartChannelShuffle(rt, *record.source);
	if (texture_shuffle_kind == 0 && !channel_shuffle_active)
		ClampRegionOfResizedTexture();
	UploadHardwareMipLevels();
	return true;
}

// Acts when the draw's coordinates reach an edge of the texture and the host texture's size
// differs from the power of two in TEX0. The sampler would otherwise wrap at the host size instead
// of the size the game asked for.
void GSRendererHW::ClampRegionOfResizedTexture()
{
	GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source* source = record.source;
	if (!source)
		return;
	const GIFRegTEX0& TEX0 = record.levelTex0;
	const int32_t tw = 1 << TEX0.TW;
	const int32_t th = 1 << TEX0.TH;
	GSSize size = source->gs_size;
	// For a source cut from a target, the size that counts is that of its region, not of the whole
	// target.
	if (source->made_from_target)
		size = GSTextureCache::RegionSize(source->tex_region, size.width, size.height);
	const uint8_t edges = record.textureEdges;
	const GSRect& range = record.textureRect;

	// A texture smaller or larger than TEX0 says repeats at its own size unless clamped to it. The
	// level's CLAMP is the one the draw samples with; the working CLAMP follows it.
	GIFRegCLAMP& CLAMP = record.levelClamp;
	// Take TW 8, a width of 256, with a host texture 200 wide. Coordinates 10 to 250 never wrap,
	// since -56 < 10 and 256 > 250, so clamping is enough. Coordinates up to 300 do wrap and need
	// the region repeat below.
	if (CLAMP.WMS == GSWrapMode::Repeat && (edges & (GSTextureRange::Left | GSTextureRange::Right)) && size.width != tw)
	{
		if (size.width < tw && size.width - tw < range.left && tw > range.right)
		{
			CLAMP.WMS = GSWrapMode::Clamp;
		}
		else
		{
			// Region repeat computes (u & MINU) | MAXU. With 255 and 0, coordinate 300 becomes 44,
			// the same as a plain repeat at 256.
			CLAMP.WMS = GSWrapMode::RegionRepeat;
			CLAMP.MINU = tw - 1;
			CLAMP.MAXU = 0;
		}
		working.CLAMP.WMS = CLAMP.WMS;
		working.CLAMP.MINU = CLAMP.MINU;
		working.CLAMP.MAXU = CLAMP.MAXU;
	}
	if (CLAMP.WMT == GSWrapMode::Repeat && (edges & (GSTextureRange::Top | GSTextureRange::Bottom)) && size.height != th)
	{
		if (size.height < th && size.height - th < range.top && th > range.bottom)
		{
			CLAMP.WMT = GSWrapMode::Clamp;
		}
		else
		{
			CLAMP.WMT = GSWrapMode::RegionRepeat;
			CLAMP.MINV = th - 1;
			CLAMP.MAXV = 0;
		}
		working.CLAMP.WMT = CLAMP.WMT;
		working.CLAMP.MINV = CLAMP.MINV;
		working.CLAMP.MAXV = CLAMP.MAXV;
	}
}

// Loads each mip level after the first from GS memory into its own layer of the source's texture.
// To find a level's area it scales the vertex trace's texture range down for ComputeTextureRange
// and puts the range back at the end.
void GSRendererHW::UploadHardwareMipLevels()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source* source = record.source;
	if (!source || !MipmapEnabledForDraw() || !GraphicsOptions().hw_mipmap ||
		GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).isDepth || source->hash_entry)
	{
		return;
	}

	GSVertexTraceState& trace = m_vertexTrace;
	// Later steps of the draw read the trace too, so the halved values must not outlive the loop.
	const float savedMin[2] = {trace.minTexture[0], trace.minTexture[1]};
	const float savedMax[2] = {trace.maxTexture[0], trace.maxTexture[1]};
	const bool linear = (trace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
	const int32_t first = mip_level_range[0];
	GIFRegCLAMP clamp = record.levelClamp;
	for (int32_t level = first + 1; level <= mip_level_range[1]; level++)
	{
		GIFRegTEX0 levelTex0;
		Tex0ForMipLevel(levelTex0, level);
		for (int axis = 0; axis < 2; axis++)
		{
			// The halving adds up from level to level: the first extra level sees half the
			// coordinates, the second a quarter.
			trace.minTexture[axis] *= 0.5f;
			trace.maxTexture[axis] *= 0.5f;
		}
		// The region bounds shrink with the level as well. The local copy is changed, so
		// record.levelClamp keeps the values of the first level.
		clamp.MINU = clamp.MINU >> 1;
		clamp.MAXU = clamp.MAXU >> 1;
		clamp.MINV = clamp.MINV >> 1;
		clamp.MAXV = clamp.MAXV >> 1;
		GSTextureRange range{};
		ComputeTextureRange(range, levelTex0, clamp, linear, true);
		// Layers count from the first level in use: with first at 2, level 3 goes into layer 1.
		source->RefreshMipLayer(levelTex0, range.rect, level - first);
	}
	if (source->host_texture)
		source->host_texture->SetMipmapsPending(false);
	trace.minTexture[0] = savedMin[0];
	trace.minTexture[1] = savedMin[1];
	trace.maxTexture[0] = savedMax[0];
	trace.maxTexture[1] = savedMax[1];
}

// Replaces a list of sprites that together paint the display in one colour with a single sprite.
// It needs at least two sprites, full coverage and, when textured, tiles that meet without gaps.
// RenderDraw has already computed m_drawRect, which stays as it is.
void GSRendererHW::CollapseFullScreenSprites()
{
	const GSVertexTraceState& trace = m_vertexTrace;
	GSIndexBuffer& ib = *m_indexBuffer;
	if (trace.primclass != GSPrimClass::Sprite || DrawCoverage() != GSCoverageClass::FullCover || ib.count < 3)
		return;
	if ((m_prim->TME && !SpritesTileWithoutGaps()) || (trace.equalMask & AllColorBytesEqual) != AllColorBytesEqual)
		return;
	const GSRect display = m_pcrtc.FrameRect(-1);
	const int32_t dw = (m_drawRect.right - m_drawRect.left) - (display.right - display.left);
	const int32_t dh = (m_drawRect.bottom - m_drawRect.top) - (display.bottom - display.top);
	// The draw may differ from the display by one pixel in each direction: 639 by 448 is accepted
	// for a 640 by 448 display, 638 by 448 is not.
	if (std::abs(dw) >= 2 || std::abs(dh) >= 2)
		return;

	// One colour over the whole display: one sprite from the first corner to the last.
	GSGuestVertex* v = m_vertexBuffer->vertices;
	const GSGuestVertex& last = v[ib.indices[ib.count - 1]];
	// Taken by value, because v[0] and v[1] are overwritten below and the index may point at
	// either.
	const GSGuestVertex second = v[ib.indices[1]];
	GSGuestVertex& a = v[0];
	GSGuestVertex& b = v[1];
	a = v[ib.indices[0]];
	// A sprite takes its depth, colour and fog from its second vertex, so the first corner gets
	// the same values and the two vertices agree.
	a.Z = second.Z;
	a.R = second.R;
	a.G = second.G;
	a.B = second.B;
	a.A = second.A;
	a.Q = second.Q;
	a.FOG = second.FOG;
	// The reference points into the array being rewritten, so its value is copied before v[1] is
	// filled.
	const GSGuestVertex end = last;
	b = second;
	// Position and texture coordinates come from the last sprite's end corner; everything else
	// stays as in the first sprite's second vertex.
	b.XY = end.XY;
	if (m_prim->FST)
	{
		b.UV = end.UV;
	}
	else
	{
		b.S = end.S;
		b.T = end.T;
		b.Q = end.Q;
	}
	// The vertex range, the indices and the count must all describe the same two vertices, or the
	// draw would still use what is left of the old list.
	m_vertexBuffer->head = 0;
	m_vertexBuffer->tail = 2;
	m_vertexBuffer->next = 2;
	ib.indices[0] = 0;
	ib.indices[1] = 1;
	ib.count = 2;
	// Both vertices now share Z and FOG, so the trace's equality bits are brought in line.
	m_vertexTrace.equalMask |= EqualZAndFog;
}

// Tells whether the blend (A - B) * C + D comes out as the source colour. Without blending, or
// with no stored colour written, the answer is true.
bool GSRendererHW::BlendKeepsSourceColor() const
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (!m_prim->ABE || !StoredColorWritten())
		return true;
	const bool cs = ALPHA.D == GSBlendColor::Source;
	// The product vanishes when A equals B or when FIX is 0, leaving D, which must be the source
	// colour. With FIX 128 the weight is one, and (Cs - B) + B gives Cs again.
	return (ALPHA.A == ALPHA.B && cs) || (ALPHA.A != ALPHA.B && ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && cs) ||
		   (ALPHA.A == GSBlendColor::Source && ALPHA.C == GSBlendAlpha::Fixed && ALPHA.D == ALPHA.B && ALPHA.FIX == FixUnit);
}

// Gives the target a new buffer width. With page rearranging on, its contents move so that each
// page keeps its place in GS memory; otherwise only the recorded width changes.
void GSRendererHW::RelayOrSetWidth(GSTextureCache::Target& t, uint32_t width)
{
	if (t.Tbw() != width && GraphicsOptions().UserHacks_TargetPageRearranging)
	{
		// A source sampling the target keeps the old pages as its own texture.
		GSTextureCache::Source* source = draw_record.source;
		bool release = true;
		if (source && source->source_target == &t && source->uses_target_texture)
		{
			// Both marks are cleared because the source keeps the old texture for itself from here
			// on, so the rearranging must not release it.
			source->uses_target_texture = 0;
			source->borrowed_texture = 0;
			release = false;
		}
		t.RearrangeForWidth(width, release);
		return;
	}
	t.tex0_value.TBW = width;
}

// Brings the targets' recorded width and format in line with the draw's registers, by separate
// rules for ordinary draws, channel shuffles and texture shuffles. It then marks the channels the
// draw writes, which depends on the formats just settled.
void GSRendererHW::ReconcileTargetLayouts()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target* rt = record.rt;
	GSTextureCache::Target* ds = record.ds;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const bool rearrange = options.UserHacks_TargetPageRearranging;
	const GIFRegTEX0& lookup = record.colorTex0;
	const GIFRegTEX0& depth = record.depthTex0;
	const uint32_t lookupTbw = static_cast<uint32_t>(lookup.TBW);
	const uint32_t depthTbw = static_cast<uint32_t>(depth.TBW);
	const bool offset = target_offset_active != 0;
	const bool clear = record.clearKind != 0;
	GSTextureCache::Source* source = record.source;
	const GSTextureCache::Target* st = source ? source->source_target : nullptr;

	if (texture_shuffle_kind == 0 && !channel_shuffle_active)
	{
		const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
		const GSSize page = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize;
		// Within a single page the buffer width does not affect addresses, so such a small draw at
		// width 1 says nothing about the target's layout and leaves it alone.
		const bool onePage = lookupTbw == 1 && m_drawRect.right - m_drawRect.left <= page.width &&
							 m_drawRect.bottom - m_drawRect.top <= page.height &&
							 !(record.rescaleClass == 1 && !record.rescaleFromSource);
		bool clip = false;
		// A clear that stores plain source colour in the target's own format needs no change of
		// layout here. With a target offset active the registers describe another base, so the
		// layout stays too.
		const bool skipRt = offset || (clear && BlendKeepsSourceColor() && rt && rt->Psm() == static_cast<uint32_t>(lookup.PSM));
		if (rt && !skipRt)
		{
			const bool writesStored = (~fbmsk & record.formatBits) != 0;
			if (rt->Tbw() != lookupTbw && (writesStored || !rt->color_channels_ok))
			{
				clip = true;
				// The alpha bits that FBMSK protects still lie where the old width put them, so
				// their nibbles stop counting as valid. A mask of 0x0F000000 drops the low nibble
				// only, 0xFF000000 both.
				if (fbmsk >= 0x01000000u && !working.ZBUF.ZMSK)
				{
					if (fbmsk & 0x0F000000u)
						rt->alpha_lo_nibble_ok = 0;
					if (fbmsk >= 0x10000000u)
						rt->alpha_hi_nibble_ok = 0;
				}
			}
			if (!onePage)
			{
				if (rt->Tbw() != lookupTbw && rearrange)
					RelayOrSetWidth(*rt, lookupTbw);
				GIFRegTEX0 tex0 = lookup;
				// The target may begin below the draw's frame, so it keeps its own base while
				// taking the other fields.
				tex0.TBP0 = rt->Tbp0();
				rt->tex0_value = tex0;
				if (clip)
				{
					GSRect valid = rt->valid_area;
					// TBW counts units of 64 pixels: at width 10 nothing right of pixel 640 stays
					// valid.
					valid.right = std::min(valid.right, static_cast<int32_t>(lookupTbw) * 64);
					rt->ClipValidArea(valid);
				}
			}
		}
		else if (rt && rearrange && clear && !offset)
		{
			RelayOrSetWidth(*rt, lookupTbw);
		}

		// Worked out after the colour target's width may have changed above, so the comparison
		// uses its new width.
		const bool keepDs = clear && ds && ds->Psm() == static_cast<uint32_t>(depth.PSM) && (!rt || ds->Tbw() == rt->Tbw());
		if (ds && !keepDs && !offset && !onePage)
		{
			if (ds->Tbw() != depthTbw && rearrange)
				RelayOrSetWidth(*ds, depthTbw);
			ds->tex0_value.TBW = depthTbw;
			ds->tex0_value.PSM = depth.PSM;
			// Only a colour target of another width sets this, so a change of the depth width
			// alone does not cut the depth area.
			if (clip)
			{
				GSRect valid = ds->valid_area;
				valid.right = std::min(valid.right, static_cast<int32_t>(depthTbw) * 64);
				ds->ClipValidArea(valid);
			}
		}
		else if (ds && keepDs && rearrange && !offset)
		{
			RelayOrSetWidth(*ds, depthTbw);
		}
		// Merging waits until both layouts are final, since overlaps are judged by base, width and
		// format.
		if (rt)
			m_textureCache->MergeOverlappingTargets(*rt, source);
		if (ds)
			m_textureCache->MergeOverlappingTargets(*ds, source);
	}
	else if (channel_shuffle_active && texture_shuffle_kind == 0)
	{
		if (rt && (lookupTbw != rt->Tbw() || rt->Tbw() == 1) && !offset)
		{
			bool keep = false;
			if (source && source->made_from_target)
			{
				const GIFRegALPHA& ALPHA = m_context->ALPHA;
				const bool blends = m_prim->ABE && StoredColorWritten() && !DrawReplacesDestination();
				// Either form makes the blend's product zero, leaving D alone.
				const bool zero = (ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero) ||
								  (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0);
				// Old pixels do not matter when the draw does not blend or its blend yields zero,
				// so the target may take the new width.
				keep = !blends || (zero && ALPHA.D == GSBlendColor::Zero);
			}
			// A wide source target lends its own width; otherwise the frame's width is used.
			const uint32_t keptWidth = st && st->wide_format ? st->Tbw() : lookupTbw;
			if (keep && rearrange && lookupTbw != rt->Tbw())
				RelayOrSetWidth(*rt, keptWidth);
			else
				rt->tex0_value.TBW = keep ? keptWidth : std::max(lookupTbw, rt->Tbw());
			rt->tex0_value.PSM = lookup.PSM;
		}
		if (ds)
		{
			// Without rearranging, the recorded depth width can only grow here, so pixels already
			// held stay inside it.
			if (rearrange && !offset && depthTbw != ds->Tbw())
				RelayOrSetWidth(*ds, depthTbw);
			else
				ds->tex0_value.TBW = std::max(depthTbw, ds->Tbw());
			ds->tex0_value.PSM = depth.PSM;
		}
	}
	else if (texture_shuffle_kind != 0 && rearrange && rt)
	{
		// A frame width twice the target's, such as 20 against 10, is taken as the 16-bit view of
		// the same pixels and leaves the layout alone, unless the source target really has that
		// width.
		const bool doubled = lookupTbw == rt->Tbw() * 2 && !(st && st->Tbw() == lookupTbw);
		if (lookupTbw >= 2 && !doubled && st && st->Tbp0() != rt->Tbp0() && st->Tbw() != rt->Tbw() && !offset)
		{
			RelayOrSetWidth(*rt, lookupTbw);
			if (ds)
				RelayOrSetWidth(*ds, depthTbw);
		}
	}

	if (rt)
	{
		const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
		// The mask of a shuffle is given in terms of its 16-bit frame, so it is repacked before it
		// can tell which of the target's channels are written.
		rt->MarkWrittenChannels(rt->Psm(), texture_shuffle_kind != 0 ? GSDrawFacts::RepackShuffleMask(fbmsk) : record.frameMask);
	}
	if (ds)
		ds->MarkWrittenChannels(static_cast<uint32_t>(depth.PSM), record.depthMask);
}

bool GSRendererHW::DisplayRuleGrows() const
{
	return 2 * m_pcrtc.OutputResolution(m_options).height >= m_drawRect.bottom && texture_shuffle_kind == 0;
}

// Finds one size for both targets: the largest of their present sizes and the size asked for, cut
// to the limit.
GSSize GSRendererHW::CommonTargetSize()
{
	GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Target* rt = record.rt;
	const GSTextureCache::Target* ds = record.ds;
	GSSize size = record.targetSize;
	const GSTextureCache::Source* source = record.source;
	// A shuffle addresses 32-bit pixels as 16-bit ones, so one side of the requested size is
	// doubled. With a source valid for 640 by 448 and a draw of 640 by 896, the height goes back
	// to 448.
	if (source && texture_shuffle_kind != 0 && !shuffle_real16_source)
	{
		const GSRect sv = source->source_valid_rect;
		const int32_t maxX = GSTruncateToInt(m_vertexTrace.maxPosition[0]);
		const int32_t maxY = GSTruncateToInt(m_vertexTrace.maxPosition[1]);
		if (sv.right < size.width && size.width == maxX)
		{
			if (sv.bottom < size.height || (rt && rt->Tbw() == working.FRAME.FBW))
				size.height /= 2;
			else
				size.width /= 2;
		}
		else if (sv.bottom < size.height && size.height == maxY)
		{
			size.height /= 2;
		}
	}

	GSSize depthSize{};
	if (ds)
	{
		depthSize = ds->gs_size;
		GSTexture* temporary = m_textureCache->TemporaryTexture();
		// The temporary texture stands in for the depth target, so its size counts. It is in host
		// pixels: 1280 at a scale of 2 gives 640.
		if (temp_depth_active && temporary)
		{
			depthSize = {static_cast<int32_t>(static_cast<float>(temporary->Width()) / ds->upscale),
				static_cast<int32_t>(static_cast<float>(temporary->Height()) / ds->upscale)};
		}
	}
	// Never beyond what the device can make, page rearranging or not.
	GSDevice* device = GSActiveDevice;
	const int32_t deviceLimit = device && device->MaxTextureSize() != 0 ? static_cast<int32_t>(device->MaxTextureSize()) : CommonSizeLimit;
	// A device that reports no limit counts as 2048. A larger device limit helps only when page
	// rearranging is on.
	const int32_t limit = GraphicsOptions().UserHacks_TargetPageRearranging ? deviceLimit : std::min(CommonSizeLimit, deviceLimit);
	const GSSize rtSize = rt ? rt->gs_size : GSSize{};
	return {std::min(std::max({depthSize.width, rtSize.width, size.width}), limit),
		std::min(std::max({depthSize.height, rtSize.height, size.height}), limit)};
}

// Turns the rectangle of a shuffle from 16-bit coordinates into the target's pixels. Other draws
// get their rectangle back unchanged.
GSRect GSRendererHW::ShuffleAreaOfDraw() const
{
	const GSHwDrawRecord& record = draw_record;
	GSRect area = m_drawRect;
	const GSTextureCache::Source* source = record.source;
	const GSTextureCache::Target* rt = record.rt;
	if (texture_shuffle_kind == 0)
		return area;
	if (source && !shuffle_real16_source)
	{
		const GSRect sv = source->source_valid_rect;
		if (sv.right >= area.right || (rt && rt->Tbw() == working.FRAME.FBW))
		{
			area.top /= 2;
			area.bottom /= 2;
		}
		else if (sv.bottom >= area.bottom)
		{
			area.left /= 2;
			area.right /= 2;
		}
		else
		{
			// Neither side explains the doubling, so the area the source holds is used.
			area = sv;
		}
		return area;
	}
	const int32_t tbw = rt ? static_cast<int32_t>(rt->Tbw()) : 0;
	if (tbw >= 2 && area.right > tbw * 64)
	{
		// What runs past the buffer width continues in further rows. At width 10, an area of 1280
		// by 224 becomes 640 by 448.
		area.bottom = area.bottom * area.right / (tbw * 64);
		area.right = tbw * 64;
	}
	return area;
}

// Gives both targets a common size, then extends the areas recorded as valid and drawn. The result
// stays in record.commonSize.
void GSRendererHW::SizeTargetsAndAreas()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target* rt = record.rt;
	GSTextureCache::Target* ds = record.ds;
	const GIFRegTEST& TEST = working.TEST;
	if (TEST.DATE && TEST.DATM)
	{
		// Only the sizes follow: the valid and drawn areas stay as they are.
		const int32_t w = std::max(rt ? rt->gs_size.width : 0, ds ? ds->gs_size.width : 0);
		const int32_t h = std::max(rt ? rt->gs_size.height : 0, ds ? ds->gs_size.height : 0);
		if (rt)
			rt->ResizeTexture(w, h, true, false, nullptr, false);
		if (ds)
			ds->ResizeTexture(w, h, true, false, nullptr, false);
		record.commonSize = {w, h};
		return;
	}

	const GSSize size = CommonTargetSize();
	record.commonSize = size;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	// Holds for a page-aligned clear from the top left corner over the whole buffer width, with no
	// old colour needed: at FBW 10 the right edge must be 640. ClipAreasAfterResize uses it to
	// shrink the recorded areas.
	record.fullWidthClear = record.clearKind != 0 && GSLocalMemory::IsPageAlignedRect(fpsm, m_drawRect) && m_drawRect.left == 0 &&
							m_drawRect.top == 0 && !record.oldColorNeeded && !NextDrawIsNextPage() &&
							static_cast<int32_t>(FRAME.FBW) * 64 == m_drawRect.right;
	if (rt)
		SizeColorTargetAndAreas(*rt, size);
	if (ds)
		SizeDepthTargetAndAreas(*ds, size);
	// A resize that could not get a texture left its target smaller: the draw must stay within
	// what the targets really hold.
	for (const GSTextureCache::Target* t : {rt, ds})
	{
		if (t)
		{
			record.commonSize.width = std::min(record.commonSize.width, t->gs_size.width);
			record.commonSize.height = std::min(record.commonSize.height, t->gs_size.height);
		}
	}
}

void GSRendererHW::ClipAreasAfterResize(GSTextureCache::Target& t, uint32_t psm)
{
	const GSHwDrawRecord& record = draw_record;
	const int32_t ph = GSPsmInfoFor(psm).pageSize.height;
	// A full-width clear that ends within one page of the valid bottom sets the new extent. With
	// pages 32 lines high and a valid bottom of 448, a clear down to 416 cuts the areas to the
	// draw.
	if (record.fullWidthClear && m_drawRect.bottom + ph >= t.valid_area.bottom)
	{
		t.ClipValidArea(m_drawRect);
		t.ClipDrawnArea(m_drawRect);
		return;
	}
	// Otherwise the areas only have to stay within the texture's present size.
	const GSRect whole = {0, 0, t.gs_size.width, t.gs_size.height};
	t.ClipValidArea(whole);
	t.ClipDrawnArea(whole);
}

// Fills the rows a target has just gained from another target covering the same GS memory. The
// heights and last block must be those from before the resize. On every early exit the copied
// pointer keeps the caller's value, so callers start it at null.
void GSRendererHW::CopyOverlappedTarget(GSTextureCache::Target& t, const GSRect& oldValid, int32_t oldHeight,
	int32_t oldTextureHeight, uint32_t oldLastBlock, uint32_t psm, GSTextureCache::Target*& copied)
{
	// Nothing is to be done when the target held nothing valid, did not get taller, or still ends
	// at the same block.
	if (GSRectOps::IsEmpty(oldValid) || oldHeight >= t.gs_size.height || oldLastBlock == t.last_block)
		return;
	GSTextureCache::Target* o = m_textureCache->FindOverlappingTarget(t, t.kind, psm);
	GSDevice* device = GSActiveDevice;
	if (!o || o == &t || !device || !o->host_texture || !t.host_texture || !GSPsmBitsOverlap(o->Psm(), t.Psm()))
		return;
	// Sizes here are host pixels. A texture grown from 896 to 1024 lines takes at most 128 lines,
	// placed below the old ones.
	const GSRect from = {0, 0, std::min(o->host_texture->Width(), t.host_texture->Width()),
		std::min(o->host_texture->Height(), t.host_texture->Height() - oldTextureHeight)};
	if (GSRectOps::IsEmpty(from))
		return;
	device->CopyRegion(o->host_texture, t.host_texture, from, 0, oldTextureHeight);
	copied = o;
}

void GSRendererHW::SizeColorTargetAndAreas(GSTextureCache::Target& rt, GSSize size)
{
	GSHwDrawRecord& record = draw_record;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	// Decided before the resize, because afterwards the target would look large enough and the
	// merge would be skipped.
	const bool merge = options.UserHacks_TextureInsideRt != 0 &&
					   !(rt.gs_size.width >= size.width && rt.gs_size.height >= size.height &&
						   GSRectOps::Contains(rt.valid_area, m_drawRect));
	// The resize changes all of these, and CopyOverlappedTarget needs the old values to find the
	// gained rows.
	const uint32_t oldLast = rt.last_block;
	const int32_t oldHeight = rt.gs_size.height;
	const int32_t oldTextureHeight = rt.host_texture ? rt.host_texture->Height() : 0;
	const GSRect oldValid = rt.valid_area;
	rt.ResizeTexture(size.width, size.height, true, false, nullptr, false);
	// Resizing can replace the host texture, so a source that samples this target has to be
	// pointed at the new one.
	FollowTargetTexture(rt);

	if (texture_shuffle_kind == 0 && !channel_shuffle_active)
	{
		// Nothing has been drawn here yet and GS memory is still waiting to be loaded. The rows
		// gained by growing are marked dirty too, so that the refresh fills them before the draw
		// reads them.
		if (GSRectOps::IsEmpty(rt.drawn_area) && !rt.dirty_areas.Empty() && oldHeight < size.height &&
			(record.OldContentsNeeded() || record.oldAlphaNeeded))
		{
			// Bit 3 stands for alpha and bits 0 to 2 for colour: 8 loads alpha alone, 15
			// everything.
			const uint32_t channels = (record.oldAlphaNeeded ? 8u : 0u) | (record.OldContentsNeeded() ? 7u : 0u);
			rt.AddDirtyArea({rt.valid_area.left, rt.valid_area.bottom, rt.valid_area.right, size.height}, rt.Psm(), rt.Tbw(),
				channels, false);
			m_textureCache->RememberTargetHeight(rt.Tbp0(), rt.Tbw(), rt.Psm(), 0, size.height, true);
		}
		ClipAreasAfterResize(rt, rt.Psm());
	}

	GSTextureCache::Source* source = record.source;
	const GSTextureCache::Target* st = source ? source->source_target : nullptr;
	GSRect area = ShuffleAreaOfDraw();
	bool limited = false;
	if (record.shuffleOrClear)
	{
		if (record.clearKind != 0 && m_vertexTrace.minColour[3] >= 1)
		{
			if (st)
				area = GSRectOps::Intersect(area, st->valid_area);
			// The area now comes from what the source target holds, so the display rule below does
			// not apply to it.
			limited = true;
		}
		else if (texture_shuffle_kind != 0 && source && st != &rt)
		{
			if (st)
				area = GSRectOps::Intersect(area, st->valid_area);
			limited = true;
		}
		if (limited)
			area = GSRectOps::ClampInto(area, {0, 0, size.width, size.height});
	}

	const GIFRegTEST& TEST = working.TEST;
	const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
	bool grow = false;
	if ((~fbmsk & record.formatBits) != 0)
	{
		grow = true;
		// An alpha test that never passes writes colour only through its fail mode, so the area
		// grows only for the two modes that keep colour.
		if (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never)
			grow = TEST.AFAIL == GSAlphaFailMode::FrameOnly || TEST.AFAIL == GSAlphaFailMode::RgbOnly;
		if (grow && record.shuffleOrClear && !limited)
			grow = DisplayRuleGrows();
	}
	rt.ExtendValidArea(area, grow);
	rt.UnionDrawnArea(area, grow);
	if (merge)
		m_textureCache->MergeOverlappingTargets(rt, source);
	FollowTargetTexture(rt);

	GSTextureCache::Target* copied = nullptr;
	CopyOverlappedTarget(rt, oldValid, oldHeight, oldTextureHeight, oldLast, static_cast<uint32_t>(working.FRAME.PSM), copied);
	if (copied)
	{
		// The gained rows hold real pixels of the other target. UpdateAfterDraw receives that
		// target through the outcome RenderDraw builds.
		record.overlappedColor = copied;
		record.oldColorNeeded = true;
	}
}

// Does for depth what SizeColorTargetAndAreas does for colour, and also keeps the temporary depth
// texture at the same size.
void GSRendererHW::SizeDepthTargetAndAreas(GSTextureCache::Target& ds, GSSize size)
{
	GSHwDrawRecord& record = draw_record;
	const uint32_t oldLast = ds.last_block;
	const int32_t oldHeight = ds.gs_size.height;
	const int32_t oldTextureHeight = ds.host_texture ? ds.host_texture->Height() : 0;
	const GSRect oldValid = ds.valid_area;
	ds.ResizeTexture(size.width, size.height, true, false, nullptr, false);

	GSTexture* temporary = m_textureCache->TemporaryTexture();
	GSDevice* device = GSActiveDevice;
	const float s = ds.upscale;
	// The temporary texture is what the draw uses as depth, so it must follow the common size. The
	// comparison is made in GS pixels, with the scale divided out.
	if (temp_depth_active && temporary && device &&
		(static_cast<int32_t>(static_cast<float>(temporary->Width()) / s) != size.width ||
			static_cast<int32_t>(static_cast<float>(temporary->Height()) / s) != size.height))
	{
		GSTexture* fresh = device->FetchDepthStencil(static_cast<int32_t>(static_cast<float>(size.width) * s),
			static_cast<int32_t>(static_cast<float>(size.height) * s), true, true);
		if (fresh)
		{
			device->StretchToRect(temporary, fresh, false, 32, 32);
			// The description is read before the old texture is released, so the new one can take
			// over the same rectangles.
			const GSTextureCache::TemporaryTextureDesc desc = m_textureCache->TemporaryTextureInfo();
			m_textureCache->ReleaseTemporaryTexture();
			m_textureCache->SetTemporaryTexture(fresh);
			m_textureCache->SetTemporaryTextureRects(desc);
		}
		else
		{
			Logging::VerboseWarningPrintf("HW: Temporary depth buffer creation failed.");
		}
	}

	if (texture_shuffle_kind == 0 && !channel_shuffle_active)
		ClipAreasAfterResize(ds, static_cast<uint32_t>(working.ZBUF.PSM));

	bool grow = !working.ZBUF.ZMSK;
	if (record.shuffleOrClear)
	{
		// For clears and shuffles the depth area grows only if the clear writes a depth above zero
		// and the display rule agrees; a shuffle that clears nothing never grows it.
		const bool depthClear = record.clearKind != 0 && m_vertexTrace.minPosition[2] > 0.0f && !working.ZBUF.ZMSK;
		grow = depthClear && DisplayRuleGrows();
	}
	GSRect area = m_drawRect;
	if (record.rt && temp_depth_active)
	{
		const int32_t dx = record.depthOffset[0] - record.frameOffset[0];
		const int32_t dy = record.depthOffset[1] - record.frameOffset[1];
		area = {area.left + dx, area.top + dy, area.right + dx, area.bottom + dy};
	}
	ds.ExtendValidArea(area, grow);
	ds.UnionDrawnArea(area, grow);

	GSTextureCache::Target* copied = nullptr;
	CopyOverlappedTarget(ds, oldValid, oldHeight, oldTextureHeight, oldLast, static_cast<uint32_t>(working.ZBUF.PSM), copied);
	if (copied)
	{
		record.overlappedDepth = copied;
		record.oldDepthNeeded = true;
	}
}

void GSRendererHW::ReinterpretSourceTarget()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source* source = record.source;
	GSTextureCache::Target* rt = record.rt;
	if (!source || !rt || source->source_target != rt || !source->uses_target_texture || source->host_texture != rt->host_texture ||
		channel_shuffle_active || texture_shuffle_kind != 0)
	{
		return;
	}
	const uint32_t tpsm = static_cast<uint32_t>(working.TEX0.PSM);
	// Only the pixel size matters here: formats of equal storage size can share the texture as it
	// is.
	const uint32_t originBits = GSPsmInfoFor(static_cast<uint32_t>(source->origin_tex0.PSM)).storageBits;
	if (originBits == GSPsmInfoFor(tpsm).storageBits)
		return;

	// The target read in pixels of another size: its texture re-laid as the texture's format sees
	// it, given to the source when that format is not an index format.
	const int32_t w = rt->gs_size.width;
	// The same memory holds twice as many 16-bit pixels as 32-bit ones, so a 32-bit target of 448
	// lines becomes 896, and a target of another pixel size is halved.
	const int32_t h = GSPsmInfoFor(rt->Psm()).storageBits != 32 ? rt->gs_size.height / 2 : rt->gs_size.height * 2;
	const float s = rt->upscale;
	const GSRect copy = {0, 0, static_cast<int32_t>(static_cast<float>(w) * s), static_cast<int32_t>(static_cast<float>(h) * s)};
	if (GSPsmInfoFor(tpsm).storageBits >= 16)
	{
		// The source takes the re-laid copy; the target keeps its texture and size.
		GSDevice* device = GSActiveDevice;
		GSTexture* fresh = device && rt->host_texture ? device->FetchForCopy(rt->host_texture, {copy.right, copy.bottom}, true, true) : nullptr;
		// Nothing has been changed yet, so on failure the source goes on sampling the target's
		// texture as before.
		if (!fresh)
			return;
		const GSRectF whole = {0.0f, 0.0f, static_cast<float>(copy.right), static_cast<float>(copy.bottom)};
		device->StretchUnitRect(rt->host_texture, fresh, whole, false, 32, 32);
		source->SetTexture(fresh, s, {w, h}, nullptr, false);
		// The source now has a texture apart from the target's, so code that checks this mark,
		// such as RelayOrSetWidth, must not treat it as shared.
		source->uses_target_texture = 0;
		source->tex0_value.PSM = tpsm;
		return;
	}
	// For index formats the target's own texture is laid out anew, and the source is then pointed
	// at the result.
	if (rt->ResizeTexture(w, h, true, true, &copy, false))
		FollowTargetTexture(*rt);
}

// Tests the union of the dirty areas, so two areas in opposite corners ask for a refresh even when
// the draw lies between them. That can cost a needless load but does not miss one.
bool GSRendererHW::TargetNeedsRefresh(const GSTextureCache::Target& t) const
{
	if (t.dirty_areas.Empty())
		return false;
	const GSRect dirty = t.dirty_areas.UnionIn(t.tex0_value, t.gs_size);
	return !GSRectOps::IsEmpty(GSRectOps::Intersect(dirty, m_drawRect));
}

void GSRendererHW::RefreshTargetsForDraw()
{
	GSHwDrawRecord& record = draw_record;
	const uint64_t counter = static_cast<uint64_t>(s_drawCounter.load());
	const bool shuffle = texture_shuffle_kind != 0 || channel_shuffle_active;
	if (GSTextureCache::Target* rt = record.rt)
	{
		// The refresh is skipped only for an ordinary draw on a target not yet used under this
		// draw number and with no dirty area beneath it. The idle count is still reset, because
		// the target is in use.
		if (rt->last_draw_number < counter && !shuffle && !TargetNeedsRefresh(*rt))
		{
			rt->idle_vsyncs = 0;
		}
		else
		{
			bool noCorrection = true;
			if (texture_shuffle_kind == 0)
			{
				const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
				// With alpha fully masked this is false. If some alpha bits are written it is
				// true, and if all of them are, the draw's own alpha decides below.
				noCorrection = (~fbmsk & record.formatBits & AlphaBits) != 0;
				if ((fbmsk & AlphaBits) == 0)
				{
					if (!m_vertexTrace.alphaRange.valid)
						ComputeDrawAlphaRange(0, UnknownTextureAlpha);
					const int32_t fba = static_cast<int32_t>(m_context->FBA.FBA & 1) * 128;
					// A highest alpha of 128 without FBA gives 128 and allows the correction; FBA
					// with a highest alpha of 1 gives 129 and rules it out.
					noCorrection = (fba | m_vertexTrace.alphaRange.max) >= CorrectedAlphaLimit;
				}
			}
			rt->RefreshFromMemory(noCorrection);
		}
	}
	if (GSTextureCache::Target* ds = record.ds)
	{
		if (ds->last_draw_number >= counter || shuffle || TargetNeedsRefresh(*ds))
			ds->RefreshFromMemory(false);
		else
			ds->idle_vsyncs = 0;
	}
	GSTextureCache::Source* source = record.source;
	// The refresh or an earlier resize may have given the target a new texture, and a source that
	// borrows it must not keep the old pointer.
	if (source && source->borrowed_texture && source->source_target && source->host_texture != source->source_target->host_texture)
	{
		const GSTextureCache::Target& t = *source->source_target;
		source->SetTexture(t.host_texture, t.upscale, t.gs_size, nullptr, true);
	}
}

// Runs after the refresh, so the images show what the draw will really read. Draw and frame
// numbers lead each name, which keeps the files in drawing order.
void GSRendererHW::DumpTargetsBeforeDraw()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const long long draw = static_cast<long long>(s_drawCounter.load());
	const long long frame = static_cast<long long>(s_frameNumber.load());
	if (!options.DumpGSData || !options.InDumpRange(draw, frame))
		return;
	const GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source* source = record.source;
	const GIFRegTEX0& TEX0 = working.TEX0;
	// A missing texture is passed over, and a failed save is only noted, so dumping does not stop
	// the draw.
	const auto save = [this](GSTexture* texture, const std::string& path) {
		if (texture && !texture->SaveToImage(path))
			NoteDumpFailure(path);
	};
	if (source && options.SaveTexture)
	{
		const GIFRegCLAMP& CLAMP = working.CLAMP;
		const uint32_t base = source->source_target ? source->source_target->Tbp0() : source->Tbp0();
		save(source->host_texture,
			DumpDrawText("%05lld_f%05lld_itex_%s_%05x(%05x)_%s_%d%d_%02x_%02x_%02x_%02x.dds", draw, frame,
				source->source_target ? "tgt" : "gs", static_cast<uint32_t>(TEX0.TBP0), base,
				GSPsmName(static_cast<uint32_t>(TEX0.PSM)), static_cast<int>(CLAMP.WMS), static_cast<int>(CLAMP.WMT),
				static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU), static_cast<uint32_t>(CLAMP.MINV),
				static_cast<uint32_t>(CLAMP.MAXV)));
		if (source->clut_texture)
		{
			save(source->clut_texture, DumpDrawText("%05lld_f%05lld_itpx_%05x_%s.dds", draw, frame, static_cast<uint32_t>(TEX0.CBP),
										   GSPsmName(static_cast<uint32_t>(TEX0.CPSM))));
		}
	}
	if (record.rt && options.SaveRT)
	{
		save(record.rt->host_texture, DumpDrawText("%05lld_f%05lld_rt0_%05x_(%05x)_%s.bmp", draw, frame,
										  static_cast<uint32_t>(working.FRAME.FBP) * 32, record.rt->Tbp0(),
										  GSPsmName(static_cast<uint32_t>(working.FRAME.PSM))));
	}
	if (record.ds && options.SaveDepth)
	{
		// While a temporary depth is active, the draw tests against that texture and not the
		// target's own.
		GSTexture* depth = temp_depth_active && m_textureCache->TemporaryTexture() ? m_textureCache->TemporaryTexture() :
																					  record.ds->host_texture;
		save(depth, DumpDrawText("%05lld_f%05lld_rz0_%05x_(%05x)_%s.bmp", draw, frame, static_cast<uint32_t>(working.ZBUF.ZBP) * 32,
						record.ds->Tbp0(), GSPsmName(static_cast<uint32_t>(working.ZBUF.PSM))));
	}
}

// Shifts sprite corners and texture coordinates that show seams once rendering is scaled up. At a
// scale of 1 nothing is changed.
void GSRendererHW::AlignUpscaledSprites()
{
	const GSHwDrawRecord& record = draw_record;
	if (!UpscaleActive() || !record.rt || m_vertexTrace.primclass != GSPrimClass::Sprite || !(record.rt->upscale > 1.0f))
		return;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSVertexBuffer& vb = *m_vertexBuffer;
	const GIFRegPRIM& PRIM = *m_prim;
	if (options.UserHacks_align_sprite_X && vb.tail >= 2)
	{
		const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
		// The distance of the first sprite's right edge from the drawing offset, reduced to its
		// fraction. With OFX 32768 and X 33016 the difference is 248, which is 15.5 pixels and
		// leaves 8.
		const uint32_t d = static_cast<uint32_t>(Half(vb.vertices[1].XY, 0) - ofx) & SubpixelMask;
		// When the next sprite starts at the X where the first ends, the two already touch, and
		// moving the edge would make them overlap.
		if (d == HalfPixel && (vb.tail < 4 || Half(vb.vertices[1].XY, 0) != Half(vb.vertices[2].XY, 0)))
		{
			// Sprites that end half a pixel short of a pixel centre end on it instead.
			const bool textureToo = PRIM.FST && (vb.vertices[1].UV & SubpixelMask) == 0;
			// Sprites take two vertices each, so the odd ones are the end corners. The first
			// sprite decides for the whole list.
			for (uint32_t i = 1; i < vb.tail; i += 2)
			{
				GSGuestVertex& v = vb.vertices[i];
				SetHalf(v.XY, 0, Half(v.XY, 0) + static_cast<int32_t>(HalfPixel));
				// U fills the low 14 bits, so the sum is cut to them and cannot carry into V.
				if (textureToo)
					v.UV = (v.UV & ~0x3FFFu) | (((v.UV & 0x3FFF) + HalfPixel) & 0x3FFF);
			}
		}
	}
	if (texture_in_use && PRIM.TME && PRIM.FST)
	{
		const bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
		const int32_t round = options.UserHacks_round_sprite_offset;
		// Linear filtering needs a setting of 2 or more, nearest only 1, so a setting of 1 leaves
		// linear sprites as they are.
		if (round >= 2 && linear)
			InsetSpriteTexCoords();
		else if (round >= 1 && !linear)
			SnapSpriteTexCoords();
	}
}
