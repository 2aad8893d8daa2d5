#pragma once

#include "core/CDVD/images/chd/ChdError.h"
#include "core/CDVD/images/chd/ChdHeader.h"
#include "core/CDVD/images/chd/ChdMap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ChdCodec;
class ChdStream;
class Error;

// One metadata entry of a CHD.
struct ChdMetadata
{
	std::uint32_t tag = 0;
	std::uint8_t flags = 0;
	std::vector<std::uint8_t> data;
};

// An open CHD image (version 5): its header, its hunk map, the decoders of its codecs and, for a
// delta image, the open parent it reads unchanged units from. The image owns its stream and its
// parent, so closing the child closes the chain. Reads run on one thread at a time.
class ChdFile
{
public:
	~ChdFile();
	ChdFile(const ChdFile&) = delete;
	ChdFile& operator=(const ChdFile&) = delete;

	// Opens an image over a stream, with its parent or without. Fails with RequiresParent
	// ("requires parent") when the header names a parent and none is given, and with
	// InvalidParent when the given parent carries a SHA-1 other than the one named, or its units differ.
	// The stream and the parent are consumed either way: on failure both are destroyed.
	static std::unique_ptr<ChdFile> Open(std::unique_ptr<ChdStream> stream, std::unique_ptr<ChdFile> parent,
		Error* error, ChdError* code = nullptr);

	const ChdHeader& GetHeader() const { return m_header; }
	ChdStream& GetStream() const { return *m_stream; }
	ChdFile* GetParent() const { return m_parent.get(); }

	// Decodes one hunk into the first hunk-size bytes of destination. Every decoded or stored
	// hunk is checked against its CRC; a codec or CRC failure reads "decompression error in
	// hunk N".
	bool ReadHunk(std::uint32_t hunk, std::span<std::uint8_t> destination, Error* error, ChdError* code = nullptr);

	// The index-th metadata entry (from 0) with the tag. Fails with MetadataNotFound when there
	// are fewer, and with InvalidMetadata when the chain leaves the file, repeats an entry or
	// runs past MaxMetadataEntries.
	bool FindMetadata(std::uint32_t tag, std::uint32_t index, ChdMetadata* metadata, Error* error,
		ChdError* code = nullptr) const;

private:
	ChdFile() = default;

	bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;
	// Reads bytes of the hunks from offset on, across hunk ends; a child reads its parent's
	// units through it. The range must lie inside the hunks.
	bool ReadBytes(std::uint64_t offset, std::span<std::uint8_t> destination, Error* error, ChdError* code);
	bool CheckParentReferences(Error* error, ChdError* code) const;

	ChdHeader m_header;
	std::uint64_t m_fileSize = 0;
	std::unique_ptr<ChdStream> m_stream;
	std::unique_ptr<ChdFile> m_parent;
	std::vector<ChdMapEntry> m_map;
	std::array<std::unique_ptr<ChdCodec>, ChdFormat::CodecSlots> m_codecs;
	// Compressed bytes of the hunk being decoded, and a whole hunk for reads that take part of one.
	std::vector<std::uint8_t> m_compressed;
	std::vector<std::uint8_t> m_scratch;
};
