#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Frames as the guest or the host would put them on the wire, built and read back as plain bytes
// straight from the wire layouts of Ethernet, ARP, IPv4, ICMP, UDP, TCP, DHCP and DNS, never
// through the emulator's packet classes, so that tests can hold those classes against them.
// Builders compute lengths and checksums unless a field says otherwise; readers check lengths and
// report checksums without judging them.
namespace kvex::test::GuestFrames
{
	using Bytes = std::vector<std::uint8_t>;
	using Mac = std::array<std::uint8_t, 6>;
	using Ipv4 = std::array<std::uint8_t, 4>;

	inline constexpr std::uint16_t EtherTypeIpv4 = 0x0800;
	inline constexpr std::uint16_t EtherTypeArp = 0x0806;
	inline constexpr std::uint8_t ProtocolIcmp = 1;
	inline constexpr std::uint8_t ProtocolTcp = 6;
	inline constexpr std::uint8_t ProtocolUdp = 17;

	// The one's-complement sum of big-endian 16-bit words, word by word with the carry folded
	// back each time, complemented: the reference every checksum here is computed with.
	std::uint16_t ReferenceChecksum(std::span<const std::uint8_t> bytes);

	Bytes Ethernet(const Mac& destination, const Mac& source, std::uint16_t etherType, std::span<const std::uint8_t> payload);

	struct Arp
	{
		std::uint16_t hardwareType = 1;
		std::uint16_t protocolType = EtherTypeIpv4;
		std::uint16_t operation = 1;
		// The address lengths are the sizes of the sender's addresses.
		Bytes senderHardware;
		Bytes senderProtocol;
		Bytes targetHardware;
		Bytes targetProtocol;
	};
	Bytes ArpPacket(const Arp& arp);

	struct Ipv4Header
	{
		std::uint8_t typeOfService = 0;
		std::uint16_t identification = 0;
		std::array<std::uint8_t, 2> flagsAndFragment{};
		std::uint8_t timeToLive = 64;
		std::uint8_t protocol = ProtocolUdp;
		Ipv4 source{};
		Ipv4 destination{};
		// Option bytes as they go on the wire; zero-padded to whole words.
		Bytes options;
		// When set, written instead of the computed values.
		std::optional<std::uint16_t> totalLength;
		std::optional<std::uint16_t> checksum;
	};
	Bytes Ipv4Packet(const Ipv4Header& header, std::span<const std::uint8_t> payload);

	// Type, code, checksum, the four header bytes and the data; the checksum covers the message.
	Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, const std::array<std::uint8_t, 4>& rest,
		std::span<const std::uint8_t> data);

	// A datagram with its checksum over the pseudo-header of the two addresses.
	Bytes UdpDatagram(const Ipv4& source, const Ipv4& destination, std::uint16_t sourcePort, std::uint16_t destinationPort,
		std::span<const std::uint8_t> data);

	struct TcpHeader
	{
		std::uint16_t sourcePort = 0;
		std::uint16_t destinationPort = 0;
		std::uint32_t sequence = 0;
		std::uint32_t acknowledgement = 0;
		bool ns = false;
		std::uint8_t flags = 0;
		std::uint16_t window = 0;
		std::uint16_t urgent = 0;
		// Option bytes as they go on the wire; zero-padded to whole words.
		Bytes options;
	};
	Bytes TcpSegment(const Ipv4& source, const Ipv4& destination, const TcpHeader& header, std::span<const std::uint8_t> data);
	Bytes TcpMss(std::uint16_t value);
	Bytes TcpWindowScale(std::uint8_t shift);
	Bytes TcpTimestamps(std::uint32_t sender, std::uint32_t echo);

	// A DHCP option: code, length of the value, value; codes 0 and 255 are written as one byte.
	struct DhcpOption
	{
		std::uint8_t code = 0;
		Bytes value;
	};
	struct DhcpMessage
	{
		std::uint8_t op = 1;
		std::uint8_t hardwareType = 1;
		std::uint8_t hardwareAddressLength = 6;
		std::uint8_t hops = 0;
		std::uint32_t transactionId = 0;
		std::uint16_t seconds = 0;
		std::uint16_t flags = 0;
		Ipv4 clientIp{};
		Ipv4 yourIp{};
		Ipv4 serverIp{};
		Ipv4 gatewayIp{};
		std::array<std::uint8_t, 16> clientHardwareAddress{};
		std::uint32_t magicCookie = 0x63825363;
		std::vector<DhcpOption> options;
	};
	// padTo: zero bytes appended up to that size.
	Bytes DhcpBytes(const DhcpMessage& message, std::size_t padTo = 0);

	struct DnsQuestion
	{
		std::string name;
		std::uint16_t type = 1;
		std::uint16_t entryClass = 1;
	};
	struct DnsRecord
	{
		std::string name;
		std::uint16_t type = 1;
		std::uint16_t entryClass = 1;
		std::uint32_t ttl = 0;
		Bytes data;
	};
	struct DnsMessage
	{
		std::uint16_t id = 0;
		std::uint8_t flags1 = 0;
		std::uint8_t flags2 = 0;
		std::vector<DnsQuestion> questions;
		std::vector<DnsRecord> answers;
		std::vector<DnsRecord> authorities;
		std::vector<DnsRecord> additional;
	};
	// compressNames: a name whose tail was written before points back at it.
	Bytes DnsBytes(const DnsMessage& message, bool compressNames);

	// A guest's UDP datagram in IPv4 in Ethernet, with time to live 64.
	Bytes UdpFrame(const Mac& destinationMac, const Mac& sourceMac, const Ipv4& source, const Ipv4& destination,
		std::uint16_t sourcePort, std::uint16_t destinationPort, std::span<const std::uint8_t> data);

	// Readers: nothing when the bytes are too short for what their headers announce.
	struct EthernetView
	{
		Mac destination{};
		Mac source{};
		std::uint16_t etherType = 0;
		Bytes payload;
	};
	std::optional<EthernetView> ReadEthernet(std::span<const std::uint8_t> frame);

	std::optional<Arp> ReadArp(std::span<const std::uint8_t> bytes);

	struct Ipv4View
	{
		Ipv4Header header;
		int headerLength = 0;
		std::uint16_t totalLength = 0;
		bool headerChecksumValid = false;
		// The bytes up to the total length.
		Bytes payload;
	};
	std::optional<Ipv4View> ReadIpv4(std::span<const std::uint8_t> bytes);

	struct IcmpView
	{
		std::uint8_t type = 0;
		std::uint8_t code = 0;
		std::uint16_t checksum = 0;
		std::array<std::uint8_t, 4> rest{};
		Bytes data;
		bool checksumValid = false;
	};
	std::optional<IcmpView> ReadIcmp(std::span<const std::uint8_t> bytes);

	struct UdpView
	{
		std::uint16_t sourcePort = 0;
		std::uint16_t destinationPort = 0;
		std::uint16_t length = 0;
		std::uint16_t checksum = 0;
		Bytes data;
		bool checksumValid = false;
	};
	// The checksum is judged against the pseudo-header of the two addresses.
	std::optional<UdpView> ReadUdp(std::span<const std::uint8_t> bytes, const Ipv4& source, const Ipv4& destination);

	struct TcpView
	{
		TcpHeader header;
		int headerLength = 0;
		std::uint16_t checksum = 0;
		Bytes data;
		bool checksumValid = false;
	};
	std::optional<TcpView> ReadTcp(std::span<const std::uint8_t> bytes, const Ipv4& source, const Ipv4& destination);

	// Options up to END (included) or the end of the bytes.
	std::optional<DhcpMessage> ReadDhcp(std::span<const std::uint8_t> bytes);

	// Names come back decompressed.
	std::optional<DnsMessage> ReadDns(std::span<const std::uint8_t> bytes);

	// A UDP datagram in IPv4 in Ethernet, every layer read and checked for length.
	struct UdpFrameView
	{
		EthernetView ethernet;
		Ipv4View ip;
		UdpView udp;
	};
	std::optional<UdpFrameView> ReadUdpFrame(std::span<const std::uint8_t> frame);

	// A capture file (pcap, Ethernet link type) for failure dumps and outside checkers.
	class PcapWriter
	{
	public:
		explicit PcapWriter(std::string path);
		~PcapWriter();
		PcapWriter(const PcapWriter&) = delete;
		PcapWriter& operator=(const PcapWriter&) = delete;

		bool IsOpen() const { return m_file != nullptr; }
		// Record i gets the time stamp i microseconds.
		bool Write(std::span<const std::uint8_t> frame);

	private:
		std::FILE* m_file = nullptr;
		std::uint32_t m_records = 0;
	};
} // namespace kvex::test::GuestFrames
