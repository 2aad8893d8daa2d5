// DNS messages of any content: parse, copy and serialize; what is written reads back and writes
// the same bytes again.

#include "FuzzNetPacket.h"

#include "core/DEV9/net/packets/DNS/DNS_Packet.h"

#include "common/Logging.h"

using PacketReader::IP::UDP::DNS::DNS_Packet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	const int length = static_cast<int>(std::min<std::size_t>(size, 65535));
	std::unique_ptr<DNS_Packet> packet = DNS_Packet::Parse(data, length);
	if (!packet)
		return 0;
	std::unique_ptr<PacketReader::Payload> copy = packet->Copy();
	const std::vector<std::uint8_t> written = FuzzSerializeExactly(*copy);
	std::unique_ptr<DNS_Packet> reread = DNS_Packet::Parse(written.data(), static_cast<int>(written.size()));
	if (!reread || FuzzSerializeExactly(*reread) != written)
		std::abort();
	return 0;
}
