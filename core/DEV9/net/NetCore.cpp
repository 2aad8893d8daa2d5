/*
 * Owns the single active back end and moves frames between it and the SMAP. NetStart creates the
 * adapter and a receive thread that polls it; NetStop ends the thread before destroying the
 * adapter, so the raw pointer the thread holds stays valid. Transmit and PHY reset go straight to
 * the adapter on the caller's thread. s_receiving tells the thread to run, and s_receiveLock keeps
 * its deliveries apart from those of an adapter's internal-server thread.
 */
#include "core/DEV9/net/NetCore.h"

#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/SocketAdapter.h"
#include "core/DEV9/net/raw/PCAPAdapter.h"
#include "core/DEV9/net/raw/TAPAdapter.h"

#include "common/Logging.h"
#include "common/Threading.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace
{
	// These are the numbers stored in the EthApi setting, so they must not be renumbered.
	// GetNetAdapter relies on them being contiguous for its range check.
	enum EthApi : int
	{
		ETH_API_PCAP_BRIDGED = 1,
		ETH_API_PCAP_SWITCHED = 2,
		ETH_API_TAP = 3,
		ETH_API_SOCKETS = 4,
	};

	constexpr auto RECEIVE_POLL_INTERVAL = std::chrono::milliseconds(1);

	std::unique_ptr<NetAdapter> s_adapter;
	std::atomic<bool> s_receiving{false};
	Threading::Thread s_receiveThread;
	std::mutex s_receiveLock;
	NetAdapterFactory s_factory;
	// Has to match the number of HostAdapterLister values, which index s_listers directly.
	constexpr std::size_t HOST_ADAPTER_LISTERS = 3;
	HostAdapterListFunction s_listers[HOST_ADAPTER_LISTERS];

	std::unique_ptr<NetAdapter> CreateBuiltInAdapter(int api)
	{
		switch (api)
		{
			case ETH_API_PCAP_BRIDGED:
			case ETH_API_PCAP_SWITCHED: return std::make_unique<PCAPAdapter>();
			case ETH_API_TAP: return std::make_unique<TAPAdapter>();
			case ETH_API_SOCKETS: return std::make_unique<SocketAdapter>();
			default: return nullptr;
		}
	}

	// Drains the back end into the SMAP, then sleeps 1 ms, until told to stop. A frame that does
	// not fit the receive buffer yet is held (one frame) until the guest has read enough.
	void NetReceiveLoop(NetAdapter* adapter)
	{
		Threading::NameCurrentThread("DEV9 RX");
		std::optional<NetFrameBuffer> held;
		while (s_receiving.load(std::memory_order_acquire))
		{
			for (;;)
			{
				if (!held)
				{
					NetFrameBuffer frame;
					// The FIFO is asked first, so that no frame is taken from the back end while
					// the guest cannot receive. recv runs without s_receiveLock: it may wait, and
					// would otherwise shut out the internal servers' replies.
					if (!rx_fifo_can_rx() || !adapter->recv(&frame))
						break;
					held = frame;
				}
				std::lock_guard lock(s_receiveLock);
				// Only a frame within the SMAP's limit waits for room. A larger one goes straight
				// on, as holding it could block every frame behind it.
				if (held->size <= SMAP_MAX_RX_COUNT && !SmapHasRoomFor(held->size))
					break;
				SmapReceiveFrame(*held);
				held.reset();
			}
			std::this_thread::sleep_for(RECEIVE_POLL_INTERVAL);
		}
	}
} // namespace

std::mutex& NetReceiveLock()
{
	return s_receiveLock;
}

void SetNetAdapterFactory(NetAdapterFactory factory)
{
	s_factory = std::move(factory);
}

std::vector<AdapterEntry> ListHostAdapters(HostAdapterLister lister)
{
	if (const HostAdapterListFunction& replaced = s_listers[static_cast<std::size_t>(lister)])
		return replaced();
	switch (lister)
	{
		case HostAdapterLister::Capture: return PCAPAdapter::ListHostAdapters();
		case HostAdapterLister::Tap: return TAPAdapter::ListHostAdapters();
		case HostAdapterLister::Sockets: return SocketAdapter::ListHostAdapters();
	}
	return {};
}

void SetHostAdapterListerForTest(HostAdapterLister lister, HostAdapterListFunction function)
{
	s_listers[static_cast<std::size_t>(lister)] = std::move(function);
}

std::unique_ptr<NetAdapter> GetNetAdapter()
{
	const int api = CurrentConfig.DEV9.EthApi;
	std::unique_ptr<NetAdapter> adapter;
	// The range check also covers an installed factory, which therefore only sees 1 to 4.
	if (api >= ETH_API_PCAP_BRIDGED && api <= ETH_API_SOCKETS)
		adapter = s_factory ? s_factory(api) : CreateBuiltInAdapter(api);
	if (adapter && !adapter->isReady())
		adapter.reset();
	return adapter;
}

void NetStart()
{
	std::unique_ptr<NetAdapter> adapter = GetNetAdapter();
	if (!adapter)
	{
		Logging::InfoErrorPrintf("DEV9: Failed to GetNetAdapter()");
		CurrentConfig.DEV9.EthEnable = false;
		return;
	}
	s_adapter = std::move(adapter);
	// Set before the thread starts, or its loop could read false and end at once. NetStart expects
	// the network to be stopped: it replaces s_adapter without joining an earlier thread.
	s_receiving.store(true, std::memory_order_release);
	// The highest normal priority needs CAP_SYS_NICE on Linux: the thread keeps the default.
	NetAdapter* running = s_adapter.get();
	if (!s_receiveThread.Start([running] { NetReceiveLoop(running); }))
	{
		Logging::InfoErrorPrintf("DEV9: Could not start the network receive thread");
		s_receiving.store(false);
		s_adapter.reset();
		CurrentConfig.DEV9.EthEnable = false;
	}
}

void NetStop()
{
	// Makes a second stop, or one after a failed start, do nothing.
	if (!s_receiving.load())
		return;
	// The flag drops before close wakes a waiting recv. The other way round, the loop could still
	// read true and enter recv again, leaving Join to wait.
	s_receiving.store(false, std::memory_order_release);
	s_adapter->close();
	Logging::InfoPrintf("DEV9: Waiting for RX-net thread to terminate..");
	s_receiveThread.Join();
	Logging::InfoPrintf("DEV9: Done");
	s_adapter.reset();
}

void NetApplySettingsChange(const OlvixConfig::NetworkDiskOptions& old)
{
	const auto& now = CurrentConfig.DEV9;
	if (now.EthEnable)
	{
		if (old.EthEnable)
		{
			// Same device and API: the adapter and its open connections are kept and only
			// reconfigured. Any other change takes a full stop and start.
			if (old.EthDevice == now.EthDevice && old.EthApi == now.EthApi)
			{
				if (s_adapter)
					s_adapter->applySettings();
				return;
			}
			NetStop();
		}
		NetStart();
	}
	else if (old.EthEnable)
	{
		NetStop();
	}
}

void NetTransmitFrame(NetFrameBuffer* frame)
{
	if (s_adapter)
		s_adapter->send(frame);
}

void NetNotifyPhyReset()
{
	if (s_adapter)
		s_adapter->reset();
}
