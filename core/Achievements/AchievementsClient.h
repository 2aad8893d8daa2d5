#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

// The achievements service client as the achievements front uses it: one object per connection,
// holding the logged-in user, the loaded game and its runtime. It does no input or output of its
// own: it reads emulated memory through the memory-read callback and carries every request
// through the server-call callback, and every completion (login, game load, entry download)
// runs inside the response delivery of that callback, so on the thread that services the
// downloader. Records it hands out stay valid until the call that replaces them (a new login,
// a game unload, a list destroy, the client's destruction).
//
// The shape follows the service's own client library operation by operation, so each front
// operation maps onto one call here.
class AchievementsClient
{
public:
	// Result codes of completions and blob calls (0 success, negative failure).
	static constexpr int RESULT_OK = 0;
	static constexpr int RESULT_OUT_OF_MEMORY = -19;
	static constexpr int RESULT_INVALID_STATE = -25;
	static constexpr int RESULT_INVALID_JSON = -26;
	static constexpr int RESULT_API_FAILURE = -27;
	static constexpr int RESULT_LOGIN_REQUIRED = -28;
	static constexpr int RESULT_NO_GAME_LOADED = -29;
	static constexpr int RESULT_HARDCORE_DISABLED = -30;
	static constexpr int RESULT_ABORTED = -31;
	static constexpr int RESULT_NO_RESPONSE = -32;
	static constexpr int RESULT_ACCESS_DENIED = -33;
	static constexpr int RESULT_INVALID_CREDENTIALS = -34;
	static constexpr int RESULT_EXPIRED_TOKEN = -35;
	static constexpr int RESULT_INSUFFICIENT_BUFFER = -36;

	// Fixed text buffers of the records.
	static constexpr std::size_t BADGE_NAME_SIZE = 8;
	static constexpr std::size_t MEASURED_PROGRESS_SIZE = 24;
	static constexpr std::size_t DISPLAY_SIZE = 24;
	static constexpr std::size_t SUBSET_BADGE_NAME_SIZE = 16;

	// Client log levels of EnableLogging.
	static constexpr int LOG_LEVEL_NONE = 0;
	static constexpr int LOG_LEVEL_ERROR = 1;
	static constexpr int LOG_LEVEL_WARN = 2;
	static constexpr int LOG_LEVEL_INFO = 3;
	static constexpr int LOG_LEVEL_VERBOSE = 4;

	enum EventType : std::uint32_t
	{
		EVENT_TYPE_NONE = 0,
		EVENT_ACHIEVEMENT_TRIGGERED = 1,
		EVENT_LEADERBOARD_STARTED = 2,
		EVENT_LEADERBOARD_FAILED = 3,
		EVENT_LEADERBOARD_SUBMITTED = 4,
		EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW = 5,
		EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE = 6,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW = 7,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE = 8,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE = 9,
		EVENT_LEADERBOARD_TRACKER_SHOW = 10,
		EVENT_LEADERBOARD_TRACKER_HIDE = 11,
		EVENT_LEADERBOARD_TRACKER_UPDATE = 12,
		EVENT_LEADERBOARD_SCOREBOARD = 13,
		EVENT_RESET = 14,
		EVENT_GAME_COMPLETED = 15,
		EVENT_SERVER_ERROR = 16,
		EVENT_DISCONNECTED = 17,
		EVENT_RECONNECTED = 18,
		EVENT_SUBSET_COMPLETED = 19,
	};

	enum AchievementState : std::uint8_t
	{
		ACHIEVEMENT_STATE_INACTIVE = 0,
		ACHIEVEMENT_STATE_ACTIVE = 1,
		ACHIEVEMENT_STATE_UNLOCKED = 2,
		ACHIEVEMENT_STATE_DISABLED = 3,
	};

	enum AchievementCategory : std::uint8_t
	{
		ACHIEVEMENT_CATEGORY_NONE = 0,
		ACHIEVEMENT_CATEGORY_CORE = 1,
		ACHIEVEMENT_CATEGORY_UNOFFICIAL = 2,
		ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL = 3,
	};

	enum AchievementBucket : std::uint8_t
	{
		ACHIEVEMENT_BUCKET_UNKNOWN = 0,
		ACHIEVEMENT_BUCKET_LOCKED = 1,
		ACHIEVEMENT_BUCKET_UNLOCKED = 2,
		ACHIEVEMENT_BUCKET_UNSUPPORTED = 3,
		ACHIEVEMENT_BUCKET_UNOFFICIAL = 4,
		ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED = 5,
		ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE = 6,
		ACHIEVEMENT_BUCKET_ALMOST_THERE = 7,
	};

	// Unlock flags of an achievement (which modes it is unlocked in).
	static constexpr std::uint8_t ACHIEVEMENT_UNLOCKED_NONE = 0;
	static constexpr std::uint8_t ACHIEVEMENT_UNLOCKED_SOFTCORE = 1;
	static constexpr std::uint8_t ACHIEVEMENT_UNLOCKED_HARDCORE = 2;
	static constexpr std::uint8_t ACHIEVEMENT_UNLOCKED_BOTH = 3;

	enum AchievementType : std::uint8_t
	{
		ACHIEVEMENT_TYPE_STANDARD = 0,
		ACHIEVEMENT_TYPE_MISSABLE = 1,
		ACHIEVEMENT_TYPE_PROGRESSION = 2,
		ACHIEVEMENT_TYPE_WIN = 3,
	};

	enum ListGrouping : int
	{
		LIST_GROUPING_LOCK_STATE = 0,
		LIST_GROUPING_PROGRESS = 1,
	};

	enum LeaderboardState : std::uint8_t
	{
		LEADERBOARD_STATE_INACTIVE = 0,
		LEADERBOARD_STATE_ACTIVE = 1,
		LEADERBOARD_STATE_TRACKING = 2,
		LEADERBOARD_STATE_DISABLED = 3,
	};

	enum LeaderboardFormat : std::uint8_t
	{
		LEADERBOARD_FORMAT_TIME = 0,
		LEADERBOARD_FORMAT_SCORE = 1,
		LEADERBOARD_FORMAT_VALUE = 2,
	};

	enum LeaderboardBucket : std::uint8_t
	{
		LEADERBOARD_BUCKET_UNKNOWN = 0,
		LEADERBOARD_BUCKET_INACTIVE = 1,
		LEADERBOARD_BUCKET_ACTIVE = 2,
		LEADERBOARD_BUCKET_UNSUPPORTED = 3,
		LEADERBOARD_BUCKET_ALL = 4,
	};

	struct User
	{
		const char* display_name = nullptr;
		const char* username = nullptr;
		const char* token = nullptr;
		std::uint32_t score = 0;
		std::uint32_t score_softcore = 0;
		std::uint32_t num_unread_messages = 0;
		const char* avatar_url = nullptr;
	};

	struct Game
	{
		std::uint32_t id = 0;
		std::uint32_t console_id = 0;
		const char* title = nullptr;
		const char* hash = nullptr;
		const char* badge_name = nullptr;
		const char* badge_url = nullptr;
	};

	struct Subset
	{
		std::uint32_t id = 0;
		const char* title = nullptr;
		char badge_name[SUBSET_BADGE_NAME_SIZE] = {};
		std::uint32_t num_achievements = 0;
		std::uint32_t num_leaderboards = 0;
		const char* badge_url = nullptr;
	};

	struct UserGameSummary
	{
		std::uint32_t num_core_achievements = 0;
		std::uint32_t num_unofficial_achievements = 0;
		std::uint32_t num_unlocked_achievements = 0;
		std::uint32_t num_unsupported_achievements = 0;
		std::uint32_t points_core = 0;
		std::uint32_t points_unlocked = 0;
	};

	struct Achievement
	{
		const char* title = nullptr;
		const char* description = nullptr;
		char badge_name[BADGE_NAME_SIZE] = {};
		char measured_progress[MEASURED_PROGRESS_SIZE] = {};
		float measured_percent = 0.0f;
		std::uint32_t id = 0;
		std::uint32_t points = 0;
		std::time_t unlock_time = 0;
		std::uint8_t state = ACHIEVEMENT_STATE_INACTIVE;
		std::uint8_t category = ACHIEVEMENT_CATEGORY_NONE;
		std::uint8_t bucket = ACHIEVEMENT_BUCKET_UNKNOWN;
		std::uint8_t unlocked = ACHIEVEMENT_UNLOCKED_NONE;
		std::uint8_t type = ACHIEVEMENT_TYPE_STANDARD;
		float rarity = 0.0f;
		float rarity_hardcore = 0.0f;
	};

	struct AchievementBucketList
	{
		const Achievement** achievements = nullptr;
		std::uint32_t num_achievements = 0;
		const char* label = nullptr;
		std::uint32_t subset_id = 0;
		std::uint8_t bucket_type = ACHIEVEMENT_BUCKET_UNKNOWN;
	};

	struct AchievementList
	{
		const AchievementBucketList* buckets = nullptr;
		std::uint32_t num_buckets = 0;
	};

	struct Leaderboard
	{
		const char* title = nullptr;
		const char* description = nullptr;
		const char* tracker_value = nullptr;
		std::uint32_t id = 0;
		std::uint8_t state = LEADERBOARD_STATE_INACTIVE;
		std::uint8_t format = LEADERBOARD_FORMAT_VALUE;
		std::uint8_t lower_is_better = 0;
	};

	struct LeaderboardBucketList
	{
		const Leaderboard** leaderboards = nullptr;
		std::uint32_t num_leaderboards = 0;
		const char* label = nullptr;
		std::uint32_t subset_id = 0;
		std::uint8_t bucket_type = LEADERBOARD_BUCKET_UNKNOWN;
	};

	struct LeaderboardList
	{
		const LeaderboardBucketList* buckets = nullptr;
		std::uint32_t num_buckets = 0;
	};

	struct SubsetList
	{
		const Subset** subsets = nullptr;
		std::uint32_t num_subsets = 0;
	};

	struct LeaderboardTracker
	{
		char display[DISPLAY_SIZE] = {};
		std::uint32_t id = 0;
	};

	struct LeaderboardScoreboardEntry
	{
		const char* username = nullptr;
		std::uint32_t rank = 0;
		char score[DISPLAY_SIZE] = {};
	};

	struct LeaderboardScoreboard
	{
		std::uint32_t leaderboard_id = 0;
		char submitted_score[DISPLAY_SIZE] = {};
		char best_score[DISPLAY_SIZE] = {};
		std::uint32_t new_rank = 0;
		std::uint32_t num_entries = 0;
		const LeaderboardScoreboardEntry* top_entries = nullptr;
		std::uint32_t num_top_entries = 0;
	};

	struct LeaderboardEntry
	{
		const char* user = nullptr;
		char display[DISPLAY_SIZE] = {};
		std::time_t submitted = 0;
		std::uint32_t rank = 0;
		std::uint32_t index = 0;
	};

	struct LeaderboardEntryList
	{
		const LeaderboardEntry* entries = nullptr;
		std::uint32_t num_entries = 0;
		// Index of the user's own entry; -1 when the list does not hold it.
		std::int32_t user_index = -1;
	};

	struct ServerError
	{
		const char* error_message = nullptr;
		// Name of the request that failed.
		const char* api = nullptr;
		int result = RESULT_OK;
		std::uint32_t related_id = 0;
	};

	// One event; only the records of its type are set.
	struct Event
	{
		std::uint32_t type = EVENT_TYPE_NONE;
		const Achievement* achievement = nullptr;
		const Leaderboard* leaderboard = nullptr;
		const LeaderboardTracker* leaderboard_tracker = nullptr;
		const LeaderboardScoreboard* leaderboard_scoreboard = nullptr;
		const ServerError* server_error = nullptr;
		const Subset* subset = nullptr;
	};

	// A request to carry: a GET without post_data, else a POST of form data.
	struct ServerRequest
	{
		const char* url = nullptr;
		const char* post_data = nullptr;
		const char* content_type = nullptr;
	};

	// The answer to a request: the HTTP status, or -1 when the request was cancelled and -2 when it
	// failed without a status (time-out, no connection).
	struct ServerResponse
	{
		const char* body = nullptr;
		std::size_t body_length = 0;
		int http_status_code = 0;
	};

	static constexpr int SERVER_STATUS_CANCELLED = -1;
	static constexpr int SERVER_STATUS_FAILED = -2;

	// A pending asynchronous operation; owned by the client until its completion ran or it was
	// aborted.
	struct AsyncHandle
	{
		virtual ~AsyncHandle() = default;
	};

	using ServerCallback = void (*)(const ServerResponse* response, void* callback_data);
	// Reads num_bytes of emulated memory at address into buffer; returns the bytes read, 0 on a
	// failed read.
	using ReadMemoryFunc = std::uint32_t (*)(std::uint32_t address, std::uint8_t* buffer, std::uint32_t num_bytes, AchievementsClient* client);
	using ServerCallFunc = void (*)(const ServerRequest* request, ServerCallback callback, void* callback_data, AchievementsClient* client);
	using MessageCallback = void (*)(const char* message, const AchievementsClient* client);
	using EventHandler = void (*)(const Event* event, AchievementsClient* client);
	// Completion of a login or a game load.
	using Callback = void (*)(int result, const char* error_message, AchievementsClient* client, void* userdata);
	using FetchLeaderboardEntriesCallback = void (*)(int result, const char* error_message, LeaderboardEntryList* list,
		AchievementsClient* client, void* userdata);

	AchievementsClient() = default;
	// Destroying the client drops its pending operations without running their completions.
	virtual ~AchievementsClient() = default;
	AchievementsClient(const AchievementsClient&) = delete;
	AchievementsClient& operator=(const AchievementsClient&) = delete;

	// Text of a result code.
	static const char* ErrorString(int result);

	// Lifecycle and callbacks.
	virtual void EnableLogging(int level, MessageCallback callback) = 0;
	virtual void SetEventHandler(EventHandler handler) = 0;
	virtual void SetUserdata(void* userdata) = 0;
	virtual void* GetUserdata() const = 0;
	// Service host; empty or null restores the built-in one.
	virtual void SetHost(const char* hostname) = 0;

	// Modes.
	virtual void SetHardcoreEnabled(bool enabled) = 0;
	virtual bool GetHardcoreEnabled() const = 0;
	virtual void SetEncoreModeEnabled(bool enabled) = 0;
	virtual void SetSpectatorModeEnabled(bool enabled) = 0;
	virtual void SetUnofficialEnabled(bool enabled) = 0;

	// Logins. Null when no request could be made (the callback then never runs).
	virtual AsyncHandle* BeginLoginWithPassword(const char* username, const char* password, Callback callback, void* userdata) = 0;
	virtual AsyncHandle* BeginLoginWithToken(const char* username, const char* token, Callback callback, void* userdata) = 0;
	virtual void Logout() = 0;
	// Null while nobody is logged in.
	virtual const User* GetUserInfo() const = 0;

	// Game loading and queries.
	virtual AsyncHandle* BeginLoadGame(const char* hash, Callback callback, void* userdata) = 0;
	virtual void UnloadGame() = 0;
	// Null while no game is loaded.
	virtual const Game* GetGameInfo() const = 0;
	virtual bool HasAchievements() const = 0;
	virtual bool HasLeaderboards() const = 0;
	virtual bool HasRichPresence() const = 0;
	// Fills summary (zeroes without a game).
	virtual void GetUserGameSummary(UserGameSummary* summary) const = 0;
	// The same for one subset of the loaded game (zeroes for an unknown subset).
	virtual void GetUserSubsetSummary(std::uint32_t subset_id, UserGameSummary* summary) const = 0;
	// Writes the rich presence text (zero-terminated, cut to buffer_size); returns its length.
	virtual std::size_t GetRichPresenceMessage(char* buffer, std::size_t buffer_size) = 0;
	// Ends a pending operation without running its completion.
	virtual void AbortAsync(AsyncHandle* handle) = 0;

	// Frame work: a frame of the game's runtime, idle work while no frame runs, a runtime reset.
	virtual void DoFrame() = 0;
	virtual void Idle() = 0;
	virtual void Reset() = 0;

	// The progress blob of the loaded game's runtime.
	virtual std::size_t ProgressSize() = 0;
	virtual int SerializeProgressSized(std::uint8_t* buffer, std::size_t buffer_size) = 0;
	virtual int DeserializeProgressSized(const std::uint8_t* serialized, std::size_t serialized_size) = 0;

	// Lists; each is destroyed by its own destroy call, null when no game is loaded.
	virtual AchievementList* CreateAchievementList(int category, int grouping) = 0;
	virtual void DestroyAchievementList(AchievementList* list) = 0;
	virtual LeaderboardList* CreateLeaderboardList(int grouping) = 0;
	virtual void DestroyLeaderboardList(LeaderboardList* list) = 0;
	virtual SubsetList* CreateSubsetList() = 0;
	virtual void DestroySubsetList(SubsetList* list) = 0;
	// Entries first..first+count-1 (1-based ranks order), or count entries around the user. The
	// completion owns nothing: the list stays until DestroyLeaderboardEntryList.
	virtual AsyncHandle* BeginFetchLeaderboardEntries(std::uint32_t leaderboard_id, std::uint32_t first, std::uint32_t count,
		FetchLeaderboardEntriesCallback callback, void* userdata) = 0;
	virtual AsyncHandle* BeginFetchLeaderboardEntriesAroundUser(std::uint32_t leaderboard_id, std::uint32_t count,
		FetchLeaderboardEntriesCallback callback, void* userdata) = 0;
	virtual void DestroyLeaderboardEntryList(LeaderboardEntryList* list) = 0;

	// Image URLs into buffer (zero-terminated); RESULT_OK or a failure code.
	virtual int AchievementGetImageUrl(const Achievement* achievement, int state, char* buffer, std::size_t buffer_size) const = 0;
	virtual int UserGetImageUrl(const User* user, char* buffer, std::size_t buffer_size) const = 0;
	virtual int LeaderboardEntryGetUserImageUrl(const LeaderboardEntry* entry, char* buffer, std::size_t buffer_size) const = 0;
};

// Makes a client that reads memory and carries requests through the two callbacks; null when it
// cannot be made.
using AchievementsClientMaker = std::unique_ptr<AchievementsClient> (*)(
	AchievementsClient::ReadMemoryFunc read_memory, AchievementsClient::ServerCallFunc server_call);

namespace Achievements
{
	// The client the library makes. The front falls back to the unavailable client when it gives
	// none.
	AchievementsClientMaker DefaultClientMaker();
} // namespace Achievements
