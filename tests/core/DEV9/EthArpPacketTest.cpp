/*
 * Tests that Ethernet frames and ARP packets turn from bytes into objects and back unchanged, and
 * which object holds the bytes meanwhile. Reference bytes come from the GuestFrames builders, so
 * reading and writing are each held against an encoding made elsewhere. EthFrame stands for a
 * parsed or newly built frame, while the editors change a NetFrameBuffer in place, the ARP editor
 * starting from the payload of the Ethernet editor.
 */
#include "core/DEV9/net/packets/ARP_Packet.h"
#include "core/DEV9/net/packets/EthFrame.h"

#include "GuestFrames.h"
#include "NetPacketTestUtil.h"
#include "NetTestAddresses.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using PacketReader::ARP::ARP_Packet;
using PacketReader::ARP::ARP_PayloadEditor;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FrameOf;
using kvex::test::ViewBytes;
using kvex::test::NetTestAddresses::GuestMac;
using kvex::test::NetTestAddresses::RouterMac;

namespace
{

	// A request (operation 1) from the guest for the hardware address of 192.0.2.1. The target
	// hardware address is still six bytes long, though zero, because its length decides where the
	// target protocol address starts.
	GuestFrames::Arp EthernetArpRequest()
	{
		GuestFrames::Arp arp;
		arp.operation = 1;
		arp.senderHardware.assign(GuestMac.begin(), GuestMac.end());
		arp.senderProtocol = {192, 0, 2, 100};
		arp.targetHardware.assign(6, 0);
		arp.targetProtocol = {192, 0, 2, 1};
		return arp;
	}

	TEST(EthFrameTest, AHeaderOnlyFrameHasAnEmptyPayloadAndAnEmptyPayloadWritesTheHeaderOnly)
	{
		const GuestFrames::Bytes bytes = GuestFrames::Ethernet(RouterMac, GuestMac, 0x0800, {});
		const NetFrameBuffer frame = FrameOf(bytes);
		std::unique_ptr<EthFrame> parsed = EthFrame::Parse(frame);
		ASSERT_TRUE(parsed);
		EXPECT_EQ(parsed->GetPayload()->Length(), 0);
		EXPECT_EQ(parsed->destinationMAC, RouterMac);
		EXPECT_EQ(parsed->sourceMAC, GuestMac);
		EXPECT_EQ(parsed->etherType, ETHERTYPE_IPV4);

		EthFrame built(std::make_unique<PayloadData>(0));
		built.destinationMAC = RouterMac;
		built.sourceMAC = GuestMac;
		built.etherType = ETHERTYPE_IPV4;
		NetFrameBuffer out{};
		ASSERT_TRUE(built.WriteTo(out));
		ASSERT_EQ(out.size, 14u);
		EXPECT_EQ(GuestFrames::Bytes(out.bytes, out.bytes + out.size), bytes);
	}

	TEST(EthFrameTest, AFrameThatWouldNotFitTheRecordIsNotWritten)
	{
		// The header takes 14 bytes, so this payload fills the buffer to its last byte; the one
		// below is a single byte longer.
		EthFrame fits(std::make_unique<PayloadData>(NetFrameBuffer::Capacity - 14));
		NetFrameBuffer out{};
		EXPECT_TRUE(fits.WriteTo(out));
		EXPECT_EQ(out.size, static_cast<std::uint32_t>(NetFrameBuffer::Capacity));

		EthFrame tooLong(std::make_unique<PayloadData>(NetFrameBuffer::Capacity - 13));
		// A marker value: a refused write must leave the size as it was.
		out.size = 7;
		EXPECT_FALSE(tooLong.WriteTo(out));
		EXPECT_EQ(out.size, 7u);
	}

	TEST(EthFrameTest, ACopiedPayloadOwnsItsBytesAfterTheFrameIsReused)
	{
		const std::uint8_t data[] = {1, 2, 3, 4, 5};
		NetFrameBuffer frame = FrameOf(GuestFrames::Ethernet(RouterMac, GuestMac, 0x0800, data));
		std::unique_ptr<EthFrame> parsed = EthFrame::Parse(frame);
		ASSERT_TRUE(parsed);
		std::unique_ptr<Payload> copy = parsed->GetPayload()->Copy();
		// The cast proves that copying a parsed payload gives a PayloadData with its own storage,
		// not a second view of the frame.
		auto* owned = dynamic_cast<PayloadData*>(copy.get());
		ASSERT_NE(owned, nullptr);

		// Overwrites the source after the copy. A copy that still pointed into the frame would now
		// read 0xEE.
		std::memset(frame.bytes, 0xEE, sizeof(frame.bytes));
		frame.size = 0;
		ASSERT_EQ(owned->Length(), 5);
		EXPECT_TRUE(std::equal(data, data + 5, owned->Data()));
	}

	TEST(EthFrameTest, ViewsSerializeByCopyingUnlessTheyAlreadyLieInPlace)
	{
		std::uint8_t buffer[16] = {};
		const std::uint8_t data[] = {9, 8, 7};
		PayloadPtr view(data, 3);
		// Three bytes written from offset 2 fill positions 2 to 4, so the offset ends at 5 and
		// buffer[4] holds the last one, 7.
		int offset = 2;
		view.Serialize(buffer, &offset);
		EXPECT_EQ(offset, 5);
		EXPECT_EQ(buffer[4], 7);

		// A view of the buffer's own start writes nothing.
		PayloadPtr inPlace(buffer, 3);
		offset = 0;
		inPlace.Serialize(buffer, &offset);
		EXPECT_EQ(offset, 0);

		// Source and destination are both buffer + 4, so the offset stays at 4; a real copy would
		// have moved it to 10.
		PayloadPtrEditor editor(buffer + 4, 6);
		offset = 4;
		editor.Serialize(buffer, &offset);
		EXPECT_EQ(offset, 4);
		EXPECT_EQ(editor.Copy()->Length(), 6);
	}

	TEST(EthFrameTest, TheEditorChangesAddressesWhereTheyLie)
	{
		NetFrameBuffer frame = FrameOf(GuestFrames::Ethernet(RouterMac, GuestMac, 0x0806, GuestFrames::ArpPacket(EthernetArpRequest())));
		std::unique_ptr<EthFrameEditor> editor = EthFrameEditor::Edit(&frame);
		ASSERT_TRUE(editor);
		EXPECT_EQ(editor->EtherType(), ETHERTYPE_ARP);
		EXPECT_EQ(editor->SourceMAC(), GuestMac);
		const MAC_Address other = {2, 3, 4, 5, 6, 7};
		editor->SetSourceMAC(other);
		editor->SetDestinationMAC(GuestMac);
		// The destination address lies at bytes 0 to 5 and the source at 6 to 11.
		EXPECT_TRUE(std::equal(other.begin(), other.end(), frame.bytes + 6));
		EXPECT_TRUE(std::equal(GuestMac.begin(), GuestMac.end(), frame.bytes));

		std::unique_ptr<ARP_PayloadEditor> arp = ARP_PayloadEditor::Edit(*editor->GetPayload());
		ASSERT_TRUE(arp);
		EXPECT_EQ(arp->Length(), 28);
		// After the 14-byte Ethernet header come 8 fixed ARP bytes, then addresses of 6, 4, 6 and
		// 4 bytes, which gives the offsets 8, 14, 18 and 24 and the length 28.
		EXPECT_EQ(arp->SenderHardwareAddress(), frame.bytes + 14 + 8);
		EXPECT_EQ(arp->SenderProtocolAddress(), frame.bytes + 14 + 14);
		EXPECT_EQ(arp->TargetHardwareAddress(), frame.bytes + 14 + 18);
		EXPECT_EQ(arp->TargetProtocolAddress(), frame.bytes + 14 + 24);
		// The pointer leads into the frame itself, so the write shows up at 14 + 8 = 22.
		arp->SenderHardwareAddress()[0] = 0xAB;
		EXPECT_EQ(frame.bytes[22], 0xAB);
	}

	TEST(ArpPacketTest, EthernetAndIPv4AddressesGiveLength28WithTheTargetAddressAt24)
	{
		const GuestFrames::Bytes bytes = GuestFrames::ArpPacket(EthernetArpRequest());
		std::unique_ptr<ARP_Packet> parsed = ARP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(parsed);
		EXPECT_EQ(parsed->Length(), 28);
		EXPECT_EQ(parsed->op, 1);
		EXPECT_EQ(parsed->protocolType, 0x0800);
		const std::vector<std::uint8_t> target(parsed->TargetProtocolAddress().begin(), parsed->TargetProtocolAddress().end());
		EXPECT_EQ(target, (std::vector<std::uint8_t>{192, 0, 2, 1}));
		const std::vector<std::uint8_t> written = kvex::test::Written(*parsed);
		EXPECT_EQ(written, bytes);
		EXPECT_EQ(written[24], 192);
		EXPECT_EQ(written[27], 1);

		std::unique_ptr<Payload> copy = parsed->Copy();
		EXPECT_EQ(kvex::test::Written(*copy), bytes);

		// The arguments are the hardware and protocol address lengths: 8 + 2 * (6 + 4) = 28.
		ARP_Packet built(6, 4);
		EXPECT_EQ(built.Length(), 28);
		EXPECT_EQ(built.SenderHardwareAddress().size(), 6u);
		EXPECT_EQ(built.TargetProtocolAddress().size(), 4u);
	}
} // namespace
