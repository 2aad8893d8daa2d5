/*
 * Reads and writes whole DNS messages by running one offset through the header and then the
 * questions, answers, authorities and additional entries in that order. The entries have no fixed
 * size, so a section can be found only by reading those before it. Names are written uncompressed,
 * so a message that arrived with pointers can come out longer than it was; buffers should be sized
 * by Length, not by the received size.
 */
#include "core/DEV9/net/packets/DNS/DNS_Packet.h"

#include "core/DEV9/net/packets/NetBytes.h"

namespace PacketReader::IP::UDP::DNS
{
	namespace
	{
		template <typename Entry>
		bool ParseSection(const std::uint8_t* data, int length, int* offset, int count, std::vector<Entry>* entries)
		{
			// The count comes from the message and may be far too high. Each entry read moves the
			// offset forward, so the loop fails as soon as the bytes run out, and no memory is
			// reserved from the count.
			for (int i = 0; i < count; i++)
			{
				std::optional<Entry> entry = Entry::Parse(data, length, offset);
				if (!entry)
					return false;
				entries->push_back(std::move(*entry));
			}
			return true;
		}
	} // namespace

	std::unique_ptr<DNS_Packet> DNS_Packet::Parse(const std::uint8_t* data, int length)
	{
		if (length < HeaderLength)
			return nullptr;
		auto packet = std::make_unique<DNS_Packet>();
		packet->id = ReadU16BE(data);
		packet->flags1 = data[2];
		packet->flags2 = data[3];
		int offset = HeaderLength;
		// The || runs the sections from left to right and stops at the first failure, which keeps
		// the shared offset right. Bytes behind the last section are ignored.
		if (!ParseSection(data, length, &offset, ReadU16BE(data + 4), &packet->questions) ||
			!ParseSection(data, length, &offset, ReadU16BE(data + 6), &packet->answers) ||
			!ParseSection(data, length, &offset, ReadU16BE(data + 8), &packet->authorities) ||
			!ParseSection(data, length, &offset, ReadU16BE(data + 10), &packet->additional))
		{
			return nullptr;
		}
		return packet;
	}

	int DNS_Packet::Length()
	{
		int length = HeaderLength;
		for (const DNS_QuestionEntry& entry : questions)
			length += entry.Length();
		// Listing the addresses avoids copying the three vectors. Serialize has to use the same
		// order, which is the order Parse reads.
		for (const std::vector<DNS_ResponseEntry>* section : {&answers, &authorities, &additional})
		{
			for (const DNS_ResponseEntry& entry : *section)
				length += entry.Length();
		}
		return length;
	}

	void DNS_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		WriteU16BE(buffer, offset, id);
		WriteU8(buffer, offset, flags1);
		WriteU8(buffer, offset, flags2);
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(questions.size()));
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(answers.size()));
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(authorities.size()));
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(additional.size()));
		for (const DNS_QuestionEntry& entry : questions)
			entry.Serialize(buffer, offset);
		for (const std::vector<DNS_ResponseEntry>* section : {&answers, &authorities, &additional})
		{
			for (const DNS_ResponseEntry& entry : *section)
				entry.Serialize(buffer, offset);
		}
	}

	std::unique_ptr<Payload> DNS_Packet::Copy() const
	{
		// The lists hold their entries by value, so the implicit copy shares nothing with this
		// packet.
		return std::make_unique<DNS_Packet>(*this);
	}
} // namespace PacketReader::IP::UDP::DNS
