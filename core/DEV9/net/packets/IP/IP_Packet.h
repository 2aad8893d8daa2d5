#pragma once

#include "core/DEV9/net/packets/IP/IP_Options.h"
#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP
{
	// An IPv4 packet with its header options and transport payload. The total length is not kept:
	// it is Length when written. Writing computes the header checksum and the payload's checksum
	// afresh.
	class IP_Packet final : public Payload
	{
	public:
		static constexpr int MinHeaderLength = 20;

		// Header length 20, every field 0, the protocol taken from the payload.
		explicit IP_Packet(std::unique_ptr<IP_Payload> payload);

		// Null for fewer than 20 bytes, a header length below 20 or past length, or a total
		// length below the header length. A total length past length is cut to it (logged, but
		// not for the header quoted in an ICMP error, which is short by design). The payload is a
		// view of the bytes up to the total length.
		static std::unique_ptr<IP_Packet> Parse(const std::uint8_t* data, int length, bool quotedInICMP = false);

		IP_Payload* GetPayload() const { return m_payload.get(); }
		// As parsed, or as the last Length, Serialize or checksum operation computed it.
		int HeaderLength() const { return m_headerLength; }

		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

		void ComputeHeaderChecksum();
		bool HeaderChecksumIsValid();

		std::uint8_t typeOfService = 0;
		std::uint16_t identification = 0;
		// Flags and fragment offset, bytes 6 and 7 as they are.
		std::uint8_t flagsAndFragment[2] = {};
		std::uint8_t timeToLive = 0;
		std::uint8_t protocol = 0;
		std::uint16_t headerChecksum = 0;
		IP_Address sourceIP{};
		IP_Address destinationIP{};
		std::vector<std::unique_ptr<IPOption>> options;

	private:
		IP_Packet() = default;

		int RecomputeHeaderLength();
		// The header as written, with the given checksum; the header length must be current.
		void WriteHeader(std::uint8_t* buffer, int* offset, std::uint16_t checksum);
		// InternetChecksum of the header written with this checksum, at a recomputed length.
		std::uint16_t SumHeader(std::uint16_t checksum);

		int m_headerLength = MinHeaderLength;
		std::unique_ptr<IP_Payload> m_payload;
	};
} // namespace PacketReader::IP
