// DHCP messages of any content: parse, copy, and serialize at the sizes a server would build them,
// the output read back.

#include "FuzzNetPacket.h"

#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"

#include "common/Logging.h"

using PacketReader::IP::UDP::DHCP::DHCP_Packet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	const int length = static_cast<int>(std::min<std::size_t>(size, 65535));
	std::unique_ptr<DHCP_Packet> packet = DHCP_Packet::Parse(data, length);
	if (!packet)
		return 0;
	std::unique_ptr<PacketReader::Payload> copy = packet->Copy();
	FuzzSerializeExactly(*copy);
	for (int maxLength : {0, 576, 1500, 600 + static_cast<int>(size % 1000)})
	{
		packet->maxLength = maxLength;
		const std::vector<std::uint8_t> written = FuzzSerializeExactly(*packet);
		if (!DHCP_Packet::Parse(written.data(), static_cast<int>(written.size())))
			std::abort();
	}
	return 0;
}
