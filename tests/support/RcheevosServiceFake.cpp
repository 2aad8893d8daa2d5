/*
 * Plays the achievements web service for tests by turning each HTTP request into a logged call and
 * a JSON answer. Handle() merges query and body fields, finds the request kind, logs the call and
 * looks for an override; without one, Reply() builds the answer from the public data fields.
 * m_mutex guards the log and the overrides only. The data fields are read without it, which is why
 * they have to be in place before the first request.
 */
#include "RcheevosServiceFake.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace kvex::test
{
	namespace
	{
		std::string Json(const std::string& text)
		{
			std::string out = "\"";
			for (const char c : text)
			{
				// Only quotes, backslashes, newlines and carriage returns are escaped, so test
				// data should hold no other control characters.
				if (c == '"' || c == '\\')
					out += '\\';
				if (c == '\n')
				{
					out += "\\n";
					continue;
				}
				if (c == '\r')
				{
					out += "\\r";
					continue;
				}
				out += c;
			}
			return out + "\"";
		}

		int Hex(char c)
		{
			if (c >= '0' && c <= '9')
				return c - '0';
			if (c >= 'a' && c <= 'f')
				return c - 'a' + 10;
			if (c >= 'A' && c <= 'F')
				return c - 'A' + 10;
			return -1;
		}

		std::string Decode(const std::string& text)
		{
			std::string out;
			for (std::size_t i = 0; i < text.size(); i++)
			{
				// Undoes form encoding: "a+b%21" becomes "a b!". A percent sign without two hex
				// digits after it is kept as it stands.
				if (text[i] == '+')
					out += ' ';
				else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0)
				{
					out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
					i += 2;
				}
				else
					out += text[i];
			}
			return out;
		}

		std::string Field(const std::map<std::string, std::string>& fields, const std::string& name)
		{
			const auto it = fields.find(name);
			return it == fields.end() ? std::string() : it->second;
		}
	} // namespace

	std::map<std::string, std::string> RcheevosServiceFake::ParseForm(const std::string& text)
	{
		std::map<std::string, std::string> fields;
		std::size_t pos = 0;
		// pos equal to the size is still allowed, as substr() then gives an empty pair that is
		// skipped; the next step moves pos past the size and ends the loop. "a=1&b" gives a with
		// "1" and b with an empty value.
		while (pos <= text.size())
		{
			std::size_t end = text.find('&', pos);
			if (end == std::string::npos)
				end = text.size();
			const std::string pair = text.substr(pos, end - pos);
			const std::size_t eq = pair.find('=');
			// Decoding comes after the split, so an encoded & or = inside a value does not cut it.
			// When a name repeats, the last value wins.
			if (!pair.empty())
				fields[Decode(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1));
			pos = end + 1;
		}
		return fields;
	}

	// m_server is the last member declared, so the mutex, the log and the data fields exist before
	// the handler can be called, and it is destroyed before them.
	RcheevosServiceFake::RcheevosServiceFake()
		: m_server([this](const HttpRequestSeen& request, HttpConnection& connection) { Handle(request, connection); })
	{
	}

	RcheevosServiceFake::~RcheevosServiceFake() = default;

	std::string RcheevosServiceFake::Host() const
	{
		return m_server.Url("");
	}

	std::vector<RcheevosServiceFake::Call> RcheevosServiceFake::Calls() const
	{
		std::lock_guard lock(m_mutex);
		return m_calls;
	}

	std::vector<RcheevosServiceFake::Call> RcheevosServiceFake::CallsOf(const std::string& kind) const
	{
		std::vector<Call> out;
		// Works on the copy from Calls(), which takes and releases the mutex itself; locking here
		// as well would lock it twice.
		for (const Call& call : Calls())
			if (call.kind == kind)
				out.push_back(call);
		return out;
	}

	void RcheevosServiceFake::SetOverride(const std::string& kind, std::optional<Override> reply)
	{
		std::lock_guard lock(m_mutex);
		if (reply)
			m_overrides[kind] = *reply;
		else
			m_overrides.erase(kind);
	}

	void RcheevosServiceFake::Handle(const HttpRequestSeen& request, HttpConnection& connection)
	{
		Call call;
		call.method = request.method;
		const std::size_t query = request.target.find('?');
		if (query != std::string::npos)
			call.fields = ParseForm(request.target.substr(query + 1));
		// Body fields are merged after those of the query, so the body wins where both carry the
		// same name.
		for (auto& [k, v] : ParseForm(request.body))
			call.fields[k] = v;
		call.kind = Field(call.fields, "r");
		// Picture requests carry no "r" field and get their kind from the path. They usually need
		// an override: Reply() builds no pictures, and without user and token it answers 401.
		if (call.kind.empty() && request.target.find("/UserPic/") != std::string::npos)
			call.kind = "userpic";
		else if (call.kind.empty() && request.target.find("/Badge/") != std::string::npos)
			call.kind = "badge";

		// The override is copied under the lock and sent after its release, so a slow connection
		// does not hold up Calls() or SetOverride(). The call is logged first and thus appears
		// even if it is left unanswered.
		std::optional<Override> forced;
		{
			std::lock_guard lock(m_mutex);
			m_calls.push_back(call);
			if (const auto it = m_overrides.find(call.kind); it != m_overrides.end())
				forced = it->second;
		}
		if (forced)
		{
			if (forced->status != 0)
				connection.Respond(HttpResponse(forced->status, "application/json", forced->body));
			return;
		}
		int status = 200;
		const std::string body = Reply(call, &status);
		connection.Respond(HttpResponse(status, "application/json", body));
	}

	std::string RcheevosServiceFake::Reply(const Call& call, int* status) const
	{
		const auto& f = call.fields;
		// Lazy, because login, gameid and lbinfo are answered before this check; the kinds after
		// it need both the user and the token to match.
		const auto authorised = [&] { return Field(f, "u") == user && Field(f, "t") == token; };
		const std::string& kind = call.kind;
		if (kind == "login")
		{
			// A password, when present, decides alone: a wrong one fails even next to the right
			// token. The token counts only when the password is empty.
			const bool ok = Field(f, "u") == user &&
							((!Field(f, "p").empty() && Field(f, "p") == password) || (Field(f, "p").empty() && Field(f, "t") == token));
			if (!ok)
			{
				*status = 401;
				return R"({"Success":false,"Error":"Invalid User/Password combination. Please try again"})";
			}
			return fmt::format(R"({{"Success":true,"User":{},"Token":{},"Score":{},"Messages":2,"DisplayName":{}}})", Json(user),
				Json(token), score, Json(display_name));
		}
		if (kind == "gameid")
		{
			const auto it = game_ids.find(Field(f, "m"));
			// An unknown hash is still a success, with game ID 0.
			return fmt::format(R"({{"Success":true,"GameID":{}}})", it == game_ids.end() ? 0u : it->second);
		}
		// Leaderboard entries are public: the request carries no token.
		if (kind == "lbinfo")
		{
			std::size_t first = 0;
			const std::size_t count = static_cast<std::size_t>(std::atoi(Field(f, "c").c_str()));
			const std::string around = Field(f, "u");
			if (!around.empty())
			{
				const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.user == around; });
				const std::size_t at = it == entries.end() ? 0 : static_cast<std::size_t>(it - entries.begin());
				// Centres the window on the user: with 10 entries asked for and the user at
				// position 20, it starts at 15 and covers 15 to 24. Near the top it starts at 0
				// instead of going below it, and an unknown user also gets the top of the list.
				first = at > count / 2 ? at - count / 2 : 0;
			}
			else
			{
				// "o" counts the entries skipped.
				first = static_cast<std::size_t>(std::max(0, std::atoi(Field(f, "o").c_str())));
			}
			std::string list;
			// Index is the one-based place in the list, while Rank comes from the entry, so tied
			// entries can share a rank and still differ in index.
			for (std::size_t i = first; i < entries.size() && i < first + count; i++)
				list += fmt::format(R"({}{{"User":{},"Score":{},"Rank":{},"Index":{},"DateSubmitted":1615654895}})", list.empty() ? "" : ",",
					Json(entries[i].user), entries[i].score, entries[i].rank, i + 1);
			return fmt::format(R"({{"Success":true,"LeaderboardData":{{"LBID":{},"GameID":{},"LowerIsBetter":0,"LBTitle":"Board",)"
							   R"("LBDesc":"Go","LBFormat":"SCORE","LBMem":"","LBAuthor":null,"LBCreated":"2013-10-20 22:12:21",)"
							   R"("LBUpdated":"2021-06-14 08:18:19","Entries":[{}]}}}})",
				Field(f, "i"), game_id, list);
		}
		if (!authorised())
		{
			*status = 401;
			return R"({"Success":false,"Error":"Invalid token"})";
		}
		if (kind == "patch")
		{
			// Doubled braces are fmt's escape for literal ones. The comma is chosen by whether the
			// list is still empty, so none leads or trails.
			std::string list;
			for (const Achievement& a : achievements)
				list += fmt::format(R"({}{{"ID":{},"Title":{},"Description":"Do it","Flags":{},"Points":{},"MemAddr":{},)"
									R"("Author":"maker","BadgeName":{},"Created":1367266583,"Modified":1376929305}})",
					list.empty() ? "" : ",", a.id, Json(a.title), a.flags, a.points, Json(a.mem_addr), Json(a.badge));
			std::string boards;
			for (const Leaderboard& l : leaderboards)
				boards += fmt::format(R"({}{{"ID":{},"Title":{},"Description":"Go","Mem":{},"Format":{},"LowerIsBetter":0,"Hidden":false}})",
					boards.empty() ? "" : ",", l.id, Json(l.title), Json(l.mem), Json(l.format));
			return fmt::format(R"({{"Success":true,"PatchData":{{"ID":{},"Title":{},"ConsoleID":21,"ImageIcon":"/Images/000123.png",)"
							   R"("RichPresencePatch":{},"Achievements":[{}],"Leaderboards":[{}]}}}})",
				game_id, Json(game_title), Json(rich_presence), list, boards);
		}
		if (kind == "unlocks")
		{
			// The same unlocks are given for both modes; "h" only sets the HardcoreMode value sent
			// back.
			std::string ids;
			for (const std::uint32_t id : unlocks)
				ids += fmt::format("{}{}", ids.empty() ? "" : ",", id);
			return fmt::format(R"({{"Success":true,"UserUnlocks":[{}],"GameID":{},"HardcoreMode":{}}})", ids, game_id,
				Field(f, "h") == "1" ? "true" : "false");
		}
		if (kind == "postactivity" || kind == "ping")
			return R"({"Success":true})";
		// The sum is not stored: with the default score of 1000, every award answers 1005.
		if (kind == "awardachievement")
			return fmt::format(R"({{"Success":true,"Score":{},"AchievementID":{},"AchievementsRemaining":1}})", score + 5,
				Field(f, "a"));
		if (kind == "submitlbentry")
		{
			// The other scores derive from the submitted one: 500 gives a best score of 501 and a
			// top entry of 600, with the rank fixed at 3.
			const int value = std::atoi(Field(f, "s").c_str());
			return fmt::format(R"({{"Success":true,"Response":{{"Score":{},"BestScore":{},"RankInfo":{{"Rank":3,"NumEntries":"57"}},)"
							   R"("TopEntries":[{{"User":"best","Rank":1,"Score":{}}}]}}}})",
				value, value + 1, value + 100);
		}
		*status = 404;
		return R"({"Success":false,"Error":"Unknown request"})";
	}
} // namespace kvex::test
