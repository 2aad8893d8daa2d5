// Prompt glyphs, the glyph style and accept/cancel swap from the settings, the navigation hints,
// the local-time text and image drawing of the full-screen UI.

#include "BiosImageBuilder.h"
#include "FifoBait.h"
#include "FullscreenHarness.h"
#include "HostServiceRecorder.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Copies the glyph set into a plain vector, so that two sets compare entry by entry and a
	// mismatch prints the strings.
	std::vector<std::string> Texts(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		return std::vector<std::string>(glyphs.begin(), glyphs.end());
	}

	// Writes ImGui's internal navigation source directly, so hints formatted right after the call
	// see the chosen device without an input event or a frame.
	void UseNavigationSource(ImGuiInputSource source)
	{
		GImGui->NavInputSource = source;
	}
} // namespace

// Fixture that points the BIOS folder at a temporary directory for each test and puts the
// process-wide glyph state back afterwards. The settings, the controller family and the BIOS image
// all feed that state, so a value left behind could change the result of a later test.
class FullscreenGlyphsTest : public testing::Test
{
protected:
	TempDir dir;
	FullscreenHarness h;
	// The exchange stores the old folder while installing the temporary one. It reads dir, so dir
	// has to stay declared above it.
	std::string m_biosFolder = std::exchange(DataFolders::Bios, dir.path());

	// The body runs before the members are destroyed, so the harness and its settings layer still
	// exist when SetPromptStyle(0) causes a refresh from them.
	~FullscreenGlyphsTest() override
	{
		DataFolders::Bios = m_biosFolder;
		InputManager::SetPromptGlyphStyle(0);
		ImGuiManager::SetButtonGlyphStyle(0);
		ImGuiCompat::SetSwapGamepadAcceptCancel(false);
		ImGuiFullscreen::SetPromptStyle(0);
	}

	// A null value deletes the key instead of storing an empty string, which lets a case test what
	// happens when the setting is absent.
	void Set(const char* key, const char* value)
	{
		const auto lock = Host::LockSettings();
		if (value)
			h.BaseLayer().SetStringValue("UI", key, value);
		else
			h.BaseLayer().DeleteValue("UI", key);
	}
};

TEST_F(FullscreenGlyphsTest, GlyphsFollowTheChosenStyleOrTheLastController)
{
	const std::vector<std::string> generic = {"\u21A7", "\u21A6", "\u21A4", "\u21A5", "\u21CE", "\u21A2", "\u21A3", "\u21FA", "\u21FB"};
	const std::vector<std::string> xbox = {"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u2284", "\u227E", "\u227F", "\u21FA", "\u21FB"};
	const std::vector<std::string> playstation = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21CE", "\u21A2", "\u21A3", "\u21F7", "\u21F8"};
	const std::vector<std::string> nintendo = {"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21CE", "\u21A2", "\u21A3", "\u21FD", "\u21FE"};
	// Indexed by the controller family given to SetPromptStyle. Families 0 and 4 both expect the
	// generic set.
	const std::vector<std::string>* expected[] = {&generic, &xbox, &playstation, &nintendo, &generic};
	InputManager::SetPromptGlyphStyle(0);
	for (std::uint8_t style = 0; style < 5; style++)
	{
		ImGuiFullscreen::SetPromptStyle(style);
		EXPECT_EQ(Texts(ImGuiFullscreen::ButtonGlyphsForLayout()), *expected[style]) << int{style};
	}
	// A chosen style wins over the controller's.
	ImGuiFullscreen::SetPromptStyle(1);
	// This has to follow SetPromptStyle(1): a change of family refreshes the chosen style from the
	// settings and would overwrite a value set earlier. Family 1 alone would give the Xbox set, so
	// getting the PlayStation set shows that the chosen style decides.
	InputManager::SetPromptGlyphStyle(2);
	EXPECT_EQ(Texts(ImGuiFullscreen::ButtonGlyphsForLayout()), playstation);
}

TEST_F(FullscreenGlyphsTest, SetPromptStyleRefreshesOnlyOnAChange)
{
	// Sets the starting family before the recorder exists, so this change is not counted. Of the
	// four calls after it, only 1 to 3 and 3 to 2 are changes, hence two recorded refreshes.
	ImGuiFullscreen::SetPromptStyle(1);
	HostServiceRecorder recorder;
	ImGuiFullscreen::SetPromptStyle(1);
	ImGuiFullscreen::SetPromptStyle(3);
	ImGuiFullscreen::SetPromptStyle(3);
	ImGuiFullscreen::SetPromptStyle(2);
	EXPECT_EQ(recorder.Services(), (std::vector<std::string>{"FullscreenUI::RefreshGlyphStyle", "FullscreenUI::RefreshGlyphStyle"}));
}

TEST_F(FullscreenGlyphsTest, GlyphStyleAndSwapFromTheSettingsControllerAndBios)
{
	const struct
	{
		const char* name;
		char zone;
	} bioses[] = {{"japan.bin", 'J'}, {"usa.bin", 'A'}, {"europe.bin", 'E'}, {"asia.bin", 'H'}, {"china.bin", 'C'},
		{"unknown.bin", 'Q'}};
	for (const auto& bios : bioses)
	{
		std::string version = "0230JC20080220";
		// Index 4 is the zone letter: "0230JC20080220" becomes "0230AC20080220" for usa.bin. The
		// images differ in nothing else that the test sets, so a different swap result comes from
		// the zone.
		version[4] = bios.zone;
		BiosImageBuilder::Standard(version, 4096).WriteTo(dir.file(bios.name));
	}

	// One row of settings and the state they must produce. A null string means the key is absent,
	// and family is the controller family passed to SetPromptStyle.
	struct Case
	{
		const char* glyphStyle;
		const char* nintendoLayout;
		const char* swapOk;
		const char* bios;
		std::uint8_t family;
		std::uint8_t expectedStyle;
		std::uint8_t expectedLayout;
		bool expectedSwap;
	};
	// Read the swap column as a precedence. An explicit "true" or "false" in swapOk decides alone,
	// even against a Nintendo controller (family 3). With "auto" or no key, family 3 swaps;
	// otherwise the BIOS zone decides, where A and E do not swap and J, H, C and Q do. The layout
	// becomes 1 only for family 3 with nintendoLayout "true" or "auto"; an absent key leaves it 0.
	const Case cases[] = {
		{nullptr, nullptr, nullptr, nullptr, 1, 0, 0, false},
		{"xbox", nullptr, nullptr, nullptr, 0, 1, 0, false},
		{"playstation", nullptr, nullptr, nullptr, 0, 2, 0, false},
		{"nintendo", nullptr, nullptr, nullptr, 1, 3, 0, false}, // glyphs only: no swap, no exchange
		{"generic", nullptr, nullptr, nullptr, 0, 4, 0, false},
		{"XBOX", nullptr, nullptr, nullptr, 0, 0, 0, false},
		{nullptr, "true", nullptr, nullptr, 3, 0, 1, true},
		{nullptr, "auto", nullptr, nullptr, 3, 0, 1, true},
		{nullptr, "false", nullptr, nullptr, 3, 0, 0, true},
		{nullptr, "true", nullptr, nullptr, 1, 0, 0, false}, // another family: no exchange
		{nullptr, nullptr, "true", nullptr, 1, 0, 0, true},
		{nullptr, nullptr, "false", nullptr, 3, 0, 0, false},
		{nullptr, nullptr, "yes", "japan.bin", 1, 0, 0, false}, // not true/false/auto: off
		{nullptr, nullptr, "auto", "japan.bin", 1, 0, 0, true},
		{nullptr, nullptr, nullptr, "usa.bin", 1, 0, 0, false},
		{nullptr, nullptr, nullptr, "europe.bin", 1, 0, 0, false},
		{nullptr, nullptr, nullptr, "asia.bin", 1, 0, 0, true},
		{nullptr, nullptr, nullptr, "china.bin", 1, 0, 0, true},
		{nullptr, nullptr, nullptr, "unknown.bin", 1, 0, 0, true},
		{nullptr, nullptr, nullptr, "usa.bin", 3, 0, 0, true},   // a Nintendo controller swaps anyway
		{nullptr, nullptr, nullptr, "absent.bin", 1, 0, 0, false}, // an unreadable BIOS: no swap
	};
	for (const Case& c : cases)
	{
		Set("FullscreenUIGlyphStyle", c.glyphStyle);
		Set("SDL2NintendoLayout", c.nintendoLayout);
		Set("SwapOKFullscreenUI", c.swapOk);
		{
			const auto lock = Host::LockSettings();
			// The name is relative to the redirected BIOS folder. The bioses loop never writes
			// absent.bin, so that row exercises the failed read.
			if (c.bios)
				h.BaseLayer().SetStringValue("Filenames", "BIOS", c.bios);
			else
				h.BaseLayer().DeleteValue("Filenames", "BIOS");
		}
		ImGuiFullscreen::SetPromptStyle(c.family); // refreshes from the base layer on a change
		// Needed because SetPromptStyle does nothing when the family stays the same. The "xbox"
		// and "playstation" rows both use family 0, so without this call the second would still
		// show the first one's style.
		FullscreenUI::RefreshGlyphStyle();
		// Names the failing row in the output, with "-" for an absent key; for example
		// "-/-/auto/japan.bin/1".
		const std::string label = std::string(c.glyphStyle ? c.glyphStyle : "-") + "/" + (c.nintendoLayout ? c.nintendoLayout : "-") +
								  "/" + (c.swapOk ? c.swapOk : "-") + "/" + (c.bios ? c.bios : "-") + "/" + std::to_string(c.family);
		EXPECT_EQ(InputManager::PromptGlyphStyle(), c.expectedStyle) << label;
		EXPECT_EQ(ImGuiManager::ButtonGlyphStyle(), c.expectedLayout) << label;
		EXPECT_EQ(ImGuiCompat::SwapGamepadAcceptCancel(), c.expectedSwap) << label;

		// The same through an interface handed in (the settings pages' form).
		ImGuiCompat::SetSwapGamepadAcceptCancel(!c.expectedSwap);
		const auto lock = Host::LockSettings();
		// The swap flag was just set to the opposite of the expected value, so the check passes
		// only if this call writes it. Here the caller holds the settings lock, whereas
		// RefreshGlyphStyle above is called without it.
		FullscreenUI::UpdateGlyphStyle(&h.BaseLayer());
		EXPECT_EQ(ImGuiCompat::SwapGamepadAcceptCancel(), c.expectedSwap) << label;
	}
}

TEST_F(FullscreenGlyphsTest, ABiosChoiceThatIsAFifoIsNotOpened)
{
	// Opened, a FIFO without a writer would hold the front end for good.
	FifoBait fifo(dir.file("pipe.bin"), "no BIOS");
	ASSERT_TRUE(fifo.ok());
	Set("SwapOKFullscreenUI", "auto");
	// With "auto" and a family other than Nintendo, the swap depends on the BIOS, so the update
	// has a reason to look at the file. Family 3 would swap without needing it.
	ImGuiFullscreen::SetPromptStyle(1);
	// Starts from true, so the false expected below must come from the update and not from the
	// initial state.
	ImGuiCompat::SetSwapGamepadAcceptCancel(true);
	{
		const auto lock = Host::LockSettings();
		h.BaseLayer().SetStringValue("Filenames", "BIOS", "pipe.bin");
		FullscreenUI::UpdateGlyphStyle(&h.BaseLayer());
	}
	EXPECT_FALSE(ImGuiCompat::SwapGamepadAcceptCancel());
	EXPECT_TRUE(fifo.Untouched());
}

TEST_F(FullscreenGlyphsTest, NavigationHintsInKeyboardAndGamepadMode)
{
	// One input mode with the four hint lines it must produce. In gamepad mode, swap exchanges the
	// south and east glyphs between Select and Back or Cancel, while layout 1 moves Parent
	// Directory from the north glyph to the west one. The keyboard row uses key glyphs instead.
	struct Case
	{
		bool gamepad;
		bool swap;
		std::uint8_t layout;
		std::string navigation, dialog, fileSelector, input;
	};
	// Xbox glyphs: south U+21D3, east U+21D2, west U+21D0, north U+21D1, change selection U+227F.
	const Case cases[] = {
		{false, false, 0, "\u23F5\u23F7 Change Selection    \u242E Select    \u242F Back",
			"\u23F5\u23F7 Change Selection    \u242E Select    \u242F Cancel",
			"\u23F5\u23F7 Change Selection    \u242D Parent Directory    \u242E Select    \u242F Cancel",
			"\u243D Enter Value    \u242E Select    \u242F Cancel"},
		{true, false, 0, "\u227F Change Selection    \u21D3 Select    \u21D2 Back",
			"\u227F Change Selection    \u21D3 Select    \u21D2 Cancel",
			"\u227F Change Selection    \u21D1 Parent Directory    \u21D3 Select    \u21D2 Cancel",
			"\u243D Enter Value    \u21D3 Select    \u21D2 Cancel"},
		{true, true, 0, "\u227F Change Selection    \u21D2 Select    \u21D3 Back",
			"\u227F Change Selection    \u21D2 Select    \u21D3 Cancel",
			"\u227F Change Selection    \u21D1 Parent Directory    \u21D2 Select    \u21D3 Cancel",
			"\u243D Enter Value    \u21D2 Select    \u21D3 Cancel"},
		{true, false, 1, "\u227F Change Selection    \u21D3 Select    \u21D2 Back",
			"\u227F Change Selection    \u21D3 Select    \u21D2 Cancel",
			"\u227F Change Selection    \u21D0 Parent Directory    \u21D3 Select    \u21D2 Cancel",
			"\u243D Enter Value    \u21D3 Select    \u21D2 Cancel"},
	};
	InputManager::SetPromptGlyphStyle(1);
	for (const Case& c : cases)
	{
		UseNavigationSource(c.gamepad ? ImGuiInputSource_Gamepad : ImGuiInputSource_Keyboard);
		ImGuiCompat::SetSwapGamepadAcceptCancel(c.swap);
		ImGuiManager::SetButtonGlyphStyle(c.layout);
		// The same buffer serves all four formatters. Each comparison is with the whole text, so a
		// formatter that appended instead of replacing would fail.
		SmallString<256> text;
		FullscreenUI::FormatNavigationHints(text, true);
		EXPECT_EQ(std::string(text.as_view()), c.navigation);
		FullscreenUI::FormatDialogHints(text);
		EXPECT_EQ(std::string(text.as_view()), c.dialog);
		FullscreenUI::FormatFileSelectorHints(text);
		EXPECT_EQ(std::string(text.as_view()), c.fileSelector);
		FullscreenUI::FormatInputDialogHints(text);
		EXPECT_EQ(std::string(text.as_view()), c.input);
		// False selects "Cancel" where the true passed above selects "Back", so the footer must
		// equal the dialog line. It is read before any frame runs, because the frame end empties
		// the footer text.
		FullscreenUI::ShowNavigationFooter(false);
		EXPECT_EQ(std::string(ImGuiFullscreen::CurrentFooterText().as_view()), c.dialog);
	}
}

TEST_F(FullscreenGlyphsTest, LocalTimeInTheCLocaleAndUtc)
{
	const char* previousZone = std::getenv("TZ");
	// Copied at once, since setenv may invalidate the pointer getenv returned. After this,
	// previousZone serves only to tell an unset variable from an empty one.
	const std::string savedZone = previousZone ? previousZone : "";
	setenv("TZ", "UTC", 1);
	// Makes the C library take up the new TZ value; the same call follows the restore below.
	tzset();
	// Day and month names depend on the LC_TIME locale, so the expected English text needs this
	// one.
	std::setlocale(LC_TIME, "C");
	EXPECT_EQ(std::string(FullscreenUI::FormatLocalTime(1700000000).as_view()), "Tue Nov 14 22:13:20 2023");
	// A one-digit day is padded with a space, which gives the two spaces after "Jan".
	EXPECT_EQ(std::string(FullscreenUI::FormatLocalTime(0).as_view()), "Thu Jan  1 00:00:00 1970");
	if (previousZone)
		setenv("TZ", savedZone.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
}

TEST_F(FullscreenGlyphsTest, ImagesMapTexelsOneToOneAndStretchAndTintThePlaceholder)
{
	TempDir images;
	const std::string placeholderPath = images.file("placeholder.svg");
	{
		// A white square, so that whatever tint is applied shows up unchanged on screen.
		constexpr std::string_view svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#FFFFFF"/></svg>)";
		ASSERT_TRUE(FileSystem::WriteWholeFile(placeholderPath, svg.data(), svg.size()));
	}
	ASSERT_TRUE(ImGuiFullscreen::Startup(placeholderPath.c_str()));
	ImGuiFullscreen::ApplyTheme("Dark");
	GSTexture* placeholder = ImGuiFullscreen::PlaceholderTexture().get();
	const RGBA8Image pixels(64, 32, std::vector<std::uint32_t>(64 * 32, 0xFF00FF00u));
	const std::shared_ptr<GSTexture> texture = ImGuiFullscreen::UploadTexture("green", pixels);
	ASSERT_TRUE(texture);

	std::vector<ImDrawVert> imageVertices, placeholderVertices;
	const RGBA8Image frame = h.FrameImage([&] {
		ImGui::SetNextWindowPos(ImVec2(0, 0));
		ImGui::SetNextWindowSize(ImVec2(400, 300));
		ImGui::Begin("images", nullptr, ImGuiWindowFlags_NoTitleBar);
		ImDrawList* list = ImGui::GetWindowDrawList();
		FullscreenUI::AddImageToDrawList(list, texture.get(), ImVec2(10, 10), ImVec2(42, 26), IM_COL32(255, 0, 0, 255));
		// The last four vertices are the quad just added, so they must be copied before the next
		// draw call appends more. Index 0 is the top-left corner and index 2 the bottom-right,
		// whose UV tells how much of the texture is shown.
		imageVertices.assign(list->VtxBuffer.end() - 4, list->VtxBuffer.end());
		FullscreenUI::AddImageToDrawList(list, placeholder, ImVec2(100, 10), ImVec2(300, 210), IM_COL32(255, 0, 0, 255));
		placeholderVertices.assign(list->VtxBuffer.end() - 4, list->VtxBuffer.end());
		ImGui::SetCursorScreenPos(ImVec2(10, 220));
		// These two DrawImage calls are not asserted on; their result can be seen in images.png.
		FullscreenUI::DrawImage(texture.get(), ImVec2(16, 16), ImVec4(1, 1, 1, 1));
		FullscreenUI::DrawImage(placeholder, ImVec2(50, 50), ImVec4(1, 0, 0, 1));
		ImGui::End();
	});
	FullscreenHarness::WritePng(frame, "images.png");
	// 32 x 16 pixels of a 64 x 32 texture: the top-left half of it, one texel per pixel.
	EXPECT_FLOAT_EQ(imageVertices[2].uv.x, 0.5f);
	EXPECT_FLOAT_EQ(imageVertices[2].uv.y, 0.5f);
	EXPECT_EQ(imageVertices[0].col, IM_COL32(255, 0, 0, 255));
	// The placeholder: the whole of it, in the theme's background text colour (white).
	EXPECT_FLOAT_EQ(placeholderVertices[2].uv.x, 1.0f);
	EXPECT_FLOAT_EQ(placeholderVertices[2].uv.y, 1.0f);
	// The caller passed red, so white here shows that the placeholder ignores the given tint.
	EXPECT_EQ(placeholderVertices[0].col, IM_COL32(255, 255, 255, 255));
	// On screen: the red-tinted green image is black, the placeholder white.
	EXPECT_EQ(frame.GetPixel(20, 15) & 0xFFFFFFu, 0x000000u);
	// Both sample points lie inside their rectangles: (20, 15) in 10..42 by 10..26, and (200, 100)
	// in 100..300 by 10..210. The mask drops alpha. Green times red is zero in every channel,
	// hence black for the first.
	EXPECT_EQ(frame.GetPixel(200, 100) & 0xFFFFFFu, 0xFFFFFFu);
}
