#pragma once

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/NetAdapter.h"

#include <optional>
#include <string>
#include <vector>

// The back end for "EthApi" 3: the guest's frames through the TAP interface named by
// "EthDevice" (/dev/net/tun). A persistent tap owned by the user needs no privilege, any other
// CAP_NET_ADMIN. The interface's carrier is on while the adapter holds it. When the tap is a port
// of a bridge, the internal servers take the bridge's addresses.
//
// recv waits for a frame (or for close) on the net core's receive thread; send writes on the
// emulation thread.
class TAPAdapter final : public NetAdapter
{
public:
	static constexpr int Api = 3;

	TAPAdapter();
	~TAPAdapter() override;

	bool recvWaits() override { return true; }
	bool isReady() override { return m_device >= 0; }
	bool recv(NetFrameBuffer* frame) override;
	bool send(NetFrameBuffer* frame) override;
	void applySettings() override;
	// Wakes a waiting recv; every later recv answers false at once.
	void close() override;

	// {3, name, name} for each TAP interface of the host.
	static std::vector<AdapterEntry> ListHostAdapters();
	// The record of the tap, or of the bridge it is a port of; name servers in 127.0.0.0/8 are
	// left out.
	static std::optional<HostAdapter> FindHostAdapter(const std::string& name);

private:
	static int OpenDevice(const std::string& name);

	int m_device = -1;
	// Signalled by close and left signalled.
	int m_cancel = -1;
	bool m_active = false;
};
