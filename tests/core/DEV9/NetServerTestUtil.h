#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "GuestFrames.h"

#include <gtest/gtest.h>

#include <optional>

namespace kvex::test
{
	// Puts the network settings back as they were when it goes.
	class NetworkSettingsScope
	{
	public:
		NetworkSettingsScope()
			: m_saved(CurrentConfig.DEV9)
		{
		}
		~NetworkSettingsScope() { CurrentConfig.DEV9 = m_saved; }

	private:
		OlvixConfig::NetworkDiskOptions m_saved;
	};

	// A guest datagram as the adapter hands it to a server: parsed from its bytes, which the
	// caller keeps alive.
	inline std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> GuestDatagram(const GuestFrames::Bytes& bytes)
	{
		return PacketReader::IP::UDP::UDP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	}
	std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> GuestDatagram(GuestFrames::Bytes&& bytes) = delete;

	// A server's reply as the guest receives it: written inside an IPv4 packet between the
	// addresses, read back as plain bytes with its UDP checksum checked.
	inline std::optional<GuestFrames::UdpView> ReceivedReply(std::unique_ptr<PacketReader::IP::IP_Payload> reply,
		const GuestFrames::Ipv4& source, const GuestFrames::Ipv4& destination)
	{
		if (!reply)
			return std::nullopt;
		PacketReader::IP::IP_Packet ip(std::move(reply));
		ip.sourceIP = source;
		ip.destinationIP = destination;
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ip.Length()));
		int offset = 0;
		ip.Serialize(bytes.data(), &offset);
		std::optional<GuestFrames::Ipv4View> view = GuestFrames::ReadIpv4(bytes);
		if (!view || !view->headerChecksumValid)
			return std::nullopt;
		std::optional<GuestFrames::UdpView> udp = GuestFrames::ReadUdp(view->payload, source, destination);
		EXPECT_TRUE(udp && udp->checksumValid);
		return udp;
	}

	inline HostAdapter AdapterRecord(const std::string& name, GuestFrames::Ipv4 address, int prefixLength,
		std::vector<PacketReader::IP_Address> gateways, std::vector<PacketReader::IP_Address> dnsServers)
	{
		HostAdapter adapter;
		adapter.name = name;
		adapter.up = true;
		adapter.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
		adapter.unicast.push_back({address, prefixLength});
		adapter.gateways = std::move(gateways);
		adapter.dnsServers = std::move(dnsServers);
		return adapter;
	}
} // namespace kvex::test
