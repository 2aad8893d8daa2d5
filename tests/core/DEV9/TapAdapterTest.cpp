// The TAP back end on tap interfaces made in a network namespace of the test's own, with an
// AF_PACKET socket on the tap as the host side: frames both ways (a 2,044-byte one whole), the
// carrier, a waiting recv woken by close, the listing, and the records of a tap with and without
// a bridge above it.

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/raw/RawFrames.h"
#include "core/DEV9/net/raw/TAPAdapter.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetNamespace.h"
#include "PacketSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>

namespace GF = kvex::test::GuestFrames;
namespace NetNamespace = kvex::test::NetNamespace;
using kvex::test::LogCapture;
using kvex::test::PacketSocket;

namespace
{
	constexpr std::uint16_t EtherTypeLocal = 0x88b5;
	const GF::Mac Broadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const GF::Mac PeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

	GF::Bytes Marked(const GF::Mac& destination, const GF::Mac& source, std::uint8_t mark, std::size_t payload = 46)
	{
		GF::Bytes bytes(payload, 0);
		for (std::size_t i = 1; i < payload; i++)
			bytes[i] = static_cast<std::uint8_t>(i);
		bytes[0] = mark;
		return GF::Ethernet(destination, source, EtherTypeLocal, bytes);
	}

	bool IsMarked(const GF::Bytes& f, std::uint8_t mark)
	{
		return f.size() > 14 && f[12] == (EtherTypeLocal >> 8) && f[13] == (EtherTypeLocal & 0xff) && f[14] == mark;
	}

	// Reads the adapter until a frame with the mark arrives (others, such as the kernel's own
	// announcements, are skipped); recv waits, so every call ends with some frame.
	std::optional<GF::Bytes> ReceiveMarked(TAPAdapter& adapter, std::uint8_t mark)
	{
		for (int calls = 0; calls < 64; calls++)
		{
			NetFrameBuffer frame;
			if (!adapter.recv(&frame))
				continue;
			GF::Bytes bytes(frame.bytes, frame.bytes + frame.size);
			if (IsMarked(bytes, mark))
				return bytes;
		}
		return std::nullopt;
	}

	void Configure(const std::string& device)
	{
		CurrentConfig.DEV9 = {};
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.EthApi = TAPAdapter::Api;
		CurrentConfig.DEV9.EthDevice = device;
	}

	// A tap that is up, without IPv6 so that the kernel sends nothing of its own on it.
	void MakeQuietTap(const std::string& name)
	{
		ASSERT_TRUE(NetNamespace::MakeTap(name));
		std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") << "1\n";
		ASSERT_TRUE(NetNamespace::SetUp(name));
	}

	NetFrameBuffer ToFrame(const GF::Bytes& bytes)
	{
		NetFrameBuffer frame;
		std::memcpy(frame.bytes, bytes.data(), bytes.size());
		frame.size = static_cast<std::uint32_t>(bytes.size());
		return frame;
	}
} // namespace

TEST(TapAdapter, FramesBothWaysCarrierAndClose)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	MakeQuietTap("kvext0");
	ASSERT_TRUE(NetNamespace::MakeVethPair("kvexv0", "kvexv1"));
	// Room for a 2,044-byte frame on the host side.
	ASSERT_TRUE(NetNamespace::Ip({"link", "set", "kvext0", "mtu", "2030"}));

	const std::vector<AdapterEntry> entries = TAPAdapter::ListHostAdapters();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].api, 3);
	EXPECT_EQ(entries[0].name, "kvext0");
	EXPECT_EQ(entries[0].identifier, "kvext0");

	Configure("kvext0");
	LogCapture log;
	auto adapter = std::make_unique<TAPAdapter>();
	ASSERT_TRUE(adapter->isReady()) << log.text();
	EXPECT_TRUE(adapter->recvWaits());
	EXPECT_EQ(kvex::test::InterfaceAttribute("kvext0", "carrier"), "1");
	const GF::Mac guest = adapter->GuestMac();
	EXPECT_EQ(guest, RawFrames::GuestMacFromHost(DEFAULT_GUEST_MAC, *kvex::test::InterfaceMac("kvext0")));

	PacketSocket host("kvext0");
	ASSERT_TRUE(host.IsOpen());

	// The guest's frame appears on the host side as the tap's incoming traffic.
	NetFrameBuffer out = ToFrame(Marked(PeerMac, guest, 1));
	ASSERT_TRUE(adapter->send(&out));
	const auto sent = host.ReceiveMatching([](const GF::Bytes& f) { return IsMarked(f, 1); });
	ASSERT_TRUE(sent);
	EXPECT_EQ(*sent, Marked(PeerMac, guest, 1));

	// Host frames for the guest and for everyone reach recv; the largest is read whole.
	ASSERT_TRUE(host.Send(Marked(guest, PeerMac, 2, RawFrames::MaxReadLength - 14)));
	const auto big = ReceiveMarked(*adapter, 2);
	ASSERT_TRUE(big);
	EXPECT_EQ(big->size(), RawFrames::MaxReadLength);
	EXPECT_EQ(*big, Marked(guest, PeerMac, 2, RawFrames::MaxReadLength - 14));
	ASSERT_TRUE(host.Send(Marked(Broadcast, PeerMac, 3)));
	EXPECT_TRUE(ReceiveMarked(*adapter, 3));

	// A recv waiting when close comes ends with false, and so does every later one.
	std::promise<void> started;
	std::future<bool> waiting = std::async(std::launch::async, [&] {
		started.set_value();
		NetFrameBuffer frame;
		return adapter->recv(&frame);
	});
	started.get_future().wait();
	adapter->close();
	EXPECT_FALSE(waiting.get());
	NetFrameBuffer after;
	EXPECT_FALSE(adapter->recv(&after));

	adapter.reset();
	EXPECT_EQ(kvex::test::InterfaceAttribute("kvext0", "carrier"), "0");
}

TEST(TapAdapter, CloseBeforeAnyReadMakesReadsReturnAtOnce)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	MakeQuietTap("kvext0");
	Configure("kvext0");
	TAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady());
	adapter.close();
	for (int i = 0; i < 3; i++)
	{
		NetFrameBuffer frame;
		EXPECT_FALSE(adapter.recv(&frame));
	}
}

TEST(TapAdapter, MissingTapIsNotReady)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	for (const char* name : {"kvexnone0", "", "a/b", "name-far-too-long-for-an-interface"})
	{
		SCOPED_TRACE(name);
		Configure(name);
		LogCapture log;
		TAPAdapter adapter;
		EXPECT_FALSE(adapter.isReady());
		EXPECT_TRUE(log.contains("DEV9: Failed to get adapter information")) << log.text();
		NetFrameBuffer frame = ToFrame(Marked(Broadcast, PeerMac, 1));
		EXPECT_FALSE(adapter.send(&frame));
		EXPECT_FALSE(adapter.recv(&frame));
	}
}

TEST(TapAdapter, BridgedTapTakesTheBridgesRecord)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	MakeQuietTap("kvext1");
	MakeQuietTap("kvext2");
	ASSERT_TRUE(NetNamespace::MakeBridge("kvexbr0"));
	ASSERT_TRUE(NetNamespace::Ip({"link", "set", "kvext1", "master", "kvexbr0"}));
	ASSERT_TRUE(NetNamespace::AddAddress("kvexbr0", "10.207.0.1/24"));
	ASSERT_TRUE(NetNamespace::AddDefaultRoute("10.207.0.254", "kvexbr0"));
	ASSERT_TRUE(NetNamespace::AddAddress("kvext2", "10.208.0.1/24"));

	kvex::test::TempDir dir;
	const std::string resolvConf = dir.path() + "/resolv.conf";
	std::ofstream(resolvConf) << "nameserver 127.0.0.53\nnameserver 10.207.0.53\nnameserver 127.0.0.1\n";
	auto previous = HostAdapters::SetProvider(std::make_unique<LinuxHostAdapterProvider>("/proc/net/route", resolvConf));

	Configure("kvext1");
	CurrentConfig.DEV9.InterceptDHCP = true;
	CurrentConfig.DEV9.PS2IP = {10, 207, 0, 100};
	CurrentConfig.DEV9.ModeDNS1 = 1; // Auto
	CurrentConfig.DEV9.ModeDNS2 = 1;
	{
		LogCapture log;
		TAPAdapter adapter;
		ASSERT_TRUE(adapter.isReady());
		EXPECT_TRUE(log.contains("DEV9: Current adapter is probably bridged")) << log.text();
		EXPECT_TRUE(log.contains("DEV9: Adapter Display name: kvext1"));
		const InternalDHCPServer& plan = adapter.DhcpPlan();
		EXPECT_EQ(plan.Netmask(), (PacketReader::IP_Address{255, 255, 255, 0}));
		EXPECT_EQ(plan.Gateway(), (PacketReader::IP_Address{10, 207, 0, 254}));
		EXPECT_EQ(plan.DNS1(), (PacketReader::IP_Address{10, 207, 0, 53}));
		EXPECT_EQ(plan.DNS2(), (PacketReader::IP_Address{0, 0, 0, 0}));
	}

	const std::optional<HostAdapter> bridged = TAPAdapter::FindHostAdapter("kvext1");
	ASSERT_TRUE(bridged);
	EXPECT_EQ(bridged->name, "kvexbr0");
	EXPECT_EQ(bridged->dnsServers, (std::vector<PacketReader::IP_Address>{{10, 207, 0, 53}}));

	LogCapture log;
	const std::optional<HostAdapter> own = TAPAdapter::FindHostAdapter("kvext2");
	ASSERT_TRUE(own);
	EXPECT_EQ(own->name, "kvext2");
	EXPECT_FALSE(log.contains("bridged"));

	HostAdapters::SetProvider(std::move(previous));
}
