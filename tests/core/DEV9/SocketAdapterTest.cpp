// The sockets back end's construction: the host interface by name (the system's loopback) or
// chosen automatically among injected records, the guest MAC it derives, each failure with its
// message, and the list the settings page offers.
#include "core/DEV9/Eeprom.h"
#include "core/DEV9/net/SocketAdapter.h"

#include "InjectedHostAdapters.h"
#include "LogCapture.h"
#include "NetServerTestUtil.h"

#include <gtest/gtest.h>

using PacketReader::IP_Address;
using PacketReader::MAC_Address;
using kvex::test::InjectedAdapters;
using kvex::test::LogCapture;

namespace
{
	const IP_Address Gateway = {10, 0, 0, 1};
	const IP_Address NameServer = {10, 0, 0, 53};

	HostAdapter Record(const std::string& name, std::vector<std::uint8_t> mac)
	{
		HostAdapter adapter = kvex::test::AdapterRecord(name, {10, 0, 0, 9}, 24, {Gateway}, {NameServer});
		adapter.mac = std::move(mac);
		return adapter;
	}

	TEST(SocketAdapterTest, TheLoopbackByNameGivesItsAddressAndAGuestMacFromItsLastBytes)
	{
		kvex::test::NetworkSettingsScope settings;
		CurrentConfig.DEV9.EthDevice = "lo";
		SocketAdapter adapter;
		ASSERT_TRUE(adapter.isReady());
		EXPECT_EQ(adapter.HostAddress(), (IP_Address{127, 0, 0, 1}));
		// The loopback's MAC is all zeros: the guest MAC's last two bytes become 0.
		EXPECT_EQ(adapter.GuestMac(), (MAC_Address{0x00, 0x04, 0x1f, 0x82, 0x00, 0x00}));
		EXPECT_EQ(EepromWords()[2], 0x0000);
		EXPECT_FALSE(adapter.recvWaits());
	}

	TEST(SocketAdapterTest, AutoChoosesAnInterfaceAndKeepsTheAddressZero)
	{
		kvex::test::NetworkSettingsScope settings;
		HostAdapter loopback = Record("lo", {0, 0, 0, 0, 0, 0});
		loopback.loopback = true;
		HostAdapter down = Record("down0", {2, 0, 0, 0, 0, 7});
		down.up = false;
		InjectedAdapters injected({loopback, down, Record("eth0", {0x02, 0x10, 0x20, 0x30, 0xab, 0xcd}), Record("eth1", {})});
		CurrentConfig.DEV9.EthDevice = "Auto";
		SocketAdapter adapter;
		ASSERT_TRUE(adapter.isReady());
		EXPECT_EQ(adapter.HostAddress(), (IP_Address{0, 0, 0, 0}));
		// The host MAC's sixth byte, then its fifth.
		EXPECT_EQ(adapter.GuestMac(), (MAC_Address{0x00, 0x04, 0x1f, 0x82, 0xcd, 0xab}));

		// The list puts "Auto" first and leaves out the loopback and what is down.
		const std::vector<AdapterEntry> entries = SocketAdapter::ListHostAdapters();
		ASSERT_EQ(entries.size(), 3u);
		EXPECT_EQ(entries[0].name, "Auto");
		EXPECT_EQ(entries[0].identifier, "Auto");
		EXPECT_EQ(entries[1].identifier, "eth0");
		EXPECT_EQ(entries[2].name, "eth1");
		for (const AdapterEntry& entry : entries)
			EXPECT_EQ(entry.api, 4);
		EXPECT_EQ(SocketAdapter::SupportedOptions(), 15);
	}

	// Lists every record as an interface with an address, as the system does for one that has
	// only an IPv6 address.
	class UnfilteredAdapters final : public HostAdapterProvider
	{
	public:
		explicit UnfilteredAdapters(std::vector<HostAdapter> adapters)
			: m_adapters(std::move(adapters))
		{
		}
		std::optional<std::vector<HostAdapter>> Query(bool) override { return m_adapters; }

	private:
		std::vector<HostAdapter> m_adapters;
	};

	TEST(SocketAdapterTest, AnInterfaceWithoutAnIPv4AddressIsRefused)
	{
		kvex::test::NetworkSettingsScope settings;
		HostAdapter v6only = Record("v6only0", {2, 0, 0, 0, 0, 1});
		v6only.unicast.clear();
		std::unique_ptr<HostAdapterProvider> previous = HostAdapters::SetProvider(std::make_unique<UnfilteredAdapters>(std::vector<HostAdapter>{v6only}));
		CurrentConfig.DEV9.EthDevice = "v6only0";
		LogCapture log;
		{
			SocketAdapter adapter;
			EXPECT_FALSE(adapter.isReady());
		}
		EXPECT_TRUE(log.contains("DEV9: Socket: Failed To Get Adapter IP"));
		HostAdapters::SetProvider(std::move(previous));
	}

	TEST(SocketAdapterTest, EachFailureLeavesTheAdapterNotReadyWithItsMessage)
	{
		kvex::test::NetworkSettingsScope settings;
		HostAdapter noAddress = Record("bare0", {2, 0, 0, 0, 0, 1});
		noAddress.unicast.clear();
		HostAdapter noGateway = Record("nogw0", {2, 0, 0, 0, 0, 2});
		noGateway.gateways.clear();
		const HostAdapter noMac = Record("nomac0", {1, 2, 3});
		struct Case
		{
			const char* device;
			std::vector<HostAdapter> adapters;
			const char* message;
			bool ready;
		};
		const Case cases[] = {
			{"missing0", {noAddress, noMac}, "DEV9: Socket: Failed to Get Adapter", false},
			{"bare0", {noAddress, noMac}, "DEV9: Socket: Failed to Get Adapter", false},
			{"Auto", {noAddress, noGateway}, "DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter", false},
			// Without a 6-byte MAC the adapter works on with the guest MAC it had.
			{"nomac0", {noAddress, noMac}, "DEV9: Socket: Failed to get MAC address for adapter", true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.device);
			InjectedAdapters injected(c.adapters);
			CurrentConfig.DEV9.EthDevice = c.device;
			LogCapture log;
			SocketAdapter adapter;
			EXPECT_TRUE(log.contains(c.message));
			EXPECT_EQ(adapter.isReady(), c.ready);
			if (c.ready)
			{
				EXPECT_EQ(adapter.GuestMac(), DEFAULT_GUEST_MAC);
			}
		}
	}

	TEST(SocketAdapterTest, AnEmptyHostListOffersAutoAlone)
	{
		InjectedAdapters none({});
		const std::vector<AdapterEntry> entries = SocketAdapter::ListHostAdapters();
		ASSERT_EQ(entries.size(), 1u);
		EXPECT_EQ(entries[0].identifier, "Auto");
	}
} // namespace
