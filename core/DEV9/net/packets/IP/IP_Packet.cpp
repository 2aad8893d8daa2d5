/*
 * Turns received bytes into an editable IPv4 packet and writes such a packet back out. Parse
 * checks the lengths, copies the header fields, collects the options and leaves the payload as a
 * view into the caller's buffer, which must outlive it. On the way out, the header length is
 * derived from the options first, because the checksum, the total length field and the zero
 * padding depend on it. The checksum is taken over a scratch copy made by the same WriteHeader
 * that fills the real buffer, so both have the same layout.
 */
#include "core/DEV9/net/packets/IP/IP_Packet.h"

#include "core/DEV9/net/packets/InternetChecksum.h"

#include "common/Logging.h"

namespace PacketReader::IP
{
	namespace
	{
		// Version 4 in the upper nibble; the lower one takes the header length in words.
		constexpr std::uint8_t VersionNibble = 0x40;
		// Room for the longest header the length nibble can announce; headers built with more
		// options than that go to the heap.
		constexpr int ScratchHeaderLength = 60;
	} // namespace

	// protocol is declared before m_payload, so it is read from the argument before the move
	// empties it. A null payload gives protocol 0.
	IP_Packet::IP_Packet(std::unique_ptr<IP_Payload> payload)
		: protocol(payload ? payload->Protocol() : 0)
		, m_payload(std::move(payload))
	{
	}

	std::unique_ptr<IP_Packet> IP_Packet::Parse(const std::uint8_t* data, int length, bool quotedInICMP)
	{
		if (length < MinHeaderLength)
			return nullptr;
		// The version nibble is not examined.
		const int headerLength = (data[0] & 0x0F) * 4;
		// The low nibble counts 32-bit words: 0x46 gives 24 bytes, while 0x44 gives 16 and is
		// refused.
		if (headerLength < MinHeaderLength || headerLength > length)
			return nullptr;
		// Bytes behind the total length, such as link padding, stay out of the payload: 46 bytes
		// with total length 40 and header length 24 give a payload of 16.
		int totalLength = ReadU16BE(data + 2);
		if (totalLength < headerLength)
			return nullptr;
		if (totalLength > length)
		{
			if (!quotedInICMP)
				Logging::InfoErrorPrintf("DEV9: IP_Packet: Unexpected Length");
			// The payload size cannot turn negative here, since headerLength was checked against
			// length above.
			totalLength = length;
		}

		// The default constructor is private, so std::make_unique cannot reach it.
		std::unique_ptr<IP_Packet> packet(new IP_Packet());
		packet->m_headerLength = headerLength;
		packet->typeOfService = data[1];
		packet->identification = ReadU16BE(data + 4);
		packet->flagsAndFragment[0] = data[6];
		packet->flagsAndFragment[1] = data[7];
		packet->timeToLive = data[8];
		packet->protocol = data[9];
		packet->headerChecksum = ReadU16BE(data + 10);
		packet->sourceIP = ReadBytes<4>(data + 12);
		packet->destinationIP = ReadBytes<4>(data + 16);

		WalkHeaderOptions(data, headerLength, [&](std::uint8_t kind, int offset, int optionLength) {
			if (kind == IP_OPTION_NOP)
				packet->options.push_back(std::make_unique<IPopNOP>());
			else if (kind == IP_OPTION_ROUTER_ALERT)
			{
				// The value fills bytes 2 and 3 of the option. A shorter one stops the walk, but
				// the packet is still returned with the options found before it.
				if (optionLength < 4)
					return false;
				packet->options.push_back(std::make_unique<IPopRouterAlert>(data, offset));
			}
			else
			{
				Logging::InfoErrorPrintf("DEV9: IP_Packet: Got Unknown IP Option %d with len %d", kind, optionLength);
				packet->options.push_back(std::make_unique<IPopUnk>(data, offset));
			}
			return true;
		});

		packet->m_payload = std::make_unique<IP_PayloadPtr>(data + headerLength, totalLength - headerLength, packet->protocol);
		return packet;
	}

	int IP_Packet::RecomputeHeaderLength()
	{
		m_headerLength = options.empty() ? MinHeaderLength : HeaderLengthFor(options);
		return m_headerLength;
	}

	// Not const, because it refreshes m_headerLength; a TCP payload likewise refreshes its own
	// header length when asked for its size.
	int IP_Packet::Length()
	{
		return RecomputeHeaderLength() + (m_payload ? m_payload->Length() : 0);
	}

	void IP_Packet::WriteHeader(std::uint8_t* buffer, int* offset, std::uint16_t checksum)
	{
		const int start = *offset;
		WriteU8(buffer, offset, static_cast<std::uint8_t>(VersionNibble + m_headerLength / 4));
		WriteU8(buffer, offset, typeOfService);
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(m_headerLength + (m_payload ? m_payload->Length() : 0)));
		WriteU16BE(buffer, offset, identification);
		WriteU8(buffer, offset, flagsAndFragment[0]);
		WriteU8(buffer, offset, flagsAndFragment[1]);
		WriteU8(buffer, offset, timeToLive);
		WriteU8(buffer, offset, protocol);
		WriteU16BE(buffer, offset, checksum);
		WriteBytes(buffer, offset, sourceIP);
		WriteBytes(buffer, offset, destinationIP);
		for (const auto& option : options)
			option->Serialize(buffer, offset);
		// Fills up to the header length, counted from start because the header need not begin at
		// buffer offset 0. A NOP and a router alert end at byte 25 of a 28-byte header, leaving
		// three zeros.
		WriteZeros(buffer, offset, start + m_headerLength - *offset);
	}

	std::uint16_t IP_Packet::SumHeader(std::uint16_t checksum)
	{
		RecomputeHeaderLength();
		std::uint8_t scratch[ScratchHeaderLength];
		std::vector<std::uint8_t> large;
		std::uint8_t* header = scratch;
		// The size must be settled before writing, as WriteHeader has no bound of its own.
		if (m_headerLength > ScratchHeaderLength)
		{
			large.resize(static_cast<std::size_t>(m_headerLength));
			header = large.data();
		}
		int offset = 0;
		WriteHeader(header, &offset, checksum);
		return InternetChecksum(header, m_headerLength);
	}

	void IP_Packet::ComputeHeaderChecksum()
	{
		// The checksum field counts as zero while its own value is being computed.
		headerChecksum = SumHeader(0);
	}

	bool IP_Packet::HeaderChecksumIsValid()
	{
		// With the stored checksum included, an intact header sums to 0. The sum runs over the
		// header rebuilt from the fields, not over the received bytes.
		return SumHeader(headerChecksum) == 0;
	}

	void IP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		// Also brings m_headerLength up to date, which WriteHeader below relies on.
		ComputeHeaderChecksum();
		// Must come before the payload is written, since its checksum field goes out with it. Raw
		// payloads do nothing here and keep the checksum already in their bytes.
		if (m_payload)
			m_payload->ComputeChecksum(sourceIP, destinationIP);
		WriteHeader(buffer, offset, headerChecksum);
		if (m_payload)
			m_payload->Serialize(buffer, offset);
	}

	std::unique_ptr<Payload> IP_Packet::Copy() const
	{
		std::unique_ptr<IP_Packet> copy(new IP_Packet());
		copy->typeOfService = typeOfService;
		copy->identification = identification;
		copy->flagsAndFragment[0] = flagsAndFragment[0];
		copy->flagsAndFragment[1] = flagsAndFragment[1];
		copy->timeToLive = timeToLive;
		copy->protocol = protocol;
		copy->headerChecksum = headerChecksum;
		copy->sourceIP = sourceIP;
		copy->destinationIP = destinationIP;
		// Copy returns the base type, but the elements are IPOptions whose Copy makes an object of
		// their own class, so the downcast holds.
		for (const auto& option : options)
			copy->options.emplace_back(static_cast<IPOption*>(option->Copy().release()));
		copy->m_headerLength = m_headerLength;
		if (m_payload)
			copy->m_payload = m_payload->Copy();
		return copy;
	}
} // namespace PacketReader::IP
