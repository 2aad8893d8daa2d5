/*
 * Reads, writes and checksums ICMP messages. Serialize writes the checksum member as it stands, so
 * ComputeChecksum has to run after the last change to the header or data. The two addresses are
 * ignored because ICMP sums no pseudo-header.
 */
#include "core/DEV9/net/packets/IP/ICMP_Packet.h"

#include <cstring>

namespace PacketReader::IP::ICMP
{
	ICMP_Packet::ICMP_Packet(std::unique_ptr<Payload> data)
		: m_data(std::move(data))
	{
	}

	std::unique_ptr<ICMP_Packet> ICMP_Packet::Parse(const std::uint8_t* data, int length)
	{
		if (length < HeaderLength)
			return nullptr;
		auto packet = std::make_unique<ICMP_Packet>(std::make_unique<PayloadPtr>(data + HeaderLength, length - HeaderLength));
		packet->type = data[0];
		packet->code = data[1];
		packet->checksum = ReadU16BE(data + 2);
		std::memcpy(packet->headerData, data + 4, sizeof(packet->headerData));
		return packet;
	}

	int ICMP_Packet::Length()
	{
		return HeaderLength + (m_data ? m_data->Length() : 0);
	}

	void ICMP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteU8(buffer, offset, type);
		WriteU8(buffer, offset, code);
		WriteU16BE(buffer, offset, checksum);
		WriteBytes(buffer, offset, headerData, sizeof(headerData));
		if (m_data)
			m_data->Serialize(buffer, offset);
	}

	bool ICMP_Packet::ChecksumIsValid(const IP_Address&, const IP_Address&)
	{
		// Summing a message together with its correct checksum gives 0.
		return SumTransport(*this, nullptr, nullptr) == 0;
	}

	void ICMP_Packet::ComputeChecksum(const IP_Address&, const IP_Address&)
	{
		// The field is part of the summed message, so an old value would spoil the result. An echo
		// request with header data 00 01 00 01 and no data sums to 0802, giving checksum F7FD.
		checksum = 0;
		checksum = SumTransport(*this, nullptr, nullptr);
	}

	std::unique_ptr<IP_Payload> ICMP_Packet::Copy() const
	{
		auto copy = std::make_unique<ICMP_Packet>(m_data ? m_data->Copy() : nullptr);
		copy->type = type;
		copy->code = code;
		copy->checksum = checksum;
		std::memcpy(copy->headerData, headerData, sizeof(headerData));
		return copy;
	}
} // namespace PacketReader::IP::ICMP
