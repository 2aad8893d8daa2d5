/*
 * Converts ARP packets between wire bytes and objects, and also lets a packet be changed in place
 * inside a frame. Parse checks the length and copies the addresses into vectors of the packet's
 * own, which Serialize writes back in the same order. The editor makes the same length check once,
 * in Edit, then computes each address position from the two length bytes still lying in the frame.
 */
#include "core/DEV9/net/packets/ARP_Packet.h"

#include "core/DEV9/net/packets/NetBytes.h"

namespace PacketReader::ARP
{
	namespace
	{
		constexpr int FixedHeaderLength = 8;

		// Each side has one hardware and one protocol address, hence the doubling: lengths 6 and 4
		// give 8 + 2 * 10 = 28 bytes.
		int PacketLength(int hardwareLength, int protocolLength)
		{
			return FixedHeaderLength + 2 * (hardwareLength + protocolLength);
		}
	} // namespace

	ARP_Packet::ARP_Packet(std::uint8_t hardwareAddressLength, std::uint8_t protocolAddressLength)
		: m_hardwareAddressLength(hardwareAddressLength)
		, m_protocolAddressLength(protocolAddressLength)
		, m_senderHardware(hardwareAddressLength)
		, m_senderProtocol(protocolAddressLength)
		, m_targetHardware(hardwareAddressLength)
		, m_targetProtocol(protocolAddressLength)
	{
	}

	std::unique_ptr<ARP_Packet> ARP_Packet::Parse(const std::uint8_t* data, int length)
	{
		// Must come first, since the two length bytes read next lie inside the fixed header.
		if (length < FixedHeaderLength)
			return nullptr;
		const std::uint8_t hardwareLength = data[4];
		const std::uint8_t protocolLength = data[5];
		// Bytes left over after the addresses, such as frame padding, are accepted and ignored.
		if (PacketLength(hardwareLength, protocolLength) > length)
			return nullptr;

		auto packet = std::make_unique<ARP_Packet>(hardwareLength, protocolLength);
		packet->hardwareType = ReadU16BE(data);
		packet->protocolType = ReadU16BE(data + 2);
		packet->op = ReadU16BE(data + 6);
		const std::uint8_t* at = data + FixedHeaderLength;
		// Wire order. The constructor has already sized each vector, so its size tells how many
		// bytes to take.
		for (std::vector<std::uint8_t>* address : {&packet->m_senderHardware, &packet->m_senderProtocol,
				 &packet->m_targetHardware, &packet->m_targetProtocol})
		{
			address->assign(at, at + address->size());
			at += address->size();
		}
		return packet;
	}

	int ARP_Packet::Length()
	{
		return PacketLength(m_hardwareAddressLength, m_protocolAddressLength);
	}

	void ARP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteU16BE(buffer, offset, hardwareType);
		WriteU16BE(buffer, offset, protocolType);
		WriteU8(buffer, offset, m_hardwareAddressLength);
		WriteU8(buffer, offset, m_protocolAddressLength);
		WriteU16BE(buffer, offset, op);
		for (const std::vector<std::uint8_t>* address : {&m_senderHardware, &m_senderProtocol, &m_targetHardware, &m_targetProtocol})
			WriteBytes(buffer, offset, address->data(), static_cast<int>(address->size()));
	}

	std::unique_ptr<Payload> ARP_Packet::Copy() const
	{
		return std::make_unique<ARP_Packet>(*this);
	}

	ARP_PayloadEditor::ARP_PayloadEditor(std::uint8_t* data)
		: m_data(data)
	{
	}

	// The editor keeps a bare pointer into the payload, so those bytes must outlive it.
	std::unique_ptr<ARP_PayloadEditor> ARP_PayloadEditor::Edit(PayloadPtrEditor& payload)
	{
		const int length = payload.Length();
		if (length < FixedHeaderLength || PacketLength(payload.Data()[4], payload.Data()[5]) > length)
			return nullptr;
		return std::unique_ptr<ARP_PayloadEditor>(new ARP_PayloadEditor(payload.Data()));
	}

	std::uint8_t* ARP_PayloadEditor::SenderHardwareAddress() const
	{
		return m_data + FixedHeaderLength;
	}

	std::uint8_t* ARP_PayloadEditor::SenderProtocolAddress() const
	{
		return m_data + FixedHeaderLength + HardwareLength();
	}

	std::uint8_t* ARP_PayloadEditor::TargetHardwareAddress() const
	{
		return m_data + FixedHeaderLength + HardwareLength() + ProtocolLength();
	}

	// With lengths 6 and 4 this is offset 8 + 12 + 4 = 24.
	std::uint8_t* ARP_PayloadEditor::TargetProtocolAddress() const
	{
		return m_data + FixedHeaderLength + 2 * HardwareLength() + ProtocolLength();
	}

	int ARP_PayloadEditor::Length() const
	{
		return PacketLength(HardwareLength(), ProtocolLength());
	}
} // namespace PacketReader::ARP
