/*
 * Writes IPv4 header options back to their wire bytes and clones them for a copied packet;
 * Serialize moves the shared offset on, so the next option lands right behind.
 */
#include "core/DEV9/net/packets/IP/IP_Options.h"

#include "core/DEV9/net/packets/NetBytes.h"

namespace PacketReader::IP
{
	void IPopNOP::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, IP_OPTION_NOP);
	}

	std::unique_ptr<BaseOption> IPopNOP::Copy() const
	{
		return std::make_unique<IPopNOP>(*this);
	}

	IPopRouterAlert::IPopRouterAlert(std::uint16_t value)
		: value(value)
	{
	}

	// Reads bytes 2 and 3 of the option, so the caller must know that four are there;
	// IP_Packet::Parse checks this first.
	IPopRouterAlert::IPopRouterAlert(const std::uint8_t* data, int offset)
		: value(ReadU16BE(data + offset + 2))
	{
	}

	void IPopRouterAlert::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, IP_OPTION_ROUTER_ALERT);
		WriteU8(buffer, offset, Length());
		WriteU16BE(buffer, offset, value);
	}

	std::unique_ptr<BaseOption> IPopRouterAlert::Copy() const
	{
		return std::make_unique<IPopRouterAlert>(*this);
	}

	// m_data's range uses m_length, which is declared before it and so is set first. Length 6
	// keeps four bytes; a length below 2 gives an empty range, not a reversed one.
	IPopUnk::IPopUnk(const std::uint8_t* data, int offset)
		: m_code(data[offset])
		, m_length(data[offset + 1])
		, m_data(data + offset + 2, data + offset + (m_length >= 2 ? m_length : 2))
	{
	}

	void IPopUnk::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, m_code);
		WriteU8(buffer, offset, m_length);
		WriteBytes(buffer, offset, m_data.data(), static_cast<int>(m_data.size()));
	}

	std::unique_ptr<BaseOption> IPopUnk::Copy() const
	{
		return std::make_unique<IPopUnk>(*this);
	}
} // namespace PacketReader::IP
