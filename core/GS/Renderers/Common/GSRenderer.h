#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GSDevice;
class GSDownloadTexture;
class GSTexture;

// The base of every GS renderer: the GS state machine plus what happens once per vertical blank.
// It composes the displayed frame from the two PCRTC read-out circuits, runs the presentation
// passes and presents it through the device (GSActiveDevice), skips duplicate frames, recovers
// from a lost GPU device and feeds the performance counters and metrics. A renderer says which
// texture holds a displayed framebuffer (DisplayTexture); the base does the rest.
//
// One renderer exists while the GS is open. The GS front creates it, hands it the GS options
// (SetGraphicsOptions, beside the GSStateOptions it applies), calls OnVSync once per vertical
// blank after updating the display state, and deletes it after ReleaseResources. All of it runs on
// the GS thread. Renderers are 32-byte aligned objects, as GSState is.
class GSRenderer : public GSState
{
public:
	// A present that comes within this long of the last lost device means the device keeps being
	// lost.
	static constexpr double DeviceLossRepeatSeconds = 15.0;
	// Duplicate vsyncs skipped in a row at most.
	static constexpr uint32_t MaxSkippedFrames = 3;

	explicit GSRenderer(const GSStateOptions& options, Error* error = nullptr);
	~GSRenderer() override;

	// A hardware reset first deletes the device's presentation textures (when there is a device).
	void ResetState(bool hardwareReset) override;

	// The texture holding the framebuffer a circuit shows: -1 both circuits from one framebuffer,
	// 0 circuit 1, 1 circuit 2; with its scale against GS pixels and the row at which the picture
	// starts in it. Null when the renderer has none.
	virtual GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) = 0;
	// The texture the merged picture is written back into (EXTWRITE), or null; the base has none.
	virtual GSTexture* FeedbackTexture(float& scale);
	// Before the renderer is deleted and before a reopen: ends a running video capture.
	virtual void ReleaseResources();
	// Installs the per-game hooks; the base has none.
	virtual void InstallGameHacks();
	// Once per vertical blank: field 0 or 1, whether the privileged registers were written since
	// the last one, and whether nothing was drawn, composed or transferred since (FrameUnchanged).
	virtual void OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged);
	virtual bool UpscaleActive() const;
	// The internal resolution multiplier; 1 in the base.
	virtual float UpscaleMultiplier() const;
	// The scale target lookups and per-game hooks use; 1 in the base.
	virtual float CurrentTargetScale() const;
	// The texture that holds a region of GS memory; none in the base.
	virtual GSTexture* LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX, uint32_t& offsetY,
		float& scale, GSSize size);

	// The GS options the renderer reads when it needs a value.
	void SetGraphicsOptions(const OlvixConfig::GraphicsOptions& options) { m_gsOptions = options; }
	const OlvixConfig::GraphicsOptions& GraphicsOptions() const { return m_gsOptions; }

	// Composes the displayed frame into the device's current texture; false when an enabled
	// circuit had no texture (nothing to present; the internal resolution reads (0, 0)).
	bool ComposeDisplay(uint32_t field);
	// Begins a present: the runner's overlay lines, then the device. True when the caller draws
	// the frame and finishes the present; false for a skipped frame or a lost device (which is
	// recreated once; the lost frame is not presented).
	bool BeginPresentFrame(bool frameSkip);
	// Presents the current frame texture again (no passes, counters or snapshots), for times when
	// nothing new arrives.
	void RepresentLastFrame();

	// Where a frame lands in a window: the source rectangle (texture pixels) of a texture fitted
	// to the aspect ratio in force, stretched by "StretchY", scaled by whole steps with
	// "IntegerScaling" and aligned (0 centre, 1 left or top, 2 right or bottom; a frame larger
	// than the window is always centred). flip turns it for a bottom-up surface. A window without
	// area gives an empty rectangle.
	GSRectF FitDisplayRect(int32_t windowWidth, int32_t windowHeight, const GSRect& sourceRect, int32_t textureWidth,
		int32_t textureHeight, int32_t alignment, bool flip, bool progressive480) const;
	// Neither a draw, a composition nor a transfer happened since the last vsync.
	bool FrameUnchanged() const;
	// The size of the last composed frame; (0, 0) after a vsync that showed nothing.
	GSSize LastInternalResolution() const { return m_internalResolution; }
	// The scale the half-pixel offset hack nudges vertices by ("UserHacks_HalfPixelOffset" 1 and
	// a multiplier of 2 or more); 0 otherwise.
	float HalfPixelNudgedScale() const;

	// Tests: forgets the last device loss, the CAS warning, the timestamp repeat counter and the
	// screenshot format warning, which are process-wide.
	static void ResetProcessStateForTest();

	// ------------------------------------------------------------------------------------------
	// Snapshots, GS dumps, metrics and video capture (GSRendererSnapshots.cpp). Requests are
	// taken at the next vsync, on the GS thread; screenshot files are written on threads of their
	// own.

	// A screenshot (frames 0), or a screenshot and a GS dump of that many frames (0xFFFFFFFF
	// until ClearQueuedSnapshot). A path of more than 4 characters ending in ".png" (any case)
	// gives the base path; any other takes SnapshotBaseName. Ignored while a request is pending.
	void ScheduleSnapshot(const std::string& path, uint32_t frames);
	void ClearQueuedSnapshot();
	bool SnapshotPending() const { return !m_snapshotBase.empty(); }
	bool DumpInProgress() const { return m_dump != nullptr; }
	// The "Snapshots" folder (under the game's title with "OrganizeScreenshotsByGame") joined
	// with TimestampText; CaptureBaseName the same in "Videos".
	std::string SnapshotBaseName() const;
	std::string CaptureBaseName() const;
	// Title_SERIAL_YYYYMMDDhhmmss, with _(2), _(3) ... for more names within the same second.
	static std::string TimestampText();
	// Renders the displayed frame into pixels (RGBA8 rows): at width x height fitted to the
	// frame (0, 0 for its natural size, aspect-corrected when asked), in a buffer of exactly that
	// size or, without exactSize, at least width x height with the image centred. False, with a
	// 0 x 0 result, when there is no frame or no texture can be had.
	bool RenderSnapshotToBuffer(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, uint32_t& outWidth,
		uint32_t& outHeight, std::vector<uint32_t>& pixels);
	// seconds 0 or 0xFFFFFFFF: until StopMetricsLogging.
	void StartMetricsLogging(uint32_t seconds);
	void StopMetricsLogging();
	bool IsLoggingMetrics() const { return m_metricsLogging; }
	// Starts a video capture into fileName; width and height 0 take the configured size.
	bool StartCapture(std::string fileName, int32_t width, int32_t height);
	// Waits for every screenshot still being written.
	static void JoinScreenshotThreads();

	// Tests: the clock TimestampText reads (seconds since the epoch); null restores the system's.
	using TimeSourceFn = std::time_t (*)();
	static void SetTimeSourceForTest(TimeSourceFn source);
	// Tests: runs on each screenshot thread once its file is written; null removes it.
	static void SetScreenshotWrittenHookForTest(std::function<void()> hook);
	static void ResetSnapshotStateForTest();

protected:
	// The present rectangles of a frame texture: source in texture pixels and normalised,
	// destination in surface pixels.
	struct PresentRects
	{
		GSRect source;
		GSRectF sourceNormalized;
		GSRectF destination;
	};
	PresentRects ComputePresentRects(const GSDevice& device, const GSTexture& frame) const;

	// The skip decision of a vsync (at most MaxSkippedFrames duplicates in a row).
	bool SkipDuplicateFrame(bool registersWritten, bool blitFrame);

private:
	// The overlays of a presented or skipped frame, the end of the present and the start of the
	// next overlay frame.
	void FinishFrame(GSDevice& device);
	// Replaces the frame with the blurred copy the full-screen menus ask for; true when it did.
	bool ApplyBackgroundBlur(GSDevice& device, GSTexture*& frame, PresentRects& rects, bool force);
	void ApplySharpening(GSDevice& device, GSTexture*& frame, PresentRects& rects);
	// Vsync steps 1 and 8-10: the register and frame-statistics dumps, the snapshot request or
	// the running GS dump, the end of a timed metrics capture and the capture's frame.
	void DumpVSyncText();
	// RenderSnapshotToBuffer in two halves: the GPU's part queued, then read into pixels (a
	// readback that was never queued gives false).
	struct SnapshotReadback
	{
		GSDevice* device = nullptr;
		GSTexture* target = nullptr;
		std::unique_ptr<GSDownloadTexture> download;
		int32_t imageWidth = 0;
		int32_t imageHeight = 0;
		uint32_t bufferWidth = 0;
		uint32_t bufferHeight = 0;
	};
	bool QueueSnapshotReadback(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, SnapshotReadback& readback);
	bool FinishSnapshotReadback(SnapshotReadback& readback, uint32_t& outWidth, uint32_t& outHeight, std::vector<uint32_t>& pixels);
	// Gives the readback's textures back unread.
	static void DropSnapshotReadback(SnapshotReadback& readback);
	// A snapshot in two halves: its frame is stretched and queued for read-back before the
	// frame is presented, so that the wait for the presented frame covers it too; it is read and
	// handed to its writing thread (and a requested GS dump started) after the present. A
	// snapshot that prescales the frame for sharp bilinear filtering is queued after the present,
	// which must show the frame as it was.
	bool SnapshotPrescales(GSDevice& device) const;
	void QueueSnapshot(GSDevice& device);
	void TakeSnapshot();
	void StartGSDump();
	void AdvanceGSDump(uint32_t field);
	void SubmitCaptureFrame(GSDevice& device);
	// The aspect ratio of "AspectRatio", or the custom one, or the video mode's.
	float SnapshotAspectRatio() const;
	// A lost device: recreated once, reported when it keeps being lost.
	void RecoverLostDevice();
	// The transfer images of the frame's dump range.
	void DumpTransfersInRange();
	// The device, or null with the drop of frames logged once.
	GSDevice* DeviceOrLog();

	uint64_t m_startTicks; // origin of the time the present shaders see
	bool m_frameBlurred = false; // this vsync's frame is the blurred copy
	std::string m_snapshotBase; // a requested screenshot or GS dump; empty for none
	bool m_snapshotQueued = false; // this vsync's screenshot was asked of a frame
	SnapshotReadback m_snapshotReadback; // its read-back, from queueing to the end of the present
	uint32_t m_dumpFrames = 0; // frames still to record into the GS dump
	uint32_t m_skippedFrames = 0; // duplicate vsyncs skipped in a row
	bool m_metricsLogging = false;
	uint64_t m_lastDrawCount = 0; // the draw counter after the last composition
	uint64_t m_lastTransferCount = 0; // the transfer counter at the last vsync
	GSSize m_internalResolution = {0, 0};
	bool m_noDeviceLogged = false;
	OlvixConfig::GraphicsOptions m_gsOptions;
	// The counters at the last frame-statistics dump.
	GSPerfCounters m_frameStatsBase;
};
