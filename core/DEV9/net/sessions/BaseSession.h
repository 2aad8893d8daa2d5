#pragma once

#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/sessions/ConnectionKey.h"
#include "core/DEV9/net/sessions/SessionServices.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Sessions
{
	// What a session hands the guest: the address it came from and the transport payload.
	struct InboundPayload
	{
		PacketReader::IP_Address sourceIP{};
		std::unique_ptr<PacketReader::IP::IP_Payload> payload;
	};

	// One NAT session of the socket adapter. Sends come from the adapter's send thread, Recv from
	// its receive thread. A session ends by raising its closed event; the adapter then erases it
	// and deletes it later, so it stays valid until the call that raised the event returns.
	class BaseSession
	{
	public:
		using ClosedHandler = std::function<void(BaseSession*)>;

		BaseSession(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP,
			const SessionServices& services = SessionServices::System());
		virtual ~BaseSession();

		BaseSession(const BaseSession&) = delete;
		BaseSession& operator=(const BaseSession&) = delete;

		// The next thing for the guest; never blocks.
		virtual std::optional<InboundPayload> Recv() = 0;
		// A transport payload from the guest; whether the session took it.
		virtual bool Send(PacketReader::IP::IP_Payload* payload) = 0;
		// Ends the session at once.
		virtual void Reset() = 0;

		void AddClosedHandler(ClosedHandler handler);
		// Runs the handlers registered so far, once each, in registration order; raising the
		// event again runs nothing.
		void RaiseClosed();

		const ConnectionKey key;
		// The guest's address and the remote one, set by the adapter after construction.
		PacketReader::IP_Address sourceIP{};
		PacketReader::IP_Address destIP{};

	protected:
		// Host sockets bind to it; 0 for none.
		const PacketReader::IP_Address m_hostAdapterIP;
		const SessionServices m_services;

	private:
		std::mutex m_handlerLock;
		std::vector<ClosedHandler> m_closedHandlers;
	};
} // namespace Sessions
