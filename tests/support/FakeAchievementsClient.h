#pragma once

#include "core/Achievements/AchievementsClient.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvex::test
{
	// The world the fake clients answer from: users, games by hash, and a log of the calls the
	// front made. Every fake client made after Reset reads and writes the one shared script.
	struct FakeAchievementsScript
	{
		struct User
		{
			std::string username;
			std::string display_name;
			std::string password;
			std::string token;
			std::uint32_t score = 0;
			std::uint32_t score_softcore = 0;
			std::uint32_t num_unread_messages = 0;
		};

		struct Achievement
		{
			std::uint32_t id = 0;
			std::string title;
			std::string description;
			std::string badge_name;
			std::uint32_t points = 0;
			std::uint8_t category = AchievementsClient::ACHIEVEMENT_CATEGORY_CORE;
			std::uint8_t state = AchievementsClient::ACHIEVEMENT_STATE_ACTIVE;
			std::string measured_progress;
			float measured_percent = 0.0f;
			std::uint8_t type = AchievementsClient::ACHIEVEMENT_TYPE_STANDARD;
			std::time_t unlock_time = 0;
			// The list bucket; AUTO_BUCKET sorts by state into locked and unlocked.
			static constexpr std::uint8_t AUTO_BUCKET = 0xFF;
			std::uint8_t bucket = AUTO_BUCKET;
			// The bucket's subset; 0 is kept as a bucket of no subset when a bucket is given,
			// else the game's own set.
			std::uint32_t subset_id = 0;
		};

		struct Leaderboard
		{
			std::uint32_t id = 0;
			std::string title;
			std::string description;
			std::uint8_t format = AchievementsClient::LEADERBOARD_FORMAT_SCORE;
			// Null tracker text when empty.
			std::string tracker_value;
			std::uint8_t bucket = AchievementsClient::LEADERBOARD_BUCKET_INACTIVE;
			// 0: the game's own set.
			std::uint32_t subset_id = 0;
		};

		struct Subset
		{
			std::uint32_t id = 0;
			std::string title;
			std::string badge_name;
			// Relative to the host when it starts with '/'.
			std::string badge_url;
			AchievementsClient::UserGameSummary summary;
		};

		struct Game
		{
			std::uint32_t id = 0;
			std::string title;
			std::string badge_name;
			// Relative to the host when it starts with '/'.
			std::string badge_url;
			std::vector<Achievement> achievements;
			std::vector<Leaderboard> leaderboards;
			// Empty: the game has no rich presence.
			std::string rich_presence;
			AchievementsClient::UserGameSummary summary;
			// Entries every leaderboard answers with (ranks in order).
			std::vector<std::pair<std::string, std::string>> entries;
			// Empty: one subset, the game itself. Leaderboard counts come from the leaderboards.
			std::vector<Subset> subsets;
		};

		std::vector<User> users;
		std::map<std::string, Game> games; // by hash
		// Base URL of the requests when the front sets no host ("http://127.0.0.1:port").
		std::string default_host;
		// A non-zero result forced on the next game load (with its message), then cleared.
		int next_load_result = 0;
		std::string next_load_message;
		// Image URL calls fail with this code when non-zero.
		int image_url_result = 0;
		// Entry downloads fail with this message when it is not empty.
		std::string entries_error;

		// What the front did: "SetHardcoreEnabled 1", "SetHost <host>", "BeginLoadGame <hash>",
		// "LoginWithPassword <user>", "LoginWithToken <user>", "Logout", "UnloadGame", "Reset",
		// "Deserialize <result>", "Create", "Destroy", ...
		std::vector<std::string> calls;
		std::uint32_t frames = 0;
		std::uint32_t idles = 0;
		std::uint32_t rich_presence_reads = 0;
		// Runtime state carried by the progress blob: frames done since the last reset.
		std::uint32_t runtime_frames = 0;
		bool make_fails = false;

		// Calls of one name (the part before the first space).
		std::vector<std::string> CallsNamed(const std::string& name) const;
	};

	// A scripted achievements client. Logins, game loads and entry fetches go out as requests
	// through the front's server-call callback to the host (so over the front's downloader), and
	// their completions run when the response is delivered; the script decides the result. A
	// response other than 200 completes the operation with "no response". Events are raised on
	// demand, queued for the next DoFrame or raised at once.
	class FakeAchievementsClient final : public AchievementsClient
	{
	public:
		// The shared script; ResetScript gives an empty one.
		static FakeAchievementsScript& Script();
		static void ResetScript();
		// The last client made and not yet destroyed, or null.
		static FakeAchievementsClient* Current();

		// The maker the front is given.
		static std::unique_ptr<AchievementsClient> Create(ReadMemoryFunc read_memory, ServerCallFunc server_call);

		FakeAchievementsClient(ReadMemoryFunc read_memory, ServerCallFunc server_call);
		~FakeAchievementsClient() override;

		// Events. The records must outlive the call; Achievement/LeaderboardOf give the client's own.
		void RaiseEvent(const Event& event);
		void QueueFrameEvent(const Event& event);
		const Achievement* AchievementOf(std::uint32_t id) const;
		const Leaderboard* LeaderboardOf(std::uint32_t id) const;
		// Sets an achievement's state in the loaded game.
		void SetAchievementState(std::uint32_t id, std::uint8_t state);
		ReadMemoryFunc ReadMemory() const { return m_read_memory; }
		std::size_t PendingOperations() const { return m_pending.size(); }

		void EnableLogging(int level, MessageCallback callback) override;
		void SetEventHandler(EventHandler handler) override;
		void SetUserdata(void* userdata) override;
		void* GetUserdata() const override;
		void SetHost(const char* hostname) override;

		void SetHardcoreEnabled(bool enabled) override;
		bool GetHardcoreEnabled() const override;
		void SetEncoreModeEnabled(bool enabled) override;
		void SetSpectatorModeEnabled(bool enabled) override;
		void SetUnofficialEnabled(bool enabled) override;

		AsyncHandle* BeginLoginWithPassword(const char* username, const char* password, Callback callback, void* userdata) override;
		AsyncHandle* BeginLoginWithToken(const char* username, const char* token, Callback callback, void* userdata) override;
		void Logout() override;
		const User* GetUserInfo() const override;

		AsyncHandle* BeginLoadGame(const char* hash, Callback callback, void* userdata) override;
		void UnloadGame() override;
		const Game* GetGameInfo() const override;
		bool HasAchievements() const override;
		bool HasLeaderboards() const override;
		bool HasRichPresence() const override;
		void GetUserGameSummary(UserGameSummary* summary) const override;
		void GetUserSubsetSummary(std::uint32_t subset_id, UserGameSummary* summary) const override;
		std::size_t GetRichPresenceMessage(char* buffer, std::size_t buffer_size) override;
		void AbortAsync(AsyncHandle* handle) override;

		void DoFrame() override;
		void Idle() override;
		void Reset() override;

		std::size_t ProgressSize() override;
		int SerializeProgressSized(std::uint8_t* buffer, std::size_t buffer_size) override;
		int DeserializeProgressSized(const std::uint8_t* serialized, std::size_t serialized_size) override;

		AchievementList* CreateAchievementList(int category, int grouping) override;
		void DestroyAchievementList(AchievementList* list) override;
		LeaderboardList* CreateLeaderboardList(int grouping) override;
		void DestroyLeaderboardList(LeaderboardList* list) override;
		SubsetList* CreateSubsetList() override;
		void DestroySubsetList(SubsetList* list) override;
		AsyncHandle* BeginFetchLeaderboardEntries(std::uint32_t leaderboard_id, std::uint32_t first, std::uint32_t count,
			FetchLeaderboardEntriesCallback callback, void* userdata) override;
		AsyncHandle* BeginFetchLeaderboardEntriesAroundUser(std::uint32_t leaderboard_id, std::uint32_t count,
			FetchLeaderboardEntriesCallback callback, void* userdata) override;
		void DestroyLeaderboardEntryList(LeaderboardEntryList* list) override;

		int AchievementGetImageUrl(const Achievement* achievement, int state, char* buffer, std::size_t buffer_size) const override;
		int UserGetImageUrl(const User* user, char* buffer, std::size_t buffer_size) const override;
		int LeaderboardEntryGetUserImageUrl(const LeaderboardEntry* entry, char* buffer, std::size_t buffer_size) const override;

	private:
		enum class OperationKind
		{
			PasswordLogin,
			TokenLogin,
			LoadGame,
			FetchEntries,
		};

		struct Operation : AsyncHandle
		{
			std::uint64_t id = 0;
			OperationKind kind = OperationKind::LoadGame;
			std::string name; // user name or hash
			std::string secret; // password or token
			std::uint32_t leaderboard_id = 0;
			std::uint32_t first = 0;
			std::uint32_t count = 0;
			Callback callback = nullptr;
			FetchLeaderboardEntriesCallback fetch_callback = nullptr;
			void* userdata = nullptr;
		};

		struct LoadedGame;
		struct OwnedEntryList;

		static void OnServerResponse(const ServerResponse* response, void* callback_data);
		AsyncHandle* Start(std::unique_ptr<Operation> operation, const std::string& request_name, const std::string& post_data);
		void Complete(Operation& operation, const ServerResponse& response);
		void CompleteLogin(Operation& operation);
		void CompleteLoad(Operation& operation);
		void CompleteFetch(Operation& operation);
		void Log(const std::string& message) const;
		std::string BaseUrl() const;
		static int CopyUrl(const std::string& url, char* buffer, std::size_t buffer_size);

		ReadMemoryFunc m_read_memory;
		ServerCallFunc m_server_call;
		MessageCallback m_log = nullptr;
		int m_log_level = 0;
		EventHandler m_event_handler = nullptr;
		void* m_userdata = nullptr;
		std::string m_host;
		bool m_hardcore = false;
		bool m_encore = false;
		bool m_spectator = false;
		bool m_unofficial = false;

		std::vector<std::unique_ptr<Operation>> m_pending;
		std::deque<Event> m_frame_events;

		// The logged-in user: strings kept here, the record points into them.
		std::unique_ptr<FakeAchievementsScript::User> m_user_script;
		User m_user;
		std::unique_ptr<LoadedGame> m_game;
		std::vector<std::unique_ptr<OwnedEntryList>> m_entry_lists;
		// Achievement, leaderboard and subset lists handed out, by the list pointer.
		std::map<const void*, std::shared_ptr<void>> m_lists;
	};
} // namespace kvex::test
