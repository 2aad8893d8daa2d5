/*
 * Reads and edits the file system of a PS2 memory card through a page device: bytes in memory or
 * the emulator's card API. McdImage keeps clusters of two pages in m_loaded, edits them there and
 * notes them in m_changed; Commit writes them back by whole blocks. Operations on files and
 * folders start with LoadGeometry, which also empties the cache, so edits left by a failed call
 * are dropped. Find and Entry resolve paths and directory slots by following FAT chains. Pointers
 * from Entry and Cluster lead into the cache and are dead after Reset or Commit.
 */
#include "McdImage.h"

#include "core/SIO/Memcard/MemcardApi.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace kvex::test
{
	namespace
	{
		constexpr std::string_view kFormatMark = "Sony PS2 Memory Card Format";
		constexpr std::uint32_t kClustersPerBlock = McdPagesPerBlock / 2;
		constexpr std::uint32_t kEntriesPerFatCluster = McdClusterData / 4;
		constexpr std::uint32_t kIndirectFatCluster = 8;
		constexpr std::uint32_t kFirstFatCluster = 9;
		// One indirect cluster holds 256 pointers to FAT clusters of 256 entries each, 256 * 256 =
		// 65536. LoadGeometry refuses more, which keeps the indirect index in FatEntry and
		// SetFatEntry inside its cluster.
		constexpr std::uint32_t kMaxDataClusters = 65536;

		constexpr std::uint32_t kFatInUse = 0x80000000u;
		// The chain end is compared after kFatInUse has been masked off: kFatLast, 0xFFFFFFFF,
		// becomes 0x7FFFFFFF. kFatFree has the same number but lacks the in-use bit, so the bit
		// must be tested first.
		constexpr std::uint32_t kFatChainEnd = 0x7FFFFFFFu;
		constexpr std::uint32_t kFatFree = 0x7FFFFFFFu;
		constexpr std::uint32_t kFatLast = 0xFFFFFFFFu;
		constexpr std::uint32_t kNoCluster = 0xFFFFFFFFu;

		constexpr std::uint32_t kModeExists = 0x8000;
		constexpr std::uint32_t kModeFolderBit = 0x0020;
		constexpr std::uint32_t kModeFolder = 0x8427;
		constexpr std::uint32_t kModeFile = 0x8497;
		constexpr std::uint32_t kModeRootParent = 0xA426;

		// Directory-entry fields.
		constexpr std::size_t kEntMode = 0x00, kEntLength = 0x04, kEntCreated = 0x08, kEntCluster = 0x10,
							  kEntPosition = 0x14, kEntModified = 0x18, kEntName = 0x40;
		constexpr std::size_t kNameBytes = 32;
		constexpr int kMaxDepth = 64;

		std::uint32_t Load32(const std::uint8_t* p)
		{
			// Little-endian, whatever the host. The top byte is widened to unsigned first, since
			// shifting it as an int could reach the sign bit.
			return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
		}
		void Store32(std::uint8_t* p, std::uint32_t v)
		{
			for (int i = 0; i < 4; i++)
				p[i] = static_cast<std::uint8_t>(v >> (8 * i));
		}
		void Store16(std::uint8_t* p, std::uint16_t v)
		{
			p[0] = static_cast<std::uint8_t>(v);
			p[1] = static_cast<std::uint8_t>(v >> 8);
		}

		bool EntryExists(const std::uint8_t* e)
		{
			const std::uint32_t mode = Load32(e + kEntMode);
			// An erased slot reads as all ones and so has the exists bit set too; it must not pass
			// for an entry.
			return (mode & kModeExists) && mode != 0xFFFFFFFFu;
		}
		std::string EntryName(const std::uint8_t* e)
		{
			const char* name = reinterpret_cast<const char*>(e + kEntName);
			// strnlen stops at the field's end, so a name that fills all 32 bytes without a
			// terminator is still read within bounds.
			return std::string(name, strnlen(name, kNameBytes));
		}

		// A fixed stamp (2026-01-02 03:04:05 UTC) so that images are reproducible.
		void StoreStamp(std::uint8_t* p)
		{
			const std::uint8_t stamp[8] = {0, 5, 4, 3, 2, 1, 0xEA, 0x07};
			std::memcpy(p, stamp, 8);
		}

		void FillEntry(std::uint8_t* e, std::uint32_t mode, std::uint32_t length, std::uint32_t cluster, std::string_view name)
		{
			// Clears the whole 512-byte slot first, so nothing of an earlier entry remains and the
			// name, cut to 31 bytes, is always followed by a zero.
			std::memset(e, 0, McdPageData);
			Store32(e + kEntMode, mode);
			Store32(e + kEntLength, length);
			StoreStamp(e + kEntCreated);
			Store32(e + kEntCluster, cluster);
			StoreStamp(e + kEntModified);
			std::memcpy(e + kEntName, name.data(), std::min(name.size(), kNameBytes - 1));
		}

		bool ValidName(std::string_view name)
		{
			return !name.empty() && name.size() < kNameBytes && name != "." && name != ".." &&
				   name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
		}

		// (parent path, last component).
		std::pair<std::string_view, std::string_view> SplitPath(std::string_view path)
		{
			const std::size_t slash = path.rfind('/');
			// "A/B/C" gives "A/B" and "C"; a name without a slash gives an empty parent, which
			// FolderCluster takes as the root. Both views point into the caller's path.
			if (slash == std::string_view::npos)
				return {std::string_view(), path};
			return {path.substr(0, slash), path.substr(slash + 1)};
		}

		// Makes the three check bytes of 128 data bytes: one of column parity and two of line
		// parity, stored inverted. If only q[5] is set, to 0x01, t is 0x87, so the column byte is
		// ~0x87 & 0x77 = 0x70, and the line bytes are 0x05 and 0x7A.
		void QuarterEcc(const std::uint8_t* q, std::uint8_t out[3])
		{
			// Bit b of a byte's column parity is the parity of the byte under masks[b].
			const std::uint8_t masks[8] = {0x55, 0x33, 0x0F, 0x00, 0xAA, 0xCC, 0xF0, 0xFF};
			std::uint8_t columns = 0, line0 = 0, line1 = 0;
			for (unsigned i = 0; i < 128; i++)
			{
				std::uint8_t t = 0;
				for (unsigned b = 0; b < 8; b++)
				{
					unsigned ones = 0;
					for (unsigned bit = 0; bit < 8; bit++)
						ones += (q[i] & masks[b]) >> bit & 1;
					t |= static_cast<std::uint8_t>((ones & 1) << b);
				}
				columns ^= t;
				// Bit 7 of t is the parity of the full byte, as masks[7] is 0xFF. Only bytes with
				// an odd number of ones add their index and its complement to the line parity.
				if (t & 0x80)
				{
					line0 ^= static_cast<std::uint8_t>(~i);
					line1 ^= static_cast<std::uint8_t>(i);
				}
			}
			out[0] = static_cast<std::uint8_t>(~columns & 0x77);
			out[1] = static_cast<std::uint8_t>(~line0 & 0x7F);
			out[2] = static_cast<std::uint8_t>(~line1 & 0x7F);
		}
	} // namespace

	std::array<std::uint8_t, 16> McdReferencePageEcc(std::span<const std::uint8_t, McdPageData> page)
	{
		std::array<std::uint8_t, 16> spare;
		// Four quarters of three bytes fill the first 12; the last 4 stay 0xFF.
		spare.fill(0xFF);
		for (unsigned k = 0; k < 4; k++)
			QuarterEcc(page.data() + k * 128, &spare[k * 3]);
		return spare;
	}

	// ---- McdByteImage ----

	McdByteImage::McdByteImage(Layout layout, std::uint32_t pages)
		: m_layout(layout)
		, m_bytes(static_cast<std::size_t>(pages) * (layout == Layout::Pages528 ? McdPageBytes : McdPageData), 0xFF)
	{
	}

	McdByteImage::McdByteImage(Layout layout, std::vector<std::uint8_t> bytes)
		: m_layout(layout)
		, m_bytes(std::move(bytes))
	{
	}

	std::uint32_t McdByteImage::PageStride() const
	{
		return m_layout == Layout::Pages528 ? McdPageBytes : McdPageData;
	}

	std::uint32_t McdByteImage::Pages() const
	{
		return static_cast<std::uint32_t>(m_bytes.size() / PageStride());
	}

	bool McdByteImage::ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out)
	{
		if (page >= Pages())
			return false;
		const std::uint8_t* src = m_bytes.data() + static_cast<std::size_t>(page) * PageStride();
		std::memcpy(out.data(), src, PageStride());
		// The raw layout stores no spare bytes, so they are computed on each read; callers get a
		// full 528-byte page from either layout.
		if (m_layout == Layout::Raw512)
		{
			const auto spare = McdReferencePageEcc(std::span<const std::uint8_t, McdPageData>(src, McdPageData));
			std::memcpy(out.data() + McdPageData, spare.data(), spare.size());
		}
		return true;
	}

	bool McdByteImage::WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in)
	{
		if (page >= Pages())
			return false;
		std::uint8_t* dst = m_bytes.data() + static_cast<std::size_t>(page) * PageStride();
		// Programming can only clear bits, as on flash: 0xF0 written with 0x3C leaves 0x30. New
		// contents therefore need an erase first, which sets the block to 0xFF. In the raw layout
		// the loop stops before the spare bytes, so those passed in are ignored.
		for (std::uint32_t i = 0; i < PageStride(); i++)
			dst[i] &= in[i];
		return true;
	}

	bool McdByteImage::EraseBlock(std::uint32_t block)
	{
		const std::size_t start = static_cast<std::size_t>(block) * McdPagesPerBlock * PageStride();
		if (start >= m_bytes.size())
			return false;
		// An image may end inside a block; the erase then stops at the image's end. A block that
		// starts past the end is refused above.
		const std::size_t end = std::min(m_bytes.size(), start + McdPagesPerBlock * PageStride());
		std::fill(m_bytes.begin() + start, m_bytes.begin() + end, 0xFF);
		return true;
	}

	// ---- McdCardApiDevice ----

	bool McdCardApiDevice::ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out)
	{
		// The card API is addressed in bytes with the spare areas counted in, so page 3 starts at
		// 3 * 528 = 1584.
		return MemcardRead(m_port, m_slot, out.data(), page * McdPageBytes, McdPageBytes);
	}

	bool McdCardApiDevice::WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in)
	{
		return MemcardSave(m_port, m_slot, in.data(), page * McdPageBytes, McdPageBytes);
	}

	bool McdCardApiDevice::EraseBlock(std::uint32_t block)
	{
		return MemcardEraseBlock(m_port, m_slot, block * McdPagesPerBlock * McdPageBytes);
	}

	// ---- McdImage: clusters and blocks ----

	void McdImage::Reset()
	{
		// Drops edits that were not committed. The mismatch set and the counters are not touched,
		// so they add up over several operations.
		m_loaded.clear();
		m_changed.clear();
		m_geo = {};
	}

	std::optional<std::array<std::uint8_t, McdClusterData>> McdImage::ReadCluster(std::uint32_t absolute)
	{
		// A cached copy wins over the device, so callers see edits made earlier in the same
		// operation.
		if (const auto it = m_loaded.find(absolute); it != m_loaded.end())
			return it->second;
		std::array<std::uint8_t, McdClusterData> data;
		for (std::uint32_t half = 0; half < 2; half++)
		{
			std::array<std::uint8_t, McdPageBytes> page;
			if (!m_device.ReadPage(absolute * 2 + half, page))
				return std::nullopt;
			const std::span<const std::uint8_t, McdPageData> bytes(page.data(), McdPageData);
			// An erased page is all 0xFF, spare included, while the check bytes computed for such
			// data are 0x77, 0x7F, 0x7F; without this exemption each blank page would count as a
			// mismatch.
			const bool erased = std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0xFF; });
			const auto spare = McdReferencePageEcc(bytes);
			if (!erased && !std::equal(spare.begin(), spare.end(), page.begin() + McdPageData))
				m_eccMismatches.insert(absolute * 2 + half);
			std::memcpy(data.data() + half * McdPageData, page.data(), McdPageData);
		}
		m_loaded.emplace(absolute, data);
		return data;
	}

	std::array<std::uint8_t, McdClusterData>* McdImage::Cluster(std::uint32_t absolute, bool change)
	{
		if (!ReadCluster(absolute))
			return nullptr;
		// Commit picks the blocks to write from m_changed alone, so a caller that writes through
		// the pointer must pass change, or the edit may never reach the device.
		if (change)
			m_changed.insert(absolute);
		return &m_loaded.find(absolute)->second;
	}

	bool McdImage::Commit()
	{
		// A set, so that several changed clusters in one block cost a single erase.
		std::set<std::uint32_t> blocks;
		for (const std::uint32_t cluster : m_changed)
			blocks.insert(cluster / kClustersPerBlock);
		bool ok = true;
		for (const std::uint32_t block : blocks)
		{
			// Gather the whole block first: the erase takes the pages that did not change too.
			std::array<std::array<std::uint8_t, McdClusterData>, kClustersPerBlock> contents;
			for (std::uint32_t c = 0; c < kClustersPerBlock && ok; c++)
			{
				// Comes from the cache where the cluster is loaded, so changed clusters arrive
				// with their edits. A read that fails here stops before this block is erased,
				// though earlier blocks are already rewritten.
				const auto data = ReadCluster(block * kClustersPerBlock + c);
				ok = data.has_value();
				if (ok)
					contents[c] = *data;
			}
			if (!ok)
				break;
			m_erases++;
			ok = m_device.EraseBlock(block);
			for (std::uint32_t p = 0; p < McdPagesPerBlock && ok; p++)
			{
				std::array<std::uint8_t, McdPageBytes> page;
				// Page p of the block is half p % 2 of cluster p / 2: page 5 is the second half of
				// cluster 2.
				std::memcpy(page.data(), contents[p / 2].data() + (p % 2) * McdPageData, McdPageData);
				const auto spare = McdReferencePageEcc(std::span<const std::uint8_t, McdPageData>(page.data(), McdPageData));
				std::memcpy(page.data() + McdPageData, spare.data(), spare.size());
				m_pageWrites++;
				ok = m_device.WritePage(block * McdPagesPerBlock + p, page);
			}
		}
		// Emptied on failure as well, so the next read shows what the device really holds.
		m_loaded.clear();
		m_changed.clear();
		return ok;
	}

	// ---- McdImage: file system records ----

	bool McdImage::LoadGeometry()
	{
		Reset();
		const auto super = ReadCluster(0);
		if (!super || std::memcmp(super->data(), kFormatMark.data(), kFormatMark.size()) != 0)
			return false;
		const std::uint8_t* s = super->data();
		m_geo.clusters = Load32(s + 0x30);
		// A superblock with a blank cluster count is taken as a card of 8192 clusters.
		if (m_geo.clusters == 0 || m_geo.clusters == 0xFFFFFFFFu)
			m_geo.clusters = 8192;
		m_geo.firstData = Load32(s + 0x34);
		m_geo.dataCount = Load32(s + 0x38);
		m_geo.rootCluster = Load32(s + 0x3C);
		m_geo.indirectFat = Load32(s + 0x50);
		// The order matters: firstData is known to be below clusters before the subtraction, which
		// could otherwise wrap around. The later lookups count on these limits.
		return m_geo.dataCount <= kMaxDataClusters && m_geo.firstData < m_geo.clusters &&
			   m_geo.dataCount <= m_geo.clusters - m_geo.firstData && m_geo.rootCluster < m_geo.dataCount &&
			   m_geo.indirectFat < m_geo.clusters;
	}

	// Looks up a data cluster, numbered from firstData, in two steps. Cluster 300 uses pointer 300
	// / 256 = 1 of the indirect cluster to find the FAT cluster, then entry 300 % 256 = 44 in it,
	// at byte 176. No value means an index out of range or a failed read.
	std::optional<std::uint32_t> McdImage::FatEntry(std::uint32_t data_cluster)
	{
		if (data_cluster >= m_geo.dataCount)
			return std::nullopt;
		const auto indirect = ReadCluster(m_geo.indirectFat);
		if (!indirect)
			return std::nullopt;
		const std::uint32_t fat_cluster = Load32(indirect->data() + 4 * (data_cluster / kEntriesPerFatCluster));
		if (fat_cluster >= m_geo.clusters)
			return std::nullopt;
		const auto fat = ReadCluster(fat_cluster);
		if (!fat)
			return std::nullopt;
		return Load32(fat->data() + 4 * (data_cluster % kEntriesPerFatCluster));
	}

	bool McdImage::SetFatEntry(std::uint32_t data_cluster, std::uint32_t value)
	{
		if (data_cluster >= m_geo.dataCount)
			return false;
		const auto indirect = ReadCluster(m_geo.indirectFat);
		if (!indirect)
			return false;
		const std::uint32_t fat_cluster = Load32(indirect->data() + 4 * (data_cluster / kEntriesPerFatCluster));
		// Only the FAT cluster is marked as changed; the indirect cluster is just read.
		auto* fat = fat_cluster < m_geo.clusters ? Cluster(fat_cluster, true) : nullptr;
		if (!fat)
			return false;
		Store32(fat->data() + 4 * (data_cluster % kEntriesPerFatCluster), value);
		return true;
	}

	std::optional<std::uint32_t> McdImage::AllocateCluster()
	{
		for (std::uint32_t c = 0; c < m_geo.dataCount; c++)
		{
			const auto entry = FatEntry(c);
			if (!entry)
				return std::nullopt;
			if (!(*entry & kFatInUse))
			{
				// Marked as the end of a chain at once, so the next call cannot hand out the same
				// cluster. The caller links it to a predecessor if there is one.
				if (!SetFatEntry(c, kFatLast))
					return std::nullopt;
				return c;
			}
		}
		return std::nullopt;
	}

	// Collects the data clusters from first to the chain's end. It gives nothing when a link
	// leaves the data area, reaches a free cluster or loops.
	std::optional<std::vector<std::uint32_t>> McdImage::Chain(std::uint32_t first)
	{
		std::vector<std::uint32_t> chain;
		std::uint32_t c = first;
		while (true)
		{
			// A chain cannot be longer than the number of data clusters, so a loop in the FAT ends
			// here instead of running forever.
			if (c >= m_geo.dataCount || chain.size() >= m_geo.dataCount)
				return std::nullopt;
			chain.push_back(c);
			const auto entry = FatEntry(c);
			if (!entry || !(*entry & kFatInUse))
				return std::nullopt;
			const std::uint32_t next = *entry & ~kFatInUse;
			if (next == kFatChainEnd)
				return chain;
			c = next;
		}
	}

	bool McdImage::FreeChain(std::uint32_t first)
	{
		// The whole chain is walked before the first entry is freed, because freeing overwrites
		// the links and a broken chain should free nothing.
		const auto chain = Chain(first);
		if (!chain)
			return false;
		for (const std::uint32_t c : *chain)
			if (!SetFatEntry(c, kFatFree))
				return false;
		return true;
	}

	// A directory is a chain of clusters with two 512-byte entries each: entry 5 is in cluster 5 /
	// 2 = 2 of the chain, in its second half. Gives null past the end of the chain. The cluster
	// numbers in the chain are relative, so firstData is added.
	std::uint8_t* McdImage::Entry(std::uint32_t dir, std::uint32_t index, bool change)
	{
		const auto chain = Chain(dir);
		if (!chain || index / 2 >= chain->size())
			return nullptr;
		auto* cluster = Cluster(m_geo.firstData + (*chain)[index / 2], change);
		return cluster ? cluster->data() + (index % 2) * McdPageData : nullptr;
	}

	std::uint32_t McdImage::EntryCount(std::uint32_t dir)
	{
		const std::uint8_t* self = Entry(dir, 0);
		if (!self)
			return 0;
		const std::uint32_t count = Load32(self + kEntLength);
		// The root is returned as it is, even with 0, since it has no parent entry to ask.
		if (count != 0 || dir == m_geo.rootCluster)
			return count;
		// A folder card leaves the "." length 0: the count is then the folder's entry in its
		// parent, which "." names by cluster and position (when that entry is this folder's).
		const std::uint8_t* in_parent = Entry(Load32(self + kEntCluster), Load32(self + kEntPosition));
		return in_parent && Load32(in_parent + kEntCluster) == dir ? Load32(in_parent + kEntLength) : 0;
	}

	// Takes one path component per round. For "A/B" the first round finds A in the root, and the
	// second descends into A's cluster and looks for B there. An empty path finds nothing, and a
	// slash at the end makes no difference.
	std::optional<McdImage::Located> McdImage::Find(std::string_view path)
	{
		std::uint32_t dir = m_geo.rootCluster;
		std::uint32_t parent_count = 0;
		std::optional<Located> found;
		while (!path.empty())
		{
			const std::size_t slash = path.find('/');
			const std::string_view name = path.substr(0, slash);
			path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
			if (found)
			{
				// Descend into the folder found in the previous step.
				const std::uint8_t* e = Entry(found->dirCluster, found->index);
				if (!e || !(Load32(e + kEntMode) & kModeFolderBit))
					return std::nullopt;
				dir = Load32(e + kEntCluster);
				parent_count = Load32(e + kEntLength);
			}
			found.reset();
			// The parent's entry may know a higher count than the folder itself, so the larger one
			// is used; it is 0 for the root.
			const std::uint32_t count = std::max(EntryCount(dir), parent_count);
			// Entries 0 and 1 are "." and "..", which are not searched.
			for (std::uint32_t i = 2; i < count; i++)
			{
				const std::uint8_t* e = Entry(dir, i);
				if (!e)
					return std::nullopt;
				if (EntryExists(e) && EntryName(e) == name)
				{
					found = Located{dir, i};
					break;
				}
			}
			if (!found)
				return std::nullopt;
		}
		return found;
	}

	std::optional<std::uint32_t> McdImage::FolderCluster(std::string_view path)
	{
		if (path.empty())
			return m_geo.rootCluster;
		const auto at = Find(path);
		if (!at)
			return std::nullopt;
		const std::uint8_t* e = Entry(at->dirCluster, at->index);
		if (!e || !(Load32(e + kEntMode) & kModeFolderBit))
			return std::nullopt;
		return Load32(e + kEntCluster);
	}

	// Gives the index of a slot the caller must fill. A deleted entry's slot is reused without
	// touching the count; otherwise the folder grows by one.
	std::optional<std::uint32_t> McdImage::NewEntry(std::uint32_t dir)
	{
		const std::uint32_t count = EntryCount(dir);
		// A sound folder counts at least "." and "..", so a smaller count means it could not be
		// read.
		if (count < 2)
			return std::nullopt;
		for (std::uint32_t i = 2; i < count; i++)
		{
			const std::uint8_t* e = Entry(dir, i);
			if (!e)
				return std::nullopt;
			if (!EntryExists(e))
				return i;
		}
		// With two entries per cluster, an even count means no slot is left: at count 2, entry 2
		// needs a new cluster, while at count 3, entry 3 takes the second half of the one already
		// there.
		if (count % 2 == 0)
		{
			// The chain is full: link one more cluster.
			const auto chain = Chain(dir);
			const auto added = chain ? AllocateCluster() : std::nullopt;
			if (!added || !SetFatEntry(chain->back(), *added | kFatInUse))
				return std::nullopt;
			auto* cluster = Cluster(m_geo.firstData + *added, true);
			if (!cluster)
				return std::nullopt;
			// Zeroes hold no exists bit, so the unused second slot does not read as an entry.
			cluster->fill(0);
		}
		// The count lives in the folder's "." entry and in the parent's entry for the folder.
		std::uint8_t* self = Entry(dir, 0, true);
		if (!self)
			return std::nullopt;
		Store32(self + kEntLength, count + 1);
		// The root is left out because its "." entry names no parent.
		if (dir != m_geo.rootCluster)
		{
			const std::uint32_t parent = Load32(self + kEntCluster);
			const std::uint32_t position = Load32(self + kEntPosition);
			if (std::uint8_t* in_parent = Entry(parent, position, true))
				Store32(in_parent + kEntLength, count + 1);
		}
		return count;
	}

	// ---- McdImage: operations ----

	void McdImage::Store(std::uint32_t absolute, const std::array<std::uint8_t, McdClusterData>& data)
	{
		// Replaces a cluster without reading the device, which suits Format, where the old
		// contents do not matter.
		m_loaded[absolute] = data;
		m_changed.insert(absolute);
	}

	// Lays down an empty file system: superblock, indirect FAT, FAT and a root with "." and "..".
	// The blocks are erased directly, so a failure from there on leaves the card without its old
	// contents, unlike the other operations, whose edits wait for Commit.
	bool McdImage::Format(std::uint32_t clusters)
	{
		if (clusters != 8192 && clusters != 16384)
			return false;
		Reset();
		for (std::uint32_t block = 0; block < clusters / kClustersPerBlock; block++)
		{
			m_erases++;
			if (!m_device.EraseBlock(block))
				return false;
		}
		// For 8192 clusters, first_data is 8192 / 256 + 9 = 41 and data_count is 8192 - 16 - 41 =
		// 8135, which needs 32 FAT clusters, 9 to 40. They end right before the data area; the
		// last 16 clusters stay outside it.
		const std::uint32_t first_data = clusters / kEntriesPerFatCluster + kFirstFatCluster;
		const std::uint32_t data_count = clusters - 16 - first_data;
		const std::uint32_t fat_clusters = (data_count + kEntriesPerFatCluster - 1) / kEntriesPerFatCluster;

		std::array<std::uint8_t, McdClusterData> super;
		super.fill(0xFF);
		std::fill(super.begin(), super.begin() + McdPageData, 0);
		std::memcpy(super.data(), kFormatMark.data(), kFormatMark.size());
		Store16(super.data() + 0x28, McdPageData);
		Store16(super.data() + 0x2A, 2);
		Store16(super.data() + 0x2C, McdPagesPerBlock);
		// LoadGeometry reads this field and those at 0x34, 0x38, 0x3C and 0x50 back, so the
		// offsets must agree in both places.
		Store32(super.data() + 0x30, clusters);
		Store32(super.data() + 0x34, first_data);
		Store32(super.data() + 0x38, data_count);
		Store32(super.data() + 0x3C, 0);
		Store32(super.data() + 0x40, clusters / kClustersPerBlock - 1);
		Store32(super.data() + 0x44, clusters / kClustersPerBlock - 2);
		Store32(super.data() + 0x50, kIndirectFatCluster);
		Store(0, super);

		std::array<std::uint8_t, McdClusterData> indirect;
		indirect.fill(0xFF);
		for (std::uint32_t j = 0; j < fat_clusters; j++)
			Store32(indirect.data() + 4 * j, kFirstFatCluster + j);
		Store(kIndirectFatCluster, indirect);
		for (std::uint32_t j = 0; j < fat_clusters; j++)
		{
			std::array<std::uint8_t, McdClusterData> fat;
			for (std::uint32_t k = 0; k < kEntriesPerFatCluster; k++)
			{
				const std::uint32_t c = j * kEntriesPerFatCluster + k;
				// Data cluster 0 is taken by the root. Entries past the last data cluster, 8135 to
				// 8191 on the small card, are marked as used because no cluster stands behind
				// them.
				Store32(fat.data() + 4 * k, c == 0 ? kFatLast : c < data_count ? kFatFree : kFatLast);
			}
			Store(kFirstFatCluster + j, fat);
		}
		std::array<std::uint8_t, McdClusterData> root;
		FillEntry(root.data(), kModeFolder, 2, 0, ".");
		FillEntry(root.data() + McdPageData, kModeRootParent, 0, 0, "..");
		Store(first_data, root);
		return Commit();
	}

	bool McdImage::MakeFolder(std::string_view path)
	{
		const auto [parent_path, name] = SplitPath(path);
		if (!ValidName(name) || !LoadGeometry())
			return false;
		const auto parent = FolderCluster(parent_path);
		// A file or folder that already has this name blocks the new one.
		if (!parent || Find(path))
			return false;
		const auto index = NewEntry(*parent);
		const auto cluster = index ? AllocateCluster() : std::nullopt;
		if (!cluster)
			return false;
		auto* own = Cluster(m_geo.firstData + *cluster, true);
		if (!own)
			return false;
		// The "." entry stores the parent's cluster and, below, this folder's index in it.
		// EntryCount and NewEntry use that pair to find the folder's entry in its parent.
		FillEntry(own->data(), kModeFolder, 2, *parent, ".");
		Store32(own->data() + kEntPosition, *index);
		FillEntry(own->data() + McdPageData, kModeFolder, 0, 0, "..");
		// Fetched only now, after NewEntry has made sure that the slot exists.
		std::uint8_t* e = Entry(*parent, *index, true);
		if (!e)
			return false;
		FillEntry(e, kModeFolder, 2, *cluster, name);
		return Commit();
	}

	// Creates a file or replaces one of the same name; a folder of that name is refused. The old
	// chain is freed and the new one built in the cache, so a failure before Commit, such as a
	// full card, leaves the old file on the device.
	bool McdImage::WriteFile(std::string_view path, std::span<const std::uint8_t> data)
	{
		const auto [parent_path, name] = SplitPath(path);
		if (!ValidName(name) || !LoadGeometry())
			return false;
		const auto parent = FolderCluster(parent_path);
		if (!parent)
			return false;
		std::uint32_t index;
		if (const auto existing = Find(path))
		{
			const std::uint8_t* e = Entry(existing->dirCluster, existing->index);
			if (!e || (Load32(e + kEntMode) & kModeFolderBit))
				return false;
			// An empty file has no chain to free. Freeing before the allocation below lets the new
			// contents reuse the old clusters.
			if (Load32(e + kEntCluster) != kNoCluster && !FreeChain(Load32(e + kEntCluster)))
				return false;
			index = existing->index;
		}
		else
		{
			const auto added = NewEntry(*parent);
			if (!added)
				return false;
			index = *added;
		}

		// Rounds up: 1025 bytes need 2 clusters, the second holding 1 byte and zeroes after it.
		// Empty data gives 0 clusters, and the entry then gets kNoCluster.
		const std::size_t count = (data.size() + McdClusterData - 1) / McdClusterData;
		std::vector<std::uint32_t> chain;
		for (std::size_t i = 0; i < count; i++)
		{
			const auto c = AllocateCluster();
			if (!c)
				return false;
			// Links the previous cluster to this one; the newest already carries the end mark from
			// AllocateCluster.
			if (!chain.empty() && !SetFatEntry(chain.back(), *c | kFatInUse))
				return false;
			chain.push_back(*c);
			auto* cluster = Cluster(m_geo.firstData + *c, true);
			if (!cluster)
				return false;
			cluster->fill(0);
			const std::size_t n = std::min<std::size_t>(McdClusterData, data.size() - i * McdClusterData);
			std::memcpy(cluster->data(), data.data() + i * McdClusterData, n);
		}
		std::uint8_t* e = Entry(*parent, index, true);
		if (!e)
			return false;
		FillEntry(e, kModeFile, static_cast<std::uint32_t>(data.size()), chain.empty() ? kNoCluster : chain.front(), name);
		return Commit();
	}

	bool McdImage::DeleteFile(std::string_view path)
	{
		if (!LoadGeometry())
			return false;
		const auto at = Find(path);
		if (!at)
			return false;
		std::uint8_t* e = Entry(at->dirCluster, at->index);
		if (!e)
			return false;
		const std::uint32_t mode = Load32(e + kEntMode);
		const std::uint32_t first = Load32(e + kEntCluster);
		if (mode & kModeFolderBit)
		{
			// Only an empty folder goes; its own clusters are freed with it.
			const std::uint32_t count = EntryCount(first);
			for (std::uint32_t i = 2; i < count; i++)
			{
				const std::uint8_t* child = Entry(first, i);
				// A slot that cannot be read stops the deletion too, since it might hold an entry.
				if (!child || EntryExists(child))
					return false;
			}
		}
		if (first != kNoCluster && !FreeChain(first))
			return false;
		e = Entry(at->dirCluster, at->index, true);
		if (!e)
			return false;
		// Only the exists bit goes; the name and the rest stay in the slot and the folder's count
		// does not shrink. NewEntry can take the slot again.
		Store32(e + kEntMode, mode & ~kModeExists);
		return Commit();
	}

	bool McdImage::Rename(std::string_view path, std::string_view new_name)
	{
		const auto [parent_path, name] = SplitPath(path);
		if (!ValidName(new_name) || !LoadGeometry())
			return false;
		const auto at = Find(path);
		// The new name stays in the same folder: "A/B" renamed to "C" is looked up as "A/C". An
		// entry that already has the name, even the renamed one itself, makes the call fail.
		const std::string target = parent_path.empty() ? std::string(new_name) : std::string(parent_path) + "/" + std::string(new_name);
		if (!at || Find(target))
			return false;
		std::uint8_t* e = Entry(at->dirCluster, at->index, true);
		if (!e)
			return false;
		std::memset(e + kEntName, 0, kNameBytes);
		// ValidName allows at most 31 bytes, so the field cleared above keeps a terminator.
		std::memcpy(e + kEntName, new_name.data(), new_name.size());
		StoreStamp(e + kEntModified);
		return Commit();
	}

	// ---- McdImage: reader ----

	bool McdImage::IsFormatted()
	{
		Reset();
		const auto super = ReadCluster(0);
		// Looks at the format mark only; the geometry is not checked.
		return super && std::memcmp(super->data(), kFormatMark.data(), kFormatMark.size()) == 0;
	}

	// Walks the tree depth first, with a folder listed before its contents and paths built from
	// the prefix. Deleted slots are skipped, while a slot that cannot be read makes the whole
	// listing fail.
	bool McdImage::ListFolder(std::uint32_t dir, const std::string& prefix, std::vector<McdEntry>& out, int depth,
		std::uint32_t parent_count)
	{
		// Bounds the recursion on a damaged card where a folder contains itself.
		if (depth > kMaxDepth)
			return false;
		const std::uint32_t count = std::max(EntryCount(dir), parent_count);
		for (std::uint32_t i = 2; i < count; i++)
		{
			const std::uint8_t* e = Entry(dir, i);
			if (!e)
				return false;
			if (!EntryExists(e))
				continue;
			McdEntry entry;
			entry.path = prefix + EntryName(e);
			entry.folder = (Load32(e + kEntMode) & kModeFolderBit) != 0;
			entry.size = entry.folder ? 0 : Load32(e + kEntLength);
			const std::uint32_t child = Load32(e + kEntCluster);
			out.push_back(entry);
			if (entry.folder && !ListFolder(child, entry.path + "/", out, depth + 1, Load32(e + kEntLength)))
				return false;
		}
		return true;
	}

	std::optional<std::vector<McdEntry>> McdImage::List()
	{
		if (!LoadGeometry())
			return std::nullopt;
		std::vector<McdEntry> out;
		if (!ListFolder(m_geo.rootCluster, "", out, 0))
			return std::nullopt;
		return out;
	}

	std::optional<std::vector<std::uint8_t>> McdImage::ReadFile(std::string_view path)
	{
		if (!LoadGeometry())
			return std::nullopt;
		const auto at = Find(path);
		const std::uint8_t* e = at ? Entry(at->dirCluster, at->index) : nullptr;
		if (!e || (Load32(e + kEntMode) & kModeFolderBit))
			return std::nullopt;
		const std::uint32_t size = Load32(e + kEntLength);
		const std::uint32_t first = Load32(e + kEntCluster);
		std::vector<std::uint8_t> data;
		// An empty file may have kNoCluster as its first cluster, which Chain would refuse, so the
		// chain is followed only when there are bytes to read.
		if (size > 0)
		{
			const auto chain = Chain(first);
			// A chain too short for the recorded size is an error, not a shorter file; the 64-bit
			// product cannot overflow.
			if (!chain || static_cast<std::uint64_t>(chain->size()) * McdClusterData < size)
				return std::nullopt;
			data.reserve(size);
			for (const std::uint32_t c : *chain)
			{
				const auto cluster = ReadCluster(m_geo.firstData + c);
				if (!cluster)
					return std::nullopt;
				// The last cluster gives only what is missing: for 1500 bytes, 1024 from the first
				// and 476 from the second.
				const std::size_t n = std::min<std::size_t>(McdClusterData, size - data.size());
				data.insert(data.end(), cluster->begin(), cluster->begin() + n);
				if (data.size() == size)
					break;
			}
		}
		return data;
	}
} // namespace kvex::test
