/*
 * Parses TCP segments, lets their fields and options be edited, and writes them back with a
 * checksum over the IPv4 pseudo-header. The stored header length and data offset byte link these
 * steps: Parse takes them from the wire, Length and the checksum calls derive them again from the
 * options, and Serialize uses them as they stand. Checksums are made by serializing the segment
 * into a scratch buffer, so whatever Serialize writes is what gets summed.
 */
#include "core/DEV9/net/packets/IP/TCP_Packet.h"

#include "core/DEV9/net/packets/IP/TCP_Options.h"

#include "common/Logging.h"

namespace PacketReader::IP::TCP
{
	namespace
	{
		// The NS flag shares byte 12 with the data offset, so it is kept there instead of in
		// flags.
		constexpr std::uint8_t DataOffsetNS = 0x01;
	} // namespace

	TCP_Packet::TCP_Packet(std::unique_ptr<Payload> data)
		: m_data(std::move(data))
	{
	}

	std::unique_ptr<TCP_Packet> TCP_Packet::Parse(const std::uint8_t* data, int length)
	{
		if (length < MinHeaderLength)
			return nullptr;
		const std::uint8_t dataOffsetByte = data[12];
		// The upper nibble counts 32-bit words: 0x80 gives 8 words, or 32 bytes.
		const int headerLength = (dataOffsetByte >> 4) * 4;
		if (headerLength < MinHeaderLength || headerLength > length)
			return nullptr;

		// The view borrows from data, so that buffer must outlive the packet or the payload must
		// be copied.
		auto packet = std::make_unique<TCP_Packet>(std::make_unique<PayloadPtr>(data + headerLength, length - headerLength));
		packet->sourcePort = ReadU16BE(data);
		packet->destinationPort = ReadU16BE(data + 2);
		packet->sequenceNumber = ReadU32BE(data + 4);
		packet->acknowledgementNumber = ReadU32BE(data + 8);
		packet->m_dataOffsetByte = dataOffsetByte;
		packet->m_headerLength = headerLength;
		packet->flags = data[13];
		packet->windowSize = ReadU16BE(data + 14);
		packet->checksum = ReadU16BE(data + 16);
		packet->urgentPointer = ReadU16BE(data + 18);

		// A list that ends early does not fail the parse: the options found so far stay, and the
		// payload position comes from the data offset alone.
		WalkHeaderOptions(data, headerLength, [&](std::uint8_t kind, int offset, int optionLength) {
			switch (kind)
			{
				case TCP_OPTION_NOP:
					packet->options.push_back(std::make_unique<TCPopNOP>());
					return true;
				// An option too short for its value ends the list: its value is not there.
				case TCP_OPTION_MSS:
					if (optionLength < 4)
						return false;
					packet->options.push_back(std::make_unique<TCPopMSS>(data, offset));
					return true;
				case TCP_OPTION_WINDOW_SCALE:
					if (optionLength < 3)
						return false;
					packet->options.push_back(std::make_unique<TCPopWS>(data, offset));
					return true;
				case TCP_OPTION_TIMESTAMPS:
					if (optionLength < 10)
						return false;
					packet->options.push_back(std::make_unique<TCPopTS>(data, offset));
					return true;
				default:
					Logging::InfoErrorPrintf("Got Unknown TCP Option %d with len %d", kind, optionLength);
					// The walk has checked that the length is at least 2 and fits the header, as
					// IPopUnk requires.
					packet->options.push_back(std::make_unique<IPopUnk>(data, offset));
					return true;
			}
		});
		return packet;
	}

	void TCP_Packet::SetFlag(std::uint8_t flag, bool value)
	{
		// The operands are promoted to int, so the result is cast back to one byte; the other
		// flags keep their state.
		flags = value ? static_cast<std::uint8_t>(flags | flag) : static_cast<std::uint8_t>(flags & ~flag);
	}

	void TCP_Packet::RecomputeHeaderLength()
	{
		m_headerLength = options.empty() ? MinHeaderLength : HeaderLengthFor(options);
		// MSS and window scale take 7 bytes: 27 rounds up to 28, 7 words, so the byte is 0x70, or
		// 0x71 with NS set. Bits 1 to 3 are dropped.
		m_dataOffsetByte = static_cast<std::uint8_t>(((m_headerLength / 4) << 4) | (m_dataOffsetByte & DataOffsetNS));
	}

	int TCP_Packet::Length()
	{
		RecomputeHeaderLength();
		return m_headerLength + (m_data ? m_data->Length() : 0);
	}

	void TCP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		const int start = *offset;
		WriteU16BE(buffer, offset, sourcePort);
		WriteU16BE(buffer, offset, destinationPort);
		WriteU32BE(buffer, offset, sequenceNumber);
		WriteU32BE(buffer, offset, acknowledgementNumber);
		WriteU8(buffer, offset, m_dataOffsetByte);
		WriteU8(buffer, offset, flags);
		WriteU16BE(buffer, offset, windowSize);
		WriteU16BE(buffer, offset, checksum);
		WriteU16BE(buffer, offset, urgentPointer);
		for (const auto& option : options)
			option->Serialize(buffer, offset);
		// With those 7 option bytes, one zero brings the header to 28, where the data offset says
		// the payload starts.
		WriteZeros(buffer, offset, start + m_headerLength - *offset);
		if (m_data)
			m_data->Serialize(buffer, offset);
	}

	bool TCP_Packet::ChecksumIsValid(const IP_Address& source, const IP_Address& destination)
	{
		RecomputeHeaderLength();
		// The stored checksum is part of the sum, which comes to 0 when it matches the segment and
		// both addresses.
		return SumTransport(*this, &source, &destination) == 0;
	}

	void TCP_Packet::ComputeChecksum(const IP_Address& source, const IP_Address& destination)
	{
		RecomputeHeaderLength();
		// Serialize writes this field into the summed bytes, so an old value left here would
		// distort the new one.
		checksum = 0;
		checksum = SumTransport(*this, &source, &destination);
	}

	std::unique_ptr<IP_Payload> TCP_Packet::Copy() const
	{
		auto copy = std::make_unique<TCP_Packet>(m_data ? m_data->Copy() : nullptr);
		copy->sourcePort = sourcePort;
		copy->destinationPort = destinationPort;
		copy->sequenceNumber = sequenceNumber;
		copy->acknowledgementNumber = acknowledgementNumber;
		copy->m_dataOffsetByte = m_dataOffsetByte;
		// Carried over so that the copy can be serialized at once, without a Length call first.
		copy->m_headerLength = m_headerLength;
		copy->flags = flags;
		copy->windowSize = windowSize;
		copy->checksum = checksum;
		copy->urgentPointer = urgentPointer;
		// The list holds unique_ptrs, so the options are cloned through their virtual Copy, which
		// keeps their concrete types.
		for (const auto& option : options)
			copy->options.push_back(option->Copy());
		return copy;
	}
} // namespace PacketReader::IP::TCP

