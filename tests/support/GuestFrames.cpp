/*
 * Builds network frames byte by byte and takes them apart again, from Ethernet down to ARP, IPv4,
 * ICMP, UDP, TCP, DHCP and DNS, and can log frames to a capture file. Builders nest from the
 * inside out: a finished payload goes to the next outer layer, so UdpFrame wraps a datagram in
 * IPv4 and then in Ethernet. Readers go the other way, handing their payload to the next reader,
 * and give no value when a length does not fit the bytes. One checksum routine serves both
 * directions: builders run it over a zeroed field and store the result, readers run it over the
 * received bytes and expect zero.
 */
#include "GuestFrames.h"

#include <map>

namespace kvex::test::GuestFrames
{
	namespace
	{
		void Put8(Bytes& out, std::uint8_t value)
		{
			out.push_back(value);
		}

		// Network byte order, high byte first: 0x1234 is appended as 12 34.
		void Put16(Bytes& out, std::uint16_t value)
		{
			out.push_back(static_cast<std::uint8_t>(value >> 8));
			out.push_back(static_cast<std::uint8_t>(value));
		}

		void Put32(Bytes& out, std::uint32_t value)
		{
			Put16(out, static_cast<std::uint16_t>(value >> 16));
			Put16(out, static_cast<std::uint16_t>(value));
		}

		// Takes anything with begin and end over byte-sized elements, so address arrays, spans,
		// byte vectors and the strings of DNS labels share it.
		template <typename Range>
		void PutAll(Bytes& out, const Range& bytes)
		{
			out.insert(out.end(), std::begin(bytes), std::end(bytes));
		}

		// Overwrites two bytes already in the buffer, which is how checksums get in after the
		// bytes they cover. Both at and at + 1 must exist; nothing is checked here.
		void Set16(Bytes& out, std::size_t at, std::uint16_t value)
		{
			out[at] = static_cast<std::uint8_t>(value >> 8);
			out[at + 1] = static_cast<std::uint8_t>(value);
		}

		// Does no bounds check, as with Get32 and GetArray: the caller must have proved that the
		// bytes exist before reading.
		std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
		}

		std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			return (static_cast<std::uint32_t>(Get16(bytes, at)) << 16) | Get16(bytes, at + 2);
		}

		template <std::size_t N>
		std::array<std::uint8_t, N> GetArray(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			std::array<std::uint8_t, N> out{};
			for (std::size_t i = 0; i < N; i++)
				out[i] = bytes[at + i];
			return out;
		}

		// Header lengths of IPv4 and TCP count 4-byte words, so options must fill whole words: 5
		// bytes become 8, while 0 or 4 stay. The zero filler reads as the end-of-options code in
		// both protocols.
		void PadToWords(Bytes& out)
		{
			while (out.size() % 4)
				out.push_back(0);
		}

		// The 12 bytes that UDP and TCP checksums cover besides the segment itself. They are never
		// sent; they tie the segment to its addresses, so sender and receiver must both rebuild
		// them from the IP header.
		Bytes PseudoHeader(const Ipv4& source, const Ipv4& destination, std::uint8_t protocol, std::size_t length)
		{
			Bytes out;
			PutAll(out, source);
			PutAll(out, destination);
			Put8(out, 0);
			Put8(out, protocol);
			Put16(out, static_cast<std::uint16_t>(length));
			return out;
		}

		// Used both ways: over a segment whose checksum field is zero it gives the value to store,
		// over one with the field filled in it gives 0 when the bytes are intact.
		std::uint16_t TransportChecksum(const Ipv4& source, const Ipv4& destination, std::uint8_t protocol, std::span<const std::uint8_t> segment)
		{
			Bytes all = PseudoHeader(source, destination, protocol, segment.size());
			PutAll(all, segment);
			return ReferenceChecksum(all);
		}

		// Labels of a dotted name, empty parts left out.
		std::vector<std::string> Labels(const std::string& name)
		{
			// "a..b." gives a and b; an empty name or a lone dot gives no labels, which DnsWriter
			// then writes as the root name.
			std::vector<std::string> labels;
			std::string current;
			for (char c : name)
			{
				if (c == '.')
				{
					if (!current.empty())
						labels.push_back(current);
					current.clear();
				}
				else
					current.push_back(c);
			}
			if (!current.empty())
				labels.push_back(current);
			return labels;
		}

		// Holds the whole DNS message while it grows, because compression pointers are offsets
		// from the message's first byte. The header must therefore go into bytes before the first
		// name.
		class DnsWriter
		{
		public:
			explicit DnsWriter(bool compress)
				: m_compress(compress)
			{
			}

			// Writes labels as a length byte and text, ending in a zero byte or, with compression,
			// in a pointer to an earlier copy of the rest. With "a.b.c" written at offset 12,
			// "b.c" is known at 14 and "c" at 16, so a later "x.b.c" becomes 01, x, C0 0E.
			void Name(const std::string& name)
			{
				const std::vector<std::string> labels = Labels(name);
				for (std::size_t i = 0; i < labels.size(); i++)
				{
					// The name from label i to its end, rebuilt with dots so that it can serve as
					// the lookup key. Going from the longest suffix to the shortest finds the
					// longest match first.
					std::string suffix;
					for (std::size_t j = i; j < labels.size(); j++)
						suffix += (j > i ? "." : "") + labels[j];
					if (m_compress)
					{
						if (auto it = m_suffixes.find(suffix); it != m_suffixes.end())
						{
							// The two top bits mark a pointer and the other 14 hold the offset. A
							// pointer ends the name, so no zero byte may follow it.
							Put16(bytes, static_cast<std::uint16_t>(0xC000 | it->second));
							return;
						}
						// Offsets from 0x4000 up do not fit in 14 bits, so suffixes starting there
						// are written out but not remembered.
						if (bytes.size() < 0x4000)
							m_suffixes.emplace(suffix, static_cast<std::uint16_t>(bytes.size()));
					}
					Put8(bytes, static_cast<std::uint8_t>(labels[i].size()));
					PutAll(bytes, labels[i]);
				}
				Put8(bytes, 0);
			}

			Bytes bytes;

		private:
			bool m_compress;
			// Suffix text to the offset of its first label's length byte. The match is by exact
			// text, so names differing in case do not share bytes.
			std::map<std::string, std::uint16_t> m_suffixes;
		};

		// Reads a possibly compressed name; pointers may only go backwards.
		std::optional<std::string> ReadName(std::span<const std::uint8_t> bytes, std::size_t* offset)
		{
			std::string name;
			std::size_t at = *offset;
			bool jumped = false;
			// A pointer must aim below this: first the start of the name, then the last target. As
			// it shrinks with every jump, a chain of pointers cannot loop forever.
			std::size_t limit = at;
			while (true)
			{
				if (at >= bytes.size())
					return std::nullopt;
				const std::uint8_t length = bytes[at];
				if (length == 0)
				{
					// After a jump the end found here belongs to the earlier copy. The caller's
					// offset was already set just past the first pointer, where the next field
					// starts.
					if (!jumped)
						*offset = at + 1;
					return name;
				}
				if ((length & 0xC0) == 0xC0)
				{
					if (at + 1 >= bytes.size())
						return std::nullopt;
					// Six bits of this byte and all of the next form the offset: C0 0C gives 12.
					const std::size_t target = ((length & 0x3F) << 8) | bytes[at + 1];
					if (target >= limit)
						return std::nullopt;
					if (!jumped)
						*offset = at + 2;
					jumped = true;
					at = limit = target;
					continue;
				}
				// The label's text must fit in full; ending exactly at the last byte passes here,
				// and the missing terminator is then caught at the top of the loop.
				if (at + 1 + length > bytes.size())
					return std::nullopt;
				if (!name.empty())
					name.push_back('.');
				name.append(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
				at += 1 + length;
			}
		}

		// On success the offset stands just past the type and class. On failure it may already
		// have moved past the name, so callers give up on the message instead of going on.
		std::optional<DnsQuestion> ReadQuestion(std::span<const std::uint8_t> bytes, std::size_t* offset)
		{
			std::optional<std::string> name = ReadName(bytes, offset);
			if (!name || *offset + 4 > bytes.size())
				return std::nullopt;
			DnsQuestion question{*name, Get16(bytes, *offset), Get16(bytes, *offset + 2)};
			*offset += 4;
			return question;
		}

		// A record begins with the same name, type and class as a question, so ReadQuestion reads
		// that part. Six more bytes follow, a 4-byte time to live and a 2-byte data length, then
		// the data. The data is kept raw: names inside it are not expanded.
		std::optional<DnsRecord> ReadRecord(std::span<const std::uint8_t> bytes, std::size_t* offset)
		{
			std::optional<DnsQuestion> question = ReadQuestion(bytes, offset);
			if (!question || *offset + 6 > bytes.size())
				return std::nullopt;
			DnsRecord record{question->name, question->type, question->entryClass, Get32(bytes, *offset), {}};
			const std::size_t length = Get16(bytes, *offset + 4);
			*offset += 6;
			if (*offset + length > bytes.size())
				return std::nullopt;
			record.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(*offset), bytes.begin() + static_cast<std::ptrdiff_t>(*offset + length));
			*offset += length;
			return record;
		}

		// The capture file's numbers are little-endian, unlike those in the frames. Writing single
		// bytes keeps that order on any host.
		void PutLittle16(std::FILE* file, std::uint16_t value)
		{
			const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
			std::fwrite(bytes, 1, 2, file);
		}

		void PutLittle32(std::FILE* file, std::uint32_t value)
		{
			PutLittle16(file, static_cast<std::uint16_t>(value));
			PutLittle16(file, static_cast<std::uint16_t>(value >> 16));
		}
	} // namespace

	// The Internet checksum: a ones' complement sum of big-endian 16-bit words, inverted. Adding
	// the stored checksum to the sum of the rest makes 0xFFFF, whose inverse is 0; the readers
	// test for that. Empty input gives 0xFFFF.
	std::uint16_t ReferenceChecksum(std::span<const std::uint8_t> bytes)
	{
		std::uint32_t sum = 0;
		for (std::size_t i = 0; i < bytes.size(); i += 2)
		{
			// An odd last byte counts as the high half of a word whose low half is zero.
			const std::uint32_t word = (static_cast<std::uint32_t>(bytes[i]) << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
			sum += word;
			// A carry out of 16 bits is added back at the bottom: 0xFFFF + 0x0002 = 0x10001
			// becomes 0x0002. Folding at each step keeps the sum within 16 bits for input of any
			// length.
			if (sum > 0xFFFF)
				sum = (sum & 0xFFFF) + 1;
		}
		return static_cast<std::uint16_t>(~sum);
	}

	// Adds neither padding to a minimum frame size nor a trailing check sequence: a 28-byte ARP
	// payload gives a 42-byte frame.
	Bytes Ethernet(const Mac& destination, const Mac& source, std::uint16_t etherType, std::span<const std::uint8_t> payload)
	{
		Bytes out;
		PutAll(out, destination);
		PutAll(out, source);
		Put16(out, etherType);
		PutAll(out, payload);
		return out;
	}

	// Both length bytes come from the sender's addresses, while the target's are written at
	// whatever size they have. ReadArp can split the result correctly only if the target's sizes
	// match the sender's.
	Bytes ArpPacket(const Arp& arp)
	{
		Bytes out;
		Put16(out, arp.hardwareType);
		Put16(out, arp.protocolType);
		Put8(out, static_cast<std::uint8_t>(arp.senderHardware.size()));
		Put8(out, static_cast<std::uint8_t>(arp.senderProtocol.size()));
		Put16(out, arp.operation);
		PutAll(out, arp.senderHardware);
		PutAll(out, arp.senderProtocol);
		PutAll(out, arp.targetHardware);
		PutAll(out, arp.targetProtocol);
		return out;
	}

	// Builds the header with a zero checksum, fills that in, and only then appends the payload,
	// since the IPv4 checksum covers the header alone. A total length or checksum set in the
	// header is used as given, which allows packets with deliberate wrong values.
	Bytes Ipv4Packet(const Ipv4Header& header, std::span<const std::uint8_t> payload)
	{
		Bytes options = header.options;
		PadToWords(options);
		const std::size_t headerLength = 20 + options.size();
		Bytes out;
		// Version 4 in the high half, header length in words in the low half: 20 bytes give 0x45.
		// The low half holds at most 15, so padded options must not exceed 40 bytes.
		Put8(out, static_cast<std::uint8_t>(0x40 | (headerLength / 4)));
		Put8(out, header.typeOfService);
		Put16(out, header.totalLength.value_or(static_cast<std::uint16_t>(headerLength + payload.size())));
		Put16(out, header.identification);
		PutAll(out, header.flagsAndFragment);
		Put8(out, header.timeToLive);
		Put8(out, header.protocol);
		Put16(out, 0);
		PutAll(out, header.source);
		PutAll(out, header.destination);
		PutAll(out, options);
		// The argument is computed before Set16 writes, so the sum still sees zeros at offset 10.
		Set16(out, 10, header.checksum.value_or(ReferenceChecksum(out)));
		PutAll(out, payload);
		return out;
	}

	// Unlike UDP and TCP, the checksum here covers just the message, with no addresses. It has to
	// come last because it includes the data.
	Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, const std::array<std::uint8_t, 4>& rest, std::span<const std::uint8_t> data)
	{
		Bytes out;
		Put8(out, type);
		Put8(out, code);
		Put16(out, 0);
		PutAll(out, rest);
		PutAll(out, data);
		Set16(out, 2, ReferenceChecksum(out));
		return out;
	}

	// The length field counts the 8 header bytes too, so 4 data bytes give 12. The addresses go
	// only into the checksum and must equal those of the IPv4 header that will carry the datagram.
	Bytes UdpDatagram(const Ipv4& source, const Ipv4& destination, std::uint16_t sourcePort, std::uint16_t destinationPort,
		std::span<const std::uint8_t> data)
	{
		Bytes out;
		Put16(out, sourcePort);
		Put16(out, destinationPort);
		Put16(out, static_cast<std::uint16_t>(8 + data.size()));
		Put16(out, 0);
		PutAll(out, data);
		Set16(out, 6, TransportChecksum(source, destination, ProtocolUdp, out));
		return out;
	}

	// Needs the addresses of the carrying IPv4 header for the checksum. TCP has no length field of
	// its own; the receiver derives it from the IPv4 total length.
	Bytes TcpSegment(const Ipv4& source, const Ipv4& destination, const TcpHeader& header, std::span<const std::uint8_t> data)
	{
		Bytes options = header.options;
		PadToWords(options);
		const std::size_t headerLength = 20 + options.size();
		Bytes out;
		Put16(out, header.sourcePort);
		Put16(out, header.destinationPort);
		Put32(out, header.sequence);
		Put32(out, header.acknowledgement);
		// The header length in words sits in the high half: 20 bytes give 0x50, and 0x51 with ns
		// set. Padded options must stay within 40 bytes here as well.
		Put8(out, static_cast<std::uint8_t>(((headerLength / 4) << 4) | (header.ns ? 1 : 0)));
		Put8(out, header.flags);
		Put16(out, header.window);
		Put16(out, 0);
		Put16(out, header.urgent);
		PutAll(out, options);
		PutAll(out, data);
		Set16(out, 16, TransportChecksum(source, destination, ProtocolTcp, out));
		return out;
	}

	// The second byte of a TCP option is its whole length, kind and length bytes included: 1460
	// gives 02 04 05 B4. These option helpers do not pad; TcpSegment does so once for all options
	// joined together.
	Bytes TcpMss(std::uint16_t value)
	{
		Bytes out{2, 4};
		Put16(out, value);
		return out;
	}

	Bytes TcpWindowScale(std::uint8_t shift)
	{
		return {3, 3, shift};
	}

	Bytes TcpTimestamps(std::uint32_t sender, std::uint32_t echo)
	{
		Bytes out{8, 10};
		Put32(out, sender);
		Put32(out, echo);
		return out;
	}

	// Options are written in the given order and no end marker is added; a message that needs one
	// must list code 255 itself. padTo only ever lengthens: 240 bytes with padTo 300 become 300,
	// with 0 they stay 240.
	Bytes DhcpBytes(const DhcpMessage& message, std::size_t padTo)
	{
		Bytes out;
		Put8(out, message.op);
		Put8(out, message.hardwareType);
		Put8(out, message.hardwareAddressLength);
		Put8(out, message.hops);
		Put32(out, message.transactionId);
		Put16(out, message.seconds);
		Put16(out, message.flags);
		PutAll(out, message.clientIp);
		PutAll(out, message.yourIp);
		PutAll(out, message.serverIp);
		PutAll(out, message.gatewayIp);
		PutAll(out, message.clientHardwareAddress);
		// The two fixed text fields are left zero. They run from offset 44 to 236, where the
		// cookie must stand for ReadDhcp to find it.
		out.resize(out.size() + 64 + 128, 0);
		Put32(out, message.magicCookie);
		for (const DhcpOption& option : message.options)
		{
			Put8(out, option.code);
			// Pad (0) and end (255) are single bytes without length or value, so a value given for
			// them is not written.
			if (option.code == 0 || option.code == 255)
				continue;
			Put8(out, static_cast<std::uint8_t>(option.value.size()));
			PutAll(out, option.value);
		}
		if (out.size() < padTo)
			out.resize(padTo, 0);
		return out;
	}

	// The four counts come from the vectors' sizes, and the sections follow in the order of the
	// counts, which is the only thing that tells a reader where one section ends.
	Bytes DnsBytes(const DnsMessage& message, bool compressNames)
	{
		DnsWriter writer(compressNames);
		// A reference, not a copy: fields written through out and names written by the writer must
		// land in the same buffer for the pointers' offsets to be right.
		Bytes& out = writer.bytes;
		Put16(out, message.id);
		Put8(out, message.flags1);
		Put8(out, message.flags2);
		Put16(out, static_cast<std::uint16_t>(message.questions.size()));
		Put16(out, static_cast<std::uint16_t>(message.answers.size()));
		Put16(out, static_cast<std::uint16_t>(message.authorities.size()));
		Put16(out, static_cast<std::uint16_t>(message.additional.size()));
		for (const DnsQuestion& question : message.questions)
		{
			writer.Name(question.name);
			Put16(out, question.type);
			Put16(out, question.entryClass);
		}
		for (const std::vector<DnsRecord>* section : {&message.answers, &message.authorities, &message.additional})
		{
			for (const DnsRecord& record : *section)
			{
				writer.Name(record.name);
				Put16(out, record.type);
				Put16(out, record.entryClass);
				Put32(out, record.ttl);
				Put16(out, static_cast<std::uint16_t>(record.data.size()));
				// Copied as given; names inside the data are neither compressed nor remembered as
				// targets.
				PutAll(out, record.data);
			}
		}
		return out;
	}

	// The same addresses go to the datagram's checksum and to the IPv4 header, which keeps the two
	// consistent. Other header fields keep the defaults of Ipv4Header.
	Bytes UdpFrame(const Mac& destinationMac, const Mac& sourceMac, const Ipv4& source, const Ipv4& destination,
		std::uint16_t sourcePort, std::uint16_t destinationPort, std::span<const std::uint8_t> data)
	{
		Ipv4Header ip;
		ip.protocol = ProtocolUdp;
		ip.source = source;
		ip.destination = destination;
		return Ethernet(destinationMac, sourceMac, EtherTypeIpv4,
			Ipv4Packet(ip, UdpDatagram(source, destination, sourcePort, destinationPort, data)));
	}

	std::optional<EthernetView> ReadEthernet(std::span<const std::uint8_t> frame)
	{
		if (frame.size() < 14)
			return std::nullopt;
		EthernetView view;
		view.destination = GetArray<6>(frame, 0);
		view.source = GetArray<6>(frame, 6);
		view.etherType = Get16(frame, 12);
		// Everything to the end of the frame, including any padding; ReadIpv4 cuts that off by its
		// total length.
		view.payload.assign(frame.begin() + 14, frame.end());
		return view;
	}

	// The address sizes come from the packet: 6 and 4 need 8 + 2 * (6 + 4) = 28 bytes. Bytes
	// beyond that are ignored.
	std::optional<Arp> ReadArp(std::span<const std::uint8_t> bytes)
	{
		if (bytes.size() < 8)
			return std::nullopt;
		const std::size_t h = bytes[4];
		const std::size_t p = bytes[5];
		if (8 + 2 * (h + p) > bytes.size())
			return std::nullopt;
		Arp arp;
		arp.hardwareType = Get16(bytes, 0);
		arp.protocolType = Get16(bytes, 2);
		arp.operation = Get16(bytes, 6);
		auto take = [&](std::size_t at, std::size_t n) { return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)); };
		arp.senderHardware = take(8, h);
		arp.senderProtocol = take(8 + h, p);
		arp.targetHardware = take(8 + h + p, h);
		arp.targetProtocol = take(8 + 2 * h + p, p);
		return arp;
	}

	// Takes bytes that may be longer than the packet, as a padded Ethernet payload is. A wrong
	// checksum does not fail the read; it is only reported in the view.
	std::optional<Ipv4View> ReadIpv4(std::span<const std::uint8_t> bytes)
	{
		if (bytes.size() < 20)
			return std::nullopt;
		Ipv4View view;
		// The low half of the first byte counts words: 0x45 gives 20.
		view.headerLength = (bytes[0] & 0x0F) * 4;
		view.totalLength = Get16(bytes, 2);
		// These bounds, 20 <= header <= total <= bytes given, are what make the slices below
		// valid.
		if (view.headerLength < 20 || static_cast<std::size_t>(view.headerLength) > bytes.size() ||
			view.totalLength < view.headerLength || view.totalLength > bytes.size())
			return std::nullopt;
		Ipv4Header& header = view.header;
		header.typeOfService = bytes[1];
		header.totalLength = view.totalLength;
		header.identification = Get16(bytes, 4);
		header.flagsAndFragment = GetArray<2>(bytes, 6);
		header.timeToLive = bytes[8];
		header.protocol = bytes[9];
		header.checksum = Get16(bytes, 10);
		header.source = GetArray<4>(bytes, 12);
		header.destination = GetArray<4>(bytes, 16);
		header.options.assign(bytes.begin() + 20, bytes.begin() + view.headerLength);
		view.headerChecksumValid = ReferenceChecksum(bytes.first(static_cast<std::size_t>(view.headerLength))) == 0;
		// Ends at the total length, not at the end of the input. Otherwise padding would count as
		// TCP data and spoil that checksum.
		view.payload.assign(bytes.begin() + view.headerLength, bytes.begin() + view.totalLength);
		return view;
	}

	// ICMP carries no length, so the data and the checksum run to the end of the input; pass
	// exactly one IPv4 payload.
	std::optional<IcmpView> ReadIcmp(std::span<const std::uint8_t> bytes)
	{
		if (bytes.size() < 8)
			return std::nullopt;
		IcmpView view;
		view.type = bytes[0];
		view.code = bytes[1];
		view.checksum = Get16(bytes, 2);
		view.rest = GetArray<4>(bytes, 4);
		view.data.assign(bytes.begin() + 8, bytes.end());
		view.checksumValid = ReferenceChecksum(bytes) == 0;
		return view;
	}

	// The addresses must come from the IPv4 header, since they are part of the checksum. Bytes
	// past the datagram's own length are left out of both data and checksum.
	std::optional<UdpView> ReadUdp(std::span<const std::uint8_t> bytes, const Ipv4& source, const Ipv4& destination)
	{
		if (bytes.size() < 8)
			return std::nullopt;
		UdpView view;
		view.sourcePort = Get16(bytes, 0);
		view.destinationPort = Get16(bytes, 2);
		view.length = Get16(bytes, 4);
		view.checksum = Get16(bytes, 6);
		if (view.length < 8 || view.length > bytes.size())
			return std::nullopt;
		view.data.assign(bytes.begin() + 8, bytes.begin() + view.length);
		view.checksumValid = TransportChecksum(source, destination, ProtocolUdp, bytes.first(view.length)) == 0;
		return view;
	}

	// All bytes after the header count as data and enter the checksum, so the input must be
	// exactly the IPv4 payload.
	std::optional<TcpView> ReadTcp(std::span<const std::uint8_t> bytes, const Ipv4& source, const Ipv4& destination)
	{
		if (bytes.size() < 20)
			return std::nullopt;
		TcpView view;
		// The high half counts words: 0x50 gives 20, 0x80 gives 32 and so 12 bytes of options.
		view.headerLength = (bytes[12] >> 4) * 4;
		if (view.headerLength < 20 || static_cast<std::size_t>(view.headerLength) > bytes.size())
			return std::nullopt;
		TcpHeader& header = view.header;
		header.sourcePort = Get16(bytes, 0);
		header.destinationPort = Get16(bytes, 2);
		header.sequence = Get32(bytes, 4);
		header.acknowledgement = Get32(bytes, 8);
		header.ns = bytes[12] & 1;
		header.flags = bytes[13];
		header.window = Get16(bytes, 14);
		view.checksum = Get16(bytes, 16);
		header.urgent = Get16(bytes, 18);
		header.options.assign(bytes.begin() + 20, bytes.begin() + view.headerLength);
		view.data.assign(bytes.begin() + view.headerLength, bytes.end());
		view.checksumValid = TransportChecksum(source, destination, ProtocolTcp, bytes) == 0;
		return view;
	}

	// Needs the 240 bytes up to and including the cookie, whose value is passed on unchecked. The
	// 192 bytes from offset 44 are not reported.
	std::optional<DhcpMessage> ReadDhcp(std::span<const std::uint8_t> bytes)
	{
		if (bytes.size() < 240)
			return std::nullopt;
		DhcpMessage message;
		message.op = bytes[0];
		message.hardwareType = bytes[1];
		message.hardwareAddressLength = bytes[2];
		message.hops = bytes[3];
		message.transactionId = Get32(bytes, 4);
		message.seconds = Get16(bytes, 8);
		message.flags = Get16(bytes, 10);
		message.clientIp = GetArray<4>(bytes, 12);
		message.yourIp = GetArray<4>(bytes, 16);
		message.serverIp = GetArray<4>(bytes, 20);
		message.gatewayIp = GetArray<4>(bytes, 24);
		message.clientHardwareAddress = GetArray<16>(bytes, 28);
		message.magicCookie = Get32(bytes, 236);
		std::size_t at = 240;
		while (at < bytes.size())
		{
			const std::uint8_t code = bytes[at];
			// Pad and end markers are kept as options with no value, so they show up in the list.
			// Reading stops at the end marker, so padding after it is not listed; input that runs
			// out without one is accepted too.
			if (code == 0 || code == 255)
			{
				message.options.push_back({code, {}});
				at++;
				if (code == 255)
					break;
				continue;
			}
			// The length byte must exist before it is read, hence the order of the two tests. An
			// option whose value runs past the input fails the whole message.
			if (at + 1 >= bytes.size() || at + 2 + bytes[at + 1] > bytes.size())
				return std::nullopt;
			const std::size_t length = bytes[at + 1];
			message.options.push_back({code, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2), bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
			at += 2 + length;
		}
		return message;
	}

	std::optional<DnsMessage> ReadDns(std::span<const std::uint8_t> bytes)
	{
		if (bytes.size() < 12)
			return std::nullopt;
		DnsMessage message;
		message.id = Get16(bytes, 0);
		message.flags1 = bytes[2];
		message.flags2 = bytes[3];
		// One offset runs through all sections, each read leaving it at the next entry. Bytes
		// after the last entry are ignored.
		std::size_t at = 12;
		for (int i = 0; i < Get16(bytes, 4); i++)
		{
			std::optional<DnsQuestion> question = ReadQuestion(bytes, &at);
			if (!question)
				return std::nullopt;
			message.questions.push_back(*question);
		}
		const std::uint16_t counts[3] = {Get16(bytes, 6), Get16(bytes, 8), Get16(bytes, 10)};
		std::vector<DnsRecord>* sections[3] = {&message.answers, &message.authorities, &message.additional};
		for (int s = 0; s < 3; s++)
		{
			for (int i = 0; i < counts[s]; i++)
			{
				std::optional<DnsRecord> record = ReadRecord(bytes, &at);
				if (!record)
					return std::nullopt;
				sections[s]->push_back(*record);
			}
		}
		return message;
	}

	// Each layer is read only if the one around it names it, and UDP comes last because its
	// checksum needs the IPv4 addresses. Bad checksums still give a value, so callers must look at
	// the flags.
	std::optional<UdpFrameView> ReadUdpFrame(std::span<const std::uint8_t> frame)
	{
		std::optional<EthernetView> ethernet = ReadEthernet(frame);
		if (!ethernet || ethernet->etherType != EtherTypeIpv4)
			return std::nullopt;
		std::optional<Ipv4View> ip = ReadIpv4(ethernet->payload);
		if (!ip || ip->header.protocol != ProtocolUdp)
			return std::nullopt;
		std::optional<UdpView> udp = ReadUdp(ip->payload, ip->header.source, ip->header.destination);
		if (!udp)
			return std::nullopt;
		return UdpFrameView{std::move(*ethernet), std::move(*ip), std::move(*udp)};
	}

	// Writes the pcap file header, format version 2.4, replacing an existing file. If the file
	// cannot be opened, the writer stays usable and Write returns false.
	PcapWriter::PcapWriter(std::string path)
		: m_file(std::fopen(path.c_str(), "wb"))
	{
		if (!m_file)
			return;
		constexpr std::uint32_t Magic = 0xA1B2C3D4;
		constexpr std::uint32_t SnapLength = 65535;
		constexpr std::uint32_t LinkTypeEthernet = 1;
		PutLittle32(m_file, Magic);
		PutLittle16(m_file, 2);
		PutLittle16(m_file, 4);
		PutLittle32(m_file, 0); // time zone
		PutLittle32(m_file, 0); // time stamp accuracy
		PutLittle32(m_file, SnapLength);
		PutLittle32(m_file, LinkTypeEthernet);
	}

	PcapWriter::~PcapWriter()
	{
		if (m_file)
			std::fclose(m_file);
	}

	bool PcapWriter::Write(std::span<const std::uint8_t> frame)
	{
		if (!m_file)
			return false;
		PutLittle32(m_file, 0);
		// The record number serves as the microseconds of the time stamp, with seconds zero:
		// frames are stamped 0, 1, 2, which keeps their order and makes the output repeatable.
		PutLittle32(m_file, m_records++);
		PutLittle32(m_file, static_cast<std::uint32_t>(frame.size()));
		PutLittle32(m_file, static_cast<std::uint32_t>(frame.size()));
		// Flushing after each frame leaves the file readable up to here even if the process dies
		// later.
		return std::fwrite(frame.data(), 1, frame.size(), m_file) == frame.size() && std::fflush(m_file) == 0;
	}
} // namespace kvex::test::GuestFrames
