// The achievements front with the client the library makes (over rcheevos) against the service
// fake on 127.0.0.1: logins store their keys, games load by the front's own hash.

#include "core/Achievements/Achievements.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopHostFs.h"
#include "core/VMManager/VMManager.h"

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "RcheevosServiceFake.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

namespace
{
	using kvex::test::LogCapture;
	using kvex::test::RcheevosServiceFake;
	using kvex::test::TempDir;

	std::string Text(const SettingsInterface& si, const char* key)
	{
		std::string value;
		si.LookupStringValue("Achievements", key, &value);
		return value;
	}

	template <typename F>
	bool PumpUntil(F condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			Achievements::ServiceWhileIdle();
			std::this_thread::yield();
		}
		return true;
	}

	class RcheevosFront : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = CurrentConfig;
			m_saved_cache = DataFolders::Cache;
			m_saved_resources = DataFolders::Resources;
			DataFolders::Cache = m_dir.file("cache");
			DataFolders::Resources = m_dir.file("resources");
			ASSERT_TRUE(FileSystem::MakeDirectoryTree(DataFolders::Cache, true));
			m_credentials = std::make_unique<INISettingsInterface>(m_dir.file("credentials.ini"));
			Host::Internal::SetBaseSettingsLayer(&m_base);
			Host::LayeredSettings().SetLayer(SettingsLayer::Credentials, m_credentials.get());
			m_base.SetStringValue("Achievements", "Host", m_service.Host().c_str());
			CurrentConfig.Achievements = OlvixConfig::AchievementModeOptions();
			CurrentConfig.Achievements.Enabled = true;
			// The library's own client, not a test one.
			Achievements::SetClientMakerForTest(nullptr);
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};

			m_service.game_id = 7;
			m_service.achievements = {{1, 5, 3, "First", "0xH0010=1", "00001"}};
		}

		void TearDown() override
		{
			Achievements::Shutdown(false);
			Host::LayeredSettings().SetLayer(SettingsLayer::Credentials, nullptr);
			Host::Internal::SetBaseSettingsLayer(nullptr);
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};
			VMManager::SetGameInfoForTest({});
			ClearHleHostRootPath();
			CurrentConfig = m_saved;
			DataFolders::Cache = m_saved_cache;
			DataFolders::Resources = m_saved_resources;
		}

		// A running game ELF on the host; returns the hash the front computes for it.
		std::string RunGameElf(const std::string& name)
		{
			const std::string elf = kvex::test::ElfBuilder().Entry(0x100000).Body(std::string(300, 'x') + name).Build();
			const std::string path = m_dir.file(name);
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

		TempDir m_dir;
		MemorySettingsInterface m_base;
		std::unique_ptr<INISettingsInterface> m_credentials;
		RcheevosServiceFake m_service;
		OlvixConfig m_saved;
		std::string m_saved_cache;
		std::string m_saved_resources;
	};
} // namespace

TEST_F(RcheevosFront, PasswordAndTokenLoginsStoreTheirKeysAndAWrongPasswordGivesTheServiceText)
{
	Error wrong;
	EXPECT_FALSE(Achievements::LoginWithPassword("player", "nope", &wrong));
	EXPECT_EQ(wrong.GetDescription(), "Invalid credentials: Invalid User/Password combination. Please try again");
	EXPECT_FALSE(m_base.HasValue("Achievements", "Username"));

	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("player", "secret", &error)) << error.GetDescription();
	EXPECT_EQ(Text(m_base, "Username"), "player");
	EXPECT_FALSE(Text(m_base, "LoginTimestamp").empty());
	EXPECT_FALSE(m_base.HasValue("Achievements", "Token"));
	EXPECT_EQ(Text(*m_credentials, "Token"), "tok123");

	// A fresh start logs in with the stored token.
	Achievements::Shutdown(false);
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(PumpUntil([] { return Achievements::LoggedInUserName() != nullptr; }));
	const auto logins = m_service.CallsOf("login");
	ASSERT_FALSE(logins.empty());
	EXPECT_EQ(logins.back().fields.at("t"), "tok123");
	EXPECT_EQ(logins.back().fields.count("p"), 0u);
}

TEST_F(RcheevosFront, GamesLoadByTheFrontsHashAndUnknownOnesAreLogged)
{
	ASSERT_TRUE(Achievements::Initialize());
	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("player", "secret", &error)) << error.GetDescription();

	LogCapture log;
	RunGameElf("UNKNOWN.ELF");
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpUntil([&] { return log.contains("Achievements: Unknown game '"); })) << log.text();
	EXPECT_FALSE(Achievements::GameLoaded());

	const std::string hash = RunGameElf("GAME.ELF");
	m_service.game_ids[hash] = 7;
	Achievements::OnGameChanged(0x1234, 0x9abc);
	ASSERT_TRUE(PumpUntil([] { return Achievements::GameLoaded(); })) << log.text();
	EXPECT_EQ(Achievements::LoadedGameId(), 7u);
	EXPECT_EQ(Achievements::GameTitle(), "Test Game");
	EXPECT_TRUE(Achievements::GameHasAchievements());
	EXPECT_EQ(m_service.CallsOf("gameid").back().fields.at("m"), hash);
}
