#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP
{
	inline constexpr std::uint8_t IP_PROTOCOL_ICMP = 1;
	inline constexpr std::uint8_t IP_PROTOCOL_TCP = 6;
	inline constexpr std::uint8_t IP_PROTOCOL_UDP = 17;

	// What an IPv4 packet carries. The addresses handed to the checksum operations are those of
	// the enclosing packet (UDP and TCP sum a pseudo-header of them).
	class IP_Payload
	{
	public:
		virtual ~IP_Payload() = default;
		virtual int Length() = 0;
		virtual void Serialize(std::uint8_t* buffer, int* offset) = 0;
		virtual std::uint8_t Protocol() const = 0;
		virtual bool ChecksumIsValid(const IP_Address& source, const IP_Address& destination) = 0;
		virtual void ComputeChecksum(const IP_Address& source, const IP_Address& destination) = 0;
		virtual std::unique_ptr<IP_Payload> Copy() const = 0;
	};

	// A view of the bytes behind a parsed IPv4 header, with the header's protocol number.
	class IP_PayloadPtr final : public IP_Payload
	{
	public:
		IP_PayloadPtr(const std::uint8_t* data, int length, std::uint8_t protocol);

		const std::uint8_t* Data() const { return m_data; }
		int Length() override { return m_length; }
		// Copies nothing when the view already lies where it would be written (in-place frames).
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::uint8_t Protocol() const override { return m_protocol; }
		bool ChecksumIsValid(const IP_Address&, const IP_Address&) override { return false; }
		void ComputeChecksum(const IP_Address&, const IP_Address&) override {}
		std::unique_ptr<IP_Payload> Copy() const override;

	private:
		const std::uint8_t* m_data;
		int m_length;
		std::uint8_t m_protocol;
	};

	// Transport bytes of its own.
	class IP_PayloadData final : public IP_Payload
	{
	public:
		IP_PayloadData(const std::uint8_t* data, int length, std::uint8_t protocol);

		const std::uint8_t* Data() const { return m_bytes.data(); }
		int Length() override { return static_cast<int>(m_bytes.size()); }
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::uint8_t Protocol() const override { return m_protocol; }
		bool ChecksumIsValid(const IP_Address&, const IP_Address&) override { return false; }
		void ComputeChecksum(const IP_Address&, const IP_Address&) override {}
		std::unique_ptr<IP_Payload> Copy() const override;

	private:
		std::vector<std::uint8_t> m_bytes;
		std::uint8_t m_protocol;
	};
	// InternetChecksum of the payload as Serialize writes it (padded to whole words), behind the
	// pseudo-header of UDP and TCP (source, destination, 0, protocol, Length) when addresses are
	// given.
	std::uint16_t SumTransport(IP_Payload& payload, const IP_Address* source, const IP_Address* destination);
} // namespace PacketReader::IP
