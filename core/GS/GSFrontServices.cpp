// The GS front end's data path and services: GIF data per path, local-memory reads, the vertical
// sync, freezing, and what the owning thread asks of the renderer and the device.

#include "core/GS/GS.h"

#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/HW/GSVideoMode.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace
{
	// This helper and the two below copy the raw bits of a 64-bit register value into its typed
	// form; memcpy does so without breaking the aliasing rules.
	GIFRegBITBLTBUF AsBITBLTBUF(uint64_t value)
	{
		GIFRegBITBLTBUF r;
		std::memcpy(&r, &value, sizeof(r));
		return r;
	}

	GIFRegTRXPOS AsTRXPOS(uint64_t value)
	{
		GIFRegTRXPOS r;
		std::memcpy(&r, &value, sizeof(r));
		return r;
	}

	GIFRegTRXREG AsTRXREG(uint64_t value)
	{
		GIFRegTRXREG r;
		std::memcpy(&r, &value, sizeof(r));
		return r;
	}

	// The fill rate per second with its unit letter.
	std::pair<double, const char*> ScaledFillRate(double rate)
	{
		// The limits for G and M are not their divisors, so the unit changes before or after the
		// figure reaches 1: 170000000 reads as 0.16 G, 35000000 as 33.38 M, and a rate just below
		// that stays in k at about 34180.
		if (rate >= 170000000.0)
			return {rate / 1073741824.0, "G"};
		if (rate >= 35000000.0)
			return {rate / 1048576.0, "M"};
		if (rate >= 1024.0)
			return {rate / 1024.0, "k"};
		return {rate, ""};
	}

	// Drops the fraction, so an average of 2.9 shows as 2.
	int64_t Truncated(double value)
	{
		return static_cast<int64_t>(value);
	}

	// Keeps rare events visible: an average of 0.2 shows as 1, and only an average of zero shows
	// as 0.
	int64_t RoundedUp(double value)
	{
		return static_cast<int64_t>(std::ceil(value));
	}

	double Megabytes(uint64_t bytes)
	{
		const double mb = static_cast<double>(bytes) / 1048576.0;
		// A pool that holds anything shows at least 0.1, so a single byte does not read as empty,
		// while zero bytes stay 0.
		return (bytes != 0 && mb < 0.1) ? 0.1 : mb;
	}

	std::string MegabyteText(double mb)
	{
		// From 10 MB on the fraction is cut off by floor, because the format alone would round:
		// 10.9 gives "10", not "11". Below that one decimal is rounded, so 9.96 gives "10.0".
		return mb < 10.0 ? fmt::format("{:.1f}", mb) : fmt::format("{:.0f}", std::floor(mb));
	}
} // namespace

// As with the other transfer entry points below, the data is dropped when no renderer is running.
void GSTransferPath1Block(const uint8_t* vu1Memory, uint32_t address)
{
	if (GSActiveRenderer)
		GSActiveRenderer->TransferPath1Block(vu1Memory, address);
}

void GSTransferPath2Data(const uint8_t* data, uint32_t qwords)
{
	if (GSActiveRenderer)
		GSActiveRenderer->TransferPath2(data, qwords);
}

void GSTransferPath3Data(const uint8_t* data, uint32_t qwords)
{
	if (GSActiveRenderer)
		GSActiveRenderer->TransferPath3(data, qwords);
}

void GSTransferQueuedData(const uint8_t* data, uint32_t qwords)
{
	if (GSActiveRenderer)
		GSActiveRenderer->TransferQueued(data, qwords);
}

void GSTransferLocalToHost(uint8_t* destination, uint32_t qwords)
{
	if (!GSActiveRenderer)
		return;
	// The read is prepared before the bytes are copied out, with the same destination and size for
	// both steps. Without a renderer the destination is left untouched.
	GSActiveRenderer->PrepareLocalRead(destination, static_cast<int>(qwords));
	GSActiveRenderer->CopyOutTransfer(destination, static_cast<int>(qwords));
}

// Reads with the transfer registers the caller passes in as raw 64-bit values, and goes through
// neither PrepareLocalRead nor CopyOutTransfer.
void GSPeekLocalMemory(uint8_t* destination, uint32_t qwords, uint64_t BITBLTBUF, uint64_t TRXPOS, uint64_t TRXREG)
{
	if (GSActiveRenderer)
		GSActiveRenderer->SnapshotLocalMemory(destination, static_cast<int>(qwords), AsBITBLTBUF(BITBLTBUF), AsTRXPOS(TRXPOS), AsTRXREG(TRXREG));
}

void GSVerticalSync(uint32_t field, bool registersWritten)
{
	GSRenderer* renderer = GSActiveRenderer;
	if (!renderer || !renderer->PrivilegedRegisters())
		return;
	const GSPrivilegedRegisters& regs = *renderer->PrivilegedRegisters();

	// The display state is refreshed before the scan mask is read, and that one reading serves
	// both offset steps, so the display and framebuffer offsets agree on it.
	renderer->UpdateDisplayState();
	GSPCRTCState& pcrtc = renderer->PCRTC();
	const bool scanMask = renderer->ScanMaskActive();
	pcrtc.CheckSharedFramebuffer();
	pcrtc.ApplyDisplayOffsets(renderer->Options(), scanMask);
	pcrtc.ApplyFramebufferOffsets(renderer->Options(), scanMask, regs.DISPFB1.value, regs.DISPFB2.value);

	// What is still queued has to be drawn before the frame is handled. FrameUnchanged is asked
	// after this flush, so its answer takes the last draws into account.
	renderer->FlushWithReason(GSFlushVSync);
	renderer->OnVSync(field, registersWritten, renderer->FrameUnchanged());
}

int GSFreezeState(int mode, GSFreezeData* data)
{
	if (!GSActiveRenderer || !data)
		return -1;
	// Saving and measuring share one path, and the flag tells FreezeTo that only the size is
	// wanted. Any other mode value goes on to loading.
	if (mode == GSFreezeMode::Save || mode == GSFreezeMode::Size)
		return GSActiveRenderer->FreezeTo(*data, mode == GSFreezeMode::Size);

	// Loading replaces the renderer's state, so the presentation textures are dropped and the
	// audio of a running capture is drained before DefrostFrom.
	if (GSActiveDevice)
		GSActiveDevice->DropPresentationTextures();
	if (GSCapture::IsRecording())
		GSCapture::DrainAudio();
	return GSActiveRenderer->DefrostFrom(data);
}

void GSRequestSnapshot(const std::string& path, uint32_t frames)
{
	if (GSActiveRenderer)
		GSActiveRenderer->ScheduleSnapshot(path, frames);
}

void GSEndCaptureIfRunning()
{
	if (GSActiveRenderer)
		GSCapture::StopRecording();
}

void GSToggleCapture()
{
	if (!GSActiveRenderer)
		return;
	if (GSCapture::IsRecording())
	{
		GSCapture::StopRecording();
		return;
	}
	// The file name is the renderer's base name plus the configured container as extension: base
	// "clip" with container "mkv" gives "clip.mkv".
	GSActiveRenderer->StartCapture(fmt::format("{}.{}", GSActiveRenderer->CaptureBaseName(), GSActiveOptions.CaptureContainer), 0, 0);
}

void GSRepresentFrame()
{
	if (GSActiveRenderer)
		GSActiveRenderer->RepresentLastFrame();
}

void GSPaceFrames()
{
	// Under FIFO presentation itself waits for the display, so pacing is added only in the other
	// modes.
	if (GSActiveDevice && GSActiveDevice->VSyncMode() != GSVSyncMode::FIFO)
		GSActiveDevice->PacePresentation();
}

void GSOnGameChanged()
{
	// Texture replacements are told of the new game unless the software renderer runs. A recording
	// survives a change of game as long as a virtual machine is active.
	if (GSRunningRendererType() != GSRendererType::SW)
		GSTextureReplacements::OnGameChanged();
	if (!VMManager::HasActiveVM() && GSCapture::IsRecording())
		GSCapture::StopRecording();
}

bool GSDeviceHasWindow()
{
	return GSActiveDevice && GSActiveDevice->OwnsSurface();
}

void GSOnWindowResized(int32_t width, int32_t height, double scale)
{
	if (!GSActiveDevice)
		return;
	// The device takes the new size before ImGui is notified, so the interface does not lay itself
	// out while the device still has the old one.
	GSActiveDevice->ResizeWindow(width, height, static_cast<float>(scale));
	ImGuiManager::OnDisplayResized();
}

void GSOnWindowChanged()
{
	if (!GSActiveDevice)
		return;
	// ImGui is notified only after a successful rebind; a failure goes to the user as an
	// asynchronous error instead.
	if (GSActiveDevice->RebindWindow())
	{
		ImGuiManager::OnDisplayResized();
		return;
	}
	Host::ReportErrorAsync("Error", Host::TranslatedView("GS", "Failed to change window after update. The log may contain more information."));
}

void GSApplyVSyncMode(GSVSyncMode mode, bool presentThrottle)
{
	if (!GSActiveDevice)
		return;
	// The level is checked first so that the text is not formatted when it would not be logged.
	if (Logging::HighestActiveLevel() >= LogLevel::Info)
	{
		static constexpr const char* ModeNames[] = {"Disabled", "FIFO", "Mailbox"};
		// The names are looked up by the numeric value of the mode, so their order has to follow
		// the enum. A value of 3 or more logs "Unknown" but still goes to the device.
		const size_t index = static_cast<size_t>(mode);
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Setting vsync mode: {}{}",
			index < std::size(ModeNames) ? ModeNames[index] : "Unknown", presentThrottle ? " (throttle allowed)" : "");
	}
	GSActiveDevice->SetVSyncMode(mode, presentThrottle);
}

std::optional<float> GSDeviceRefreshRate()
{
	// A refresh rate of exactly zero stands for an unknown one and becomes nullopt, so callers
	// need not test for it.
	if (!GSActiveDevice || GSActiveDevice->Window().surfaceRefreshRate == 0.0f)
		return std::nullopt;
	return GSActiveDevice->Window().surfaceRefreshRate;
}

std::vector<GSAdapterDescription> GSListAdapters(GSRendererType type)
{
	// Direct3D has no adapters to list here; OpenGL has the one of its EGL device.
	if (type == GSRendererType::VK)
		return GSDeviceVK::ListAdapters();
	if (type == GSRendererType::OpenGL)
		return GSDeviceOGL::QueryAdapterInfo();
	return {};
}

GSSize GSCurrentInternalResolution()
{
	// Answers set for a test take precedence over the renderer. With neither, the result is 0 x 0.
	if (const GSFrontAnswers* answers = GSAnswersForTest())
		return answers->resolution;
	return GSActiveRenderer ? GSActiveRenderer->LastInternalResolution() : GSSize{0, 0};
}

std::string GSFormatRendererStats(GSRendererType running, GSRenderAPI api, const GSPerfCounters& c, double refreshRate, bool rov)
{
	const char* apiName = GSRenderAPIName(api);
	const auto k = [&c](GSPerfCounters::Counter counter) { return c.Average(counter); };

	if (running == GSRendererType::Null)
		return fmt::format("{} Null", apiName);

	if (running == GSRendererType::SW)
	{
		// The average fill times the refresh rate gives a rate per second: 1000000 at 60 Hz is
		// 60000000, shown as "57.22 Mpps".
		const auto [fill, unit] = ScaledFillRate(k(GSPerfCounters::Fillrate) * refreshRate);
		return fmt::format("{} SW | {} SYNP | {} PRIM | {} DRW | {:.2f} SWIZ | {:.2f} UNSWIZ | {:.2f} {}pps", apiName,
			Truncated(k(GSPerfCounters::SyncPoint)), Truncated(k(GSPerfCounters::Prim)), Truncated(k(GSPerfCounters::Draw)),
			k(GSPerfCounters::Swizzle) / 1024.0, k(GSPerfCounters::Unswizzle) / 1024.0, fill, unit);
	}

	// This form adds a second figure after a slash for draw calls, barriers and texture copies.
	// Primitives and draws are truncated, the other counters rounded up, as in the shorter form
	// below.
	if (rov)
	{
		return fmt::format("{} HW | {} PRIM | {} DRW | {}/{} DRWC | {}/{} BAR | {} RP | {} RB | {}/{} TC | {} TU", apiName,
			Truncated(k(GSPerfCounters::Prim)), Truncated(k(GSPerfCounters::Draw)), RoundedUp(k(GSPerfCounters::DrawCalls)),
			RoundedUp(k(GSPerfCounters::DrawCallsROV)), RoundedUp(k(GSPerfCounters::Barriers)), RoundedUp(k(GSPerfCounters::BarriersROV)),
			RoundedUp(k(GSPerfCounters::RenderPasses)), RoundedUp(k(GSPerfCounters::Readbacks)),
			RoundedUp(k(GSPerfCounters::TextureCopies)), RoundedUp(k(GSPerfCounters::TextureCopiesROV)),
			RoundedUp(k(GSPerfCounters::TextureUploads)));
	}
	return fmt::format("{} HW | {} PRIM | {} DRW | {} DRWC | {} BAR | {} RP | {} RB | {} TC | {} TU", apiName,
		Truncated(k(GSPerfCounters::Prim)), Truncated(k(GSPerfCounters::Draw)), RoundedUp(k(GSPerfCounters::DrawCalls)),
		RoundedUp(k(GSPerfCounters::Barriers)), RoundedUp(k(GSPerfCounters::RenderPasses)), RoundedUp(k(GSPerfCounters::Readbacks)),
		RoundedUp(k(GSPerfCounters::TextureCopies)), RoundedUp(k(GSPerfCounters::TextureUploads)));
}

void GSFormatTitleStats(std::string& text)
{
	// The caller's string is emptied first, so it never keeps old figures when there is no
	// renderer or device.
	text.clear();
	if (const GSFrontAnswers* answers = GSAnswersForTest())
	{
		text = answers->title_stats;
		return;
	}
	if (!GSActiveRenderer || !GSActiveDevice)
		return;
	text = GSFormatRendererStats(GSRunningRendererType(), GSActiveDevice->ApiKind(), GSLivePerfCounters, GetVideoModeRefreshRate(),
		GSActiveOptions.HWROV);
}

std::string GSFormatMemoryFigures(const GSMemoryFigures& figures, uint8_t texturePreloading)
{
	// Each part is raised to its minimum before the sum, so four pools of one byte each total 0.4
	// MB. The total is formatted from the unrounded parts: two of 10.9 MB show as "10" each but
	// add up to "21".
	const double tgt = Megabytes(figures.targets);
	const double src = Megabytes(figures.sources);
	const double hc = Megabytes(figures.hashCache);
	const double pl = Megabytes(figures.pool);
	// Only at level 2 does the hash cache appear, and only then does it count in the total;
	// otherwise its bytes are left out of both.
	if (texturePreloading == 2)
	{
		return fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | HC: {} MB | PL: {} MB", MegabyteText(tgt + src + hc + pl),
			MegabyteText(tgt), MegabyteText(src), MegabyteText(hc), MegabyteText(pl));
	}
	return fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | PL: {} MB", MegabyteText(tgt + src + pl), MegabyteText(tgt),
		MegabyteText(src), MegabyteText(pl));
}

void GSFormatMemoryStats(std::string& text)
{
	text.clear();
	if (const GSFrontAnswers* answers = GSAnswersForTest())
	{
		text = answers->memory_stats;
		return;
	}
	if (!GSActiveTextureCache || !GSActiveDevice)
		return;
	// The figures are filled by position: targets, sources, hash cache, pool. Reordering the
	// struct's fields would silently swap the labels.
	const GSMemoryFigures figures = {GSActiveTextureCache->TargetBytes(), GSActiveTextureCache->SourceBytes(),
		GSActiveTextureCache->HashCacheBytes(), GSActiveDevice->PoolMemoryEstimate()};
	text = GSFormatMemoryFigures(figures, GSActiveOptions.texture_preloading);
}

bool GSSaveSnapshotToBuffer(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, uint32_t* outWidth,
	uint32_t* outHeight, std::vector<uint32_t>* pixels)
{
	// With no renderer or a null output pointer nothing is written, and the caller gets false.
	if (!GSActiveRenderer || !outWidth || !outHeight || !pixels)
		return false;
	return GSActiveRenderer->RenderSnapshotToBuffer(width, height, applyAspect, exactSize, *outWidth, *outHeight, *pixels);
}
