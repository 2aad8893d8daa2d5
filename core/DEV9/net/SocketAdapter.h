#pragma once

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/packets/NetBytes.h"

#include <string>
#include <thread>
#include <vector>

// The host back end that needs no raw access to a host network device: it plays the router of a
// small private network (the guest at 192.0.2.100/24, the router at 192.0.2.1) and hands the
// guest its address through the internal DHCP server. Construction chooses the host interface
// named by "EthDevice" ("Auto": the first one with an address, a name server and a gateway) and
// takes the guest MAC's last two bytes from the host interface's.
//
// Built so far: the choice of host interface, the guest MAC and the internal servers. The guest's
// ARP, ICMP, TCP and UDP traffic is not yet turned into host sessions, so the net core does not
// offer this back end yet.
class SocketAdapter final : public NetAdapter
{
public:
	static constexpr int Api = 4;
	static constexpr PacketReader::IP_Address GuestIP = {192, 0, 2, 100};
	static constexpr PacketReader::IP_Address NetMask = {255, 255, 255, 0};
	static constexpr PacketReader::IP_Address RouterIP = {192, 0, 2, 1};

	SocketAdapter();
	~SocketAdapter() override;

	bool recvWaits() override { return false; }
	bool isReady() override { return m_initialised; }
	bool recv(NetFrameBuffer* frame) override;
	bool send(NetFrameBuffer* frame) override;
	void applySettings() override;

	// The chosen host interface's IPv4 address that sessions bind to; 0.0.0.0 for "Auto".
	const PacketReader::IP_Address& HostAddress() const { return m_hostAddress; }

	// "Auto" first, then every host interface that is up and is not the loopback.
	static std::vector<AdapterEntry> ListHostAdapters();
	// DHCP forced on, the guest address, mask and gateway all set by this back end.
	static int SupportedOptions();

private:
	PacketReader::IP_Address m_hostAddress{};
	bool m_initialised = false;
	// The thread that made the adapter, which the system later calls send on.
	std::thread::id m_sendThread;
};
