// The records of the texture cache: construction and destruction of targets, sources and
// palettes with their byte accounting, a source's page span, and the region of a CLAMP.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>

namespace
{
	bool Is24BitFormat(uint32_t psm)
	{
		return GSPsmInfoFor(psm).formatClass == static_cast<uint16_t>(GSFormatClass::Color24);
	}

	// A target names its buffer only: base, width and format.
	GIFRegTEX0 BufferOf(const GIFRegTEX0& TEX0)
	{
		// The remaining fields stay zero, so texture size and CLUT settings of the draw don't end
		// up in the target's record.
		GIFRegTEX0 buffer{};
		buffer.TBP0 = TEX0.TBP0;
		buffer.TBW = TEX0.TBW;
		buffer.PSM = TEX0.PSM;
		return buffer;
	}
} // namespace

// lowest_alpha is initialised from highest_alpha, which works because the struct declares
// highest_alpha first; members are initialised in declaration order, so swapping the declarations
// would read an unset value.
GSTextureCache::Target::Target(const GIFRegTEX0& TEX0, int32_t kind_)
	: kind(kind_)
	, highest_alpha(Is24BitFormat(static_cast<uint32_t>(TEX0.PSM)) ? 128 : 0)
	, lowest_alpha(highest_alpha)
	, used_by_draws(kind_ == ColorTarget ? 1 : 0)
{
	tex0_value = BufferOf(TEX0);
	last_block = Tbp0();
	wide_format = GSPsmInfoFor(Psm()).transferBits != 16 ? 1 : 0;
}

GSTextureCache::Target::~Target()
{
	if (!host_texture)
		return;
	// The size is taken off the counter before the texture is recycled, while it still belongs to
	// this target. The cache pointer may already be null at that point.
	if (GSActiveTextureCache)
		GSActiveTextureCache->m_targetBytes -= GSDevice::PoolMemoryOf(host_texture);
	GSDevice::RecycleTexture(host_texture);
}

void GSTextureCache::Target::ExtendValidArea(const GSRect& rect, bool grow)
{
	// Without grow, an area that is already set stays as it is, and last_block with it.
	if (valid_area == GSRect{0, 0, 0, 0})
		valid_area = rect;
	else if (grow)
		valid_area = GSRectOps::Union(valid_area, rect);
	else
		return;
	RecomputeLastBlock();
}

void GSTextureCache::Target::RecomputeLastBlock()
{
	last_block = GSRectOps::IsEmpty(valid_area) ? Tbp0() : GSLocalMemory::LastBlockOfRect(Tbp0(), Tbw(), Psm(), valid_area);
}

void GSTextureCache::Target::UnionDrawnArea(const GSRect& rect, bool grow)
{
	if (!GSRectOps::IsEmpty(drawn_area))
	{
		if (grow)
			drawn_area = GSRectOps::Union(drawn_area, rect);
	}
	else
	{
		// An empty drawn area takes the clipped rectangle whatever grow says. The valid area must
		// therefore be extended first; against an empty one the drawn rectangle would be lost.
		drawn_area = GSRectOps::Intersect(rect, valid_area);
	}
}

void GSTextureCache::Target::ClipValidArea(const GSRect& rect)
{
	if (valid_area == GSRect{0, 0, 0, 0})
		return;
	valid_area = GSRectOps::Intersect(valid_area, rect);
	drawn_area = GSRectOps::Intersect(drawn_area, rect);
	RecomputeLastBlock();
}

GSRect GSTextureCache::Target::ClipDrawnArea(const GSRect& rect)
{
	drawn_area = GSRectOps::Intersect(drawn_area, rect);
	return drawn_area;
}

// Only the registers and the format width are set here. The region and made_from_target have to be
// filled in before ComputePageSpan, which reads both.
GSTextureCache::Source::Source(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	tex0_value = TEX0;
	texa_value = TEXA;
	wide_format = GSPsmInfoFor(Psm()).transferBits != 16 ? 1 : 0;
}

GSTextureCache::Source::~Source()
{
	// A borrowed texture belongs to a target and a hash-cache item's texture to that item;
	// recycling either here would take it from its owner.
	if (!host_texture || borrowed_texture || hash_entry)
		return;
	if (GSActiveTextureCache)
	{
		// A texture made from a target is counted with the targets.
		uint64_t& counter = source_target ? GSActiveTextureCache->m_targetBytes : GSActiveTextureCache->m_sourceBytes;
		counter -= GSDevice::PoolMemoryOf(host_texture);
	}
	GSDevice::RecycleTexture(host_texture);
}

void GSTextureCache::Source::ComputePageSpan(GSLocalMemory& memory, uint8_t texturePreloading)
{
	const uint32_t tw = static_cast<uint32_t>(tex0_value.TW);
	const uint32_t th = static_cast<uint32_t>(tex0_value.TH);
	const uint32_t tbw = Tbw();
	const uint32_t psm = Psm();
	const uint32_t width = 1u << tw;
	const uint32_t height = 1u << th;

	// Cleared first so that a repeated call does not keep the tile map of an earlier layout.
	uses_page_tiles = 0;
	page_tiles.reset();
	// A hash-cache source needs no tile walk, as UploadRect returns at once for it.
	if (!hash_entry)
	{
		// Only layouts that can repeat pages need the tile walk: a buffer narrower than the texture.
		bool considered;
		// P_4 and P_8 pages are 128 texels wide, so the general test below would count a 128-wide
		// texture in a one-unit buffer as repeating. These limits ask whether the texture outgrows
		// a single page: 256 either way for P_4 (128x128), 256 wide or 128 high for P_8 (128x64).
		if (tbw <= 1 && psm == GSPsm::P_4)
			considered = tw >= 8 || th >= 8;
		else if (tbw <= 1 && psm == GSPsm::P_8)
			considered = th >= 7 || tw >= 8;
		else
			considered = tbw * 64 < width;

		if (considered)
		{
			const bool regionBeyond = (tex_region.HasX() && tex_region.MaxX() > width) ||
									  (tex_region.HasY() && tex_region.MaxY() > height);
			// The tile map is looked up by TEX0 alone, so a region reaching past the TEX0 size
			// falls back to the plain block layout.
			uses_page_tiles = regionBeyond ? 0 : 1;
			const uint32_t larger = std::max(tw, th);
			const bool small = larger < 10 || (larger == 10 && std::min(tw, th) < 9);
			// Small preloaded textures are refreshed whole by hash and don't walk blocks, so the
			// map is not fetched. uses_page_tiles can thus be 1 while page_tiles is null.
			if (uses_page_tiles && !made_from_target && !(small && texturePreloading != 0))
				page_tiles = memory.PageTileMapFor(tex0_value);
		}
	}

	// For a region of a target, the pages are worked out in the target's own layout as it was when
	// the source was made.
	const GIFRegTEX0& layout = (made_from_target && tex_region.IsValid()) ? origin_tex0 : tex0_value;
	const GSRect rect = RegionRect(tex_region, static_cast<int32_t>(width), static_cast<int32_t>(height));
	page_span = GSOffset(static_cast<uint32_t>(layout.TBP0), static_cast<uint32_t>(layout.TBW), static_cast<uint32_t>(layout.PSM))
					.PageSpanForRect(rect);
}

GSTextureCache::SourceRegion GSTextureCache::SourceRegion::FromClamp(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP)
{
	// Region repeat reads (u & MINU) | MAXU: MINU is a mask, MAXU a fixed part. Region clamp reads
	// MINU to MAXU.
	auto axis = [](uint32_t mode, uint32_t minimum, uint32_t maximum, uint32_t size, uint16_t& from, uint16_t& to) {
		if (mode == 3)
		{
			if (minimum == 0)
				return false;
			const uint32_t all = minimum | maximum;
			const uint32_t n = all - maximum + 1;
			// As many texels as the texture has count as a region only with a nonzero fixed part;
			// otherwise the plain texture already covers them. MINU 0x3F with MAXU 0x40 and size
			// 256 gives all = 0x7F and n = 64, so the region is 64 to 128.
			if (!(n < size || (n <= size && maximum != 0)))
				return false;
			from = static_cast<uint16_t>(maximum);
			to = static_cast<uint16_t>(all + 1);
			return true;
		}
		// A range counts when it is narrower than the texture or reaches past its end. With size
		// 64, 16 to 47 gives the region 16 to 48, while 0 to 63 is the whole texture and gives
		// none.
		if (mode == 2 && maximum >= minimum && (maximum - minimum + 1 < size || maximum >= size))
		{
			from = static_cast<uint16_t>(minimum);
			to = static_cast<uint16_t>(maximum + 1);
			return true;
		}
		return false;
	};

	SourceRegion region;
	uint16_t from = 0;
	uint16_t to = 0;
	// from and to are written only when the axis has a region and read only then, so sharing them
	// between X and Y carries nothing over.
	if (axis(static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU),
			1u << TEX0.TW, from, to))
		region.SetX(from, to);
	if (axis(static_cast<uint32_t>(CLAMP.WMT), static_cast<uint32_t>(CLAMP.MINV), static_cast<uint32_t>(CLAMP.MAXV),
			1u << TEX0.TH, from, to))
		region.SetY(from, to);
	return region;
}

// The caller must supply at least entryCount colours, and no more than the 256 that clut_copy
// holds. The alpha range starts inverted, so the first entry sets both ends.
GSTextureCache::Palette::Palette(const uint32_t* clut, uint16_t entryCount)
	: entry_count(entryCount)
	, lowest_clut_alpha(255)
	, highest_clut_alpha(0)
{
	std::copy(clut, clut + entryCount, clut_copy.begin());
	for (uint32_t i = 0; i < entryCount; i++)
	{
		const uint8_t alpha = static_cast<uint8_t>(clut_copy[i] >> 24);
		lowest_clut_alpha = std::min(lowest_clut_alpha, alpha);
		highest_clut_alpha = std::max(highest_clut_alpha, alpha);
	}
}

GSTextureCache::Palette::~Palette()
{
	if (!palette_texture)
		return;
	if (GSActiveTextureCache)
		GSActiveTextureCache->m_sourceBytes -= GSDevice::PoolMemoryOf(palette_texture);
	GSDevice::RecycleTexture(palette_texture);
}

// A failed allocation is not remembered, so the next call tries again.
GSTexture* GSTextureCache::Palette::Texture()
{
	if (palette_texture)
		return palette_texture;
	GSDevice* device = GSActiveDevice;
	GSTexture* texture = device ? device->AllocateTexture(entry_count, 1, 1, GSTextureFormat::RGBA8, false) : nullptr;
	if (!texture)
	{
		Logging::InfoErrorPrintf("Failed to allocate %ux1 texture for palette", static_cast<unsigned>(entry_count));
		return nullptr;
	}
	// The pitch is in bytes, four per entry: 64 for a 16-entry palette.
	texture->Upload({0, 0, entry_count, 1}, clut_copy.data(), entry_count * 4u, 0);
	palette_texture = texture;
	// Counted by the same measure the destructor subtracts, so the source bytes balance out.
	if (GSActiveTextureCache)
		GSActiveTextureCache->m_sourceBytes += GSDevice::PoolMemoryOf(texture);
	return texture;
}
