/*
 * Carries the guest's Ethernet frames to and from a host interface through the capture library.
 * The constructor opens the capture, derives the guest MAC, sets the filter in switched mode and
 * starts the internal server last; a failure on the way leaves the handle null, which marks the
 * adapter as not ready. In bridged mode send puts the host MAC into outgoing frames and learns the
 * guest's address, and recv uses that address to give incoming frames the guest MAC back. The base
 * class gets the first chance at a frame in send, and in recv unless the capture is blocking.
 */
#include "core/DEV9/net/raw/PCAPAdapter.h"

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/raw/CaptureLibrary.h"
#include "core/DEV9/net/raw/RawFrames.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

#include <net/if_arp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

using namespace PacketReader;

namespace
{
	// Far above the longest frame that recv keeps, so the snapshot limit does not cut such a frame
	// short.
	constexpr int SnapshotLength = 65536;
	constexpr int ReadTimeoutMs = 1;
	// The filter text takes 46 characters and a terminator, so snprintf never cuts it.
	constexpr int FilterTextLimit = 128;
	// Tells the filter compiler that the netmask is unknown. That is enough here, because the
	// filter tests Ethernet addresses and not IPv4 broadcasts.
	constexpr bpf_u_int32 NoNetmask = 0xFFFFFFFF;

	// Keeps the bytes in memory order, so the number depends on the host: bytes 1, 2, 3, 4 give
	// 0x04030201 on a little-endian one. Only UnpackAddress should interpret it. An address of
	// four zero bytes packs to 0, the mark for "not learned yet".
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

	// The record of the interface, with only name servers a guest on its link can reach.
	std::optional<HostAdapter> FindHostAdapter(const std::string& name)
	{
		std::optional<HostAdapter> adapter = HostAdapters::GetWin32Adapter(name);
		if (adapter)
			adapter = HostAdapters::WithoutLoopbackNameServers(std::move(*adapter));
		return adapter;
	}

	// An Ethernet interface of the kernel (ARP hardware type 1): leaves out the "any"
	// pseudo-device, monitors and other link types.
	bool IsEthernetInterface(const pcap_if_t& device)
	{
		if (device.flags & PCAP_IF_LOOPBACK)
			return false;
		const std::string name = device.name;
		// The name becomes one component of the path below, so anything that would lead out of
		// that directory is refused.
		if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
			return false;
		std::ifstream type("/sys/class/net/" + name + "/type");
		int hardwareType = -1;
		// A device without such a file, or with an unreadable one, fails the read and is left out.
		return static_cast<bool>(type >> hardwareType) && hardwareType == ARPHRD_ETHER;
	}
} // namespace

PCAPAdapter::PCAPAdapter()
{
	const auto& settings = CurrentConfig.DEV9;
	if (!settings.EthEnable || !CaptureLibrary::Load())
		return;

	const std::string device = settings.EthDevice;
	// Any value other than ApiSwitched is handled as bridged.
	m_switched = settings.EthApi == ApiSwitched;
	if (!OpenCapture(device, m_switched))
	{
		Logging::InfoErrorPrintf("DEV9: Can't open Device '%s'", device.c_str());
		return;
	}

	const std::optional<HostAdapter> adapter = FindHostAdapter(device);
	if (!adapter)
	{
		Logging::InfoErrorPrintf("DEV9: Failed to get adapter information");
		Logging::InfoErrorPrintf("DEV9: Failed to get MAC address for adapter");
		CloseCapture();
		return;
	}
	const std::optional<MAC_Address> hostMac = HostAdapters::AdapterMAC(&*adapter);
	if (!hostMac)
	{
		Logging::InfoErrorPrintf("DEV9: Failed to get MAC address for adapter");
		CloseCapture();
		return;
	}
	m_hostMac = *hostMac;
	// This has to precede the filter, which is built from the derived MAC.
	const MAC_Address guestMac = RawFrames::GuestMacFromHost(GuestMac(), m_hostMac);
	SetGuestMac(&guestMac);

	if (m_switched && !SetCaptureFilter(guestMac))
	{
		CloseCapture();
		Logging::InfoErrorPrintf("DEV9: Can't open Device '%s'", device.c_str());
		return;
	}

	// Reached only when no step above failed. The record is a local of this constructor, so the
	// pointer is good only until it returns.
	InitInternalServer(&*adapter);
}

PCAPAdapter::~PCAPAdapter()
{
	CloseCapture();
}

void PCAPAdapter::CloseCapture()
{
	// The null check lets the destructor run after a failed constructor step has already closed
	// the capture.
	if (m_handle)
	{
		CaptureLibrary::Api().close(m_handle);
		m_handle = nullptr;
	}
}

bool PCAPAdapter::OpenCapture(const std::string& device, bool promiscuous)
{
	const CaptureLibrary::Functions& pcap = CaptureLibrary::Api();
	Logging::InfoPrintf("DEV9: Opening adapter '%s'...", device.c_str());

	char errorText[PCAP_ERRBUF_SIZE] = {};
	m_handle = pcap.open_live(device.c_str(), SnapshotLength, promiscuous ? 1 : 0, ReadTimeoutMs, errorText);
	if (!m_handle)
	{
		Logging::InfoErrorPrintf("DEV9: %s", errorText);
		Logging::InfoErrorPrintf("DEV9: Unable to open the adapter. %s is not supported by pcap", device.c_str());
		return false;
	}

	if (pcap.setnonblock(m_handle, 1, errorText) == -1)
	{
		Logging::InfoErrorPrintf("DEV9: Error setting non-blocking: %s", pcap.geterr(m_handle));
		Logging::InfoErrorPrintf("DEV9: Continuing in blocking mode");
		// The capture stays usable, but next_ex may now wait for the read timeout. recvWaits
		// reports this, and recv stops asking the base class for frames.
		m_blocking = true;
	}
	else
	{
		m_blocking = false;
	}

	const int linkType = pcap.datalink(m_handle);
	const char* linkName = pcap.datalink_val_to_name(linkType);
	Logging::InfoPrintf("DEV9: Device uses DLT %d: %s", linkType, linkName ? linkName : "");
	// RawFrames looks for MACs and the EtherType at Ethernet offsets, so another link header would
	// be misread.
	if (linkType != DLT_EN10MB)
	{
		Logging::InfoErrorPrintf("ERROR: Unsupported DataLink Type (%d): %s", linkType, linkName ? linkName : "");
		CloseCapture();
		return false;
	}
	Logging::InfoPrintf("DEV9: Adapter Ok.");
	return true;
}

bool PCAPAdapter::SetCaptureFilter(const MAC_Address& mac)
{
	const CaptureLibrary::Functions& pcap = CaptureLibrary::Api();
	char filter[FilterTextLimit];
	std::snprintf(filter, sizeof(filter), "ether broadcast or ether dst %.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0], mac[1], mac[2],
		mac[3], mac[4], mac[5]);

	bpf_program program{};
	if (pcap.compile(m_handle, &program, filter, 1, NoNetmask) == -1)
	{
		Logging::InfoErrorPrintf("DEV9: Error calling pcap_compile: %s", pcap.geterr(m_handle));
		return false;
	}
	const bool set = pcap.setfilter(m_handle, &program) != -1;
	if (!set)
		Logging::InfoErrorPrintf("DEV9: Error setting filter: %s", pcap.geterr(m_handle));
	// Released whether or not setfilter succeeded: the handle does not need the program
	// afterwards.
	pcap.freecode(&program);
	return set;
}

bool PCAPAdapter::recv(NetFrameBuffer* frame)
{
	if (!m_blocking && NetAdapter::recv(frame))
		return true;
	if (!m_handle)
		return false;

	const CaptureLibrary::Functions& pcap = CaptureLibrary::Api();
	pcap_pkthdr* header = nullptr;
	const u_char* data = nullptr;
	// A result other than 1 (timeout, error or end) leaves the loop with no frame. The record
	// belongs to the library and lasts only until the next call, so it is copied out first.
	while (pcap.next_ex(m_handle, &header, &data) == 1)
	{
		// Inside the switch, continue moves on to the next record, while break only leaves the
		// switch and lets the copied frame through.
		switch (RawFrames::CopyCapturedFrame(data, header->caplen, header->len, frame))
		{
			case RawFrames::CaptureCopy::Jumbo:
				Logging::InfoErrorPrintf("DEV9: Dropped jumbo frame of size: %u", header->len);
				continue;
			case RawFrames::CaptureCopy::Truncated:
				continue;
			case RawFrames::CaptureCopy::Copied:
				break;
		}
		// Done before AcceptIncomingFrame, which therefore sees the guest MAC as the destination.
		if (!m_switched)
			RawFrames::RewriteIncomingBridged(frame, UnpackAddress(m_guestIP.load(std::memory_order_acquire)), GuestMac());
		if (!AcceptIncomingFrame(frame, frame->size))
			continue;
		RawFrames::TrimIncomingFrame(frame, m_hostMac);
		// A 1,518-byte frame passes the first limit. If trimming cuts its FCS, 1,514 bytes remain
		// and it is delivered; if nothing is cut, it is dropped here.
		if (RawFrames::IsJumboTrimmed(frame->size))
		{
			Logging::InfoErrorPrintf("DEV9: Dropped jumbo frame of size: %u", frame->size);
			continue;
		}
		LogReceivedFrame(*frame);
		return true;
	}
	return false;
}

bool PCAPAdapter::send(NetFrameBuffer* frame)
{
	// Logged before the bridged rewrite, so the log sees the source MAC the guest wrote.
	LogSentFrame(*frame);
	if (NetAdapter::send(frame))
		return true;
	if (!m_handle || frame->size > static_cast<std::uint32_t>(NetFrameBuffer::Capacity))
		return false;
	if (!m_switched)
	{
		// The rewrite changes the caller's buffer. A frame that shows no address keeps the one
		// learned earlier, while one with source address 0 sets it back to unknown.
		if (const std::optional<IP_Address> guest = RawFrames::RewriteOutgoingBridged(frame, m_hostMac))
			m_guestIP.store(PackAddress(*guest), std::memory_order_release);
	}
	return CaptureLibrary::Api().sendpacket(m_handle, frame->bytes, static_cast<int>(frame->size)) == 0;
}

void PCAPAdapter::applySettings()
{
	// Only the internal server takes up new settings here; the open capture, its mode and the MACs
	// stay as the constructor set them. Without a record the server is reloaded with null.
	const std::optional<HostAdapter> adapter = FindHostAdapter(CurrentConfig.DEV9.EthDevice);
	ReloadInternalServer(adapter ? &*adapter : nullptr);
}

std::vector<AdapterEntry> PCAPAdapter::ListHostAdapters()
{
	std::vector<AdapterEntry> entries;
	if (!CaptureLibrary::Load())
		return entries;
	const CaptureLibrary::Functions& pcap = CaptureLibrary::Api();
	char errorText[PCAP_ERRBUF_SIZE] = {};
	pcap_if_t* devices = nullptr;
	if (pcap.findalldevs(&devices, errorText) == -1)
		return entries;
	for (const pcap_if_t* device = devices; device; device = device->next)
	{
		// The null test comes first because IsEthernetInterface builds a string from the name.
		if (!device->name || !IsEthernetInterface(*device))
			continue;
		entries.push_back({ApiSwitched, device->name, device->name});
		entries.push_back({ApiBridged, device->name, device->name});
	}
	pcap.freealldevs(devices);
	return entries;
}
