/*
 * Holds transport data as raw bytes, either borrowed from a received packet or owned, and computes
 * the checksum shared by the transport protocols. Copying a borrowed view yields an owning object,
 * which may outlive the receive buffer.
 */
#include "core/DEV9/net/packets/IP/IP_Payload.h"

#include "core/DEV9/net/packets/InternetChecksum.h"

namespace PacketReader::IP
{
	IP_PayloadPtr::IP_PayloadPtr(const std::uint8_t* data, int length, std::uint8_t protocol)
		: m_data(data)
		, m_length(length)
		, m_protocol(protocol)
	{
	}

	void IP_PayloadPtr::Serialize(std::uint8_t* buffer, int* offset)
	{
		if (m_data == buffer + *offset)
			return;
		WriteBytes(buffer, offset, m_data, m_length);
	}

	std::unique_ptr<IP_Payload> IP_PayloadPtr::Copy() const
	{
		return std::make_unique<IP_PayloadData>(m_data, m_length, m_protocol);
	}

	// A zero or negative length gives an empty payload.
	IP_PayloadData::IP_PayloadData(const std::uint8_t* data, int length, std::uint8_t protocol)
		: m_bytes(data, data + (length > 0 ? length : 0))
		, m_protocol(protocol)
	{
	}

	void IP_PayloadData::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteBytes(buffer, offset, m_bytes.data(), static_cast<int>(m_bytes.size()));
	}

	std::unique_ptr<IP_Payload> IP_PayloadData::Copy() const
	{
		return std::make_unique<IP_PayloadData>(m_bytes.data(), static_cast<int>(m_bytes.size()), m_protocol);
	}

	// source and destination must both be given or both be null: only source is tested. Serialize
	// must write exactly Length bytes, because scratch is sized from it.
	std::uint16_t SumTransport(IP_Payload& payload, const IP_Address* source, const IP_Address* destination)
	{
		constexpr int PseudoHeaderLength = 12;
		const int length = payload.Length();
		const int start = source ? PseudoHeaderLength : 0;
		// The odd byte is padded with the vector's zero: 13 payload bytes behind a pseudo-header
		// make 12 + 13 + 1 = 26, while the length field stays 13.
		std::vector<std::uint8_t> scratch(static_cast<std::size_t>(start + length + (length & 1)));
		int offset = 0;
		if (source)
		{
			WriteBytes(scratch.data(), &offset, *source);
			WriteBytes(scratch.data(), &offset, *destination);
			WriteU8(scratch.data(), &offset, 0);
			WriteU8(scratch.data(), &offset, payload.Protocol());
			WriteU16BE(scratch.data(), &offset, static_cast<std::uint16_t>(length));
		}
		payload.Serialize(scratch.data(), &offset);
		return InternetChecksum(scratch.data(), static_cast<int>(scratch.size()));
	}
} // namespace PacketReader::IP
