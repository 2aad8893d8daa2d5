/*
 * Feeds hand-built guest datagrams to the internal DHCP server and checks the decoded replies, the
 * log lines and the address plan; the DHCP logger's printout is tested on its own. Datagram builds
 * a request, and Ask passes it to HandleRequest and takes the reply straight after, since it is
 * queued before that call returns. Tests that need another address plan change CurrentConfig and
 * call Init again.
 */
#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"
#include "core/DEV9/net/servers/DHCPLogger.h"
#include "core/DEV9/net/servers/InternalDHCPServer.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetServerTestUtil.h"

#include <gtest/gtest.h>

using PacketReader::IP_Address;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::LogCapture;

namespace
{
	const GuestFrames::Ipv4 Zero = {0, 0, 0, 0};
	const GuestFrames::Ipv4 Broadcast = {255, 255, 255, 255};
	const IP_Address Router = {192, 0, 2, 1};
	const IP_Address Guest = {192, 0, 2, 100};
	const IP_Address Mask24 = {255, 255, 255, 0};

	GuestFrames::DhcpOption Option(std::uint8_t code, GuestFrames::Bytes value)
	{
		return {code, std::move(value)};
	}

	// Wraps a message in UDP from client port 68 to server port 67. The message type, option 53,
	// and the end mark 255 are added around the given options, so callers pass neither.
	GuestFrames::Bytes Datagram(std::uint8_t type, std::vector<GuestFrames::DhcpOption> options)
	{
		GuestFrames::DhcpMessage message;
		message.transactionId = 0x2468ACE0;
		// AA and BB lie past the six-byte Ethernet address. The offer test expects zeros there, so
		// the server must not copy the field whole.
		message.clientHardwareAddress = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31, 0xAA, 0xBB};
		message.options.push_back(Option(53, {type}));
		message.options.insert(message.options.end(), options.begin(), options.end());
		message.options.push_back(Option(255, {}));
		return GuestFrames::UdpDatagram(Zero, Broadcast, 68, 67, GuestFrames::DhcpBytes(message, 300));
	}

	class InternalDHCPServerTest : public testing::Test
	{
	protected:
		InternalDHCPServerTest()
			: server([this] { callbacks++; })
		{
			auto& settings = CurrentConfig.DEV9;
			settings.ModeDNS1 = 2;
			settings.ModeDNS2 = 0;
			settings.DNS2 = {};
			server.Init(nullptr, Guest, Mask24, Router);
		}

		// The reply to a datagram, as the guest reads it.
		std::optional<GuestFrames::DhcpMessage> Ask(const GuestFrames::Bytes& datagram, std::size_t* dhcpBytes = nullptr)
		{
			auto udp = kvex::test::GuestDatagram(datagram);
			// True means that the server took the datagram, not that it answers: a release and a
			// malformed request return true as well.
			EXPECT_TRUE(server.HandleRequest(*udp));
			std::optional<GuestFrames::UdpView> reply = kvex::test::ReceivedReply(server.TakeReply(), Router, Broadcast);
			if (!reply)
				return std::nullopt;
			EXPECT_EQ(reply->sourcePort, 67);
			EXPECT_EQ(reply->destinationPort, 68);
			if (dhcpBytes)
				*dhcpBytes = reply->data.size();
			return GuestFrames::ReadDhcp(reply->data);
		}

		static std::vector<std::uint8_t> Codes(const GuestFrames::DhcpMessage& message)
		{
			std::vector<std::uint8_t> codes;
			for (const auto& option : message.options)
				codes.push_back(option.code);
			return codes;
		}

		// Returns the first match. A missing option and one without data both give empty bytes, so
		// presence has to be checked through Codes.
		static GuestFrames::Bytes ValueOf(const GuestFrames::DhcpMessage& message, std::uint8_t code)
		{
			for (const auto& option : message.options)
			{
				if (option.code == code)
					return option.value;
			}
			return {};
		}

		kvex::test::NetworkSettingsScope settingsScope;
		int callbacks = 0;
		InternalDHCPServer server;
	};

	TEST_F(InternalDHCPServerTest, ADiscoverGetsAnOfferWithTheRequestedOptionsInTheirOrder)
	{
		std::size_t size = 0;
		std::optional<GuestFrames::DhcpMessage> offer = Ask(Datagram(1, {Option(55, {1, 3, 6, 15})}), &size);
		ASSERT_TRUE(offer);
		EXPECT_EQ(callbacks, 1);
		// No option 57 was sent, so the default of 576 applies: less 20 bytes of IP header and 8
		// of UDP header, that leaves 548.
		EXPECT_EQ(size, 548u);
		EXPECT_EQ(offer->op, 2);
		EXPECT_EQ(offer->transactionId, 0x2468ACE0u);
		EXPECT_EQ(offer->yourIp, Guest);
		EXPECT_EQ(offer->serverIp, Router);
		const std::array<std::uint8_t, 16> hardware = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
		EXPECT_EQ(offer->clientHardwareAddress, hardware);
		EXPECT_EQ(offer->magicCookie, 0x63825363u);
		// After the message type come the options in the order option 55 lists them. The lease
		// time 51 and the server identifier 54 follow although the guest did not ask for them.
		EXPECT_EQ(Codes(*offer), (std::vector<std::uint8_t>{53, 1, 3, 6, 15, 51, 54, 255}));
		EXPECT_EQ(ValueOf(*offer, 53), GuestFrames::Bytes{2});
		EXPECT_EQ(ValueOf(*offer, 1), (GuestFrames::Bytes{255, 255, 255, 0}));
		EXPECT_EQ(ValueOf(*offer, 3), (GuestFrames::Bytes{192, 0, 2, 1}));
		EXPECT_EQ(ValueOf(*offer, 6), (GuestFrames::Bytes{192, 0, 2, 1}));
		EXPECT_EQ(ValueOf(*offer, 15), (GuestFrames::Bytes{'O', 'L', 'V', 'I', 'X'}));
		// 0x00015180 is 86400 seconds, one day: the lease given when the request names none.
		EXPECT_EQ(ValueOf(*offer, 51), (GuestFrames::Bytes{0, 1, 0x51, 0x80}));
		EXPECT_EQ(ValueOf(*offer, 54), (GuestFrames::Bytes{192, 0, 2, 1}));
		EXPECT_FALSE(server.TakeReply());
	}

	TEST_F(InternalDHCPServerTest, RepliesFollowTheMessageTypeTheLeaseAndTheGateway)
	{
		// Type 3 is a request, answered by an acknowledgement, type 5. The lease of 0x0E10, 3600
		// seconds, comes back unchanged, and option 28 is the guest address with the host bits of
		// the mask set.
		std::optional<GuestFrames::DhcpMessage> ack = Ask(Datagram(3, {Option(51, {0, 0, 0x0E, 0x10}), Option(55, {3, 28, 50})}));
		ASSERT_TRUE(ack);
		EXPECT_EQ(ValueOf(*ack, 53), GuestFrames::Bytes{5});
		EXPECT_EQ(ValueOf(*ack, 51), (GuestFrames::Bytes{0, 0, 0x0E, 0x10}));
		EXPECT_EQ(ValueOf(*ack, 28), (GuestFrames::Bytes{192, 0, 2, 255}));
		EXPECT_EQ(ValueOf(*ack, 50), (GuestFrames::Bytes{192, 0, 2, 100}));

		// Leaves no source for a gateway: no override, no adapter and an empty setting. Option 3
		// is then left out of the reply rather than sent as zero.
		CurrentConfig.DEV9.AutoGateway = false;
		CurrentConfig.DEV9.Gateway = {};
		server.Init(nullptr, Guest, Mask24, {});
		std::optional<GuestFrames::DhcpMessage> noRouter = Ask(Datagram(1, {Option(55, {1, 3})}));
		ASSERT_TRUE(noRouter);
		EXPECT_EQ(Codes(*noRouter), (std::vector<std::uint8_t>{53, 1, 51, 54, 255}));

		// Type 8 is an inform, sent by a client that already has an address. Its reply holds just
		// option 54 and the end mark, though option 55 lists three others.
		std::optional<GuestFrames::DhcpMessage> inform = Ask(Datagram(8, {Option(55, {1, 3, 6})}));
		ASSERT_TRUE(inform);
		EXPECT_EQ(Codes(*inform), (std::vector<std::uint8_t>{54, 255}));

		// Type 7 is a release. It is consumed without a reply, and the unchanged count shows that
		// the callback announces replies, not requests.
		const int before = callbacks;
		const GuestFrames::Bytes releaseBytes = Datagram(7, {});
		auto release = kvex::test::GuestDatagram(releaseBytes);
		EXPECT_TRUE(server.HandleRequest(*release));
		EXPECT_FALSE(server.TakeReply());
		EXPECT_EQ(callbacks, before);
	}

	TEST_F(InternalDHCPServerTest, TheAnnouncedMessageSizeStaysUntilTheNextAndIsKeptWithinOneFrame)
	{
		struct Case
		{
			std::uint16_t announced;
			std::size_t replyBytes;
		};
		// The announced size is held between 576 and 1500 and loses 28 bytes to the IP and UDP
		// headers: 1024 gives 996, 65535 is cut to 1500 and gives 1472, 100 is raised to 576 and
		// gives 548. One server takes the cases in turn, so the limit must also be able to shrink.
		for (const Case c : {Case{1024, 996}, Case{65535, 1472}, Case{100, 548}, Case{1500, 1472}})
		{
			std::size_t size = 0;
			ASSERT_TRUE(Ask(Datagram(1, {Option(57, {static_cast<std::uint8_t>(c.announced >> 8), static_cast<std::uint8_t>(c.announced)})}), &size));
			EXPECT_EQ(size, c.replyBytes) << c.announced;
			// Later requests without the option, and a reload, keep the size.
			server.Init(nullptr, Guest, Mask24, Router);
			ASSERT_TRUE(Ask(Datagram(3, {}), &size));
			EXPECT_EQ(size, c.replyBytes) << c.announced;
		}
	}

	TEST_F(InternalDHCPServerTest, RequestOptionsThatDisagreeWithThePlanAreOnlyReported)
	{
		CurrentConfig.DEV9.ModeDNS2 = 0;
		struct Row
		{
			const char* what;
			std::vector<GuestFrames::DhcpOption> options;
			std::vector<std::string> messages;
		};
		// The log lines must match exactly, spelling included. Number and content are reported
		// separately: two routers whose first is right give the count line alone, while two name
		// servers with a foreign second give both lines. Options 12 and 61 pass silently where 46
		// is named; in the request list 1, 53 and 54 are silent where 44 is named.
		const Row rows[] = {
			{"matching", {Option(1, {255, 255, 255, 0}), Option(3, {192, 0, 2, 1}), Option(6, {192, 0, 2, 1}), Option(50, {192, 0, 2, 100}), Option(54, {192, 0, 2, 1})}, {}},
			{"subnet", {Option(1, {255, 255, 0, 0})}, {"DHCP: SubnetMask missmatch"}},
			{"two routers", {Option(3, {192, 0, 2, 1, 192, 0, 2, 2})}, {"DHCP: Routers count missmatch"}},
			{"other router", {Option(3, {192, 0, 2, 9})}, {"DHCP: RouterIP missmatch"}},
			{"no router", {Option(3, {})}, {"DHCP: Routers count missmatch"}},
			{"two DNS for one", {Option(6, {192, 0, 2, 1, 8, 8, 8, 8})}, {"DHCP: DNS count missmatch", "DHCP: DNS missmatch"}},
			{"other DNS", {Option(6, {8, 8, 8, 8})}, {"DHCP: DNS missmatch"}},
			{"no DNS", {Option(6, {})}, {"DHCP: DNS count missmatch"}},
			{"requested address", {Option(50, {192, 0, 2, 5})}, {"DHCP: ReqIP missmatch"}},
			{"server", {Option(54, {10, 0, 0, 1})}, {"DHCP: ServIP missmatch"}},
			{"unhandled option", {Option(46, {8}), Option(12, {'a'}), Option(61, {1})}, {"DHCP: Got Unhandled Option 46"}},
			{"unhandled request", {Option(55, {1, 44, 53, 54})}, {"DHCP: Got Unhandled Request 44"}},
		};
		for (const Row& row : rows)
		{
			std::vector<std::string> lines;
			{
				LogCapture log;
				ASSERT_TRUE(Ask(Datagram(1, row.options))) << row.what;
				lines = log.lines();
			}
			EXPECT_EQ(lines, row.messages) << row.what;
		}
	}

	TEST_F(InternalDHCPServerTest, AMalformedRequestIsConsumedWithoutAReply)
	{
		// The UDP datagram is well formed, but its 100 bytes of payload fall short of the 240 that
		// the fixed DHCP fields and the magic cookie take.
		const GuestFrames::Bytes shortMessage = GuestFrames::UdpDatagram(Zero, Broadcast, 68, 67, GuestFrames::Bytes(100, 1));
		LogCapture log;
		auto udp = kvex::test::GuestDatagram(shortMessage);
		EXPECT_TRUE(server.HandleRequest(*udp));
		EXPECT_FALSE(server.TakeReply());
		EXPECT_EQ(callbacks, 0);
		EXPECT_TRUE(log.contains("DEV9: DHCP: Dropped a malformed request"));
	}

	// The address plan of Init.
	struct PlanRow
	{
		// Rows are filled by position, so a field added or moved here shifts the meaning of the
		// table below. Fields left off the end keep their defaults.
		const char* what;
		// Settings.
		bool autoMask = true;
		bool autoGateway = true;
		std::int32_t modeDns1 = 1;
		std::int32_t modeDns2 = 1;
		// The adapter's name servers; no adapter at all when absent.
		std::optional<std::vector<IP_Address>> adapterDns;
		// An all-zero override counts as not given, and the setting or the adapter decides
		// instead.
		IP_Address maskOverride{};
		IP_Address gatewayOverride{};
		// Expected.
		IP_Address netmask{};
		IP_Address gateway{};
		IP_Address dns1{};
		IP_Address dns2{};
		bool swapMessage = false;
	};

	TEST_F(InternalDHCPServerTest, TheAddressPlanComesFromOverridesSettingsAndTheAdapter)
	{
		const IP_Address Manual1 = {10, 1, 1, 1};
		const IP_Address Manual2 = {10, 2, 2, 2};
		const IP_Address HostDns1 = {10, 0, 0, 53};
		const IP_Address HostDns2 = {10, 0, 0, 54};
		const IP_Address SettingsMask = {255, 0, 0, 0};
		const IP_Address SettingsGateway = {10, 9, 9, 9};
		const IP_Address AdapterMask = {255, 255, 240, 0};
		const IP_Address AdapterGateway = {172, 16, 0, 1};
		const std::vector<IP_Address> none, one{HostDns1}, two{HostDns1, HostDns2};
		// An automatic first server takes the adapter's first entry. An automatic second one takes
		// the second entry; if there is just one entry, it uses that after a manual first server
		// (HostDns1) but stays zero when the first is automatic and already has it. If the first
		// ends up zero and the second does not, the second moves up, as Manual2 does.
		const PlanRow rows[] = {
			{"overrides", true, true, 2, 0, two, Mask24, Router, Mask24, Router, Router, Manual2},
			{"settings mask and gateway", false, false, 0, 0, two, {}, {}, SettingsMask, SettingsGateway, Manual1, Manual2},
			{"adapter mask and gateway", true, true, 0, 0, two, {}, {}, AdapterMask, AdapterGateway, Manual1, Manual2},
			{"no adapter", true, true, 0, 0, std::nullopt, {}, {}, {}, {}, Manual1, Manual2},
			{"auto both, two servers", true, true, 1, 1, two, {}, {}, AdapterMask, AdapterGateway, HostDns1, HostDns2},
			{"auto both, one server", true, true, 1, 1, one, {}, {}, AdapterMask, AdapterGateway, HostDns1, {}},
			{"auto both, no server", true, true, 1, 1, none, {}, {}, AdapterMask, AdapterGateway, {}, {}},
			{"auto second, two servers", true, true, 0, 1, two, {}, {}, AdapterMask, AdapterGateway, Manual1, HostDns2},
			{"auto second, one server", true, true, 0, 1, one, {}, {}, AdapterMask, AdapterGateway, Manual1, HostDns1},
			{"auto second, no server", true, true, 2, 1, none, {}, {}, AdapterMask, AdapterGateway, Router, {}},
			{"auto first, no server, manual second", true, true, 1, 0, none, {}, {}, AdapterMask, AdapterGateway, Manual2, {}, true},
			{"auto first, one server, internal second", true, true, 1, 2, one, {}, {}, AdapterMask, AdapterGateway, HostDns1, Router},
			{"internal both", true, true, 2, 2, two, {}, {}, AdapterMask, AdapterGateway, Router, Router},
		};
		for (const PlanRow& row : rows)
		{
			auto& settings = CurrentConfig.DEV9;
			settings.PS2IP = {10, 0, 0, 7};
			settings.Mask = SettingsMask;
			settings.Gateway = SettingsGateway;
			settings.DNS1 = Manual1;
			settings.DNS2 = Manual2;
			settings.AutoMask = row.autoMask;
			settings.AutoGateway = row.autoGateway;
			settings.ModeDNS1 = row.modeDns1;
			settings.ModeDNS2 = row.modeDns2;
			std::optional<HostAdapter> adapter;
			// The first gateway in the record is zero and is passed over in favour of 172.16.0.1.
			if (row.adapterDns)
				adapter = kvex::test::AdapterRecord("eth0", {172, 16, 5, 9}, 20, {{0, 0, 0, 0}, AdapterGateway}, *row.adapterDns);

			LogCapture log;
			// One server is initialised anew for each row, so nothing from the row before may
			// linger, such as a gateway or a second name server.
			server.Init(adapter ? &*adapter : nullptr, {}, row.maskOverride, row.gatewayOverride);
			EXPECT_EQ(server.GuestIP(), settings.PS2IP) << row.what;
			EXPECT_EQ(server.Netmask(), row.netmask) << row.what;
			EXPECT_EQ(server.Gateway(), row.gateway) << row.what;
			EXPECT_EQ(server.DNS1(), row.dns1) << row.what;
			EXPECT_EQ(server.DNS2(), row.dns2) << row.what;
			EXPECT_EQ(log.contains("DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1"), row.swapMessage) << row.what;
			if (row.netmask == IP_Address{})
				EXPECT_EQ(server.Broadcast(), IP_Address{}) << row.what;
			else
			{
				for (std::size_t i = 0; i < 4; i++)
					EXPECT_EQ(server.Broadcast()[i], static_cast<std::uint8_t>(settings.PS2IP[i] | ~row.netmask[i])) << row.what;
			}
		}
	}

	TEST(DHCPLoggerTest, ADiscoverCarryingEveryOptionIsPrintedLineByLine)
	{
		GuestFrames::DhcpMessage message;
		message.transactionId = 0x01020304;
		message.seconds = 5;
		message.flags = 0x8000;
		message.clientIp = {192, 0, 2, 100};
		message.clientHardwareAddress = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
		// Twenty options, among them pad 0 and end 255, which are a code byte alone. The 0x05 in
		// option 46 sets bits 0 and 2, printed as B-Node and M-Node.
		message.options = {Option(0, {}), Option(1, {255, 255, 255, 0}), Option(3, {192, 0, 2, 1, 192, 0, 2, 2}),
			Option(6, {192, 0, 2, 1}), Option(12, {'p', 's', '2'}), Option(15, {'l', 'a', 'n'}), Option(28, {192, 0, 2, 255}),
			Option(46, {0x05}), Option(50, {192, 0, 2, 100}), Option(51, {0, 0, 0x0E, 0x10}), Option(53, {1}),
			Option(54, {192, 0, 2, 1}), Option(55, {1, 99}), Option(56, {'h', 'i'}), Option(57, {0x02, 0x40}),
			Option(58, {0, 0, 0, 60}), Option(59, {0, 0, 0, 90}), Option(60, {'c', 'l'}), Option(61, {1, 0xAB, 0x0C}), Option(255, {})};
		const GuestFrames::Bytes datagram = GuestFrames::UdpDatagram(Zero, Broadcast, 68, 67, GuestFrames::DhcpBytes(message));
		auto udp = kvex::test::GuestDatagram(datagram);

		LogCapture log;
		DHCPLogger({10, 0, 0, 2}).Log(*udp);
		// The whole output is compared, so order and wording matter. Option sizes include the code
		// and length bytes: a 4-byte address prints 6, two routers print 10, while pad and end
		// print 1.
		const std::vector<std::string> expected = {
			"DEV9: DHCP: Host PC IP is 10.0.0.2",
			"DEV9: DHCP: Op Request (1)",
			"DEV9: DHCP: Hardware Type Ethernet (1)",
			"DEV9: DHCP: Hardware Address Length 6",
			"DEV9: DHCP: Hops 0",
			"DEV9: DHCP: Transaction ID 16909060",
			"DEV9: DHCP: Seconds 5",
			"DEV9: DHCP: Flags 0x8000",
			"DEV9: DHCP: Client IP 192.0.2.100",
			"DEV9: DHCP: Your IP 0.0.0.0",
			"DEV9: DHCP: Server IP 0.0.0.0",
			"DEV9: DHCP: Gateway IP 0.0.0.0",
			"DEV9: DHCP: Client Hardware Address 00:04:1F:82:30:31",
			"DEV9: DHCP: Magic Cookie 0x63825363",
			"DEV9: DHCP: Options Count 20",
			"DEV9: DHCP: Option Nop (0)", "DEV9: DHCP: Option Size 1",
			"DEV9: DHCP: Option Subnet (1)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Subnet 255.255.255.0",
			"DEV9: DHCP: Option Routers (3)", "DEV9: DHCP: Option Size 10", "DEV9: DHCP: Routers Count 2",
			"DEV9: DHCP: Router 192.0.2.1", "DEV9: DHCP: Router 192.0.2.2",
			"DEV9: DHCP: Option DNS (6)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: DNS Count 1", "DEV9: DHCP: DNS 192.0.2.1",
			"DEV9: DHCP: Option Host Name (12)", "DEV9: DHCP: Option Size 5", "DEV9: DHCP: Host Name ps2",
			"DEV9: DHCP: Option DNS Name (15)", "DEV9: DHCP: Option Size 5", "DEV9: DHCP: Domain Name lan",
			"DEV9: DHCP: Option Broadcast IP (28)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Broadcast IP 192.0.2.255",
			"DEV9: DHCP: Option NetBIOS Type (46)", "DEV9: DHCP: Option Size 3", "DEV9: DHCP: NetBIOS B-Node True",
			"DEV9: DHCP: NetBIOS P-Node False", "DEV9: DHCP: NetBIOS M-Node True", "DEV9: DHCP: NetBIOS H-Node False",
			"DEV9: DHCP: Option Requested IP (50)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Requested IP 192.0.2.100",
			"DEV9: DHCP: Option IP Lease Time (51)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: IP Least Time 3600",
			"DEV9: DHCP: Option Message Type (53)", "DEV9: DHCP: Option Size 3", "DEV9: DHCP: Message DHCP Discover (1)",
			"DEV9: DHCP: Option Server IP (54)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Server IP 192.0.2.1",
			"DEV9: DHCP: Option Request List (55)", "DEV9: DHCP: Option Size 4", "DEV9: DHCP: Request Count 2",
			"DEV9: DHCP: Requested Subnet (1)", "DEV9: DHCP: Requested Unknown (99)",
			"DEV9: DHCP: Option Message String (56)", "DEV9: DHCP: Option Size 4", "DEV9: DHCP: Message hi",
			"DEV9: DHCP: Option Max Message Size (57)", "DEV9: DHCP: Option Size 4", "DEV9: DHCP: Max Message Size 576",
			"DEV9: DHCP: Option Renewal Time T1 (58)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Renewal Time (T1) 60",
			"DEV9: DHCP: Option Rebinding Time T2 (59)", "DEV9: DHCP: Option Size 6", "DEV9: DHCP: Rebinding Time (T2) 90",
			"DEV9: DHCP: Option Class ID (60)", "DEV9: DHCP: Option Size 4", "DEV9: DHCP: Class ID cl",
			"DEV9: DHCP: Option Client ID (61)", "DEV9: DHCP: Option Size 5", "DEV9: DHCP: Client ID 01:AB:0C",
			"DEV9: DHCP: Option End (255)", "DEV9: DHCP: Option Size 1",
		};
		EXPECT_EQ(log.lines(), expected);
	}
} // namespace
