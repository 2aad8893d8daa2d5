/*
 * Chooses the unavailable client as the one made by default.
 */
#include "core/Achievements/AchievementsClient.h"
#include "core/Achievements/UnavailableAchievementsClient.h"

AchievementsClientMaker Achievements::DefaultClientMaker()
{
	return &UnavailableAchievementsClient::Create;
}
