#include "core/HW/GSVideoMode.h"

#include "core/VMManager/VMManager.h"

namespace
{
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
