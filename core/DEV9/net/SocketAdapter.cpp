#include "core/DEV9/net/SocketAdapter.h"

#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"

#include "common/Logging.h"

#include <optional>

using PacketReader::IP_Address;
using PacketReader::MAC_Address;

namespace
{
	constexpr const char* AUTO_DEVICE = "Auto";

	// The interface "EthDevice" names, or the automatic choice; nothing when there is none.
	std::optional<HostAdapter> SelectHostAdapter(bool* automatic)
	{
		const std::string& device = CurrentConfig.DEV9.EthDevice;
		*automatic = device == AUTO_DEVICE;
		return *automatic ? HostAdapters::PickAutoAdapter() : HostAdapters::GetWin32Adapter(device);
	}
} // namespace

SocketAdapter::SocketAdapter()
{
	bool automatic = false;
	const std::optional<HostAdapter> adapter = SelectHostAdapter(&automatic);
	if (!adapter)
	{
		Logging::InfoErrorPrintf(automatic ? "DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter" :
											 "DEV9: Socket: Failed to Get Adapter");
		return;
	}
	if (!automatic)
	{
		const std::optional<IP_Address> address = HostAdapters::AdapterIPv4(&*adapter);
		if (!address)
		{
			Logging::InfoErrorPrintf("DEV9: Socket: Failed To Get Adapter IP");
			return;
		}
		m_hostAddress = *address;
	}

	InitInternalServer(&*adapter, true, GuestIP, NetMask, RouterIP);

	// A guest MAC of its own per host: the last two bytes come from the host's, swapped.
	if (const std::optional<MAC_Address> hostMac = HostAdapters::AdapterMAC(&*adapter))
	{
		MAC_Address mac = GuestMac();
		mac[4] = (*hostMac)[5];
		mac[5] = (*hostMac)[4];
		SetGuestMac(&mac);
	}
	else
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Failed to get MAC address for adapter");
	}

	// The host's socket layer needs no start-up here.
	m_sendThread = std::this_thread::get_id();
	m_initialised = true;
}

SocketAdapter::~SocketAdapter() = default;

bool SocketAdapter::recv(NetFrameBuffer* frame)
{
	return NetAdapter::recv(frame);
}

bool SocketAdapter::send(NetFrameBuffer* frame)
{
	LogSentFrame(*frame);
	return NetAdapter::send(frame);
}

void SocketAdapter::applySettings()
{
	bool automatic = false;
	const std::optional<HostAdapter> adapter = SelectHostAdapter(&automatic);
	ReloadInternalServer(adapter ? &*adapter : nullptr, true, GuestIP, NetMask, RouterIP);
}

std::vector<AdapterEntry> SocketAdapter::ListHostAdapters()
{
	std::vector<AdapterEntry> entries;
	entries.push_back({Api, Host::TranslatedCopy("DEV9", AUTO_DEVICE), AUTO_DEVICE});
	if (const std::optional<std::vector<HostAdapter>> adapters = HostAdapters::QueryAll(false))
	{
		for (const HostAdapter& adapter : *adapters)
		{
			if (adapter.loopback || !adapter.up)
				continue;
			entries.push_back({Api, adapter.name, adapter.name});
		}
	}
	return entries;
}

int SocketAdapter::SupportedOptions()
{
	return NET_OPTION_DHCP_FORCED | NET_OPTION_SETS_IP | NET_OPTION_SETS_MASK | NET_OPTION_SETS_GATEWAY;
}
