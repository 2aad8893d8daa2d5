#include "core/VMManager/VMManager.h"

void VMManager::SelectCpuProviders()
{
}

void VMManager::WarnIfPadUnbound()
{
}

void VMManager::PrecacheDisc()
{
}
