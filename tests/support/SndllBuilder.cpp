/*
 * Collects a version byte, base address, path and symbol records through chained setters, then
 * lays them out as one byte image. Build changes no member, so a builder can be built, altered and
 * built again. An overridden header field replaces just the number written; records and texts are
 * still laid out from the real contents.
 */
#include "SndllBuilder.h"

namespace kvex::test
{
	namespace
	{
		void Put32(std::string& out, std::size_t at, std::uint32_t value)
		{
			// Low byte first, whatever the host's byte order; the four bytes must already exist in
			// the string.
			for (int i = 0; i < 4; i++)
				out[at + i] = static_cast<char>(value >> (8 * i));
		}
	} // namespace

	SndllBuilder& SndllBuilder::Version(char version)
	{
		m_version = version;
		return *this;
	}

	SndllBuilder& SndllBuilder::BaseAddress(std::uint32_t base)
	{
		m_base = base;
		return *this;
	}

	SndllBuilder& SndllBuilder::ElfPath(std::string path)
	{
		m_elfPath = std::move(path);
		return *this;
	}

	SndllBuilder& SndllBuilder::Symbol(std::string name, std::uint32_t value, std::uint8_t type)
	{
		Record record;
		if (!name.empty())
			record.name = std::move(name);
		record.value = value;
		record.type = type;
		m_records.push_back(std::move(record));
		return *this;
	}

	SndllBuilder& SndllBuilder::SymbolWithStringField(std::uint32_t stringField, std::uint32_t value, std::uint8_t type)
	{
		m_records.push_back({std::nullopt, stringField, value, type});
		return *this;
	}

	SndllBuilder& SndllBuilder::SymbolsField(std::uint32_t field)
	{
		m_symbolsField = field;
		return *this;
	}

	SndllBuilder& SndllBuilder::SymbolCountField(std::uint32_t field)
	{
		m_countField = field;
		return *this;
	}

	SndllBuilder& SndllBuilder::ElfPathField(std::uint32_t field)
	{
		m_elfPathField = field;
		return *this;
	}

	// Any version byte other than '1' gets the V2 header size.
	std::uint32_t SndllBuilder::RecordsOffset() const { return m_version == '1' ? V1HeaderSize : V2HeaderSize; }

	std::string SndllBuilder::Build() const
	{
		const std::uint32_t records = RecordsOffset();
		std::string image(records + RecordSize * m_records.size(), '\0');
		image[0] = 'S';
		image[1] = 'N';
		image[2] = 'R';
		image[3] = m_version;

		std::string texts;
		const std::uint32_t textsOffset = static_cast<std::uint32_t>(image.size());
		// Appends a text with its closing zero and returns its position in the finished image.
		// With a V2 header and two records the first text lands at 60 + 2 * 12 = 84.
		auto place = [&](const std::string& text) {
			const std::uint32_t at = textsOffset + static_cast<std::uint32_t>(texts.size());
			texts += text;
			texts.push_back('\0');
			return at;
		};

		std::uint32_t elfPath = 0;
		if (m_elfPath)
			elfPath = place(*m_elfPath);
		for (std::size_t i = 0; i < m_records.size(); i++)
		{
			const Record& r = m_records[i];
			const std::size_t at = records + RecordSize * i;
			// The base is added to placed names alone; a raw string field goes out unchanged.
			Put32(image, at, r.name ? place(*r.name) + m_base : r.stringField);
			Put32(image, at + 4, r.value);
			image[at + 10] = static_cast<char>(r.type);
		}

		Put32(image, 12, m_symbolsField.value_or(records + m_base));
		Put32(image, 16, m_countField.value_or(static_cast<std::uint32_t>(m_records.size())));
		Put32(image, 20, m_elfPathField.value_or(elfPath));
		return image + texts;
	}
} // namespace kvex::test
