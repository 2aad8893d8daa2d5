/*
 * Shares one bound UDP socket among several child sessions. OpenPort must succeed before
 * NewClientSession hands out children, which send on the socket directly, while Recv here does the
 * reading and passes a datagram on if a child accepts its sender. m_childLock guards the list of
 * children, and m_open turns false under it when the last child goes or the socket fails. Closing
 * runs from child to port through the closed handler that NewClientSession installs.
 */
#include "core/DEV9/net/sessions/UDP_FixedPort.h"

#include "core/DEV9/net/sessions/UDP_Common.h"
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "common/Logging.h"

#include <algorithm>
#include <cerrno>
#include <vector>

using namespace PacketReader;

namespace Sessions
{
	UDP_FixedPort::UDP_FixedPort(const ConnectionKey& key, const IP_Address& hostAdapterIP, std::uint16_t port,
		const SessionServices& services)
		: BaseSession(key, hostAdapterIP, services)
		, m_port(port)
	{
	}

	UDP_FixedPort::~UDP_FixedPort()
	{
		std::lock_guard lock(m_childLock);
		Logging::VerbosePrintf("DEV9: Socket: UDPFixedPort %d had %zu child connections", m_port, m_children.size());
		m_open = false;
		if (m_socket != InvalidHostSocket)
			m_services.sockets->Close(m_socket);
		// The children belong to the caller, so the list is emptied without deleting them. They
		// leave the shared socket alone, which is why it is closed here.
		m_children.clear();
	}

	void UDP_FixedPort::OpenPort()
	{
		m_socket = CreateUdpSocket(*m_services.sockets, m_hostAdapterIP, m_port);
		if (m_socket == InvalidHostSocket)
		{
			RaiseClosed();
			return;
		}
		const int on = 1;
		if (m_services.sockets->SetOption(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
			Logging::InfoErrorPrintf("DEV9: UDP: Failed to set SO_BROADCAST. Error: %d", errno);
		// Set last, so that Recv and NewClientSession turn callers away until the socket is ready.
		// A failed SO_BROADCAST does not prevent opening.
		m_open = true;
	}

	UDP_Session* UDP_FixedPort::NewClientSession(const ConnectionKey& key, bool isBroadcast, bool isMulticast)
	{
		std::lock_guard lock(m_childLock);
		if (!m_open)
			return nullptr;
		auto* child = new UDP_Session(key, m_hostAdapterIP, isBroadcast, isMulticast, m_socket, m_services);
		child->AddClosedHandler([this](BaseSession* session) { RemoveChild(session); });
		m_children.push_back(child);
		return child;
	}

	void UDP_FixedPort::RemoveChild(BaseSession* child)
	{
		bool last = false;
		{
			std::lock_guard lock(m_childLock);
			const auto it = std::find(m_children.begin(), m_children.end(), child);
			if (it == m_children.end())
				return;
			m_children.erase(it);
			// m_open falls under the same lock NewClientSession tests it under, so no child can
			// join a port whose last child has left.
			last = m_children.empty();
			if (last)
				m_open = false;
		}
		if (last)
			RaiseClosed();
	}

	std::optional<InboundPayload> UDP_FixedPort::Recv()
	{
		if (!m_open)
			return std::nullopt;

		UdpReceiveResult result = ReceiveFromUdpSocket(*m_services.sockets, m_socket, m_port);
		if (result.payload)
		{
			std::lock_guard lock(m_childLock);
			for (UDP_Session* child : m_children)
			{
				if (child->AcceptsFrom(result.payload->sourceIP))
					return std::move(result.payload);
			}
			Logging::InfoErrorPrintf("DEV9: UDP: Unexpected packet, dropping");
			return std::nullopt;
		}
		if (result.usable)
			return std::nullopt;

		std::vector<UDP_Session*> children;
		{
			std::lock_guard lock(m_childLock);
			children.assign(m_children.begin(), m_children.end());
			m_open = false;
		}
		// Outside the lock: each child's closed event removes it from the list, and the last
		// removal closes this port.
		if (children.empty())
			RaiseClosed();
		for (UDP_Session* child : children)
			child->CloseNow();
		return std::nullopt;
	}

	bool UDP_FixedPort::Send(IP::IP_Payload*)
	{
		return false;
	}

	void UDP_FixedPort::Reset()
	{
		// A child's Reset raises its closed event, which leads back to RemoveChild and
		// m_childLock; hence a copy, walked with the lock released.
		std::vector<UDP_Session*> children;
		{
			std::lock_guard lock(m_childLock);
			children.assign(m_children.begin(), m_children.end());
		}
		for (UDP_Session* child : children)
			child->Reset();
	}
} // namespace Sessions
