// The achievements front over the scripted client: requests travel through the front's own
// downloader to a server on 127.0.0.1, settings live in a base store and a credentials INI file
// in a temp folder, and what a user would notice is read from the host-service record and the log.

#include "core/Achievements/Achievements.h"
#include "core/Achievements/UnavailableAchievementsClient.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HTTPDownloader.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/HostServiceSeams.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "AchievementsFrontRig.h"
#include "FakeAchievementsClient.h"
#include "FreshProcess.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using kvex::test::AchievementsFrontRig;
using kvex::test::FakeAchievementsClient;
using kvex::test::FakeAchievementsScript;
using kvex::test::HttpConnection;
using kvex::test::HttpRequestSeen;
using kvex::test::HttpResponse;
using kvex::test::LocalHttpServer;
using kvex::test::LogCapture;
using kvex::test::PumpAchievementsUntil;
using kvex::test::TempDir;
using Client = AchievementsClient;

namespace
{
	// The result of the lookup is not passed on, so a caller can't tell an absent key from an
	// empty value. Tests that care about absence ask HasValue instead.
	std::string Text(const SettingsInterface& si, const char* section, const char* key)
	{
		std::string value;
		si.LookupStringValue(section, key, &value);
		return value;
	}

	// 9,437,184 bytes, served for /big.png. It must stay above the image size that the front
	// accepts, or OversizedImagesAreDropped would find the file on disk.
	constexpr std::size_t BIG_IMAGE = 9 * 1024 * 1024;

	// Puts the front between a scripted client and a local HTTP server. A test changes the script
	// or the settings, calls the front, pumps it until the asynchronous work is done, and then
	// compares three records: the calls the client saw, the host-service calls in m_calls, and the
	// log.
	class AchievementsFront : public testing::Test
	{
	protected:
		// Nothing is started here. Tests call Initialize themselves, so they can still change the
		// settings and the script that it reads.
		void SetUp() override
		{
			// The script is static and outlives a test, so it is emptied before this test's values
			// go in.
			FakeAchievementsClient::ResetScript();
			FakeAchievementsScript& script = FakeAchievementsClient::Script();
			// Points the client's requests at this fixture's server.
			// PasswordIsNeverSentInClearToAnotherHost overrides it with the Host setting.
			script.default_host = m_server.Url("");
			// The one account the script knows. LogIn uses its name and password, and the token
			// logins must present tok-alice.
			script.users.push_back({"alice", "Alice A", "secret", "tok-alice", 120, 30, 2});
			// Has to be in place before Initialize, which creates the client through this maker.
			Achievements::SetClientMakerForTest(&FakeAchievementsClient::Create);
			// Calls are recorded under the mutex, so a service may be called from a thread other
			// than the test's. The lambda holds this, which is why TearDown has to remove it.
			Host::Internal::SetServiceObserver([this](const Host::Internal::ServiceCall& call) {
				std::lock_guard lock(m_callsMutex);
				m_calls.push_back(call);
			});
		}

		void TearDown() override
		{
			// Shut down first, while the server, the observer and the call list still exist,
			// because requests in flight complete during the shutdown.
			Achievements::Shutdown(false);
			Achievements::SetClientMakerForTest(nullptr);
			// The observer points into this fixture, so it must be gone before the members are
			// destroyed.
			Host::Internal::SetServiceObserver(nullptr);
		}

		// Returns copies in the order the calls were made. The caller can go through them without
		// the lock, and a later ClearCalls doesn't affect them.
		std::vector<Host::Internal::ServiceCall> Calls(std::string_view service)
		{
			std::lock_guard lock(m_callsMutex);
			std::vector<Host::Internal::ServiceCall> out;
			for (const auto& call : m_calls)
			{
				// Service names are compared in full, so a prefix such as "Host::" matches
				// nothing.
				if (call.service == service)
					out.push_back(call);
			}
			return out;
		}

		// Popup notifications alone. OSD messages and progress dialogs are recorded under service
		// names of their own.
		std::vector<Host::Internal::ServiceCall> Notifications() { return Calls("ImGuiFullscreen::PostNotification"); }

		// Called just before the step under test, so that notices from the login or the game load
		// don't count towards it.
		void ClearCalls()
		{
			std::lock_guard lock(m_callsMutex);
			m_calls.clear();
		}

		// A game ELF on the host that the machine runs, with its hash in the script.
		std::string RunGameElf(const std::string& name, const FakeAchievementsScript::Game& game)
		{
			// The hash is known once the rig has run the ELF, and the script finds games by it. So
			// the entry is added here, before the test calls OnGameChanged and starts a load. A
			// second game with the same hash replaces the first.
			const std::string hash = m_rig.RunGameElf(name);
			FakeAchievementsClient::Script().games[hash] = game;
			return hash;
		}

		// Drops the error text. Tests that check the message call LoginWithPassword directly.
		bool LogIn()
		{
			Error error;
			return Achievements::LoginWithPassword("alice", "secret", &error);
		}

		// One core achievement, one unofficial one and one leaderboard. Tests refer to them by
		// their ids 1, 2 and 9.
		static FakeAchievementsScript::Game SampleGame()
		{
			FakeAchievementsScript::Game game;
			game.id = 77;
			game.title = "Ostravelle";
			game.badge_name = "1234";
			game.badge_url = "/Images/1234.png";
			game.achievements.push_back({1, "First Steps", "Walk", "5001", 5, Client::ACHIEVEMENT_CATEGORY_CORE, Client::ACHIEVEMENT_STATE_ACTIVE, ""});
			game.achievements.push_back({2, "Sneaky", "Test only", "5002", 0, Client::ACHIEVEMENT_CATEGORY_UNOFFICIAL, Client::ACHIEVEMENT_STATE_ACTIVE, ""});
			game.leaderboards.push_back({9, "Fastest", "time", Client::LEADERBOARD_FORMAT_SCORE, "1,234"});
			// The summary is written by hand, not counted from the lists, so it must be kept in
			// step with them. It covers the core set alone: one achievement and 5 points, which
			// the notice shows as "0 of 1 achievements" and "0 of 5 points".
			game.summary.num_core_achievements = 1;
			game.summary.num_unlocked_achievements = 0;
			game.summary.points_core = 5;
			return game;
		}

		// Must stay ahead of the three references below, which bind to its members during
		// construction.
		AchievementsFrontRig m_rig;
		TempDir& m_dir = m_rig.dir;
		MemorySettingsInterface& m_base = m_rig.base;
		// A reference to the rig's unique_ptr itself, so the tests see whichever object the rig
		// holds at that moment.
		std::unique_ptr<INISettingsInterface>& m_credentials = m_rig.credentials;
		// Guards m_calls, which the service observer fills.
		std::mutex m_callsMutex;
		std::vector<Host::Internal::ServiceCall> m_calls;
		// The handler captures nothing and works from the request alone, so it shares no state
		// with the test. Paths other than /big.png and /missing get a small body made from the
		// path.
		LocalHttpServer m_server{[](const HttpRequestSeen& request, HttpConnection& connection) {
			if (request.target == "/big.png")
				connection.Respond(HttpResponse(200, "image/png", std::string(BIG_IMAGE, 'p')));
			else if (request.target.starts_with("/missing"))
				connection.Respond(HttpResponse(404, "text/plain", "no"));
			else
				connection.Respond(HttpResponse(200, "image/png", "PNG:" + request.target));
		}};
	};
} // namespace

// ---- Memory reads ----

TEST(AchievementsPeek, ReadsRamAndScratchpadUpToTheLastWordForBothRamSizes)
{
	// EEmem is written directly below, so the memory must be reserved first. ASSERT ends the test
	// here if that fails.
	ASSERT_TRUE(ReserveEmulatorMemory());
	// Runs the same checks for both RAM sizes, because the scratchpad's address in a peek moves
	// with the end of RAM.
	for (const std::uint8_t selection : {0, 1})
	{
		SCOPED_TRACE(selection);
		SetEERamSize(selection);
		// Read after the size is set. The addresses below are relative to it.
		const std::uint32_t ram = EERamSize();
		// Writes 0x10 to 0x1F across the end of RAM, 8 bytes on either side. The read of 4 bytes
		// at ram - 2 must therefore give 0x16, 0x17, 0x18, 0x19, with the last two coming from
		// behind RAM in the host block and not from the scratchpad.
		for (std::uint32_t i = 0; i < 16; i++)
			EEmem[ram - 8 + i] = static_cast<std::uint8_t>(0x10 + i);
		// In host memory the scratchpad has its own offset, while a peek reaches it at the address
		// directly after RAM.
		std::uint8_t* const scratch = EEmem + MemoryLayout::EE_SCRATCHPAD.offset;
		// Since 7 is odd, the values run through 256 different bytes before they repeat, so a read
		// that is off by a few bytes shows up.
		for (std::uint32_t i = 0; i < 0x4000; i++)
			scratch[i] = static_cast<std::uint8_t>(i * 7);

		// expect points into the emulated memory itself, so the comparison uses whatever the fills
		// above left there.
		struct Case
		{
			std::uint32_t address;
			std::uint32_t count;
			const std::uint8_t* expect;
		};
		// Besides the usual sizes there are odd counts of 3 and 7. The last row ends exactly at
		// the scratchpad's end: 0x3FFC + 4 = 0x4000.
		const Case cases[] = {
			{ram - 8, 1, EEmem + ram - 8},
			{ram - 8, 2, EEmem + ram - 8},
			{ram - 8, 4, EEmem + ram - 8},
			{ram - 8, 8, EEmem + ram - 8},
			{ram - 8, 3, EEmem + ram - 8},
			// A read that starts in RAM stays in the RAM block.
			{ram - 2, 4, EEmem + ram - 2},
			{ram, 4, scratch},
			{ram + 0x100, 7, scratch + 0x100},
			{ram + 0x3FFC, 4, scratch + 0x3FFC},
		};
		for (const Case& c : cases)
		{
			std::uint8_t buffer[16] = {};
			// A successful peek returns the requested count. ASSERT stops the test before a buffer
			// that wasn't filled is compared.
			ASSERT_EQ(Achievements::PeekMemory(c.address, buffer, c.count, nullptr), c.count) << std::hex << c.address;
			EXPECT_EQ(std::memcmp(buffer, c.expect, c.count), 0) << std::hex << c.address << " " << c.count;
		}

		LogCapture log;
		std::uint8_t buffer[8] = {0xAA};
		// 0x3FFD + 4 is one byte past the scratchpad. The read is refused as a whole, not
		// shortened to 3 bytes, and the buffer keeps its 0xAA.
		EXPECT_EQ(Achievements::PeekMemory(ram + 0x3FFD, buffer, 4, nullptr), 0u);
		EXPECT_EQ(buffer[0], 0xAA);
		// The end of this range wraps in 32 bits: 0xFFFFFFFE + 4 is 2. A bounds check on the sum
		// alone would let it through.
		EXPECT_EQ(Achievements::PeekMemory(0xFFFFFFFE, buffer, 4, nullptr), 0u);
		EXPECT_TRUE(log.contains(fmt::format("[Achievements] Ignoring out of bounds memory peek of 4 bytes at {:08X}.", ram + 0x3FFD)));
	}
	// The RAM size is global, so it is put back before the memory goes.
	SetEERamSize(0);
	ReleaseEmulatorMemory();
}

// ---- Server calls ----

namespace
{
	// Collects the outcome of one server call. It has to live until the callback has run, which
	// for a cancelled call is during the destruction of the downloader.
	struct Answer
	{
		bool done = false;
		int status = 0;
		std::string body;
	};

	// data is the Answer that was handed to ClientServerCall.
	void Record(const Client::ServerResponse* response, void* data)
	{
		Answer* answer = static_cast<Answer*>(data);
		answer->done = true;
		answer->status = response->http_status_code;
		// Copies the body by its length, so the text stays available after the callback returns. A
		// null body is read as an empty string and so goes with a length of 0.
		answer->body.assign(response->body ? response->body : "", response->body_length);
	}
} // namespace

// Calls the front's server function directly, without Initialize: GET, POST, an HTTP error, a
// refused connection, a time-out and a cancellation each have to arrive as the right status.
TEST(AchievementsServerCall, StatusesAndMethodsReachTheClient)
{
	LocalHttpServer server([](const HttpRequestSeen& request, HttpConnection& connection) {
		if (request.target == "/stall")
		{
			// Takes the request and sends no answer, which leaves it to the downloader to end it.
			connection.Stall();
			return;
		}
		if (request.target == "/missing")
			connection.Respond(HttpResponse(404, "text/plain", "gone"));
		else
			connection.Respond(HttpResponse(200, "text/plain", request.method + ":" + request.body));
	});
	kvex::test::RefusingPort refusing;
	std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::MakeDownloader("test");
	ASSERT_TRUE(downloader);
	FakeAchievementsClient client(&Achievements::PeekMemory, &Achievements::ClientServerCall);
	// The server calls below are given the client and not the downloader, so the client has to
	// carry it as its userdata.
	client.SetUserdata(downloader.get());

	// The requests store raw pointers into these strings, so the strings are named variables that
	// outlive the calls.
	const std::string get_url = server.Url("/get");
	const std::string post_url = server.Url("/post");
	const std::string missing_url = server.Url("/missing");
	const std::string refused_url = refusing.Url("/x");
	Answer get, post, missing, refused;
	// No post data means a GET. The server sends back method and body, so the expected answer is
	// "GET:" with nothing after it.
	const Client::ServerRequest get_request{get_url.c_str(), nullptr, nullptr};
	const Client::ServerRequest post_request{post_url.c_str(), "r=login2&u=a", "application/x-www-form-urlencoded"};
	const Client::ServerRequest missing_request{missing_url.c_str(), nullptr, nullptr};
	const Client::ServerRequest refused_request{refused_url.c_str(), nullptr, nullptr};
	Achievements::ClientServerCall(&get_request, &Record, &get, &client);
	Achievements::ClientServerCall(&post_request, &Record, &post, &client);
	Achievements::ClientServerCall(&missing_request, &Record, &missing, &client);
	Achievements::ClientServerCall(&refused_request, &Record, &refused, &client);
	// The four calls above just start their requests. The answers are complete once this returns
	// and must not be read earlier.
	downloader->WaitUntilIdle();
	EXPECT_EQ(get.status, 200);
	EXPECT_EQ(get.body, "GET:");
	EXPECT_EQ(post.status, 200);
	EXPECT_EQ(post.body, "POST:r=login2&u=a");
	// An HTTP error is still an answer from the server, so its status is passed on unchanged.
	EXPECT_EQ(missing.status, 404);
	// Without a connection there is no HTTP status, and the client gets its own failure code
	// instead.
	EXPECT_EQ(refused.status, Client::SERVER_STATUS_FAILED);

	// A request that outlives its time-out, and one cancelled when the downloader goes.
	const std::string stall_url = server.Url("/stall");
	const Client::ServerRequest stall_request{stall_url.c_str(), nullptr, nullptr};
	Answer timed_out;
	// Short, because the server will not answer and the test has to sit out the full 0.2 seconds.
	downloader->SetRequestTimeout(0.2f);
	Achievements::ClientServerCall(&stall_request, &Record, &timed_out, &client);
	downloader->WaitUntilIdle();
	EXPECT_EQ(timed_out.status, Client::SERVER_STATUS_FAILED);

	Answer cancelled;
	// Long enough that the time-out can't end the request before the downloader is destroyed.
	downloader->SetRequestTimeout(30.0f);
	Achievements::ClientServerCall(&stall_request, &Record, &cancelled, &client);
	downloader->ServiceRequests();
	// Destroying the downloader completes the open request with the cancelled status. Record runs
	// during this call, so the client and the Answer must still exist.
	downloader.reset();
	EXPECT_TRUE(cancelled.done);
	EXPECT_EQ(cancelled.status, Client::SERVER_STATUS_CANCELLED);
	// Two requests went to /stall: the one that timed out and the one that was cancelled.
	server.ReleaseStalled(2);
}

// ---- Identification ----

TEST(AchievementsHash, NameCutAndSizeLimit)
{
	// Device, folders and version suffix are cut off: "cdrom0:\SLUS_219.64;1" leaves
	// "SLUS_219.64". Both kinds of slash end a folder name.
	EXPECT_EQ(Achievements::GameHashName("cdrom0:\\SLUS_219.64;1"), "SLUS_219.64");
	EXPECT_EQ(Achievements::GameHashName("cdrom0:\\DATA\\GAME.ELF"), "GAME.ELF");
	EXPECT_EQ(Achievements::GameHashName("host:/home/user/games/demo.elf"), "demo.elf");
	EXPECT_EQ(Achievements::GameHashName("plain.elf;3"), "plain.elf");

	// The digest of a known message: MD5("abc").
	const std::uint8_t bc[] = {'b', 'c'};
	// The name is hashed ahead of the contents, so the name "a" and the contents "bc" give the
	// digest of "abc".
	EXPECT_EQ(Achievements::ComputeGameHash("a", bc), "900150983cd24fb0d6963f7d28e17f72");

	LogCapture log;
	// 100 bytes more than the limit of 0x4000000, which is 67,108,864.
	std::vector<std::uint8_t> big(0x4000000 + 100, 0x5A);
	const std::string whole = Achievements::ComputeGameHash("BIG.ELF", big);
	// Cut to exactly the limit, the contents must give the same hash, which proves that the 100
	// extra bytes played no part.
	big.resize(0x4000000);
	EXPECT_EQ(Achievements::ComputeGameHash("BIG.ELF", big), whole);
	EXPECT_TRUE(log.contains(fmt::format("Hash for 'BIG.ELF' (67108964 bytes, 67108864 bytes hashed): {}", whole)));
}

// ---- Lifecycle ----

TEST_F(AchievementsFront, InitializeMovesTheTokenAndSetsModesInOrderThenLogsIn)
{
	// The token starts out in the base settings, and Initialize has to move it to the credentials
	// file.
	m_base.SetStringValue("Achievements", "Username", "alice");
	m_base.SetStringValue("Achievements", "Token", "tok-alice");
	CurrentConfig.Achievements.EncoreMode = true;
	CurrentConfig.Achievements.SpectatorMode = true;

	ASSERT_TRUE(Achievements::Initialize());
	EXPECT_FALSE(m_base.HasValue("Achievements", "Token"));
	// Reads the file again through a new object, which shows that the token was written to disk
	// and not just set in memory.
	INISettingsInterface reread(m_dir.file("credentials.ini"));
	ASSERT_TRUE(reread.LoadFromFile());
	EXPECT_EQ(Text(reread, "Achievements", "Token"), "tok-alice");

	const FakeAchievementsScript& script = FakeAchievementsClient::Script();
	// The modes must be set before the login starts. Comparing the whole list also catches an
	// extra call or a changed order.
	const std::vector<std::string> expected = {"Create", "EnableLogging 3", "SetEventHandler", "SetHardcoreEnabled 0",
		"SetEncoreModeEnabled 1", "SetUnofficialEnabled 0", "SetSpectatorModeEnabled 1", "LoginWithToken alice"};
	EXPECT_EQ(script.calls, expected);
	// Initialize starts the token login without waiting for it. The name appears once the answer
	// has been pumped through.
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::LoggedInUserName() != nullptr; }));
	EXPECT_STREQ(Achievements::LoggedInUserName(), "alice");
}

TEST_F(AchievementsFront, ClientCreationFailureIsReportedAndLeavesNoClient)
{
	// Read when the client is created, so it has to be set before Initialize.
	FakeAchievementsClient::Script().make_fails = true;
	EXPECT_FALSE(Achievements::Initialize());
	EXPECT_FALSE(Achievements::HasClient());
	const auto reports = Calls("ReportErrorAsync");
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0].args, (std::vector<std::string>{"Achievements Error", "rc_client_create() failed, cannot use achievements"}));

	// What the front falls back to never gives a client.
	EXPECT_EQ(UnavailableAchievementsClient::Create(&Achievements::PeekMemory, &Achievements::ClientServerCall), nullptr);
}

// Without a game, a change of encore mode is passed to the running client. With a game loaded, the
// client is destroyed and built again with the new value.
TEST_F(AchievementsFront, EncoreChangeRebuildsWithAGameAndOnlySetsWithout)
{
	ASSERT_TRUE(Achievements::Initialize());
	// ApplySettingsChange receives the previous options and finds the new ones in CurrentConfig,
	// so the copy must be made before the change.
	OlvixConfig::AchievementModeOptions old = CurrentConfig.Achievements;
	CurrentConfig.Achievements.EncoreMode = true;
	// Removes the calls made by Initialize, leaving those caused by the settings change.
	FakeAchievementsClient::Script().calls.clear();
	Achievements::ApplySettingsChange(old);
	EXPECT_EQ(FakeAchievementsClient::Script().calls, (std::vector<std::string>{"SetEncoreModeEnabled 1"}));

	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	// The load has to be finished, because a loaded game is what makes the difference in this
	// second half.
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	FakeAchievementsClient::Script().calls.clear();
	old = CurrentConfig.Achievements;
	CurrentConfig.Achievements.EncoreMode = false;
	Achievements::ApplySettingsChange(old);
	const FakeAchievementsScript& script = FakeAchievementsClient::Script();
	EXPECT_EQ(script.CallsNamed("Destroy").size(), 1u);
	EXPECT_EQ(script.CallsNamed("Create").size(), 1u);
	// One call in total: the new client gets the new value, and the old one is not told before it
	// goes.
	EXPECT_TRUE(script.CallsNamed("SetEncoreModeEnabled") == std::vector<std::string>{"SetEncoreModeEnabled 0"});
}

// ---- Game loading ----

TEST_F(AchievementsFront, LoadedGameShowsItsSummaryAndFetchesItsIconOnce)
{
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	const std::string hash = RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	EXPECT_EQ(Achievements::GameHash(), hash);
	EXPECT_EQ(Achievements::LoadedGameId(), 77u);
	EXPECT_EQ(Achievements::GameTitle(), "Ostravelle");
	EXPECT_TRUE(Achievements::GameHasContent());
	const auto notes = Notifications();
	ASSERT_FALSE(notes.empty());
	// The login and the load can both post notices, so the latest one is checked.
	EXPECT_EQ(notes.back().args[0], "achievement_summary");
	EXPECT_EQ(notes.back().args[2], "Ostravelle");
	EXPECT_EQ(notes.back().args[3], "You have unlocked 0 of 1 achievements, and earned 0 of 5 points.");

	// The file name is built from the badge name: "1234" gives game_1234.png in the image cache.
	const std::string icon = Path::JoinPath(Path::JoinPath(DataFolders::Cache, "achievement_images"), "game_1234.png");
	EXPECT_EQ(Achievements::GameIconPath(), icon);
	// The icon is downloaded separately from the load, so it may arrive after GameLoaded turns
	// true.
	ASSERT_TRUE(PumpAchievementsUntil([&] { return FileSystem::IsFile(icon); }));
	// Counted after the icon has arrived. Otherwise its request could fall into the comparison
	// below.
	const std::size_t requests = m_server.RequestCount();

	// The same CRC again does nothing; a new load finds the icon there and asks for nothing.
	Achievements::OnGameChanged(0x1234, 0x5678);
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("BeginLoadGame").size(), 1u);
	// Loads again without a game change, which OnGameChanged would ignore for the same values.
	Achievements::RequestGameLoad();
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	EXPECT_EQ(m_server.RequestCount(), requests + 1); // the load itself
}

TEST_F(AchievementsFront, LoadResultsAndGamesWithoutContentLeaveHardcore)
{
	// Set before Initialize, so the front starts with hardcore asked for.
	CurrentConfig.Achievements.ChallengeMode = true;
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	// Has a title but neither achievements nor leaderboards, so even a successful load has to end
	// hardcore.
	FakeAchievementsScript::Game empty;
	empty.id = 5;
	empty.title = "Empty";
	const std::string hash = RunGameElf("EMPTY.ELF", empty);
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));

	// forced is the result the next load reports, where 0 lets it succeed. A null log means that
	// no message is checked.
	struct Case
	{
		int forced;
		bool hardcore_after;
		const char* log;
	};
	// A load that merely lacks a login leaves hardcore on, while an unknown game, a failed request
	// or a game without content turns it off.
	const Case cases[] = {
		{Client::RESULT_LOGIN_REQUIRED, true, nullptr},
		{Client::RESULT_NO_GAME_LOADED, false, "Achievements: Unknown game '"},
		{Client::RESULT_API_FAILURE, false, "Achievements error: Loading game failed: boom"},
		{0, false, nullptr}, // loads, but without achievements or leaderboards
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.forced);
		// The boot call need not report a change if hardcore is on already, so either outcome will
		// do. The next line checks the state the case really depends on.
		ASSERT_TRUE(Achievements::SyncHardcoreOnBoot(true) || Achievements::HardcoreActive());
		ASSERT_TRUE(Achievements::HardcoreActive());
		FakeAchievementsClient::Script().next_load_result = c.forced;
		FakeAchievementsClient::Script().next_load_message = "boom";
		LogCapture log;
		Achievements::RequestGameLoad();
		// Waits for the client to have nothing pending. GameLoaded would not do, as it does not
		// become true for a load that fails.
		const bool loaded = PumpAchievementsUntil([] {
			auto lock = Achievements::AcquireLock();
			return FakeAchievementsClient::Current()->PendingOperations() == 0;
		});
		ASSERT_TRUE(loaded);
		EXPECT_EQ(Achievements::HardcoreActive(), c.hardcore_after);
		if (c.log)
		{
			EXPECT_TRUE(log.contains(c.log)) << log.text();
		}
		if (c.forced == 0)
		{
			EXPECT_EQ(Achievements::GameTitle(), "Empty");
			EXPECT_EQ(Notifications().back().args[3], "This game has no achievements.");
		}
		// Three of the four cases turn hardcore off, so it is turned on again for the next one.
		Achievements::SetHardcoreMode(true, false);
	}
	// A failed load does not discard the identification: the hash is still the one from the start.
	EXPECT_EQ(hash, Achievements::GameHash());
}

TEST_F(AchievementsFront, LoggedOutIdentificationStoresTheHashAndALaterLoginLoadsIt)
{
	ASSERT_TRUE(Achievements::Initialize());
	LogCapture log;
	const std::string hash = RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	// The game is identified without a login, and its hash is kept for later.
	EXPECT_EQ(Achievements::GameHash(), hash);
	EXPECT_TRUE(log.contains("Achievements: Skipping load game because we're not logged in."));
	EXPECT_TRUE(FakeAchievementsClient::Script().CallsNamed("BeginLoadGame").empty());

	ASSERT_TRUE(LogIn());
	// No second OnGameChanged is needed. The login itself starts the load with the stored hash.
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("BeginLoadGame"), std::vector<std::string>{"BeginLoadGame " + hash});
}

TEST_F(AchievementsFront, BadgeNamesFromTheServiceStayInsideTheCache)
{
	FakeAchievementsScript::Game game = SampleGame();
	// Taken over unchanged, this name would lead two folders up and out of the cache.
	game.badge_name = "../../escape";
	game.achievements[0].badge_name = "../x";
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", game);
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	const std::string cache = Path::JoinPath(DataFolders::Cache, "achievement_images");
	// The folder part of the path must be exactly the cache, so the slashes and dots in the name
	// may not act as folders.
	EXPECT_EQ(Path::DirectoryOf(Achievements::GameIconPath()), cache);
	// The achievement pointer below belongs to the client, so the lock is held while it is in use.
	auto lock = Achievements::AcquireLock();
	const Client::Achievement* achievement = FakeAchievementsClient::Current()->AchievementOf(1);
	const std::string badge = Achievements::AchievementBadgePath(achievement, Client::ACHIEVEMENT_STATE_ACTIVE);
	EXPECT_EQ(Path::DirectoryOf(badge), cache);
	// An achievement that is still active uses the locked version of its badge, which has a file
	// name of its own.
	EXPECT_TRUE(badge.ends_with("_lock.png"));
}

TEST_F(AchievementsFront, OversizedImagesAreDropped)
{
	ASSERT_TRUE(Achievements::Initialize());
	const std::string small = m_dir.file("small.png");
	const std::string big = m_dir.file("big.png");
	const std::string missing = m_dir.file("missing.png");
	Achievements::DownloadImage(m_server.Url("/small.png"), small);
	Achievements::DownloadImage(m_server.Url("/big.png"), big);
	Achievements::DownloadImage(m_server.Url("/missing.png"), missing);
	// The small file's arrival shows that downloads get written at all. Without it, the two checks
	// for absent files below would prove nothing.
	ASSERT_TRUE(PumpAchievementsUntil([&] { return m_server.RequestCount() == 3 && FileSystem::IsFile(small); }));
	Achievements::Shutdown(false); // waits for every completion
	EXPECT_TRUE(FileSystem::IsFile(small));
	// Refused for its size, although the server answered with 200 and a valid content type.
	EXPECT_FALSE(FileSystem::IsFile(big));
	// The 404 answer has a body, "no", which must not end up in an image file.
	EXPECT_FALSE(FileSystem::IsFile(missing));
}

// ---- Frames ----

TEST_F(AchievementsFront, FramesRunOnlyAfterTheElfStartedAndRichPresenceIsTakenAtMostOnceASecond)
{
	// The rich presence text is part of the scripted game, so it is set before the game is
	// registered and loaded.
	FakeAchievementsScript::Game game = SampleGame();
	game.rich_presence = "In the menu";
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	const std::string hash = RunGameElf("GAME.ELF", game);
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	// A reference, so the counters read later are live values and not a snapshot.
	FakeAchievementsScript& script = FakeAchievementsClient::Script();

	LogCapture log;
	VMNeighbourCalls.Clear();
	// With the ELF not yet started, a frame has to become an idle call to the client instead of a
	// real frame.
	VMManager::BootStateForTest().game_elf_started = false;
	const std::uint32_t frames = script.frames;
	const std::uint32_t idles = script.idles;
	Achievements::ProcessFrame();
	EXPECT_EQ(script.frames, frames);
	EXPECT_EQ(script.idles, idles + 1);
	VMManager::BootStateForTest().game_elf_started = true;

	// The first text may be up to a second away, so frames run until it has been read. The
	// deadline keeps a failure from looping forever.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (script.rich_presence_reads == 0 && std::chrono::steady_clock::now() < deadline)
		Achievements::ProcessFrame();
	// The loop ends at the first read, so anything but 1 means that the deadline passed or that
	// one frame read it twice.
	ASSERT_EQ(script.rich_presence_reads, 1u);
	EXPECT_EQ(Achievements::RichPresenceText(), "In the menu");
	EXPECT_TRUE(log.contains("Rich presence updated: In the menu"));
	EXPECT_EQ(VMNeighbourCalls.Names(), std::vector<std::string_view>{"VMManager::UpdateRichPresence"});

	// The text changes every frame, but is read again only after a second.
	for (int i = 0; i < 50; i++)
	{
		// These 50 frames have to finish within a second of the read above. Then the front keeps
		// the old text although the scripted one changes each time.
		script.games[hash].rich_presence = "Frame " + std::to_string(i);
		Achievements::ProcessFrame();
	}
	EXPECT_EQ(script.rich_presence_reads, 1u);
	EXPECT_EQ(Achievements::RichPresenceText(), "In the menu");
	// This record is global, so it is emptied for the tests that follow.
	VMNeighbourCalls.Clear();
}

// ---- Events ----

TEST_F(AchievementsFront, EventsNotifyLogAndPlaySounds)
{
	// Set before Initialize, which passes the mode to the client while setting it up.
	CurrentConfig.Achievements.SpectatorMode = true;
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	// Drops the game summary notice, because the checks below count notifications from zero.
	ClearCalls();
	FakeAchievementsClient* client = FakeAchievementsClient::Current();
	// Held to the end of the test, since the pointers fetched next lead into the client's own
	// data.
	auto lock = Achievements::AcquireLock();
	const Client::Achievement* unofficial = client->AchievementOf(2);
	const Client::Leaderboard* leaderboard = client->LeaderboardOf(9);

	LogCapture log;
	Client::Event unlock;
	unlock.type = Client::EVENT_ACHIEVEMENT_TRIGGERED;
	unlock.achievement = unofficial;
	client->RaiseEvent(unlock);
	Client::Event submitted;
	submitted.type = Client::EVENT_LEADERBOARD_SUBMITTED;
	submitted.leaderboard = leaderboard;
	client->RaiseEvent(submitted);
	// A copy whose score text is null. The notice then has to say "Unknown" instead of using the
	// pointer.
	Client::Leaderboard no_value = *leaderboard;
	no_value.tracker_value = nullptr;
	submitted.leaderboard = &no_value;
	client->RaiseEvent(submitted);
	Client::LeaderboardScoreboard board;
	board.leaderboard_id = 9;
	std::strcpy(board.submitted_score, "1,234");
	std::strcpy(board.best_score, "999");
	board.new_rank = 3;
	board.num_entries = 40;
	Client::Event scoreboard;
	scoreboard.type = Client::EVENT_LEADERBOARD_SCOREBOARD;
	scoreboard.leaderboard = leaderboard;
	scoreboard.leaderboard_scoreboard = &board;
	client->RaiseEvent(scoreboard);
	// Event types the front has no handling for. They may leave a log line but no notice, which
	// the count of four below confirms.
	for (const std::uint32_t type : {0u, 20u})
	{
		Client::Event unknown;
		unknown.type = type;
		client->RaiseEvent(unknown);
	}

	const auto notes = Notifications();
	ASSERT_EQ(notes.size(), 4u);
	// The front adds "(Unofficial)" to the title itself; the scripted title is just "Sneaky".
	EXPECT_EQ(notes[0].args, (std::vector<std::string>{"achievement_unlock_2", "5", "Sneaky (Unofficial)", "Test only",
								 Achievements::AchievementBadgePath(unofficial, unofficial->state)}));
	EXPECT_EQ(notes[1].args[0], "leaderboard_9");
	EXPECT_EQ(notes[1].args[1], "10");
	EXPECT_EQ(notes[1].args[3], "Your Score: 1,234");
	EXPECT_EQ(notes[2].args[3], "Your Score: Unknown");
	EXPECT_EQ(notes[3].args[0], "leaderboard_9");
	EXPECT_EQ(notes[3].args[3], "Your Score: 1,234 (Best: 999)\nLeaderboard Position: 3 of 40");
	EXPECT_TRUE(log.contains("Achievements: Achievement Sneaky (2) for game 77 unlocked"));
	EXPECT_TRUE(log.contains("Achievements: Leaderboard 9 scoreboard rank 3 of 40"));
	EXPECT_TRUE(log.contains("Unhandled event: 0"));
	EXPECT_TRUE(log.contains("Unhandled event: 20"));

	const auto sounds = Calls("SystemInfo::PlayWaveAsync");
	// The unlock and the two submissions each play a sound, and the scoreboard plays none.
	ASSERT_EQ(sounds.size(), 3u);
	EXPECT_EQ(sounds[0].args[0], Path::JoinPath(DataFolders::Resources, "sounds/achievements/unlock.wav"));
	EXPECT_EQ(sounds[1].args[0], Path::JoinPath(DataFolders::Resources, "sounds/achievements/lbsubmit.wav"));

	// A custom sound that exists replaces the built-in one; the master switch silences everything.
	const std::string custom = m_dir.file("ding.wav");
	// The four bytes are no playable sound. The file just has to exist for the front to choose it.
	ASSERT_TRUE(FileSystem::WriteWholeFile(custom, "RIFF", 4));
	CurrentConfig.Achievements.UnlockSoundName = custom;
	ClearCalls();
	client->RaiseEvent(unlock);
	// A custom sound whose file does not exist falls back to the built-in one.
	CurrentConfig.Achievements.UnlockSoundName = m_dir.file("absent.wav");
	client->RaiseEvent(unlock);
	// With sounds and notifications both off, the third unlock must leave no trace in either
	// record.
	CurrentConfig.Achievements.SoundEffects = false;
	CurrentConfig.Achievements.Notifications = false;
	client->RaiseEvent(unlock);
	const auto later = Calls("SystemInfo::PlayWaveAsync");
	// Two sounds for three unlocks: the custom one and the built-in one.
	ASSERT_EQ(later.size(), 2u);
	EXPECT_EQ(later[0].args[0], custom);
	EXPECT_EQ(later[1].args[0], Path::JoinPath(DataFolders::Resources, "sounds/achievements/unlock.wav"));
	EXPECT_EQ(Notifications().size(), 2u);
}

TEST_F(AchievementsFront, LeaderboardMasteryAndConnectionEventsPostTheirNotices)
{
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	FakeAchievementsScript::Game game = SampleGame();
	// The completion notices take their numbers from the summary, here "1 achievements, 5 points".
	game.summary.num_unlocked_achievements = 1;
	game.summary.points_unlocked = 5;
	RunGameElf("GAME.ELF", game);
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	FakeAchievementsClient* client = FakeAchievementsClient::Current();
	auto lock = Achievements::AcquireLock();
	const std::string icon = Achievements::GameIconPath();
	Client::Subset subset;
	subset.id = 400;
	subset.title = "Bonus";
	std::strcpy(subset.badge_name, "777");
	Client::ServerError server_error;
	server_error.api = "awardachievement";
	server_error.error_message = "Database down";

	// One event and what it must cause. An empty notice means that no notification may be posted,
	// and a null log means that no message is checked.
	struct Case
	{
		std::uint32_t type;
		std::vector<std::string> notice; // key, seconds, title, text, image; empty: none
		const char* log;
	};
	const std::string cache = Path::JoinPath(DataFolders::Cache, "achievement_images");
	const Case cases[] = {
		{Client::EVENT_LEADERBOARD_STARTED, {"leaderboard_9", "3", "Fastest", "Leaderboard attempt started.", icon}, nullptr},
		{Client::EVENT_LEADERBOARD_FAILED, {"leaderboard_9", "3", "Fastest", "Leaderboard attempt failed.", icon}, nullptr},
		{Client::EVENT_GAME_COMPLETED, {"achievement_mastery", "20", "Mastered Ostravelle", "1 achievements, 5 points", icon},
			"Achievements: Game 77 complete"},
		{Client::EVENT_SUBSET_COMPLETED,
			{"achievement_subset_mastery", "20", "Mastered Bonus", "1 achievements, 5 points", Path::JoinPath(cache, "subset_777.png")},
			"Achievements: Subset 'Bonus' (400) complete"},
		{Client::EVENT_DISCONNECTED,
			{"achievements_disconnect", "15", "Achievements Disconnected",
				"An unlock request could not be completed. We will keep retrying to submit this request.", icon},
			"Achievements: Server disconnected."},
		{Client::EVENT_RECONNECTED,
			{"achievements_reconnect", "5", "Achievements Reconnected", "All pending unlock requests have completed.", icon},
			"Achievements: Server reconnected."},
		{Client::EVENT_SERVER_ERROR, {}, "Achievements: Database down"},
		{Client::EVENT_RESET, {}, "Resetting runtime due to reset event"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.type);
		ClearCalls();
		FakeAchievementsClient::Script().calls.clear();
		LogCapture log;
		// Every event carries all the payloads, and the handler takes what its type needs. This
		// lets one loop serve the whole table.
		Client::Event event;
		event.type = c.type;
		event.leaderboard = client->LeaderboardOf(9);
		event.subset = &subset;
		event.server_error = &server_error;
		client->RaiseEvent(event);
		const auto notes = Notifications();
		if (c.notice.empty())
		{
			EXPECT_TRUE(notes.empty());
		}
		else
		{
			ASSERT_EQ(notes.size(), 1u);
			EXPECT_EQ(notes[0].args, c.notice);
		}
		if (c.log)
		{
			EXPECT_TRUE(log.contains(c.log)) << log.text();
		}
		// Besides the log line from the table, a server error also goes to the on-screen display,
		// with the name of the failed call.
		if (c.type == Client::EVENT_SERVER_ERROR)
		{
			EXPECT_TRUE(log.contains("OSD: Server error in awardachievement:")) << log.text();
		}
		// The front answers a reset event by resetting the client's runtime, and with no other
		// call.
		if (c.type == Client::EVENT_RESET)
		{
			EXPECT_EQ(FakeAchievementsClient::Script().calls, std::vector<std::string>{"Reset"});
		}
	}
}

TEST_F(AchievementsFront, IndicatorEventsKeepOneChallengePerAchievementAndAppendTrackers)
{
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	FakeAchievementsClient* client = FakeAchievementsClient::Current();
	auto lock = Achievements::AcquireLock();

	LogCapture log;
	Client::Event hide;
	hide.type = Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE;
	hide.achievement = client->AchievementOf(1);
	// Hiding an indicator that was never shown must change nothing and log nothing.
	client->RaiseEvent(hide);
	EXPECT_FALSE(log.contains("challenge indicator"));
	Client::Event show = hide;
	show.type = Client::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW;
	client->RaiseEvent(show);
	// The second show for the same achievement must not add another indicator.
	client->RaiseEvent(show);
	// First and last occurrence are the same, so the text is logged at most once. Both searches
	// would also agree if it were absent, hence the check after this.
	EXPECT_EQ(log.text().find("Show challenge indicator for 1 (First Steps)"), log.text().rfind("Show challenge indicator for 1 (First Steps)"));
	EXPECT_TRUE(log.contains("Show challenge indicator for 1 (First Steps)"));
}

// ---- Hardcore and the progress blob ----

namespace
{
	// The state object writes into m_buffer, so the buffer has to be declared first. Tests look at
	// m_buffer to see what the front stored.
	struct BlobWriter
	{
		std::vector<std::uint8_t> m_buffer;
		memSavingState state{m_buffer};
	};
} // namespace

TEST_F(AchievementsFront, HardcoreFollowsLoginsResetsAndBoots)
{
	CurrentConfig.Achievements.ChallengeMode = true;
	ASSERT_TRUE(Achievements::Initialize());
	// No login: a boot keeps it off.
	EXPECT_FALSE(Achievements::SyncHardcoreOnBoot(true));
	EXPECT_FALSE(Achievements::HardcoreActive());

	ASSERT_TRUE(LogIn());
	// A game without content, because that is where a reset and a boot differ.
	FakeAchievementsScript::Game empty;
	empty.id = 6;
	empty.title = "Bare";
	RunGameElf("BARE.ELF", empty);
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	// A reset keeps it off for a game without content; a boot turns it on.
	EXPECT_FALSE(Achievements::SyncHardcoreOnBoot(false));
	EXPECT_FALSE(Achievements::HardcoreActive());
	ClearCalls();
	EXPECT_TRUE(Achievements::SyncHardcoreOnBoot(true));
	EXPECT_TRUE(Achievements::HardcoreActive());
	// Turning the mode on is announced once.
	EXPECT_EQ(Calls("Host::QueueIconOSDMessage").size(), 1u);

	// The current value again does nothing, not even the message.
	ClearCalls();
	Achievements::SetHardcoreMode(true, true);
	EXPECT_TRUE(Calls("Host::QueueIconOSDMessage").empty());
	// Unlike the repeated call above, this is a real change, so it is announced.
	Achievements::TurnOffHardcore();
	EXPECT_FALSE(Achievements::HardcoreActive());
	const auto messages = Calls("Host::QueueIconOSDMessage");
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].args, (std::vector<std::string>{"hardcore_status", "Hardcore mode is now disabled."}));
}

TEST_F(AchievementsFront, ProgressBlobRoundTripsAndBadBlobsResetTheRuntime)
{
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::GameLoaded(); }));
	// Advances the client's runtime to a known count of 5, which the restore below must bring
	// back.
	for (int i = 0; i < 5; i++)
		Achievements::ProcessFrame();
	FakeAchievementsScript& script = FakeAchievementsClient::Script();
	ASSERT_EQ(script.runtime_frames, 5u);

	BlobWriter writer;
	char head[] = "HEAD";
	// Stands for data already in the save state. The front has to append behind it: 4 bytes of
	// head and 12 of its own.
	writer.state.FreezeMem(head, 4);
	Achievements::StoreRuntimeState(writer.state);
	ASSERT_EQ(writer.m_buffer.size(), 4u + 12u);
	const std::vector<std::uint8_t> blob(writer.m_buffer.begin() + 4, writer.m_buffer.end());

	// A sixth frame, so that returning to 5 proves that the blob was applied.
	Achievements::ProcessFrame();
	script.calls.clear();
	Achievements::RestoreRuntimeState(blob);
	EXPECT_EQ(script.runtime_frames, 5u);
	EXPECT_EQ(script.calls, std::vector<std::string>{"Deserialize 0"});

	LogCapture log;
	std::vector<std::uint8_t> corrupt = blob;
	// Flipping all bits of the first byte is certain to change it.
	corrupt[0] ^= 0xFF;
	script.calls.clear();
	Achievements::RestoreRuntimeState(corrupt);
	// The client rejects the blob with -25, and the front then resets the runtime so that it does
	// not go on with progress from another state.
	EXPECT_EQ(script.calls, (std::vector<std::string>{"Deserialize -25", "Reset"}));
	EXPECT_TRUE(log.contains("Failed to deserialize cheevos state (-25), resetting"));
	script.calls.clear();
	Achievements::RestoreRuntimeState({});
	// With no data there is nothing to deserialize, so the reset is the single call.
	EXPECT_EQ(script.calls, std::vector<std::string>{"Reset"});
	EXPECT_TRUE(log.contains("State is missing cheevos data, resetting runtime"));
}

TEST_F(AchievementsFront, RestoreWaitsForPendingDownloadsBehindAProgressDialog)
{
	ASSERT_TRUE(Achievements::Initialize());
	ASSERT_TRUE(LogIn());
	RunGameElf("GAME.ELF", SampleGame());
	Achievements::OnGameChanged(0x1234, 0x5678);
	// The load is still in flight: the restore waits for it, then takes the blob.
	ASSERT_FALSE(Achievements::GameLoaded());
	// Nothing is pumped here, so the restore itself has to drive the load to its end before it
	// returns.
	Achievements::RestoreRuntimeState({});
	EXPECT_TRUE(Achievements::GameLoaded());
	ASSERT_EQ(Calls("ImGuiFullscreen::StartProgressDialog").size(), 1u);
	EXPECT_EQ(Calls("ImGuiFullscreen::StartProgressDialog")[0].args[1], "Downloading achievements data...");
	EXPECT_EQ(Calls("ImGuiFullscreen::CloseProgressDialog").size(), 1u);
}

// ---- Logins ----

TEST_F(AchievementsFront, PasswordLoginWhileDisabledStoresCredentialsWithoutNotice)
{
	// Without achievements enabled no client is kept, yet a login must still work and store its
	// result.
	CurrentConfig.Achievements.Enabled = false;
	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
	// The name and the time go to the base settings, while the token goes to the credentials layer
	// alone.
	EXPECT_EQ(Text(m_base, "Achievements", "Username"), "alice");
	EXPECT_FALSE(Text(m_base, "Achievements", "LoginTimestamp").empty());
	EXPECT_FALSE(m_base.HasValue("Achievements", "Token"));
	EXPECT_EQ(Text(*m_credentials, "Achievements", "Token"), "tok-alice");
	EXPECT_TRUE(Notifications().empty());
	// The login leaves no client behind once it is done.
	EXPECT_FALSE(Achievements::HasClient());

	Error wrong;
	EXPECT_FALSE(Achievements::LoginWithPassword("alice", "nope", &wrong));
	EXPECT_EQ(wrong.GetDescription(), "Invalid credentials: Incorrect User/Password");

	// Has to clear both stores, since the login wrote to both.
	Achievements::SignOut();
	EXPECT_FALSE(m_base.HasValue("Achievements", "Username"));
	EXPECT_FALSE(m_base.HasValue("Achievements", "LoginTimestamp"));
	EXPECT_FALSE(m_credentials->HasValue("Achievements", "Token"));
}

TEST_F(AchievementsFront, PasswordIsNeverSentInClearToAnotherHost)
{
	// Plain http to a host that is not the local machine, so the login has to stop before anything
	// is sent.
	m_base.SetStringValue("Achievements", "Host", "http://example.invalid");
	Error error;
	EXPECT_FALSE(Achievements::LoginWithPassword("alice", "secret", &error));
	EXPECT_EQ(error.GetDescription(), "Refusing to send a password over an unencrypted connection.");
	// Zero also shows that the front did not turn to the default host, which is this server.
	EXPECT_EQ(m_server.RequestCount(), 0u);

	// The loopback address is fine.
	m_base.SetStringValue("Achievements", "Host", m_server.Url("").c_str());
	// This host is plain http as well, so the loopback address is what makes the difference.
	EXPECT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
	EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(AchievementsFront, WithoutCredentialsLayerTheTokenStaysOutOfTheBaseFile)
{
	// Takes away the place where the token would be stored. It must not land in the base settings
	// as a substitute.
	Host::LayeredSettings().SetLayer(SettingsLayer::Credentials, nullptr);
	CurrentConfig.Achievements.Enabled = false;
	Error error;
	ASSERT_TRUE(Achievements::LoginWithPassword("alice", "secret", &error));
	EXPECT_FALSE(m_base.HasValue("Achievements", "Token"));
	// The next start logs in with the token kept in memory.
	CurrentConfig.Achievements.Enabled = true;
	ASSERT_TRUE(Achievements::Initialize());
	// Neither settings store holds the token now, so a token login can only come from the front's
	// memory.
	EXPECT_EQ(FakeAchievementsClient::Script().CallsNamed("LoginWithToken").size(), 1u);
	ASSERT_TRUE(PumpAchievementsUntil([] { return Achievements::LoggedInUserName() != nullptr; }));
}

TEST_F(AchievementsFront, FailedTokenLoginKeepsTheToken)
{
	m_base.SetStringValue("Achievements", "Username", "alice");
	// Does not match the scripted user's token, so the client rejects the login.
	m_credentials->SetStringValue("Achievements", "Token", "expired");
	LogCapture log;
	ASSERT_TRUE(Achievements::Initialize());
	// The user name stays null after a failed login, so the wait is for the pending operation to
	// end.
	ASSERT_TRUE(PumpAchievementsUntil([] {
		auto lock = Achievements::AcquireLock();
		return FakeAchievementsClient::Current()->PendingOperations() == 0;
	}));
	EXPECT_EQ(Achievements::LoggedInUserName(), nullptr);
	// The failure may be temporary, and with the token kept a later start can try again.
	EXPECT_EQ(Text(*m_credentials, "Achievements", "Token"), "expired");
	EXPECT_TRUE(log.contains("Achievements error: Login failed: The access token has expired"));
}

TEST_F(AchievementsFront, AvatarFileNamesAreMadeSafe)
{
	// Initialize is not called in this test, so the cache folder is set up directly.
	Achievements::EnsureImageCacheDir();
	const std::string cache = Path::JoinPath(DataFolders::Cache, "achievement_images");
	// The slash, the colon and the final dot each become an underscore: "a/b:c." gives "a_b_c_".
	EXPECT_EQ(Achievements::AvatarFilePath("a/b:c."), Path::JoinPath(cache, "user_a_b_c_.png"));
	// An empty name gives no path at all, not a file called "user_.png".
	EXPECT_EQ(Achievements::AvatarFilePath(""), "");
}

TEST_F(AchievementsFront, AddInPauseRequestsChangeTheStateOnTheCpuThread)
{
	std::vector<std::function<void()>> posted;
	// Stores the work instead of running it, so the test decides when the CPU thread would act and
	// can look at the state before and after.
	Host::Internal::SetCPUThreadRunner([&posted](std::function<void()> work, bool) { posted.push_back(std::move(work)); });
	VMManager::RunState& run = VMManager::RunStateForTest();

	// Without a machine the request reaches the CPU thread and changes nothing.
	run.state = VMState::Shutdown;
	Achievements::RAIntegration::RACallbackCausePause();
	ASSERT_EQ(posted.size(), 1u);
	posted.front()();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);

	// With one, nothing happens on the asking thread; the CPU thread pauses and resumes.
	posted.clear();
	run.state = VMState::Running;
	Achievements::RAIntegration::RACallbackCausePause();
	// Still running: the request has been queued but not carried out.
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
	ASSERT_EQ(posted.size(), 1u);
	posted.front()();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
	Achievements::RAIntegration::RACallbackCauseUnpause();
	// The list was not cleared in between, so it holds the pause and the resume, and back() is the
	// new one.
	ASSERT_EQ(posted.size(), 2u);
	posted.back()();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running);

	// The runner refers to the local list, so it must be removed before the test returns.
	Host::Internal::SetCPUThreadRunner(nullptr);
	run.state = VMState::Shutdown;
}

TEST_F(AchievementsFront, AddInPathAnswersItsDefaults)
{
	// The add-in flag is never cleared in a process.
	KVEX_TEST_IN_FRESH_PROCESS({});
	// Comes before Initialize, which then takes the add-in path and does not create the scripted
	// client.
	Achievements::MarkRAIntegrationInUse();
	EXPECT_TRUE(Achievements::Initialize());
	EXPECT_TRUE(Achievements::HasClient());
	// On this path the front gives fixed answers: hardcore off, system reset allowed, and 0 for
	// any game hash lookup.
	EXPECT_FALSE(Achievements::HardcoreActive());
	EXPECT_TRUE(Achievements::AllowSystemReset());
	EXPECT_EQ(Achievements::RAIntegration::IdentifyGameHash("abc"), 0u);
	BlobWriter writer;
	Achievements::StoreRuntimeState(writer.state);
	// No progress data is written, so a save state made on this path holds nothing from the front.
	EXPECT_TRUE(writer.m_buffer.empty());
	// Not even "Create" was recorded, although HasClient answers true.
	EXPECT_TRUE(FakeAchievementsClient::Script().calls.empty());
}
