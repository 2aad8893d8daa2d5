#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The achievements service's requests and replies, over rcheevos' request builders and reply
// parsers. Requests come out as plain URL and form data for any HTTP carrier; replies go in as
// status and body and come out as owned records, so nothing of the library's buffers outlives a
// call. Every parse refuses a failed transfer, an HTTP error, an oversized body and a reply the
// service marked as failed, with the reason as text.
namespace RcheevosRequests
{
	// Replies above this size are refused unparsed: no reply of the service comes near it.
	constexpr std::size_t MAX_REPLY_BYTES = 8u * 1024u * 1024u;

	// Content type of every request that carries form data.
	constexpr const char* FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

	// The service's image kinds (the library's RC_IMAGE_TYPE_* values).
	enum class ImageKind : int
	{
		Game = 1,
		Achievement = 2,
		AchievementLocked = 3,
		User = 4,
	};

	struct Request
	{
		std::string url;
		std::string post_data; // empty: a GET request
		std::string content_type; // empty with no POST data
	};

	// What the carrier hands back: the HTTP status (negative for a failed transfer, as the
	// downloader reports it) and the body.
	struct Reply
	{
		int status = 0;
		std::string_view body;
	};

	// Outcome of one parse; message is empty on success.
	struct Outcome
	{
		bool ok = false;
		// The service answered and said no (as opposed to a failed transfer or a broken reply).
		bool refused = false;
		std::string message;
	};

	struct LoginResult
	{
		Outcome outcome;
		std::string username;
		std::string display_name;
		std::string token;
		std::uint32_t score = 0;
		std::uint32_t unread_messages = 0;
	};

	struct AchievementDefinition
	{
		std::uint32_t id = 0;
		std::uint32_t points = 0;
		std::uint32_t category = 0; // 3 core, 5 unofficial
		std::string title;
		std::string description;
		std::string definition;
		std::string badge_name;
	};

	struct LeaderboardDefinition
	{
		std::uint32_t id = 0;
		int format = 0;
		std::string title;
		std::string description;
		std::string definition;
		bool lower_is_better = false;
		bool hidden = false;
	};

	struct GameData
	{
		Outcome outcome;
		std::uint32_t id = 0;
		std::uint32_t console_id = 0;
		std::string title;
		std::string image_name;
		std::string rich_presence_script;
		std::vector<AchievementDefinition> achievements;
		std::vector<LeaderboardDefinition> leaderboards;
	};

	struct ResolveHashResult
	{
		Outcome outcome;
		std::uint32_t game_id = 0; // 0: the service does not know the hash
	};

	struct UnlocksResult
	{
		Outcome outcome;
		std::vector<std::uint32_t> achievement_ids;
	};

	struct AwardResult
	{
		Outcome outcome;
		std::uint32_t awarded_id = 0;
		std::uint32_t new_player_score = 0;
		std::uint32_t achievements_remaining = 0;
	};

	struct LeaderboardEntry
	{
		std::string username;
		std::uint32_t rank = 0;
		std::uint32_t index = 0;
		int score = 0;
		std::int64_t submitted = 0;
	};

	struct SubmitResult
	{
		Outcome outcome;
		int submitted_score = 0;
		int best_score = 0;
		std::uint32_t new_rank = 0;
		std::uint32_t num_entries = 0;
		std::vector<LeaderboardEntry> top_entries;
	};

	struct LeaderboardInfo
	{
		Outcome outcome;
		std::uint32_t id = 0;
		int format = 0;
		bool lower_is_better = false;
		std::string title;
		std::vector<LeaderboardEntry> entries;
	};

	// The service host the builders use; empty restores the library's built-in host. Images are
	// fetched from the same custom host.
	void SetHost(std::string_view host);

	// Builders: false (with nothing in out) when the library refuses the parameters.
	bool Login(std::string_view username, std::string_view password, std::string_view token, Request* out);
	bool ResolveHash(std::string_view hash, Request* out);
	bool FetchGameData(std::string_view username, std::string_view token, std::uint32_t game_id, Request* out);
	bool FetchUserUnlocks(std::string_view username, std::string_view token, std::uint32_t game_id, bool hardcore, Request* out);
	bool StartSession(std::string_view username, std::string_view token, std::uint32_t game_id, Request* out);
	bool AwardAchievement(std::string_view username, std::string_view token, std::uint32_t achievement_id, bool hardcore,
		std::string_view game_hash, Request* out);
	bool SubmitLeaderboardEntry(std::string_view username, std::string_view token, std::uint32_t leaderboard_id, int score,
		std::string_view game_hash, Request* out);
	bool Ping(std::string_view username, std::string_view token, std::uint32_t game_id, std::string_view rich_presence, Request* out);
	// first_entry is 1-based; a non-empty username asks for the entries around that user.
	bool FetchLeaderboardInfo(std::uint32_t leaderboard_id, std::uint32_t first_entry, std::uint32_t count,
		std::string_view username, Request* out);
	// The URL of an image; empty when the name is refused.
	std::string ImageUrl(std::string_view image_name, ImageKind kind);

	// Parsers.
	LoginResult ParseLogin(const Reply& reply);
	ResolveHashResult ParseResolveHash(const Reply& reply);
	GameData ParseGameData(const Reply& reply);
	UnlocksResult ParseUserUnlocks(const Reply& reply);
	Outcome ParseStartSession(const Reply& reply);
	AwardResult ParseAward(const Reply& reply);
	SubmitResult ParseSubmit(const Reply& reply);
	Outcome ParsePing(const Reply& reply);
	LeaderboardInfo ParseLeaderboardInfo(const Reply& reply);
} // namespace RcheevosRequests
