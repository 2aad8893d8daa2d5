/*
 * Collects file records and lays them out as a ROM image. File offsets are not stored in the
 * records: they follow from the sizes of the directory and the files before, so adding a record or
 * dropping the terminator moves every file. FillTo computes its size from the records present at
 * that moment and therefore belongs last, as in Standard. Build writes the directory, then the
 * contents, then cuts or pads to the final size.
 */
#include "BiosImageBuilder.h"

#include "TempDir.h"

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// A record is 10 bytes of name, 2 of extended info size and 4 of file size.
		constexpr std::size_t kRecordSize = 16;
		constexpr std::size_t kNameSize = 10;

		std::uint64_t RoundUp16(std::uint64_t size)
		{
			// 17 becomes 32, while 16 stays 16.
			return (size + 15) & ~std::uint64_t{15};
		}

		void PutLE(std::string& out, std::size_t at, std::uint64_t value, int bytes)
		{
			for (int i = 0; i < bytes; i++)
				out[at + i] = static_cast<char>(value >> (8 * i));
		}
	} // namespace

	BiosImageBuilder::BiosImageBuilder()
	{
		// RESET's size is filled in at Build: its file is the directory.
		m_records.push_back(Record{"RESET", 0, 0, {}});
	}

	BiosImageBuilder BiosImageBuilder::Standard(std::string_view version, std::size_t size, std::string_view extraInfo)
	{
		BiosImageBuilder builder;
		builder.RomVer(version);
		if (!extraInfo.empty())
			builder.ExtInfo(extraInfo);
		builder.FillTo(size);
		return builder;
	}

	BiosImageBuilder& BiosImageBuilder::File(std::string_view name, std::uint32_t fileSize, std::string_view contents,
		std::uint16_t extendedInfoSize)
	{
		m_records.push_back(Record{std::string(name.substr(0, kNameSize)), extendedInfoSize, fileSize,
			std::string(contents.substr(0, fileSize))});
		return *this;
	}

	BiosImageBuilder& BiosImageBuilder::RomVer(std::string_view version)
	{
		// The 14-byte version text leaves two zero bytes at the end.
		return File("ROMVER", 16, version);
	}

	BiosImageBuilder& BiosImageBuilder::ExtInfo(std::string_view text)
	{
		std::string contents(16, '\0');
		contents += text;
		// The extra byte leaves a NUL after the text: "abc" makes a file of 20 bytes.
		return File("EXTINFO", static_cast<std::uint32_t>(contents.size() + 1), contents);
	}

	BiosImageBuilder& BiosImageBuilder::FillTo(std::size_t total, std::uint8_t seed)
	{
		// The filler's record moves the directory end by 16 bytes itself.
		m_records.push_back(Record{"IOPBOOT", 0, 0, {}});
		const std::uint64_t start = FileOffset(m_records.size() - 1);
		// When the files already reach `total`, the filler is empty and the image stays longer
		// than asked.
		const std::uint32_t size = (total > start) ? static_cast<std::uint32_t>(total - start) : 0;
		m_records.back().FileSize = size;
		m_records.back().Contents = BiosPatternBytes(size, seed);
		return *this;
	}

	BiosImageBuilder& BiosImageBuilder::ImageSize(std::size_t bytes)
	{
		m_imageSize = bytes;
		m_sizeSet = true;
		return *this;
	}

	BiosImageBuilder& BiosImageBuilder::WithoutTerminator()
	{
		m_terminator = false;
		return *this;
	}

	std::size_t BiosImageBuilder::DirectoryBytes() const
	{
		return (m_records.size() + (m_terminator ? 1 : 0)) * kRecordSize;
	}

	std::uint64_t BiosImageBuilder::FileOffset(std::size_t record) const
	{
		std::uint64_t offset = 0;
		// RESET counts with the directory's size. Three records and the terminator take 64 bytes,
		// so record 1 starts at 64, and after a 16-byte file record 2 starts at 80.
		for (std::size_t i = 0; i < record && i < m_records.size(); i++)
			offset += RoundUp16(i == 0 ? DirectoryBytes() : m_records[i].FileSize);
		return offset;
	}

	std::uint64_t BiosImageBuilder::DirectoryEnd() const
	{
		return FileOffset(m_records.size());
	}

	std::string BiosImageBuilder::Build() const
	{
		const std::size_t directoryBytes = DirectoryBytes();
		const std::size_t size = m_sizeSet ? m_imageSize : static_cast<std::size_t>(DirectoryEnd());
		// Never smaller than the directory, so every record can be written whole even when the
		// image size cuts through them; the resize at the end makes that cut.
		std::string image(std::max(size, directoryBytes), '\0');

		for (std::size_t i = 0; i < m_records.size(); i++)
		{
			const Record& record = m_records[i];
			const std::size_t at = i * kRecordSize;
			std::memcpy(image.data() + at, record.Name.data(), record.Name.size());
			PutLE(image, at + 10, record.ExtendedInfoSize, 2);
			PutLE(image, at + 12, (i == 0) ? directoryBytes : record.FileSize, 4);
		}

		// Starts at 1 because RESET's file is the directory just written.
		for (std::size_t i = 1; i < m_records.size(); i++)
		{
			const std::uint64_t offset = FileOffset(i);
			const std::string& contents = m_records[i].Contents;
			// Files beyond a shortened image are skipped, and one that straddles its end is cut.
			if (offset >= image.size())
				continue;
			const std::size_t count = std::min<std::uint64_t>(contents.size(), image.size() - offset);
			std::memcpy(image.data() + offset, contents.data(), count);
		}

		image.resize(size);
		return image;
	}

	void BiosImageBuilder::WriteTo(const std::string& path) const
	{
		WriteFile(path, Build());
	}

	std::string BiosPatternBytes(std::size_t size, std::uint8_t seed)
	{
		std::string bytes(size, '\0');
		// The second term shifts the pattern every 256 bytes: with seed 0x5A, byte 0 is 0x5A and
		// byte 256 is 0x67.
		for (std::size_t i = 0; i < size; i++)
			bytes[i] = static_cast<char>(seed + i * 7 + (i >> 8) * 13);
		return bytes;
	}
} // namespace kvex::test
