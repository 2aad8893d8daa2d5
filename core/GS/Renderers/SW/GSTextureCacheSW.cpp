/*
 * Keeps linear copies of textures that lie swizzled in GS local memory, so that a draw reads its
 * texels by row and column. FindOrCreate looks a texture up by its registers and enters a new one
 * in the list of each page it spans. InvalidatePageSpan uses those lists to clear valid bits after
 * a memory write, and LoadRect then reads again just the blocks whose bit is clear. So writes must
 * be reported before the next LoadRect, or it keeps stale texels. Textures leave through MakeRoom
 * when a page's list is full, through AgeAndEvict when unused, or through Clear.
 */
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/GSPngWriter.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr size_t BufferAlignment = 32;

	// Rounds down: 16 gives 4, 31 also gives 4, and 0 gives 0.
	uint32_t Log2(uint32_t v)
	{
		uint32_t n = 0;
		while ((1u << (n + 1)) <= v)
			n++;
		return n;
	}

	// A texture whose storage covers texels by block position rather than block address: narrow
	// buffers whose rows come back to the same memory before the texture ends.
	bool IsRepeating(const GIFRegTEX0& TEX0, uint32_t tw, uint32_t th)
	{
		const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
		const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
		if (tbw < 2)
		{
			if (psm == GSPsm::P_4)
				return tw >= 8 || th >= 8;
			if (psm == GSPsm::P_8)
				return tw >= 8 || th > 6;
		}
		// tw is an exponent: with TBW 4 a buffer row holds 256 texels, so tw 9 (512 texels)
		// repeats and tw 8 does not.
		return tbw * 64 < (1u << tw);
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Texture

GSTextureCacheSW::Texture::Texture(GSLocalMemory& memory, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw)
	: m_memory(memory)
{
	Setup(TEX0, TEXA, tw);
}

GSTextureCacheSW::Texture::~Texture()
{
	FreeBuffer();
}

void GSTextureCacheSW::Texture::FreeBuffer()
{
	GSTextureCacheSW::FreeBuffer(m_buffer, m_bufferBytes);
	m_buffer = nullptr;
	m_bufferBytes = 0;
}

void GSTextureCacheSW::Texture::Setup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint32_t texW = SizeExponent(TEX0.TW);
	const uint32_t texH = SizeExponent(TEX0.TH);

	m_TEX0 = TEX0;
	m_TEXA = TEXA;
	// Palette formats keep one-byte indices, so a palette change leaves the stored texels usable.
	m_texelBytes = info.paletteSize != 0 ? 1 : 4;
	// Rows at least as long as a block, so that whole blocks land in their own rows.
	const uint32_t minimum = std::max(info.paletteSize != 0 ? 5u : 3u, Log2(static_cast<uint32_t>(info.blockSize.width)));
	// A tw of 0 means the caller asks for no row length, and TEX0.TW sets it.
	m_tw = tw != 0 ? std::max(tw, minimum) : std::max(texW, minimum);
	m_tw = std::min(m_tw, 10u);

	m_layout = GSOffset(static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), psm);
	m_pages = m_layout.PageSpanForRect(GSRect{0, 0, 1 << texW, 1 << texH});
	m_repeating = IsRepeating(TEX0, texW, texH);
	m_pageTiles = m_repeating ? m_memory.PageTileMapFor(TEX0) : nullptr;
	m_disjointRow = GSPsmDisjointRow(psm);
	m_age = 0;
	ClearValidity();
}

void GSTextureCacheSW::Texture::Reinitialise(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw)
{
	// Compared before Setup, which overwrites m_TEX0. Setup also replaces m_pages but leaves the
	// cache's page lists alone, so a texture held in those lists must not come through here:
	// Remove would walk the new span and miss old entries.
	const bool sizeChanged = TEX0.TW != m_TEX0.TW || TEX0.TH != m_TEX0.TH || TEX0.PSM != m_TEX0.PSM;
	Setup(TEX0, TEXA, tw);
	// A wider storage row (a mip level following a larger level 0) needs the whole buffer to
	// grow, not just one row.
	if (sizeChanged || m_bufferBytes < BufferBytesNeeded())
		FreeBuffer();
}

int32_t GSTextureCacheSW::Texture::StorageHeight() const
{
	// LoadRect writes whole blocks, so the storage is at least one block high: 4 rows of a format
	// with 8-row blocks take 8.
	return std::max(1 << SizeExponent(m_TEX0.TH), GSPsmInfoFor(static_cast<uint32_t>(m_TEX0.PSM)).blockSize.height);
}

size_t GSTextureCacheSW::Texture::BufferBytesNeeded() const
{
	return static_cast<size_t>(StorageHeight()) * PitchBytes();
}

void GSTextureCacheSW::Texture::ClearValidity()
{
	m_complete = false;
	m_valid.fill(0);
}

void GSTextureCacheSW::Texture::InvalidatePage(uint32_t page)
{
	// Otherwise LoadRect would return early and never test the cleared bits.
	m_complete = false;
	if (!m_repeating)
	{
		// The page's 32 blocks, by block number.
		m_valid[page & 511] = 0;
		return;
	}
	if (m_pageTiles)
	{
		// One page can show up at several places of a repeating texture, so each entry names a
		// word of m_valid and the bits in it that stay valid.
		for (const GSTileRowMask& entry : m_pageTiles->Page(page & 511))
			m_valid[static_cast<uint32_t>(entry.row) & 511] &= static_cast<uint32_t>(entry.keepMask);
	}
}

// Returns false only when the buffer cannot be allocated. Blocks outside rect may stay unread, so
// each draw has to ask for the area it samples.
bool GSTextureCacheSW::Texture::LoadRect(const GSRect& rect)
{
	if (m_complete)
		return true;

	const uint32_t psm = static_cast<uint32_t>(m_TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const int32_t bw = info.blockSize.width;
	const int32_t bh = info.blockSize.height;
	const int32_t width = std::max(1 << SizeExponent(m_TEX0.TW), bw);
	const int32_t height = StorageHeight();

	// Whole blocks, inside the storage.
	GSRect r{rect.left & ~(bw - 1), rect.top & ~(bh - 1), (rect.right + bw - 1) & ~(bw - 1), (rect.bottom + bh - 1) & ~(bh - 1)};
	// With 8-wide blocks, 5 to 13 has become 0 to 16. Clamping right from r.left up turns a
	// rectangle beyond the storage into an empty one, and the loops then read nothing.
	r.left = std::clamp(r.left, 0, width);
	r.top = std::clamp(r.top, 0, height);
	r.right = std::clamp(r.right, r.left, width);
	r.bottom = std::clamp(r.bottom, r.top, height);
	if (r.left == 0 && r.top == 0 && r.right == width && r.bottom == height)
		m_complete = true;

	const uint32_t pitch = PitchBytes();
	if (!m_buffer)
	{
		const size_t bytes = BufferBytesNeeded();
		m_buffer = AllocateBuffer(bytes);
		if (!m_buffer)
		{
			// Takes back the early mark above, so that a later call tries the allocation again.
			m_complete = false;
			return false;
		}
		// Blocks not yet read hold zero rather than leftover heap contents.
		std::memset(m_buffer, 0, bytes);
		m_bufferBytes = bytes;
	}

	const GSSwizzleInfo& s = info.swizzle;
	const GSTextureBlockReadFn read = m_texelBytes == 1 ? info.ReadTextureBlockIndexed : info.ReadTextureBlock;
	const uint32_t bp = static_cast<uint32_t>(m_TEX0.TBP0);
	const uint32_t bwPages = m_layout.bwPages;
	uint32_t blocks = 0;

	for (int32_t y = r.top; y < r.bottom; y += bh)
	{
		const uint32_t pageY = static_cast<uint32_t>(y >> s.pageShiftY) * bwPages * 32;
		uint8_t* row = m_buffer + static_cast<size_t>(y) * pitch;
		for (int32_t x = r.left; x < r.right; x += bw)
		{
			const uint32_t pageX = static_cast<uint32_t>(x >> s.pageShiftX) * 32;
			const uint32_t inPage = s.blockTable[(y >> s.blockShiftY) & 7][(x >> s.blockShiftX) & 7];
			// Block numbers wrap at 16384, the end of the 512 pages of 32 blocks.
			const uint32_t block = ((bp + pageX + pageY + inPage) ^ s.blockXor) & 0x3FFF;
			// A repeating texture shows one block at several positions, and a bit per address
			// would skip all but the first. By position, 8x8 blocks put x 16, y 8 at 128 + 2 =
			// 130, which is bit 2 of word 4.
			const uint32_t index = m_repeating ? static_cast<uint32_t>((y / bh) * 128 + (x / bw)) & 16383 : block;
			uint32_t& word = m_valid[index >> 5];
			const uint32_t bit = 1u << (index & 31);
			if (word & bit)
				continue;
			word |= bit;
			read(m_memory, block, row + static_cast<size_t>(x) * m_texelBytes, static_cast<int>(pitch), m_TEXA);
			blocks++;
		}
	}

	// Counts the bytes written to the buffer, not those read from GS memory: an 8x8 block of
	// 4-byte texels adds 256.
	if (blocks != 0)
		GSLivePerfCounters[GSPerfCounters::Unswizzle] += static_cast<double>(blocks) * bw * bh * m_texelBytes;
	return true;
}

bool GSTextureCacheSW::Texture::SaveImage(const std::string& path) const
{
	if (!m_buffer)
		return false;
	const int32_t width = 1 << SizeExponent(m_TEX0.TW);
	const int32_t height = 1 << SizeExponent(m_TEX0.TH);
	if (m_texelBytes == 4)
	{
		return GSPngWriter::Save(GSPngWriter::Format::RGBA, path, m_buffer, width, height, static_cast<int32_t>(PitchBytes()), 1,
			false);
	}
	// Indices are coloured with the palette loaded now, which may differ from the one a draw used.
	const uint32_t* palette = m_memory.Clut().ExpandedPalette();
	std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
	for (int32_t y = 0; y < height; y++)
	{
		const uint8_t* src = m_buffer + static_cast<size_t>(y) * PitchBytes();
		for (int32_t x = 0; x < width; x++)
			pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = palette[src[x]];
	}
	return GSPngWriter::Save(GSPngWriter::Format::RGBA, path, reinterpret_cast<const uint8_t*>(pixels.data()), width, height,
		width * 4, 1, false);
}

// ------------------------------------------------------------------------------------------------
// The cache

GSTextureCacheSW::GSTextureCacheSW(GSLocalMemory& memory)
	: m_memory(memory)
{
}

GSTextureCacheSW::~GSTextureCacheSW()
{
	Clear();
}

namespace
{
	uint8_t* DefaultAllocate(size_t bytes)
	{
		// aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128,
		// and 0 becomes 32.
		const size_t rounded = (bytes + BufferAlignment - 1) & ~(BufferAlignment - 1);
		return static_cast<uint8_t*>(std::aligned_alloc(BufferAlignment, rounded != 0 ? rounded : BufferAlignment));
	}

	void DefaultFree(uint8_t* buffer, size_t)
	{
		std::free(buffer);
	}

	constexpr GSTextureCacheSW::BufferAllocator DefaultAllocator{&DefaultAllocate, &DefaultFree};
	const GSTextureCacheSW::BufferAllocator* s_allocator = &DefaultAllocator;
} // namespace

void GSTextureCacheSW::SetBufferAllocatorForTest(const BufferAllocator* allocator)
{
	// The pointer is kept, so the allocator must outlive its use. Switch only while no buffer is
	// live, since FreeBuffer hands each buffer to the allocator set at that moment.
	s_allocator = allocator ? allocator : &DefaultAllocator;
}

uint8_t* GSTextureCacheSW::AllocateBuffer(size_t bytes)
{
	// A count of 2 makes the next two allocations fail, then they work again.
	if (s_failAllocations != 0)
	{
		s_failAllocations--;
		return nullptr;
	}
	return s_allocator->allocate(bytes);
}

void GSTextureCacheSW::FreeBuffer(uint8_t* buffer, size_t bytes)
{
	if (buffer)
		s_allocator->free(buffer, bytes);
}

GSTextureCacheSW::Texture* GSTextureCacheSW::FindOrCreate(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	// Texels of 16 and 24 bits get their alpha from TEXA when expanded, so copies made under
	// another TEXA do not match. Without TCC the texture's alpha is not used.
	const bool texaMatters = TEX0.TCC && (info.storageBits == 16 || info.storageBits == 24);
	// TBP0, TBW, PSM, TW and TH.
	constexpr uint64_t KeyMask = (uint64_t{1} << 34) - 1;

	// One list is enough because a texture is listed under every page of its span, including the
	// one TBP0 lies in: block 100 is in page 3.
	const uint32_t firstPage = (static_cast<uint32_t>(TEX0.TBP0) >> 5) & 511;
	FastList<Texture*>& list = m_pageLists[firstPage];
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Texture* t = *it;
		if (((t->m_TEX0.U64 ^ TEX0.U64) & KeyMask) != 0)
			continue;
		if (texaMatters && t->m_TEXA.U64 != TEXA.U64)
			continue;
		if (tw != 0 && t->m_tw != tw)
			continue;
		// Moves it forward in this page's list only; its order in other pages' lists stays. The
		// iterator is not used afterwards.
		list.MoveToFront(it.Index());
		t->m_age = 0;
		return t;
	}

	Texture* texture = new Texture(m_memory, TEX0, TEXA, tw);
	m_textures.insert(texture);
	// MakeRoom may delete other textures here, so a pointer from an earlier call may no longer be
	// valid after this one.
	GSForEachPageOfSpan(texture->m_pages, [&](uint32_t page) {
		FastList<Texture*>& pageList = m_pageLists[page];
		if (pageList.Size() >= m_pageListLimit)
			MakeRoom(page);
		texture->m_listPositions[page] = pageList.InsertFront(texture);
	});
	return texture;
}

void GSTextureCacheSW::MakeRoom(uint32_t page)
{
	FastList<Texture*>& list = m_pageLists[page];
	if (list.Empty())
		return;
	// A queued draw may still read the buffer that goes.
	if (m_evictionWait)
		m_evictionWait(m_evictionWaitContext);
	// The back is the entry least recently inserted or found through this list. Remove also takes
	// it out of its other pages' lists.
	Remove(list.Back());
}

void GSTextureCacheSW::Remove(Texture* texture)
{
	GSForEachPageOfSpan(texture->m_pages, [&](uint32_t page) {
		// Position 0 means not listed, so a page without an entry is passed over.
		const uint16_t index = texture->m_listPositions[page];
		if (index != 0)
			m_pageLists[page].Erase(index);
		texture->m_listPositions[page] = 0;
	});
	m_textures.erase(texture);
	delete texture;
}

void GSTextureCacheSW::InvalidatePageSpan(const GSPageSpan& span, uint32_t psm)
{
	GSForEachPageOfSpan(span, [&](uint32_t page) {
		for (Texture* t : m_pageLists[page])
		{
			// Formats that share a page but no bits leave each other's texels intact, as a 24-bit
			// write does to 8-bit indices in the top byte.
			if (GSPsmNotInRow(psm, t->m_disjointRow))
				t->InvalidatePage(page);
		}
	});
}

void GSTextureCacheSW::AgeAndEvict()
{
	// Collected first because Remove erases from m_textures, which would break the loop over it.
	// FindOrCreate sets the age back to 0, so a texture goes after EvictionAge calls without a
	// lookup. m_evictionWait is not called here, so no queued draw may still need these buffers.
	std::vector<Texture*> expired;
	for (Texture* t : m_textures)
	{
		if (++t->m_age >= EvictionAge)
			expired.push_back(t);
	}
	for (Texture* t : expired)
		Remove(t);
}

void GSTextureCacheSW::Clear()
{
	// Skips Remove's unlinking because the lists, which hold dangling pointers until then, are
	// reset as a whole below.
	for (Texture* t : m_textures)
		delete t;
	m_textures.clear();
	for (FastList<Texture*>& list : m_pageLists)
		list.Reset();
}
