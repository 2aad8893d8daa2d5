#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

// The virtual router the guest sees: the internal DHCP and DNS servers answer as this address.
inline constexpr PacketReader::IP_Address INTERNAL_SERVER_IP = {192, 0, 2, 1};
