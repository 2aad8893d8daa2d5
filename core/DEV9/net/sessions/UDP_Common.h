#pragma once

#include "core/DEV9/net/sessions/BaseSession.h"
#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <cstdint>
#include <optional>

namespace Sessions
{
	// Received datagrams become one Ethernet frame for the guest: larger data is dropped.
	inline constexpr int MaxGuestDatagramData = 1472;
	// The largest UDP payload over IPv4.
	inline constexpr int MaxHostDatagram = 65507;
	// UDP sessions close after this long without activity.
	inline constexpr std::int64_t UdpMaxIdleNanoseconds = 120'000'000'000;

	struct UdpReceiveResult
	{
		// False when the socket has failed.
		bool usable = true;
		std::optional<InboundPayload> payload;
	};

	// A datagram socket with SO_REUSEADDR, bound to (address, port) with a port, or to (address,
	// any port) without one when the address is not 0. A bind failure is logged and the socket
	// returned unbound; InvalidHostSocket when none could be opened.
	HostSocket CreateUdpSocket(HostSocketApi& sockets, const PacketReader::IP_Address& address, std::optional<std::uint16_t> port);

	// One waiting datagram as a UDP payload from its sender to localPort; never waits.
	UdpReceiveResult ReceiveFromUdpSocket(HostSocketApi& sockets, HostSocket socket, std::uint16_t localPort);
} // namespace Sessions
