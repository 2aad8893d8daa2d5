/*
 * Plays an achievements client whose answers come from a script that tests fill in, and logs calls
 * there for tests to check. A Begin call records an operation, registers its id and sends a
 * request through the server call; when the response arrives, its status decides between failure
 * and an answer looked up in the script, and its body is not read. A loaded game is a private copy
 * of the scripted one, and the records and lists handed out point into that copy. The script, the
 * current client and the operation registry are shared by all clients, but the lock covers the
 * registry alone.
 */
#include "FakeAchievementsClient.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kvex::test
{
	namespace
	{
		constexpr char PROGRESS_MAGIC[4] = {'F', 'K', 'P', 'B'};
		// Four magic bytes, then the game id and the runtime frame count, four bytes each.
		constexpr std::size_t PROGRESS_SIZE = 12;

		FakeAchievementsScript s_script;
		// The client constructed last; null once that one is destroyed, even if an older client
		// still lives.
		FakeAchievementsClient* s_current = nullptr;
		// Operations in flight by id: a response that arrives after its client is gone finds nothing.
		std::map<std::uint64_t, FakeAchievementsClient*> s_operations;
		// Only ever counts up, so a late response cannot match a newer operation. Guarded by the
		// registry lock, like the map.
		std::uint64_t s_next_operation = 1;
		std::recursive_mutex s_registry_lock;

		// Uses the host's byte order, as GetU32 does, and memcpy lets the progress buffer have any
		// alignment.
		void PutU32(std::uint8_t* out, std::uint32_t value)
		{
			std::memcpy(out, &value, sizeof(value));
		}

		std::uint32_t GetU32(const std::uint8_t* in)
		{
			std::uint32_t value;
			std::memcpy(&value, in, sizeof(value));
			return value;
		}

		// Cuts text to fit and always terminates it: ten characters into a size of 8 keep the
		// first seven. The size must be at least 1, or size - 1 wraps around.
		void CopyFixed(char* out, std::size_t size, const std::string& text)
		{
			const std::size_t n = std::min(size - 1, text.size());
			std::memcpy(out, text.data(), n);
			out[n] = '\0';
		}
	} // namespace

	std::vector<std::string> FakeAchievementsScript::CallsNamed(const std::string& name) const
	{
		std::vector<std::string> out;
		for (const std::string& call : calls)
		{
			// Compares the whole word before the first space, so "FetchEntries" does not match
			// "FetchEntriesAroundUser 5 10". A call without arguments has no space; find then
			// gives npos and the entire string is compared.
			if (call.compare(0, call.find(' '), name) == 0)
				out.push_back(call);
		}
		return out;
	}

	// Owns what the client hands out about a game. The records hold raw pointers into the script
	// copy and the strings beside it, so it is built in place on the heap and its vectors must not
	// change after CompleteLoad is done.
	struct FakeAchievementsClient::LoadedGame
	{
		FakeAchievementsScript::Game script;
		std::string hash;
		std::string badge_url;
		Game record;
		std::vector<Achievement> achievements;
		std::vector<Leaderboard> leaderboards;
		Subset subset;
		std::vector<Subset> subsets;
		// Complete URLs that the subsets' badge_url pointers reach, parallel to script.subsets.
		std::vector<std::string> subset_badge_urls;
		// Lists handed out and not destroyed yet, with the storage their pointers reach.
		struct AchievementListStorage
		{
			AchievementList list;
			std::vector<AchievementBucketList> buckets;
			std::vector<std::vector<const Achievement*>> members;
		};
		struct LeaderboardListStorage
		{
			LeaderboardList list;
			std::vector<LeaderboardBucketList> buckets;
			std::vector<std::vector<const Leaderboard*>> members;
		};
		struct SubsetListStorage
		{
			SubsetList list;
			std::vector<const Subset*> members;
		};
	};

	// The entries point into users and the list points into entries, so each is filled completely
	// before the next takes pointers.
	struct FakeAchievementsClient::OwnedEntryList
	{
		LeaderboardEntryList list;
		std::vector<std::string> users;
		std::vector<LeaderboardEntry> entries;
	};

	FakeAchievementsScript& FakeAchievementsClient::Script()
	{
		return s_script;
	}

	// Clears the call log and counters too. A client keeps its loaded game and user, which are
	// copies, but its later lookups see the fresh script.
	void FakeAchievementsClient::ResetScript()
	{
		s_script = FakeAchievementsScript();
	}

	FakeAchievementsClient* FakeAchievementsClient::Current()
	{
		return s_current;
	}

	// With make_fails set the constructor never runs, so no "Create" is logged and Current() keeps
	// its value.
	std::unique_ptr<AchievementsClient> FakeAchievementsClient::Create(ReadMemoryFunc read_memory, ServerCallFunc server_call)
	{
		if (s_script.make_fails)
			return {};
		return std::make_unique<FakeAchievementsClient>(read_memory, server_call);
	}

	FakeAchievementsClient::FakeAchievementsClient(ReadMemoryFunc read_memory, ServerCallFunc server_call)
		: m_read_memory(read_memory)
		, m_server_call(server_call)
	{
		s_script.calls.push_back("Create");
		s_current = this;
	}

	FakeAchievementsClient::~FakeAchievementsClient()
	{
		{
			// Unregisters this client's operations first, so a response still to come stops at the
			// id lookup. Their callbacks are never run.
			std::lock_guard lock(s_registry_lock);
			for (auto it = s_operations.begin(); it != s_operations.end();)
				it = (it->second == this) ? s_operations.erase(it) : std::next(it);
		}
		s_script.calls.push_back("Destroy");
		if (s_current == this)
			s_current = nullptr;
	}

	// Calls the handler at once, inside the caller; QueueFrameEvent instead holds the event until
	// DoFrame.
	void FakeAchievementsClient::RaiseEvent(const Event& event)
	{
		if (m_event_handler)
			m_event_handler(&event, this);
	}

	void FakeAchievementsClient::QueueFrameEvent(const Event& event)
	{
		m_frame_events.push_back(event);
	}

	// The result points into the loaded game and lasts until that game is unloaded or replaced.
	// With duplicate ids the first one is found.
	const AchievementsClient::Achievement* FakeAchievementsClient::AchievementOf(std::uint32_t id) const
	{
		if (!m_game)
			return nullptr;
		for (const Achievement& achievement : m_game->achievements)
		{
			if (achievement.id == id)
				return &achievement;
		}
		return nullptr;
	}

	const AchievementsClient::Leaderboard* FakeAchievementsClient::LeaderboardOf(std::uint32_t id) const
	{
		if (!m_game)
			return nullptr;
		for (const Leaderboard& leaderboard : m_game->leaderboards)
		{
			if (leaderboard.id == id)
				return &leaderboard;
		}
		return nullptr;
	}

	// The cast is allowed because the element itself is not const. This changes the loaded copy,
	// not the script, so loading the game again restores the scripted state; lists made earlier
	// keep their buckets. An unknown id does nothing.
	void FakeAchievementsClient::SetAchievementState(std::uint32_t id, std::uint8_t state)
	{
		if (Achievement* achievement = const_cast<Achievement*>(AchievementOf(id)))
			achievement->state = state;
	}

	void FakeAchievementsClient::EnableLogging(int level, MessageCallback callback)
	{
		m_log_level = level;
		m_log = callback;
		s_script.calls.push_back("EnableLogging " + std::to_string(level));
	}

	void FakeAchievementsClient::SetEventHandler(EventHandler handler)
	{
		m_event_handler = handler;
		s_script.calls.push_back("SetEventHandler");
	}

	void FakeAchievementsClient::SetUserdata(void* userdata)
	{
		m_userdata = userdata;
	}

	void* FakeAchievementsClient::GetUserdata() const
	{
		return m_userdata;
	}

	void FakeAchievementsClient::SetHost(const char* hostname)
	{
		// Null counts as empty, which makes BaseUrl fall back to the script's default host.
		m_host = hostname ? hostname : "";
		s_script.calls.push_back("SetHost " + m_host);
	}

	void FakeAchievementsClient::SetHardcoreEnabled(bool enabled)
	{
		m_hardcore = enabled;
		s_script.calls.push_back(std::string("SetHardcoreEnabled ") + (enabled ? "1" : "0"));
	}

	bool FakeAchievementsClient::GetHardcoreEnabled() const
	{
		return m_hardcore;
	}

	void FakeAchievementsClient::SetEncoreModeEnabled(bool enabled)
	{
		m_encore = enabled;
		s_script.calls.push_back(std::string("SetEncoreModeEnabled ") + (enabled ? "1" : "0"));
	}

	void FakeAchievementsClient::SetSpectatorModeEnabled(bool enabled)
	{
		m_spectator = enabled;
		s_script.calls.push_back(std::string("SetSpectatorModeEnabled ") + (enabled ? "1" : "0"));
	}

	void FakeAchievementsClient::SetUnofficialEnabled(bool enabled)
	{
		m_unofficial = enabled;
		s_script.calls.push_back(std::string("SetUnofficialEnabled ") + (enabled ? "1" : "0"));
	}

	std::string FakeAchievementsClient::BaseUrl() const
	{
		// Looked up at each use, so a new host affects later requests and image URLs, but not the
		// badge URLs already built by CompleteLoad.
		return m_host.empty() ? s_script.default_host : m_host;
	}

	void FakeAchievementsClient::Log(const std::string& message) const
	{
		if (m_log && m_log_level >= LOG_LEVEL_INFO)
			m_log(message.c_str(), this);
	}

	// Registers the operation and puts it in m_pending before making the server call, since a
	// server call that answers at once re-enters OnServerResponse, which needs to find both. The
	// lock is released before the call for the same reason: no foreign code runs while it is held.
	// The returned handle serves AbortAsync, which only compares its address.
	AchievementsClient::AsyncHandle* FakeAchievementsClient::Start(
		std::unique_ptr<Operation> operation, const std::string& request_name, const std::string& post_data)
	{
		{
			std::lock_guard lock(s_registry_lock);
			operation->id = s_next_operation++;
			s_operations.emplace(operation->id, this);
		}
		const std::string url = BaseUrl() + "/dorequest.php";
		const std::string body = "r=" + request_name + post_data;
		Operation* raw = operation.get();
		m_pending.push_back(std::move(operation));
		// Points into the local strings, so the request is valid only until Start returns; whoever
		// needs it longer has to copy it.
		const ServerRequest request{url.c_str(), body.c_str(), "application/x-www-form-urlencoded"};
		// The id, not the pointer, travels with the request: the client may be gone when it returns.
		m_server_call(&request, &FakeAchievementsClient::OnServerResponse, reinterpret_cast<void*>(static_cast<std::uintptr_t>(raw->id)), this);
		return raw;
	}

	void FakeAchievementsClient::OnServerResponse(const ServerResponse* response, void* callback_data)
	{
		const std::uint64_t id = reinterpret_cast<std::uintptr_t>(callback_data);
		FakeAchievementsClient* client;
		{
			std::lock_guard lock(s_registry_lock);
			const auto it = s_operations.find(id);
			if (it == s_operations.end())
				return; // aborted, or its client was destroyed
			client = it->second;
			// Taking the id out under the lock means an operation is answered once at most; a
			// second response with the same id stops at the lookup above.
			s_operations.erase(it);
		}
		const auto it = std::find_if(client->m_pending.begin(), client->m_pending.end(), [id](const auto& op) { return op->id == id; });
		if (it == client->m_pending.end())
			return;
		// Moved out of m_pending before completion, so that a callback can start or abort other
		// operations without disturbing this one. It lives in this local until the callback has
		// returned, and no client member is touched after that.
		std::unique_ptr<Operation> operation = std::move(*it);
		client->m_pending.erase(it);
		client->Complete(*operation, *response);
	}

	void FakeAchievementsClient::Complete(Operation& operation, const ServerResponse& response)
	{
		// Any status but 200 becomes RESULT_NO_RESPONSE with a text such as "HTTP 500", before the
		// script is consulted.
		if (response.http_status_code != 200)
		{
			const std::string message = "HTTP " + std::to_string(response.http_status_code);
			// The kind decides which of the two callbacks was set by the Begin call: only
			// leaderboard fetches use fetch_callback, which takes an extra list argument.
			if (operation.kind == OperationKind::FetchEntries)
				operation.fetch_callback(RESULT_NO_RESPONSE, message.c_str(), nullptr, this, operation.userdata);
			else
				operation.callback(RESULT_NO_RESPONSE, message.c_str(), this, operation.userdata);
			return;
		}
		switch (operation.kind)
		{
			case OperationKind::PasswordLogin:
			case OperationKind::TokenLogin:
				CompleteLogin(operation);
				break;
			case OperationKind::LoadGame:
				CompleteLoad(operation);
				break;
			case OperationKind::FetchEntries:
				CompleteFetch(operation);
				break;
		}
	}

	// Checks nothing yet: the name and password are kept in the operation and compared in
	// CompleteLogin with the users the script holds when the response arrives. The strings must
	// not be null, as they are joined into the log line and the request body. The token variant
	// differs in the kind, which selects the field compared, and in sending t instead of p.
	AchievementsClient::AsyncHandle* FakeAchievementsClient::BeginLoginWithPassword(
		const char* username, const char* password, Callback callback, void* userdata)
	{
		s_script.calls.push_back(std::string("LoginWithPassword ") + username);
		auto operation = std::make_unique<Operation>();
		operation->kind = OperationKind::PasswordLogin;
		operation->name = username;
		operation->secret = password;
		operation->callback = callback;
		operation->userdata = userdata;
		return Start(std::move(operation), "login2", std::string("&u=") + username + "&p=" + password);
	}

	AchievementsClient::AsyncHandle* FakeAchievementsClient::BeginLoginWithToken(
		const char* username, const char* token, Callback callback, void* userdata)
	{
		s_script.calls.push_back(std::string("LoginWithToken ") + username);
		auto operation = std::make_unique<Operation>();
		operation->kind = OperationKind::TokenLogin;
		operation->name = username;
		operation->secret = token;
		operation->callback = callback;
		operation->userdata = userdata;
		return Start(std::move(operation), "login2", std::string("&u=") + username + "&t=" + token);
	}

	// The first user whose name and secret both match is logged in. On failure the user from an
	// earlier login stays in place.
	void FakeAchievementsClient::CompleteLogin(Operation& operation)
	{
		const bool with_password = operation.kind == OperationKind::PasswordLogin;
		for (const FakeAchievementsScript::User& user : s_script.users)
		{
			if (user.username != operation.name || (with_password ? user.password : user.token) != operation.secret)
				continue;
			// A copy, so that the pointers in m_user outlive changes to the script. It has to be
			// stored before m_user takes its c_str() pointers.
			m_user_script = std::make_unique<FakeAchievementsScript::User>(user);
			m_user = User{m_user_script->display_name.c_str(), m_user_script->username.c_str(), m_user_script->token.c_str(),
				user.score, user.score_softcore, user.num_unread_messages, nullptr};
			Log("Logged in as " + user.username);
			operation.callback(RESULT_OK, nullptr, this, operation.userdata);
			return;
		}
		operation.callback(with_password ? RESULT_INVALID_CREDENTIALS : RESULT_EXPIRED_TOKEN,
			with_password ? "Incorrect User/Password" : "The access token has expired", this, operation.userdata);
	}

	// Also unloads the game, so the log shows "Logout" followed by "UnloadGame". GetUserInfo
	// returns null from then on.
	void FakeAchievementsClient::Logout()
	{
		s_script.calls.push_back("Logout");
		UnloadGame();
		m_user_script.reset();
	}

	const AchievementsClient::User* FakeAchievementsClient::GetUserInfo() const
	{
		return m_user_script ? &m_user : nullptr;
	}

	AchievementsClient::AsyncHandle* FakeAchievementsClient::BeginLoadGame(const char* hash, Callback callback, void* userdata)
	{
		s_script.calls.push_back(std::string("BeginLoadGame ") + hash);
		auto operation = std::make_unique<Operation>();
		operation->kind = OperationKind::LoadGame;
		operation->name = hash;
		operation->callback = callback;
		operation->userdata = userdata;
		return Start(std::move(operation), "gameid", std::string("&m=") + hash);
	}

	// Tests a forced result first, then the login, then whether the hash is known. Each failure
	// returns before m_game is touched, so a game loaded earlier stays loaded.
	void FakeAchievementsClient::CompleteLoad(Operation& operation)
	{
		if (s_script.next_load_result != 0)
		{
			// The forced result is used once: it is copied and cleared before the callback, which
			// may therefore set up the next one.
			const int result = s_script.next_load_result;
			const std::string message = s_script.next_load_message;
			s_script.next_load_result = 0;
			operation.callback(result, message.c_str(), this, operation.userdata);
			return;
		}
		if (!m_user_script)
		{
			operation.callback(RESULT_LOGIN_REQUIRED, "Login required", this, operation.userdata);
			return;
		}
		const auto it = s_script.games.find(operation.name);
		if (it == s_script.games.end())
		{
			operation.callback(RESULT_NO_GAME_LOADED, "Unknown game", this, operation.userdata);
			return;
		}
		// Filled through this local and stored in m_game only when complete. Moving the unique_ptr
		// does not move the LoadedGame, so the pointers taken below stay good.
		auto game = std::make_unique<LoadedGame>();
		game->script = it->second;
		game->hash = operation.name;
		// A URL that starts with '/' is relative: "/Badge/1.png" gets BaseUrl() in front, anything
		// else is kept as it is.
		game->badge_url = (!game->script.badge_url.empty() && game->script.badge_url.front() == '/') ? BaseUrl() + game->script.badge_url :
																										 game->script.badge_url;
		// Takes pointers to the script copy, the hash and the badge URL, so all three must be set
		// by now.
		game->record = Game{game->script.id, 59, game->script.title.c_str(), game->hash.c_str(), game->script.badge_name.c_str(),
			game->badge_url.c_str()};
		// Iterates by reference because title and description point into the script copy; with a
		// by-value loop variable they would dangle after each pass.
		for (const FakeAchievementsScript::Achievement& source : game->script.achievements)
		{
			Achievement achievement;
			achievement.title = source.title.c_str();
			achievement.description = source.description.c_str();
			CopyFixed(achievement.badge_name, sizeof(achievement.badge_name), source.badge_name);
			CopyFixed(achievement.measured_progress, sizeof(achievement.measured_progress), source.measured_progress);
			achievement.id = source.id;
			achievement.points = source.points;
			achievement.state = source.state;
			achievement.category = source.category;
			achievement.type = source.type;
			achievement.measured_percent = source.measured_percent;
			achievement.unlock_time = source.unlock_time;
			game->achievements.push_back(achievement);
		}
		for (const FakeAchievementsScript::Leaderboard& source : game->script.leaderboards)
		{
			Leaderboard leaderboard;
			leaderboard.title = source.title.c_str();
			leaderboard.description = source.description.c_str();
			// An empty tracker text is reported as null, not as an empty string.
			leaderboard.tracker_value = source.tracker_value.empty() ? nullptr : source.tracker_value.c_str();
			leaderboard.id = source.id;
			leaderboard.format = source.format;
			game->leaderboards.push_back(leaderboard);
		}
		// Covers the whole game, with every achievement and leaderboard counted. CreateSubsetList
		// hands it out when the script names no subsets.
		game->subset.id = game->script.id;
		game->subset.title = game->script.title.c_str();
		CopyFixed(game->subset.badge_name, sizeof(game->subset.badge_name), game->script.badge_name);
		game->subset.num_achievements = static_cast<std::uint32_t>(game->achievements.size());
		game->subset.num_leaderboards = static_cast<std::uint32_t>(game->leaderboards.size());
		// All URLs are stored before the loop below takes c_str() pointers, since a growing vector
		// would move its strings and could leave those pointers dangling.
		game->subset_badge_urls.reserve(game->script.subsets.size());
		for (const FakeAchievementsScript::Subset& source : game->script.subsets)
		{
			const std::string& url = source.badge_url;
			game->subset_badge_urls.push_back(!url.empty() && url.front() == '/' ? BaseUrl() + url : url);
		}
		for (std::size_t i = 0; i < game->script.subsets.size(); i++)
		{
			const FakeAchievementsScript::Subset& source = game->script.subsets[i];
			Subset subset;
			subset.id = source.id;
			subset.title = source.title.c_str();
			CopyFixed(subset.badge_name, sizeof(subset.badge_name), source.badge_name);
			subset.badge_url = game->subset_badge_urls[i].c_str();
			// Counts exact id matches only. An achievement or leaderboard with subset_id 0 is not
			// credited to the main game here, unlike in the bucket lists.
			for (const FakeAchievementsScript::Achievement& a : game->script.achievements)
				subset.num_achievements += (a.subset_id == source.id) ? 1 : 0;
			for (const FakeAchievementsScript::Leaderboard& l : game->script.leaderboards)
				subset.num_leaderboards += (l.subset_id == source.id) ? 1 : 0;
			game->subsets.push_back(subset);
		}
		// Replaces any earlier game, which ends the life of the records handed out for it. The
		// callback runs last, so it already sees the new game.
		m_game = std::move(game);
		s_script.runtime_frames = 0;
		Log("Loaded game " + std::to_string(m_game->record.id));
		operation.callback(RESULT_OK, nullptr, this, operation.userdata);
	}

	// Frees the records behind GetGameInfo, AchievementOf and the members of lists, so callers
	// must drop those pointers first. Events still queued are discarded.
	void FakeAchievementsClient::UnloadGame()
	{
		s_script.calls.push_back("UnloadGame");
		m_game.reset();
		m_frame_events.clear();
	}

	const AchievementsClient::Game* FakeAchievementsClient::GetGameInfo() const
	{
		return m_game ? &m_game->record : nullptr;
	}

	bool FakeAchievementsClient::HasAchievements() const
	{
		return m_game && !m_game->achievements.empty();
	}

	bool FakeAchievementsClient::HasLeaderboards() const
	{
		return m_game && !m_game->leaderboards.empty();
	}

	bool FakeAchievementsClient::HasRichPresence() const
	{
		return m_game && !m_game->script.rich_presence.empty();
	}

	// Reads the shared script by hash instead of the loaded copy, so a test can change the summary
	// while the game runs. If the script no longer has the hash, operator[] adds a default entry
	// and its summary is returned.
	void FakeAchievementsClient::GetUserGameSummary(UserGameSummary* summary) const
	{
		*summary = m_game ? s_script.games[m_game->hash].summary : UserGameSummary{};
	}

	// Scripted subsets are read from the copy made at load, so later script changes do not show.
	// An unknown id gives the default summary.
	void FakeAchievementsClient::GetUserSubsetSummary(std::uint32_t subset_id, UserGameSummary* summary) const
	{
		*summary = UserGameSummary{};
		if (!m_game)
			return;
		for (const FakeAchievementsScript::Subset& subset : m_game->script.subsets)
		{
			if (subset.id == subset_id)
				*summary = subset.summary;
		}
		// Without scripted subsets the game's own id stands for the whole game, matching the
		// subset that CreateSubsetList returns.
		if (m_game->script.subsets.empty() && subset_id == m_game->record.id)
			GetUserGameSummary(summary);
	}

	// Counts each read, even with no game or a zero-size buffer. The result is the length after
	// cutting, without the terminator: "Level 1" into 5 bytes gives "Leve" and 4.
	std::size_t FakeAchievementsClient::GetRichPresenceMessage(char* buffer, std::size_t buffer_size)
	{
		s_script.rich_presence_reads++;
		// Read through the script so a test can change the text while the game runs.
		const std::string text = m_game ? s_script.games[m_game->hash].rich_presence : std::string();
		if (buffer_size == 0)
			return 0;
		CopyFixed(buffer, buffer_size, text);
		return std::strlen(buffer);
	}

	// A handle that is no longer pending is ignored and not logged. Otherwise the operation is
	// dropped without running its callback, and with its id gone a later response does nothing.
	void FakeAchievementsClient::AbortAsync(AsyncHandle* handle)
	{
		const auto it = std::find_if(m_pending.begin(), m_pending.end(), [handle](const auto& op) { return op.get() == handle; });
		if (it == m_pending.end())
			return;
		s_script.calls.push_back("AbortAsync");
		{
			std::lock_guard lock(s_registry_lock);
			s_operations.erase((*it)->id);
		}
		m_pending.erase(it);
	}

	void FakeAchievementsClient::DoFrame()
	{
		s_script.frames++;
		if (m_game)
			s_script.runtime_frames++;
		while (!m_frame_events.empty())
		{
			// Copied and removed before the handler runs, since the handler may change the queue.
			// Events it queues are raised in this same frame, and UnloadGame from inside it
			// empties the queue and ends the loop.
			const Event event = m_frame_events.front();
			m_frame_events.pop_front();
			RaiseEvent(event);
		}
	}

	void FakeAchievementsClient::Idle()
	{
		s_script.idles++;
	}

	// Restarts the frame count only; the game, its achievement states and queued events stay as
	// they are.
	void FakeAchievementsClient::Reset()
	{
		s_script.calls.push_back("Reset");
		s_script.runtime_frames = 0;
	}

	std::size_t FakeAchievementsClient::ProgressSize()
	{
		return m_game ? PROGRESS_SIZE : 0;
	}

	// Needs a buffer of at least ProgressSize() bytes and writes nothing to it on failure. The
	// frame count is the only state saved; the id ties the block to its game.
	int FakeAchievementsClient::SerializeProgressSized(std::uint8_t* buffer, std::size_t buffer_size)
	{
		if (!m_game)
			return RESULT_NO_GAME_LOADED;
		if (buffer_size < PROGRESS_SIZE)
			return RESULT_INSUFFICIENT_BUFFER;
		std::memcpy(buffer, PROGRESS_MAGIC, sizeof(PROGRESS_MAGIC));
		PutU32(buffer + 4, m_game->record.id);
		PutU32(buffer + 8, s_script.runtime_frames);
		return RESULT_OK;
	}

	// The size is tested first, so the comparisons after it read only within the 12 bytes. On any
	// failure the frame count is left alone, and the result is logged either way.
	int FakeAchievementsClient::DeserializeProgressSized(const std::uint8_t* serialized, std::size_t serialized_size)
	{
		int result = RESULT_OK;
		if (!m_game)
			result = RESULT_NO_GAME_LOADED;
		else if (serialized_size != PROGRESS_SIZE || std::memcmp(serialized, PROGRESS_MAGIC, sizeof(PROGRESS_MAGIC)) != 0 ||
				 GetU32(serialized + 4) != m_game->record.id)
			result = RESULT_INVALID_STATE;
		else
			s_script.runtime_frames = GetU32(serialized + 8);
		s_script.calls.push_back("Deserialize " + std::to_string(result));
		return result;
	}

	// The category is a bit mask that filters achievements; grouping is logged but does not affect
	// the buckets. If nothing matches, the list has zero buckets, while null means that no game is
	// loaded.
	AchievementsClient::AchievementList* FakeAchievementsClient::CreateAchievementList(int category, int grouping)
	{
		if (!m_game)
			return nullptr;
		auto storage = std::make_shared<LoadedGame::AchievementListStorage>();
		// The list's address is the key by which DestroyAchievementList finds the storage; until
		// then the map keeps it alive.
		m_lists[&storage->list] = storage;
		// One bucket per (subset, bucket type), in the order they are first met; without a
		// scripted bucket an achievement is locked or unlocked by its state.
		std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;
		for (std::size_t i = 0; i < m_game->achievements.size(); i++)
		{
			const Achievement& achievement = m_game->achievements[i];
			const FakeAchievementsScript::Achievement& source = m_game->script.achievements[i];
			if ((achievement.category & category) == 0)
				continue;
			std::uint8_t kind = source.bucket;
			std::uint32_t subset = source.subset_id;
			// Only automatic buckets turn subset 0 into the game's id; a scripted bucket keeps the
			// 0 so that a test can see it.
			if (kind == FakeAchievementsScript::Achievement::AUTO_BUCKET)
			{
				kind = achievement.state == ACHIEVEMENT_STATE_UNLOCKED ? ACHIEVEMENT_BUCKET_UNLOCKED : ACHIEVEMENT_BUCKET_LOCKED;
				if (subset == 0)
					subset = m_game->record.id;
			}
			const std::pair key(subset, kind);
			auto it = std::find(keys.begin(), keys.end(), key);
			if (it == keys.end())
			{
				keys.push_back(key);
				storage->members.emplace_back();
				it = keys.end() - 1;
			}
			// members runs parallel to keys. Locked, unlocked, locked in one subset gives two
			// keys: members[0] holds the first and third achievement, members[1] the second.
			storage->members[static_cast<std::size_t>(it - keys.begin())].push_back(&achievement);
		}
		for (std::size_t i = 0; i < keys.size(); i++)
		{
			AchievementBucketList bucket;
			bucket.label = "bucket";
			bucket.subset_id = keys[i].first;
			bucket.bucket_type = keys[i].second;
			// Taken in a second pass because push_back can reallocate a member array. The buckets'
			// own data() below waits for the last bucket for the same reason.
			bucket.achievements = storage->members[i].data();
			bucket.num_achievements = static_cast<std::uint32_t>(storage->members[i].size());
			storage->buckets.push_back(bucket);
		}
		storage->list.buckets = storage->buckets.data();
		storage->list.num_buckets = static_cast<std::uint32_t>(storage->buckets.size());
		s_script.calls.push_back("CreateAchievementList " + std::to_string(category) + " " + std::to_string(grouping));
		return &storage->list;
	}

	void FakeAchievementsClient::DestroyAchievementList(AchievementList* list)
	{
		s_script.calls.push_back("DestroyAchievementList");
		m_lists.erase(list);
	}

	// Works as CreateAchievementList does, with keys in first-met order and pointers taken last.
	// Here subset 0 always becomes the game's id, and grouping is again only logged.
	AchievementsClient::LeaderboardList* FakeAchievementsClient::CreateLeaderboardList(int grouping)
	{
		if (!m_game)
			return nullptr;
		auto storage = std::make_shared<LoadedGame::LeaderboardListStorage>();
		m_lists[&storage->list] = storage;
		std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;
		for (std::size_t i = 0; i < m_game->leaderboards.size(); i++)
		{
			const FakeAchievementsScript::Leaderboard& source = m_game->script.leaderboards[i];
			const std::pair key(source.subset_id == 0 ? m_game->record.id : source.subset_id, source.bucket);
			auto it = std::find(keys.begin(), keys.end(), key);
			if (it == keys.end())
			{
				keys.push_back(key);
				storage->members.emplace_back();
				it = keys.end() - 1;
			}
			storage->members[static_cast<std::size_t>(it - keys.begin())].push_back(&m_game->leaderboards[i]);
		}
		for (std::size_t i = 0; i < keys.size(); i++)
		{
			LeaderboardBucketList bucket;
			bucket.leaderboards = storage->members[i].data();
			bucket.num_leaderboards = static_cast<std::uint32_t>(storage->members[i].size());
			bucket.label = "bucket";
			bucket.subset_id = keys[i].first;
			bucket.bucket_type = keys[i].second;
			storage->buckets.push_back(bucket);
		}
		storage->list.buckets = storage->buckets.data();
		storage->list.num_buckets = static_cast<std::uint32_t>(storage->buckets.size());
		s_script.calls.push_back("CreateLeaderboardList " + std::to_string(grouping));
		return &storage->list;
	}

	void FakeAchievementsClient::DestroyLeaderboardList(LeaderboardList* list)
	{
		s_script.calls.push_back("DestroyLeaderboardList");
		m_lists.erase(list);
	}

	AchievementsClient::SubsetList* FakeAchievementsClient::CreateSubsetList()
	{
		if (!m_game)
			return nullptr;
		auto storage = std::make_shared<LoadedGame::SubsetListStorage>();
		m_lists[&storage->list] = storage;
		// With no scripted subsets the list has one member, the subset for the whole game.
		if (m_game->subsets.empty())
			storage->members.push_back(&m_game->subset);
		for (const Subset& subset : m_game->subsets)
			storage->members.push_back(&subset);
		storage->list.subsets = storage->members.data();
		storage->list.num_subsets = static_cast<std::uint32_t>(storage->members.size());
		s_script.calls.push_back("CreateSubsetList");
		return &storage->list;
	}

	void FakeAchievementsClient::DestroySubsetList(SubsetList* list)
	{
		s_script.calls.push_back("DestroySubsetList");
		m_lists.erase(list);
	}

	// first counts from 1 while the request's offset counts from 0: entries from rank 3 are asked
	// for with o=2.
	AchievementsClient::AsyncHandle* FakeAchievementsClient::BeginFetchLeaderboardEntries(std::uint32_t leaderboard_id,
		std::uint32_t first, std::uint32_t count, FetchLeaderboardEntriesCallback callback, void* userdata)
	{
		auto operation = std::make_unique<Operation>();
		s_script.calls.push_back("FetchEntries " + std::to_string(leaderboard_id) + " " + std::to_string(first) + " " +
								 std::to_string(count));
		operation->kind = OperationKind::FetchEntries;
		operation->leaderboard_id = leaderboard_id;
		operation->first = first;
		operation->count = count;
		operation->fetch_callback = callback;
		operation->userdata = userdata;
		return Start(std::move(operation), "lbinfo", "&i=" + std::to_string(leaderboard_id) + "&o=" + std::to_string(first - 1) +
														 "&c=" + std::to_string(count));
	}

	AchievementsClient::AsyncHandle* FakeAchievementsClient::BeginFetchLeaderboardEntriesAroundUser(
		std::uint32_t leaderboard_id, std::uint32_t count, FetchLeaderboardEntriesCallback callback, void* userdata)
	{
		auto operation = std::make_unique<Operation>();
		s_script.calls.push_back("FetchEntriesAroundUser " + std::to_string(leaderboard_id) + " " + std::to_string(count));
		operation->kind = OperationKind::FetchEntries;
		operation->leaderboard_id = leaderboard_id;
		// CompleteFetch starts at the top of the scripted entries for 0; it does not centre the
		// list on the user.
		operation->first = 0; // around the user
		operation->count = count;
		operation->fetch_callback = callback;
		operation->userdata = userdata;
		return Start(std::move(operation), "lbinfo", "&i=" + std::to_string(leaderboard_id) + "&c=" + std::to_string(count));
	}

	// Every leaderboard gets the same entries, those of the loaded copy; the operation's
	// leaderboard id is not consulted. The game is tested here because it may have been unloaded
	// since the request.
	void FakeAchievementsClient::CompleteFetch(Operation& operation)
	{
		if (!m_game)
		{
			operation.fetch_callback(RESULT_NO_GAME_LOADED, "No game loaded", nullptr, this, operation.userdata);
			return;
		}
		if (!s_script.entries_error.empty())
		{
			operation.fetch_callback(RESULT_API_FAILURE, s_script.entries_error.c_str(), nullptr, this, operation.userdata);
			return;
		}
		auto owned = std::make_unique<OwnedEntryList>();
		const auto& entries = m_game->script.entries;
		// With first 3 and count 2, start is 2: entries[2] and entries[3] are returned with ranks
		// 3 and 4, indexes 2 and 3, and times 120 and 180 seconds after the base. A start past the
		// end gives an empty list and RESULT_OK.
		const std::size_t start = operation.first == 0 ? 0 : operation.first - 1;
		// All names are stored before any c_str() is taken below, because users may reallocate
		// while it grows.
		for (std::size_t i = start; i < entries.size() && owned->users.size() < operation.count; i++)
			owned->users.push_back(entries[i].first);
		for (std::size_t i = 0; i < owned->users.size(); i++)
		{
			LeaderboardEntry entry;
			entry.user = owned->users[i].c_str();
			CopyFixed(entry.display, sizeof(entry.display), entries[start + i].second);
			entry.rank = static_cast<std::uint32_t>(start + i + 1);
			entry.submitted = static_cast<std::time_t>(1'700'000'000 + 60 * (start + i));
			entry.index = static_cast<std::uint32_t>(start + i);
			owned->entries.push_back(entry);
			// A position within the returned list, not in the whole leaderboard; it keeps its
			// default when the user is not among the entries.
			if (m_user_script && owned->users[i] == m_user_script->username)
				owned->list.user_index = static_cast<std::int32_t>(i);
		}
		owned->list.entries = owned->entries.data();
		owned->list.num_entries = static_cast<std::uint32_t>(owned->entries.size());
		// Taken before the move; the list stays at this address, and belongs to m_entry_lists
		// until DestroyLeaderboardEntryList.
		LeaderboardEntryList* list = &owned->list;
		m_entry_lists.push_back(std::move(owned));
		operation.fetch_callback(RESULT_OK, nullptr, list, this, operation.userdata);
	}

	void FakeAchievementsClient::DestroyLeaderboardEntryList(LeaderboardEntryList* list)
	{
		// Logs the rank of the first entry, so a test can tell which page was freed. It reads the
		// list, so this must come before the erase.
		s_script.calls.push_back("DestroyLeaderboardEntryList " +
								 (list->num_entries ? std::to_string(list->entries[0].rank) : std::string("empty")));
		m_entry_lists.erase(std::remove_if(m_entry_lists.begin(), m_entry_lists.end(), [list](const auto& owned) { return &owned->list == list; }),
			m_entry_lists.end());
	}

	int FakeAchievementsClient::CopyUrl(const std::string& url, char* buffer, std::size_t buffer_size)
	{
		// Copies the whole URL or nothing: ten characters need a buffer of 11 for the terminator.
		if (url.size() + 1 > buffer_size)
			return RESULT_INSUFFICIENT_BUFFER;
		std::memcpy(buffer, url.c_str(), url.size() + 1);
		return RESULT_OK;
	}

	int FakeAchievementsClient::AchievementGetImageUrl(const Achievement* achievement, int state, char* buffer, std::size_t buffer_size) const
	{
		// A nonzero scripted result is returned at once and the buffer is left untouched, as in
		// the other two image getters.
		if (s_script.image_url_result != 0)
			return s_script.image_url_result;
		// Every state except unlocked gets the locked picture: badge "123" gives
		// /Badge/123_lock.png.
		const char* suffix = state == ACHIEVEMENT_STATE_UNLOCKED ? "" : "_lock";
		return CopyUrl(BaseUrl() + "/Badge/" + achievement->badge_name + suffix + ".png", buffer, buffer_size);
	}

	int FakeAchievementsClient::UserGetImageUrl(const User* user, char* buffer, std::size_t buffer_size) const
	{
		if (s_script.image_url_result != 0)
			return s_script.image_url_result;
		return CopyUrl(BaseUrl() + "/UserPic/" + user->username + ".png", buffer, buffer_size);
	}

	int FakeAchievementsClient::LeaderboardEntryGetUserImageUrl(const LeaderboardEntry* entry, char* buffer, std::size_t buffer_size) const
	{
		if (s_script.image_url_result != 0)
			return s_script.image_url_result;
		return CopyUrl(BaseUrl() + "/UserPic/" + entry->user + ".png", buffer, buffer_size);
	}
} // namespace kvex::test
