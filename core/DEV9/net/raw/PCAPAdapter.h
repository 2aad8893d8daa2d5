#pragma once

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/packets/NetBytes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct pcap;

// The back end for "EthApi" 1 (bridged) and 2 (switched): raw Ethernet frames through the
// packet-capture library on the host interface named by "EthDevice". Switched, the guest keeps its
// own MAC and the interface runs in promiscuous mode behind a filter for broadcasts and the guest
// MAC. Bridged, the guest shows the host interface's MAC on the wire: outgoing frames carry the
// host MAC, and incoming frames for the guest's address (learned from what it sends) get the guest
// MAC back. Opening the interface needs CAP_NET_RAW.
//
// recv runs on the net core's receive thread, everything else on the emulation thread; the
// learned guest address is the only state both write or read, as one 32-bit value.
class PCAPAdapter final : public NetAdapter
{
public:
	static constexpr int ApiBridged = 1;
	static constexpr int ApiSwitched = 2;

	PCAPAdapter();
	~PCAPAdapter() override;

	bool recvWaits() override { return m_blocking; }
	bool isReady() override { return m_handle != nullptr; }
	bool recv(NetFrameBuffer* frame) override;
	bool send(NetFrameBuffer* frame) override;
	void applySettings() override;

	// Two entries (switched, then bridged) for every Ethernet interface the library offers;
	// empty without the library.
	static std::vector<AdapterEntry> ListHostAdapters();

private:
	bool OpenCapture(const std::string& device, bool promiscuous);
	bool SetCaptureFilter(const PacketReader::MAC_Address& mac);
	void CloseCapture();

	pcap* m_handle = nullptr;
	bool m_switched = false;
	bool m_blocking = false;
	// Network-order bytes of the guest's address as its frames show it; 0 until it sent one.
	std::atomic<std::uint32_t> m_guestIP{0};
	PacketReader::MAC_Address m_hostMac{};
};
