#pragma once

#include "core/DEV9/net/HostResolver.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kvex::test
{
	// A resolver that answers from a table instead of asking the network: names in the table give
	// their address, others EAI_NONAME. It answers at once (inside Start), on a thread of its own
	// per lookup, or only when the test releases the lookups it holds; seeded, it picks between
	// at once and later on a thread for each lookup.
	class FakeResolver final : public HostResolver
	{
	public:
		enum class Mode
		{
			AtOnce,
			OnThread,
			Held,
			Random,
		};

		explicit FakeResolver(std::map<std::string, PacketReader::IP_Address> table, Mode mode = Mode::AtOnce, std::uint32_t seed = 1);
		~FakeResolver() override;

		void Start(const std::string& name, Completion completion) override;
		void Shutdown() override;

		// Every name asked so far, in order.
		std::vector<std::string> Names() const;
		// Held lookups, answered in order on the calling thread, or each on a thread of its own.
		std::size_t HeldCount() const;
		void ReleaseHeld(bool onThreads = false);

	private:
		struct Lookup
		{
			std::string name;
			Completion completion;
		};

		void Answer(Lookup& lookup) const;
		void AnswerOnThread(Lookup lookup);

		const std::map<std::string, PacketReader::IP_Address> m_table;
		const Mode m_mode;
		mutable std::mutex m_lock;
		std::mt19937 m_rng;
		std::vector<std::string> m_names;
		std::vector<Lookup> m_held;
		std::vector<std::thread> m_threads;
		bool m_stopped = false;
	};
} // namespace kvex::test
