/*
 * Writes out and copies the bytes behind a parsed header, whether they are viewed, owned or edited
 * in place. Copying a view yields owned bytes, so the copy can outlive the buffer that was parsed.
 * PayloadBytes reads the three leaf types directly and has any other payload serialize itself into
 * scratch.
 */
#include "core/DEV9/net/packets/Payload.h"

#include "core/DEV9/net/packets/NetBytes.h"

namespace PacketReader
{
	PayloadPtr::PayloadPtr(const std::uint8_t* data, int length)
		: m_data(data)
		, m_length(length)
	{
	}

	void PayloadPtr::Serialize(std::uint8_t* buffer, int* offset)
	{
		// This return leaves the offset unmoved, so the caller can't take the written length from
		// it.
		if (m_data == buffer)
			return;
		WriteBytes(buffer, offset, m_data, m_length);
	}

	std::unique_ptr<Payload> PayloadPtr::Copy() const
	{
		return std::make_unique<PayloadData>(m_data, m_length);
	}

	PayloadData::PayloadData(int length)
		: m_bytes(static_cast<std::size_t>(length > 0 ? length : 0))
	{
	}

	// A length of 0 or less gives an empty payload and reads nothing from data.
	PayloadData::PayloadData(const std::uint8_t* data, int length)
		: m_bytes(data, data + (length > 0 ? length : 0))
	{
	}

	void PayloadData::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteBytes(buffer, offset, m_bytes.data(), static_cast<int>(m_bytes.size()));
	}

	std::unique_ptr<Payload> PayloadData::Copy() const
	{
		return std::make_unique<PayloadData>(m_bytes.data(), static_cast<int>(m_bytes.size()));
	}

	PayloadPtrEditor::PayloadPtrEditor(std::uint8_t* data, int length)
		: m_data(data)
		, m_length(length)
	{
	}

	void PayloadPtrEditor::Serialize(std::uint8_t*, int*)
	{
	}

	std::unique_ptr<Payload> PayloadPtrEditor::Copy() const
	{
		return std::make_unique<PayloadData>(m_data, m_length);
	}

	std::span<const std::uint8_t> PayloadBytes(Payload& payload, std::vector<std::uint8_t>& scratch)
	{
		if (const auto* view = dynamic_cast<const PayloadPtr*>(&payload))
			return {view->Data(), static_cast<std::size_t>(payload.Length())};
		if (const auto* owned = dynamic_cast<const PayloadData*>(&payload))
			return {owned->Data(), static_cast<std::size_t>(payload.Length())};
		if (const auto* edited = dynamic_cast<const PayloadPtrEditor*>(&payload))
			return {edited->Data(), static_cast<std::size_t>(payload.Length())};
		// Serialize must write no more than Length promised, and the returned span is good only
		// while scratch stays unchanged.
		scratch.assign(static_cast<std::size_t>(payload.Length()), 0);
		int offset = 0;
		payload.Serialize(scratch.data(), &offset);
		return {scratch.data(), scratch.size()};
	}
} // namespace PacketReader
