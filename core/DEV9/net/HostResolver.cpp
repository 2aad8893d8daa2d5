/*
 * Runs blocking getaddrinfo calls on at most four worker threads, so that Start need not wait for
 * the name servers. Start queues a lookup under m_lock; a worker takes the oldest one, resolves it
 * with the lock released and runs its completion. Shutdown sets m_stopped, cancels what is still
 * queued and joins the workers, which leave once they find the queue empty.
 */
#include "core/DEV9/net/HostResolver.h"

#include "common/Threading.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
	// Lookups block their thread for as long as the name servers take; a few run side by side.
	constexpr std::size_t MaxWorkers = 4;

	class SystemResolver final : public HostResolver
	{
	public:
		~SystemResolver() override { Shutdown(); }

		void Start(const std::string& name, Completion completion) override
		{
			{
				std::lock_guard lock(m_lock);
				if (!m_stopped)
				{
					m_waiting.push_back({name, std::move(completion)});
					// A thread is added only when none is idle: the first lookup starts one, and
					// with four running the queue holds the rest. The new thread blocks on m_lock
					// until Start lets go of it.
					if (m_idle == 0 && m_workers.size() < MaxWorkers)
						m_workers.emplace_back([this] { Work(); });
					m_wake.notify_one();
					return;
				}
			}
			completion(EAI_CANCELED, nullptr);
		}

		void Shutdown() override
		{
			std::deque<Lookup> cancelled;
			std::vector<std::thread> workers;
			{
				std::lock_guard lock(m_lock);
				m_stopped = true;
				cancelled.swap(m_waiting);
				workers.swap(m_workers);
				m_wake.notify_all();
			}
			// Completions run without m_lock, because one that calls Start would otherwise
			// deadlock.
			for (Lookup& lookup : cancelled)
				lookup.completion(EAI_CANCELED, nullptr);
			// Waits out lookups in progress. A completion running on a worker must not call
			// Shutdown, or that thread would join itself.
			for (std::thread& worker : workers)
				worker.join();
		}

	private:
		struct Lookup
		{
			std::string name;
			Completion completion;
		};

		void Work()
		{
			Threading::NameCurrentThread("DEV9 DNS lookup");
			std::unique_lock lock(m_lock);
			while (true)
			{
				m_idle++;
				m_wake.wait(lock, [this] { return m_stopped || !m_waiting.empty(); });
				m_idle--;
				if (m_waiting.empty())
					return;
				Lookup lookup = std::move(m_waiting.front());
				m_waiting.pop_front();
				lock.unlock();
				Resolve(lookup);
				lock.lock();
			}
		}

		static void Resolve(Lookup& lookup)
		{
			addrinfo hints{};
			hints.ai_family = AF_INET;
			addrinfo* results = nullptr;
			const int code = getaddrinfo(lookup.name.c_str(), nullptr, &hints, &results);
			const addrinfo* ipv4 = nullptr;
			for (const addrinfo* entry = code == 0 ? results : nullptr; entry && !ipv4; entry = entry->ai_next)
			{
				if (entry->ai_family == AF_INET && entry->ai_addr)
					ipv4 = entry;
			}
			// The result is copied out before the list is freed. sin_addr is in network order, so
			// its bytes land in the order a.b.c.d. The completion gets a pointer to this local,
			// good only during the call.
			PacketReader::IP_Address address{};
			if (ipv4)
				std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(ipv4->ai_addr)->sin_addr, 4);
			if (results)
				freeaddrinfo(results);
			lookup.completion(code, ipv4 ? &address : nullptr);
		}

		std::mutex m_lock;
		std::condition_variable m_wake;
		std::deque<Lookup> m_waiting;
		std::vector<std::thread> m_workers;
		std::size_t m_idle = 0;
		bool m_stopped = false;
	};
} // namespace

std::unique_ptr<HostResolver> CreateSystemResolver()
{
	return std::make_unique<SystemResolver>();
}
