/*
 * Parses a zip file held whole in memory and hands out its entries, either as stored bytes or
 * decompressed and checked. Open has to succeed first: it finds the end record, walks the central
 * directory and checks that each entry's data lies inside the file, which RawData later relies on
 * without checking again. Data builds on RawData, picks a decompressor by method and accepts the
 * result only if size and CRC-32 match the central directory. The two file helpers at namespace
 * level serve Open and the Zstandard path, which goes through temporary files and an external
 * tool.
 */
#include "ZipInspector.h"

#include "ProcessRun.h"
#include "TempDir.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
		constexpr std::uint32_t kCentralHeader = 0x02014b50;
		constexpr std::uint32_t kLocalHeader = 0x04034b50;
		constexpr std::size_t kEndRecordSize = 22;
		constexpr std::size_t kCentralHeaderSize = 46;
		constexpr std::size_t kLocalHeaderSize = 30;
		constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;

		// Zip fields are little-endian, so bytes 50 4B read as 0x4B50. There is no bounds check
		// here; the caller makes sure at + 1 is inside the buffer.
		std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at)
		{
			return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
		}
		std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
		{
			return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
		}

		// Expects the exact decompressed size up front, because the output buffer is never grown.
		std::optional<std::vector<std::uint8_t>> Inflate(const std::vector<std::uint8_t>& raw, std::uint64_t size)
		{
			std::vector<std::uint8_t> out(size);
			z_stream stream = {};
			// Negative window bits select raw deflate, as zip entries carry no zlib header or
			// trailer.
			if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
				return std::nullopt;
			stream.next_in = const_cast<Bytef*>(raw.data());
			stream.avail_in = static_cast<uInt>(raw.size());
			stream.next_out = out.data();
			stream.avail_out = static_cast<uInt>(out.size());
			const int result = inflate(&stream, Z_FINISH);
			// Data longer than size never reaches Z_STREAM_END, and shorter data fails the
			// total_out comparison.
			const bool ok = result == Z_STREAM_END && stream.total_out == size;
			inflateEnd(&stream);
			return ok ? std::optional(out) : std::nullopt;
		}

		std::optional<std::vector<std::uint8_t>> Unzstd(const std::vector<std::uint8_t>& raw)
		{
			TempDir dir;
			const std::string in = dir.file("entry.zst");
			const std::string out = dir.file("entry");
			if (!WriteBytesToFile(in, raw))
				return std::nullopt;
			const ProcessRun run = RunProcess({"zstd", "-q", "-d", "-f", in, "-o", out});
			if (!run.ExitedWith(0))
				return std::nullopt;
			return ReadBytesOfFile(out);
		}
	} // namespace

	bool WriteBytesToFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
	{
		std::ofstream file(path, std::ios::binary | std::ios::trunc);
		file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		return static_cast<bool>(file);
	}

	// A file that cannot be opened yields an empty vector, just like an empty file; Open reports
	// both as too short.
	std::vector<std::uint8_t> ReadBytesOfFile(const std::string& path)
	{
		// Opening at the end lets tellg give the file size before seeking back to read.
		std::ifstream file(path, std::ios::binary | std::ios::ate);
		if (!file)
			return {};
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.tellg()));
		file.seekg(0);
		file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		return bytes;
	}

	// error must point to a string, since every failure writes to it. Entries accepted before a
	// failure stay in the list.
	bool ZipInspector::Open(const std::string& path, std::string* error)
	{
		m_file = ReadBytesOfFile(path);
		m_entries.clear();
		if (m_file.size() < kEndRecordSize)
		{
			*error = "too short for a zip file";
			return false;
		}
		// The end record is the last thing in the file; a comment may follow it.
		std::size_t end = m_file.size() - kEndRecordSize;
		while (U32(m_file, end) != kEndOfCentralDirectory)
		{
			// The comment length is a 16-bit field, so the backward search gives up beyond 65535
			// trailing bytes, or at the start of the file.
			if (end == 0 || m_file.size() - end > kEndRecordSize + 0xFFFF)
			{
				*error = "no end of central directory record";
				return false;
			}
			end--;
		}
		const std::uint16_t count = U16(m_file, end + 10);
		std::size_t at = U32(m_file, end + 16);
		for (std::uint16_t i = 0; i < count; i++)
		{
			if (at + kCentralHeaderSize > m_file.size() || U32(m_file, at) != kCentralHeader)
			{
				*error = "bad central directory header";
				return false;
			}
			ZipInspectorEntry entry = {};
			entry.versionNeeded = U16(m_file, at + 6);
			const std::uint16_t flags = U16(m_file, at + 8);
			entry.flags = flags;
			entry.method = U16(m_file, at + 10);
			entry.crc = U32(m_file, at + 16);
			entry.compressedSize = U32(m_file, at + 20);
			entry.size = U32(m_file, at + 24);
			const std::uint16_t nameLength = U16(m_file, at + 28);
			const std::uint16_t extraLength = U16(m_file, at + 30);
			const std::uint16_t commentLength = U16(m_file, at + 32);
			entry.localHeaderOffset = U32(m_file, at + 42);
			if (at + kCentralHeaderSize + nameLength > m_file.size())
			{
				*error = "central directory name past the end";
				return false;
			}
			entry.name.assign(reinterpret_cast<const char*>(&m_file[at + kCentralHeaderSize]), nameLength);

			const std::size_t local = entry.localHeaderOffset;
			if (local + kLocalHeaderSize > m_file.size() || U32(m_file, local) != kLocalHeader)
			{
				*error = "bad local header of " + entry.name;
				return false;
			}
			const std::uint16_t localName = U16(m_file, local + 26);
			const std::uint16_t localExtra = U16(m_file, local + 28);
			// Uses the local header's own lengths, because its extra field may differ from the
			// central one. A header at 0 with a 5-byte name and no extra field puts the data at
			// 35.
			entry.dataOffset = local + kLocalHeaderSize + localName + localExtra;
			// With a data descriptor the sizes and CRC follow the data, so the local fields need
			// not hold them and are not compared.
			const bool descriptor = (U16(m_file, local + 6) & kDataDescriptorFlag) != 0 || (flags & kDataDescriptorFlag) != 0;
			// A mismatch is only recorded, not treated as an error, so that a test can check it.
			// The name lengths are compared before memcmp so both ranges have the same length.
			entry.localHeaderMatches = U16(m_file, local + 8) == entry.method && localName == nameLength &&
									   local + kLocalHeaderSize + localName <= m_file.size() &&
									   std::memcmp(&m_file[local + kLocalHeaderSize], entry.name.data(), nameLength) == 0 &&
									   (descriptor || (U32(m_file, local + 14) == entry.crc &&
														  U32(m_file, local + 18) == entry.compressedSize &&
														  U32(m_file, local + 22) == entry.size));
			if (entry.dataOffset + entry.compressedSize > m_file.size())
			{
				*error = "data of " + entry.name + " past the end";
				return false;
			}
			m_entries.push_back(entry);
			// Variable parts follow the fixed 46 bytes: a 5-byte name with no extra field or
			// comment moves on by 51. The check at the top of the loop catches a position past the
			// end.
			at += kCentralHeaderSize + nameLength + extraLength + commentLength;
		}
		return true;
	}

	std::vector<std::string> ZipInspector::names() const
	{
		std::vector<std::string> result;
		for (const ZipInspectorEntry& entry : m_entries)
			result.push_back(entry.name);
		return result;
	}

	// With duplicate names the first in directory order wins. The pointer refers into m_entries,
	// so the next Open invalidates it.
	const ZipInspectorEntry* ZipInspector::Find(const std::string& name) const
	{
		for (const ZipInspectorEntry& entry : m_entries)
		{
			if (entry.name == name)
				return &entry;
		}
		return nullptr;
	}

	std::vector<std::uint8_t> ZipInspector::RawData(const ZipInspectorEntry& entry) const
	{
		const auto begin = m_file.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset);
		return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(entry.compressedSize));
	}

	std::optional<std::vector<std::uint8_t>> ZipInspector::Data(const ZipInspectorEntry& entry) const
	{
		const std::vector<std::uint8_t> raw = RawData(entry);
		std::optional<std::vector<std::uint8_t>> data;
		switch (entry.method)
		{
			case 0:
				data = raw;
				break;
			case 8:
				data = Inflate(raw, entry.size);
				break;
			case 93:
				data = Unzstd(raw);
				break;
			default:
				return std::nullopt;
		}
		// Applies to stored entries too, so a stored entry whose two sizes differ is rejected.
		if (!data || data->size() != entry.size ||
			crc32_z(crc32(0, nullptr, 0), data->data(), data->size()) != entry.crc)
			return std::nullopt;
		return data;
	}
} // namespace kvex::test
