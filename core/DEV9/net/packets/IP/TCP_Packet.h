#pragma once

#include "core/DEV9/net/packets/IP/IP_Options.h"
#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP::TCP
{
	inline constexpr std::uint8_t TCP_FLAG_CWR = 0x80;
	inline constexpr std::uint8_t TCP_FLAG_ECE = 0x40;
	inline constexpr std::uint8_t TCP_FLAG_URG = 0x20;
	inline constexpr std::uint8_t TCP_FLAG_ACK = 0x10;
	inline constexpr std::uint8_t TCP_FLAG_PSH = 0x08;
	inline constexpr std::uint8_t TCP_FLAG_RST = 0x04;
	inline constexpr std::uint8_t TCP_FLAG_SYN = 0x02;
	inline constexpr std::uint8_t TCP_FLAG_FIN = 0x01;

	// A TCP segment with its options. Serialize writes with the header length stored by the last
	// Length or checksum call: call Length after changing the options.
	class TCP_Packet final : public IP_Payload
	{
	public:
		static constexpr int MinHeaderLength = 20;

		// Header length 20, flags 0, no options; the caller sets the rest.
		explicit TCP_Packet(std::unique_ptr<Payload> data);

		// Null for fewer than 20 bytes or a data offset below 5 words or past length. The data
		// is a view of the bytes behind the header.
		static std::unique_ptr<TCP_Packet> Parse(const std::uint8_t* data, int length);

		Payload* GetPayload() const { return m_data.get(); }
		int HeaderLength() const { return m_headerLength; }
		// Header length / 4 in bits 4 to 7, NS in bit 0.
		std::uint8_t DataOffsetByte() const { return m_dataOffsetByte; }

		bool GetURG() const { return flags & TCP_FLAG_URG; }
		bool GetACK() const { return flags & TCP_FLAG_ACK; }
		bool GetPSH() const { return flags & TCP_FLAG_PSH; }
		bool GetRST() const { return flags & TCP_FLAG_RST; }
		bool GetSYN() const { return flags & TCP_FLAG_SYN; }
		bool GetFIN() const { return flags & TCP_FLAG_FIN; }
		void SetURG(bool value) { SetFlag(TCP_FLAG_URG, value); }
		void SetACK(bool value) { SetFlag(TCP_FLAG_ACK, value); }
		void SetPSH(bool value) { SetFlag(TCP_FLAG_PSH, value); }
		void SetRST(bool value) { SetFlag(TCP_FLAG_RST, value); }
		void SetSYN(bool value) { SetFlag(TCP_FLAG_SYN, value); }
		void SetFIN(bool value) { SetFlag(TCP_FLAG_FIN, value); }

		// Recomputes the header length and the data offset byte (keeping NS).
		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::uint8_t Protocol() const override { return IP_PROTOCOL_TCP; }
		bool ChecksumIsValid(const IP_Address& source, const IP_Address& destination) override;
		void ComputeChecksum(const IP_Address& source, const IP_Address& destination) override;
		std::unique_ptr<IP_Payload> Copy() const override;

		std::uint16_t sourcePort = 0;
		std::uint16_t destinationPort = 0;
		std::uint32_t sequenceNumber = 0;
		std::uint32_t acknowledgementNumber = 0;
		std::uint8_t flags = 0;
		std::uint16_t windowSize = 0;
		std::uint16_t checksum = 0;
		std::uint16_t urgentPointer = 0;
		std::vector<std::unique_ptr<BaseOption>> options;

	private:
		void SetFlag(std::uint8_t flag, bool value);
		void RecomputeHeaderLength();

		std::uint8_t m_dataOffsetByte = 0;
		int m_headerLength = MinHeaderLength;
		std::unique_ptr<Payload> m_data;
	};
} // namespace PacketReader::IP::TCP
