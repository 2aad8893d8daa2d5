// The achievements and leaderboards windows and the indicator overlay draw nothing yet, and
// their lists are always ready and empty. These bodies stand in until the achievements windows
// (core/Achievements/, their owner) replace this file; the full-screen front end already calls
// them where they belong.
#include "core/Achievements/Achievements.h"

bool Achievements::BuildAchievementList()
{
	return true;
}

bool Achievements::BuildLeaderboardList()
{
	return true;
}

void Achievements::RenderAchievementsWindow()
{
}

void Achievements::RenderLeaderboardsWindow()
{
}

void Achievements::RenderIndicatorOverlay()
{
}
