/*
 * Tests how IPv4, UDP, ICMP and TCP packets are read, written and summed. Most tests parse bytes
 * from the GuestFrames builders, or build a packet object, and compare the written bytes with a
 * reference. Writing an IP packet also pads its options and fills in the header checksum and that
 * of the transport packet inside, so several checks look at a packet only after it has been
 * written. LogCapture shows which odd lengths and options are reported.
 */
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Options.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/packets/InternetChecksum.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetPacketTestUtil.h"
#include "NetTestAddresses.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace PacketReader;
using namespace PacketReader::IP;
using PacketReader::IP::ICMP::ICMP_Packet;
using PacketReader::IP::UDP::UDP_Packet;
using namespace PacketReader::IP::TCP;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::LogCapture;
using kvex::test::Written;
using kvex::test::NetTestAddresses::Guest;
using kvex::test::NetTestAddresses::Router;

namespace
{

	// Matches a part of the line, so that callers need not know what else is logged with the
	// message.
	std::size_t CountLines(const LogCapture& log, std::string_view text)
	{
		const std::vector<std::string> lines = log.lines();
		return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
			[&](const std::string& line) { return line.find(text) != std::string::npos; }));
	}

	// A UDP datagram from the guest to the router's port 53 in an IPv4 packet with fixed header
	// values. Without options the UDP header starts at byte 20 and the data at byte 28.
	GuestFrames::Bytes UdpInIp(std::span<const std::uint8_t> data, GuestFrames::Bytes options = {})
	{
		GuestFrames::Ipv4Header header;
		header.identification = 0x1234;
		header.flagsAndFragment = {0x40, 0x00};
		header.source = Guest;
		header.destination = Router;
		header.options = std::move(options);
		return GuestFrames::Ipv4Packet(header, GuestFrames::UdpDatagram(Guest, Router, 1024, 53, data));
	}

	TEST(IPPacketTest, ATotalLengthPastTheBytesIsCutToThemAndLoggedUnlessQuotedInICMP)
	{
		const std::uint8_t data[30] = {};
		GuestFrames::Bytes bytes = UdpInIp(data);
		// The packet has 20 + 8 + 30 = 58 bytes and its total length says so, but only 48 are
		// offered. The payload must then shrink to 28.
		const int available = static_cast<int>(bytes.size()) - 10;
		{
			LogCapture log;
			std::unique_ptr<IP_Packet> packet = IP_Packet::Parse(bytes.data(), available);
			ASSERT_TRUE(packet);
			EXPECT_EQ(CountLines(log, "DEV9: IP_Packet: Unexpected Length"), 1u);
			EXPECT_EQ(packet->GetPayload()->Length(), available - 20);
		}
		{
			LogCapture log;
			// An ICMP error may quote just the IP header and eight more bytes, here 20 + 8. The
			// last argument marks such a quote, where a short packet is expected and not logged.
			std::unique_ptr<IP_Packet> packet = IP_Packet::Parse(bytes.data(), 28, true);
			ASSERT_TRUE(packet);
			EXPECT_EQ(log.text(), "");
			EXPECT_EQ(packet->GetPayload()->Length(), 8);
		}
	}

	TEST(IPPacketTest, OptionsArePaddedToWholeWords)
	{
		auto udp = std::make_unique<UDP_Packet>(std::make_unique<PayloadData>(4));
		IP_Packet packet(std::move(udp));
		packet.options.push_back(std::make_unique<IPopNOP>());
		packet.options.push_back(std::make_unique<IPopNOP>());
		packet.options.push_back(std::make_unique<IPopRouterAlert>(0));
		// Options of 1 + 1 + 4 = 6 bytes are padded to 8, so the header has 28 bytes; the UDP
		// packet adds 8 + 4 = 12.
		EXPECT_EQ(packet.Length(), 28 + 12);
		EXPECT_EQ(packet.HeaderLength(), 28);
		const std::vector<std::uint8_t> written = Written(packet);
		// Version 4 in the high nibble, and seven words of four bytes in the low one.
		EXPECT_EQ(written[0], 0x47);
		const std::vector<std::uint8_t> options(written.begin() + 20, written.begin() + 28);
		EXPECT_EQ(options, (std::vector<std::uint8_t>{1, 1, 148, 4, 0, 0, 0, 0}));

		// The router alert alone fills one word, so no padding is needed and the header falls to
		// 24 bytes, or six words.
		packet.options.erase(packet.options.begin(), packet.options.begin() + 2);
		EXPECT_EQ(packet.Length(), 24 + 12);
		EXPECT_EQ(Written(packet)[0], 0x46);

		// Parsed back, the options are the same objects again.
		std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(written.data(), static_cast<int>(written.size()));
		ASSERT_TRUE(parsed);
		// The bytes were written before the erase, so both NOPs are still there. The two zero pad
		// bytes must not come back as options.
		ASSERT_EQ(parsed->options.size(), 3u);
		EXPECT_EQ(parsed->options[2]->Code(), IP_OPTION_ROUTER_ALERT);
		EXPECT_TRUE(parsed->HeaderChecksumIsValid());
	}

	TEST(IPPacketTest, APacketBuiltAroundAPayloadCarriesDefaultsAndAValidChecksum)
	{
		IP_Packet packet(std::make_unique<ICMP_Packet>(std::make_unique<PayloadData>(0)));
		EXPECT_EQ(packet.protocol, IP_PROTOCOL_ICMP);
		const std::vector<std::uint8_t> written = Written(packet);
		ASSERT_EQ(written.size(), 28u);
		EXPECT_EQ(written[0], 0x45);
		EXPECT_EQ(written[8], 0); // time to live
		// Summing a header together with its own checksum field gives 0 when the checksum is
		// right.
		EXPECT_EQ(InternetChecksum(written.data(), 20), 0);
		EXPECT_TRUE(packet.HeaderChecksumIsValid());
	}

	TEST(IPPacketTest, TheHeaderChecksumIsValidAsWrittenAndInvalidAfterAnyHeaderByteChanges)
	{
		const std::uint8_t data[12] = {1, 2, 3};
		// One round has a plain 20-byte header and the other a router alert, so that option bytes
		// are shown to be covered as well.
		for (const GuestFrames::Bytes& options : {GuestFrames::Bytes{}, GuestFrames::Bytes{148, 4, 0, 0}})
		{
			const GuestFrames::Bytes source = UdpInIp(data, options);
			std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(source.data(), static_cast<int>(source.size()));
			ASSERT_TRUE(parsed);
			std::vector<std::uint8_t> written = Written(*parsed);
			ASSERT_EQ(written, source);
			std::unique_ptr<IP_Packet> reread = IP_Packet::Parse(written.data(), static_cast<int>(written.size()));
			ASSERT_TRUE(reread);
			EXPECT_TRUE(reread->HeaderChecksumIsValid());

			// Ten bytes of Ethernet padding behind the packet, so that a longer total length
			// shows too. The version nibble of byte 0 is never read, so only its length nibble
			// is changed.
			const int headerLength = reread->HeaderLength();
			for (int i = 0; i < headerLength; i++)
			{
				std::vector<std::uint8_t> changed = written;
				changed.resize(changed.size() + 10, 0);
				// Changing a single byte always changes the ones' complement sum, since the
				// difference can never be a multiple of 0xFFFF. For byte 0 the flip turns 0x45
				// into 0x44 and 0x46 into 0x47.
				changed[static_cast<std::size_t>(i)] ^= i == 0 ? 0x01 : 0x5A;
				std::unique_ptr<IP_Packet> damaged = IP_Packet::Parse(changed.data(), static_cast<int>(changed.size()));
				// A damaged length may also make the parser refuse the packet, which is accepted
				// as well.
				if (damaged)
				{
					EXPECT_FALSE(damaged->HeaderChecksumIsValid()) << "header byte " << i;
				}
			}
		}
	}

	TEST(IPPacketTest, SerializingRefreshesTheTransportChecksum)
	{
		const std::uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
		GuestFrames::Bytes bytes = UdpInIp(data);
		// The UDP checksum lies at bytes 6 and 7 of the UDP header, behind the 20-byte IP header.
		// Both bytes are spoiled, while the IP header and its checksum stay right.
		bytes[20 + 6] ^= 0xFF;
		bytes[20 + 7] ^= 0x0F;
		std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(parsed);
		const std::span<const std::uint8_t> transport = kvex::test::ViewBytes(parsed->GetPayload());
		std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(transport.data(), static_cast<int>(transport.size()));
		ASSERT_TRUE(udp);
		EXPECT_FALSE(udp->ChecksumIsValid(parsed->sourceIP, parsed->destinationIP));

		// The datagram moves into the new packet, so from here on it is reached through
		// GetPayload().
		std::unique_ptr<IP_Packet> rebuilt = kvex::test::Rewrap(*parsed, std::move(udp));
		const std::vector<std::uint8_t> written = Written(*rebuilt);
		EXPECT_EQ(written, UdpInIp(data));
		auto* sent = static_cast<UDP_Packet*>(rebuilt->GetPayload());
		EXPECT_TRUE(sent->ChecksumIsValid(rebuilt->sourceIP, rebuilt->destinationIP));
		// The addresses are part of the sum, so the same datagram fails for another destination.
		EXPECT_FALSE(sent->ChecksumIsValid(rebuilt->sourceIP, IP_Address{192, 0, 2, 2}));
	}

	TEST(UDPPacketTest, ALengthFieldPastTheBytesIsCutToThemAndLoggedOnce)
	{
		std::vector<std::uint8_t> bytes(60, 0);
		// The low byte of the length field at offset 4: the datagram claims 100 bytes where 60 are
		// given, leaving 60 - 8 = 52 for the payload.
		bytes[5] = 100;
		LogCapture log;
		std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(bytes.data(), 60);
		ASSERT_TRUE(udp);
		EXPECT_EQ(CountLines(log, "DEV9: UDP_Packet: Unexpected Length"), 1u);
		EXPECT_EQ(udp->GetPayload()->Length(), 52);
	}

	TEST(UDPPacketTest, TheChecksumCoversThePseudoHeaderTheDatagramAndOnePadByte)
	{
		const std::uint8_t data[5] = {1, 2, 3, 4, 5};
		UDP_Packet udp(std::make_unique<PayloadData>(data, 5));
		udp.sourcePort = 68;
		udp.destinationPort = 67;
		// Eight header bytes and five of data make an odd length, which is what calls for the pad
		// byte.
		EXPECT_EQ(udp.Length(), 13);
		udp.ComputeChecksum(Guest, Router);

		// The pseudo-header: source, destination, a zero byte, protocol 17 and the UDP length 13.
		std::vector<std::uint8_t> expected = {192, 0, 2, 100, 192, 0, 2, 1, 0, 17, 0, 13};
		const std::vector<std::uint8_t> datagram = Written(udp);
		expected.insert(expected.end(), datagram.begin(), datagram.end());
		// The pad byte completes the last 16-bit word for the sum only; it is not part of the
		// written datagram, nor of its length.
		expected.push_back(0);
		ASSERT_EQ(expected.size(), 12u + 13 + 1);
		EXPECT_EQ(GuestFrames::ReferenceChecksum(expected), 0);
		EXPECT_EQ(datagram, GuestFrames::UdpDatagram(Guest, Router, 68, 67, data));
		EXPECT_TRUE(udp.ChecksumIsValid(Guest, Router));
	}

	TEST(ICMPPacketTest, AnEchoKeepsItsIdentifierAndSequenceAndSumsTheMessageAlone)
	{
		std::vector<std::uint8_t> data(56);
		for (std::size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<std::uint8_t>(i);
		ICMP_Packet echo(std::make_unique<PayloadData>(data.data(), 56));
		echo.type = ICMP::ICMP_ECHO_REQUEST;
		const std::uint8_t identifierAndSequence[4] = {0x12, 0x34, 0x00, 0x07};
		std::copy(std::begin(identifierAndSequence), std::end(identifierAndSequence), echo.headerData);
		// ICMP has no pseudo-header, so empty addresses must give the same checksum as real ones.
		echo.ComputeChecksum({}, {});
		const std::vector<std::uint8_t> written = Written(echo);
		EXPECT_EQ(written, GuestFrames::IcmpMessage(8, 0, {0x12, 0x34, 0x00, 0x07}, data));
		EXPECT_TRUE(echo.ChecksumIsValid(Guest, Router));
		EXPECT_TRUE(echo.ChecksumIsValid({}, {}));
	}

	// The options of a typical SYN: 4 bytes of segment size, a NOP, 3 of window scale, two NOPs
	// and 10 of timestamps. That makes 20, a whole number of words, so writing adds no padding.
	GuestFrames::Bytes SynOptions()
	{
		GuestFrames::Bytes options = GuestFrames::TcpMss(1460);
		options.push_back(1);
		const GuestFrames::Bytes ws = GuestFrames::TcpWindowScale(7);
		options.insert(options.end(), ws.begin(), ws.end());
		options.push_back(1);
		options.push_back(1);
		const GuestFrames::Bytes ts = GuestFrames::TcpTimestamps(0x01020304, 0);
		options.insert(options.end(), ts.begin(), ts.end());
		return options;
	}

	TEST(TCPPacketTest, ASynWithSixOptionsReadsAndWritesItsFortyHeaderBytes)
	{
		GuestFrames::TcpHeader header;
		header.sourcePort = 49152;
		header.destinationPort = 80;
		header.sequence = 0xDEADBEEF;
		header.flags = TCP_FLAG_SYN;
		header.window = 64240;
		header.options = SynOptions();
		ASSERT_EQ(header.options.size(), 20u);
		const GuestFrames::Bytes bytes = GuestFrames::TcpSegment(Guest, Router, header, {});
		std::unique_ptr<TCP_Packet> tcp = TCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(tcp);
		EXPECT_EQ(tcp->HeaderLength(), 40);
		ASSERT_EQ(tcp->options.size(), 6u);
		const std::uint8_t codes[] = {2, 1, 3, 1, 1, 8};
		for (std::size_t i = 0; i < 6; i++)
			EXPECT_EQ(tcp->options[i]->Code(), codes[i]);
		// These casts go by position and hold only while SynOptions keeps the order checked above.
		EXPECT_EQ(static_cast<TCPopMSS*>(tcp->options[0].get())->maxSegmentSize, 1460);
		EXPECT_EQ(static_cast<TCPopWS*>(tcp->options[2].get())->windowScale, 7);
		EXPECT_EQ(static_cast<TCPopTS*>(tcp->options[5].get())->senderTimeStamp, 0x01020304u);
		EXPECT_TRUE(tcp->ChecksumIsValid(Guest, Router));
		EXPECT_EQ(Written(*tcp), bytes);
	}

	TEST(TCPPacketTest, MSSAndWindowScaleGiveHeaderLength28WithOnePadByte)
	{
		TCP_Packet tcp(std::make_unique<PayloadData>(0));
		tcp.options.push_back(std::make_unique<TCPopMSS>(1460));
		tcp.options.push_back(std::make_unique<TCPopWS>(2));
		// 20 + 4 + 3 = 27 bytes, rounded up to 28. That is seven words, written as 0x70 because
		// the count sits in the high nibble.
		EXPECT_EQ(tcp.Length(), 28);
		EXPECT_EQ(tcp.DataOffsetByte(), 0x70);
		const std::vector<std::uint8_t> written = Written(tcp);
		ASSERT_EQ(written.size(), 28u);
		EXPECT_EQ(written[12], 0x70);
		// Byte 26 is the shift count that ends the window scale option, and byte 27 is the
		// padding.
		EXPECT_EQ(written[26], 2);
		EXPECT_EQ(written[27], 0);
	}

	TEST(TCPPacketTest, AnUnknownOptionIsLoggedAndWrittenBackUnchanged)
	{
		GuestFrames::TcpHeader header;
		// Kind 30 with length 4, which counts the kind and length bytes too, followed by two data
		// bytes. They must survive even though the parser does not know the kind.
		header.options = {30, 4, 0xAB, 0xCD};
		const GuestFrames::Bytes bytes = GuestFrames::TcpSegment(Guest, Router, header, {});
		LogCapture log;
		std::unique_ptr<TCP_Packet> tcp = TCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(tcp);
		EXPECT_TRUE(log.contains("Got Unknown TCP Option 30 with len 4"));
		ASSERT_EQ(tcp->options.size(), 1u);
		EXPECT_EQ(tcp->options[0]->Length(), 4);
		EXPECT_EQ(Written(*tcp), bytes);
	}

	TEST(TCPPacketTest, FlagsSetOneBitAtATimeAndLengthKeepsOnlyNSOfTheOffsetByte)
	{
		TCP_Packet tcp(std::make_unique<PayloadData>(0));
		tcp.SetSYN(true);
		tcp.SetACK(true);
		// SYN is 0x02 and ACK is 0x10, so clearing one must leave the other set.
		EXPECT_EQ(tcp.flags, 0x12);
		tcp.SetSYN(false);
		EXPECT_EQ(tcp.flags, 0x10);
		EXPECT_TRUE(tcp.GetACK());
		EXPECT_FALSE(tcp.GetSYN());

		GuestFrames::TcpHeader header;
		header.ns = true;
		GuestFrames::Bytes bytes = GuestFrames::TcpSegment(Guest, Router, header, {});
		// Sets the three bits between the header length and NS, which turns 0x51 into 0x5F.
		bytes[12] |= 0x0E;
		std::unique_ptr<TCP_Packet> parsed = TCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(parsed);
		// The order of these three checks matters: the byte reads as received until Length() works
		// it out anew, keeping NS and clearing the other three low bits.
		EXPECT_EQ(parsed->DataOffsetByte(), 0x5F);
		EXPECT_EQ(parsed->Length(), 20);
		EXPECT_EQ(parsed->DataOffsetByte(), 0x51);
	}
} // namespace
