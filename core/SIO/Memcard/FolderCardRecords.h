#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

// The records of the card file system that a folder card keeps in memory: the superblock fields
// it reads, 512-byte directory entries, directory clusters and dates. All little-endian, as on
// the card (and on the host).

// Fixed geometry of a folder card, whatever its superblock says.
namespace FolderCardGeometry
{
	inline constexpr std::uint32_t PageData = 512;
	inline constexpr std::uint32_t PageRaw = 528;
	inline constexpr std::uint32_t ClusterData = 1024;
	inline constexpr std::uint32_t ClusterRaw = 1056;
	inline constexpr std::uint32_t BlockData = 8192;
	inline constexpr std::uint32_t BlockRaw = 8448;
	inline constexpr std::uint32_t PagesPerBlock = 16;
	inline constexpr std::uint32_t EntriesPerFatCluster = 256;
	inline constexpr std::uint32_t FatClusters = 256;
	// The FAT in memory holds one entry per data cluster of at most this many.
	inline constexpr std::uint32_t MaxDataClusters = EntriesPerFatCluster * FatClusters;
	inline constexpr std::uint32_t MaxCardClusters = 65536;
	inline constexpr std::uint32_t DefaultCardClusters = 8192;
} // namespace FolderCardGeometry

// Byte offsets of the superblock fields the image uses.
namespace CardSuperblockField
{
	inline constexpr std::uint32_t FormatMark = 0x16; // 'o' on a formatted card
	inline constexpr std::uint32_t PageLength = 0x28;
	inline constexpr std::uint32_t PagesPerCluster = 0x2A;
	inline constexpr std::uint32_t PagesPerBlock = 0x2C;
	inline constexpr std::uint32_t ClustersPerCard = 0x30;
	inline constexpr std::uint32_t FirstDataCluster = 0x34;
	inline constexpr std::uint32_t DataClusterCount = 0x38;
	inline constexpr std::uint32_t RootCluster = 0x3C;
	inline constexpr std::uint32_t BackupBlock1 = 0x40;
	inline constexpr std::uint32_t BackupBlock2 = 0x44;
	inline constexpr std::uint32_t IndirectFatCluster = 0x50;
} // namespace CardSuperblockField

// FAT entry values.
namespace CardFat
{
	inline constexpr std::uint32_t InUse = 0x80000000u;
	inline constexpr std::uint32_t NextMask = 0x7FFFFFFFu;
	inline constexpr std::uint32_t ChainEnd = 0x7FFFFFFFu;
	inline constexpr std::uint32_t Free = 0x7FFFFFFFu;
	inline constexpr std::uint32_t LastInChain = 0xFFFFFFFFu;
} // namespace CardFat

namespace CardMode
{
	inline constexpr std::uint32_t Exists = 0x8000;
	inline constexpr std::uint32_t Directory = 0x0020;
	inline constexpr std::uint32_t File = 0x0010;
	inline constexpr std::uint32_t Kind = Directory | File;
	inline constexpr std::uint32_t DefaultFolder = 0x8427;
	inline constexpr std::uint32_t DefaultFile = 0x8497;
	inline constexpr std::uint32_t RootParent = 0xA426;
} // namespace CardMode

// A date on the card, UTC: second, minute, hour, day 1-31, month 1-12, full year.
struct CardDateTime
{
	std::uint8_t unused;
	std::uint8_t second;
	std::uint8_t minute;
	std::uint8_t hour;
	std::uint8_t day;
	std::uint8_t month;
	std::uint16_t year;

	// Seconds since 1970 UTC are clamped to the years 1900 to 9999 first.
	static CardDateTime FromTime(std::int64_t seconds);
	// Month 0 reads as January and years below 1900 as 1900.
	std::int64_t ToTime() const;

	bool operator==(const CardDateTime&) const = default;
};
static_assert(sizeof(CardDateTime) == 8);

struct CardDirEntry
{
	std::uint32_t mode;
	std::uint32_t length; // bytes of a file; entries of a folder, "." and ".." included
	CardDateTime created;
	std::uint32_t cluster; // first data cluster; 0xFFFFFFFF for an empty file
	std::uint32_t position; // of a folder in its parent, kept in its "." entry
	CardDateTime modified;
	std::uint32_t attributes;
	std::uint8_t reserved1[28];
	char name[32];
	std::uint8_t reserved2[416];

	bool Exists() const { return (mode & CardMode::Exists) != 0 && mode != 0xFFFFFFFFu; }
	bool IsDirectory() const { return (mode & CardMode::Directory) != 0; }
	bool IsFile() const { return (mode & CardMode::File) != 0; }
	// The name up to its NUL, at most 32 bytes.
	std::string_view Name() const { return std::string_view(name, strnlen(name, sizeof(name))); }
	bool IsDotEntry() const { return Name() == "." || Name() == ".."; }
	// At most 31 bytes of the text and a NUL.
	void SetName(std::string_view text);
};
static_assert(sizeof(CardDirEntry) == 512);

// The bytes of a metadata record that make a usable entry (name included).
inline constexpr std::size_t CardDirEntryMinimumRecord = 96;

struct CardEntryCluster
{
	CardDirEntry entries[2];
};
static_assert(sizeof(CardEntryCluster) == 1024);
