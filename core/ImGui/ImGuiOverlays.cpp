/*
 * Draws the status overlays of a frame in a fixed order and supplies the layout values and anchor
 * arithmetic they place themselves by. A running y goes by reference through the status indicators
 * and then the performance lines, so each starts where the one before it stopped. The
 * shader-compile notice is worked out here in full, from compile counters that other threads
 * update. Its fade-in depends on two variables kept from frame to frame, which belong to the GS
 * thread.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "core/Config/TranslationCache.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
	constexpr double kNoticeFadeInSeconds = 0.12;
	// The arc of the spinner: 0.56 of a turn.
	constexpr float kSpinnerArc = 3.5185838f;
	// One turn takes about 0.63 s.
	constexpr float kSpinnerRadiansPerSecond = 10.0f;
	constexpr float kFullTurn = 6.2831853f;

	// Notice state, GS thread only.
	bool s_noticeShown = false;
	// In seconds of ImGui::GetTime; meaningful only while s_noticeShown is set.
	double s_noticeStart = 0.0;

	// alpha has to lie in 0 to 255: it is shifted into the top byte, so 256 would come out as 0.
	ImU32 White(long alpha)
	{
		return IM_COL32(255, 255, 255, static_cast<ImU32>(alpha));
	}
} // namespace

// Lengths are rounded up to whole pixels after scaling. At scale 1.25 the spacing is ceil(6.25) =
// 7 and the shadow offset ceil(1.25) = 2.
OverlayLayout::Values OverlayLayout::Current()
{
	Values values;
	values.scale = ImGuiManager::ScaleFactor();
	values.margin = std::ceil(ImGuiManager::ActiveGSOptions().OsdMargin * values.scale);
	values.spacing = std::ceil(5.0f * values.scale);
	values.shadowOffset = std::ceil(values.scale);
	values.font = ImGuiManager::OsdFont();
	values.fontSize = ImGuiManager::ScaledBaseUnit();
	values.lineHeight = std::ceil(OverlayDrawing::LineHeight(values.fontSize));
	values.width = ImGuiManager::DisplayWidth();
	values.height = ImGuiManager::DisplayHeight();
	return values;
}

void ImGuiOverlays::DrawStatusOverlays()
{
	if (!ImGuiManager::HasContext())
		return;
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	float y = OverlayLayout::Current().margin;
	DrawStatusIndicators(y);
	if (options.OsdPerformancePos != 0 && VMManager::CurrentState() != VMState::Paused)
		DrawPerformanceOverlay(y);
	DrawSettingsOverlay();
	DrawShaderCompileNotice();
	DrawInputsOverlay();
	SaveStateSelectorUI::Draw();
}

void ImGuiOverlays::DrawShaderCompileNotice()
{
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	// Compiling threads change these at any time: each is read once, so that the test below and
	// the text agree.
	const std::uint32_t count = GSShaderCompileStats::BatchCount();
	const std::uint64_t nanoseconds = GSShaderCompileStats::BatchNanoseconds();
	const std::uint64_t lastEnd = GSShaderCompileStats::LastCompileEndTicks();
	const std::uint64_t window = GSShaderCompileStats::BatchGapTicks();
	const std::uint64_t now = ImGuiClock::NowTicks();

	// The ticks are unsigned, so a compile that ends after now was read would wrap to a huge age;
	// it counts as age 0 instead.
	const std::uint64_t sinceLast = now > lastEnd ? now - lastEnd : 0;
	// A window of 0 also ends here, since sinceLast >= 0 holds, and so the division by window
	// below never sees 0.
	if (!options.OsdShowGPUShadersStats || count == 0 || lastEnd == 0 || sinceLast >= window ||
		!ImGuiManager::HasContext())
	{
		// Clearing the flag makes the next batch fade in from the start.
		s_noticeShown = false;
		return;
	}

	const double time = ImGui::GetTime();
	if (!s_noticeShown)
	{
		s_noticeStart = time;
		s_noticeShown = true;
	}
	// The two fades multiply. A compile that ends while the notice fades out puts sinceLast back
	// near 0, and the notice brightens at once without a new fade-in, because s_noticeStart stays.
	// With the fade-in done and half the window gone, alpha is 0.5: text 128, shadow 50, ring 23.
	const float fadeIn = static_cast<float>(std::min((time - s_noticeStart) / kNoticeFadeInSeconds, 1.0));
	const float fadeOut = 1.0f - static_cast<float>(sinceLast) / static_cast<float>(window);
	const float alpha = std::clamp(fadeOut * fadeIn, 0.0f, 1.0f);
	const long textAlpha = std::lroundf(255.0f * alpha);
	const long shadowAlpha = std::lroundf(100.0f * alpha);
	const long ringAlpha = std::lroundf(45.0f * alpha);

	// A batch under a millisecond shows as 1ms, not 0ms.
	const std::uint64_t milliseconds = std::max<std::uint64_t>(nanoseconds / 1'000'000, 1);
	// The format is known only at run time, so a translation has to keep valid {0} and {1}
	// placeholders. Singular and plural are separate texts.
	const std::string text = count == 1 ?
		fmt::format(fmt::runtime(Host::TranslatedView("ImGuiOverlays", "Compiled {0} shader in {1}ms")), 1u, milliseconds) :
		fmt::format(fmt::runtime(Host::TranslatedView("ImGuiOverlays", "Compiled {0} shaders in {1}ms")), count, milliseconds);

	const float scale = ImGuiManager::ScaleFactor();
	const float margin = std::ceil(options.OsdMargin * scale);
	const float fontSize = ImGuiManager::ScaledBaseUnit();
	ImFont* const font = ImGuiManager::OsdFont();
	ImDrawList* const list = ImGui::GetBackgroundDrawList();

	float bottom = ImGuiManager::DisplayHeight() - margin;
	if (options.OsdShowSettings)
		bottom -= fontSize;
	const float radius = std::ceil(10.0f * scale);
	// Placed from the right edge inwards: ring, gap, text. On 1280 x 720 at scale 1 with margin
	// 10, font size 12 and no settings line, the centre is (1260, 695), the text ends at x = 1244
	// and its top is at y = 689.
	const ImVec2 centre(ImGuiManager::DisplayWidth() - margin - radius, bottom - std::ceil(5.0f * scale) - radius);
	const float textWidth = OverlayDrawing::MeasureText(font, fontSize, text).x;
	const ImVec2 position(centre.x - radius - std::ceil(6.0f * scale) - textWidth, centre.y - 0.5f * fontSize);

	const float shadowOffset = std::ceil(scale);
	OverlayDrawing::Text(list, font, fontSize, ImVec2(position.x + shadowOffset, position.y + shadowOffset),
		IM_COL32(0, 0, 0, static_cast<ImU32>(shadowAlpha)), text);
	OverlayDrawing::Text(list, font, fontSize, position, White(textAlpha), text);
	// Bold is a second pass 0.6 pixels to the right, which thickens the strokes.
	if (options.OsdBoldText)
		OverlayDrawing::Text(list, font, fontSize, ImVec2(position.x + 0.6f, position.y), White(textAlpha), text);

	const float thickness = std::ceil(2.5f * scale);
	OverlayDrawing::Arc(list, centre, radius, 0.0f, kFullTurn, 32, White(ringAlpha), std::max(0.65f * thickness, 1.0f));
	// The angle follows the clock, not the frame count, so the speed is the same at any frame
	// rate.
	const float angle = kSpinnerRadiansPerSecond * static_cast<float>(time);
	OverlayDrawing::Arc(list, centre, radius, angle, angle + kSpinnerArc, 24, White(textAlpha), thickness);
}

// The unit is chosen before rounding: 1234567 gives "1.2346M", but 999999 gives "1000K". Negative
// values reach no threshold and are printed unscaled.
std::string ImGuiOverlays::FormatLargeNumber(double value)
{
	if (value >= 1e9)
		return fmt::format("{:.5}B", value / 1e9);
	if (value >= 1e6)
		return fmt::format("{:.5}M", value / 1e6);
	if (value >= 1e3)
		return fmt::format("{:.5}K", value / 1e3);
	return fmt::format("{:.5}", value);
}

ImVec2 ImGuiOverlays::AnchorPosition(std::uint8_t position, float margin, const ImVec2& size, float width, float height)
{
	if (position == 0 || position > 9)
		return ImVec2(0.0f, 0.0f);
	// Position 6 gives column 2 and row 1, the middle of the right edge: an item 200 wide on a
	// 1280 display with margin 10 starts at x = 1070.
	const int column = (position - 1) % 3;
	const int row = (position - 1) / 3;
	const float x = column == 0 ? margin : column == 1 ? (width - size.x) / 2.0f : width - margin - size.x;
	const float y = row == 0 ? margin : row == 1 ? (height - size.y) / 2.0f : height - margin - size.y;
	return ImVec2(x, y);
}

ImVec2 ImGuiOverlays::AnchorX(std::uint8_t position, float margin, const ImVec2& size, float width, float y)
{
	// Either sign of margin moves the item inwards.
	const float edge = std::fabs(margin);
	switch (position)
	{
		case 1:
		case 4:
		case 7:
			return ImVec2(edge, y);
		case 2:
		case 5:
		case 8:
			return ImVec2((width - size.x) / 2.0f, y);
		default:
			return ImVec2(width - size.x - edge, y);
	}
}
