#pragma once

#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/packets/NetBytes.h"

#include <cstdint>

// Prints whole DHCP datagrams, field by field and option by option, when "EthLogDHCP" is on.
class DHCPLogger
{
public:
	// hostIP: the host adapter's address, printed first with every datagram.
	explicit DHCPLogger(const PacketReader::IP_Address& hostIP = {});

	void Log(PacketReader::IP::UDP::UDP_Packet& datagram) const;

	static const char* OptionName(std::uint8_t code);
	static const char* MessageTypeName(std::uint8_t type);

private:
	PacketReader::IP_Address m_hostIP;
};
