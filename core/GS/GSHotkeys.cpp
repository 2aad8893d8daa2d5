/*
 * Maps the graphics hotkeys to actions on the renderer and its options. Each GSHotkeys entry has a
 * handler that receives zero on release and nonzero on press; most act on release through
 * KVEX_ON_RELEASE, while a few use the press, or both to frame a held key. Handlers run on the
 * caller's thread, change CurrentConfig there, and post work on the renderer or on GSActiveOptions
 * to the GS thread. Changes reach the GS either through such a post, as in CycleOption, or through
 * MTGS::ApplySettings, as in ToggleSetting.
 */
#include "core/GS/GSHotkeys.h"

#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

// In these tables the index is the option's stored value, and the array size is the modulus of the
// cycle. A new name has to go in at the position of its value, with the size raised to match.
const std::array<const char*, 5> GSHotkeyNames::AspectRatios = {"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7"};
const std::array<const char*, 10> GSHotkeyNames::DeinterlaceModes = {"Automatic", "Off", "Weave (Top Field First)",
	"Weave (Bottom Field First)", "Bob (Top Field First)", "Bob (Bottom Field First)", "Blend (Top Field First)",
	"Blend (Bottom Field First)", "Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
const std::array<const char*, 8> GSHotkeyNames::TVShaders = {"None (Default)", "Scanline Filter", "Diagonal Filter",
	"Triangular Filter", "Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS"};
const std::array<const char*, 6> GSHotkeyNames::BlendingAccuracy = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};

namespace
{
	constexpr const char* Category = "Graphics";
	// U+F065, the expand glyph of the icon font.
	constexpr const char* UpscaleIcon = "\xef\x81\xa5";
	// A device counts one multiplier per 1280 texels of its largest texture.
	constexpr std::uint32_t TexelsPerMultiplier = 1280;
	constexpr float MaxUpscaleMultiplier = 12.0f;
	constexpr float MaxExtendedUpscaleMultiplier = 25.0f;
	// A device whose textures are small may still be set to this multiplier, whatever its own
	// limit works out to.
	constexpr float DeviceMultiplierFloor = 10.0f;

	std::string Hotkeys(std::string_view text)
	{
		return std::string(Host::TranslatedView("Hotkeys", text));
	}

	// The format string is a translation known only at run time, hence fmt::runtime; a translation
	// has to keep placeholders that fit the arguments.
	template <typename... Args>
	std::string Format(std::string_view context, std::string_view text, Args&&... args)
	{
		return fmt::format(fmt::runtime(Host::TranslatedView(context, text)), std::forward<Args>(args)...);
	}

	void Message(const char* key, std::string text, float seconds)
	{
		Host::QueueKeyedOSDMessage(key, std::move(text), seconds);
	}

	// Runs on the GS thread with the renderer, when there is one.
	template <typename F>
	void WithRenderer(F&& f)
	{
		// The callable is moved into the posted closure because it runs later on another thread,
		// so it has to own what it captures. The renderer is tested there too, since it may be
		// gone by the time the closure runs.
		MTGS::PostToGSThread([f = std::forward<F>(f)]() {
			if (GSActiveRenderer)
				f(*GSActiveRenderer);
		});
	}

	// A cycle of an option the GS reads from the options in force: the configuration takes the
	// new value at once, the GS on its thread.
	template <std::size_t N>
	void CycleOption(std::uint8_t OlvixConfig::GraphicsOptions::*option, const std::array<const char*, N>& names,
		const char* key, std::string_view text)
	{
		// The sum is computed as int, so it cannot wrap at 255 before the modulo. With ten names,
		// 9 goes to 0, and a stored value beyond the table still lands on a valid index.
		const std::uint8_t next = static_cast<std::uint8_t>((CurrentConfig.GS.*option + 1) % N);
		Message(key, Format("Hotkeys", text, names[next]), 2.5f);
		CurrentConfig.GS.*option = next;
		// The member pointer and the new value are captured by value, so several quick presses
		// each deliver their own step in turn rather than whatever the configuration holds later.
		MTGS::PostToGSThread([option, next]() {
			GSActiveOptions.*option = next;
			GSActiveOptionsChanged();
		});
	}

	// Flips a configured switch, says so, and applies the configuration.
	void ToggleSetting(bool (*flip)(OlvixConfig::GraphicsOptions&), const char* key, std::string_view disabled,
		std::string_view enabled)
	{
		// The flip function returns the new state, which picks the message; the configuration is
		// already changed when ApplySettings runs.
		const bool on = flip(CurrentConfig.GS);
		Message(key, Hotkeys(on ? enabled : disabled), 5.0f);
		MTGS::ApplySettings();
	}

	// Flips each overlay switch that is on in the configuration, and moves the message and
	// performance overlays between hidden and their configured places. Runs on the GS thread,
	// which owns the options in force.
	void ToggleOsd(const OlvixConfig::GraphicsOptions& configured)
	{
		// Only the options in force change. The configured copy stays as it is, because it tells
		// which overlays may come back and at which position.
		OlvixConfig::GraphicsOptions& active = GSActiveOptions;
		if (configured.OsdShowSettings)
			active.OsdShowSettings = !active.OsdShowSettings;
		if (configured.OsdshowPatches)
			active.OsdshowPatches = !active.OsdshowPatches;
		if (configured.OsdShowInputs)
			active.OsdShowInputs = !active.OsdShowInputs;
		if (configured.OsdShowVideoCapture)
			active.OsdShowVideoCapture = !active.OsdShowVideoCapture;
		if (configured.OsdShowInputRec)
			active.OsdShowInputRec = !active.OsdShowInputRec;
		if (configured.OsdShowTextureReplacements)
			active.OsdShowTextureReplacements = !active.OsdShowTextureReplacements;
		// Zero means hidden. With a configured position of 2, presses move the active one from 2
		// to 0 and back to 2; a configured 0 keeps the overlay hidden.
		active.OsdMessagesPos = active.OsdMessagesPos != 0 ? 0 : configured.OsdMessagesPos;
		active.OsdPerformancePos = active.OsdPerformancePos != 0 ? 0 : configured.OsdPerformancePos;
	}

	void OnRelease(std::int32_t pressed, void (*action)())
	{
		if (!pressed)
			action();
	}

// A handler that acts on release only.
#define KVEX_ON_RELEASE(...) [](std::int32_t pressed) { OnRelease(pressed, []() __VA_ARGS__); }
} // namespace

void GSChangeUpscaleMultiplier(std::int32_t delta)
{
	if (!GSActiveRenderer || !GSActiveDevice)
		return;
	// The software and null renderers do not upscale, so the user gets a message and the
	// configured multiplier stays as it was.
	if (!GSUsingNonSoftwareRenderer() || GSRunningRendererType() == GSRendererType::Null)
	{
		Host::QueueIconOSDMessage("UpscaleMultiplierChanged", UpscaleIcon,
			Host::TranslatedView("GS", "Upscaling can only be changed while using the Hardware Renderer."), 2.5f);
		return;
	}

	const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;
	float value = gs.upscale_multiplier + static_cast<float>(delta);
	const std::uint32_t maxTexture = GSActiveDevice->MaxTextureSize();
	// The division drops the remainder: 16384 texels give 12 and 32768 give 25. Textures smaller
	// than 1280 would give 0, so they count as 1.
	const float deviceLimit = maxTexture < TexelsPerMultiplier ? 1.0f : static_cast<float>(maxTexture / TexelsPerMultiplier);
	// The device limit is first raised to at least 10, then capped by the configured range. A
	// limit of 6 allows 10x; a limit of 25 allows 25x with extended multipliers and 12x without.
	const float top = std::min(gs.ExtendedUpscalingMultipliers ? MaxExtendedUpscaleMultiplier : MaxUpscaleMultiplier,
		std::max(deviceLimit, DeviceMultiplierFloor));

	std::string text;
	// The bounds are tested on the new value, which may be fractional: 1.5 less 1 is 0.5 and
	// becomes native 1x. Reaching a bound exactly also gets the bound's message.
	if (value <= 1.0f)
	{
		text = std::string(Host::TranslatedView("GS", "Upscale multiplier set to native resolution."));
		value = 1.0f;
	}
	else if (value >= top)
	{
		text = Format("GS", "Upscale multiplier maximized to {}x.", top);
		value = top;
	}
	else
	{
		text = Format("GS", "Upscale multiplier {} to {}x.",
			Host::TranslatedView("GS", delta > 0 ? "increased" : "decreased"), value);
	}

	// The message adds the resulting size, the display output times the clamped multiplier: 640 x
	// 448 at 3x reads "1920 x 1344".
	const GSSize output = GSActiveRenderer->PCRTC().OutputResolution(GSActiveRenderer->Options());
	text = fmt::format("{} ({} x {})", text, std::lround(value * static_cast<float>(output.width)),
		std::lround(value * static_cast<float>(output.height)));
	Host::QueueIconOSDMessage("UpscaleMultiplierChanged", UpscaleIcon, text, 2.5f);
	// The configuration takes the value only after clamping, and ApplySettings has to follow for
	// the GS to pick it up.
	CurrentConfig.GS.upscale_multiplier = value;
	MTGS::ApplySettings();
}

// The entry of null pointers at the end marks the end of the table, so new entries go before it.
// The handlers capture nothing themselves; what a posted closure needs is read from globals first
// or copied into it.
const HotkeyEntry GSHotkeys[] = {
	{"Screenshot", Category, "Save Screenshot",
		KVEX_ON_RELEASE({ WithRenderer([](GSRenderer& r) { r.ScheduleSnapshot(std::string(), 0); }); })},
	{"ToggleVideoCapture", Category, "Toggle Video Capture",
		KVEX_ON_RELEASE({
			MTGS::PostToGSThread([]() { GSToggleCapture(); });
			MTGS::WaitGS();
		})},
	{"GSDumpSingleFrame", Category, "Save Single Frame GS Dump",
		KVEX_ON_RELEASE({ WithRenderer([](GSRenderer& r) { r.ScheduleSnapshot(std::string(), 1); }); })},
	{"GSDumpMultiFrame", Category, "Save Multi Frame GS Dump",
		[](std::int32_t pressed) {
			// The dump lasts as long as the key is held: the press schedules it with the largest
			// frame count, and the release clears it.
			if (pressed)
				WithRenderer([](GSRenderer& r) { r.ScheduleSnapshot(std::string(), 0xFFFFFFFFu); });
			else
				WithRenderer([](GSRenderer& r) { r.ClearQueuedSnapshot(); });
		}},
	{"GSStartSavingMetricsVariableFrames", Category, "Start Saving Performance Metrics (Press & Hold)",
		[](std::int32_t pressed) {
			// Logging is likewise open-ended and stops on release.
			if (pressed)
				WithRenderer([](GSRenderer& r) { r.StartMetricsLogging(0xFFFFFFFFu); });
			else
				WithRenderer([](GSRenderer& r) { r.StopMetricsLogging(); });
		}},
	{"GSStartSavingMetricsFixedFrames", Category, "Start Saving Performance Metrics (Capture Timer)",
		[](std::int32_t pressed) {
			// Only the press counts here, since the log is given its length at the start and the
			// release must not end it.
			if (!pressed)
				return;
			// The length is read on the calling thread and copied into the closure. Whether a log
			// is already running is tested on the GS thread, so a second press leaves the running
			// one alone.
			const std::uint32_t seconds = static_cast<std::uint32_t>(CurrentConfig.GS.SavedMetricsCaptureSeconds);
			WithRenderer([seconds](GSRenderer& r) {
				if (!r.IsLoggingMetrics())
					r.StartMetricsLogging(seconds);
			});
		}},
	{"ToggleSoftwareRendering", Category, "Toggle Software Rendering", KVEX_ON_RELEASE({ MTGS::ToggleSoftwareRendering(); })},
	{"IncreaseUpscaleMultiplier", Category, "Increase Upscale Multiplier", KVEX_ON_RELEASE({ GSChangeUpscaleMultiplier(1); })},
	{"DecreaseUpscaleMultiplier", Category, "Decrease Upscale Multiplier", KVEX_ON_RELEASE({ GSChangeUpscaleMultiplier(-1); })},
	{"ToggleOSD", Category, "Toggle On-Screen Display",
		KVEX_ON_RELEASE({ MTGS::PostToGSThread([configured = CurrentConfig.GS]() { ToggleOsd(configured); }); })},
	{"CycleAspectRatio", Category, "Cycle Aspect Ratio",
		KVEX_ON_RELEASE({
			const std::uint8_t next = static_cast<std::uint8_t>((CurrentConfig.ActiveAspectRatio + 1) % GSHotkeyNames::AspectRatios.size());
			CurrentConfig.ActiveAspectRatio = next;
			Message("CycleAspectRatio", Format("Hotkeys", "Aspect ratio set to '{}'.", GSHotkeyNames::AspectRatios[next]), 2.5f);
		})},
	{"ToggleMipmapMode", Category, "Toggle Hardware Mipmapping",
		KVEX_ON_RELEASE({
			ToggleSetting([](OlvixConfig::GraphicsOptions& gs) { return gs.hw_mipmap = !gs.hw_mipmap; }, "ToggleMipmapMode",
				"Hardware mipmapping is now disabled.", "Hardware mipmapping is now enabled.");
		})},
	{"CycleInterlaceMode", Category, "Cycle Deinterlace Mode",
		KVEX_ON_RELEASE({
			CycleOption(&OlvixConfig::GraphicsOptions::deinterlace_mode, GSHotkeyNames::DeinterlaceModes, "CycleInterlaceMode",
				"Deinterlace mode set to '{}'.");
		})},
	{"CycleTVShader", Category, "Cycle TV Shader",
		KVEX_ON_RELEASE({
			CycleOption(&OlvixConfig::GraphicsOptions::TVShader, GSHotkeyNames::TVShaders, "CycleTVShader", "TV shader set to '{}'.");
		})},
	{"CycleBlendingAccuracy", Category, "Cycle Blending Accuracy",
		KVEX_ON_RELEASE({
			CycleOption(&OlvixConfig::GraphicsOptions::accurate_blending_unit, GSHotkeyNames::BlendingAccuracy,
				"CycleBlendingAccuracy", "Blending Accuracy set to {}.");
		})},
	{"ToggleTextureDumping", Category, "Toggle Texture Dumping",
		KVEX_ON_RELEASE({
			ToggleSetting(
				[](OlvixConfig::GraphicsOptions& gs) { return gs.DumpReplaceableTextures = !gs.DumpReplaceableTextures; },
				"ToggleTextureReplacements", "Texture dumping is now disabled.", "Texture dumping is now enabled.");
		})},
	{"ToggleTextureReplacements", Category, "Toggle Texture Replacements",
		KVEX_ON_RELEASE({
			ToggleSetting(
				[](OlvixConfig::GraphicsOptions& gs) { return gs.LoadTextureReplacements = !gs.LoadTextureReplacements; },
				"ToggleTextureReplacements", "Texture replacements are now disabled.", "Texture replacements are now enabled.");
		})},
	{"ReloadTextureReplacements", Category, "Reload Texture Replacements",
		KVEX_ON_RELEASE({
			if (!CurrentConfig.GS.LoadTextureReplacements)
			{
				// With replacements switched off the key only explains itself: no scan is posted
				// and the texture cache keeps its contents.
				Message("ReloadTextureReplacements", Hotkeys("Texture replacements are not enabled."), 5.0f);
				return;
			}
			Message("ReloadTextureReplacements", Hotkeys("Reloading texture replacements..."), 5.0f);
			WithRenderer([](GSRenderer&) {
				// The directory is scanned before the cache is purged, so textures created anew
				// after the purge are matched against the fresh list. The cache is tested
				// separately because a renderer can run without one.
				GSTextureReplacements::ScanDirectory();
				if (GSActiveTextureCache)
					GSActiveTextureCache->Purge(true, false, true);
			});
		})},
	{nullptr, nullptr, nullptr, nullptr},
};
