#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSFastList.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct GSBlendSetup;
struct GSDrawConfigDumpSections;
struct GSHardwareDrawConfig;

// The abstract graphics device through which the renderers and the texture cache reach the GPU.
// Each backend derives from it and fills the virtual operations; the base owns what is the same
// for all of them: the published features, the pool of recycled textures with its ageing, deferred
// clears, the cached colour copy of the current depth target, the stretches that choose a convert
// shader from the formats involved, and the presentation textures.
//
// One device exists while the GS is open, reached through GSActiveDevice. Its life: the GS front
// hands it the options, calls Initialise once, then per frame BeginPresent ... FinishPresent and
// ExpireIdleTextures once per vsync, and Teardown before deleting it. Used on the GS thread only.
// Devices are 32-byte aligned objects.
class alignas(32) GSDevice
{
public:
	enum class PresentResult : uint8_t
	{
		Ok = 0, // draw the frame, then FinishPresent
		FrameSkipped = 1, // nothing is drawn; the caller returns quietly
		DeviceLost = 2, // the caller recreates the device
	};

	// The cached colour copy of a depth target (CopyDepthAsColor).
	struct DepthCopyCache
	{
		GSTexture* copy; // R32F, kind 6
		GSTexture* source; // the depth texture it copies
		GSRect valid; // the part of the copy that is up to date
	};

	// Past this many entries a pool list evicts its oldest textures as new ones come back.
	static constexpr uint32_t PoolTrimSize = 300;
	// Frames a pooled texture may stay unused: plain textures, targets.
	static constexpr uint32_t PlainTextureMaxIdleFrames = 10;
	static constexpr uint32_t TargetMaxIdleFrames = 20;
	// Quads of the vertex-expansion index list and its indices.
	static constexpr uint32_t QuadIndexQuads = 16383;
	static constexpr uint32_t QuadIndexCount = QuadIndexQuads * 6;
	// Mip chains of AllocateTexture stop after this many levels.
	static constexpr int32_t MaxMipLevels = 7;

	GSDevice(const GSDevice&) = delete;
	GSDevice& operator=(const GSDevice&) = delete;

	// ------------------------------------------------------------------------------------------
	// Virtual operations, in the order every backend implements them.

	// A new texture with exactly these properties, or null when the API refuses. The pool calls it.
	virtual GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) = 0;

	// Presentation passes (MergeCircuits and the other pass fronts run them).
	// Draws the merged frame of the display circuits: sources 0 circuit 1, 1 circuit 2, 2 the
	// feedback-write texture, any may be null. backgroundColor is BGCOLOR's RGB with PMODE.ALP as
	// alpha, red in the low byte.
	virtual void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear) = 0;
	// One deinterlace pass with interlace shader 0-4 and its four constants.
	virtual void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) = 0;
	virtual void FxaaPass(GSTexture* source, GSTexture* destination) = 0;
	// Brightness, contrast, saturation and gamma factors.
	virtual void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) = 0;
	// Contrast-adaptive sharpening (upscaling unless sharpenOnly); false when it did not run.
	virtual bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) = 0;

	// Draws the source into the window's back buffer with a present shader, for the backends that
	// present through it. The base only reports that it is not implemented.
	virtual void DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
		GSPresentShader shader, bool linear);
	// Draws the normalised source region into the destination region (float pixels) with the
	// word's convert shader and write mask, sampling linearly when asked.
	virtual void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) = 0;

	// Backends release everything; the base clears the active-device pointer when it is this one.
	// Pooled textures must have gone with Teardown.
	virtual ~GSDevice();

	// Brings the R32F colour copy of a depth texture up to date over a rectangle (widened to 64
	// pixels), drawing only what the copy lacks. No backend overrides it.
	virtual void CopyDepthAsColor(GSTexture* depth, const GSRect& rect);

	// Backends create their device, set the name and features, then call the base, which stores
	// the vsync mode and the throttle flag and answers true.
	virtual bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle);
	// Backends release their objects and call the base, which gives back the depth copy, the
	// colour-clip target and the ImGui atlas texture, deletes the presentation textures and empties
	// the pool.
	virtual void Teardown();

	virtual GSRenderAPI ApiKind() const = 0;
	// Whether a presentation surface exists.
	virtual bool OwnsSurface() const = 0;
	virtual void ReleaseSurface() = 0;
	// Obtains the window again and re-creates the surface.
	virtual bool RebindWindow() = 0;
	virtual void ResizeWindow(int32_t width, int32_t height, float scale) = 0;
	virtual bool OffersExclusiveFullscreen() const = 0;
	// On Ok the caller draws the frame and then calls FinishPresent.
	virtual PresentResult BeginPresent(bool frameSkip) = 0;
	// Draws the overlay, presents and advances the backend's frame.
	virtual void FinishPresent() = 0;
	virtual void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) = 0;
	// For the log.
	virtual std::string DescribeDriver() const = 0;
	// False when unsupported.
	virtual bool EnableGpuTiming(bool enable) = 0;
	// The GPU time accumulated since the last call, in milliseconds; resets it.
	virtual float TakeGpuTime() = 0;
	virtual bool EnableInvocationStats(bool enable) = 0;
	// The counts since the last call; resets them.
	virtual GSShaderInvocationStats TakeInvocationStats() = 0;
	// Debug annotations for graphics debuggers; nothing unless a backend shows them.
	virtual void OpenDebugGroup(std::string_view text);
	virtual void CloseDebugGroup();
	virtual void EmitDebugMarker(int32_t category, std::string_view text);

	// A staging texture to read a texture of that size and format back into; null on failure.
	virtual std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height,
		GSTextureFormat format) = 0;
	// Copies texels of level 0. Backends first offer a pending clear of the source to
	// PropagateClearState.
	virtual void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY) = 0;
	// Draws the frame with a present shader into destination, or into the window's surface when
	// destination is null; shaderTime is the seconds the animated shaders see.
	virtual void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) = 0;
	// Draws every entry into destination with the word's shader. The base takes the write mask
	// from the first entry for COPY and RTA_CORRECTION, RGB for DEPTH32_TO_RGB8 and RGBA for the
	// rest, sets bit 17 for the conversions to depth that ask for linear filtering, and draws each
	// entry through ConvertStretch; backends batch them.
	virtual void StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word);
	// Converts count (16 or 256) palette entries held in source at (offsetX, offsetY) and scale
	// into the CLUT texture, from entry destOffset.
	virtual void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
		uint32_t destOffset, uint32_t count) = 0;
	// Converts a colour texture of GS format SPSM and width SBW into an 8-bit indexed texture of
	// width DBW.
	virtual void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* destination, uint32_t DBW) = 0;
	// A box-filtered downsample by an integer factor, sampling no lower than (clampX, clampY).
	virtual void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
		int32_t clampY, const GSRectF& destinationRect) = 0;
	// Executes one hardware draw.
	virtual void SubmitHwDraw(GSHardwareDrawConfig& config) = 0;
	// Draws a configuration of more than maxIndices indices as pieces of whole primitives (whole
	// barrier batches under per-batch barriers), handing each piece to draw in order. Points and
	// sprites read their vertices in order, so their pieces take their own vertices. The first
	// piece converts the colour-clip target and the last resolves it.
	static void SubmitHwDrawInPieces(GSHardwareDrawConfig& config, uint32_t maxIndices,
		const std::function<void(GSHardwareDrawConfig& piece)>& draw);
	// Drops cached sampler states.
	virtual void ResetSamplers() = 0;

	// ------------------------------------------------------------------------------------------
	// Options, name and features.

	// The GS options the device reads when it needs a value; the GS front hands them over before
	// Initialise and whenever they change.
	const OlvixConfig::GraphicsOptions& Options() const { return m_options; }
	void SetOptions(const OlvixConfig::GraphicsOptions& options) { m_options = options; }

	const std::string& Name() const { return m_name; }
	const GSDeviceFeatures& Features() const { return m_features; }
	uint32_t MaxTextureSize() const { return m_features.max_texture_size; }
	bool IsOpenGLApi() const { return ApiKind() == GSRenderAPI::OpenGL; }
	const GSWindowInfo& Window() const { return m_window; }
	GSVSyncMode VSyncMode() const { return m_vsyncMode; }
	bool PresentThrottle() const { return m_presentThrottle; }

	// ------------------------------------------------------------------------------------------
	// Texture pool. Lists hold plain textures (kind 0) and every other kind apart, most recently
	// returned first. A fetch that does not ask for reuse-any skips textures returned during the
	// current frame (the GPU may still use them) unless the list holds 300 or more.

	// A pooled texture of exactly this description, or a new one; null when none can be made even
	// after emptying the pool. Width and height are clamped to [1, MaxTextureSize]. A target comes
	// out pending a clear to 0 when clear is set, else undefined; a plain texture keeps its state.
	GSTexture* FetchPooledTexture(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format,
		bool clear, bool reuseAny);
	// A plain texture, never cleared; levels < 0 means a full chain (MipLevelsFor). Without
	// prefer_fresh_textures reuse-any is forced.
	GSTexture* AllocateTexture(int32_t width, int32_t height, int32_t levels, GSTextureFormat format, bool reuseAny);
	GSTexture* FetchLike(uint8_t kind, GSSize size, int32_t levels, GSTextureFormat format, bool clear, bool reuseAny);
	GSTexture* FetchRenderTarget(int32_t width, int32_t height, GSTextureFormat format, bool clear, bool reuseAny);
	GSTexture* FetchRenderTargetWithFeedback(int32_t width, int32_t height, GSTextureFormat format, bool clear,
		bool reuseAny);
	// The kind of depth targets: 5 when depth can be read while bound, else 1.
	uint8_t DepthKind() const;
	GSTexture* FetchDepthStencil(int32_t width, int32_t height, bool clear, bool reuseAny);
	GSTexture* FetchDepthStencilOfSize(GSSize size, bool clear, bool reuseAny);
	// Same kind, size and format as texture, one level.
	GSTexture* FetchLikeTexture(const GSTexture* texture, bool clear, bool reuseAny);
	// Same kind and format as texture at a new size, one level.
	GSTexture* FetchWithKindOf(const GSTexture* texture, int32_t width, int32_t height, bool clear, bool reuseAny);
	GSTexture* FetchForCopy(const GSTexture* texture, GSSize size, bool clear, bool reuseAny);

	// Puts a texture back (null is ignored), stamped with the frame counter, and evicts old
	// textures of a list longer than 300.
	void ReturnTextureToPool(GSTexture* texture);
	// ReturnTextureToPool on the active device (deletes the texture when there is none).
	static void RecycleTexture(GSTexture* texture);
	// Once per vsync: advances the frame counter and deletes textures idle for 10 frames (plain)
	// or 20 frames (targets).
	void ExpireIdleTextures();
	// Deletes every pooled texture.
	void EmptyPool();

	uint32_t FrameCounter() const { return m_frameCounter; }
	// Width x height x 4 bytes (x 1 for A8) over the pooled textures.
	uint64_t PoolMemoryEstimate() const { return m_poolMemoryEstimate; }
	// Textures in both lists.
	uint32_t PooledTextureCount() const { return m_pool[0].Size() + m_pool[1].Size(); }
	// The texture list a kind goes to: 0 plain, 1 targets and the rest.
	const FastList<GSTexture*>& PoolList(uint32_t list) const { return m_pool[list]; }

	// min(floor(log2(max(width, height))) + 1, 7).
	static int32_t MipLevelsFor(int32_t width, int32_t height);
	// Width x height x 4 bytes, or x 1 for A8.
	static uint64_t PoolMemoryOf(const GSTexture* texture);

	// ------------------------------------------------------------------------------------------
	// Deferred clears.

	static void MarkColorClear(GSTexture* texture, uint32_t color);
	static void MarkDepthClear(GSTexture* texture, float depth);
	static void MarkInvalidated(GSTexture* texture);
	// For a copy from a source with a pending clear into a target: whole (the copy covers the
	// destination, or the source is depth) passes the clear on; otherwise the copy is redundant
	// when the destination is pending the same clear. True when nothing is left to copy.
	static bool PropagateClearState(GSTexture* source, GSTexture* destination, bool whole);

	// ------------------------------------------------------------------------------------------
	// Stretches. colourBits is 16 for RGB5A1 data, depthBits 16, 24 or 32.

	// The word CopyStretched draws with between two formats: the convert shader (Invalid for
	// pairs it cannot convert), its write mask, and bit 16 for a D32FS8 destination.
	static GSConvertStretchWord ConvertShaderFor(GSTextureFormat source, GSTextureFormat destination,
		uint32_t colourBits, uint32_t depthBits);
	void CopyStretched(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, bool linear, uint32_t colourBits, uint32_t depthBits);
	// CopyStretched of the whole source.
	void StretchUnitRect(GSTexture* source, GSTexture* destination, const GSRectF& destinationRect, bool linear,
		uint32_t colourBits, uint32_t depthBits);
	// The whole source into the whole destination.
	void StretchToRect(GSTexture* source, GSTexture* destination, bool linear, uint32_t colourBits, uint32_t depthBits);
	void StretchRectWithShader(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear);
	void StretchFullRect(GSTexture* source, GSTexture* destination, const GSRectF& destinationRect,
		GSConvertStretchWord word, bool linear);
	// Like CopyStretched without filtering, but a colour-to-colour copy writes only the given
	// channels.
	void StretchRectMasked(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, bool red, bool green, bool blue, bool alpha, uint32_t colourBits,
		uint32_t depthBits);
	// The region of a barrier copy: the area widened to 4-pixel alignment within full, or all of
	// full when the area covers 95 % of it. An empty area is answered as it is.
	static GSRect SnapNearlyFullRect(const GSRect& full, const GSRect& area);

	// ------------------------------------------------------------------------------------------
	// The colour-clip texture: wrapped colours of draws with COLCLAMP.CLAMP 0, held between draws
	// until it is resolved back into its target.

	// The pending colour-clip texture, null when none.
	GSTexture* ColourClipTarget() const { return m_colorClipTarget; }
	// Draws the pending colour-clip texture into target over area (pixels of the colour-clip
	// texture) with COLCLIP_RESOLVE, all four channels written, unfiltered and unblended; then
	// returns it to the pool and forgets it. Nothing happens when none is pending.
	void ResolveColorClip(GSTexture* target, const GSRect& area);
	// The same draw, with the colour-clip texture still pending afterwards (for dumps).
	void DrawColorClipInto(GSTexture* target, const GSRect& area);

	// ------------------------------------------------------------------------------------------
	// Hardware draw configurations (GSHardwareDrawConfig.h).

	// Appends the configuration as indented text: the top-level lines, then each section asked for.
	static void DumpDrawConfig(std::string& out, const GSHardwareDrawConfig& config, const GSDrawConfigDumpSections& sections);
	// Writes that text into a new file; false, and nothing written, when it cannot be opened.
	static bool DumpDrawConfigFile(std::string_view path, const GSHardwareDrawConfig& config,
		const GSDrawConfigDumpSections& sections);
	// Whether the blend changes what a draw with this colour mask writes: it is enabled, and a
	// written colour channel or the written alpha is not blended as source one, destination zero.
	static bool BlendActiveForMask(const GSBlendSetup& blend, uint8_t colorMask);
	// The anisotropy a hardware draw's sampler of this selector filters with: the option
	// "MaxAnisotropy" within the device's limit for a bilinear selector, 1 (off) below 2, for
	// unfiltered selectors and for the utility passes' point and linear samplers (selectors 0
	// and 4), which must sample exactly.
	static uint32_t SamplerAnisotropy(uint32_t selector, uint32_t option, uint32_t deviceLimit);

	// ------------------------------------------------------------------------------------------
	// The colour copy of the current depth target.

	const DepthCopyCache& DepthCopy() const { return m_depthCopy; }
	// Returns the copy to the pool when it was made from depth.
	void ForgetCurrentTarget(GSTexture* depth);
	// Returns the copy to the pool.
	void ReleaseCurrentTarget();

	// ------------------------------------------------------------------------------------------
	// Presentation textures.

	// The texture that holds the frame as far as the passes have got; null before the first, and
	// after a merge whose texture could not be had.
	GSTexture* PresentationCurrent() const { return m_presentation.current; }
	// The double-height field store of the motion-adaptive deinterlace; null until it is used.
	GSTexture* MotionAdaptiveTexture() const { return m_presentation.motionAdaptive; }
	// Deletes (not through the pool) every presentation texture.
	void DropPresentationTextures();

	// ------------------------------------------------------------------------------------------
	// ImGui textures (GSDeviceImGui.cpp). The one ImGui texture is the font atlas of the current
	// context: a plain RGBA8 texture from the pool, named in the atlas by its HostHandle.

	// Before ImGui's draw data is drawn: makes the atlas's texture when the atlas has none (a new
	// context or a rebuilt atlas), returning the texture of an atlas that was replaced. When no
	// texture can be had, reports "Failed to create ImGui texture" and tries again next frame;
	// meanwhile the atlas has no texture and its draw commands are skipped.
	void UpdateImGuiTextures();
	// Returns the atlas's texture to the pool and clears the atlas's id. Nothing without a context.
	void ReleaseImGuiTextures();

	// ------------------------------------------------------------------------------------------
	// Presentation passes (GSDevicePresent.cpp). Each pass draws from the current texture into a
	// texture the device keeps between frames and makes that one current. A texture that cannot
	// be had skips its pass ("%dx%d texture allocation failed in ResizeTexture()"), and the frame
	// is presented from the last current texture; a pass without a current texture does nothing.

	// Merges the circuit textures (circuit 1, circuit 2, feedback write; any may be null) from
	// their normalised source rectangles into their pixel destination rectangles of the merge
	// texture of frameSize, which becomes current even when it could not be had. backgroundColor
	// is BGCOLOR's RGB with PMODE.ALP as alpha. Filtering is linear with "pcrtc_offsets".
	void MergeCircuits(const std::array<GSTexture*, 3>& textures, const std::array<GSRectF, 3>& sourceRects,
		const std::array<GSRectF, 3>& destinationRects, GSSize frameSize, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor);
	// Deinterlaces the merge texture: mode 0 weave, 1 bob, 2 blend, 3 motion adaptive; any other
	// mode leaves the merge texture current. offset moves the field's rows down (by offset x
	// field, or for bob by offset x (1 - field)).
	void ApplyInterlace(GSSize frameSize, uint32_t field, int32_t mode, float offset);
	// The shade-boost factors "ShadeBoost_Brightness" ... "ShadeBoost_Gamma" x 0.02, into the post
	// texture.
	void ApplyShadeBoost();
	// Into the post texture, or into the merge texture when the post texture is current.
	void ApplyFXAA();
	// For sharp bilinear presentation: the frame scaled up by the smallest whole factor that
	// reaches the window in both dimensions (the window size when the frame already covers it),
	// with nearest filtering.
	void SharpBilinearPrescale(int32_t windowWidth, int32_t windowHeight);
	// The size SharpBilinearPrescale scales a frame to.
	static GSSize SharpBilinearSize(GSSize frame, int32_t windowWidth, int32_t windowHeight);
	// Contrast-adaptive sharpening of texture's displayRect (pixels), sharpening only or also
	// scaling up to destinationRect's size. On success texture becomes the CAS texture,
	// displayRect its whole area and sourceRect (0, 0, 1, 1); otherwise nothing changes.
	bool ApplyCAS(GSTexture*& texture, GSRect& displayRect, GSRectF& sourceRect, const GSRectF& destinationRect,
		bool sharpenOnly);
	// The constants of the CAS pass for a sharpness (0-1) and the input region and output sizes.
	static GSCasConstants ComputeCasConstants(float sharpness, const GSRect& input, GSSize output);
	// Puts the text of "shaders/common/ffx_a.h" and "shaders/common/ffx_cas.h" from the resources
	// folder in place of the source's include directives of them; false, and the source untouched,
	// when either file cannot be read.
	static bool LoadCASShaderSource(std::string& source);
	// A blurred copy of texture's sourceRect at scale times destinationRect's size, for the
	// background of full-screen menus. Without force, a blurred copy of the same rectangle at that
	// size is answered without drawing again. On success texture becomes the blur texture and
	// sourceRect (0, 0, 1, 1).
	bool BlurredDownscale(GSTexture*& texture, GSRectF& sourceRect, const GSRectF& destinationRect, float scale, bool force);
	// Brings the texture in slot to a size: one of that size is kept (its contents dropped unless
	// keep); otherwise a texture of the old one's kind and format (a colour target when the slot
	// is empty) replaces it, with the old contents copied into its top-left corner when keep, and
	// the old one goes back to the pool (recycle) or is deleted. False, the slot untouched, when
	// no texture can be had.
	bool ResizeTextureKeep(GSTexture*& slot, int32_t width, int32_t height, bool keep, bool recycle);

	// The motion-adaptive deinterlace's field counter: (field & 3) | ((counter + 1) & 2) at each
	// call, so that alternating fields run it 0, 1, 2, 3, 0 ... Process-wide.
	static uint32_t s_madFieldCounter;

	// ------------------------------------------------------------------------------------------
	// Window, pacing and the requested full-screen mode (GSDevicePresent.cpp).

	// Takes the host's description of the render window; false, with the error reported to the
	// host, when there is none.
	bool ObtainRenderWindow();
	// With FIFO presentation and the throttle on: true while less than one refresh period (60 Hz
	// when the host reports no rate) has passed since the last accepted present; otherwise the
	// present is accepted now.
	bool PresentTooSoon();
	// Waits until one refresh period after the last present (or after now, when the last lies
	// more than two periods away) and makes that the last present.
	void PacePresentation();
	// "FullscreenMode" of "EmuCore/GS" as FormatFullscreenMode writes it; false with zeros when it
	// is empty or does not read.
	static bool ParseFullscreenMode(uint32_t& width, uint32_t& height, float& refreshRate);
	static bool ParseFullscreenMode(std::string_view text, uint32_t& width, uint32_t& height, float& refreshRate);

	// ------------------------------------------------------------------------------------------
	// Shader support.

	// A file under the resources folder ("shaders/common/ffx_a.h"); empty when it cannot be read.
	static std::optional<std::string> ReadShaderText(std::string_view name);
	// The same, reporting "Failed to read <name>." when the file cannot be read.
	static std::optional<std::string> ReadShaderTextOrReport(std::string_view name);
	// Six indices per quad (b, b+1, b+2, b+1, b+2, b+3) for the bases 0, 4, ..., 65528, with which
	// points and sprites expanded in the vertex shader are drawn; destination holds QuadIndexCount.
	static void BuildQuadIndexList(std::span<uint16_t, QuadIndexCount> destination);

	// ------------------------------------------------------------------------------------------
	// Fullscreen modes.

	// The text of a display mode as the adapter lists and the "FullscreenMode" option hold it:
	// "%u x %u @ %f Hz".
	static std::string FormatFullscreenMode(uint32_t width, uint32_t height, float refreshRate);

protected:
	// The presentation textures the passes keep between frames, all owned by the device.
	struct PresentationTextures
	{
		GSTexture* merge;
		GSTexture* interlace;
		GSTexture* blend; // second pass of the blend deinterlace
		GSTexture* motionAdaptive; // double-height field store of the motion-adaptive deinterlace
		GSTexture* post; // shade boost, FXAA, prescale
		GSTexture* cas; // made outside the pool
		GSTexture* blur;
		GSRectF blurSourceRect; // the source rectangle the blur texture was made from
		GSTexture* current;
	};

	// The counter presentation pacing reads (ticks of SystemInfo::CounterFrequency) and the wait
	// it sleeps with.
	struct PresentClock
	{
		uint64_t (*now)();
		void (*sleepUntil)(uint64_t ticks);
	};

	GSDevice();

	// Moves the frame counter without ageing the pool: for tests of the eviction rules.
	void SetFrameCounter(uint32_t frame) { m_frameCounter = frame; }
	// Tests pace with a clock of their own.
	void SetPresentClock(const PresentClock& clock) { m_presentClock = clock; }
	// The refresh period in counter ticks: the surface's rate, or 60 Hz when the host reports none.
	uint64_t RefreshPeriodTicks() const;

	std::string m_name = "Unknown";
	GSDeviceFeatures m_features{};
	OlvixConfig::GraphicsOptions m_options;
	GSWindowInfo m_window;
	GSVSyncMode m_vsyncMode = GSVSyncMode::Disabled;
	bool m_presentThrottle = false;
	// Performance-counter ticks of the last accepted present.
	uint64_t m_lastPresentTime = 0;
	PresentClock m_presentClock;
	// The current draw's vertices and indices in the backend's stream buffers.
	GSStreamRange m_vertexRange{};
	GSStreamRange m_indexRange{};
	PresentationTextures m_presentation{};
	// Returns the pending colour-clip texture to the pool and forgets it.
	void DropColorClipTarget();

	// The colour-clip target the backend keeps between the draws of one render pass.
	GSTexture* m_colorClipTarget = nullptr;
	DepthCopyCache m_depthCopy{};

private:
	static uint32_t PoolListOf(uint8_t kind) { return kind != 0 ? 1 : 0; }
	static uint32_t MaxIdleFramesOf(uint32_t list) { return list != 0 ? TargetMaxIdleFrames : PlainTextureMaxIdleFrames; }

	// Takes a matching texture out of the pool; null when none fits.
	GSTexture* TakeFromPool(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format,
		bool reuseAny);
	void DeletePooled(uint32_t list, uint16_t index);
	// Returns the atlas texture, clearing the atlas's id when a context still names it.
	void DropImGuiFontTexture();

	uint32_t m_frameCounter = 0;
	uint64_t m_poolMemoryEstimate = 0;
	FastList<GSTexture*> m_pool[2];
	// The texture of the ImGui font atlas, while the atlas names it.
	GSTexture* m_imguiFontTexture = nullptr;
};

// The one device while the GS is open (null otherwise). The GS front sets it; a device that is
// destroyed while it is the active one clears it.
extern GSDevice* GSActiveDevice;
