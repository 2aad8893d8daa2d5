#pragma once

#include "core/DEV9/net/sessions/PingService.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kvex::test
{
	// An echo service whose echoes end when the test says how: it records every echo sent and
	// whether the session still holds it.
	class FakePingService final : public Sessions::PingService
	{
	public:
		struct Echo
		{
			PacketReader::IP_Address source{};
			PacketReader::IP_Address destination{};
			int timeToLive = 0;
			std::vector<std::uint8_t> data;
			bool sent = false;
			bool destroyed = false;
			std::optional<Sessions::PingReply> outcome;
		};

		// The next count opens fail (errno EACCES); the next count sends fail with the error.
		void FailOpen(int count);
		void FailSend(int error, int count);
		// Ends echo number index (in order of opening) with the outcome.
		void Complete(std::size_t index, Sessions::PingReply outcome);
		// Copies of the echoes opened so far.
		std::vector<Echo> Echoes() const;

		std::unique_ptr<Sessions::PingEcho> Open() override;

	private:
		class FakeEcho;

		mutable std::mutex m_lock;
		std::vector<std::shared_ptr<Echo>> m_echoes;
		int m_failOpen = 0;
		int m_failSend = 0;
		int m_sendError = 0;
	};
} // namespace kvex::test
