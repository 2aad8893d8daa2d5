#include "core/GS/Renderers/Common/GSRenderer.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/Timer.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/PerfMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	// U+F071, the warning triangle of the icon font.
	constexpr const char* WarningIcon = "\xef\x81\xb1";

	// Process-wide: a device lost again soon after the last loss is reported; the CAS warning is
	// shown once per run.
	uint64_t s_lastDeviceLossTicks = 0;
	bool s_casWarningShown = false;

	// Values of "deinterlace_mode".
	constexpr uint8_t DeinterlaceAutomatic = 0;
	constexpr uint8_t DeinterlaceOff = 1;
	// Bob, top or bottom field first (4, 5), with the field bit masked off.
	constexpr uint8_t DeinterlaceBob = 4;

	// Values of "linear_present_mode".
	constexpr uint8_t PresentBilinearSharp = 2;

	// The deinterlace mode whose fields are moved by a change of DBY alone.
	constexpr int32_t InterlaceMotionAdaptive = 3;
	constexpr int32_t InterlaceNone = -1;

	bool Contains(const GSRect& outer, const GSRect& inner)
	{
		return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
	}

	GSRectF Scaled(const GSRect& r, float scale)
	{
		return {static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale, static_cast<float>(r.right) * scale,
			static_cast<float>(r.bottom) * scale};
	}

	GSPresentShader PresentShaderFor(uint8_t tvShader)
	{
		// The option comes from a settings file: a value past the shaders presents plainly.
		return tvShader < GSPresentShaderCount ? static_cast<GSPresentShader>(tvShader) : GSPresentShader::COPY;
	}
} // namespace

GSRenderer::GSRenderer(const GSStateOptions& options, Error* error)
	: GSState(options, error)
	, m_startTicks(Stopwatch::NowTicks())
{
}

GSRenderer::~GSRenderer() = default;

void GSRenderer::ResetState(bool hardwareReset)
{
	// Without a device (a closed GS, a test) there are no presentation textures to drop.
	if (hardwareReset && GSActiveDevice)
		GSActiveDevice->DropPresentationTextures();
	GSState::ResetState(hardwareReset);
}

GSTexture* GSRenderer::FeedbackTexture(float&)
{
	return nullptr;
}

void GSRenderer::ReleaseResources()
{
	GSCapture::StopRecording();
}

void GSRenderer::InstallGameHacks()
{
}

bool GSRenderer::UpscaleActive() const
{
	return false;
}

float GSRenderer::UpscaleMultiplier() const
{
	return 1.0f;
}

float GSRenderer::CurrentTargetScale() const
{
	return 1.0f;
}

GSTexture* GSRenderer::LookupTextureRegion(uint32_t, uint32_t, uint32_t, uint32_t&, uint32_t&, float&, GSSize)
{
	return nullptr;
}

void GSRenderer::ResetProcessStateForTest()
{
	s_lastDeviceLossTicks = 0;
	s_casWarningShown = false;
	ResetSnapshotStateForTest();
}

bool GSRenderer::FrameUnchanged() const
{
	return m_lastDrawCount == static_cast<uint64_t>(s_drawCounter) && m_lastTransferCount == s_uploadCounter;
}

GSDevice* GSRenderer::DeviceOrLog()
{
	GSDevice* device = GSActiveDevice;
	if (device)
	{
		m_noDeviceLogged = false;
	}
	else if (!m_noDeviceLogged)
	{
		// After a failed recovery the GS is closed; frames that still arrive have nowhere to go.
		Logging::InfoErrorPrintf("GS: there is no device; frames are dropped.");
		m_noDeviceLogged = true;
	}
	return device;
}

float GSRenderer::HalfPixelNudgedScale() const
{
	if (m_gsOptions.UserHacks_HalfPixelOffset != 1)
		return 0.0f;
	const float multiplier = UpscaleMultiplier();
	const int64_t steps = std::llround(multiplier);
	if (steps < 2)
		return 0.0f;
	// Even multipliers and the two odd families are nudged by different amounts.
	if ((steps & 1) == 0)
		return multiplier + 0.2f;
	return (steps & 3) == 1 ? multiplier + 0.3f : multiplier + 0.1f;
}

GSRectF GSRenderer::FitDisplayRect(int32_t windowWidth, int32_t windowHeight, const GSRect& sourceRect, int32_t textureWidth,
	int32_t textureHeight, int32_t alignment, bool flip, bool progressive480) const
{
	// A minimised window has no area to fit a frame into.
	if (windowWidth <= 0 || windowHeight <= 0)
		return {0.0f, 0.0f, 0.0f, 0.0f};

	const float fw = static_cast<float>(windowWidth);
	const float fh = static_cast<float>(windowHeight);
	const float windowRatio = fw / fh;

	float targetRatio;
	switch (CurrentConfig.ActiveAspectRatio)
	{
		case 1: // "Auto 4:3/3:2"
			targetRatio = CurrentConfig.PatchAspectRatio > 0.0f ? CurrentConfig.PatchAspectRatio : (progressive480 ? 1.5f : 4.0f / 3.0f);
			break;
		case 2:
			targetRatio = 4.0f / 3.0f;
			break;
		case 3:
			targetRatio = 16.0f / 9.0f;
			break;
		case 4:
			targetRatio = 10.0f / 7.0f;
			break;
		default: // "Stretch"
			targetRatio = windowRatio;
			break;
	}

	const float sourceWidth = static_cast<float>(sourceRect.right - sourceRect.left);
	const float sourceHeight = static_cast<float>(sourceRect.bottom - sourceRect.top);
	const float ratio = ((sourceWidth / static_cast<float>(textureWidth)) / (sourceHeight / static_cast<float>(textureHeight))) *
						targetRatio / windowRatio;

	float width = fw;
	float height = fh;
	if (ratio < 1.0f)
		width = static_cast<float>(std::floor(static_cast<double>(fw) * static_cast<double>(ratio) + 0.5));
	else if (ratio > 1.0f)
		height = std::floor(fh / ratio + 0.5f);

	height = height * m_gsOptions.StretchY / 100.0f;

	if (m_gsOptions.IntegerScaling)
	{
		float scaleWidth = sourceWidth;
		float scaleHeight = sourceHeight;
		// A frame prescaled for sharp bilinear presentation is scaled from its upscaled size.
		if (sourceWidth > 0.0f && sourceHeight > 0.0f && m_gsOptions.linear_present_mode == PresentBilinearSharp)
		{
			const GSSize output = m_pcrtc.OutputResolution(m_options);
			const int32_t upscaledWidth = static_cast<int32_t>(static_cast<float>(output.width) * UpscaleMultiplier());
			const int32_t upscaledHeight = static_cast<int32_t>(static_cast<float>(output.height) * UpscaleMultiplier());
			const GSWindowInfo surface = GSActiveDevice ? GSActiveDevice->Window() : GSWindowInfo();
			if (upscaledWidth < static_cast<int32_t>(surface.surfaceWidth) || upscaledHeight < static_cast<int32_t>(surface.surfaceHeight))
			{
				scaleWidth = static_cast<float>(upscaledWidth);
				scaleHeight = static_cast<float>(upscaledHeight);
			}
		}
		const float steps = (scaleWidth / scaleHeight >= 1.0f) ? width / scaleWidth : height / scaleHeight;
		if (steps > 1.0f)
		{
			const float factor = std::floor(steps) / steps;
			width *= factor;
			height *= factor;
		}
	}

	const auto offset = [alignment](float size, float window) {
		if (size >= window)
			return -(size - window) / 2.0f;
		switch (alignment)
		{
			case 0:
				return (window - size) / 2.0f;
			case 2:
				return window - size;
			default:
				return 0.0f;
		}
	};
	const float x = offset(width, fw);
	const float y = offset(height, fh);
	if (flip)
		return {x, fh - (y + height), x + width, fh - y};
	return {x, y, x + width, y + height};
}

GSRenderer::PresentRects GSRenderer::ComputePresentRects(const GSDevice& device, const GSTexture& frame) const
{
	const float frameWidth = static_cast<float>(frame.Width());
	const float frameHeight = static_cast<float>(frame.Height());
	const float scaleX = frameWidth / std::max(0.1f, static_cast<float>(m_internalResolution.width));
	const float scaleY = frameHeight / std::max(0.1f, static_cast<float>(m_internalResolution.height));
	// The crop is given in native pixels; a hardware renderer's frame is upscaled.
	const float multiplier = m_options.softwareRenderer ? 1.0f : m_gsOptions.upscale_multiplier;
	const auto crop = [multiplier](int32_t pixels, float scale) {
		return static_cast<int32_t>(static_cast<float>(pixels) * scale * multiplier);
	};

	PresentRects rects;
	rects.source = {crop(m_gsOptions.CropLeft, scaleX), crop(m_gsOptions.CropTop, scaleY),
		frame.Width() - crop(m_gsOptions.CropRight, scaleX), frame.Height() - crop(m_gsOptions.CropBottom, scaleY)};
	rects.sourceNormalized = {static_cast<float>(rects.source.left) / frameWidth, static_cast<float>(rects.source.top) / frameHeight,
		static_cast<float>(rects.source.right) / frameWidth, static_cast<float>(rects.source.bottom) / frameHeight};
	const GSWindowInfo& window = device.Window();
	rects.destination = FitDisplayRect(static_cast<int32_t>(window.surfaceWidth), static_cast<int32_t>(window.surfaceHeight),
		rects.source, frame.Width(), frame.Height(), 0, device.IsOpenGLApi(), DetectVideoMode() == 4);
	return rects;
}

bool GSRenderer::ComposeDisplay(uint32_t field)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return false;
	if (!m_regs)
	{
		KVEX_FAIL_MSG("No privileged registers to compose the display from.");
		return false;
	}

	const GSPrivilegedRegisters& regs = *m_regs;
	const GSRegPMODE PMODE = regs.PMODE.value;
	const GSRegSMODE2 SMODE2 = regs.SMODE2.value;
	const GSRegEXTBUF EXTBUF = regs.EXTBUF.value;
	const GSRegEXTDATA EXTDATA = regs.EXTDATA.value;
	const bool feedbackWrite = regs.EXTWRITE.value.WRITE != 0;
	const GSPCRTCCircuit (&circuits)[2] = m_pcrtc.circuits;

	std::array<GSTexture*, 3> textures = {};
	std::array<float, 3> scales = {1.0f, 1.0f, 1.0f};
	int32_t offsets[2] = {0, 0};

	// 1. Which circuits show what.
	if (m_pcrtc.SharedFramebuffer() && !m_pcrtc.FramebufferWraps() && !feedbackWrite)
	{
		textures[0] = DisplayTexture(-1, scales[0], offsets[0]);
		textures[1] = textures[0];
		scales[1] = scales[0];
		offsets[1] = offsets[0];
	}
	else
	{
		// PMODE 0x60 with ALP 0: circuit 1 contributes nothing to the picture.
		const bool useCircuit1 = circuits[0].enabled && ((PMODE.U64 & 0xFF60) != 0x60 || (feedbackWrite && EXTBUF.FBIN == 0));
		// An opaque circuit 1 over all of circuit 2 hides it.
		const bool hidesCircuit2 = useCircuit1 && Contains(circuits[0].displayRect, circuits[1].displayRect) && PMODE.MMOD == 1 &&
								   PMODE.ALP == 255;
		const bool useCircuit2 = circuits[1].enabled &&
								 ((PMODE.SLBG == 0 && !hidesCircuit2) || PMODE.AMOD == 1 || (feedbackWrite && EXTBUF.FBIN == 1));
		if (useCircuit1)
			textures[0] = DisplayTexture(0, scales[0], offsets[0]);
		if (useCircuit2)
			textures[1] = DisplayTexture(1, scales[1], offsets[1]);
		if (feedbackWrite)
			textures[2] = FeedbackTexture(scales[2]);
	}

	const uint8_t deinterlace = m_gsOptions.deinterlace_mode;
	if (!textures[0] && !textures[1])
	{
		// Nothing moves between the fields: the motion-adaptive history starts over.
		if (deinterlace == DeinterlaceAutomatic || deinterlace >= 8)
		{
			if (GSTexture* history = device->MotionAdaptiveTexture())
				GSDevice::MarkColorClear(history, 0);
		}
		// An enabled circuit whose framebuffer has no texture shows nothing; with both circuits
		// off the background is composed.
		if (circuits[0].enabled || circuits[1].enabled)
		{
			m_internalResolution = {0, 0};
			return false;
		}
	}

	GSIncrementFrameCounter();

	// 5. The deinterlace mode, and the field it works on.
	int32_t interlaceMode;
	if (deinterlace != DeinterlaceAutomatic)
	{
		field ^= deinterlace & 1u;
		interlaceMode = (static_cast<int32_t>(deinterlace) - 2) >> 1;
	}
	else
	{
		const bool moved0 = circuits[0].prevFramebufferOffset.y != circuits[0].framebufferOffset.y;
		const bool moved1 = circuits[1].prevFramebufferOffset.y != circuits[1].framebufferOffset.y;
		const bool maskedRows = m_scanMaskCounter != 0 && std::abs(circuits[0].displayRect.top - circuits[1].displayRect.top) != 1;
		interlaceMode = (moved0 != moved1 || SMODE2.FFMD || maskedRows) ? InterlaceMotionAdaptive : InterlaceNone;
	}

	// 6. Where each circuit is read from and drawn to.
	std::array<GSRectF, 3> sourceRects = {};
	std::array<GSRectF, 3> destinationRects = {};
	const bool interlacedTiming = TimingIsInterlaced();
	for (int i = 0; i < 2; i++)
	{
		if (!textures[i] || !circuits[i].enabled)
			continue;
		const float scale = scales[i];
		const GSRect& display = circuits[i].displayRect;
		const GSRect framebuffer = {circuits[i].framebufferRect.left, circuits[i].framebufferRect.top + offsets[i],
			circuits[i].framebufferRect.right, circuits[i].framebufferRect.bottom + offsets[i]};
		GSRectF& destination = destinationRects[i];
		destination = Scaled(display, scale);
		const GSRectF source = Scaled(framebuffer, scale);
		const float width = static_cast<float>(textures[i]->Width());
		const float height = static_cast<float>(textures[i]->Height());
		sourceRects[i] = {source.left / width, source.top / height, source.right / width, source.bottom / height};

		float shift = 0.0f;
		if (interlacedTiming && (deinterlace & 0xFE) != DeinterlaceBob && SMODE2.FFMD)
			shift = (deinterlace == DeinterlaceOff || m_gsOptions.disable_interlace_offset) ? 0.0f : static_cast<float>(field) * scale;
		if (m_scanMaskCounter != 0)
		{
			// A circuit starting an odd number of rows below the other is moved up a row and its
			// field offset takes the row instead.
			const int32_t below = display.top - circuits[1 - i].displayRect.top;
			if (below > 0)
			{
				const float odd = static_cast<float>(below & 1);
				destination.top -= odd * scale;
				destination.bottom -= odd * scale;
				shift += odd;
			}
		}
		destination.top += shift;
		destination.bottom += shift;
	}

	// 7. The feedback write's area.
	if (feedbackWrite && textures[2])
	{
		const GSRegDISPLAY& DISPLAY = (EXTBUF.FBIN & 1) ? regs.DISPLAY2.value : regs.DISPLAY1.value;
		const int32_t columns = static_cast<int32_t>(EXTDATA.SMPH) - static_cast<int32_t>(DISPLAY.MAGH) + 1;
		const int32_t rows = static_cast<int32_t>(EXTDATA.SMPV) - static_cast<int32_t>(DISPLAY.MAGV) + 1;
		// A sampling rate below the magnification samples nothing (and must not divide by 0).
		const int32_t width = columns > 0 ? (static_cast<int32_t>(EXTDATA.WW) + 1) / columns : 0;
		const int32_t height = rows > 0 ? (EXTBUF.WFFMD ? 1 : 2) * (static_cast<int32_t>(EXTDATA.WH) + 1) / rows : 0;
		destinationRects[2] = Scaled({0, 0, width, height}, scales[2]);
	}

	// 8. The size of the composed frame.
	const GSSize output = m_pcrtc.OutputResolution(m_options);
	const float multiplier = UpscaleMultiplier();
	m_internalResolution = {static_cast<int32_t>(static_cast<float>(output.width) * multiplier),
		static_cast<int32_t>(static_cast<float>(output.height) * multiplier)};

	// 9. Two circuits showing the very same picture are merged once.
	if (textures[0] && textures[0] == textures[1] && sourceRects[0] == sourceRects[1] && destinationRects[0] == destinationRects[1] &&
		circuits[0].displayRect == circuits[1].displayRect && circuits[0].framebufferRect == circuits[1].framebufferRect &&
		!feedbackWrite && PMODE.SLBG == 0)
	{
		textures[0] = nullptr;
	}

	// 10. The merge, over BGCOLOR with PMODE.ALP as its alpha.
	const uint32_t background = static_cast<uint32_t>(regs.BGCOLOR.value.U64 & 0xFFFFFF) | (static_cast<uint32_t>(PMODE.ALP) << 24);
	device->MergeCircuits(textures, sourceRects, destinationRects, m_internalResolution, PMODE, EXTBUF.U64, background);

	// 11. Deinterlacing; bob moves the field by the scale of the circuit it shows.
	if ((textures[0] || textures[1]) && interlacedTiming && deinterlace != DeinterlaceOff)
	{
		const float offset = (deinterlace & 0xFE) == DeinterlaceBob ? (textures[1] ? scales[1] : scales[0]) : 0.0f;
		device->ApplyInterlace(m_internalResolution, field, interlaceMode, offset);
	}

	// 12, 13. Post-processing, and the prescale of sharp bilinear presentation.
	if (m_gsOptions.ShadeBoost)
		device->ApplyShadeBoost();
	if (m_gsOptions.fxaa)
		device->ApplyFXAA();
	const GSWindowInfo& window = device->Window();
	if (m_gsOptions.linear_present_mode == PresentBilinearSharp &&
		(static_cast<int32_t>(window.surfaceWidth) > m_internalResolution.width ||
			static_cast<int32_t>(window.surfaceHeight) > m_internalResolution.height))
	{
		device->SharpBilinearPrescale(static_cast<int32_t>(window.surfaceWidth), static_cast<int32_t>(window.surfaceHeight));
	}

	if (m_scanMaskCounter != 0)
		m_scanMaskCounter--;
	return true;
}

bool GSRenderer::SkipDuplicateFrame(bool registersWritten, bool blitFrame)
{
	if (!m_gsOptions.SkipDuplicateFrames || GSCapture::RecordsVideo())
		return false;

	bool newFrame;
	switch (PerfMetrics::InternalFpsSource())
	{
		case PerfMetrics::InternalSource::PrivilegedRegisterWrites:
			newFrame = registersWritten;
			break;
		case PerfMetrics::InternalSource::FramebufferBlits:
			newFrame = blitFrame;
			break;
		default:
			newFrame = true;
			break;
	}
	if (newFrame || m_skippedFrames >= MaxSkippedFrames)
	{
		m_skippedFrames = 0;
		return false;
	}
	m_skippedFrames++;
	return true;
}

void GSRenderer::FinishFrame(GSDevice& device)
{
	if (GSDumpReplayer::IsActive())
		GSDumpReplayer::DrawOverlay();
	FullscreenUI::Render();
	ImGuiManager::DrawOnScreenDisplay();
	device.FinishPresent();
	ImGuiManager::StartImGuiFrame();
}

void GSRenderer::RecoverLostDevice()
{
	const uint64_t now = Stopwatch::NowTicks();
	if (s_lastDeviceLossTicks != 0 && Stopwatch::TicksToSeconds(now - s_lastDeviceLossTicks) < DeviceLossRepeatSeconds)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "GSRenderer::BeginPresentFrame",
			"Host GPU lost too many times, device is probably completely wedged.");
	}
	s_lastDeviceLossTicks = now;

	// A new device, the same renderer: the GS state and the targets' GS memory carry over.
	if (GSreopen(true, false, GSRunningRendererType()))
	{
		Host::QueueIconOSDMessage("GSDeviceLost", WarningIcon,
			Host::TranslatedView("GS", "Host GPU device encountered an error and was recovered. This may have broken rendering."), 20.0f);
	}
	else
	{
		ReportAssertionFailure(__FILE__, __LINE__, "GSRenderer::BeginPresentFrame", "Failed to recreate GS device after loss.");
	}
}

bool GSRenderer::BeginPresentFrame(bool frameSkip)
{
	DrawRunnerOverlayLines();
	if (GSDumpReplayer::IsActive())
		GSDumpReplayer::AccumulateStats();

	GSDevice* device = DeviceOrLog();
	if (!device)
		return false;
	switch (device->BeginPresent(frameSkip))
	{
		case GSDevice::PresentResult::Ok:
			return true;
		case GSDevice::PresentResult::FrameSkipped:
			ImGuiManager::SkipImGuiFrame();
			return false;
		case GSDevice::PresentResult::DeviceLost:
			// The queued snapshot's textures belong to the device about to be replaced.
			DropSnapshotReadback(m_snapshotReadback);
			RecoverLostDevice();
			return false;
	}
	return false;
}

bool GSRenderer::ApplyBackgroundBlur(GSDevice& device, GSTexture*& frame, PresentRects& rects, bool force)
{
	const float scale = FullscreenUI::BackgroundBlurScale();
	if (!(scale > 0.0f))
		return false;
	return device.BlurredDownscale(frame, rects.sourceNormalized, rects.destination, scale, force);
}

void GSRenderer::ApplySharpening(GSDevice& device, GSTexture*& frame, PresentRects& rects)
{
	const uint8_t mode = m_gsOptions.CASMode;
	if (mode == 0)
		return;
	if (!device.Features().cas_sharpening)
	{
		if (!s_casWarningShown)
		{
			s_casWarningShown = true;
			Host::QueueIconOSDMessage("CASUnsupported", WarningIcon,
				Host::TranslatedView("GS", "CAS is not available, your graphics driver does not support the required functionality."),
				10.0f);
		}
		return;
	}
	// Mode 1 only sharpens; mode 2 also scales up, unless the frame is larger than the window.
	const GSWindowInfo& window = device.Window();
	const bool sharpenOnly = mode == 1 || (frame->Width() > static_cast<int32_t>(window.surfaceWidth) &&
											  frame->Height() > static_cast<int32_t>(window.surfaceHeight));
	device.ApplyCAS(frame, rects.source, rects.sourceNormalized, rects.destination, sharpenOnly);
}

void GSRenderer::DumpTransfersInRange()
{
	if (m_options.SaveTransferImages && m_options.InDumpRange(s_drawCounter, s_frameNumber))
		DumpTransferImages();
}

void GSRenderer::OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged)
{
	// 2. (read before anything can bail out, so that an undelivered frame does not carry its
	// draws into the next)
	const bool blitFrame = m_displayedFrameDraws > 0;
	m_displayedFrameDraws = 0;

	GSDevice* device = DeviceOrLog();
	if (!device)
		return;

	// 1. Debug dumps of the GS state.
	DumpVSyncText();
	DumpTransfersInRange();

	// 3, 4.
	const bool skip = SkipDuplicateFrame(registersWritten, blitFrame);
	const bool composed = ComposeDisplay(field);
	m_lastDrawCount = static_cast<uint64_t>(s_drawCounter);
	m_lastTransferCount = s_uploadCounter;
	m_frameBlurred = false;

	// 8, its GPU half, before the present unless it changes the frame the present shows.
	const bool snapshotFirst = !m_snapshotBase.empty() && !SnapshotPrescales(*device);
	if (snapshotFirst)
		QueueSnapshot(*device);

	if (skip || device->PresentTooSoon())
	{
		// 5. Skipped: the overlays still advance.
		if (BeginPresentFrame(true))
			FinishFrame(*device);
	}
	else
	{
		// 6.
		if (!frameUnchanged)
			device->ExpireIdleTextures();
		GSLivePerfCounters.CountFrame(frameUnchanged);
		s_frameNumber++;
		if ((s_frameNumber & 0x1F) == 0)
			GSLivePerfCounters.ComputeAverages();

		GSTexture* frame = composed ? device->PresentationCurrent() : nullptr;
		PresentRects rects{};
		if (frame)
		{
			rects = ComputePresentRects(*device, *frame);
			m_frameBlurred = ApplyBackgroundBlur(*device, frame, rects, true);
			if (!m_frameBlurred)
				ApplySharpening(*device, frame, rects);
		}

		if (BeginPresentFrame(false))
		{
			if (frame)
			{
				const float seconds = static_cast<float>(Stopwatch::TicksToSeconds(Stopwatch::NowTicks() - m_startTicks));
				device->DrawPresentRect(frame, rects.sourceNormalized, nullptr, rects.destination, PresentShaderFor(m_gsOptions.TVShader),
					seconds, m_gsOptions.linear_present_mode != 0 || m_frameBlurred);
			}
			FinishFrame(*device);
			const float gpuTime = device->TakeGpuTime();
			const GSShaderInvocationStats stats = device->TakeInvocationStats();
			PerfMetrics::AddGpuFrame(gpuTime, stats.vertexShader, stats.pixelShader);
		}
	}

	// 7.
	PerfMetrics::OnFrame(registersWritten, blitFrame, skip);

	// 8. A snapshot request, or the next frame of a running GS dump.
	if (!m_snapshotBase.empty())
	{
		if (!snapshotFirst)
			QueueSnapshot(*device);
		TakeSnapshot();
	}
	else if (m_dump)
		AdvanceGSDump(field);

	// 9. A timed metrics capture that ran out.
	if (m_metricsLogging && !PerfMetrics::IsStatsCaptureActive())
		StopMetricsLogging();

	// 10.
	if (GSCapture::RecordsVideo())
		SubmitCaptureFrame(*device);

	// 11. The transfer list again, named for the next frame's dumps.
	DumpTransfersInRange();
}

void GSRenderer::RepresentLastFrame()
{
	GSDevice* device = DeviceOrLog();
	if (!device)
		return;
	GSTexture* frame = device->PresentationCurrent();
	PresentRects rects{};
	if (frame)
	{
		rects = ComputePresentRects(*device, *frame);
		// A blurred copy still valid from the last present is reused.
		m_frameBlurred = ApplyBackgroundBlur(*device, frame, rects, !m_frameBlurred);
	}
	if (!BeginPresentFrame(false))
		return;
	if (frame)
	{
		const float seconds = static_cast<float>(Stopwatch::TicksToSeconds(Stopwatch::NowTicks() - m_startTicks));
		device->DrawPresentRect(frame, rects.sourceNormalized, nullptr, rects.destination, PresentShaderFor(m_gsOptions.TVShader), seconds,
			m_gsOptions.linear_present_mode != 0 || m_frameBlurred);
	}
	FinishFrame(*device);
}
