#pragma once

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/sessions/PingService.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Sessions
{
	// How an echo ended, in ICMP terms: type 0 with the echoed data, an ICMP error type and code
	// from the replying address, -1 for an outcome with no ICMP meaning (code: its status) or -2
	// for a time-out.
	struct PingResult
	{
		PacketReader::IP_Address address{};
		int type = 0;
		int code = 0;
		std::vector<std::uint8_t> data;
	};

	inline constexpr int PingUnexpectedStatus = -1;
	inline constexpr int PingTimedOut = -2;

	// The outcome a host report stands for. ICMP errors outside the set the guest is told about
	// become -1 with the status type * 256 + code.
	PingResult PingResultOf(const PingReply& reply);

	// One echo request of the guest, outstanding on the host.
	class PingRequest
	{
	public:
		// Opens an echo of the service; logs and stays invalid when the host refuses.
		explicit PingRequest(PingService& service);

		bool IsValid() const { return m_echo != nullptr; }
		bool SendEcho(const PacketReader::IP_Address& hostAdapterIP, const PacketReader::IP_Address& destination, int timeToLive,
			std::span<const std::uint8_t> data);
		// The result once the echo ended (kept here), or null.
		const PingResult* PollReply();

		// The guest request's identifier and sequence number, as received.
		std::uint8_t headerData[4] = {};
		// The guest's IPv4 packet, quoted in error replies.
		std::unique_ptr<PacketReader::IP::IP_Packet> guestPacket;

	private:
		std::unique_ptr<PingEcho> m_echo;
		std::unique_ptr<PingResult> m_result;
	};
} // namespace Sessions
