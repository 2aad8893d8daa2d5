#pragma once

#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/HW/GSTextureCacheHost.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Error;
class GSCpuPrimitiveRenderer;
class GSTexture;

// The renderer that turns GS draws into GPU draws: one GSHardwareDrawConfig per draw, handed to
// the active device (GSActiveDevice), with the GS memory it reads and writes mirrored by the one
// texture cache (GSActiveTextureCache) that lives exactly as long as the renderer.
//
// The class carries what the draw pipeline and the per-game hooks keep between draws (hook
// pointers, skip counters, shuffle, split-clear and channel-shuffle records), the configuration
// and working registers of the current draw, the draw-property tests and draw rewrites the
// pipeline shares, and the replacement draws the hooks and the cache build themselves.
//
// GS thread only. Allocated 32-byte aligned, as every GS state is.
class GSRendererHW : public GSRenderer
{
public:
	// Renders the current draw on the CPU into GS memory; with invalidate the texture cache then
	// forgets the draw's rectangle of the frame, with record the write is appended to the transfer
	// list. True when the draw was rendered.
	using CpuPrimitiveRenderer = bool (*)(GSRendererHW& renderer, bool invalidate, bool record);
	// A per-game hook before the skip counter: false draws this draw now, true lets the counter
	// decide. Marks draws to skip by writing skip_count.
	using SkipDrawHook = bool (*)(GSRendererHW& renderer, int32_t& skipCount);
	// A per-game hook once the draw's targets and texture are known: false when it dealt with the
	// draw itself.
	using BeforeDrawHook = bool (*)(GSRendererHW& renderer, GSTexture* colorTarget, GSTexture* depthTarget,
		GSTextureCache::Source* source);
	// A per-game hook offered a local-to-local transfer first: true when it carried it out.
	using MoveHook = bool (*)(GSRendererHW& renderer);

	// The draw list holds at least this many entries for the life of the renderer.
	static constexpr size_t DrawListReserve = 2048;
	// Hash-cache textures beyond this many bytes switch hash caching off.
	static constexpr uint64_t HashCacheBudgetBytes = 0x40000000;
	static constexpr float HashCacheOverflowSeconds = 15.0f;
	// Draws after the last write into GS memory that empty the transfer list at a vsync, and the
	// age in draws beyond which records go.
	static constexpr int64_t TransferListIdleDraws = 20;
	static constexpr int64_t TransferRecordMaxAge = 50;
	// The largest target side GetValidSize asks for.
	static constexpr int32_t MaxValidSize = 2047;

	// options: the graphics options the renderer reads (SetGraphicsOptions replaces them later).
	// A renderer whose texture cache cannot be made reports it in error and is not valid.
	GSRendererHW(const GSStateOptions& stateOptions, const OlvixConfig::GraphicsOptions& options, Error* error = nullptr);
	~GSRendererHW() override;

	bool IsValid() const { return GSState::IsValid() && m_textureCache != nullptr; }

	// ------------------------------------------------------------------------------------------
	// Slots of the GS state and the renderer base.

	// With a soft reset, first writes every target's drawn pixels back into GS memory; then the
	// whole cache is purged.
	void ResetState(bool hardwareReset) override;
	void OnOptionsChanged(const GSStateOptions& previous) override;
	// Until the draw pipeline lands: loads the working registers of the draw and submits nothing.
	void RenderDraw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hashCache) override;
	void WriteBackTextureCache() override;
	void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	void OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;
	void CopyLocalToLocal() override;
	GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) override;
	GSTexture* FeedbackTexture(float& scale) override;
	void ReleaseResources() override;
	// Until the per-game hooks land: the native-resolution flag, no hook.
	void InstallGameHacks() override;
	void OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged) override;
	// False only at a multiplier of exactly 1.
	bool UpscaleActive() const override;
	float UpscaleMultiplier() const override;
	float CurrentTargetScale() const override;
	GSTexture* LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX, uint32_t& offsetY, float& scale,
		GSSize size) override;

	// The renderer as its texture cache sees it.
	GSTextureCacheHost& CacheHost() { return m_cacheHost; }
	GSTextureCache& TextureCache() { return *m_textureCache; }

	// The CPU path of a vector ISA level (GSRendererHWCpuDraw.cpp): installs RenderPrimitivesOnCpu
	// as cpu_primitive_renderer over that level's rasterizer. The constructor installs the level
	// the software renderer would run.
	void SetCpuPrimitiveRenderer(VectorIsa level);
	// Draws the current draw on the CPU, telling the texture cache with invalidate.
	static bool RenderPrimitivesOnCpu(GSRendererHW& renderer, bool invalidate, bool record);
	GSCpuPrimitiveRenderer* CpuPrimitives() { return m_cpuPrimitives.get(); }

	// ------------------------------------------------------------------------------------------
	// Draw-property tests shared by the draw pipeline, the cache's source building and the hooks
	// (GSRendererHWDrawTests.cpp). All read the working registers and the draw being handed off.

	// The size in pixels the frame target of the draw must have, at most MaxValidSize a side.
	GSSize GetValidSize(const GSTextureCache::Source* source, bool shuffle);
	// GetValidSize, remembered per buffer by the cache; the remembered size is the answer.
	GSSize TargetSizeForDraw(const GSTextureCache::Source* source, bool grow, bool shuffle);
	// A FRAME whose FBW of 0 or 1 is not its real width: the width (and format) found from the
	// drawing context, a target or the display; false, f unchanged, when no width of 2 or more is
	// found.
	bool FixNarrowFrameWidth(GIFRegFRAME& frame, bool keepEstimate);
	// The texture offset (1/16 texel) of the half-pixel-offset options 2 and 3.
	std::array<float, 2> HalfPixelTextureOffset(const GSTextureCache::Source& source);
	bool DrawChangesFrame();
	bool BlendUsesSourceColor();
	bool BlendUsesSourceAlpha();
	// Whether the draw writes channels the texture it reads holds.
	bool TextureIsTarget();
	// Whether the draw writes the buffer at block b that a texture is read from.
	bool FrameMatchesTarget(uint32_t block, bool depthExcluded);
	// A P_8 read of a 32-bit target, drawn as 8-pixel-wide or 2-pixel-high sprites.
	bool IsEightBitTargetRead();
	// The draw rectangle lies in one page of the working frame format.
	bool DrawFitsInOnePage() const;
	// The next draw's context has this draw's state except its base pointers.
	bool NextDrawSameState() const;

	// ------------------------------------------------------------------------------------------
	// Draw rewrites (GSRendererHWRewrites.cpp): the current draw edited in place.

	// The draw becomes one sprite: position, texture (texels; texture size for STQ draws) and
	// scissor rectangles.
	void ReplaceDrawWithSprite(const GSRect& position, const GSRect& texture, GSSize textureSize, const GSRect& scissor);
	void ReplaceDrawWithCopySprite(const GSRect& rect, GSSize textureSize);
	// Sprites drawn as two triangles each. False, the draw unchanged, when the vertex storage
	// cannot hold the result: the caller drops the draw.
	bool ExpandSpritesToTriangles();
	// Each sprite's index pair becomes the six indices of a vertex-shader expansion. False, the
	// draw unchanged, when the index storage cannot hold the result.
	bool ExpandSpriteIndices();
	void MergePostProcessingSprites(const GSTextureCache::Source* source);
	void MergeUniformSprites();

	// ------------------------------------------------------------------------------------------
	// Replacement draws (GSRendererHWReplacementDraw.cpp).

	// draw_config reset to a full quad over rect (GS pixels) of the target, sampling texture
	// (null: untextured); the caller may then edit "colormask", "ps", palette_texture and the
	// constants ChannelShuffle and TA_MaxDepth_Af.
	GSHardwareDrawConfig& PrepareHLEHardwareDraw(GSTexture* colorTarget, GSTexture* depthTarget, float targetScale,
		GSTexture* texture, float textureScale, const GSRect& rect);
	// Resolves sampling a bound target (through the shader or a pooled copy) and submits.
	void EndHLEHardwareDraw(bool forceCopy);

	// ------------------------------------------------------------------------------------------
	// What the draw pipeline and the hooks keep between draws.

	CpuPrimitiveRenderer cpu_primitive_renderer = nullptr;
	SkipDrawHook skip_draw_hook = nullptr;
	BeforeDrawHook before_draw_hook = nullptr;
	MoveHook move_hook = nullptr;
	int32_t skip_count = 0;
	int32_t skip_delay = 0;
	uint8_t texture_in_use = 0;
	uint8_t native_scaling_active = 0;
	int32_t texture_shuffle_kind = 0; // 0 none, 1-9 quad analysis kinds, 10 a 16-bit read of a 16-bit target
	int32_t shuffle_channel_mask = 0;
	uint8_t shuffle_real16_source = 0;
	int32_t split_shuffle_pages = 0;
	int32_t split_shuffle_rows = 0;
	int32_t split_shuffle_fbp = 0;
	int32_t split_shuffle_tbp = 0;
	int32_t split_shuffle_width = 0;
	uint8_t channel_shuffle_active = 0;
	uint8_t channel_shuffle_page_mode = 0;
	uint32_t channel_shuffle_fbmsk = 0;
	int32_t channel_shuffle_fbp = 0;
	int32_t channel_shuffle_tbp = 0;
	int32_t channel_shuffle_end = 0;
	int32_t channel_shuffle_width = 0;
	GSRect channel_shuffle_area{};
	GSRect channel_shuffle_fixed_area{};
	GSTextureCache::Target* channel_shuffle_target = nullptr;
	uint8_t temp_depth_active = 0;
	uint8_t temp_depth_written = 0;
	uint8_t target_offset_active = 0;
	int32_t target_offset_pages = 0;
	uint64_t split_clear_frame = 0;
	uint64_t split_clear_zbuf = 0;
	int32_t split_clear_pages = 0;
	uint32_t split_clear_color = 0;
	bool tc_offset_active = false;
	std::array<float, 2> tc_offset = {0.0f, 0.0f};
	std::array<int32_t, 2> mip_level_range = {0, 0};
	uint8_t saved_blend_selectors = 0; // A, B, C, D two bits each, A lowest
	uint8_t saved_blend_fix = 0;

	GSHardwareDrawConfig draw_config;

	// The draw's own copy of its registers, loaded when it starts; hooks and analyses rewrite them
	// for the current draw only.
	struct WorkingRegisters
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXA TEXA;
		GIFRegCLAMP CLAMP;
		GIFRegTEST TEST;
		GIFRegFRAME FRAME;
		GIFRegZBUF ZBUF;
	};
	WorkingRegisters working{};

protected:
	// Copies the drawing context and environment registers of the draw into working.
	void LoadWorkingRegisters();
	// The overlap class the draw rewrites leave for the later stages.
	GSPrimOverlap m_primOverlap = GSPrimOverlap::Undecided;

private:
	void ComputeTextureCoordinateOffset();
	// The display-target lookup DisplayTexture and FeedbackTexture share.
	GSTexture* FindDisplayTexture(const GIFRegTEX0& TEX0, const GSRect& frameRect, bool feedback, float& scale,
		GSTextureCache::Target*& target);
	// Grows the draw storage so that in-place rewrites have room; false when it cannot.
	bool EnsureVertexRoom(uint32_t vertices);
	// A write of (DBP, DBW, DPSM) over rect invalidated in the cache (targets too).
	void InvalidateHostWrite(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect);
	// The PCRTC circuit a display request reads (circuit 1's for a negative index).
	const GSPCRTCCircuit& CircuitFor(int circuit) const;
	// The copy EndHLEHardwareDraw samples instead of a bound target; null when none can be had.
	GSTexture* CopyForSampling(GSTexture* source);

	// What the cache asks of the renderer, answered from the renderer's own state.
	class TextureCacheHost final : public GSTextureCacheHost
	{
	public:
		explicit TextureCacheHost(GSRendererHW& renderer)
			: m_renderer(renderer)
		{
		}
		GSLocalMemory& LocalMemory() override { return m_renderer.m_mem; }
		const OlvixConfig::GraphicsOptions& Options() const override { return m_renderer.GraphicsOptions(); }
		float UpscaleMultiplier() const override { return m_renderer.UpscaleMultiplier(); }
		uint64_t DrawCounter() const override { return static_cast<uint64_t>(s_drawCounter.load()); }
		std::vector<GSTransferRecord>& TransferRecords() override { return m_renderer.m_transferRecords; }

	private:
		GSRendererHW& m_renderer;
	};

	TextureCacheHost m_cacheHost{*this};
	std::unique_ptr<GSTextureCache> m_textureCache;
	std::unique_ptr<GSCpuPrimitiveRenderer> m_cpuPrimitives;
};
