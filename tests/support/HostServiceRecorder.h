#pragma once

#include "core/HostServiceSeams.h"

#include <mutex>
#include <vector>

// While one lives, the host services a user would notice (the reports, the stop request, the
// input-device notices, the mouse mode and the full-screen front end's glyph refresh) are recorded
// in the order they happen, from any thread; they still do what they do. One at a time.
namespace kvex::test
{
	class HostServiceRecorder
	{
	public:
		using Call = Host::Internal::ServiceCall;

		HostServiceRecorder();
		~HostServiceRecorder();
		HostServiceRecorder(const HostServiceRecorder&) = delete;
		HostServiceRecorder& operator=(const HostServiceRecorder&) = delete;

		std::vector<Call> Calls() const;
		// The service names alone, in order.
		std::vector<std::string> Services() const;
		void Clear();

	private:
		mutable std::mutex m_mutex;
		std::vector<Call> m_calls;
	};
} // namespace kvex::test
