// The packet-capture back end: the run-time load of the capture library (missing, lacking a name,
// the real one), and the adapter on one end of a veth pair inside a network namespace of the
// test's own, with the other end played by an AF_PACKET socket: switched mode's filter, bridged
// mode's rewrites, and the failures to open a device.

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/raw/CaptureLibrary.h"
#include "core/DEV9/net/raw/PCAPAdapter.h"
#include "core/DEV9/net/raw/RawFrames.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetNamespace.h"
#include "PacketSocket.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace GF = kvex::test::GuestFrames;
namespace NetNamespace = kvex::test::NetNamespace;
using kvex::test::LogCapture;
using kvex::test::PacketSocket;

namespace
{
	// 0x88b5 is the EtherType set aside for local experiments, so traffic the kernel itself sends
	// on the link cannot be taken for a test frame.
	constexpr std::uint16_t EtherTypeLocal = 0x88b5;
	const GF::Mac Broadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// Unicast, since the low bit of its first byte is clear, and locally administered; it plays a
	// station that is not the guest.
	const GF::Mac Stranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

	// A frame of the test's own EtherType whose first payload byte tells frames apart.
	GF::Bytes Marked(const GF::Mac& destination, const GF::Mac& source, std::uint8_t mark)
	{
		// 46 bytes is the smallest Ethernet payload: with the 14-byte header the frame has 60
		// bytes and needs no padding.
		GF::Bytes payload(46, 0);
		payload[0] = mark;
		return GF::Ethernet(destination, source, EtherTypeLocal, payload);
	}

	// The size check comes first because the mark sits at byte 14, right after the header. The
	// EtherType is big-endian on the wire: 0x88 at byte 12, 0xb5 at byte 13.
	bool IsMarked(const std::uint8_t* bytes, std::size_t size, std::uint8_t mark)
	{
		return size > 14 && bytes[12] == (EtherTypeLocal >> 8) && bytes[13] == (EtherTypeLocal & 0xff) && bytes[14] == mark;
	}

	// The bytes must fit in NetFrameBuffer::bytes, as the copy takes its length from the source
	// alone.
	NetFrameBuffer ToFrame(const GF::Bytes& bytes)
	{
		NetFrameBuffer frame;
		std::memcpy(frame.bytes, bytes.data(), bytes.size());
		frame.size = static_cast<std::uint32_t>(bytes.size());
		return frame;
	}

	// Reads the adapter until the end mark arrives (the peer sends it last, so every earlier frame
	// has been seen by then); the frames before it.
	std::vector<GF::Bytes> ReceiveUntilMark(PCAPAdapter& adapter, std::uint8_t endMark)
	{
		std::vector<GF::Bytes> frames;
		// An empty poll uses up a call just as a frame does, so a lost end mark becomes a test
		// failure instead of an endless loop.
		for (int calls = 0; calls < 200000; calls++)
		{
			NetFrameBuffer frame;
			if (!adapter.recv(&frame))
			{
				std::this_thread::yield();
				continue;
			}
			if (IsMarked(frame.bytes, frame.size, endMark))
				return frames;
			frames.emplace_back(frame.bytes, frame.bytes + frame.size);
		}
		// ADD_FAILURE rather than FAIL, because the fatal form returns without a value and this
		// function has to return the frames.
		ADD_FAILURE() << "the end mark never reached recv";
		return frames;
	}

	bool HoldsMark(const std::vector<GF::Bytes>& frames, std::uint8_t mark)
	{
		return std::any_of(frames.begin(), frames.end(), [mark](const GF::Bytes& f) { return IsMarked(f.data(), f.size(), mark); });
	}

	// The adapter and NetStart take no arguments and get their device from CurrentConfig.
	// Resetting the whole section first keeps settings of an earlier test out.
	void Configure(int api, const std::string& device)
	{
		CurrentConfig.DEV9 = {};
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.EthApi = api;
		CurrentConfig.DEV9.EthDevice = device;
	}

	// The loaded library and its file name are static state shared by the whole process, so they
	// are reset around each test; otherwise one test's library would decide the next one's result.
	class CaptureLibraryTest : public ::testing::Test
	{
	protected:
		void SetUp() override { CaptureLibrary::UnloadForTesting(); }
		void TearDown() override
		{
			CaptureLibrary::SetFileNameForTesting("");
			CaptureLibrary::UnloadForTesting();
			CurrentConfig.DEV9 = {};
		}
	};

	// The veth pair every capture test in a namespace uses: the adapter's end has an address so
	// that the host records list it.
	void MakeLink()
	{
		// Call this only inside the test's namespace, or the pair would be made among the
		// machine's own interfaces. A failed ASSERT leaves this helper only; the calling test is
		// marked failed but runs on.
		ASSERT_TRUE(NetNamespace::MakeVethPair("kvexc0", "kvexc1"));
		ASSERT_TRUE(NetNamespace::AddAddress("kvexc0", "10.206.0.1/24"));
	}

	// Unloads first so that the answer comes from a fresh load. On success the library stays
	// loaded, ready for the adapter the test opens next.
	bool RealLibraryPresent()
	{
		CaptureLibrary::UnloadForTesting();
		CaptureLibrary::SetFileNameForTesting("");
		return CaptureLibrary::Load();
	}
} // namespace

TEST_F(CaptureLibraryTest, MissingLibraryLeavesTheNetworkOff)
{
	// A folder that does not exist makes the load fail even on a machine that has libpcap
	// installed.
	CaptureLibrary::SetFileNameForTesting("/nonexistent-kvex-folder/libpcap.so.0.8");
	LogCapture log;
	EXPECT_FALSE(CaptureLibrary::Load());
	// A missing library is passed over silently, unlike one that lacks a name. This is checked
	// before the adapter and NetStart run, since they may log lines of their own.
	EXPECT_TRUE(log.text().empty()) << log.text();
	EXPECT_TRUE(PCAPAdapter::ListHostAdapters().empty());

	Configure(PCAPAdapter::ApiSwitched, "kvexc0");
	{
		PCAPAdapter adapter;
		EXPECT_FALSE(adapter.isReady());
	}
	NetStart();
	// NetStart clears the enable flag in the configuration itself when it gets no adapter.
	EXPECT_FALSE(CurrentConfig.DEV9.EthEnable);
	EXPECT_TRUE(log.contains("DEV9: Failed to GetNetAdapter()"));
}

TEST_F(CaptureLibraryTest, LibraryLackingANameIsNamedOnEveryTry)
{
	// This library can be opened but has no pcap_open_dead, so the load gets as far as looking up
	// names.
	CaptureLibrary::SetFileNameForTesting(KVEX_PARTIAL_CAPTURE_LIBRARY);
	LogCapture log;
	EXPECT_FALSE(CaptureLibrary::Load());
	EXPECT_FALSE(CaptureLibrary::Load());
	const std::vector<std::string> lines = log.lines();
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("DEV9: pcap_open_dead not found") != std::string::npos; }), 2)
		<< log.text();
	// Two tries give exactly two lines: a failure is not remembered, and a try reports one name
	// only.
	EXPECT_EQ(lines.size(), 2u) << log.text();
}

TEST_F(CaptureLibraryTest, RealLibraryLoads)
{
	if (!RealLibraryPresent())
		GTEST_SKIP() << "libpcap.so.0.8 cannot be loaded (Debian's libpcap0.8 brings it)";
	// The library is already loaded here, so this second call checks that loading again still
	// succeeds.
	EXPECT_TRUE(CaptureLibrary::Load());
	EXPECT_NE(CaptureLibrary::Api().open_live, nullptr);
}

TEST_F(CaptureLibraryTest, SwitchedModeFiltersForBroadcastsAndTheGuest)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	if (!RealLibraryPresent())
		GTEST_SKIP() << "libpcap.so.0.8 cannot be loaded (Debian's libpcap0.8 brings it)";
	MakeLink();
	const std::optional<GF::Mac> hostMac = kvex::test::InterfaceMac("kvexc0");
	ASSERT_TRUE(hostMac);

	const std::vector<AdapterEntry> entries = PCAPAdapter::ListHostAdapters();
	const auto listed = [&](int api, const std::string& name) {
		return std::any_of(entries.begin(), entries.end(), [&](const AdapterEntry& e) { return e.api == api && e.identifier == name && e.name == name; });
	};
	// The same device is offered under both modes, and kvexc1 is listed although MakeLink gave it
	// no address.
	EXPECT_TRUE(listed(2, "kvexc0") && listed(1, "kvexc0") && listed(2, "kvexc1"));
	EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const AdapterEntry& e) { return e.identifier == "lo" || e.identifier == "any"; }));

	Configure(PCAPAdapter::ApiSwitched, "kvexc0");
	LogCapture log;
	PCAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady()) << log.text();
	EXPECT_FALSE(adapter.recvWaits());
	EXPECT_TRUE(log.contains("DEV9: Device uses DLT 1: EN10MB")) << log.text();
	EXPECT_TRUE(log.contains("DEV9: Adapter Ok."));
	const GF::Mac guest = adapter.GuestMac();
	// The expected MAC is computed from the interface's own, read at run time, so no fixed value
	// is assumed for the veth device.
	EXPECT_EQ(guest, RawFrames::GuestMacFromHost(DEFAULT_GUEST_MAC, *hostMac));

	PacketSocket peer("kvexc1");
	ASSERT_TRUE(peer.IsOpen());
	const GF::Mac peerMac = *kvex::test::InterfaceMac("kvexc1");
	// The stranger's frame goes first and the end mark is a broadcast, which the filter lets
	// through. Once mark 9 arrives, a missing mark 1 means the frame was filtered out, not that it
	// is late.
	ASSERT_TRUE(peer.Send(Marked(Stranger, peerMac, 1)));
	ASSERT_TRUE(peer.Send(Marked(guest, peerMac, 2)));
	ASSERT_TRUE(peer.Send(Marked(Broadcast, peerMac, 3)));
	ASSERT_TRUE(peer.Send(Marked(Broadcast, peerMac, 9)));
	const std::vector<GF::Bytes> got = ReceiveUntilMark(adapter, 9);
	EXPECT_FALSE(HoldsMark(got, 1));
	EXPECT_TRUE(HoldsMark(got, 2));
	EXPECT_TRUE(HoldsMark(got, 3));

	// The guest's own frames leave with its own MAC.
	NetFrameBuffer out = ToFrame(Marked(peerMac, guest, 4));
	ASSERT_TRUE(adapter.send(&out));
	const auto sent = peer.ReceiveMatching([](const GF::Bytes& f) { return IsMarked(f.data(), f.size(), 4); });
	ASSERT_TRUE(sent);
	// Bytes 6 to 11 of an Ethernet frame hold the source MAC.
	EXPECT_TRUE(std::equal(guest.begin(), guest.end(), sent->begin() + 6));
}

// Guest and host share one MAC on the wire in this mode, so incoming frames can only be told apart
// by IP address. The adapter learns the guest's address from what the guest sends, which is why
// the same UDP frame is sent before and after the guest's ARP request.
TEST_F(CaptureLibraryTest, BridgedModeShowsTheHostMacAndReaddressesOnceTheGuestSpoke)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	if (!RealLibraryPresent())
		GTEST_SKIP() << "libpcap.so.0.8 cannot be loaded (Debian's libpcap0.8 brings it)";
	MakeLink();
	const GF::Mac hostMac = *kvex::test::InterfaceMac("kvexc0");
	const GF::Mac peerMac = *kvex::test::InterfaceMac("kvexc1");
	const GF::Ipv4 guestIP = {10, 206, 0, 50};
	const GF::Ipv4 peerIP = {10, 206, 0, 2};

	Configure(PCAPAdapter::ApiBridged, "kvexc0");
	LogCapture log;
	PCAPAdapter adapter;
	ASSERT_TRUE(adapter.isReady()) << log.text();
	const GF::Mac guest = adapter.GuestMac();
	PacketSocket peer("kvexc1");
	ASSERT_TRUE(peer.IsOpen());

	const GF::Bytes data(8, 0x42);
	const GF::Bytes toGuest = GF::UdpFrame(hostMac, peerMac, peerIP, guestIP, 5000, 5001, data);
	// Matches on IP addresses and not on the MAC, so it finds the frame whether or not the adapter
	// has rewritten it.
	const auto isToGuest = [&](const GF::Bytes& f) {
		const auto udp = GF::ReadUdpFrame(f);
		return udp && udp->ip.header.destination == guestIP && udp->ip.header.source == peerIP;
	};

	// Before the guest has sent anything its address is unknown: the frame stays addressed to the
	// host and does not reach the guest.
	ASSERT_TRUE(peer.Send(toGuest));
	ASSERT_TRUE(peer.Send(Marked(Broadcast, peerMac, 9)));
	std::vector<GF::Bytes> got = ReceiveUntilMark(adapter, 9);
	EXPECT_FALSE(std::any_of(got.begin(), got.end(), isToGuest));

	// The guest asks for its peer: the host MAC goes on the wire, in the header and in ARP.
	GF::Arp request;
	request.senderHardware.assign(guest.begin(), guest.end());
	// This sender address is what tells the adapter which IP belongs to the guest.
	request.senderProtocol.assign(guestIP.begin(), guestIP.end());
	request.targetHardware.assign(6, 0);
	request.targetProtocol.assign(peerIP.begin(), peerIP.end());
	NetFrameBuffer out = ToFrame(GF::Ethernet(Broadcast, guest, GF::EtherTypeArp, GF::ArpPacket(request)));
	ASSERT_TRUE(adapter.send(&out));
	const auto arp = peer.ReceiveMatching([&](const GF::Bytes& f) {
		const auto eth = GF::ReadEthernet(f);
		return eth && eth->etherType == GF::EtherTypeArp;
	});
	ASSERT_TRUE(arp);
	EXPECT_TRUE(std::equal(hostMac.begin(), hostMac.end(), arp->begin() + 6));
	// The sender's hardware address starts 8 bytes into the ARP packet, so at byte 14 + 8 = 22 of
	// the frame. Left unchanged, it would teach the peer the guest's MAC instead of the host's.
	EXPECT_TRUE(std::equal(hostMac.begin(), hostMac.end(), arp->begin() + 14 + 8));

	// Now frames for the guest's address reach it with its MAC.
	ASSERT_TRUE(peer.Send(toGuest));
	// A different mark from the first round, so that a leftover 9 could not end this read early.
	ASSERT_TRUE(peer.Send(Marked(Broadcast, peerMac, 10)));
	got = ReceiveUntilMark(adapter, 10);
	const auto delivered = std::find_if(got.begin(), got.end(), isToGuest);
	ASSERT_NE(delivered, got.end());
	EXPECT_TRUE(std::equal(guest.begin(), guest.end(), delivered->begin()));
	// Only addresses are rewritten; the length must stay as sent.
	EXPECT_EQ(delivered->size(), toGuest.size());
}

TEST_F(CaptureLibraryTest, DeviceThatDoesNotExistIsNotOpened)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	if (!RealLibraryPresent())
		GTEST_SKIP() << "libpcap.so.0.8 cannot be loaded (Debian's libpcap0.8 brings it)";
	// MakeLink is not called here, so the namespace holds no interface of this name.
	Configure(PCAPAdapter::ApiSwitched, "kvexnone0");
	LogCapture log;
	{
		PCAPAdapter adapter;
		EXPECT_FALSE(adapter.isReady());
	}
	EXPECT_TRUE(log.contains("DEV9: Can't open Device 'kvexnone0'")) << log.text();
	EXPECT_TRUE(log.contains("DEV9: Unable to open the adapter. kvexnone0 is not supported by pcap"));
	NetStart();
	EXPECT_FALSE(CurrentConfig.DEV9.EthEnable);
}

TEST_F(CaptureLibraryTest, ProcessWithoutRawSocketRightIsRefused)
{
	KVEX_TEST_IN_NET_NAMESPACE(.ownSysfs = true);
	if (!RealLibraryPresent())
		GTEST_SKIP() << "libpcap.so.0.8 cannot be loaded (Debian's libpcap0.8 brings it)";
	MakeLink();

	// This process (the namespace's own) gives up CAP_NET_RAW for good.
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	// Version 3 of the capability interface passes 64 bits as two 32-bit words, hence two
	// elements. CAP_NET_RAW is 13, so it is bit 13 of element 0.
	__user_cap_data_struct data[2]{};
	// The current sets are read first so that only this one right is removed and the others stay.
	ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
	data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
	// Clearing the permitted bit as well keeps the process from raising the right again.
	data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
	ASSERT_EQ(syscall(SYS_capset, &header, data), 0);

	Configure(PCAPAdapter::ApiSwitched, "kvexc0");
	LogCapture log;
	{
		PCAPAdapter adapter;
		EXPECT_FALSE(adapter.isReady());
	}
	// kvexc0 exists this time, so the refusal comes from the missing right and not from a wrong
	// name.
	EXPECT_TRUE(log.contains("DEV9: Can't open Device 'kvexc0'")) << log.text();
	// Without its first letter the word matches both "Permission" and "permission".
	EXPECT_TRUE(log.contains("ermission") || log.contains("not permitted")) << log.text();
}
