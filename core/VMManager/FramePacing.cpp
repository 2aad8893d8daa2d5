#include "core/VMManager/VMManager.h"

namespace
{
	VMManager::LimiterModeType s_limiterMode = VMManager::LimiterModeType::Nominal;
} // namespace

VMManager::LimiterModeType VMManager::LimiterMode()
{
	return s_limiterMode;
}

void VMManager::SwitchLimiterMode(LimiterModeType mode)
{
	if (mode == s_limiterMode)
		return;
	s_limiterMode = mode;
	UpdateFramePacing();
}

float VMManager::TargetSpeedForLimiter()
{
	return TargetSpeed();
}

bool VMManager::IsSyncedToHostRefresh()
{
	return IsTargetSpeedSyncedToHost();
}

void VMManager::StepOneFrame(std::uint32_t)
{
}
