/*
 * Carries the guest's Ethernet frames over an existing Linux TAP interface. The constructor opens
 * the device, derives the guest MAC from the tap's own and hands the internal servers a host
 * adapter record, which is the bridge's when the tap is a port of one. After that recv polls two
 * descriptors, the tap and an eventfd, while send offers each frame to the NetAdapter base before
 * writing it to the tap. close only signals the eventfd; the destructor releases both descriptors,
 * so a waiting recv must have returned before it runs.
 */
#include "core/DEV9/net/raw/TAPAdapter.h"

#include "core/DEV9/net/raw/RawFrames.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

using namespace PacketReader;

namespace
{
	const std::string SysClassNet = "/sys/class/net/";

	// Interface names go into sysfs paths and ioctl requests: only what the kernel allows.
	bool IsValidInterfaceName(const std::string& name)
	{
		// IFNAMSIZ counts the terminating zero, so a name may have at most IFNAMSIZ - 1
		// characters. The plain memcpy calls into a zeroed ifr_name rely on this to leave the name
		// terminated.
		return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
			   name.find_first_of("/ \t\n:") == std::string::npos;
	}

	bool SetCarrier(int device, bool on)
	{
		unsigned int carrier = on ? 1 : 0;
		return ioctl(device, TUNSETCARRIER, &carrier) == 0;
	}

	// The interface's MAC, or zeros when the kernel does not tell.
	MAC_Address InterfaceMac(const std::string& name)
	{
		MAC_Address mac{};
		// The socket is only a handle for the ioctl; nothing is sent through it.
		const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return mac;
		ifreq request{};
		std::memcpy(request.ifr_name, name.data(), name.size());
		if (ioctl(fd, SIOCGIFHWADDR, &request) == 0)
			std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
		::close(fd);
		return mac;
	}

	// The bridge the interface is a port of.
	std::optional<std::string> BridgeMaster(const std::string& name)
	{
		char target[PATH_MAX];
		// readlink writes no terminator, so one byte is held back for it. A link such as "../br0"
		// is then cut after its last slash to "br0".
		const ssize_t length = readlink((SysClassNet + name + "/master").c_str(), target, sizeof(target) - 1);
		if (length <= 0)
			return std::nullopt;
		target[length] = '\0';
		const char* slash = std::strrchr(target, '/');
		const std::string master = slash ? slash + 1 : target;
		struct stat info;
		// A master can also be something other than a bridge, such as a bond; only a bridge has a
		// "bridge" directory in sysfs.
		if (!IsValidInterfaceName(master) || stat((SysClassNet + master + "/bridge").c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
			return std::nullopt;
		return master;
	}

	const HostAdapter* FindByName(const std::vector<HostAdapter>& adapters, const std::string& name)
	{
		for (const HostAdapter& adapter : adapters)
		{
			if (adapter.name == name)
				return &adapter;
		}
		return nullptr;
	}
} // namespace

TAPAdapter::TAPAdapter()
{
	const auto& settings = CurrentConfig.DEV9;
	if (!settings.EthEnable)
		return;

	const std::string device = settings.EthDevice;
	m_device = OpenDevice(device);
	m_cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

	// An open device means OpenDevice accepted the name, which InterfaceMac needs because it
	// copies the name without checking its length.
	const MAC_Address tapMac = m_device >= 0 ? InterfaceMac(device) : MAC_Address{};
	const MAC_Address guestMac = RawFrames::GuestMacFromHost(GuestMac(), tapMac);
	SetGuestMac(&guestMac);

	const std::optional<HostAdapter> adapter = FindHostAdapter(device);
	if (!adapter)
		Logging::InfoErrorPrintf("DEV9: Failed to get adapter information");
	InitInternalServer(adapter ? &*adapter : nullptr);
	// Set even when the device did not open, because the destructor must still close the eventfd.
	m_active = true;
}

TAPAdapter::~TAPAdapter()
{
	if (!m_active)
		return;
	// The global ::close is named because the member close() hides it and would only signal.
	if (m_cancel >= 0)
		::close(m_cancel);
	if (m_device >= 0)
	{
		SetCarrier(m_device, false);
		::close(m_device);
	}
	m_cancel = m_device = -1;
	m_active = false;
}

int TAPAdapter::OpenDevice(const std::string& name)
{
	// TUNSETIFF would make a new interface for a name that does not exist: only existing taps
	// are opened.
	if (!IsValidInterfaceName(name) || if_nametoindex(name.c_str()) == 0)
		return -1;
	const int device = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (device < 0)
		return -1;
	ifreq request{};
	std::memcpy(request.ifr_name, name.data(), name.size());
	// IFF_NO_PI drops the packet information header, so each read and write starts directly at the
	// Ethernet header.
	request.ifr_flags = IFF_TAP | IFF_NO_PI;
	if (ioctl(device, TUNSETIFF, &request) != 0 || !SetCarrier(device, true))
	{
		::close(device);
		return -1;
	}
	return device;
}

bool TAPAdapter::recv(NetFrameBuffer* frame)
{
	if (m_device < 0 || m_cancel < 0)
		return false;
	pollfd waits[2] = {{m_cancel, POLLIN, 0}, {m_device, POLLIN, 0}};
	for (;;)
	{
		const int ready = poll(waits, 2, -1);
		if (ready < 0 && errno == EINTR)
			continue;
		// The cancel descriptor is tested before the tap, so close wins even when a frame is
		// waiting too.
		if (ready <= 0 || waits[0].revents != 0)
			return false;
		if (waits[1].revents & POLLIN)
			break;
		// Errors or hang-up on the device.
		return false;
	}
	// The device is non-blocking: if the frame is gone after poll, read fails at once instead of
	// stalling the thread.
	const ssize_t got = read(m_device, frame->bytes, RawFrames::MaxReadLength);
	if (got <= 0)
		return false;
	if (!AcceptIncomingFrame(frame, static_cast<std::uint32_t>(got)))
		return false;
	LogReceivedFrame(*frame);
	return true;
}

bool TAPAdapter::send(NetFrameBuffer* frame)
{
	LogSentFrame(*frame);
	// A true result from the base ends the send here, and the tap never sees the frame.
	if (NetAdapter::send(frame))
		return true;
	if (m_device < 0 || frame->size > static_cast<std::uint32_t>(NetFrameBuffer::Capacity))
		return false;
	// One write is one frame on a tap, so a short count is a failure and the rest is not retried.
	const ssize_t written = write(m_device, frame->bytes, frame->size);
	return written == static_cast<ssize_t>(frame->size);
}

void TAPAdapter::applySettings()
{
	// Only the internal servers are refreshed; the open device and the guest MAC stay as the
	// constructor set them.
	const std::optional<HostAdapter> adapter = FindHostAdapter(CurrentConfig.DEV9.EthDevice);
	ReloadInternalServer(adapter ? &*adapter : nullptr);
}

void TAPAdapter::close()
{
	if (m_cancel >= 0)
	{
		// An eventfd takes exactly eight bytes. Nothing reads the counter back, which is what
		// keeps it signalled.
		const std::uint64_t one = 1;
		[[maybe_unused]] const ssize_t written = write(m_cancel, &one, sizeof(one));
	}
}

std::optional<HostAdapter> TAPAdapter::FindHostAdapter(const std::string& name)
{
	const std::optional<std::vector<HostAdapter>> all = HostAdapters::QueryAll(true);
	if (!all || !IsValidInterfaceName(name))
		return std::nullopt;
	const HostAdapter* tap = FindByName(*all, name);
	if (!tap)
		return std::nullopt;

	const std::optional<std::string> master = BridgeMaster(name);
	if (!master)
		return HostAdapters::WithoutLoopbackNameServers(*tap);

	Logging::InfoPrintf("DEV9: Current adapter is probably bridged");
	Logging::InfoPrintf("DEV9: Adapter Display name: %s", tap->name.c_str());
	// Only a bridge with an address of its own can give the guest a plan.
	const std::optional<std::vector<HostAdapter>> usual = HostAdapters::QueryAll(false);
	const HostAdapter* bridge = usual ? FindByName(*usual, *master) : nullptr;
	if (!bridge)
		return std::nullopt;
	Logging::InfoPrintf("DEV9: %s is possible bridge (Check 1 passed)", bridge->name.c_str());
	Logging::InfoPrintf("DEV9: %s is bridge (Check 3 passed)", bridge->name.c_str());
	return HostAdapters::WithoutLoopbackNameServers(*bridge);
}

std::vector<AdapterEntry> TAPAdapter::ListHostAdapters()
{
	std::vector<AdapterEntry> entries;
	DIR* folder = opendir(SysClassNet.c_str());
	if (!folder)
		return entries;
	while (const dirent* entry = readdir(folder))
	{
		const std::string name = entry->d_name;
		if (!IsValidInterfaceName(name))
			continue;
		std::ifstream flagsFile(SysClassNet + name + "/tun_flags");
		unsigned int flags = 0;
		// tun_flags holds hexadecimal text such as 0x1002, where the IFF_TAP bit (0x0002) is set.
		// Interfaces without the file fail the extraction and are skipped.
		if (flagsFile >> std::hex >> flags && (flags & IFF_TAP))
			entries.push_back({Api, name, name});
	}
	closedir(folder);
	// readdir promises no order, so sorting keeps the list stable between calls.
	std::sort(entries.begin(), entries.end(), [](const AdapterEntry& a, const AdapterEntry& b) { return a.name < b.name; });
	return entries;
}
