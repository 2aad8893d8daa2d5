#pragma once

#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace PacketReader::ARP
{
	// An ARP packet: the four addresses are as long as the two lengths of the header say.
	class ARP_Packet final : public Payload
	{
	public:
		// Zeroed addresses of these lengths; the caller sets the types and the operation.
		ARP_Packet(std::uint8_t hardwareAddressLength, std::uint8_t protocolAddressLength);

		// Null when the header or its addresses run past length.
		static std::unique_ptr<ARP_Packet> Parse(const std::uint8_t* data, int length);

		std::uint8_t HardwareAddressLength() const { return m_hardwareAddressLength; }
		std::uint8_t ProtocolAddressLength() const { return m_protocolAddressLength; }
		std::span<std::uint8_t> SenderHardwareAddress() { return m_senderHardware; }
		std::span<std::uint8_t> SenderProtocolAddress() { return m_senderProtocol; }
		std::span<std::uint8_t> TargetHardwareAddress() { return m_targetHardware; }
		std::span<std::uint8_t> TargetProtocolAddress() { return m_targetProtocol; }

		// 8 + 2 × (hardware + protocol address length).
		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

		std::uint16_t hardwareType = 0;
		std::uint16_t protocolType = 0;
		std::uint16_t op = 0;

	private:
		std::uint8_t m_hardwareAddressLength;
		std::uint8_t m_protocolAddressLength;
		std::vector<std::uint8_t> m_senderHardware;
		std::vector<std::uint8_t> m_senderProtocol;
		std::vector<std::uint8_t> m_targetHardware;
		std::vector<std::uint8_t> m_targetProtocol;
	};

	// An ARP packet read and changed where it lies in a frame.
	class ARP_PayloadEditor
	{
	public:
		// Null when the payload is too short for the header or for the addresses it announces.
		static std::unique_ptr<ARP_PayloadEditor> Edit(PayloadPtrEditor& payload);

		std::uint8_t* SenderHardwareAddress() const;
		std::uint8_t* SenderProtocolAddress() const;
		std::uint8_t* TargetHardwareAddress() const;
		std::uint8_t* TargetProtocolAddress() const;
		int Length() const;

	private:
		explicit ARP_PayloadEditor(std::uint8_t* data);

		int HardwareLength() const { return m_data[4]; }
		int ProtocolLength() const { return m_data[5]; }

		std::uint8_t* m_data;
	};
} // namespace PacketReader::ARP
