/*
 * Reads DHCP options from message bytes and writes the variable-length ones back. ReadDHCPOption
 * picks the class from the code byte, and that class's constructor takes the value from the bytes
 * after it. Address lists and byte strings are cut to the option limit as they are built, so the
 * one-byte length arithmetic in Length and Serialize cannot wrap.
 */
#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"

#include "common/Logging.h"

#include <algorithm>

namespace PacketReader::IP::UDP::DHCP
{
	namespace
	{
		// Whole addresses that fit: 253 / 4 = 63, or 252 bytes.
		constexpr std::size_t MaxAddresses = DHCP_MAX_OPTION_VALUE / 4;
	} // namespace

	// The constructors of the fixed-size options read this many bytes whatever the length byte
	// says, so the sizes here must match the types those classes use.
	int DHCPFixedValueSize(std::uint8_t code)
	{
		switch (code)
		{
			case DHCP_OPTION_SUBNET:
			case DHCP_OPTION_BROADCAST_IP:
			case DHCP_OPTION_REQUESTED_IP:
			case DHCP_OPTION_SERVER_IP:
			case DHCP_OPTION_LEASE_TIME:
			case DHCP_OPTION_RENEWAL_TIME:
			case DHCP_OPTION_REBINDING_TIME:
				return 4;
			case DHCP_OPTION_MAX_MESSAGE_SIZE:
				return 2;
			case DHCP_OPTION_NETBIOS_TYPE:
			case DHCP_OPTION_MESSAGE_TYPE:
				return 1;
			// Unknown codes land here too, so 0 does not prove that a code is supported.
			default:
				return 0;
		}
	}

	// The single-byte codes 0 and 255 also give null, so a null result does not by itself mean an
	// unknown option.
	std::unique_ptr<BaseOption> ReadDHCPOption(const std::uint8_t* data, int offset)
	{
		switch (data[offset])
		{
			case DHCP_OPTION_SUBNET: return std::make_unique<DHCPopSubnet>(data, offset);
			case DHCP_OPTION_ROUTER: return std::make_unique<DHCPopRouter>(data, offset);
			case DHCP_OPTION_DNS: return std::make_unique<DHCPopDNS>(data, offset);
			case DHCP_OPTION_HOST_NAME: return std::make_unique<DHCPopHostName>(data, offset);
			case DHCP_OPTION_DNS_NAME: return std::make_unique<DHCPopDnsName>(data, offset);
			case DHCP_OPTION_BROADCAST_IP: return std::make_unique<DHCPopBCIP>(data, offset);
			case DHCP_OPTION_NETBIOS_TYPE: return std::make_unique<DHCPopNBIOSType>(data, offset);
			case DHCP_OPTION_REQUESTED_IP: return std::make_unique<DHCPopREQIP>(data, offset);
			case DHCP_OPTION_LEASE_TIME: return std::make_unique<DHCPopIPLT>(data, offset);
			case DHCP_OPTION_MESSAGE_TYPE: return std::make_unique<DHCPopMSG>(data, offset);
			case DHCP_OPTION_SERVER_IP: return std::make_unique<DHCPopSERVIP>(data, offset);
			case DHCP_OPTION_REQUEST_LIST: return std::make_unique<DHCPopREQLIST>(data, offset);
			case DHCP_OPTION_MESSAGE_STRING: return std::make_unique<DHCPopMSGStr>(data, offset);
			case DHCP_OPTION_MAX_MESSAGE_SIZE: return std::make_unique<DHCPopMMSGS>(data, offset);
			case DHCP_OPTION_RENEWAL_TIME: return std::make_unique<DHCPopT1>(data, offset);
			case DHCP_OPTION_REBINDING_TIME: return std::make_unique<DHCPopT2>(data, offset);
			case DHCP_OPTION_CLASS_ID: return std::make_unique<DHCPopClassID>(data, offset);
			case DHCP_OPTION_CLIENT_ID: return std::make_unique<DHCPopClientID>(data, offset);
			default: return nullptr;
		}
	}

	DHCPopAddressList::DHCPopAddressList(std::vector<IP_Address> list)
		: addresses(std::move(list))
	{
		// With 64 addresses Length would be 4 * 64 + 2 = 258, which wraps to 2 in its byte.
		if (addresses.size() > MaxAddresses)
			addresses.resize(MaxAddresses);
	}

	DHCPopAddressList::DHCPopAddressList(const std::uint8_t* data, int offset)
	{
		// The division drops a partial address: a length byte of 10 gives 2 addresses and leaves 2
		// bytes unread.
		const int count = std::min<int>(data[offset + 1] / 4, static_cast<int>(MaxAddresses));
		for (int i = 0; i < count; i++)
			addresses.push_back(ReadBytes<4>(data + offset + 2 + 4 * i));
	}

	void DHCPopAddressList::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, Code());
		// Length counts the code and length bytes, which the wire value leaves out: two addresses
		// give 10 - 2 = 8.
		WriteU8(buffer, offset, static_cast<std::uint8_t>(Length() - 2));
		for (const IP_Address& address : addresses)
			WriteBytes(buffer, offset, address);
	}

	DHCPopByteString::DHCPopByteString(std::string_view value)
		: m_value(value.substr(0, DHCP_MAX_OPTION_VALUE))
	{
	}

	// A length byte of 254 or 255 is cut to 253 here. Zero bytes inside the value are kept,
	// because the string is built from a pointer and a count.
	DHCPopByteString::DHCPopByteString(const std::uint8_t* data, int offset)
		: m_value(reinterpret_cast<const char*>(data + offset + 2), std::min<int>(data[offset + 1], DHCP_MAX_OPTION_VALUE))
	{
	}

	void DHCPopByteString::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteU8(buffer, offset, Code());
		WriteU8(buffer, offset, static_cast<std::uint8_t>(m_value.size()));
		WriteBytes(buffer, offset, reinterpret_cast<const std::uint8_t*>(m_value.data()), static_cast<int>(m_value.size()));
	}

	DHCPopDnsName::DHCPopDnsName(std::string_view name)
		: DHCPopByteString(name)
	{
		// Tests the argument, because the base class has already cut the stored value. A name of
		// exactly 253 bytes passes without a message.
		if (name.size() > DHCP_MAX_OPTION_VALUE)
			Logging::InfoErrorPrintf("DEV9: DHCPopDnsName: Name too long");
	}

	DHCPopDnsName::DHCPopDnsName(const std::uint8_t* data, int offset)
		: DHCPopByteString(data, offset)
	{
	}
} // namespace PacketReader::IP::UDP::DHCP
