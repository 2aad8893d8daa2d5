// The frame handling of the raw back ends, on frames built as plain bytes: the jumbo limits, the
// capture record copy, trimming of padding and frame check sequences, the bridged rewrites in both
// directions (with ARP packets of other address sizes left alone), the guest MAC taken from the
// host's, and the base's acceptance of captured frames.

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/raw/RawFrames.h"

#include "GuestFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace GF = kvex::test::GuestFrames;
using PacketReader::IP_Address;
using PacketReader::MAC_Address;

namespace
{
	const GF::Mac HostMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	// The last two bytes are HostMac's in reverse order (44 55 becomes 55 44), the pattern
	// GuestMacFromHost produces.
	const GF::Mac GuestMac = {0x00, 0x04, 0x1f, 0x82, 0x55, 0x44};
	const GF::Mac PeerMac = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	const GF::Mac Broadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const GF::Ipv4 GuestIP = {10, 1, 0, 50};
	const GF::Ipv4 PeerIP = {10, 1, 0, 2};
	// An EtherType set aside for local experiments. It is neither IPv4 nor ARP, so trimming cannot
	// take a length from the frame's contents.
	constexpr std::uint16_t EtherTypeLocal = 0x88b5;

	NetFrameBuffer ToFrame(const GF::Bytes& bytes)
	{
		NetFrameBuffer frame;
		// Nothing checks the size here, so callers must stay within the buffer's capacity. The
		// largest frame the tests pass has 1518 bytes.
		std::memcpy(frame.bytes, bytes.data(), bytes.size());
		frame.size = static_cast<std::uint32_t>(bytes.size());
		return frame;
	}

	GF::Bytes FromFrame(const NetFrameBuffer& frame)
	{
		return GF::Bytes(frame.bytes, frame.bytes + frame.size);
	}

	GF::Bytes WithPadding(GF::Bytes bytes, std::size_t size)
	{
		// The maximum keeps a longer frame whole: a 42-byte frame grows to 60, one of 142 stays as
		// it is.
		bytes.resize(std::max(bytes.size(), size), 0);
		return bytes;
	}

	// Appends the frame check sequence the wire would carry.
	GF::Bytes WithFcs(GF::Bytes bytes)
	{
		// The function leaves out the final inversion of CRC-32, so it is done here. The loop then
		// appends the value low byte first, the order in which the trailing check only leaves the
		// known residue.
		const std::uint32_t fcs = ~RawFrames::Crc32NoFinalXor(bytes.data(), bytes.size());
		for (int i = 0; i < 4; i++)
			bytes.push_back(static_cast<std::uint8_t>(fcs >> (8 * i)));
		return bytes;
	}

	GF::Bytes UdpFrame(const GF::Mac& destination, const GF::Mac& source, const GF::Ipv4& from, const GF::Ipv4& to,
		std::size_t dataLength)
	{
		// The headers add 14 + 20 + 8 = 42 bytes, so 1472 bytes of data make a 1514-byte frame, or
		// 1518 with its check sequence, and 4 bytes make 46.
		const GF::Bytes data(dataLength, 0x5a);
		return GF::UdpFrame(destination, source, from, to, 4000, 4001, data);
	}

	GF::Bytes ArpFrame(const GF::Mac& destination, const GF::Mac& source, const GF::Arp& arp)
	{
		return GF::Ethernet(destination, source, GF::EtherTypeArp, GF::ArpPacket(arp));
	}

	GF::Arp Request(const GF::Mac& senderMac, const GF::Ipv4& sender, const GF::Ipv4& target)
	{
		GF::Arp arp;
		arp.senderHardware.assign(senderMac.begin(), senderMac.end());
		arp.senderProtocol.assign(sender.begin(), sender.end());
		// A request asks for this address, so it is still zero. The incoming rewrite must later
		// fill in exactly these six bytes.
		arp.targetHardware.assign(6, 0);
		arp.targetProtocol.assign(target.begin(), target.end());
		return arp;
	}

	GF::Bytes LocalFrame(const GF::Mac& destination, const GF::Mac& source, std::size_t payload)
	{
		GF::Bytes data(payload);
		// Steps of 7 pass through all 256 byte values before one repeats, so a payload moved by a
		// few bytes no longer matches.
		for (std::size_t i = 0; i < payload; i++)
			data[i] = static_cast<std::uint8_t>(i * 7 + 3);
		return GF::Ethernet(destination, source, EtherTypeLocal, data);
	}

	class ProbeAdapter final : public NetAdapter
	{
	public:
		// Only fixed answers are supplied here. AcceptIncomingFrame is not overridden, so the test
		// at the end of the file exercises the base class's own filter.
		bool recvWaits() override { return false; }
		bool isReady() override { return true; }
		void applySettings() override {}
	};
} // namespace

TEST(RawFrames, Crc32MatchesTheIeeeCheckValueAndTheResidue)
{
	const char* check = "123456789";
	EXPECT_EQ(~RawFrames::Crc32NoFinalXor(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
	// Running the CRC over a frame and its own check sequence gives the same constant whatever the
	// data, which lets a check sequence be recognised without knowing the frame's real length.
	const GF::Bytes frame = WithFcs(LocalFrame(Broadcast, PeerMac, 46));
	EXPECT_EQ(RawFrames::Crc32NoFinalXor(frame.data(), frame.size()), RawFrames::FcsResidue);
}

TEST(RawFrames, JumboLimitsBeforeAndAfterTrimming)
{
	// A captured frame may still carry its 4-byte check sequence, hence 1518 before trimming and
	// 1514 after it.
	EXPECT_FALSE(RawFrames::IsJumboCaptured(1518));
	EXPECT_TRUE(RawFrames::IsJumboCaptured(1519));
	EXPECT_FALSE(RawFrames::IsJumboTrimmed(1514));
	EXPECT_TRUE(RawFrames::IsJumboTrimmed(1515));
}

TEST(RawFrames, CaptureRecordsAreCopiedOnlyWhole)
{
	const GF::Bytes full = WithFcs(UdpFrame(GuestMac, PeerMac, PeerIP, GuestIP, 1472));
	ASSERT_EQ(full.size(), 1518u);
	GF::Bytes jumbo = full;
	jumbo.push_back(0);

	struct Case
	{
		const char* name;
		const GF::Bytes* bytes;
		std::uint32_t captured;
		std::uint32_t wire;
		RawFrames::CaptureCopy expected;
	};
	// The last two cases fix the order of the checks: both records hold 100 bytes, fewer than the
	// wire length, but with 9000 on the wire the answer is Jumbo and not Truncated.
	const Case cases[] = {
		{"1518 bytes with FCS", &full, 1518, 1518, RawFrames::CaptureCopy::Copied},
		{"1519 bytes", &jumbo, 1519, 1519, RawFrames::CaptureCopy::Jumbo},
		{"snapshot shorter than the wire", &full, 100, 1518, RawFrames::CaptureCopy::Truncated},
		{"wire length past the jumbo limit, short snapshot", &full, 100, 9000, RawFrames::CaptureCopy::Jumbo},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		NetFrameBuffer frame{};
		EXPECT_EQ(RawFrames::CopyCapturedFrame(c.bytes->data(), c.captured, c.wire, &frame), c.expected);
		if (c.expected == RawFrames::CaptureCopy::Copied)
		{
			EXPECT_EQ(frame.size, c.captured);
			EXPECT_EQ(std::memcmp(frame.bytes, c.bytes->data(), c.captured), 0);
		}
	}
}

TEST(RawFrames, TrimmingCutsPaddingAndFrameCheckSequences)
{
	const GF::Bytes arp = ArpFrame(Broadcast, PeerMac, Request(PeerMac, PeerIP, GuestIP));
	ASSERT_EQ(arp.size(), 42u);
	const GF::Bytes smallUdp = UdpFrame(GuestMac, PeerMac, PeerIP, GuestIP, 4);
	GF::Bytes overclaiming = UdpFrame(GuestMac, PeerMac, PeerIP, GuestIP, 100);
	// 0x05dc is 1500, which with the Ethernet header asks for 1514 bytes where only 142 arrived.
	// The length must then be ignored and not used to enlarge the frame.
	overclaiming[14 + 2] = 0x05; // the IPv4 total length now says 1,500 + a little
	overclaiming[14 + 3] = 0xdc;
	GF::Bytes oddArp = WithPadding(arp, 60);
	oddArp[14 + 4] = 8; // H 8: 8 + 16 + 8 = 32 bytes of ARP

	struct Case
	{
		const char* name;
		GF::Bytes bytes;
		std::uint32_t expected;
	};
	// An IPv4 frame is cut to 14 plus its total length, and ARP to its own size, but not below 60
	// bytes: the 46-byte UDP frame and the 42-byte ARP both end at 60 when they arrived padded. A
	// frame that arrived shorter keeps its size. For other EtherTypes only a matching check
	// sequence is removed, 118 to 114. Frames from the host's own MAC keep everything.
	const Case cases[] = {
		{"1518-byte IPv4 frame with FCS", WithFcs(UdpFrame(GuestMac, PeerMac, PeerIP, GuestIP, 1472)), 1514},
		{"60-byte ARP with padding", WithPadding(arp, 60), 60},
		{"64-byte ARP with FCS", WithFcs(WithPadding(arp, 60)), 60},
		{"42-byte ARP as sent by a host", arp, 42},
		{"ARP of other address sizes", WithFcs(oddArp), 14 + 46},
		{"short IPv4 padded with FCS", WithFcs(WithPadding(smallUdp, 60)), 60},
		{"IPv4 length claiming more than arrived", overclaiming, static_cast<std::uint32_t>(overclaiming.size())},
		{"other EtherType ending in a valid FCS", WithFcs(LocalFrame(GuestMac, PeerMac, 100)), 114},
		{"other EtherType without FCS", LocalFrame(GuestMac, PeerMac, 100), 114},
		{"from the host MAC, FCS kept", WithFcs(UdpFrame(GuestMac, HostMac, PeerIP, GuestIP, 1472)), 1518},
		{"from the host MAC, padding kept", WithFcs(WithPadding(ArpFrame(Broadcast, HostMac, Request(HostMac, PeerIP, GuestIP)), 60)), 64},
		{"header only", GF::Bytes(14, 0x11), 14},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		NetFrameBuffer frame = ToFrame(c.bytes);
		const GF::Bytes before = c.bytes;
		RawFrames::TrimIncomingFrame(&frame, HostMac);
		EXPECT_EQ(frame.size, c.expected);
		// Trimming may only shorten the frame, so what is left must equal the start of the input.
		EXPECT_EQ(std::memcmp(frame.bytes, before.data(), frame.size), 0);
	}
}

TEST(RawFrames, IncomingRewritesReachTheGuestOnlyOnceItsAddressIsKnown)
{
	const GF::Bytes udp = UdpFrame(HostMac, PeerMac, PeerIP, GuestIP, 32);
	const GF::Bytes otherUdp = UdpFrame(HostMac, PeerMac, PeerIP, {10, 1, 0, 1}, 32);
	const GF::Bytes arp = WithPadding(ArpFrame(Broadcast, PeerMac, Request(PeerMac, PeerIP, GuestIP)), 60);
	GF::Bytes oddArp = arp;
	oddArp[14 + 5] = 6; // P 6: the target address is elsewhere
	GF::Bytes cutArp = arp;
	// The target protocol address starts 24 bytes into the ARP packet (8 fixed + 6 + 4 + 6), so
	// this cut ends the frame right before it.
	cutArp.resize(14 + 24);
	const GF::Ipv4 unknown{};

	// Unknown guest address: nothing changes.
	for (const GF::Bytes* bytes : std::initializer_list<const GF::Bytes*>{&udp, &arp})
	{
		NetFrameBuffer frame = ToFrame(*bytes);
		RawFrames::RewriteIncomingBridged(&frame, unknown, GuestMac);
		EXPECT_EQ(FromFrame(frame), *bytes);
	}

	NetFrameBuffer frame = ToFrame(udp);
	RawFrames::RewriteIncomingBridged(&frame, GuestIP, GuestMac);
	GF::Bytes expected = udp;
	std::copy(GuestMac.begin(), GuestMac.end(), expected.begin());
	EXPECT_EQ(FromFrame(frame), expected);

	frame = ToFrame(arp);
	RawFrames::RewriteIncomingBridged(&frame, GuestIP, GuestMac);
	expected = arp;
	std::copy(GuestMac.begin(), GuestMac.end(), expected.begin());
	// The target hardware address follows 8 fixed bytes, the sender's 6-byte MAC and its 4-byte IP
	// address, hence offset 18. Both it and the Ethernet destination have to name the guest.
	std::copy(GuestMac.begin(), GuestMac.end(), expected.begin() + 14 + 18);
	EXPECT_EQ(FromFrame(frame), expected);

	for (const GF::Bytes* bytes : std::initializer_list<const GF::Bytes*>{&otherUdp, &oddArp, &cutArp})
	{
		frame = ToFrame(*bytes);
		RawFrames::RewriteIncomingBridged(&frame, GuestIP, GuestMac);
		EXPECT_EQ(FromFrame(frame), *bytes);
	}
}

TEST(RawFrames, OutgoingRewritesShowTheHostMacAndLearnTheGuestAddress)
{
	const GF::Bytes udp = UdpFrame(PeerMac, GuestMac, GuestIP, PeerIP, 32);
	NetFrameBuffer frame = ToFrame(udp);
	EXPECT_EQ(RawFrames::RewriteOutgoingBridged(&frame, HostMac), std::optional<IP_Address>(GuestIP));
	GF::Bytes expected = udp;
	std::copy(HostMac.begin(), HostMac.end(), expected.begin() + 6);
	EXPECT_EQ(FromFrame(frame), expected);

	// This differs from the address in the UDP frame, so the value returned must have been read
	// from the ARP sender field.
	const GF::Ipv4 arpSender = {10, 1, 0, 51};
	const GF::Bytes arp = ArpFrame(Broadcast, GuestMac, Request(GuestMac, arpSender, PeerIP));
	frame = ToFrame(arp);
	EXPECT_EQ(RawFrames::RewriteOutgoingBridged(&frame, HostMac), std::optional<IP_Address>(arpSender));
	expected = arp;
	std::copy(HostMac.begin(), HostMac.end(), expected.begin() + 6);
	// The sender hardware address comes right after the 8 fixed bytes. If only the Ethernet source
	// changed, peers would learn the guest's MAC from the ARP packet itself.
	std::copy(HostMac.begin(), HostMac.end(), expected.begin() + 14 + 8);
	EXPECT_EQ(FromFrame(frame), expected);

	// ARP for other address sizes and frames that are neither: only the Ethernet source changes.
	GF::Bytes oddArp = arp;
	oddArp[14] = 0;
	oddArp[15] = 6; // hardware type 6 (IEEE 802)
	GF::Bytes cutIPv4 = udp;
	// The IPv4 source address takes bytes 12 to 15 of the header, so the frame now ends just
	// before it and there is no address to learn.
	cutIPv4.resize(14 + 12);
	for (const GF::Bytes* bytes : std::initializer_list<const GF::Bytes*>{&oddArp, &cutIPv4})
	{
		frame = ToFrame(*bytes);
		EXPECT_EQ(RawFrames::RewriteOutgoingBridged(&frame, HostMac), std::nullopt);
		expected = *bytes;
		std::copy(HostMac.begin(), HostMac.end(), expected.begin() + 6);
		EXPECT_EQ(FromFrame(frame), expected);
	}

	// Frames shorter than a header or claiming more than the buffer are left alone.
	frame = ToFrame(GF::Bytes(10, 0x33));
	EXPECT_EQ(RawFrames::RewriteOutgoingBridged(&frame, HostMac), std::nullopt);
	EXPECT_EQ(FromFrame(frame), GF::Bytes(10, 0x33));
	// Only the claimed size changes, so the call has to refuse it before it reads or writes by
	// that length.
	frame.size = NetFrameBuffer::Capacity + 1;
	EXPECT_EQ(RawFrames::RewriteOutgoingBridged(&frame, HostMac), std::nullopt);
}

TEST(RawFrames, GuestMacKeepsItsPrefixAndTakesTheHostsLastBytesSwapped)
{
	const MAC_Address host = {0x52, 0x54, 0x00, 0x12, 0xab, 0xcd};
	const MAC_Address expected = {0x00, 0x04, 0x1f, 0x82, 0xcd, 0xab};
	// The first four bytes come from the default guest MAC, and the host's last two, ab cd, arrive
	// as cd ab.
	EXPECT_EQ(RawFrames::GuestMacFromHost(DEFAULT_GUEST_MAC, host), expected);
}

TEST(RawFrames, CapturedFramesReachTheGuestWhenAddressedToItOrEveryone)
{
	ProbeAdapter adapter;
	const MAC_Address guest = GuestMac;
	adapter.SetGuestMac(&guest);

	struct Case
	{
		const char* name;
		GF::Bytes bytes;
		bool accepted;
	};
	// Multicast is refused although it is a group address like broadcast. The guest's own
	// broadcast, seen again by the capture, must not return to it. The 13 bytes of 0xff begin like
	// a broadcast, so their length alone has to rule them out.
	const Case cases[] = {
		{"to the guest", LocalFrame(GuestMac, PeerMac, 46), true},
		{"broadcast", LocalFrame(Broadcast, PeerMac, 46), true},
		{"to another station", LocalFrame(HostMac, PeerMac, 46), false},
		{"multicast", LocalFrame({0x33, 0x33, 0, 0, 0, 1}, PeerMac, 46), false},
		{"the guest's own broadcast", LocalFrame(Broadcast, GuestMac, 46), false},
		{"shorter than a header", GF::Bytes(13, 0xff), false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		NetFrameBuffer frame = ToFrame(c.bytes);
		// The length is passed separately, so the size starts at zero to show that accepting a
		// frame sets it and refusing one leaves it alone.
		frame.size = 0;
		EXPECT_EQ(adapter.AcceptIncomingFrame(&frame, static_cast<std::uint32_t>(c.bytes.size())), c.accepted);
		EXPECT_EQ(frame.size, c.accepted ? c.bytes.size() : 0u);
	}
}
