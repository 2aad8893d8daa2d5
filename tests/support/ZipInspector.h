#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// A zip file read the way the format describes it, without the zip library: the central
	// directory in order, each entry's local header, and its data decompressed (stored, deflate
	// through zlib, Zstandard through the zstd tool). Checks that the reader and the writer under
	// test agree with the format, not with each other.
	struct ZipInspectorEntry
	{
		std::string name;
		std::uint16_t method;
		std::uint16_t versionNeeded;
		std::uint16_t flags;
		std::uint32_t crc;
		std::uint64_t compressedSize;
		std::uint64_t size;
		std::uint64_t localHeaderOffset;
		// The local header agrees with the central directory (name, method, and sizes and CRC
		// unless a data descriptor follows).
		bool localHeaderMatches;
		std::uint64_t dataOffset;
	};

	class ZipInspector
	{
	public:
		// False (with a reason) when the file is no zip archive this reader understands.
		bool Open(const std::string& path, std::string* error);

		const std::vector<ZipInspectorEntry>& entries() const { return m_entries; }
		std::vector<std::string> names() const;
		const ZipInspectorEntry* Find(const std::string& name) const;
		// The entry's raw (compressed) bytes, and its data decompressed; nothing when it cannot be
		// decompressed or its size or CRC-32 differ from the record.
		std::vector<std::uint8_t> RawData(const ZipInspectorEntry& entry) const;
		std::optional<std::vector<std::uint8_t>> Data(const ZipInspectorEntry& entry) const;

	private:
		std::vector<std::uint8_t> m_file;
		std::vector<ZipInspectorEntry> m_entries;
	};

	// Writes bytes to a file; false when it cannot.
	bool WriteBytesToFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
	std::vector<std::uint8_t> ReadBytesOfFile(const std::string& path);
} // namespace kvex::test
