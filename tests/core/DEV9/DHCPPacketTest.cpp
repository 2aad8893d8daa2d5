/*
 * Feeds DHCP messages built as guest bytes through the parser, and hand-made replies through the
 * writer, then checks option lists, sizes and logged text. The helpers form one path: Discover
 * fills a message, DhcpBytes turns it into bytes, Parse returns an owned packet and Codes reduces
 * its options to their codes in order. Later tests go the other way, from option objects to
 * written bytes. A LogCapture has to exist before the call whose messages it checks.
 */
#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetPacketTestUtil.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP::DHCP;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::LogCapture;
using kvex::test::Written;

namespace
{
	// No message type is set here, so each caller passes option 53 itself; two of them pass type 3
	// instead of 1.
	GuestFrames::DhcpMessage Discover(std::vector<GuestFrames::DhcpOption> options)
	{
		GuestFrames::DhcpMessage message;
		message.transactionId = 0x3903F326;
		message.clientHardwareAddress = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
		message.options = std::move(options);
		return message;
	}

	std::unique_ptr<DHCP_Packet> Parse(const GuestFrames::Bytes& bytes)
	{
		return DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	}

	std::vector<std::uint8_t> Codes(const DHCP_Packet& packet)
	{
		std::vector<std::uint8_t> codes;
		for (const auto& option : packet.options)
			codes.push_back(option->Code());
		return codes;
	}

	TEST(DHCPPacketTest, OptionsEndingWithEndParseToTheListAndAFinalEnd)
	{
		// The size of 300 leaves zero bytes after END. Parsing stops at END, so they add no
		// further code 0 entries to the list.
		const GuestFrames::Bytes bytes = GuestFrames::DhcpBytes(
			Discover({{53, {1}}, {0, {}}, {55, {1, 3, 6, 15}}, {57, {0x02, 0x40}}, {255, {}}}), 300);
		LogCapture log;
		std::unique_ptr<DHCP_Packet> packet = Parse(bytes);
		ASSERT_TRUE(packet);
		EXPECT_EQ(log.text(), "");
		EXPECT_EQ(Codes(*packet), (std::vector<std::uint8_t>{53, 0, 55, 57, 255}));
		// The pad option has an entry of its own at index 1, which puts option 55 at index 2 and
		// option 57 at index 3. The bytes 0x02 0x40 of option 57 are big-endian: 2 × 256 + 64 =
		// 576.
		EXPECT_EQ(static_cast<DHCPopMSG*>(packet->options[0].get())->value, DHCP_DISCOVER);
		EXPECT_EQ(static_cast<DHCPopREQLIST*>(packet->options[2].get())->Value(), std::string("\x01\x03\x06\x0F"));
		EXPECT_EQ(static_cast<DHCPopMMSGS*>(packet->options[3].get())->value, 576);
		EXPECT_EQ(packet->transactionID, 0x3903F326u);
		EXPECT_EQ(packet->magicCookie, 0x63825363u);
	}

	TEST(DHCPPacketTest, AnOptionRunningExactlyToTheEndEndsTheListWithANop)
	{
		// Without END or padding the bytes run out right after the address. Parsing still returns
		// a packet, and a code 0 entry closes the list.
		const GuestFrames::Bytes bytes = GuestFrames::DhcpBytes(Discover({{53, {3}}, {50, {192, 0, 2, 100}}}));
		LogCapture log;
		std::unique_ptr<DHCP_Packet> packet = Parse(bytes);
		ASSERT_TRUE(packet);
		EXPECT_TRUE(log.contains("DEV9: DHCP_Packet: Unexpected end of packet"));
		EXPECT_EQ(Codes(*packet), (std::vector<std::uint8_t>{53, 50, 0}));
	}

	TEST(DHCPPacketTest, AnUnknownOptionIsLoggedAndSkipped)
	{
		// Option 81 carries three zero bytes. If the parser did not step over all four value
		// bytes, they would show up as code 0 entries before 53.
		const GuestFrames::Bytes bytes = GuestFrames::DhcpBytes(Discover({{81, {0, 0, 0, 'a'}}, {53, {1}}, {255, {}}}));
		LogCapture log;
		std::unique_ptr<DHCP_Packet> packet = Parse(bytes);
		ASSERT_TRUE(packet);
		EXPECT_TRUE(log.contains("DEV9: DHCP_Packet: Got Unknown Option 81 with len 4"));
		EXPECT_EQ(Codes(*packet), (std::vector<std::uint8_t>{53, 255}));
	}

	TEST(DHCPPacketTest, AReplyIsAlwaysItsFixedSizeZeroFilledAfterEnd)
	{
		DHCP_Packet reply;
		reply.op = 2;
		reply.options.push_back(std::make_unique<DHCPopMSG>(DHCP_OFFER));
		reply.options.push_back(std::make_unique<DHCPopSERVIP>(IP_Address{192, 0, 2, 1}));
		reply.options.push_back(std::make_unique<DHCPopEND>());
		// 548 is 576 less 20 bytes of IP header and 8 of UDP header; the same 28 come off 1024 to
		// give 996 below.
		EXPECT_EQ(reply.Length(), 548);
		const std::vector<std::uint8_t> written = Written(reply);
		ASSERT_EQ(written.size(), 548u);
		// Options start at 240, after 236 bytes of fixed fields and the 4-byte magic cookie. These
		// three take 3 + 6 + 1 = 10 bytes, so the zero fill starts at 250.
		const std::vector<std::uint8_t> options(written.begin() + 240, written.begin() + 250);
		EXPECT_EQ(options, (std::vector<std::uint8_t>{53, 1, 2, 54, 4, 192, 0, 2, 1, 255}));
		EXPECT_TRUE(std::all_of(written.begin() + 250, written.end(), [](std::uint8_t b) { return b == 0; }));

		// A maximum length below 576 counts as 576; a larger one sizes the message.
		reply.maxLength = 300;
		EXPECT_EQ(reply.Length(), 548);
		reply.maxLength = 1024;
		EXPECT_EQ(reply.Length(), 996);
		EXPECT_EQ(Written(reply).size(), 996u);
	}

	TEST(DHCPPacketTest, OptionsThatDoNotFitAreReplacedByEnd)
	{
		DHCP_Packet reply;
		// Each name takes 2 + 100 bytes, so all four would end at 240 + 408 = 648, past the 548
		// bytes of the message.
		for (int i = 0; i < 4; i++)
			reply.options.push_back(std::make_unique<DHCPopHostName>(std::string(100, 'x')));
		reply.options.push_back(std::make_unique<DHCPopEND>());
		LogCapture log;
		const std::vector<std::uint8_t> written = Written(reply);
		ASSERT_EQ(written.size(), 548u);
		EXPECT_TRUE(log.contains("DEV9: DHCP_Packet: Oversized DHCP packet not handled"));
		// 240 + 3 × 102 = 546 leaves room for END; a fourth would not.
		EXPECT_EQ(written[240 + 3 * 102], 255);
		std::unique_ptr<DHCP_Packet> parsed = DHCP_Packet::Parse(written.data(), 548);
		ASSERT_TRUE(parsed);
		EXPECT_EQ(Codes(*parsed), (std::vector<std::uint8_t>{12, 12, 12, 255}));
	}

	TEST(DHCPPacketTest, AddressListsCountWholeAddressesAndTextsAreCutTo253Bytes)
	{
		DHCPopRouter router({IP_Address{192, 0, 2, 1}, IP_Address{192, 0, 2, 2}});
		EXPECT_EQ(router.Length(), 10);
		std::uint8_t buffer[10];
		int offset = 0;
		router.Serialize(buffer, &offset);
		EXPECT_EQ(offset, 10);
		EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10), (std::vector<std::uint8_t>{3, 8, 192, 0, 2, 1, 192, 0, 2, 2}));

		// Seven value bytes hold one whole address.
		const std::uint8_t partial[] = {6, 7, 8, 8, 8, 8, 4, 4, 4};
		DHCPopDNS dns(partial, 0);
		// Length counts the kept address, 2 + 4 = 6, and not the 9 bytes on the wire.
		EXPECT_EQ(dns.Length(), 6);
		EXPECT_EQ(dns.Addresses().size(), 1u);

		LogCapture log;
		DHCPopDnsName longName(std::string(300, 'n'));
		EXPECT_TRUE(log.contains("DEV9: DHCPopDnsName: Name too long"));
		EXPECT_EQ(longName.Value().size(), 253u);
		EXPECT_EQ(longName.Length(), 255);
		std::vector<std::uint8_t> written(255);
		offset = 0;
		longName.Serialize(written.data(), &offset);
		EXPECT_EQ(offset, 255);
		EXPECT_EQ(written[1], 253);

		// A 255-byte text read from a message is cut the same way.
		std::vector<std::uint8_t> wire = {60, 255};
		wire.resize(257, 'c');
		DHCPopClassID classId(wire.data(), 0);
		EXPECT_EQ(classId.Length(), 255);

		// The length byte holds at most 255, so 63 addresses fit: 63 × 4 = 252, and 254 with the
		// two header bytes. A 64th would need 256.
		std::vector<IP_Address> many(70, IP_Address{10, 0, 0, 1});
		DHCPopRouter tooMany(many);
		EXPECT_EQ(tooMany.Length(), 254);
	}

	TEST(DHCPPacketTest, ACopyIsDeepAndWritesTheSameBytes)
	{
		const GuestFrames::Bytes bytes = GuestFrames::DhcpBytes(
			Discover({{53, {3}}, {61, {1, 0, 4, 0x1F, 0x82, 0x30, 0x31}}, {12, {'p', 's', '2'}}, {255, {}}}), 548);
		std::unique_ptr<DHCP_Packet> packet = Parse(bytes);
		ASSERT_TRUE(packet);
		// Set after parsing, so the copy's length shows that this field is carried over: 600 - 28
		// = 572.
		packet->maxLength = 600;
		std::unique_ptr<Payload> copy = packet->Copy();
		// With the original destroyed first, an option still shared with it would dangle when the
		// copy is written.
		packet.reset();
		EXPECT_EQ(copy->Length(), 572);
		std::vector<std::uint8_t> written = Written(*copy);
		// The copy writes 572 bytes; the last 24 are cut to compare with the 548 guest bytes.
		written.resize(548);
		EXPECT_EQ(written, bytes);
	}
} // namespace
