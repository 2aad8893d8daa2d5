#include "core/Achievements/Achievements.h"

namespace
{
	bool s_paused = false;
	bool s_hardcore = false;
} // namespace

void Achievements::NotifyPaused(bool paused)
{
	s_paused = paused;
}

bool Achievements::IsPausedForTest()
{
	return s_paused;
}

bool Achievements::HardcoreActive()
{
	return s_hardcore;
}

void Achievements::SetHardcoreActiveForTest(bool active)
{
	s_hardcore = active;
}

void Achievements::ApplySettingsChange(const OlvixConfig::AchievementModeOptions&)
{
}
