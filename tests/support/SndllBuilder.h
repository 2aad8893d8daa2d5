#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// Writes SNDLL images: the V1 (52-byte) or V2 (60-byte) header, the 12-byte symbol records right
	// after it, then the texts. Address fields (the records' position and each name) are positions
	// plus the base address; the ELF path field is a plain position. Fields can be overridden for
	// hostile images.
	class SndllBuilder
	{
	public:
		static constexpr std::uint32_t V1HeaderSize = 52;
		static constexpr std::uint32_t V2HeaderSize = 60;
		static constexpr std::uint32_t RecordSize = 12;

		// '1' or '2' (any other byte is written as it is).
		SndllBuilder& Version(char version);
		SndllBuilder& BaseAddress(std::uint32_t base);
		SndllBuilder& ElfPath(std::string path);
		// A symbol with its name among the texts; an empty name writes a string field of 0.
		SndllBuilder& Symbol(std::string name, std::uint32_t value, std::uint8_t type = 1);
		// A symbol whose string field is written as given.
		SndllBuilder& SymbolWithStringField(std::uint32_t stringField, std::uint32_t value, std::uint8_t type = 1);

		SndllBuilder& SymbolsField(std::uint32_t field);
		SndllBuilder& SymbolCountField(std::uint32_t field);
		SndllBuilder& ElfPathField(std::uint32_t field);

		// Where the records start in the image.
		std::uint32_t RecordsOffset() const;
		std::string Build() const;

	private:
		struct Record
		{
			std::optional<std::string> name;
			std::uint32_t stringField = 0;
			std::uint32_t value = 0;
			std::uint8_t type = 1;
		};

		char m_version = '2';
		std::uint32_t m_base = 0;
		std::optional<std::string> m_elfPath;
		std::vector<Record> m_records;
		std::optional<std::uint32_t> m_symbolsField;
		std::optional<std::uint32_t> m_countField;
		std::optional<std::uint32_t> m_elfPathField;
	};
} // namespace kvex::test
