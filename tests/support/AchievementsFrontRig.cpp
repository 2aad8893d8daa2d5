/*
 * Swaps the process-wide settings, folders and machine state the achievements code reads for
 * temporary ones, then puts a game that looks booted in place. The constructor saves the old
 * configuration and folders before changing them, RunGameElf fakes the running game, and
 * PumpAchievementsUntil drives the front until a condition holds. What it changes is global, so
 * only one rig should live at a time.
 */
#include "AchievementsFrontRig.h"

#include "common/FileSystem.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/IOP/IopHostFs.h"
#include "core/VMManager/VMManager.h"

#include "ElfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

namespace kvex::test
{
	AchievementsFrontRig::AchievementsFrontRig()
		: m_savedConfig(CurrentConfig)
		, m_savedCache(DataFolders::Cache)
		, m_savedResources(DataFolders::Resources)
	{
		DataFolders::Cache = dir.file("cache");
		DataFolders::Resources = dir.file("resources");
		EXPECT_TRUE(FileSystem::MakeDirectoryTree(DataFolders::Cache, true));
		credentials = std::make_unique<INISettingsInterface>(dir.file("credentials.ini"));
		Host::Internal::SetBaseSettingsLayer(&base);
		Host::LayeredSettings().SetLayer(SettingsLayer::Credentials, credentials.get());
		CurrentConfig.Achievements = OlvixConfig::AchievementModeOptions();
		CurrentConfig.Achievements.Enabled = true;
		VMManager::RunStateForTest() = {};
		VMManager::BootStateForTest() = {};
	}

	AchievementsFrontRig::~AchievementsFrontRig()
	{
		// The layers point into this rig's members, so they are detached here, before the members
		// are destroyed.
		Host::LayeredSettings().SetLayer(SettingsLayer::Credentials, nullptr);
		Host::Internal::SetBaseSettingsLayer(nullptr);
		VMManager::RunStateForTest() = {};
		VMManager::BootStateForTest() = {};
		VMManager::SetGameInfoForTest({});
		ClearHleHostRootPath();
		CurrentConfig = m_savedConfig;
		DataFolders::Cache = m_savedCache;
		// A test that set the resources back itself may still have the texture loader reading them.
		if (DataFolders::Resources != m_savedResources)
			DataFolders::Resources = m_savedResources;
	}

	std::string AchievementsFrontRig::RunGameElf(const std::string& name)
	{
		// The name ends the body, so games of different names differ in their bytes too.
		const std::string elf = ElfBuilder().Entry(0x100000).Body(std::string(300, 'x') + name).Build();
		const std::string path = dir.file(name);
		EXPECT_TRUE(FileSystem::WriteWholeFile(path, elf.data(), elf.size()));
		SetHleHostRootPath(path);
		CurrentConfig.HostFs = true;
		VMManager::GameInfo info{};
		info.crc = 0x1234;
		info.active_crc = 0x5678;
		info.active_elf_path = "host:" + path;
		VMManager::SetGameInfoForTest(info);
		VMManager::BootStateForTest().game_elf_started = true;
		VMManager::RunStateForTest().state = VMState::Running;
		return Achievements::ComputeGameHash(name, std::span(reinterpret_cast<const std::uint8_t*>(elf.data()), elf.size()));
	}

	bool PumpAchievementsUntil(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!condition())
		{
			// The deadline is looked at only after the condition failed: a condition that already
			// holds returns true without any servicing, and the last servicing is still followed
			// by a check.
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			Achievements::ServiceWhileIdle();
			std::this_thread::yield();
		}
		return true;
	}
} // namespace kvex::test
