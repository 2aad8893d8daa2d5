#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The project's own PS2 memory-card formatter, writer and reader, written from the records of the
// card file system (superblock, indirect FAT, FAT, 512-byte directory entries) and nothing else.
// Every change becomes what a console issues: block erases and whole 528-byte page writes (512
// data bytes, the page ECC from a bit-by-bit reference, four 0xFF), sent to a McdPageDevice: a byte
// image in either file layout, a card-API slot, or the serial protocol (SioDriver).
namespace kvex::test
{
	inline constexpr std::uint32_t McdPageData = 512;
	inline constexpr std::uint32_t McdPageBytes = 528;
	inline constexpr std::uint32_t McdPagesPerBlock = 16;
	inline constexpr std::uint32_t McdClusterData = 1024;

	// The 16 spare bytes of a page, computed bit by bit: for each 128-byte quarter the column
	// parities and the two line parities, then four 0xFF.
	std::array<std::uint8_t, 16> McdReferencePageEcc(std::span<const std::uint8_t, McdPageData> page);

	// Where the page operations go. Pages are numbered from the card's start; block b holds pages
	// 16b to 16b+15.
	class McdPageDevice
	{
	public:
		virtual ~McdPageDevice() = default;
		virtual bool ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out) = 0;
		virtual bool WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in) = 0;
		virtual bool EraseBlock(std::uint32_t block) = 0;
	};

	// A card held in memory, in the card-file layout (528-byte pages) or the raw 512-byte layout
	// (".bin", ".mc2"), whose spare areas are computed on read. Writes clear bits only, as flash
	// does; erases set a block to 0xFF.
	class McdByteImage final : public McdPageDevice
	{
	public:
		enum class Layout
		{
			Pages528,
			Raw512,
		};

		// An erased card of `pages` pages.
		McdByteImage(Layout layout, std::uint32_t pages);
		// A card from its file bytes.
		McdByteImage(Layout layout, std::vector<std::uint8_t> bytes);

		bool ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out) override;
		bool WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in) override;
		bool EraseBlock(std::uint32_t block) override;

		const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

	private:
		std::uint32_t PageStride() const;
		std::uint32_t Pages() const;

		Layout m_layout;
		std::vector<std::uint8_t> m_bytes;
	};

	// The card of an open memory-card slot, through MemcardRead, MemcardSave and MemcardEraseBlock.
	class McdCardApiDevice final : public McdPageDevice
	{
	public:
		McdCardApiDevice(std::uint32_t port, std::uint32_t slot) : m_port(port), m_slot(slot) {}

		bool ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out) override;
		bool WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in) override;
		bool EraseBlock(std::uint32_t block) override;

	private:
		std::uint32_t m_port;
		std::uint32_t m_slot;
	};

	// One file or folder of the tree; paths are relative to the root, "/"-separated.
	struct McdEntry
	{
		std::string path;
		bool folder = false;
		std::uint32_t size = 0;

		bool operator==(const McdEntry&) const = default;
	};

	class McdImage
	{
	public:
		explicit McdImage(McdPageDevice& device) : m_device(device) {}

		// Erases the whole card and writes an empty file system of 8,192 or 16,384 clusters.
		bool Format(std::uint32_t clusters);
		// Fails when the parent is missing or the name is taken.
		bool MakeFolder(std::string_view path);
		// Creates the file or replaces its contents.
		bool WriteFile(std::string_view path, std::span<const std::uint8_t> data);
		bool DeleteFile(std::string_view path);
		// Gives the file or folder a new name in the same folder; fails when that name is taken.
		bool Rename(std::string_view path, std::string_view new_name);

		// The reader.
		bool IsFormatted();
		// Every file and folder, depth first in directory order; nullopt when the card is not
		// formatted or its records are broken.
		std::optional<std::vector<McdEntry>> List();
		std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view path);
		// Pages read whose spare area did not match the reference ECC. A card file keeps its
		// change checksum in the first bytes of page 1 and writes it at close without an ECC, so
		// page 1 of a closed card file is expected here.
		const std::set<std::uint32_t>& EccMismatchPages() const { return m_eccMismatches; }
		// Block erases and page writes sent since construction.
		std::uint32_t Erases() const { return m_erases; }
		std::uint32_t PageWrites() const { return m_pageWrites; }

	private:
		struct Geometry
		{
			std::uint32_t clusters = 0;
			std::uint32_t firstData = 0;
			std::uint32_t dataCount = 0;
			std::uint32_t rootCluster = 0;
			std::uint32_t indirectFat = 0;
		};
		struct Located
		{
			std::uint32_t dirCluster = 0; // first data cluster of the folder holding the entry
			std::uint32_t index = 0;      // entry index inside that folder
		};

		// Cluster access through a cache of changed clusters, written back block by block.
		std::optional<std::array<std::uint8_t, McdClusterData>> ReadCluster(std::uint32_t absolute);
		// The cached cluster; `change` marks it for the write-back.
		std::array<std::uint8_t, McdClusterData>* Cluster(std::uint32_t absolute, bool change);
		void Store(std::uint32_t absolute, const std::array<std::uint8_t, McdClusterData>& data);
		bool Commit();

		bool LoadGeometry();
		std::optional<std::uint32_t> FatEntry(std::uint32_t data_cluster);
		bool SetFatEntry(std::uint32_t data_cluster, std::uint32_t value);
		std::optional<std::uint32_t> AllocateCluster();
		// The data clusters of a chain, bounded by the card's size.
		std::optional<std::vector<std::uint32_t>> Chain(std::uint32_t first);
		bool FreeChain(std::uint32_t first);
		// Entry `index` of the folder starting at data cluster `dir`; null past its chain.
		std::uint8_t* Entry(std::uint32_t dir, std::uint32_t index, bool change = false);
		std::uint32_t EntryCount(std::uint32_t dir);
		std::optional<Located> Find(std::string_view path);
		// The first data cluster of the folder `path` names ("" is the root).
		std::optional<std::uint32_t> FolderCluster(std::string_view path);
		// A free entry of the folder, appending one (and a cluster) when none is free.
		std::optional<std::uint32_t> NewEntry(std::uint32_t dir);
		// A folder's entry count is its "." entry's length or, where that is 0 (as a folder card
		// leaves it), the length of the folder's entry in its parent, as the walk found it.
		bool ListFolder(std::uint32_t dir, const std::string& prefix, std::vector<McdEntry>& out, int depth,
			std::uint32_t parent_count = 0);
		void Reset();

		McdPageDevice& m_device;
		Geometry m_geo;
		// Clusters read or changed by the running operation (node-based: entry pointers stay valid).
		std::map<std::uint32_t, std::array<std::uint8_t, McdClusterData>> m_loaded;
		std::set<std::uint32_t> m_changed;
		std::set<std::uint32_t> m_eccMismatches;
		std::uint32_t m_erases = 0;
		std::uint32_t m_pageWrites = 0;
	};
} // namespace kvex::test
