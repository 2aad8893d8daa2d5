// Guest frames of any content through the sockets back end's send, each followed by rounds of
// recv, between host events (data and errors on the sessions' sockets, calls failing, echoes
// ending, time passing, a PHY reset): ARP, TCP near the numbers the back end last showed the guest
// or anywhere, UDP to single, broadcast and multicast addresses, ICMP, other protocols and raw
// bytes. Everything runs over the tests' socket layer and echo service: no real socket is opened.
// Every frame the back end hands the guest must fit one Ethernet frame and parse, and once the
// back end is gone no session may hold a socket or an echo.

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/SocketAdapter.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "GuestFrames.h"
#include "ManualSessionClock.h"

#include "common/Logging.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace GF = kvex::test::GuestFrames;
using kvex::test::FakeHostSockets;

namespace
{
	// 14 bytes of Ethernet header and 1500 of payload, without the frame check sequence.
	constexpr std::uint32_t EthernetFrameLimit = 1514;
	constexpr int RecvRounds = 3;
	// Bounds the work of one input, since a step can use up as little as one byte.
	constexpr int MaxSteps = 256;
	const GF::Mac RouterMac = {0x76, 0x6d, 0xf4, 0x63, 0x30, 0x31};
	const GF::Ipv4 Guest = {192, 0, 2, 100};
	const GF::Ipv4 Router = {192, 0, 2, 1};
	const GF::Ipv4 Addresses[] = {{127, 0, 0, 1}, {127, 0, 0, 2}, Router, {192, 0, 2, 255}, {255, 255, 255, 255},
		{239, 255, 255, 250}, {10, 0, 0, 5}, {0, 0, 0, 0}};
	constexpr std::uint16_t DnsPort = 53;

	class Input
	{
	public:
		Input(const std::uint8_t* data, std::size_t size)
			: m_data(data)
			, m_size(size)
		{
		}
		bool Empty() const { return m_position >= m_size; }
		// Past the end every read gives 0 and the position stays put, so a step begun on the last
		// bytes still builds a whole frame, padded with zeros.
		std::uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
		std::uint16_t U16()
		{
			// The high byte needs its own statement: the operands of | have no fixed order, and
			// two calls in one expression could swap the bytes. Input 12 34 (hex) gives 0x1234.
			const std::uint8_t high = Byte();
			return static_cast<std::uint16_t>((high << 8) | Byte());
		}
		std::uint32_t U32()
		{
			const std::uint16_t high = U16();
			return (static_cast<std::uint32_t>(high) << 16) | U16();
		}
		GF::Bytes Bytes(std::size_t count)
		{
			GF::Bytes bytes(count);
			for (std::uint8_t& byte : bytes)
				byte = Byte();
			return bytes;
		}
		// The reference points into the constant table, so callers may keep it while they read on.
		const GF::Ipv4& Address() { return Addresses[Byte() % std::size(Addresses)]; }

	private:
		const std::uint8_t* m_data;
		std::size_t m_size;
		std::size_t m_position = 0;
	};

	// Does not return. Receive relies on this: it dereferences its optionals right after a failed
	// check would have ended here.
	void Fail(const char* what)
	{
		std::fprintf(stderr, "%s\n", what);
		std::abort();
	}

	// The count includes "." and ".." and the descriptor opendir itself holds, so only the
	// difference between two calls means anything. If the directory cannot be opened the result is
	// 0.
	int OpenDescriptors()
	{
		int count = 0;
		if (DIR* dir = ::opendir("/proc/self/fd"))
		{
			while (::readdir(dir))
				count++;
			::closedir(dir);
		}
		return count;
	}

	// One host interface on the loopback address, so that construction asks nothing of the host.
	class FuzzAdapters final : public HostAdapterProvider
	{
	public:
		// The name must equal the EthDevice set in LLVMFuzzerTestOneInput. The argument is
		// ignored: the answer is the same each time.
		std::optional<std::vector<HostAdapter>> Query(bool) override
		{
			HostAdapter adapter;
			adapter.name = "fuzz0";
			adapter.up = true;
			adapter.mac = {0x02, 0x00, 0x00, 0x00, 0x12, 0x34};
			adapter.unicast.push_back({{127, 0, 0, 1}, 8});
			adapter.gateways.push_back({127, 0, 0, 254});
			adapter.dnsServers.push_back({127, 0, 0, 53});
			return std::vector<HostAdapter>{adapter};
		}
	};

	// The guest's side of its TCP connections: its own next number and the back end's, per port.
	struct TcpNumbers
	{
		std::uint32_t ours = 1000;
		std::uint32_t theirs = 0;
	};

	// Plays both ends around the back end: it sends guest frames, stages host events and checks
	// what comes back. Receive and TcpFrame form a loop through m_tcp: numbers seen in the back
	// end's segments steer the next acknowledgements, which lets random input get past a
	// handshake. The adapter and the fakes are held by reference and must outlive this object.
	class GuestSide final
	{
	public:
		GuestSide(SocketAdapter& adapter, FakeHostSockets& sockets, kvex::test::FakePingService& ping, kvex::test::ManualSessionClock& clock)
			: m_adapter(adapter)
			, m_sockets(sockets)
			, m_ping(ping)
			, m_clock(clock)
			, m_mac(adapter.GuestMac())
		{
		}

		void Step(Input& input)
		{
			const std::uint8_t op = input.Byte();
			// Repeated cases are weights: TCP gets three of the twelve values and UDP two.
			switch (op % 12)
			{
				case 0:
				case 1:
				case 2:
					Send(TcpFrame(input));
					break;
				case 3:
				case 4:
					Send(UdpFrame(input));
					break;
				case 5:
					Send(IcmpFrame(input));
					break;
				case 6:
					Send(ArpFrame(input));
					break;
				case 7:
					Send(OtherFrame(input));
					break;
				case 8:
					HostData(input);
					break;
				case 9:
					HostFailure(input);
					break;
				case 10:
					EchoOutcome(input);
					break;
				default:
					// An odd byte resets the adapter; an even one is followed by a second byte,
					// the seconds to advance, 0 to 255. m_tcp is kept over a reset, so later
					// segments may belong to connections from before it.
					if (input.Byte() & 1)
						m_adapter.reset();
					else
						m_clock.AdvanceSeconds(input.Byte());
					break;
			}
			for (int round = 0; round < RecvRounds; round++)
				Receive();
		}

	private:
		// The frame goes to the router's MAC whatever the IP destination is. With corrupt set, one
		// bit flips in byte 10, the high byte of the IPv4 header checksum, while the payload stays
		// as built.
		GF::Bytes Ip(std::uint8_t protocol, const GF::Ipv4& destination, const GF::Bytes& payload, bool corrupt = false)
		{
			GF::Ipv4Header header;
			header.protocol = protocol;
			header.source = Guest;
			header.destination = destination;
			GF::Bytes packet = GF::Ipv4Packet(header, payload);
			if (corrupt)
				packet[10] ^= 0x01;
			return GF::Ethernet(RouterMac, m_mac, GF::EtherTypeIpv4, packet);
		}

		GF::Bytes TcpFrame(Input& input)
		{
			const GF::Ipv4& destination = input.Address();
			GF::TcpHeader header;
			// Only four source and three destination ports, so that separate steps often hit the
			// same connection.
			header.sourcePort = static_cast<std::uint16_t>(40000 + input.Byte() % 4);
			header.destinationPort = static_cast<std::uint16_t>(80 + input.Byte() % 3);
			header.flags = input.Byte();
			const std::uint8_t pick = input.Byte();
			// Keyed by the guest's port alone: connections from one port to different destinations
			// share a pair. A port's first use creates it with the defaults.
			TcpNumbers& numbers = m_tcp[header.sourcePort];
			// Without bit 0 the sequence lands between 4 below and 3 above the expected number,
			// covering old, exact and early segments. The sum is unsigned and wraps: an
			// acknowledgement of theirs 0 with a byte of 0 becomes 0xFFFFFFFC.
			header.sequence = (pick & 1) ? input.U32() : numbers.ours + (input.Byte() % 8) - 4;
			header.acknowledgement = (pick & 2) ? input.U32() : numbers.theirs + (input.Byte() % 8) - 4;
			header.window = (pick & 4) ? input.U16() : 65535;
			if (pick & 8)
				header.options = input.Bytes(input.Byte() % 24);
			const GF::Bytes data = input.Bytes(input.Byte() % 64);
			// SYN and FIN (mask 0x03) take up a sequence number: a SYN at 1000 without data makes
			// the next number 1001. A sequence taken whole from the input leaves ours alone, or
			// one wild segment would lose the connection for all later steps.
			if (!(pick & 1))
				numbers.ours = header.sequence + static_cast<std::uint32_t>(data.size()) + ((header.flags & 0x03) ? 1 : 0);
			return Ip(GF::ProtocolTcp, destination, GF::TcpSegment(Guest, destination, header, data), pick & 16);
		}

		GF::Bytes UdpFrame(Input& input)
		{
			const GF::Ipv4& destination = input.Address();
			// One byte picks both ports: bits 0 and 1 the source, bits 2 and 3 the destination.
			// 0x06 gives 5002 to 8. Bit 6 zeroes the source, and bit 7 overrides all of these.
			const std::uint8_t ports = input.Byte();
			std::uint16_t sourcePort = static_cast<std::uint16_t>(5000 + ports % 4);
			std::uint16_t destinationPort = static_cast<std::uint16_t>(7 + (ports >> 2) % 4);
			if (ports & 0x40)
				sourcePort = 0;
			if (ports & 0x80)
			{
				// The internal DHCP server's port.
				sourcePort = 68;
				destinationPort = 67;
			}
			// A query to the router's DNS server would ask the host's resolver.
			if (destination == Router && destinationPort == DnsPort)
				destinationPort++;
			const GF::Bytes data = input.Bytes(input.Byte() % 96);
			return Ip(GF::ProtocolUdp, destination, GF::UdpDatagram(Guest, destination, sourcePort, destinationPort, data));
		}

		GF::Bytes IcmpFrame(Input& input)
		{
			const GF::Ipv4& destination = input.Address();
			// Type 8 is an echo request, chosen for odd bytes so that at least half of the values
			// reach the echo path. An even byte costs a second one, which is the type itself.
			const std::uint8_t type = input.Byte() & 1 ? 8 : input.Byte();
			const std::uint8_t code = input.Byte() & 1 ? 3 : input.Byte();
			std::array<std::uint8_t, 4> rest{};
			for (std::uint8_t& byte : rest)
				byte = input.Byte();
			const GF::Bytes data = input.Bytes(input.Byte() % 64);
			return Ip(GF::ProtocolIcmp, destination, GF::IcmpMessage(type, code, rest, data));
		}

		GF::Bytes ArpFrame(Input& input)
		{
			GF::Arp arp;
			// Each bit swaps one valid field for input bytes; with none set this is an ordinary
			// Ethernet and IPv4 request.
			const std::uint8_t pick = input.Byte();
			arp.hardwareType = (pick & 1) ? input.U16() : 1;
			arp.protocolType = (pick & 2) ? input.U16() : GF::EtherTypeIpv4;
			arp.operation = (pick & 4) ? input.U16() : 1;
			// The lengths are drawn once and shared by sender and target, so the packet can be
			// consistent even with odd address sizes.
			const std::size_t hardware = (pick & 8) ? input.Byte() % 12 : 6;
			const std::size_t protocol = (pick & 16) ? input.Byte() % 20 : 4;
			arp.senderHardware = input.Bytes(hardware);
			arp.senderProtocol = input.Bytes(protocol);
			arp.targetHardware = input.Bytes(hardware);
			const GF::Ipv4& target = input.Address();
			arp.targetProtocol = protocol == 4 ? GF::Bytes(target.begin(), target.end()) : input.Bytes(protocol);
			GF::Bytes frame = GF::Ethernet(RouterMac, m_mac, GF::EtherTypeArp, GF::ArpPacket(arp));
			// Cuts up to 39 bytes off the end to reach the truncated cases. The min keeps the
			// unsigned subtraction from wrapping.
			if (pick & 32)
				frame.resize(frame.size() - std::min<std::size_t>(frame.size(), input.Byte() % 40));
			return frame;
		}

		// Other protocols and EtherTypes, or bytes as they come.
		GF::Bytes OtherFrame(Input& input)
		{
			// One read after the other: the input is read in the order it is laid out.
			const std::uint8_t pick = input.Byte();
			if (pick & 1)
			{
				// Any protocol number may come up, TCP and UDP included, then with a payload that
				// need not hold a valid header.
				const std::uint8_t protocol = input.Byte();
				const GF::Ipv4& destination = input.Address();
				const GF::Bytes payload = input.Bytes(input.Byte() % 64);
				return Ip(protocol, destination, payload, pick & 2);
			}
			if (pick & 2)
			{
				const std::uint16_t etherType = input.U16();
				const GF::Bytes payload = input.Bytes(input.Byte() % 64);
				return GF::Ethernet(RouterMac, m_mac, etherType, payload);
			}
			// Up to 2040 bytes, more than an Ethernet frame; Send cuts what exceeds the buffer.
			return input.Bytes(input.Byte() * 8u);
		}

		void Send(GF::Bytes frame)
		{
			// The copy below has no bound of its own, so the frame must fit the record first.
			if (frame.size() > static_cast<std::size_t>(NetFrameBuffer::Capacity))
				frame.resize(NetFrameBuffer::Capacity);
			// Raw bytes must not reach the router's DNS server either.
			if (frame.size() >= 14 + 20 + 4 && frame[12] == 0x08 && frame[13] == 0x00 && frame[14 + 9] == GF::ProtocolUdp &&
				std::equal(Router.begin(), Router.end(), frame.begin() + 14 + 16))
			{
				// The UDP header starts after an IPv4 header of variable length: a first byte of
				// 0x45 gives 14 + 20 = 34, which puts the destination port at 36 and 37. A raw
				// frame can claim any length, hence the bounds check that follows.
				const std::size_t ports = 14 + (frame[14] & 0x0f) * 4u;
				if (ports + 4 <= frame.size() && frame[ports + 2] == 0 && frame[ports + 3] == DnsPort)
					frame[ports + 3]++;
			}
			NetFrameBuffer record{};
			std::copy(frame.begin(), frame.end(), record.bytes);
			record.size = static_cast<std::uint32_t>(frame.size());
			m_adapter.send(&record);
		}

		void HostData(Input& input)
		{
			const Sessions::HostSocket last = m_sockets.LastSocket();
			if (last == Sessions::InvalidHostSocket)
				return;
			// Handles are taken to run from 1000 up to the last one given out. With a last of 1002
			// the byte picks among three, without asking whether that socket is still open.
			const Sessions::HostSocket first = 1000;
			const Sessions::HostSocket socket = first + input.Byte() % (last - first + 1);
			const GF::Ipv4& from = input.Address();
			// The same ports TcpFrame and UdpFrame send to, so the data can look like an answer to
			// the guest's own traffic.
			const std::uint16_t port = static_cast<std::uint16_t>((input.Byte() & 1) ? 80 + input.Byte() % 3 : 7 + input.Byte() % 4);
			// Either 0 to 255 bytes or 1000 to 3040. The upper range exceeds one Ethernet frame
			// and so tests the size limit in Receive.
			const std::size_t length = (input.Byte() & 0x80) ? 1000u + input.Byte() * 8u : input.Byte();
			m_sockets.Deliver(socket, from.data(), port, GF::Bytes(length, 0x42));
		}

		void HostFailure(Input& input)
		{
			const int errors[] = {EAGAIN, ECONNRESET, EPIPE, EINVAL, ECONNREFUSED, EMFILE};
			// One byte holds the whole choice. 0x25 (37) fails call 37 % 12 = 1 with errors[4],
			// ECONNREFUSED, and a count of 1 + 1 = 2.
			const std::uint8_t which = input.Byte();
			if (which & 0x80)
				m_sockets.SetPendingError(m_sockets.LastSocket(), errors[which % std::size(errors)]);
			else
				m_sockets.FailNext(static_cast<FakeHostSockets::Call>(which % 12), errors[(which >> 3) % std::size(errors)],
					1 + (which >> 5) % 3);
		}

		void EchoOutcome(Input& input)
		{
			// The list keeps echoes already destroyed, so an outcome may also arrive for one of
			// those. With no echo yet, no further input is read.
			const std::size_t count = m_ping.Echoes().size();
			if (count == 0)
				return;
			Sessions::PingReply outcome;
			const std::uint8_t kind = input.Byte();
			outcome.kind = static_cast<Sessions::PingReply::Kind>(kind % 3);
			outcome.address = Addresses[(kind >> 2) % std::size(Addresses)];
			outcome.icmpType = input.Byte();
			outcome.icmpCode = input.Byte();
			outcome.data = input.Bytes(input.Byte() % 64);
			m_ping.Complete(input.Byte() % count, outcome);
		}

		// Takes at most one frame from the back end and aborts on the first broken promise. UDP
		// and ICMP are checked only as far as the IPv4 header.
		void Receive()
		{
			NetFrameBuffer record{};
			if (!m_adapter.recv(&record))
				return;
			// Must come before the span below, which trusts record.size as the length of the
			// bytes.
			if (record.size > EthernetFrameLimit)
				Fail("a frame larger than Ethernet allows");
			const std::optional<GF::EthernetView> eth = GF::ReadEthernet(std::span<const std::uint8_t>(record.bytes, record.size));
			if (!eth || eth->destination != m_mac || eth->source != RouterMac)
				Fail("a frame not from the router to the guest");
			if (eth->etherType == GF::EtherTypeArp)
			{
				if (!GF::ReadArp(eth->payload))
					Fail("an ARP answer that does not parse");
				return;
			}
			if (eth->etherType != GF::EtherTypeIpv4)
				Fail("a frame of another EtherType");
			const std::optional<GF::Ipv4View> ip = GF::ReadIpv4(eth->payload);
			if (!ip || !ip->headerChecksumValid)
				Fail("an IPv4 packet that does not parse or check");
			if (ip->header.protocol != GF::ProtocolTcp)
				return;
			// The addresses are needed because the TCP checksum also covers a pseudo-header made
			// of them.
			const std::optional<GF::TcpView> segment = GF::ReadTcp(ip->payload, ip->header.source, ip->header.destination);
			if (!segment || !segment->checksumValid)
				Fail("a TCP segment that does not parse or check");
			const GF::TcpHeader& header = segment->header;
			// The destination port here is the guest's own, the key TcpFrame uses for its source
			// port. The value is set from the latest segment, not advanced: sequence 5000 with 10
			// bytes and no SYN or FIN gives 5010.
			m_tcp[header.destinationPort].theirs =
				header.sequence + static_cast<std::uint32_t>(segment->data.size()) + ((header.flags & 0x03) ? 1 : 0);
		}

		SocketAdapter& m_adapter;
		FakeHostSockets& m_sockets;
		kvex::test::FakePingService& m_ping;
		kvex::test::ManualSessionClock& m_clock;
		const GF::Mac m_mac;
		std::map<std::uint16_t, TcpNumbers> m_tcp;
	};
} // namespace

// Runs one input against a fresh back end and fresh fakes, then checks for leaks. The order
// matters: descriptors are counted first, the back end lives only in the inner block, and the
// checks run after its destructor while the fakes still exist.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// Done once per process, as these settings are global and serve every input. It must precede
	// the first SocketAdapter, which is to find the fake interface and not the host's.
	static const bool ready = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		HostAdapters::SetProvider(std::make_unique<FuzzAdapters>());
		CurrentConfig.DEV9.EthDevice = "fuzz0";
		CurrentConfig.DEV9.EthLogDHCP = false;
		CurrentConfig.DEV9.EthLogDNS = false;
		return true;
	}();
	(void)ready;

	const int descriptors = OpenDescriptors();
	Input input(data, size);
	// Declared outside the block because the adapter is given their addresses and must be
	// destroyed before them.
	FakeHostSockets sockets;
	kvex::test::ManualSessionClock clock;
	kvex::test::FakePingService ping;
	{
		SocketAdapter adapter(Sessions::SessionServices{&sockets, &clock, &ping});
		if (!adapter.isReady())
			Fail("the back end did not start");
		GuestSide guest(adapter, sockets, ping, clock);
		for (int step = 0; step < MaxSteps && !input.Empty(); step++)
			guest.Step(input);
	}
	if (sockets.OpenCount() != 0)
		Fail("a socket left open");
	// The records outlast the back end, so each echo it ever started can be checked here.
	for (const kvex::test::FakePingService::Echo& echo : ping.Echoes())
	{
		if (!echo.destroyed)
			Fail("an echo left running");
	}
	// Catches anything that went around the fake socket layer and opened a real descriptor.
	if (OpenDescriptors() != descriptors)
		Fail("a descriptor of the host opened and left open");
	return 0;
}
