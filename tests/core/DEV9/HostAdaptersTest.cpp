/*
 * Tests how host adapters are listed, found by name and chosen automatically, and how routes and
 * name servers are read from Linux text formats. HostAdapters answers through one replaceable
 * provider, so a test either injects fixed records or uses SystemAdapters to read the real system
 * for the length of a scope. One test builds its own interfaces in a network namespace to get a
 * known system state. The last test follows an adapter's address into a DNS reply from
 * InternalDNSServer.
 */
#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/servers/InternalDNSServer.h"

#include "GuestFrames.h"
#include "InjectedHostAdapters.h"
#include "NetNamespace.h"
#include "NetServerTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using PacketReader::IP_Address;
namespace GuestFrames = kvex::test::GuestFrames;
namespace NetNamespace = kvex::test::NetNamespace;
using kvex::test::InjectedAdapters;

namespace
{
	// Installs the Linux provider for the length of a scope, with the real route table but a
	// resolver file of the test's choosing. SetProvider hands back the provider it replaces, which
	// is kept here and restored by the destructor, so such scopes must end in the reverse order of
	// their creation.
	class SystemAdapters
	{
	public:
		explicit SystemAdapters(std::string resolvConf)
			: m_previous(HostAdapters::SetProvider(std::make_unique<LinuxHostAdapterProvider>("/proc/net/route", std::move(resolvConf))))
		{
		}
		~SystemAdapters() { HostAdapters::SetProvider(std::move(m_previous)); }

	private:
		std::unique_ptr<HostAdapterProvider> m_previous;
	};

	const IP_Address NoAddress = {0, 0, 0, 0};
	const IP_Address Gateway = {10, 0, 0, 1};
	const IP_Address NameServer = {10, 0, 0, 53};

	HostAdapter Record(const std::string& name, std::vector<IP_Address> gateways, std::vector<IP_Address> dns)
	{
		return kvex::test::AdapterRecord(name, {10, 0, 0, 9}, 24, std::move(gateways), std::move(dns));
	}

	TEST(HostAdaptersTest, TheAutomaticChoiceNeedsAnUpInterfaceWithAnAddressANameServerAndARealGateway)
	{
		// This record and the next four each fail a single condition: loopback, down, no address,
		// only a zero gateway, no name server.
		HostAdapter loopback = Record("lo", {Gateway}, {NameServer});
		loopback.loopback = true;
		HostAdapter down = Record("down0", {Gateway}, {NameServer});
		down.up = false;
		HostAdapter noAddress = Record("bare0", {Gateway}, {NameServer});
		noAddress.unicast.clear();
		const HostAdapter zeroGateway = Record("zero0", {NoAddress}, {NameServer});
		const HostAdapter noDns = Record("nodns0", {Gateway}, {});
		const HostAdapter chosen = Record("good0", {NoAddress, Gateway}, {NoAddress});
		// later0 would qualify too, so picking good0 also shows that the first match in list order
		// wins.
		InjectedAdapters injected({loopback, down, noAddress, zeroGateway, noDns, chosen, Record("later0", {Gateway}, {NameServer})});

		std::optional<HostAdapter> picked = HostAdapters::PickAutoAdapter();
		ASSERT_TRUE(picked);
		EXPECT_EQ(picked->name, "good0");
		EXPECT_EQ(HostAdapters::AdapterDnsServers(&*picked), std::vector<IP_Address>{NoAddress});
		EXPECT_EQ(HostAdapters::AdapterGateways(&*picked), std::vector<IP_Address>{Gateway});
		EXPECT_EQ(HostAdapters::AdapterIPv4(&*picked), (IP_Address{10, 0, 0, 9}));

		InjectedAdapters none({loopback, zeroGateway, noDns});
		EXPECT_FALSE(HostAdapters::PickAutoAdapter());
	}

	TEST(HostAdaptersTest, NamesMatchExactlyAndOnlySixByteAddressesAreMACs)
	{
		HostAdapter tunnel = Record("tun0", {}, {});
		tunnel.mac.clear();
		HostAdapter infiniband = Record("ib0", {}, {});
		// InfiniBand hardware addresses are 20 bytes long and cannot be given as a six-byte MAC.
		infiniband.mac.assign(20, 0x11);
		HostAdapter bare = Record("bare0", {}, {});
		bare.unicast.clear();
		InjectedAdapters injected({Record("eth0", {}, {}), tunnel, infiniband, bare});

		std::optional<HostAdapter> eth = HostAdapters::GetWin32Adapter("eth0");
		ASSERT_TRUE(eth);
		EXPECT_EQ(HostAdapters::AdapterMAC(&*eth), (PacketReader::MAC_Address{0x02, 0, 0, 0, 0, 0x01}));
		EXPECT_FALSE(HostAdapters::GetWin32Adapter("ETH0"));
		EXPECT_FALSE(HostAdapters::GetWin32Adapter("eth"));
		// Only interfaces with an address are looked up by name.
		EXPECT_FALSE(HostAdapters::GetWin32Adapter("bare0"));
		// The flag asks for interfaces without an address as well: all four with it, and three
		// without bare0.
		EXPECT_EQ(HostAdapters::QueryAll(true)->size(), 4u);
		EXPECT_EQ(HostAdapters::QueryAll(false)->size(), 3u);

		const std::optional<HostAdapter> tun = HostAdapters::GetWin32Adapter("tun0");
		const std::optional<HostAdapter> ib = HostAdapters::GetWin32Adapter("ib0");
		ASSERT_TRUE(tun && ib);
		EXPECT_FALSE(HostAdapters::AdapterMAC(&*tun));
		EXPECT_FALSE(HostAdapters::AdapterMAC(&*ib));
		// The accessors accept a null adapter and answer with an empty result.
		EXPECT_FALSE(HostAdapters::AdapterMAC(nullptr));
		EXPECT_FALSE(HostAdapters::AdapterIPv4(nullptr));
		EXPECT_TRUE(HostAdapters::AdapterDnsServers(nullptr).empty());
		EXPECT_TRUE(HostAdapters::AdapterGateways(nullptr).empty());
	}

	TEST(HostAdaptersTest, RouteTablesAndResolvConfSkipLinesTheyCannotRead)
	{
		// Addresses are hexadecimal words with the bytes reversed: 0100000A reads from its end as
		// 0A 00 00 01, or 10.0.0.1. In the flags, 1 means up and 2 means through a gateway. The
		// second eth0 row has a real destination, eth2 is not up, eth3 has a gateway that is not
		// hexadecimal, and the last row ends without a newline.
		const char* table =
			"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
			"eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
			"eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
			"eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
			"eth2\t00000000\t0200000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
			"eth3\t00000000\tZZ00000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
			"short line\n"
			"eth4\t00000000\t0300000A\t0003\t0\t0\t0\t00000000\t0\t0\t0";
		const auto routes = HostAdapters::ParseDefaultRoutes(table);
		ASSERT_EQ(routes.size(), 3u);
		EXPECT_EQ(routes[0], (std::pair<std::string, IP_Address>{"eth0", {10, 0, 0, 1}}));
		// An up default route without a gateway is kept with a zero address; the automatic choice
		// is what refuses it later.
		EXPECT_EQ(routes[1], (std::pair<std::string, IP_Address>{"eth1", {0, 0, 0, 0}}));
		EXPECT_EQ(routes[2], (std::pair<std::string, IP_Address>{"eth4", {10, 0, 0, 3}}));

		// Only IPv4 name servers are kept. The IPv6 address, the missing address and the octet 300
		// are skipped, while leading blanks, a tab, a trailing comment and a missing final newline
		// do no harm.
		const char* resolvConf =
			"# comment\n"
			"search example.test\n"
			"nameserver 127.0.0.53\n"
			"nameserver 2001:db8::1\n"
			"nameserver\n"
			"nameserver 300.1.1.1\n"
			"  nameserver\t10.0.0.53  # trailing\n"
			"nameserver 0.0.0.0";
		EXPECT_EQ(HostAdapters::ParseNameServers(resolvConf),
			(std::vector<IP_Address>{{127, 0, 0, 53}, {10, 0, 0, 53}, {0, 0, 0, 0}}));
	}

	TEST(HostAdaptersTest, TheSystemListsTheLoopbackWithItsAddress)
	{
		kvex::test::TempDir dir;
		// The resolver file does not exist, which must give an empty name server list rather than
		// a failed query.
		SystemAdapters system(dir.file("missing-resolv.conf"));
		std::optional<std::vector<HostAdapter>> all = HostAdapters::QueryAll(true);
		ASSERT_TRUE(all);
		std::optional<HostAdapter> lo = HostAdapters::GetWin32Adapter("lo");
		ASSERT_TRUE(lo);
		EXPECT_TRUE(lo->loopback);
		EXPECT_NE(lo->index, 0u);
		ASSERT_FALSE(lo->unicast.empty());
		EXPECT_EQ(lo->unicast[0].address, (IP_Address{127, 0, 0, 1}));
		EXPECT_EQ(lo->unicast[0].prefixLength, 8);
		EXPECT_TRUE(lo->dnsServers.empty());
		EXPECT_TRUE(lo->gateways.empty());
	}

	TEST(HostAdaptersTest, InANamespaceTheVethWithARouteAndANameServerIsChosen)
	{
		// Comes before any interface is made, so that the veth pair and the default route below do
		// not land among the host's own.
		KVEX_TEST_IN_NET_NAMESPACE();
		ASSERT_TRUE(NetNamespace::MakeVethPair("kvex0", "kvex1"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvex0", "10.200.0.2/24"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvex1", "10.200.0.1/24"));
		// The route leaves through kvex0 towards the address of kvex1, which makes kvex0 the one
		// end with a gateway.
		ASSERT_TRUE(NetNamespace::AddDefaultRoute("10.200.0.1", "kvex0"));
		// The veth carrier comes up shortly after both ends are up.
		for (int i = 0; i < 500; i++)
		{
			std::optional<HostAdapter> record = HostAdapters::GetWin32Adapter("kvex0");
			if (record && record->up)
				break;
			// Waits about five seconds at most (500 times 10 ms). If the link is still down then,
			// the loop just ends and the assertion on the picked adapter fails.
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}

		kvex::test::TempDir dir;
		// The temporary stream is closed at the end of this statement, so the file is complete
		// before the provider is asked to read it.
		std::ofstream(dir.file("resolv.conf")) << "nameserver 10.200.0.1\nnameserver 127.0.0.53\n";
		SystemAdapters system(dir.file("resolv.conf"));
		std::optional<HostAdapter> picked = HostAdapters::PickAutoAdapter();
		ASSERT_TRUE(picked);
		EXPECT_EQ(picked->name, "kvex0");
		EXPECT_EQ(HostAdapters::AdapterIPv4(&*picked), (IP_Address{10, 200, 0, 2}));
		EXPECT_EQ(picked->unicast[0].prefixLength, 24);
		EXPECT_EQ(HostAdapters::AdapterGateways(&*picked), (std::vector<IP_Address>{{10, 200, 0, 1}}));
		EXPECT_EQ(HostAdapters::AdapterDnsServers(&*picked), (std::vector<IP_Address>{{10, 200, 0, 1}, {127, 0, 0, 53}}));
		EXPECT_TRUE(HostAdapters::AdapterMAC(&*picked));

		std::optional<HostAdapter> lo = HostAdapters::GetWin32Adapter("lo");
		ASSERT_TRUE(lo);
		EXPECT_TRUE(lo->loopback);
		// kvex1 has no default route: only kvex0 qualifies, and lo never does.
		std::optional<std::vector<HostAdapter>> all = HostAdapters::QueryAll(true);
		ASSERT_TRUE(all);
		// A new namespace has just lo, and the veth pair adds two.
		EXPECT_EQ(all->size(), 3u);
	}

	TEST(HostResolverTest, TheSystemResolverAnswersLocalhostWithTheAdapterAddress)
	{
		kvex::test::NetworkSettingsScope settings;
		// Atomic because the callback may come from another thread than the one polling it, and
		// declared before the server so that it outlives it.
		std::atomic<int> callbacks{0};
		InternalDNSServer server([&] { callbacks++; });
		const HostAdapter adapter = kvex::test::AdapterRecord("eth0", {10, 0, 0, 2}, 24, {}, {});
		server.Init(&adapter);

		GuestFrames::DnsMessage query;
		query.id = 9;
		query.flags1 = 0x01;
		// Type 1 and class 1 ask for an IPv4 address on the Internet.
		query.questions = {{"localhost", 1, 1}};
		const GuestFrames::Bytes datagram = GuestFrames::UdpDatagram({192, 0, 2, 100}, {192, 0, 2, 1}, 40000, 53, GuestFrames::DnsBytes(query, false));
		auto udp = kvex::test::GuestDatagram(datagram);
		ASSERT_TRUE(server.HandleQuery(*udp));
		// /etc/hosts answers at once; the bound only keeps a broken resolver from hanging the test.
		for (int i = 0; i < 1000 && callbacks.load() == 0; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::optional<GuestFrames::UdpView> reply = kvex::test::ReceivedReply(server.TakeReply(), {192, 0, 2, 1}, {192, 0, 2, 100});
		ASSERT_TRUE(reply);
		std::optional<GuestFrames::DnsMessage> message = GuestFrames::ReadDns(reply->data);
		ASSERT_TRUE(message);
		// The low four bits hold the response code, where 0 means no error.
		EXPECT_EQ(message->flags2 & 0x0F, 0);
		ASSERT_EQ(message->answers.size(), 1u);
		EXPECT_EQ(message->answers[0].data, (GuestFrames::Bytes{10, 0, 0, 2}));
	}
} // namespace
