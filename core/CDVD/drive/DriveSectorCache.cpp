/*
 * Keeps disc blocks in a direct-mapped table: a sector's number picks one slot, and a parallel
 * array of block starts tells whose data the slot holds. The methods take the same mutex for their
 * whole body, so a lookup and its copy cannot be split by a store or a release.
 */
#include "core/CDVD/drive/DriveSectorCache.h"

#include <algorithm>
#include <cstring>

// The largest sector gives (0xFFFFF ^ 0xFFFFFFF0) & 0xFFF = 0x00F, then ^ 0xFF = 0x0F0, which is
// inside the table.
static_assert(DriveSectorCache::IndexOf(0xFFFFFFFF) < DriveSectorCache::kEntries);

bool DriveSectorCache::Holds(std::uint32_t sector) const
{
	std::lock_guard lock(m_mutex);
	return m_blockStarts && m_blockStarts[IndexOf(sector)] == BlockStart(sector);
}

bool DriveSectorCache::CopyBlock(std::uint32_t sector, std::uint8_t* destination) const
{
	std::lock_guard lock(m_mutex);
	const std::uint32_t index = IndexOf(sector);
	if (!m_blockStarts || m_blockStarts[index] != BlockStart(sector))
		return false;
	std::memcpy(destination, m_data.get() + static_cast<std::size_t>(index) * kBlockBytes, kBlockBytes);
	return true;
}

void DriveSectorCache::Store(std::uint32_t blockStart, const std::uint8_t* block)
{
	std::lock_guard lock(m_mutex);
	if (!m_blockStarts)
	{
		m_blockStarts = std::make_unique<std::uint32_t[]>(kEntries);
		// The marker is not a multiple of 16, so it matches no block start.
		std::fill_n(m_blockStarts.get(), kEntries, kEmpty);
		// Left uninitialised: only stored blocks are ever read, and untouched pages cost nothing.
		m_data.reset(new std::uint8_t[static_cast<std::size_t>(kEntries) * kBlockBytes]);
	}
	const std::uint32_t index = IndexOf(blockStart);
	m_blockStarts[index] = blockStart;
	std::memcpy(m_data.get() + static_cast<std::size_t>(index) * kBlockBytes, block, kBlockBytes);
}

void DriveSectorCache::Empty()
{
	std::lock_guard lock(m_mutex);
	if (m_blockStarts)
		std::fill_n(m_blockStarts.get(), kEntries, kEmpty);
}

void DriveSectorCache::Release()
{
	std::lock_guard lock(m_mutex);
	m_blockStarts.reset();
	m_data.reset();
}

bool DriveSectorCache::IsAllocated() const
{
	std::lock_guard lock(m_mutex);
	return m_blockStarts != nullptr;
}
