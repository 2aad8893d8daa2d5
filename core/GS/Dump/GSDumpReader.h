#pragma once

#include "common/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

// One packet of a parsed dump. data points into the reader's packet bytes, 16-byte aligned as the
// GIF parser wants transfers (null for an empty transfer); path is the transfer's path byte, or
// GSDumpFormat::kNoPath for other packets.
struct GSDumpPacket
{
	std::uint8_t id;
	const std::uint8_t* data;
	std::uint64_t length;
	std::uint8_t path;
};

// Loads a whole GS dump into memory and splits it into serial, CRC, state, registers and
// packets for replay. Subclasses supply the bytes: uncompressed, XZ or Zstandard.
//
// Sizes announced by the file never make the reader allocate more than the file can deliver: an
// uncompressed file delivers at most its own size, a compressed one at most MaxUnpackedSize. A
// packet that would need more is the last one of a file cut short (uncompressed) or a dump too
// large to read (compressed).
class GSDumpFile
{
public:
	static constexpr std::uint64_t MaxUnpackedSize = 256 * 1024 * 1024;

	virtual ~GSDumpFile();
	GSDumpFile(const GSDumpFile&) = delete;
	GSDumpFile& operator=(const GSDumpFile&) = delete;

	// Opens the file and attaches the reader its name asks for; null with the reason on failure.
	static std::unique_ptr<GSDumpFile> OpenByExtension(const std::string& path, Error* error);
	// The same, with the reader its first bytes ask for: XZ or Zstandard by their magic
	// numbers, uncompressed for anything else, whatever the name says. A folder is refused.
	static std::unique_ptr<GSDumpFile> OpenByContent(const std::string& path, Error* error);

	// The reader for a name, not yet attached: XZ for a name ending in ".xz", Zstandard for one
	// ending in ".zst" (either case), uncompressed for everything else.
	static std::unique_ptr<GSDumpFile> CreateByExtension(std::string_view name);

	// Takes the open stream and prepares to read from its start.
	virtual bool Attach(FileSystem::OwnedStdioFile file, Error* error) = 0;

	// Reads and splits the whole dump. Call once, after Attach.
	bool ParseAll(Error* error);

	// The parts of a dump, in their order in the file.
	enum class Section
	{
		None,
		Header,
		State,
		Registers,
		Packets,
	};
	// Where a failed ParseAll stopped: the part it was reading and how many bytes of the dump
	// (unpacked) had been read; whether the bytes ran out there (a dump cut short), or the
	// source failed to deliver them (damaged compressed data, a read error), rather than being
	// wrong. Section None after a parse that succeeded.
	struct Failure
	{
		Section section = Section::None;
		std::uint64_t at = 0;
		bool cutShort = false;
		bool unreadable = false;
	};
	const Failure& ParseFailure() const { return m_failure; }
	// Whether the dump's first eight bytes are those of a dump: the current form's marker with a
	// header block that holds its record, or, in the old form, a state of a size a GS state has.
	// False until they are read.
	bool LeadingBytesFitADump() const { return m_leadingBytesFit; }

	const std::string& GetSerial() const { return m_serial; }
	std::uint32_t GetCRC() const { return m_crc; }
	std::span<const std::uint8_t> GetRegisters() const { return m_registers; }
	std::span<const std::uint8_t> GetState() const { return m_state; }
	const std::vector<GSDumpPacket>& GetPackets() const { return m_packets; }
	// After ParseAll: how the dump was found cut short ("its last packet of 100 bytes was dropped:
	// only 10 bytes of it remain"), or empty when it ended where a dump may end. An uncompressed
	// dump cut right after a packet cannot be told from a shorter dump.
	const std::string& CutShortNote() const { return m_cutShortNote; }

protected:
	GSDumpFile();

	// Every byte has been delivered and the source ended cleanly.
	virtual bool AtEnd() = 0;
	// At the end: the compressed data stopped inside a frame of its own, so more was written.
	virtual bool EndedInsideFrame() const { return false; }
	// Delivers up to size bytes; fewer only at the end of the data or after an error.
	virtual std::size_t ReadBytes(void* destination, std::size_t size) = 0;

	// An uncompressed source delivers at most its file's size: its Attach says so, and a packet
	// announcing more is then the last one of a file cut short. Other sources may deliver
	// MaxUnpackedSize bytes.
	void LimitReadsToFileSize(std::uint64_t size)
	{
		m_readLimit = size;
		m_readLimitIsFileSize = true;
	}

	FileSystem::OwnedStdioFile m_file;

private:
	// Packet bytes in blocks that never move.
	class PacketStorage;

	// ReadBytes within the read limit, counted.
	std::size_t Read(void* destination, std::size_t size);
	std::uint64_t Remaining() const { return m_readLimit - m_bytesRead; }
	// After a short read: whether the data ended cleanly there (the end of a dump, perhaps cut
	// short), rather than the source failing or a compressed dump reaching MaxUnpackedSize.
	bool EndedCleanly();
	// The reason for a short read that did not end cleanly.
	bool StoreReadFailure(Error* error, const char* text) const;
	bool ReadValue(std::uint32_t* value);
	// Reads count bytes in steps, so that a size taken from the file allocates no more than the
	// file really holds; false at once for more than the source can deliver. *ranOut tells
	// whether a failure was the dump ending (the file is shorter) rather than an error or a
	// size beyond what a compressed dump may unpack to.
	bool ReadChunked(std::vector<std::uint8_t>& out, std::uint64_t count, bool* ranOut);
	bool ReadPackets(Error* error);
	// Notes where the parse fails and answers false.
	bool FailIn(Section section, bool cutShort);

	std::string m_serial;
	std::uint32_t m_crc = 0;
	std::vector<std::uint8_t> m_registers;
	std::vector<std::uint8_t> m_state;
	std::unique_ptr<PacketStorage> m_packetStorage;
	std::vector<GSDumpPacket> m_packets;
	std::string m_cutShortNote;
	std::uint64_t m_readLimit = MaxUnpackedSize;
	std::uint64_t m_bytesRead = 0;
	bool m_readLimitIsFileSize = false;
	bool m_readLimitReached = false;
	// A read came back short before the end of the data.
	bool m_sourceFailed = false;
	Failure m_failure;
	bool m_leadingBytesFit = false;
};

// Reads ahead in large blocks: the few bytes of each packet's header come from memory, and a
// large packet goes straight from the file into its place.
class GSDumpRaw final : public GSDumpFile
{
public:
	bool Attach(FileSystem::OwnedStdioFile file, Error* error) override;

protected:
	bool AtEnd() override;
	std::size_t ReadBytes(void* destination, std::size_t size) override;

private:
	std::size_t ReadFile(void* destination, std::size_t size);

	// Written before they are read, so left uninitialised.
	std::unique_ptr<std::uint8_t[]> m_buffer;
	std::size_t m_bufferPos = 0;
	std::size_t m_bufferEnd = 0;
};

class GSDumpDecompressZst final : public GSDumpFile
{
public:
	~GSDumpDecompressZst() override;
	bool Attach(FileSystem::OwnedStdioFile file, Error* error) override;

protected:
	bool AtEnd() override;
	bool EndedInsideFrame() const override { return m_frameOpen; }
	std::size_t ReadBytes(void* destination, std::size_t size) override;

private:
	bool InputConsumed() const { return m_inputPos == m_inputSize; }
	bool Decode();

	ZSTD_DCtx* m_stream = nullptr;
	// Written before they are read, so left uninitialised.
	std::unique_ptr<std::uint8_t[]> m_input;
	std::size_t m_inputSize = 0;
	std::size_t m_inputPos = 0;
	std::unique_ptr<std::uint8_t[]> m_output;
	std::size_t m_outputWaiting = 0;
	std::size_t m_outputPos = 0;
	bool m_failed = false;
	// The decoder has begun a frame it has not finished.
	bool m_frameOpen = false;
};

// Checks the XZ index when attached, then decodes every stream and block of the file in order
// with bounded memory, whatever sizes the index claims. A file that starts as an XZ stream but
// whose index cannot be read (a file cut short loses it first) is decoded as far as it goes.
class GSDumpLzma final : public GSDumpFile
{
public:
	GSDumpLzma();
	~GSDumpLzma() override;
	bool Attach(FileSystem::OwnedStdioFile file, Error* error) override;

protected:
	bool AtEnd() override;
	bool EndedInsideFrame() const override { return m_endedInsideStream; }
	std::size_t ReadBytes(void* destination, std::size_t size) override;

private:
	struct Decoder;

	bool ReadIndex(std::uint64_t fileSize, Error* error);

	std::unique_ptr<Decoder> m_decoder;
	std::unique_ptr<std::uint8_t[]> m_input;
	std::uint64_t m_blockCount = 0;
	std::uint64_t m_decompressedSize = 0;
	bool m_inputEnded = false;
	bool m_finished = false;
	bool m_failed = false;
	// The file ended where the decoder wanted more: a dump cut short, whose index (at the end) is
	// gone too.
	bool m_endedInsideStream = false;
};
