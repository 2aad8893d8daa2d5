#include "ImGuiTestFixture.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/Image.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiFonts.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/OverlayDrawing.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class ImGuiManagerTest : public ImGuiTest
	{
	protected:
		static const ImFontGlyph* Glyph(const ImFont* font, ImWchar codepoint)
		{
			return font->FindGlyphNoFallback(codepoint);
		}

		static std::string SourceName(const ImFont* font) { return font->GetDebugName(); }

		// Keeps a copy of the staged resource fonts in a folder of its own, leaving out one.
		static void StageFontsWithout(const TempDir& dir, std::string_view missing)
		{
			for (std::string_view name : {ImGuiFonts::PromptFontName, ImGuiFonts::FixedFontName, ImGuiFonts::IconFontName})
			{
				if (name == missing)
					continue;
				const std::vector<std::uint8_t>& bytes = StagedResources::Bytes(std::string(name));
				std::error_code error;
				std::filesystem::create_directories(dir.path() + "/fonts", error);
				WriteFile(dir.file(std::string(name)), std::string(bytes.begin(), bytes.end()));
			}
		}
	};

	// The base settings layer the front end reads, installed for one test.
	struct BaseLayerScope
	{
		explicit BaseLayerScope(SettingsInterface& si)
		{
			const auto lock = Host::LockSettings();
			Host::Internal::SetBaseSettingsLayer(&si);
		}
		~BaseLayerScope()
		{
			const auto lock = Host::LockSettings();
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}
	};

	struct ResourceFolder
	{
		std::string saved = DataFolders::Resources;
		std::string savedUser = DataFolders::UserResources;
		explicit ResourceFolder(const std::string& path)
		{
			DataFolders::Resources = path;
			DataFolders::UserResources = path;
		}
		~ResourceFolder()
		{
			DataFolders::Resources = saved;
			DataFolders::UserResources = savedUser;
		}
	};
} // namespace

TEST_F(ImGuiManagerTest, InitializeBuildsTheThreeFontsAndBeginsAFrame)
{
	ASSERT_TRUE(ImGuiManager::Initialize());
	ASSERT_TRUE(ImGuiManager::HasContext());
	EXPECT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);

	const ImFont* standard = ImGuiManager::StandardFont();
	const ImFont* fixed = ImGuiManager::OverlayFont();
	const ImFont* osd = ImGuiManager::OsdFont();
	ASSERT_TRUE(standard && fixed && osd);
	EXPECT_TRUE(standard != fixed && fixed != osd && standard != osd);
	for (const ImFont* font : {standard, fixed, osd})
		EXPECT_EQ(font->FontSize, 15.0f);
	// The full-screen UI's font: the standard font baked again at its large size (22 at scale 1).
	const ImFont* large = ImGuiFullscreen::StandardFont();
	ASSERT_NE(large, nullptr);
	EXPECT_NE(large, standard);
	EXPECT_EQ(large->FontSize, 22.0f);
	EXPECT_EQ(large->ContainerAtlas, standard->ContainerAtlas);

	// Without a custom font the OSD font is the fixed-width file again.
	EXPECT_EQ(SourceName(fixed).rfind(ImGuiFonts::FixedFontName, 0), 0u) << SourceName(fixed);
	EXPECT_EQ(SourceName(osd).rfind(ImGuiFonts::FixedFontName, 0), 0u) << SourceName(osd);

	// Letters from the list's font; prompt glyphs (U+2198, which the list's font lacks) and icons
	// (U+F05A) merged with the fixed 18-pixel advance into the standard and OSD fonts, not into the
	// fixed-width font.
	ASSERT_NE(Glyph(standard, 'A'), nullptr);
	EXPECT_NE(Glyph(standard, 'A')->AdvanceX, 18.0f);
	ASSERT_NE(Glyph(standard, 0x2198), nullptr);
	EXPECT_EQ(Glyph(standard, 0x2198)->AdvanceX, 18.0f);
	for (const ImFont* font : {standard, osd})
	{
		const ImFontGlyph* glyph = Glyph(font, 0xF05A);
		ASSERT_NE(glyph, nullptr);
		EXPECT_EQ(glyph->AdvanceX, 18.0f);
	}
	EXPECT_EQ(Glyph(fixed, 0xF05A), nullptr);

	// The variation selectors take no room and draw nothing in every font, whatever glyphs the
	// font files have for them.
	for (const ImFont* font : {standard, fixed, osd})
	{
		for (ImWchar selector : {ImWchar(0xFE0E), ImWchar(0xFE0F)})
		{
			const ImFontGlyph* glyph = Glyph(font, selector);
			ASSERT_NE(glyph, nullptr);
			EXPECT_EQ(glyph->AdvanceX, 0.0f);
			EXPECT_FALSE(glyph->Visible);
		}
		EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "A\xEF\xB8\x8F").x, OverlayDrawing::MeasureText(font, 15.0f, "A").x);
	}

	const ImGuiIO& io = ImGui::GetIO();
	EXPECT_EQ(io.IniFilename, nullptr);
	// Gamepad navigation; keyboard navigation only with a mapped Space key, which needs a keyboard.
	EXPECT_EQ(io.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad),
		ImGuiConfigFlags_NavEnableGamepad);
	EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
	EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
	EXPECT_EQ(io.KeyRepeatDelay, 0.5f);
	EXPECT_EQ(io.DisplaySize.x, 1280.0f);
	EXPECT_EQ(io.DisplaySize.y, 720.0f);
	EXPECT_STREQ(io.GetClipboardTextFn(io.ClipboardUserData), "");
	// The library knows no keyboard: the key map stays empty.
	EXPECT_TRUE(std::all_of(std::begin(io.KeyMap), std::end(io.KeyMap), [](int code) { return code == -1; }));
	EXPECT_FALSE(ImGuiManager::KeyForHostCode(0).has_value());

	const ImGuiStyle& style = ImGui::GetStyle();
	EXPECT_EQ(style.WindowRounding, 6.0f);
	EXPECT_EQ(style.FrameRounding, 5.0f);
	EXPECT_EQ(style.Colors[ImGuiCol_TabActive].x, 0.27f);
	EXPECT_EQ(style.Colors[ImGuiCol_NavHighlight].w, 0.70f);
	EXPECT_EQ(style.Colors[ImGuiCol_WindowBg].z, 0.17f);
}

TEST_F(ImGuiManagerTest, AnEmptyFontListFailsAndLeavesNoContextNorFontFiles)
{
	ImGuiManager::SetFonts({});
	{
		LogCapture log;
		EXPECT_FALSE(ImGuiManager::Initialize());
		EXPECT_TRUE(log.contains("ReportErrorAsync: ImGuiManager: Failed to create ImGui font text")) << log.text();
	}
	EXPECT_FALSE(ImGuiManager::HasContext());
	EXPECT_EQ(ImGuiManager::StandardFont(), nullptr);

	// The font files went with it: without resources the next start cannot find them.
	TempDir empty;
	ResourceFolder folder(empty.path());
	ImGuiManager::SetFonts(StagedResources::StandardFontList());
	AssertionCapture assertions;
	EXPECT_FALSE(ImGuiManager::Initialize());
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to load font data"});
}

TEST_F(ImGuiManagerTest, AFontListThatCannotBeBuiltIsReportedNotFatal)
{
	const std::vector<std::uint8_t> garbage(4096, 0x5A);
	const std::vector<std::uint8_t>& roboto = StagedResources::Bytes("fonts/Roboto-Regular.ttf");
	ImGuiManager::FontInfo unreadable;
	unreadable.data = garbage.data();
	unreadable.size = garbage.size();
	ImGuiManager::FontInfo empty;
	ImGuiManager::FontInfo colourOnly;
	colourOnly.data = roboto.data();
	colourOnly.size = roboto.size();
	colourOnly.is_colour = true;

	for (const ImGuiManager::FontList& fonts : {ImGuiManager::FontList{unreadable}, ImGuiManager::FontList{empty},
			 ImGuiManager::FontList{colourOnly}, ImGuiManager::FontList{StagedResources::StandardFontList()[0], unreadable}})
	{
		ImGuiManager::SetFonts(fonts);
		LogCapture log;
		EXPECT_FALSE(ImGuiManager::Initialize());
		EXPECT_TRUE(log.contains("ReportErrorAsync: ImGuiManager: Failed to create ImGui font text"));
		EXPECT_FALSE(ImGuiManager::HasContext());
	}
}

TEST_F(ImGuiManagerTest, AMissingResourceFontFailsThroughTheAssertionHandler)
{
	for (std::string_view missing : {ImGuiFonts::PromptFontName, ImGuiFonts::FixedFontName, ImGuiFonts::IconFontName})
	{
		TempDir dir;
		StageFontsWithout(dir, missing);
		ResourceFolder folder(dir.path());
		AssertionCapture assertions;
		EXPECT_FALSE(ImGuiManager::Initialize()) << missing;
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to load font data"}) << missing;
		EXPECT_FALSE(ImGuiManager::HasContext());
		ImGuiManager::TearDown(true);
	}
}

TEST_F(ImGuiManagerTest, FontFilesStayLoadedUntilAClearingTearDown)
{
	ASSERT_TRUE(ImGuiManager::Initialize());
	ImGuiManager::TearDown(false);
	EXPECT_FALSE(ImGuiManager::HasContext());
	EXPECT_EQ(ImGuiManager::StandardFont(), nullptr);
	EXPECT_EQ(ImGuiFullscreen::StandardFont(), nullptr);

	TempDir empty;
	ResourceFolder folder(empty.path());
	ASSERT_TRUE(ImGuiManager::Initialize());
	ImGuiManager::TearDown(true);

	AssertionCapture assertions;
	EXPECT_FALSE(ImGuiManager::Initialize());
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to load font data"});
}

TEST_F(ImGuiManagerTest, UiScaleFollowsOsdScaleAndTheWindowScale)
{
	struct Row
	{
		float osdScale;
		float windowScale;
		float scale;
		float baseUnit;
	};
	const Row rows[] = {
		{100.0f, 1.0f, 1.0f, 12.0f},
		{25.0f, 1.0f, 0.5f, 6.0f}, // not 0.25: never below a half
		{150.0f, 1.0f, 1.5f, 18.0f},
		{125.0f, 2.0f, 2.5f, 30.0f},
		{10.0f, 4.0f, 0.5f, 6.0f},
	};
	for (const Row& row : rows)
	{
		EditOptions().OsdScale = row.osdScale;
		ApplyOptions();
		device.ResizeWindow(DisplayWidth, DisplayHeight, row.windowScale);
		ASSERT_TRUE(ImGuiManager::Initialize());
		EXPECT_EQ(ImGuiManager::ScaleFactor(), row.scale) << row.osdScale << " x " << row.windowScale;
		EXPECT_EQ(ImGuiManager::ScaledBaseUnit(), row.baseUnit);
		EXPECT_EQ(ImGui::GetStyle().WindowRounding, 6.0f * row.scale);
		// Never below one pixel, which ImGui would refuse at the next frame.
		EXPECT_EQ(ImGui::GetStyle().WindowMinSize.x, std::max(1.0f, std::floor(row.scale)));
		Present();
		ImGuiManager::TearDown(false);
	}
}

TEST_F(ImGuiManagerTest, AScaleRefreshReadsTheConfigurationAndOnlyAPositiveDisplayAsksForOne)
{
	const float configured = CurrentConfig.GS.OsdScale;
	CurrentConfig.GS.OsdScale = 200.0f;
	ASSERT_TRUE(ImGuiManager::Initialize());
	const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
	ASSERT_EQ(ImGuiManager::ScaleFactor(), 1.0f); // the options in effect said 100

	// Minimised: the size is taken, no refresh is asked.
	device.ResizeWindow(0, 0, 1.0f);
	ImGuiManager::OnDisplayResized();
	EXPECT_EQ(ImGuiManager::DisplayWidth(), 0.0f);
	EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 0.0f);
	ImGuiManager::FlagScaleRefresh();
	Present();
	EXPECT_EQ(ImGuiManager::ScaleFactor(), 1.0f);

	device.ResizeWindow(800, 600, 1.0f);
	ImGuiManager::OnDisplayResized();
	EXPECT_EQ(ImGuiManager::DisplayWidth(), 800.0f);
	EXPECT_EQ(ImGuiManager::DisplayHeight(), 600.0f);
	EXPECT_EQ(ImGuiManager::ScaleFactor(), 1.0f); // at the next frame
	Present();
	EXPECT_EQ(ImGuiManager::ScaleFactor(), 2.0f);
	EXPECT_EQ(ImGui::GetStyle().WindowRounding, 12.0f);
	// The layout scale changed too (800 x 600 is 0.625 of the full-screen UI's canvas): its large
	// bake follows, at ceil(22 x 0.625).
	EXPECT_NE(ImGui::GetIO().Fonts, atlas);
	EXPECT_EQ(ImGuiFullscreen::StandardFont()->FontSize, 14.0f);
	atlas = ImGui::GetIO().Fonts;

	// The display scale alone rebuilds no font.
	CurrentConfig.GS.OsdScale = 50.0f;
	ImGuiManager::FlagScaleRefresh();
	Present();
	EXPECT_EQ(ImGuiManager::ScaleFactor(), 0.5f);
	EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
	CurrentConfig.GS.OsdScale = configured;
}

TEST_F(ImGuiManagerTest, FrameTimeComesFromTheClock)
{
	ASSERT_TRUE(ImGuiManager::Initialize());
	const int frame = ImGui::GetFrameCount();
	clock.Advance(0.25);
	Present();
	EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 0.25f);
	// Two frames at the same tick still give ImGui a positive frame time.
	Present();
	EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f);
	EXPECT_LT(ImGui::GetIO().DeltaTime, 0.001f);
	ImGuiManager::SkipImGuiFrame();
	EXPECT_EQ(ImGui::GetFrameCount(), frame + 3);
	EXPECT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);
}

TEST_F(ImGuiManagerTest, TextLinesAreAQuarterHigherThanTheSizeRoundedUp)
{
	ASSERT_TRUE(ImGuiManager::Initialize());
	const ImFont* font = ImGuiManager::StandardFont();
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "Ag").y, 19.0f); // ceil(18.75)
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "").y, 19.0f);
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 12.0f, "A\nB").y, 30.0f);
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "A\n").y, 19.0f); // a final line feed starts no line
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "A\n\nB").y, 57.0f); // ceil(3 x 18.75)

	// Wrapping breaks between words; a word wider than the wrap width still moves on.
	const float word = OverlayDrawing::MeasureText(font, 15.0f, "word").x;
	const ImVec2 wrapped = OverlayDrawing::MeasureText(font, 15.0f, "word word word", word * 1.5f);
	EXPECT_EQ(wrapped.y, 57.0f);
	EXPECT_FLOAT_EQ(wrapped.x, word);
	EXPECT_EQ(OverlayDrawing::MeasureText(font, 15.0f, "WWWW", 1.0f).y, std::ceil(4 * 18.75f));

	// Drawn text places its lines the same distance apart.
	OverlayRecorder recorder;
	OverlayDrawing::Text(ImGui::GetBackgroundDrawList(), font, 12.0f, ImVec2(3, 4), 0xffffffff, "A\nB");
	ImDrawList* list = ImGui::GetBackgroundDrawList();
	ASSERT_GT(list->VtxBuffer.Size, 0);
	float lowest = 0.0f;
	for (const ImDrawVert& vertex : list->VtxBuffer)
		lowest = std::max(lowest, vertex.pos.y);
	EXPECT_GT(lowest, 4.0f + 15.0f); // the second line starts 15 pixels down
	EXPECT_LE(lowest, 4.0f + 30.0f);
}

TEST_F(ImGuiManagerTest, CustomOsdFont)
{
	TempDir dir;
	WriteFile(dir.file("not-a-font.ttf"), "plain text, no font tables");
	const std::string roboto = StagedResources::Folder() + "/fonts/Roboto-Regular.ttf";

	struct Row
	{
		std::string path;
		// The lines about the OSD font, in order.
		std::vector<std::string> logged;
		bool custom;
	};
	const std::string missing = dir.file("missing.ttf");
	const std::string notAFont = dir.file("not-a-font.ttf");
	const Row rows[] = {
		{"", {}, false},
		{"   \t ", {}, false},
		{missing, {"Failed to load custom OSD font '" + missing + "'"}, false},
		// Read, but the atlas cannot take it.
		{notAFont, {"Using custom OSD font '" + notAFont + "'.", "Failed to add custom OSD font to ImGui atlas"}, false},
		{"  " + roboto + " ", {"Using custom OSD font '" + roboto + "'."}, true},
	};
	for (const Row& row : rows)
	{
		EditOptions().OsdFontPath = row.path;
		ApplyOptions();
		LogCapture log;
		ASSERT_TRUE(ImGuiManager::Initialize()) << row.path;
		const std::string osdName = SourceName(ImGuiManager::OsdFont());
		// Fonts are named after their file, for ImGui's debugging views.
		const std::string expectedName = row.custom ? "Roboto-Regular.ttf, 15px" : std::string(ImGuiFonts::FixedFontName);
		EXPECT_EQ(osdName.rfind(expectedName, 0), 0u) << osdName;
		// The OSD font carries the icons whichever file it comes from.
		EXPECT_NE(ImGuiManager::OsdFont()->FindGlyphNoFallback(0xF05A), nullptr);

		std::vector<std::string> osdLines;
		for (const std::string& line : log.lines())
		{
			if (line.find("OSD font") != std::string::npos)
				osdLines.push_back(line);
		}
		EXPECT_EQ(osdLines, row.logged) << row.path;
		ImGuiManager::TearDown(false);
	}
}

TEST_F(ImGuiManagerTest, NewFontsReplaceTheAtlasOnlyWhenItIsComplete)
{
	// Without a context the list only waits.
	ImGuiManager::SetFonts({});
	EXPECT_FALSE(ImGuiManager::HasContext());
	ImGuiManager::SetFonts(StagedResources::StandardFontList());

	ASSERT_TRUE(ImGuiManager::Initialize());
	const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
	const ImFont* standard = ImGuiManager::StandardFont();
	const int frame = ImGui::GetFrameCount();
	OverlayDrawing::Text(ImGui::GetBackgroundDrawList(), standard, 15.0f, ImVec2(0, 0), 0xffffffff, "kept");
	const int vertices = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;

	{
		AssertionCapture assertions;
		ImGuiManager::SetFonts({});
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to create ImGui font text"});
	}
	// The previous atlas, fonts and frame stay in use.
	EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
	EXPECT_EQ(ImGuiManager::StandardFont(), standard);
	EXPECT_EQ(ImGui::GetFrameCount(), frame);
	EXPECT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);
	EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, vertices);

	// A list that builds: a new atlas between two frames. The standard font is now Roboto Mono,
	// named by its family in a list that also carries a colour font.
	const std::vector<std::uint8_t>& mono = StagedResources::Bytes("fonts/RobotoMono-Medium.ttf");
	ImGuiManager::FontInfo named;
	named.data = mono.data();
	named.size = mono.size();
	named.face_name = "Roboto Mono";
	ImGuiManager::FontInfo colour = named;
	colour.face_name = nullptr;
	colour.is_colour = true;
	ImGuiManager::SetFonts({named, colour});
	EXPECT_NE(ImGui::GetIO().Fonts, atlas);
	EXPECT_EQ(ImGuiManager::StandardFont(), ImGui::GetIO().Fonts->Fonts[0]);
	EXPECT_EQ(SourceName(ImGuiManager::StandardFont()).rfind("Roboto Mono", 0), 0u);
	EXPECT_EQ(SourceName(ImGuiFullscreen::StandardFont()).rfind("Roboto Mono", 0), 0u);
	EXPECT_EQ(ImGuiFullscreen::StandardFont()->FontSize, 22.0f);
	EXPECT_EQ(ImGui::GetFrameCount(), frame + 1);
	EXPECT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);

	ImGuiManager::ReloadFonts();
	EXPECT_EQ(ImGui::GetFrameCount(), frame + 2);
}

TEST_F(ImGuiManagerTest, AReopenTakesTheLastAtlasOfTheSameFontsAndMakesItsTextureAgain)
{
	ASSERT_TRUE(ImGuiManager::Initialize());
	device.UpdateImGuiTextures();
	const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
	ASSERT_NE(atlas->TexID, nullptr);
	ImGuiManager::TearDown(true);

	// The same fonts and files: no glyph is rasterised again, but the texture is the next
	// device's to make.
	ASSERT_TRUE(ImGuiManager::Initialize());
	EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
	EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
	EXPECT_EQ(ImGuiManager::StandardFont(), ImGui::GetIO().Fonts->Fonts[0]);
	EXPECT_NE(Glyph(ImGuiManager::StandardFont(), 'A'), nullptr);
	device.UpdateImGuiTextures();
	EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
	ImGuiManager::TearDown(true);

	// Another font list: a new atlas of it.
	const std::vector<std::uint8_t>& mono = StagedResources::Bytes("fonts/RobotoMono-Medium.ttf");
	ImGuiManager::FontInfo named;
	named.data = mono.data();
	named.size = mono.size();
	named.face_name = "Roboto Mono";
	ImGuiManager::SetFonts({named});
	ASSERT_TRUE(ImGuiManager::Initialize());
	EXPECT_EQ(SourceName(ImGuiManager::StandardFont()).rfind("Roboto Mono", 0), 0u);
	ImGuiManager::TearDown(true);
	ImGuiManager::SetFonts(StagedResources::StandardFontList());
}

TEST_F(ImGuiManagerTest, FullscreenUiStartsWithTheContextOnlyWithItsPlaceholder)
{
	MemorySettingsInterface settings;
	BaseLayerScope base(settings);
	{
		// Without "fullscreenui/placeholder.svg" the start fails (the layer keeps the documents it
		// read, so this comes before any start that reads it).
		TempDir dir;
		StageFontsWithout(dir, "");
		ResourceFolder folder(dir.path());
		ASSERT_TRUE(ImGuiManager::Initialize());
		EXPECT_FALSE(ImGuiManager::BringUpFullscreenUI());
		EXPECT_FALSE(FullscreenUI::IsRunning());
		ImGuiManager::TearDown(true);
	}

	// Before the context the request is remembered; the context then starts the front end.
	EXPECT_TRUE(ImGuiManager::BringUpFullscreenUI());
	ASSERT_TRUE(ImGuiManager::Initialize());
	EXPECT_TRUE(FullscreenUI::IsRunning());
	EXPECT_TRUE(ImGuiManager::BringUpFullscreenUI());
	ImGuiManager::TearDown(true);
	EXPECT_FALSE(FullscreenUI::IsRunning());
}

TEST_F(ImGuiManagerTest, SoftwareCursorTexturesLiveFromInitializeToTearDown)
{
	TempDir dir;
	const std::string path = dir.file("cursor.png");
	ASSERT_TRUE(RGBA8Image(4, 4, std::vector<std::uint32_t>(16, 0xFFFFFFFFu)).WriteFile(path.c_str(), 100));
	// With the GS thread closed a cursor is set at once, and gets its texture with the context.
	for (std::uint32_t cursor : {0u, 3u})
		ImGuiManager::SetSoftwareCursor(cursor, path, 1.0f, 0);
	ASSERT_TRUE(ImGuiManager::Initialize());
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 2u);

	// Every cursor's texture goes back before the device does, not only cursor 0's.
	ImGuiManager::TearDown(false);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
	for (std::uint32_t cursor : {0u, 3u})
		ImGuiManager::SetSoftwareCursor(cursor, "", 1.0f, 0);
}

TEST(ImGuiManagerText, StripIconCodepoints)
{
	struct Row
	{
		const char* in;
		const char* out;
	};
	const Row rows[] = {
		{"A\xEF\x80\x81" "B", "AB"}, // U+F001
		{"\xEE\x80\x80x\xEF\xA3\xBF", "x"}, // U+E000, U+F8FF
		{"\xEF\xA4\x80", "\xEF\xA4\x80"}, // U+F900 stays
		{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // U+1F600 stays
		{"a\xF0\xB3\x80\x80z", "az"}, // U+33000
		{"\xF4\x8F\xBF\xBF", ""}, // U+10FFFF
		{"bad \xFF byte", "bad \xFF byte"},
		{"", ""},
	};
	for (const Row& row : rows)
		EXPECT_EQ(ImGuiManager::StripIconCodepoints(row.in), row.out) << row.in;
}

namespace
{
	// A font collection of the given files, each copied whole with its table offsets moved.
	std::vector<std::uint8_t> MakeCollection(const std::vector<const std::vector<std::uint8_t>*>& fonts)
	{
		auto put32 = [](std::vector<std::uint8_t>& out, size_t at, std::uint32_t value) {
			for (int i = 0; i < 4; i++)
				out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
		};
		auto get32 = [](const std::vector<std::uint8_t>& in, size_t at) {
			return static_cast<std::uint32_t>(in[at]) << 24 | static_cast<std::uint32_t>(in[at + 1]) << 16 |
				   static_cast<std::uint32_t>(in[at + 2]) << 8 | in[at + 3];
		};
		std::vector<std::uint8_t> out(12 + 4 * fonts.size());
		std::memcpy(out.data(), "ttcf", 4);
		put32(out, 4, 0x00010000);
		put32(out, 8, static_cast<std::uint32_t>(fonts.size()));
		for (size_t i = 0; i < fonts.size(); i++)
		{
			out.resize((out.size() + 3) & ~size_t(3));
			const size_t base = out.size();
			put32(out, 12 + 4 * i, static_cast<std::uint32_t>(base));
			out.insert(out.end(), fonts[i]->begin(), fonts[i]->end());
			const std::uint32_t tables = static_cast<std::uint32_t>(out[base + 4]) << 8 | out[base + 5];
			for (std::uint32_t t = 0; t < tables; t++)
			{
				const size_t record = base + 12 + 16 * t;
				put32(out, record + 8, get32(out, record + 8) + static_cast<std::uint32_t>(base));
			}
		}
		return out;
	}
} // namespace

TEST(ImGuiFonts, AFaceNameChoosesTheFaceOfACollection)
{
	StagedResources resources;
	const std::vector<std::uint8_t>& sans = StagedResources::Bytes("fonts/Roboto-Regular.ttf");
	const std::vector<std::uint8_t>& mono = StagedResources::Bytes("fonts/RobotoMono-Medium.ttf");
	const std::vector<std::uint8_t> collection = MakeCollection({&sans, &mono});
	ASSERT_TRUE(ImGuiFonts::CanOpenFace(collection, 1));

	EXPECT_EQ(ImGuiFonts::FaceNumberFor(collection, "Roboto Mono"), 1);
	EXPECT_EQ(ImGuiFonts::FaceNumberFor(collection, "Roboto"), 0);
	EXPECT_EQ(ImGuiFonts::FaceNumberFor(collection, "No Such Family"), 0);
	EXPECT_EQ(ImGuiFonts::FaceNumberFor(collection, nullptr), 0);
	EXPECT_EQ(ImGuiFonts::FaceNumberFor(mono, "Roboto Mono"), 0);
	const std::vector<std::uint8_t> garbage(64, 0x5A);
	EXPECT_EQ(ImGuiFonts::FaceNumberFor(garbage, "Roboto"), 0);
	EXPECT_FALSE(ImGuiFonts::CanOpenFace(garbage));
}
