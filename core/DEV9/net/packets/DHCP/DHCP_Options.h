#pragma once

#include "core/DEV9/net/packets/IP/IP_Options.h"
#include "core/DEV9/net/packets/NetBytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The options of a DHCP message. On the wire an option is a code byte, a length byte counting the
// value bytes only, and the value; codes 0 and 255 are a single byte. Length of an option object
// counts its two header bytes as well, so a text or list holds at most 253 bytes: longer ones are
// cut. The constructors over (message bytes, offset of the option) read the value from option
// offset 2; the caller has checked that the value lies inside the message and that a fixed-size
// value is whole.
namespace PacketReader::IP::UDP::DHCP
{
	inline constexpr std::uint8_t DHCP_OPTION_NOP = 0;
	inline constexpr std::uint8_t DHCP_OPTION_SUBNET = 1;
	inline constexpr std::uint8_t DHCP_OPTION_ROUTER = 3;
	inline constexpr std::uint8_t DHCP_OPTION_DNS = 6;
	inline constexpr std::uint8_t DHCP_OPTION_HOST_NAME = 12;
	inline constexpr std::uint8_t DHCP_OPTION_DNS_NAME = 15;
	inline constexpr std::uint8_t DHCP_OPTION_BROADCAST_IP = 28;
	inline constexpr std::uint8_t DHCP_OPTION_NETBIOS_TYPE = 46;
	inline constexpr std::uint8_t DHCP_OPTION_REQUESTED_IP = 50;
	inline constexpr std::uint8_t DHCP_OPTION_LEASE_TIME = 51;
	inline constexpr std::uint8_t DHCP_OPTION_MESSAGE_TYPE = 53;
	inline constexpr std::uint8_t DHCP_OPTION_SERVER_IP = 54;
	inline constexpr std::uint8_t DHCP_OPTION_REQUEST_LIST = 55;
	inline constexpr std::uint8_t DHCP_OPTION_MESSAGE_STRING = 56;
	inline constexpr std::uint8_t DHCP_OPTION_MAX_MESSAGE_SIZE = 57;
	inline constexpr std::uint8_t DHCP_OPTION_RENEWAL_TIME = 58;
	inline constexpr std::uint8_t DHCP_OPTION_REBINDING_TIME = 59;
	inline constexpr std::uint8_t DHCP_OPTION_CLASS_ID = 60;
	inline constexpr std::uint8_t DHCP_OPTION_CLIENT_ID = 61;
	inline constexpr std::uint8_t DHCP_OPTION_END = 255;

	// Message types of option 53.
	inline constexpr std::uint8_t DHCP_DISCOVER = 1;
	inline constexpr std::uint8_t DHCP_OFFER = 2;
	inline constexpr std::uint8_t DHCP_REQUEST = 3;
	inline constexpr std::uint8_t DHCP_DECLINE = 4;
	inline constexpr std::uint8_t DHCP_ACK = 5;
	inline constexpr std::uint8_t DHCP_NACK = 6;
	inline constexpr std::uint8_t DHCP_RELEASE = 7;
	inline constexpr std::uint8_t DHCP_INFORM = 8;

	// The most value bytes an option's Length can count.
	inline constexpr int DHCP_MAX_OPTION_VALUE = 253;

	// The bytes a fixed-size option's value takes; 0 for options of any length.
	int DHCPFixedValueSize(std::uint8_t code);

	// The option of a known code at data + offset, or null for a code the message does not know.
	std::unique_ptr<BaseOption> ReadDHCPOption(const std::uint8_t* data, int offset);

	template <std::uint8_t OptionCode>
	class DHCPopSingleByte final : public BaseOption
	{
	public:
		std::uint8_t Length() const override { return 1; }
		std::uint8_t Code() const override { return OptionCode; }
		void Serialize(std::uint8_t* buffer, int* offset) const override { WriteU8(buffer, offset, OptionCode); }
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopSingleByte>(*this); }
	};
	using DHCPopNOP = DHCPopSingleByte<DHCP_OPTION_NOP>;
	using DHCPopEND = DHCPopSingleByte<DHCP_OPTION_END>;

	// One address, kept as its network-order bytes.
	template <std::uint8_t OptionCode>
	class DHCPopAddress final : public BaseOption
	{
	public:
		explicit DHCPopAddress(const IP_Address& address)
			: address(address)
		{
		}
		DHCPopAddress(const std::uint8_t* data, int offset)
			: address(ReadBytes<4>(data + offset + 2))
		{
		}

		std::uint8_t Length() const override { return 6; }
		std::uint8_t Code() const override { return OptionCode; }
		void Serialize(std::uint8_t* buffer, int* offset) const override
		{
			WriteU8(buffer, offset, OptionCode);
			WriteU8(buffer, offset, 4);
			WriteBytes(buffer, offset, address);
		}
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopAddress>(*this); }

		IP_Address address;
	};
	using DHCPopSubnet = DHCPopAddress<DHCP_OPTION_SUBNET>;
	using DHCPopBCIP = DHCPopAddress<DHCP_OPTION_BROADCAST_IP>;
	using DHCPopREQIP = DHCPopAddress<DHCP_OPTION_REQUESTED_IP>;
	using DHCPopSERVIP = DHCPopAddress<DHCP_OPTION_SERVER_IP>;

	// A list of addresses; a trailing partial address read from the wire is dropped, and at most
	// 63 addresses (252 bytes) are kept.
	class DHCPopAddressList : public BaseOption
	{
	public:
		std::uint8_t Length() const override { return static_cast<std::uint8_t>(4 * addresses.size() + 2); }
		void Serialize(std::uint8_t* buffer, int* offset) const override;

		// Never longer than the most an option can hold.
		const std::vector<IP_Address>& Addresses() const { return addresses; }

	protected:
		explicit DHCPopAddressList(std::vector<IP_Address> list);
		DHCPopAddressList(const std::uint8_t* data, int offset);

		std::vector<IP_Address> addresses;
	};

	template <std::uint8_t OptionCode>
	class DHCPopAddresses final : public DHCPopAddressList
	{
	public:
		explicit DHCPopAddresses(std::vector<IP_Address> list)
			: DHCPopAddressList(std::move(list))
		{
		}
		DHCPopAddresses(const std::uint8_t* data, int offset)
			: DHCPopAddressList(data, offset)
		{
		}

		std::uint8_t Code() const override { return OptionCode; }
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopAddresses>(*this); }
	};
	using DHCPopRouter = DHCPopAddresses<DHCP_OPTION_ROUTER>;
	using DHCPopDNS = DHCPopAddresses<DHCP_OPTION_DNS>;

	// Text or raw bytes of any length up to 253.
	class DHCPopByteString : public BaseOption
	{
	public:
		std::uint8_t Length() const override { return static_cast<std::uint8_t>(m_value.size() + 2); }
		void Serialize(std::uint8_t* buffer, int* offset) const override;

		const std::string& Value() const { return m_value; }

	protected:
		explicit DHCPopByteString(std::string_view value);
		DHCPopByteString(const std::uint8_t* data, int offset);

		std::string m_value;
	};

	template <std::uint8_t OptionCode>
	class DHCPopText final : public DHCPopByteString
	{
	public:
		explicit DHCPopText(std::string_view value)
			: DHCPopByteString(value)
		{
		}
		DHCPopText(const std::uint8_t* data, int offset)
			: DHCPopByteString(data, offset)
		{
		}

		std::uint8_t Code() const override { return OptionCode; }
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopText>(*this); }
	};
	using DHCPopHostName = DHCPopText<DHCP_OPTION_HOST_NAME>;
	using DHCPopMSGStr = DHCPopText<DHCP_OPTION_MESSAGE_STRING>;
	using DHCPopClassID = DHCPopText<DHCP_OPTION_CLASS_ID>;
	// The option codes of a request list, and a client identifier, are bytes rather than text.
	using DHCPopREQLIST = DHCPopText<DHCP_OPTION_REQUEST_LIST>;
	using DHCPopClientID = DHCPopText<DHCP_OPTION_CLIENT_ID>;

	// The domain name handed to the guest; a longer name is cut, with a message.
	class DHCPopDnsName final : public DHCPopByteString
	{
	public:
		explicit DHCPopDnsName(std::string_view name);
		DHCPopDnsName(const std::uint8_t* data, int offset);

		std::uint8_t Code() const override { return DHCP_OPTION_DNS_NAME; }
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopDnsName>(*this); }
	};

	// A fixed-size number, big-endian on the wire.
	template <std::uint8_t OptionCode, typename T>
	class DHCPopNumber final : public BaseOption
	{
	public:
		explicit DHCPopNumber(T value)
			: value(value)
		{
		}
		DHCPopNumber(const std::uint8_t* data, int offset)
			: value(Read(data + offset + 2))
		{
		}

		std::uint8_t Length() const override { return static_cast<std::uint8_t>(sizeof(T) + 2); }
		std::uint8_t Code() const override { return OptionCode; }
		void Serialize(std::uint8_t* buffer, int* offset) const override
		{
			WriteU8(buffer, offset, OptionCode);
			WriteU8(buffer, offset, static_cast<std::uint8_t>(sizeof(T)));
			if constexpr (sizeof(T) == 1)
				WriteU8(buffer, offset, value);
			else if constexpr (sizeof(T) == 2)
				WriteU16BE(buffer, offset, value);
			else
				WriteU32BE(buffer, offset, value);
		}
		std::unique_ptr<BaseOption> Copy() const override { return std::make_unique<DHCPopNumber>(*this); }

		T value;

	private:
		static T Read(const std::uint8_t* data)
		{
			if constexpr (sizeof(T) == 1)
				return data[0];
			else if constexpr (sizeof(T) == 2)
				return ReadU16BE(data);
			else
				return ReadU32BE(data);
		}
	};
	using DHCPopNBIOSType = DHCPopNumber<DHCP_OPTION_NETBIOS_TYPE, std::uint8_t>;
	using DHCPopIPLT = DHCPopNumber<DHCP_OPTION_LEASE_TIME, std::uint32_t>;
	using DHCPopMSG = DHCPopNumber<DHCP_OPTION_MESSAGE_TYPE, std::uint8_t>;
	using DHCPopMMSGS = DHCPopNumber<DHCP_OPTION_MAX_MESSAGE_SIZE, std::uint16_t>;
	using DHCPopT1 = DHCPopNumber<DHCP_OPTION_RENEWAL_TIME, std::uint32_t>;
	using DHCPopT2 = DHCPopNumber<DHCP_OPTION_REBINDING_TIME, std::uint32_t>;

	// The node-type bits of option 46.
	inline constexpr std::uint8_t NETBIOS_B_NODE = 0x01;
	inline constexpr std::uint8_t NETBIOS_P_NODE = 0x02;
	inline constexpr std::uint8_t NETBIOS_M_NODE = 0x04;
	inline constexpr std::uint8_t NETBIOS_H_NODE = 0x08;
} // namespace PacketReader::IP::UDP::DHCP
