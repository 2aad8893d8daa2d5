/*
 * Plays a virtual router between the guest and a host back end, answering DHCP and DNS itself.
 * Sent frames pass InterceptSentFrame, which hands requests to dhcpServer or dnsServer;
 * TakeInternalReply later wraps their replies in whole Ethernet frames. InitInternalServer decides
 * who delivers those: recv when it never waits, otherwise InternalServerLoop on a thread of its
 * own, woken by WakeInternalServer through m_replyPending. That flag is guarded by m_serverLock,
 * and frames enter the SMAP only under NetReceiveLock.
 */
#include "core/DEV9/net/NetAdapter.h"

#include "core/DEV9/Eeprom.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/servers/InternalServerAddress.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

#include <cstring>

using namespace PacketReader;
using PacketReader::IP::IP_Packet;
using PacketReader::IP::UDP::UDP_Packet;

namespace
{
	constexpr std::uint16_t DHCP_SERVER_PORT = 67;
	constexpr std::uint16_t DNS_PORT = 53;
	constexpr IP_Address BROADCAST_IP = {255, 255, 255, 255};
	constexpr MAC_Address BROADCAST_MAC = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

	// Copies the bytes as they lie in memory, so the value is a container for m_guestIP and not a
	// number to compare or mask. UnpackAddress reverses it exactly on any byte order.
	std::uint32_t PackAddress(const IP_Address& address)
	{
		std::uint32_t value;
		std::memcpy(&value, address.data(), sizeof(value));
		return value;
	}

	IP_Address UnpackAddress(std::uint32_t value)
	{
		IP_Address address;
		std::memcpy(address.data(), &value, sizeof(value));
		return address;
	}

	// A frame taken apart down to UDP; the layers view the frame's bytes.
	struct UdpLayers
	{
		std::unique_ptr<EthFrame> eth;
		std::unique_ptr<IP_Packet> ip;
		std::unique_ptr<UDP_Packet> udp;
	};

	// eth is an out parameter so that the caller owns the Ethernet layer beside the IP one. It may
	// be set even when the result is null, for instance for an ARP frame.
	std::unique_ptr<IP_Packet> ParseIPv4(const NetFrameBuffer& frame, std::unique_ptr<EthFrame>& eth)
	{
		eth = EthFrame::Parse(frame);
		if (!eth || eth->etherType != ETHERTYPE_IPV4)
			return nullptr;
		auto* payload = static_cast<PayloadPtr*>(eth->GetPayload());
		return IP_Packet::Parse(payload->Data(), payload->Length());
	}

	std::unique_ptr<UDP_Packet> ParseUdp(const IP_Packet& ip)
	{
		if (ip.protocol != IP::IP_PROTOCOL_UDP)
			return nullptr;
		auto* payload = static_cast<IP::IP_PayloadPtr*>(ip.GetPayload());
		return UDP_Packet::Parse(payload->Data(), payload->Length());
	}

	std::optional<UdpLayers> ParseUdpFrame(const NetFrameBuffer& frame)
	{
		UdpLayers layers;
		layers.ip = ParseIPv4(frame, layers.eth);
		if (!layers.ip)
			return std::nullopt;
		layers.udp = ParseUdp(*layers.ip);
		if (!layers.udp)
			return std::nullopt;
		return layers;
	}

	void LogAddress(const char* format, const IP_Address& address)
	{
		Logging::InfoPrintf(format, address[0], address[1], address[2], address[3]);
	}
} // namespace

NetAdapter::NetAdapter()
	: dhcpServer([this] { WakeInternalServer(); })
	, dnsServer([this] { WakeInternalServer(); })
{
	SetGuestMac(nullptr);
}

NetAdapter::~NetAdapter()
{
	// The flag drops first, then m_replyPending is raised to satisfy the thread's wait condition;
	// without it the thread would sleep on and Join would hang. The servers are destroyed after
	// this, and a late wake from them finds the flag down and returns.
	if (m_serverRunning.exchange(false))
	{
		{
			std::lock_guard lock(m_serverLock);
			m_replyPending = true;
		}
		m_serverSignal.notify_all();
		m_serverThread.Join();
	}
}

bool NetAdapter::recv(NetFrameBuffer* frame)
{
	// The server thread delivers the replies while it runs; taking them here as well would let two
	// threads compete for them.
	if (m_serverRunning.load())
		return false;
	return TakeInternalReply(frame);
}

bool NetAdapter::send(NetFrameBuffer* frame)
{
	return InterceptSentFrame(frame);
}

void NetAdapter::SetGuestMac(const MAC_Address* mac)
{
	m_guestMac = mac ? *mac : DEFAULT_GUEST_MAC;
	std::uint16_t* words = EepromWords();
	std::uint16_t sum = 0;
	for (int i = 0; i < 3; i++)
	{
		// Each word holds two address bytes, the first in the low half. The default
		// 00:04:1f:82:30:31 gives 0x0400, 0x821f and 0x3130, and their sum modulo 65536 is 0xb74f.
		words[i] = static_cast<std::uint16_t>(m_guestMac[i * 2] | (m_guestMac[i * 2 + 1] << 8));
		sum = static_cast<std::uint16_t>(sum + words[i]);
	}
	words[3] = sum;
}

IP_Address NetAdapter::GuestIP() const
{
	return UnpackAddress(m_guestIP.load(std::memory_order_acquire));
}

bool NetAdapter::AcceptIncomingFrame(NetFrameBuffer* frame, std::uint32_t size) const
{
	// The header check comes first because the two addresses are read from the first 12 bytes. A
	// rejected frame keeps its old size.
	if (size < static_cast<std::uint32_t>(EthFrame::HeaderLength))
		return false;
	const MAC_Address destination = ReadBytes<6>(frame->bytes);
	const MAC_Address source = ReadBytes<6>(frame->bytes + 6);
	if (destination != m_guestMac && destination != BROADCAST_MAC)
		return false;
	// A capture on the host interface can also see what the guest itself transmitted; such frames
	// must not come back to it.
	if (source == m_guestMac)
		return false;
	frame->size = size;
	return true;
}

void NetAdapter::LogSentFrame(const NetFrameBuffer& frame)
{
	const auto& settings = CurrentConfig.DEV9;
	if (!settings.EthLogDHCP && !settings.EthLogDNS)
		return;
	std::optional<UdpLayers> layers = ParseUdpFrame(frame);
	if (!layers)
		return;
	if (layers->udp->destinationPort == DNS_PORT && settings.EthLogDNS)
	{
		LogAddress("DEV9: DNS: Packet Sent To %i.%i.%i.%i", layers->ip->destinationIP);
		m_dnsLogger.Log(*layers->udp);
	}
	else if (layers->udp->destinationPort == DHCP_SERVER_PORT && settings.EthLogDHCP)
	{
		LogAddress("DEV9: DHCP: Packet Sent To %i.%i.%i.%i", layers->ip->destinationIP);
		m_dhcpLogger.Log(*layers->udp);
	}
}

void NetAdapter::LogReceivedFrame(const NetFrameBuffer& frame)
{
	const auto& settings = CurrentConfig.DEV9;
	if (!settings.EthLogDHCP && !settings.EthLogDNS)
		return;
	std::optional<UdpLayers> layers = ParseUdpFrame(frame);
	if (!layers)
		return;
	if (layers->udp->sourcePort == DNS_PORT && settings.EthLogDNS)
	{
		LogAddress("DEV9: DNS: Packet Sent From %i.%i.%i.%i", layers->ip->sourceIP);
		m_dnsLogger.Log(*layers->udp);
	}
	else if (layers->udp->sourcePort == DHCP_SERVER_PORT && settings.EthLogDHCP)
	{
		LogAddress("DEV9: DHCP: Packet Sent From %i.%i.%i.%i", layers->ip->sourceIP);
		m_dhcpLogger.Log(*layers->udp);
	}
}

void NetAdapter::ApplyServerSettings(const HostAdapter* adapter, bool forcedDHCP, const IP_Address& ip,
	const IP_Address& mask, const IP_Address& gateway)
{
	// Without interception the DHCP server is not initialised again and keeps its earlier plan.
	// The DNS server is set up either way, since queries to the router's address are always taken
	// by InterceptSentFrame.
	m_interceptDHCP = forcedDHCP || CurrentConfig.DEV9.InterceptDHCP;
	if (m_interceptDHCP)
		dhcpServer.Init(adapter, ip, mask, gateway);
	dnsServer.Init(adapter);
}

void NetAdapter::InitInternalServer(const HostAdapter* adapter, bool forcedDHCP, const IP_Address& ip,
	const IP_Address& mask, const IP_Address& gateway)
{
	if (!adapter)
		Logging::InfoErrorPrintf("DEV9: InitInternalServer() got nullptr for adapter");
	m_dhcpLogger = DHCPLogger(HostAdapterIPv4(adapter));
	ApplyServerSettings(adapter, forcedDHCP, ip, mask, gateway);
	// recvWaits is virtual and pure here, so this has to run from the back end's constructor or
	// later, not from NetAdapter's. The exchange keeps a second call from starting another thread.
	// The flag is up before the thread starts, as the loop ends when it reads false; if the start
	// fails it is cleared and recv delivers the replies again.
	if (recvWaits() && !m_serverRunning.exchange(true))
	{
		if (!m_serverThread.Start([this] { InternalServerLoop(); }))
		{
			Logging::InfoErrorPrintf("DEV9: Could not start the internal-server thread");
			m_serverRunning.store(false);
		}
	}
}

void NetAdapter::ReloadInternalServer(const HostAdapter* adapter, bool forcedDHCP, const IP_Address& ip,
	const IP_Address& mask, const IP_Address& gateway)
{
	if (!adapter)
		Logging::InfoErrorPrintf("DEV9: ReloadInternalServer() got nullptr for adapter");
	// Only the servers' settings change: a running server thread stays, and m_dhcpLogger keeps the
	// address it was built with.
	ApplyServerSettings(adapter, forcedDHCP, ip, mask, gateway);
}

void NetAdapter::WakeInternalServer()
{
	// Without the thread there is no one to signal; the next recv picks the reply up by polling.
	if (!m_serverRunning.load())
		return;
	{
		std::lock_guard lock(m_serverLock);
		m_replyPending = true;
	}
	m_serverSignal.notify_all();
}

void NetAdapter::InternalServerLoop()
{
	Threading::NameCurrentThread("DEV9 Server");
	while (m_serverRunning.load())
	{
		// The lock stays held for the whole pass. A wake arriving meanwhile blocks until
		// m_replyPending has been cleared, so its own flag survives and starts another pass.
		// Because NetReceiveLock is taken inside it, code holding that lock must not call
		// WakeInternalServer.
		std::unique_lock lock(m_serverLock);
		m_serverSignal.wait(lock, [this] { return m_replyPending; });
		if (!m_serverRunning.load())
			break;
		{
			std::lock_guard receive(NetReceiveLock());
			for (;;)
			{
				if (!m_heldReply)
				{
					NetFrameBuffer frame;
					if (!TakeInternalReply(&frame))
						break;
					m_heldReply = frame;
				}
				// A reply that does not fit yet waits for the next wake-up.
				if (!rx_fifo_can_rx() || !SmapHasRoomFor(m_heldReply->size))
				{
					Logging::VerbosePrintf("DEV9: An internal server's reply waits for room in the receive buffer");
					break;
				}
				SmapReceiveFrame(*m_heldReply);
				m_heldReply.reset();
			}
		}
		m_replyPending = false;
	}
}

bool NetAdapter::TakeInternalReply(NetFrameBuffer* frame)
{
	std::unique_ptr<IP::IP_Payload> reply = dhcpServer.TakeReply();
	// A guest asking for a lease may have no address yet, so DHCP replies are broadcast at the IP
	// level while the frame still goes to the guest's MAC. DNS replies go to the address the query
	// came from.
	IP_Address destination = BROADCAST_IP;
	if (!reply)
	{
		reply = dnsServer.TakeReply();
		destination = GuestIP();
	}
	if (!reply)
		return false;

	auto ip = std::make_unique<IP_Packet>(std::move(reply));
	ip->sourceIP = INTERNAL_SERVER_IP;
	ip->destinationIP = destination;
	EthFrame eth(std::move(ip));
	eth.destinationMAC = m_guestMac;
	eth.sourceMAC = INTERNAL_SERVER_MAC;
	eth.etherType = ETHERTYPE_IPV4;
	if (!eth.WriteTo(*frame))
	{
		Logging::InfoErrorPrintf("DEV9: An internal server's reply does not fit a frame; dropped");
		return false;
	}
	LogReceivedFrame(*frame);
	return true;
}

bool NetAdapter::InterceptSentFrame(NetFrameBuffer* frame)
{
	std::unique_ptr<EthFrame> eth;
	std::unique_ptr<IP_Packet> ip = ParseIPv4(*frame, eth);
	if (!ip)
		return false;
	std::unique_ptr<UDP_Packet> udp = ParseUdp(*ip);
	// Tested before the destination address, since DHCP requests are usually broadcast and not
	// sent to the router. With interception off they go on to the host, unless addressed to the
	// router itself.
	if (udp && udp->destinationPort == DHCP_SERVER_PORT && m_interceptDHCP)
		return dhcpServer.HandleRequest(*udp);
	if (ip->destinationIP != INTERNAL_SERVER_IP)
		return false;
	if (udp)
	{
		// Stored before the query is handed over, because the reply may be built on another thread
		// and reads this address.
		m_guestIP.store(PackAddress(ip->sourceIP), std::memory_order_release);
		if (udp->destinationPort == DNS_PORT)
			return dnsServer.HandleQuery(*udp);
	}
	// Nothing else listens at the router.
	return true;
}
