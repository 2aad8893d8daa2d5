// The full-screen UI layer's layout, theme, style, focus and back handling, footer, panels and
// columns, on the display's context over the recording device.

#include "FullscreenHarness.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiCompat::GamepadKey;
using ImGuiCompat::Key;

namespace
{
	// Drives the UI layer one frame at a time and compares what it leaves in ImGui's style,
	// stacks, windows and foreground draw list with worked-out numbers. Input and display size are
	// set before a frame, the layer is called inside the frame's callback, and results are
	// captured there and checked there or afterwards. What exists only while the footer is drawn
	// is read through a footer probe. Theme, back state, queued focus and footer text are reached
	// through free functions, not objects, so a step sees what earlier steps left behind and their
	// order matters.
	std::uint32_t BytesOf(const ImVec4& colour)
	{
		// Rounds because n / 255 held as a float can come back slightly below n, and a plain cast
		// would then give n - 1.
		auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 255.0f)); };
		// Red ends up in the top byte and alpha in the lowest, so constants read as RRGGBBAA.
		// ImGui's packed vertex colours keep alpha in the top byte, so the two forms must not be
		// compared directly.
		return (byte(colour.x) << 24) | (byte(colour.y) << 16) | (byte(colour.z) << 8) | byte(colour.w);
	}

	std::array<std::uint32_t, 14> ThemeBytes()
	{
		// Walks the theme as an array, which relies on fourteen ImVec4 members lying one after
		// another from UIBackgroundColor on. Their declaration order is the column order of the
		// theme table below.
		const ImVec4* colours = &ImGuiFullscreen::Theme().UIBackgroundColor;
		std::array<std::uint32_t, 14> bytes{};
		for (std::size_t i = 0; i < bytes.size(); i++)
			bytes[i] = BytesOf(colours[i]);
		return bytes;
	}

	// Vertex count per alpha byte of the foreground vertices drawn in the colour (RGB) given.
	std::map<int, int> AlphaCounts(std::uint32_t rgb)
	{
		// An alpha that no vertex uses has no entry, so comparing the whole map also fails on a
		// stray extra alpha.
		std::map<int, int> counts;
		const ImDrawList* list = ImGui::GetForegroundDrawList();
		for (const ImDrawVert& vertex : list->VtxBuffer)
		{
			if ((vertex.col & 0x00FFFFFFu) == rgb)
				counts[static_cast<int>(vertex.col >> 24)]++;
		}
		return counts;
	}
} // namespace

// GoogleTest builds a new fixture, and with it a new harness, for each test.
class FullscreenLayoutTest : public testing::Test
{
protected:
	FullscreenHarness h;
};

TEST_F(FullscreenLayoutTest, ScaleOriginAndSlotSizesFollowTheDisplay)
{
	struct Case
	{
		float width, height;
		float scale;
		ImVec2 origin;
	};
	// The scale is the smaller of width / 1280 and height / 720, and the origin centres the scaled
	// 1280x720 area. For 2560x1080 that is min(2, 1.5) = 1.5, the area is 1920 wide, and (2560 -
	// 1920) / 2 = 320. For 1280x1024 the scale is 1 and (1024 - 720) / 2 = 152. In the last case
	// both sides are raised to 1, so the scale is 1 / 1280 instead of nearly zero.
	const Case cases[] = {
		{1920, 1080, 1.5f, {0, 0}},      // equal aspect
		{2560, 1080, 1.5f, {320, 0}},    // wider than 16:9
		{1280, 1024, 1.0f, {0, 152}},    // narrower
		{1280, 720, 1.0f, {0, 0}},
		{0.25f, 0.5f, 1.0f / 1280.0f, {0, (1.0f - 720.0f / 1280.0f) * 0.5f}}, // below a pixel: one pixel
	};
	for (const Case& c : cases)
	{
		// Written straight into ImGui's IO, so the two recompute calls bring the layout up to
		// date; the harness's own resize is checked after the loop.
		ImGui::GetIO().DisplaySize = ImVec2(c.width, c.height);
		ImGuiFullscreen::RecomputeLayoutScale();
		ImGuiFullscreen::RecomputeLayoutMetrics();
		EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutScale(), c.scale) << c.width << "x" << c.height;
		EXPECT_FLOAT_EQ(ImGuiFullscreen::InverseLayoutScale(), 1.0f / c.scale);
		EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutOrigin().x, c.origin.x);
		EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutOrigin().y, c.origin.y);
		EXPECT_TRUE(std::isfinite(ImGuiFullscreen::LayoutScale()) && ImGuiFullscreen::LayoutScale() > 0.0f);
	}

	// Through the display: a resize refreshes the layout and rebakes the large font.
	h.SetDisplaySize(1920, 1080);
	EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutScale(), 1.5f);
	// At scale 1.5 these sizes are 14 and 22 layout units.
	EXPECT_EQ(ImGuiFullscreen::FontSlotSize(ImGuiFullscreen::FontSlot::Medium), 21.0f);
	EXPECT_EQ(ImGuiFullscreen::FontSlotSize(ImGuiFullscreen::FontSlot::Large), 33.0f);
	EXPECT_EQ(ImGuiFullscreen::FontSlotSize(ImGuiFullscreen::FontSlot::Standard), ImGuiManager::ScaledBaseUnit());
	ASSERT_NE(ImGuiFullscreen::StandardFont(), nullptr);
	// The layer's standard font is baked at the large slot's 33 pixels and is a separate font from
	// the manager's, although the Standard slot takes its size from the manager.
	EXPECT_EQ(ImGuiFullscreen::StandardFont()->FontSize, 33.0f);
	EXPECT_NE(ImGuiFullscreen::StandardFont(), ImGuiManager::StandardFont());
}

TEST_F(FullscreenLayoutTest, LayoutStylePushesScaledVariablesAndThemeColoursAndBalances)
{
	h.SetDisplaySize(1920, 1080);
	ImGuiFullscreen::ApplyTheme("Dark");
	h.Frame([] {
		const ImGuiStyle& style = ImGui::GetStyle();
		EXPECT_EQ(style.WindowPadding.x, 12.0f);
		EXPECT_EQ(style.WindowPadding.y, 12.0f);
		EXPECT_EQ(style.FramePadding.x, 6.0f);
		EXPECT_EQ(style.FramePadding.y, 5.0f);
		EXPECT_EQ(style.ScrollbarSize, 21.0f);
		EXPECT_EQ(style.WindowBorderSize, 0.0f);
		EXPECT_EQ(style.WindowRounding, 12.0f);
		EXPECT_EQ(style.IndentSpacing, 32.0f);
		// The popup background is the fifth colour of the Dark row in the theme table, the button
		// the twelfth. The primary colours pushed below switch the button to the ninth.
		EXPECT_EQ(BytesOf(style.Colors[ImGuiCol_PopupBg]), 0x212121F2u);
		EXPECT_EQ(BytesOf(style.Colors[ImGuiCol_Button]), 0x0D47A1FFu);
		// Exact sizes: the callback starts with the layout style's pushes and no others on the
		// stacks. A push added to that style must be added to its count constant too.
		EXPECT_EQ(GImGui->StyleVarStack.Size, ImGuiFullscreen::LayoutStyleVarCount);
		EXPECT_EQ(GImGui->ColorStack.Size, ImGuiFullscreen::LayoutStyleColourCount);
		ImGuiFullscreen::PushPrimaryColors();
		EXPECT_EQ(BytesOf(ImGui::GetStyle().Colors[ImGuiCol_Button]), 0x000000FFu);
		ImGuiFullscreen::PopPrimaryColors();
		ImGuiFullscreen::PushFontSlot(ImGuiFullscreen::FontSlot::Medium);
		EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 21.0f);
		ImGuiFullscreen::PopFontSlot();
		// Scale belongs to the font object, not to the font stack, so a value left over from the
		// slot would resize all later text in this font.
		EXPECT_EQ(ImGuiFullscreen::StandardFont()->Scale, 1.0f);
	});
	// Checked after the frame, when the layout style has been popped again; a push without its pop
	// would remain here.
	EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
	EXPECT_EQ(GImGui->ColorStack.Size, 0);
	EXPECT_EQ(GImGui->FontStack.Size, 0);
}

TEST_F(FullscreenLayoutTest, EveryThemeSetsItsFourteenColoursAndOtherNamesChangeNothing)
{
	struct Row
	{
		const char* name;
		std::array<std::uint32_t, 14> colours;
	};
	const Row rows[] = {
		{"Dark", {0x212121FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x4B4B4BFF, 0x212121F2, 0xAAAAAAFF, 0x2E2E2EFF, 0x484848FF, 0x000000FF, 0xFFFFFFFF, 0x00000040, 0x0D47A1FF, 0x63A4FFFF, 0xFFFFFFFF}},
		{"Light", {0xC8C8C8FF, 0x000000FF, 0xE1E2E1FF, 0xE1E2E1FF, 0xD8D8D8F2, 0x999999FF, 0x2A3E78FF, 0x235CD9FF, 0x1D2953FF, 0xFFFFFFFF, 0x00000000, 0x2A3E78FF, 0x464DB1FF, 0x000000FF}},
		{"AMOLED", {0x0A0A0AFF, 0xFFFFFFFF, 0xF0F0F0FF, 0x0C0C0CFF, 0x212121F2, 0x8D8D8DFF, 0x0A0A0AFF, 0xB5B5B5FF, 0x0A0A0AFF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x191919FF, 0xFFFFFFFF}},
		{"CobaltSky", {0x2B3760FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x3B54ACFF, 0x2B3760F2, 0x8D8D8DFF, 0x202E5AFF, 0xB5B5B5FF, 0x222C4DFF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x245DDAFF, 0xFFFFFFFF}},
		{"OLVIXBlue", {0x819AF0FF, 0x000000FF, 0x89A5FFFF, 0xFEFFFEFF, 0xB4CFFEF2, 0x4B4B4BFF, 0x92B6FEFF, 0x89A5FFFF, 0x7C8EF3FF, 0x000000FF, 0x00000000, 0x92B6FEFF, 0x0C53C5FF, 0x000000FF}},
		{"GreyMatter", {0x353944FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x484D57FF, 0x212121F2, 0x8D8D8DFF, 0x292D35FF, 0xB5B5B5FF, 0x212121FF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x191919FF, 0xFFFFFFFF}},
		{"BabyPastel", {0xF1D9EEFF, 0x000000FF, 0xE05885FF, 0xE05885FF, 0xEBA0B9F2, 0x4B4B4BFF, 0xFFAEC9FF, 0xE05885FF, 0xC3859AFF, 0x000000FF, 0x00000000, 0xE05885FF, 0xDC6C68FF, 0x000000FF}},
		{"PizzaBrown", {0xD9C9BAFF, 0x000000FF, 0xF0F0F0FF, 0xAA5A36FF, 0xEFAD42F2, 0x4B4B4BFF, 0xE9BB93FF, 0xF9E7ACFF, 0xEFAD42FF, 0x000000FF, 0x00000000, 0x969696FF, 0xAF1C2FFF, 0x000000FF}},
		{"VioletAngel", {0x6E1E7DFF, 0xFFFFFFFF, 0x862C9CFF, 0x862C9CFF, 0x502657F2, 0x969696FF, 0x321846FF, 0x9833D6FF, 0x70269EFF, 0xFFFFFFFF, 0x00000040, 0xE200CBFF, 0xFF00E6FF, 0xFFFFFFFF}},
		{"ScarletDevil", {0x782C44FF, 0xFFFFFFFF, 0xF0F0F0FF, 0xA73E5FFF, 0x88475DF2, 0x969696FF, 0x4F2C44FF, 0xB5B5B5FF, 0x632438FF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0xC80000FF, 0xFFFFFFFF}},
		{"UntouchedLagoon", {0x9DB1BBFF, 0x000000FF, 0xF0F0F0FF, 0x1B7F7FFF, 0x488C8CF2, 0x4B4B4BFF, 0xA2C2BCFF, 0xADCFC8FF, 0x488C8CFF, 0x000000FF, 0x00000000, 0x969696FF, 0x2A5151FF, 0x000000FF}},
	};
	// Ties the table to the list of names, so a theme added without a row here fails. An
	// assertion, since the rows are no full check without it.
	ASSERT_EQ(ImGuiFullscreen::ThemeNames().size(), std::size(rows));
	for (const Row& row : rows)
	{
		ImGuiFullscreen::ApplyTheme(row.name);
		EXPECT_EQ(ThemeBytes(), row.colours) << row.name;
	}
	// Starts from a theme other than Dark, so that a loose match of one of the Dark spellings
	// would show as a change. "OLVIXBlue2" does the same for a match by prefix.
	ImGuiFullscreen::ApplyTheme("Light");
	const auto light = ThemeBytes();
	for (const char* other : {"dark", "Dark ", "DARK", "", "OLVIXBlue2"})
	{
		ImGuiFullscreen::ApplyTheme(other);
		EXPECT_EQ(ThemeBytes(), light) << "'" << other << "'";
	}
	ImGuiFullscreen::ApplyTheme("OLVIXBlue");
	EXPECT_EQ(BytesOf(ImGuiFullscreen::Theme().UIBackgroundColor), 0x819AF0FFu);
}

TEST_F(FullscreenLayoutTest, BackRequestFiresOnceForEscapeReleaseAndCancelPress)
{
	// Each step: input before the frame, then what IsBackRequested answers in it.
	std::vector<bool> answers;
	// Each call runs one frame and appends one answer, so the position in the vector is the frame
	// number since the last clear.
	auto frame = [&] { h.Frame([&] { answers.push_back(ImGuiFullscreen::IsBackRequested()); }); };

	h.Key(Key::Escape, true);
	frame(); // pressed: held
	frame(); // still held
	EXPECT_EQ(ImGuiFullscreen::BackState(), 1u);
	h.Key(Key::Escape, false);
	frame(); // released: fires
	frame(); // idle again
	EXPECT_EQ(answers, (std::vector<bool>{false, false, true, false}));

	answers.clear();
	// Set explicitly because the expected answers below depend on which face button cancels.
	ImGuiCompat::SetSwapGamepadAcceptCancel(false);
	h.Gamepad(GamepadKey::FaceRight, true);
	frame(); // fires on the press frame
	frame(); // held: no second time
	h.Gamepad(GamepadKey::FaceRight, false);
	frame();
	h.Gamepad(GamepadKey::FaceDown, true);
	frame(); // south accepts without the swap
	h.Gamepad(GamepadKey::FaceDown, false);
	frame();
	EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false, false}));

	answers.clear();
	ImGuiCompat::SetSwapGamepadAcceptCancel(true);
	h.Gamepad(GamepadKey::FaceDown, true);
	frame(); // south cancels with the swap
	h.Gamepad(GamepadKey::FaceDown, false);
	// The release of one button and the press of the other reach the same frame; neither fires, as
	// the right button now accepts.
	h.Gamepad(GamepadKey::FaceRight, true);
	frame();
	h.Gamepad(GamepadKey::FaceRight, false);
	frame();
	EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
	ImGuiCompat::SetSwapGamepadAcceptCancel(false);

	// A focus reset returns a held Escape to idle: its release then fires nothing.
	h.Key(Key::Escape, true);
	frame();
	ASSERT_EQ(ImGuiFullscreen::BackState(), 1u);
	ImGuiFullscreen::RequestFocusReset(1);
	// The reset acts on the back state at once, without a frame in between.
	EXPECT_EQ(ImGuiFullscreen::BackState(), 0u);
	h.Key(Key::Escape, false);
	// Drops the answer of the frame that pressed Escape, leaving the release frame's alone.
	answers.clear();
	frame();
	EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(FullscreenLayoutTest, QueuedFocusResetWaitsWhileAModalBlocksTheWindow)
{
	// Open asks for the popup in each frame. Closing lets it be drawn once more, during which it
	// closes itself and moves on to Gone. Gone no longer submits it.
	enum class Modal
	{
		Open,
		Closing,
		Gone,
	};
	Modal modal = Modal::Open;
	std::vector<bool> taken;
	auto frame = [&](bool withWindow) {
		h.Frame([&] {
			if (withWindow)
			{
				// A window of the front end, under the modal while it is open.
				ImGui::Begin("blocked");
				// Called between Begin and End, so that "blocked" is the current window. It begins
				// before the modal is submitted in the same frame, so what blocks it is the modal
				// left open by the frame before.
				ImGuiFullscreen::TakeQueuedFocus();
				taken.push_back(!ImGuiFullscreen::HasQueuedFocusReset());
				ImGui::End();
			}
			ImGui::Begin("background");
			if (modal != Modal::Gone)
			{
				// OpenPopup and BeginPopupModal both run inside "background", because ImGui
				// derives a popup's identifier from the current window's ID stack.
				if (modal == Modal::Open)
					ImGui::OpenPopup("modal");
				if (ImGui::BeginPopupModal("modal"))
				{
					if (modal == Modal::Closing)
					{
						// Must run between BeginPopupModal and EndPopup, since it closes the popup
						// being submitted at that point.
						ImGui::CloseCurrentPopup();
						modal = Modal::Gone;
					}
					ImGui::EndPopup();
				}
			}
			ImGui::End();
		});
	};
	// Run without the window, so that the modal is already up when "blocked" first begins.
	frame(false); // the modal opens
	ImGuiFullscreen::RequestFocusReset(2);
	frame(true);
	frame(true);
	// The kind survives the blocked frames: waiting neither drops nor changes the request.
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 2);
	modal = Modal::Closing;
	frame(true); // still open while the window begins
	frame(true);
	// The third frame still answers false because the window has begun before the modal closes
	// itself later in that frame. The fourth is the first without a modal.
	EXPECT_EQ(taken, (std::vector<bool>{false, false, false, true}));
	EXPECT_FALSE(ImGuiFullscreen::HasQueuedFocusReset());
}

TEST_F(FullscreenLayoutTest, FooterHintsJoinWithFourBlanksAndQueuedOnesFollow)
{
	const ImGuiFullscreen::FooterHint hints[] = {{"\u21D3", "Select"}, {"\u21D2", "Back"}};
	SmallString<256> text;
	ImGuiFullscreen::FormatFooterHints(text, hints);
	EXPECT_EQ(std::string(text.as_view()), "\u21D3 Select    \u21D2 Back");

	const ImGuiFullscreen::FooterHint queued[] = {{"\u21A5", "Options"}};
	std::string drawn;
	// The text has to be copied while the footer is drawn, as it is gone when the frame returns.
	h.SetFooterProbe([&] { drawn = ImGuiFullscreen::CurrentFooterText().c_str(); });
	h.Frame([&] {
		ImGuiFullscreen::SetFooterHints(hints);
		ImGuiFullscreen::QueueFooterHints(queued);
	});
	// The probe refers to a local string, and the harness outlives it.
	h.SetFooterProbe({});
	EXPECT_EQ(drawn, "\u21D3 Select    \u21D2 Back    \u21A5 Options");
	// The frame end empties the text: every window sets its hints anew.
	EXPECT_TRUE(ImGuiFullscreen::CurrentFooterText().empty());
}

TEST_F(FullscreenLayoutTest, FooterBarAndCrossFade)
{
	h.SetDisplaySize(1920, 1080);
	ImGuiFullscreen::ApplyTheme("Dark");
	constexpr std::uint32_t kWhite = 0xFFFFFFu;

	std::map<int, int> alphas;
	float barTop = 0.0f;
	int vertices = 0;
	h.SetFooterProbe([&] {
		// The bar is not white, so this counts the text alone, at four vertices a glyph: 4 for
		// "A", 16 for "BBBB".
		alphas = AlphaCounts(kWhite);
		vertices = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
		// The bar is drawn before the text, so the first vertex lies on its top edge. With an
		// empty buffer there is no vertex to read.
		barTop = vertices ? ImGui::GetForegroundDrawList()->VtxBuffer[0].pos.y : 0.0f;
	});
	// No text: no bar, and nothing in the foreground.
	h.Frame();
	EXPECT_EQ(vertices, 0);

	auto frame = [&](const char* text, double seconds) {
		// The text is set anew in each frame because the frame end empties it.
		h.Frame([&] { ImGuiFullscreen::SetFooterText(text); }, seconds);
	};
	// Frames 0.05 s apart.
	frame("A", 0.05);
	// The bar is 34 layout units high: 34 * 1.5 = 51 pixels.
	EXPECT_EQ(barTop, 1080.0f - 51.0f);
	EXPECT_EQ(alphas, (std::map<int, int>{{255, 4}}));
	frame("BBBB", 0.05); // the change: the old text alone, fully
	EXPECT_EQ(alphas, (std::map<int, int>{{255, 4}}));
	frame("BBBB", 0.05); // 0.1 s left: old at 2/3, new at 1/3
	// The fade lasts 0.15 s. With 0.1 s left the old text has 255 * 0.1 / 0.15 = 170 and the new
	// one the remaining 85; one frame later the two values change places.
	EXPECT_EQ(alphas, (std::map<int, int>{{170, 4}, {85, 16}}));
	frame("BBBB", 0.05); // 0.05 s left
	EXPECT_EQ(alphas, (std::map<int, int>{{85, 4}, {170, 16}}));
	frame("BBBB", 0.05); // the timer runs out (within a rounding of the clock)
	frame("BBBB", 0.05); // done: the new text alone
	EXPECT_EQ(alphas, (std::map<int, int>{{255, 16}}));
	// Once the fade is over the shown text becomes the previous one, ready to be faded out by the
	// next change.
	EXPECT_STREQ(ImGuiFullscreen::PreviousFooterText().c_str(), "BBBB");

	h.SetFooterProbe({});
	// After the cross-fade to the hints.
	for (int i = 0; i < 5; i++)
		h.Frame([] { ImGuiFullscreen::SetFooterText("\u21D3 Select    \u21D2 Back"); }, 0.05);
	// The five frames before this span 0.25 s, more than the 0.15 s fade, so the image holds the
	// hints alone.
	const RGBA8Image image =
		h.FrameImage([] { ImGuiFullscreen::SetFooterText("\u21D3 Select    \u21D2 Back"); });
	FullscreenHarness::WritePng(image, "footer.png");
	// The bar in UIPrimaryColor (2E2E2E) across the bottom, black above it.
	EXPECT_EQ(image.GetPixel(5, 1079) & 0xFFFFFFu, 0x2E2E2Eu);
	// The bar covers rows 1029 to 1079. Checking row 1029 and row 1028 above it catches an edge
	// that is off by one pixel. The mask drops alpha.
	EXPECT_EQ(image.GetPixel(5, 1080 - 51) & 0xFFFFFFu, 0x2E2E2Eu);
	EXPECT_EQ(image.GetPixel(5, 1080 - 52) & 0xFFFFFFu, 0u);
}

TEST_F(FullscreenLayoutTest, PanelsAndColumnsPlaceTheirWindowsAndBalanceTheirPushes)
{
	// Scale 1.5 with an origin of 320 pixels at the left, so a missed scale or a missed origin
	// each gives a different number.
	h.SetDisplaySize(2560, 1080);
	ImVec2 panelPos, panelSize, panelPadding, columnPos, columnSize, parentPos, parentSize;
	h.Frame([&] {
		// The layout style's pushes are already on the stacks here, so balance is measured against
		// these sizes and not against zero.
		const int vars = GImGui->StyleVarStack.Size;
		const int colours = GImGui->ColorStack.Size;
		if (ImGuiFullscreen::BeginPanel(ImVec2(100, 50), ImVec2(400, 300), "panel", ImVec4(1, 0, 0, 1), 4.0f, ImVec2(10, 5)))
		{
			panelPos = ImGui::GetWindowPos();
			panelSize = ImGui::GetWindowSize();
			panelPadding = ImGui::GetCurrentWindow()->WindowPadding;
		}
		// Called whatever BeginPanel returned, like ImGui's own Begin and End; the column calls
		// below follow the same pattern.
		ImGuiFullscreen::EndPanel();

		if (ImGuiFullscreen::BeginColumnsWindow(nullptr, 100.0f, false, true))
		{
			parentPos = ImGui::GetWindowPos();
			parentSize = ImGui::GetWindowSize();
		}
		ImGuiFullscreen::EndColumnsWindow();

		if (ImGuiFullscreen::BeginColumnsWindow("Title", 0.0f, true, false))
		{
			// From the right edge: 300 layout units wide, to the edge.
			if (ImGuiFullscreen::BeginColumn(-300.0f, 0.0f, "right", ImVec4(0, 0, 1, 1)))
			{
				columnPos = ImGui::GetWindowPos();
				columnSize = ImGui::GetWindowSize();
			}
			ImGuiFullscreen::EndColumn();
		}
		ImGuiFullscreen::EndColumnsWindow();
		EXPECT_EQ(GImGui->StyleVarStack.Size, vars);
		EXPECT_EQ(GImGui->ColorStack.Size, colours);
		EXPECT_EQ(GImGui->FontStack.Size, 0);
	});
	// The captured vectors start at zero, so a window whose Begin returned false fails these
	// checks as well.
	EXPECT_EQ(panelPos.x, 100.0f);
	EXPECT_EQ(panelPos.y, 50.0f);
	EXPECT_EQ(panelSize.x, 400.0f);
	EXPECT_EQ(panelSize.y, 300.0f);
	// Position and size are taken as pixels, but the padding is in layout units: 10 * 1.5 = 15,
	// and 5 * 1.5 = 7.5 becomes a whole 8.
	EXPECT_EQ(panelPadding.x, 15.0f);
	EXPECT_EQ(panelPadding.y, 8.0f);
	EXPECT_EQ(parentPos.x, 320.0f);
	EXPECT_EQ(parentPos.y, 100.0f);
	EXPECT_EQ(parentSize.x, 1920.0f);
	// The top offset of 100 is taken as pixels, and the footer's 51 pixels are left free below.
	EXPECT_EQ(parentSize.y, 1080.0f - 100.0f - 51.0f);
	// The parent here spans the whole display, past the 1920 pixels of the layout area, so the
	// column ends at 2560 and starts 300 * 1.5 = 450 before it.
	EXPECT_EQ(columnPos.x, 2560.0f - 450.0f);
	EXPECT_EQ(columnSize.x, 450.0f);
}

TEST_F(FullscreenLayoutTest, TheNavigationCursorTakesOverFromTheMouse)
{
	h.Frame([] {
		// The fields are set and checked within one callback because ImGui updates them itself
		// when a new frame starts.
		GImGui->NavInputSource = ImGuiInputSource_Mouse;
		GImGui->NavDisableHighlight = true;
		EXPECT_FALSE(ImGuiFullscreen::IsGamepadNavigation());
		ImGuiFullscreen::ShowNavigationCursor();
		// The cursor needs a source other than the mouse; keyboard is chosen when the mouse was
		// last. Mouse hover is switched off as well, so that a resting pointer does not compete
		// with the cursor.
		EXPECT_EQ(GImGui->NavInputSource, ImGuiInputSource_Keyboard);
		EXPECT_FALSE(GImGui->NavDisableHighlight);
		EXPECT_TRUE(GImGui->NavDisableMouseHover);
		GImGui->NavInputSource = ImGuiInputSource_Gamepad;
		EXPECT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
		ImGuiFullscreen::ShowNavigationCursor(); // a gamepad stays the source
		EXPECT_EQ(GImGui->NavInputSource, ImGuiInputSource_Gamepad);
	});
}
