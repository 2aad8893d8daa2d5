#pragma once

#include <cstdint>

// The GS video mode that the guest's SetGsCrt system call selects: 0 not set yet, 1 not
// recognised, 2 NTSC, 3 PAL, 4 VESA, 5 SDTV 480p, 6 SDTV 576p, 7 HDTV 720p, 8 HDTV 1080i,
// 9 HDTV 1080p, 10 DVD NTSC, 11 DVD PAL. So far the mode is only stored; the video timing that
// follows from it is not built yet.
enum class GSVideoMode : std::uint32_t
{
	Uninitialized = 0,
	Unknown = 1,
	NTSC = 2,
	PAL = 3,
	VESA = 4,
	SDTV_480P = 5,
	SDTV_576P = 6,
	HDTV_720P = 7,
	HDTV_1080I = 8,
	HDTV_1080P = 9,
	DVD_NTSC = 10,
	DVD_PAL = 11,
};

void SetGSVideoMode(GSVideoMode mode);
GSVideoMode GetGSVideoMode();

// The refresh rate in Hz of the current video mode. Until the EE counters keep the video
// timing, the NTSC rate the console's clock gives (59.94).
double GetVideoModeRefreshRate();
// The name of the current mode: "NTSC", "PAL", ... "DVD PAL"; "Unknown" for 0, 1 and any other
// value.
const char* GetVideoModeName();
// "Progressive", "Interlaced (Frame)" or "Interlaced (Field)" from SMODE1, SYNCV and SMODE2 of the
// EE-side privileged registers. Until those registers are kept on the EE side the output counts as
// progressive.
const char* GetInterlaceModeText();
