/*
 * Answers pings from a script instead of the network. Open adds an Echo record and returns a
 * FakeEcho that shares it, Send fills the record in, Complete stores an outcome and Poll hands it
 * on. The records and the failure counters are guarded by the service's one lock, which even a
 * FakeEcho's destructor takes, so the service must outlive its echoes.
 */
#include "FakePingService.h"

#include <cerrno>
#include <utility>

namespace kvex::test
{
	class FakePingService::FakeEcho final : public Sessions::PingEcho
	{
	public:
		FakeEcho(FakePingService& service, std::shared_ptr<Echo> echo)
			: m_service(service)
			, m_echo(std::move(echo))
		{
		}

		~FakeEcho() override
		{
			std::lock_guard lock(m_service.m_lock);
			m_echo->destroyed = true;
		}

		bool Send(const PacketReader::IP_Address& source, const PacketReader::IP_Address& destination, int timeToLive,
			std::span<const std::uint8_t> data, int* error) override
		{
			std::lock_guard lock(m_service.m_lock);
			m_echo->source = source;
			m_echo->destination = destination;
			m_echo->timeToLive = timeToLive;
			m_echo->data.assign(data.begin(), data.end());
			// The request is recorded before this check, so a refused send can still be inspected.
			// After FailSend(error, 2) two sends fail and the third succeeds.
			if (m_service.m_failSend > 0)
			{
				m_service.m_failSend--;
				*error = m_service.m_sendError;
				return false;
			}
			m_echo->sent = true;
			return true;
		}

		std::optional<Sessions::PingReply> Poll() override
		{
			std::lock_guard lock(m_service.m_lock);
			// Taking the outcome out delivers it once; later polls get nothing until the next
			// Complete.
			return std::exchange(m_echo->outcome, std::nullopt);
		}

	private:
		FakePingService& m_service;
		std::shared_ptr<Echo> m_echo;
	};

	void FakePingService::FailOpen(int count)
	{
		std::lock_guard lock(m_lock);
		m_failOpen = count;
	}

	void FakePingService::FailSend(int error, int count)
	{
		std::lock_guard lock(m_lock);
		m_sendError = error;
		m_failSend = count;
	}

	void FakePingService::Complete(std::size_t index, Sessions::PingReply outcome)
	{
		std::lock_guard lock(m_lock);
		if (index < m_echoes.size())
			m_echoes[index]->outcome = std::move(outcome);
	}

	std::vector<FakePingService::Echo> FakePingService::Echoes() const
	{
		std::lock_guard lock(m_lock);
		std::vector<Echo> copies;
		for (const std::shared_ptr<Echo>& echo : m_echoes)
			copies.push_back(*echo);
		return copies;
	}

	std::unique_ptr<Sessions::PingEcho> FakePingService::Open()
	{
		std::lock_guard lock(m_lock);
		// A failed open adds no record, so Complete's indexes count successful opens only.
		if (m_failOpen > 0)
		{
			m_failOpen--;
			errno = EACCES;
			return nullptr;
		}
		m_echoes.push_back(std::make_shared<Echo>());
		return std::make_unique<FakeEcho>(*this, m_echoes.back());
	}
} // namespace kvex::test
