#pragma once

#include "common/FileSystem.h"
#include "core/SIO/Memcard/MemcardTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The card files of the eight memory-card slots (unified index 0-7). A PS2 card file is the raw
// flash: 528-byte pages of 512 data and 16 spare bytes; a PS1 card is a plain 128 KiB image. A
// ".bin" or ".mc2" card holds 512-byte pages and is served from a work copy in the page layout
// (the path with "x" appended) while open. Accesses never reach past a card's end: the rest of a
// read is 0xFF, writes and erases stop at the end. Each open card file is locked against a second
// open, here or in another process.
class FileMemoryCardSet
{
public:
	static constexpr std::uint32_t ChecksumOffset = MemcardPageSize;

	FileMemoryCardSet();
	~FileMemoryCardSet();
	FileMemoryCardSet(const FileMemoryCardSet&) = delete;
	FileMemoryCardSet& operator=(const FileMemoryCardSet&) = delete;

	// Opens every enabled slot of type File in the current configuration, creating missing cards.
	void Open();
	// Stores the change checksums, closes every card and writes raw images back.
	void Close();

	bool IsPresent(std::uint32_t slot) const;
	bool IsPS1(std::uint32_t slot) const;
	void GetSizeInfo(std::uint32_t slot, MemcardSizeInfo& info) const;
	bool Read(std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length);
	// PS2 cards store the AND of old and new bytes (flash only clears bits).
	bool Write(std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length);
	bool EraseBlock(std::uint32_t slot, std::uint32_t offset);
	std::uint64_t GetChecksum(std::uint32_t slot);
	// The configured path of an open card; empty when closed.
	const std::string& FileName(std::uint32_t slot) const { return m_fileNames[slot]; }

	// Seconds on the clock that spaces the "saved to storage" notices; tests swap it.
	using NoticeClock = std::function<double()>;
	static void SetNoticeClock(NoticeClock clock);

private:
	bool OpenSlot(std::uint32_t slot, const std::string& path);
	void CloseSlot(std::uint32_t slot);

	std::array<FileSystem::OwnedStdioFile, 8> m_files;
	// The raw image behind a work copy, held open for its lock.
	std::array<FileSystem::OwnedStdioFile, 8> m_rawLocks;
	std::array<std::int64_t, 8> m_fileSizes;
	std::array<std::string, 8> m_fileNames;
	std::array<std::uint64_t, 8> m_changeChecksum{};
	std::array<bool, 8> m_isPS1{};
	std::vector<std::uint8_t> m_scratch;
};

extern FileMemoryCardSet g_FileMemoryCards;

// True when the stream starts with the PS2 superblock text or the PS1 "MC" header; the stream
// position is kept.
bool MemcardFileIsFormatted(std::FILE* fp);
// Whether the path names a raw image (".bin" or ".mc2", case-sensitive).
bool MemcardIsRawImagePath(std::string_view path);
