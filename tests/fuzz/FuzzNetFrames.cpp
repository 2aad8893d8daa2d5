// Guest or host frames of any content through the Ethernet, ARP, IPv4, ICMP, UDP and TCP classes:
// parse, copy, Length and Serialize into exactly Length bytes, in place editing, and a packet
// rebuilt around the parsed transport.

#include "FuzzNetPacket.h"

#include "core/DEV9/net/packets/ARP_Packet.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace
{
	std::unique_ptr<IP_Payload> ParseTransport(std::uint8_t protocol, const std::uint8_t* data, int length)
	{
		switch (protocol)
		{
			case IP_PROTOCOL_ICMP: return ICMP::ICMP_Packet::Parse(data, length);
			case IP_PROTOCOL_TCP: return TCP::TCP_Packet::Parse(data, length);
			case IP_PROTOCOL_UDP: return UDP::UDP_Packet::Parse(data, length);
			default: return nullptr;
		}
	}

	void Transport(const IP_Packet& ip, const std::uint8_t* data, int length)
	{
		std::unique_ptr<IP_Payload> transport = ParseTransport(ip.protocol, data, length);
		if (!transport)
			return;
		transport->ChecksumIsValid(ip.sourceIP, ip.destinationIP);
		FuzzSerializeExactly(*transport);
		std::unique_ptr<IP_Payload> copy = transport->Copy();
		FuzzSerializeExactly(*copy);

		// Rebuilt as a back end would, and written with fresh checksums; its own bytes must read
		// back as an IPv4 packet with a valid header.
		IP_Packet rebuilt(std::move(copy));
		rebuilt.sourceIP = ip.sourceIP;
		rebuilt.destinationIP = ip.destinationIP;
		rebuilt.timeToLive = ip.timeToLive;
		for (const auto& option : ip.options)
			rebuilt.options.emplace_back(static_cast<IPOption*>(option->Copy().release()));
		const std::vector<std::uint8_t> written = FuzzSerializeExactly(rebuilt);
		std::unique_ptr<IP_Packet> reread = IP_Packet::Parse(written.data(), static_cast<int>(written.size()));
		if (!reread || !reread->HeaderChecksumIsValid())
			std::abort();
	}

	void Ipv4(const std::uint8_t* data, int length)
	{
		for (bool quoted : {false, true})
		{
			std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(data, length, quoted);
			if (!ip)
				continue;
			ip->HeaderChecksumIsValid();
			auto* view = static_cast<IP_PayloadPtr*>(ip->GetPayload());
			Transport(*ip, view->Data(), view->Length());
			std::unique_ptr<Payload> copy = ip->Copy();
			FuzzSerializeExactly(*copy);
			FuzzSerializeExactly(*ip);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	NetFrameBuffer frame{};
	frame.size = static_cast<std::uint32_t>(std::min<std::size_t>(size, NetFrameBuffer::Capacity));
	if (size)
		std::memcpy(frame.bytes, data, frame.size);
	// The record's own count may lie; the first four bytes of a long input say what it claims.
	if (size > NetFrameBuffer::Capacity + 4)
		std::memcpy(&frame.size, data + NetFrameBuffer::Capacity, sizeof(frame.size));

	std::unique_ptr<EthFrame> eth = EthFrame::Parse(frame);
	if (!eth)
		return 0;
	std::unique_ptr<Payload> copy = eth->GetPayload()->Copy();
	FuzzSerializeExactly(*copy);
	auto* view = static_cast<PayloadPtr*>(eth->GetPayload());

	if (eth->etherType == ETHERTYPE_ARP)
	{
		if (std::unique_ptr<ARP::ARP_Packet> arp = ARP::ARP_Packet::Parse(view->Data(), view->Length()))
		{
			FuzzSerializeExactly(*arp);
			std::unique_ptr<Payload> arpCopy = arp->Copy();
			FuzzSerializeExactly(*arpCopy);
		}
		NetFrameBuffer edited = frame;
		if (std::unique_ptr<EthFrameEditor> editor = EthFrameEditor::Edit(&edited))
		{
			editor->SetSourceMAC(editor->SourceMAC());
			if (std::unique_ptr<ARP::ARP_PayloadEditor> arp = ARP::ARP_PayloadEditor::Edit(*editor->GetPayload()))
			{
				std::memset(arp->TargetHardwareAddress(), 0, edited.bytes[14 + 4]);
				std::memset(arp->TargetProtocolAddress(), 0, edited.bytes[14 + 5]);
			}
		}
	}
	else
	{
		Ipv4(view->Data(), view->Length());
	}

	NetFrameBuffer out{};
	EthFrame rewritten(std::move(copy));
	rewritten.etherType = eth->etherType;
	if (!rewritten.WriteTo(out) || out.size != frame.size)
		std::abort();
	return 0;
}
