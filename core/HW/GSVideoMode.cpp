#include "core/HW/GSVideoMode.h"

#include "core/VMManager/VMManager.h"
#include <array>

namespace
{
	constexpr std::array<const char*, 12> kVideoModeNames = {"Unknown", "Unknown", "NTSC", "PAL", "VESA", "SDTV 480p",
		"SDTV 576p", "HDTV 720p", "HDTV 1080i", "HDTV 1080p", "DVD NTSC", "DVD PAL"};

	GSVideoMode s_videoMode = GSVideoMode::Uninitialized;
} // namespace

void SetGSVideoMode(GSVideoMode mode)
{
	s_videoMode = mode;
}

GSVideoMode GetGSVideoMode()
{
	return s_videoMode;
}

double GetVideoModeRefreshRate()
{
	return VMManager::GuestFrameRate();
}

const char* GetVideoModeName()
{
	const auto mode = static_cast<std::uint32_t>(s_videoMode);
	return mode < kVideoModeNames.size() ? kVideoModeNames[mode] : "Unknown";
}

const char* GetInterlaceModeText()
{
	return "Progressive";
}
