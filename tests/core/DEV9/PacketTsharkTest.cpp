// The frames the packet classes write, read by an outside dissector (tshark) with checksum
// validation on: none may be malformed or carry a bad checksum.

#include "core/DEV9/net/packets/ARP_Packet.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"
#include "core/DEV9/net/packets/DNS/DNS_Packet.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Options.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "GuestFrames.h"
#include "ProcessRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	// The same values as in NetTestAddresses.h, held in the packet classes' own address types
	// because these frames are built from objects.
	const MAC_Address GuestMac = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
	const MAC_Address RouterMac = {0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31};
	const IP_Address Guest = {192, 0, 2, 100};
	const IP_Address Router = {192, 0, 2, 1};

	std::vector<std::uint8_t> Frame(std::unique_ptr<Payload> payload, std::uint16_t etherType, bool toGuest = false)
	{
		EthFrame frame(std::move(payload));
		frame.destinationMAC = toGuest ? GuestMac : RouterMac;
		frame.sourceMAC = toGuest ? RouterMac : GuestMac;
		frame.etherType = etherType;
		NetFrameBuffer out{};
		// EXPECT is needed here because ASSERT returns without a value, which does not compile in
		// a function that returns one.
		EXPECT_TRUE(frame.WriteTo(out));
		return {out.bytes, out.bytes + out.size};
	}

	std::vector<std::uint8_t> IpFrame(std::unique_ptr<IP_Payload> transport, bool toGuest, bool routerAlert = false)
	{
		auto ip = std::make_unique<IP_Packet>(std::move(transport));
		ip->timeToLive = 64;
		ip->identification = 77;
		ip->sourceIP = toGuest ? Router : Guest;
		ip->destinationIP = toGuest ? Guest : Router;
		// The option adds four bytes, so the header grows from 20 to 24 and both its length field
		// and its checksum have to take that into account.
		if (routerAlert)
			ip->options.push_back(std::make_unique<IPopRouterAlert>(0));
		return Frame(std::move(ip), ETHERTYPE_IPV4, toGuest);
	}

	std::unique_ptr<UDP::UDP_Packet> Udp(std::unique_ptr<Payload> data, std::uint16_t from, std::uint16_t to)
	{
		auto udp = std::make_unique<UDP::UDP_Packet>(std::move(data));
		udp->sourcePort = from;
		udp->destinationPort = to;
		return udp;
	}

	std::vector<std::vector<std::uint8_t>> FramesFromTheClasses()
	{
		std::vector<std::vector<std::uint8_t>> frames;

		// The sizes given here, six for hardware and four for protocol addresses, decide how much
		// room the copies below have. The packet is a reply (op 2) in which the router tells the
		// guest its MAC address.
		auto arp = std::make_unique<ARP::ARP_Packet>(6, 4);
		arp->hardwareType = 1;
		arp->protocolType = 0x0800;
		arp->op = 2;
		std::copy(RouterMac.begin(), RouterMac.end(), arp->SenderHardwareAddress().begin());
		std::copy(Router.begin(), Router.end(), arp->SenderProtocolAddress().begin());
		std::copy(GuestMac.begin(), GuestMac.end(), arp->TargetHardwareAddress().begin());
		std::copy(Guest.begin(), Guest.end(), arp->TargetProtocolAddress().begin());
		frames.push_back(Frame(std::move(arp), ETHERTYPE_ARP, true));

		// Five bytes give the UDP checksum an odd length to deal with. The frame after it carries
		// no data at all, so its datagram is just the 8-byte header.
		const std::uint8_t odd[] = {1, 2, 3, 4, 5};
		frames.push_back(IpFrame(Udp(std::make_unique<PayloadData>(odd, 5), 5000, 6000), false, true));
		frames.push_back(IpFrame(Udp(std::make_unique<PayloadData>(0), 5000, 6000), true));

		std::vector<std::uint8_t> echoData(56, 0x61);
		auto echo = std::make_unique<ICMP::ICMP_Packet>(std::make_unique<PayloadData>(echoData.data(), 56));
		echo->type = ICMP::ICMP_ECHO_REQUEST;
		// Bytes 0 and 1 hold the echo identifier and bytes 2 and 3 the sequence number, high byte
		// first, so these two lines set them to 1 and 9.
		echo->headerData[1] = 1;
		echo->headerData[3] = 9;
		frames.push_back(IpFrame(std::move(echo), false));

		for (bool withData : {false, true})
		{
			// With 20 bytes each of IPv4 and TCP header, 1460 bytes of data fill an IP packet of
			// exactly 1500, the Ethernet maximum.
			std::vector<std::uint8_t> data(withData ? 1460 : 0, 0x42);
			auto tcp = std::make_unique<TCP::TCP_Packet>(std::make_unique<PayloadData>(data.data(), static_cast<int>(data.size())));
			tcp->sourcePort = 50000;
			tcp->destinationPort = 80;
			tcp->sequenceNumber = 1000;
			tcp->windowSize = 8192;
			if (withData)
			{
				tcp->acknowledgementNumber = 1;
				tcp->SetACK(true);
				tcp->SetPSH(true);
			}
			else
			{
				tcp->SetSYN(true);
				// The four options take 4 + 1 + 3 + 10 = 18 bytes. A TCP header counts in units of
				// four bytes, so two bytes of padding have to bring them to 20.
				tcp->options.push_back(std::make_unique<TCP::TCPopMSS>(1460));
				tcp->options.push_back(std::make_unique<TCP::TCPopNOP>());
				tcp->options.push_back(std::make_unique<TCP::TCPopWS>(7));
				tcp->options.push_back(std::make_unique<TCP::TCPopTS>(12345, 0));
			}
			tcp->Length();
			frames.push_back(IpFrame(std::move(tcp), false));
		}

		auto offer = std::make_unique<DHCP_Packet>();
		offer->op = 2;
		offer->hardwareType = 1;
		offer->hardwareAddressLength = 6;
		offer->transactionID = 0x12345678;
		offer->yourIP = Guest;
		offer->serverIP = Router;
		std::copy(GuestMac.begin(), GuestMac.end(), offer->clientHardwareAddress);
		// This value marks the bytes after it as DHCP options; without it, a reader has no reason
		// to take them as such.
		offer->magicCookie = 0x63825363;
		offer->options.push_back(std::make_unique<DHCPopMSG>(DHCP_OFFER));
		offer->options.push_back(std::make_unique<DHCPopSubnet>(IP_Address{255, 255, 255, 0}));
		offer->options.push_back(std::make_unique<DHCPopRouter>(std::vector<IP_Address>{Router}));
		offer->options.push_back(std::make_unique<DHCPopDNS>(std::vector<IP_Address>{Router}));
		offer->options.push_back(std::make_unique<DHCPopDnsName>("OLVIX"));
		offer->options.push_back(std::make_unique<DHCPopIPLT>(86400));
		offer->options.push_back(std::make_unique<DHCPopSERVIP>(Router));
		// Readers stop at the end marker, so it has to stay behind the other options.
		offer->options.push_back(std::make_unique<DHCPopEND>());
		// A dissector picks the protocol by port. Sent from 67 to 68, the data is read as DHCP and
		// not as plain bytes, and port 53 does the same for the DNS reply below.
		frames.push_back(IpFrame(Udp(std::move(offer), 67, 68), true));

		auto reply = std::make_unique<DNS_Packet>();
		reply->id = 0x4242;
		reply->SetQR(true);
		reply->SetRD(true);
		reply->SetRA(true);
		reply->questions.emplace_back("www.example.test", DNS_TYPE_A, DNS_CLASS_IN);
		// A type A record holds one IPv4 address, so the data must be exactly four bytes.
		reply->answers.emplace_back("www.example.test", DNS_TYPE_A, DNS_CLASS_IN, std::vector<std::uint8_t>{192, 0, 2, 7}, 10800);
		frames.push_back(IpFrame(Udp(std::move(reply), 53, 40000), true));
		return frames;
	}

	TEST(PacketTsharkTest, FramesWrittenByTheClassesDissectCleanlyWithChecksumsChecked)
	{
		kvex::test::TempDir dir;
		const std::string path = dir.path() + "/frames.pcap";
		const std::vector<std::vector<std::uint8_t>> frames = FramesFromTheClasses();
		{
			// The inner block ends the writer's lifetime before tshark opens the file.
			kvex::test::GuestFrames::PcapWriter writer(path);
			ASSERT_TRUE(writer.IsOpen());
			for (const auto& frame : frames)
				ASSERT_TRUE(writer.Write(frame));
		}
		// The text searches below rely on these arguments: -V prints the full detail of each
		// packet, -n keeps names from being looked up, and the -o settings turn on the checksum
		// validation whose verdicts are searched for.
		const kvex::test::ProcessRun run = kvex::test::RunProcess({KVEX_TSHARK, "-n", "-r", path, "-V", "-o", "ip.check_checksum:TRUE",
			"-o", "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"});
		ASSERT_TRUE(run.started) << run.error;
		// The output goes into the message because tshark's own error text explains a failing exit
		// code best.
		ASSERT_TRUE(run.ExitedWith(0)) << run.output;
		EXPECT_EQ(run.output.find("Malformed"), std::string::npos) << run.output;
		EXPECT_EQ(run.output.find("Expert Info (Error"), std::string::npos) << run.output;
		EXPECT_EQ(run.output.find("Checksum Status: Bad"), std::string::npos) << run.output;
		// Every frame was dissected, and checksums were in fact verified.
		EXPECT_NE(run.output.find("Frame " + std::to_string(frames.size()) + ":"), std::string::npos) << run.output;
		// Searching for bad checksums alone would also succeed with validation off, since no
		// verdict would be printed. The IPv4 header and the transports word their verdict
		// differently, so each wording needs its own search.
		EXPECT_NE(run.output.find("Header checksum status: Good"), std::string::npos) << run.output;
		EXPECT_NE(run.output.find("[Checksum Status: Good]"), std::string::npos) << run.output;
	}
} // namespace
