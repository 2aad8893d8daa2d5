#pragma once

#include "core/DEV9/net/sessions/ConnectionKey.h"

#include <cstddef>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Sessions
{
	class BaseSession;

	// The adapter's map of live sessions. Lookups share the lock and release it before the caller
	// uses what they found; inserts and erases hold it alone. The table owns nothing.
	class ConnectionTable
	{
	public:
		BaseSession* Find(const ConnectionKey& key) const;
		// False when the key is taken.
		bool Insert(const ConnectionKey& key, BaseSession* session);
		// False when the key is not there.
		bool Erase(const ConnectionKey& key);
		std::vector<BaseSession*> Snapshot() const;
		std::size_t Size() const;

	private:
		mutable std::shared_mutex m_lock;
		std::unordered_map<ConnectionKey, BaseSession*, ConnectionKeyHash> m_sessions;
	};
} // namespace Sessions
