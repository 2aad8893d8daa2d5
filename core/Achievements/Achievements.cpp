#include "core/Achievements/Achievements.h"

namespace
{
	bool s_paused = false;
} // namespace

void Achievements::NotifyPaused(bool paused)
{
	s_paused = paused;
}

bool Achievements::IsPausedForTest()
{
	return s_paused;
}
