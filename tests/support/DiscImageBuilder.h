#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// How an image file stores its 2048-byte sectors: bytes per block, bytes before block 0, and
	// where the stored block begins inside a raw 2352-byte sector. Raw forms are mode-2 form-1
	// sectors (sync, BCD address, mode 2, sub-header, user data at raw byte 24) unless mode1 is
	// set (mode 1, user data at raw byte 16); 2448-byte blocks add 96 bytes of zero sub-channel.
	struct DiscLayout
	{
		const char* name;
		std::uint32_t blockSize;
		std::uint32_t byteOffset;
		std::uint32_t blockOffset;
		bool mode1 = false;
	};

	inline constexpr std::uint32_t kLeadInBytes = 307200;
	inline constexpr DiscLayout kLayout2048{"2048", 2048, 0, 24};
	inline constexpr DiscLayout kLayout2336{"2336", 2336, 0, 16};
	inline constexpr DiscLayout kLayout2352{"2352", 2352, 0, 0};
	inline constexpr DiscLayout kLayout2448{"2448", 2448, 0, 0};
	inline constexpr DiscLayout kLayout2048LeadIn{"2048_lead_in", 2048, kLeadInBytes, 24};
	inline constexpr DiscLayout kLayout2352LeadIn{"2352_lead_in", 2352, kLeadInBytes, 0};
	inline constexpr DiscLayout kLayout2448LeadIn{"2448_lead_in", 2448, kLeadInBytes, 0};
	inline constexpr DiscLayout kLayoutMode1Raw{"mode1_2352", 2352, 0, 0, true};
	// Every layout the image probe recognises, in the probe's order.
	inline constexpr DiscLayout kProbeLayouts[] = {kLayout2048, kLayout2336, kLayout2352, kLayout2448,
		kLayout2048LeadIn, kLayout2352LeadIn, kLayout2448LeadIn};

	// A built ISO 9660 disc as 2048-byte logical sectors: where everything was placed, patches for
	// hostile forms, and writers of every layout. Sectors past the last written one are zero and
	// take no memory; files grow sparsely to the disc's size.
	class DiscImage
	{
	public:
		static constexpr std::uint32_t SectorBytes = 2048;

		// Where a path was placed: its extent and length, and where its directory record lies
		// (the root's is in the primary volume descriptor).
		struct Entry
		{
			std::uint32_t extent = 0;
			std::uint32_t length = 0;
			bool directory = false;
			std::uint32_t recordSector = 0;
			std::uint32_t recordOffset = 0;
		};

		std::uint32_t SectorCount() const { return m_sectorCount; }
		void SetSectorCount(std::uint32_t count);
		std::uint32_t PvdSector() const { return m_pvdSector; }

		// A logical sector, made when it did not exist.
		std::span<std::uint8_t> Sector(std::uint32_t lsn);
		std::span<const std::uint8_t> SectorData(std::uint32_t lsn) const;

		// "" is the root; components are joined with '/', names as given (no ";1").
		const Entry& Find(std::string_view path) const;
		const std::map<std::string, Entry>& Entries() const { return m_entries; }
		// A file's bytes read back from its extent.
		std::vector<std::uint8_t> FileBytes(std::string_view path) const;

		// Hostile forms, written into the path's directory record.
		void SetRecordLength(std::string_view path, std::uint8_t length);
		void SetRecordDataLength(std::string_view path, std::uint32_t length);
		void SetRecordExtent(std::string_view path, std::uint32_t extent);
		// The volume space size of the primary volume descriptor.
		void SetVolumeSpaceSize(std::uint32_t sectors);

		// The stored block of one sector in a layout.
		std::vector<std::uint8_t> StoredBlock(std::uint32_t lsn, const DiscLayout& layout) const;
		// The whole image file in memory (for small discs).
		std::vector<std::uint8_t> Bytes(const DiscLayout& layout) const;
		// Writes the image file; fails the current test when it cannot.
		void Write(const std::string& path, const DiscLayout& layout) const;

	private:
		friend class DiscImageBuilder;

		std::uint8_t* RecordOf(std::string_view path);

		std::uint32_t m_sectorCount = 0;
		std::uint32_t m_pvdSector = 16;
		std::map<std::uint32_t, std::array<std::uint8_t, SectorBytes>> m_sectors;
		std::map<std::string, Entry> m_entries;
	};

	// Writes an ISO 9660 file system: system area, a primary volume descriptor at sector 16 (or
	// behind a boot record), the terminator, then the directories and the files. File names get
	// ";1", directories none.
	class DiscImageBuilder
	{
	public:
		// Parent directories are made as needed.
		DiscImageBuilder& AddFile(std::string path, std::vector<std::uint8_t> data);
		DiscImageBuilder& AddFile(std::string path, std::string_view text);
		DiscImageBuilder& AddDirectory(std::string path);
		// A boot record at sector 16 moves the primary volume descriptor to 17.
		DiscImageBuilder& BootRecord(bool enabled);
		// The root directory spans at least this many sectors (its data length decides whether
		// the probe calls the image a CD: one sector; or a DVD: more).
		DiscImageBuilder& RootSectors(std::uint32_t sectors);
		// Directory records follow each other across sector ends instead of moving to the next
		// sector when they do not fit.
		DiscImageBuilder& CrossSectorRecords(bool enabled);
		// The disc has at least this many sectors.
		DiscImageBuilder& SectorCount(std::uint32_t sectors);
		// A second primary volume descriptor at this sector (a dual-layer disc's layer 1, whose
		// start is the first one's volume space size); the disc grows past it.
		DiscImageBuilder& SecondLayerAt(std::uint32_t sector);
		DiscImageBuilder& VolumeId(std::string id);

		DiscImage Build() const;

	private:
		struct Node
		{
			std::string name;
			bool directory = false;
			std::vector<std::uint8_t> data;
			std::map<std::string, Node> children;
		};
		Node& DirectoryFor(const std::string& path, std::string* leaf);

		Node m_root{"", true, {}, {}};
		bool m_bootRecord = false;
		std::uint32_t m_rootSectors = 1;
		bool m_crossSectorRecords = false;
		std::uint32_t m_sectorCount = 0;
		std::uint32_t m_secondLayer = 0;
		std::string m_volumeId = "KVEX_TEST";
	};

	// Writes the files of a tree into a host folder, for other ISO 9660 writers to image.
	void WriteDiscTree(const std::string& folder, const std::map<std::string, std::vector<std::uint8_t>>& files);

	// The bytes of a file of the given size: a pattern that differs per file and per sector.
	std::vector<std::uint8_t> DiscFilePattern(std::size_t size, std::uint32_t seed);
} // namespace kvex::test
