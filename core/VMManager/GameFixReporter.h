#pragma once

#include "core/Config/GameDatabase.h"

#include <string>

// How the core carries out what applying a game's fixes reports: notices become keyed on-screen
// messages, and the virtual-to-physical table is built when a fix asks for it. The VM manager
// and the library front apply the game database with it.
class CoreGameFixReporter final : public GameDatabase::FixReporter
{
public:
	void ShowNotice(std::string key, std::string text, float seconds) override;
	void HideNotice(std::string key) override;
	void RequireVirtToPhysMap() override;
};
