#pragma once

#include <cstdint>
#include <string>

// Where a memory-card slot's card lives. Not stored in the settings: derived when cards open.
enum class MemcardSlotType : std::int32_t
{
	None = 0,
	File = 1,
	Folder = 2,
};

// A card file's layout, told by its size.
enum class MemcardFileKind : std::int32_t
{
	Unknown = 0,
	PS2_8MB = 1,
	PS2_16MB = 2,
	PS2_32MB = 3,
	PS2_64MB = 4,
	PS1 = 5,
};

struct MemcardSizeInfo
{
	std::uint16_t sectorSize = 0;
	std::uint16_t eraseBlockSize = 0;
	std::uint32_t sectorCount = 0;
	std::uint8_t xorChecksum = 0;
};

// One card as the settings pages list it.
struct MemcardCardInfo
{
	std::string name;
	std::string path;
	std::int64_t modified = 0;
	MemcardSlotType slotType = MemcardSlotType::None;
	MemcardFileKind fileKind = MemcardFileKind::Unknown;
	std::uint32_t size = 0;
	bool formatted = false;
};

// Flash geometry of a PS2 card file: 512 data bytes and 16 spare bytes a page, 16 pages a block.
inline constexpr std::uint32_t MemcardPageDataSize = 512;
inline constexpr std::uint32_t MemcardPageSpareSize = 16;
inline constexpr std::uint32_t MemcardPageSize = MemcardPageDataSize + MemcardPageSpareSize;
inline constexpr std::uint32_t MemcardPagesPerBlock = 16;
inline constexpr std::uint32_t MemcardEraseBlockSize = MemcardPageSize * MemcardPagesPerBlock;
inline constexpr std::int64_t MemcardPS1Size = 0x20000;
inline constexpr std::int64_t MemcardPS2_8MBSize = 0x840000;

// The kind of a card file of this size (raw 512-byte layout or 528-byte pages); Unknown otherwise.
MemcardFileKind MemcardFileKindFromSize(std::int64_t size);
