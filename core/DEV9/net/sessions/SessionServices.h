#pragma once

#include <cstdint>

namespace Sessions
{
	class HostSocketApi;
	class PingService;

	// A steady clock in nanoseconds; tests move their own.
	class SessionClock
	{
	public:
		virtual ~SessionClock() = default;
		virtual std::int64_t NowNanoseconds() = 0;
	};

	// The host services the sessions reach: its sockets, a steady clock and its echo service. The
	// system's unless a test puts its own in; whoever passes them keeps them alive.
	struct SessionServices
	{
		HostSocketApi* sockets = nullptr;
		SessionClock* clock = nullptr;
		PingService* ping = nullptr;

		static SessionServices System();
	};

	SessionClock& SystemSessionClock();
} // namespace Sessions
