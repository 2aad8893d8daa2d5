#pragma once

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"
#include "core/DEV9/net/servers/DHCPLogger.h"
#include "core/DEV9/net/servers/DNSLogger.h"
#include "core/DEV9/net/servers/InternalDHCPServer.h"
#include "core/DEV9/net/servers/InternalDNSServer.h"

#include "common/Threading.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The guest MAC address every adapter starts with, and the one the virtual router answers from.
inline constexpr PacketReader::MAC_Address DEFAULT_GUEST_MAC = {0x00, 0x04, 0x1f, 0x82, 0x30, 0x31};
inline constexpr PacketReader::MAC_Address INTERNAL_SERVER_MAC = {0x76, 0x6d, 0xf4, 0x63, 0x30, 0x31};

// One choice of the network settings page: the "EthApi" value, the text shown and the "EthDevice"
// identifier.
struct AdapterEntry
{
	int api = 0;
	std::string name;
	std::string identifier;
};

// The option bits a back end reports, which lock the matching settings on the settings page.
inline constexpr int NET_OPTION_DHCP_FORCED = 1 << 0;
inline constexpr int NET_OPTION_SETS_IP = 1 << 1;
inline constexpr int NET_OPTION_SETS_MASK = 1 << 2;
inline constexpr int NET_OPTION_SETS_GATEWAY = 1 << 3;

// A host network back end of the SMAP. The base keeps the guest's MAC address (in the EEPROM as
// well) and the internal DHCP and DNS servers: guest frames meant for the virtual router at
// 192.0.2.1 never reach the host, and the servers' replies reach the guest as if they came from it.
//
// A back end's constructor sets the guest MAC and calls InitInternalServer; its send calls
// LogSentFrame, then NetAdapter::send, and transmits only when that returns false; its recv, when
// recvWaits is false, returns NetAdapter::recv's frame first; every frame it delivers passes
// LogReceivedFrame (and, from a raw capture, AcceptIncomingFrame); its applySettings calls
// ReloadInternalServer.
class NetAdapter
{
public:
	NetAdapter();
	virtual ~NetAdapter();

	NetAdapter(const NetAdapter&) = delete;
	NetAdapter& operator=(const NetAdapter&) = delete;

	// True when recv may wait for a frame: the internal servers' replies then come from a thread
	// of their own instead of recv.
	virtual bool recvWaits() = 0;
	virtual bool isReady() = 0;
	// One frame for the guest into the buffer; false when there is none.
	virtual bool recv(NetFrameBuffer* frame);
	// One frame from the guest; true when it was consumed.
	virtual bool send(NetFrameBuffer* frame);
	// The guest reset the PHY.
	virtual void reset() {}
	// Settings changed while the API and the device stayed the same.
	virtual void applySettings() = 0;
	// Makes a waiting recv return so that the receive thread can be joined.
	virtual void close() {}

	// Null puts back DEFAULT_GUEST_MAC. EEPROM words 0-2 take the address, word 3 their sum.
	void SetGuestMac(const PacketReader::MAC_Address* mac);
	const PacketReader::MAC_Address& GuestMac() const { return m_guestMac; }
	// The source of the guest's last datagram to the virtual router.
	PacketReader::IP_Address GuestIP() const;

	// A captured frame is for the guest when it is addressed to its MAC or to everyone and was not
	// sent by the guest itself; then its byte count becomes `size`.
	bool AcceptIncomingFrame(NetFrameBuffer* frame, std::uint32_t size) const;

	void LogSentFrame(const NetFrameBuffer& frame);
	void LogReceivedFrame(const NetFrameBuffer& frame);

	// The address plan the internal DHCP server hands the guest.
	const InternalDHCPServer& DhcpPlan() const { return dhcpServer; }

protected:
	// adapter: the host interface the back end uses (null only logs). forcedDHCP: the back end
	// hands out the address itself (ip, mask, gateway), whatever InterceptDHCP says.
	void InitInternalServer(const HostAdapter* adapter, bool forcedDHCP = false, const PacketReader::IP_Address& ip = {},
		const PacketReader::IP_Address& mask = {}, const PacketReader::IP_Address& gateway = {});
	void ReloadInternalServer(const HostAdapter* adapter, bool forcedDHCP = false, const PacketReader::IP_Address& ip = {},
		const PacketReader::IP_Address& mask = {}, const PacketReader::IP_Address& gateway = {});

	// The next reply of the DHCP server, else of the DNS server, as a frame from the router.
	bool TakeInternalReply(NetFrameBuffer* frame);
	// True when the frame was for the virtual router and has been handled (or dropped).
	bool InterceptSentFrame(NetFrameBuffer* frame);

private:
	void WakeInternalServer();
	void InternalServerLoop();
	void ApplyServerSettings(const HostAdapter* adapter, bool forcedDHCP, const PacketReader::IP_Address& ip,
		const PacketReader::IP_Address& mask, const PacketReader::IP_Address& gateway);

	PacketReader::MAC_Address m_guestMac = DEFAULT_GUEST_MAC;
	// Network order bytes of the guest's address, written by the emulation thread and read by
	// whichever thread builds DNS replies.
	std::atomic<std::uint32_t> m_guestIP{0};

	Threading::Thread m_serverThread;
	std::atomic<bool> m_serverRunning{false};
	std::mutex m_serverLock;
	std::condition_variable m_serverSignal;
	bool m_replyPending = false;
	// A reply the server thread took that did not fit the receive buffer yet.
	std::optional<NetFrameBuffer> m_heldReply;

	bool m_interceptDHCP = false;
	DHCPLogger m_dhcpLogger;
	DNSLogger m_dnsLogger;

protected:
	InternalDHCPServer dhcpServer;
	InternalDNSServer dnsServer;
};
