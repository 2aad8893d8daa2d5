#pragma once

#include "core/CDVD/images/GzipIndex.h"
#include "core/CDVD/images/ThreadedFileReader.h"

#include "common/FileSystem.h"

#include <zlib.h>

#include <memory>

// The reader of disc images compressed as one gzip (or zlib) stream. A deflate stream decodes
// only from its start, so the reader enters it at the access point nearest before each 4 MiB
// span (GzipIndex) and keeps the decompressor of the last span live, so that reading on from
// where it stopped costs no restart.
class GzippedFileReader : public ThreadedFileReader
{
public:
	// Settings of the index file's name.
	static constexpr const char* TemplateSection = "EmuCore";
	static constexpr const char* TemplateKey = "GzipIsoIndexTemplate";

	GzippedFileReader();
	~GzippedFileReader() override;

	std::uint32_t CountBlocks() override;

protected:
	Chunk LocateChunk(std::uint64_t offset) override;
	int FetchChunk(void* destination, std::size_t room, std::int64_t id) override;
	bool OpenImage(std::string fileName, Error* error) override;
	void CloseImage() override;

private:
	bool LoadOrBuildIndex(Error* error);
	// Decompresses the span at the offset: the bytes produced, or a negative zlib code.
	int ReadSpan(std::uint8_t* destination, std::uint64_t offset, std::uint32_t length);
	bool StartAtPoint(const GzipAccessPoint& point, int* code);
	// Produces count bytes into destination from the live decompressor; 0 or a negative code.
	int Inflate(std::uint8_t* destination, std::size_t count, std::size_t* left, bool* ended);
	void EndLive();

	FileSystem::OwnedStdioFile m_file;
	std::unique_ptr<GzipIndex> m_index;

	z_stream m_stream = {};
	bool m_live = false;
	// Where the next span of the live decompressor begins, and its first unconsumed input byte.
	std::uint64_t m_liveUncompressed = 0;
	std::uint64_t m_liveCompressed = 0;
	std::unique_ptr<std::uint8_t[]> m_input;
	std::unique_ptr<std::uint8_t[]> m_scratch;
};
