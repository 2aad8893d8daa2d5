#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the network back ends and the internal servers need to know of the host's network
// interfaces: which one has a given name, which one to use when the user chose none, and an
// interface's IPv4 address, gateways, DNS servers and MAC address.

// One host interface.
struct HostAdapter
{
	struct IPv4Unicast
	{
		PacketReader::IP_Address address{};
		// The on-link prefix length of the address.
		int prefixLength = 0;
	};

	// The interface name, which is both its identifier and its friendly name.
	std::string name;
	unsigned int index = 0;
	bool loopback = false;
	// Up and running.
	bool up = false;
	// The link-layer address, of whatever length the link has (none for a tunnel).
	std::vector<std::uint8_t> mac;
	std::vector<IPv4Unicast> unicast;
	// Default routes through the interface, 0.0.0.0 for a route without a gateway.
	std::vector<PacketReader::IP_Address> gateways;
	// The host's IPv4 name servers, in order; the same list for every interface.
	std::vector<PacketReader::IP_Address> dnsServers;
};

// Where the records come from: the system, or a table a test injects.
class HostAdapterProvider
{
public:
	virtual ~HostAdapterProvider() = default;
	// Interfaces that have an address, or every interface; nothing when the system cannot tell.
	virtual std::optional<std::vector<HostAdapter>> Query(bool allInterfaces) = 0;
};

// The interfaces of getifaddrs, with the default routes of a route table in the format of
// /proc/net/route and the "nameserver" lines of a resolv.conf. Lines of either file that cannot
// be read are skipped; a missing file gives empty lists.
class LinuxHostAdapterProvider final : public HostAdapterProvider
{
public:
	explicit LinuxHostAdapterProvider(std::string routeTablePath = "/proc/net/route", std::string resolvConfPath = "/etc/resolv.conf");

	std::optional<std::vector<HostAdapter>> Query(bool allInterfaces) override;

private:
	std::string m_routeTablePath;
	std::string m_resolvConfPath;
};

namespace HostAdapters
{
	// Installs the provider every query goes through and returns the one it replaces; null
	// puts back the system's.
	std::unique_ptr<HostAdapterProvider> SetProvider(std::unique_ptr<HostAdapterProvider> provider);

	std::optional<std::vector<HostAdapter>> QueryAll(bool allInterfaces);
	// The interface whose name is exactly this one.
	std::optional<HostAdapter> GetWin32Adapter(std::string_view name);
	// The first interface that is not the loopback, is up, and has an IPv4 address, an IPv4 name
	// server and an IPv4 gateway other than 0.0.0.0.
	std::optional<HostAdapter> PickAutoAdapter();

	// The first IPv4 address.
	std::optional<PacketReader::IP_Address> AdapterIPv4(const HostAdapter* adapter);
	// Every IPv4 name server in order, 0.0.0.0 included.
	std::vector<PacketReader::IP_Address> AdapterDnsServers(const HostAdapter* adapter);
	// Every IPv4 gateway in order but 0.0.0.0.
	std::vector<PacketReader::IP_Address> AdapterGateways(const HostAdapter* adapter);
	// The link-layer address when it is 6 bytes long.
	std::optional<PacketReader::MAC_Address> AdapterMAC(const HostAdapter* adapter);
	// The record without name servers in 127.0.0.0/8 (a local stub resolver), which a guest on
	// the host's link cannot reach.
	HostAdapter WithoutLoopbackNameServers(HostAdapter adapter);

	// A route table in the format of /proc/net/route: the gateways of the default routes that are
	// up, by interface name, in table order.
	std::vector<std::pair<std::string, PacketReader::IP_Address>> ParseDefaultRoutes(std::string_view table);
	// The IPv4 addresses of the "nameserver" lines of a resolv.conf, in order.
	std::vector<PacketReader::IP_Address> ParseNameServers(std::string_view resolvConf);
} // namespace HostAdapters
