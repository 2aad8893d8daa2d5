#include "core/VMManager/Presence/RichPresenceClient.h"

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

	NullRichPresenceClient s_nullClient;
	RichPresenceClient* s_activeClient = &s_nullClient;
} // namespace

std::unique_ptr<RichPresenceClient> RichPresence::CreateNullClient()
{
	return std::make_unique<NullRichPresenceClient>();
}

std::unique_ptr<RichPresenceClient> RichPresence::CreateDiscordIpcClient()
{
	return std::make_unique<NullRichPresenceClient>();
}

RichPresenceClient& RichPresence::ActiveClient()
{
	return *s_activeClient;
}
