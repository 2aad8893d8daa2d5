#pragma once

#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>

namespace PacketReader::IP::ICMP
{
	inline constexpr std::uint8_t ICMP_ECHO_REPLY = 0;
	inline constexpr std::uint8_t ICMP_DESTINATION_UNREACHABLE = 3;
	inline constexpr std::uint8_t ICMP_ECHO_REQUEST = 8;
	inline constexpr std::uint8_t ICMP_TIME_EXCEEDED = 11;

	// An ICMP message: type, code, checksum, four header bytes kept raw (identifier and sequence
	// number of an echo) and the data behind byte 8. Its checksum covers the message alone.
	class ICMP_Packet final : public IP_Payload
	{
	public:
		static constexpr int HeaderLength = 8;

		explicit ICMP_Packet(std::unique_ptr<Payload> data);

		// Null for fewer than 8 bytes; the data is a view of the rest.
		static std::unique_ptr<ICMP_Packet> Parse(const std::uint8_t* data, int length);

		Payload* GetPayload() const { return m_data.get(); }

		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::uint8_t Protocol() const override { return IP_PROTOCOL_ICMP; }
		bool ChecksumIsValid(const IP_Address& source, const IP_Address& destination) override;
		void ComputeChecksum(const IP_Address& source, const IP_Address& destination) override;
		std::unique_ptr<IP_Payload> Copy() const override;

		std::uint8_t type = 0;
		std::uint8_t code = 0;
		std::uint16_t checksum = 0;
		std::uint8_t headerData[4] = {};

	private:
		std::unique_ptr<Payload> m_data;
	};
} // namespace PacketReader::IP::ICMP
