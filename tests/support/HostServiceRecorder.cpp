/*
 * Observes host service calls for the object's lifetime, appending them to a mutex-guarded list
 * that readers receive as copies.
 */
#include "HostServiceRecorder.h"

namespace kvex::test
{
	HostServiceRecorder::HostServiceRecorder()
	{
		Host::Internal::SetServiceObserver([this](const Call& call) {
			std::lock_guard lock(m_mutex);
			m_calls.push_back(call);
		});
	}

	HostServiceRecorder::~HostServiceRecorder()
	{
		// The installed lambda captures this, so it is removed before m_mutex and m_calls are
		// destroyed.
		Host::Internal::SetServiceObserver(nullptr);
	}

	std::vector<HostServiceRecorder::Call> HostServiceRecorder::Calls() const
	{
		std::lock_guard lock(m_mutex);
		// The return value is copied before the lock is released.
		return m_calls;
	}

	std::vector<std::string> HostServiceRecorder::Services() const
	{
		std::lock_guard lock(m_mutex);
		std::vector<std::string> services;
		services.reserve(m_calls.size());
		for (const Call& call : m_calls)
			services.push_back(call.service);
		return services;
	}

	void HostServiceRecorder::Clear()
	{
		std::lock_guard lock(m_mutex);
		m_calls.clear();
	}
} // namespace kvex::test
