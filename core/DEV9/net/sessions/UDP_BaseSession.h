#pragma once

#include "core/DEV9/net/sessions/BaseSession.h"

namespace Sessions
{
	class UDP_BaseSession : public BaseSession
	{
	public:
		using BaseSession::BaseSession;

		// Whether a datagram from the sender is this session's; a yes counts as activity.
		virtual bool AcceptsFrom(const PacketReader::IP_Address& sender) = 0;
		// Raises the closed event.
		virtual void CloseNow() = 0;
	};
} // namespace Sessions
