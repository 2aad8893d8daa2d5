/*
 * Ignores both callbacks and returns a null client to each caller.
 */
#include "core/Achievements/UnavailableAchievementsClient.h"

std::unique_ptr<AchievementsClient> UnavailableAchievementsClient::Create(
	AchievementsClient::ReadMemoryFunc, AchievementsClient::ServerCallFunc)
{
	return {};
}
