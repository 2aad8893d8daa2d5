#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The entries of a DNS message. Names are read through compression pointers and always written
// uncompressed: a length byte and the bytes of each non-empty part between dots, then a zero.
namespace PacketReader::IP::UDP::DNS
{
	// Names longer than this many characters are refused.
	inline constexpr std::size_t DNS_MAX_NAME_LENGTH = 255;

	// Reads the name at data + *offset and moves the offset past the bytes of the name there.
	// False when a label runs past length, a compression pointer does not point before the name
	// that holds it, or the name grows past DNS_MAX_NAME_LENGTH.
	bool ReadDNSName(const std::uint8_t* data, int length, int* offset, std::string* name);

	// The bytes WriteDNSName writes.
	int DNSNameWireLength(const std::string& name);
	void WriteDNSName(std::uint8_t* buffer, int* offset, const std::string& name);

	class DNS_QuestionEntry
	{
	public:
		DNS_QuestionEntry(std::string name, std::uint16_t type, std::uint16_t entryClass);
		virtual ~DNS_QuestionEntry() = default;

		// The entry at data + *offset, the offset moved past it; nothing when it runs past length
		// or its name cannot be read.
		static std::optional<DNS_QuestionEntry> Parse(const std::uint8_t* data, int length, int* offset);

		virtual int Length() const;
		virtual void Serialize(std::uint8_t* buffer, int* offset) const;

		std::string name;
		std::uint16_t type;
		std::uint16_t entryClass;
	};

	class DNS_ResponseEntry : public DNS_QuestionEntry
	{
	public:
		DNS_ResponseEntry(std::string name, std::uint16_t type, std::uint16_t entryClass, std::vector<std::uint8_t> data,
			std::uint32_t timeToLive);

		static std::optional<DNS_ResponseEntry> Parse(const std::uint8_t* data, int length, int* offset);

		int Length() const override;
		void Serialize(std::uint8_t* buffer, int* offset) const override;

		std::uint32_t timeToLive;
		std::vector<std::uint8_t> data;
	};
} // namespace PacketReader::IP::UDP::DNS
