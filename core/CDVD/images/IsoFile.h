#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class Error;
class ThreadedFileReader;

// What an image holds. Detection yields CD, DVD and audio CD only.
enum class IsoImageType : int
{
	Illegal = 0,
	CD = 1,
	DVD = 2,
	AudioCD = 3,
	DualLayerDVD = 4,
};

// The display name of an image type, for the log.
const char* IsoImageTypeName(IsoImageType type);

// The open disc image behind the image disc source. It picks the file reader by the file's
// extension, finds out how the image stores its sectors by probing for the ISO 9660 volume
// descriptor (bytes per block, bytes before block 0, where the stored block sits in a raw
// sector), classifies the image, and serves single-sector reads shaped into the CDVD read modes.
class IsoFile
{
public:
	// The largest block an image stores: a raw sector with its sub-channel data.
	static constexpr std::uint32_t MaxBlockBytes = 2448;

	IsoFile();
	~IsoFile();
	IsoFile(const IsoFile&) = delete;
	IsoFile& operator=(const IsoFile&) = delete;

	bool Open(std::string fileName, Error* error);
	void Close();
	bool IsOpen() const { return static_cast<bool>(m_reader); }

	// Reads one block so that its bytes land at destination + block offset, where they sit in a
	// raw sector. The reader's byte count, or -1 for a block past the end or a destination too
	// small for the layout (nothing is written then).
	int ReadBlock(std::span<std::uint8_t> destination, std::uint32_t block);
	// Starts an asynchronous read of one block; CollectRead delivers it.
	void StartRead(std::uint32_t block);
	// Delivers the current block in a read mode (CdvdSectorMode): 0, also when the block lies past
	// the end (nothing is written then); -1 when the read failed or the mode's window does not fit
	// the destination.
	int CollectRead(std::span<std::uint8_t> destination, int mode);

	const std::string& GetFileName() const { return m_fileName; }
	ThreadedFileReader* GetReader() const { return m_reader.get(); }
	IsoImageType GetType() const { return m_type; }
	std::uint32_t GetBlockCount() const { return m_blockCount; }
	std::int32_t GetByteOffset() const { return m_byteOffset; }
	std::int32_t GetBlockOffset() const { return m_blockOffset; }
	std::uint32_t GetBlockSize() const { return m_blockSize; }

private:
	void Reset();
	bool DetectType();
	bool Probe(std::uint32_t blockSize, std::int32_t byteOffset, std::int32_t blockOffset);
	void SetGeometry(std::uint32_t blockSize, std::int32_t byteOffset, std::int32_t blockOffset);
	void LogPastTheEnd(std::uint32_t block) const;

	std::string m_fileName;
	std::unique_ptr<ThreadedFileReader> m_reader;
	std::uint32_t m_currentBlock = UINT32_MAX;
	IsoImageType m_type = IsoImageType::Illegal;
	std::int32_t m_byteOffset = 0;
	std::int32_t m_blockOffset = 0;
	std::uint32_t m_blockSize = 0;
	std::uint32_t m_blockCount = 0;
	bool m_readPending = false;
	// -1: none; wide enough for every u32 block.
	std::int64_t m_lastQueuedBlock = -1;
	std::uint8_t m_readBuffer[MaxBlockBytes] = {};
};
