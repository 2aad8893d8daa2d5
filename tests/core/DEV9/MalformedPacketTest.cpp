// Bytes that cannot be the packet they claim to be: each row is refused (null) or reads only as far
// as it is sound, and nothing is read outside the bytes (every input lies in a heap block of its
// exact size, so the sanitizers see any stray read).

#include "core/DEV9/net/packets/ARP_Packet.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"
#include "core/DEV9/net/packets/DNS/DNS_Packet.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetPacketTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace PacketReader;
using namespace PacketReader::IP;
namespace GuestFrames = kvex::test::GuestFrames;

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	// The number of options read, or -1 when the packet was refused.
	using Reader = std::function<int(const std::uint8_t*, int)>;

	// The size keeps the claimed length while the copy stops at Capacity. The row with Capacity +
	// 1 bytes can so claim too much without the copy overrunning frame.bytes.
	int ReadEthernet(const std::uint8_t* data, int length)
	{
		NetFrameBuffer frame{};
		frame.size = static_cast<std::uint32_t>(length);
		std::memcpy(frame.bytes, data, static_cast<std::size_t>(std::min(length, NetFrameBuffer::Capacity)));
		return EthFrame::Parse(frame) ? 0 : -1;
	}
	// Parsers whose options are not counted here give 0 for an accepted packet, so one expected
	// column serves all the rows.
	int ReadArp(const std::uint8_t* data, int length) { return ARP::ARP_Packet::Parse(data, length) ? 0 : -1; }
	int ReadIp(const std::uint8_t* data, int length)
	{
		// A refused packet is null, so it must be tested before its options are counted.
		auto packet = IP_Packet::Parse(data, length);
		return packet ? static_cast<int>(packet->options.size()) : -1;
	}
	int ReadIcmp(const std::uint8_t* data, int length) { return ICMP::ICMP_Packet::Parse(data, length) ? 0 : -1; }
	int ReadUdp(const std::uint8_t* data, int length) { return UDP::UDP_Packet::Parse(data, length) ? 0 : -1; }
	int ReadTcp(const std::uint8_t* data, int length)
	{
		auto packet = TCP::TCP_Packet::Parse(data, length);
		return packet ? static_cast<int>(packet->options.size()) : -1;
	}
	int ReadDhcp(const std::uint8_t* data, int length)
	{
		auto packet = UDP::DHCP::DHCP_Packet::Parse(data, length);
		return packet ? static_cast<int>(packet->options.size()) : -1;
	}
	int ReadDns(const std::uint8_t* data, int length) { return UDP::DNS::DNS_Packet::Parse(data, length) ? 0 : -1; }

	// Writes the length fields as given and never derives them, so a row can make them contradict
	// the bytes. The low half of versionAndLength counts 4-byte words: 0x46 claims 24 bytes, 20
	// fixed and 4 of options. The extra zeros come after the options, to show that the limit is
	// the header's end and not the buffer's.
	Bytes IpHeader(std::uint8_t versionAndLength, std::uint16_t totalLength, Bytes options = {}, int extra = 0)
	{
		Bytes bytes = {versionAndLength, 0, static_cast<std::uint8_t>(totalLength >> 8), static_cast<std::uint8_t>(totalLength),
			0, 0, 0, 0, 64, 17, 0, 0, 192, 0, 2, 100, 192, 0, 2, 1};
		bytes.insert(bytes.end(), options.begin(), options.end());
		bytes.resize(bytes.size() + static_cast<std::size_t>(extra), 0);
		return bytes;
	}

	// The data offset sits in the high half of byte 12 and counts 4-byte words: 0x60 claims 24
	// bytes, so without options the 20 bytes built here fall short of it.
	Bytes TcpHeader(std::uint8_t dataOffset, Bytes options = {})
	{
		Bytes bytes(20, 0);
		bytes[12] = dataOffset;
		bytes.insert(bytes.end(), options.begin(), options.end());
		return bytes;
	}

	// Appends the options raw, so a length byte can lie. The rows whose options run out of bytes
	// expect one entry more than the complete options present: {53, 1, 1, 12, 40, 'a', 'b'} holds
	// one complete option and expects 2. A known option with a wrong length adds no such entry:
	// {51, 0, 255} expects 0.
	Bytes Dhcp(Bytes options)
	{
		GuestFrames::DhcpMessage message;
		Bytes bytes = GuestFrames::DhcpBytes(message);
		bytes.insert(bytes.end(), options.begin(), options.end());
		return bytes;
	}

	// The header takes 12 bytes, so body byte 0 is message offset 12 and the pointer {0xC0, 12} at
	// the start of the body names itself. In the forward row, offset 20 is body byte 8, where a
	// sound name "a" stands, so only the pointer's direction is wrong.
	Bytes Dns(std::uint16_t questions, Bytes body, std::uint16_t answers = 0)
	{
		Bytes bytes = {0, 1, 1, 0, static_cast<std::uint8_t>(questions >> 8), static_cast<std::uint8_t>(questions),
			static_cast<std::uint8_t>(answers >> 8), static_cast<std::uint8_t>(answers), 0, 0, 0, 0};
		bytes.insert(bytes.end(), body.begin(), body.end());
		return bytes;
	}

	// Counted as text with a dot between labels, 16 labels of 15 make 16 * 15 + 15 = 255
	// characters, and 17 labels make 271. A label length must stay below 64, since larger values
	// are not plain labels in DNS.
	Bytes LongName(int labels, int labelLength)
	{
		Bytes name;
		for (int i = 0; i < labels; i++)
		{
			name.push_back(static_cast<std::uint8_t>(labelLength));
			name.insert(name.end(), static_cast<std::size_t>(labelLength), 'x');
		}
		name.push_back(0);
		// A type and a class complete the question, so the longer name can only be refused for its
		// length.
		name.insert(name.end(), {0, 1, 0, 1});
		return name;
	}

	struct Row
	{
		// Printed when the row fails, as all rows share one assertion.
		const char* name;
		Reader read;
		Bytes bytes;
		// -1: refused; otherwise the options read.
		int expected;
	};

	TEST(MalformedPacketTest, EachRowIsRefusedOrReadOnlyAsFarAsItIsSound)
	{
		// Most parsers get a length just short of the smallest sound one: the ARP row has 27 bytes
		// where 8 + 2 * (6 + 4) = 28 are needed. The option rows end early instead and keep what
		// came before: in {1, 7, 4, 0} the NOP counts, but the next option starts at offset 21 and
		// would end at 25, past the 24-byte header, although the buffer goes on for 8 more bytes.
		const Row rows[] = {
			{"frame of 13 bytes", ReadEthernet, Bytes(13, 0), -1},
			{"frame of 14 bytes", ReadEthernet, Bytes(14, 0), 0},
			{"frame count past the record", ReadEthernet, Bytes(NetFrameBuffer::Capacity + 1, 0), -1},
			{"ARP of 7 bytes", ReadArp, Bytes(7, 0), -1},
			{"ARP addresses past the bytes", ReadArp, Bytes{0, 1, 8, 0, 6, 4, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, -1},
			{"ARP with no addresses", ReadArp, Bytes{0, 1, 8, 0, 0, 0, 0, 1}, 0},
			{"IPv4 of 19 bytes", ReadIp, Bytes(19, 0x45), -1},
			{"IPv4 header length 16", ReadIp, IpHeader(0x44, 20), -1},
			{"IPv4 header length past the bytes", ReadIp, IpHeader(0x46, 24), -1},
			{"IPv4 total length below the header", ReadIp, IpHeader(0x45, 19), -1},
			{"IPv4 option length 0", ReadIp, IpHeader(0x46, 24, {7, 0, 0, 0}), 0},
			{"IPv4 option length 1", ReadIp, IpHeader(0x46, 24, {1, 7, 1, 0}), 1},
			{"IPv4 option past the header", ReadIp, IpHeader(0x46, 24, {1, 7, 4, 0}, 8), 1},
			{"IPv4 router alert too short", ReadIp, IpHeader(0x46, 24, {148, 2, 1, 1}), 0},
			{"IPv4 NOPs to the header end", ReadIp, IpHeader(0x46, 24, {1, 1, 1, 1}), 4},
			{"IPv4 length byte at the header end", ReadIp, IpHeader(0x46, 24, {1, 1, 1, 68}, 4), 3},
			{"ICMP of 7 bytes", ReadIcmp, Bytes(7, 0), -1},
			{"UDP of 7 bytes", ReadUdp, Bytes(7, 0), -1},
			{"UDP length field 7", ReadUdp, Bytes{0, 1, 0, 2, 0, 7, 0, 0}, -1},
			{"TCP of 19 bytes", ReadTcp, Bytes(19, 0), -1},
			{"TCP data offset 4", ReadTcp, TcpHeader(0x40), -1},
			{"TCP data offset past the bytes", ReadTcp, TcpHeader(0x60), -1},
			{"TCP option length 0", ReadTcp, TcpHeader(0x60, {30, 0, 0, 0}), 0},
			{"TCP MSS too short", ReadTcp, TcpHeader(0x60, {1, 2, 2, 0}), 1},
			{"TCP timestamps past the header", ReadTcp, TcpHeader(0x70, {8, 10, 0, 0, 0, 0, 0, 0}), 0},
			{"DHCP of 239 bytes", ReadDhcp, Bytes(239, 0), -1},
			{"DHCP with no options", ReadDhcp, Dhcp({}), 1},
			{"DHCP code without a length byte", ReadDhcp, Dhcp({53}), 1},
			{"DHCP text past the end", ReadDhcp, Dhcp({53, 1, 1, 12, 40, 'a', 'b'}), 2},
			{"DHCP subnet with length 2", ReadDhcp, Dhcp({53, 1, 1, 1, 2, 255, 255, 255}), 1},
			{"DHCP lease time with length 0", ReadDhcp, Dhcp({51, 0, 255}), 0},
			{"DHCP unknown option past the end", ReadDhcp, Dhcp({81, 200, 0}), 1},
			{"DNS header of 11 bytes", ReadDns, Bytes(11, 0), -1},
			{"DNS counts past the data", ReadDns, Dns(2, {1, 'a', 0, 0, 1, 0, 1}), -1},
			{"DNS label past the end", ReadDns, Dns(1, {9, 'a', 'b'}), -1},
			{"DNS name without its end", ReadDns, Dns(1, {1, 'a'}), -1},
			{"DNS pointer to itself", ReadDns, Dns(1, {0xC0, 12, 0, 1, 0, 1}), -1},
			{"DNS pointer forward", ReadDns, Dns(1, {0xC0, 20, 0, 1, 0, 1, 0, 0, 1, 'a', 0}), -1},
			{"DNS pointer into its own name", ReadDns, Dns(1, {1, 'a', 0xC0, 12, 0, 1, 0, 1}), -1},
			{"DNS pointer cut short", ReadDns, Dns(1, {0xC0}), -1},
			{"DNS name of 255 characters", ReadDns, Dns(1, LongName(16, 15)), 0},
			{"DNS name above 255 characters", ReadDns, Dns(1, LongName(17, 15)), -1},
			{"DNS record data past the end", ReadDns, Dns(0, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 9, 1, 2}, 1), -1},
			{"DNS question without its class", ReadDns, Dns(1, {0, 0, 1, 0}), -1},
		};
		for (const Row& row : rows)
		{
			// The minimum of 1 gives even an empty row a real block to point at.
			auto heap = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(row.bytes.size(), 1));
			std::copy(row.bytes.begin(), row.bytes.end(), heap.get());
			// Made before the parse, so that whatever the parser logs falls within its lifetime.
			kvex::test::LogCapture quiet;
			EXPECT_EQ(row.read(heap.get(), static_cast<int>(row.bytes.size())), row.expected) << row.name;
		}
	}
} // namespace
