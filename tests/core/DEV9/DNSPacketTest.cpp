/*
 * Checks DNS messages in both directions: a hand-written query is parsed into question entries,
 * and entries and a whole packet are written back to bytes. Names are held as dotted text, so a
 * compressed name is expanded on reading and written out label by label. Length and Serialize have
 * to agree, because callers size their buffers from the first and fill them with the second.
 */
#include "core/DEV9/net/packets/DNS/DNS_Packet.h"

#include "GuestFrames.h"
#include "NetPacketTestUtil.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace PacketReader::IP::UDP::DNS;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::Written;

namespace
{
	TEST(DNSPacketTest, ANameThroughAPointerReadsWholeAndIsWrittenUncompressed)
	{
		// Header, then the name bb.ccc at 12 and a question for a + pointer to 12.
		std::vector<std::uint8_t> bytes = {0x12, 0x34, 0x01, 0x00, 0, 2, 0, 0, 0, 0, 0, 0};
		const std::vector<std::uint8_t> first = {2, 'b', 'b', 3, 'c', 'c', 'c', 0, 0, 1, 0, 1};
		// The top two bits of 0xC0 mark a pointer, and the rest is an offset from the start of the
		// message, not of this question. Offset 12 is just past the header.
		const std::vector<std::uint8_t> second = {1, 'a', 0xC0, 12, 0, 1, 0, 1};
		bytes.insert(bytes.end(), first.begin(), first.end());
		bytes.insert(bytes.end(), second.begin(), second.end());
		std::unique_ptr<DNS_Packet> packet = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(packet);
		ASSERT_EQ(packet->questions.size(), 2u);
		EXPECT_EQ(packet->questions[0].name, "bb.ccc");
		EXPECT_EQ(packet->questions[1].name, "a.bb.ccc");

		std::uint8_t name[16];
		int offset = 0;
		WriteDNSName(name, &offset, packet->questions[1].name);
		EXPECT_EQ(std::vector<std::uint8_t>(name, name + offset),
			(std::vector<std::uint8_t>{1, 'a', 2, 'b', 'b', 3, 'c', 'c', 'c', 0}));
	}

	TEST(DNSPacketTest, EntryLengthsCountTheNameTheFixedFieldsAndTheData)
	{
		// bb.ccc takes 3 + 4 + 1 = 8 bytes with its closing zero, and type and class add 4. The
		// response adds 4 for the TTL, 2 for the data length and 4 of data.
		EXPECT_EQ(DNS_QuestionEntry("bb.ccc", 1, 1).Length(), 12);
		EXPECT_EQ(DNS_ResponseEntry("bb.ccc", 1, 1, {1, 2, 3, 4}, 60).Length(), 22);

		// Empty parts are not written, and Length counts what is.
		for (const char* name : {"", ".", "a..b", "a.b.", ".a"})
		{
			DNS_QuestionEntry entry(name, 1, 1);
			// The buffer is exactly Length bytes, so a Serialize that wrote more would run past
			// its end.
			std::vector<std::uint8_t> written(static_cast<std::size_t>(entry.Length()));
			int offset = 0;
			entry.Serialize(written.data(), &offset);
			EXPECT_EQ(offset, entry.Length()) << '"' << name << '"';
		}
	}

	TEST(DNSPacketTest, FlagFieldsChangeAloneAndCountsComeFromTheLists)
	{
		DNS_Packet packet;
		// The high four bits are RA, Z, AD and CD, and the response code is the low four, so
		// setting it to 2 gives 0xF2.
		packet.flags2 = 0xF0;
		packet.SetRCode(2);
		EXPECT_EQ(packet.flags2, 0xF2);
		EXPECT_TRUE(packet.GetRA());
		EXPECT_EQ(packet.GetZ(), 1);
		EXPECT_TRUE(packet.GetAD());
		EXPECT_TRUE(packet.GetCD());
		packet.SetOPCode(1);
		packet.SetQR(true);
		packet.SetRD(true);
		// QR is 0x80, opcode 1 sits three bits up as 0x08, and RD is 0x01.
		EXPECT_EQ(packet.flags1, 0x89);
		EXPECT_EQ(packet.GetOPCode(), 1);

		packet.id = 7;
		packet.questions.emplace_back("bb.ccc", DNS_TYPE_A, DNS_CLASS_IN);
		packet.answers.emplace_back("bb.ccc", DNS_TYPE_A, DNS_CLASS_IN, std::vector<std::uint8_t>{192, 0, 2, 9}, 10800);
		const std::vector<std::uint8_t> written = Written(packet);
		EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 4, written.begin() + 12),
			(std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0, 0, 0}));

		GuestFrames::DnsMessage expected;
		expected.id = 7;
		expected.flags1 = 0x89;
		expected.flags2 = 0xF2;
		expected.questions.push_back({"bb.ccc", 1, 1});
		expected.answers.push_back({"bb.ccc", 1, 1, 10800, {192, 0, 2, 9}});
		EXPECT_EQ(written, GuestFrames::DnsBytes(expected, false));
	}
} // namespace
