/*
 * Reads and writes UDP datagrams, whose header is four 16-bit fields. The length field is not
 * stored: Parse uses it to bound the data view, and Serialize derives it from the current data.
 * Checksums cover the addresses of the enclosing IPv4 packet, so they must be computed again when
 * those change.
 */
#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "common/Logging.h"

namespace PacketReader::IP::UDP
{
	UDP_Packet::UDP_Packet(std::unique_ptr<Payload> data)
		: m_data(std::move(data))
	{
	}

	std::unique_ptr<UDP_Packet> UDP_Packet::Parse(const std::uint8_t* data, int length)
	{
		if (length < HeaderLength)
			return nullptr;
		int lengthField = ReadU16BE(data + 4);
		if (lengthField < HeaderLength)
			return nullptr;
		if (length < lengthField)
		{
			Logging::InfoErrorPrintf("DEV9: UDP_Packet: Unexpected Length");
			// A cut datagram is kept with the data that did arrive.
			lengthField = length;
		}
		// Bytes behind the length field's end are left out: a field of 12 in 20 bytes gives 4 data
		// bytes.
		auto packet = std::make_unique<UDP_Packet>(std::make_unique<PayloadPtr>(data + HeaderLength, lengthField - HeaderLength));
		packet->sourcePort = ReadU16BE(data);
		packet->destinationPort = ReadU16BE(data + 2);
		packet->checksum = ReadU16BE(data + 6);
		return packet;
	}

	int UDP_Packet::Length()
	{
		return HeaderLength + (m_data ? m_data->Length() : 0);
	}

	void UDP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteU16BE(buffer, offset, sourcePort);
		WriteU16BE(buffer, offset, destinationPort);
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(Length()));
		WriteU16BE(buffer, offset, checksum);
		if (m_data)
			m_data->Serialize(buffer, offset);
	}

	bool UDP_Packet::ChecksumIsValid(const IP_Address& source, const IP_Address& destination)
	{
		return SumTransport(*this, &source, &destination) == 0;
	}

	void UDP_Packet::ComputeChecksum(const IP_Address& source, const IP_Address& destination)
	{
		// The field is itself among the summed bytes, so it must be zero during the sum.
		checksum = 0;
		checksum = SumTransport(*this, &source, &destination);
	}

	std::unique_ptr<IP_Payload> UDP_Packet::Copy() const
	{
		auto copy = std::make_unique<UDP_Packet>(m_data ? m_data->Copy() : nullptr);
		copy->sourcePort = sourcePort;
		copy->destinationPort = destinationPort;
		copy->checksum = checksum;
		return copy;
	}
} // namespace PacketReader::IP::UDP
