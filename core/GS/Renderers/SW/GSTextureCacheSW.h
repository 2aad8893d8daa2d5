#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSFastList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

class GSLocalMemory;

// GS textures kept unswizzled in host memory for the software renderer: one plain row-major buffer
// per texture (32-bit colours with TEXA applied, or 8-bit palette indices), filled block by block
// for the texels draws need. Writes into GS memory clear the validity of the blocks they touch, so
// the next use reloads them; textures not used for a while go at vertical sync.
//
// Everything runs on the GS thread. Rasterizer threads read the buffers of queued draws; the
// renderer waits for them before a write could invalidate or reload blocks in use, and outside
// LoadRect validity is only ever cleared, never a buffer changed.
class GSTextureCacheSW
{
public:
	class Texture
	{
	public:
		Texture(GSLocalMemory& memory, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw);
		virtual ~Texture();

		Texture(const Texture&) = delete;
		Texture& operator=(const Texture&) = delete;

		// The same as construction for new values; the buffer stays unless TW or TH changed, and
		// completeness, age and validity start over.
		void Reinitialise(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw);

		// Brings the blocks of a texel rectangle (right and bottom exclusive) up to date. False when
		// the buffer cannot be allocated.
		bool LoadRect(const GSRect& rect);

		// Writes the texture as an image (palette formats through the CLUT's 32-bit palette).
		bool SaveImage(const std::string& path) const;

		// TEX0's size exponent as the storage uses it: above 10 counts as size 1.
		static uint32_t SizeExponent(uint64_t exponent) { return exponent > 10 ? 0 : static_cast<uint32_t>(exponent); }

		const GIFRegTEX0& TEX0() const { return m_TEX0; }
		const GIFRegTEXA& TEXA() const { return m_TEXA; }
		const GSOffset& Layout() const { return m_layout; }
		const GSPageSpan& Pages() const { return m_pages; }
		const uint8_t* Buffer() const { return m_buffer; }
		uint32_t StorageExponent() const { return m_tw; }
		uint32_t Age() const { return m_age; }
		bool Complete() const { return m_complete; }
		bool Repeating() const { return m_repeating; }
		bool BlockValid(uint32_t index) const { return (m_valid[(index >> 5) & 511] >> (index & 31)) & 1; }
		// Bytes a texel takes in the buffer: 1 for palette indices, else 4.
		uint32_t TexelBytes() const { return m_texelBytes; }
		uint32_t PitchBytes() const { return (1u << m_tw) * m_texelBytes; }
		size_t BufferBytes() const { return m_bufferBytes; }

	private:
		friend class GSTextureCacheSW;

		void Setup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw);
		// Rows of the buffer (the texture's height, at least a block) and its bytes.
		int32_t StorageHeight() const;
		size_t BufferBytesNeeded() const;
		void ClearValidity();
		// Clears what a write to page invalidates.
		void InvalidatePage(uint32_t page);
		void FreeBuffer();

		GSLocalMemory& m_memory;
		GSOffset m_layout;
		GSPageSpan m_pages{};
		GIFRegTEX0 m_TEX0{};
		GIFRegTEXA m_TEXA{};
		uint8_t* m_buffer = nullptr;
		size_t m_bufferBytes = 0;
		uint32_t m_tw = 0;
		uint32_t m_texelBytes = 4;
		uint32_t m_age = 0;
		bool m_complete = false;
		bool m_repeating = false;
		std::shared_ptr<const GSPageTileMap> m_pageTiles;
		const uint32_t* m_disjointRow = nullptr;
		std::array<uint32_t, 512> m_valid{};
		std::array<uint16_t, 512> m_listPositions{};
	};

	explicit GSTextureCacheSW(GSLocalMemory& memory);
	virtual ~GSTextureCacheSW();

	GSTextureCacheSW(const GSTextureCacheSW&) = delete;
	GSTextureCacheSW& operator=(const GSTextureCacheSW&) = delete;

	// The texture of TEX0 (with TEXA where 16- and 24-bit texels with TCC depend on it); tw 0 lets
	// the cache choose the storage width, another value asks for that one. Never fails.
	Texture* FindOrCreate(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw = 0);
	// A write in format psm to the pages of a span.
	void InvalidatePageSpan(const GSPageSpan& span, uint32_t psm);
	// Once per vertical sync: textures unused for 11 of them go.
	void AgeAndEvict();
	void Clear();

	size_t TextureCount() const { return m_textures.size(); }
	const FastList<Texture*>& PageList(uint32_t page) const { return m_pageLists[page & 511]; }
	bool Contains(const Texture* texture) const { return m_textures.count(const_cast<Texture*>(texture)) != 0; }

	// Called before a texture is destroyed to make room in a full page list: a queued draw may
	// still read its buffer. Nothing by default.
	void SetEvictionWait(void (*wait)(void*), void* context)
	{
		m_evictionWait = wait;
		m_evictionWaitContext = context;
	}

	// Where texture buffers come from: 32-byte aligned memory of at least the size, or null.
	struct BufferAllocator
	{
		uint8_t* (*allocate)(size_t bytes);
		void (*free)(uint8_t* buffer, size_t bytes);
	};

	// Tests: page lists hold at most this many textures (FastList's own limit by default); the
	// next count texture buffers cannot be allocated; buffers come from another allocator (null
	// restores the default).
	void SetPageListLimitForTest(uint16_t limit) { m_pageListLimit = limit; }
	void FailBufferAllocationsForTest(uint32_t count) { s_failAllocations = count; }
	static void SetBufferAllocatorForTest(const BufferAllocator* allocator);
	// Texture buffer allocation, with the test failures. Null when it fails.
	static uint8_t* AllocateBuffer(size_t bytes);
	static void FreeBuffer(uint8_t* buffer, size_t bytes);

	// Vertical syncs without a lookup after which a texture goes.
	static constexpr uint32_t EvictionAge = 11;

private:
	void Remove(Texture* texture);
	// A page list is full: its least recently used texture makes room.
	void MakeRoom(uint32_t page);

	GSLocalMemory& m_memory;
	std::unordered_set<Texture*> m_textures;
	std::array<FastList<Texture*>, 512> m_pageLists;
	uint16_t m_pageListLimit = FastList<Texture*>::MaxSize;
	void (*m_evictionWait)(void*) = nullptr;
	void* m_evictionWaitContext = nullptr;
	static inline uint32_t s_failAllocations = 0;
};
