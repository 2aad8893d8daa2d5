// Frames built as plain bytes go through the packet classes and come back byte for byte, and every
// class writes exactly the bytes its Length announces.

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
#include "NetPacketTestUtil.h"
#include "NetTestAddresses.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace PacketReader;
using namespace PacketReader::IP;
using PacketReader::IP::ICMP::ICMP_Packet;
using PacketReader::IP::UDP::UDP_Packet;
using namespace PacketReader::IP::TCP;
using namespace PacketReader::IP::UDP::DHCP;
using namespace PacketReader::IP::UDP::DNS;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FrameOf;
using kvex::test::ViewBytes;
using kvex::test::NetTestAddresses::Guest;
using kvex::test::NetTestAddresses::GuestMac;
using kvex::test::NetTestAddresses::Router;
using kvex::test::NetTestAddresses::RouterMac;

namespace
{

	// A UDP datagram's data parsed as the message its port says, when it is one.
	std::unique_ptr<Payload> ParseUdpData(const UDP_Packet& udp, std::span<const std::uint8_t> data)
	{
		const int length = static_cast<int>(data.size());
		// Either port is enough, so a client's request (68 to 67) and a server's answer (67 to 68)
		// both take the DHCP path. The test comes before the DNS one, so a datagram between 67 and
		// 53 counts as DHCP.
		if (udp.sourcePort == 67 || udp.destinationPort == 67)
			return DHCP_Packet::Parse(data.data(), length);
		if (udp.sourcePort == 53 || udp.destinationPort == 53)
			return DNS_Packet::Parse(data.data(), length);
		// Data of other ports stays opaque. An empty datagram still gives a payload object, so a
		// null result tells the caller that a message parser refused the bytes.
		return std::make_unique<PayloadData>(data.data(), length);
	}

	// Every layer of an IPv4 frame read through the classes and built again from the objects.
	std::vector<std::uint8_t> ThroughTheClasses(const GuestFrames::Bytes& bytes, std::size_t dhcpSize = 0)
	{
		const NetFrameBuffer frame = FrameOf(bytes);
		std::unique_ptr<EthFrame> eth = EthFrame::Parse(frame);
		// Each failure in this function ends in an empty vector. The tests compare the result with
		// a frame that is not empty, so a refused layer shows up as a mismatch and needs no
		// separate error path.
		if (!eth || eth->etherType != ETHERTYPE_IPV4)
			return {};
		const std::span<const std::uint8_t> ipBytes = ViewBytes(eth->GetPayload());
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(ipBytes.data(), static_cast<int>(ipBytes.size()));
		// The checksum is verified on the header as it arrived. Once the frame has been rebuilt, a
		// wrong value in the input could no longer be told from one made while writing.
		if (!ip || !ip->HeaderChecksumIsValid())
			return {};
		const std::span<const std::uint8_t> transport = ViewBytes(ip->GetPayload());
		const int transportLength = static_cast<int>(transport.size());
		std::unique_ptr<IP_Payload> payload;
		// A protocol without a case leaves the payload null, and the check after the switch turns
		// that into the empty result.
		switch (ip->protocol)
		{
			case IP_PROTOCOL_ICMP:
				payload = ICMP_Packet::Parse(transport.data(), transportLength);
				break;
			case IP_PROTOCOL_TCP:
				payload = TCP_Packet::Parse(transport.data(), transportLength);
				break;
			case IP_PROTOCOL_UDP:
			{
				std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(transport.data(), transportLength);
				// UDP is verified here, inside its case, because the datagram that leaves the
				// switch is a new object and no longer the one that carried the received checksum.
				if (!udp || !udp->ChecksumIsValid(ip->sourceIP, ip->destinationIP))
					return {};
				std::unique_ptr<Payload> message = ParseUdpData(*udp, ViewBytes(udp->GetPayload()));
				if (!message)
					return {};
				// 28 is the 20-byte IPv4 header plus the 8-byte UDP header, since maxLength counts
				// the whole IP packet: a 548-byte message gives 576. With a dhcpSize of 0 the
				// parsed message keeps the maxLength it has.
				if (auto* dhcp = dynamic_cast<DHCP_Packet*>(message.get()); dhcp && dhcpSize)
					dhcp->maxLength = static_cast<int>(dhcpSize) + 28;
				// The new datagram wraps the message object instead of the received data, so the
				// DHCP or DNS class has to produce the bytes again. Only the ports are carried
				// over; length and checksum must come out right by themselves for the frames to
				// match.
				auto rebuilt = std::make_unique<UDP_Packet>(std::move(message));
				rebuilt->sourcePort = udp->sourcePort;
				rebuilt->destinationPort = udp->destinationPort;
				payload = std::move(rebuilt);
				break;
			}
		}
		// ICMP and TCP payloads are still the parsed objects, so their checksums can be verified
		// at this point. UDP is left out because its case has already done it.
		if (!payload || (ip->protocol != IP_PROTOCOL_UDP && !payload->ChecksumIsValid(ip->sourceIP, ip->destinationIP)))
			return {};
		EthFrame out(kvex::test::Rewrap(*ip, std::move(payload)));
		// The outer frame is a new object, so both addresses and the EtherType have to be copied
		// from the parsed one before it is written.
		out.destinationMAC = eth->destinationMAC;
		out.sourceMAC = eth->sourceMAC;
		out.etherType = eth->etherType;
		NetFrameBuffer written{};
		if (!out.WriteTo(written))
			return {};
		return {written.bytes, written.bytes + written.size};
	}

	GuestFrames::Bytes IpFrame(std::uint8_t protocol, const GuestFrames::Bytes& transport)
	{
		GuestFrames::Ipv4Header ip;
		ip.protocol = protocol;
		ip.identification = 0x4242;
		// 0x40 in the upper byte is the Don't Fragment bit, with a fragment offset of zero.
		// Together with the identification it gives the comparison header fields that are not
		// zero, so a class that drops them is noticed.
		ip.flagsAndFragment = {0x40, 0};
		ip.source = Guest;
		ip.destination = Router;
		return GuestFrames::Ethernet(RouterMac, GuestMac, GuestFrames::EtherTypeIpv4, GuestFrames::Ipv4Packet(ip, transport));
	}

	TEST(PacketRoundTripTest, GuestFramesComeBackByteForByte)
	{
		GuestFrames::TcpHeader syn;
		syn.sourcePort = 50000;
		syn.destinationPort = 80;
		syn.sequence = 1000;
		syn.flags = TCP_FLAG_SYN;
		syn.window = 8192;
		syn.options = GuestFrames::TcpTimestamps(12345, 0);

		// The 56 bytes run from 0x10 to 0x47 without a repeat, so a lost, moved or swapped byte
		// changes the comparison.
		std::vector<std::uint8_t> echoData(56);
		for (std::size_t i = 0; i < echoData.size(); i++)
			echoData[i] = static_cast<std::uint8_t>(0x10 + i);
		// One byte makes the UDP length odd (8 + 1 = 9), the case where the checksum has to treat
		// the data as if a zero byte followed.
		const std::uint8_t one[] = {0x7F};

		struct Case
		{
			const char* name;
			GuestFrames::Bytes frame;
		};
		const Case cases[] = {
			{"SYN with time stamps", IpFrame(GuestFrames::ProtocolTcp, GuestFrames::TcpSegment(Guest, Router, syn, {}))},
			{"UDP with no data", GuestFrames::UdpFrame(RouterMac, GuestMac, Guest, Router, 5000, 6000, {})},
			{"UDP with one byte", GuestFrames::UdpFrame(RouterMac, GuestMac, Guest, Router, 5000, 6000, one)},
			{"ICMP echo", IpFrame(GuestFrames::ProtocolIcmp, GuestFrames::IcmpMessage(8, 0, {0, 1, 0, 2}, echoData))},
		};
		for (const Case& c : cases)
			EXPECT_EQ(ThroughTheClasses(c.frame), c.frame) << c.name;
	}

	TEST(PacketRoundTripTest, ADhcpRequestWithARequestListAndAClientIdComesBackByteForByte)
	{
		GuestFrames::DhcpMessage request;
		request.transactionId = 0xCAFEF00D;
		request.seconds = 3;
		request.flags = 0x8000;
		request.clientHardwareAddress = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
		// The order is part of the test, because the frames are compared as bytes: options read
		// into objects must be written back in the same sequence. Option 61 holds a leading type
		// byte of 1 and then the same six bytes as the client hardware address, and 255 closes the
		// list.
		request.options = {{53, {3}}, {61, {1, 0x00, 0x04, 0x1F, 0x82, 0x30, 0x31}}, {50, {192, 0, 2, 100}},
			{54, {192, 0, 2, 1}}, {55, {1, 3, 6, 15, 28, 51}}, {12, {'p', 's', '2'}}, {255, {}}};
		const GuestFrames::Bytes dhcp = GuestFrames::DhcpBytes(request, 548);
		const GuestFrames::Bytes frame = GuestFrames::UdpFrame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, GuestMac,
			{0, 0, 0, 0}, {255, 255, 255, 255}, 68, 67, dhcp);
		// The message's size goes along with the frame so that the rebuilt message gets a limit of
		// exactly the length that the request was built with.
		EXPECT_EQ(ThroughTheClasses(frame, dhcp.size()), frame);
	}

	TEST(PacketRoundTripTest, ADnsReplyWithACompressedNameComesBackUncompressed)
	{
		GuestFrames::DnsMessage reply;
		reply.id = 0xBEEF;
		// 0x81 sets the response bit and recursion desired, and the 0x80 below sets recursion
		// available, so flags in both bytes have to survive.
		reply.flags1 = 0x81;
		reply.flags2 = 0x80;
		reply.questions.push_back({"www.example.test", 1, 1});
		// The first answer repeats the question's whole name, while the second shares only the
		// tail "example.test" with it, which offers compression both a full name and a suffix to
		// point back to.
		reply.answers.push_back({"www.example.test", 1, 1, 10800, {192, 0, 2, 7}});
		reply.answers.push_back({"mail.example.test", 1, 1, 60, {192, 0, 2, 8}});
		const GuestFrames::Bytes compressed = GuestFrames::DnsBytes(reply, true);
		const GuestFrames::Bytes plain = GuestFrames::DnsBytes(reply, false);
		// If the builder had nothing to compress, both forms would be equal and the comparison
		// below would prove nothing about expanding names.
		ASSERT_LT(compressed.size(), plain.size());

		const GuestFrames::Bytes in = GuestFrames::UdpFrame(GuestMac, RouterMac, Router, Guest, 53, 40000, compressed);
		const GuestFrames::Bytes expected = GuestFrames::UdpFrame(GuestMac, RouterMac, Router, Guest, 53, 40000, plain);
		EXPECT_EQ(ThroughTheClasses(in), expected);
	}

	// Random packets of every class, written between guard bytes.
	class RandomPackets
	{
	public:
		// All draws share one generator, so a packet depends on the seed and on everything drawn
		// before it. Adding, removing or reordering draws changes what a given seed produces.
		explicit RandomPackets(std::uint32_t seed)
			: m_rng(seed)
		{
		}

		// Both ends are included, so Number(0, 1) is a coin toss. The standard fixes the output of
		// mt19937 but not that of the distribution, so a seed may give other packets with another
		// standard library.
		int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
		std::uint8_t Byte() { return static_cast<std::uint8_t>(Number(0, 255)); }
		std::vector<std::uint8_t> BytesOf(int count)
		{
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
			for (std::uint8_t& b : bytes)
				b = Byte();
			return bytes;
		}
		IP_Address Address() { return {Byte(), Byte(), Byte(), Byte()}; }
		std::string Name()
		{
			// No parts at all gives the empty name, the DNS root. Labels stay at 20 letters or
			// fewer, well under the 63 that DNS allows, and four of them with double dots make at
			// most 86 characters.
			std::string name;
			const int parts = Number(0, 4);
			for (int i = 0; i < parts; i++)
			{
				// About one separator in six is a double dot, which puts an empty label in the
				// middle of a name.
				if (i)
					name += Number(0, 5) ? "." : "..";
				name += std::string(static_cast<std::size_t>(Number(1, 20)), static_cast<char>('a' + Number(0, 25)));
			}
			return name;
		}

		std::unique_ptr<Payload> Data() { auto bytes = BytesOf(Number(0, 40)); return std::make_unique<PayloadData>(bytes.data(), static_cast<int>(bytes.size())); }

		std::unique_ptr<TCP_Packet> Tcp()
		{
			auto tcp = std::make_unique<TCP_Packet>(Data());
			tcp->sourcePort = static_cast<std::uint16_t>(Number(0, 65535));
			tcp->sequenceNumber = static_cast<std::uint32_t>(m_rng());
			tcp->flags = Byte();
			for (int i = Number(0, 5); i > 0; i--)
			{
				switch (Number(0, 4))
				{
					case 0: tcp->options.push_back(std::make_unique<TCPopNOP>()); break;
					case 1: tcp->options.push_back(std::make_unique<TCPopMSS>(1460)); break;
					case 2: tcp->options.push_back(std::make_unique<TCPopWS>(Byte())); break;
					case 3: tcp->options.push_back(std::make_unique<TCPopTS>(1, 2)); break;
					default:
					{
						// The second byte is the option's length, which counts the kind and length
						// bytes too, so resizing to raw[1] makes the two agree: 2 means no data, 6
						// means four bytes of 0x33. Kinds start at 9 to stay clear of those the
						// cases above write (1, 2, 3 and 8).
						std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(Number(9, 250)), static_cast<std::uint8_t>(Number(2, 6))};
						raw.resize(raw[1], 0x33);
						tcp->options.push_back(std::make_unique<IPopUnk>(raw.data(), 0));
					}
				}
			}
			return tcp;
		}

		std::unique_ptr<IP_Payload> Transport()
		{
			switch (Number(0, 2))
			{
				case 0:
				{
					auto icmp = std::make_unique<ICMP_Packet>(Data());
					icmp->type = Byte();
					return icmp;
				}
				case 1:
				{
					auto udp = std::make_unique<UDP_Packet>(Data());
					udp->destinationPort = static_cast<std::uint16_t>(Number(0, 65535));
					return udp;
				}
				default:
					return Tcp();
			}
		}

		std::unique_ptr<IP_Packet> Ip()
		{
			auto ip = std::make_unique<IP_Packet>(Transport());
			ip->sourceIP = Address();
			ip->destinationIP = Address();
			ip->timeToLive = Byte();
			// Mixing 1-byte and 4-byte options makes header sizes that need padding to a multiple
			// of four: one of each is 5 bytes and takes 8. Four router alerts are 16 bytes, within
			// the 40 that an IPv4 header can hold.
			for (int i = Number(0, 4); i > 0; i--)
			{
				if (Number(0, 1))
					ip->options.push_back(std::make_unique<IPopNOP>());
				else
					ip->options.push_back(std::make_unique<IPopRouterAlert>(0));
			}
			return ip;
		}

		std::unique_ptr<DHCP_Packet> Dhcp()
		{
			auto dhcp = std::make_unique<DHCP_Packet>();
			dhcp->transactionID = static_cast<std::uint32_t>(m_rng());
			// Half of the messages get the usual 576. The others get a limit from 0 to 1600, which
			// may be smaller than the fixed part of the message or larger than the options need.
			dhcp->maxLength = Number(0, 1) ? 576 : Number(0, 1600);
			for (int i = Number(0, 12); i > 0; i--)
			{
				switch (Number(0, 6))
				{
					case 0: dhcp->options.push_back(std::make_unique<DHCPopMSG>(Byte())); break;
					case 1: dhcp->options.push_back(std::make_unique<DHCPopSubnet>(Address())); break;
					// Up to 70 addresses are 280 bytes, more than the 255 that an option's
					// one-byte length can express. The name in the next case reaches 300
					// characters for the same reason.
					case 2: dhcp->options.push_back(std::make_unique<DHCPopDNS>(std::vector<IP_Address>(static_cast<std::size_t>(Number(0, 70)), Address()))); break;
					case 3: dhcp->options.push_back(std::make_unique<DHCPopDnsName>(std::string(static_cast<std::size_t>(Number(0, 300)), 'd'))); break;
					case 4: dhcp->options.push_back(std::make_unique<DHCPopIPLT>(static_cast<std::uint32_t>(m_rng()))); break;
					case 5: dhcp->options.push_back(std::make_unique<DHCPopNOP>()); break;
					// The end marker is drawn like the other options, so it may be missing, come
					// twice or stand before further options.
					default: dhcp->options.push_back(std::make_unique<DHCPopEND>()); break;
				}
			}
			return dhcp;
		}

		std::unique_ptr<DNS_Packet> Dns()
		{
			auto dns = std::make_unique<DNS_Packet>();
			dns->id = static_cast<std::uint16_t>(Number(0, 65535));
			for (int i = Number(0, 3); i > 0; i--)
				dns->questions.emplace_back(Name(), 1, 1);
			// The list holds pointers so that the loop fills the packet's own three sections and
			// not copies of them.
			for (std::vector<DNS_ResponseEntry>* section : {&dns->answers, &dns->authorities, &dns->additional})
			{
				for (int i = Number(0, 2); i > 0; i--)
					section->emplace_back(Name(), 1, 1, BytesOf(Number(0, 16)), 10800);
			}
			return dns;
		}

		std::unique_ptr<ARP::ARP_Packet> Arp()
		{
			// The address sizes run from 0 to 16 instead of staying at Ethernet's 6 and IPv4's 4,
			// so offsets have to be worked out from the sizes in the packet.
			auto arp = std::make_unique<ARP::ARP_Packet>(static_cast<std::uint8_t>(Number(0, 16)), static_cast<std::uint8_t>(Number(0, 16)));
			arp->op = static_cast<std::uint16_t>(Number(1, 2));
			for (std::uint8_t& b : arp->SenderHardwareAddress())
				b = Byte();
			return arp;
		}

	private:
		std::mt19937 m_rng;
	};

	constexpr int Guard = 16;
	constexpr std::uint8_t GuardByte = 0xA5;

	// Serializes the payload at an offset inside guard bytes; returns what it wrote.
	std::vector<std::uint8_t> WriteGuarded(Payload& payload, const std::string& what)
	{
		const int length = payload.Length();
		std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length + 2 * Guard), GuardByte);
		// Starting past zero shows whether a class honours the offset. For a 20-byte payload the
		// buffer has 52 bytes, and the offset must move from 16 to 36.
		int offset = Guard;
		payload.Serialize(buffer.data(), &offset);
		EXPECT_EQ(offset, Guard + length) << what;
		for (int i = 0; i < Guard; i++)
		{
			EXPECT_EQ(buffer[static_cast<std::size_t>(i)], GuardByte) << what << ", guard before at " << i;
			EXPECT_EQ(buffer[static_cast<std::size_t>(Guard + length + i)], GuardByte) << what << ", guard after at " << i;
		}
		return {buffer.begin() + Guard, buffer.begin() + Guard + length};
	}

	TEST(PacketRoundTripTest, SerializeWritesExactlyLengthBytesForRandomPacketsOfEveryClass)
	{
		for (std::uint32_t seed = 1; seed <= 200; seed++)
		{
			RandomPackets random(seed);
			const std::string where = "seed " + std::to_string(seed);
			std::vector<std::pair<std::string, std::unique_ptr<Payload>>> packets;
			packets.emplace_back("ARP", random.Arp());
			packets.emplace_back("IPv4", random.Ip());
			packets.emplace_back("DHCP", random.Dhcp());
			packets.emplace_back("DNS", random.Dns());
			for (auto& [name, packet] : packets)
			{
				const std::vector<std::uint8_t> written = WriteGuarded(*packet, where + ", " + name);
				// The copy is taken after the original was written and goes through the same
				// guarded write, so each field that reaches the wire must have been copied as
				// well.
				std::unique_ptr<Payload> copy = packet->Copy();
				EXPECT_EQ(WriteGuarded(*copy, where + ", copy of " + name), written);
			}
			// Transports on their own, after Length.
			std::unique_ptr<IP_Payload> transport = random.Transport();
			const int length = transport->Length();
			std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length + 2 * Guard), GuardByte);
			int offset = Guard;
			transport->Serialize(buffer.data(), &offset);
			EXPECT_EQ(offset, Guard + length) << where;
			EXPECT_EQ(buffer.front(), GuardByte) << where;
			EXPECT_EQ(buffer.back(), GuardByte) << where;
		}
	}

	TEST(PacketRoundTripTest, RandomPacketsWrittenReadBackTheSame)
	{
		for (std::uint32_t seed = 1; seed <= 200; seed++)
		{
			RandomPackets random(seed);
			// The IP packet is the first draw here, while the test above draws an ARP packet
			// before it, so the same seed stands for different packets in the two tests.
			std::unique_ptr<IP_Packet> ip = random.Ip();
			const std::vector<std::uint8_t> written = kvex::test::Written(*ip);
			std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(written.data(), static_cast<int>(written.size()));
			// The lines below use the parsed packet, so a refused one has to end the test here,
			// while the EXPECT checks let the remaining seeds run.
			ASSERT_TRUE(parsed) << "seed " << seed;
			EXPECT_TRUE(parsed->HeaderChecksumIsValid()) << "seed " << seed;
			EXPECT_EQ(kvex::test::Written(*parsed), written) << "seed " << seed;

			std::unique_ptr<DNS_Packet> dns = random.Dns();
			const std::vector<std::uint8_t> dnsBytes = kvex::test::Written(*dns);
			std::unique_ptr<DNS_Packet> dnsParsed = DNS_Packet::Parse(dnsBytes.data(), static_cast<int>(dnsBytes.size()));
			ASSERT_TRUE(dnsParsed) << "seed " << seed;
			// Two writings are compared, not the names, so a name with an empty label only has to
			// settle on one form: what was written first must read back and give the same bytes.
			EXPECT_EQ(kvex::test::Written(*dnsParsed), dnsBytes) << "seed " << seed;
		}
	}
} // namespace
