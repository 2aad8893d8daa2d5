// The interface settings page: the theme list, the background image picker and its clearing, the
// three controller-glyph rows that re-apply the glyph style at once, and the settings reset.

#include "FullscreenSettingsPageFixture.h"

#include "common/Image.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/ImGuiCompat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Holds the titles under which the interface page's rows are looked up, and builds the
	// expected text of the two glyph summaries for the tests below. A test draws the page through
	// the harness, clicks a row or a dialog option, then compares three things: the widgets
	// recorded in the last frame, the values stored in the base settings layer, and the live state
	// of the user interface. Rows show a changed value only after another frame, so a frame is
	// drawn between writing a setting and reading its row. The last two tests go further, into
	// work queued for the CPU thread and into rendered pixels.
	class InterfacePageTest : public FullscreenSettingsPageTest
	{
	protected:
		const std::function<void()> body = Page(&FullscreenUI::DrawInterfaceSettingsPage);
		const std::string theme = Title("\uF1FC", "Theme");
		const std::string image = Title("\uF03E", "Background Image");
		const std::string clear = Title("\uF00D", "Clear Background Image");
		const std::string glyphs = Title("\uF11B", "Controller Glyph Style");
		const std::string swap = Title("\uF11B", "Swap OK/Cancel in Big Picture Mode");
		const std::string nintendo = Title("\uF11B", "Use Legacy Nintendo Layout in Big Picture Mode");
		const std::string reset = Title("\U0001F525", "Reset Settings");

		// Built from the live glyph set and swap state, so it has to be called after a choice has
		// been applied. Without the swap the text names glyph 0, with the swap glyph 1.
		std::string SwapSummary()
		{
			const auto& set = ImGuiFullscreen::ButtonGlyphsForLayout();
			return fmt::format("Uses {} as confirm when using a controller.",
				set[ImGuiCompat::SwapGamepadAcceptCancel() ? 1 : 0]);
		}
		// Uses the first four glyphs of the current set in order and, unlike SwapSummary, does not
		// depend on whether the swap is on.
		static std::string NintendoSummary()
		{
			const auto& set = ImGuiFullscreen::ButtonGlyphsForLayout();
			return fmt::format("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons", set[0],
				set[1], set[2], set[3]);
		}
	};
} // namespace

TEST_F(InterfacePageTest, ThemeListHasElevenThemesStoredByName)
{
	h.Frame(body);
	EXPECT_EQ(Row(theme).value, "Dark");
	ASSERT_TRUE(h.Click(theme, body));
	const auto options = DialogOptions();
	// These are the shown labels, in dialog order. The stored name can differ from the label:
	// "Pizza Time!" is stored as "PizzaBrown" below.
	const std::vector<std::string> labels = {"Dark", "Light", "Grey Matter", "Untouched Lagoon", "Baby Pastel",
		"Pizza Time!", "OLVIX Blue", "Scarlet Devil", "Violet Angel", "Cobalt Sky", "AMOLED"};
	ASSERT_EQ(options.size(), labels.size());
	for (std::size_t i = 0; i < labels.size(); i++)
	{
		EXPECT_EQ(options[i].first, labels[i]);
		// Nothing has been stored yet, so the mark falls on the default, Dark at index 0.
		EXPECT_EQ(options[i].second, i == 0);
	}
	h.Frame(body);
	ASSERT_TRUE(h.Click("Pizza Time!", body));
	EXPECT_EQ(Stored(Base(), "UI", "FullscreenUITheme"), "PizzaBrown");
	// Stored names are matched with their case. The theme is stored as "OLVIXBlue", so this
	// lower-case spelling matches no entry and the row reads "Unknown".
	Store(Base(), "UI", "FullscreenUITheme", "olvixblue");
	h.Frame(body);
	EXPECT_EQ(Row(theme).value, "Unknown");
	EXPECT_EQ(Row(reset).enabled, true) << "the page edits the base layer";
}

TEST_F(InterfacePageTest, BackgroundImageIsChosenRelativeToTheDataRootAndClearedAtOnce)
{
	const std::filesystem::path folder = h.TemporaryFolder() / "backgrounds";
	std::filesystem::create_directories(folder);
	// The picture is 4 by 2, hence 8 pixels. Its width of 4 is what later identifies the loaded
	// background texture.
	const RGBA8Image picture(4, 2, std::vector<std::uint32_t>(8, 0xFF336699u));
	ASSERT_TRUE(picture.WriteFile((folder / "sky.png").c_str(), 100));

	h.Frame(body);
	EXPECT_EQ(Row(image).value, "None");
	Store(Base(), "UI", "FSUIBackgroundPath", "");
	h.Frame(body);
	EXPECT_EQ(Row(image).value, "None");

	// A cancelled selector only closes.
	ASSERT_TRUE(h.Click(image, body));
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	// Escape is down for one frame and up for the next, so the selector sees a whole key press
	// before its state is checked.
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(body);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(body);
	h.Frame(body);
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(Stored(Base(), "UI", "FSUIBackgroundPath"), "");
	// The enabled flag had no stored value before the selector opened, and cancelling must not
	// create one.
	EXPECT_EQ(StoredBool(Base(), "UI", "FSUIBackgroundEnabled"), std::nullopt);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);

	// The second pass chooses the same picture while its path is already stored and its texture
	// loaded. The flag is put back to false each time, so a true value afterwards can only come
	// from that pass's choice.
	for (int pass = 0; pass < 2; pass++)
	{
		Store(Base(), "UI", "FSUIBackgroundEnabled", "false");
		h.Frame(body);
		ASSERT_TRUE(h.Click(image, body));
		// The open selector is pointed at the test folder, and the next frame has to list its
		// files before sky.png can be clicked.
		ImGuiFullscreen::SetFileSelectorDirectory(folder.string());
		h.Frame(body);
		ASSERT_TRUE(h.Click("\uF15B sky.png", body));
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		// The path is stored without the temporary folder in front, so only the part from
		// "backgrounds" on remains.
		EXPECT_EQ(Stored(Base(), "UI", "FSUIBackgroundPath"), "backgrounds/sky.png");
		EXPECT_EQ(StoredBool(Base(), "UI", "FSUIBackgroundEnabled"), true) << "set on every choice";
		EXPECT_TRUE(FullscreenUI::State().settingsChanged);
		EXPECT_TRUE(FullscreenUI::State().backgroundEnabled) << "loaded at once";
		ASSERT_TRUE(FullscreenUI::State().backgroundTexture);
		EXPECT_EQ(FullscreenUI::State().backgroundTexture->Width(), 4);
		h.Frame(body);
		EXPECT_EQ(Row(image).value, "sky.png");
	}

	// The choices above left settingsChanged true, so it is reset here to let the later check
	// speak for the clearing alone.
	ClearFlags();
	ASSERT_TRUE(h.Click(clear, body));
	EXPECT_EQ(Stored(Base(), "UI", "FSUIBackgroundPath"), std::nullopt);
	EXPECT_EQ(StoredBool(Base(), "UI", "FSUIBackgroundEnabled"), true) << "left as it was";
	EXPECT_FALSE(FullscreenUI::State().backgroundEnabled);
	EXPECT_FALSE(FullscreenUI::State().backgroundTexture);
	EXPECT_TRUE(FullscreenUI::State().backgroundPath.empty());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	// Clearing again with nothing stored leaves no background either.
	ASSERT_TRUE(h.Click(clear, body));
	EXPECT_FALSE(FullscreenUI::State().backgroundTexture);
	EXPECT_EQ(Row(Title("\uF043", "Background Opacity")).value, "100%");
	EXPECT_EQ(Row(Title("\uF065", "Background Mode")).value, "Fit");
}

// Follows each choice from the dialog through the stored value to the live glyph set and swap
// state, which the summaries then show.
TEST_F(InterfacePageTest, GlyphRowsWriteTheBaseLayerAndApplyAtOnce)
{
	h.Frame(body);
	EXPECT_EQ(Row(glyphs).value, "Automatic");
	EXPECT_EQ(Row(swap).value, "Automatic");
	EXPECT_EQ(Row(nintendo).value, "Disabled");

	// "Xbox" is the label, while the stored value is "xbox". The match heeds case, so the row
	// reads "Unknown" and the dialog marks no option.
	Store(Base(), "UI", "FullscreenUIGlyphStyle", "Xbox");
	h.Frame(body);
	EXPECT_EQ(Row(glyphs).value, "Unknown");
	ASSERT_TRUE(h.Click(glyphs, body));
	for (const auto& [label, marked] : DialogOptions())
		EXPECT_FALSE(marked) << label;
	h.Frame(body);
	ASSERT_TRUE(h.Click("Xbox", body));
	EXPECT_EQ(Stored(Base(), "UI", "FullscreenUIGlyphStyle"), "xbox");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	h.Frame(body);
	// Both summaries are copied now because later frames replace the recorded rows. The Nintendo
	// one is compared again once the PlayStation set is in use.
	const std::string xboxSwap = Row(swap).summary;
	const std::string xboxNintendo = Row(nintendo).summary;
	EXPECT_EQ(xboxSwap, SwapSummary());
	EXPECT_EQ(xboxNintendo, NintendoSummary());

	// A new set shows in the summaries on the next frame.
	ASSERT_TRUE(Choose(glyphs, "PlayStation", body));
	EXPECT_EQ(Stored(Base(), "UI", "FullscreenUIGlyphStyle"), "playstation");
	h.Frame(body);
	EXPECT_EQ(Row(swap).summary, SwapSummary());
	EXPECT_EQ(Row(nintendo).summary, NintendoSummary());
	EXPECT_NE(Row(nintendo).summary, xboxNintendo) << "the PlayStation glyphs differ from the Xbox ones";

	// The swap follows the choice at once: "Enabled" swaps, "Disabled" does not.
	ASSERT_TRUE(Choose(swap, "Enabled", body));
	EXPECT_EQ(Stored(Base(), "UI", "SwapOKFullscreenUI"), "true");
	EXPECT_TRUE(ImGuiCompat::SwapGamepadAcceptCancel());
	h.Frame(body);
	EXPECT_EQ(Row(swap).summary, SwapSummary());
	ASSERT_TRUE(Choose(swap, "Disabled", body));
	EXPECT_EQ(Stored(Base(), "UI", "SwapOKFullscreenUI"), "false");
	EXPECT_FALSE(ImGuiCompat::SwapGamepadAcceptCancel());
	ASSERT_TRUE(Choose(nintendo, "Automatic", body));
	// With nothing stored this row reads "Disabled", so "auto" here comes from the choice and not
	// from a default.
	EXPECT_EQ(Stored(Base(), "UI", "SDL2NintendoLayout"), "auto");

	// Per-game settings open: the page's callbacks still write the base layer.
	INISettingsInterface* game = OpenGame();
	ASSERT_TRUE(Choose(glyphs, "Generic", body));
	EXPECT_EQ(Stored(Base(), "UI", "FullscreenUIGlyphStyle"), "generic");
	EXPECT_EQ(Stored(game, "UI", "FullscreenUIGlyphStyle"), std::nullopt);
	DropGame();
	ASSERT_TRUE(Choose(glyphs, "Automatic", body));
}

// Answers the dialog with No and then with Yes, and runs the queued work by hand to show which
// step has which effect.
TEST_F(InterfacePageTest, ResetSettingsAsksThenQueuesTheHostResetOnTheCPUThread)
{
	std::vector<std::function<void()>> cpuWork;
	// The runner only collects the work, so nothing meant for the CPU thread happens until the
	// test calls it.
	Host::Internal::SetCPUThreadRunner([&](std::function<void()> work, bool) { cpuWork.push_back(std::move(work)); });
	std::mutex callsMutex;
	std::vector<Host::Internal::ServiceCall> calls;
	Host::Internal::SetServiceObserver([&](const Host::Internal::ServiceCall& call) {
		std::lock_guard lock(callsMutex);
		// Other services may report to the same observer; filtering by name keeps the later count
		// of one about the reset alone.
		if (call.service == "ResetSettingsToDefaults")
			calls.push_back(call);
	});

	h.Frame(body);
	ASSERT_TRUE(Row(reset).enabled);
	ASSERT_TRUE(h.Click(reset, body));
	const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
	EXPECT_EQ(dialog.title, reset);
	EXPECT_EQ(dialog.message, "Are you sure you want to restore the default settings? Any preferences will be lost.");
	EXPECT_EQ(dialog.buttons[0], "\uF00C Yes");
	EXPECT_EQ(dialog.buttons[1], "\uF00D No");
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF00D No", body));
	h.Frame(body);
	EXPECT_TRUE(cpuWork.empty()) << "No does nothing";
	// The toast is looked up by its icon, since its text is held in the summary. No toast may
	// appear after No.
	EXPECT_EQ(h.Find(WidgetKind::BriefMessage, "\uF058"), nullptr);

	ASSERT_TRUE(h.Click(reset, body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF00C Yes", body));
	h.Frame(body);
	ASSERT_EQ(cpuWork.size(), 1u);
	EXPECT_TRUE(calls.empty()) << "the reset runs on the CPU thread";
	cpuWork[0]();
	ASSERT_EQ(calls.size(), 1u);
	// The five arguments of the reset arrive as text in call order; only the second is true.
	EXPECT_EQ(calls[0].args, (std::vector<std::string>{"false", "true", "false", "false", "false"}));
	// No frame has been drawn since the queued work ran, so this toast was already there before
	// it: the message follows the Yes, not the end of the reset.
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "\uF058");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Settings reset to defaults.");
	EXPECT_FALSE(Host::ResetSettingsToDefaults(true, true, true, true, true)) << "the library resets nothing";

	Host::Internal::SetServiceObserver(nullptr);
	Host::Internal::SetCPUThreadRunner(nullptr);
}

TEST_F(InterfacePageTest, ScreenshotsUnderTwoThemes)
{
	h.SetDisplaySize(1280, 720);
	FullscreenUI::OpenGlobalSettings();
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
	// Page 1 is the interface page, and its number is also part of the window name
	// "settings_page_1" that bodyMean looks up.
	FullscreenUI::SetSettingsPage(1);
	const auto window = [] { FullscreenUI::DrawSettingsWindow(); };

	// Mean red, green and blue of the settings body (0 to 1); the image holds 0xAABBGGRR.
	auto bodyMean = [](const RGBA8Image& image) {
		const ImGuiWindow* body = ImGui::FindWindowByName("settings_page_1");
		EXPECT_NE(body, nullptr);
		std::array<double, 3> sum{};
		std::uint64_t count = 0;
		if (!body)
			return ImVec4();
		// The right and bottom edges are cut to the image, so a body reaching past the display
		// does not lead to reads outside the pixels.
		const std::uint32_t x1 = std::min<std::uint32_t>(image.GetWidth(), static_cast<std::uint32_t>(body->Pos.x + body->Size.x));
		const std::uint32_t y1 = std::min<std::uint32_t>(image.GetHeight(), static_cast<std::uint32_t>(body->Pos.y + body->Size.y));
		for (std::uint32_t y = static_cast<std::uint32_t>(body->Pos.y); y < y1; y++)
		{
			for (std::uint32_t x = static_cast<std::uint32_t>(body->Pos.x); x < x1; x++)
			{
				const std::uint32_t p = image.GetPixel(x, y);
				// Red is the lowest byte. For 0xFF336699 the sums grow by 153, 102 and 51, which
				// as a mean over 255 gives 0.6, 0.4 and 0.2.
				sum[0] += p & 0xFF;
				sum[1] += (p >> 8) & 0xFF;
				sum[2] += (p >> 16) & 0xFF;
				count++;
			}
		}
		return ImVec4(static_cast<float>(sum[0] / count / 255.0), static_cast<float>(sum[1] / count / 255.0),
			static_cast<float>(sum[2] / count / 255.0), 1.0f);
	};
	// Adds up the absolute differences of the three channels and leaves alpha out. From (0.6, 0.4,
	// 0.2) to (0.5, 0.5, 0.2) the distance is 0.2.
	auto distance = [](const ImVec4& a, const ImVec4& b) {
		return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
	};

	std::vector<ImVec4> means;
	std::vector<ImVec4> backgrounds;
	for (const char* name : {"Dark", "OLVIXBlue"})
	{
		// Storing the name directly bypasses the page's own callback, so the theme also has to be
		// applied by hand for the colours to change.
		Store(Base(), "UI", "FullscreenUITheme", name);
		ImGuiFullscreen::ApplyTheme(name);
		for (int i = 0; i < 3; i++)
			h.Frame(window);
		const RGBA8Image image = h.FrameImage(window);
		EXPECT_FALSE(FullscreenHarness::WritePng(image, std::string("fullscreen-settings-interface-") + name + ".png").empty());
		means.push_back(bodyMean(image));
		// Read while this theme is still applied, so that means and backgrounds describe the same
		// theme at the same index; with two themes, 1 - i is then the other one.
		backgrounds.push_back(ImGuiFullscreen::Theme().UIBackgroundColor);
		EXPECT_NE(h.Find(theme), nullptr);
	}
	// Each body is nearer its own theme's background colour than the other theme's.
	for (std::size_t i = 0; i < 2; i++)
		EXPECT_LT(distance(means[i], backgrounds[i]), distance(means[i], backgrounds[1 - i])) << i;
	// The applied theme is shared state outside this test, so the default is put back.
	ImGuiFullscreen::ApplyTheme("Dark");
}
