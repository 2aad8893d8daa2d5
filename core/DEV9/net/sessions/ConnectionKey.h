#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

#include <cstddef>
#include <cstdint>

namespace Sessions
{
	// A connection as the guest sees it. ICMP keys carry ports 0; a fixed port's key carries
	// address 0 and destination port 0.
	struct ConnectionKey
	{
		// The remote address (the destination of the guest's packets).
		PacketReader::IP_Address address{};
		std::uint8_t protocol = 0;
		// The guest's port.
		std::uint16_t sourcePort = 0;
		// The remote port.
		std::uint16_t destinationPort = 0;

		bool operator==(const ConnectionKey& other) const = default;
	};

	// h = 17, then h = h * 23 + FNV-1a (64-bit) of each field's bytes in turn: every address byte,
	// the protocol, then each port as two bytes, low byte first.
	struct ConnectionKeyHash
	{
		std::size_t operator()(const ConnectionKey& key) const;
	};
} // namespace Sessions
