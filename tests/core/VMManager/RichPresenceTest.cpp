// Rich presence over the chat service's local IPC socket, against a fake service in a temporary
// XDG_RUNTIME_DIR: the handshake, the activity, hostile titles, switching off, reconnecting to a
// restarted service, a service that misbehaves, no service at all, and a game the achievements
// service knows.

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/VMManager/Presence/DiscordFrames.h"
#include "core/VMManager/Presence/RichPresenceClient.h"
#include "core/VMManager/VMManager.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "FakeDiscordServer.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <optional>

#include <string>
#include <string_view>

namespace
{
	using kvex::test::FakeDiscordServer;
	using kvex::test::LogCapture;

	// The longest wait, in milliseconds, where a test waits on the server without ticking the
	// client.
	constexpr int kWaitMs = 2000;
	// Ticks of the client per wait; each tick waits on the socket, so the loop ends on an event.
	constexpr int kMaxTicks = 200;

	// Ticks the client until the server holds a frame of the opcode.
	std::optional<FakeDiscordServer::Frame> TickUntilFrame(
		RichPresenceClient& client, FakeDiscordServer& server, std::uint32_t opcode)
	{
		for (int tick = 0; tick < kMaxTicks; tick++)
		{
			client.RunCallbacks();
			// The client connects from its own callbacks, so there may be nobody to accept yet;
			// the next tick gives it another chance.
			if (!server.HasClient() && !server.Accept(10))
				continue;
			while (std::optional<FakeDiscordServer::Frame> frame = server.Poll(10))
			{
				// Frames with other opcodes are read and dropped, so a test has to ask for frames
				// in the order in which they are sent.
				if (frame->opcode == opcode)
					return frame;
			}
		}
		return std::nullopt;
	}

	// Connects a client and completes the handshake.
	void Connect(RichPresenceClient& client, FakeDiscordServer& server)
	{
		// The client has to say hello first: it sends the protocol version and the application id,
		// and the server's ready answer completes the handshake. A fatal assertion in here leaves
		// just this helper, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
		client.Initialize(RichPresence::ApplicationId);
		const std::optional<FakeDiscordServer::Frame> handshake =
			TickUntilFrame(client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Handshake));
		ASSERT_TRUE(handshake.has_value());
		const nlohmann::json json = nlohmann::json::parse(handshake->payload);
		EXPECT_EQ(json["v"], 1);
		EXPECT_EQ(json["client_id"], std::string(RichPresence::ApplicationId));
		server.SendReady();
	}

	// Checks the envelope that each activity command shares and returns the activity inside, which
	// is null when the presence is cleared. The process id is the test's own, as the client runs
	// in this process.
	nlohmann::json ActivityOf(const FakeDiscordServer::Frame& frame)
	{
		const nlohmann::json json = nlohmann::json::parse(frame.payload);
		EXPECT_EQ(json["cmd"], "SET_ACTIVITY");
		EXPECT_EQ(json["args"]["pid"], static_cast<std::int64_t>(getpid()));
		EXPECT_TRUE(json.contains("nonce"));
		return json["args"]["activity"];
	}

	TEST(RichPresence, HandshakeThenTheActivityAsValidJsonWhateverTheTitle)
	{
		FakeDiscordServer server;
		std::unique_ptr<RichPresenceClient> client = RichPresence::CreateDiscordIpcClient();
		ASSERT_NO_FATAL_FAILURE(Connect(*client, server));

		// The prefix is valid UTF-8 but needs JSON escapes: quotes, a backslash, control
		// characters and a tab. The tail is invalid: 0xFF and 0xFE occur nowhere in UTF-8, and
		// 0xC3 opens a two-byte sequence that is cut off. Three bad bytes therefore become three
		// replacement characters.
		const std::string prefix = "Say \"hi\" \\ \x01\x1f tab\t";
		const std::string hostile = prefix + "\xff\xfe bad \xc3";
		client->Update({hostile, "In menus", "4k-olvix", "OLVIX PS2 Emulator", 1700000000});
		const auto frame = TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame));
		ASSERT_TRUE(frame.has_value());
		const nlohmann::json activity = ActivityOf(*frame);
		const std::string details = activity["details"];
		// Escaped on the way and read back as sent; each invalid byte became U+FFFD.
		EXPECT_EQ(details, prefix + "\xef\xbf\xbd\xef\xbf\xbd bad \xef\xbf\xbd");
		EXPECT_EQ(activity["state"], "In menus");
		EXPECT_EQ(activity["assets"]["large_image"], "4k-olvix");
		EXPECT_EQ(activity["assets"]["large_text"], "OLVIX PS2 Emulator");
		EXPECT_EQ(activity["timestamps"]["start"], 1700000000);

		// A ping is answered with the same payload.
		server.Send(static_cast<std::uint32_t>(DiscordIpc::Opcode::Ping), R"({"n":7})");
		const auto pong = TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Pong));
		ASSERT_TRUE(pong.has_value());
		EXPECT_EQ(pong->payload, R"({"n":7})");

		// Clearing sends a null activity.
		client->Clear();
		// Clearing travels as the same command as an update, so it arrives under the same opcode
		// and passes the same envelope checks.
		const auto cleared = TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame));
		ASSERT_TRUE(cleared.has_value());
		EXPECT_TRUE(ActivityOf(*cleared).is_null());
		client->Shutdown();
		EXPECT_TRUE(server.ClientClosed(kWaitMs));
	}

	// The client gets a single Update; the second activity frame can come only from what it kept
	// of the first.
	TEST(RichPresence, ARestartedServiceIsReachedAgainOnALaterTick)
	{
		FakeDiscordServer server;
		std::unique_ptr<RichPresenceClient> client = RichPresence::CreateDiscordIpcClient();
		ASSERT_NO_FATAL_FAILURE(Connect(*client, server));
		client->Update({"Ostravelle", "", "4k-olvix", "OLVIX PS2 Emulator", 0});
		// The first activity must have arrived before the service stops, or the later frame would
		// not prove that it was sent again.
		ASSERT_TRUE(TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame)).has_value());

		server.Stop();
		// This tick runs while nobody listens, so the client meets the broken connection before
		// the service is back.
		client->RunCallbacks();
		server.Listen();
		// The activity goes out again on the new connection, after a new handshake.
		ASSERT_TRUE(TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Handshake)).has_value());
		server.SendReady();
		const auto again = TickUntilFrame(*client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame));
		ASSERT_TRUE(again.has_value());
		EXPECT_EQ(ActivityOf(*again)["details"], "Ostravelle");
		client->Shutdown();
	}

	TEST(RichPresence, MalformedOrOversizedFramesDropTheConnection)
	{
		struct Case
		{
			const char* what;
			std::string bytes;
		};
		// A frame opens with two little-endian 32-bit numbers, the opcode and the payload length.
		// Here the opcode is 1 and the length bytes 01 00 01 00 give 65,537. No payload follows,
		// so the client has to give up on the header alone instead of waiting for the rest.
		std::string oversized(8, '\0');
		oversized[0] = 1;
		oversized[4] = 0x01;
		oversized[6] = 0x01; // 64 KiB + 1
		const Case cases[] = {
			{"unknown opcode", DiscordIpc::EncodeFrame(static_cast<DiscordIpc::Opcode>(9), "{}")},
			{"longer than 64 KiB", oversized},
			{"not JSON", DiscordIpc::EncodeFrame(DiscordIpc::Opcode::Frame, "{nope")},
			{"close", DiscordIpc::EncodeFrame(DiscordIpc::Opcode::Close, R"({"code":4000})")},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Each case ends with a dropped connection, so each gets its own server and client and
			// starts from a completed handshake.
			FakeDiscordServer server;
			std::unique_ptr<RichPresenceClient> client = RichPresence::CreateDiscordIpcClient();
			ASSERT_NO_FATAL_FAILURE(Connect(*client, server));
			server.SendRaw(c.bytes);
			bool closed = false;
			// The client reads its socket during a tick, so ticking and checking alternate until
			// the close shows.
			for (int tick = 0; tick < kMaxTicks && !closed; tick++)
			{
				client->RunCallbacks();
				closed = server.ClientClosed(10);
			}
			EXPECT_TRUE(closed);
			client->Shutdown();
		}
	}

	TEST(RichPresence, WithoutAServiceOnlyOneLogLine)
	{
		kvex::test::TempDir empty;
		// Points the client to an empty directory, where there is no socket to find.
		setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
		LogCapture log;
		std::unique_ptr<RichPresenceClient> client = RichPresence::CreateDiscordIpcClient();
		client->Initialize(RichPresence::ApplicationId);
		client->Update({"Ostravelle", "", "", "", 0});
		// Each tick may look for the service again, but the failure must be logged just once and
		// not per attempt.
		for (int tick = 0; tick < 5; tick++)
			client->RunCallbacks();
		client->Shutdown();
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 1u) << log.text();
		EXPECT_NE(lines[0].find("no IPC socket found"), std::string::npos);
	}

	TEST(RichPresence, TheVMManagerSendsTheGameAndSwitchingOffClearsAndCloses)
	{
		// The settings layer lives on this test's stack and is registered by pointer, so it is
		// taken out again at the end, before it is destroyed.
		MemorySettingsInterface base;
		Host::Internal::SetBaseSettingsLayer(&base);
		FakeDiscordServer server;
		VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0x1234});
		RichPresence::Start();
		ASSERT_TRUE(VMManager::IsRichPresenceRunning());
		RichPresenceClient& client = RichPresence::ActiveClient();
		ASSERT_TRUE(TickUntilFrame(client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Handshake)).has_value());
		server.SendReady();
		// The server has answered ready by now, so the next activity frame can be awaited straight
		// away.
		VMManager::UpdateRichPresence(true);
		const auto frame = TickUntilFrame(client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame));
		ASSERT_TRUE(frame.has_value());
		const nlohmann::json activity = ActivityOf(*frame);
		EXPECT_EQ(activity["details"], "Ostravelle");
		EXPECT_EQ(activity["assets"]["large_image"], "4k-olvix");
		EXPECT_EQ(activity["assets"]["large_text"], "OLVIX PS2 Emulator");
		// The start time is not fixed by the test, so it is checked only for being set.
		EXPECT_GT(activity["timestamps"]["start"].get<std::int64_t>(), 0);

		// The client is not ticked after this call, so Stop itself has to send the null activity
		// and close the socket. The polls below only read what it left behind.
		RichPresence::Stop();
		EXPECT_FALSE(VMManager::IsRichPresenceRunning());
		const auto cleared = server.Poll(kWaitMs);
		ASSERT_TRUE(cleared.has_value());
		EXPECT_TRUE(ActivityOf(*cleared).is_null());
		EXPECT_TRUE(server.ClientClosed(kWaitMs));
		VMManager::SetGameInfoForTest({});
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}

	TEST(RichPresence, AGameOfTheAchievementsServiceShowsItsBadgeAndItsTextCutTo128)
	{
		using kvex::test::FakeAchievementsClient;
		kvex::test::AchievementsFrontRig rig;
		// Every request of the fake achievements client (login, game load, the badge) succeeds.
		kvex::test::LocalHttpServer http([](const kvex::test::HttpRequestSeen& request, kvex::test::HttpConnection& connection) {
			// The body repeats the requested path, so that different requests get different
			// content.
			connection.Respond(kvex::test::HttpResponse(200, "image/png", "PNG:" + request.target));
		});
		FakeAchievementsClient::ResetScript();
		kvex::test::FakeAchievementsScript& script = FakeAchievementsClient::Script();
		// The game's badge is given as a path; with this host in front it becomes the full address
		// that is expected further down.
		script.default_host = http.Url("");
		script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 0, 0, 0});
		kvex::test::FakeAchievementsScript::Game game;
		game.id = 77;
		game.title = "Ostravelle";
		game.badge_url = "/Images/1234.png";
		game.achievements.push_back({1, "First Steps", "Walk", "5001", 5, AchievementsClient::ACHIEVEMENT_CATEGORY_CORE,
			AchievementsClient::ACHIEVEMENT_STATE_ACTIVE, ""});
		// One character over what the service shows: cut to 125 and the suffix.
		const std::string text = std::string(100, 'a') + std::string(29, 'b');
		// The text is 100 a's and 29 b's. Cut to 125 characters it keeps 25 of the b's, and three
		// dots bring it to 128.
		ASSERT_EQ(text.size(), 129u);
		game.rich_presence = text;
		// The fake has to be in place before Achievements::Initialize, which creates the client.
		Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);

		FakeDiscordServer server;
		RichPresence::Start();
		RichPresenceClient& client = RichPresence::ActiveClient();
		ASSERT_TRUE(TickUntilFrame(client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Handshake)).has_value());
		server.SendReady();

		ASSERT_TRUE(Achievements::Initialize());
		Error error;
		ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error)) << error.GetDescription();
		// The scripted game is filed under the value RunGameElf returns, and this must happen
		// before the game change starts the lookup. The load finishes later, so the test pumps
		// until it is reported.
		script.games[rig.RunGameElf("GAME.ELF")] = game;
		Achievements::OnGameChanged(0x1234, 0x5678);
		ASSERT_TRUE(kvex::test::PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
		const std::string badge = [] {
			// The game's state is read under the achievements lock; the lambda's scope releases it
			// before the frame loop below.
			const auto lock = Achievements::AcquireLock();
			return Achievements::GameBadgeUrl();
		}();
		EXPECT_EQ(badge, http.Url("/Images/1234.png"));

		// The front reads the game's text on a frame and hands it to the presence when it changed.
		std::optional<nlohmann::json> activity;
		// The loop polls without waiting, so a deadline bounds it instead of a count of ticks.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!activity && std::chrono::steady_clock::now() < deadline)
		{
			Achievements::ProcessFrame();
			client.RunCallbacks();
			while (std::optional<FakeDiscordServer::Frame> sent = server.Poll(0))
			{
				if (sent->opcode != static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame))
					continue;
				nlohmann::json candidate = ActivityOf(*sent);
				// Activities sent before the game's text was known have no state or an empty one
				// and are passed over.
				if (candidate.is_object() && candidate.contains("state") && candidate["state"] != "")
					activity = std::move(candidate);
			}
		}
		ASSERT_TRUE(activity.has_value());
		EXPECT_EQ((*activity)["state"], text.substr(0, 125) + "...");
		EXPECT_EQ((*activity)["assets"]["large_image"], badge);
		EXPECT_EQ((*activity)["assets"]["large_text"], "Ostravelle");

		// Without a loaded game the presence is the program's own again.
		{
			// The state is dropped under the lock, which is released before the presence is
			// updated.
			const auto lock = Achievements::AcquireLock();
			Achievements::DropGameState();
		}
		VMManager::UpdateRichPresence(false);
		const auto plain = TickUntilFrame(client, server, static_cast<std::uint32_t>(DiscordIpc::Opcode::Frame));
		ASSERT_TRUE(plain.has_value());
		const nlohmann::json own = ActivityOf(*plain);
		EXPECT_EQ(own["assets"]["large_image"], "4k-olvix");
		EXPECT_EQ(own["assets"]["large_text"], "OLVIX PS2 Emulator");
		// A state that is absent and one that is empty both count as no text.
		EXPECT_FALSE(own.contains("state") && own["state"] != "") << own.dump();

		// The presence stops first, while the achievements it takes its text from still exist; the
		// fake's maker is removed once the client it made has been shut down.
		RichPresence::Stop();
		Achievements::Shutdown(false);
		Achievements::SetClientMakerForTest(nullptr);
	}
} // namespace
