#include "core/Achievements/AchievementsClient.h"
#include "core/Achievements/RcheevosAchievementsClient.h"

AchievementsClientMaker Achievements::DefaultClientMaker()
{
	return &RcheevosAchievementsClient::Create;
}
