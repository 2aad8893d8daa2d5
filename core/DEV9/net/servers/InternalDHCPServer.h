#pragma once

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/sessions/ReplyQueue.h"

#include <cstdint>
#include <functional>
#include <memory>

// The host adapter's first IPv4 address, or 0.0.0.0.
PacketReader::IP_Address HostAdapterIPv4(const HostAdapter* adapter);

// Gives the guest its network configuration without a real DHCP server: it answers the guest's
// datagrams to port 67 with offers and acknowledgements from the virtual router, built from the
// "DEV9/Eth" settings, the back end's overrides and the host adapter the back end uses. Replies
// wait in a queue until the adapter takes them.
class InternalDHCPServer
{
public:
	static constexpr std::uint32_t DefaultLeaseSeconds = 86400;
	// The bounds of the reply size a guest may ask for with option 57: every reply must fit one
	// Ethernet frame.
	static constexpr std::uint16_t MinMessageSize = 576;
	static constexpr std::uint16_t MaxMessageSize = 1500;

	// callback runs after each queued reply, on the thread that queued it.
	explicit InternalDHCPServer(std::function<void()> callback);
	~InternalDHCPServer();

	InternalDHCPServer(const InternalDHCPServer&) = delete;
	InternalDHCPServer& operator=(const InternalDHCPServer&) = delete;

	// Computes the address plan afresh; an override of 0.0.0.0 is none.
	void Init(const HostAdapter* adapter, const PacketReader::IP_Address& ipOverride = {},
		const PacketReader::IP_Address& maskOverride = {}, const PacketReader::IP_Address& gatewayOverride = {});

	// Answers a datagram the guest sent to port 67; it is consumed whether answered or not.
	bool HandleRequest(PacketReader::IP::UDP::UDP_Packet& datagram);

	// The oldest queued reply (a UDP datagram from port 67 to 68), or null.
	std::unique_ptr<PacketReader::IP::IP_Payload> TakeReply();

	// The address plan as Init computed it.
	const PacketReader::IP_Address& GuestIP() const { return m_ps2IP; }
	const PacketReader::IP_Address& Netmask() const { return m_netmask; }
	const PacketReader::IP_Address& Gateway() const { return m_gateway; }
	const PacketReader::IP_Address& Broadcast() const { return m_broadcast; }
	const PacketReader::IP_Address& DNS1() const { return m_dns1; }
	const PacketReader::IP_Address& DNS2() const { return m_dns2; }
	// The size replies are built for, kept across Init.
	std::uint16_t MessageSize() const { return m_maxMessageSize; }

private:
	void ResolveAutoDNS(const std::vector<PacketReader::IP_Address>& servers, bool autoDns1, bool autoDns2);

	PacketReader::IP_Address m_ps2IP{};
	PacketReader::IP_Address m_gateway{};
	PacketReader::IP_Address m_broadcast{};
	PacketReader::IP_Address m_dns1{};
	PacketReader::IP_Address m_dns2{};
	PacketReader::IP_Address m_netmask{};
	std::uint16_t m_maxMessageSize = MinMessageSize;
	std::function<void()> m_callback;
	ReplyQueue<std::unique_ptr<PacketReader::IP::IP_Payload>> m_replies;
};
