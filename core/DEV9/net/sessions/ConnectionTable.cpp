/*
 * Guards a map of session pointers with one reader-writer lock, held only inside each call, so
 * callers must themselves keep a returned session alive while they use it.
 */
#include "core/DEV9/net/sessions/ConnectionTable.h"

#include <mutex>

namespace Sessions
{
	BaseSession* ConnectionTable::Find(const ConnectionKey& key) const
	{
		std::shared_lock lock(m_lock);
		const auto it = m_sessions.find(key);
		return it == m_sessions.end() ? nullptr : it->second;
	}

	bool ConnectionTable::Insert(const ConnectionKey& key, BaseSession* session)
	{
		std::unique_lock lock(m_lock);
		// An existing entry is left as it was; emplace does not overwrite.
		return m_sessions.emplace(key, session).second;
	}

	bool ConnectionTable::Erase(const ConnectionKey& key)
	{
		std::unique_lock lock(m_lock);
		return m_sessions.erase(key) != 0;
	}

	// Returns a copy, so the caller can erase sessions while walking it.
	std::vector<BaseSession*> ConnectionTable::Snapshot() const
	{
		std::shared_lock lock(m_lock);
		std::vector<BaseSession*> sessions;
		sessions.reserve(m_sessions.size());
		for (const auto& [key, session] : m_sessions)
			sessions.push_back(session);
		return sessions;
	}

	std::size_t ConnectionTable::Size() const
	{
		std::shared_lock lock(m_lock);
		return m_sessions.size();
	}
} // namespace Sessions
