// The indicators the client asks for while a game runs (challenge badges, the progress indicator,
// leaderboard trackers), drawn over the game with their fades, and the box of active challenges
// in the pause menu. GS thread, inside the full-screen UI's frame.

#include "common/Logging.h"
#include "core/Achievements/AchievementsState.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/OverlayDrawing.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace Achievements::Internal;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	constexpr float FADE_IN_SECONDS = 0.1f;
	constexpr float FADE_OUT_SECONDS = 0.5f;
	// An inactive indicator this faint is gone.
	constexpr float REMOVE_OPACITY = 0.01f;
	// Positions count a 3 by 3 grid row by row from the top left, so 0 is top left, 4 the centre
	// and 8 bottom right.
	constexpr std::uint8_t LAST_POSITION = 8;
	// The tracker's icon (a stopwatch of the icon font).
	constexpr const char* TRACKER_ICON = "\xEF\x8B\xB2";
	// The pause-menu box's fill: alpha 200 over grey 33.
	constexpr ImU32 PAUSE_BOX_FILL = 0xC8212121u;

	// A shown indicator rises linearly from 0 to 1 in its first 0.1 s; a hidden one falls from 1
	// to 0 in 0.5 s. So 0.05 s after showing and 0.25 s after hiding both give 0.5, and a hidden
	// one reaches the removal limit after about 0.495 s. The clamps hold the end values however
	// long the clock runs.
	float Opacity(bool active, double seconds)
	{
		if (active)
			return std::min(static_cast<float>(seconds) / FADE_IN_SECONDS, 1.0f);
		return std::max(1.0f - static_cast<float>(seconds) / FADE_OUT_SECONDS, 0.0f);
	}

	ImU32 Colour(float r, float g, float b, float a)
	{
		return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a));
	}

	// Where the overlay's elements start and how they stack.
	struct Anchor
	{
		std::uint8_t position;
		// Where the next element goes. Advance moves it, so the order of drawing is the order of
		// stacking.
		ImVec2 point;
		float margin;

		// Top-left corner of an element of that size at the anchor.
		ImVec2 Place(const ImVec2& size) const
		{
			// Column and row choose which corner, edge middle or centre of the element sits on the
			// point. At position 8 with the point at (1270, 710), a 50 by 50 badge gets its
			// top-left corner at (1220, 660) and so stays inside the margin.
			const std::uint32_t column = position % 3;
			const std::uint32_t row = position / 3;
			const float x = column == 0 ? point.x : column == 1 ? point.x - size.x / 2.0f : point.x - size.x;
			const float y = row == 0 ? point.y : row == 1 ? point.y - size.y / 2.0f : point.y - size.y;
			return ImVec2(x, y);
		}

		// Moves past an element of that size in the stacking direction.
		void Advance(const ImVec2& size)
		{
			// Stacking leads away from the nearest screen edge: the top row goes down, the sides
			// go inwards, the bottom row goes up. At position 7 with y at 710, a 50 high element
			// and a margin of 10 move the point to 650.
			switch (position)
			{
				case 0:
				case 1:
				case 2:
					point.y += size.y + margin;
					break;
				case 3:
					point.x += size.x + margin;
					break;
				case 5:
					point.x -= size.x + margin;
					break;
				default: // 4 and the bottom row go up
					point.y -= size.y + margin;
					break;
			}
		}

		// Badges in a row run leftwards from the right column.
		bool RunsLeft() const { return position % 3 == 2; }
	};

	// The clamp keeps both table lookups in range: 9 / 3 would give row 3, past the end of ys.
	// Position 7 on a 1280 by 720 display with a margin of 10 gives column 1 and row 2, the point
	// (640, 710).
	Anchor MakeAnchor(std::uint8_t position, const ImVec2& display, float margin)
	{
		position = std::min(position, LAST_POSITION);
		const float left = margin;
		const float centre_x = display.x / 2.0f;
		const float right = display.x - margin;
		const float top = margin;
		const float centre_y = display.y / 2.0f;
		const float bottom = display.y - margin;
		const float xs[3] = {left, centre_x, right};
		const float ys[3] = {top, centre_y, bottom};
		return Anchor{position, ImVec2(xs[position % 3], ys[position / 3]), margin};
	}

	void DrawBadge(ImDrawList* list, const std::string& path, const ImVec2& min, float size, float opacity)
	{
		// With no path or no texture nothing is drawn, but callers still reserve the badge's
		// space, so the layout does not shift when the picture turns up.
		GSTexture* texture = path.empty() ? nullptr : ImGuiFullscreen::TextureForPath(path);
		if (texture)
			OverlayDrawing::Image(list, texture->HostHandle(), min, ImVec2(min.x + size, min.y + size), Colour(1.0f, 1.0f, 1.0f, opacity));
	}

	void DrawBox(ImDrawList* list, const ImVec2& min, const ImVec2& max, float opacity, float rounding)
	{
		OverlayDrawing::FilledBox(list, min, max, Colour(0.13f, 0.13f, 0.13f, 0.5f * opacity), rounding);
		OverlayDrawing::OutlineBox(list, min, max, Colour(0.8f, 0.8f, 0.8f, opacity), rounding, 1.0f);
	}
} // namespace

void Achievements::RenderIndicatorOverlay()
{
	State& s = S();
	const OlvixConfig::AchievementModeOptions& options = Options();
	if (!GameLoaded() || (!options.Overlays && !options.LBOverlays))
		return;
	// Held until the function returns, because the lists are walked here and faded indicators are
	// erased from them.
	std::unique_lock lock(Lock());

	ImDrawList* list = ImGui::GetForegroundDrawList();
	ImFont* font = ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Medium);
	const float font_size = ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium);
	const float margin = LayoutScaled(10.0f);
	const float badge = LayoutScaled(50.0f);
	const float rounding = LayoutScaled(1.0f);
	Anchor anchor = MakeAnchor(options.OverlayPosition, ImGui::GetIO().DisplaySize, margin);

	// The three kinds are drawn in a fixed order from one shared anchor. An empty kind is skipped
	// together with its Advance, so it leaves no gap.
	if (options.Overlays && !s.challenge_indicators.empty())
	{
		const ImVec2 first = anchor.Place(ImVec2(badge, badge));
		// The row is one badge high whatever its length. In the right column it starts at the edge
		// and runs left, so further badges stay on screen.
		const float step = (badge + margin) * (anchor.RunsLeft() ? -1.0f : 1.0f);
		float x = first.x;
		for (auto it = s.challenge_indicators.begin(); it != s.challenge_indicators.end();)
		{
			const float opacity = Opacity(it->active, it->fade.ElapsedSeconds());
			DrawBadge(list, it->badge_path, ImVec2(x, first.y), badge, opacity);
			// The step is taken even if this badge is erased below, so the others keep their
			// places for this frame and close up in the next.
			x += step;
			// Both tests are needed: an indicator that has just been shown is also near opacity 0,
			// but it is active and must stay.
			if (!it->active && opacity <= REMOVE_OPACITY)
			{
				Logging::VerbosePrintf("Achievements: Remove challenge indicator");
				it = s.challenge_indicators.erase(it);
			}
			else
			{
				++it;
			}
		}
		anchor.Advance(ImVec2(badge, badge));
	}

	if (options.Overlays && s.progress_indicator)
	{
		ProgressIndicator& indicator = *s.progress_indicator;
		const float opacity = Opacity(indicator.active, indicator.fade.ElapsedSeconds());
		const char* text = indicator.achievement ? indicator.achievement->measured_progress : "";
		const ImVec2 text_size = OverlayDrawing::MeasureText(font, font_size, text);
		// Margins lie left of the badge, between badge and text, and right of the text. At scale
		// 1, a text 100 wide gives a box of 100 + 50 + 30 = 180 by 70.
		const ImVec2 box(text_size.x + badge + 3.0f * margin, badge + 2.0f * margin);
		const ImVec2 min = anchor.Place(box);
		const ImVec2 max(min.x + box.x, min.y + box.y);
		DrawBox(list, min, max, opacity, rounding);
		DrawBadge(list, indicator.badge_path, ImVec2(min.x + margin, min.y + margin), badge, opacity);
		const ImVec2 text_pos(min.x + margin + badge + margin, min.y + (box.y - text_size.y) / 2.0f);
		const ImVec4 clip(min.x, min.y, max.x, max.y);
		OverlayDrawing::Text(list, font, font_size, text_pos, Colour(1.0f, 1.0f, 1.0f, opacity), text, 0.0f, &clip);
		if (!indicator.active && opacity <= REMOVE_OPACITY)
		{
			Logging::VerbosePrintf("Achievements: Remove progress indicator");
			s.progress_indicator.reset();
		}
		// Uses the local box size, not the indicator, which may have been reset just above.
		anchor.Advance(box);
	}

	if (options.LBOverlays && !s.leaderboard_trackers.empty())
	{
		std::string sizing;
		for (auto it = s.leaderboard_trackers.begin(); it != s.leaderboard_trackers.end();)
		{
			const float opacity = Opacity(it->active, it->fade.ElapsedSeconds());
			// Sized on zeros of the text's length, so the box keeps its width while digits change.
			sizing.assign(TRACKER_ICON);
			sizing.append(it->text.size(), '0');
			const ImVec2 text_size = OverlayDrawing::MeasureText(font, font_size, sizing);
			const ImVec2 box(text_size.x + 2.0f * margin, text_size.y + 2.0f * margin);
			const ImVec2 min = anchor.Place(box);
			const ImVec2 max(min.x + box.x, min.y + box.y);
			DrawBox(list, min, max, opacity, rounding);
			const ImU32 text_colour = Colour(1.0f, 1.0f, 1.0f, opacity);
			// The value is aligned right by its real width while the icon stays at the left, so
			// the difference from the zeros falls between them.
			const float value_width = OverlayDrawing::MeasureText(font, font_size, it->text).x;
			OverlayDrawing::Text(list, font, font_size, ImVec2(max.x - margin - value_width, min.y + margin), text_colour, it->text);
			OverlayDrawing::Text(list, font, font_size, ImVec2(min.x + margin, min.y + margin), text_colour, TRACKER_ICON);
			// Trackers stack box by box, each by its own size. A tracker erased below still takes
			// its place in this frame.
			anchor.Advance(box);
			if (!it->active && opacity <= REMOVE_OPACITY)
			{
				Logging::VerbosePrintf("Achievements: Remove tracker indicator");
				it = s.leaderboard_trackers.erase(it);
			}
			else
			{
				++it;
			}
		}
	}
}

void Achievements::RenderPauseMenuInfo()
{
	State& s = S();
	if (!GameLoaded())
		return;
	std::unique_lock lock(Lock());
	if (s.challenge_indicators.empty())
		return;

	// Draws into the current window, unlike the overlay's foreground list, so a window must be
	// open when this is called.
	ImDrawList* list = ImGui::GetWindowDrawList();
	ImFont* font = ImGuiFullscreen::SlotFont(ImGuiFullscreen::FontSlot::Medium);
	const float font_size = ImGuiFullscreen::SlotSize(ImGuiFullscreen::FontSlot::Medium);
	const float margin = LayoutScaled(10.0f);
	const float badge = LayoutScaled(26.0f);
	const float text_width = LayoutScaled(300.0f);
	const float rounding = LayoutScaled(10.0f);
	const float heading_height = std::ceil(font_size);

	// The height counts a margin above and below the heading and one after each row. At scale 1,
	// with a heading of 20 and two challenges, it is 20 + 20 + 2 * 36 = 112; rows start at 40 and
	// end, margin included, at 112.
	const ImVec2 box(text_width + badge + 3.0f * margin,
		heading_height + 2.0f * margin + (badge + margin) * static_cast<float>(s.challenge_indicators.size()));
	const float display_width = ImGui::GetIO().DisplaySize.x;
	// Aligned to the right edge of the display, but placed vertically by the window's cursor, so
	// what was laid out before decides the height at which it starts.
	const ImVec2 min(display_width - margin - box.x, ImGui::GetCursorScreenPos().y + margin);
	const ImVec2 max(min.x + box.x, min.y + box.y);
	OverlayDrawing::FilledBox(list, min, max, PAUSE_BOX_FILL, rounding);

	const ImU32 white = IM_COL32_WHITE;
	OverlayDrawing::Text(list, font, font_size, ImVec2(min.x + margin, min.y + margin), white, Tr("Active Challenge Achievements"));

	// Titles are measured against slightly less than the text column. The dots of a cut title are
	// added after measuring and draw into the space held back.
	const float fit_width = text_width - LayoutScaled(10.0f);
	float y = min.y + margin + heading_height + margin;
	std::string title;
	for (const ChallengeIndicator& indicator : s.challenge_indicators)
	{
		const float x = min.x + margin;
		DrawBadge(list, indicator.badge_path, ImVec2(x, y), badge, 1.0f);
		title = (indicator.achievement && indicator.achievement->title) ? indicator.achievement->title : "";
		if (OverlayDrawing::MeasureText(font, font_size, title).x > fit_width)
		{
			// Cut on a character boundary where the rest no longer fits, then mark the cut.
			std::size_t length = title.size();
			while (length > 0)
			{
				// Steps back over UTF-8 continuation bytes (10xxxxxx) to a lead byte. For a title
				// ending in C3 A9 it passes A9 and stops at C3, so the whole character goes.
				// Length 0 ends both loops.
				do
					length--;
				while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80);
				if (OverlayDrawing::MeasureText(font, font_size, std::string_view(title).substr(0, length)).x <= fit_width)
					break;
			}
			title.resize(length);
			title += "...";
		}
		const float title_height = OverlayDrawing::MeasureText(font, font_size, title).y;
		OverlayDrawing::Text(list, font, font_size, ImVec2(x + badge + margin, y + (badge - title_height) / 2.0f), white, title);
		y += badge + margin;
	}
}
