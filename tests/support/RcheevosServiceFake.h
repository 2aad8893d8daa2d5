#pragma once

#include "LocalHttpServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// The achievements service on 127.0.0.1: answers the request kinds ("r=" of the form data or
	// query) with replies in the service's JSON shapes, built from the fields below. A kind can be
	// given a fixed reply or a dropped connection instead. Every request is logged with its form
	// fields.
	class RcheevosServiceFake
	{
	public:
		struct Achievement
		{
			std::uint32_t id;
			std::uint32_t points;
			std::uint32_t flags; // 3 core, 5 unofficial
			std::string title;
			std::string mem_addr;
			std::string badge;
		};

		struct Leaderboard
		{
			std::uint32_t id;
			std::string title;
			std::string mem;
			std::string format; // "SCORE", "TIME", "VALUE", ...
		};

		struct Entry
		{
			std::string user;
			std::uint32_t rank;
			int score;
		};

		struct Call
		{
			std::string kind; // the "r" field
			std::map<std::string, std::string> fields;
			std::string method;
		};

		// A reply that replaces the built one for one kind; status 0 drops the connection unanswered.
		struct Override
		{
			int status = 200;
			std::string body;
		};

		RcheevosServiceFake();
		~RcheevosServiceFake();

		// "http://127.0.0.1:<port>".
		std::string Host() const;

		std::vector<Call> Calls() const;
		std::vector<Call> CallsOf(const std::string& kind) const;
		void SetOverride(const std::string& kind, std::optional<Override> reply);

		// Service data, set before requests are made.
		std::string user = "player";
		std::string display_name = "Player One";
		std::string password = "secret";
		std::string token = "tok123";
		std::uint32_t score = 1000;
		std::map<std::string, std::uint32_t> game_ids; // hash -> id
		std::uint32_t game_id = 0;
		std::string game_title = "Test Game";
		std::string rich_presence;
		std::vector<Achievement> achievements;
		std::vector<Leaderboard> leaderboards;
		std::vector<std::uint32_t> unlocks;
		std::vector<Entry> entries; // of every leaderboard, in rank order

		// Form fields of a URL-encoded text.
		static std::map<std::string, std::string> ParseForm(const std::string& text);

	private:
		void Handle(const HttpRequestSeen& request, HttpConnection& connection);
		std::string Reply(const Call& call, int* status) const;

		mutable std::mutex m_mutex;
		std::vector<Call> m_calls;
		std::map<std::string, Override> m_overrides;
		LocalHttpServer m_server;
	};
} // namespace kvex::test
