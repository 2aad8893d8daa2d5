#pragma once

#include <cstdint>

// The GS video mode that the guest's SetGsCrt system call selects: 0 not set yet, 1 not
// recognised, 2 NTSC, 3 PAL, 4 VESA, 5 SDTV 480p, 6 SDTV 576p, 7 HDTV 720p, 8 HDTV 1080i,
// 9 HDTV 1080p, 10 DVD NTSC, 11 DVD PAL.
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

// Stores the mode and retimes the video.
void SetGSVideoMode(GSVideoMode mode);
// Stores the mode only: the hardware reset and a loaded save state retime the video themselves.
void RestoreGSVideoMode(GSVideoMode mode);
GSVideoMode GetGSVideoMode();

// The vertical (field) rate in Hz of the current video mode, from the configured NTSC and PAL
// rates; progressive NTSC and PAL output runs slightly faster than interlaced.
double GetVideoModeRefreshRate();
// The name of the current mode: "NTSC", "PAL", ... "DVD PAL"; "Unknown" for 0, 1 and any other
// value.
const char* GetVideoModeName();
// Whether the GS output is progressive, from SMODE1 and SYNCV of the EE-side privileged registers.
bool IsGSOutputProgressive();
// "Progressive", "Interlaced (Frame)" or "Interlaced (Field)" from SMODE1, SYNCV and SMODE2 of the
// EE-side privileged registers.
const char* GetInterlaceModeText();
