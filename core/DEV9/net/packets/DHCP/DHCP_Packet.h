#pragma once

#include "core/DEV9/net/packets/IP/IP_Options.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP::UDP::DHCP
{
	// A DHCP message: the BOOTP fields and the options behind the magic cookie. The server-name
	// and boot-file fields are skipped when read and written as zeros. A message is always
	// written at its fixed size, maximum length − 28, cut or padded with zeros.
	class DHCP_Packet final : public Payload
	{
	public:
		// Bytes up to the first option.
		static constexpr int FixedLength = 240;
		// The least maximum message size, IP and UDP headers counted.
		static constexpr int MinMaxLength = 576;

		// Every field 0, no options, maximum length 576.
		DHCP_Packet() = default;

		// Null for fewer than 240 bytes. The options are read up to END or the end of the bytes;
		// the magic cookie is not checked.
		static std::unique_ptr<DHCP_Packet> Parse(const std::uint8_t* data, int length);

		// Maximum length − 28 (a maximum length below 576 counts as 576), whatever the options.
		int Length() override;
		// Options that would not leave room for END are left out, and END takes their place.
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

		std::uint8_t op = 0;
		std::uint8_t hardwareType = 0;
		std::uint8_t hardwareAddressLength = 0;
		std::uint8_t hops = 0;
		std::uint32_t transactionID = 0;
		std::uint16_t seconds = 0;
		std::uint16_t flags = 0;
		IP_Address clientIP{};
		IP_Address yourIP{};
		IP_Address serverIP{};
		IP_Address gatewayIP{};
		std::uint8_t clientHardwareAddress[16] = {};
		std::uint32_t magicCookie = 0;
		std::vector<std::unique_ptr<BaseOption>> options;
		// The maximum message size the message is built for, counting the 20-byte IP and the
		// 8-byte UDP header.
		int maxLength = MinMaxLength;
	};
} // namespace PacketReader::IP::UDP::DHCP
