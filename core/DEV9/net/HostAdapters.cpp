/*
 * Builds a list of the host's network interfaces from getifaddrs, a route table and a resolv.conf,
 * and picks or takes apart entries of that list. QueryAll goes through QueryProvider, which runs
 * the installed provider under s_providerLock and creates the Linux one when none is set.
 * GetWin32Adapter and PickAutoAdapter search a fresh result and hand out one record by value. The
 * Adapter functions work on such a record without the lock and without asking the system again, so
 * what they return is as old as the query.
 */
#include "core/DEV9/net/HostAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using PacketReader::IP_Address;
using PacketReader::MAC_Address;

namespace
{
	// The kernel's RTF_UP bit in the Flags column of the route table.
	constexpr unsigned RouteFlagUp = 0x0001;
	constexpr IP_Address NoAddress = {0, 0, 0, 0};

	// Guards s_provider and is held for the whole of a query, so SetProvider cannot take a
	// provider away while it runs. The mutex is not recursive: a provider's Query must not call
	// QueryAll or SetProvider.
	std::mutex s_providerLock;
	std::unique_ptr<HostAdapterProvider> s_provider;

	// Reads to the end of the stream instead of asking for a size first, because files under /proc
	// report a size of 0. A file that cannot be opened gives an empty string, which the parsers
	// turn into empty lists.
	std::string ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
			return {};
		std::ostringstream text;
		text << in.rdbuf();
		return text.str();
	}

	// The words are views into the line and are valid only as long as its text. Runs of blanks
	// count as one separator, and a carriage return is a blank too, so files with CRLF line ends
	// parse the same.
	std::vector<std::string_view> Words(std::string_view line)
	{
		std::vector<std::string_view> words;
		std::size_t at = 0;
		while (at < line.size())
		{
			while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
				at++;
			const std::size_t start = at;
			while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r')
				at++;
			// Blanks at the end of the line leave nothing between start and at; without the test
			// an empty word would be added.
			if (at > start)
				words.push_back(line.substr(start, at - start));
		}
		return words;
	}

	template <typename Line>
	void ForEachLine(std::string_view text, Line&& line)
	{
		while (!text.empty())
		{
			const std::size_t end = text.find('\n');
			line(text.substr(0, end));
			// The last line has no newline. Without the break, npos + 1 would wrap to 0,
			// remove_prefix would remove nothing and the loop would never end.
			if (end == std::string_view::npos)
				break;
			text.remove_prefix(end + 1);
		}
	}

	// Accepts one to eight hex digits and nothing else, so the value always fits. The end check
	// rejects partly numeric words: for "0x1F" from_chars stops at the x.
	std::optional<std::uint32_t> Hex32(std::string_view word)
	{
		std::uint32_t value = 0;
		if (word.empty() || word.size() > 8)
			return std::nullopt;
		const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
		if (error != std::errc() || end != word.data() + word.size())
			return std::nullopt;
		return value;
	}

	// The prefix length of a contiguous netmask; -1 for one that is not.
	int PrefixLength(const in_addr& mask)
	{
		const std::uint32_t bits = ntohl(mask.s_addr);
		const int ones = std::countl_one(bits);
		return ones == 32 || (bits << ones) == 0 ? ones : -1;
	}

	std::optional<std::vector<HostAdapter>> QueryProvider(bool allInterfaces)
	{
		std::lock_guard lock(s_providerLock);
		if (!s_provider)
			s_provider = std::make_unique<LinuxHostAdapterProvider>();
		return s_provider->Query(allInterfaces);
	}
} // namespace

LinuxHostAdapterProvider::LinuxHostAdapterProvider(std::string routeTablePath, std::string resolvConfPath)
	: m_routeTablePath(std::move(routeTablePath))
	, m_resolvConfPath(std::move(resolvConfPath))
{
}

std::optional<std::vector<HostAdapter>> LinuxHostAdapterProvider::Query(bool allInterfaces)
{
	ifaddrs* list = nullptr;
	if (getifaddrs(&list) != 0)
		return std::nullopt;

	// In the order the system lists the interfaces.
	std::vector<HostAdapter> adapters;
	std::map<std::string, bool> hasAddress;
	// getifaddrs gives one entry per address, so an interface can appear several times; this finds
	// its record or adds one. The reference lasts only until the next new record, as emplace_back
	// may move the vector's storage.
	auto adapterNamed = [&](const char* name) -> HostAdapter& {
		for (HostAdapter& adapter : adapters)
		{
			if (adapter.name == name)
				return adapter;
		}
		HostAdapter& adapter = adapters.emplace_back();
		adapter.name = name;
		adapter.index = if_nametoindex(name);
		return adapter;
	};

	for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
	{
		if (!entry->ifa_name)
			continue;
		HostAdapter& adapter = adapterNamed(entry->ifa_name);
		adapter.loopback = entry->ifa_flags & IFF_LOOPBACK;
		adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
		// An entry may come without an address; its name and flags have been recorded by now.
		if (!entry->ifa_addr)
			continue;
		switch (entry->ifa_addr->sa_family)
		{
			case AF_PACKET:
			{
				const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
				// The length is capped at the size of sll_addr, since some link types have longer
				// hardware addresses than the field holds.
				const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof(link->sll_addr));
				adapter.mac.assign(link->sll_addr, link->sll_addr + length);
				break;
			}
			case AF_INET:
			{
				HostAdapter::IPv4Unicast unicast;
				std::memcpy(unicast.address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
				// An address without a netmask counts as a single host, prefix length 32.
				unicast.prefixLength = entry->ifa_netmask ? PrefixLength(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr) : 32;
				adapter.unicast.push_back(unicast);
				hasAddress[adapter.name] = true;
				break;
			}
			case AF_INET6:
				// An IPv6 address is not stored but does count as having one, so such an interface
				// passes Query(false) with an empty unicast list. A link-layer address alone does
				// not count.
				hasAddress[adapter.name] = true;
				break;
			default:
				break;
		}
	}
	// The records hold copies of everything they need, so the system's list can go here.
	freeifaddrs(list);

	const auto routes = HostAdapters::ParseDefaultRoutes(ReadWholeFile(m_routeTablePath));
	const std::vector<IP_Address> nameServers = HostAdapters::ParseNameServers(ReadWholeFile(m_resolvConfPath));
	std::vector<HostAdapter> result;
	for (HostAdapter& adapter : adapters)
	{
		if (!allInterfaces && !hasAddress[adapter.name])
			continue;
		for (const auto& [name, gateway] : routes)
		{
			if (name == adapter.name)
				adapter.gateways.push_back(gateway);
		}
		adapter.dnsServers = nameServers;
		result.push_back(std::move(adapter));
	}
	return result;
}

namespace HostAdapters
{
	// Waits for a running query to finish. The old provider is handed back, so its destruction is
	// up to the caller and happens outside the lock; the result is null if none was installed or
	// created yet.
	std::unique_ptr<HostAdapterProvider> SetProvider(std::unique_ptr<HostAdapterProvider> provider)
	{
		std::lock_guard lock(s_providerLock);
		std::swap(provider, s_provider);
		return provider;
	}

	std::optional<std::vector<HostAdapter>> QueryAll(bool allInterfaces)
	{
		return QueryProvider(allInterfaces);
	}

	std::optional<HostAdapter> GetWin32Adapter(std::string_view name)
	{
		// Asks only for interfaces with an address, so a name that exists but has none is not
		// found.
		std::optional<std::vector<HostAdapter>> adapters = QueryAll(false);
		if (!adapters)
			return std::nullopt;
		for (HostAdapter& adapter : *adapters)
		{
			if (adapter.name == name)
				return std::move(adapter);
		}
		return std::nullopt;
	}

	std::optional<HostAdapter> PickAutoAdapter()
	{
		std::optional<std::vector<HostAdapter>> adapters = QueryAll(false);
		if (!adapters)
			return std::nullopt;
		for (HostAdapter& adapter : *adapters)
		{
			// The system provider gives every interface the same name servers, so a host without
			// an IPv4 one yields no adapter at all. Loopback name servers still count here.
			if (adapter.loopback || !adapter.up || adapter.unicast.empty() || adapter.dnsServers.empty() ||
				AdapterGateways(&adapter).empty())
			{
				continue;
			}
			return std::move(adapter);
		}
		return std::nullopt;
	}

	std::optional<IP_Address> AdapterIPv4(const HostAdapter* adapter)
	{
		if (!adapter || adapter->unicast.empty())
			return std::nullopt;
		return adapter->unicast.front().address;
	}

	std::vector<IP_Address> AdapterDnsServers(const HostAdapter* adapter)
	{
		return adapter ? adapter->dnsServers : std::vector<IP_Address>();
	}

	std::vector<IP_Address> AdapterGateways(const HostAdapter* adapter)
	{
		std::vector<IP_Address> gateways;
		if (!adapter)
			return gateways;
		std::copy_if(adapter->gateways.begin(), adapter->gateways.end(), std::back_inserter(gateways),
			[](const IP_Address& gateway) { return gateway != NoAddress; });
		return gateways;
	}

	std::optional<MAC_Address> AdapterMAC(const HostAdapter* adapter)
	{
		if (!adapter || adapter->mac.size() != 6)
			return std::nullopt;
		MAC_Address mac;
		std::copy(adapter->mac.begin(), adapter->mac.end(), mac.begin());
		return mac;
	}

	HostAdapter WithoutLoopbackNameServers(HostAdapter adapter)
	{
		constexpr std::uint8_t LoopbackNet = 127;
		// Addresses are kept in network byte order, so element 0 is the first number of the dotted
		// form.
		std::erase_if(adapter.dnsServers, [](const IP_Address& server) { return server[0] == LoopbackNet; });
		return adapter;
	}

	std::vector<std::pair<std::string, IP_Address>> ParseDefaultRoutes(std::string_view table)
	{
		// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the addresses are the
		// kernel's 32-bit values in host order, so their bytes in memory are in network order.
		std::vector<std::pair<std::string, IP_Address>> routes;
		ForEachLine(table, [&](std::string_view line) {
			const std::vector<std::string_view> words = Words(line);
			// The mask is the eighth column. The table's heading line gets past this test but is
			// dropped below, since "Destination" is not a hex number.
			if (words.size() < 8)
				return;
			const std::optional<std::uint32_t> destination = Hex32(words[1]);
			const std::optional<std::uint32_t> gateway = Hex32(words[2]);
			const std::optional<std::uint32_t> flags = Hex32(words[3]);
			const std::optional<std::uint32_t> mask = Hex32(words[7]);
			// Both destination and mask must be 0: a route that covers half the address space also
			// has destination 0, but its mask is not.
			if (!destination || !gateway || !flags || !mask || *destination != 0 || *mask != 0 || !(*flags & RouteFlagUp))
				return;
			IP_Address address;
			// On a little-endian host the text 0101A8C0 becomes the bytes C0 A8 01 01, the order
			// IP_Address uses.
			std::memcpy(address.data(), &*gateway, 4);
			routes.emplace_back(std::string(words[0]), address);
		});
		return routes;
	}

	std::vector<IP_Address> ParseNameServers(std::string_view resolvConf)
	{
		std::vector<IP_Address> servers;
		ForEachLine(resolvConf, [&](std::string_view line) {
			const std::vector<std::string_view> words = Words(line);
			if (words.size() < 2 || words[0] != "nameserver")
				return;
			// inet_pton needs a terminated string, which a view into the line is not. IPv6 servers
			// fail the AF_INET conversion and are skipped.
			const std::string text(words[1]);
			in_addr address{};
			if (inet_pton(AF_INET, text.c_str(), &address) != 1)
				return;
			IP_Address bytes;
			std::memcpy(bytes.data(), &address, 4);
			servers.push_back(bytes);
		});
		return servers;
	}
} // namespace HostAdapters
