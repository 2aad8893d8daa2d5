// The net core over a scripted back end: start and stop with a recv that returns and one that
// blocks, adapter choice and failures, settings changes, the internal servers' interception
// through the SMAP rings, captured frames, the EEPROM MAC words and the DHCP and DNS logs.
#include "LogCapture.h"
#include "NetServerTestUtil.h"
#include "SmapTestFixture.h"

#include "core/DEV9/Eeprom.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/raw/CaptureLibrary.h"

#include <algorithm>
#include <fstream>

namespace
{
	using namespace kvex::test;
	namespace GF = kvex::test::GuestFrames;

	// A scripted adapter made with default options takes this address, as the EEPROM test
	// confirms; the frame filter test relies on it too.
	const GF::Mac GuestMac = {0x00, 0x04, 0x1f, 0x82, 0x30, 0x31};
	// The source address expected on the internal servers' replies, and the one guest frames for
	// the router are sent to.
	const GF::Mac RouterMac = {0x76, 0x6d, 0xf4, 0x63, 0x30, 0x31};
	const GF::Mac BroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const GF::Ipv4 Router = {192, 0, 2, 1};
	const GF::Ipv4 Guest = {192, 0, 2, 77};

	GF::Bytes DhcpDiscover()
	{
		GF::DhcpMessage message;
		message.transactionId = 0x13572468;
		message.clientHardwareAddress = {0x00, 0x04, 0x1f, 0x82, 0x30, 0x31};
		message.options = {{53, {1}}, {55, {1, 3, 6}}, {255, {}}};
		return GF::UdpFrame(BroadcastMac, GuestMac, {0, 0, 0, 0}, {255, 255, 255, 255}, 68, 67, GF::DhcpBytes(message, 300));
	}

	// One recursive question for an IPv4 address (type 1, class 1). The reply is expected at
	// source port 5353, and the ID 0x4242 appears in the log as decimal 16962.
	GF::Bytes DnsQuery(const std::string& name, const GF::Ipv4& source = Guest)
	{
		GF::DnsMessage query;
		query.id = 0x4242;
		query.flags1 = 0x01;
		query.questions = {{name, 1, 1}};
		return GF::UdpFrame(RouterMac, GuestMac, source, Router, 5353, 53, GF::DnsBytes(query, false));
	}

	// Adds the settings for the internal servers and a guest-side send to the SMAP fixture, so
	// that frames travel through the emulated rings in both directions.
	class NetCore : public SmapTest
	{
	protected:
		void SetUp() override
		{
			// The base goes first, so that nothing it sets can replace the values below.
			SmapTest::SetUp();
			CurrentConfig.DEV9.InterceptDHCP = true;
			CurrentConfig.DEV9.ModeDNS1 = 2;
			CurrentConfig.DEV9.ModeDNS2 = 0;
			// The one host name the DNS tests ask for; its address must appear in the answer.
			CurrentConfig.DEV9.EthHosts = {{"box.example.test", "", {10, 9, 8, 7}, true}};
		}

		// Sends one guest frame through transmit descriptor `m_tx`.
		void GuestSend(const GF::Bytes& frame)
		{
			// Each descriptor gets a 0x600-byte step in the transmit buffer, enough for a full
			// Ethernet frame, and the offset wraps at 0x4000: descriptor 10 starts at 0x3C00,
			// descriptor 11 at 0x200. Wrapped offsets overlap earlier ones, so a frame must have
			// been sent before its space comes round again.
			QueueTxFrame(m_tx, static_cast<std::uint16_t>(m_tx * 0x600 % 0x4000), frame);
			StartTransmit();
			m_tx = (m_tx + 1) % SMAP_DESCRIPTOR_COUNT;
		}

		// Carries on from one send to the next, since the frames of a test must use the
		// descriptors in ring order.
		std::uint32_t m_tx = 0;
	};

	// Runs the whole life cycle twice, because stopping differs: a recv that returns lets the
	// thread notice the stop by itself, while a blocked one must be released by closing the
	// adapter.
	TEST_F(NetCore, StartAndStopWithARecvThatReturnsAndOneThatBlocks)
	{
		for (const bool waits : {false, true})
		{
			SCOPED_TRACE(waits);
			ScriptedNetAdapter::Options options;
			options.recvWaits = waits;
			ScriptedNetAdapterScope scope(options);
			NetStart();
			ASSERT_NE(scope.last, nullptr);
			EXPECT_EQ(scope.asked, 4);
			EXPECT_TRUE(CurrentConfig.DEV9.EthEnable);

			// The receive thread delivers what the back end has.
			const Bytes frame = RawFrame(100, 3);
			scope.last->Queue(frame);
			std::optional<Bytes> read = WaitRxFrame();
			ASSERT_TRUE(read);
			EXPECT_EQ(*read, frame);

			// With recvWaits the thread now sits in recv until close.
			LogCapture log;
			// The capture starts just before this call, so it holds the lines of stopping only.
			NetStop();
			EXPECT_EQ(ScriptedNetAdapter::Live(), 0);
			// A second stop does nothing.
			NetStop();
			const std::vector<std::string> lines = log.lines();
			// The search for "Done" starts from this line, which proves the order of the two
			// messages. The count of 1 further down proves that the second stop logged no other.
			const auto waiting = std::find(lines.begin(), lines.end(), "DEV9: Waiting for RX-net thread to terminate..");
			ASSERT_NE(waiting, lines.end());
			EXPECT_NE(std::find(waiting, lines.end(), "DEV9: Done"), lines.end());
			EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEV9: Done"), 1);
		}
	}

	// Covers two failures: API numbers for which no adapter is made, and an adapter that is made
	// but reports that it is not ready.
	TEST_F(NetCore, WithoutAnAdapterTheNetworkStaysOffAndEthEnableIsCleared)
	{
		ScriptedNetAdapterScope scope;
		for (const int api : {0, 5, -1})
		{
			SCOPED_TRACE(api);
			// Set again on each pass, because the failed start before it cleared the flag.
			CurrentConfig.DEV9.EthEnable = true;
			CurrentConfig.DEV9.EthApi = api;
			LogCapture log;
			NetStart();
			EXPECT_TRUE(log.contains("DEV9: Failed to GetNetAdapter()"));
			EXPECT_FALSE(CurrentConfig.DEV9.EthEnable);
			EXPECT_EQ(scope.made, 0);
		}

		// An adapter that is not ready is destroyed.
		scope.options.ready = false;
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.EthApi = 1;
		LogCapture log;
		NetStart();
		// The count was still 0 after the loop, so this is the one adapter of the test; none being
		// live shows that it was not leaked.
		EXPECT_EQ(scope.made, 1);
		EXPECT_EQ(ScriptedNetAdapter::Live(), 0);
		EXPECT_TRUE(log.contains("DEV9: Failed to GetNetAdapter()"));
		EXPECT_FALSE(CurrentConfig.DEV9.EthEnable);
	}

	TEST_F(NetCore, WithoutTheSeamEveryApiHasItsBuiltInBackEnd)
	{
		// The raw back ends are asked for a device that does not exist (they never touch the
		// host's own interfaces here): each refuses in its own words. The sockets back end runs
		// on the loopback.
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.EthDevice = "kvexnone0";
		for (const int api : {1, 2, 3})
		{
			SCOPED_TRACE(api);
			CurrentConfig.DEV9.EthApi = api;
			LogCapture log;
			EXPECT_EQ(GetNetAdapter(), nullptr);
			if (api == 3)
			{
				EXPECT_TRUE(log.contains("DEV9: Failed to get adapter information")) << log.text();
			}
			else if (CaptureLibrary::Load())
			{
				EXPECT_TRUE(log.contains("DEV9: Can't open Device 'kvexnone0'")) << log.text();
			}
		}
		CurrentConfig.DEV9.EthDevice = "lo";
		CurrentConfig.DEV9.EthApi = 4;
		EXPECT_NE(GetNetAdapter(), nullptr);
	}

	// Each row starts from API 4, device eth0 and interception on, and changes a single setting. A
	// change of InterceptDHCP alone reaches the running adapter; a new API or device replaces it.
	TEST_F(NetCore, SettingsChangesApplyRestartStopOrStart)
	{
		struct Case
		{
			const char* name;
			bool wasOn;
			bool nowOn;
			int api;
			const char* device;
			bool intercept;
			int applied; // applySettings calls on the adapter that ran before
			int made;    // adapters made by the change
			bool running;
		};
		const Case cases[] = {
			{"only InterceptDHCP", true, true, 4, "eth0", false, 1, 0, true},
			{"EthApi", true, true, 3, "eth0", true, 0, 1, true},
			{"EthDevice", true, true, 4, "eth1", true, 0, 1, true},
			{"disabled", true, false, 4, "eth0", true, 0, 0, false},
			{"newly enabled", false, true, 4, "eth0", true, 0, 1, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ScriptedNetAdapterScope scope;
			CurrentConfig.DEV9.EthApi = 4;
			CurrentConfig.DEV9.EthDevice = "eth0";
			CurrentConfig.DEV9.InterceptDHCP = true;
			CurrentConfig.DEV9.EthEnable = c.wasOn;
			if (c.wasOn)
				NetStart();
			// Points to an adapter that a restart or stop destroys, so it may be read only in the
			// row where applied is set and the adapter survives. It is not meaningful when the row
			// began with the network off.
			ScriptedNetAdapter* before = scope.last;
			// Starting the network already made an adapter, so only the difference counts for the
			// change.
			const int madeBefore = scope.made;
			// Must be copied before the edits: the call gets the old settings from here and finds
			// the new ones in CurrentConfig.
			const OlvixConfig::NetworkDiskOptions old = CurrentConfig.DEV9;
			CurrentConfig.DEV9.EthEnable = c.nowOn;
			CurrentConfig.DEV9.EthApi = c.api;
			CurrentConfig.DEV9.EthDevice = c.device;
			CurrentConfig.DEV9.InterceptDHCP = c.intercept;

			LogCapture log;
			NetApplySettingsChange(old);
			if (c.applied)
			{
				EXPECT_EQ(before->SettingsApplied(), c.applied);
			}
			EXPECT_EQ(scope.made - madeBefore, c.made);
			// The receive thread ends only if it ran before and was then replaced or switched off.
			// For "newly enabled" there was no thread to stop, so no "Done" is expected.
			EXPECT_EQ(log.contains("DEV9: Done"), c.wasOn && (c.made || !c.nowOn));
			EXPECT_EQ(ScriptedNetAdapter::Live(), c.running ? 1 : 0);
			NetStop();
			EXPECT_EQ(ScriptedNetAdapter::Live(), 0);
		}
	}

	// Both ways the internal servers' replies reach the guest: from recv, and from the internal
	// server thread when recv blocks.
	class NetCoreInterception : public NetCore, public testing::WithParamInterface<bool>
	{
	};

	// Follows one session: a DHCP offer, a DNS answer, then traffic that no internal server
	// handles. The replies are taken from the ring as they come, so the final count of 0 shows
	// that nothing extra was delivered.
	TEST_P(NetCoreInterception, DhcpAndDnsAreAnsweredAndNothingElseToTheRouterLeaves)
	{
		ScriptedNetAdapter::Options options;
		options.recvWaits = GetParam();
		ScriptedNetAdapterScope scope(options);
		NetStart();
		ASSERT_NE(scope.last, nullptr);

		GuestSend(DhcpDiscover());
		std::optional<Bytes> offer = WaitRxFrame();
		ASSERT_TRUE(offer);
		std::optional<GF::UdpFrameView> view = GF::ReadUdpFrame(*offer);
		ASSERT_TRUE(view);
		EXPECT_EQ(view->ethernet.destination, GuestMac);
		EXPECT_EQ(view->ethernet.source, RouterMac);
		EXPECT_EQ(view->ip.header.source, Router);
		// The guest has no address yet, so the IP destination is broadcast although the Ethernet
		// one is the guest's own MAC.
		EXPECT_EQ(view->ip.header.destination, (GF::Ipv4{255, 255, 255, 255}));
		EXPECT_TRUE(view->ip.headerChecksumValid);
		EXPECT_TRUE(view->udp.checksumValid);
		EXPECT_EQ(view->udp.sourcePort, 67);
		std::optional<GF::DhcpMessage> dhcp = GF::ReadDhcp(view->udp.data);
		ASSERT_TRUE(dhcp);
		// Operation 2 marks a reply, and the transaction ID ties it to the Discover above.
		EXPECT_EQ(dhcp->op, 2);
		EXPECT_EQ(dhcp->transactionId, 0x13572468u);

		// The DNS reply goes to the address the guest's datagram came from.
		GuestSend(DnsQuery("box.example.test"));
		std::optional<Bytes> answer = WaitRxFrame();
		ASSERT_TRUE(answer);
		view = GF::ReadUdpFrame(*answer);
		ASSERT_TRUE(view);
		EXPECT_EQ(view->ip.header.source, Router);
		EXPECT_EQ(view->ip.header.destination, Guest);
		EXPECT_EQ(view->udp.destinationPort, 5353);
		std::optional<GF::DnsMessage> dns = GF::ReadDns(view->udp.data);
		ASSERT_TRUE(dns);
		// Must stop the test on failure, since the next line indexes the first answer.
		ASSERT_EQ(dns->answers.size(), 1u);
		EXPECT_EQ(dns->answers[0].data, (GF::Bytes{10, 9, 8, 7}));

		// TCP, ICMP and other UDP ports at the router vanish; the same to another address leaves.
		GF::TcpHeader syn;
		syn.sourcePort = 4000;
		syn.destinationPort = 80;
		syn.flags = 0x02;
		GF::Ipv4Header tcpHeader;
		tcpHeader.protocol = GF::ProtocolTcp;
		tcpHeader.source = Guest;
		tcpHeader.destination = Router;
		GuestSend(GF::Ethernet(RouterMac, GuestMac, GF::EtherTypeIpv4,
			GF::Ipv4Packet(tcpHeader, GF::TcpSegment(Guest, Router, syn, {}))));
		// Copied from the TCP header, so the addresses stay the same and only the protocol
		// differs.
		GF::Ipv4Header icmpHeader = tcpHeader;
		icmpHeader.protocol = GF::ProtocolIcmp;
		GuestSend(GF::Ethernet(RouterMac, GuestMac, GF::EtherTypeIpv4,
			GF::Ipv4Packet(icmpHeader, GF::IcmpMessage(8, 0, {0, 1, 0, 1}, GF::Bytes(8, 0x61)))));
		const GF::Bytes other = {1, 2, 3};
		GuestSend(GF::UdpFrame(RouterMac, GuestMac, Guest, Router, 5000, 123, other));
		// Covers everything since the start: the DHCP and DNS requests must not have reached the
		// back end either.
		EXPECT_TRUE(scope.last->Sent().empty());
		const GF::Ipv4 elsewhere = {198, 51, 100, 9};
		// Still addressed to the router's MAC, as routed traffic is. Only the IP destination
		// differs from the frame dropped before, so that is what decides. It must leave unchanged,
		// byte for byte.
		const GF::Bytes leaving = GF::UdpFrame(RouterMac, GuestMac, Guest, elsewhere, 5000, 123, other);
		GuestSend(leaving);
		ASSERT_EQ(scope.last->Sent().size(), 1u);
		EXPECT_EQ(scope.last->Sent()[0], leaving);
		// Nothing more came back.
		EXPECT_EQ(RxFrameCount(), 0);
		NetStop();
	}

	INSTANTIATE_TEST_SUITE_P(RecvWaits, NetCoreInterception, testing::Bool());

	// Uses a blocking recv so that the internal server thread has to deliver the reply. The reply
	// must be kept while the ring is full and not be lost or stored over it.
	TEST_F(NetCore, AServerReplyThatDoesNotFitWaitsForTheNextWakeUp)
	{
		ScriptedNetAdapter::Options options;
		options.recvWaits = true;
		ScriptedNetAdapterScope scope(options);
		NetStart();
		ASSERT_NE(scope.last, nullptr);
		// A full ring, as 64 waiting frames leave it.
		W8(SmapRegister::RXFIFO_FRAME_CNT, 64);
		LogCapture log;
		GuestSend(DhcpDiscover());
		// The server thread woke and found no room; nothing was stored.
		ASSERT_TRUE(WaitFor([&] { return log.contains("DEV9: An internal server's reply waits for room in the receive buffer"); }))
			<< log.text();
		// Still the value written by hand: a stored reply would have raised it.
		EXPECT_EQ(RxFrameCount(), 64);
		// Makes room again; the DNS query then gives the next wake-up. Both replies arrive, the
		// held one first, as source ports 67 and then 53 show.
		W8(SmapRegister::RXFIFO_FRAME_CNT, 0);
		GuestSend(DnsQuery("box.example.test"));
		std::optional<Bytes> first = WaitRxFrame();
		std::optional<Bytes> second = WaitRxFrame();
		ASSERT_TRUE(first && second);
		EXPECT_EQ(GF::ReadUdpFrame(*first)->udp.sourcePort, 67);
		EXPECT_EQ(GF::ReadUdpFrame(*second)->udp.sourcePort, 53);
	}

	TEST(NetAdapterFrames, AcceptIncomingFrameTakesFramesForTheGuestOnly)
	{
		// This test has no fixture, so the scope puts the settings back. Declared before the
		// adapter, it is destroyed after it.
		NetworkSettingsScope settings;
		ScriptedNetAdapter adapter({});
		const GF::Mac other = {0x02, 0, 0, 0, 0, 9};
		struct Case
		{
			const char* name;
			GF::Mac destination;
			GF::Mac source;
			bool accepted;
		};
		// The last case has a broadcast destination, which alone would be accepted; it is refused
		// for its source, so the guest does not get its own broadcasts back.
		for (const Case& c : {Case{"to the guest", GuestMac, other, true}, Case{"broadcast", BroadcastMac, other, true},
				 Case{"to someone else", other, other, false}, Case{"multicast", {0x01, 0, 0x5e, 0, 0, 1}, other, false},
				 Case{"the guest's own", BroadcastMac, GuestMac, false}})
		{
			SCOPED_TRACE(c.name);
			const GF::Bytes frame = GF::Ethernet(c.destination, c.source, 0x0800, GF::Bytes(46, 0));
			NetFrameBuffer record{};
			std::copy(frame.begin(), frame.end(), record.bytes);
			// A marker value: a refused frame must leave the size at 7, an accepted one sets it to
			// the 60 bytes passed in (14 of header and 46 of payload).
			record.size = 7;
			EXPECT_EQ(adapter.AcceptIncomingFrame(&record, 60), c.accepted);
			EXPECT_EQ(record.size, c.accepted ? 60u : 7u);
		}
	}

	TEST_F(NetCore, CreatingAnAdapterWritesTheGuestMacIntoTheEeprom)
	{
		// A mapped eeprom.dat takes the words too.
		const std::string path = m_dir.path() + "/eeprom.dat";
		{
			// The inner block closes the file, so its bytes are written out before the EEPROM maps
			// it. The 0xAA filling makes any word left unwritten show up.
			std::ofstream file(path, std::ios::binary);
			file << std::string(128, '\xaa');
		}
		EepromOpen(path);
		ASSERT_TRUE(EepromIsMapped());

		// Checks the same words twice, in memory and read afresh from the file, so a write that
		// misses the mapped file is caught.
		auto expectMac = [&](const GF::Mac& mac) {
			const std::uint16_t* words = EepromWords();
			std::uint16_t sum = 0;
			for (int i = 0; i < 3; i++)
			{
				// The first byte of each pair is the low half of the word: 0x00, 0x04 gives
				// 0x0400.
				EXPECT_EQ(words[i], mac[i * 2] | (mac[i * 2 + 1] << 8));
				sum = static_cast<std::uint16_t>(sum + words[i]);
			}
			// The fourth word is the sum of the three address words, kept to 16 bits. The last
			// address below overflows: 0xAA02 + 0xCCBB + 0xEEDD = 0x2659A, stored as 0x659A.
			EXPECT_EQ(words[3], sum);
			std::ifstream file(path, std::ios::binary);
			std::vector<char> bytes(8);
			file.read(bytes.data(), 8);
			for (int i = 0; i < 6; i++)
				EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), mac[i]);
			EXPECT_EQ(static_cast<std::uint8_t>(bytes[6]) | (static_cast<std::uint8_t>(bytes[7]) << 8), sum);
		};

		{
			ScriptedNetAdapter adapter({});
			expectMac(GuestMac);
			// Spelled out as a check on the lambda itself: the sum is 0xB74F.
			EXPECT_EQ(EepromWords()[3], 0x0400 + 0x821f + 0x3130);
			const GF::Mac other = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
			// Changing the address of a live adapter must rewrite the words and their sum, as
			// making one does.
			adapter.SetGuestMac(&other);
			expectMac(other);
			EXPECT_EQ(adapter.GuestMac(), other);
		}
		ScriptedNetAdapter::Options options;
		// An address given in the options replaces the default from the start, without a call to
		// SetGuestMac.
		options.guestMac = PacketReader::MAC_Address{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
		ScriptedNetAdapter adapter(options);
		expectMac(*options.guestMac);
	}

	TEST_F(NetCore, DhcpAndDnsLogsNameTheAddressesAndPrintTheDatagrams)
	{
		CurrentConfig.DEV9.EthLogDHCP = true;
		CurrentConfig.DEV9.EthLogDNS = true;
		ScriptedNetAdapterScope scope;
		NetStart();
		ASSERT_NE(scope.last, nullptr);
		// Made after the start, so it holds only what the traffic and the stop log.
		LogCapture log;
		GuestSend(DhcpDiscover());
		ASSERT_TRUE(WaitRxFrame());
		GuestSend(DnsQuery("box.example.test"));
		ASSERT_TRUE(WaitRxFrame());
		// Stops the receive thread before the log is examined, so no line is still on its way.
		NetStop();
		EXPECT_TRUE(log.contains("DEV9: DHCP: Packet Sent To 255.255.255.255"));
		EXPECT_TRUE(log.contains("DEV9: DHCP: Packet Sent From 192.0.2.1"));
		EXPECT_TRUE(log.contains("DEV9: DHCP: Message DHCP Discover (1)"));
		EXPECT_TRUE(log.contains("DEV9: DHCP: Message DHCP Offer (2)"));
		EXPECT_TRUE(log.contains("DEV9: DNS: Packet Sent To 192.0.2.1"));
		EXPECT_TRUE(log.contains("DEV9: DNS: Packet Sent From 192.0.2.1"));
		// The DNS logger prints the query and its answer: the same ID, asked and answered.
		const std::vector<std::string> lines = log.lines();
		// 0x4242 in decimal, once for the query and once for its answer.
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEV9: DNS: ID 16962"), 2);
		EXPECT_TRUE(log.contains("DEV9: DNS: Is Response? False"));
		EXPECT_TRUE(log.contains("DEV9: DNS: Is Response? True"));

		// Off: nothing of either.
		CurrentConfig.DEV9.EthLogDHCP = false;
		CurrentConfig.DEV9.EthLogDNS = false;
		LogCapture quiet;
		ScriptedNetAdapter adapter({});
		NetFrameBuffer record{};
		const GF::Bytes frame = DhcpDiscover();
		std::copy(frame.begin(), frame.end(), record.bytes);
		record.size = static_cast<std::uint32_t>(frame.size());
		// Called directly, without rings or threads, so the absence of a line cannot be a matter
		// of timing.
		adapter.LogSentFrame(record);
		EXPECT_FALSE(quiet.contains("DEV9: DHCP"));
	}
} // namespace
