#pragma once

#include "core/Config/OlvixConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NetAdapter;
struct AdapterEntry;
struct NetFrameBuffer;

// The net core: it owns the one host back end chosen by "EthApi", runs the network receive thread
// ("DEV9 RX") that moves the back end's frames into the SMAP, hands the guest's frames to the back
// end, and restarts or reconfigures it when the settings change. Start, stop and settings changes
// run on the emulation thread.

// Creates the back end and starts the receive thread; without a back end it logs, clears
// EthEnable in the live configuration and leaves the network off.
void NetStart();
// Stops the receive thread (a waiting recv is woken first) and destroys the back end.
void NetStop();
// The back end for "EthApi", or null when there is none for it or it could not be set up.
std::unique_ptr<NetAdapter> GetNetAdapter();
// After a settings change, with the DEV9 settings as they were before it.
void NetApplySettingsChange(const OlvixConfig::NetworkDiskOptions& old);

// The SMAP's transmit path and PHY reset; nothing without a back end.
void NetTransmitFrame(NetFrameBuffer* frame);
void NetNotifyPhyReset();

// Held by whoever puts a frame into the SMAP's receive path.
std::mutex& NetReceiveLock();

// Back ends for "EthApi" 1 to 4 come from here while one is installed (tests); an empty function
// puts back the built-in choice.
using NetAdapterFactory = std::function<std::unique_ptr<NetAdapter>(int ethApi)>;
void SetNetAdapterFactory(NetAdapterFactory factory);

// The host adapters the back ends offer the settings page: the capture list (bridged and switched
// entries of every device), the TAP interfaces and the sockets back end's choices. While a test
// lister is installed for one of them it answers instead; an empty function puts back the back
// end's own.
enum class HostAdapterLister : std::uint8_t
{
	Capture,
	Tap,
	Sockets,
};
std::vector<AdapterEntry> ListHostAdapters(HostAdapterLister lister);
using HostAdapterListFunction = std::function<std::vector<AdapterEntry>()>;
void SetHostAdapterListerForTest(HostAdapterLister lister, HostAdapterListFunction function);
