// Replies of the achievements service are outside input: each one is fed through the parser of
// one reply kind, with the first byte choosing the kind and the second the HTTP status. The last
// kind hands the bytes to the runtime as a progress blob. Besides running clean under the
// sanitizers, a parse must never report success with an error text, nor fail without one.

#include "core/Achievements/RcheevosRequests.h"
#include "core/Achievements/RcheevosRuntime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_rcheevos_replies: broken promise: %s\n", what);
			std::abort();
		}
	}

	void Check(const RcheevosRequests::Outcome& outcome)
	{
		Require(outcome.ok == outcome.message.empty(), "a failure has a text and a success none");
	}

	constexpr int STATUSES[] = {200, 200, 200, 401, 500, -1, -2, 404};
	constexpr std::uint32_t GUEST_BYTES = 256;
	std::uint8_t s_guest[GUEST_BYTES];

	void FeedProgressBlob(const std::uint8_t* data, std::size_t size)
	{
		RcheevosRuntime runtime;
		runtime.ActivateAchievement(1, "0xH0001=1_0xH0002=2.10.");
		runtime.ActivateAchievement(2, "M:0xH0003=5");
		runtime.ActivateLeaderboard(3, "STA:0xH0004=1::CAN:0xH0005=1::SUB:0xH0006=1::VAL:0xH0007");
		runtime.ActivateRichPresence("Display:\nAt @Val(0xH0008)\n");
		const RcheevosRuntime::MemoryReader reader = [](std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
			if (address >= GUEST_BYTES || count > GUEST_BYTES - address)
				return 0u;
			for (std::uint32_t i = 0; i < count; i++)
				buffer[i] = s_guest[address + i];
			return count;
		};
		const bool accepted = runtime.DeserializeProgress(data, size);
		runtime.DoFrame(reader);
		(void)runtime.RichPresenceText(reader);
		if (!accepted)
			return;
		// Whatever state an accepted blob gave, the runtime writes it back in a form it accepts.
		std::vector<std::uint8_t> again(runtime.ProgressSize());
		Require(runtime.SerializeProgress(again.data(), again.size()), "an accepted state serializes");
		Require(runtime.DeserializeProgress(again.data(), again.size()), "a written state is accepted again");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	const unsigned kind = data[0] % 10;
	RcheevosRequests::Reply reply;
	reply.status = STATUSES[data[1] % (sizeof(STATUSES) / sizeof(STATUSES[0]))];
	reply.body = std::string_view(reinterpret_cast<const char*>(data + 2), size - 2);
	switch (kind)
	{
		case 0: Check(RcheevosRequests::ParseLogin(reply).outcome); break;
		case 1: Check(RcheevosRequests::ParseResolveHash(reply).outcome); break;
		case 2:
		{
			const RcheevosRequests::GameData game = RcheevosRequests::ParseGameData(reply);
			Check(game.outcome);
			// Definitions from the reply go to the runtime as they would on a game load.
			RcheevosRuntime runtime;
			for (const auto& a : game.achievements)
				runtime.ActivateAchievement(a.id, a.definition);
			for (const auto& l : game.leaderboards)
				runtime.ActivateLeaderboard(l.id, l.definition);
			runtime.ActivateRichPresence(game.rich_presence_script);
			break;
		}
		case 3: Check(RcheevosRequests::ParseUserUnlocks(reply).outcome); break;
		case 4: Check(RcheevosRequests::ParseStartSession(reply)); break;
		case 5: Check(RcheevosRequests::ParseAward(reply).outcome); break;
		case 6: Check(RcheevosRequests::ParseSubmit(reply).outcome); break;
		case 7: Check(RcheevosRequests::ParsePing(reply)); break;
		case 8: Check(RcheevosRequests::ParseLeaderboardInfo(reply).outcome); break;
		default: FeedProgressBlob(data + 2, size - 2); break;
	}
	return 0;
}
