/*
 * Answers raw page reads and writes of the card from memory and host files. A read takes a page
 * from the write cache, else from the system regions or directory clusters in memory, else from
 * the host file behind its cluster, else as erased 0xFF. A write only changes the cache; FlushPage
 * later moves the page to wherever the address then leads. Both directions find that place through
 * the superblock, FAT and directory entries held in the image, so pages carrying those must be
 * flushed before the file data that is located through them.
 */
#include "core/SIO/Memcard/FolderMemoryCard.h"

#include "core/SIO/Memcard/PageEcc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using namespace FolderCardGeometry;


namespace
{
	std::uint64_t NowSeconds()
	{
		return static_cast<std::uint64_t>(std::time(nullptr));
	}
} // namespace

FolderMemoryCard::FolderMemoryCard() : m_image(std::make_unique<Image>())
{
	// All ones is erased flash. The page length then reads 0xFFFF, so the superblock counts as
	// unusable until a real one arrives, and the card size falls back to DefaultCardClusters.
	std::memset(m_image.get(), 0xFF, sizeof(Image));
}

FolderMemoryCard::~FolderMemoryCard() = default;

void FolderMemoryCard::ResetImage()
{
	std::memset(m_image.get(), 0xFF, sizeof(Image));
	m_pageCache.clear();
	m_oldPageData.clear();
	m_entryClusters.clear();
	// Streams are closed before the cluster references are cleared, because ReOpen is handed
	// pointers to records inside m_clusterRefs.
	m_openFiles.CloseAll();
	m_clusterRefs.clear();
	m_timeLastWritten = 0;
	m_enabled = false;
	m_framesUntilFlush = 0;
	m_filteringEnabled = false;
	m_filter.clear();
}

// The offset is not checked: it must leave four bytes inside the 8192-byte superblock, as the
// CardSuperblockField constants do.
std::uint32_t FolderMemoryCard::SuperblockWord(std::uint32_t offset) const
{
	std::uint32_t value;
	std::memcpy(&value, m_image->superblock.data() + offset, sizeof(value));
	return value;
}

std::uint16_t FolderMemoryCard::SuperblockHalf(std::uint32_t offset) const
{
	std::uint16_t value;
	std::memcpy(&value, m_image->superblock.data() + offset, sizeof(value));
	return value;
}

// Returns the first field that fails, and the order matters: first > clusters is tested before
// clusters - first is computed, so the subtraction cannot wrap. The root check also rejects a
// count of zero. A card of 8192 clusters with first 41 and count 8135 passes, since 8135 is at
// most 8151.
std::string_view FolderMemoryCard::SuperblockProblem() const
{
	namespace F = CardSuperblockField;
	if (SuperblockHalf(F::PageLength) != PageData)
		return "page length";
	if (SuperblockHalf(F::PagesPerCluster) != ClusterData / PageData)
		return "pages per cluster";
	if (SuperblockHalf(F::PagesPerBlock) != PagesPerBlock)
		return "pages per erase block";
	const std::uint32_t clusters = GetSizeInClusters();
	if (clusters > MaxCardClusters)
		return "clusters per card";
	const std::uint32_t first = SuperblockWord(F::FirstDataCluster);
	const std::uint32_t count = SuperblockWord(F::DataClusterCount);
	if (SuperblockWord(F::IndirectFatCluster) >= first)
		return "indirect-FAT cluster";
	if (first > clusters || count > MaxDataClusters || count > clusters - first)
		return "data cluster count";
	if (SuperblockWord(F::RootCluster) >= count)
		return "root directory cluster";
	return {};
}

bool FolderMemoryCard::IsFormatted() const
{
	return m_image->superblock[CardSuperblockField::FormatMark] == 'o' && SuperblockProblem().empty();
}

std::uint32_t FolderMemoryCard::GetSizeInClusters() const
{
	const std::uint32_t clusters = SuperblockWord(CardSuperblockField::ClustersPerCard);
	// Zero and all ones both mean that no size has been written yet.
	return (clusters == 0 || clusters == 0xFFFFFFFFu) ? DefaultCardClusters : clusters;
}

// For 8192 clusters the first data cluster is 8192 / 256 + 9 = 41, the count is 8192 - 16 - 41 =
// 8135, and the backup blocks are 1023 and 1022. The 16 clusters held back are those two blocks of
// 8 clusters each. GetSizeInClusters keeps the old size until the pages are flushed.
void FolderMemoryCard::SetSizeInClusters(std::uint32_t clusters)
{
	namespace F = CardSuperblockField;
	std::array<std::uint8_t, BlockData> copy = m_image->superblock;
	const auto put = [&copy](std::uint32_t offset, std::uint32_t value) { std::memcpy(copy.data() + offset, &value, 4); };
	const std::uint32_t first = clusters / 256 + 9;
	put(F::ClustersPerCard, clusters);
	put(F::FirstDataCluster, first);
	put(F::DataClusterCount, clusters - 16 - first);
	put(F::BackupBlock1, clusters / 8 - 1);
	put(F::BackupBlock2, clusters / 8 - 2);
	// The source advances by 512 data bytes and the card address by 528, which skips each page's
	// spare area.
	for (std::uint32_t i = 0; i < PagesPerBlock; i++)
		Write(copy.data() + i * PageData, i * PageRaw, PageData);
}

std::uint32_t FolderMemoryCard::PagesOnCard() const
{
	std::uint32_t clusters = std::min(GetSizeInClusters(), MaxCardClusters);
	// A superblock on its way to the image (a format, a new size) may describe a larger card.
	if (const auto it = m_pageCache.find(0); it != m_pageCache.end())
	{
		std::uint32_t cached;
		std::memcpy(&cached, it->second.data() + CardSuperblockField::ClustersPerCard, sizeof(cached));
		if (cached != 0 && cached != 0xFFFFFFFFu)
			clusters = std::max(clusters, std::min(cached, MaxCardClusters));
	}
	return 2 * clusters;
}

std::uint32_t FolderMemoryCard::UsableDataClusters() const
{
	const std::int64_t count = std::min<std::uint32_t>(SuperblockWord(CardSuperblockField::DataClusterCount), MaxDataClusters);
	// A count of 8135 gives 8135 - 135 - 1 = 7999. A count below 1000 gives -1, hence the signed
	// arithmetic and the floor at zero.
	return static_cast<std::uint32_t>(std::max<std::int64_t>(0, count - count % 1000 - 1));
}

std::uint32_t FolderMemoryCard::Fat(std::uint32_t data_cluster) const
{
	if (data_cluster >= MaxDataClusters)
		return CardFat::Free;
	return m_image->fat[data_cluster / EntriesPerFatCluster][data_cluster % EntriesPerFatCluster];
}

void FolderMemoryCard::SetFat(std::uint32_t data_cluster, std::uint32_t value)
{
	if (data_cluster < MaxDataClusters)
		m_image->fat[data_cluster / EntriesPerFatCluster][data_cluster % EntriesPerFatCluster] = value;
}

// The low bit of index picks one of the cluster's two entries, so an index counted along a whole
// directory works too. The reference survives the adding of other clusters, as std::map does not
// move its elements.
CardDirEntry& FolderMemoryCard::EntryAt(std::uint32_t data_cluster, std::uint32_t index)
{
	// Missing clusters start zero-filled (value-initialised).
	return m_entryClusters[data_cluster].entries[index & 1];
}

// Returns the memory behind an address, or null when it belongs to file data or to nothing. The
// address must lie in the 512 data bytes of its page, and the pointer is good only up to the end
// of them. For address 528 (page 1) the cluster is 0 and in_cluster is 512.
std::uint8_t* FolderMemoryCard::SystemBlockPointer(std::uint32_t addr)
{
	namespace F = CardSuperblockField;
	const std::uint32_t page = addr / PageRaw;
	const std::uint32_t offset = addr % PageRaw;
	const std::uint32_t cluster = addr / ClusterRaw;
	const std::uint32_t block = addr / BlockRaw;
	const std::uint32_t in_cluster = (page & 1) * PageData + offset;

	// Without a usable superblock only the superblock itself is mapped.
	if (!SuperblockProblem().empty())
		return addr < BlockRaw ? m_image->superblock.data() + page * PageData + offset : nullptr;

	const std::uint32_t first = SuperblockWord(F::FirstDataCluster);
	const std::uint32_t count = SuperblockWord(F::DataClusterCount);
	if (cluster >= first && cluster - first < count)
	{
		const std::uint32_t data_cluster = cluster - first;
		// A free cluster has no backing; ReadFromHostFile refuses it as well, so it reads as
		// erased.
		if (!(Fat(data_cluster) & CardFat::InUse))
			return nullptr;
		const std::uint32_t root = SuperblockWord(F::RootCluster);
		const auto root_it = m_entryClusters.find(root);
		// The length of the root's first entry is the number of entries in the root directory.
		// With the root not loaded the count is 0, and the search follows only the root's own FAT
		// chain.
		const std::uint32_t root_count = root_it != m_entryClusters.end() ? root_it->second.entries[0].length : 0;
		CardEntryCluster* found = DirectoryClusterPointer(root, data_cluster, root_count);
		return found ? reinterpret_cast<std::uint8_t*>(found) + in_cluster : nullptr;
	}

	if (addr < BlockRaw)
		return m_image->superblock.data() + page * PageData + offset;
	if (block == SuperblockWord(F::BackupBlock1))
		return m_image->backup1.data() + (page & 15) * PageData + offset;
	if (block == SuperblockWord(F::BackupBlock2))
		return m_image->backup2.data() + (page & 15) * PageData + offset;
	if (cluster == SuperblockWord(F::IndirectFatCluster))
		return reinterpret_cast<std::uint8_t*>(m_image->indirectFat.data()) + in_cluster;
	// The indirect FAT lists card clusters, not data clusters, so the comparison uses the absolute
	// number. An erased slot of 0xFFFFFFFF never matches, as no 32-bit address reaches that
	// cluster.
	for (std::uint32_t j = 0; j < FatClusters; j++)
	{
		if (m_image->indirectFat[j] == cluster)
			return reinterpret_cast<std::uint8_t*>(m_image->fat[j].data()) + in_cluster;
	}
	return nullptr;
}

// Tells directory clusters from file clusters: null means that no directory chain reaches the
// wanted one, and callers then try the host file. The count is the number of directory entries
// left from the current cluster on.
CardEntryCluster* FolderMemoryCard::DirectoryClusterPointer(std::uint32_t current, std::uint32_t wanted, std::uint32_t count)
{
	// Depth first as the directory tree nests: a folder's next cluster before its entries. Kept
	// on an explicit stack, and each cluster entered once, so neither a deep tree nor a chain
	// that loops can exhaust anything.
	struct Pending
	{
		std::uint32_t cluster;
		std::uint32_t count;
	};
	std::vector<Pending> stack{{current, count}};
	std::vector<bool> visited(MaxDataClusters);
	while (!stack.empty())
	{
		const Pending item = stack.back();
		stack.pop_back();
		// The lookup creates a missing cluster zero-filled, so a directory cluster that so far
		// exists only in the FAT can take its first page.
		if (item.cluster == wanted)
			return &m_entryClusters[item.cluster];
		if (item.cluster >= MaxDataClusters || visited[item.cluster])
			continue;
		visited[item.cluster] = true;

		const auto it = m_entryClusters.find(item.cluster);
		if (item.count != 0 && it != m_entryClusters.end())
		{
			// Pushed in reverse, so that entry 0 is popped before entry 1. The chain's next
			// cluster is pushed after both and comes off first.
			for (std::uint32_t i = std::min<std::uint32_t>(item.count, 2); i-- > 0;)
			{
				const CardDirEntry& entry = it->second.entries[i];
				if (entry.Exists() && entry.IsDirectory() && !entry.IsDotEntry())
					stack.push_back({entry.cluster, entry.length});
			}
		}
		// Without the in-use bit, LastInChain (0xFFFFFFFF) becomes 0x7FFFFFFF, which equals
		// ChainEnd. A free entry has the same value, so it ends the walk too.
		const std::uint32_t next = Fat(item.cluster) & CardFat::NextMask;
		if (next != CardFat::ChainEnd)
			stack.push_back({next, item.count >= 2 ? item.count - 2 : 0});
	}
	return nullptr;
}

// True when at least one byte came from the file; the rest of the range is then filled with 0xFF.
// On false the caller must fill the buffer itself, since the early exits leave it untouched.
bool FolderMemoryCard::ReadFromHostFile(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length)
{
	namespace F = CardSuperblockField;
	if (!SuperblockProblem().empty())
		return false;
	const std::uint32_t cluster = addr / ClusterRaw;
	const std::uint32_t first = SuperblockWord(F::FirstDataCluster);
	if (cluster < first || cluster - first >= SuperblockWord(F::DataClusterCount))
		return false;
	const std::uint32_t data_cluster = cluster - first;
	if (!(Fat(data_cluster) & CardFat::InUse))
		return false;
	// A folder's own reference carries no file data.
	const auto it = m_clusterRefs.find(data_cluster);
	if (it == m_clusterRefs.end() || it->second.position == CardEntryRef::FolderPosition)
		return false;
	// The reference's position counts clusters within the file. Byte 16 of the second page at
	// position 3 is file offset 512 + 16 + 3 * 1024 = 3600.
	const std::int64_t offset = ((addr / PageRaw) & 1) * PageData + addr % PageRaw +
								static_cast<std::int64_t>(it->second.position) * ClusterData;

	std::FILE* stream = m_openFiles.ReOpen(m_folderName, &it->second, false);
	if (!stream)
		return false;
	std::size_t got = 0;
	if (FileSystem::TellLarge(stream) == offset || FileSystem::SeekLarge(stream, offset, SEEK_SET) == 0)
		got = std::fread(dest, 1, length, stream);
	std::memset(dest + got, 0xFF, length - got);
	return got > 0;
}

bool FolderMemoryCard::WriteToHostFile(const std::uint8_t* src, std::uint32_t addr, std::uint32_t length)
{
	namespace F = CardSuperblockField;
	if (!SuperblockProblem().empty())
		return false;
	const std::uint32_t cluster = addr / ClusterRaw;
	const std::uint32_t first = SuperblockWord(F::FirstDataCluster);
	if (cluster < first || cluster - first >= SuperblockWord(F::DataClusterCount))
		return false;
	const std::uint32_t data_cluster = cluster - first;
	if (!(Fat(data_cluster) & CardFat::InUse))
		return false;
	// A folder's own reference carries no file data.
	const auto it = m_clusterRefs.find(data_cluster);
	if (it == m_clusterRefs.end() || it->second.position == CardEntryRef::FolderPosition)
		return false;
	const std::int64_t offset = ((addr / PageRaw) & 1) * PageData + addr % PageRaw +
								static_cast<std::int64_t>(it->second.position) * ClusterData;

	std::FILE* stream = m_openFiles.ReOpen(m_folderName, &it->second, true);
	if (!stream)
	{
		// The console was told the write worked: the flush reports the loss.
		m_flushLost = true;
		return false;
	}
	const std::int64_t entry_length = it->second.entry->length;
	// The range is cut to the length in the directory entry, so the unused tail of a last page
	// does not lengthen the host file. With a length of 1500, a page at offset 1024 writes 476
	// bytes and one at 2048 writes none. A grown file therefore needs its new length in the entry
	// before its data is flushed.
	const std::int64_t start = std::min(entry_length, offset);
	const std::int64_t end = std::min(entry_length, start + static_cast<std::int64_t>(length));
	const std::int64_t size = std::clamp<std::int64_t>(FileSystem::StreamLength(stream), 0, 0xFFFFFFFFLL);
	if (size < start)
	{
		// A short host file is padded as erased flash up to the written range.
		if (FileSystem::SeekLarge(stream, size, SEEK_SET) != 0)
			return true;
		const std::vector<std::uint8_t> pad(64 * 1024, 0xFF);
		for (std::int64_t left = start - size; left > 0;)
		{
			const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, pad.size()));
			if (std::fwrite(pad.data(), 1, n, stream) != n)
				return true;
			left -= static_cast<std::int64_t>(n);
		}
	}
	// After padding the stream already stands at start, and the seek is skipped.
	if (FileSystem::TellLarge(stream) != start && FileSystem::SeekLarge(stream, start, SEEK_SET) != 0)
		return true;
	std::fwrite(src, 1, static_cast<std::size_t>(end - start), stream);
	return true;
}

// The range must stay inside one page's data bytes. The cache is asked first because it holds
// writes that the image and host files do not have yet.
void FolderMemoryCard::ReadPageData(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length)
{
	const std::uint32_t offset = addr % PageRaw;
	if (const auto it = m_pageCache.find(addr / PageRaw); it != m_pageCache.end())
		std::memcpy(dest, it->second.data() + offset, length);
	else if (const std::uint8_t* src = SystemBlockPointer(addr))
		std::memcpy(dest, src, length);
	else if (!ReadFromHostFile(dest, addr, length))
		std::memset(dest, 0xFF, length);
}

// Works page by page: 40 bytes from address 500 become 12 data bytes and 16 ECC bytes of page 0,
// then 12 data bytes of page 1. The 64-bit cursor makes a range that reaches 4 GiB stop there
// instead of wrapping to page 0.
int FolderMemoryCard::Read(std::uint8_t* dest, std::uint32_t addr, std::uint32_t length)
{
	std::uint64_t at = addr;
	const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(addr) + length, 0x100000000ULL);
	while (at < end)
	{
		const std::uint32_t a = static_cast<std::uint32_t>(at);
		const std::uint32_t offset = a % PageRaw;
		const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, PageRaw - offset));
		if (offset < PageData)
			ReadPageData(dest, a, std::min(n, PageData - offset));
		if (offset + n > PageData)
		{
			// The spare area: the ECC of the page's data as it reads now; a read of the whole page
			// has just read that data.
			std::array<std::uint8_t, PageData> data;
			if (offset == 0)
				std::memcpy(data.data(), dest, PageData);
			else
				ReadPageData(data.data(), a - offset, PageData);
			const std::array<std::uint8_t, 16> ecc = MemcardPageEcc(data);
			const std::uint32_t from = std::max(offset, PageData);
			// A read may begin inside the spare area: 4 bytes from page offset 520 copy ECC bytes
			// 8 to 11 to the start of dest.
			std::memcpy(dest + (from - offset), ecc.data() + (from - PageData), offset + n - from);
		}
		dest += n;
		at += n;
	}
	m_framesUntilFlush = 2;
	return 1;
}

// Spare bytes in the source are stepped over and not stored, as Read computes the ECC from the
// data. New data replaces the old bytes outright, without the bitwise AND of real flash.
int FolderMemoryCard::Write(const std::uint8_t* src, std::uint32_t addr, std::uint32_t length)
{
	std::uint64_t at = addr;
	const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(addr) + length, 0x100000000ULL);
	while (at < end)
	{
		const std::uint32_t a = static_cast<std::uint32_t>(at);
		const std::uint32_t offset = a % PageRaw;
		const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, PageRaw - offset));
		// A page past the card's end exists nowhere: caching it would keep what a guest writes
		// there without bound, and no flush ever writes it.
		if (offset < PageData && a / PageRaw < PagesOnCard())
		{
			const std::uint32_t page = a / PageRaw;
			auto it = m_pageCache.find(page);
			if (it == m_pageCache.end())
			{
				std::array<std::uint8_t, PageData> current;
				const std::uint32_t page_addr = page * PageRaw;
				// The first write to a page loads all of its current data, so a partial write
				// keeps the other bytes when the whole page is flushed.
				if (const std::uint8_t* mapped = SystemBlockPointer(page_addr))
					std::memcpy(current.data(), mapped, PageData);
				else if (!ReadFromHostFile(current.data(), page_addr, PageData))
					current.fill(0xFF);
				// Keeps the page as it was before its first cached write. It overwrites because
				// FlushPage leaves the old copy behind, and a later round of writes needs a fresh
				// one.
				m_oldPageData.insert_or_assign(page, current);
				it = m_pageCache.emplace(page, current).first;
			}
			std::memcpy(it->second.data() + offset, src, std::min(PageData - offset, n));
		}
		src += n;
		at += n;
	}
	m_timeLastWritten = NowSeconds();
	m_framesUntilFlush = 2;
	return 1;
}

// Any address in the block will do: 9000 lies in block 1, which starts at 8448. The erase is 16
// ordinary cached page writes, so nothing in the image or host files changes before a flush.
int FolderMemoryCard::EraseBlock(std::uint32_t addr)
{
	const std::uint64_t start = static_cast<std::uint64_t>(addr / BlockRaw) * BlockRaw;
	std::array<std::uint8_t, PageData> erased;
	erased.fill(0xFF);
	for (std::uint32_t i = 0; i < PagesPerBlock; i++)
	{
		const std::uint64_t page_addr = start + static_cast<std::uint64_t>(i) * PageRaw;
		if (page_addr <= 0xFFFFFFFFULL)
			Write(erased.data(), static_cast<std::uint32_t>(page_addr), PageData);
	}
	return 1;
}

// The target is looked up now, not when the page was written, so it depends on the superblock, FAT
// and directory pages flushed so far.
bool FolderMemoryCard::FlushPage(std::uint32_t page)
{
	const auto it = m_pageCache.find(page);
	if (it == m_pageCache.end())
		return false;
	const std::uint64_t page_addr = static_cast<std::uint64_t>(page) * PageRaw;
	if (page_addr <= 0xFFFFFFFFULL)
	{
		const std::uint32_t a = static_cast<std::uint32_t>(page_addr);
		if (std::uint8_t* mapped = SystemBlockPointer(a))
			std::memcpy(mapped, it->second.data(), PageData);
		else
			WriteToHostFile(it->second.data(), a, PageData);
	}
	// The page leaves the cache whether or not a place took it. Data for a cluster that the
	// image's FAT still shows as free is dropped, so the FAT page has to go first.
	m_pageCache.erase(page);
	return true;
}

bool FolderMemoryCard::FlushBlock(std::uint32_t block)
{
	bool any = false;
	for (std::uint32_t i = 0; i < PagesPerBlock; i++)
	{
		const std::uint64_t page = static_cast<std::uint64_t>(block) * PagesPerBlock + i;
		// The |= does not short-circuit, so the remaining pages are flushed after a first hit as
		// well.
		if (page <= 0xFFFFFFFFULL)
			any |= FlushPage(static_cast<std::uint32_t>(page));
	}
	return any;
}
