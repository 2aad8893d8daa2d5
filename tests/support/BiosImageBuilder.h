#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// Writes BIOS images: a ROM directory at offset 0 that starts with the "RESET" record, files
	// laid out one after another at 16-byte boundaries, and any image size. Nothing checks the
	// records, so damaged directories are built the same way.
	class BiosImageBuilder
	{
	public:
		static constexpr std::size_t MB = 1024 * 1024;

		// Only the "RESET" record, whose file holds the directory itself.
		BiosImageBuilder();

		// A complete image of exactly `size` bytes: RESET, ROMVER with the 14-byte version text,
		// EXTINFO when extraInfo is not empty, and a file of patterned bytes filling the rest.
		static BiosImageBuilder Standard(std::string_view version, std::size_t size = 4 * MB,
			std::string_view extraInfo = {});

		// A record. The name's first 10 bytes are stored, NUL-padded: a name of 10 bytes has no
		// NUL. The file holds contents, cut to fileSize.
		BiosImageBuilder& File(std::string_view name, std::uint32_t fileSize, std::string_view contents = {},
			std::uint16_t extendedInfoSize = 0);
		// A "ROMVER" file holding the version text (14 bytes: major, minor, zone, kind, year,
		// month, day).
		BiosImageBuilder& RomVer(std::string_view version);
		// An "EXTINFO" file with the text at byte 16.
		BiosImageBuilder& ExtInfo(std::string_view text);
		// A file of patterned bytes that ends the directory's files at `total` bytes.
		BiosImageBuilder& FillTo(std::size_t total, std::uint8_t seed = 0x5A);
		// The written image's size: zero-padded or cut. By default, the end of the last file.
		BiosImageBuilder& ImageSize(std::size_t bytes);
		// Leaves out the all-zero record that ends the directory.
		BiosImageBuilder& WithoutTerminator();

		// Where the directory puts the file of record i (0 is RESET).
		std::uint64_t FileOffset(std::size_t record) const;
		// The end of the last file: what the directory describes.
		std::uint64_t DirectoryEnd() const;

		std::string Build() const;
		void WriteTo(const std::string& path) const;

	private:
		struct Record
		{
			std::string Name;
			std::uint16_t ExtendedInfoSize;
			std::uint32_t FileSize;
			std::string Contents;
		};

		std::size_t DirectoryBytes() const;

		std::vector<Record> m_records;
		std::size_t m_imageSize = 0;
		bool m_sizeSet = false;
		bool m_terminator = true;
	};

	// size bytes of a repeating pattern that seed tells apart, for companion files and fillers.
	std::string BiosPatternBytes(std::size_t size, std::uint8_t seed);
} // namespace kvex::test
