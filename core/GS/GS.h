#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class GSDevice;
class GSRenderer;
struct GSFreezeData;
struct GSPrivilegedRegisters;

// The GS front end: the free functions through which the thread that owns the GS (the library's
// GS worker, or the core's GS thread) opens, feeds, reconfigures and closes it. While the GS is
// open they own the one device (GSActiveDevice) and the one renderer (GSActiveRenderer); the
// caller owns the privileged register block it hands over. The GS reads no global configuration:
// GSActiveOptions is its copy, and every change of it reaches the renderer (SetGraphicsOptions and
// the GSStateOptions it applies), the device and the video capture.
//
// Every operation copes with a closed GS (no renderer, no device): it does nothing and answers
// its neutral value. One thread at a time.

// The renderer of the open GS; null while closed and during a renderer reopen.
extern GSRenderer* GSActiveRenderer;
// The GS options in force.
extern OlvixConfig::GraphicsOptions GSActiveOptions;

// ------------------------------------------------------------------------------------------------
// Lifecycle and configuration (GS.cpp).

// Takes the options, creates the device and the renderer for the type (automatic: the preferred
// one). False, with "Failed to create render device ..." reported naming the configured
// renderer, when either cannot be had; then no device is left.
bool GSOpenFrontEnd(const OlvixConfig::GraphicsOptions& options, GSRendererType type, const GSPrivilegedRegisters* regs,
	GSVSyncMode vsyncMode, bool presentThrottle);
// Ends a capture, then releases and deletes the renderer and the device; waits for screenshots
// being written.
void GSCloseFrontEnd();
// Recreates the device, the renderer or both for a renderer type, carrying the GS state across a
// renderer change. A device that cannot be made restores previous (when given) and the
// configured renderer's device. A renderer that cannot be made for the type, or that does not take
// the state, gives way to one of the type that ran (else the null renderer) holding the same state,
// and the answer is false; false with no renderer when none of them takes it.
bool GSreopen(bool recreateDevice, bool recreateRenderer, GSRendererType type,
	const OlvixConfig::GraphicsOptions* previous = nullptr);
void GSResetRenderer(bool hardwareReset);
// Drops the packets the paths were working on (GIFPathMask bits).
void GSSoftResetPaths(uint32_t mask);
// Takes new options and does what their changes need: a full reopen, a renderer reopen, or the
// smaller refreshes, in that order of precedence.
void GSUpdateConfig(const OlvixConfig::GraphicsOptions& options);
// The options in force were changed in place: hands them to everything that keeps a copy.
void GSActiveOptionsChanged();
// Switches between the software renderer and the configured (or automatic) one. True when the
// requested kind runs afterwards; a switch that fails is logged and keeps the renderer that ran
// (or the null renderer), and so does a GS without a renderer answer false.
bool GSSetSoftwareRendering(bool software, uint8_t deinterlaceMode);
// Keeps "upscale_multiplier" within what the device's texture size allows (and not negative).
void GSClampUpscaleMultiplier();
bool GSCreateDevice(GSRendererType type, bool clearState, GSVSyncMode vsyncMode, bool presentThrottle);
// False, with the missing class logged, when the type's renderer cannot be made; the previous
// renderer then stays.
bool GSCreateRenderer(GSRendererType type, const GSPrivilegedRegisters* regs);
GSRendererType GSRunningRendererType();
// True unless the software renderer runs.
bool GSUsingNonSoftwareRenderer();

// Tests: replaces the reopen; null restores it.
using GSReopenFn = bool (*)(bool recreateDevice, bool recreateRenderer, GSRendererType type);
void GSSetReopenForTest(GSReopenFn reopen);

// ------------------------------------------------------------------------------------------------
// Data path (GSFrontServices.cpp).

// PATH1 GIF data from the 16 KB VU1 data memory, from a byte address to the end.
void GSTransferPath1Block(const uint8_t* vu1Memory, uint32_t address);
void GSTransferPath2Data(const uint8_t* data, uint32_t qwords);
void GSTransferPath3Data(const uint8_t* data, uint32_t qwords);
void GSTransferQueuedData(const uint8_t* data, uint32_t qwords);
// The download FIFO: prepares the local-to-host read and copies quadwords out.
void GSTransferLocalToHost(uint8_t* destination, uint32_t qwords);
// Reads local memory as a local-to-host transfer with these registers would, flushing nothing.
void GSPeekLocalMemory(uint8_t* destination, uint32_t qwords, uint64_t BITBLTBUF, uint64_t TRXPOS, uint64_t TRXREG);
// Updates and adjusts the display state, flushes (VSYNC) and runs the renderer's vsync.
void GSVerticalSync(uint32_t field, bool registersWritten);

// GSFreezeState modes: 1 save, 2 size query, anything else load.
namespace GSFreezeMode
{
	inline constexpr int Load = 0;
	inline constexpr int Save = 1;
	inline constexpr int Size = 2;
} // namespace GSFreezeMode
// The status of the freeze or defrost; -1 without a renderer.
int GSFreezeState(int mode, GSFreezeData* data);

// ------------------------------------------------------------------------------------------------
// Services (GSFrontServices.cpp).

// A screenshot (frames 0) or a GS dump of frames vsyncs at the next vsync.
void GSRequestSnapshot(const std::string& path, uint32_t frames);
void GSEndCaptureIfRunning();
void GSToggleCapture();
void GSRepresentFrame();
void GSPaceFrames();
void GSOnGameChanged();
bool GSDeviceHasWindow();
void GSOnWindowResized(int32_t width, int32_t height, double scale);
// The host's window changed: the device takes it again from the host (Host::DescribeGsWindow).
void GSOnWindowChanged();
void GSApplyVSyncMode(GSVSyncMode mode, bool presentThrottle);
std::optional<float> GSDeviceRefreshRate();
std::vector<GSAdapterDescription> GSListAdapters(GSRendererType type);
GSSize GSCurrentInternalResolution();
// The statistics line of the running renderer (null, software or hardware form).
void GSFormatTitleStats(std::string& text);
// The video-memory line; empty without a texture cache.
void GSFormatMemoryStats(std::string& text);
bool GSSaveSnapshotToBuffer(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, uint32_t* outWidth,
	uint32_t* outHeight, std::vector<uint32_t>* pixels);

// The statistics line of a renderer type over a device API from the per-frame averages of the
// counters; the software form's fill rate is per second at refreshRate frames per second.
std::string GSFormatRendererStats(GSRendererType running, GSRenderAPI api, const class GSPerfCounters& counters,
	double refreshRate, bool rov);

// The figures of the video-memory line, in bytes.
struct GSMemoryFigures
{
	uint64_t targets;
	uint64_t sources;
	uint64_t hashCache;
	uint64_t pool;
};
// The video-memory line of these figures; texturePreloading 2 adds the hash cache.
std::string GSFormatMemoryFigures(const GSMemoryFigures& figures, uint8_t texturePreloading);

// Tests: what GSRunningRendererType and the statistics services answer in place of the open GS's;
// null restores the real answers.
struct GSFrontAnswers
{
	GSRendererType type = GSRendererType::Null;
	GSSize resolution = {0, 0};
	std::string title_stats;
	std::string memory_stats;
};
void GSSetAnswersForTest(const GSFrontAnswers* answers);
const GSFrontAnswers* GSAnswersForTest();
