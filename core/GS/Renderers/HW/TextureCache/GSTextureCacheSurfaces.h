#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <array>
#include <cstdint>
#include <memory>

class GSLocalMemory;
class GSPageTileMap;
class GSTexture;

// What targets and sources have in common: the host texture and the GS buffer it stands for.
struct GSTextureCache::Surface
{
	// A target owns its texture; a source owns it unless it is borrowed or a hash-cache item's.
	GSTexture* host_texture = nullptr;
	// For a target the buffer (TBP0 = base block, TBW, PSM); for a source the texture's TEX0.
	GIFRegTEX0 tex0_value{};
	GIFRegTEXA texa_value{}; // 0 for targets
	GSSize gs_size{}; // GS pixels the texture covers
	float upscale = 1.0f; // texture pixels per GS pixel
	int32_t idle_vsyncs = 0; // since the surface was last used
	// A target's last block of its valid area (its base while that is empty); a source's last
	// block (0x3FFF until set).
	uint32_t last_block = 0x3FFF;
	uint8_t wide_format = 0; // the format stores 24 or 32 bits per pixel
	// A target of the other kind at the same base holds the same buffer (targets only).
	uint8_t has_kind_twin = 0;
	// The texture belongs to a target and is not given back by this surface (sources only).
	uint8_t borrowed_texture = 0;

	uint32_t Tbp0() const { return static_cast<uint32_t>(tex0_value.TBP0); }
	uint32_t Tbw() const { return static_cast<uint32_t>(tex0_value.TBW); }
	uint32_t Psm() const { return static_cast<uint32_t>(tex0_value.PSM); }
};

// A render or depth target that mirrors a GS frame or Z buffer. Allocated 32-byte aligned; only
// the cache deletes one, which gives its texture back to the device's pool.
struct alignas(32) GSTextureCache::Target : GSTextureCache::Surface
{
	// A target of the buffer TEX0 names (base, width, format) without a texture yet; alpha starts
	// at 128 for the 24-bit formats, else at 0. Colour targets count as used by draws.
	Target(const GIFRegTEX0& TEX0, int32_t kind);
	~Target();

	Target(const Target&) = delete;
	Target& operator=(const Target&) = delete;

	// A target of TEX0's buffer over width x height GS pixels with a pooled texture of that size
	// times scale (a pending clear to 0 with clear), at the front of the cache's list of its kind.
	// Null, with nothing recorded, when no texture can be had.
	static Target* Allocate(GSTextureCache& cache, const GIFRegTEX0& TEX0, int32_t width, int32_t height, float scale,
		int32_t kind, bool clear);

	int32_t kind; // ColorTarget or DepthTarget: its list
	int32_t highest_alpha; // largest alpha byte known to be in the target
	int32_t lowest_alpha;
	uint8_t alpha_varies = 0; // an upload found alpha values that are not all equal
	// Which parts of the 32-bit pixels hold valid data: bits 24-27, bits 28-31, bits 0-23.
	uint8_t alpha_lo_nibble_ok = 0;
	uint8_t alpha_hi_nibble_ok = 0;
	uint8_t color_channels_ok = 0;
	// Alpha is held in the form RTA_CORRECTION makes (0x80 stretched to 0xFF).
	uint8_t alpha_corrected = 0;
	// Made at scale 1 while the renderer upscales.
	uint8_t rescale_pending = 0;
	uint64_t last_draw_number = 0;
	uint8_t is_frame_target = 0;
	uint8_t used_by_draws;
	// The renderer's nudged upscale factor when a narrow source was made from the target, else 0.
	float recorded_upscale = 0.0f;
	GSDirtyAreaList dirty_areas;
	GSRect valid_area{}; // what holds GS data, in the target's format's pixels
	GSRect drawn_area{}; // what the GPU drew since the last read-back
	int32_t draw_use_count = 0;

	// Records that memory is newer over a rectangle written in (psm, bw) with the given channels,
	// merged with the matching areas it adjoins. Clears drawn_area when the dirty areas now
	// supersede everything drawn.
	void AddDirtyArea(const GSRect& rect, uint32_t psm, uint32_t bw, uint32_t channelMask, bool linearUpload);
	// Sets an empty valid area to the rectangle; with grow, widens one. last_block follows.
	void ExtendValidArea(const GSRect& rect, bool grow);
	// Gives the target a texture for width x height GS pixels at its scale, carrying a pending
	// clear, an invalidated state or the contents over (into copyRect with force, stretched).
	// With keepOld the old texture is left to the caller, still counted, else it goes back to the
	// pool (giveBack) or is deleted. False, with the target unchanged, when no texture can be had.
	bool ResizeTexture(int32_t width, int32_t height, bool giveBack, bool force, const GSRect* copyRect, bool keepOld);
	// Uploads every dirty area from GS memory in one batch and empties the list; the alpha range
	// and the corrected-alpha form follow what was read. The areas stay when no staging texture
	// can be had.
	void RefreshFromMemory(bool noCorrection);

	// Re-lays the target's pages for another buffer width (only with page rearranging on): each
	// page of memory moves where the new width puts it, with the valid and drawn areas; the pages
	// of the new valid area it never held are marked dirty. With releaseOld the old texture goes
	// back to the pool, else the caller has handed it on. Logged and left as it was when no
	// texture can be had.
	void RearrangeForWidth(uint32_t newWidth, bool releaseOld);
	// Moves every page of the target pages further on in its own width (the target's base is
	// about to move back as many pages), so that each pixel keeps its GS address; the pages of
	// the new valid area it never held (in front, and the rest of the last row) are marked dirty.
	// Logged and left as it was when no texture can be had.
	void ShiftPages(uint32_t pages, bool releaseOld);
	// The page copy of both: page i goes to page i + shift in newWidth. False when nothing moved.
	bool RelayPages(uint32_t newWidth, uint32_t shift, bool releaseOld);
	// Puts the alpha into the corrected form (0x80 stretched to 0xFF); without a texture for the
	// copy the texture stays as it was. Depth targets are left alone.
	void ApplyAlphaCorrection();
	// Marks the target used, and refreshes it from memory when a dirty area meets rect.
	void RefreshIfDirtyIn(const GSRect& rect);
	// Takes the alpha out of the corrected form (a converted copy replaces the texture); the flag
	// is cleared even when no texture can be had for the copy.
	void RemoveAlphaCorrection();
	// A non-empty drawn area grows to hold rect with grow; an empty one becomes rect clipped to
	// the valid area.
	void UnionDrawnArea(const GSRect& rect, bool grow);
	// Clips the valid and drawn areas to rect (nothing for an all-zero valid area); last_block
	// follows.
	void ClipValidArea(const GSRect& rect);
	// Clips the drawn area to rect and answers it.
	GSRect ClipDrawnArea(const GSRect& rect);
	// last_block from the valid area (the base while that is empty).
	void RecomputeLastBlock();

	bool IsDepth() const { return kind == DepthTarget; }
	// last_block, 0x4000 higher when the target wraps past the top of memory.
	uint32_t WrappedLastBlock() const { return last_block < Tbp0() ? last_block + 0x4000 : last_block; }

	// Whether the blocks of rect (bp, tbw, psm) meet the target's block range.
	bool OverlapsBlockRange(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const;
	// The same from the first block of the valid area.
	bool ValidBlocksOverlapRange(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const;
	// Whether the blocks of rect lie within the target's range; block numbers are not wrapped.
	bool ContainsBlockRect(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const;
	// Whether the valid channels serve a texture of psm. A 32-bit read of a 24-bit target whose
	// colour alone is valid turns it into a 32-bit target that takes its alpha from memory.
	bool HasValidChannelsFor(uint32_t psm, bool readsColor, bool readsAlpha);
	// A draw of psm under the frame mask made these channels valid.
	void MarkWrittenChannels(uint32_t psm, uint32_t fbmsk);
};

// A texture made for what draws sample. Allocated 32-byte aligned and deleted through its virtual
// destructor.
class alignas(32) GSTextureCache::Source : public GSTextureCache::Surface
{
public:
	static constexpr uint32_t MaxPendingRects = 3;
	static constexpr uint32_t LevelCount = 7;

	Source(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	// Gives back what the source owns: its texture unless borrowed or a hash-cache item's
	// (counted against the target bytes when the source was made from a target), its block map
	// and its palette reference. The hash-cache reference is released by whoever unregisters it.
	virtual ~Source();

	Source(const Source&) = delete;
	Source& operator=(const Source&) = delete;

	// Gives up the current texture (a hash-cache item's reference, or its own texture back to
	// the pool) and takes this one; counters follow.
	void SetTexture(GSTexture* texture, float scale, GSSize size, HashCacheItem* entry, bool borrowed);

	// Brings the blocks under rect (texture pixels) of a level into the texture: each block once,
	// as up to three merged rectangles. A whole-region read marks the level full; a small
	// preloaded texture refreshes its whole level instead.
	void UploadRect(const GSRect& rect, int32_t level);
	// Uploads the first count pending rectangles that lie in the texture and drops them.
	void UploadPendingWrites(uint32_t count, int32_t level);
	// Uploads level n of the region again when its memory hashes differently from the last
	// upload; the level counts as full either way.
	void RefreshLayerIfChanged(int32_t level);
	// Uploads rect of level n from its own TEX0 when that changed since the level was recorded.
	void RefreshMipLayer(const GIFRegTEX0& levelTex0, const GSRect& rect, int32_t level);

	// Takes the shared palette of the GS memory's current CLUT (count 16 or 256); withTexture
	// samples its palette texture; setAlpha takes its alpha range (for high-byte indices of a
	// target, over the entries the target's alpha reaches).
	void BindPalette(uint16_t count, bool withTexture, bool setAlpha);

	// The alpha range of a source made from t: a 24-bit texture's comes from TEXA, a 16-bit view
	// (not wide) maps t's alpha bit through TA0/TA1, a wide one takes t's range.
	void TakeTargetAlpha(const Target& t, const GIFRegTEXA& TEXA, bool wide);

	// Decides whether updates walk the page tile map and which pages the texture covers, from
	// the TEX0, the region and whether it came from a target; texturePreloading is the
	// "texture_preloading" option.
	void ComputePageSpan(GSLocalMemory& memory, uint8_t texturePreloading);

	// Block rectangles found invalid by an update and not yet uploaded (up to three).
	std::unique_ptr<std::array<GSRect, MaxPendingRects>> pending_rects;
	uint32_t pending_count = 0;
	HashCacheItem* hash_entry = nullptr; // holds one of its user_count
	std::shared_ptr<Palette> shared_palette;
	// One bit per GS block whose texels are in the texture; made on the first update.
	std::unique_ptr<std::array<uint32_t, 512>> uploaded_blocks;
	GSTexture* clut_texture = nullptr; // the palette's texture when indices are converted on the GPU
	GSRect source_valid_rect{}; // the target's valid area when made from a target
	std::array<int32_t, 2> lod_range = {0, 0};
	SourceRegion tex_region;
	uint8_t hashed_levels = 0; // bit n: layer_hash[n] is recorded
	uint8_t full_levels = 0; // bit n: level n is uploaded in full
	uint8_t made_from_target = 0;
	uint8_t uses_target_texture = 0; // samples its target's own texture
	uint8_t uses_page_tiles = 0; // updates walk page_tiles instead of the plain block layout
	uint8_t alpha_known = 0;
	uint8_t texel_alpha_low = 0;
	uint8_t texel_alpha_high = 255;
	std::shared_ptr<const GSPageTileMap> page_tiles;
	Target* source_target = nullptr;
	GIFRegTEX0 origin_tex0{}; // the target's TEX0 when the source was made
	std::array<uint64_t, LevelCount> layer_tex0{};
	std::array<uint64_t, LevelCount> layer_hash{};
	std::array<uint16_t, PageCount> page_node{}; // the source's node in each page list it is on
	GSPageSpan page_span{};
};

// A copy of the CLUT shared by every source that uses it, with a palette texture made when a user
// needs it on the GPU. Destroyed with its last reference.
struct alignas(64) GSTextureCache::Palette
{
	// Copies entryCount (16 or 256) colours.
	Palette(const uint32_t* clut, uint16_t entryCount);
	// Gives the palette texture back and takes it off the source bytes.
	~Palette();

	Palette(const Palette&) = delete;
	Palette& operator=(const Palette&) = delete;

	// The entry_count x 1 RGBA8 texture of the CLUT, made on first use; null (logged) when the
	// device cannot make it.
	GSTexture* Texture();

	alignas(64) std::array<uint32_t, 256> clut_copy{};
	GSTexture* palette_texture = nullptr;
	uint16_t entry_count;
	uint8_t lowest_clut_alpha;
	uint8_t highest_clut_alpha;
};
