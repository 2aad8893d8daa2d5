// The full-screen layer's row widgets, the gliding row highlight, the top bar and the tile menu,
// seen through the harness's widget log and the frame's draw lists.

#include "FullscreenHarness.h"
#include "ImageRegions.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

using namespace kvex::test;
using ImGuiCompat::GamepadKey;
using ImGuiCompat::Key;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr float kStep = 1.0f / 64.0f;

	// A borderless window at the top-left holding a button list of the menus' padding.
	void InList(const std::function<void()>& rows, ImVec2 size = ImVec2(1280.0f, 680.0f), std::uint32_t count = 4)
	{
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(size);
		ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
										  ImGuiWindowFlags_NoSavedSettings);
		ImGuiFullscreen::TakeQueuedFocus();
		ImGuiFullscreen::BeginButtonList(count);
		rows();
		ImGuiFullscreen::EndButtonList();
		ImGui::End();
	}

	// Vertices of the window's draw list in exactly this colour.
	int VerticesIn(const char* window, ImU32 colour)
	{
		const ImGuiWindow* w = ImGui::FindWindowByName(window);
		int count = 0;
		for (const ImDrawVert& vertex : w->DrawList->VtxBuffer)
			count += vertex.col == colour;
		return count;
	}

	ImU32 Rgb(int r, int g, int b, int a = 255)
	{
		return IM_COL32(r, g, b, a);
	}
} // namespace

class FullscreenWidgetsTest : public testing::Test
{
protected:
	FullscreenWidgetsTest() { ImGuiFullscreen::ApplyTheme("Dark"); }

	FullscreenHarness h;
};

TEST_F(FullscreenWidgetsTest, RowFrameHeightAndContentFollowTheScale)
{
	struct Case
	{
		int width, height;
		float rowHeight;
		float insetX, insetY;
	};
	// 2 x ceil(10 s) + ceil(50 s): 70 pixels at scale 1, the content inset by (15, 10).
	const Case cases[] = {{1280, 720, 70.0f, 15.0f, 10.0f}, {1920, 1080, 105.0f, 23.0f, 15.0f}, {640, 360, 35.0f, 8.0f, 5.0f}};
	for (const Case& c : cases)
	{
		h.SetDisplaySize(c.width, c.height);
		ImRect content;
		bool visible = false, hovered = false;
		h.Frame([&] {
			InList([&] {
				ImGuiFullscreen::ButtonRowFrame("Frame", true, 50.0f, &visible, &hovered, &content);
				ImGuiFullscreen::RowButton("Below", nullptr);
			});
		});
		const WidgetRecord* frame = h.Find(WidgetKind::RowFrame, "Frame");
		ASSERT_NE(frame, nullptr);
		EXPECT_TRUE(visible);
		EXPECT_FLOAT_EQ(frame->rect.GetHeight(), c.rowHeight) << c.width;
		EXPECT_FLOAT_EQ(content.Min.x - frame->rect.Min.x, c.insetX);
		EXPECT_FLOAT_EQ(content.Min.y - frame->rect.Min.y, c.insetY);
		EXPECT_FLOAT_EQ(frame->rect.Max.x - content.Max.x, c.insetX);
		EXPECT_FLOAT_EQ(frame->rect.Max.y - content.Max.y, c.insetY);
		// The next row starts where this one ends: the list has no item spacing.
		EXPECT_FLOAT_EQ(h.Find("Below")->rect.Min.y, frame->rect.Max.y);
	}
}

TEST_F(FullscreenWidgetsTest, LabelsDisabledAndClippedRows)
{
	bool samePressed[2] = {false, false};
	bool disabledPressed = false;
	int clippedVertices = -1;
	auto body = [&] {
		InList(
			[&] {
				samePressed[0] |= ImGuiFullscreen::RowButton("Same##first", nullptr);
				samePressed[1] |= ImGuiFullscreen::RowButton("Same##second", nullptr);
				disabledPressed |= ImGuiFullscreen::RowButton("Off", nullptr, false, false);
				ImGui::Dummy(ImVec2(0.0f, 400.0f));
				const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
				ImGuiFullscreen::DetailButton("Clipped", "Nothing of it is drawn");
				clippedVertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
			},
			ImVec2(1280.0f, 300.0f));
	};
	h.Frame(body);

	const auto rows = h.FindAll(WidgetKind::RowButton);
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0].label, "Same");
	EXPECT_EQ(rows[1].label, "Same");
	EXPECT_NE(rows[0].id, rows[1].id);

	ASSERT_TRUE(h.Click("Same", body));
	EXPECT_TRUE(samePressed[0]);
	EXPECT_FALSE(samePressed[1]);

	ASSERT_TRUE(h.Click("Off", body));
	EXPECT_FALSE(disabledPressed);
	const WidgetRecord* off = h.Find("Off");
	EXPECT_FALSE(off->enabled);
	EXPECT_TRUE(off->visible);
	// The disabled title is drawn in TextDisabled (the theme's disabled colour).
	EXPECT_GT(VerticesIn("list", ImGui::GetColorU32(ImGuiFullscreen::Theme().UIDisabledColor)), 0);

	const WidgetRecord* clipped = h.Find("Clipped");
	ASSERT_NE(clipped, nullptr);
	EXPECT_FALSE(clipped->visible);
	EXPECT_EQ(clippedVertices, 0);
}

TEST_F(FullscreenWidgetsTest, HighlightSnapsToTheMouseAndGlidesUnderNavigation)
{
	auto body = [] {
		InList([] {
			ImGuiFullscreen::RowButton("One", nullptr);
			ImGuiFullscreen::RowButton("Two", nullptr);
			ImGuiFullscreen::RowButton("Three", nullptr);
		});
	};
	h.Frame(body);
	const ImRect one = h.Find("One")->rect;
	const ImRect three = h.Find("Three")->rect;

	// The mouse: the frame sits on the hovered row at once and nothing glides.
	h.MouseMove(three.GetCenter().x, three.GetCenter().y);
	h.Frame(body, kStep);
	h.Frame(body, kStep);
	EXPECT_TRUE(h.Find("Three")->hovered);
	EXPECT_FALSE(ImGuiFullscreen::RowHighlightActiveLastFrame());

	// Keyboard navigation from the first row to the second: the frame glides.
	// (The mouse moves away first: a moving mouse hides the navigation cursor again.)
	h.MouseMove(-100.0f, -100.0f);
	h.Frame(body, kStep);
	ImGuiFullscreen::ShowNavigationCursor();
	ImGuiFullscreen::RequestFocusReset(3);
	for (int i = 0; i < 4; i++)
		h.Frame(body, kStep);
	ASSERT_EQ(FullscreenHarness::NavigationFocus(), h.Find("One")->id);
	EXPECT_TRUE(ImGuiFullscreen::RowHighlightActiveLastFrame());
	EXPECT_FLOAT_EQ(ImGuiFullscreen::RowHighlightRect().Min.y, one.Min.y);

	h.Key(Key::DownArrow, true);
	h.Frame(body, kStep);
	h.Key(Key::DownArrow, false);
	const ImRect two = h.Find("Two")->rect;
	const float distance = two.Min.y - one.Min.y;
	std::vector<float> fractions;
	for (int i = 0; i < 30; i++)
	{
		h.Frame(body, kStep);
		fractions.push_back((ImGuiFullscreen::RowHighlightRect().Min.y - one.Min.y) / distance);
	}
	ASSERT_EQ(FullscreenHarness::NavigationFocus(), h.Find("Two")->id);
	// The first frame that moved had a tiny delta (the input frame) or a full step.
	std::size_t first = 0;
	while (first < fractions.size() && fractions[first] == 0.0f)
		first++;
	ASSERT_LT(first, fractions.size());
	const std::size_t stepsToSixteenth = fractions[first] < 0.1f ? 4 : 3;
	EXPECT_NEAR(fractions[first + stepsToSixteenth], 0.55f, 0.03f) << testing::PrintToString(fractions);
	// At the target after about 0.27 s (17 or 18 steps), not before 0.25 s.
	EXPECT_LT(fractions[first + stepsToSixteenth + 11], 1.0f);
	EXPECT_FLOAT_EQ(fractions[first + stepsToSixteenth + 14], 1.0f);

	// The pending frame is drawn beneath the list: the highlight's fill comes before any text.
	// (ButtonHovered is the theme's highlight colour inside the layout style.)
	ImVec4 hovered = ImGuiFullscreen::Theme().UIBackgroundHighlightColor;
	hovered.w *= ImGuiFullscreen::RowHoverAlpha;
	const ImU32 fill = ImGui::GetColorU32(hovered);
	EXPECT_GT(VerticesIn("list", fill), 0);

	// A frame with no rows: the highlight is gone and the next frame draws none.
	h.Frame({}, kStep);
	EXPECT_FALSE(ImGuiFullscreen::RowHighlightActiveLastFrame());
}

TEST_F(FullscreenWidgetsTest, SummariesGrowRowsAndLeaveRoomOnTheRight)
{
	const char* summary = "A summary long enough to wrap onto several lines of the row: it keeps going and going, "
						  "with more words than any one line at this width can hold, and then some more words so "
						  "that a narrower wrap width gives more lines than a wider one does.";
	bool flag = false;
	auto body = [&] {
		InList(
			[&] {
				ImGuiFullscreen::DetailButton("Detail", summary);
				ImGuiFullscreen::DetailButton("Bare", nullptr);
				ImGuiFullscreen::DetailButton("Empty", "");
				ImGuiFullscreen::ValueButton("Value", summary, "A rather long value text");
				ImGuiFullscreen::SwitchButton("Switch", summary, &flag);
			},
			ImVec2(500.0f, 700.0f));
	};
	h.Frame(body);

	// Height in pixels: 2 x 10 + the row's units (scale 1), the title line, the gap of 4 and the
	// summary wrapped at the width left for it.
	ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Medium);
	const float medium = ImGuiFullscreen::SlotSize(FontSlot::Medium);
	const float title = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
	auto expected = [&](float wrap) {
		const float summaryHeight = font->CalcTextSizeA(medium, FLT_MAX, wrap, summary).y;
		return 20.0f + std::max(50.0f, std::ceil(4.0f + title + summaryHeight));
	};
	const float available = h.Find("Detail")->rect.GetWidth();
	EXPECT_FLOAT_EQ(h.Find("Detail")->rect.GetHeight(), expected(available - 30.0f));
	EXPECT_GT(h.Find("Detail")->rect.GetHeight(), 70.0f);
	EXPECT_FLOAT_EQ(h.Find("Bare")->rect.GetHeight(), 70.0f);
	EXPECT_FLOAT_EQ(h.Find("Empty")->rect.GetHeight(), 70.0f);

	const float valueWidth = ImGuiFullscreen::SlotFont(FontSlot::Large)
								 ->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 0.0f, "A rather long value text")
								 .x;
	EXPECT_FLOAT_EQ(h.Find("Value")->rect.GetHeight(), expected(available - 30.0f - valueWidth));
	EXPECT_GT(h.Find("Value")->rect.GetHeight(), h.Find("Detail")->rect.GetHeight());
	EXPECT_EQ(h.Find("Value")->value, "A rather long value text");
	// The switch takes 50 units and a gap of 8.
	EXPECT_FLOAT_EQ(h.Find("Switch")->rect.GetHeight(), expected(available - 30.0f - 58.0f));
	EXPECT_EQ(h.Find("Switch")->summary, summary);
}

TEST_F(FullscreenWidgetsTest, SwitchTogglesOnThePressWithASlidingKnob)
{
	bool value = false;
	bool enabled = true;
	int presses = 0;
	auto body = [&] {
		InList([&] { presses += ImGuiFullscreen::SwitchButton("Toggle", "Turns it on", &value, enabled); });
	};
	h.Frame(body);
	const ImVec2 centre = h.Find("Toggle")->rect.GetCenter();
	h.MouseMove(centre.x, centre.y);
	h.Frame(body);
	// Pressed on mouse down, not on release.
	h.MouseButton(0, true);
	h.Frame(body, 0.04);
	EXPECT_EQ(presses, 1);
	EXPECT_TRUE(value);
	EXPECT_EQ(h.Find("Toggle")->value, "on");
	EXPECT_LT(h.Find("Toggle")->amount, 0.1f);
	// Half-way after 0.04 s, across after 0.08 s.
	h.Frame(body, 0.04);
	EXPECT_NEAR(h.Find("Toggle")->amount, 0.5f, 0.01f);
	h.MouseButton(0, false);
	h.Frame(body, 0.1);
	h.Frame(body);
	EXPECT_EQ(presses, 1);
	EXPECT_FLOAT_EQ(h.Find("Toggle")->amount, 1.0f);
	// The enabled track ends at the accent colour.
	EXPECT_GT(VerticesIn("list", ImGui::GetColorU32(ImGuiFullscreen::Theme().UIAccentColor)), 0);

	// Disabled: the state shows, the track is the disabled colour and nothing toggles.
	enabled = false;
	h.Frame(body);
	ASSERT_TRUE(h.Click("Toggle", body));
	EXPECT_TRUE(value);
	EXPECT_EQ(presses, 1);
	EXPECT_GT(VerticesIn("list", ImGui::GetColorU32(ImGuiFullscreen::Theme().UIDisabledColor)), 0);
	EXPECT_GT(VerticesIn("list", IM_COL32(200, 200, 200, 200)), 0);
}

TEST_F(FullscreenWidgetsTest, ThreeWaySwitchCyclesWithItsRestsAndTrackColours)
{
	std::optional<bool> value;
	auto body = [&] { InList([&] { ImGuiFullscreen::ThreeWaySwitchButton("Per game", nullptr, &value); }); };
	h.Frame(body);
	const ImVec2 centre = h.Find("Per game")->rect.GetCenter();

	struct Step
	{
		std::optional<bool> state;
		const char* shown;
		float rest;
		ImU32 idleTrack;    // base colour, not hovered
		ImU32 hoveredTrack; // base colour, hovered
	};
	// The track mixes toward the accent by the knob when set: "on" is the accent itself.
	const ImU32 accent = ImGui::GetColorU32(ImGuiFullscreen::Theme().UIAccentColor);
	const Step steps[] = {
		{true, "on", 1.0f, accent, accent},
		{false, "off", 0.0f, Rgb(196, 81, 0), Rgb(240, 81, 0)},
		{std::nullopt, "unset", 0.5f, Rgb(117, 117, 117), Rgb(158, 158, 158)},
	};
	// Not set at the start: knob in the middle.
	EXPECT_FLOAT_EQ(h.Find("Per game")->amount, 0.5f);
	EXPECT_GT(VerticesIn("list", Rgb(117, 117, 117)), 0);
	for (const Step& step : steps)
	{
		ASSERT_TRUE(h.Click("Per game", body));
		EXPECT_EQ(value, step.state);
		h.Frame(body, 0.2);
		h.Frame(body);
		EXPECT_EQ(h.Find("Per game")->value, step.shown);
		EXPECT_FLOAT_EQ(h.Find("Per game")->amount, step.rest);
		EXPECT_GT(VerticesIn("list", step.hoveredTrack), 0) << step.shown;
		h.MouseMove(-50.0f, -50.0f);
		h.Frame(body);
		EXPECT_GT(VerticesIn("list", step.idleTrack), 0) << step.shown;
		h.MouseMove(centre.x, centre.y);
	}
}

TEST_F(FullscreenWidgetsTest, CornerIconButtonAnchors)
{
	struct Case
	{
		float anchor;
		float expected; // window-relative x of a 40 wide button, offset 100, window 400 wide
		// (0.5: 400 / 2 - 40 / 2 - 100)
	};
	const Case cases[] = {{-1.0f, 60.0f}, {-0.5f, 80.0f}, {0.5f, 80.0f}, {1.0f, 260.0f}, {0.0f, 100.0f}, {0.25f, 100.0f}};
	for (const Case& c : cases)
	{
		ImVec2 position;
		h.Frame([&] {
			ImGui::SetNextWindowPos(ImVec2(100.0f, 50.0f));
			ImGui::SetNextWindowSize(ImVec2(400.0f, 300.0f));
			ImGui::Begin("corner", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
			ImGuiFullscreen::CornerIconButton("X", 100.0f, 100.0f, 40.0f, 30.0f, c.anchor, c.anchor, true, FontSlot::Large,
				&position);
			ImGui::End();
		});
		EXPECT_FLOAT_EQ(position.x, c.expected) << c.anchor;
		const WidgetRecord* button = h.Find("X");
		ASSERT_NE(button, nullptr);
		EXPECT_FLOAT_EQ(button->rect.Min.x, 100.0f + c.expected);
		EXPECT_FLOAT_EQ(button->rect.GetWidth(), 40.0f);
	}

	// Sized to its text: 2 x FramePadding around it; anchor 1 and x = 10 end 10 from the right.
	h.Frame([] {
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImVec2(400.0f, 300.0f));
		ImGui::Begin("corner", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
		ImGuiFullscreen::CornerIconButton("Fit", 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, -2.0f);
		ImGui::End();
	});
	const WidgetRecord* fit = h.Find("Fit");
	const ImVec2 padding = ImGui::GetStyle().FramePadding;
	const ImVec2 text = ImGuiFullscreen::SlotFont(FontSlot::Large)
							->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 0.0f, "Fit");
	EXPECT_FLOAT_EQ(fit->rect.GetWidth(), 2.0f * padding.x + text.x);
	EXPECT_FLOAT_EQ(fit->rect.GetHeight(), 2.0f * padding.y + text.y);
	EXPECT_FLOAT_EQ(fit->rect.Max.x, 390.0f);
	EXPECT_FLOAT_EQ(fit->rect.Min.y, 10.0f);
}

TEST_F(FullscreenWidgetsTest, SectionHeadingWithAndWithoutItsLine)
{
	h.Frame([] {
		InList([] {
			ImGuiFullscreen::SectionHeading("Lined");
			ImGuiFullscreen::SectionHeading("Plain", false);
		});
	});
	const float line = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
	// The line adds ceil(5 s) + ceil(s) below the title; 2 x 10 padding around.
	EXPECT_FLOAT_EQ(h.Find("Lined")->rect.GetHeight(), 20.0f + line + 6.0f);
	EXPECT_FLOAT_EQ(h.Find("Plain")->rect.GetHeight(), 20.0f + line);
	EXPECT_FALSE(h.Find("Lined")->enabled);
}

TEST_F(FullscreenWidgetsTest, TopBarIsMouseOnlyAndEndsAtTheRightEdge)
{
	int back = 0, view = 0, disabled = 0;
	bool activeTab = true;
	auto body = [&] {
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImVec2(1280.0f, 120.0f));
		ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
		ImGuiFullscreen::TakeQueuedFocus();
		ImGuiFullscreen::BeginTopBar();
		back += ImGuiFullscreen::TopBarButton("Back", true, true, -1.0f, 26.0f);
		ImGuiFullscreen::TopBarTitle("Settings", 26.0f);
		ImGuiFullscreen::RightAlignTopBarItems(3, 25.0f);
		view += ImGuiFullscreen::TopBarButton("A", true, true, 25.0f, 26.0f);
		view += ImGuiFullscreen::TopBarButton("B", false, true, 25.0f, 26.0f);
		disabled += ImGuiFullscreen::TopBarButton("C", true, false, 25.0f, 26.0f);
		ImGuiFullscreen::TopBarTab("Tab", activeTab, true, 100.0f, 50.0f, ImVec4(0.2f, 0.4f, 0.6f, 1.0f));
		ImGuiFullscreen::EndTopBar();
		ImGui::End();
	};
	h.Frame(body);

	const WidgetRecord* a = h.Find("A");
	const WidgetRecord* c = h.Find("C");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(c, nullptr);
	// Each item advances by its frame, the border and the spacing: three end at R - FramePadding.x.
	const float right = 1280.0f - 8.0f;
	EXPECT_FLOAT_EQ(c->rect.Max.x + 1.0f + 1.0f, right - 15.0f);
	EXPECT_FLOAT_EQ(a->rect.GetWidth(), 25.0f + 30.0f);
	EXPECT_FLOAT_EQ(h.Find("Back")->rect.Min.y, h.Find("A")->rect.Min.y);

	// The mouse presses a top-bar button; navigation never reaches one.
	ASSERT_TRUE(h.Click("Back", body));
	EXPECT_EQ(back, 1);
	ImGuiFullscreen::ShowNavigationCursor();
	ImGuiFullscreen::RequestFocusReset(3);
	EXPECT_FALSE(h.Activate("A", body));
	EXPECT_FALSE(h.Activate("Tab", body));
	EXPECT_EQ(view, 0);

	// A disabled button never presses and shows UIPrimaryLightColor.
	ASSERT_TRUE(h.Click("C", body));
	EXPECT_EQ(disabled, 0);
	EXPECT_GT(VerticesIn("bar", ImGui::GetColorU32(ImGuiFullscreen::Theme().UIPrimaryLightColor)), 0);
	// The tab's own background while not hovered; half alpha when not active.
	activeTab = false;
	h.MouseMove(-50.0f, -50.0f);
	h.Frame(body);
	EXPECT_GT(VerticesIn("bar", ImGui::GetColorU32(ImVec4(0.2f, 0.4f, 0.6f, 0.5f))), 0);
}

TEST_F(FullscreenWidgetsTest, TilesAreCentredAndReachedByNavigation)
{
	int pressed = -1;
	auto body = [&] {
		if (ImGuiFullscreen::BeginHorizontalMenu("tiles", ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 720.0f), 4))
		{
			const char* titles[] = {"Start", "Settings", "Games", "Exit"};
			for (int i = 0; i < 4; i++)
			{
				if (ImGuiFullscreen::HorizontalMenuTextureItem(nullptr, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), titles[i],
						"A line below the title"))
					pressed = i;
			}
		}
		ImGuiFullscreen::EndHorizontalMenu();
	};
	h.Frame(body);
	const auto tiles = h.FindAll(WidgetKind::Tile);
	ASSERT_EQ(tiles.size(), 4u);
	// 4 x 250 + 3 x 30 = 1090 wide and 320 high, centred.
	EXPECT_FLOAT_EQ(tiles[0].rect.Min.x, (1280.0f - 1090.0f) * 0.5f);
	EXPECT_FLOAT_EQ(tiles[0].rect.Min.y, (720.0f - 320.0f) * 0.5f);
	EXPECT_FLOAT_EQ(tiles[3].rect.Max.x, (1280.0f + 1090.0f) * 0.5f);
	EXPECT_FLOAT_EQ(tiles[1].rect.Min.x - tiles[0].rect.Max.x, 30.0f);
	EXPECT_FLOAT_EQ(tiles[2].rect.GetHeight(), 320.0f);

	ImGuiFullscreen::ShowNavigationCursor();
	ImGuiFullscreen::RequestFocusReset(3);
	ASSERT_TRUE(h.Activate("Games", body));
	EXPECT_EQ(pressed, 2);

	// An unbalanced end would show in the style stacks.
	const int vars = GImGui->StyleVarStack.Size;
	const int colours = GImGui->ColorStack.Size;
	bool began = true;
	h.Frame([&] {
		ImGuiFullscreen::BeginHorizontalMenu("collapsed", ImVec2(0.0f, 0.0f), ImVec2(300.0f, 200.0f), 1);
		ImGuiFullscreen::EndHorizontalMenu();
	});
	h.Frame([&] {
		// A window 1.86 hides (no alpha) skips its items: the begin answers false.
		ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.0f);
		began = ImGuiFullscreen::BeginHorizontalMenu("collapsed", ImVec2(0.0f, 0.0f), ImVec2(300.0f, 200.0f), 1);
		ImGuiFullscreen::EndHorizontalMenu();
		ImGui::PopStyleVar();
		EXPECT_EQ(GImGui->StyleVarStack.Size, vars + ImGuiFullscreen::LayoutStyleVarCount);
		EXPECT_EQ(GImGui->ColorStack.Size, colours + ImGuiFullscreen::LayoutStyleColourCount);
	});
	EXPECT_FALSE(began);
}

TEST_F(FullscreenWidgetsTest, ScreenshotOfRowsTopBarAndTiles)
{
	bool on = true;
	std::optional<bool> perGame;
	auto body = [&] {
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImVec2(640.0f, 720.0f));
		ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
		ImGuiFullscreen::BeginTopBar();
		ImGuiFullscreen::TopBarButton("\uF060", true, true, -1.0f, 26.0f);
		ImGuiFullscreen::TopBarTitle("Settings", 26.0f);
		ImGuiFullscreen::EndTopBar();
		ImGui::NewLine();
		ImGuiFullscreen::BeginButtonList(6);
		ImGuiFullscreen::SectionHeading("Section");
		ImGuiFullscreen::DetailButton("Detail", "With a summary below the title");
		ImGuiFullscreen::SwitchButton("Switch", "On", &on);
		ImGuiFullscreen::ThreeWaySwitchButton("Three-way", "Not set", &perGame);
		ImGuiFullscreen::ValueButton("Value", "Right-aligned value", "1.5x");
		ImGuiFullscreen::RowButton("Selected", "\uF00C", true);
		ImGuiFullscreen::RowButton("Disabled", nullptr, false, false);
		ImGuiFullscreen::EndButtonList();
		ImGui::End();
		if (ImGuiFullscreen::BeginHorizontalMenu("tiles", ImVec2(640.0f, 0.0f), ImVec2(640.0f, 720.0f), 2))
		{
			ImGuiFullscreen::HorizontalMenuTextureItem(nullptr, ImVec2(0, 0), ImVec2(1, 1), "Start", "Start a game");
			ImGuiFullscreen::HorizontalMenuTextureItem(nullptr, ImVec2(0, 0), ImVec2(1, 1), "Exit", "Leave");
		}
		ImGuiFullscreen::EndHorizontalMenu();
	};
	h.Frame(body);
	const ImVec2 centre = h.Find("Detail")->rect.GetCenter();
	h.MouseMove(centre.x, centre.y);
	h.Frame(body);
	const RGBA8Image image = h.FrameImage(body);
	FullscreenHarness::WritePng(image, "widgets.png");

	// Each row's title is drawn inside its row; the detail row's summary below its title, the
	// value at the row's right end.
	const ImGuiWindow* rows = ImGui::FindWindowByName("rows");
	ASSERT_NE(rows, nullptr);
	const ImDrawList& list = *rows->DrawList;
	// The text itself, drawn after its shadow.
	auto drawnIn = [&](const char* text, const ImRect& rect) -> std::optional<DrawnText> {
		std::optional<DrawnText> last;
		for (const DrawnText& drawn : FullscreenHarness::TextsReading(list, text))
		{
			if (rect.Contains(drawn.rect))
				last = drawn;
		}
		return last;
	};
	std::optional<DrawnText> enabledTitle;
	for (const char* label : {"Detail", "Switch", "Three-way", "Value", "Selected", "Disabled"})
	{
		SCOPED_TRACE(label);
		const WidgetRecord* row = h.Find(label);
		ASSERT_NE(row, nullptr);
		const std::optional<DrawnText> title = drawnIn(label, row->rect);
		ASSERT_TRUE(title);
		if (!enabledTitle)
			enabledTitle = title;
	}
	const ImRect detail = h.Find("Detail")->rect;
	const std::optional<DrawnText> summary = drawnIn("With a summary below the title", detail);
	ASSERT_TRUE(summary);
	EXPECT_GE(summary->rect.Min.y, drawnIn("Detail", detail)->rect.Max.y);
	const ImRect valueRow = h.Find("Value")->rect;
	const std::optional<DrawnText> value = drawnIn("1.5x", valueRow);
	ASSERT_TRUE(value);
	EXPECT_GT(value->rect.Min.x, valueRow.GetCenter().x);
	// The disabled row's title is dimmed.
	EXPECT_NE(drawnIn("Disabled", h.Find("Disabled")->rect)->colour, enabledTitle->colour);

	// The hovered row stands out from the window's background; a row not hovered does not.
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	auto topStrip = [](const ImRect& row) {
		return RegionOf(ImRect(row.Min.x + row.GetWidth() * 0.3f, row.Min.y + 1.0f, row.Min.x + row.GetWidth() * 0.7f, row.Min.y + 3.0f));
	};
	EXPECT_FALSE(NearColour(MeanColour(image, topStrip(detail)), theme.UIBackgroundColor));
	EXPECT_TRUE(NearColour(MeanColour(image, topStrip(h.Find("Switch")->rect)), theme.UIBackgroundColor));

	// The top bar's title and each tile's title are drawn in them.
	const WidgetRecord* barTitle = h.Find(WidgetKind::TopBarTitle, "Settings");
	ASSERT_NE(barTitle, nullptr);
	EXPECT_TRUE(drawnIn("Settings", barTitle->rect));
	const std::vector<WidgetRecord> tiles = h.FindAll(WidgetKind::Tile);
	ASSERT_EQ(tiles.size(), 2u);
	const ImGuiWindow* menu = ImGui::FindWindowByName("tiles");
	ASSERT_NE(menu, nullptr);
	for (const WidgetRecord& tile : tiles)
	{
		const std::vector<DrawnText> drawn = FullscreenHarness::TextsReading(*menu->DrawList, tile.label);
		ASSERT_FALSE(drawn.empty()) << tile.label;
		EXPECT_TRUE(tile.rect.Contains(drawn.back().rect)) << tile.label;
	}
}
