#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zip.h>

class Error;

// Reading one entry of a state archive, whatever its method: stored and deflate through the zip
// library, Zstandard (method 93, which the library cannot decompress) from the raw bytes here.
// Every entry's size and CRC-32 are checked against the archive's record once its end is read;
// a damaged entry reads as an error, never as quiet garbage.
class SaveStateZipEntry
{
public:
	SaveStateZipEntry();
	~SaveStateZipEntry();
	SaveStateZipEntry(const SaveStateZipEntry&) = delete;
	SaveStateZipEntry& operator=(const SaveStateZipEntry&) = delete;

	// False for a method other than 0, 8 and 93, or when the library refuses the entry.
	bool Open(zip_t* archive, zip_uint64_t index, Error* error);
	// The uncompressed size the archive records.
	std::uint64_t RecordedSize() const { return m_size; }
	// Up to n bytes; fewer only at the end. -1 when the data is damaged (bad compressed data,
	// more or fewer bytes than recorded, a CRC mismatch): the entry is then unusable.
	std::int64_t Read(void* destination, std::uint64_t n);
	// Reads the whole entry, refusing one that records more than limit bytes.
	bool ReadWhole(std::vector<std::uint8_t>* bytes, std::uint64_t limit, Error* error);

private:
	bool ReadZstd(std::uint8_t* destination, std::uint64_t n, std::uint64_t* produced);
	bool FinishZstd();
	bool FinishCheck();

	zip_file_t* m_file = nullptr;
	std::uint16_t m_method = 0;
	std::uint64_t m_size = 0;
	std::uint32_t m_expectedCrc = 0;
	std::uint32_t m_crc = 0;
	std::uint64_t m_done = 0;
	bool m_failed = false;
	bool m_checked = false;

	struct ZstdState;
	std::unique_ptr<ZstdState> m_zstd;
};

// The archive's index of a name, or -1.
std::int64_t SaveStateLocateEntry(zip_t* archive, const char* name);
