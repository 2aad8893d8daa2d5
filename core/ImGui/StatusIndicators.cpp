/*
 * Draws a stack of status lines down the right edge of the screen: speed, video capture, input
 * recording and texture replacement. Each indicator draws at the running height y and moves it
 * past what it drew, so one that is switched off or idle leaves no gap. The order of the calls is
 * the order on screen, and the caller gets y back to continue below. The details of an input
 * recording come from a shared record that other code fills in through InputRecordingOverlayInfo.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/Recording/InputRecording.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	constexpr ImU32 kRecordingColour = IM_COL32(255, 0, 0, 255);
	constexpr ImU32 kReplayingColour = IM_COL32(97, 240, 84, 255);
	constexpr ImU32 kRecordingDetailColour = IM_COL32(117, 255, 241, 255);

	// Lives as long as the program; the drawing here only reads it.
	ImGuiOverlays::InputRecordingInfo s_inputRecordingInfo;

	// A line right-aligned at the margin, after its shadow; y moves past it.
	void DrawRightAligned(const OverlayLayout::Values& layout, std::string_view text, ImU32 colour, float& y)
	{
		ImDrawList* const list = ImGui::GetBackgroundDrawList();
		const ImVec2 size = OverlayDrawing::MeasureText(layout.font, layout.fontSize, text);
		// With a width of 1920, a margin of 10 and text 200 wide, the line starts at 1710.
		const float x = layout.width - layout.margin - size.x;
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(x + layout.shadowOffset, y + layout.shadowOffset),
			OverlayLayout::ShadowColour, text);
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(x, y), colour, text);
		y += size.y + layout.spacing;
	}

	// The format is looked up at run time, so the compiler cannot check it, hence fmt::runtime. A
	// translation has to stay a valid format string for one argument, or fmt throws; it may place
	// the glyph where it likes.
	std::string Translated(std::string_view format, const char* glyph)
	{
		return fmt::format(fmt::runtime(Host::TranslatedView("ImGuiOverlays", format)), glyph);
	}

	void DrawSpeedIndicator(const OverlayLayout::Values& layout, float& y)
	{
		namespace Glyph = OverlayLayout::Glyph;
		// Paused comes first and hides the speed glyph, whatever the target speed is.
		if (VMManager::CurrentState() == VMState::Paused)
		{
			DrawRightAligned(layout, Translated("{} Paused", Glyph::Paused), OverlayLayout::WhiteColour, y);
			return;
		}
		const OlvixConfig::SpeedLimitOptions& speeds = CurrentConfig.EmulationSpeed;
		const float target = VMManager::TargetSpeed();
		// Running at nominal speed or without the limiter shows nothing and leaves y alone.
		if (target == speeds.NominalScalar || VMManager::IsFrameLimiterOff())
			return;
		// The comparisons are exact. With slow motion at 0.5 and turbo at 2.0, a target of 2.0
		// gets the fast-forward glyph and 1.5 the one for other speeds. If both settings are
		// equal, slow motion wins.
		const char* glyph = target == speeds.SlomoScalar ? Glyph::SlowMotion :
			target == speeds.TurboScalar                 ? Glyph::FastForward :
														   Glyph::OtherSpeed;
		DrawRightAligned(layout, glyph, OverlayLayout::WhiteColour, y);
	}

	// Glyph and time have different colours, so DrawRightAligned cannot draw them in one go; the
	// two pieces are measured and placed separately.
	void DrawCaptureIndicator(const OverlayLayout::Values& layout, float& y)
	{
		ImDrawList* const list = ImGui::GetBackgroundDrawList();
		const InlineSmallString<64> elapsed = GSCapture::ElapsedTimeText();
		// The leading blank is the gap between glyph and time.
		const std::string text = fmt::format(" {}", elapsed.as_view());
		const std::string_view glyph = OverlayLayout::Glyph::Recording;
		const ImVec2 glyphSize = OverlayDrawing::MeasureText(layout.font, layout.fontSize, glyph);
		const ImVec2 textSize = OverlayDrawing::MeasureText(layout.font, layout.fontSize, text);
		// Laid out from the right: with a width of 1920, a margin of 10, a time 90 wide and a
		// glyph 20 wide, the time starts at 1820 and the glyph at 1800.
		const float textX = layout.width - layout.margin - textSize.x;
		const float glyphX = textX - glyphSize.x;
		const float o = layout.shadowOffset;
		// Both shadows are drawn before either piece, so the shadow of the time cannot fall on the
		// glyph.
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(glyphX + o, y + o), OverlayLayout::ShadowColour, glyph);
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(textX + o, y + o), OverlayLayout::ShadowColour, text);
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(glyphX, y), kRecordingColour, glyph);
		OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(textX, y), OverlayLayout::WhiteColour, text);
		// The taller piece decides where the next line starts.
		y += std::max(glyphSize.y, textSize.y) + layout.spacing;
	}

	void DrawInputRecordingIndicator(const OverlayLayout::Values& layout, float& y)
	{
		namespace Glyph = OverlayLayout::Glyph;
		const ImGuiOverlays::InputRecordingInfo& info = s_inputRecordingInfo;
		// Anything that is not recording counts as replaying, so this must be called only while an
		// input recording is running.
		if (info.is_recording)
			DrawRightAligned(layout, Translated("{} Recording Input", Glyph::Recording), kRecordingColour, y);
		else
			DrawRightAligned(layout, Translated("{} Replaying", Glyph::Replaying), kReplayingColour, y);
		for (const InlineSmallString<64>& line : info.lines)
		{
			// An empty line still takes up its height, which lets the record space its details
			// apart.
			if (line.empty())
				y += layout.lineHeight + layout.spacing;
			else
				DrawRightAligned(layout, line.as_view(), kRecordingDetailColour, y);
		}
	}

	// At least one of the two options must be on, as the caller checks; otherwise an empty line
	// would be drawn and y would still move.
	void DrawTextureReplacementIndicator(const OlvixConfig::GraphicsOptions& options,
		const OverlayLayout::Values& layout, float& y)
	{
		namespace Glyph = OverlayLayout::Glyph;
		InlineSmallString<64> text;
		if (options.LoadTextureReplacements)
			text.AppendFormatted("{} Replaced: {}", Glyph::ReplacedTextures, GSTextureReplacements::LoadedCount());
		if (options.DumpReplaceableTextures)
		{
			// The bar appears only between two parts: "Replaced: 12 | Dumped: 3", each after its
			// glyph, but no bar when only dumping is on.
			if (!text.empty())
				text.add_view(" | ");
			text.AppendFormatted("{} Dumped: {}", Glyph::DumpedTextures, GSTextureReplacements::DumpedTextureCount());
		}
		DrawRightAligned(layout, text.as_view(), OverlayLayout::WhiteColour, y);
	}
} // namespace

ImGuiOverlays::InputRecordingInfo& ImGuiOverlays::InputRecordingOverlayInfo()
{
	// Hands out the record itself, not a copy, so what is written to it shows at the next draw.
	return s_inputRecordingInfo;
}

void ImGuiOverlays::DrawStatusIndicators(float& y)
{
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	if (FullscreenUI::IsWindowShown() || !ImGuiManager::HasContext())
		return;
	// Read once and passed to all the indicators, so they share the same margins and font size
	// within a frame.
	const OverlayLayout::Values layout = OverlayLayout::Current();

	if (options.OsdShowIndicators)
		DrawSpeedIndicator(layout, y);
	if (options.OsdShowVideoCapture && GSCapture::IsRecording())
		DrawCaptureIndicator(layout, y);
	if (options.OsdShowInputRec && InputRecording::IsRunning())
		DrawInputRecordingIndicator(layout, y);
	if (options.OsdShowTextureReplacements && (options.LoadTextureReplacements || options.DumpReplaceableTextures))
		DrawTextureReplacementIndicator(options, layout, y);
}
