#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

// Address tables that the renderers and the texture cache ask for again and again, built once per
// key and kept by GSLocalMemory in bounded caches. The caches hand out shared records: a holder
// keeps its record alive after the cache has let go of it.

// Pixel offsets of one FRAME/ZBUF pair, in 16-bit units (32-bit formats' element addresses
// doubled): rows[y] + columns[x / 4] addresses pixel (x, y) of the frame and of the depth buffer,
// for x a multiple of 4.
struct alignas(32) GSFrameDepthOffsets
{
	struct Pair
	{
		uint32_t frame;
		uint32_t depth;
	};

	Pair rows[2048];
	Pair columns[512];
	uint32_t key;
	uint32_t frameBlock; // FBP x 32
	uint32_t depthBlock; // ZBP x 32
	uint32_t framePsm;
	uint32_t depthPsm;
	uint32_t width; // FBW, which both sides use

	// FBP | ZBP << 9 | FBW << 18 | frame PSM << 24 | depth PSM << 28, each PSM folded to 4 bits.
	static uint32_t KeyFor(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);
	static std::shared_ptr<const GSFrameDepthOffsets> Build(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);
};

// For every memory page, which blocks of one texture lie in it. Blocks are tiles numbered
// block row x 128 + block column; a page's list holds (row, keepMask) pairs sorted by row, where
// row is tile / 32 and keepMask has a bit clear for each tile (tile mod 32) of that row in the page.
struct GSTileRowMask
{
	int32_t row;
	int32_t keepMask;

	friend bool operator==(const GSTileRowMask&, const GSTileRowMask&) = default;
};

class GSPageTileMap
{
public:
	static constexpr uint32_t PageCount = 512;

	// TBP0, TBW, PSM, TW and TH: the low 34 bits of TEX0.
	static uint64_t KeyFor(const GIFRegTEX0& TEX0);
	static std::shared_ptr<const GSPageTileMap> Build(const GIFRegTEX0& TEX0);

	GS_FORCEINLINE std::span<const GSTileRowMask> Page(uint32_t page) const
	{
		return {m_entries.data() + m_start[page], m_entries.data() + m_start[page + 1]};
	}

private:
	uint32_t m_start[PageCount + 1] = {};
	std::vector<GSTileRowMask> m_entries;
};

// A map from key to shared record that keeps the most recently asked-for records, at most
// capacity of them.
template <typename Key, typename Record>
class GSBoundedCache
{
public:
	explicit GSBoundedCache(size_t capacity)
		: m_capacity(capacity)
	{
	}

	template <typename BuildFn>
	std::shared_ptr<const Record> Get(const Key& key, BuildFn&& build)
	{
		if (const auto it = m_index.find(key); it != m_index.end())
		{
			m_order.splice(m_order.begin(), m_order, it->second);
			return it->second->second;
		}

		std::shared_ptr<const Record> record = build();
		m_order.emplace_front(key, record);
		m_index.emplace(key, m_order.begin());
		if (m_order.size() > m_capacity)
		{
			m_index.erase(m_order.back().first);
			m_order.pop_back();
		}
		return record;
	}

	size_t size() const { return m_order.size(); }
	size_t capacity() const { return m_capacity; }

private:
	using Entry = std::pair<Key, std::shared_ptr<const Record>>;

	size_t m_capacity;
	std::list<Entry> m_order; // most recent first
	std::unordered_map<Key, typename std::list<Entry>::iterator> m_index;
};
