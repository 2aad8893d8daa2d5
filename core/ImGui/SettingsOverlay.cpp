/*
 * Turns the current configuration into one line of short tokens and draws it in the bottom right
 * corner of the screen. The line starts with patch counts, speed and processor settings taken from
 * the configuration; with a hardware renderer the graphics tokens follow, which also read the
 * options in effect. Drawing measures the finished string to align it right, then puts a shadow
 * and the text on the background list. Nothing is kept between calls, so a changed setting shows
 * at the next draw.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/VMManager/Patch/Patch.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace
{
	// Every token ends in one blank.
	template <typename... Args>
	void Token(std::string& line, fmt::format_string<Args...> format, Args&&... args)
	{
		// Appends behind what the line already holds. The format string is checked against the
		// argument types at compile time.
		fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
	}

	void Flag(std::string& line, bool on, std::string_view token)
	{
		if (on)
			line.append(token);
	}

	// Takes the setting as a byte and hands fmt an unsigned, so the token shows a decimal number;
	// a value above 255 would be cut to its low eight bits.
	unsigned Unsigned(std::uint8_t value)
	{
		return value;
	}

	// Most settings print only when they differ from the value their test names, so a missing
	// token means that value. Both parameters have the same type: swapped arguments would still
	// compile, but would turn the filtering tests round.
	void AppendHardwareTokens(std::string& line, const OlvixConfig::GraphicsOptions& active,
		const OlvixConfig::GraphicsOptions& configured)
	{
		// Two decimals only when the multiplier has a fraction worth showing.
		const double multiplier = active.upscale_multiplier;
		// 1.25 leaves 0.25 and prints "IR=1.25"; 2.0 leaves nothing and prints "IR=2", as does
		// 2.005, whose rest is below the threshold.
		if (multiplier - std::floor(multiplier) > 0.01)
			Token(line, "IR={:.2f} ", active.upscale_multiplier);
		else
			Token(line, "IR={} ", static_cast<unsigned>(active.upscale_multiplier));
		// These two print even at 0, so the hardware part is never empty.
		Token(line, "BL={} TPL={} ", Unsigned(active.accurate_blending_unit), Unsigned(active.texture_preloading));
		Flag(line, active.paltex, "PLTX ");
		if (active.HWDownloadMode != 0)
			Token(line, "HWDM={} ", Unsigned(active.HWDownloadMode));
		Flag(line, active.hw_mipmap, "MM ");
		Flag(line, active.HWAccurateAlphaTest, "AAT ");
		Flag(line, active.HWAA1, "AA1 ");
		Flag(line, active.HWROV, "ROV ");
		Flag(line, active.HWROVBarriersVK, "RBVK ");
		// Filtering is tested on what the user configured and shown as it is in effect (or, for
		// anisotropy, the other way round), so that a game's fix shows beside a user's choice.
		if (configured.filter != 2)
			Token(line, "BF={} ", Unsigned(active.filter));
		if (configured.TriFilter != -1)
			Token(line, "TF={} ", static_cast<std::uint32_t>(static_cast<std::int32_t>(active.TriFilter)));
		// With 16 configured and 8 in effect this prints "AF=16"; with 1 in effect it prints
		// nothing, whatever is configured.
		if (active.MaxAnisotropy >= 2)
			Token(line, "AF={} ", Unsigned(configured.MaxAnisotropy));
		// The silent value is 2 here, not 0: a setting of 0 prints "DI=0".
		if (active.dithering_ps2 != 2)
			Token(line, "DI={} ", Unsigned(active.dithering_ps2));
		if (active.UserHacks_HalfPixelOffset != 0)
			Token(line, "HPO={} ", Unsigned(active.UserHacks_HalfPixelOffset));
		if (active.UserHacks_round_sprite_offset > 0)
			Token(line, "RS={} ", static_cast<int>(active.UserHacks_round_sprite_offset));
		if (active.UserHacks_native_scaling != 0)
			Token(line, "NS={} ", Unsigned(active.UserHacks_native_scaling));
		// Either offset brings up the pair, so X=0 with Y=500 prints "TCO=0/500".
		if (active.UserHacks_TCOffsetX != 0 || active.UserHacks_TCOffsetY != 0)
			Token(line, "TCO={}/{} ", active.UserHacks_TCOffsetX, active.UserHacks_TCOffsetY);
		// Only the first value decides. The level is added for information and does not show by
		// itself.
		if (active.UserHacks_CPUSpriteRenderBW != 0)
			Token(line, "CSBW={}/{} ", Unsigned(active.UserHacks_CPUSpriteRenderBW), Unsigned(active.UserHacks_CPUSpriteRenderLevel));
		if (active.UserHacks_CPUCLUTRender != 0)
			Token(line, "CCLUT={} ", Unsigned(active.UserHacks_CPUCLUTRender));
		if (active.UserHacks_GPUTargetCLUTMode != 0)
			Token(line, "GCLUT={} ", Unsigned(active.UserHacks_GPUTargetCLUTMode));
		if (active.UserHacks_SkipDraw_Start != 0 || active.UserHacks_SkipDraw_End != 0)
			Token(line, "SD={}/{} ", active.UserHacks_SkipDraw_Start, active.UserHacks_SkipDraw_End);
		if (active.UserHacks_TextureInsideRt != 0)
			Token(line, "TexRT={} ", Unsigned(active.UserHacks_TextureInsideRt));
		if (active.UserHacks_Limit24BitDepth != 0)
			Token(line, "LDR={} ", Unsigned(active.UserHacks_Limit24BitDepth));
		if (active.UserHacks_BilinearHack != 0)
			Token(line, "BLU={} ", Unsigned(active.UserHacks_BilinearHack));
		Flag(line, active.UserHacks_ForceEvenSpritePosition, "FESP ");
		Flag(line, active.UserHacks_NativePaletteDraw, "NPD ");
		Flag(line, active.UserHacks_merge_pp_sprite, "MS ");
		Flag(line, active.UserHacks_align_sprite_X, "AS ");
		if (active.UserHacks_AutoFlushLevel != 0)
			Token(line, "ATFL={} ", Unsigned(active.UserHacks_AutoFlushLevel));
		Flag(line, active.UserHacks_CPU_FB_Conversion, "FBC ");
		Flag(line, active.UserHacks_ReadTCOnClose, "RTOC ");
		Flag(line, active.UserHacks_DisableDepthSupport, "DDC ");
		Flag(line, active.UserHacks_DisablePartialInvalidation, "DPIV ");
		Flag(line, active.UserHacks_Disable_Safe_Features, "DSF ");
		Flag(line, active.UserHacks_DisableRenderFixes, "DRF ");
		Flag(line, active.preload_frame_with_gs_data, "PLFD ");
		Flag(line, active.UserHacks_EstimateTextureRegion, "ETR ");
		Flag(line, active.UserHacks_DrawBuffering, "DRWB ");
		Flag(line, active.UserHacks_RewriteLargeSTCoords, "RWST ");
		Flag(line, active.UserHacks_TargetPageRearranging, "TPGR ");
		Flag(line, active.HWSpinGPUForReadbacks, "RBSG ");
		Flag(line, active.HWSpinCPUForReadbacks, "RBSC ");
	}
} // namespace

// Returns the tokens without a trailing blank. The order of the steps is the order on screen.
std::string ImGuiOverlays::BuildSettingsLine()
{
	const OlvixConfig& config = CurrentConfig;
	const OlvixConfig::GraphicsOptions& configured = config.GS;
	const OlvixConfig::SpeedupOptions& speedhacks = config.Speedhacks;

	std::string line;
	// Saves regrowing the string token by token; it is no limit, and a longer line still fits.
	line.reserve(512);
	// One active patch of any kind shows all three counts, zeros included, as in "DB=1 P=0 C=2 |
	// ". The bar never ends the line, because the rounding and clamping tokens below are
	// unconditional.
	if (Patch::ActivePatchTotal() != 0 && configured.OsdshowPatches)
	{
		Token(line, "DB={} P={} C={} | ", Patch::ActiveGameDbPatchCount(), Patch::ActiveGamePatchCount(),
			Patch::ActiveCheatCount());
	}
	if (speedhacks.EECycleRate != 0)
		Token(line, "CR={} ", static_cast<int>(speedhacks.EECycleRate));
	if (speedhacks.EECycleSkip != 0)
		Token(line, "CS={} ", Unsigned(speedhacks.EECycleSkip));
	Flag(line, speedhacks.fastCDVD, "FCDVD ");
	Flag(line, speedhacks.vu1Instant, "IVU ");
	Flag(line, speedhacks.vuThread, "MTVU ");
	Flag(line, configured.VsyncEnable, "VSYNC ");
	Flag(line, configured.AdvancedFrameDisplay, "AFD ");
	// Printed whatever the values are, so the line holds at least these five tokens.
	Token(line, "EER={} EEC={} VUR={} VUC={} VQS={} ",
		OlvixConfig::ProcessorOptions::RoundingModeOf(config.Cpu.FpuControlWord), Unsigned(config.Cpu.Recompiler.FpuClampLevel()),
		OlvixConfig::ProcessorOptions::RoundingModeOf(config.Cpu.Vu0ControlWord), Unsigned(config.Cpu.Recompiler.Vu0ClampLevel()),
		configured.VsyncQueueSize);

	if (GSUsingNonSoftwareRenderer())
		AppendHardwareTokens(line, ImGuiManager::ActiveGSOptions(), configured);

	// The blank left by the last token would count in the measured width and push the visible text
	// away from the right margin.
	if (!line.empty() && line.back() == ' ')
		line.pop_back();
	return line;
}

void ImGuiOverlays::DrawSettingsOverlay()
{
	// This switch and the bold one come from the options in effect, while the patch counts follow
	// the configured options. The context is checked before the first ImGui call, which needs one.
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	if (!options.OsdShowSettings || FullscreenUI::IsWindowShown() || !ImGuiManager::HasContext())
		return;
	const std::string line = BuildSettingsLine();
	if (line.empty())
		return;

	const OverlayLayout::Values layout = OverlayLayout::Current();
	ImDrawList* const list = ImGui::GetBackgroundDrawList();
	const float width = OverlayDrawing::MeasureText(layout.font, layout.fontSize, line).x;
	const ImVec2 position(layout.width - layout.margin - width, layout.height - layout.margin - layout.fontSize);
	// The shadow goes first, since later draws cover earlier ones.
	OverlayDrawing::Text(list, layout.font, layout.fontSize,
		ImVec2(position.x + layout.shadowOffset, position.y + layout.shadowOffset), OverlayLayout::ShadowColour, line);
	OverlayDrawing::Text(list, layout.font, layout.fontSize, position, OverlayLayout::WhiteColour, line);
	if (options.OsdBoldText)
	{
		// Bold is the same text drawn again 0.6 pixels to the right, which thickens the strokes.
		// The width does not allow for it, so the line reaches that far into the margin.
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(position.x + 0.6f, position.y),
			OverlayLayout::WhiteColour, line);
	}
}
