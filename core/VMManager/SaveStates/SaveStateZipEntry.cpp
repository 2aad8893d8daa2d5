/*
 * Reads one entry of a zip archive as plain bytes and confirms its length and CRC-32 before the
 * last of them is reported as read. Open takes size, CRC and method from the archive's record;
 * Read then serves the data in pieces and sums the CRC as it goes. Zstandard entries are opened
 * raw and decoded through ZstdState, while stored and deflate entries come decoded from libzip.
 * When the recorded size is reached, FinishCheck runs once. A failure in Read is kept in m_failed,
 * so later reads return -1.
 */
#include "core/VMManager/SaveStates/SaveStateZipEntry.h"

#include "common/Error.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <fmt/format.h>

namespace
{
	// Compressed bytes taken from the archive at a time.
	constexpr std::size_t kInputChunk = 64 * 1024;
} // namespace

// Lives across calls: compressed bytes left between in.pos and in.size are decoded by the next
// ReadZstd or by FinishZstd, so input must not be resized while in points into it.
struct SaveStateZipEntry::ZstdState
{
	ZSTD_DStream* stream = ZSTD_createDStream();
	std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kInputChunk);
	ZSTD_inBuffer in = {nullptr, 0, 0};
	bool inputEnded = false;
	// The last call ended a frame with everything flushed.
	bool frameDone = false;

	~ZstdState() { ZSTD_freeDStream(stream); }
};

SaveStateZipEntry::SaveStateZipEntry() = default;

SaveStateZipEntry::~SaveStateZipEntry()
{
	if (m_file)
		zip_fclose(m_file);
}

std::int64_t SaveStateLocateEntry(zip_t* archive, const char* name)
{
	return zip_name_locate(archive, name, 0);
}

bool SaveStateZipEntry::Open(zip_t* archive, zip_uint64_t index, Error* error)
{
	zip_stat_t stat;
	zip_stat_init(&stat);
	constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
	// libzip marks in valid the fields it could fill, so a successful call may still lack the size
	// or CRC that the final check needs.
	if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & needed) != needed)
	{
		Error::StoreText(error, fmt::format("Cannot read the record of zip entry {}.", index));
		return false;
	}
	m_method = stat.comp_method;
	m_size = stat.size;
	m_expectedCrc = stat.crc;
	m_crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));

	zip_flags_t flags = 0;
	if (m_method == SaveStateZstdMethod)
	{
		// With this flag libzip hands over the compressed bytes without checking them, so
		// FinishCheck has the only comparison with the recorded CRC for these entries.
		flags = ZIP_FL_COMPRESSED;
		m_zstd = std::make_unique<ZstdState>();
		if (!m_zstd->stream || ZSTD_isError(ZSTD_initDStream(m_zstd->stream)))
		{
			Error::StoreText(error, "Cannot start a Zstandard stream.");
			return false;
		}
	}
	else if (m_method != ZIP_CM_STORE && m_method != ZIP_CM_DEFLATE)
	{
		Error::StoreText(error, fmt::format("Zip entry {} uses the unsupported method {}.", index, m_method));
		return false;
	}

	m_file = zip_fopen_index(archive, index, flags);
	if (!m_file)
	{
		Error::StoreText(error, fmt::format("Cannot open zip entry {}: {}", index, zip_strerror(archive)));
		return false;
	}
	return true;
}

std::int64_t SaveStateZipEntry::Read(void* destination, std::uint64_t n)
{
	if (m_failed || !m_file)
		return -1;
	// Caps the request at what remains, so m_done cannot pass m_size: with 10 bytes recorded and 8
	// done, a request for 5 becomes 2.
	const std::uint64_t wanted = std::min(n, m_size - m_done);
	std::uint8_t* out = static_cast<std::uint8_t*>(destination);
	std::uint64_t produced = 0;
	if (m_zstd)
	{
		if (!ReadZstd(out, wanted, &produced))
			m_failed = true;
	}
	else
	{
		while (produced < wanted)
		{
			const zip_int64_t got = zip_fread(m_file, out + produced, wanted - produced);
			if (got <= 0)
			{
				// The data ends before the recorded size, or is damaged.
				m_failed = true;
				break;
			}
			produced += static_cast<std::uint64_t>(got);
		}
		if (!m_failed)
			m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, out, produced));
	}
	if (m_failed)
		return -1;
	m_done += produced;
	// An empty entry gets here on a request for 0 bytes. m_checked keeps later reads at the end
	// from probing again; they return 0.
	if (m_done == m_size && !m_checked && !FinishCheck())
	{
		m_failed = true;
		return -1;
	}
	return static_cast<std::int64_t>(produced);
}

bool SaveStateZipEntry::ReadZstd(std::uint8_t* destination, std::uint64_t n, std::uint64_t* produced)
{
	ZstdState& z = *m_zstd;
	ZSTD_outBuffer out = {destination, static_cast<std::size_t>(n), 0};
	while (out.pos < out.size)
	{
		if (z.in.pos == z.in.size && !z.inputEnded)
		{
			const zip_int64_t got = zip_fread(m_file, z.input.data(), z.input.size());
			if (got < 0)
				return false;
			z.inputEnded = got == 0;
			z.in = {z.input.data(), static_cast<std::size_t>(got), 0};
		}
		if (z.in.pos == z.in.size && z.inputEnded)
			return false;
		// The frame ended while output is still wanted, so it is shorter than the record; a second
		// frame is not accepted in its place.
		if (z.frameDone)
			return false;
		const std::size_t result = ZSTD_decompressStream(z.stream, &out, &z.in);
		if (ZSTD_isError(result))
			return false;
		z.frameDone = result == 0;
	}
	m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, destination, out.pos));
	*produced = out.pos;
	return true;
}

bool SaveStateZipEntry::FinishZstd()
{
	// The frame must end exactly at the recorded size: decode on into a byte of scratch, which
	// anything past the record would fill.
	ZstdState& z = *m_zstd;
	std::uint8_t scratch;
	while (!z.frameDone)
	{
		if (z.in.pos == z.in.size)
		{
			if (z.inputEnded)
				return false;
			const zip_int64_t got = zip_fread(m_file, z.input.data(), z.input.size());
			if (got < 0)
				return false;
			z.inputEnded = got == 0;
			z.in = {z.input.data(), static_cast<std::size_t>(got), 0};
			continue;
		}
		ZSTD_outBuffer out = {&scratch, 1, 0};
		const std::size_t result = ZSTD_decompressStream(z.stream, &out, &z.in);
		if (ZSTD_isError(result) || out.pos != 0)
			return false;
		z.frameDone = result == 0;
	}
	// Nothing may follow the frame.
	if (z.in.pos != z.in.size)
		return false;
	return zip_fread(m_file, z.input.data(), 1) == 0;
}

bool SaveStateZipEntry::FinishCheck()
{
	m_checked = true;
	if (m_zstd)
	{
		if (!FinishZstd())
			return false;
	}
	else
	{
		// The library checks the CRC only on a read that reaches the end: make that read.
		std::uint8_t probe;
		if (zip_fread(m_file, &probe, 1) != 0)
			return false;
	}
	return m_crc == m_expectedCrc;
}

bool SaveStateZipEntry::ReadWhole(std::vector<std::uint8_t>* bytes, std::uint64_t limit, Error* error)
{
	// Refused before the resize, so an oversized record allocates nothing. The read below must
	// return all m_size bytes, so it fails if part of the entry was already read.
	if (m_size > limit)
	{
		Error::StoreText(error, fmt::format("The entry records {} bytes, more than the {} a state may hold.", m_size, limit));
		return false;
	}
	bytes->resize(static_cast<std::size_t>(m_size));
	if (Read(bytes->data(), m_size) != static_cast<std::int64_t>(m_size))
	{
		Error::StoreText(error, "The entry's data is damaged.");
		return false;
	}
	// An empty entry has been checked by the read of nothing.
	return true;
}
