/*
 * Converts TCP header options between values and wire bytes. The reading constructors take their
 * values at fixed distances from the option's start and do not look at its length byte, so
 * TCP_Packet::Parse checks that first. Serialize writes the fixed Length of the class, whatever
 * length was read, and adds no alignment; the packet pads behind the last option.
 */
#include "core/DEV9/net/packets/IP/TCP_Options.h"

#include "core/DEV9/net/packets/NetBytes.h"

namespace PacketReader::IP::TCP
{
	void TCPopNOP::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, TCP_OPTION_NOP);
	}

	std::unique_ptr<BaseOption> TCPopNOP::Copy() const
	{
		return std::make_unique<TCPopNOP>(*this);
	}

	TCPopMSS::TCPopMSS(std::uint16_t maxSegmentSize)
		: maxSegmentSize(maxSegmentSize)
	{
	}

	// Needs a four-byte option: 02 04 05 B4 gives 1460.
	TCPopMSS::TCPopMSS(const std::uint8_t* data, int offset)
		: maxSegmentSize(ReadU16BE(data + offset + 2))
	{
	}

	void TCPopMSS::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, TCP_OPTION_MSS);
		WriteU8(buffer, offset, Length());
		WriteU16BE(buffer, offset, maxSegmentSize);
	}

	std::unique_ptr<BaseOption> TCPopMSS::Copy() const
	{
		return std::make_unique<TCPopMSS>(*this);
	}

	TCPopWS::TCPopWS(std::uint8_t windowScale)
		: windowScale(windowScale)
	{
	}

	// Needs three bytes; the value is the single byte behind kind and length.
	TCPopWS::TCPopWS(const std::uint8_t* data, int offset)
		: windowScale(data[offset + 2])
	{
	}

	void TCPopWS::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, TCP_OPTION_WINDOW_SCALE);
		WriteU8(buffer, offset, Length());
		WriteU8(buffer, offset, windowScale);
	}

	std::unique_ptr<BaseOption> TCPopWS::Copy() const
	{
		return std::make_unique<TCPopWS>(*this);
	}

	TCPopTS::TCPopTS(std::uint32_t senderTimeStamp, std::uint32_t echoTimeStamp)
		: senderTimeStamp(senderTimeStamp)
		, echoTimeStamp(echoTimeStamp)
	{
	}

	// Needs ten bytes: the sender's stamp lies at 2 to 5, the echoed one at 6 to 9.
	TCPopTS::TCPopTS(const std::uint8_t* data, int offset)
		: senderTimeStamp(ReadU32BE(data + offset + 2))
		, echoTimeStamp(ReadU32BE(data + offset + 6))
	{
	}

	void TCPopTS::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, TCP_OPTION_TIMESTAMPS);
		WriteU8(buffer, offset, Length());
		WriteU32BE(buffer, offset, senderTimeStamp);
		WriteU32BE(buffer, offset, echoTimeStamp);
	}

	std::unique_ptr<BaseOption> TCPopTS::Copy() const
	{
		return std::make_unique<TCPopTS>(*this);
	}
} // namespace PacketReader::IP::TCP
