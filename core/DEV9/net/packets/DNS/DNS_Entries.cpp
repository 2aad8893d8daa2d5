/*
 * Reads and writes DNS names and the question and response entries built on them. A response entry
 * begins with the same name, type and class as a question, so its methods run the question's
 * version first and then handle their own fields. The parsers work on a local position and move
 * the caller's offset only once the whole entry has been read. Measuring and writing a name share
 * one splitting routine, which keeps Length in step with the bytes Serialize writes.
 */
#include "core/DEV9/net/packets/DNS/DNS_Entries.h"

#include "core/DEV9/net/packets/NetBytes.h"

#include <algorithm>
#include <string_view>

namespace PacketReader::IP::UDP::DNS
{
	namespace
	{
		// Length bytes from here up start a compression pointer.
		constexpr std::uint8_t PointerMark = 0xC0;
		constexpr std::size_t MaxPartLength = 255;

		// Calls part(text) for each non-empty part of the name, cut to what a length byte holds.
		template <typename Part>
		void ForEachNamePart(const std::string& name, Part&& part)
		{
			// Empty parts are dropped because a zero length byte would end the name early: "a..b."
			// yields "a" and "b". Without a dot, substr takes the whole rest.
			std::string_view rest(name);
			while (!rest.empty())
			{
				const std::size_t dot = rest.find('.');
				const std::string_view piece = rest.substr(0, dot);
				if (!piece.empty())
					part(piece.substr(0, MaxPartLength));
				if (dot == std::string_view::npos)
					break;
				rest.remove_prefix(dot + 1);
			}
		}
	} // namespace

	bool ReadDNSName(const std::uint8_t* data, int length, int* offset, std::string* name)
	{
		name->clear();
		int position = *offset;
		// Every pointer must lead before the start of the name it is part of, so a chain of
		// pointers always ends.
		int nameStart = position;
		// Only the first pointer sets the caller's offset, because reading goes on elsewhere after
		// it while the entry continues right behind those two bytes.
		bool followedPointer = false;
		while (true)
		{
			if (position >= length)
				return false;
			const std::uint8_t lengthByte = data[position];
			if (lengthByte >= PointerMark)
			{
				if (position + 1 >= length)
					return false;
				// The low six bits of the first byte and the whole second byte form an offset from
				// data, not from the name: C0 0C leads to byte 12. data therefore has to be the
				// start of the message.
				const int target = ((lengthByte & ~PointerMark) << 8) | data[position + 1];
				if (target >= nameStart)
					return false;
				if (!followedPointer)
					*offset = position + 2;
				followedPointer = true;
				position = target;
				nameStart = target;
				continue;
			}
			if (lengthByte == 0)
			{
				if (!followedPointer)
					*offset = position + 1;
				return true;
			}
			// The >= asks for one byte beyond the label, since a length byte, pointer or zero must
			// follow. The look at data[position] after the step relies on it.
			if (position + 1 + lengthByte >= length)
				return false;
			name->append(reinterpret_cast<const char*>(data + position + 1), lengthByte);
			position += 1 + lengthByte;
			// A dot goes in only when more follows, so 01 61 02 62 63 00 reads as "a.bc" with no
			// dot at the end. A pointer byte is not zero either, so labels on both sides of a
			// pointer are joined by a dot.
			if (data[position] != 0)
				name->push_back('.');
			if (name->size() > DNS_MAX_NAME_LENGTH)
				return false;
		}
	}

	int DNSNameWireLength(const std::string& name)
	{
		// Starts at 1 for the closing zero. "a.bc" gives 1 + 2 + 3 = 6, and an empty name gives 1.
		int length = 1;
		ForEachNamePart(name, [&](std::string_view part) { length += 1 + static_cast<int>(part.size()); });
		return length;
	}

	void WriteDNSName(std::uint8_t* buffer, int* offset, const std::string& name)
	{
		ForEachNamePart(name, [&](std::string_view part) {
			WriteU8(buffer, offset, static_cast<std::uint8_t>(part.size()));
			WriteBytes(buffer, offset, reinterpret_cast<const std::uint8_t*>(part.data()), static_cast<int>(part.size()));
		});
		WriteU8(buffer, offset, 0);
	}

	DNS_QuestionEntry::DNS_QuestionEntry(std::string name, std::uint16_t type, std::uint16_t entryClass)
		: name(std::move(name))
		, type(type)
		, entryClass(entryClass)
	{
	}

	std::optional<DNS_QuestionEntry> DNS_QuestionEntry::Parse(const std::uint8_t* data, int length, int* offset)
	{
		std::string name;
		// ReadDNSName can fail after it has already moved its offset past a pointer, so it is
		// given this copy and the caller's offset stays put on failure. The 4 bytes checked next
		// are type and class.
		int position = *offset;
		if (!ReadDNSName(data, length, &position, &name) || position + 4 > length)
			return std::nullopt;
		DNS_QuestionEntry entry(std::move(name), ReadU16BE(data + position), ReadU16BE(data + position + 2));
		*offset = position + 4;
		return entry;
	}

	int DNS_QuestionEntry::Length() const
	{
		return DNSNameWireLength(name) + 4;
	}

	void DNS_QuestionEntry::Serialize(std::uint8_t* buffer, int* offset) const
	{
		WriteDNSName(buffer, offset, name);
		WriteU16BE(buffer, offset, type);
		WriteU16BE(buffer, offset, entryClass);
	}

	DNS_ResponseEntry::DNS_ResponseEntry(std::string name, std::uint16_t type, std::uint16_t entryClass,
		std::vector<std::uint8_t> data, std::uint32_t timeToLive)
		: DNS_QuestionEntry(std::move(name), type, entryClass)
		, timeToLive(timeToLive)
		, data(std::move(data))
	{
	}

	std::optional<DNS_ResponseEntry> DNS_ResponseEntry::Parse(const std::uint8_t* data, int length, int* offset)
	{
		int position = *offset;
		std::optional<DNS_QuestionEntry> question = DNS_QuestionEntry::Parse(data, length, &position);
		// Time to live (4 bytes) and data length (2 bytes) must both be there before either is
		// read.
		if (!question || position + 6 > length)
			return std::nullopt;
		const std::uint32_t timeToLive = ReadU32BE(data + position);
		const int dataLength = ReadU16BE(data + position + 4);
		position += 6;
		if (position + dataLength > length)
			return std::nullopt;
		// The data is copied out as raw bytes, so the entry does not depend on the message buffer
		// afterwards.
		DNS_ResponseEntry entry(std::move(question->name), question->type, question->entryClass,
			std::vector<std::uint8_t>(data + position, data + position + dataLength), timeToLive);
		*offset = position + dataLength;
		return entry;
	}

	int DNS_ResponseEntry::Length() const
	{
		return DNS_QuestionEntry::Length() + 6 + static_cast<int>(data.size());
	}

	void DNS_ResponseEntry::Serialize(std::uint8_t* buffer, int* offset) const
	{
		DNS_QuestionEntry::Serialize(buffer, offset);
		WriteU32BE(buffer, offset, timeToLive);
		WriteU16BE(buffer, offset, static_cast<std::uint16_t>(data.size()));
		WriteBytes(buffer, offset, data.data(), static_cast<int>(data.size()));
	}
} // namespace PacketReader::IP::UDP::DNS
