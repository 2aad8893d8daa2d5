#pragma once

#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include <cstdint>

// Prints whole DNS datagrams, header field by field and entry by entry, when "EthLogDNS" is on.
class DNSLogger
{
public:
	void Log(PacketReader::IP::UDP::UDP_Packet& datagram) const;

	static const char* OpCodeName(std::uint8_t opcode);
	static const char* ResultName(std::uint8_t rcode);
};
