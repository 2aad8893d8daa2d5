/*
 * Holds the current GS video mode and derives the field rate, the mode's name and the interlace
 * text from it and from SMODE1, SMODE2 and SYNCV on the EE side. SetGSVideoMode stores the mode
 * and then retimes the video, while RestoreGSVideoMode only stores it and leaves the retiming to
 * its caller. Progressive or interlaced is worked out from the registers at each call and is not
 * kept.
 */
#include "core/HW/GSVideoMode.h"

#include "core/Config/OlvixConfig.h"
#include "core/HW/EECounters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/VMManager/VMManager.h"

#include <array>

namespace
{
	// Indexed by the numeric GSVideoMode value, so the order must match the enum: entry 2 is NTSC,
	// entry 11 is DVD PAL.
	constexpr std::array<const char*, 12> kVideoModeNames = {"Unknown", "Unknown", "NTSC", "PAL", "VESA", "SDTV 480p",
		"SDTV 576p", "HDTV 720p", "HDTV 1080i", "HDTV 1080p", "DVD NTSC", "DVD PAL"};

	// The field rate the console's clock gives NTSC, as the single-precision value it is stored as.
	constexpr float NtscFieldRate = 59.94f;
	// Progressive output shortens each field by these rates.
	constexpr float NtscProgressiveLoss = 0.11f;
	constexpr float PalProgressiveLoss = 0.24f;

	GSVideoMode s_videoMode = GSVideoMode::Uninitialized;
} // namespace

void SetGSVideoMode(GSVideoMode mode)
{
	s_videoMode = mode;
	UpdateVSyncRate(false);
}

void RestoreGSVideoMode(GSVideoMode mode)
{
	s_videoMode = mode;
}

GSVideoMode GetGSVideoMode()
{
	return s_videoMode;
}

double GetVideoModeRefreshRate()
{
	const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;
	switch (s_videoMode)
	{
		case GSVideoMode::Uninitialized:
			// Until a mode has been set, the disc's region decides.
			return VMManager::GetDiscRegion() == "PAL" ? 50.0 : static_cast<double>(NtscFieldRate);
		case GSVideoMode::NTSC:
		case GSVideoMode::DVD_NTSC:
			return IsGSOutputProgressive() ? gs.FramerateNTSC - NtscProgressiveLoss : gs.FramerateNTSC;
		case GSVideoMode::PAL:
		case GSVideoMode::DVD_PAL:
			return IsGSOutputProgressive() ? gs.FrameratePAL - PalProgressiveLoss : gs.FrameratePAL;
		case GSVideoMode::VESA:
		case GSVideoMode::SDTV_576P:
		case GSVideoMode::HDTV_720P:
		case GSVideoMode::HDTV_1080I:
		case GSVideoMode::HDTV_1080P:
			return 60.0;
		default:
			// Unknown, SDTV 480p and values outside the enum land here.
			return static_cast<double>(NtscFieldRate);
	}
}

const char* GetVideoModeName()
{
	const auto mode = static_cast<std::uint32_t>(s_videoMode);
	// RestoreGSVideoMode stores whatever it is given, so an out-of-range value must not index the
	// table.
	return mode < kVideoModeNames.size() ? kVideoModeNames[mode] : "Unknown";
}

bool IsGSOutputProgressive()
{
	// Interlaced: a colour mode is set (CMOD) and the vertical front porch is odd.
	const bool interlaced = EEGSPrivRegs.SMODE1.value.CMOD != 0 && (EEGSPrivRegs.SYNCV.value.VFP0) != 0;
	return !interlaced;
}

const char* GetInterlaceModeText()
{
	if (IsGSOutputProgressive())
		return "Progressive";
	return EEGSPrivRegs.SMODE2.value.FFMD ? "Interlaced (Frame)" : "Interlaced (Field)";
}
