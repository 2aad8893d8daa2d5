#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// The physical disc source's sector cache: 4096 entries of one 16-sector block each (147 MiB),
// a block being the 16 sectors from a multiple of 16. A CD block holds raw 2352-byte sectors, a
// DVD block 2048-byte sectors packed from the start. An entry holds one block and a new block
// simply replaces it. The memory is taken on the first store and given back by Release.
class DriveSectorCache
{
public:
	static constexpr std::uint32_t kEntries = 4096;
	static constexpr std::uint32_t kBlockSectors = 16;
	static constexpr std::size_t kBlockBytes = kBlockSectors * 2352;
	static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

	static constexpr std::uint32_t BlockStart(std::uint32_t sector) { return sector & ~(kBlockSectors - 1); }
	static constexpr std::uint32_t IndexOf(std::uint32_t sector)
	{
		return (((sector >> 12) ^ BlockStart(sector)) & (kEntries - 1)) ^ (sector >> 24);
	}

	DriveSectorCache() = default;
	DriveSectorCache(const DriveSectorCache&) = delete;
	DriveSectorCache& operator=(const DriveSectorCache&) = delete;

	bool Holds(std::uint32_t sector) const;
	// Copies the sector's whole block out; false when the entry holds another block.
	bool CopyBlock(std::uint32_t sector, std::uint8_t* destination) const;
	void Store(std::uint32_t blockStart, const std::uint8_t* block);
	// Every entry to empty.
	void Empty();
	void Release();
	bool IsAllocated() const;

private:
	mutable std::mutex m_mutex;
	std::unique_ptr<std::uint32_t[]> m_blockStarts;
	std::unique_ptr<std::uint8_t[]> m_data;
};
