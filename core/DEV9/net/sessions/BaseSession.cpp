#include "core/DEV9/net/sessions/BaseSession.h"

namespace Sessions
{
	BaseSession::BaseSession(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP, const SessionServices& services)
		: key(key)
		, m_hostAdapterIP(hostAdapterIP)
		, m_services(services)
	{
	}

	BaseSession::~BaseSession() = default;

	void BaseSession::AddClosedHandler(ClosedHandler handler)
	{
		std::lock_guard lock(m_handlerLock);
		m_closedHandlers.push_back(std::move(handler));
	}

	void BaseSession::RaiseClosed()
	{
		std::vector<ClosedHandler> handlers;
		{
			// Taken out under the lock so that two threads raising the event at once run each
			// handler only once; the handlers run outside it, free to touch the session's tables.
			std::lock_guard lock(m_handlerLock);
			handlers.swap(m_closedHandlers);
		}
		for (ClosedHandler& handler : handlers)
			handler(this);
	}
} // namespace Sessions
