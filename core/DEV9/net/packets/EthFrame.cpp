/*
 * Gives two ways to work on an Ethernet frame in a NetFrameBuffer. EthFrame takes the header
 * fields out into members and writes a complete frame back with WriteTo, while EthFrameEditor
 * changes the header bytes in place. Both point into the buffer they were made from, so it has to
 * outlive them.
 */
#include "core/DEV9/net/packets/EthFrame.h"

#include <cstring>

using namespace PacketReader;

namespace
{
	bool FrameSizeIsSound(const NetFrameBuffer& frame)
	{
		// The lower bound keeps size − 14 from going negative when the payload length is worked
		// out; a 60-byte frame leaves 46.
		return frame.size >= static_cast<std::uint32_t>(EthFrame::HeaderLength) &&
			   frame.size <= static_cast<std::uint32_t>(NetFrameBuffer::Capacity);
	}
} // namespace

EthFrame::EthFrame(std::unique_ptr<Payload> payload)
	: m_payload(std::move(payload))
{
}

std::unique_ptr<EthFrame> EthFrame::Parse(const NetFrameBuffer& frame)
{
	if (!FrameSizeIsSound(frame))
		return nullptr;
	auto parsed = std::make_unique<EthFrame>(
		std::make_unique<PayloadPtr>(frame.bytes + HeaderLength, static_cast<int>(frame.size) - HeaderLength));
	parsed->destinationMAC = ReadBytes<6>(frame.bytes);
	parsed->sourceMAC = ReadBytes<6>(frame.bytes + 6);
	parsed->etherType = ReadU16BE(frame.bytes + 12);
	return parsed;
}

bool EthFrame::WriteTo(NetFrameBuffer& frame)
{
	// Without a payload the frame is the 14-byte header alone. The length is checked before the
	// first write, so a refused frame keeps its old contents.
	const int payloadLength = m_payload ? m_payload->Length() : 0;
	if (payloadLength < 0 || payloadLength > NetFrameBuffer::Capacity - HeaderLength)
		return false;
	frame.size = static_cast<std::uint32_t>(HeaderLength + payloadLength);
	int offset = 0;
	WriteBytes(frame.bytes, &offset, destinationMAC);
	WriteBytes(frame.bytes, &offset, sourceMAC);
	WriteU16BE(frame.bytes, &offset, etherType);
	if (m_payload)
		m_payload->Serialize(frame.bytes, &offset);
	return true;
}

// Reads frame->size without a check, so Edit has to test the pointer and the size first.
EthFrameEditor::EthFrameEditor(NetFrameBuffer* frame)
	: m_frame(frame)
	, m_payload(frame->bytes + HeaderLength, static_cast<int>(frame->size) - HeaderLength)
{
}

std::unique_ptr<EthFrameEditor> EthFrameEditor::Edit(NetFrameBuffer* frame)
{
	if (!frame || !FrameSizeIsSound(*frame))
		return nullptr;
	// The constructor is private, which std::make_unique cannot reach.
	return std::unique_ptr<EthFrameEditor>(new EthFrameEditor(frame));
}

void EthFrameEditor::SetDestinationMAC(const MAC_Address& mac)
{
	std::memcpy(m_frame->bytes, mac.data(), mac.size());
}

MAC_Address EthFrameEditor::SourceMAC() const
{
	return ReadBytes<6>(m_frame->bytes + 6);
}

void EthFrameEditor::SetSourceMAC(const MAC_Address& mac)
{
	std::memcpy(m_frame->bytes + 6, mac.data(), mac.size());
}

std::uint16_t EthFrameEditor::EtherType() const
{
	return ReadU16BE(m_frame->bytes + 12);
}
