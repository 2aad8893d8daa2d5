/*
 * Forwards each report made while a game's fixes are applied to the on-screen messages or the
 * memory layer, keeping no state between calls.
 */
#include "core/VMManager/GameFixReporter.h"

#include "core/ImGui/OnScreenMessages.h"
#include "core/Memory/vtlb.h"

#include <utility>

void CoreGameFixReporter::ShowNotice(std::string key, std::string text, float seconds)
{
	Host::QueueKeyedOSDMessage(std::move(key), std::move(text), seconds);
}

void CoreGameFixReporter::HideNotice(std::string key)
{
	Host::DropKeyedOnScreenMessage(std::move(key));
}

void CoreGameFixReporter::RequireVirtToPhysMap()
{
	vtlb_CreateVirtToPhysMap();
}
