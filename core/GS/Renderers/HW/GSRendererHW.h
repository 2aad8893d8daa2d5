#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/GSRendererHWClutSource.h"
#include "core/GS/Renderers/HW/GSRendererHWDrawRecord.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"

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
	friend struct GSGameHooks;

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
	// The draw pipeline (GSRendererHWDrawEntry.cpp): up to the texture source so far, then the draw
	// ends with its source released.
	void RenderDraw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hashCache) override;
	void WriteBackTextureCache() override;
	void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	void OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;
	void CopyLocalToLocal() override;
	GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) override;
	GSTexture* FeedbackTexture(float& scale) override;
	void ReleaseResources() override;
	// The native-resolution flag, then the game's hooks (GSGameHooksInstall.cpp).
	void InstallGameHacks() override;
	// A small 1:1 sprite drawn straight into GS memory on the CPU, and whether the draw is one
	// (GSRendererHWSpritesInMemory.cpp). Used by per-game hooks.
	bool CanDrawSpritesInMemory();
	void DrawSpritesInMemory();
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
	// The largest depth a depth format stores (by its format class).
	static uint32_t MaxDepthFor(uint32_t zpsm);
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
	// The draw becomes its first two vertices as one sprite.
	void SetDrawToOneSprite();
	// Sprites drawn as two triangles each. False, the draw unchanged, when the vertex storage
	// cannot hold the result: the caller drops the draw.
	bool ExpandSpritesToTriangles();
	// Each sprite's index pair becomes the six indices of a vertex-shader expansion. False, the
	// draw unchanged, when the index storage cannot hold the result.
	bool ExpandSpriteIndices();
	// Each line becomes one point (asSprites: one one-pixel sprite) per pixel the GS draws of it,
	// carrying the values the GS takes there, so that no device line rule decides its ends or its
	// ties. False, the draw unchanged, when the storage or the 16-bit indices cannot hold them.
	bool ExpandLinesToPixels(bool asSprites);
	// The draw's sprites as triangles: expanded by the vertex shader where the device can, else
	// rewritten here. Sets indexCountSet when the index count is already in the draw config.
	bool AssembleSprites(bool& indexCountSet);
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
	// Clears (GSRendererHWClears.cpp, GSRendererHWClearFolding.cpp): constant-colour draws folded
	// into one, turned into device clears or written straight into GS memory, and the tests of
	// what a draw does to its destination.

	// The folds of a clear draw. noColor and noDepth say the draw writes no colour (depth); a fold
	// that drops a buffer sets them. True when the draw was changed; a near miss leaves it alone.
	// FRAME and ZBUF clear one buffer in interleaved strips: one sprite through FRAME.
	bool MergeStripedClear(bool& noColor, bool& noDepth);
	// FRAME and ZBUF clear the two halves of one buffer: one sprite over both through the buffer
	// with the wider pixels.
	bool MergeHalfClear(bool& noColor, bool& noDepth);
	// FRAME and ZBUF at one base: only one of them is written. colorBits: the bits the draw's
	// colour output writes before FBMSK.
	bool DropUnneededClearTarget(bool& noColor, bool& noDepth, uint32_t colorBits);
	// Defers the clear of a constant draw on the given targets (null: none) to the device. True
	// only when every target given was cleared.
	bool ClearTargetsOnDevice(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget, bool skipColor,
		bool skipDepth);
	// Writes the clear of the draw into GS memory. A recorded clear invalidates the cache and adds a
	// RendererClear transfer record; an unrecorded one only trims the targets it covers. The first
	// blocks are where the cleared rectangles start. True when every part written was recorded.
	bool ClearInLocalMemory(bool skipColor, bool colorOnlyIfReplacing, bool colorRecord, uint32_t colorFirstBlock,
		bool skipDepth, bool skipDepth2, bool depthRecord, uint32_t depthFirstBlock);
	// Writes value into rect of the buffer as pixel writes of its format would under the working
	// FBMSK (none for depth formats), wrapping at the end of GS memory. Returns the mask applied.
	uint32_t FillLocalMemory(const GSBufferLayout& layout, const GSRect& rect, uint32_t value);
	// Whether the previous draw cleared rect (texture pixels) of the working texture in memory.
	bool FindRecentClearCovering(const GSRect& rect);
	// Whether some of the destination may survive the draw (masking, tests).
	bool DrawMayKeepDestination();
	// Whether the draw replaces every stored RGB bit (alpha) of the pixels it covers.
	bool OverwritesDestinationRgb();
	bool OverwritesDestinationAlpha();

	// ------------------------------------------------------------------------------------------
	// Split draws (GSRendererHWSplitDraws.cpp): one clear or texture shuffle drawn page by page,
	// collected in the split_* members and finished as one draw.

	// The drawing context of the draw after this one; null when none is known.
	const GSContextRegisters* NextContext() const;
	// The next draw reads the next texture page into the next frame page in the same state.
	bool NextDrawIsNextPage() const;
	// The next draw blends onto this draw's frame without sampling it.
	bool NextDrawBlendsOntoFrame() const;
	// One page of a texture shuffle split over draws; the target's TEX0 and its valid (or
	// requested) rectangle. True when the draw was taken into the split shuffle.
	bool ContinueSplitShuffle(const GIFRegTEX0& targetTex0, const GSRect& rect);
	// The collected shuffle pages become this draw's rectangle, texture and frame.
	void FinishSplitShuffle();
	// 0 not a constant clear, 1 a clear of every stored bit, 2 a constant value with partial
	// masking or a blend that reads the destination.
	int32_t ClassifyClearDraw();
	// The clear writes every stored bit of every pixel it covers.
	bool ClearWritesFullPixels();
	// The 32-bit value a constant clear writes.
	uint32_t ClearColorOfDraw();
	// Whether the next draw clears the pages right after rect of this frame in the same state;
	// pages (may be null) takes the pages rect covers, counted across the end of memory.
	bool NextDrawContinuesClear(const GSRect& rect, int32_t* pages);
	// A clear of at least 1024 rows of a buffer one page wide whose next draw goes on: starts
	// collecting a split clear.
	bool TryStartSplitClear();
	// One more clear of a split clear; true while the next draw goes on with it.
	bool ContinueSplitClear();
	// The collected clear becomes one sprite over all its pages; the split_clear_* members reset.
	void FinishSplitClear();
	// Points the working FRAME (ZBUF) and the context's frame (depth) layout at another buffer.
	void RetargetFrame(uint32_t block, uint32_t width, uint32_t psm);
	void RetargetDepth(uint32_t block, uint32_t psm);

	// ------------------------------------------------------------------------------------------
	// Texture shuffles (GSRendererHWTextureShuffle.cpp): a 32-bit buffer read as 16-bit (or the
	// other way round) through 8-pixel quads whose texture is 8 pixels off, moving channels
	// between the two halves of each pixel.

	// A P_8 read of a 32-bit target (a channel shuffle), drawn as 8-pixel-wide or 2-pixel-high
	// sprites or with a region wrap mode.
	bool IsEightBitTargetRead();
	// Records texture_shuffle_kind and shuffle_channel_mask of the draw's quads (0: none).
	void DetectQuadTextureShuffle();
	// Keeps, drops or adds (kind 10) the shuffle once the colour target and the source are known.
	void SettleTextureShuffle(const GSTextureCache::Target* colorTarget, const GSTextureCache::Source* source);
	// The quads of a recorded shuffle become one primitive over aligned rectangles, halved in the
	// direction the 16-bit view is smaller: sprites (UV or STQ) become one sprite, triangles one
	// GSEmitSpriteQuad quad. Draw rectangle, scissor and vertex trace follow.
	void ConvertShuffleSpritesUV(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);
	void ConvertShuffleSpritesST(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);
	void ConvertShuffleTrianglesUV(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);
	void ConvertShuffleTrianglesST(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);

	// ------------------------------------------------------------------------------------------
	// CPU draws and draw shapes (GSRendererHWCpuDraw.cpp).

	// Whether the draw is better done by cpu_primitive_renderer into GS memory. A texture target
	// holding GPU drawing the draw reads is first written back to memory.
	bool ShouldDrawOnCpu(bool colorUnneeded, bool depthUnneeded, bool texturedSprite);
	// 0 not a palette write, 1 a palette write for the CPU, 2 one the GPU target holds cleanly.
	int32_t LooksLikeClutUpload();
	bool LooksLikeClutUploadLoose();
	// Native-scaling verdict: -1 one to one, 0 nothing, 1 a downscale, 2 an upscale.
	int32_t ClassifyRescaleDraw(const GSTextureCache::Source* source, bool primitivesMayOverlap);
	// The sprites tile the draw in full-width rows or full-height columns without gaps.
	bool SpritesTileWithoutGaps();
	// A single sprite reaching below row 1024 that stretches a texture taller than it is: the
	// stretched copy is made on the GPU into the source and written back into GS memory, and the
	// colour targets inside the frame's target go. False when it did the draw, true when the
	// caller goes on.
	bool HandleTallSpriteDraw(GSTextureCache::Target* colorTarget, GSTextureCache::Source* source, const GSRect& drawRect);

	// ------------------------------------------------------------------------------------------
	// Geometry (GSRendererHWGeometry.cpp): the draw's vertices and indices as the device draws
	// them, and in-place rewrites of sprite coordinates.

	// The vertex-shader key's "tme", "fst" and "iip", and "vertex_scale" and "vertex_offset",
	// which map GS positions into the target (colorTarget may be null). Returns the vertex scale
	// SetupPrimitiveAssembly takes.
	std::array<float, 2> SetupVertexScaling(const GSTextureCache::Target* colorTarget, float scale, GSSize textureSize,
		GSSize gsSize);
	// Topology, index stride, vertex-shader expansion and the vertex and index lists; with
	// copyLists the lists are copies the renderer keeps. Returns the index count; 0 when the draw
	// cannot be expanded in its storage and is dropped.
	uint32_t SetupPrimitiveAssembly(float scale, float vertexScaleX, float vertexScaleY, bool copyLists, bool noAA1Expand);
	// Flat-shaded lines and triangles on a device that takes flat colours from the first vertex:
	// the draw is de-indexed so that every primitive carries its last vertex's colour. False when
	// the vertex storage cannot grow; the draw is dropped.
	bool ExpandFlatShadedColours();
	// Linear sampling: the far texture edge of each sprite moves in by half a texel.
	void InsetSpriteTexCoords();
	// Nearest sampling: each sprite's texture range snaps to the texels its first and last pixel
	// centres read. Sprites without area are left alone.
	void SnapSpriteTexCoords();
	// Moves the draw into a target that holds its frame further on: FBP and ZBP by page deltas,
	// positions, trace and draw rectangle by (x, y) pixels.
	void OffsetDrawPosition(int32_t framePageDelta, int32_t depthPageDelta, int32_t x, int32_t y);

	// ------------------------------------------------------------------------------------------
	// Depth, coverage and dither (GSRendererHWDepthCoverage.cpp, GSRendererHWDither.cpp).

	// The depth test and write, depth clamping and flooring (depthTarget may be null).
	void SetupDepthTest(const GSTextureCache::Target* depthTarget);
	// AA1 coverage in the pixel shader; only for draws IsCoverageAlphaSupported accepts.
	void SetupCoverageAntialias();
	bool IsCoverageAlphaSupported() override;
	// The dither mode under the "dithering_ps2" option, and the DIMX matrix.
	void SetupDither();

	// ------------------------------------------------------------------------------------------
	// Sampling hazards and barriers (GSRendererHWBarriers.cpp).

	// Whether the pixel shader may read the texture as the colour target at the same pixel
	// ("tex_is_fb"); textureRect is the texels the draw reads.
	bool CanSampleTargetInShader(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source,
		const GSRect& textureRect);
	// "tex_hazard" and the barrier of a draw whose texture is one of its own targets. False when
	// the draw cannot sample its depth target directly (the caller copies it). depthSampling:
	// the draw may read its depth target.
	bool MarkSamplerHazard(const GSTextureCache::Source& source, const GSTextureCache::Target* colorTarget,
		const GSTextureCache::Target* depthTarget, bool relaxed, bool depthSampling);
	// Reconciles the barrier requests with what the device can do, pointing a full barrier at the
	// draw's overlap batches.
	void FinalizeBarriers(const GSTextureCache::Target* colorTarget);
	// After the device draw: the temporary source goes, and the context's scissor and buffer
	// layouts follow its own registers again.
	void FinishDraw(bool dropTemporarySource);

	// ------------------------------------------------------------------------------------------
	// Shuffles and the frame mask (GSRendererHWShuffleSetup.cpp, GSRendererHWFrameMask.cpp).

	// The pixel-shader key's shuffle fields and vertex rewrite of a texture shuffle, or the colour
	// write mask and shader masking of FBMSK.
	void SetupShuffleAndFrameMask(GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);
	// Whether the draw reads the source's target as a channel shuffle; once true it stays true for
	// the draw.
	bool ShuffleSource(const GSTextureCache::Source& source);

	// ------------------------------------------------------------------------------------------
	// Target alpha (GSRendererHWAlphaRange.cpp).

	// The alpha range of the colour target before and after the draw, recorded on the target, and
	// the top depth byte range of the depth target (either may be null).
	struct AlphaRange
	{
		int32_t beforeMin = 0;
		int32_t beforeMax = 255;
		int32_t afterMin = 0;
		int32_t afterMax = 255;
	};
	AlphaRange UpdateTargetAlphaRange(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget);
	// Whether the draw may keep the target's alpha corrected (allowed) and whether it is
	// (scaled); undoes the correction where the draw needs alpha beyond one in its plain form.
	struct AlphaScaling
	{
		bool allowed = false;
		bool scaled = false;
	};
	AlphaScaling DecideTargetAlphaScaling(GSTextureCache::Target* colorTarget, GSTextureCache::Source* source,
		bool textureIsTarget, int32_t afterMax);

	// ------------------------------------------------------------------------------------------
	// Blending (GSRendererHWBlend.cpp).

	// How the GS destination-alpha test is carried out for one draw.
	struct GSDestAlphaDecision
	{
		bool enabled = false;
		bool barrier = false; // the shader reads the destination alpha under a full barrier
		bool primitive_id = false; // primitive-id tracking
		bool stencil_one = false; // each pixel written at most once through the stencil
	};
	// The GS blend of the draw as hardware, accumulation, mixed or shader blending: the key's blend
	// fields, the blend records, the colour-clip emulation, the barriers and the colour mask.
	// rtAlphaMin and rtAlphaMax: the destination alpha the draw may read (128 = 1.0).
	void SetupBlending(int32_t rtAlphaMin, int32_t rtAlphaMax, GSDestAlphaDecision& date, GSTextureCache::Target* target,
		bool alphaScalingAllowed, bool& alphaScaled);
	// Whether the draw overwrites every pixel of the target's valid area, whatever its tests say.
	bool DrawRewritesEveryPixel(const GSTextureCache::Target& target);

	// ------------------------------------------------------------------------------------------
	// The alpha test (GSRendererHWAlphaTest.cpp).

	// Folds the GS alpha test into the key, the masks and alpha_test_mode: a discard, one pass
	// whose failing pixels still write part of their data, or two passes.
	void SetupAlphaTest(GSDestAlphaDecision& date);
	// The second pass of modes 3-6; a draw left writing nothing becomes AlphaTestWritesNothing.
	void EmulateAlphaTestSecondPass();

	// ------------------------------------------------------------------------------------------
	// The destination-alpha test (GSRendererHWDestinationAlpha.cpp).

	// Drops a test every pixel passes; true when no pixel can pass and the draw is skipped.
	bool ResolveDestinationAlphaTest(GSDestAlphaDecision& date, const GSTextureCache::Target& target);
	// Barrier, stencil-one, primitive-id or plain stencil; narrows the target alpha range blending
	// sees to what passing pixels hold.
	void ChooseDestinationAlphaMode(GSDestAlphaDecision& date, const GSTextureCache::Target& target, int32_t& rtAlphaMin,
		int32_t& rtAlphaMax);
	// The overlap-free batches of the draw at a target scale, computed once per draw.
	size_t PrimitiveOverlapCount(float scale);
	// "destination_alpha", "datm" and the keys' "date"; a stencil test without a depth target gets
	// a pooled depth-stencil texture in stencilTexture (a previous one there goes back).
	void SetupDestinationAlphaTest(GSDestAlphaDecision& date, bool rtaCorrection, GSTexture*& stencilTexture);

	// ------------------------------------------------------------------------------------------
	// Rasterizer-ordered access (GSRendererHWRov.cpp): on devices with rasterizer-ordered views
	// the shader reads and writes the targets in primitive order instead of behind barriers.

	// Decides per draw whether colour, depth or both go through views, and rewrites the draw.
	void SetupRasterOrderedAccess(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget);
	void ApplyRasterOrderedAccess(bool color, bool depth);
	// Swaps the targets for storage-capable textures (or back) as the key asks. When a texture
	// cannot be had, the draw goes back to the configuration it had before the views; false then.
	bool EnsureStorageTargets(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget);
	// False, nothing changed, when no replacement texture can be had.
	bool ConvertTargetToStorage(GSTextureCache::Target& target, bool storage);
	// Whether the draw's TEST and ZBUF let it write depth.
	bool DepthWrittenByTest() const;

	// ------------------------------------------------------------------------------------------
	// The draw pipeline's early stages (GSRendererHWDrawEntry.cpp, GSRendererHWDrawPreserve.cpp,
	// GSRendererHWDrawSource.cpp). Each stage answers false when the draw ended in it.

	// The skip counter: the per-game hook, then the user's skip range. True skips the draw.
	bool RunSkipDrawHook();
	// The depth write mask the working TEST and ZBUF give: all ones when no Z is written.
	uint32_t DepthWriteMaskOfDraw() const;
	// The working Z test passes for every pixel of the draw.
	bool ZTestAlwaysPasses() const;

	// What the pipeline decided about the current draw; the later stages read it.
	GSHwDrawRecord draw_record;

	// ------------------------------------------------------------------------------------------
	// Submission and the end of a draw (GSRendererHWDrawSubmit.cpp, GSRendererHWDrawSubmitTexture.cpp,
	// GSRendererHWPostDraw.cpp).

	// What the target stages leave for the bookkeeping after the draw.
	struct DrawTargetOutcome
	{
		GSRect drawRect{}; // the draw rectangle as the configuration began
		bool shuffleOrClear = false; // a shuffle or a clear: the display rule decides growth
		bool displayGrow = false; // the display rule's answer
		// Targets whose contents were copied into rt or ds for this draw, or null.
		GSTextureCache::Target* overlappedColor = nullptr;
		GSTextureCache::Target* overlappedDepth = nullptr;
		// Where the frame and the depth buffer start inside the temporary depth texture, pixels.
		std::array<int32_t, 2> frameOffset{};
		std::array<int32_t, 2> depthOffset{};
	};
	// Builds draw_config over the targets (either may be null) and the source (may be null), hands
	// it to the device or keeps it for a deferred channel shuffle. Textures made for the draw go
	// back to the pool once the device has it.
	void SubmitDrawConfig(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget,
		GSTextureCache::Source* source);
	// Valid areas, draw numbers, invalidation of the memory written, the temporary depth copy-back
	// and the after-draw dumps; ends the draw.
	void UpdateAfterDraw(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget,
		const DrawTargetOutcome& outcome);
	// The draw writes depth: a Z write the tests and masks let through.
	bool DrawWritesDepth() const;

	// ------------------------------------------------------------------------------------------
	// Channel shuffles (GSRendererHWChannelShuffle.cpp).

	// The start once the working registers are settled: the frame reads itself as 8-bit indices.
	void StartChannelShuffleEarly();
	// Once both targets are known: a source read from memory over the frame becomes a view of the
	// colour target. Clears channel_shuffle_active when the draw is no channel shuffle.
	void StartChannelShuffle(GSTextureCache::Target* colorTarget, GSTextureCache::Source& source);
	// The channel fetch, the form of the draw (full size or one page) and its deferral.
	void SetupChannelShuffle(GSTextureCache::Target* colorTarget, const GSTextureCache::Source& source);
	// Submits a kept channel-shuffle draw now and ends its run; nothing when none is kept. Called
	// before anything that may delete or recycle the textures it uses.
	void FlushDeferredChannelShuffle();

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
	uint8_t channel_shuffle_fixed_area = 0;
	GSTextureCache::Target* channel_shuffle_target = nullptr;
	uint8_t temp_depth_active = 0;
	uint8_t temp_depth_written = 0;
	uint8_t target_offset_active = 0;
	int32_t target_offset_pages = 0;
	uint64_t split_clear_frame = 0;
	uint64_t split_clear_zbuf = 0;
	int32_t split_clear_pages = 0;
	uint32_t split_clear_color = 0;
	int64_t last_memory_clear_draw = 0; // draw number of the latest clear written into GS memory
	bool tc_offset_active = false;
	std::array<float, 2> tc_offset = {0.0f, 0.0f};
	std::array<int32_t, 2> mip_level_range = {0, 0};
	uint8_t saved_blend_selectors = 0; // A, B, C, D two bits each, A lowest
	uint8_t saved_blend_fix = 0;

	GSHardwareDrawConfig draw_config;
	// The lists SetupPrimitiveAssembly hands the device when asked for copies.
	std::vector<GSGuestVertex> draw_vertex_copy;
	std::vector<uint16_t> draw_index_copy;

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
	// The working registers loaded, the coverage class and draw_record reset.
	void BeginDraw();
	// The configuration before ApplyRasterOrderedAccess rewrote it, while rov_applied holds.
	GSHardwareDrawConfig m_configBeforeRov;
	bool m_rovApplied = false;
	// The overlap class the draw rewrites leave for the later stages.
	GSPrimOverlap m_primOverlap = GSPrimOverlap::Undecided;
	// The draw's coverage class (computed on first need in each draw): FullCover when no primitive
	// overlaps another and the draw starts at the origin.
	GSCoverageClass DrawCoverage();

private:
	void ComputeTextureCoordinateOffset();

	// Stages of RenderDraw, in order.
	bool EnterDraw();
	// The continuation test of a channel shuffle: false when the draw was absorbed into it.
	bool ContinueChannelShuffle();
	bool SimplifyDraw();
	void ResolvePendingColorClip();
	bool ComputeDrawRectangle();
	bool DecideTextureUse();
	bool DecidePreservation();
	bool LookupDrawSource();
	bool LookupDrawTargets();
	bool PrepareDrawTargets();
	// Parts of the stages.
	bool FrameWritesNothingVisible();
	void DecideFullCover();
	void DecideOldColor();
	bool DecidePreload();
	void FixClearWidth();
	void RepackSixteenBitClear();
	bool ClearThroughMemory();
	void MirrorClearIntoMemory();
	void ChooseMipLevels();
	void EstimateTextureRegion();
	bool ShuffleSpansMatch(uint32_t stride);
	bool DetectSixteenBitShuffle();
	uint32_t PredictShuffleChannel();
	bool StoredColorWritten() const;
	void DecideTextureChannels(bool eightBitRead);
	void DecideShuffleReadsFrame();
	bool ColorWriteWinsOverDepth(uint32_t depthMask);
	bool ReevaluateAlphaWithSource();
	// The target lookups of a draw (GSRendererHWDrawTargets.cpp).
	bool BlendClampsTargetSize() const;
	void ChooseTargetSizeAndScale();
	GSTextureCache::TargetLookup DepthTargetLookup(bool keepScale);
	// late: the second try for a Z buffer at the frame's base, after the colour lookup.
	bool LookupDepthTarget(bool late);
	void FoldDepthTestByTargetRange();
	bool ShuffleLookupOfDraw();
	void ChooseColorLookupBuffer();
	bool LookupColorTarget();
	bool CreateColorTarget();
	void BindSourceToNewTarget(GSTextureCache::Target& rt, const GIFRegTEX0& creation);
	// Moves the draw into t, which holds the buffer at block (of psm) further on, or grows t to
	// start at block. liveBlock: the same buffer's base in the live context.
	void ApplyTargetOffset(GSTextureCache::Target& t, uint32_t block, uint32_t psm, uint32_t liveBlock);
	// pageRows page rows of t's format; bufferRows the rows of the buffer's format they stand for.
	void GrowTargetUpward(GSTextureCache::Target& t, uint32_t block, int32_t pageRows, int32_t bufferRows);
	// A source sampling t's texture takes t's current texture.
	void FollowTargetTexture(const GSTextureCache::Target& t);
	bool PrepareTemporaryDepth();
	void CopyTemporaryDepthBack(const GSTextureCache::TemporaryTextureDesc& desc);
	void CopyDepthIntoTemporary(const GSRect& rect);
	bool CreateTemporaryDepth();
	void BindTargetsAtCommonScale();
	// The preparation of the targets (GSRendererHWDrawPrepare.cpp).
	bool PrepareTextureForTargets();
	void ClampRegionOfResizedTexture();
	void UploadHardwareMipLevels();
	void CollapseFullScreenSprites();
	// The blend leaves the source colour as it is (or blends nothing stored).
	bool BlendKeepsSourceColor() const;
	// Re-lays t for width with page rearranging, else only sets its TBW.
	void RelayOrSetWidth(GSTextureCache::Target& t, uint32_t width);
	void ReconcileTargetLayouts();
	// Areas of a shuffle or clear grow when the draw stays within twice the display height.
	bool DisplayRuleGrows() const;
	GSSize CommonTargetSize();
	GSRect ShuffleAreaOfDraw() const;
	void SizeTargetsAndAreas();
	void ClipAreasAfterResize(GSTextureCache::Target& t, uint32_t psm);
	// The target t grew over (its old state given): its contents copied into the new rows.
	void CopyOverlappedTarget(GSTextureCache::Target& t, const GSRect& oldValid, int32_t oldHeight, int32_t oldTextureHeight,
		uint32_t oldLastBlock, uint32_t psm, GSTextureCache::Target*& copied);
	void SizeColorTargetAndAreas(GSTextureCache::Target& rt, GSSize size);
	void SizeDepthTargetAndAreas(GSTextureCache::Target& ds, GSSize size);
	void ReinterpretSourceTarget();
	// A dirty area of t meets the draw rectangle.
	bool TargetNeedsRefresh(const GSTextureCache::Target& t) const;
	void RefreshTargetsForDraw();
	void DumpTargetsBeforeDraw();
	void AlignUpscaledSprites();
	// The two halves of SetupShuffleAndFrameMask.
	void SetupTextureShuffle(GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source);
	void SetupFrameMask();
	// The conversion family's one body: triangles end as a GSEmitSpriteQuad quad, sprites as one
	// sprite; uv picks the coordinate form.
	void ConvertShuffle(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source, bool triangles, bool uv);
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

	// Stage 11 in parts; DrawSubmitValues (GSRendererHWDrawSubmit.h) carries what they share.
	struct DrawSubmitValues;
	// False when nothing is to be submitted.
	bool BuildDrawConfig(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source* source,
		DrawSubmitValues& v);
	void SubmitBuiltDraw(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source* source,
		DrawSubmitValues& v);
	void SelectSampledTexture(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source& source,
		DrawSubmitValues& v);
	void MakeHazardCopy(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source& source,
		DrawSubmitValues& v);
	void SetupTextureFormats(GSTextureCache::Source& source, DrawSubmitValues& v);
	void SetupSampling(GSTextureCache::Source& source, DrawSubmitValues& v);
	void CopyBackTemporaryDepth(GSTextureCache::Target& ds, const DrawTargetOutcome& outcome, bool depthWritten);
	void DumpAfterDraw(GSTextureCache::Target* rt, GSTextureCache::Target* ds);
	// Channel-shuffle steps.
	bool ShuffleKeyHasHle() const;
	void AbsorbChannelShuffleDraw(int32_t fbp, int32_t tbp, bool hle);
	// Submits the kept draw (if any) over the run's area and ends the run.
	void EndChannelShuffle();
	void DrawChannelShuffleFull(GSTextureCache::Target* colorTarget, const GSTextureCache::Target& t, bool hle);
	void DrawChannelShufflePage(GSTextureCache::Target& colorTarget);
	void ReleaseDeferredTextures();

	// The wrap modes the shader applies after the plain-region rule.
	std::array<uint32_t, 2> m_finalWrap{};
	// What SetupVertexScaling answered for the draw.
	std::array<float, 2> m_vertexScale{};
	// Textures a kept channel-shuffle draw still uses; they go back once it is submitted.
	std::vector<GSTexture*> m_deferredTextures;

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
		float HalfPixelNudgedScale() const override { return m_renderer.HalfPixelNudgedScale(); }
		uint64_t DrawCounter() const override { return static_cast<uint64_t>(s_drawCounter.load()); }
		std::vector<GSTransferRecord>& TransferRecords() override { return m_renderer.m_transferRecords; }
		GSRendererType RendererType() const override;
		GSHardwareDrawConfig* PrepareHLEHardwareDraw(GSTexture* colorTarget, GSTexture* depthTarget, float targetScale,
			GSTexture* texture, float textureScale, const GSRect& rect) override
		{
			return &m_renderer.PrepareHLEHardwareDraw(colorTarget, depthTarget, targetScale, texture, textureScale, rect);
		}
		void EndHLEHardwareDraw() override { m_renderer.EndHLEHardwareDraw(false); }
		bool ShuffleSource(const GSTextureCache::Source& source) override { return m_renderer.ShuffleSource(source); }
		void OffsetDrawPosition(int32_t framePageDelta, int32_t depthPageDelta, int32_t x, int32_t y) override
		{
			m_renderer.OffsetDrawPosition(framePageDelta, depthPageDelta, x, y);
		}
		// A level's texels live where the context's MIPTBP registers put them, not at level 0's
		// base.
		GIFRegTEX0 Tex0ForMipLevel(const GIFRegTEX0& TEX0, int32_t level) const override
		{
			if (level == 0)
				return TEX0;
			GIFRegTEX0 placed;
			m_renderer.Tex0ForMipLevel(placed, level);
			GIFRegTEX0 out = GSTextureCacheHost::Tex0ForMipLevel(TEX0, level);
			out.TBP0 = placed.TBP0;
			out.TBW = placed.TBW;
			return out;
		}

	private:
		GSRendererHW& m_renderer;
	};

	TextureCacheHost m_cacheHost{*this};
	std::unique_ptr<GSTextureCache> m_textureCache;
	std::unique_ptr<GSCpuPrimitiveRenderer> m_cpuPrimitives;
	// What the CLUT reads target palettes through; connected from construction to destruction.
	GSRendererHWClutSource m_clutSource{*this};
};

// Draws absorbed into the current channel shuffle, process-wide; 0 between shuffles.
extern uint32_t GSChannelShuffleSkipCount;

// The pixel-shader alpha test of a GS ATST (inverted: its complement) and AREF: the key's "atst"
// (GSPsAlphaTest) and the reference the shader compares with.
struct GSShaderAlphaTest
{
	uint32_t atst;
	float ref;
};
GSShaderAlphaTest GSAlphaTestToShader(uint32_t atst, uint32_t aref, bool invert);
