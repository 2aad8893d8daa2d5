// Captured frames of any content through the capture back end's receive steps as it runs them
// (record copy with the jumbo check, the bridged re-addressing, the base's acceptance, trimming,
// the jumbo check after it), and guest frames of any content through the bridged outgoing rewrite.
// A frame may only shrink on the receive side, never below its header, and the rewrites touch
// nothing beyond the addresses they own. No capture library is needed.
//
// Input: a flags byte (bridged, which MAC the frame claims to come from), the guest address
// (4 bytes), the captured and wire length adjustments (2 bytes), then the frame.

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/raw/RawFrames.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using PacketReader::IP_Address;
using PacketReader::MAC_Address;

namespace
{
	constexpr std::size_t HeaderBytes = 7;
	const MAC_Address HostMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

	class ProbeAdapter final : public NetAdapter
	{
	public:
		bool recvWaits() override { return false; }
		bool isReady() override { return true; }
		void applySettings() override {}
	};

	void Check(bool condition)
	{
		if (!condition)
			std::abort();
	}

	void Incoming(ProbeAdapter& adapter, const std::uint8_t* bytes, std::uint32_t captured, std::uint32_t wire, bool bridged,
		const IP_Address& guestIP)
	{
		NetFrameBuffer frame{};
		const RawFrames::CaptureCopy copy = RawFrames::CopyCapturedFrame(bytes, captured, wire, &frame);
		if (copy != RawFrames::CaptureCopy::Copied)
		{
			Check(copy == RawFrames::CaptureCopy::Jumbo ? RawFrames::IsJumboCaptured(wire) : captured < wire);
			return;
		}
		Check(frame.size == captured && frame.size < RawFrames::JumboCapturedLength);
		if (bridged)
			RawFrames::RewriteIncomingBridged(&frame, guestIP, adapter.GuestMac());
		if (!adapter.AcceptIncomingFrame(&frame, frame.size))
			return;
		const std::uint32_t before = frame.size;
		NetFrameBuffer untrimmed = frame;
		RawFrames::TrimIncomingFrame(&frame, HostMac);
		Check(frame.size <= before && frame.size >= 14);
		Check(std::memcmp(frame.bytes, untrimmed.bytes, frame.size) == 0);
		RawFrames::IsJumboTrimmed(frame.size);
	}

	void Outgoing(const std::uint8_t* bytes, std::uint32_t size)
	{
		NetFrameBuffer frame{};
		std::memcpy(frame.bytes, bytes, size);
		frame.size = size;
		const NetFrameBuffer original = frame;
		const std::optional<IP_Address> guest = RawFrames::RewriteOutgoingBridged(&frame, HostMac);
		Check(frame.size == size);
		if (size < 14)
		{
			Check(!guest && std::memcmp(frame.bytes, original.bytes, size) == 0);
			return;
		}
		Check(std::memcmp(frame.bytes + 6, HostMac.data(), 6) == 0);
		// Past the ARP sender hardware address nothing changes.
		const std::uint32_t untouched = std::min<std::uint32_t>(size, 14 + 14);
		Check(std::memcmp(frame.bytes + untouched, original.bytes + untouched, size - untouched) == 0);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;
	if (size < HeaderBytes)
		return 0;
	static ProbeAdapter adapter;

	const bool bridged = data[0] & 1;
	IP_Address guestIP;
	std::memcpy(guestIP.data(), data + 1, 4);
	const std::uint8_t* frame = data + HeaderBytes;
	const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(size - HeaderBytes, NetFrameBuffer::Capacity));

	// The frame claims to come from the guest or the host now and then, so that both refusals
	// and the host-MAC exemption from trimming are reached.
	std::uint8_t copy[NetFrameBuffer::Capacity];
	std::memcpy(copy, frame, length);
	if (length >= 12 && (data[0] & 6) == 2)
		std::memcpy(copy + 6, adapter.GuestMac().data(), 6);
	else if (length >= 12 && (data[0] & 6) == 4)
		std::memcpy(copy + 6, HostMac.data(), 6);
	if (length >= 6 && (data[0] & 8))
		std::memcpy(copy, adapter.GuestMac().data(), 6);

	// Captured and wire lengths around the frame's own: equal, cut short, or claiming more.
	const std::uint32_t captured = length > data[5] ? length - data[5] : length;
	const std::uint32_t wire = captured + (data[6] & 0x80 ? data[6] & 0x7f : 0) + (data[0] & 0x10 ? 9000 : 0);
	Incoming(adapter, copy, captured, wire, bridged, guestIP);
	Outgoing(copy, length);
	return 0;
}
