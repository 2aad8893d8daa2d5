/*
 * Opens, reconfigures, reopens and closes the GS, which consists of a device and a renderer held
 * in global pointers. GSOpenFrontEnd creates the device and then the renderer; closing takes them
 * down in the opposite order. GSActiveOptions is the configuration in force, and HandOutOptions
 * passes it to the device, the renderer and the capture. GSUpdateConfig compares new options with
 * the old ones and chooses between a full reopen, a new renderer on the same device and changes
 * made in place. GSreopen carries the GS state across by freezing the old renderer and defrosting
 * the new one, and falls back to the earlier configuration or renderer when that fails.
 */
#include "core/GS/GS.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <vector>

// An owning pointer: GSCreateRenderer sets it, DeleteRenderer and CloseAtExit free it. It is null
// while no renderer exists.
GSRenderer* GSActiveRenderer = nullptr;
// These can differ from the options passed in: the upscale multiplier is clamped to the device,
// and display entries the device cannot measure are switched off.
OlvixConfig::GraphicsOptions GSActiveOptions;

namespace
{
	// U+F071, the warning triangle of the icon font.
	constexpr const char* WarningIcon = "\xef\x81\xb1";

	// While set, GSreopen returns this function's answer and does nothing else.
	GSReopenFn s_reopenForTest = nullptr;
	// runningRendererType: the type of the renderer that exists.
	GSRendererType s_runningType = GSRendererType::Null;
	// Keeps the exit handler to one registration however often the GS is opened.
	bool s_exitActionRegistered = false;

	bool IsSoftware(GSRendererType type)
	{
		return type == GSRendererType::SW;
	}

	// Auto would pass as hardware, so GSCreateRenderer resolves a type before asking and stores
	// the resolved one in s_runningType.
	bool IsHardware(GSRendererType type)
	{
		return type != GSRendererType::SW && type != GSRendererType::Null;
	}

	// The options in force reach everything that keeps a copy.
	void HandOutOptions()
	{
		if (GSActiveDevice)
			GSActiveDevice->SetOptions(GSActiveOptions);
		if (GSActiveRenderer)
		{
			// The graphics options go in first, so the renderer already holds them when
			// ApplyOptions runs its OnOptionsChanged. The state options follow the renderer that
			// runs, which need not be the configured one.
			GSActiveRenderer->SetGraphicsOptions(GSActiveOptions);
			GSActiveRenderer->ApplyOptions(GSStateOptions::FromGraphicsOptions(GSActiveOptions, IsSoftware(s_runningType)));
		}
		GSCapture::UpdateOptions(GSActiveOptions);
	}

	void DeleteRenderer()
	{
		if (!GSActiveRenderer)
			return;
		// Resources are released while the device still exists, so code that ends both deletes the
		// renderer first.
		GSActiveRenderer->ReleaseResources();
		delete GSActiveRenderer;
		GSActiveRenderer = nullptr;
	}

	void DeleteDevice(bool clearState)
	{
		if (!GSActiveDevice)
			return;
		// ImGui is initialised after the device and therefore torn down before it. clearState is
		// false when a reopen replaces the device and true when the GS closes.
		ImGuiManager::TearDown(clearState);
		GSActiveDevice->Teardown();
		delete GSActiveDevice;
		GSActiveDevice = nullptr;
	}

	// At exit a GS that was never closed goes: the renderer, then the device. Registered after
	// the capture's globals were constructed, so it runs before they are destroyed.
	void CloseAtExit()
	{
		// Joined first, so no screenshot thread is still at work when the renderer and the device
		// go.
		GSRenderer::JoinScreenshotThreads();
		delete GSActiveRenderer;
		GSActiveRenderer = nullptr;
		if (GSActiveDevice)
		{
			GSActiveDevice->Teardown();
			delete GSActiveDevice;
			GSActiveDevice = nullptr;
		}
	}

	// A running capture is ended and, once the GS is back, started again into its next part.
	struct CaptureRestart
	{
		bool running = false;
		std::string fileName;
		GSSize size = {0, 0};

		void Stop()
		{
			if (!GSCapture::IsRecording())
				return;
			running = true;
			// The name and the size are read before StopRecording, while the capture they describe
			// still runs.
			fileName = GSCapture::NextPartFileName();
			size = GSCapture::FrameSize();
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Orange, "Restarting video capture to {}.", fileName);
			GSCapture::StopRecording();
		}

		void Start()
		{
			// A failed reopen can leave no renderer to record from. The file name is given away
			// here, so one Stop serves one Start.
			if (running && GSActiveRenderer)
				GSActiveRenderer->StartCapture(std::move(fileName), size.width, size.height);
		}
	};

	// hw_mipmap counts only while a hardware renderer runs; the other options count with whichever
	// renderer is in use.
	bool ChangedAny(const OlvixConfig::GraphicsOptions& a, const OlvixConfig::GraphicsOptions& b, bool hardwareRunning)
	{
		// The options whose change makes the cached textures wrong.
		return (hardwareRunning && a.hw_mipmap != b.hw_mipmap) || a.texture_preloading != b.texture_preloading ||
			   a.TriFilter != b.TriFilter || a.paltex != b.paltex || a.preload_frame_with_gs_data != b.preload_frame_with_gs_data ||
			   a.UserHacks_CPU_FB_Conversion != b.UserHacks_CPU_FB_Conversion ||
			   a.UserHacks_DisableDepthSupport != b.UserHacks_DisableDepthSupport ||
			   a.UserHacks_DisablePartialInvalidation != b.UserHacks_DisablePartialInvalidation ||
			   a.UserHacks_TextureInsideRt != b.UserHacks_TextureInsideRt ||
			   a.UserHacks_CPUSpriteRenderBW != b.UserHacks_CPUSpriteRenderBW || a.UserHacks_CPUCLUTRender != b.UserHacks_CPUCLUTRender ||
			   a.UserHacks_GPUTargetCLUTMode != b.UserHacks_GPUTargetCLUTMode ||
			   a.UserHacks_TargetPageRearranging != b.UserHacks_TargetPageRearranging;
	}

	// A type to construct: automatic stands for the preferred one.
	GSRendererType Resolved(GSRendererType type)
	{
		// A type that is already resolved passes through unchanged, so callers along one path may
		// each resolve it.
		return type == GSRendererType::Auto ? static_cast<GSRendererType>(GSPreferredRendererType()) : type;
	}

	// While set, GSRunningRendererType answers from this. The functions that change the GS read
	// s_runningType directly and are not affected.
	const GSFrontAnswers* s_answersForTest = nullptr;
} // namespace

namespace
{
	// A renderer of the type that takes the frozen state; false leaves none.
	bool CreateDefrosted(GSRendererType type, const GSPrivilegedRegisters* regs, GSFreezeData& freeze)
	{
		// GSCreateRenderer sets GSActiveRenderer when it succeeds, so the pointer is valid for the
		// defrost, where 0 means that the state was taken.
		if (GSCreateRenderer(type, regs) && GSActiveRenderer->DefrostFrom(&freeze) == 0)
			return true;
		// A renderer that took no state is no renderer to go on with.
		DeleteRenderer();
		return false;
	}
} // namespace

bool GSOpenFrontEnd(const OlvixConfig::GraphicsOptions& options, GSRendererType type, const GSPrivilegedRegisters* regs,
	GSVSyncMode vsyncMode, bool presentThrottle)
{
	if (!s_exitActionRegistered)
	{
		s_exitActionRegistered = true;
		std::atexit(&CloseAtExit);
	}

	// Stored before anything is created, since GSCreateDevice and GSCreateRenderer read the
	// options from here and not from a parameter.
	GSActiveOptions = options;
	type = Resolved(type);

	if (GSCreateDevice(type, true, vsyncMode, presentThrottle))
	{
		if (GSCreateRenderer(type, regs))
			return true;
		// A device without a renderer is no open GS.
		DeleteDevice(true);
	}

	Host::ReportErrorAsync("Error",
		fmt::format(fmt::runtime(Host::TranslatedView("GS",
						"Failed to create render device. This may be due to your GPU not supporting the chosen renderer ({}), or "
						"because your graphics drivers need to be updated.")),
			RendererTypeName(GSActiveOptions.Renderer)));
	return false;
}

bool GSCreateDevice(GSRendererType type, bool clearState, GSVSyncMode vsyncMode, bool presentThrottle)
{
	const GSDeviceChoice choice = GSChooseDevice(static_cast<int8_t>(type), GSBackends());
	if (!choice.ok)
	{
		Logging::InfoErrorPrintf("GS: cannot open renderer %s: %s.", RendererTypeName(type), choice.reason);
		return false;
	}
	std::unique_ptr<GSDevice> device = GSMakeDevice(choice.kind);
	if (!device)
		return false;

	// The new device object exists before the old one is deleted, so a backend that cannot be
	// chosen or made leaves the current device in place. From here on a failure leaves none.
	DeleteDevice(clearState);
	device->SetOptions(GSActiveOptions);
	GSActiveDevice = device.release();

	// ImGui is started only on an initialised device. A failure of either one falls through to the
	// deletion below.
	if (!GSActiveDevice->Initialise(vsyncMode, presentThrottle))
	{
		Logging::InfoErrorPrintf("Failed to create GS device");
	}
	else if (!ImGuiManager::Initialize())
	{
		Logging::InfoErrorPrintf("Failed to initialize ImGuiManager");
	}
	else
	{
		// Timing is requested whatever the options say, invocation statistics only when they are
		// to be shown. A refusal switches the display entry off, and the options are handed over
		// again because the device's earlier copy is then out of date.
		if (!GSActiveDevice->EnableGpuTiming(true))
			GSActiveOptions.OsdShowGPU = false;
		if (GSActiveOptions.OsdShowGPUStats && !GSActiveDevice->EnableInvocationStats(true))
			GSActiveOptions.OsdShowGPUStats = false;
		GSActiveDevice->SetOptions(GSActiveOptions);

		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "{} Graphics Driver Info:",
			GSRenderAPIName(GSActiveDevice->ApiKind()));
		Logging::WriteView(LogLevel::Info, ConsoleColour::Default, GSActiveDevice->DescribeDriver());
		return true;
	}

	DeleteDevice(clearState);
	return false;
}

bool GSCreateRenderer(GSRendererType type, const GSPrivilegedRegisters* regs)
{
	type = Resolved(type);
	// Clamped before the renderer is made, because its state options are derived from the active
	// options next.
	if (IsHardware(type))
		GSClampUpscaleMultiplier();

	std::unique_ptr<GSRenderer> renderer =
		GSMakeRenderer(static_cast<int8_t>(type), GSStateOptions::FromGraphicsOptions(GSActiveOptions, IsSoftware(type)), GSActiveOptions);
	if (!renderer)
		return false;

	// The old renderer goes only once the new one exists, so a type that cannot be made leaves the
	// running renderer in place.
	DeleteRenderer();
	s_runningType = type;
	GSActiveRenderer = renderer.release();
	GSActiveRenderer->SetGraphicsOptions(GSActiveOptions);
	// GSreopen reads this pointer back from the renderer to give its successor the same register
	// block.
	GSActiveRenderer->SetPrivilegedRegisters(regs);
	GSActiveRenderer->UpdateDisplayState();
	GSActiveRenderer->InstallGameHacks();
	// The live counters start over with each renderer. The dump replayer's AccumulateStats takes
	// such a drop as a restart from 0.
	GSLivePerfCounters.Reset();
	GSCapture::UpdateOptions(GSActiveOptions);
	return true;
}

void GSCloseFrontEnd()
{
	// The capture and the texture replacements end while the renderer and the device they work
	// with still exist.
	GSCapture::StopRecording();
	GSTextureReplacements::Teardown();
	DeleteRenderer();
	DeleteDevice(true);
	// Every screenshot file is complete when the GS is closed.
	GSRenderer::JoinScreenshotThreads();
}

bool GSreopen(bool recreateDevice, bool recreateRenderer, GSRendererType type, const OlvixConfig::GraphicsOptions* previous)
{
	if (s_reopenForTest)
		return s_reopenForTest(recreateDevice, recreateRenderer, type);
	if (!GSActiveRenderer)
	{
		Logging::InfoErrorPrintf("GS: no GS is open, so none can be reopened.");
		return false;
	}

	Logging::InfoPrintf("Reopening GS with %s device", recreateDevice ? "new" : "existing");
	GSActiveRenderer->FlushWithReason(GSFlushReopen);

	// A renderer that is kept would go on holding textures of the device about to be deleted, so
	// its cache and the device's pool are emptied first.
	if (recreateDevice && !recreateRenderer)
	{
		GSActiveRenderer->PurgeTextureCache(true, true, true);
		if (GSActiveDevice)
		{
			GSActiveDevice->DropPresentationTextures();
			GSActiveDevice->EmptyPool();
		}
	}
	else if (GSActiveOptions.UserHacks_ReadTCOnClose)
	{
		// This has to come before the freeze below, so that what is written back can be part of
		// the state carried over.
		GSActiveRenderer->WriteBackTextureCache();
	}

	CaptureRestart capture;
	capture.Stop();

	// Both values are saved now: the renderer that holds the registers is deleted before they are
	// needed, and GSCreateRenderer overwrites s_runningType.
	const GSPrivilegedRegisters* regs = GSActiveRenderer->PrivilegedRegisters();
	const GSRendererType runningType = s_runningType;

	// Released on every way out.
	std::vector<uint8_t> frozen;
	GSFreezeData freeze = {0, nullptr};
	if (recreateRenderer)
	{
		// The first call only asks for the size, the second fills the buffer. freeze.data points
		// into frozen, so the vector must not be resized until the last defrost attempt is over.
		if (GSActiveRenderer->FreezeTo(freeze, true) != 0 || freeze.size <= 0)
		{
			Logging::InfoErrorPrintf("(GSreopen) Failed to get GS freeze size");
			return false;
		}
		frozen.assign(static_cast<size_t>(freeze.size), 0);
		freeze.data = frozen.data();
		if (GSActiveRenderer->FreezeTo(freeze, false) != 0)
		{
			Logging::InfoErrorPrintf("(GSreopen) Failed to freeze GS");
			return false;
		}
		// Nothing is torn down before the freeze has succeeded, so both returns above leave the
		// old renderer in place.
		GSTextureReplacements::Teardown();
		DeleteRenderer();
	}

	if (recreateDevice)
	{
		// These two settings are not parameters of this function, so they are read from the old
		// device before it goes.
		const GSVSyncMode vsyncMode = GSActiveDevice ? GSActiveDevice->VSyncMode() : GSVSyncMode::Disabled;
		const bool throttle = GSActiveDevice ? GSActiveDevice->PresentThrottle() : false;
		DeleteDevice(false);

		if (!GSCreateDevice(type, false, vsyncMode, throttle))
		{
			Host::QueueKeyedOSDMessage("GSReopenFailed",
				std::string(Host::TranslatedView("GS", "Failed to reopen, restoring old configuration.")), 20.0f);
			DeleteDevice(false);
			if (previous)
			{
				GSActiveOptions = *previous;
				// The renderer follows the configuration that is restored, not the one that failed.
				type = GSActiveOptions.Renderer;
			}
			// Without a previous configuration this second attempt uses the renderer named in the
			// options in force.
			if (!GSCreateDevice(GSActiveOptions.Renderer, false, vsyncMode, throttle))
			{
				ReportAssertionFailure(__FILE__, __LINE__, "GSreopen", "Failed to reopen GS on old config");
				return false;
			}
		}
	}

	if (recreateRenderer)
	{
		if (!CreateDefrosted(type, regs, freeze))
		{
			Logging::InfoErrorPrintf("(GSreopen) Failed to defrost");
			// The GS goes on with the renderer that ran, or else the null renderer, holding the
			// state it had; only when neither takes it is there no renderer.
			if (!CreateDefrosted(runningType, regs, freeze) && !CreateDefrosted(GSRendererType::Null, regs, freeze))
				return false;
			HandOutOptions();
			capture.Start();
			// The result is false although a renderer is running, because it is not the one that
			// was asked for. GSActiveRenderer shows whether one is left.
			return false;
		}
	}

	// Clamping or a restored configuration may have changed the active options during the reopen,
	// so every holder gets them afresh.
	HandOutOptions();
	capture.Start();
	return true;
}

void GSActiveOptionsChanged()
{
	HandOutOptions();
}

void GSResetRenderer(bool hardwareReset)
{
	if (!GSActiveRenderer)
		return;
	GSActiveRenderer->ResetState(hardwareReset);
	if (hardwareReset)
	{
		// Stopping and starting back to back splits the recording: what follows a hardware reset
		// goes into the next part.
		CaptureRestart capture;
		capture.Stop();
		capture.Start();
	}
}

void GSSoftResetPaths(uint32_t mask)
{
	if (GSActiveRenderer)
		GSActiveRenderer->SoftResetPaths(mask);
}

void GSUpdateConfig(const OlvixConfig::GraphicsOptions& options)
{
	// The new options are stored even while no renderer exists. The old ones are kept because each
	// later step depends on what changed.
	const OlvixConfig::GraphicsOptions previous = std::exchange(GSActiveOptions, options);
	if (!GSActiveRenderer)
		return;

	// The display reads its options from the device.
	if (GSActiveDevice)
		GSActiveDevice->SetOptions(GSActiveOptions);
	if (GSActiveOptions.OsdScale != previous.OsdScale)
		ImGuiManager::FlagScaleRefresh();
	if (GSActiveOptions.OsdFontPath != previous.OsdFontPath)
		ImGuiManager::ReloadFonts();

	// The costlier steps are checked first. After a reopen the function returns, because GSreopen
	// has already handed out the new options.
	if (!GSActiveOptions.SameReopenSettings(previous))
	{
		if (!GSreopen(true, true, GSActiveOptions.Renderer, &previous))
			ReportAssertionFailure(__FILE__, __LINE__, "GSUpdateConfig", "Failed to do full GS reopen");
		return;
	}

	// Clamped before the multiplier is compared with the previous one. With a limit of 8 and 8 in
	// force, a new setting of 10 becomes 8 and does not count as a change.
	GSClampUpscaleMultiplier();
	if (GSActiveOptions.extrathreads != previous.extrathreads || GSActiveOptions.extrathreads_height != previous.extrathreads_height)
	{
		// The thread options need a new renderer but not a new device.
		if (!GSreopen(false, true, GSActiveOptions.Renderer, &previous))
			ReportAssertionFailure(__FILE__, __LINE__, "GSUpdateConfig", "Failed to do quick GS reopen");
		return;
	}

	const bool hardwareRunning = IsHardware(s_runningType);
	if (GSActiveOptions.UserHacks_DisableRenderFixes != previous.UserHacks_DisableRenderFixes ||
		GSActiveOptions.upscale_multiplier != previous.upscale_multiplier || GSActiveOptions.SkipCountHook != previous.SkipCountHook ||
		GSActiveOptions.BeforeDrawHook != previous.BeforeDrawHook || GSActiveOptions.MoveHandlerHook != previous.MoveHandlerHook)
	{
		// The renderer gets the options before the hacks are installed from them; HandOutOptions
		// below would come too late.
		GSActiveRenderer->SetGraphicsOptions(GSActiveOptions);
		GSActiveRenderer->InstallGameHacks();
	}

	// The renderer's OnOptionsChanged runs inside ApplyOptions.
	HandOutOptions();

	if (ChangedAny(GSActiveOptions, previous, hardwareRunning))
	{
		// Written back first, because the purge drops what the cache holds.
		if (GSActiveOptions.UserHacks_ReadTCOnClose)
			GSActiveRenderer->WriteBackTextureCache();
		GSActiveRenderer->PurgeTextureCache(true, true, true);
		if (GSActiveDevice)
		{
			GSActiveDevice->DropPresentationTextures();
			GSActiveDevice->EmptyPool();
		}
	}

	// A sampler keeps the anisotropy it was created with, so a new setting needs new samplers.
	if (GSActiveDevice && GSActiveOptions.MaxAnisotropy != previous.MaxAnisotropy)
		GSActiveDevice->ResetSamplers();

	if (hardwareRunning)
		GSTextureReplacements::OnOptionsChanged(previous);

	if (GSActiveOptions.LoadTextureReplacements != previous.LoadTextureReplacements ||
		GSActiveOptions.DumpReplaceableTextures != previous.DumpReplaceableTextures)
	{
		// Textures cached before the change have not been through the new replacement or dump
		// setting, so they are dropped to be loaded again.
		GSActiveRenderer->PurgeTextureCache(true, false, true);
	}

	if (GSActiveDevice)
	{
		bool cleared = false;
		// Timing is only ever switched on here, while the invocation statistics below follow their
		// option both ways.
		if (GSActiveOptions.OsdShowGPU && !previous.OsdShowGPU && !GSActiveDevice->EnableGpuTiming(true))
		{
			GSActiveOptions.OsdShowGPU = false;
			cleared = true;
		}
		if (GSActiveOptions.OsdShowGPUStats != previous.OsdShowGPUStats &&
			!GSActiveDevice->EnableInvocationStats(GSActiveOptions.OsdShowGPUStats))
		{
			GSActiveOptions.OsdShowGPUStats = false;
			cleared = true;
		}
		if (cleared)
		{
			// The copies handed out above still have the refused entries switched on, so the
			// device and the renderer get the corrected options.
			GSActiveDevice->SetOptions(GSActiveOptions);
			GSActiveRenderer->SetGraphicsOptions(GSActiveOptions);
		}
	}
}

bool GSSetSoftwareRendering(bool software, uint8_t deinterlaceMode)
{
	if (!GSActiveRenderer)
		return false;
	// The deinterlace mode takes effect even when the renderer is already of the wanted kind.
	GSActiveOptions.deinterlace_mode = deinterlaceMode;
	HandOutOptions();

	const bool softwareRunning = IsSoftware(s_runningType);
	if (software == softwareRunning)
		return true;

	GSRendererType type = GSRendererType::SW;
	// When software is the configured renderer, it names no hardware type to go back to, so the
	// automatic choice is used.
	if (!software)
		type = GSActiveOptions.Renderer == GSRendererType::SW ? GSRendererType::Auto : GSActiveOptions.Renderer;
	// A switch the device or the renderer cannot make leaves the GS running as it was.
	if (!GSreopen(false, true, type))
	{
		Logging::InfoErrorPrintf("Failed to reopen GS for renderer switch.");
		return false;
	}
	return true;
}

void GSClampUpscaleMultiplier()
{
	if (!GSActiveDevice)
		return;
	// The limit depends on the device's largest texture, so without a device the multiplier stays
	// as it is until a hardware renderer is created on one.
	const uint32_t most = GSMaxUpscaleForTextureSize(GSActiveDevice->MaxTextureSize());
	// With a limit of 8, a multiplier of 10 becomes 8 with a message on screen, and -1 becomes 0
	// without one.
	if (GSActiveOptions.upscale_multiplier > static_cast<float>(most))
	{
		Host::QueueIconOSDMessage("GSUpscaleMultiplierInvalid", WarningIcon,
			fmt::format(fmt::runtime(Host::TranslatedView("GS", "Configured upscale multiplier {}x is above your GPU's supported multiplier of {}x.")),
				GSActiveOptions.upscale_multiplier, most),
			10.0f);
		GSActiveOptions.upscale_multiplier = static_cast<float>(most);
	}
	else if (GSActiveOptions.upscale_multiplier < 0.0f)
	{
		GSActiveOptions.upscale_multiplier = 0.0f;
	}
}

GSRendererType GSRunningRendererType()
{
	return s_answersForTest ? s_answersForTest->type : s_runningType;
}

bool GSUsingNonSoftwareRenderer()
{
	// The null renderer counts as non-software here, whereas IsHardware excludes it.
	return GSRunningRendererType() != GSRendererType::SW;
}

void GSSetAnswersForTest(const GSFrontAnswers* answers)
{
	// Only the pointer is kept, so the answers have to live as long as they are set; null brings
	// back the real ones.
	s_answersForTest = answers;
}

const GSFrontAnswers* GSAnswersForTest()
{
	return s_answersForTest;
}

void GSSetReopenForTest(GSReopenFn reopen)
{
	s_reopenForTest = reopen;
}
