#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/Common/GSFastList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Error;
class GSDownloadTexture;
class GSDevice;
class GSTexture;
class GSTextureCacheHost;
struct XXH3_state_s;
enum class GSTextureFormat : uint8_t;
enum class GSConvertShader : uint8_t;

// The hardware texture cache: host textures that mirror the 4 MB GS local memory. Sources are
// textures made for what draws sample, targets are render and depth targets that stand for GS
// frame and Z buffers, palettes are shared copies of the CLUT. Around them the cache keeps a
// per-page index of its sources, the two target lists (most recently used first), the sizes it
// remembers per buffer, a hash cache of textures by content, a memo of block searches, and the
// staging textures of read-backs.
//
// One cache exists while the hardware renderer does; it publishes itself in GSActiveTextureCache,
// through which its records keep the byte counters up to date when they give textures up. It uses
// the active device (GSActiveDevice) and reaches the renderer only through its host. GS thread
// only; nothing is locked.
//
// The records are declared here and defined in GSTextureCacheSurfaces.h.
class GSTextureCache
{
public:
	struct Surface;
	struct Target;
	class Source;
	struct Palette;

	// Target kinds, which are also the indexes of the two target lists.
	static constexpr int32_t ColorTarget = 0;
	static constexpr int32_t DepthTarget = 1;

	static constexpr uint32_t PageCount = 512;
	// First and last mip level of a texture whose levels are sampled on the GPU.
	using LodRange = std::array<int32_t, 2>;
	// Texels read from GS memory are expanded here before an upload; users copy in row bands that
	// fit.
	static constexpr size_t TexelScratchBytes = 0x900000;

	// The part of a texture that a CLAMP region mode reads, packed into 64 bits: min x, max x
	// (exclusive), min y, max y (exclusive), 16 bits each from the low end. An axis whose two
	// values are 0 is the whole texture on that axis; a region of 0 is none.
	struct SourceRegion
	{
		uint64_t bits = 0;

		// The region of a texture read with this CLAMP (region clamp and region repeat modes).
		static SourceRegion FromClamp(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP);

		uint16_t MinX() const { return static_cast<uint16_t>(bits); }
		uint16_t MaxX() const { return static_cast<uint16_t>(bits >> 16); }
		uint16_t MinY() const { return static_cast<uint16_t>(bits >> 32); }
		uint16_t MaxY() const { return static_cast<uint16_t>(bits >> 48); }
		bool HasX() const { return (bits & 0xFFFFFFFFu) != 0; }
		bool HasY() const { return (bits >> 32) != 0; }
		bool IsValid() const { return bits != 0; }
		void SetX(uint16_t minX, uint16_t maxX)
		{
			bits = (bits & ~uint64_t{0xFFFFFFFF}) | minX | (static_cast<uint64_t>(maxX) << 16);
		}
		void SetY(uint16_t minY, uint16_t maxY)
		{
			bits = (bits & uint64_t{0xFFFFFFFF}) | (static_cast<uint64_t>(minY) << 32) | (static_cast<uint64_t>(maxY) << 48);
		}

		friend bool operator==(const SourceRegion&, const SourceRegion&) = default;
	};

	// A size remembered for a buffer (base, width and format), so that a target made for it again
	// starts as large as the last one.
	struct TargetHeightElem
	{
		uint32_t key_bits; // TBP0 | TBW << 14 | PSM << 20
		int32_t gs_width;
		int32_t gs_height;
		int32_t stale_vsyncs; // vsyncs since the last lookup
	};

	// What identifies a texture by content in the hash cache.
	struct HashCacheKey
	{
		uint64_t texel_hash;
		uint64_t clut_hash; // 0 without a palette
		uint64_t format_bits; // TEX0 bits 20-33 (PSM, TW, TH)
		uint64_t texa_bits; // TEXA & 0xFF000080FF for the formats that expand through it, else 0
		uint16_t extent_x; // region width, 0 for the whole texture
		uint16_t extent_y;

		// The key of a texture's level 0 (over the region) with this TEXA and CLUT (none: no
		// palette) in the cache's GS memory; with lod, the further levels first + 1 to last too,
		// each from its own TEX0 (the host's) over the region halved per level.
		static HashCacheKey Compute(GSTextureCache& cache, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
			const uint32_t* clut, SourceRegion region, const LodRange* lod = nullptr);
		// Whether the key of a texture of this PSM carries TEXA: direct formats of 16 and 24 bits.
		static bool ExpandsThroughTexa(uint32_t psm);
		HashCacheKey WithoutClutHash() const
		{
			HashCacheKey key = *this;
			key.clut_hash = 0;
			return key;
		}
		void Clear() { *this = HashCacheKey{}; }

		friend bool operator==(const HashCacheKey&, const HashCacheKey&) = default;
	};
	struct HashCacheKeyHash
	{
		size_t operator()(const HashCacheKey& key) const;
	};

	// A texture shared by every source whose memory, palette and region hash alike.
	struct HashCacheItem
	{
		GSTexture* texture = nullptr; // owned
		uint32_t user_count = 0; // sources using it
		uint16_t orphan_vsyncs = 0; // vsyncs without users
		uint8_t texel_alpha_low = 0;
		uint8_t texel_alpha_high = 255;
		uint8_t alpha_known = 0;
		uint8_t from_replacement_file = 0; // counted in replacement bytes, not hash-cache bytes
	};
	using HashCacheMap = std::unordered_map<HashCacheKey, HashCacheItem, HashCacheKeyHash>;

	// A block search of a source buffer inside a destination surface's layout.
	struct OffsetQueryKey
	{
		uint32_t source_psm;
		uint32_t source_block; // 0x4000 added when it lies in the wrapped part of the destination
		uint32_t source_tbw;
		GSRect source_rect;
		uint32_t destination_psm;
		uint32_t destination_block;
		uint32_t destination_tbw;
		GSRect destination_valid;

		friend bool operator==(const OffsetQueryKey&, const OffsetQueryKey&) = default;
	};
	struct OffsetQueryResult
	{
		uint8_t found;
		GSRect rect; // destination pixels
	};

	// The memo of block searches; emptied before an insertion once it holds 65,535 entries.
	class OffsetQueryCache
	{
	public:
		static constexpr size_t Capacity = 65535;

		OffsetQueryCache();

		const OffsetQueryResult* Find(const OffsetQueryKey& key) const;
		void Insert(const OffsetQueryKey& key, const OffsetQueryResult& result);
		void Clear() { m_map.clear(); }
		size_t Size() const { return m_map.size(); }

	private:
		struct KeyHash
		{
			size_t operator()(const OffsetQueryKey& key) const;
		};
		std::unordered_map<OffsetQueryKey, OffsetQueryResult, KeyHash> m_map;
	};

	// The description of the texture a draw keeps for the next one: its base block, a row offset,
	// two words of its own users, and a rectangle.
	struct TemporaryTextureDesc
	{
		int32_t base_block;
		int32_t y_offset;
		int32_t third_word;
		int32_t fourth_word;
		GSRect rect;
	};

	// Palettes shared by every source with the same CLUT, in two maps by entry count (16, and
	// every other count).
	class PaletteStore
	{
	public:
		// Points into the palette's own copy of its CLUT.
		struct Key
		{
			const uint32_t* clut;
			uint16_t entry_count;
		};
		struct KeyHash
		{
			size_t operator()(const Key& key) const;
		};
		struct KeyEqual
		{
			bool operator()(const Key& a, const Key& b) const;
		};
		using Map = std::unordered_map<Key, std::shared_ptr<Palette>, KeyHash, KeyEqual>;

		Map& MapFor(uint16_t entryCount) { return m_maps[entryCount != 16 ? 1 : 0]; }
		const Map& MapAt(size_t index) const { return m_maps[index]; }
		size_t Size() const { return m_maps[0].size() + m_maps[1].size(); }
		// Drops the store's reference to every palette and shrinks both maps.
		void Clear();

	private:
		std::array<Map, 2> m_maps;
	};

	// Every registered source, and per GS page the sources whose texture covers it (most recently
	// used first). A source lies on each page of its span once; its page_node holds its node in
	// each of those lists.
	class SourcePageIndex
	{
	public:
		// Puts the source into the set and on every page of its span. A source that cannot go on
		// all of them (a list at its limit) is taken off those it reached and left unregistered.
		bool Register(Source* source);
		// Deletes every source (giving back its hash-cache reference) and empties the index.
		void RemoveAll();
		// The inverse of Register: takes the source off every page list its span reaches and out
		// of the set, gives back its hash-cache reference (the item's orphan count restarts at
		// the last user) and destroys it.
		void RemoveSource(Source* source);
		// RemoveSource for every source made from the target.
		void RemoveSourcesOfTarget(const Target* target);
		// One page of a write of psm at (bp, tbw) over rect: sources made from a target that the
		// write reaches, and hashed ones, are removed; the others forget the page's uploaded
		// blocks (unless they are small and preloaded) and re-check their levels on next use.
		void InvalidatePage(uint32_t page, const GSTextureCache& cache, const GSRect& rect, uint32_t bp, uint32_t tbw,
			uint32_t psm);

		// Visits each page of a span once (GSForEachPageOfSpan).
		template <typename Visit>
		static void ForEachPage(const GSPageSpan& span, Visit&& visit);

		const std::unordered_set<Source*>& Sources() const { return m_sources; }
		FastList<Source*>& PageList(uint32_t page) { return m_pageLists[page]; }
		const FastList<Source*>& PageList(uint32_t page) const { return m_pageLists[page]; }

	private:
		// Takes an unlisted source off its pages, releases its hash-cache reference, deletes it.
		void UnlinkAndDestroy(Source* source);

		std::unordered_set<Source*> m_sources;
		std::array<FastList<Source*>, PageCount> m_pageLists;
	};

	// A new cache publishes itself in GSActiveTextureCache. Null, with the error set, when its
	// scratch buffer cannot be had: the renderer must not start then. scratchBytes is for the
	// tests of the banded copies and of that failure.
	static std::unique_ptr<GSTextureCache> Create(GSTextureCacheHost& host, Error* error,
		size_t scratchBytes = TexelScratchBytes);
	~GSTextureCache();

	GSTextureCache(const GSTextureCache&) = delete;
	GSTextureCache& operator=(const GSTextureCache&) = delete;

	GSTextureCacheHost& Host() const { return m_host; }

	// Empties the chosen parts. Sources always go with targets (they may sample them) and with the
	// hash cache (they may use its textures); the temporary texture always goes.
	void Purge(bool sources, bool targets, bool hashCache);
	// Gives the temporary texture back to the device's pool.
	void ReleaseTemporaryTexture();

	// Writes every target's drawn area back into GS memory, oldest first in each list, colour
	// targets before depth targets, so that where targets overlap the newest pixels win.
	void ReadbackAllTargets();
	// Writes a rectangle (target pixels) of a target into GS memory, as far as its channel flags
	// allow. Nothing is written where memory is newer: when the target's dirty areas meet the
	// rectangle at all.
	void ReadbackTarget(Target& target, const GSRect& rect);

	// Grows a fully valid target that a texture read at (TBP0, PSM, TBW) reaches beyond by more
	// than two pixels; the new strips come from memory.
	void ExtendTargetForRead(Target& target, const GSRect& rect, uint32_t TBP0, uint32_t PSM, uint32_t TBW);
	// Copies a target of the other kind at the same base into destination, growing it to hold the
	// source's valid area. False, with nothing changed, when no texture can be had.
	bool CopyTargetContents(Target& destination, Target& source);
	// Copies the area (GS pixels from the origin) of a texture holding fromSize pixels of one kind
	// into a texture of the other kind at the same base, at scale. Depth and colour pages of one
	// swizzle order their blocks differently: every piece of a page moves to where the other
	// kind keeps its bytes. Other pairings are copied in place.
	static void CopyAcrossKinds(GSDevice& device, GSTexture* from, GSSize fromSize, GSSize area, uint32_t fromPsm,
		GSTexture* to, uint32_t toPsm, float scale, uint32_t colourBits, uint32_t depthBits);

	// The size remembered for a buffer, most recently used first: a new buffer remembers the given
	// size; a known one answers its size, grown per axis to the given one with grow.
	GSSize RememberTargetHeight(uint32_t TBP0, uint32_t TBW, uint32_t PSM, int32_t width, int32_t height, bool grow);

	// A region as a rectangle; an axis the region leaves whole spans 0 to width (height).
	static GSRect RegionRect(SourceRegion region, int32_t width, int32_t height);

	// ------------------------------------------------------------------------------------------
	// Translation between buffer layouts (GSTextureCacheTranslate.cpp). The "source" is the
	// buffer a rectangle is given in, the "destination" the surface whose pixels are wanted.

	// Where rect of the buffer (srcBase, srcPsm, srcTbw) lies in the destination's pixels; the
	// empty rectangle when it cannot be placed. quiet keeps the uneven-pages warning out of the log.
	GSRect TranslateRectBetweenFormats(uint32_t dstBase, uint32_t dstLastBlock, uint32_t dstTbw, uint32_t dstPsm,
		const GSRect& dstValid, uint32_t srcBase, uint32_t srcPsm, uint32_t srcTbw, const GSRect& rect, bool quiet);
	// The same with a target (base, last block, width, format, valid area) as the destination.
	GSRect TranslateTargetRect(const Target& target, uint32_t srcBase, uint32_t srcPsm, uint32_t srcTbw, const GSRect& rect,
		bool quiet);
	// Whether a translation of rect between the two layouts means anything.
	static bool CanTranslateRect(uint32_t srcBase, uint32_t srcTbw, uint32_t srcPsm, const GSRect& rect, uint32_t dstBase,
		uint32_t dstPsm, uint32_t dstTbw);
	// Marks the target dirty wherever a write of rect in (writeBase, writeTbw, writePsm) changed
	// its memory: every target pixel whose bytes the write reached lies in an added area.
	void DirtyTargetForWrite(uint32_t writeBase, uint32_t writeTbw, uint32_t writePsm, Target& target, const GSRect& rect);
	// Where the blocks of the query's source rectangle lie in its destination, memoised, misses
	// included, for every query whose block ranges meet.
	OffsetQueryResult SurfaceOffsetBetween(const OffsetQueryKey& query);
	// SurfaceOffsetBetween into a target's valid area, refused where a dirty area's blocks meet the
	// answer's blocks.
	OffsetQueryResult OffsetIntoCleanTarget(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect, const Target* target);
	// Whether the blocks of rect (in bp, tbw, psm) meet the range rangeStart..rangeEnd, whose end
	// may exceed 0x3FFF when it wraps.
	static bool RectBlocksOverlap(uint32_t rangeStart, uint32_t rangeEnd, uint32_t bp, uint32_t tbw, uint32_t psm,
		const GSRect& rect);
	// Block searches run since the cache was made (memo hits do not count).
	uint64_t BlockSearchCount() const { return m_blockSearches; }

	// ------------------------------------------------------------------------------------------
	// Invalidation of written areas (GSTextureCacheInvalidate.cpp).

	// GS memory under rect of the layout changed: sources are removed or refreshed lazily, and
	// with alsoTargets (host writes; a draw updates its own targets) targets are marked dirty,
	// lose channel flags or are deleted.
	void InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect, bool alsoTargets);
	// A clear carried out in GS memory over the blocks firstBlock..endBlock: targets it covers lose
	// the channels it wrote (or go), depth targets it starts inside are trimmed.
	void ClearPagesOfWrite(uint32_t firstBlock, uint32_t endBlock, uint32_t psm, uint32_t tbw, uint32_t fbmsk, bool colourOnly);
	// A write is about to replace the buffer at bp: the target there (with needsDirty, the first
	// one with dirty areas) stays only while some of its channels stay valid under the mask.
	void CheckTargetChannels(int32_t kind, uint32_t bp, uint32_t psm, uint32_t fbmsk, bool needsDirty);
	// Deletes the colour targets of target's width that lie wholly inside its block range.
	void RemoveTargetsInside(const Target* target);

	// ------------------------------------------------------------------------------------------
	// Target creation and fill (GSTextureCacheTargetCreate.cpp).

	// What a draw asks of a target it found no match for.
	struct NewTargetRequest
	{
		GIFRegTEX0 tex0{}; // the buffer: base, width, format
		GSSize size{}; // GS pixels of the texture
		GSSize valid_size{}; // GS pixels that become valid
		float scale = 1.0f;
		int32_t kind = ColorTarget;
		bool used = false; // the draw renders into it
		uint32_t frame_mask = 0; // FBMSK of the draw: set bits are not written
		bool is_frame = false; // a display buffer
		bool preload = false; // the whole buffer is to come from memory
		bool keep_contents = false; // the draw does not replace what it covers
		GSRect draw_rect{};
		Source* source = nullptr; // what the draw samples, if anything
		const Target* held = nullptr; // a target the caller goes on using: cut or moved, never dropped
	};

	// A new target for the request, its first contents marked for upload from GS memory, at the
	// front of its list and stamped with the next draw number. Null, with nothing recorded, for a
	// non-positive size or when no texture can be had.
	Target* CreateAndPreloadTarget(const NewTargetRequest& request);
	// Decides where the new target's first contents come from: the clear of the last draw or the
	// frame's transfers that reach its blocks are marked dirty (its valid area grows to the valid
	// size), and older targets over its region are copied in, cut, moved or deleted. True when
	// what memory was found to hold was written by clears alone.
	bool FillNewTarget(const NewTargetRequest& request, Target& target);

	// Folds targets of t's kind that lie inside t into it (copying what they drew later than t)
	// and deletes them; a draw source made from one follows into t. Only with the texture-inside-
	// target option.
	void MergeOverlappingTargets(Target& t, Source* source);
	// The first other target of the list with t's width whose blocks lie within t's and whose
	// format stores pixels like psm; null when there is none.
	Target* FindOverlappingTarget(const Target& t, int32_t kind, uint32_t psm);
	// A source for a texture whose pages lie in colour targets (and, with the frame-preload
	// option, in GS memory that no target holds), assembled page by page into one new texture
	// and registered. Null when no page could be placed or no texture can be had.
	Source* PreloadPages(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, float scale);

	// ------------------------------------------------------------------------------------------
	// Target lookup and adaptation (GSTextureCacheTargetLookup.cpp).

	// What a draw asks of the target standing for its frame or Z buffer.
	struct TargetLookup
	{
		GIFRegTEX0 tex0{}; // the buffer: base, width, format
		GSSize size{}; // GS pixels the draw needs
		float scale = 1.0f; // upscale of a new or adapted target
		int32_t kind = ColorTarget;
		bool used = false; // the draw renders into it: a found target moves to the front
		uint32_t frame_mask = 0; // bits the draw does not write (0 for depth)
		bool is_frame = false; // contents come from GS memory and recent transfers
		bool preload = false; // GS memory contents are to be kept in the target
		bool keep_alpha = false; // the draw needs the buffer's alpha
		GSRect draw_rect{};
		bool is_shuffle = false; // a texture (channel) shuffle
		bool override_hint = false;
		bool keep_scale = false; // a found target keeps its upscale
		Source* source = nullptr; // what the draw samples
		Target* depth_target = nullptr; // the draw's depth target (frame lookups)
		int32_t depth_offset = -1; // block offset of the Z base inside depth_target, -1 for none
		uint32_t context_fbw = 0; // FBW of the drawing context the draw uses
	};

	// What adapting a found target works out on the way.
	struct AdaptScratch
	{
		GSSize requested_size{};
		float requested_scale = 1.0f;
		GSSize new_gs_size{};
		GSSize new_texture_size{};
		GSRectF destination{};
		bool grew = true;
	};

	// The target holding the buffer a draw writes: one of the requested kind that fits (adapted
	// to the request), or one made on the GPU from a target of the other kind. Same-base targets
	// that cannot serve are deleted on the way. Null sends the caller to CreateAndPreloadTarget.
	Target* FindOrCreateTarget(const TargetLookup& lookup);
	// Brings a found target in line with the request: its scale, its 16/32-bit view, invalid
	// colour, or a whole overwrite. When a texture it needs cannot be had, the target (which may
	// be half adapted) is written back and deleted with its sources, and null is returned, so
	// that no target keeps claiming the buffer wrongly; the draw's source keeps any texture it
	// samples.
	Target* AdaptFoundTarget(AdaptScratch& scratch, Target& t, const TargetLookup& lookup, bool reloadAsFrame);
	// A packed value (colour bits of a depth buffer) as the depth the host textures hold: the GS
	// integer depth x 2^-32 for every depth format.
	static float PackedValueToDepth(uint32_t value, uint32_t sourceBits, uint32_t depthBits);

	// ------------------------------------------------------------------------------------------
	// Source lookup and building (GSTextureCacheSourceLookup.cpp, GSTextureCacheSourceBuild.cpp).

	// The source a draw samples for TEX0 (with TEXA, the current CLUT and CLAMP's region) over
	// rect, brought up to date for rect: a registered one that matches, one made from a target
	// that holds the texture's memory, one preloaded from pages, or a new one. forDraw: the draw
	// itself asks (depth targets are searched only then); lod: the levels sampled, or null;
	// possibleShuffle: the draw may shuffle channels or read a target as 8-bit indices;
	// inclusiveMax: rect's right and bottom are sampled (linear filtering); frame: the draw's
	// FRAME. Null when the texture cannot be served or no texture can be had.
	Source* FindOrCreateSource(bool forDraw, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSRect& rect, const LodRange* lod, bool possibleShuffle, bool inclusiveMax, const GIFRegFRAME& frame,
		bool readsColor, bool readsAlpha);
	// The source for a texture of a depth format: a registered one, or one sampling the depth (or
	// a same-base colour) target that holds it; without one, FindOrCreateSource when forDraw.
	// bindPalette attaches the current palette to a new source. Null with depth support off.
	Source* LookupSourceFromDepth(bool forDraw, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSRect& rect, bool possibleShuffle, bool inclusiveMax, const GIFRegFRAME& frame, bool readsColor,
		bool readsAlpha, bool bindPalette);
	// A new source: sampling target (or a converted copy of it) with the texture at (xOffset,
	// yOffset) inside it, or, without a target, a texture filled from GS memory as draws read it
	// (or a hash-cache item's). gpuClut: the palette texture the GPU converts indices with.
	// Registered unless it serves this draw only (drawOnly, or the draw's own frame). Null, with
	// nothing left behind, when no texture can be had.
	Source* BuildSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, Target* target,
		int32_t xOffset, int32_t yOffset, const LodRange* lod, const GSRect& rect, GSTexture* gpuClut, SourceRegion region,
		bool drawOnly);
	// The source made for the current draw only (not registered); null when there is none.
	Source* DrawOnlySource() const { return m_drawOnlySource; }

	// ------------------------------------------------------------------------------------------
	// Ageing, the hash cache's budget and shared palettes (GSTextureCacheAgeing.cpp).

	// Once per vsync: sources, hash-cache items, targets and remembered sizes grow older, and
	// those unused for long enough go.
	void AgeEntries();
	// Removes hash-cache items without users after 30 vsyncs, and the oldest of them beyond 800
	// items.
	void TrimHashCache();
	// Gives the item's texture back (off its byte counter) and removes it; the next item.
	HashCacheMap::iterator RemoveHashCacheEntry(HashCacheMap::iterator it);
	// The shared palette of these colours (16 or 256), made when new; with createTexture its
	// texture too. Above 4096 palettes, those only the store still holds are dropped first.
	std::shared_ptr<Palette> LookupPalette(const uint32_t* clut, uint16_t count, bool createTexture);

	// Feeds the texels of the region of TEX0 (the whole level where the region leaves an axis
	// whole) into an XXH3 state: whole 256-byte blocks of GS memory for formats that store all 32
	// bits, else the texels as a read gives them (indices for palette formats), row by row.
	void HashTextureRegion(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, XXH3_state_s* state);

	// The hash-cache item for a texture's level 0 (over the region): found by contents, or made
	// and uploaded when the texture may be cached. gpuPalette (in: the draw converts indices on
	// the GPU) stays set only for an item holding indices (A8). Null when the texture is not to
	// be cached or no texture can be had.
	// With lod the item holds the levels first to last (their count limited by "hw_mipmap").
	HashCacheItem* FindOrCreateHashCacheEntry(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool& gpuPalette,
		const uint32_t* clut, SourceRegion region, const LodRange* lod = nullptr);
	// Uploads level of the texture from GS memory over the region (halved per level): expanded
	// texels, or indices with gpuPalette. With alphaRange the lowest and highest alpha read.
	void UploadTextureLevel(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, bool gpuPalette,
		GSTexture* texture, int32_t level, std::pair<uint8_t, uint8_t>* alphaRange);
	// A loaded replacement for the key: it takes the place of the item's texture (sources using
	// that texture follow), or becomes a new item.
	void AddReplacementToHashCache(const HashCacheKey& key, GSTexture* texture, std::pair<uint8_t, uint8_t> alphaRange);

	// ------------------------------------------------------------------------------------------
	// The texture a draw keeps for the next one.

	// Holds texture (the previous one, if another, goes back to the pool).
	void SetTemporaryTexture(GSTexture* texture);
	GSTexture* TemporaryTexture() const { return m_temporaryTexture; }
	// The base pointer and two further words; the fourth word stays, the rectangle empties.
	void SetTemporaryTextureInfo(int32_t baseBlock, int32_t yOffset, int32_t thirdWord);
	void SetTemporaryTextureRects(const TemporaryTextureDesc& desc) { m_temporaryDesc = desc; }
	TemporaryTextureDesc TemporaryTextureInfo() const { return m_temporaryDesc; }
	// Destroys the source made for one draw only.
	void ReleaseLastSource();

	// A region's extents; an axis the region leaves whole has the default.
	static GSSize RegionSize(SourceRegion region, int32_t width, int32_t height);

	// Estimated bytes (width x height x 4, x 1 for A8) of the textures the cache holds.
	uint64_t SourceBytes() const { return m_sourceBytes; }
	uint64_t TargetBytes() const { return m_targetBytes; }
	uint64_t HashCacheBytes() const { return m_hashCacheBytes; }
	uint64_t ReplacementBytes() const { return m_replacementBytes; }

	const FastList<Target*>& TargetList(int32_t kind) const { return m_targetLists[kind]; }
	const FastList<TargetHeightElem>& RememberedSizes() const { return m_rememberedSizes; }
	const HashCacheMap& HashCache() const { return m_hashedTextures; }
	SourcePageIndex& SourceIndex() { return m_sourceIndex; }
	const SourcePageIndex& SourceIndex() const { return m_sourceIndex; }
	PaletteStore& Palettes() { return m_paletteStore; }
	OffsetQueryCache& OffsetQueries() { return m_offsetQueries; }

	uint8_t* TexelScratch() const { return m_texelScratch; }
	size_t TexelScratchSize() const { return m_texelScratchSize; }

	// ------------------------------------------------------------------------------------------
	// Display targets and target searches (GSTextureCacheDisplay.cpp).

	// The colour target holding a displayed framebuffer of TEX0's buffer (width x height pixels):
	// one at its base, else one made from the recent transfer that wrote it (feedback: made at
	// once), filled from memory. Null when there is none.
	Target* FindDisplayTarget(const GIFRegTEX0& TEX0, GSSize size, float scale, bool feedback);
	// The first target of a list at base of that width (0 counts as 1) reaching block; it moves
	// to the front.
	Target* FindTargetAt(uint32_t base, uint32_t width, int32_t kind, uint32_t block);
	// The first target at the block whose format shares bits with psm (a target with valid alpha
	// counts as its 32-bit form).
	Target* FindTargetContaining(uint32_t block, uint32_t psm);
	// The first colour, then depth, target whose blocks meet firstBlock..lastBlock (the range
	// taken past the top of memory for a target that wraps there).
	Target* FindTargetByRange(uint32_t firstBlock, uint32_t lastBlock);
	// FindTargetByRange from the base to the last block of rect in (base, tbw, psm).
	Target* FindTargetByRect(uint32_t base, uint32_t tbw, uint32_t psm, const GSRect& rect);
	// Moves the first wide-format target at the base to the front of its list; false when none.
	bool PromoteTargetAt(uint32_t base);
	// The texture of a drawn colour target at the base in psm (width 0: any), clean over the
	// region, with its offset and scale; null when none.
	GSTexture* TextureRegionLookup(uint32_t base, uint32_t psm, uint32_t width, uint32_t& offsetX, uint32_t& offsetY,
		float& scale, GSSize size);
	// Grows a display target (never past 1280 rows) to hold width x height pixels of the buffer
	// TEX0 names, which may start page rows below the target's base; the new parts come from
	// memory. Nothing changes when no texture can be had.
	void GrowDisplayTarget(Target& t, const GIFRegTEX0& TEX0, int32_t width, int32_t height);
	// Writes rect of the source's texture into GS memory in the source's buffer, each pixel
	// through its format's writer.
	void WriteSourceToMemory(Source& source, const GSRect& rect);

	// ------------------------------------------------------------------------------------------
	// Read-back before local reads and moves on the GPU (GSTextureCacheMove.cpp).

	// Writes back what the GPU drew of the targets a local read of rect in the layout touches.
	void WriteBackTargetsForRead(const GSBufferLayout& layout, const GSRect& rect, bool useDrawnArea);
	// A local-to-local move carried out between targets on the GPU; false when it cannot be, and
	// the caller moves the bytes in GS memory.
	bool MoveTargets(uint32_t sbp, uint32_t sbw, uint32_t spsm, int32_t sx, int32_t sy, uint32_t dbp, uint32_t dbw,
		uint32_t dpsm, int32_t dx, int32_t dy, int32_t w, int32_t h);
	// A C_16 move by 8 pixels along a row inside a C_32 target, done as one channel-shuffle draw
	// through the host; false when the move is not of that form or no such target holds it.
	bool MoveAsChannelShuffle(uint32_t base, uint32_t bw, uint32_t psm, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
		int32_t w, int32_t h);
	// A move of whole pages between buffers one page wide, page by page between the targets that
	// hold them; false when the rectangles are not page aligned or no targets hold both ends.
	bool MovePagesBetweenTargets(uint32_t sbp, uint32_t dbp, uint32_t bw, uint32_t psm, int32_t sx, int32_t sy, int32_t dx,
		int32_t dy, int32_t w, int32_t h);
	// Copies count pages, numbered along each target's width, with one stretch batch.
	void CopyTargetPages(Target& source, uint32_t sourceWidth, uint32_t firstSourcePage, Target& destination,
		uint32_t destinationWidth, uint32_t firstDestinationPage, uint32_t count, GSConvertShader shader);

private:
	friend class GSTextureCacheInspector; // the tests' view of the records

	GSTextureCache(GSTextureCacheHost& host, uint8_t* scratch, size_t scratchBytes);

	// Removes the sources made from the target, unlinks it from its list and deletes it (its
	// texture goes back to the pool).
	void DeleteTarget(Target* target);
	// The first target of a list at base bp whose format has the given bits per pixel.
	Target* FirstTargetAt(int32_t kind, uint32_t bp, uint32_t storageBits);
	// The part of FillNewTarget that marks what GS memory holds for the new target: found tells
	// whether transfer records were taken; true when they were all clears.
	bool FillFromMemory(const NewTargetRequest& request, Target& target, bool& found);
	// The part of FillNewTarget that takes contents from older targets over the new one's region
	// and cuts, moves or deletes them. fromMemory: the first part found transfer records.
	void FillFromOlderTargets(const NewTargetRequest& request, Target& target, bool fromMemory);
	// The draw's source takes over t's texture and forgets t (t is about to go).
	void HandTextureToSource(Target& t, Source& source);
	// Keeps a draw's source made from t alive through t's deletion: it takes t's texture when it
	// samples it, else keeps its own copy, and forgets t.
	void DetachSource(Target& t, Source& source);
	// Deletes t with its sources, except the draw's source, which is detached.
	void DropTarget(Target* t, Source* drawSource);
	// A target that cannot serve any more: its drawn pixels go back to GS memory, then it is
	// deleted with its sources; the draw's source keeps a texture it samples.
	void DiscardTarget(Target* t, Source* drawSource);
	// Step 7 of the lookup: a target of the requested kind made on the GPU from m.
	Target* ConvertTargetKind(const TargetLookup& lookup, Target& m);
	// Deletes t and settles its twin of the other kind as a clear's deletion does.
	void DeleteClearedTarget(Target* t, bool depthPass);

	// A registered source on the page that matches the request (moved to the front of the list);
	// lodless: sources with a level range never match.
	Source* FindSourceOnPage(uint32_t page, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSRect& rect, SourceRegion region, const LodRange* lod, GSTexture* gpuClut, bool lodless);
	// Step 3 of the lookup: brings a found source made from a target up to date and uploads rect.
	// False when it is stale (its target no longer reaches the texture's end) and was removed.
	bool ReuseSource(Source& s, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSRect& rect, SourceRegion region,
		GSTexture* gpuClut, bool checkStale);
	// The source of a build that failed half way goes; null.
	Source* DiscardBuild(Source* source);
	// Makes a source the draw's own (replacing the previous one) or registers it.
	void SettleNewSource(Source* source, bool drawOnly);

	// The rectangle of a read to write back from t (the drawn area when the read cannot be placed
	// in t, or t was read before); counts the read in t's draw_use_count.
	GSRect ReadRectInTarget(Target& t, const GSBufferLayout& layout, const GSRect& rect, bool useDrawnArea,
		bool allowTranslation);
	// Whether every page a read of rect covers lies in t's dirty union.
	static bool ReadPagesAllDirty(const Target& t, const GSBufferLayout& layout, const GSRect& rect, const GSRect& dirty);
	// The remembered size of a buffer not older than ten vsyncs (moved to the front); null when none.
	TargetHeightElem* RecentRememberedSize(uint32_t TBP0, uint32_t TBW, uint32_t PSM);
	// The destination target a move onto a buffer no target holds makes: an adapted same-kind
	// target at its base, one converted from the other kind, or a new one; null when the move
	// has no size to make it from or no texture can be had.
	Target* MakeMoveDestination(Target& source, uint32_t dbp, uint32_t dbw, uint32_t dpsm, int32_t sx, int32_t sy, int32_t dx,
		int32_t dy, int32_t w, int32_t h);

	// The download texture of a read-back form, grown to at least width x height; null when none
	// can be made.
	GSDownloadTexture* DownloadTextureFor(std::unique_ptr<GSDownloadTexture>& slot, uint32_t width, uint32_t height,
		GSTextureFormat format);

	GSTextureCacheHost& m_host;

	PaletteStore m_paletteStore;
	SourcePageIndex m_sourceIndex;
	uint64_t m_sourceBytes = 0;
	HashCacheMap m_hashedTextures;
	uint64_t m_hashCacheBytes = 0;
	uint64_t m_replacementBytes = 0;
	std::array<FastList<Target*>, 2> m_targetLists;
	FastList<TargetHeightElem> m_rememberedSizes;
	uint64_t m_targetBytes = 0;
	// Kept between two GPU moves: the block of the moved rectangle's corner, the base of its
	// target, the block of the destination corner, the base of the destination target; all -1
	// when empty.
	std::array<int32_t, 4> m_moveRedirect = {-1, -1, -1, -1};
	OffsetQueryCache m_offsetQueries;
	uint64_t m_blockSearches = 0;
	Source* m_drawOnlySource = nullptr;
	GSTexture* m_temporaryTexture = nullptr;
	TemporaryTextureDesc m_temporaryDesc{};
	std::unique_ptr<GSDownloadTexture> m_readbackColor32;
	std::unique_ptr<GSDownloadTexture> m_readback16Bit;
	std::unique_ptr<GSDownloadTexture> m_readbackDepth32;
	// Candidates of the hash-cache trimming, kept to reuse their storage.
	std::vector<HashCacheMap::iterator> m_hashTrimCandidates;

	uint8_t* m_texelScratch;
	size_t m_texelScratchSize;
};

// The one texture cache (null when none exists).
extern GSTextureCache* GSActiveTextureCache;

template <typename Visit>
void GSTextureCache::SourcePageIndex::ForEachPage(const GSPageSpan& span, Visit&& visit)
{
	GSForEachPageOfSpan(span, std::forward<Visit>(visit));
}
