/*
 * Resolves names from a fixed table, with the mode deciding when and on which thread the
 * completion runs. Start either answers, parks the lookup in m_held or gives it a thread;
 * ReleaseHeld and Shutdown empty what was parked. The lock covers the lists and the random
 * generator, while the table is const and read without it.
 */
#include "FakeResolver.h"

#include <netdb.h>

namespace kvex::test
{
	FakeResolver::FakeResolver(std::map<std::string, PacketReader::IP_Address> table, Mode mode, std::uint32_t seed)
		: m_table(std::move(table))
		, m_mode(mode)
		, m_rng(seed)
	{
	}

	FakeResolver::~FakeResolver()
	{
		// The answering threads use this object, so they must be joined before its members go.
		Shutdown();
	}

	void FakeResolver::Answer(Lookup& lookup) const
	{
		const auto found = m_table.find(lookup.name);
		if (found == m_table.end())
			lookup.completion(EAI_NONAME, nullptr);
		else
			lookup.completion(0, &found->second);
	}

	void FakeResolver::AnswerOnThread(Lookup lookup)
	{
		// Called with the lock held.
		const unsigned yields = static_cast<unsigned>(m_rng() % 50);
		m_threads.emplace_back([this, yields, lookup = std::move(lookup)]() mutable {
			for (unsigned i = 0; i < yields; i++)
				std::this_thread::yield();
			Answer(lookup);
		});
	}

	void FakeResolver::Start(const std::string& name, Completion completion)
	{
		Lookup lookup{name, std::move(completion)};
		bool stopped;
		{
			std::lock_guard lock(m_lock);
			m_names.push_back(name);
			stopped = m_stopped;
			if (!stopped)
			{
				// The generator is drawn from here only in Random mode, where an even number means
				// at once.
				const bool atOnce = m_mode == Mode::AtOnce || (m_mode == Mode::Random && m_rng() % 2 == 0);
				if (m_mode == Mode::Held)
				{
					m_held.push_back(std::move(lookup));
					return;
				}
				if (!atOnce)
				{
					AnswerOnThread(std::move(lookup));
					return;
				}
			}
		}
		// Runs with the lock released, so a completion may call Start or Names without
		// deadlocking.
		if (stopped)
			lookup.completion(EAI_CANCELED, nullptr);
		else
			Answer(lookup);
	}

	void FakeResolver::Shutdown()
	{
		std::vector<Lookup> held;
		std::vector<std::thread> threads;
		{
			std::lock_guard lock(m_lock);
			m_stopped = true;
			held.swap(m_held);
			// Swapped out so that the joins happen unlocked: a completion still running may need
			// the lock.
			threads.swap(m_threads);
		}
		for (Lookup& lookup : held)
			lookup.completion(EAI_CANCELED, nullptr);
		for (std::thread& thread : threads)
			thread.join();
	}

	std::vector<std::string> FakeResolver::Names() const
	{
		std::lock_guard lock(m_lock);
		return m_names;
	}

	std::size_t FakeResolver::HeldCount() const
	{
		std::lock_guard lock(m_lock);
		return m_held.size();
	}

	void FakeResolver::ReleaseHeld(bool onThreads)
	{
		std::vector<Lookup> held;
		{
			std::lock_guard lock(m_lock);
			if (onThreads)
			{
				for (Lookup& lookup : m_held)
					AnswerOnThread(std::move(lookup));
				m_held.clear();
				return;
			}
			held.swap(m_held);
		}
		for (Lookup& lookup : held)
			Answer(lookup);
	}
} // namespace kvex::test
