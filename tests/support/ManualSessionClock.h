#pragma once

#include "core/DEV9/net/sessions/SessionServices.h"

#include <atomic>
#include <cstdint>

namespace kvex::test
{
	// A session clock that moves only when the test moves it.
	class ManualSessionClock final : public Sessions::SessionClock
	{
	public:
		std::int64_t NowNanoseconds() override { return m_now.load(); }
		void AdvanceSeconds(std::int64_t seconds) { m_now += seconds * 1'000'000'000; }

	private:
		std::atomic<std::int64_t> m_now{1'000'000'000};
	};
} // namespace kvex::test
