// Channel shuffles: a run of page-sized draws that read a 32-bit colour target as 8-bit indices
// to move one channel elsewhere, drawn as one full-size draw that fetches the channel directly.
// The first draw of a run may be kept back (its configuration stays in draw_config) while the
// following draws of the run are only counted; the run's end submits it over the whole area.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <utility>

uint32_t GSChannelShuffleSkipCount = 0;

namespace
{
	constexpr int32_t NoShuffleBlock = 0xFFFF;
	constexpr int32_t BlocksPerPage = 32;
	constexpr int32_t PageWidthPixels = 64; // of a 32-bit buffer
	constexpr int32_t PageHeightPixels = 32;
	constexpr int32_t BlockCount = 0x4000;
	// The full form covers the largest buffer the GS addresses.
	constexpr int32_t FullSide = 1024;
	constexpr uint32_t FbmskHighByte = 0x00FF0000u; // bits 16-23
	constexpr uint32_t FbmskLow24 = 0x00FFFFFFu;
	// CLAMP bits that pick a channel in region-repeat reads.
	constexpr uint64_t ClampMaxU3 = 1ull << 17;
	constexpr uint64_t ClampMinU3 = 1ull << 7;
	constexpr uint64_t ClampMaxV1 = 1ull << 35;
	constexpr uint64_t ClampMaxUHigh = 0x3Full << 18; // bits 18-23
	constexpr uint64_t ClampMaxVHigh = 0xFFull << 36; // bits 36-43
	constexpr uint32_t VertexVBit5 = 1u << (16 + 5);

	// The shift of a top FBMSK byte that keeps only the high bits of green for a GXBY fetch.
	int32_t GxbyShift(uint32_t top)
	{
		switch (top)
		{
			case 0xE0: return 5;
			case 0xF0: return 4;
			case 0xF8: return 3;
			case 0xFC: return 2;
			case 0xFE: return 1;
			case 0x80: return 7;
			case 0xC0: return 6;
			default: return -1;
		}
	}

	bool SameExceptBases(const GSContextRegisters& a, const GSContextRegisters& b)
	{
		GIFRegTEX0 ta = a.TEX0, tb = b.TEX0;
		ta.TBP0 = tb.TBP0 = 0;
		GIFRegFRAME fa = a.FRAME, fb = b.FRAME;
		fa.FBP = fb.FBP = 0;
		return ta.U64 == tb.U64 && a.TEX1.U64 == b.TEX1.U64 && a.CLAMP.U64 == b.CLAMP.U64 && a.TEST.U64 == b.TEST.U64 &&
			   fa.U64 == fb.U64 && a.ZBUF.ZMSK == b.ZBUF.ZMSK;
	}
} // namespace

bool GSRendererHW::ShuffleKeyHasHle() const
{
	return draw_config.ps.urban_chaos_hle || draw_config.ps.tales_of_abyss_hle;
}

bool GSRendererHW::ContinueChannelShuffle()
{
	if (!channel_shuffle_active)
	{
		channel_shuffle_fbp = NoShuffleBlock;
		channel_shuffle_tbp = NoShuffleBlock;
		channel_shuffle_end = NoShuffleBlock;
	}
	else
	{
		int32_t pages = channel_shuffle_width;
		if (pages == 0 || channel_shuffle_page_mode)
			pages = std::max<int32_t>(1, static_cast<int32_t>(working.FRAME.FBW));
		const bool candidate = IsEightBitTargetRead();
		const int32_t f = static_cast<int32_t>(working.FRAME.FBP) * BlocksPerPage;
		const int32_t t = static_cast<int32_t>(working.TEX0.TBP0);
		const bool sameMask = static_cast<uint32_t>(working.FRAME.FBMSK) == channel_shuffle_fbmsk;
		const bool strict = candidate && sameMask && channel_shuffle_fbp <= f && f <= channel_shuffle_fbp + BlocksPerPage * pages &&
							f < channel_shuffle_end && channel_shuffle_tbp <= t && t <= channel_shuffle_tbp + BlocksPerPage * pages;
		const bool loose = candidate && sameMask && channel_shuffle_fbp <= f && f < channel_shuffle_end && channel_shuffle_tbp <= t;
		const bool hle = ShuffleKeyHasHle();
		if (!channel_shuffle_page_mode && (hle ? loose : strict))
		{
			AbsorbChannelShuffleDraw(f, t, hle);
			return false;
		}

		EndChannelShuffle();
		if (!strict)
		{
			channel_shuffle_fbp = NoShuffleBlock;
			channel_shuffle_tbp = NoShuffleBlock;
			channel_shuffle_end = NoShuffleBlock;
		}
		GSChannelShuffleSkipCount = 0;
	}

	channel_shuffle_target = nullptr;
	channel_shuffle_page_mode = 0;
	channel_shuffle_width = 0;
	channel_shuffle_area = {};
	channel_shuffle_fixed_area = 0;
	DetectQuadTextureShuffle();
	return true;
}

void GSRendererHW::AbsorbChannelShuffleDraw(int32_t fbp, int32_t tbp, bool hle)
{
	// A run that goes on page by page in the same state keeps a free area; one that changes
	// course elsewhere is drawn where its first draw said.
	const GSContextRegisters* next = NextContext();
	if (next)
	{
		const GSContextRegisters& current = *m_context;
		const bool same = SameExceptBases(current, *next);
		const bool nextPage = m_prim->TME && next->TEX0.TBP0 == working.TEX0.TBP0 + BlocksPerPage &&
							  next->FRAME.FBP == working.FRAME.FBP + 1;
		if (!(nextPage && same) && same)
			channel_shuffle_fixed_area = 1;
	}
	if (!hle)
	{
		channel_shuffle_fbp = fbp;
		channel_shuffle_tbp = tbp;
	}
	GSChannelShuffleSkipCount++;
}

void GSRendererHW::EndChannelShuffle()
{
	channel_shuffle_active = 0;
	if (channel_shuffle_width == 0 || !channel_shuffle_target)
	{
		ReleaseDeferredTextures();
		return;
	}
	GSTextureCache::Target& target = *channel_shuffle_target;
	const int32_t n = static_cast<int32_t>(GSChannelShuffleSkipCount);
	const int32_t w = PageWidthPixels * std::max<int32_t>(1, static_cast<int32_t>(target.Tbw()));
	const int32_t k = w == PageWidthPixels ? 1 : w / PageWidthPixels - 1;
	const int32_t width = std::min(w, PageWidthPixels * (n + 1));
	const int32_t h = PageHeightPixels * ((PageWidthPixels * (k + n) + PageWidthPixels) / w);
	// Rows of pages from the target's base to the first page drawn; more absorbed draws than
	// pages reached would make this negative, which means the first row.
	const int64_t r = std::max<int64_t>(
		0, ((static_cast<int64_t>(channel_shuffle_fbp) - static_cast<int64_t>(target.Tbp0()) + BlocksPerPage) >> 5) - n - 1);
	const int32_t y0 = r != 0 ? PageHeightPixels * static_cast<int32_t>(r / channel_shuffle_width) : 0;
	const GSRect bounds{0, 0, std::max(target.gs_size.width, 1), std::max(target.gs_size.height, 1)};
	const GSRect area = GSRectOps::ClampInto({0, y0, width, y0 + h}, bounds);

	GSHardwareDrawConfig& config = draw_config;
	if (!channel_shuffle_fixed_area)
	{
		const float s = config.cb_ps.ScaleFactor[2];
		GSRect& scissor = config.scissor_rect;
		scissor.bottom = GSTruncateToInt(static_cast<float>(scissor.top) + static_cast<float>(h) * s);
		scissor.right = GSTruncateToInt(static_cast<float>(scissor.left) + static_cast<float>(width) * s);
		// Never beyond the texture the draw renders into.
		if (config.color_target)
		{
			const GSSize size = config.color_target->Size();
			scissor = GSRectOps::ClampInto(scissor, {0, 0, size.width, size.height});
		}
	}
	target.ExtendValidArea(area, true);
	GSActiveDevice->SubmitHwDraw(config);

	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const int64_t draw = s_drawCounter.load() - 1;
	const int64_t frame = s_frameNumber.load();
	if (options.SaveRT && options.InDumpRange(draw, frame) && target.host_texture)
	{
		target.host_texture->SaveToImage(DumpDrawText("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", static_cast<long long>(draw),
			static_cast<long long>(frame), static_cast<uint32_t>(channel_shuffle_fbp), target.Tbp0(),
			GSPsmName(static_cast<uint32_t>(working.FRAME.PSM))));
	}
	channel_shuffle_width = 0;
	channel_shuffle_target = nullptr;
	ReleaseDeferredTextures();
	m_textureCache->ReleaseLastSource();
	FinishDraw(false);
}

void GSRendererHW::FlushDeferredChannelShuffle()
{
	// Host writes, vsync ageing, purges and resets may delete or recycle what the kept draw
	// samples and renders into: it goes out first, and the run ends.
	if (channel_shuffle_width == 0)
		return;
	EndChannelShuffle();
	channel_shuffle_fbp = NoShuffleBlock;
	channel_shuffle_tbp = NoShuffleBlock;
	channel_shuffle_end = NoShuffleBlock;
	channel_shuffle_page_mode = 0;
	channel_shuffle_area = {};
	channel_shuffle_fixed_area = 0;
	GSChannelShuffleSkipCount = 0;
}

void GSRendererHW::ReleaseDeferredTextures()
{
	for (GSTexture* texture : m_deferredTextures)
		GSDevice::RecycleTexture(texture);
	m_deferredTextures.clear();
}

void GSRendererHW::StartChannelShuffleEarly()
{
	if (!channel_shuffle_active && working.FRAME.FBP * BlocksPerPage == working.TEX0.TBP0 && IsEightBitTargetRead())
	{
		channel_shuffle_active = 1;
		channel_shuffle_fbmsk = static_cast<uint32_t>(m_context->FRAME.FBMSK);
	}
}

void GSRendererHW::StartChannelShuffle(GSTextureCache::Target* colorTarget, GSTextureCache::Source& source)
{
	const bool candidate = (source.made_from_target || working.FRAME.FBP * BlocksPerPage == working.TEX0.TBP0) &&
						   IsEightBitTargetRead();
	if (!candidate)
	{
		channel_shuffle_active = 0;
		return;
	}
	if (!source.made_from_target)
	{
		if (!colorTarget)
		{
			channel_shuffle_active = 0;
			return;
		}
		// The source becomes a view of the colour target.
		source.SetTexture(colorTarget->host_texture, colorTarget->upscale, colorTarget->gs_size, nullptr, true);
		source.source_target = colorTarget;
		source.origin_tex0 = colorTarget->tex0_value;
		source.made_from_target = 1;
		source.uses_target_texture = 1;
		source.source_valid_rect = colorTarget->valid_area;
		source.texel_alpha_low = static_cast<uint8_t>(std::clamp(colorTarget->lowest_alpha, 0, 255));
		source.texel_alpha_high = static_cast<uint8_t>(std::clamp(colorTarget->highest_alpha, 0, 255));
	}
	channel_shuffle_active = 1;
	channel_shuffle_fbmsk = static_cast<uint32_t>(m_context->FRAME.FBMSK);
	if (!colorTarget)
		return;

	channel_shuffle_tbp = static_cast<int32_t>(source.Tbp0());
	const int32_t base = static_cast<int32_t>(colorTarget->Tbp0());
	const int32_t last = static_cast<int32_t>(colorTarget->last_block);
	int32_t end = last;
	if (source.source_target)
	{
		const uint32_t originBits = GSPsmInfoFor(source.origin_tex0.PSM).storageBits;
		if (originBits == GSPsmInfoFor(colorTarget->Psm()).storageBits)
			end = base + static_cast<int32_t>(source.source_target->last_block) - static_cast<int32_t>(source.origin_tex0.TBP0);
	}
	if (end < base)
		end += BlockCount;
	channel_shuffle_end = std::max(end, last);
}

void GSRendererHW::SetupChannelShuffle(GSTextureCache::Target* colorTarget, const GSTextureCache::Source& source)
{
	GSTextureCache::Target* t = source.source_target;
	if (!t || !t->host_texture)
		return;
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const GSGuestVertex* vertices = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;

	// 1. The channel.
	const bool depthLike = t->host_texture->IsDepthStencil() ||
						   (t->host_texture->IsRenderTarget() && t->host_texture->Format() == GSTextureFormat::R32F);
	const uint32_t fbmsk = static_cast<uint32_t>(working.FRAME.FBMSK);
	if (depthLike && !t->wide_format)
	{
		if ((fbmsk & FbmskHighByte) == FbmskHighByte)
			ps.tales_of_abyss_hle = 1;
		else
			ps.urban_chaos_hle = 1;
	}
	else if (CLAMP.WMS == GSWrapMode::RegionRepeat && (CLAMP.U64 & ClampMaxU3))
	{
		const bool chosen = CLAMP.WMT != GSWrapMode::RegionRepeat ? (vertices[indices[0]].UV & VertexVBit5) != 0 :
																   (CLAMP.U64 & ClampMaxV1) != 0;
		ps.channel = chosen ? GSChannelFetch::FetchAlpha : GSChannelFetch::FetchBlue;
	}
	else if (CLAMP.WMS != GSWrapMode::RegionRepeat || (CLAMP.U64 & ClampMinU3))
	{
		const GSSize block = GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).blockSize;
		const int32_t u = GSTruncateToInt(m_vertexTrace.minTexture[0]);
		const int32_t v = GSTruncateToInt(m_vertexTrace.minTexture[1]);
		const bool a = ((u % block.width) & 8) != 0;
		const bool b = ((v % block.height) & 2) != 0;
		static constexpr uint32_t Channels[2][2] = {{GSChannelFetch::FetchRed, GSChannelFetch::FetchGreen},
			{GSChannelFetch::FetchBlue, GSChannelFetch::FetchAlpha}};
		ps.channel = Channels[a][b];
	}
	else if ((CLAMP.WMT == GSWrapMode::RegionRepeat && (CLAMP.U64 & ClampMaxV1)) ||
			 (m_prim->FST && (vertices[0].UV & VertexVBit5)))
	{
		const uint32_t top = fbmsk >> 24;
		const int32_t shift = GxbyShift(top);
		if ((fbmsk & FbmskLow24) == FbmskLow24 && shift >= 0)
		{
			ps.channel = GSChannelFetch::FetchGXBY;
			config.cb_ps.ChannelShuffle = {static_cast<int32_t>(top), shift, static_cast<int32_t>(top ^ 0xFF), 8 - shift};
			working.FRAME.FBMSK = FbmskLow24;
		}
		else
		{
			ps.channel = GSChannelFetch::FetchGreen;
		}
	}
	else
	{
		ps.channel = GSChannelFetch::FetchRed;
	}

	// 2.
	config.sampled_texture = t->host_texture;

	// 3.
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const bool frameDepth = GSPsmInfoFor(fpsm).isDepth != 0;
	const bool rtDepth = colorTarget && colorTarget->host_texture && colorTarget->host_texture->IsDepthStencil();
	const bool formatsDiffer = (t->host_texture->IsDepthStencil() && !frameDepth) || (frameDepth != rtDepth);
	const GSSize page = GSPsmInfoFor(fpsm).pageSize;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const bool insideRt = options.UserHacks_TextureInsideRt != 0;
	channel_shuffle_fixed_area = ((m_drawRect.bottom - m_drawRect.top) > page.height || (m_drawRect.right - m_drawRect.left) > page.width ||
									 formatsDiffer || !insideRt) ?
									 1 :
									 0;
	channel_shuffle_area = t->valid_area;

	// 4.
	const bool hle = ShuffleKeyHasHle();
	bool full;
	if (!insideRt)
		full = true;
	else if (!colorTarget || colorTarget->Tbw() != t->Tbw() || target_offset_active)
		full = hle;
	else
		full = NextDrawIsNextPage() || formatsDiffer || hle;

	if (full)
		DrawChannelShuffleFull(colorTarget, *t, hle);
	else if (colorTarget)
		DrawChannelShufflePage(*colorTarget);

	// 7.
	m_coverageClass = GSCoverageClass::FullCover;
	config.cb_ps.ChannelShuffleOffset = {0.0f, 0.0f};
}

void GSRendererHW::DrawChannelShuffleFull(GSTextureCache::Target* colorTarget, const GSTextureCache::Target& t, bool hle)
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	const uint32_t ox = static_cast<uint32_t>(m_context->XYOFFSET.OFX);
	const uint32_t oy = static_cast<uint32_t>(m_context->XYOFFSET.OFY);
	constexpr uint32_t Span = FullSide * 16;
	vb.vertices[0].XY = (ox & 0xFFFF) | ((oy & 0xFFFF) << 16);
	vb.vertices[0].UV = 0;
	vb.vertices[1] = vb.vertices[0];
	vb.vertices[1].XY = ((ox + Span) & 0xFFFF) | (((oy + Span) & 0xFFFF) << 16);
	vb.vertices[1].UV = Span | (Span << 16);
	m_drawRect = {0, 0, FullSide, FullSide};
	if (!channel_shuffle_fixed_area && !hle)
	{
		if (colorTarget && colorTarget->last_draw_number >= static_cast<uint64_t>(s_drawCounter.load()))
			colorTarget->ClipValidArea({0, 0, 0, 0});
		channel_shuffle_width = static_cast<int32_t>(t.Tbw());
	}
	channel_shuffle_page_mode = 0;
	SetDrawToOneSprite();
}

void GSRendererHW::DrawChannelShufflePage(GSTextureCache::Target& colorTarget)
{
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const GSSize page = GSPsmInfoFor(fpsm).pageSize;
	const GSRect before = m_drawRect;
	const GSRect widened = GSRectOps::AlignOutward(before, page);
	const int32_t tbw = std::max<int32_t>(1, static_cast<int32_t>(colorTarget.Tbw()));
	const int32_t p = std::max(0, before.left / page.width + (before.top / page.height) * tbw);
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const bool uLocked = CLAMP.WMS == GSWrapMode::RegionRepeat && (CLAMP.U64 & ClampMaxUHigh);
	const bool vFree = CLAMP.WMT != GSWrapMode::RegionRepeat || (CLAMP.U64 & ClampMaxVHigh) == 0;
	if (colorTarget.Tbp0() == working.FRAME.FBP * BlocksPerPage && !uLocked && vFree)
		working.FRAME.FBP = (working.FRAME.FBP + static_cast<uint32_t>(p)) & 0x1FF;
	if (p >= 1)
		target_offset_active = 1;
	m_drawRect = widened;

	const bool nextPage = NextDrawIsNextPage();
	if (m_indexBuffer->count > 64 || nextPage || CLAMP.WMT != GSWrapMode::RegionRepeat)
	{
		GSVertexBuffer& vb = *m_vertexBuffer;
		const int32_t ox = static_cast<int32_t>(m_context->XYOFFSET.OFX);
		const int32_t oy = static_cast<int32_t>(m_context->XYOFFSET.OFY);
		const auto pack = [](int32_t x, int32_t y) { return (static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16); };
		vb.vertices[0].XY = pack(widened.left * 16 + ox, widened.top * 16 + oy);
		vb.vertices[0].UV = pack(widened.left * 16, widened.top * 16);
		vb.vertices[1] = vb.vertices[0];
		vb.vertices[1].XY = pack(widened.right * 16 + ox, widened.bottom * 16 + oy);
		vb.vertices[1].UV = pack(widened.right * 16, widened.bottom * 16);
		SetDrawToOneSprite();
	}

	const int32_t fbp = static_cast<int32_t>(working.FRAME.FBP) * BlocksPerPage;
	const int32_t rows = ((fbp + BlocksPerPage * (nextPage ? 1 : 0) - static_cast<int32_t>(colorTarget.Tbp0())) >> 5) / tbw + 1;
	int32_t h = rows * page.height;
	const GSContextRegisters* next = NextContext();
	if (m_flushReason == GSFlushContextChange && !nextPage && NextDrawSameState() && next)
	{
		const int32_t nextFbp = static_cast<int32_t>(next->FRAME.FBP & 0x1FF);
		const int32_t thisFbp = static_cast<int32_t>(working.FRAME.FBP);
		if (nextFbp > thisFbp && nextFbp < thisFbp + tbw && nextFbp % tbw != thisFbp % tbw + 1)
			h += page.height;
	}
	GSRect valid = colorTarget.valid_area;
	valid.bottom = std::max(valid.bottom, h);
	colorTarget.ExtendValidArea(valid, true);
	channel_shuffle_page_mode = 1;
}
