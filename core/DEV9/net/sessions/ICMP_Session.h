#pragma once

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/sessions/BaseSession.h"
#include "core/DEV9/net/sessions/ConnectionTable.h"
#include "core/DEV9/net/sessions/PingRequest.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace Sessions
{
	// The guest's ICMP towards one remote address: its echo requests become echoes of the host's
	// echo service, and its port-unreachable messages reset the session they reject. The session
	// closes when its last open echo has its outcome.
	class ICMP_Session final : public BaseSession
	{
	public:
		ICMP_Session(const ConnectionKey& key, const PacketReader::IP_Address& hostAdapterIP, ConnectionTable& connections,
			const SessionServices& services = SessionServices::System());
		~ICMP_Session() override;

		std::optional<InboundPayload> Recv() override;
		// The adapter always gives the whole packet: this form is refused.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		bool Send(PacketReader::IP::IP_Payload* payload, PacketReader::IP::IP_Packet* packet);
		void Reset() override;

		int OpenPings() const { return m_openPings.load(); }

	private:
		bool SendEchoRequest(const std::uint8_t* message, int length, PacketReader::IP::IP_Packet* packet);
		void ResetRejected(const std::uint8_t* data, int length);
		void PingDone();

		std::mutex m_pingLock;
		std::list<std::unique_ptr<PingRequest>> m_pings;
		ConnectionTable& m_connections;
		std::atomic<int> m_openPings{0};
	};
} // namespace Sessions
