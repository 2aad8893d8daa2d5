// Datagrams of any content sent by the guest to the internal DNS server, whose lookups a resolver
// answers from a table at once or later on other threads; every query it answers is answered once
// and every reply fits one Ethernet frame.

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/servers/InternalDNSServer.h"

#include "FakeResolver.h"

#include "common/Logging.h"

#include <cstdlib>
#include <thread>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace
{
	constexpr int EthernetPayloadLimit = 1500;

	void CheckReply(std::unique_ptr<IP_Payload> reply)
	{
		IP_Packet ip(std::move(reply));
		ip.sourceIP = {192, 0, 2, 1};
		ip.destinationIP = {192, 0, 2, 100};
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
		CurrentConfig.DEV9.EthHosts = {{"hosts.example.test", "", {10, 1, 1, 1}, true}};
		return true;
	}();
	(void)quiet;

	std::uint32_t seed = 2166136261u;
	for (std::size_t i = 0; i < size; i++)
		seed = (seed ^ data[i]) * 16777619u;
	auto resolver = std::make_unique<kvex::test::FakeResolver>(
		std::map<std::string, IP_Address>{{"game.example.test", {203, 0, 113, 5}}, {"localhost", {127, 0, 0, 1}}},
		kvex::test::FakeResolver::Mode::Random, seed);

	std::atomic<int> callbacks{0};
	auto owned = std::make_unique<InternalDNSServer>([&callbacks] { callbacks++; }, std::move(resolver));
	InternalDNSServer& server = *owned;
	HostAdapter adapter;
	adapter.unicast.push_back({{10, 0, 0, 5}, 24});
	server.Init(size % 2 ? &adapter : nullptr);

	UDP::UDP_Packet datagram(std::make_unique<PayloadPtr>(data, static_cast<int>(std::min<std::size_t>(size, 65535))));
	datagram.sourcePort = 40000;
	datagram.destinationPort = 53;
	server.HandleQuery(datagram);
	int replies = 0;
	// Lookups on other threads end within a few yields; the bound keeps a lost query from
	// hanging the run (it then fails below).
	for (int spin = 0; spin < 1000000 && server.Outstanding() != 0; spin++)
	{
		if (std::unique_ptr<IP_Payload> reply = server.TakeReply())
		{
			CheckReply(std::move(reply));
			replies++;
		}
		else
			std::this_thread::yield();
	}
	if (server.Outstanding() != 0 || replies > 1)
		std::abort();
	// A reply can be taken before the lookup thread that queued it has called back; the server
	// waits for its lookups when it goes.
	owned.reset();
	if (callbacks.load() != replies)
		std::abort();
	return 0;
}
