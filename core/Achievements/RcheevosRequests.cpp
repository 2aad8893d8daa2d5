/*
 * Turns call arguments into URLs and form data for the achievement service, and turns the
 * service's replies into records that own their text. Nothing is sent here: a request method fills
 * the library's parameter struct and runs it through Build, the caller carries the request, and
 * the matching parse method passes the reply to Parse with the library's process and destroy
 * functions. Parse checks the transfer and the JSON before the library reads it, then copies the
 * fields out. The only state shared between calls is the library's host, guarded by s_host_lock.
 * The fields of a result count only when its outcome is ok.
 */
#include "core/Achievements/RcheevosRequests.h"

#include "core/Achievements/RcheevosReplyChecks.h"

#include <rcheevos/rc_api_info.h>
#include <rcheevos/rc_api_runtime.h>
#include <rcheevos/rc_api_user.h>
#include <rcheevos/rc_error.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace
{
	// The library keeps its host in one process-wide slot; builders run under this lock so that a
	// host change never lands between setting and use.
	std::mutex s_host_lock;

	// HTTP status of a successful reply.
	constexpr int HTTP_OK = 200;
	// Status the carrier gives a cancelled request.
	constexpr int STATUS_CANCELLED = -1;

	// The library's text pointers may be null and die with the record they belong to, so each one
	// is copied through here; null becomes an empty string.
	std::string Owned(const char* text)
	{
		return text ? std::string(text) : std::string();
	}

	// Runs one builder under the host lock and copies its URL and form data out.
	template <typename Params, typename Init>
	bool Build(const Params& params, Init init, RcheevosRequests::Request* out)
	{
		// Held until the function returns, so the whole URL is built against one host setting.
		// SetHost takes the same mutex, which is not recursive, so an init function must never
		// call back into it.
		std::lock_guard lock(s_host_lock);
		rc_api_request_t request{};
		// A builder can fail after it has allocated, so the request is destroyed on this path too.
		// The caller's output stays untouched when false is returned.
		if (init(&request, &params) != RC_OK || !request.url)
		{
			rc_api_destroy_request(&request);
			return false;
		}
		out->url = request.url;
		out->post_data = Owned(request.post_data);
		// The content type is set only when there is form data; a request that is all URL leaves
		// it empty.
		out->content_type = out->post_data.empty() ? std::string() : std::string(RcheevosRequests::FORM_CONTENT_TYPE);
		rc_api_destroy_request(&request);
		return true;
	}

	// Checks the transfer, parses the body with the library's parser and checks the service's
	// verdict; fill copies the fields out while the library's record is alive.
	bool NoPrecheck(std::string_view)
	{
		// Default for replies whose parser needs no check beyond the general ones in Parse.
		return true;
	}

	// The steps run from cheap to costly and each guards the next: status, size, JSON shape,
	// number range, the reply's own precheck, and only then the library's parser. Response has to
	// be named by the caller, as it can't be deduced from the arguments; the rest is deduced.
	template <typename Response, typename Process, typename Destroy, typename Fill>
	RcheevosRequests::Outcome Parse(
		const RcheevosRequests::Reply& reply, Process process, Destroy destroy, Fill fill, bool (*precheck)(std::string_view) = NoPrecheck)
	{
		RcheevosRequests::Outcome outcome;
		// Tested before the general case below, because -1 is also not above zero and a cancelled
		// request would otherwise be reported as a missing response.
		if (reply.status == STATUS_CANCELLED)
		{
			outcome.message = "Request cancelled";
			return outcome;
		}
		if (reply.status <= 0)
		{
			outcome.message = "No response from server";
			return outcome;
		}
		// The size is tested before anything scans or copies the body, so an oversized reply costs
		// no more than this comparison.
		if (reply.body.size() > RcheevosRequests::MAX_REPLY_BYTES)
		{
			outcome.message = fmt::format("Reply of {} bytes is too large", reply.body.size());
			return outcome;
		}

		// A failing server often answers with a page that is not JSON, and then the status says
		// more than the shape: status 502 with an HTML body gives "HTTP error 502", while the same
		// body with status 200 is called malformed. An error status with a JSON body goes on, so
		// that the service's own message can still be read.
		if (!RcheevosReplyChecks::WellFormedObject(reply.body))
		{
			outcome.message = reply.status == HTTP_OK ? std::string("Malformed reply: no well-formed JSON object") :
														fmt::format("HTTP error {}", reply.status);
			return outcome;
		}
		// The largest integer part let through is 4294967295; 4294967296 is turned away here,
		// before the library can wrap it to 0.
		if (!RcheevosReplyChecks::NumbersInRange(reply.body))
		{
			outcome.message = reply.status == HTTP_OK ? std::string("Malformed reply: number out of range") :
														fmt::format("HTTP error {}", reply.status);
			return outcome;
		}
		// The prechecks in use look only inside members that are present, so an error reply
		// without game or leaderboard data passes and its message still reaches the caller.
		if (!precheck(reply.body))
		{
			outcome.message = "Malformed reply: required fields missing";
			return outcome;
		}

		// The parsers read a terminated string.
		const std::string body(reply.body);
		Response response{};
		// From here on the response may own memory, so every branch below has to run on to the
		// destroy call; an early return would leak it.
		const int result = process(&response, body.c_str());
		const std::string service_message = Owned(response.response.error_message);
		if (result != RC_OK)
		{
			// Being refused means that the service itself said no. A parse failure counts as that
			// only when it came with an error text; otherwise the HTTP status or the library's
			// error code supplies the message and the flag is left alone.
			outcome.refused = !service_message.empty();
			if (outcome.refused)
				outcome.message = service_message;
			else if (reply.status != HTTP_OK)
				outcome.message = fmt::format("HTTP error {}", reply.status);
			else
				outcome.message = fmt::format("Malformed reply: {}", rc_error_str(result));
		}
		else if (!response.response.succeeded)
		{
			// The reply was read and reports failure, so this is a refusal even when the service
			// gave no reason.
			outcome.refused = true;
			outcome.message = service_message.empty() ? std::string("The server reported a failure") : service_message;
		}
		else if (reply.status != HTTP_OK)
		{
			// The body claims success but the status does not; the reply is treated as failed, and
			// not as a refusal.
			outcome.message = fmt::format("HTTP error {}", reply.status);
		}
		else
		{
			// The only place where fields are copied, so every failure leaves the result's fields
			// as they were constructed. It has to come before the destroy call, which frees the
			// texts and arrays that fill reads.
			fill(response);
			outcome.ok = true;
		}
		destroy(&response);
		return outcome;
	}

	// For the top entries of a submission reply. The index and submission time are not set here;
	// ParseLeaderboardInfo fills those from a different library type.
	RcheevosRequests::LeaderboardEntry EntryFrom(const rc_api_lboard_entry_t& entry)
	{
		RcheevosRequests::LeaderboardEntry out;
		out.username = Owned(entry.username);
		out.rank = entry.rank;
		out.score = entry.score;
		return out;
	}
} // namespace

void RcheevosRequests::SetHost(std::string_view host)
{
	// One lock spans both calls, so no builder sees the new service host together with the old
	// image host.
	std::lock_guard lock(s_host_lock);
	if (host.empty())
	{
		// Null puts the library back on its default hosts.
		rc_api_set_host(nullptr);
		rc_api_set_image_host(nullptr);
		return;
	}
	// A string_view need not end in a terminator, and the library reads C strings.
	const std::string terminated(host);
	rc_api_set_host(terminated.c_str());
	rc_api_set_image_host(terminated.c_str());
}

bool RcheevosRequests::Login(std::string_view username, std::string_view password, std::string_view token, Request* out)
{
	// The parameter struct only holds pointers into these copies, so they must be named locals
	// that live until Build returns. The other request methods follow the same pattern.
	const std::string user(username), pass(password), tok(token);
	rc_api_login_request_t params{};
	params.username = user.c_str();
	// The library ignores the token when a password is given; only one of the two is sent.
	params.password = pass.empty() ? nullptr : pass.c_str();
	params.api_token = pass.empty() ? tok.c_str() : nullptr;
	return Build(params, rc_api_init_login_request, out);
}

bool RcheevosRequests::ResolveHash(std::string_view hash, Request* out)
{
	const std::string h(hash);
	rc_api_resolve_hash_request_t params{};
	params.game_hash = h.c_str();
	return Build(params, rc_api_init_resolve_hash_request, out);
}

bool RcheevosRequests::FetchGameData(std::string_view username, std::string_view token, std::uint32_t game_id, Request* out)
{
	const std::string user(username), tok(token);
	rc_api_fetch_game_data_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.game_id = game_id;
	return Build(params, rc_api_init_fetch_game_data_request, out);
}

bool RcheevosRequests::FetchUserUnlocks(
	std::string_view username, std::string_view token, std::uint32_t game_id, bool hardcore, Request* out)
{
	const std::string user(username), tok(token);
	rc_api_fetch_user_unlocks_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.game_id = game_id;
	// One request covers one mode; a caller that wants the unlocks of both has to ask twice.
	params.hardcore = hardcore ? 1 : 0;
	return Build(params, rc_api_init_fetch_user_unlocks_request, out);
}

bool RcheevosRequests::StartSession(std::string_view username, std::string_view token, std::uint32_t game_id, Request* out)
{
	const std::string user(username), tok(token);
	rc_api_start_session_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.game_id = game_id;
	return Build(params, rc_api_init_start_session_request, out);
}

bool RcheevosRequests::AwardAchievement(std::string_view username, std::string_view token, std::uint32_t achievement_id,
	bool hardcore, std::string_view game_hash, Request* out)
{
	const std::string user(username), tok(token), hash(game_hash);
	rc_api_award_achievement_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.achievement_id = achievement_id;
	params.hardcore = hardcore ? 1 : 0;
	// An empty hash is handed over as null, so callers need no separate way to say that they have
	// none.
	params.game_hash = hash.empty() ? nullptr : hash.c_str();
	return Build(params, rc_api_init_award_achievement_request, out);
}

bool RcheevosRequests::SubmitLeaderboardEntry(std::string_view username, std::string_view token, std::uint32_t leaderboard_id,
	int score, std::string_view game_hash, Request* out)
{
	const std::string user(username), tok(token), hash(game_hash);
	rc_api_submit_lboard_entry_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.leaderboard_id = leaderboard_id;
	params.score = score;
	params.game_hash = hash.empty() ? nullptr : hash.c_str();
	return Build(params, rc_api_init_submit_lboard_entry_request, out);
}

bool RcheevosRequests::Ping(
	std::string_view username, std::string_view token, std::uint32_t game_id, std::string_view rich_presence, Request* out)
{
	const std::string user(username), tok(token), presence(rich_presence);
	rc_api_ping_request_t params{};
	params.username = user.c_str();
	params.api_token = tok.c_str();
	params.game_id = game_id;
	// With no text the ping is still built, just without a presence string.
	params.rich_presence = presence.empty() ? nullptr : presence.c_str();
	return Build(params, rc_api_init_ping_request, out);
}

bool RcheevosRequests::FetchLeaderboardInfo(
	std::uint32_t leaderboard_id, std::uint32_t first_entry, std::uint32_t count, std::string_view username, Request* out)
{
	const std::string user(username);
	rc_api_fetch_leaderboard_info_request_t params{};
	params.leaderboard_id = leaderboard_id;
	params.count = count;
	// A user name takes precedence over a start position: with first entry 11, count 10 and a
	// name, the library gets 0, 10 and the name; without a name it gets 11, 10 and null.
	params.first_entry = user.empty() ? first_entry : 0;
	params.username = user.empty() ? nullptr : user.c_str();
	return Build(params, rc_api_init_fetch_leaderboard_info_request, out);
}

std::string RcheevosRequests::ImageUrl(std::string_view image_name, ImageKind kind)
{
	const std::string name(image_name);
	rc_api_fetch_image_request_t params{};
	params.image_name = name.c_str();
	// The number goes to the library unchanged, so the values of ImageKind must stay equal to the
	// library's image types.
	params.image_type = static_cast<int>(kind);
	Request request;
	// An empty name never reaches the builder. Either failure gives an empty string, which callers
	// have to treat as no image.
	if (name.empty() || !Build(params, rc_api_init_fetch_image_request, &request))
		return {};
	return request.url;
}

RcheevosRequests::LoginResult RcheevosRequests::ParseLogin(const Reply& reply)
{
	LoginResult result;
	result.outcome = Parse<rc_api_login_response_t>(reply, rc_api_process_login_response, rc_api_destroy_login_response,
		[&](const rc_api_login_response_t& r) {
			result.username = Owned(r.username);
			result.display_name = Owned(r.display_name);
			result.token = Owned(r.api_token);
			result.score = r.score;
			result.unread_messages = r.num_unread_messages;
		});
	// A login is of no use without both values, since later requests send them, so an ok outcome
	// is replaced by a failed one. The token is cleared as well, but the other fields keep what
	// was read, so callers must go by the outcome.
	if (result.outcome.ok && (result.username.empty() || result.token.empty()))
	{
		result.outcome = Outcome{};
		result.outcome.message = "The login reply has no user name or token";
		result.token.clear();
	}
	return result;
}

RcheevosRequests::ResolveHashResult RcheevosRequests::ParseResolveHash(const Reply& reply)
{
	// An ok outcome only means that the reply was read. The id is passed on as it came, zero
	// included, so the caller has to test it.
	ResolveHashResult result;
	result.outcome = Parse<rc_api_resolve_hash_response_t>(reply, rc_api_process_resolve_hash_response,
		rc_api_destroy_resolve_hash_response, [&](const rc_api_resolve_hash_response_t& r) { result.game_id = r.game_id; });
	return result;
}

RcheevosRequests::GameData RcheevosRequests::ParseGameData(const Reply& reply)
{
	// GameDataEntriesComplete runs before the parser, and one bad entry fails the whole reply: an
	// achievement without "BadgeName" leaves its slot unfound, and the outcome is "required fields
	// missing" rather than a list that is one short.
	GameData result;
	result.outcome = Parse<rc_api_fetch_game_data_response_t>(reply, rc_api_process_fetch_game_data_response,
		rc_api_destroy_fetch_game_data_response, [&](const rc_api_fetch_game_data_response_t& r) {
			result.id = r.id;
			result.console_id = r.console_id;
			result.title = Owned(r.title);
			result.image_name = Owned(r.image_name);
			result.rich_presence_script = Owned(r.rich_presence_script);
			result.achievements.reserve(r.num_achievements);
			// The pointer is tested along with the count, so a null array gives an empty list
			// whatever the count says.
			for (unsigned i = 0; i < r.num_achievements && r.achievements; i++)
			{
				const rc_api_achievement_definition_t& a = r.achievements[i];
				AchievementDefinition& d = result.achievements.emplace_back();
				d.id = a.id;
				d.points = a.points;
				d.category = a.category;
				d.title = Owned(a.title);
				d.description = Owned(a.description);
				d.definition = Owned(a.definition);
				d.badge_name = Owned(a.badge_name);
			}
			result.leaderboards.reserve(r.num_leaderboards);
			for (unsigned i = 0; i < r.num_leaderboards && r.leaderboards; i++)
			{
				const rc_api_leaderboard_definition_t& l = r.leaderboards[i];
				LeaderboardDefinition& d = result.leaderboards.emplace_back();
				d.id = l.id;
				d.format = l.format;
				d.title = Owned(l.title);
				d.description = Owned(l.description);
				d.definition = Owned(l.definition);
				d.lower_is_better = l.lower_is_better != 0;
				d.hidden = l.hidden != 0;
			}
		},
		RcheevosReplyChecks::GameDataEntriesComplete);
	return result;
}

RcheevosRequests::UnlocksResult RcheevosRequests::ParseUserUnlocks(const Reply& reply)
{
	UnlocksResult result;
	result.outcome = Parse<rc_api_fetch_user_unlocks_response_t>(reply, rc_api_process_fetch_user_unlocks_response,
		rc_api_destroy_fetch_user_unlocks_response, [&](const rc_api_fetch_user_unlocks_response_t& r) {
			// Without an array the list stays empty, and the outcome is still ok.
			if (r.achievement_ids)
				result.achievement_ids.assign(r.achievement_ids, r.achievement_ids + r.num_achievement_ids);
		});
	return result;
}

RcheevosRequests::Outcome RcheevosRequests::ParseStartSession(const Reply& reply)
{
	// The fields of this reply are not used, only whether the service accepted the request, so
	// fill does nothing.
	return Parse<rc_api_start_session_response_t>(reply, rc_api_process_start_session_response,
		rc_api_destroy_start_session_response, [](const rc_api_start_session_response_t&) {});
}

RcheevosRequests::AwardResult RcheevosRequests::ParseAward(const Reply& reply)
{
	AwardResult result;
	result.outcome = Parse<rc_api_award_achievement_response_t>(reply, rc_api_process_award_achievement_response,
		rc_api_destroy_award_achievement_response, [&](const rc_api_award_achievement_response_t& r) {
			result.awarded_id = r.awarded_achievement_id;
			result.new_player_score = r.new_player_score;
			result.achievements_remaining = r.achievements_remaining;
		});
	return result;
}

RcheevosRequests::SubmitResult RcheevosRequests::ParseSubmit(const Reply& reply)
{
	SubmitResult result;
	result.outcome = Parse<rc_api_submit_lboard_entry_response_t>(reply, rc_api_process_submit_lboard_entry_response,
		rc_api_destroy_submit_lboard_entry_response, [&](const rc_api_submit_lboard_entry_response_t& r) {
			result.submitted_score = r.submitted_score;
			result.best_score = r.best_score;
			result.new_rank = r.new_rank;
			result.num_entries = r.num_entries;
			// The entries returned can be fewer than num_entries, which is kept as a separate
			// figure; the size of the list must not be taken for it.
			for (unsigned i = 0; i < r.num_top_entries && r.top_entries; i++)
				result.top_entries.push_back(EntryFrom(r.top_entries[i]));
		});
	return result;
}

RcheevosRequests::Outcome RcheevosRequests::ParsePing(const Reply& reply)
{
	return Parse<rc_api_ping_response_t>(
		reply, rc_api_process_ping_response, rc_api_destroy_ping_response, [](const rc_api_ping_response_t&) {});
}

RcheevosRequests::LeaderboardInfo RcheevosRequests::ParseLeaderboardInfo(const Reply& reply)
{
	// LeaderboardDatesPresent runs before the parser, so leaderboard data without both of its
	// dates fails here.
	LeaderboardInfo result;
	result.outcome = Parse<rc_api_fetch_leaderboard_info_response_t>(reply, rc_api_process_fetch_leaderboard_info_response,
		rc_api_destroy_fetch_leaderboard_info_response, [&](const rc_api_fetch_leaderboard_info_response_t& r) {
			result.id = r.id;
			result.format = r.format;
			result.lower_is_better = r.lower_is_better != 0;
			result.title = Owned(r.title);
			for (unsigned i = 0; i < r.num_entries && r.entries; i++)
			{
				LeaderboardEntry& e = result.entries.emplace_back();
				e.username = Owned(r.entries[i].username);
				e.rank = r.entries[i].rank;
				e.index = r.entries[i].index;
				e.score = r.entries[i].score;
				// Widened to a fixed 64 bits, so the record does not depend on the platform's time
				// type.
				e.submitted = static_cast<std::int64_t>(r.entries[i].submitted);
			}
		},
		RcheevosReplyChecks::LeaderboardDatesPresent);
	return result;
}
