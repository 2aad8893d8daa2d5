// Datagrams of any content sent by the guest to the internal DHCP server, under a few address
// plans; every reply it queues must fit one Ethernet frame.

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/servers/InternalDHCPServer.h"

#include "common/Logging.h"

#include <cstdlib>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace
{
	constexpr int EthernetPayloadLimit = 1500;

	// Wrapping the reply in an IP packet makes the measured length include the IP header, which
	// counts toward the 1500 bytes. The buffer has exactly that length, so a sanitizer build
	// catches an overrun, and the final offset exposes a Length() that disagrees with Serialize().
	void CheckReply(std::unique_ptr<IP_Payload> reply)
	{
		IP_Packet ip(std::move(reply));
		ip.sourceIP = {192, 0, 2, 1};
		ip.destinationIP = {255, 255, 255, 255};
		const int length = ip.Length();
		if (length > EthernetPayloadLimit)
			std::abort();
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
		int offset = 0;
		ip.Serialize(bytes.data(), &offset);
		if (offset != length)
			std::abort();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	// The configuration is global and outlives each input. The plan follows from the size alone: 7
	// bytes give ModeDNS1 1, ModeDNS2 2 and AutoMask on.
	auto& settings = CurrentConfig.DEV9;
	settings.PS2IP = {192, 0, 2, 100};
	settings.ModeDNS1 = static_cast<std::int32_t>(size % 3);
	settings.ModeDNS2 = static_cast<std::int32_t>((size / 3) % 3);
	settings.DNS1 = {10, 0, 0, 1};
	settings.AutoMask = size % 2;
	HostAdapter adapter;
	adapter.name = "eth0";
	// Prefix lengths run from 0 to 39, so some exceed the 32 bits of an IPv4 address.
	adapter.unicast.push_back({{10, 0, 0, 5}, static_cast<int>(size % 40)});
	adapter.gateways = {{0, 0, 0, 0}, {10, 0, 0, 1}};
	adapter.dnsServers = {{10, 0, 0, 53}};

	int callbacks = 0;
	InternalDHCPServer server([&callbacks] { callbacks++; });
	// Sizes divisible by five, zero included, run without an adapter.
	server.Init(size % 5 ? &adapter : nullptr);
	UDP::UDP_Packet datagram(std::make_unique<PayloadPtr>(data, static_cast<int>(std::min<std::size_t>(size, 65535))));
	datagram.sourcePort = 68;
	datagram.destinationPort = 67;
	// Twice: the first request's option 57 sizes the second reply.
	for (int i = 0; i < 2; i++)
	{
		server.HandleRequest(datagram);
		int replies = 0;
		// Draining the queue keeps the second round's count separate; no reply at all is accepted.
		while (std::unique_ptr<IP_Payload> reply = server.TakeReply())
		{
			CheckReply(std::move(reply));
			replies++;
		}
		if (replies > 1)
			std::abort();
	}
	return 0;
}
