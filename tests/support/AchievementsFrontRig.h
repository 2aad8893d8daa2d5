#pragma once

#include "common/MemorySettingsInterface.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/OlvixConfig.h"

#include "TempDir.h"

#include <functional>
#include <memory>
#include <string>

namespace kvex::test
{
	// What the achievements front needs around it in a test: the cache and resources folders in a
	// temporary folder, a memory base layer and a credentials file as the settings, achievements
	// switched on, no machine. The destructor restores all of it; shut the front down first.
	class AchievementsFrontRig
	{
	public:
		AchievementsFrontRig();
		~AchievementsFrontRig();

		AchievementsFrontRig(const AchievementsFrontRig&) = delete;
		AchievementsFrontRig& operator=(const AchievementsFrontRig&) = delete;

		// Writes a game ELF of this name to the host and lets the machine run it (through the
		// "host:" device); returns the hash the front computes for it.
		std::string RunGameElf(const std::string& name);

		TempDir dir;
		MemorySettingsInterface base;
		std::unique_ptr<INISettingsInterface> credentials;

	private:
		OlvixConfig m_savedConfig;
		std::string m_savedCache;
		std::string m_savedResources;
	};

	// Services the front while idle until the condition holds; false after 10 seconds.
	bool PumpAchievementsUntil(const std::function<bool()>& condition);
} // namespace kvex::test
