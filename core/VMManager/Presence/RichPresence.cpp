/*
 * Switches presence on and off and builds the activity that describes the running game. An empty
 * s_client means off; ActiveClient then hands out the static null client, so callers need no test
 * of their own. UpdateRichPresence gathers the title, the picture and the achievements text,
 * passes them to the client and lets it run once. The client and the start time are plain statics
 * without a lock, as the calls come from one thread.
 */
#include "core/VMManager/Presence/RichPresenceClient.h"

#include "common/TextUtil.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include <ctime>

namespace
{
	class NullRichPresenceClient final : public RichPresenceClient
	{
	public:
		void Initialize(std::string_view) override {}
		void Update(const RichPresenceActivity&) override {}
		void Clear() override {}
		void RunCallbacks() override {}
		void Shutdown() override {}
	};

	constexpr std::string_view LargeImageKey = "4k-olvix";
	constexpr std::string_view LargeImageText = "OLVIX PS2 Emulator";
	// The service shows at most 128 characters of state; longer texts end in the suffix.
	constexpr std::uint32_t MaxRichPresenceText = 128;
	constexpr const char* RichPresenceTextCut = "...";

	NullRichPresenceClient s_nullClient;
	std::unique_ptr<RichPresenceClient> s_client;
	RichPresence::ClientFactory s_factory = nullptr;
	std::int64_t s_startTime = 0;
} // namespace

std::unique_ptr<RichPresenceClient> RichPresence::CreateNullClient()
{
	return std::make_unique<NullRichPresenceClient>();
}

RichPresenceClient& RichPresence::ActiveClient()
{
	return s_client ? *s_client : static_cast<RichPresenceClient&>(s_nullClient);
}

void RichPresence::Start()
{
	// A second Start keeps the running client and its connection. A changed factory therefore
	// takes effect only after Stop.
	if (s_client)
		return;
	s_client = s_factory ? s_factory() : CreateDiscordIpcClient();
	s_client->Initialize(ApplicationId);
}

void RichPresence::Stop()
{
	if (!s_client)
		return;
	// The order matters: Shutdown closes the connection and forgets a pending activity, so the
	// clear has to be handed over before it. RunCallbacks gives it one more chance to go out.
	s_client->Clear();
	s_client->RunCallbacks();
	s_client->Shutdown();
	s_client.reset();
}

bool RichPresence::IsRunning()
{
	return s_client != nullptr;
}

void RichPresence::SetClientFactoryForTest(ClientFactory factory)
{
	s_factory = factory;
}

bool VMManager::IsRichPresenceRunning()
{
	return RichPresence::IsRunning();
}

void VMManager::UpdateRichPresence(bool restartClock)
{
	RecordVMNeighbourCall("VMManager::UpdateRichPresence", restartClock);
	if (!RichPresence::IsRunning())
		return;
	// Without a restart the old start is sent again: a clock started at 1000 and updated at 1090
	// still sends 1000, so the timer shows 90 seconds and does not jump to 0.
	if (restartClock)
		s_startTime = static_cast<std::int64_t>(std::time(nullptr));

	RichPresenceActivity activity;
	const bool english = Host::ReadBaseBool("UI", "PreferEnglishGameList", false);
	activity.details = CopyGameTitle(english);
	if (activity.details.empty())
		activity.details = std::string(Host::TranslatedView("VMManager", "No Game Running"));
	activity.large_image_key = LargeImageKey;
	activity.large_image_text = LargeImageText;
	activity.start_timestamp = s_startTime;
	{
		// A game the achievements service knows shows its badge and what the game reports.
		const auto lock = Achievements::AcquireLock();
		if (Achievements::GameLoaded() && (Achievements::GameHasAchievements() || Achievements::GameHasLeaderboards()))
		{
			// Picture and caption change together; without a badge both keep the defaults set
			// above.
			if (!Achievements::GameBadgeUrl().empty())
			{
				activity.large_image_key = Achievements::GameBadgeUrl();
				activity.large_image_text = Achievements::GameTitle();
			}
			if (Achievements::GameHasRichPresence())
			{
				activity.state = TextUtil::ShortenWithSuffix(
					Achievements::RichPresenceText(), MaxRichPresenceText, RichPresenceTextCut);
			}
		}
	}
	// The achievements lock is released by now. The activity holds its own copies of the strings,
	// so the client's socket work does not keep the lock.
	RichPresenceClient& client = RichPresence::ActiveClient();
	client.Update(activity);
	client.RunCallbacks();
}
