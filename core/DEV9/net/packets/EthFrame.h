#pragma once

#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>

inline constexpr std::uint16_t ETHERTYPE_IPV4 = 0x0800;
inline constexpr std::uint16_t ETHERTYPE_ARP = 0x0806;

// An Ethernet frame: two MAC addresses, the EtherType and the payload behind the 14-byte header.
class EthFrame
{
public:
	static constexpr int HeaderLength = 14;

	explicit EthFrame(std::unique_ptr<PacketReader::Payload> payload);

	// Null for a frame shorter than the header or a byte count past the record; the payload is a
	// view into the frame's bytes.
	static std::unique_ptr<EthFrame> Parse(const NetFrameBuffer& frame);

	PacketReader::Payload* GetPayload() const { return m_payload.get(); }

	// Sets the byte count and writes the frame; false, with nothing written, when the frame would
	// not fit the record.
	bool WriteTo(NetFrameBuffer& frame);

	PacketReader::MAC_Address destinationMAC{};
	PacketReader::MAC_Address sourceMAC{};
	std::uint16_t etherType = 0;

private:
	std::unique_ptr<PacketReader::Payload> m_payload;
};

// A frame edited where it lies, for back ends that rewrite addresses of frames passing through.
class EthFrameEditor
{
public:
	static constexpr int HeaderLength = 14;

	// Null as for EthFrame::Parse.
	static std::unique_ptr<EthFrameEditor> Edit(NetFrameBuffer* frame);

	PacketReader::PayloadPtrEditor* GetPayload() { return &m_payload; }

	void SetDestinationMAC(const PacketReader::MAC_Address& mac);
	PacketReader::MAC_Address SourceMAC() const;
	void SetSourceMAC(const PacketReader::MAC_Address& mac);
	std::uint16_t EtherType() const;

private:
	explicit EthFrameEditor(NetFrameBuffer* frame);

	NetFrameBuffer* m_frame;
	PacketReader::PayloadPtrEditor m_payload;
};
