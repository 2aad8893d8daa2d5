#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What the chat service shows about the running game.
struct RichPresenceActivity
{
	std::string details;
	std::string state;
	std::string large_image_key;
	std::string large_image_text;
	// Wall-clock seconds since the epoch; 0 shows no timer.
	std::int64_t start_timestamp = 0;
};

// A rich-presence connection. All calls come from the CPU thread and never block: a client that
// cannot reach its peer drops what it was asked and tries again on a later RunCallbacks.
class RichPresenceClient
{
public:
	virtual ~RichPresenceClient() = default;

	virtual void Initialize(std::string_view application_id) = 0;
	virtual void Update(const RichPresenceActivity& activity) = 0;
	// Takes the shown activity down.
	virtual void Clear() = 0;
	// Moves pending frames in and out.
	virtual void RunCallbacks() = 0;
	virtual void Shutdown() = 0;
};

namespace RichPresence
{
	// The application identifier the chat service knows this program by.
	inline constexpr std::string_view ApplicationId = "1184731409253748746";

	// A client that does nothing, in use while "EnableDiscordPresence" is off.
	std::unique_ptr<RichPresenceClient> CreateNullClient();
	// The client over the chat service's local IPC socket.
	std::unique_ptr<RichPresenceClient> CreateDiscordIpcClient();

	// The client the VM manager talks to: the null client until presence is switched on.
	RichPresenceClient& ActiveClient();
	// Switches presence on (a new client from the factory, initialised with the application id)
	// or off (the activity cleared, the client shut down, the null client back in place).
	void Start();
	void Stop();
	bool IsRunning();
	// Tests: the client Start creates; null restores the service's IPC client.
	using ClientFactory = std::unique_ptr<RichPresenceClient> (*)();
	void SetClientFactoryForTest(ClientFactory factory);
} // namespace RichPresence
