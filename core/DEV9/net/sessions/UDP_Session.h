#pragma once

#include "core/DEV9/net/sessions/HostSocketApi.h"
#include "core/DEV9/net/sessions/UDP_BaseSession.h"

#include <atomic>
#include <cstdint>

namespace Sessions
{
	// The guest's datagrams to one remote address and port. A child of a fixed port sends through
	// the fixed port's socket and is handed what the fixed port reads for it; a stand-alone
	// session connects a socket of its own on its first datagram. Either closes after 120 s
	// without activity.
	class UDP_Session final : public UDP_BaseSession
	{
	public:
		// Stand-alone.
		UDP_Session(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP,
			const SessionServices& services = SessionServices::System());
		// A fixed port's child over its socket (not owned).
		UDP_Session(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP, bool isBroadcast, bool isMulticast,
			HostSocket fixedPortSocket, const SessionServices& services = SessionServices::System());
		~UDP_Session() override;

		std::optional<InboundPayload> Recv() override;
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;
		bool AcceptsFrom(const PacketReader::IP_Address& sender) override;
		void CloseNow() override;

	private:
		ssize_t SendData(const std::uint8_t* data, std::size_t length, bool retry);
		bool IdleTooLong();

		std::atomic<bool> m_open;
		HostSocket m_socket;
		std::uint16_t m_sourcePort;
		std::uint16_t m_destinationPort;
		const bool m_isBroadcast;
		const bool m_isMulticast;
		const bool m_isFixedPort;
		std::atomic<std::int64_t> m_lastActivity;
	};
} // namespace Sessions
