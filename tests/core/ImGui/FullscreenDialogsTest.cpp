// The full-screen layer's frame end and its four modal dialogs (choice, file selector, text
// input, message and confirm), driven by mouse, keys and the back request through the harness.

#include "FullscreenHarness.h"
#include "ImageRegions.h"

#include "common/FileSystem.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

using namespace kvex::test;
using ImGuiCompat::Key;
using ImGuiFullscreen::WidgetKind;

namespace
{
	using Choice = std::tuple<int, std::string, bool>;

	void PressKey(FullscreenHarness& h, Key key)
	{
		h.Key(key, true);
		h.Frame();
		h.Key(key, false);
		h.Frame();
	}

	void Touch(const std::filesystem::path& path)
	{
		std::ofstream(path) << "x";
	}

	const ImGuiWindow* PopupWindow(const char* name)
	{
		return ImGui::FindWindowByName(name);
	}

	// Clicks the title-bar close button of a popup window.
	void ClickCloseButton(FullscreenHarness& h, const char* name)
	{
		const ImGuiWindow* window = PopupWindow(name);
		ASSERT_NE(window, nullptr);
		const ImRect bar = window->TitleBarRect();
		// 1.86 puts the close button at the right of the title bar, FontSize square, inset by
		// the frame padding.
		const float size = ImGui::GetFontSize();
		const ImVec2 centre(bar.Max.x - window->WindowPadding.x * 0.0f - GImGui->Style.FramePadding.x - size * 0.5f,
			bar.Min.y + bar.GetHeight() * 0.5f);
		h.MouseMove(centre.x, centre.y);
		h.Frame();
		h.MouseButton(0, true);
		h.Frame();
		h.MouseButton(0, false);
		h.Frame();
	}
} // namespace

class FullscreenDialogsTest : public testing::Test
{
protected:
	FullscreenDialogsTest()
	{
		ImGuiFullscreen::ApplyTheme("Dark");
		h.Frame();
	}

	FullscreenHarness h;
};

TEST_F(FullscreenDialogsTest, FrameEndDrawsInOrderAndBalancesTheStyle)
{
	ImGuiFullscreen::ShowFileSelector("Files", false, [](const std::string&) {}, {"*.iso"},
		h.TemporaryFolder().string());
	ImGuiFullscreen::ShowChoiceDialog("Choose", false, {{"Option", false}}, [](int, const std::string&, bool) {});
	ImGuiFullscreen::ShowInputDialog("Name", "Type a name", "", "OK", [](std::string) {});
	ImGuiFullscreen::ShowMessageDialog("Note", "A message");
	ImGuiFullscreen::StartProgressDialog("frame-end", "Working", 0, 10, 5);
	ImGuiFullscreen::PostNotification("", 5.0f, "Posted", "Text", "");
	ImGuiFullscreen::ShowBriefMessage("", "Toast", 5.0f);
	int vars = -1, colours = -1;
	h.Frame([&] {
		ImGuiFullscreen::SetFooterText("Footer");
		vars = GImGui->StyleVarStack.Size;
		colours = GImGui->ColorStack.Size;
	});
	EXPECT_EQ(vars, ImGuiFullscreen::LayoutStyleVarCount);
	EXPECT_EQ(colours, ImGuiFullscreen::LayoutStyleColourCount);
	// The frame end popped all of it, and emptied the footer text.
	EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
	EXPECT_EQ(GImGui->ColorStack.Size, 0);
	EXPECT_TRUE(ImGuiFullscreen::CurrentFooterText().empty());

	// The first record of each part, in the order the frame end drew them.
	std::vector<std::string> order;
	for (const WidgetRecord& record : h.Widgets())
	{
		std::string part;
		if (record.window.find("##file_selector") != std::string::npos)
			part = "file selector";
		else if (record.window.find("##choice_dialog") != std::string::npos)
			part = "choice";
		else if (record.kind == WidgetKind::InputField)
			part = "input";
		else if (record.window == "Note")
			part = "message";
		else if (record.kind == WidgetKind::Footer)
			part = "footer";
		else if (record.kind == WidgetKind::ProgressDialog)
			part = "progress";
		else if (record.kind == WidgetKind::Notification)
			part = "notification";
		else if (record.kind == WidgetKind::BriefMessage)
			part = "toast";
		if (!part.empty() && (order.empty() || order.back() != part))
			order.push_back(part);
	}
	const std::vector<std::string> expected = {"file selector", "choice", "input", "message", "footer", "progress",
		"notification", "toast"};
	EXPECT_EQ(order, expected);
	// The footer text the frame end drew: the last dialog's hints.
	EXPECT_FALSE(h.Find(WidgetKind::Footer, "Footer"));
	ImGuiFullscreen::CloseProgressDialog("frame-end");
}

TEST_F(FullscreenDialogsTest, ChoiceDialogReplacesTogglesAndDismisses)
{
	std::vector<Choice> first, second;
	ImGuiFullscreen::ShowChoiceDialog("Pick", false, {{"a", false}, {"b", false}},
		[&](int i, const std::string& t, bool c) { first.emplace_back(i, t, c); });
	h.Frame();
	ImGuiFullscreen::ShowChoiceDialog("Pick", false, {{"x", true}, {"y", false}, {"z", false}},
		[&](int i, const std::string& t, bool c) { second.emplace_back(i, t, c); });
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 1);
	h.Frame();
	h.Frame();
	ASSERT_NE(h.Find("z"), nullptr);
	EXPECT_EQ(h.Find("a"), nullptr);
	// One choice: the pressed option becomes the only checked one; the dialog stays open.
	EXPECT_EQ(h.Find("x")->value, "\uF00C");
	ASSERT_TRUE(h.Click("z", {}));
	h.Frame();
	EXPECT_TRUE(first.empty());
	ASSERT_EQ(second.size(), 1u);
	EXPECT_EQ(second[0], Choice(2, "z", true));
	EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(h.Find("x")->amount, 0.0f);
	EXPECT_EQ(h.Find("z")->amount, 1.0f);
	EXPECT_EQ(h.Find("x")->value, "");

	// Height: min(480, 2 x 20 + (22 + 2 x 10) + n x (2 x 10 + 22)) at scale 1.
	const float line = ImGuiFullscreen::SlotLineHeight(ImGuiFullscreen::FontSlot::Large);
	EXPECT_FLOAT_EQ(PopupWindow("Pick##choice_dialog")->Size.y, 40.0f + (22.0f + 20.0f) + 3.0f * (20.0f + line));

	// A back request: (-1, "", false) and closed.
	PressKey(h, Key::Escape);
	ASSERT_EQ(second.size(), 2u);
	EXPECT_EQ(second[1], Choice(-1, "", false));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

	// Checkbox mode: each press toggles its option and calls back; the dialog stays.
	std::vector<Choice> boxes;
	ImGuiFullscreen::ChoiceDialogOptions many;
	for (int i = 0; i < 20; i++)
		many.emplace_back("Option " + std::to_string(i), i == 1);
	ImGuiFullscreen::ShowChoiceDialog("Boxes", true, std::move(many),
		[&](int i, const std::string& t, bool c) { boxes.emplace_back(i, t, c); });
	h.Frame();
	h.Frame();
	EXPECT_FLOAT_EQ(PopupWindow("Boxes##choice_dialog")->Size.y, 480.0f);
	ASSERT_NE(h.Find("\uF0C8 Option 0"), nullptr);
	ASSERT_NE(h.Find("\uF14A Option 1"), nullptr);
	ASSERT_TRUE(h.Click("\uF0C8 Option 0", {}));
	h.Frame();
	ASSERT_TRUE(h.Click("\uF14A Option 0", {}));
	ASSERT_EQ(boxes.size(), 2u);
	EXPECT_EQ(boxes[0], Choice(0, "Option 0", true));
	EXPECT_EQ(boxes[1], Choice(0, "Option 0", false));
	EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	ImGuiFullscreen::CloseChoiceDialog();
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 2);
}

TEST_F(FullscreenDialogsTest, ChoiceCallbackThatClosesAndReopensItsOwnDialog)
{
	int reopenedCalls = 0;
	std::string captured = "kept alive by the callback";
	ImGuiFullscreen::ShowChoiceDialog("Self", false, {{"again", false}}, [&, captured](int, const std::string&, bool) {
		ImGuiFullscreen::CloseChoiceDialog();
		ImGuiFullscreen::ShowChoiceDialog("Self", false, {{"again", false}},
			[&](int i, const std::string&, bool) { reopenedCalls += i >= 0; });
		// The running callable's captures must still be alive here.
		EXPECT_EQ(captured, "kept alive by the callback");
	});
	h.Frame();
	h.Frame();
	ASSERT_TRUE(h.Click("again", {}));
	h.Frame();
	EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(reopenedCalls, 0);
	ASSERT_TRUE(h.Click("again", {}));
	EXPECT_EQ(reopenedCalls, 1);
}

class FileSelectorTest : public FullscreenDialogsTest
{
protected:
	FileSelectorTest()
	{
		root = h.TemporaryFolder() / "tree";
		for (const char* folder : {"Zeta", "alpha", "\xC3\xA9t\xC3\xA9", ".hidden_dir"})
			std::filesystem::create_directories(root / folder);
		for (const char* file : {"game.iso", "GAME.ISO", "a.iso", ".hidden.iso", "notes.txt"})
			Touch(root / file);
	}

	std::vector<std::string> Displays() const
	{
		std::vector<std::string> shown;
		for (const ImGuiFullscreen::FileSelectorEntry& entry : ImGuiFullscreen::FileSelectorEntries())
			shown.push_back(entry.display);
		return shown;
	}

	std::filesystem::path root;
	std::vector<std::string> picked;
	ImGuiFullscreen::FileSelectorCallback Recorder()
	{
		return [this](const std::string& path) { picked.push_back(path); };
	}
};

TEST_F(FileSelectorTest, ListsParentFoldersThenMatchingFilesInByteOrder)
{
	ImGuiFullscreen::ShowFileSelector("Disc", false, Recorder(), {"*.iso"}, root.string() + "//");
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), root.string());
	const std::vector<std::string> expected = {
		"\uF07C <Parent Directory>",
		"\uF07B \xC3\xA9t\xC3\xA9", // bytes from 0x80 sort first as signed chars
		"\uF07B .hidden_dir",
		"\uF07B Zeta", // upper case before lower case
		"\uF07B alpha",
		"\uF15B .hidden.iso",
		"\uF15B a.iso",
		"\uF15B game.iso", // GAME.ISO does not match the lower-case pattern; notes.txt no pattern
	};
	EXPECT_EQ(Displays(), expected);
	EXPECT_EQ(ImGuiFullscreen::FileSelectorEntries().front().fullPath, root.parent_path().string());
	EXPECT_EQ(ImGuiFullscreen::FileSelectorEntries()[3].fullPath, (root / "Zeta").string());

	// No filters: folders only.
	ImGuiFullscreen::ShowFileSelector("Disc", false, Recorder(), {}, root.string());
	EXPECT_EQ(Displays().size(), 5u);

	// The parent of a top-level folder is "/", whose own parent is the root list; the parent
	// entry is listed in "/" too, and the root list has none.
	ImGuiFullscreen::SetFileSelectorDirectory("/tmp");
	EXPECT_EQ(ImGuiFullscreen::FileSelectorEntries().front().fullPath, "/");
	ImGuiFullscreen::SetFileSelectorDirectory("/");
	EXPECT_EQ(ImGuiFullscreen::FileSelectorEntries().front().display, "\uF07C <Parent Directory>");
	EXPECT_EQ(ImGuiFullscreen::FileSelectorEntries().front().fullPath, "");
	ImGuiFullscreen::SetFileSelectorDirectory("");
	EXPECT_EQ(Displays(), std::vector<std::string>{"\uF07B /"});

	// A folder that cannot be listed shows only the way up.
	ImGuiFullscreen::SetFileSelectorDirectory((root / "missing").string());
	EXPECT_EQ(Displays(), std::vector<std::string>{"\uF07C <Parent Directory>"});
	if (geteuid() != 0)
	{
		std::filesystem::permissions(root / "Zeta", std::filesystem::perms::none);
		Touch(root / "alpha" / "x.iso");
		ImGuiFullscreen::SetFileSelectorDirectory((root / "Zeta").string());
		EXPECT_EQ(Displays(), std::vector<std::string>{"\uF07C <Parent Directory>"});
		std::filesystem::permissions(root / "Zeta", std::filesystem::perms::owner_all);
	}
	ImGuiFullscreen::CloseFileSelector();
	EXPECT_TRUE(picked.empty());
}

TEST_F(FileSelectorTest, PressesStepsAndDismissal)
{
	ImGuiFullscreen::ShowFileSelector("Disc", false, Recorder(), {"*.iso"}, root.string());
	h.Frame();
	h.Frame();
	// A file: called back, still open, focus kind 4.
	ASSERT_TRUE(h.Click("\uF15B game.iso", {}));
	ASSERT_EQ(picked, std::vector<std::string>{(root / "game.iso").string()});
	EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 4);
	// A folder: the selector moves there, nothing is called.
	ASSERT_TRUE(h.Click("\uF07B alpha", {}));
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), (root / "alpha").string());
	EXPECT_EQ(picked.size(), 1u);
	// Not in folder mode: no use-this-directory row.
	EXPECT_EQ(h.Find("\uF65E <Use This Directory>"), nullptr);
	// Backspace goes up and queues kind 4.
	ImGuiFullscreen::RequestFocusReset(0);
	h.Key(Key::Backspace, true);
	h.Frame();
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), root.string());
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 4);
	h.Key(Key::Backspace, false);
	h.Frame();
	// So does the gamepad's north face button.
	ImGuiFullscreen::SetFileSelectorDirectory((root / "Zeta").string());
	h.Gamepad(ImGuiCompat::GamepadKey::FaceUp, true);
	h.Frame();
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), root.string());
	h.Gamepad(ImGuiCompat::GamepadKey::FaceUp, false);
	h.Frame();
	// The back request dismisses: "" and closed.
	PressKey(h, Key::Escape);
	EXPECT_EQ(picked.back(), "");
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(picked.size(), 2u);
}

TEST_F(FileSelectorTest, FolderModeUsesTheShownDirectory)
{
	ImGuiFullscreen::ShowFileSelector("Folder", true, Recorder(), {}, root.string());
	h.Frame();
	h.Frame();
	ASSERT_NE(h.Find("\uF65E <Use This Directory>"), nullptr);
	EXPECT_FALSE(h.Find(("\uF07C " + root.string()).c_str())->enabled);
	ASSERT_TRUE(h.Click("\uF65E <Use This Directory>", {}));
	EXPECT_EQ(picked, std::vector<std::string>{root.string()});
	EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	// The root list is no folder to use.
	ImGuiFullscreen::SetFileSelectorDirectory("");
	h.Frame();
	EXPECT_EQ(h.Find("\uF65E <Use This Directory>"), nullptr);
	ImGuiFullscreen::CloseFileSelector();
}

TEST_F(FileSelectorTest, StartFolderCallbackLifetimeAndTheHostsOwnSelector)
{
	// A missing start folder: the current one.
	ImGuiFullscreen::ShowFileSelector("Disc", false, Recorder(), {"*.iso"}, (root / "nowhere").string());
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), FileSystem::CurrentDirectory());

	// A callback that closes and reopens its own selector keeps running on live captures.
	const std::string marker = "alive";
	int reopened = 0;
	ImGuiFullscreen::ShowFileSelector("Disc", false,
		[&, marker](const std::string&) {
			ImGuiFullscreen::CloseFileSelector();
			ImGuiFullscreen::ShowFileSelector("Disc", false, [&](const std::string&) { reopened++; }, {"*.iso"},
				root.string());
			EXPECT_EQ(marker, "alive");
		},
		{"*.iso"}, root.string());
	h.Frame();
	h.Frame();
	ASSERT_TRUE(h.Click("\uF15B a.iso", {}));
	EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	ASSERT_TRUE(h.Click("\uF15B a.iso", {}));
	EXPECT_EQ(reopened, 1);
	ImGuiFullscreen::CloseFileSelector();

	// A host with its own selector gets the request, the title without icon code points.
	std::vector<std::string> titles;
	Host::Internal::SetNativeFileSelector([&](std::string_view title, bool folder, Host::FileSelectionCallback callback,
											  Host::FileSelectionFilters filters, std::string_view initial) {
		titles.emplace_back(title);
		EXPECT_TRUE(folder);
		EXPECT_EQ(filters, Host::FileSelectionFilters{"*.iso"});
		EXPECT_EQ(initial, root.string());
		callback("/chosen");
	});
	ImGuiFullscreen::ShowFileSelector("\uF07C Pick a folder", true, Recorder(), {"*.iso"}, root.string());
	Host::Internal::SetNativeFileSelector(nullptr);
	EXPECT_EQ(titles, std::vector<std::string>{" Pick a folder"});
	EXPECT_EQ(picked, std::vector<std::string>{"/chosen"});
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
}

TEST_F(FullscreenDialogsTest, InputDialogFiltersAndConfirmation)
{
	struct Case
	{
		std::uint8_t filter;
		const char* typed;
		const char* kept;
	};
	const Case cases[] = {{0, "ab1.5", "ab1.5"}, {1, "123", "123"}, {1, "1.5", "15"}, {1, "a1b", "1"},
		{2, "1.5", "1.5"}, {2, "x.y9", ".9"}};
	for (const Case& c : cases)
	{
		ImGuiFullscreen::ShowInputDialog("Value", "Type", "", "OK", [](std::string) {}, "", c.filter);
		h.Frame();
		h.Frame();
		h.Text(c.typed);
		h.Frame();
		h.Frame();
		const WidgetRecord* field = h.Find(WidgetKind::InputField, "");
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(field->value, c.kept) << int{c.filter} << " " << c.typed;
		ImGuiFullscreen::CloseInputDialog();
		h.Frame();
	}

	// Confirm is disabled on an empty text; Enter does not confirm; the callback runs after the
	// close and may open another input dialog.
	std::vector<std::string> confirmed;
	ImGuiFullscreen::ShowInputDialog("Name", "Card name", "", "Create",
		[&](std::string text) {
			EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());
			confirmed.push_back(text);
			ImGuiFullscreen::ShowInputDialog("Second", "Again", "", "OK", [](std::string) {});
		});
	h.Frame();
	h.Frame();
	EXPECT_FALSE(h.Find("Create")->enabled);
	h.Text("card");
	h.Frame();
	PressKey(h, Key::Enter);
	EXPECT_TRUE(confirmed.empty());
	EXPECT_TRUE(h.Find("Create")->enabled);
	ASSERT_TRUE(h.Click("Create", {}));
	EXPECT_EQ(confirmed, std::vector<std::string>{"card"});
	EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
	h.Frame();
	h.Frame();
	EXPECT_NE(h.Find("\uF00D Cancel"), nullptr);
	EXPECT_NE(PopupWindow("Second"), nullptr);
	// Cancel calls nothing.
	ASSERT_TRUE(h.Click("\uF00D Cancel", {}));
	EXPECT_EQ(confirmed.size(), 1u);
	EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());

	// A caption sits beside the field, which takes the rest of the line.
	ImGuiFullscreen::ShowInputDialog("Size", "Size in GB", "GB:", "OK", [](std::string) {}, "40", 1);
	h.Frame();
	h.Frame();
	const WidgetRecord* field = h.Find(WidgetKind::InputField, "");
	ASSERT_NE(field, nullptr);
	EXPECT_EQ(field->summary, "GB:");
	EXPECT_GT(field->rect.GetWidth(), 300.0f);
	EXPECT_FLOAT_EQ(field->rect.Max.x, h.Find("OK")->rect.Max.x);
	ImGuiFullscreen::CloseInputDialog();
}

TEST_F(FullscreenDialogsTest, MessageAndConfirmDialogs)
{
	std::vector<bool> answers;
	// The default button takes the focus: the second one here.
	ImGuiFullscreen::ShowConfirmDialog("Delete", "Delete the card?", [&](bool yes) { answers.push_back(yes); }, false,
		"Yes", "No");
	h.Frame();
	h.Frame();
	h.Frame();
	EXPECT_EQ(FullscreenHarness::NavigationFocus(), h.Find("No")->id);
	// The first button answers true.
	ASSERT_TRUE(h.Click("Yes", {}));
	EXPECT_EQ(answers, std::vector<bool>{true});
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());

	ImGuiFullscreen::ShowConfirmDialog("Delete", "Again?", [&](bool yes) { answers.push_back(yes); });
	h.Frame();
	h.Frame();
	EXPECT_EQ(FullscreenHarness::NavigationFocus(), h.Find("Yes")->id);
	ASSERT_TRUE(h.Click("No", {}));
	EXPECT_EQ(answers.back(), false);

	// A titled dialog closed by its title-bar button answers false.
	ImGuiFullscreen::ShowConfirmDialog("Titled", "Close me", [&](bool yes) { answers.push_back(yes); });
	h.Frame();
	h.Frame();
	ClickCloseButton(h, "Titled");
	ASSERT_EQ(answers.size(), 3u);
	EXPECT_FALSE(answers.back());
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());

	// No title: "##messagedialog" without a title bar; a notice callback.
	int notices = 0;
	ImGuiFullscreen::ShowMessageDialog("", "Plain", [&] { notices++; });
	h.Frame();
	h.Frame();
	const ImGuiWindow* plain = PopupWindow("##messagedialog");
	ASSERT_NE(plain, nullptr);
	EXPECT_TRUE(plain->Flags & ImGuiWindowFlags_NoTitleBar);
	ASSERT_TRUE(h.Click("OK", {}));
	EXPECT_EQ(notices, 1);
}

TEST_F(FullscreenDialogsTest, CloseOperationsAndShutdownCallNothing)
{
	int calls = 0;
	ImGuiFullscreen::ShowInputDialog("In", "m", "", "OK", [&](std::string) { calls++; });
	ImGuiFullscreen::RequestFocusReset(0);
	ImGuiFullscreen::CloseInputDialog();
	EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 0);
	ImGuiFullscreen::ShowMessageDialog("M", "m", [&] { calls++; });
	ImGuiFullscreen::CloseMessageDialog();
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 2);
	h.Frame();

	ImGuiFullscreen::ShowChoiceDialog("C", false, {{"a", false}}, [&](int, const std::string&, bool) { calls++; });
	ImGuiFullscreen::ShowFileSelector("F", false, [&](const std::string&) { calls++; }, {}, h.TemporaryFolder().string());
	ImGuiFullscreen::ShowInputDialog("In", "m", "", "OK", [&](std::string) { calls++; });
	ImGuiFullscreen::ShowConfirmDialog("M", "m", [&](bool) { calls++; });
	ImGuiFullscreen::PostNotification("", 5.0f, "N", "n", "");
	ImGuiFullscreen::StartProgressDialog("shutdown", "p", 0, 1, 0);
	h.Frame();
	ImGuiFullscreen::Shutdown(true);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
	EXPECT_EQ(ImGuiFullscreen::NotificationCount(), 0u);
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u);
	EXPECT_EQ(calls, 0);
}

TEST_F(FullscreenDialogsTest, ScreenshotsOfTheDialogs)
{
	ImGuiFullscreen::ShowChoiceDialog("\uF0AD Renderer", false, {{"Automatic", true}, {"Vulkan", false}, {"Software", false}},
		[](int, const std::string&, bool) {});
	h.Frame();
	h.Frame();
	FullscreenHarness::WritePng(h.FrameImage(), "choice-dialog.png");
	ImGuiFullscreen::CloseChoiceDialog();
	ImGuiFullscreen::ShowConfirmDialog("Delete Card", "Delete the memory card? This cannot be undone.", [](bool) {});
	h.Frame();
	h.Frame();
	const RGBA8Image image = h.FrameImage();
	FullscreenHarness::WritePng(image, "confirm-dialog.png");

	// The frame: centred above the footer, the title bar in the active title colour, the body in
	// the popup colour, over the darkened screen.
	const ImGuiWindow* popup = PopupWindow("Delete Card");
	ASSERT_NE(popup, nullptr);
	const ImRect frame = popup->Rect();
	const float footer = 34.0f * ImGuiFullscreen::LayoutScale();
	EXPECT_NEAR(frame.GetCenter().x, 640.0f, 1.0f);
	EXPECT_NEAR(frame.GetCenter().y, (720.0f - footer) * 0.5f, 1.0f);
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const float inset = 20.0f * ImGuiFullscreen::LayoutScale();
	const ImRect bar = popup->TitleBarRect();
	EXPECT_TRUE(NearColour(MeanColour(image, RegionOf(ImRect(frame.Min.x + inset, bar.Min.y + 1.0f, frame.Max.x - inset, bar.Min.y + 3.0f))),
		theme.UIPrimaryColor));
	const ImRect body(frame.Min.x + inset, frame.Max.y - inset + 2.0f, frame.Max.x - inset, frame.Max.y - 2.0f);
	EXPECT_TRUE(NearColour(MeanColour(image, RegionOf(body)), theme.UIPopupBackgroundColor));

	// Its text rows inside it, in order: the title at the top, the message below it, then the two
	// buttons, each label on its row. Each text is drawn in the text colour, the last of the
	// texts that read the same.
	const ImDrawList& list = *popup->DrawList;
	const std::vector<DrawnText> title = FullscreenHarness::TextsReading(list, "Delete Card");
	const std::vector<DrawnText> message = FullscreenHarness::TextsReading(list, "Delete the memory card? This cannot be undone.");
	ASSERT_FALSE(title.empty());
	ASSERT_FALSE(message.empty());
	EXPECT_TRUE(frame.Contains(title.back().rect));
	EXPECT_TRUE(frame.Contains(message.back().rect));
	EXPECT_LE(title.back().rect.Max.y, message.back().rect.Min.y);
	float above = message.back().rect.Max.y;
	for (const char* label : {"Yes", "No"})
	{
		SCOPED_TRACE(label);
		const WidgetRecord* row = h.Find(WidgetKind::RowButton, label);
		ASSERT_NE(row, nullptr);
		EXPECT_TRUE(frame.Contains(row->rect));
		EXPECT_GE(row->rect.Min.y, above);
		above = row->rect.Max.y;
		const std::vector<DrawnText> drawn = FullscreenHarness::TextsReading(list, label);
		ASSERT_FALSE(drawn.empty());
		EXPECT_TRUE(row->rect.Contains(drawn.back().rect));
	}
	ImGuiFullscreen::CloseMessageDialog();
}

TEST_F(FullscreenDialogsTest, TemporaryIniFilesRoundTripUnderTheSettingsLock)
{
	std::unique_ptr<INISettingsInterface> ini = h.TemporaryIni("SLUS-21964_00000000.ini", "[UI]\nFullscreenUITheme = Light\n");
	std::string theme;
	EXPECT_TRUE(ini->LookupStringValue("UI", "FullscreenUITheme", &theme));
	EXPECT_EQ(theme, "Light");
	ini->SetStringValue("UI", "FullscreenUITheme", "AMOLED");
	ASSERT_TRUE(FullscreenHarness::SaveUnderSettingsLock(*ini));
	const std::filesystem::path path = ini->GetFileName();
	EXPECT_EQ(path.parent_path(), h.TemporaryFolder());
	INISettingsInterface again(path.string());
	ASSERT_TRUE(again.LoadFromFile());
	EXPECT_TRUE(again.LookupStringValue("UI", "FullscreenUITheme", &theme));
	EXPECT_EQ(theme, "AMOLED");
}

TEST_F(FullscreenDialogsTest, ADialogClosedOutsideItsPopupStopsBlockingTheWindows)
{
	int pressed = 0;
	auto body = [&] {
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
		ImGui::Begin("beneath", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
		ImGuiFullscreen::BeginButtonList(1);
		pressed += ImGuiFullscreen::RowButton("Beneath", nullptr);
		ImGuiFullscreen::EndButtonList();
		ImGui::End();
	};
	ImGuiFullscreen::ShowMessageDialog("Note", "Blocks the window beneath");
	h.Frame(body);
	h.Frame(body);
	// Closed by a caller, not by its own button: the popup must not stay open and modal.
	ImGuiFullscreen::CloseMessageDialog();
	h.Frame(body);
	EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
	ASSERT_TRUE(h.Click("Beneath", body));
	EXPECT_EQ(pressed, 1);
}
