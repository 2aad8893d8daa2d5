// The achievements front with the client the library makes (over rcheevos) against the service
// fake on 127.0.0.1: logins store their keys, games load by the front's own hash.

#include "core/Achievements/Achievements.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/INISettingsInterface.h"
#include "core/VMManager/VMManager.h"

#include "AchievementsFrontRig.h"
#include "LogCapture.h"
#include "RcheevosServiceFake.h"

#include <gtest/gtest.h>

namespace
{
	using kvex::test::AchievementsFrontRig;
	using kvex::test::LogCapture;
	using kvex::test::PumpAchievementsUntil;
	using kvex::test::RcheevosServiceFake;

	// Calls the Achievements functions as the program does and checks what a login stores and
	// which hash a game load asks the service for. The fixture's rig supplies the base settings
	// and a separate credentials store, and SetUp points the Host setting at the fake before
	// anything connects. Loads and token logins finish later, so the tests pump until the expected
	// state or log line appears. The state behind these functions is global, which is why each
	// test ends with a shutdown.
	std::string Text(const SettingsInterface& si, const char* key)
	{
		std::string value;
		si.LookupStringValue("Achievements", key, &value);
		return value;
	}

	class RcheevosFront : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_base.SetStringValue("Achievements", "Host", m_service.Host().c_str());
			// The library's own client, not a test one.
			Achievements::SetClientMakerForTest(nullptr);

			// No hash is registered here, so a game stays unknown until a test adds its hash to
			// game_ids.
			m_service.game_id = 7;
			m_service.achievements = {{1, 5, 3, "First", "0xH0010=1", "00001"}};
		}

		void TearDown() override
		{
			Achievements::Shutdown(false);
		}

		std::string RunGameElf(const std::string& name) { return m_rig.RunGameElf(name); }

		AchievementsFrontRig m_rig;
		// This and m_credentials are references into m_rig, which must stay declared before them.
		MemorySettingsInterface& m_base = m_rig.base;
		std::unique_ptr<INISettingsInterface>& m_credentials = m_rig.credentials;
		RcheevosServiceFake m_service;
	};
} // namespace

TEST_F(RcheevosFront, PasswordAndTokenLoginsStoreTheirKeysAndAWrongPasswordGivesTheServiceText)
{
	Error wrong;
	EXPECT_FALSE(Achievements::LoginWithPassword("player", "nope", &wrong));
	EXPECT_EQ(wrong.GetDescription(), "Invalid credentials: Invalid User/Password combination. Please try again");
	// A refused login must leave no trace in the settings.
	EXPECT_FALSE(m_base.HasValue("Achievements", "Username"));

	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("player", "secret", &error)) << error.GetDescription();
	EXPECT_EQ(Text(m_base, "Username"), "player");
	EXPECT_FALSE(Text(m_base, "LoginTimestamp").empty());
	// The token goes to the credentials store alone; the base settings get just the name and the
	// time of the login.
	EXPECT_FALSE(m_base.HasValue("Achievements", "Token"));
	EXPECT_EQ(Text(*m_credentials, "Token"), "tok123");

	// A fresh start logs in with the stored token.
	Achievements::Shutdown(false);
	ASSERT_TRUE(Achievements::Initialize());
	// Initialize returns before the login is answered, so the user name has to be waited for.
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::LoggedInUserName() != nullptr; }));
	const auto logins = m_service.CallsOf("login");
	ASSERT_FALSE(logins.empty());
	// The last recorded login is the one from the restart: it has the token and no password field.
	EXPECT_EQ(logins.back().fields.at("t"), "tok123");
	EXPECT_EQ(logins.back().fields.count("p"), 0u);
}

TEST_F(RcheevosFront, GamesLoadByTheFrontsHashAndUnknownOnesAreLogged)
{
	ASSERT_TRUE(Achievements::Initialize());
	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("player", "secret", &error)) << error.GetDescription();

	// Set up before the game changes, so the message about the unknown game cannot be missed.
	LogCapture log;
	RunGameElf("UNKNOWN.ELF");
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([&] { return log.contains("Achievements: Unknown game '"); })) << log.text();
	EXPECT_FALSE(Achievements::GameLoaded());

	const std::string hash = RunGameElf("GAME.ELF");
	// Must be registered before OnGameChanged, which sets off the lookup by hash.
	m_service.game_ids[hash] = 7;
	// The second number differs from the first call, so this is a change to another game.
	Achievements::OnGameChanged(0x1234, 0x9abc);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); })) << log.text();
	EXPECT_EQ(Achievements::LoadedGameId(), 7u);
	EXPECT_EQ(Achievements::GameTitle(), "Test Game");
	EXPECT_TRUE(Achievements::GameHasAchievements());
	// The request must carry the very hash the rig gave for this ELF.
	EXPECT_EQ(m_service.CallsOf("gameid").back().fields.at("m"), hash);
}
