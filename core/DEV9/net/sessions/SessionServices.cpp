/*
 * Supplies the sessions with the host's sockets and with one steady clock and one echo service
 * shared by the process.
 */
#include "core/DEV9/net/sessions/SessionServices.h"

#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/PingService.h"

#include <chrono>

namespace Sessions
{
	namespace
	{
		class SteadySessionClock final : public SessionClock
		{
		public:
			std::int64_t NowNanoseconds() override
			{
				return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
			}
		};
	} // namespace

	SessionClock& SystemSessionClock()
	{
		static SteadySessionClock clock;
		return clock;
	}

	SessionServices SessionServices::System()
	{
		// Made on the first call. Its argument completes the clock first, so at exit the clock is
		// destroyed after the service that uses it.
		static const std::unique_ptr<PingService> ping = MakeLinuxPingService(SystemSessionClock());
		return SessionServices{&SystemSockets(), &SystemSessionClock(), ping.get()};
	}
} // namespace Sessions
