#pragma once

#include "core/Achievements/AchievementsClient.h"

// The client of a build that has no way to reach the service: making it always fails, so an
// enabled front reports that it cannot use achievements and stays without a client.
namespace UnavailableAchievementsClient
{
	std::unique_ptr<AchievementsClient> Create(
		AchievementsClient::ReadMemoryFunc read_memory, AchievementsClient::ServerCallFunc server_call);
} // namespace UnavailableAchievementsClient
