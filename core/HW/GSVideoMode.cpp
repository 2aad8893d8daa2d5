#include "core/HW/GSVideoMode.h"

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
