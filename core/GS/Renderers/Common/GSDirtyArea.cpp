/*
 * Converts the dirty areas of a target into the pixel format it is being used with, and merges or
 * clips them. RectIn does the conversion for one area; UnionIn and RectAt build on it, then widen
 * to the blocks of TEX0's format and clamp last, so the result may end off a block boundary at the
 * clip edge.
 */
#include "core/GS/Renderers/Common/GSDirtyArea.h"

#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <limits>

GSRect GSRectOps::ClampInto(const GSRect& r, const GSRect& clip)
{
	// std::clamp needs low <= high, so an inverted clip collapses to its left or top edge.
	return {std::clamp(r.left, clip.left, std::max(clip.left, clip.right)),
		std::clamp(r.top, clip.top, std::max(clip.top, clip.bottom)),
		std::clamp(r.right, clip.left, std::max(clip.left, clip.right)),
		std::clamp(r.bottom, clip.top, std::max(clip.top, clip.bottom))};
}

// With 8-pixel blocks, 5 to 9 becomes 0 to 16, and a left edge of -3 becomes -8.
GSRect GSRectOps::AlignOutward(const GSRect& r, const GSSize& block)
{
	// Two's complement makes the mask round negative edges down as well.
	return {r.left & ~(block.width - 1), r.top & ~(block.height - 1), (r.right + block.width - 1) & ~(block.width - 1),
		(r.bottom + block.height - 1) & ~(block.height - 1)};
}

GSRect GSDirtyArea::RectIn(const GIFRegTEX0& TEX0, bool align) const
{
	const GSSize own = GSPsmInfoFor(psm).blockSize;
	GSRect result = rect;
	if (psm != TEX0.PSM)
	{
		const GSSize other = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).blockSize;
		// Multiplying first keeps the precision: from 8-wide to 16-wide blocks, 4 becomes 4 * 16 /
		// 8 = 8, where dividing first would give 0.
		result.left = rect.left * other.width / own.width;
		result.right = rect.right * other.width / own.width;
		result.top = rect.top * other.height / own.height;
		result.bottom = rect.bottom * other.height / own.height;
	}
	return align ? GSRectOps::AlignOutward(result, own) : result;
}

GSRect GSDirtyAreaList::UnionIn(const GIFRegTEX0& TEX0, const GSSize& size) const
{
	if (m_areas.empty())
		return {0, 0, 0, 0};

	constexpr int32_t kFar = std::numeric_limits<int32_t>::max();
	// Left and top start at the far end so that the first area replaces them. With no areas this
	// seed would come out as an inverted rectangle, hence the early return.
	GSRect total = {kFar, kFar, 0, 0};
	for (const GSDirtyArea& area : m_areas)
		total = GSRectOps::Union(total, area.RectIn(TEX0, true));
	total = GSRectOps::AlignOutward(total, GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).blockSize);
	return GSRectOps::ClampInto(total, {0, 0, size.width, size.height});
}

GSRect GSDirtyAreaList::RectAt(size_t index, const GIFRegTEX0& TEX0, const GSRect& clip, bool align) const
{
	// The index is not checked; it must be below Size().
	GSRect r = m_areas[index].RectIn(TEX0, align);
	if (align)
		r = GSRectOps::AlignOutward(r, GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).blockSize);
	return GSRectOps::ClampInto(r, clip);
}

uint32_t GSDirtyAreaList::ChannelsUnion() const
{
	uint32_t channels = 0;
	for (const GSDirtyArea& area : m_areas)
		channels |= area.channel_mask;
	return channels;
}
