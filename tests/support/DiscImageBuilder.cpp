/*
 * Assembles an ISO 9660 disc in memory for tests and writes it out in the sector layouts image
 * files use. The Add calls grow a tree of nodes; Build then gives directories and files their
 * sectors first and writes the directory records afterwards, since a record holds the position of
 * something that may lie further on. The image stores just the sectors that were touched, plus an
 * index from path to extent and record position. The patch methods find their bytes through that
 * index, and Bytes and Write both take their blocks from StoredBlock. Failed lookups and writes
 * are reported as test failures and the call still returns.
 */
#include "DiscImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t kSystemAreaSectors = 16;
		constexpr std::size_t kRecordHeaderBytes = 33;
		constexpr std::size_t kRootRecordAt = 156;
		constexpr std::size_t kVolumeSpaceSizeAt = 80;
		constexpr std::uint8_t kDirectoryFlag = 0x02;
		constexpr std::uint32_t kRawSectorBytes = 2352;
		constexpr std::uint32_t kSubchannelBytes = 96;

		// ISO 9660 stores many numbers twice, little-endian and then big-endian: 0x1234 becomes 34
		// 12 12 34. A reader may use either half, so both have to agree.
		void PutBoth16(std::uint8_t* at, std::uint16_t value)
		{
			at[0] = static_cast<std::uint8_t>(value);
			at[1] = static_cast<std::uint8_t>(value >> 8);
			at[2] = static_cast<std::uint8_t>(value >> 8);
			at[3] = static_cast<std::uint8_t>(value);
		}

		void PutBoth32(std::uint8_t* at, std::uint32_t value)
		{
			for (int i = 0; i < 4; i++)
			{
				at[i] = static_cast<std::uint8_t>(value >> (8 * i));
				at[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
			}
		}

		void PutText(std::uint8_t* at, std::size_t width, std::string_view text)
		{
			std::memset(at, ' ', width);
			std::memcpy(at, text.data(), std::min(width, text.size()));
		}

		// A record is 33 bytes plus the name, padded to an even size: a 7-byte name gives 40, a
		// 4-byte name 33 + 4 + 1 = 38. The layout pass and WriteRecord share this, so the space
		// set aside matches what is written.
		std::size_t RecordBytes(std::size_t nameLength)
		{
			return kRecordHeaderBytes + nameLength + (nameLength % 2 == 0 ? 1 : 0);
		}

		void WriteRecord(std::uint8_t* at, std::string_view name, std::uint32_t extent, std::uint32_t length, bool directory)
		{
			const std::size_t size = RecordBytes(name.size());
			std::memset(at, 0, size);
			// The size is a single byte, so a name can have at most 221 bytes: 33 + 221 = 254,
			// while 222 would need 256.
			at[0] = static_cast<std::uint8_t>(size);
			PutBoth32(at + 2, extent);
			PutBoth32(at + 10, length);
			// 2024-06-01 12:00:00 UTC.
			const std::uint8_t date[7] = {124, 6, 1, 12, 0, 0, 0};
			std::memcpy(at + 18, date, sizeof(date));
			at[25] = directory ? kDirectoryFlag : 0;
			PutBoth16(at + 28, 1);
			at[32] = static_cast<std::uint8_t>(name.size());
			std::memcpy(at + 33, name.data(), name.size());
		}

		// Each full ten adds 6, which moves it into the upper hex digit: 59 + 6 * 5 = 89 = 0x59.
		// This holds for 0 to 99.
		std::uint8_t ToBcd(std::uint32_t value)
		{
			return static_cast<std::uint8_t>(value + 6 * (value / 10));
		}

		std::uint32_t SectorsFor(std::uint64_t bytes)
		{
			return static_cast<std::uint32_t>((bytes + DiscImage::SectorBytes - 1) / DiscImage::SectorBytes);
		}
	} // namespace

	// The same size and seed give the same bytes again, so a test can compare without keeping a
	// copy.
	std::vector<std::uint8_t> DiscFilePattern(std::size_t size, std::uint32_t seed)
	{
		std::vector<std::uint8_t> data(size);
		std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
		for (std::size_t i = 0; i < size; i++)
		{
			state = state * 1664525u + 1013904223u;
			data[i] = static_cast<std::uint8_t>((state >> 24) ^ (i / DiscImage::SectorBytes));
		}
		return data;
	}

	void WriteDiscTree(const std::string& folder, const std::map<std::string, std::vector<std::uint8_t>>& files)
	{
		for (const auto& [path, data] : files)
		{
			const std::filesystem::path target = std::filesystem::path(folder) / path;
			std::filesystem::create_directories(target.parent_path());
			std::ofstream out(target, std::ios::binary | std::ios::trunc);
			out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
			if (!out)
				ADD_FAILURE() << "cannot write " << target;
		}
	}

	// Can also cut the disc short: sectors at or past the count stay in the map, but Bytes and
	// Write leave them out. A later Sector call past the end raises the count again.
	void DiscImage::SetSectorCount(std::uint32_t count)
	{
		m_sectorCount = count;
	}

	// Asking for a sector counts as writing it: it is stored from then on and the disc grows to
	// hold it. The span stays valid when more sectors are added, because map nodes do not move.
	std::span<std::uint8_t> DiscImage::Sector(std::uint32_t lsn)
	{
		auto [it, made] = m_sectors.try_emplace(lsn);
		if (made)
			it->second.fill(0);
		m_sectorCount = std::max(m_sectorCount, lsn + 1);
		return it->second;
	}

	// Reading creates nothing: sectors that were not written share one block of zeros.
	std::span<const std::uint8_t> DiscImage::SectorData(std::uint32_t lsn) const
	{
		static const std::array<std::uint8_t, SectorBytes> kZero = {};
		const auto it = m_sectors.find(lsn);
		return it == m_sectors.end() ? std::span<const std::uint8_t>(kZero) : std::span<const std::uint8_t>(it->second);
	}

	const DiscImage::Entry& DiscImage::Find(std::string_view path) const
	{
		const auto it = m_entries.find(std::string(path));
		if (it == m_entries.end())
		{
			ADD_FAILURE() << "no such path on the built disc: " << path;
			static const Entry kNone;
			return kNone;
		}
		return it->second;
	}

	// Uses the placement from Build, not the directory record, so patching a record's length or
	// extent does not change which bytes are returned. For 3000 bytes it collects two sectors and
	// cuts the 4096 bytes back.
	std::vector<std::uint8_t> DiscImage::FileBytes(std::string_view path) const
	{
		const Entry& entry = Find(path);
		std::vector<std::uint8_t> data;
		for (std::uint32_t i = 0; i < SectorsFor(entry.length); i++)
		{
			const auto sector = SectorData(entry.extent + i);
			data.insert(data.end(), sector.begin(), sector.end());
		}
		data.resize(entry.length);
		return data;
	}

	std::uint8_t* DiscImage::RecordOf(std::string_view path)
	{
		const Entry& entry = Find(path);
		return Sector(entry.recordSector).data() + entry.recordOffset;
	}

	// The records behind it stay where they are, so a reader that steps by this length lands
	// somewhere else.
	void DiscImage::SetRecordLength(std::string_view path, std::uint8_t length)
	{
		RecordOf(path)[0] = length;
	}

	// Changes the record in the parent directory, or the one in the primary volume descriptor for
	// the root. A directory's own "." record and the index from Build keep the old length.
	void DiscImage::SetRecordDataLength(std::string_view path, std::uint32_t length)
	{
		PutBoth32(RecordOf(path) + 10, length);
	}

	void DiscImage::SetRecordExtent(std::string_view path, std::uint32_t extent)
	{
		PutBoth32(RecordOf(path) + 2, extent);
	}

	void DiscImage::SetVolumeSpaceSize(std::uint32_t sectors)
	{
		PutBoth32(Sector(m_pvdSector).data() + kVolumeSpaceSizeAt, sectors);
	}

	std::vector<std::uint8_t> DiscImage::StoredBlock(std::uint32_t lsn, const DiscLayout& layout) const
	{
		const auto user = SectorData(lsn);
		if (layout.blockSize == SectorBytes)
			return std::vector<std::uint8_t>(user.begin(), user.end());

		// The full raw sector with its sub-channel is built first and the layout's window is cut
		// out at the end. The bytes after the user data, where a pressed disc has checksums, stay
		// zero.
		std::vector<std::uint8_t> raw(kRawSectorBytes + kSubchannelBytes, 0);
		// Sync pattern, then the BCD address (with the 150-sector lead-in) and the mode.
		std::memset(raw.data() + 1, 0xFF, 10);
		// Minutes, seconds and frames at 75 frames a second: sector 16 is frame 166, which is
		// 00:02:16.
		const std::uint32_t address = lsn + 150;
		raw[12] = ToBcd(address / 4500);
		raw[13] = ToBcd(address / 75 % 60);
		raw[14] = ToBcd(address % 75);
		if (layout.mode1)
		{
			raw[15] = 1;
			std::memcpy(raw.data() + 16, user.data(), user.size());
		}
		else
		{
			raw[15] = 2;
			// Form-1 data sub-header, twice.
			raw[18] = 0x08;
			raw[22] = 0x08;
			std::memcpy(raw.data() + 24, user.data(), user.size());
		}
		// blockOffset + blockSize must not exceed 2448. The 2336 layout starts at raw byte 16, so
		// its user data begins 8 bytes into the block.
		return std::vector<std::uint8_t>(raw.begin() + layout.blockOffset, raw.begin() + layout.blockOffset + layout.blockSize);
	}

	std::vector<std::uint8_t> DiscImage::Bytes(const DiscLayout& layout) const
	{
		std::vector<std::uint8_t> bytes(layout.byteOffset, 0);
		bytes.reserve(layout.byteOffset + std::size_t{m_sectorCount} * layout.blockSize);
		for (std::uint32_t lsn = 0; lsn < m_sectorCount; lsn++)
		{
			const std::vector<std::uint8_t> block = StoredBlock(lsn, layout);
			bytes.insert(bytes.end(), block.begin(), block.end());
		}
		return bytes;
	}

	void DiscImage::Write(const std::string& path, const DiscLayout& layout) const
	{
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
		{
			ADD_FAILURE() << "cannot create " << path;
			return;
		}
		// The written sectors go to their places; a raw layout writes every sector up to the last
		// written one, so that each carries its header. The rest grows sparsely.
		const std::uint32_t last = m_sectors.empty() ? 0 : m_sectors.rbegin()->first + 1;
		// With 2048-byte blocks nothing is dense and just the stored sectors are written. In a raw
		// layout, a disc of 1000 sectors whose last stored one is 40 gets blocks 0 to 40, and the
		// rest is left as a hole.
		const std::uint32_t dense = layout.blockSize == SectorBytes ? 0 : std::min(last, m_sectorCount);
		bool ok = true;
		auto put = [&](std::uint32_t lsn) {
			const std::vector<std::uint8_t> block = StoredBlock(lsn, layout);
			// Widened before multiplying: sector 2097152 of a 2048-byte layout already lies 4 GB
			// into the file.
			const off_t at = static_cast<off_t>(layout.byteOffset) + static_cast<off_t>(lsn) * layout.blockSize;
			ok = ok && ::pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
		};
		for (std::uint32_t lsn = 0; lsn < dense; lsn++)
			put(lsn);
		for (const auto& [lsn, data] : m_sectors)
		{
			if (lsn >= dense && lsn < m_sectorCount)
				put(lsn);
		}
		const off_t size = static_cast<off_t>(layout.byteOffset) + static_cast<off_t>(m_sectorCount) * layout.blockSize;
		ok = ok && ::ftruncate(fd, size) == 0;
		// close comes first in the expression so that the descriptor is released after a failed
		// write too.
		ok = ::close(fd) == 0 && ok;
		if (!ok)
			ADD_FAILURE() << "cannot write the disc image " << path;
	}

	// Walks the path and makes missing directories on the way: "A/B/C.BIN" returns the node of A/B
	// and sets leaf to "C.BIN"; a path without a slash returns the root. An empty component would
	// become a directory with an empty name, so paths have no leading or doubled slash.
	DiscImageBuilder::Node& DiscImageBuilder::DirectoryFor(const std::string& path, std::string* leaf)
	{
		Node* node = &m_root;
		std::size_t start = 0;
		for (;;)
		{
			const std::size_t slash = path.find('/', start);
			if (slash == std::string::npos)
			{
				*leaf = path.substr(start);
				return *node;
			}
			const std::string name = path.substr(start, slash - start);
			Node& child = node->children[name];
			child.name = name;
			child.directory = true;
			node = &child;
			start = slash + 1;
		}
	}

	// Adding the same path again replaces the data.
	DiscImageBuilder& DiscImageBuilder::AddFile(std::string path, std::vector<std::uint8_t> data)
	{
		std::string leaf;
		Node& parent = DirectoryFor(path, &leaf);
		Node& file = parent.children[leaf];
		file.name = leaf;
		file.directory = false;
		file.data = std::move(data);
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::AddFile(std::string path, std::string_view text)
	{
		return AddFile(std::move(path), std::vector<std::uint8_t>(text.begin(), text.end()));
	}

	DiscImageBuilder& DiscImageBuilder::AddDirectory(std::string path)
	{
		std::string leaf;
		Node& parent = DirectoryFor(path, &leaf);
		Node& directory = parent.children[leaf];
		directory.name = leaf;
		directory.directory = true;
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::BootRecord(bool enabled)
	{
		m_bootRecord = enabled;
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::RootSectors(std::uint32_t sectors)
	{
		m_rootSectors = std::max<std::uint32_t>(sectors, 1);
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::CrossSectorRecords(bool enabled)
	{
		m_crossSectorRecords = enabled;
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::SectorCount(std::uint32_t sectors)
	{
		m_sectorCount = sectors;
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::SecondLayerAt(std::uint32_t sector)
	{
		// 0 means no second layer. The sector has to lie behind the placed files, because Build
		// writes a descriptor over its start.
		m_secondLayer = sector;
		return *this;
	}

	DiscImageBuilder& DiscImageBuilder::VolumeId(std::string id)
	{
		m_volumeId = std::move(id);
		return *this;
	}

	DiscImage DiscImageBuilder::Build() const
	{
		struct Placed
		{
			const Node* node;
			std::string path;
			std::string parentPath;
			std::uint32_t extent = 0;
			std::uint32_t length = 0;
		};

		// A directory's record positions: records move to the next sector when they would cross
		// its end, unless crossing is asked for.
		auto layoutRecords = [this](const Node& directory, std::vector<std::size_t>* positions) {
			// Runs once without positions to size a directory and once with them to write it, so
			// both passes get the same offsets.
			std::size_t at = 0;
			auto place = [&](std::size_t size) {
				// A 46-byte record at offset 2030 would end at 2076, so it moves to 2048.
				if (!m_crossSectorRecords && at % DiscImage::SectorBytes + size > DiscImage::SectorBytes)
					at = (at / DiscImage::SectorBytes + 1) * DiscImage::SectorBytes;
				if (positions)
					positions->push_back(at);
				at += size;
			};
			place(RecordBytes(1));
			place(RecordBytes(1));
			// Children follow in map order, which the writing loop below relies on. Files get two
			// more bytes for ";1".
			for (const auto& [name, child] : directory.children)
				place(RecordBytes(child.directory ? name.size() : name.size() + 2));
			return at;
		};

		DiscImage image;
		image.m_pvdSector = kSystemAreaSectors + (m_bootRecord ? 1 : 0);
		// The descriptor and the terminator take two sectors, so the root directory starts at 18,
		// or at 19 with a boot record.
		std::uint32_t next = image.m_pvdSector + 2;

		// Directories breadth first, then the files in the same order.
		std::vector<Placed> directories;
		std::vector<Placed> files;
		directories.push_back({&m_root, "", "", 0, 0});
		// Children are appended while the loop runs, which gives the breadth-first order. An index
		// stays usable when the vector moves its elements; an iterator would not.
		for (std::size_t i = 0; i < directories.size(); i++)
		{
			// Copies: the list grows below.
			const Node* node = directories[i].node;
			const std::string path = directories[i].path;
			const std::uint32_t sectors = std::max(SectorsFor(layoutRecords(*node, nullptr)), i == 0 ? m_rootSectors : 1u);
			directories[i].extent = next;
			directories[i].length = sectors * DiscImage::SectorBytes;
			next += sectors;
			const std::string prefix = path.empty() ? "" : path + "/";
			for (const auto& [name, child] : node->children)
			{
				if (child.directory)
					directories.push_back({&child, prefix + name, path});
				else
					files.push_back({&child, prefix + name, path});
			}
		}
		for (Placed& file : files)
		{
			// An empty file takes no sectors, so the file after it gets the same extent.
			file.extent = next;
			file.length = static_cast<std::uint32_t>(file.node->data.size());
			next += SectorsFor(file.length);
			for (std::uint32_t i = 0; i < SectorsFor(file.length); i++)
			{
				const std::size_t from = std::size_t{i} * DiscImage::SectorBytes;
				// 3000 bytes are copied as 2048 and 952, and the rest of the last sector stays
				// zero.
				const std::size_t size = std::min<std::size_t>(DiscImage::SectorBytes, file.length - from);
				std::memcpy(image.Sector(file.extent + i).data(), file.node->data.data() + from, size);
			}
		}

		// Holds pointers into the two vectors, so neither may grow from here on.
		std::map<std::string, const Placed*> byPath;
		for (const Placed& placed : directories)
			byPath[placed.path] = &placed;
		for (const Placed& placed : files)
			byPath[placed.path] = &placed;

		for (const Placed& directory : directories)
		{
			image.m_entries[directory.path] = {directory.extent, directory.length, true, 0, 0};
		}
		for (const Placed& file : files)
			image.m_entries[file.path] = {file.extent, file.length, false, 0, 0};

		// Directory contents, written as one run of bytes over the directory's sectors.
		for (const Placed& directory : directories)
		{
			std::vector<std::size_t> positions;
			layoutRecords(*directory.node, &positions);
			// Gaps behind the records stay zero; a zero length byte tells a reader to go on at the
			// next sector.
			std::vector<std::uint8_t> bytes(directory.length, 0);
			// The root's parent path is its own path, so its parent record points back to itself,
			// as ISO 9660 asks.
			const Placed& parent = *byPath[directory.parentPath];
			WriteRecord(bytes.data() + positions[0], std::string_view("\0", 1), directory.extent, directory.length, true);
			WriteRecord(bytes.data() + positions[1], std::string_view("\1", 1), parent.extent, parent.length, true);
			std::size_t index = 2;
			const std::string prefix = directory.path.empty() ? "" : directory.path + "/";
			for (const auto& [name, child] : directory.node->children)
			{
				const Placed& placed = *byPath[prefix + name];
				const std::string recordName = child.directory ? name : name + ";1";
				const std::size_t at = positions[index++];
				WriteRecord(bytes.data() + at, recordName, placed.extent, placed.length, child.directory);
				DiscImage::Entry& entry = image.m_entries[prefix + name];
				// An offset of 2100 is byte 52 of the directory's second sector.
				entry.recordSector = directory.extent + static_cast<std::uint32_t>(at / DiscImage::SectorBytes);
				entry.recordOffset = static_cast<std::uint32_t>(at % DiscImage::SectorBytes);
			}
			for (std::uint32_t i = 0; i < directory.length / DiscImage::SectorBytes; i++)
				std::memcpy(image.Sector(directory.extent + i).data(), bytes.data() + std::size_t{i} * DiscImage::SectorBytes,
					DiscImage::SectorBytes);
		}

		const std::uint32_t total = std::max({next, m_sectorCount, m_secondLayer ? m_secondLayer + 1 : 0u});
		image.m_sectorCount = total;

		// Both descriptors name the same root directory and differ in the volume space size. No
		// path table is written and its fields stay zero, so a reader has to walk the directory
		// records.
		auto writeDescriptor = [&](std::uint32_t lsn, std::uint32_t volumeSpace) {
			std::uint8_t* pvd = image.Sector(lsn).data();
			pvd[0] = 1;
			std::memcpy(pvd + 1, "CD001", 5);
			pvd[6] = 1;
			PutText(pvd + 8, 32, "PLAYSTATION");
			PutText(pvd + 40, 32, m_volumeId);
			PutBoth32(pvd + kVolumeSpaceSizeAt, volumeSpace);
			PutBoth16(pvd + 120, 1);
			PutBoth16(pvd + 124, 1);
			PutBoth16(pvd + 128, DiscImage::SectorBytes);
			WriteRecord(pvd + kRootRecordAt, std::string_view("\0", 1), directories[0].extent, directories[0].length, true);
			PutText(pvd + 190, 623, "");
			pvd[881] = 1;
		};
		if (m_bootRecord)
		{
			std::uint8_t* boot = image.Sector(kSystemAreaSectors).data();
			boot[0] = 0;
			std::memcpy(boot + 1, "CD001", 5);
			boot[6] = 1;
			// The boot system identifier the El Torito standard fixes.
			PutText(boot + 7, 32, "EL TORITO " "SPECIF" "ICATION");
		}
		// With a second layer at 1000 and 1500 sectors in all, the first descriptor says 1000 and
		// the second 500.
		writeDescriptor(image.m_pvdSector, m_secondLayer ? m_secondLayer : total);
		std::uint8_t* terminator = image.Sector(image.m_pvdSector + 1).data();
		terminator[0] = 0xFF;
		std::memcpy(terminator + 1, "CD001", 5);
		terminator[6] = 1;
		if (m_secondLayer)
			writeDescriptor(m_secondLayer, total - m_secondLayer);
		// Lets the patch methods reach the root's record, which lies in the descriptor and not in
		// a directory.
		image.m_entries[""].recordSector = image.m_pvdSector;
		image.m_entries[""].recordOffset = kRootRecordAt;
		image.m_sectorCount = total;
		return image;
	}
} // namespace kvex::test
