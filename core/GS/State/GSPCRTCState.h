#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstdint>

struct GSStateOptions;

struct GSPoint
{
	int32_t x;
	int32_t y;

	friend bool operator==(const GSPoint&, const GSPoint&) = default;
};

// Per video mode 0-5 (NTSC, PAL, 640x480 progressive, 720x480 progressive, 1280x720, 1920x1080
// interlaced): the visible area (width, height, start x, start y; starts in the units of
// DISPLAY.DX and DY), the same with overscan, and the clock row (horizontal divider minus 1,
// vertical divider minus 1, last x, last y). GSVideoModeRow maps a video mode to its row; the
// unknown mode (-1) reads the NTSC row, so no caller ever indexes outside the tables.
struct GSVideoModeRect
{
	int32_t width;
	int32_t height;
	int32_t startX;
	int32_t startY;
};
extern const GSVideoModeRect GSVideoModeArea[6];
extern const GSVideoModeRect GSVideoModeOverscanArea[6];
extern const int32_t GSVideoModeClockDivider[6][4];
int32_t GSVideoModeRow(int32_t videoMode);
// DISPLAY.DX clocks per output pixel: 4, 4, 2, 2, 1, 1.
int32_t GSVideoModeDivider(int32_t videoMode);

// One display circuit: circuit 1 reads DISPFB1 and DISPLAY1, circuit 2 DISPFB2 and DISPLAY2.
struct GSPCRTCCircuit
{
	bool enabled;
	int32_t FBP;
	int32_t FBW;
	int32_t PSM;
	int32_t DBY;
	int32_t DBX;
	uint64_t prevDISPFB; // the DISPFB of the previous update, rebuilt from the fields above
	GSPoint prevDisplayOffset;
	GSPoint displayOffset; // DISPLAY.DX, DISPLAY.DY
	GSRect displayRect; // where the picture lies in output pixels
	GSPoint magnification; // MAGH + 1, MAGV + 1
	GSPoint prevFramebufferOffset;
	GSPoint framebufferOffset; // DBX, DBY
	GSRect framebufferRect; // the area of GS memory read, in pixels of PSM
};

// The display (PCRTC) state: which of the two circuits show a picture, where each reads its
// framebuffer and where its picture lands. Circuit index 0 is circuit 1, 1 is circuit 2 and -1
// means both together. Plain arithmetic on the record; the options and the renderer kind come in
// as arguments.
struct GSPCRTCState
{
	int32_t videoMode; // -1 unknown, else 0-5 as the video-mode tables number them
	int32_t interlaced; // SMODE2.INT, kept for modes 0, 1 and 5 only
	int32_t frameMode; // SMODE2.FFMD
	bool sharedFramebuffer;
	bool interlacedTiming; // odd SYNCV.VFP and SMODE1.CMOD not 0, kept for modes 0, 1 and 5 only
	GSPCRTCCircuit circuits[2];

	// Mode detected by GSState::DetectVideoMode (0-6); stores it minus 1.
	void SetVideoMode(int32_t detected);
	void SetDisplayFlags(const GSRegPMODE& PMODE, const GSRegSMODE2& SMODE2, bool timingInterlaced);
	void SetCircuitRects(int circuit, const GSRegDISPLAY& DISPLAY, const GSRegDISPFB& DISPFB, const GSStateOptions& options);

	void CheckSharedFramebuffer();
	bool SharedFramebuffer() const { return sharedFramebuffer; }
	// True when either framebuffer rectangle reaches past pixel 2047 on either axis.
	bool FramebufferWraps() const;
	GSSize OutputResolution(const GSStateOptions& options) const;
	GSRect FrameRect(int circuit) const;
	int32_t FramebufferBitsPerPixel() const;
	GSSize FramebufferSize(int circuit, const GSStateOptions& options) const;
	void NormalizeFramebufferRect(int circuit, bool softwareRenderer);
	void ApplyDisplayOffsets(const GSStateOptions& options, bool scanMask);
	void ApplyFramebufferOffsets(const GSStateOptions& options, bool scanMask, const GSRegDISPFB& DISPFB1, const GSRegDISPFB& DISPFB2);
};
