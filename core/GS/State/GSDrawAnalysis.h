#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <cstdint>
#include <vector>

struct GSGuestVertex;

// The answers the renderers get when they ask GSState about the draw being handed off.

// Whether the primitives of a draw cover a common pixel.
enum class GSPrimOverlap : int32_t
{
	Undecided = 0,
	Yes = 1, // more than one batch
	No = 2, // one batch
};

// How completely a draw covers its area.
enum class GSCoverageClass : int32_t
{
	Unknown = 0, // not classified yet
	GapsFound = 1,
	SpriteNoGaps = 2, // the sprites tile their area, which does not start at the origin
	FullCover = 3,
};

// The page-layout marker SpritesCoverWithoutGaps leaves for the hardware renderer.
inline constexpr int32_t GSPageLayoutColumns = 2;

// Batches of a draw in which no two primitives share a pixel: the primitive count of each, and
// each batch's pixel rectangle (one pixel larger than its primitives on every side).
using GSDrawListCounts = std::vector<uint64_t>;
using GSDrawListBoxes = std::vector<GSRect>;

// The texels a draw can read, and which edges of the readable range it reaches.
struct GSTextureRange
{
	enum Edge : uint8_t
	{
		Left = 1,
		Top = 2,
		Right = 4,
		Bottom = 8,
	};

	GSRect rect; // right and bottom exclusive
	uint8_t edges;
};

// The two boxes a batching unit (a primitive or a group of them) is compared by, in the 12.4
// units of vertex positions: its axis box {min x, min y, max x, max y}, and its box in the
// diagonal directions {min x + y, min x - y, max x + y, max x - y}. Units overlap only when both
// intersect, which keeps diagonal neighbours apart whose axis boxes touch.
struct GSPrimitiveBoxes
{
	int32_t axis[4];
	int32_t diagonal[4];
};

// Truncates toward zero like a plain conversion, whose result is undefined for a NaN or a value
// out of range: here a NaN gives 0 and the result is held within +-2^30, beyond any texel or
// level the analyses compare with, with room left for the small offsets they add.
inline int32_t GSTruncateToInt(float v)
{
	constexpr float limit = 1073741824.0f;
	if (!(v == v))
		return 0;
	return static_cast<int32_t>(v < -limit ? -limit : v > limit ? limit : v);
}

// Whether the two triangles at indices[0..5] cover an axis-aligned rectangle by position alone;
// their right-angle corners when they do.
bool GSTrianglePairCoversRectangle(const GSGuestVertex* vertices, const uint16_t* indices, GSGuestVertex& corner0,
	GSGuestVertex& corner1);
