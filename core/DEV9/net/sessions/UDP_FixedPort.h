#pragma once

#include "core/DEV9/net/sessions/BaseSession.h"
#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace Sessions
{
	class UDP_Session;

	// One host socket bound to a port the guest sends from, so that peers see the guest's own
	// port. Each remote address and port the guest talks to from it is a child session; what the
	// socket reads goes to the first child that accepts its sender. It closes with its last child.
	class UDP_FixedPort final : public BaseSession
	{
	public:
		// key is {0, 17, port, 0}.
		UDP_FixedPort(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP, std::uint16_t port,
			const SessionServices& services = SessionServices::System());
		~UDP_FixedPort() override;

		// Opens and binds the socket; raises the closed event when no socket can be had.
		void OpenPort();
		// A new child (owned by the caller), or null when the port is not open.
		UDP_Session* NewClientSession(const ConnectionKey& key, bool isBroadcast, bool isMulticast);

		std::optional<InboundPayload> Recv() override;
		// The guest's datagrams go to the children.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;

		std::uint16_t Port() const { return m_port; }
		bool IsOpen() const { return m_open.load(); }

	private:
		void RemoveChild(BaseSession* child);

		std::atomic<bool> m_open{false};
		HostSocket m_socket = InvalidHostSocket;
		const std::uint16_t m_port;
		std::mutex m_childLock;
		std::list<UDP_Session*> m_children;
	};
} // namespace Sessions
