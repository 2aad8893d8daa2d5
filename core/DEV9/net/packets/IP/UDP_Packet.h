#pragma once

#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>

namespace PacketReader::IP::UDP
{
	// A UDP datagram. Its length field is not kept: it is written as Length.
	class UDP_Packet final : public IP_Payload
	{
	public:
		static constexpr int HeaderLength = 8;

		explicit UDP_Packet(std::unique_ptr<Payload> data);

		// Null for fewer than 8 bytes or a length field below 8. A length field past length is
		// cut to it (logged). The data is a view of the bytes up to the length field.
		static std::unique_ptr<UDP_Packet> Parse(const std::uint8_t* data, int length);

		Payload* GetPayload() const { return m_data.get(); }

		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::uint8_t Protocol() const override { return IP_PROTOCOL_UDP; }
		bool ChecksumIsValid(const IP_Address& source, const IP_Address& destination) override;
		void ComputeChecksum(const IP_Address& source, const IP_Address& destination) override;
		std::unique_ptr<IP_Payload> Copy() const override;

		std::uint16_t sourcePort = 0;
		std::uint16_t destinationPort = 0;
		std::uint16_t checksum = 0;

	private:
		std::unique_ptr<Payload> m_data;
	};
} // namespace PacketReader::IP::UDP
