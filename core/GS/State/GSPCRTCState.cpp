/*
 * Turns the display registers into rectangles: for each of the two circuits, which pixels of GS
 * memory it reads and where they land in the output. SetVideoMode comes first, then
 * SetDisplayFlags, then SetCircuitRects for both circuits, because each step reads what the one
 * before stored. SetCircuitRects starts the rectangles at the origin, and ApplyDisplayOffsets and
 * ApplyFramebufferOffsets add to them in place, so each of those two may run once per update.
 * CheckSharedFramebuffer has to run before ApplyFramebufferOffsets, which reads its result. The
 * size queries work on whatever the rectangles hold at that moment.
 */
#include "core/GS/State/GSPCRTCState.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSStateOptions.h"

#include <algorithm>
#include <cstdlib>

const GSVideoModeRect GSVideoModeArea[6] = {
	{640, 224, 642, 25},
	{640, 256, 676, 36},
	{640, 480, 276, 34},
	{720, 480, 232, 35},
	{1280, 720, 302, 24},
	{1920, 540, 238, 40},
};

// Differs from the plain areas in the first two rows only. The larger area starts earlier to stay
// centred: NTSC gains 16 lines and starts 8 lines sooner, and starts 144 clocks (36 pixels) sooner
// for 71 more pixels.
const GSVideoModeRect GSVideoModeOverscanArea[6] = {
	{711, 240, 498, 17},
	{711, 288, 532, 21},
	{640, 480, 276, 34},
	{720, 480, 232, 35},
	{1280, 720, 302, 24},
	{1920, 540, 238, 40},
};

// Last x plus 1, divided by the horizontal divider, gives the width of the mode: 2560 / 4 = 640,
// 1440 / 2 = 720.
const int32_t GSVideoModeClockDivider[6][4] = {
	{3, 0, 2559, 239},
	{3, 0, 2559, 287},
	{1, 0, 1279, 479},
	{1, 0, 1439, 479},
	{0, 0, 1279, 719},
	{0, 0, 1919, 1079},
};

int32_t GSVideoModeRow(int32_t videoMode)
{
	return (videoMode >= 0 && videoMode < 6) ? videoMode : 0;
}

int32_t GSVideoModeDivider(int32_t videoMode)
{
	return GSVideoModeClockDivider[GSVideoModeRow(videoMode)][0] + 1;
}

namespace
{
	const GSVideoModeRect& AreaOf(int32_t videoMode, bool overscan)
	{
		const int32_t row = GSVideoModeRow(videoMode);
		return overscan ? GSVideoModeOverscanArea[row] : GSVideoModeArea[row];
	}

	// Empty rectangles are not skipped: one that is all zero still pulls the result to the origin.
	GSRect Union(const GSRect& a, const GSRect& b)
	{
		return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
	}

	uint64_t PackDISPFB(const GSPCRTCCircuit& c)
	{
		// Bits outside these five fields stay 0, so the result is to be compared field by field,
		// not as a whole with a raw register value.
		GSRegDISPFB r{};
		r.FBP = static_cast<uint64_t>(c.FBP);
		r.FBW = static_cast<uint64_t>(c.FBW);
		r.PSM = static_cast<uint64_t>(c.PSM);
		r.DBX = static_cast<uint64_t>(c.DBX);
		r.DBY = static_cast<uint64_t>(c.DBY);
		return r.U64;
	}

	bool InterlacedModes(int32_t videoMode)
	{
		// The modes whose table height is that of one field. The unknown mode (-1) is not among
		// them, although it reads the NTSC row of the tables.
		return videoMode == 0 || videoMode == 1 || videoMode == 5;
	}

	void MoveVertically(GSRect& r, int32_t dy)
	{
		r.top += dy;
		r.bottom += dy;
	}

	void MoveHorizontally(GSRect& r, int32_t dx)
	{
		r.left += dx;
		r.right += dx;
	}
} // namespace

void GSPCRTCState::SetVideoMode(int32_t detected)
{
	videoMode = detected - 1;
}

void GSPCRTCState::SetDisplayFlags(const GSRegPMODE& PMODE, const GSRegSMODE2& SMODE2, bool timingInterlaced)
{
	circuits[0].enabled = PMODE.EN1 != 0;
	circuits[1].enabled = PMODE.EN2 != 0;
	// Needs the videoMode of this update: a stale one would keep or drop the interlace flags
	// wrongly, and every height computed later depends on them.
	const bool keep = InterlacedModes(videoMode);
	interlaced = keep ? static_cast<int32_t>(SMODE2.INT) : 0;
	frameMode = static_cast<int32_t>(SMODE2.FFMD);
	interlacedTiming = keep && timingInterlaced;
}

void GSPCRTCState::SetCircuitRects(int circuit, const GSRegDISPLAY& DISPLAY, const GSRegDISPFB& DISPFB, const GSStateOptions& options)
{
	GSPCRTCCircuit& c = circuits[circuit & 1];

	// Must be packed before the fields below are overwritten; ApplyFramebufferOffsets compares it
	// with the new registers to see which circuit moved.
	c.prevDISPFB = PackDISPFB(c);
	c.FBP = static_cast<int32_t>(DISPFB.FBP);
	c.FBW = static_cast<int32_t>(DISPFB.FBW);
	c.PSM = static_cast<int32_t>(DISPFB.PSM);
	c.DBX = static_cast<int32_t>(DISPFB.DBX);
	c.DBY = static_cast<int32_t>(DISPFB.DBY);

	// A circuit with nothing set up shows nothing, whatever PMODE says.
	if (DISPLAY.MAGH == 0 && DISPFB.FBW == 0 && DISPLAY.DW == 0 && DISPLAY.DH == 0)
	{
		c.enabled = false;
		return;
	}

	// The register holds the factor minus 1, so the divisions below never divide by 0.
	const int32_t magH = static_cast<int32_t>(DISPLAY.MAGH) + 1;
	const int32_t magV = static_cast<int32_t>(DISPLAY.MAGV) + 1;
	c.magnification = {magH, magV};

	const int32_t w = static_cast<int32_t>(DISPLAY.DW) + 1;
	const int32_t h = static_cast<int32_t>(DISPLAY.DH) + 1;
	const int32_t fw = w / magH;
	const int32_t fh = h / magV;
	// DW counts clocks, not pixels: in NTSC a DW of 2559 gives 2560 / 4 = 640 output pixels.
	const int32_t dw = w / GSVideoModeDivider(videoMode);

	c.prevFramebufferOffset = c.framebufferOffset;
	// In field mode each field holds every other line of the frame.
	const int32_t fbHeight = (interlaced && frameMode) ? (fh + 1) / 2 : fh;
	c.framebufferRect = {0, 0, fw, fbHeight};
	c.framebufferOffset = {c.DBX, c.DBY};

	int32_t displayHeight = options.pcrtc_offsets ? h : fh;
	// Interlaced timing with SMODE2.INT at 0: the height is doubled to match OutputResolution,
	// which doubles the mode's height for interlacedTiming as well.
	if (!interlaced && options.deinterlace_mode != 1 && interlacedTiming)
		displayHeight *= 2;
	// Without the game's offsets the picture is no wider than the pixels read for it.
	const int32_t displayWidth = options.pcrtc_offsets ? dw : std::min(dw, fw);

	c.displayRect = {0, 0, displayWidth, displayHeight};
	c.prevDisplayOffset = c.displayOffset;
	c.displayOffset = {static_cast<int32_t>(DISPLAY.DX), static_cast<int32_t>(DISPLAY.DY)};
}

void GSPCRTCState::CheckSharedFramebuffer()
{
	const GSPCRTCCircuit& a = circuits[0];
	const GSPCRTCCircuit& b = circuits[1];
	// Reads enabled after SetCircuitRects may have cleared it, so both circuits must be set first.
	// DBX and DBY are left out on purpose of the test: circuits reading one buffer at slightly
	// different offsets are the case the anti-blur handles.
	sharedFramebuffer = a.enabled && b.enabled && a.FBP == b.FBP && a.FBW == b.FBW &&
						GSPsmSameStorage(static_cast<uint32_t>(a.PSM), static_cast<uint32_t>(b.PSM));
}

bool GSPCRTCState::FramebufferWraps() const
{
	const GSRect& a = circuits[0].framebufferRect;
	const GSRect& b = circuits[1].framebufferRect;
	// The edges are exclusive, and an edge of exactly 2048 already counts, as it does in
	// FramebufferSize and NormalizeFramebufferRect. Before ApplyFramebufferOffsets the rectangles
	// start at 0, so DBX and DBY are not yet part of the answer.
	return std::max(a.right, b.right) > 2047 || std::max(a.bottom, b.bottom) > 2047;
}

GSSize GSPCRTCState::OutputResolution(const GSStateOptions& options) const
{
	const GSVideoModeRect& area = AreaOf(videoMode, options.pcrtc_overscan);
	const int32_t w = area.width;
	int32_t h = area.height;
	// The NTSC, PAL and 1920x1080 rows hold one field, so a full frame needs twice the lines: 224
	// becomes 448.
	if (interlaced == 1 || interlacedTiming || options.deinterlace_mode == 1)
		h *= 2;

	const bool en1 = circuits[0].enabled;
	const bool en2 = circuits[1].enabled;
	if (options.pcrtc_offsets || (!en1 && !en2))
		return {w, h};

	GSRect extent;
	if (en1 && en2)
		extent = Union(circuits[0].displayRect, circuits[1].displayRect);
	else
		extent = en1 ? circuits[0].displayRect : circuits[1].displayRect;
	// The mode's area is an upper bound: a 512x448 picture in a 640x448 mode gives 512x448. With
	// both circuits on, the distance between their pictures counts too, so the result changes once
	// ApplyDisplayOffsets has run.
	return {std::min(w, extent.right - extent.left), std::min(h, extent.bottom - extent.top)};
}

GSRect GSPCRTCState::FrameRect(int circuit) const
{
	// The union takes both rectangles whether or not their circuits are enabled.
	if (circuit < 0)
		return Union(circuits[0].framebufferRect, circuits[1].framebufferRect);
	return circuits[circuit & 1].framebufferRect;
}

int32_t GSPCRTCState::FramebufferBitsPerPixel() const
{
	int32_t psm;
	// Circuit 1 decides when both are enabled, even if circuit 2 uses another format.
	if (circuits[0].enabled)
		psm = circuits[0].PSM;
	else if (circuits[1].enabled)
		psm = circuits[1].PSM;
	else
		return 32;
	return GSPsmInfoFor(static_cast<uint32_t>(psm)).storageBits;
}

GSSize GSPCRTCState::FramebufferSize(int circuit, const GSStateOptions& options) const
{
	// In this case framebufferRect covers one field, so the table height is used as it stands;
	// otherwise it is doubled.
	const bool fieldFrames = interlaced == 1 && frameMode == 1;
	int32_t maxHeight = AreaOf(videoMode, options.pcrtc_overscan).height;
	if (!fieldFrames)
		maxHeight *= 2;

	if (circuit >= 0)
	{
		const GSPCRTCCircuit& c = circuits[circuit & 1];
		const GSRect& fb = c.framebufferRect;
		// The size is counted from the origin of the framebuffer, not from the rectangle's left
		// edge: 640 pixels read from x 100 need a width of 740. Past 2048 it falls back to the
		// rectangle's own width.
		const int32_t width = fb.right - (fb.right >= 2048 ? fb.left : 0);
		const int32_t limit = fb.bottom - (fb.bottom >= 2048 ? fb.top : 0);
		// A circuit that SetCircuitRects left early may never have been given a magnification, and
		// 0 would break the division below.
		const int32_t m = std::max(1, c.magnification.y);
		int32_t d = c.displayRect.top;
		// A field holds every other line, so a display offset counts for half as many framebuffer
		// lines.
		if (fieldFrames)
			d = (d - 1) / 2;
		// No more lines than the screen can show: with 448 visible lines at offset 0, a 512-line
		// rectangle gives 448, or 224 at a vertical magnification of 2.
		return {width, std::min((fb.top + maxHeight) / m - d, limit)};
	}

	const GSPCRTCCircuit& a = circuits[0];
	const GSPCRTCCircuit& b = circuits[1];
	const bool hardware = !options.softwareRenderer;
	GSRect u = Union(a.framebufferRect, b.framebufferRect);
	// A union that wraps past 2047 is read from the wrapped part only.
	if (u.right >= 2048)
	{
		u.right -= hardware ? 2048 : std::max(a.framebufferRect.left, b.framebufferRect.left);
		u.left = 0;
	}
	if (u.bottom >= 2048)
	{
		u.bottom -= hardware ? 2048 : std::max(a.framebufferRect.top, b.framebufferRect.top);
		u.top = 0;
	}
	const int32_t m = std::max(1, std::min(a.magnification.y, b.magnification.y));
	int32_t d = std::min(a.displayRect.top, b.displayRect.top);
	if (fieldFrames)
		d = (d - 1) / 2;
	if (hardware)
	{
		u.right += std::max(a.framebufferOffset.x, b.framebufferOffset.x);
		u.bottom += std::max(a.framebufferOffset.y, b.framebufferOffset.y);
	}
	return {u.right, std::min((u.top + maxHeight) / m - d, u.bottom)};
}

void GSPCRTCState::NormalizeFramebufferRect(int circuit, bool softwareRenderer)
{
	if (circuit >= 0)
	{
		GSPCRTCCircuit& c = circuits[circuit & 1];
		GSRect& fb = c.framebufferRect;
		if (!softwareRenderer)
		{
			if (fb.right >= 2048)
			{
				// Keeps the part past the edge and moves the picture by the pixels dropped before
				// it: reading 1800 to 2440 becomes 0 to 392, shown 248 pixels further right. The
				// shift needs the old left edge, so it precedes the reset.
				MoveHorizontally(c.displayRect, 2048 - fb.left);
				fb.left = 0;
				fb.right -= 2048;
			}
			if (fb.bottom >= 2048)
			{
				MoveVertically(c.displayRect, 2048 - fb.top);
				fb.top = 0;
				fb.bottom -= 2048;
			}
			return;
		}
		const GSSize block = GSPsmInfoFor(static_cast<uint32_t>(c.PSM)).blockSize;
		// Leaves only the offset inside the first block: with blocks 16 wide, 70 to 710 becomes 6
		// to 646. The mask needs block sizes that are powers of two.
		const int32_t bx = fb.left & ~(block.width - 1);
		const int32_t by = fb.top & ~(block.height - 1);
		fb = {fb.left - bx, fb.top - by, fb.right - bx, fb.bottom - by};
		return;
	}

	if (!softwareRenderer)
		return;
	const GSRect u = FrameRect(-1);
	const GSSize block = GSPsmInfoFor(static_cast<uint32_t>(circuits[1].PSM)).blockSize;
	const int32_t bx = u.left & ~(block.width - 1);
	const int32_t by = u.top & ~(block.height - 1);
	// Both circuits move by the same amount, taken from the union's corner, so their distance from
	// each other is kept.
	for (GSPCRTCCircuit& c : circuits)
	{
		GSRect& fb = c.framebufferRect;
		fb = {fb.left - bx, fb.top - by, fb.right - bx, fb.bottom - by};
	}
}

void GSPCRTCState::ApplyFramebufferOffsets(const GSStateOptions& options, bool scanMask, const GSRegDISPFB& DISPFB1, const GSRegDISPFB& DISPFB2)
{
	// An offset that would read past the 2048-pixel edge wraps back to the start.
	for (GSPCRTCCircuit& c : circuits)
	{
		// An offset of 1600 with a right edge of 640 becomes -448, so offsets and rectangles can
		// be negative from here on.
		if (c.displayRect.right + c.framebufferOffset.x > 2048)
			c.framebufferOffset.x -= 2048;
		if (c.displayRect.bottom + c.framebufferOffset.y > 2048)
			c.framebufferOffset.y -= 2048;
	}

	GSPCRTCCircuit& a = circuits[0];
	GSPCRTCCircuit& b = circuits[1];
	const bool antiBlur = options.pcrtc_antiblur && !scanMask && sharedFramebuffer;

	// Two circuits reading the same picture one pixel apart blur it; read both from the same column.
	if (antiBlur && std::abs(a.framebufferOffset.x - b.framebufferOffset.x) == 1 && a.displayRect.left == b.displayRect.left)
	{
		// Done on the offsets before they are added to the rectangles, so that both rectangles get
		// the shared column.
		const int32_t x = std::min(a.framebufferOffset.x, b.framebufferOffset.x);
		a.framebufferOffset.x = x;
		b.framebufferOffset.x = x;
	}

	for (GSPCRTCCircuit& c : circuits)
	{
		MoveHorizontally(c.framebufferRect, c.framebufferOffset.x);
		MoveVertically(c.framebufferRect, c.framebufferOffset.y);
	}

	if (antiBlur && std::abs(a.framebufferOffset.y - b.framebufferOffset.y) <= 1)
	{
		GSRegDISPFB prevA{}, prevB{};
		prevA.U64 = a.prevDISPFB;
		prevB.U64 = b.prevDISPFB;
		// DISPFB1 and DISPFB2 must be the values SetCircuitRects was last given; its prevDISPFB
		// then holds the ones before them.
		const bool movedA = DISPFB1.DBY != prevA.DBY;
		const bool movedB = DISPFB2.DBY != prevB.DBY;

		bool moveB;
		// If just one circuit changed its line since the last update, that one is moved back onto
		// the other. Otherwise the one with the larger top moves; the unsigned comparison makes a
		// negative, wrapped top count as the largest.
		if (movedA != movedB)
			moveB = movedB;
		else
			moveB = static_cast<uint32_t>(b.framebufferRect.top) >= static_cast<uint32_t>(a.framebufferRect.top);

		GSRect& moving = moveB ? b.framebufferRect : a.framebufferRect;
		const GSRect& other = moveB ? a.framebufferRect : b.framebufferRect;
		const int32_t delta = other.top - moving.top;
		if (std::abs(delta) <= 4)
			MoveVertically(moving, delta);
	}
}

void GSPCRTCState::ApplyDisplayOffsets(const GSStateOptions& options, bool scanMask)
{
	GSPCRTCCircuit& a = circuits[0];
	GSPCRTCCircuit& b = circuits[1];
	const bool en1 = a.enabled;
	const bool en2 = b.enabled;
	const GSVideoModeRect& reference = GSVideoModeArea[GSVideoModeRow(videoMode)];

	// The reference circuits: the one nearer the mode's start position, circuit 2 on a tie.
	int xRef = 1;
	int yRef = 1;
	if (en1 && en2)
	{
		const int32_t startY = reference.startY << interlaced;
		// With an NTSC start of 642, circuits at 636 and 652 are 6 and 10 clocks away, so circuit
		// 1 becomes the x reference.
		xRef = std::abs(a.displayOffset.x - reference.startX) < std::abs(b.displayOffset.x - reference.startX) ? 0 : 1;
		yRef = std::abs(a.displayOffset.y - startY) < std::abs(b.displayOffset.y - startY) ? 0 : 1;
	}
	else if (en1)
	{
		xRef = 0;
		yRef = 0;
	}

	const bool antiBlur = options.pcrtc_antiblur && !scanMask;
	if (en1 && en2 && antiBlur && std::abs(b.displayOffset.y - a.displayOffset.y) < 4)
	{
		// Changes the stored offsets, not the rectangles, so every step below sees the two
		// circuits on the same line.
		const int32_t y = std::min(a.displayOffset.y, b.displayOffset.y);
		a.displayOffset.y = y;
		b.displayOffset.y = y;
	}

	const GSVideoModeRect& area = AreaOf(videoMode, options.pcrtc_overscan);
	const int32_t divider = GSVideoModeDivider(videoMode);
	const int32_t sx = area.startX;
	const int32_t ybase = area.startY * (1 + interlaced);

	if (options.pcrtc_offsets)
	{
		for (GSPCRTCCircuit& c : circuits)
		{
			// Clocks to pixels: in NTSC a DX of 682 is (682 - 642) / 4 = 10 pixels from the left.
			// Differences smaller than the divider are lost.
			MoveHorizontally(c.displayRect, (c.displayOffset.x - sx) / divider);
			MoveVertically(c.displayRect, c.displayOffset.y - ybase);
		}
		if (en1 && en2 && options.pcrtc_antiblur)
		{
			GSRect& xMoving = circuits[1 - xRef].displayRect;
			// Measured on the moved rectangles, after clocks became pixels; a gap of 1 to 3 is
			// closed by moving the circuit that is not the reference.
			const int32_t dx = xMoving.left - circuits[xRef].displayRect.left;
			if (dx >= 1 && dx <= 3)
				MoveHorizontally(xMoving, -dx);
			GSRect& yMoving = circuits[1 - yRef].displayRect;
			const int32_t dy = yMoving.top - circuits[yRef].displayRect.top;
			if (dy >= 1 && dy <= 3)
				MoveVertically(yMoving, -dy);
		}
		return;
	}

	// Without the game's offsets, keep only what shifts a picture by an odd line (the field
	// order) and the circuits' positions relative to each other.
	int32_t odd[2] = {0, 0};
	for (int i = 0; i < 2; i++)
	{
		GSPCRTCCircuit& c = circuits[i];
		if (!c.enabled)
			continue;
		const int32_t o = c.displayOffset.y - ybase;
		if (o <= 4)
		{
			// The remainder keeps its sign, so 3 gives 1 and -3 gives -1. It is remembered because
			// the later moves subtract what was applied here.
			odd[i] = o % 2;
			MoveVertically(c.displayRect, odd[i]);
		}
	}

	if (en1 && en2)
	{
		const int xOther = 1 - xRef;
		const int32_t dx = (circuits[xOther].displayOffset.x - circuits[xRef].displayOffset.x) / divider;
		// With anti-blur on, a gap of up to 3 pixels is dropped so that both pictures share a
		// column.
		if (!(antiBlur && dx <= 3))
			MoveHorizontally(circuits[xOther].displayRect, dx);

		const int yOther = 1 - yRef;
		const int32_t dy = circuits[yOther].displayOffset.y - circuits[yRef].displayOffset.y;
		if (!(antiBlur && dy <= 3))
			MoveVertically(circuits[yOther].displayRect, dy - odd[yOther]);
	}

	const int32_t o = circuits[yRef].displayOffset.y - ybase;
	if (o != 0 && o < 5)
	{
		// Adds the rest of a small offset: for a single circuit 3 lines down, 1 was applied above
		// and 2 follow here. An offset of 5 or more is taken as positioning and dropped.
		MoveVertically(a.displayRect, o - odd[0]);
		MoveVertically(b.displayRect, o - odd[1]);
	}
}
