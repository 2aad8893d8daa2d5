/*
 * Runs achievements and leaderboards by joining a runtime, which evaluates definitions against
 * memory, with requests to a web service. Login stores the credentials later requests use; a game
 * load then chains four requests, and its last reply publishes the game. DoFrame turns runtime
 * events into front events, unlocks and score submissions, and DoFrame or Idle has to keep being
 * called for resends and pings to go out. Replies reach the state through a weak token, so a late
 * one finds nothing once the client is gone. The public class mostly forwards to Impl, which owns
 * the records, strings and lists it hands out as raw pointers.
 */
#include "core/Achievements/RcheevosAchievementsClient.h"

#include "core/Achievements/RcheevosRequests.h"
#include "core/Achievements/RcheevosRuntime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	// The service's achievement categories in game data.
	constexpr std::uint32_t SERVICE_CATEGORY_CORE = 3;
	constexpr std::uint32_t SERVICE_CATEGORY_UNOFFICIAL = 5;

	// The runtime's trigger state of an achievement whose non-trigger conditions all hold.
	constexpr int TRIGGER_STATE_PRIMED = 6;

	// The runtime's value formats (RC_FORMAT_*) that show a time, and the score format.
	constexpr int FORMAT_FRAMES = 0;
	constexpr int FORMAT_SECONDS = 1;
	constexpr int FORMAT_CENTISECS = 2;
	constexpr int FORMAT_SCORE = 3;
	constexpr int FORMAT_MINUTES = 5;
	constexpr int FORMAT_SECONDS_AS_MINUTES = 6;

	// HTTP statuses by which the service refuses credentials.
	constexpr int HTTP_UNAUTHORIZED = 401;
	constexpr int HTTP_FORBIDDEN = 403;

	// Folds the runtime's formats into the three the front can show. Frames, seconds, centiseconds
	// and both minute formats become a time, 3 becomes a score, and a number not listed here, such
	// as 4, falls to a plain value.
	std::uint8_t DisplayFormat(int runtime_format)
	{
		switch (runtime_format)
		{
			case FORMAT_FRAMES:
			case FORMAT_SECONDS:
			case FORMAT_CENTISECS:
			case FORMAT_MINUTES:
			case FORMAT_SECONDS_AS_MINUTES:
				return AchievementsClient::LEADERBOARD_FORMAT_TIME;
			case FORMAT_SCORE:
				return AchievementsClient::LEADERBOARD_FORMAT_SCORE;
			default:
				return AchievementsClient::LEADERBOARD_FORMAT_VALUE;
		}
	}

	// Cuts by bytes to what fits and always terminates. With N of 8, "123456789" is stored as
	// "1234567" and the terminator; an empty text leaves an empty string.
	template <std::size_t N>
	void CopyText(char (&dest)[N], std::string_view text)
	{
		const std::size_t n = std::min(text.size(), N - 1);
		std::memcpy(dest, text.data(), n);
		dest[n] = '\0';
	}

	// Copies the whole URL or nothing, since a cut URL would be useless. The terminator needs room
	// too: a URL of 20 characters is refused with a buffer of 20 bytes and fits one of 21.
	int CopyUrl(const std::string& url, char* buffer, std::size_t buffer_size)
	{
		if (url.empty())
			return AchievementsClient::RESULT_INVALID_STATE;
		if (!buffer || buffer_size <= url.size())
			return AchievementsClient::RESULT_INSUFFICIENT_BUFFER;
		std::memcpy(buffer, url.c_str(), url.size() + 1);
		return AchievementsClient::RESULT_OK;
	}

	// Result code of a failed reply: transport failures, refused credentials, the rest.
	int FailureCode(int status, bool credentials, bool refused = false)
	{
		// Cancellation is tested first so that it keeps its own code and is not taken for a
		// missing answer by the next test.
		if (status == AchievementsClient::SERVER_STATUS_CANCELLED)
			return AchievementsClient::RESULT_ABORTED;
		if (status <= 0)
			return AchievementsClient::RESULT_NO_RESPONSE;
		// The credentials flag is set for logins. A 401 then means a wrong password or token,
		// while the same 401 to a game request is an access denial. A login answered with status
		// 200 but marked refused also ends here; without the flag it would be an API failure.
		if (credentials && (status == HTTP_UNAUTHORIZED || status == HTTP_FORBIDDEN || refused))
			return AchievementsClient::RESULT_INVALID_CREDENTIALS;
		if (status == HTTP_UNAUTHORIZED || status == HTTP_FORBIDDEN)
			return AchievementsClient::RESULT_ACCESS_DENIED;
		return AchievementsClient::RESULT_API_FAILURE;
	}
} // namespace

// Holds the whole state of the client and does its work. Pointers it hands to the front lead into
// this object or into the loaded game, so the strings behind them have to stay put while the front
// may read them.
struct RcheevosAchievementsClient::Impl
{
	// The record is what the front sees, and its title and description point into the strings
	// beside it. Entries are held by unique_ptr, so growing the vector does not move them and the
	// pointers stay good.
	struct AchievementEntry
	{
		Achievement record;
		std::string title;
		std::string description;
		std::string definition;
		std::string badge_name;
		std::uint32_t service_category = 0;
		bool activated = false;
		// Steady time, used to measure how recent the unlock is; the calendar time goes into the
		// record's unlock_time.
		Clock::time_point unlocked_at{};
		bool unlocked_this_session = false;
	};

	// As with achievements, the record points into the strings beside it. A hidden leaderboard is
	// still activated and can submit scores, but it is left out of lists and counts.
	struct LeaderboardEntryRecord
	{
		Leaderboard record;
		std::string title;
		std::string description;
		std::string definition;
		std::string tracker_text;
		int runtime_format = 0;
		bool hidden = false;
		bool activated = false;
		bool tracking = false;
	};

	// One game with its runtime and indicator state. It is shared so that code in the middle of a
	// frame can hold on to it while an event handler unloads it.
	struct LoadedGame
	{
		Game info;
		std::string title;
		std::string hash;
		std::string badge_name;
		std::string badge_url;
		std::string rich_presence_script;
		std::vector<std::unique_ptr<AchievementEntry>> achievements;
		std::vector<std::unique_ptr<LeaderboardEntryRecord>> leaderboards;
		// Starts as the service's answer for the mode in force during the load; Unlock adds to it
		// without duplicates.
		std::vector<std::uint32_t> unlocked_ids;
		RcheevosRuntime runtime;
		Subset subset;
		// Progress indicator: the achievement shown and frames since its last update.
		AchievementEntry* progress_shown = nullptr;
		std::uint32_t progress_idle_frames = 0;
		// Ids whose show event went out and whose hide event has not. It keeps a repeated primed
		// event from showing twice and a hide from being sent for nothing.
		std::vector<std::uint32_t> challenge_shown;
		Clock::time_point last_ping{};
		bool ping_in_flight = false;
		// Limits the completion event to one for each load of a game.
		bool completed_reported = false;
	};

	// A pending operation the front holds a handle of.
	enum class OperationKind
	{
		Login,
		LoadGame,
		FetchEntries,
	};

	// Its address is the handle given to the front. One operation can span several requests, as a
	// game load does, and it stays in the operations list until a reply removes it.
	struct Operation : AsyncHandle
	{
		explicit Operation(OperationKind k)
			: kind(k)
		{
		}
		OperationKind kind;
		bool aborted = false;
	};

	// A request in flight: what runs with its reply, alive only while the client is.
	struct PendingCall
	{
		std::weak_ptr<Impl*> owner;
		std::function<void(const RcheevosRequests::Reply&)> done;
	};

	// An unlock or submission that failed for lack of a connection and is sent again.
	struct Resend
	{
		RcheevosRequests::Request request;
		std::uint32_t id = 0;
		bool is_award = true;
		Clock::time_point due{};
	};

	// The front gets the address of list; the rest is the storage it points into. The buckets
	// point to the data of the vectors in members, and a deque growing at its end leaves the
	// vectors already in it where they are.
	struct OwnedAchievementList
	{
		AchievementList list;
		std::vector<AchievementBucketList> buckets;
		std::deque<std::vector<const Achievement*>> members;
	};

	struct OwnedLeaderboardList
	{
		LeaderboardList list;
		std::vector<LeaderboardBucketList> buckets;
		std::deque<std::vector<const Leaderboard*>> members;
	};

	struct OwnedSubsetList
	{
		SubsetList list;
		std::vector<const Subset*> members;
	};

	// The entries point to the names' characters, so names must not reallocate once the first
	// pointer is taken: short strings keep their characters inside the string object, and these
	// would move with it.
	struct OwnedEntryList
	{
		LeaderboardEntryList list;
		std::vector<LeaderboardEntry> entries;
		std::vector<std::string> names;
	};

	RcheevosAchievementsClient* self;
	ReadMemoryFunc read_memory;
	ServerCallFunc server_call;
	MessageCallback log_callback = nullptr;
	int log_level = LOG_LEVEL_NONE;
	EventHandler event_handler = nullptr;
	void* userdata = nullptr;
	std::string host;

	bool hardcore = false;
	bool encore = false;
	bool spectator = false;
	bool unofficial = false;

	bool logged_in = false;
	User user;
	// The pointers in user lead into these strings, so a change to one of them has to be followed
	// by a new pointer, or by clearing user first.
	std::string username, display_name, token, avatar_url;

	// Null until the last reply of a load arrives. A load in progress keeps its data apart, in the
	// replies' captures.
	std::shared_ptr<LoadedGame> game;
	std::vector<std::unique_ptr<Operation>> operations;
	// Unloading a game does not empty this queue, so an unlock earned offline is still sent
	// afterwards.
	std::vector<Resend> resends;
	// True from the first unanswered unlock or submission until one succeeds with nothing left in
	// the queue.
	bool disconnected = false;
	std::chrono::milliseconds ping_interval = DEFAULT_PING_INTERVAL;
	std::chrono::milliseconds retry_interval = DEFAULT_RETRY_INTERVAL;

	std::vector<std::unique_ptr<OwnedAchievementList>> achievement_lists;
	std::vector<std::unique_ptr<OwnedLeaderboardList>> leaderboard_lists;
	std::vector<std::unique_ptr<OwnedSubsetList>> subset_lists;
	std::vector<std::unique_ptr<OwnedEntryList>> entry_lists;

	// Alive token of the pending calls: they reach this object only while it exists.
	std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

	Impl(RcheevosAchievementsClient* owner, ReadMemoryFunc read, ServerCallFunc call)
		: self(owner)
		, read_memory(read)
		, server_call(call)
	{
	}

	void Log(int level, const std::string& text) const
	{
		if (log_callback && level <= log_level)
			log_callback(text.c_str(), self);
	}

	// The reader captures this and serves for the call it is passed to. Without a read function it
	// reports zero bytes read.
	RcheevosRuntime::MemoryReader Reader()
	{
		return [this](std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) -> std::uint32_t {
			return read_memory ? read_memory(address, buffer, count, self) : 0;
		};
	}

	static void OnServerResponse(const ServerResponse* response, void* data)
	{
		// Takes back the ownership Send gave away, so the call is freed on each path, including
		// the one where the client no longer exists. The transport must therefore answer a request
		// once: a second answer would use freed memory.
		std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
		if (!call || !call->owner.lock())
			return;
		RcheevosRequests::Reply reply;
		reply.status = response ? response->http_status_code : SERVER_STATUS_FAILED;
		// The body is a view into the transport's buffer, not a copy, so the parsers have to take
		// what they need during this call.
		if (response && response->body)
			reply.body = std::string_view(response->body, response->body_length);
		call->done(reply);
	}

	// Passes a request to the transport along with what to run on its reply. The reply may come
	// before this returns, as it does without a server function, so callers have to bring their
	// state in order before calling it.
	void Send(const RcheevosRequests::Request& request, std::function<void(const RcheevosRequests::Reply&)> done)
	{
		if (!server_call)
		{
			done(RcheevosRequests::Reply{SERVER_STATUS_FAILED, {}});
			return;
		}
		// Released to the transport as a plain pointer; OnServerResponse deletes it. The alive
		// token is stored as a weak_ptr and does not prolong the client.
		auto* call = new PendingCall{alive, std::move(done)};
		ServerRequest server_request;
		// These pointers lead into the caller's request, which is often a local and ends soon
		// after the call.
		server_request.url = request.url.c_str();
		server_request.post_data = request.post_data.empty() ? nullptr : request.post_data.c_str();
		server_request.content_type = request.content_type.empty() ? nullptr : request.content_type.c_str();
		server_call(&server_request, &Impl::OnServerResponse, call, self);
	}

	// The pointer stays valid while the list grows, because the list holds unique_ptrs, and ends
	// when FinishOperation erases the entry.
	Operation* NewOperation(OperationKind kind)
	{
		return operations.emplace_back(std::make_unique<Operation>(kind)).get();
	}

	// Ends pending operations of one kind without their completions.
	void AbortOperations(OperationKind kind)
	{
		// Operations are only marked here. They stay listed until their reply comes, so the
		// address that reply captured cannot pass to a newer operation in the meantime.
		for (auto& op : operations)
			if (op->kind == kind)
				op->aborted = true;
	}

	// Forgets an operation; true when it was not aborted (its completion should run).
	bool FinishOperation(Operation* op)
	{
		// The pointer is compared, not followed, until it is found in the list, so an operation
		// already removed just gives false.
		const auto it = std::find_if(operations.begin(), operations.end(), [op](const auto& o) { return o.get() == op; });
		if (it == operations.end())
			return false;
		const bool run = !(*it)->aborted;
		operations.erase(it);
		return run;
	}

	// Asked by the load steps between two requests, where the operation has to stay listed for the
	// next step. FinishOperation serves where the operation ends.
	bool OperationLive(Operation* op) const
	{
		return std::any_of(operations.begin(), operations.end(), [op](const auto& o) { return o.get() == op && !o->aborted; });
	}

	void UseHost() const
	{
		// The request builders do not get the host as an argument, so it is set before a request
		// or image URL is built. Skipping this would use whatever host was set last.
		RcheevosRequests::SetHost(host);
	}

	// ---- events ----

	void Emit(Event& event)
	{
		if (event_handler)
			event_handler(&event, self);
	}

	// The error and its message live on the stack or with the caller, so a handler that wants to
	// keep them has to copy them before it returns.
	void EmitServerError(const char* api, const std::string& message, int result, std::uint32_t related_id)
	{
		ServerError error;
		error.api = api;
		error.error_message = message.c_str();
		error.result = result;
		error.related_id = related_id;
		Event event;
		event.type = EVENT_SERVER_ERROR;
		event.server_error = &error;
		Emit(event);
	}

	// ---- logins ----

	AsyncHandle* BeginLogin(const char* name, const char* password, const char* login_token, Callback callback, void* data)
	{
		// A password wins over a token when both are given, and the unused one is sent as an empty
		// string. Without a name or without both secrets there is no request: the result is null
		// and the callback does not run.
		const bool with_password = password && *password;
		if (!name || !*name || (!with_password && (!login_token || !*login_token)))
			return nullptr;
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::Login(name, with_password ? password : "", with_password ? "" : login_token, &request))
			return nullptr;
		Log(LOG_LEVEL_INFO, fmt::format("Attempting login for user '{}'", name));
		Operation* op = NewOperation(OperationKind::Login);
		Send(request, [this, op, callback, data](const RcheevosRequests::Reply& reply) {
			RcheevosRequests::LoginResult result = RcheevosRequests::ParseLogin(reply);
			// An aborted login stops here, before the state is touched and without its callback.
			if (!FinishOperation(op))
				return;
			if (!result.outcome.ok)
			{
				const int code = FailureCode(reply.status, true, result.outcome.refused);
				Log(LOG_LEVEL_ERROR, fmt::format("Login failed: {}", result.outcome.message));
				if (callback)
					callback(code, result.outcome.message.c_str(), self, data);
				return;
			}
			username = std::move(result.username);
			// The username has to be moved into its member first, as it stands in for an empty
			// display name. A user "abc" without a display name is shown as "abc".
			display_name = result.display_name.empty() ? username : std::move(result.display_name);
			token = std::move(result.token);
			avatar_url = RcheevosRequests::ImageUrl(username, RcheevosRequests::ImageKind::User);
			// Filled only now that the four strings have their final contents. Taking the pointers
			// before the moves would leave them on old buffers after a second login.
			user = User{};
			user.username = username.c_str();
			user.display_name = display_name.c_str();
			user.token = token.c_str();
			user.score = result.score;
			user.score_softcore = 0;
			user.num_unread_messages = result.unread_messages;
			user.avatar_url = avatar_url.c_str();
			logged_in = true;
			Log(LOG_LEVEL_INFO, fmt::format("{} logged in successfully", username));
			if (callback)
				callback(RESULT_OK, nullptr, self, data);
		});
		return op;
	}

	// ---- game loading ----

	void FailLoad(Operation* op, int code, const std::string& message, Callback callback, void* data)
	{
		// Each failing step of a load ends here, so the operation is removed once and the callback
		// runs at most once. For an aborted load it does not run at all.
		if (!FinishOperation(op))
			return;
		Log(LOG_LEVEL_ERROR, fmt::format("Loading game failed: {}", message));
		if (callback)
			callback(code, message.c_str(), self, data);
	}

	AsyncHandle* BeginLoadGame(const char* hash, Callback callback, void* data)
	{
		// The one early exit that does run the callback, and it does so before this returns. The
		// null handle tells the caller there is nothing to abort.
		if (!logged_in)
		{
			if (callback)
				callback(RESULT_LOGIN_REQUIRED, AchievementsClient::ErrorString(RESULT_LOGIN_REQUIRED), self, data);
			return nullptr;
		}
		if (!hash || !*hash)
			return nullptr;
		// Must come before the new operation is listed, because it aborts the loads it finds there
		// and would abort this one too. It also drops the old game at once, so a failed load
		// leaves no game.
		UnloadGame();
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::ResolveHash(hash, &request))
			return nullptr;
		Operation* op = NewOperation(OperationKind::LoadGame);
		// The caller's pointer may be gone when the reply comes, so the hash travels as a copy.
		const std::string game_hash(hash);
		Send(request, [this, op, callback, data, game_hash](const RcheevosRequests::Reply& reply) {
			// Removes the aborted operation and ends the chain silently. The comma with void()
			// discards the bool so that the lambda can return nothing.
			if (!OperationLive(op))
				return FinishOperation(op), void();
			const RcheevosRequests::ResolveHashResult resolved = RcheevosRequests::ParseResolveHash(reply);
			if (!resolved.outcome.ok)
				return FailLoad(op, FailureCode(reply.status, false), resolved.outcome.message, callback, data);
			// A successful answer with game id 0 means the service does not know the hash, so it
			// fails the load with a code of its own.
			if (resolved.game_id == 0)
				return FailLoad(op, RESULT_NO_GAME_LOADED, fmt::format("Unknown game '{}'", game_hash), callback, data);
			FetchGameData(op, resolved.game_id, game_hash, callback, data);
		});
		return op;
	}

	// Second step of a load. It goes on with the same operation, so the handle the front got at
	// the start aborts the load at this stage as well.
	void FetchGameData(Operation* op, std::uint32_t game_id, const std::string& game_hash, Callback callback, void* data)
	{
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::FetchGameData(username, token, game_id, &request))
			return FailLoad(op, RESULT_INVALID_STATE, "Failed to build the game data request", callback, data);
		Send(request, [this, op, callback, data, game_hash](const RcheevosRequests::Reply& reply) {
			if (!OperationLive(op))
				return FinishOperation(op), void();
			RcheevosRequests::GameData game_data = RcheevosRequests::ParseGameData(reply);
			if (!game_data.outcome.ok)
				return FailLoad(op, FailureCode(reply.status, false), game_data.outcome.message, callback, data);
			// Built outside the game member: if a later step fails or is aborted, the last
			// reference goes with the reply and no half-loaded game was ever visible.
			auto loaded = std::make_shared<LoadedGame>();
			loaded->hash = game_hash;
			// Strings are moved in here, but the records' pointers to them wait for Activate, when
			// nothing is moved any more.
			loaded->title = std::move(game_data.title);
			loaded->badge_name = std::move(game_data.image_name);
			loaded->badge_url = RcheevosRequests::ImageUrl(loaded->badge_name, RcheevosRequests::ImageKind::Game);
			loaded->rich_presence_script = std::move(game_data.rich_presence_script);
			loaded->info.id = game_data.id;
			loaded->info.console_id = game_data.console_id;
			for (RcheevosRequests::AchievementDefinition& def : game_data.achievements)
			{
				auto entry = std::make_unique<AchievementEntry>();
				entry->title = std::move(def.title);
				entry->description = std::move(def.description);
				entry->definition = std::move(def.definition);
				entry->badge_name = std::move(def.badge_name);
				entry->service_category = def.category;
				entry->record.id = def.id;
				entry->record.points = def.points;
				// Category 5 becomes unofficial; the core number 3 and whatever else the service
				// sends count as core.
				entry->record.category =
					def.category == SERVICE_CATEGORY_UNOFFICIAL ? ACHIEVEMENT_CATEGORY_UNOFFICIAL : ACHIEVEMENT_CATEGORY_CORE;
				loaded->achievements.push_back(std::move(entry));
			}
			for (RcheevosRequests::LeaderboardDefinition& def : game_data.leaderboards)
			{
				auto entry = std::make_unique<LeaderboardEntryRecord>();
				entry->title = std::move(def.title);
				entry->description = std::move(def.description);
				entry->definition = std::move(def.definition);
				entry->runtime_format = def.format;
				entry->hidden = def.hidden;
				entry->record.id = def.id;
				entry->record.format = DisplayFormat(def.format);
				entry->record.lower_is_better = def.lower_is_better ? 1 : 0;
				loaded->leaderboards.push_back(std::move(entry));
			}
			FetchUnlocks(op, std::move(loaded), callback, data);
		});
	}

	// Third step. It asks for the unlocks of the mode in force now, and Activate later marks them
	// by that same mode.
	void FetchUnlocks(Operation* op, std::shared_ptr<LoadedGame> loaded, Callback callback, void* data)
	{
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::FetchUserUnlocks(username, token, loaded->info.id, hardcore, &request))
			return FailLoad(op, RESULT_INVALID_STATE, "Failed to build the unlocks request", callback, data);
		Send(request, [this, op, callback, data, loaded](const RcheevosRequests::Reply& reply) {
			if (!OperationLive(op))
				return FinishOperation(op), void();
			RcheevosRequests::UnlocksResult unlocks = RcheevosRequests::ParseUserUnlocks(reply);
			if (!unlocks.outcome.ok)
				return FailLoad(op, FailureCode(reply.status, false), unlocks.outcome.message, callback, data);
			loaded->unlocked_ids = std::move(unlocks.achievement_ids);
			StartSession(op, loaded, callback, data);
		});
	}

	// Last step of a load. The game becomes visible only when the service has accepted the
	// session.
	void StartSession(Operation* op, std::shared_ptr<LoadedGame> loaded, Callback callback, void* data)
	{
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::StartSession(username, token, loaded->info.id, &request))
			return FailLoad(op, RESULT_INVALID_STATE, "Failed to build the session request", callback, data);
		Send(request, [this, op, callback, data, loaded](const RcheevosRequests::Reply& reply) {
			if (!OperationLive(op))
				return FinishOperation(op), void();
			const RcheevosRequests::Outcome outcome = RcheevosRequests::ParseStartSession(reply);
			if (!outcome.ok)
				return FailLoad(op, FailureCode(reply.status, false), outcome.message, callback, data);
			// The operation leaves the list before the callback runs, so a callback that starts
			// another load finds no trace of this one.
			FinishOperation(op);
			// Activated before it is published, so GetGameInfo cannot return a record whose
			// pointers are still unset.
			Activate(*loaded);
			// Counts the load as a ping, so the first real one goes out a full interval later.
			loaded->last_ping = Clock::now();
			game = loaded;
			Log(LOG_LEVEL_INFO, fmt::format("Game {} loaded, hardcore {}", loaded->info.id, hardcore ? "enabled" : "disabled"));
			if (callback)
				callback(RESULT_OK, nullptr, self, data);
		});
	}

	// Sets the public game record and activates every definition the modes ask for.
	void Activate(LoadedGame& g)
	{
		// From here on the strings must not be changed, since the public records point into them.
		// The subset reuses the pointers of the game's record and so depends on the same strings.
		g.info.title = g.title.c_str();
		g.info.hash = g.hash.c_str();
		g.info.badge_name = g.badge_name.c_str();
		g.info.badge_url = g.badge_url.c_str();
		g.subset.id = g.info.id;
		g.subset.title = g.info.title;
		CopyText(g.subset.badge_name, g.badge_name);
		g.subset.badge_url = g.info.badge_url;
		g.subset.num_achievements = 0;
		g.subset.num_leaderboards = 0;

		for (auto& a : g.achievements)
		{
			Achievement& r = a->record;
			r.title = a->title.c_str();
			r.description = a->description.c_str();
			CopyText(r.badge_name, a->badge_name);
			const bool is_unlocked = std::find(g.unlocked_ids.begin(), g.unlocked_ids.end(), r.id) != g.unlocked_ids.end();
			// The ids come without a mode, so the current one decides: loaded in hardcore they
			// count as unlocked in both modes, otherwise in softcore alone.
			r.unlocked = is_unlocked ? (hardcore ? ACHIEVEMENT_UNLOCKED_BOTH : ACHIEVEMENT_UNLOCKED_SOFTCORE) : ACHIEVEMENT_UNLOCKED_NONE;
			r.state = is_unlocked ? ACHIEVEMENT_STATE_UNLOCKED : ACHIEVEMENT_STATE_INACTIVE;
			if (r.category == ACHIEVEMENT_CATEGORY_CORE)
				g.subset.num_achievements++;
			// An unofficial achievement runs only with that mode on, and one already unlocked only
			// with encore on. What is skipped keeps the unlocked or inactive state set above.
			const bool wanted = (r.category == ACHIEVEMENT_CATEGORY_CORE || unofficial) && (!is_unlocked || encore);
			if (!wanted)
				continue;
			const int result = g.runtime.ActivateAchievement(r.id, a->definition);
			if (result < 0)
			{
				// A definition the runtime cannot parse disables that achievement only.
				r.state = ACHIEVEMENT_STATE_DISABLED;
				Log(LOG_LEVEL_WARN, fmt::format("Achievement {} disabled: {}", r.id, AchievementsClient::ErrorString(result)));
				continue;
			}
			a->activated = true;
			// With encore an unlocked achievement becomes active again but keeps its unlocked
			// flags. The changed state is what lets its trigger pass the check in
			// HandleRuntimeEvent and what keeps BucketOf from listing it as unlocked.
			r.state = ACHIEVEMENT_STATE_ACTIVE;
		}

		for (auto& l : g.leaderboards)
		{
			Leaderboard& r = l->record;
			r.title = l->title.c_str();
			r.description = l->description.c_str();
			r.tracker_value = nullptr;
			// Hidden leaderboards are left out of the count but still go on to the activation
			// below.
			if (!l->hidden)
				g.subset.num_leaderboards++;
			r.state = LEADERBOARD_STATE_INACTIVE;
			// Scores count only in hardcore mode: without it leaderboards are listed, not run.
			if (!hardcore)
				continue;
			const int result = g.runtime.ActivateLeaderboard(r.id, l->definition);
			if (result < 0)
			{
				r.state = LEADERBOARD_STATE_DISABLED;
				Log(LOG_LEVEL_WARN, fmt::format("Leaderboard {} disabled: {}", r.id, AchievementsClient::ErrorString(result)));
				continue;
			}
			l->activated = true;
			r.state = LEADERBOARD_STATE_ACTIVE;
		}

		if (!g.rich_presence_script.empty() && g.runtime.ActivateRichPresence(g.rich_presence_script) < 0)
			Log(LOG_LEVEL_WARN, "Rich presence script could not be parsed");
	}

	// ---- frames ----

	AchievementEntry* FindAchievement(LoadedGame& g, std::uint32_t id)
	{
		// A linear search by id. Null means the loaded game has no such achievement, and callers
		// then ignore the event.
		for (auto& a : g.achievements)
			if (a->record.id == id)
				return a.get();
		return nullptr;
	}

	LeaderboardEntryRecord* FindLeaderboard(LoadedGame& g, std::uint32_t id)
	{
		for (auto& l : g.leaderboards)
			if (l->record.id == id)
				return l.get();
		return nullptr;
	}

	// Brings the record's progress text and percentage up to date from the runtime. A value of 150
	// with a target of 200 gives 75 percent, and 250 is capped at 100. An achievement that is not
	// running or measures nothing is reset to empty text and 0.
	void UpdateMeasured(LoadedGame& g, AchievementEntry& a)
	{
		std::uint32_t value = 0, target = 0;
		if (a.activated && g.runtime.Measured(a.record.id, &value, &target))
		{
			CopyText(a.record.measured_progress, g.runtime.MeasuredText(a.record.id));
			a.record.measured_percent = std::min(100.0f, 100.0f * static_cast<float>(value) / static_cast<float>(target));
		}
		else
		{
			a.record.measured_progress[0] = '\0';
			a.record.measured_percent = 0.0f;
		}
	}

	void HideChallenge(LoadedGame& g, AchievementEntry& a)
	{
		const auto it = std::find(g.challenge_shown.begin(), g.challenge_shown.end(), a.record.id);
		if (it == g.challenge_shown.end())
			return;
		// Erased before the event goes out, so a handler that causes another hide finds the id
		// gone and no second event follows.
		g.challenge_shown.erase(it);
		Event event;
		event.type = EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE;
		event.achievement = &a.record;
		Emit(event);
	}

	void HideProgress(LoadedGame& g)
	{
		if (!g.progress_shown)
			return;
		Event event;
		event.type = EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE;
		event.achievement = &g.progress_shown->record;
		// Cleared before the event for the same reason as in HideChallenge. The event already
		// holds the record's address.
		g.progress_shown = nullptr;
		Emit(event);
	}

	// Carries out an unlock in a fixed order: stop the trigger, hide its indicators, update the
	// record, tell the front, send it to the service, and finally check for completion. The
	// handler thus sees a finished record and no stale indicator.
	void Unlock(LoadedGame& g, AchievementEntry& a)
	{
		// Stopped first so that the runtime does not raise the same trigger again on the next
		// frame.
		g.runtime.DeactivateAchievement(a.record.id);
		a.activated = false;
		HideChallenge(g, a);
		if (g.progress_shown == &a)
			HideProgress(g);
		a.record.state = ACHIEVEMENT_STATE_UNLOCKED;
		// Flags are added, not replaced: an achievement held in softcore and triggered again in
		// hardcore under encore ends with both.
		a.record.unlocked |= hardcore ? ACHIEVEMENT_UNLOCKED_BOTH : ACHIEVEMENT_UNLOCKED_SOFTCORE;
		a.record.unlock_time = std::time(nullptr);
		a.unlocked_at = Clock::now();
		a.unlocked_this_session = true;
		if (std::find(g.unlocked_ids.begin(), g.unlocked_ids.end(), a.record.id) == g.unlocked_ids.end())
			g.unlocked_ids.push_back(a.record.id);
		// With activated already false this takes the clearing branch, so the record no longer
		// shows the progress it had on the way to the unlock.
		UpdateMeasured(g, a);

		Event event;
		event.type = EVENT_ACHIEVEMENT_TRIGGERED;
		event.achievement = &a.record;
		Emit(event);

		// A spectator sees the unlock and its event, but nothing is sent to the service.
		if (!spectator)
		{
			RcheevosRequests::Request request;
			UseHost();
			if (RcheevosRequests::AwardAchievement(username, token, a.record.id, hardcore, g.hash, &request))
				SendAward(request, a.record.id);
		}

		if (!g.completed_reported && a.record.category == ACHIEVEMENT_CATEGORY_CORE)
		{
			UserGameSummary summary;
			Summary(g, &summary);
			// A disabled core achievement still counts in the total. With 10 core achievements,
			// one of them unsupported and locked, 9 unlocks do not complete the game.
			if (summary.num_core_achievements > 0 && summary.num_unlocked_achievements == summary.num_core_achievements)
			{
				g.completed_reported = true;
				Event done;
				done.type = EVENT_GAME_COMPLETED;
				Emit(done);
			}
		}
	}

	void SendAward(const RcheevosRequests::Request& request, std::uint32_t id)
	{
		// The request is captured by value, because OnResendableReply may have to queue it again
		// long after the caller's copy is gone.
		Send(request, [this, request, id](const RcheevosRequests::Reply& reply) {
			const RcheevosRequests::AwardResult result = RcheevosRequests::ParseAward(reply);
			OnResendableReply(request, id, true, reply.status, result.outcome);
			if (result.outcome.ok)
			{
				// The service's total replaces the old score, so nothing is added up locally and a
				// repeated award cannot count twice here.
				user.score = result.new_player_score;
				Log(LOG_LEVEL_INFO, fmt::format("Awarded achievement {}", id));
			}
		});
	}

	void SendSubmit(const RcheevosRequests::Request& request, std::uint32_t id)
	{
		// Held weakly so that a slow reply does not keep an unloaded game alive. A resend takes
		// the game loaded at that time, which may not be the one the score was made in.
		std::weak_ptr<LoadedGame> owner_game = game;
		Send(request, [this, request, id, owner_game](const RcheevosRequests::Reply& reply) {
			const RcheevosRequests::SubmitResult result = RcheevosRequests::ParseSubmit(reply);
			OnResendableReply(request, id, false, reply.status, result.outcome);
			const std::shared_ptr<LoadedGame> g = owner_game.lock();
			// The resend bookkeeping above is done in any case, but a scoreboard is shown only if
			// the game of the request is still the current one.
			if (!result.outcome.ok || !g || g != game)
				return;
			LeaderboardEntryRecord* l = FindLeaderboard(*g, id);
			if (!l)
				return;
			// The rows point to names inside result, so both last just until Emit returns and a
			// handler has to copy what it shows later.
			std::vector<LeaderboardScoreboardEntry> top(result.top_entries.size());
			for (std::size_t i = 0; i < top.size(); i++)
			{
				top[i].username = result.top_entries[i].username.c_str();
				top[i].rank = result.top_entries[i].rank;
				CopyText(top[i].score, RcheevosRuntime::FormatLeaderboardValue(result.top_entries[i].score, l->runtime_format));
			}
			LeaderboardScoreboard board;
			board.leaderboard_id = id;
			CopyText(board.submitted_score, RcheevosRuntime::FormatLeaderboardValue(result.submitted_score, l->runtime_format));
			CopyText(board.best_score, RcheevosRuntime::FormatLeaderboardValue(result.best_score, l->runtime_format));
			board.new_rank = result.new_rank;
			board.num_entries = result.num_entries;
			board.top_entries = top.empty() ? nullptr : top.data();
			board.num_top_entries = static_cast<std::uint32_t>(top.size());
			Event event;
			event.type = EVENT_LEADERBOARD_SCOREBOARD;
			event.leaderboard = &l->record;
			event.leaderboard_scoreboard = &board;
			Emit(event);
		});
	}

	// A failed unlock or submission without an answer is sent again later; one the service
	// refused is reported as a server error.
	void OnResendableReply(
		const RcheevosRequests::Request& request, std::uint32_t id, bool is_award, int status, const RcheevosRequests::Outcome& outcome)
	{
		if (outcome.ok)
		{
			// The connection counts as back only when no resend is waiting. If two unlocks are
			// queued and a third succeeds, the event is held back until a success finds the queue
			// empty.
			if (disconnected && resends.empty())
			{
				disconnected = false;
				Event event;
				event.type = EVENT_RECONNECTED;
				Emit(event);
			}
			return;
		}
		// A cancelled request is neither queued nor reported.
		if (status == SERVER_STATUS_CANCELLED)
			return;
		if (status <= 0)
		{
			// Queued again on each miss, with no limit on attempts and a fixed delay. The event
			// below goes out only on the change to disconnected, so ten misses in a row give one
			// event.
			resends.push_back(Resend{request, id, is_award, Clock::now() + retry_interval});
			if (!disconnected)
			{
				disconnected = true;
				Event event;
				event.type = EVENT_DISCONNECTED;
				Emit(event);
			}
			return;
		}
		// The service did answer, so sending the same again is not tried. A status of 500, for
		// example, is reported as an API failure with the achievement or leaderboard id.
		EmitServerError(is_award ? "award_achievement" : "submit_lboard_entry", outcome.message, FailureCode(status, false), id);
	}

	void ServiceResends()
	{
		if (resends.empty())
			return;
		const Clock::time_point now = Clock::now();
		// Due entries are moved out before one of them is sent. Send may run its reply at once and
		// push a new entry to resends, which would invalidate the iterator of a loop that sent
		// directly.
		std::vector<Resend> due;
		for (auto it = resends.begin(); it != resends.end();)
		{
			if (it->due <= now)
			{
				due.push_back(std::move(*it));
				it = resends.erase(it);
			}
			else
			{
				++it;
			}
		}
		for (const Resend& r : due)
		{
			if (r.is_award)
				SendAward(r.request, r.id);
			else
				SendSubmit(r.request, r.id);
		}
	}

	void ServicePing()
	{
		// Sends the current rich presence once per interval, one ping at a time. The text is
		// evaluated only after the time check, so frames without a ping do not pay for it.
		const std::shared_ptr<LoadedGame> g = game;
		if (!g || g->ping_in_flight || Clock::now() - g->last_ping < ping_interval)
			return;
		const std::string presence = g->runtime.RichPresenceText(Reader());
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::Ping(username, token, g->info.id, presence, &request))
			return;
		g->ping_in_flight = true;
		// Counted from the sending, not the reply. If the request could not be built this is not
		// reached, and the next call tries again.
		g->last_ping = Clock::now();
		// The reply needs only the game's flag. If the game was unloaded meanwhile, the lock fails
		// and nothing is changed.
		std::weak_ptr<LoadedGame> weak = g;
		Send(request, [weak](const RcheevosRequests::Reply& reply) {
			if (const std::shared_ptr<LoadedGame> pinged = weak.lock())
				pinged->ping_in_flight = false;
			// A failed ping changes nothing: the next one goes out at its time.
			(void)RcheevosRequests::ParsePing(reply);
		});
	}

	void DoFrame()
	{
		// This reference keeps the game and its runtime alive to the end of the frame, even if a
		// handler unloads it while an event is being delivered.
		const std::shared_ptr<LoadedGame> g = game;
		if (g)
		{
			const std::vector<RcheevosRuntime::Event> events = g->runtime.DoFrame(Reader());
			bool progress_updated = false;
			for (const RcheevosRuntime::Event& e : events)
			{
				// A handler that unloaded the game ends the delivery of this frame's events.
				if (game != g)
					break;
				progress_updated |= HandleRuntimeEvent(*g, e);
			}
			// Counts frames without a progress update and hides the indicator when the limit is
			// reached. Were the limit 120, the hide would come on the 120th frame after the last
			// update. A frame with an update skips the count.
			if (game == g && g->progress_shown && !progress_updated && ++g->progress_idle_frames >= PROGRESS_INDICATOR_FRAMES)
				HideProgress(*g);
		}
		// Also runs without a game, so queued unlocks of an earlier one go on being sent.
		Idle();
	}

	void Idle()
	{
		ServiceResends();
		ServicePing();
	}

	// Returns whether the event updated the progress indicator.
	bool HandleRuntimeEvent(LoadedGame& g, const RcheevosRuntime::Event& e)
	{
		using K = RcheevosRuntime::EventKind;
		// Translates one runtime event into changes to the record and events for the front.
		// Unknown ids are ignored. The record is changed before the event goes out, so that a
		// handler reading it sees the new state.
		switch (e.kind)
		{
			case K::AchievementTriggered:
				// An achievement already unlocked is not unlocked twice; one running again under
				// encore has the active state and passes.
				if (AchievementEntry* a = FindAchievement(g, e.id); a && a->record.state != ACHIEVEMENT_STATE_UNLOCKED)
					Unlock(g, *a);
				return false;
			case K::AchievementPrimed:
				if (AchievementEntry* a = FindAchievement(g, e.id);
					a && std::find(g.challenge_shown.begin(), g.challenge_shown.end(), e.id) == g.challenge_shown.end())
				{
					g.challenge_shown.push_back(e.id);
					Event event;
					event.type = EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW;
					event.achievement = &a->record;
					Emit(event);
				}
				return false;
			case K::AchievementUnprimed:
			case K::AchievementReset:
			case K::AchievementPaused:
				if (AchievementEntry* a = FindAchievement(g, e.id))
					HideChallenge(g, *a);
				return false;
			case K::AchievementProgressUpdated:
				if (AchievementEntry* a = FindAchievement(g, e.id))
				{
					UpdateMeasured(g, *a);
					Event event;
					// Chosen before progress_shown is overwritten below. There is a single
					// indicator: if achievement A is shown and B makes progress, B takes it over
					// with an update event and no hide for A.
					event.type = g.progress_shown ? EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE : EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW;
					event.achievement = &a->record;
					g.progress_shown = a;
					g.progress_idle_frames = 0;
					Emit(event);
					return true;
				}
				return false;
			case K::AchievementDisabled:
				if (AchievementEntry* a = FindAchievement(g, e.id))
				{
					// Nothing will unprime a disabled achievement later, so its challenge
					// indicator has to go now.
					HideChallenge(g, *a);
					a->record.state = ACHIEVEMENT_STATE_DISABLED;
					a->activated = false;
				}
				return false;
			case K::LeaderboardStarted:
				if (LeaderboardEntryRecord* l = FindLeaderboard(g, e.id))
				{
					l->tracking = true;
					l->record.state = LEADERBOARD_STATE_TRACKING;
					// The tracker text is set before both events, so the handler of the started
					// event can already read a value.
					SetTracker(*l, e.value);
					Event started;
					started.type = EVENT_LEADERBOARD_STARTED;
					started.leaderboard = &l->record;
					Emit(started);
					EmitTracker(*l, EVENT_LEADERBOARD_TRACKER_SHOW);
				}
				return false;
			case K::LeaderboardUpdated:
				// Without a running attempt there is no tracker to update, and the value is
				// dropped.
				if (LeaderboardEntryRecord* l = FindLeaderboard(g, e.id); l && l->tracking)
				{
					SetTracker(*l, e.value);
					EmitTracker(*l, EVENT_LEADERBOARD_TRACKER_UPDATE);
				}
				return false;
			case K::LeaderboardCanceled:
				if (LeaderboardEntryRecord* l = FindLeaderboard(g, e.id))
				{
					// The tracker is hidden before the failure is announced, and the record is
					// back in its active state by then.
					StopTracking(*l);
					Event failed;
					failed.type = EVENT_LEADERBOARD_FAILED;
					failed.leaderboard = &l->record;
					Emit(failed);
				}
				return false;
			case K::LeaderboardTriggered:
				if (LeaderboardEntryRecord* l = FindLeaderboard(g, e.id))
				{
					// The final value goes into the record first. StopTracking hides the tracker
					// but leaves the text, so the handler of the submitted event still reads the
					// final score.
					SetTracker(*l, e.value);
					StopTracking(*l);
					Event submitted;
					submitted.type = EVENT_LEADERBOARD_SUBMITTED;
					submitted.leaderboard = &l->record;
					Emit(submitted);
					if (!spectator)
					{
						RcheevosRequests::Request request;
						UseHost();
						if (RcheevosRequests::SubmitLeaderboardEntry(username, token, e.id, e.value, g.hash, &request))
							SendSubmit(request, e.id);
					}
				}
				return false;
			case K::LeaderboardDisabled:
				if (LeaderboardEntryRecord* l = FindLeaderboard(g, e.id))
				{
					// Must come before the state is written: StopTracking sets a tracked
					// leaderboard to active and would overwrite the disabled state.
					StopTracking(*l);
					l->record.state = LEADERBOARD_STATE_DISABLED;
					l->activated = false;
				}
				return false;
			case K::AchievementActivated:
				// Nothing to do: Activate and SetHardcoreEnabled set the state themselves when
				// they start a definition.
				return false;
		}
		return false;
	}

	void SetTracker(LeaderboardEntryRecord& l, int value)
	{
		l.tracker_text = RcheevosRuntime::FormatLeaderboardValue(value, l.runtime_format);
		// Taken anew after each assignment, since a longer text can move the string to another
		// buffer.
		l.record.tracker_value = l.tracker_text.c_str();
	}

	void EmitTracker(LeaderboardEntryRecord& l, std::uint32_t type)
	{
		// Each leaderboard has its own tracker under its own id. The tracker is a local copy, good
		// only while the handler runs.
		LeaderboardTracker tracker;
		tracker.id = l.record.id;
		CopyText(tracker.display, l.tracker_text);
		Event event;
		event.type = type;
		event.leaderboard_tracker = &tracker;
		Emit(event);
	}

	void StopTracking(LeaderboardEntryRecord& l)
	{
		// Pairs hide events with show events: a leaderboard that is not being tracked gives no
		// event and keeps its state.
		if (!l.tracking)
			return;
		l.tracking = false;
		l.record.state = LEADERBOARD_STATE_ACTIVE;
		EmitTracker(l, EVENT_LEADERBOARD_TRACKER_HIDE);
	}

	void Reset()
	{
		const std::shared_ptr<LoadedGame> g = game;
		if (!g)
			return;
		// Unlocks survive a reset. Only the runtime's progress and the indicators that showed it
		// are dropped.
		g->runtime.Reset();
		ClearIndicators(*g);
	}

	void ClearIndicators(LoadedGame& g)
	{
		// The front id is looked up again on each pass, as a handler may change the list. Each
		// pass removes one id, here or in HideChallenge, which is what ends the loop.
		while (!g.challenge_shown.empty())
		{
			AchievementEntry* a = FindAchievement(g, g.challenge_shown.front());
			if (!a)
			{
				g.challenge_shown.erase(g.challenge_shown.begin());
				continue;
			}
			HideChallenge(g, *a);
		}
		HideProgress(g);
		for (auto& l : g.leaderboards)
			StopTracking(*l);
	}

	void UnloadGame()
	{
		// Done before the check for a game, because a load in progress has none yet but still has
		// to be stopped.
		AbortOperations(OperationKind::LoadGame);
		AbortOperations(OperationKind::FetchEntries);
		if (!game)
			return;
		Log(LOG_LEVEL_INFO, fmt::format("Unloading game {}", game->info.id));
		// Sends no hide events. Records and their strings end with the last reference, so pointers
		// the front holds to them must not be used afterwards.
		game.reset();
	}

	// ---- summaries and lists ----

	void Summary(const LoadedGame& g, UserGameSummary* summary) const
	{
		*summary = UserGameSummary{};
		// Unofficial achievements are counted but add no points. With core achievements of 5, 10
		// and 25 points and the first two unlocked, the result is 3 core, 2 unlocked, 40 points in
		// all and 15 unlocked. A disabled one counts as unsupported only while locked.
		for (const auto& a : g.achievements)
		{
			const Achievement& r = a->record;
			if (r.category == ACHIEVEMENT_CATEGORY_UNOFFICIAL)
			{
				summary->num_unofficial_achievements++;
				continue;
			}
			summary->num_core_achievements++;
			summary->points_core += r.points;
			if (r.unlocked != ACHIEVEMENT_UNLOCKED_NONE)
			{
				summary->num_unlocked_achievements++;
				summary->points_unlocked += r.points;
			}
			else if (r.state == ACHIEVEMENT_STATE_DISABLED)
			{
				summary->num_unsupported_achievements++;
			}
		}
	}

	// The first test that holds decides, so their order is the precedence: disabled beats
	// unofficial, and both beat being unlocked. The recent, challenge and almost-there buckets
	// exist only when grouping by progress; otherwise their members fall to unlocked or locked.
	std::uint8_t BucketOf(LoadedGame& g, AchievementEntry& a, int grouping, Clock::time_point now)
	{
		const Achievement& r = a.record;
		const bool progress = grouping == LIST_GROUPING_PROGRESS;
		if (r.state == ACHIEVEMENT_STATE_DISABLED)
			return ACHIEVEMENT_BUCKET_UNSUPPORTED;
		if (r.category == ACHIEVEMENT_CATEGORY_UNOFFICIAL)
			return ACHIEVEMENT_BUCKET_UNOFFICIAL;
		if (r.unlocked != ACHIEVEMENT_UNLOCKED_NONE && r.state == ACHIEVEMENT_STATE_UNLOCKED)
		{
			if (progress && a.unlocked_this_session && now - a.unlocked_at < RECENT_UNLOCK_WINDOW)
				return ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED;
			return ACHIEVEMENT_BUCKET_UNLOCKED;
		}
		if (progress && a.activated && g.runtime.AchievementState(r.id) == TRIGGER_STATE_PRIMED)
			return ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE;
		// Relies on the percentage being fresh, so UpdateMeasured has to run before this, as it
		// does in CreateAchievementList.
		if (progress && r.measured_percent >= ALMOST_THERE_PERCENT)
			return ACHIEVEMENT_BUCKET_ALMOST_THERE;
		return ACHIEVEMENT_BUCKET_LOCKED;
	}

	static const char* AchievementBucketLabel(std::uint8_t bucket)
	{
		switch (bucket)
		{
			case ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE: return "Active Challenges";
			case ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED: return "Recently Unlocked";
			case ACHIEVEMENT_BUCKET_UNLOCKED: return "Unlocked";
			case ACHIEVEMENT_BUCKET_ALMOST_THERE: return "Almost There";
			case ACHIEVEMENT_BUCKET_LOCKED: return "Locked";
			case ACHIEVEMENT_BUCKET_UNOFFICIAL: return "Unofficial";
			case ACHIEVEMENT_BUCKET_UNSUPPORTED: return "Unsupported";
			default: return "Unknown";
		}
	}

	AchievementList* CreateAchievementList(int category, int grouping)
	{
		// Sorts the achievements into buckets in two passes: the first places each one, the second
		// collects them in drawing order. Inside a bucket they keep the order of the game data,
		// and empty buckets are left out.
		const std::shared_ptr<LoadedGame> g = game;
		if (!g)
			return nullptr;
		// The order in which the achievements window draws the buckets.
		static constexpr std::uint8_t ORDER[] = {ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED,
			ACHIEVEMENT_BUCKET_UNLOCKED, ACHIEVEMENT_BUCKET_ALMOST_THERE, ACHIEVEMENT_BUCKET_LOCKED, ACHIEVEMENT_BUCKET_UNOFFICIAL,
			ACHIEVEMENT_BUCKET_UNSUPPORTED};
		auto owned = std::make_unique<OwnedAchievementList>();
		const Clock::time_point now = Clock::now();
		std::vector<std::pair<std::uint8_t, const Achievement*>> placed;
		for (auto& a : g->achievements)
		{
			const std::uint8_t cat = a->record.category;
			// The argument is a bit mask, so one list can hold core and unofficial achievements
			// together.
			if (!(category & cat))
				continue;
			UpdateMeasured(*g, *a);
			const std::uint8_t bucket = BucketOf(*g, *a, grouping, now);
			// The records are shared with the game and with other lists, so a later list with
			// another grouping changes this field for earlier ones too.
			a->record.bucket = bucket;
			placed.emplace_back(bucket, &a->record);
		}
		for (const std::uint8_t bucket : ORDER)
		{
			std::vector<const Achievement*> members;
			for (const auto& [b, record] : placed)
				if (b == bucket)
					members.push_back(record);
			if (members.empty())
				continue;
			std::vector<const Achievement*>& stored = owned->members.emplace_back(std::move(members));
			AchievementBucketList bucket_list;
			bucket_list.achievements = stored.data();
			bucket_list.num_achievements = static_cast<std::uint32_t>(stored.size());
			bucket_list.label = AchievementBucketLabel(bucket);
			bucket_list.subset_id = g->info.id;
			bucket_list.bucket_type = bucket;
			owned->buckets.push_back(bucket_list);
		}
		// Taken only after the last push_back, which could have moved the array. An empty list
		// gets a null pointer and a count of 0.
		owned->list.buckets = owned->buckets.empty() ? nullptr : owned->buckets.data();
		owned->list.num_buckets = static_cast<std::uint32_t>(owned->buckets.size());
		// Moving the unique_ptr does not move the object, so this address stays good and is what
		// Destroy looks for. The list does not keep the game alive and must not be read once it is
		// unloaded.
		AchievementList* list = &owned->list;
		achievement_lists.push_back(std::move(owned));
		return list;
	}

	LeaderboardList* CreateLeaderboardList(int grouping)
	{
		const std::shared_ptr<LoadedGame> g = game;
		if (!g)
			return nullptr;
		auto owned = std::make_unique<OwnedLeaderboardList>();
		const bool by_state = grouping == LIST_GROUPING_PROGRESS;
		// Grouped by state, a leaderboard is active while an attempt runs and inactive otherwise;
		// without that grouping it goes under "All". Disabled ones are unsupported either way, so
		// at most three of the four buckets are filled.
		const std::uint8_t order[] = {LEADERBOARD_BUCKET_ACTIVE, LEADERBOARD_BUCKET_INACTIVE, LEADERBOARD_BUCKET_ALL,
			LEADERBOARD_BUCKET_UNSUPPORTED};
		for (const std::uint8_t bucket : order)
		{
			std::vector<const Leaderboard*> members;
			for (auto& l : g->leaderboards)
			{
				if (l->hidden)
					continue;
				std::uint8_t b;
				if (l->record.state == LEADERBOARD_STATE_DISABLED)
					b = LEADERBOARD_BUCKET_UNSUPPORTED;
				else if (!by_state)
					b = LEADERBOARD_BUCKET_ALL;
				else
					b = l->tracking ? LEADERBOARD_BUCKET_ACTIVE : LEADERBOARD_BUCKET_INACTIVE;
				if (b == bucket)
					members.push_back(&l->record);
			}
			if (members.empty())
				continue;
			std::vector<const Leaderboard*>& stored = owned->members.emplace_back(std::move(members));
			LeaderboardBucketList bucket_list;
			bucket_list.leaderboards = stored.data();
			bucket_list.num_leaderboards = static_cast<std::uint32_t>(stored.size());
			bucket_list.label = bucket == LEADERBOARD_BUCKET_ACTIVE ? "Active" :
								bucket == LEADERBOARD_BUCKET_INACTIVE ? "Inactive" :
								bucket == LEADERBOARD_BUCKET_ALL ? "All" : "Unsupported";
			bucket_list.subset_id = g->info.id;
			bucket_list.bucket_type = bucket;
			owned->buckets.push_back(bucket_list);
		}
		owned->list.buckets = owned->buckets.empty() ? nullptr : owned->buckets.data();
		owned->list.num_buckets = static_cast<std::uint32_t>(owned->buckets.size());
		LeaderboardList* list = &owned->list;
		leaderboard_lists.push_back(std::move(owned));
		return list;
	}

	SubsetList* CreateSubsetList()
	{
		const std::shared_ptr<LoadedGame> g = game;
		if (!g)
			return nullptr;
		// The service's game data of this version has one set: the core set.
		auto owned = std::make_unique<OwnedSubsetList>();
		// Points to the game's own subset record, so this list too is good only while the game is
		// loaded.
		owned->members.push_back(&g->subset);
		owned->list.subsets = owned->members.data();
		owned->list.num_subsets = 1;
		SubsetList* list = &owned->list;
		subset_lists.push_back(std::move(owned));
		return list;
	}

	template <typename Owned, typename List>
	static void Destroy(std::vector<std::unique_ptr<Owned>>& lists, List* list)
	{
		// Finds the list by address without reading through the pointer, so null or a list already
		// destroyed changes nothing.
		const auto it = std::find_if(lists.begin(), lists.end(), [list](const auto& o) { return &o->list == list; });
		if (it != lists.end())
			lists.erase(it);
	}

	AsyncHandle* FetchEntries(std::uint32_t leaderboard_id, std::uint32_t first, std::uint32_t count, bool around_user,
		FetchLeaderboardEntriesCallback callback, void* data)
	{
		// Entries around the user need a username to ask for; a plain range can be fetched without
		// a login.
		if (around_user && !logged_in)
			return nullptr;
		RcheevosRequests::Request request;
		UseHost();
		if (!RcheevosRequests::FetchLeaderboardInfo(leaderboard_id, first, count, around_user ? username : std::string(), &request))
			return nullptr;
		Operation* op = NewOperation(OperationKind::FetchEntries);
		Send(request, [this, op, callback, data](const RcheevosRequests::Reply& reply) {
			RcheevosRequests::LeaderboardInfo info = RcheevosRequests::ParseLeaderboardInfo(reply);
			// Logging out or unloading the game aborts a fetch, and its reply then ends here
			// without creating a list.
			if (!FinishOperation(op))
				return;
			if (!info.outcome.ok)
			{
				if (callback)
					callback(FailureCode(reply.status, false), info.outcome.message.c_str(), nullptr, self, data);
				return;
			}
			auto owned = std::make_unique<OwnedEntryList>();
			// Needed before the first name is added: without the room, a later push_back could
			// move the names and leave the user pointers dangling.
			owned->names.reserve(info.entries.size());
			owned->entries.resize(info.entries.size());
			for (std::size_t i = 0; i < info.entries.size(); i++)
			{
				const RcheevosRequests::LeaderboardEntry& e = info.entries[i];
				owned->names.push_back(e.username);
				LeaderboardEntry& out = owned->entries[i];
				out.user = owned->names.back().c_str();
				CopyText(out.display, RcheevosRuntime::FormatLeaderboardValue(e.score, info.format));
				out.submitted = static_cast<std::time_t>(e.submitted);
				out.rank = e.rank;
				out.index = e.index;
				// Holds the position in this list, not the rank: with the user in the third row it
				// is 2. If the user is not among the entries, the list's default stays.
				if (logged_in && e.username == username)
					owned->list.user_index = static_cast<std::int32_t>(i);
			}
			owned->list.entries = owned->entries.empty() ? nullptr : owned->entries.data();
			owned->list.num_entries = static_cast<std::uint32_t>(owned->entries.size());
			LeaderboardEntryList* list = &owned->list;
			// The client keeps the ownership; the front gives the list back through
			// DestroyLeaderboardEntryList.
			entry_lists.push_back(std::move(owned));
			if (callback)
				callback(RESULT_OK, nullptr, list, self, data);
		});
		return op;
	}
};

RcheevosAchievementsClient::RcheevosAchievementsClient(ReadMemoryFunc read_memory, ServerCallFunc server_call)
	: m_impl(std::make_unique<Impl>(this, read_memory, server_call))
{
}

// Defined here, where Impl is a complete type. Destroying it also ends the alive token, so replies
// that arrive later free their call and do nothing else.
RcheevosAchievementsClient::~RcheevosAchievementsClient() = default;

std::unique_ptr<AchievementsClient> RcheevosAchievementsClient::Create(ReadMemoryFunc read_memory, ServerCallFunc server_call)
{
	// Both functions are required here: a null one gives no client at all.
	if (!read_memory || !server_call)
		return nullptr;
	return std::make_unique<RcheevosAchievementsClient>(read_memory, server_call);
}

void RcheevosAchievementsClient::SetPingInterval(std::chrono::milliseconds interval)
{
	m_impl->ping_interval = interval;
}

void RcheevosAchievementsClient::SetRetryInterval(std::chrono::milliseconds interval)
{
	// Applies to failures from now on; entries already queued keep their time.
	m_impl->retry_interval = interval;
}

void RcheevosAchievementsClient::EnableLogging(int level, MessageCallback callback)
{
	m_impl->log_level = level;
	m_impl->log_callback = callback;
}

void RcheevosAchievementsClient::SetEventHandler(EventHandler handler)
{
	m_impl->event_handler = handler;
}

void RcheevosAchievementsClient::SetUserdata(void* userdata)
{
	m_impl->userdata = userdata;
}

void* RcheevosAchievementsClient::GetUserdata() const
{
	return m_impl->userdata;
}

void RcheevosAchievementsClient::SetHost(const char* hostname)
{
	m_impl->host = hostname ? hostname : "";
}

void RcheevosAchievementsClient::SetHardcoreEnabled(bool enabled)
{
	// Setting the mode it already has must not disturb attempts in progress, so this returns
	// before the reset below.
	if (m_impl->hardcore == enabled)
		return;
	m_impl->hardcore = enabled;
	const std::shared_ptr<Impl::LoadedGame> g = m_impl->game;
	if (!g)
		return;
	// Leaderboards run only in hardcore mode: switch them with it and start over.
	for (auto& l : g->leaderboards)
	{
		// Hides a running tracker while the leaderboard is still active, before its definition is
		// taken from the runtime.
		m_impl->StopTracking(*l);
		if (l->activated)
		{
			g->runtime.DeactivateLeaderboard(l->record.id);
			l->activated = false;
		}
		// Turning the mode off leaves a disabled leaderboard disabled. Turning it on clears that,
		// as the definition is about to be tried once more.
		if (l->record.state != LEADERBOARD_STATE_DISABLED || enabled)
			l->record.state = LEADERBOARD_STATE_INACTIVE;
		if (enabled)
		{
			if (g->runtime.ActivateLeaderboard(l->record.id, l->definition) < 0)
			{
				l->record.state = LEADERBOARD_STATE_DISABLED;
				continue;
			}
			l->activated = true;
			l->record.state = LEADERBOARD_STATE_ACTIVE;
		}
	}
	// Achievement progress made in the old mode must not carry over, so the runtime starts over
	// and the indicators go.
	m_impl->Reset();
}

bool RcheevosAchievementsClient::GetHardcoreEnabled() const
{
	return m_impl->hardcore;
}

void RcheevosAchievementsClient::SetEncoreModeEnabled(bool enabled)
{
	// Read when a game is activated, so a change takes effect with the next load.
	m_impl->encore = enabled;
}

void RcheevosAchievementsClient::SetSpectatorModeEnabled(bool enabled)
{
	// Read at the moment of an unlock or submission, so a change applies to the loaded game at
	// once.
	m_impl->spectator = enabled;
}

void RcheevosAchievementsClient::SetUnofficialEnabled(bool enabled)
{
	m_impl->unofficial = enabled;
}

AchievementsClient::AsyncHandle* RcheevosAchievementsClient::BeginLoginWithPassword(
	const char* username, const char* password, Callback callback, void* userdata)
{
	if (!password || !*password)
		return nullptr;
	return m_impl->BeginLogin(username, password, nullptr, callback, userdata);
}

AchievementsClient::AsyncHandle* RcheevosAchievementsClient::BeginLoginWithToken(
	const char* username, const char* token, Callback callback, void* userdata)
{
	return m_impl->BeginLogin(username, nullptr, token, callback, userdata);
}

void RcheevosAchievementsClient::Logout()
{
	m_impl->UnloadGame();
	// UnloadGame stops loads and fetches but not logins. Without this a late login reply would log
	// the user in again.
	m_impl->AbortOperations(Impl::OperationKind::Login);
	m_impl->logged_in = false;
	// Cleared before the strings, so user does not point to them while they change.
	m_impl->user = User{};
	m_impl->username.clear();
	m_impl->display_name.clear();
	m_impl->token.clear();
	m_impl->avatar_url.clear();
}

const AchievementsClient::User* RcheevosAchievementsClient::GetUserInfo() const
{
	return m_impl->logged_in ? &m_impl->user : nullptr;
}

AchievementsClient::AsyncHandle* RcheevosAchievementsClient::BeginLoadGame(const char* hash, Callback callback, void* userdata)
{
	return m_impl->BeginLoadGame(hash, callback, userdata);
}

void RcheevosAchievementsClient::UnloadGame()
{
	m_impl->UnloadGame();
}

const AchievementsClient::Game* RcheevosAchievementsClient::GetGameInfo() const
{
	return m_impl->game ? &m_impl->game->info : nullptr;
}

bool RcheevosAchievementsClient::HasAchievements() const
{
	if (!m_impl->game)
		return false;
	// A game with nothing but unofficial achievements counts as having some only while that mode
	// is on.
	return std::any_of(m_impl->game->achievements.begin(), m_impl->game->achievements.end(), [this](const auto& a) {
		return a->record.category == ACHIEVEMENT_CATEGORY_CORE || m_impl->unofficial;
	});
}

bool RcheevosAchievementsClient::HasLeaderboards() const
{
	if (!m_impl->game)
		return false;
	return std::any_of(
		m_impl->game->leaderboards.begin(), m_impl->game->leaderboards.end(), [](const auto& l) { return !l->hidden; });
}

bool RcheevosAchievementsClient::HasRichPresence() const
{
	return m_impl->game && m_impl->game->runtime.HasRichPresence();
}

void RcheevosAchievementsClient::GetUserGameSummary(UserGameSummary* summary) const
{
	if (!summary)
		return;
	*summary = UserGameSummary{};
	if (m_impl->game)
		m_impl->Summary(*m_impl->game, summary);
}

void RcheevosAchievementsClient::GetUserSubsetSummary(std::uint32_t subset_id, UserGameSummary* summary) const
{
	if (!summary)
		return;
	// The service's game data of this version has one set, the core set, under the game's id.
	*summary = UserGameSummary{};
	// Another id leaves the summary at its zeros.
	if (m_impl->game && m_impl->game->info.id == subset_id)
		m_impl->Summary(*m_impl->game, summary);
}

std::size_t RcheevosAchievementsClient::GetRichPresenceMessage(char* buffer, std::size_t buffer_size)
{
	if (!buffer || buffer_size == 0)
		return 0;
	buffer[0] = '\0';
	if (!m_impl->game)
		return 0;
	const std::string text = m_impl->game->runtime.RichPresenceText(m_impl->Reader());
	// Leaves room for the terminator and cuts longer texts. A text of 14 bytes in a buffer of 10
	// is cut to 9, and 9 is returned.
	const std::size_t n = std::min(text.size(), buffer_size - 1);
	std::memcpy(buffer, text.data(), n);
	buffer[n] = '\0';
	return n;
}

void RcheevosAchievementsClient::AbortAsync(AsyncHandle* handle)
{
	// Compares addresses only, so a handle whose operation has finished matches nothing. The
	// request itself goes on; its reply is dropped.
	for (auto& op : m_impl->operations)
		if (op.get() == handle)
			op->aborted = true;
}

void RcheevosAchievementsClient::DoFrame()
{
	m_impl->DoFrame();
}

void RcheevosAchievementsClient::Idle()
{
	m_impl->Idle();
}

void RcheevosAchievementsClient::Reset()
{
	m_impl->Reset();
}

std::size_t RcheevosAchievementsClient::ProgressSize()
{
	return m_impl->game ? m_impl->game->runtime.ProgressSize() : 0;
}

int RcheevosAchievementsClient::SerializeProgressSized(std::uint8_t* buffer, std::size_t buffer_size)
{
	if (!m_impl->game)
		return RESULT_NO_GAME_LOADED;
	// Whatever makes the runtime refuse is reported as a buffer that is too small; ProgressSize
	// tells the size to provide.
	if (!buffer || !m_impl->game->runtime.SerializeProgress(buffer, buffer_size))
		return RESULT_INSUFFICIENT_BUFFER;
	return RESULT_OK;
}

int RcheevosAchievementsClient::DeserializeProgressSized(const std::uint8_t* serialized, std::size_t serialized_size)
{
	const std::shared_ptr<Impl::LoadedGame> g = m_impl->game;
	if (!g)
		return RESULT_NO_GAME_LOADED;
	// Indicators belong to the state about to be replaced, so they are hidden first, even if the
	// new data is then rejected.
	m_impl->ClearIndicators(*g);
	if (!serialized || serialized_size == 0)
	{
		// No blob: the state of a fresh start.
		g->runtime.Reset();
		return RESULT_OK;
	}
	if (!g->runtime.DeserializeProgress(serialized, serialized_size))
	{
		m_impl->Log(LOG_LEVEL_WARN, "Progress data rejected; the runtime starts over");
		return RESULT_INVALID_STATE;
	}
	return RESULT_OK;
}

AchievementsClient::AchievementList* RcheevosAchievementsClient::CreateAchievementList(int category, int grouping)
{
	return m_impl->CreateAchievementList(category, grouping);
}

void RcheevosAchievementsClient::DestroyAchievementList(AchievementList* list)
{
	Impl::Destroy(m_impl->achievement_lists, list);
}

AchievementsClient::LeaderboardList* RcheevosAchievementsClient::CreateLeaderboardList(int grouping)
{
	return m_impl->CreateLeaderboardList(grouping);
}

void RcheevosAchievementsClient::DestroyLeaderboardList(LeaderboardList* list)
{
	Impl::Destroy(m_impl->leaderboard_lists, list);
}

AchievementsClient::SubsetList* RcheevosAchievementsClient::CreateSubsetList()
{
	return m_impl->CreateSubsetList();
}

void RcheevosAchievementsClient::DestroySubsetList(SubsetList* list)
{
	Impl::Destroy(m_impl->subset_lists, list);
}

AchievementsClient::AsyncHandle* RcheevosAchievementsClient::BeginFetchLeaderboardEntries(std::uint32_t leaderboard_id,
	std::uint32_t first, std::uint32_t count, FetchLeaderboardEntriesCallback callback, void* userdata)
{
	return m_impl->FetchEntries(leaderboard_id, first, count, false, callback, userdata);
}

AchievementsClient::AsyncHandle* RcheevosAchievementsClient::BeginFetchLeaderboardEntriesAroundUser(
	std::uint32_t leaderboard_id, std::uint32_t count, FetchLeaderboardEntriesCallback callback, void* userdata)
{
	// The start of 0 is only a filler here: the username makes it a request around the user.
	return m_impl->FetchEntries(leaderboard_id, 0, count, true, callback, userdata);
}

void RcheevosAchievementsClient::DestroyLeaderboardEntryList(LeaderboardEntryList* list)
{
	Impl::Destroy(m_impl->entry_lists, list);
}

int RcheevosAchievementsClient::AchievementGetImageUrl(
	const Achievement* achievement, int state, char* buffer, std::size_t buffer_size) const
{
	if (!achievement || !achievement->badge_name[0])
		return RESULT_INVALID_STATE;
	m_impl->UseHost();
	// The state passed in decides, not the record's own, so a caller can ask for either badge.
	// Each state other than unlocked gives the locked one.
	const auto kind = state == ACHIEVEMENT_STATE_UNLOCKED ? RcheevosRequests::ImageKind::Achievement :
															RcheevosRequests::ImageKind::AchievementLocked;
	return CopyUrl(RcheevosRequests::ImageUrl(achievement->badge_name, kind), buffer, buffer_size);
}

int RcheevosAchievementsClient::UserGetImageUrl(const User* user, char* buffer, std::size_t buffer_size) const
{
	if (!user || !user->username)
		return RESULT_INVALID_STATE;
	m_impl->UseHost();
	return CopyUrl(RcheevosRequests::ImageUrl(user->username, RcheevosRequests::ImageKind::User), buffer, buffer_size);
}

int RcheevosAchievementsClient::LeaderboardEntryGetUserImageUrl(
	const LeaderboardEntry* entry, char* buffer, std::size_t buffer_size) const
{
	if (!entry || !entry->user)
		return RESULT_INVALID_STATE;
	m_impl->UseHost();
	return CopyUrl(RcheevosRequests::ImageUrl(entry->user, RcheevosRequests::ImageKind::User), buffer, buffer_size);
}
