#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A part of a render or depth target whose GS memory is newer than the target's texture: a
// rectangle in pixels of the format it was written with, that format's buffer width, and which
// channels the write stored. The texture cache uploads such areas before the target is used.
struct GSDirtyArea
{
	GSRect rect;
	uint32_t psm;
	uint32_t bw;
	uint32_t channel_mask; // bit 0 red ... bit 3 alpha
	uint32_t linear_upload; // upload into an upscaled target with bilinear filtering

	// The rectangle in pixels of TEX0's format: each axis scaled by the ratio of the two formats'
	// block sizes. With align, the result is widened to whole blocks of the area's own format.
	GSRect RectIn(const GIFRegTEX0& TEX0, bool align) const;
};

// The dirty areas of one target, in the order they were added.
class GSDirtyAreaList
{
public:
	size_t Size() const { return m_areas.size(); }
	bool Empty() const { return m_areas.empty(); }
	void Add(const GSDirtyArea& area) { m_areas.push_back(area); }
	void Erase(size_t index) { m_areas.erase(m_areas.begin() + static_cast<std::ptrdiff_t>(index)); }
	void Clear() { m_areas.clear(); }

	GSDirtyArea& operator[](size_t index) { return m_areas[index]; }
	const GSDirtyArea& operator[](size_t index) const { return m_areas[index]; }
	std::vector<GSDirtyArea>::const_iterator begin() const { return m_areas.begin(); }
	std::vector<GSDirtyArea>::const_iterator end() const { return m_areas.end(); }

	// Every area in TEX0's format, each widened to its own blocks; the union widened to TEX0's
	// blocks and clamped to (0, 0, size). (0, 0, 0, 0) when the list is empty.
	GSRect UnionIn(const GIFRegTEX0& TEX0, const GSSize& size) const;
	// One area in TEX0's format (with align: widened to its own blocks, then to TEX0's), clamped
	// into clip.
	GSRect RectAt(size_t index, const GIFRegTEX0& TEX0, const GSRect& clip, bool align) const;
	// The channels any area wrote.
	uint32_t ChannelsUnion() const;

private:
	std::vector<GSDirtyArea> m_areas;
};

// Rectangle helpers of the texture cache; rectangles are empty unless left < right and top < bottom.
namespace GSRectOps
{
	inline bool IsEmpty(const GSRect& r)
	{
		return r.left >= r.right || r.top >= r.bottom;
	}

	// Whether inner lies within outer (edges may touch).
	inline bool Contains(const GSRect& outer, const GSRect& inner)
	{
		return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
	}

	inline GSRect Union(const GSRect& a, const GSRect& b)
	{
		return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
			a.bottom > b.bottom ? a.bottom : b.bottom};
	}

	inline GSRect Intersect(const GSRect& a, const GSRect& b)
	{
		return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
			a.bottom < b.bottom ? a.bottom : b.bottom};
	}

	// Every edge clamped between clip's left/top and right/bottom.
	GSRect ClampInto(const GSRect& r, const GSRect& clip);
	// Left and top moved down, right and bottom up, to multiples of the block size (powers of two).
	GSRect AlignOutward(const GSRect& r, const GSSize& block);
} // namespace GSRectOps
