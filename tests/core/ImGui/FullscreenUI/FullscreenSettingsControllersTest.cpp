// The controller page: port groups over the multitap flags, the input-source and multitap switches,
// controller types with their dialog, binding rows, automatic mapping over the test host's CPU and
// GS queues, macro groups with their binds dialog and frequency popup, controller settings, the
// USB ports over a registered test device, and the profile load, save and reset chains.

#include "FakeInputSource.h"
#include "FullscreenSettingsPageFixture.h"
#include "UsbTestDevice.h"
#include "VmTestHost.h"

#include "core/Config/SettingSpec.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadTypes.h"
#include "core/USB/USB.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// Ends in a blank so that a port name can follow directly. The controller and USB port
	// headings both start with it, which makes it the mark of a new group.
	constexpr const char* kPortIcon = "\uF1E6 ";
	constexpr const char* kTypeRow = "\u2360 Controller Type";
	constexpr const char* kMappingRow = "\uE2CA Automatic Mapping";
	constexpr const char* kButtonsRow = "\uF11C Buttons";
	constexpr const char* kFrequencyRow = "\uF017 Frequency";
	constexpr const char* kDeviceTypeRow = "\u235A Device Type";
	constexpr const char* kSubtypeRow = "\uF013 Device Subtype";
	constexpr const char* kClearRow = "\uF1F8 Clear Bindings";
	constexpr const char* kMultitap1 = "\uF0FE Multitap on Console Port 1";

	using Widgets = std::vector<WidgetRecord>;

	// A dialog title as shown, without its hidden identifier.
	std::string Shown(const std::string& title)
	{
		// ImGui does not display "##" and what follows. Without that mark find() gives npos, and
		// substr then keeps the whole title.
		return title.substr(0, title.find("##"));
	}

	std::string Heading(std::string_view port)
	{
		return std::string(kPortIcon) + "Controller Port " + std::string(port);
	}

	// The settings headings within a port are section headings too, but they start with another
	// icon. Checking the kind alone would cut a port's group short.
	bool IsGroupHeading(const WidgetRecord& w)
	{
		return w.kind == WidgetKind::SectionHeading && w.label.starts_with(kPortIcon);
	}

	// The widgets under a port or USB heading, up to the next one.
	Widgets Group(const Widgets& all, std::string_view heading)
	{
		Widgets group;
		bool inside = false;
		// One pass over the flat widget list: copying starts after the wanted heading and stops at
		// the next port heading. The heading itself is left out, so a pad's group begins with its
		// controller type row, and an unknown heading gives an empty group.
		for (const WidgetRecord& w : all)
		{
			if (IsGroupHeading(w))
			{
				if (inside)
					break;
				inside = w.label == heading;
				continue;
			}
			if (inside)
				group.push_back(w);
		}
		return group;
	}

	// Finds the nth widget of that label, counted from 0, for titles that repeat within a group.
	// The pointer refers into the given group, so a temporary one must last to the end of the
	// expression that uses the result, as in ClickAt(In(GroupOf("1"), ...), body).
	const WidgetRecord* In(const Widgets& group, std::string_view label, std::size_t nth = 0)
	{
		for (const WidgetRecord& w : group)
		{
			// The counter only drops on a matching label, because the second operand is not
			// evaluated otherwise. With nth 1 the first match takes it to 0 and the second match
			// is returned.
			if (w.label == label && nth-- == 0)
				return &w;
		}
		return nullptr;
	}

	// The binding rows by identifier: each row reports its frame so, then once more under the title
	// it shows (an icon and a blank first).
	std::vector<std::string> BindingRowIds(const Widgets& group)
	{
		std::vector<std::string> ids;
		for (const WidgetRecord& w : group)
		{
			// An identifier such as "Pad1/Cross" has no blank, while a shown title always has one
			// after its icon. That blank is all that separates the two records of a row.
			if (w.kind == WidgetKind::RowFrame && w.label.find(' ') == std::string::npos)
				ids.push_back(w.label);
		}
		return ids;
	}

	std::vector<std::string> Labels(const Widgets& group, WidgetKind kind)
	{
		std::vector<std::string> labels;
		for (const WidgetRecord& w : group)
		{
			if (w.kind == kind)
				labels.push_back(w.label);
		}
		return labels;
	}

	// The USB headings carry the same icon, so the text has to be checked as well.
	std::vector<std::string> PortHeadings(const Widgets& all)
	{
		std::vector<std::string> headings;
		for (const WidgetRecord& w : all)
		{
			if (IsGroupHeading(w) && w.label.find("Controller Port") != std::string::npos)
				headings.push_back(w.label);
		}
		return headings;
	}

	// Marks are appended and the vector is not cleared, so callers pass an empty one.
	std::vector<std::string> OptionLabels(std::vector<bool>* marks = nullptr)
	{
		std::vector<std::string> labels;
		for (const auto& [label, marked] : ImGuiFullscreen::ChoiceDialogForTest().options)
		{
			labels.push_back(label);
			if (marks)
				marks->push_back(marked);
		}
		return labels;
	}

	// The name must belong to an existing type, since the result is dereferenced. The summary test
	// keeps to this with "Bogus" by testing its "bindings" flag first.
	const ControllerTypeInfo& TypeInfo(const char* name)
	{
		const ControllerTypeInfo* type = ControllerTypeInfoByName(name);
		EXPECT_NE(type, nullptr) << name;
		return *type;
	}

	const InputBindingInfo* Binding(const ControllerTypeInfo& type, std::string_view name)
	{
		for (std::uint64_t i = 0; i < type.num_bindings; i++)
		{
			// Entries of the binding table can have a null name, which must be ruled out before
			// the comparison.
			if (type.bindings[i].name && name == type.bindings[i].name)
				return &type.bindings[i];
		}
		return nullptr;
	}

	// Whether another thread finds the settings lock taken (the mutex is fetched while it is free).
	bool SettingsLockTaken()
	{
		// The temporary lock is released at the end of this statement and only the mutex pointer
		// is kept. The first call must therefore come while the calling thread does not hold the
		// settings lock; later calls no longer touch it here.
		static std::mutex* const mutex = Host::LockSettings().mutex();
		// Tried from another thread because calling try_lock on a std::mutex the same thread
		// already owns is undefined. A lock gained by the attempt is released when the lambda
		// returns.
		return std::async(std::launch::async, [] {
			std::unique_lock lock(*mutex, std::try_to_lock);
			return !lock.owns_lock();
		}).get();
	}

	// Runs the work on another thread while this one holds the settings lock: it finishes only
	// when it does not take the lock.
	void RunWhileSettingsLocked(const std::function<void()>& work)
	{
		// Work that does take the lock never finishes, so a violation shows as a hanging test and
		// not as a failed expectation.
		const auto lock = Host::LockSettings();
		std::async(std::launch::async, work).get();
	}

	class FullscreenControllersTest : public FullscreenSettingsPageTest
	{
	protected:
		FullscreenControllersTest()
		{
			// Which macro groups are open is kept outside the fixture, so it is reset before and
			// after each test to keep one test from affecting the next.
			FullscreenUI::CollapseControllerMacros();
			// Tall enough for two full pads with their macros and settings.
			h.SetDisplaySize(1280, 12000);
			// The profiles folder is a global setting. It points into the temporary folder during
			// the test and gets its old value back in the destructor.
			m_savedProfiles = DataFolders::InputProfiles;
			m_profiles = h.TemporaryFolder() / "inputprofiles";
			std::filesystem::create_directories(m_profiles);
			DataFolders::InputProfiles = m_profiles.string();
		}
		~FullscreenControllersTest() override
		{
			FullscreenUI::CollapseControllerMacros();
			DataFolders::InputProfiles = m_savedProfiles;
		}

		// The page as the settings window draws it; a pressed binding row starts its capture after it.
		static std::function<void()> Body()
		{
			// The page body is built once and kept inside the returned closure, so the result can
			// be stored and drawn for as many frames as a test needs.
			return [page = Page(&FullscreenUI::DrawControllerSettingsPage)] {
				page();
				FullscreenUI::StartRequestedInputBinding();
			};
		}

		// Returns copies of the records, so a group taken before a press still describes the older
		// frame.
		Widgets GroupOf(std::string_view port) { return Group(h.Widgets(), Heading(port)); }

		// Clicks that widget of the last frame (by its place, for titles several groups share).
		void ClickAt(const WidgetRecord* widget, const std::function<void()>& body)
		{
			// A failed ASSERT returns from this helper only; the calling test goes on. The
			// visibility check keeps the pointer from pressing at a place where the widget is not
			// shown.
			ASSERT_NE(widget, nullptr);
			ASSERT_TRUE(widget->visible) << widget->label;
			const ImVec2 centre = widget->rect.GetCenter();
			h.MouseMove(centre.x, centre.y);
			// This frame lets ImGui register the hover before the button goes down. Press and
			// release then follow in a frame each.
			h.Frame(body);
			h.MouseButton(0, true);
			h.Frame(body);
			h.MouseButton(0, false);
			h.Frame(body);
		}
		// Closes the open dialog with a full press and release of Escape, without choosing
		// anything.
		void Dismiss(const std::function<void()>& body)
		{
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame(body);
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame(body);
		}
		// The brief message of the next frame as (title, text).
		std::pair<std::string, std::string> Toast(const std::function<void()>& body)
		{
			// Draws a frame of its own first, since the message only appears in the frame after
			// the action. Without a message the result is a pair of empty strings, which fails the
			// comparisons.
			h.Frame(body);
			for (const WidgetRecord& w : h.Widgets())
			{
				if (w.kind == WidgetKind::BriefMessage)
					return {w.label, w.summary};
			}
			return {};
		}
		void WriteProfile(const char* name, const char* text)
		{
			// The stream is a temporary and closes at the end of the statement, so the file is
			// complete before the page reads it.
			std::ofstream(m_profiles / (std::string(name) + ".ini")) << text;
		}

		std::filesystem::path m_profiles;

	private:
		std::string m_savedProfiles;
	};
} // namespace

TEST_F(FullscreenControllersTest, PortGroupsFollowTheMultitapFlagsInDisplayOrder)
{
	SettingsInterface* base = Base();
	// All eight pads get a type with bindings. Without one, a pad other than the first counts as
	// not connected and would have no rows to check.
	for (std::uint32_t pad = 0; pad < 8; pad++)
		Store(base, PadSectionName(pad).c_str(), "Type", "DualShock2");
	struct Case
	{
		bool port1;
		bool port2;
		// (port text of the heading, section of its rows)
		std::vector<std::pair<const char*, const char*>> groups;
	};
	// Slot A keeps the port's own section and the extra slots use the later ones: 1B to 1D are
	// Pad3 to Pad5, 2B to 2D are Pad6 to Pad8. Display order and section order therefore differ as
	// soon as port 1 has a multitap.
	const Case cases[] = {
		{false, false, {{"1", "Pad1"}, {"2", "Pad2"}}},
		{true, false, {{"1A", "Pad1"}, {"1B", "Pad3"}, {"1C", "Pad4"}, {"1D", "Pad5"}, {"2", "Pad2"}}},
		{false, true, {{"1", "Pad1"}, {"2A", "Pad2"}, {"2B", "Pad6"}, {"2C", "Pad7"}, {"2D", "Pad8"}}},
		{true, true,
			{{"1A", "Pad1"}, {"1B", "Pad3"}, {"1C", "Pad4"}, {"1D", "Pad5"}, {"2A", "Pad2"}, {"2B", "Pad6"}, {"2C", "Pad7"},
				{"2D", "Pad8"}}},
	};
	const auto body = Body();
	for (const Case& c : cases)
	{
		Store(base, "Pad", "MultitapPort1", c.port1 ? "true" : "false");
		Store(base, "Pad", "MultitapPort2", c.port2 ? "true" : "false");
		h.Frame(body);
		std::vector<std::string> expected;
		for (const auto& [port, section] : c.groups)
		{
			expected.push_back(Heading(port));
			const Widgets group = GroupOf(port);
			// A binding row is recorded under its identifier first, so the front entry names the
			// section that the group really edits.
			const std::vector<std::string> rows = Labels(group, WidgetKind::RowFrame);
			ASSERT_FALSE(rows.empty()) << port;
			EXPECT_EQ(rows.front(), std::string(section) + "/Up") << port;
			EXPECT_NE(In(group, std::string("\u248F Controller Port ") + port + " Macros"), nullptr) << port;
			EXPECT_NE(In(group, std::string("\uF1DE Controller Port ") + port + " Settings"), nullptr) << port;
		}
		// The full list shows that no slot of a switched-off multitap is drawn and that the
		// headings come in display order.
		EXPECT_EQ(PortHeadings(h.Widgets()), expected);
	}

	// The switch adds the slots in the frame of its press and hides them again; their keys stay.
	Store(base, "Pad", "MultitapPort1", "false");
	Store(base, "Pad", "MultitapPort2", "false");
	h.Frame(body);
	const Widgets on = ClickKeepingPressFrame(kMultitap1, body);
	// Slots 1A to 1D and port 2.
	EXPECT_EQ(PortHeadings(on).size(), 5u);
	EXPECT_EQ(StoredBool(base, "Pad", "MultitapPort1"), true);
	const Widgets off = ClickKeepingPressFrame(kMultitap1, body);
	EXPECT_EQ(PortHeadings(off), (std::vector<std::string>{Heading("1"), Heading("2")}));
	// Hiding a slot is only a matter of drawing; its type is still there when the multitap
	// returns.
	EXPECT_EQ(Stored(base, "Pad3", "Type"), "DualShock2");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
}

TEST_F(FullscreenControllersTest, SourceAndMultitapSwitchesStorePerGameAndEnableEachOther)
{
	// One switch with its key, its default and the widget kind expected in a game's settings.
	struct SwitchRow
	{
		const char* title;
		const char* section;
		const char* key;
		bool defaultValue;
		WidgetKind kind;
	};
	const SwitchRow rows[] = {
		{"\uF013 Enable SDL Input Source", "InputSources", "SDL", true, WidgetKind::SwitchButton},
		{"\uF1EB DualShock 4 / DualSense Enhanced Mode", "InputSources", "SDLControllerEnhancedMode", true,
			WidgetKind::SwitchButton},
		{"\uF0EB Enable DualSense Player LED", "InputSources", "SDLPS5PlayerLED", true, WidgetKind::ThreeWaySwitchButton},
		{"\uF013 Enable SDL Raw Input", "InputSources", "SDLRawInput", false, WidgetKind::SwitchButton},
		{"\uF013 Enable XInput Input Source", "InputSources", "XInput", false, WidgetKind::SwitchButton},
		{kMultitap1, "Pad", "MultitapPort1", false, WidgetKind::SwitchButton},
		{"\uF0FE Multitap on Console Port 2", "Pad", "MultitapPort2", false, WidgetKind::SwitchButton},
	};
	SettingsInterface* base = Base();
	INISettingsInterface* game = OpenGame();
	const auto body = Body();
	h.Frame(body);
	for (const SwitchRow& row : rows)
	{
		// The global value equals the default: the toggle rows store it per game all the same.
		Store(base, row.section, row.key, row.defaultValue ? "true" : "false");
		const WidgetRecord& widget = Row(row.title);
		EXPECT_EQ(widget.kind, row.kind) << row.title;
		// The three-state row cycles differently and is tested on its own after the loop.
		if (row.kind != WidgetKind::SwitchButton)
			continue;
		EXPECT_EQ(widget.value, row.defaultValue ? "on" : "off") << row.title;
		// Two presses per row. The first stores the opposite of the default, the second the
		// default itself as an explicit value in the game's file. The pair also leaves SDL on
		// again before the rows that depend on it are pressed.
		ASSERT_TRUE(PressOnly(row.title, body));
		h.Frame(body);
		EXPECT_EQ(StoredBool(game, row.section, row.key), !row.defaultValue) << row.title;
		ASSERT_TRUE(PressOnly(row.title, body));
		h.Frame(body);
		EXPECT_EQ(StoredBool(game, row.section, row.key), row.defaultValue) << row.title;
	}
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	// The player LED returns to the global setting: on, off, then unset again.
	for (const char* stored : {"true", "false"})
	{
		ASSERT_TRUE(PressOnly(rows[2].title, body));
		h.Frame(body);
		EXPECT_EQ(Stored(game, "InputSources", "SDLPS5PlayerLED"), stored);
	}
	// The third press deletes the key, which is what sets this row apart from the two-state ones.
	ASSERT_TRUE(PressOnly(rows[2].title, body));
	h.Frame(body);
	EXPECT_FALSE(Stored(game, "InputSources", "SDLPS5PlayerLED").has_value());

	// Globally: with SDL stored off the rows that need it are greyed out and show their values; the
	// press that turns it on enables them in the same frame, and the enhanced mode's press greys
	// out the player LED in its frame.
	DropGame();
	Store(base, "InputSources", "SDL", "false");
	// Stored as on so that a greyed out row can be told from one that merely shows "off".
	Store(base, "InputSources", "SDLRawInput", "true");
	Erase(base, "InputSources", "SDLControllerEnhancedMode");
	h.Frame(body);
	EXPECT_FALSE(Row(rows[1].title).enabled);
	EXPECT_FALSE(Row(rows[3].title).enabled);
	EXPECT_EQ(Row(rows[3].title).value, "on");
	// The player LED depends on the enhanced mode, which is on by default here, and not directly
	// on the SDL switch.
	EXPECT_TRUE(Row(rows[2].title).enabled);
	const Widgets sdlOn = ClickKeepingPressFrame(rows[0].title, body);
	ASSERT_NE(In(sdlOn, rows[1].title), nullptr);
	EXPECT_TRUE(In(sdlOn, rows[1].title)->enabled);
	EXPECT_TRUE(In(sdlOn, rows[3].title)->enabled);
	const Widgets enhancedOff = ClickKeepingPressFrame(rows[1].title, body);
	ASSERT_NE(In(enhancedOff, rows[2].title), nullptr);
	EXPECT_FALSE(In(enhancedOff, rows[2].title)->enabled);
}

TEST_F(FullscreenControllersTest, ControllerTypeSummaryDialogAndPerGameChoice)
{
	struct Case
	{
		std::uint32_t pad;
		const char* stored;
		const char* summary;
		bool bindings;
	};
	// Without a stored type the first pad counts as a DualShock 2 and the second as not connected.
	// An unknown type reads "Unknown" and, like "None", gets no mapping or binding rows.
	const Case cases[] = {
		{0, nullptr, "DualShock 2", true},
		{1, nullptr, "Not Connected", false},
		{0, "Bogus", "Unknown", false},
		{1, "Popn", "Pop'n Music", true},
		{1, "None", "Not Connected", false},
	};
	SettingsInterface* base = Base();
	const auto body = Body();
	for (const Case& c : cases)
	{
		const std::string section = PadSectionName(c.pad);
		if (c.stored)
			Store(base, section.c_str(), "Type", c.stored);
		else
			Erase(base, section.c_str(), "Type");
		h.Frame(body);
		const Widgets group = GroupOf(c.pad == 0 ? "1" : "2");
		ASSERT_FALSE(group.empty());
		EXPECT_EQ(group.front().label, kTypeRow);
		EXPECT_EQ(group.front().summary, c.summary) << section;
		EXPECT_EQ(In(group, kMappingRow) != nullptr, c.bindings) << section;
		EXPECT_EQ(Labels(group, WidgetKind::RowFrame).empty(), !c.bindings) << section;
		// A pad with bindings has sixteen macro groups, each with a heading that can be pressed.
		EXPECT_EQ(Labels(group, WidgetKind::SectionHeadingButton).size(), c.bindings ? 16u : 0u) << section;
		// Only a type with settings has the settings heading (Pop'n has none).
		EXPECT_EQ(In(group, "\uF1DE Controller Port " + std::to_string(c.pad + 1) + " Settings") != nullptr,
			c.bindings && TypeInfo(c.stored ? c.stored : "DualShock2").num_settings > 0);
		// Leaves the pad without a type, so that the next case starts from the same state.
		Erase(base, section.c_str(), "Type");
	}

	// The pad headed 1B is pad index 2: its dialog reads Port 3 and lists every type in order.
	Store(base, "Pad", "MultitapPort1", "true");
	h.Frame(body);
	// Every port has a row of this title, so the one to press is looked up within its group.
	ClickAt(In(GroupOf("1B"), kTypeRow), body);
	h.Frame(body);
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "Port 3 Controller Type");
	std::vector<std::string> expected;
	for (const auto& [name, label] : ControllerTypeNameList())
		expected.push_back(label);
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks), expected);
	// Pad index 2 has no type stored: "None", the first entry, is the configured one.
	std::vector<bool> expectedMarks(expected.size(), false);
	expectedMarks[0] = true;
	EXPECT_EQ(marks, expectedMarks);
	Dismiss(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	// Dismissing the dialog must not write the "None" that was marked as the current type.
	EXPECT_FALSE(Stored(base, "Pad3", "Type").has_value());
	ClickAt(In(GroupOf("1B"), kTypeRow), body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("DualShock 2", body));
	EXPECT_EQ(Stored(base, "Pad3", "Type"), "DualShock2");
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	h.Frame(body);
	// The choice in the dialog went to Pad3, and the group headed 1B now draws the rows of that
	// same section.
	EXPECT_EQ(Labels(GroupOf("1B"), WidgetKind::RowFrame).front(), "Pad3/Up");

	// Per game the game file takes the choice; the multitap there is its own (off).
	INISettingsInterface* game = OpenGame();
	// The choice above marked the base settings, so the flags are cleared before the game's turn.
	ClearFlags();
	h.Frame(body);
	ClickAt(In(GroupOf("1"), kTypeRow), body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("Guitar", body));
	EXPECT_EQ(Stored(game, "Pad1", "Type"), "Guitar");
	EXPECT_FALSE(Stored(base, "Pad1", "Type").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
}

TEST_F(FullscreenControllersTest, BindingRowsFollowTheTypeListWithTheirKinds)
{
	SettingsInterface* base = Base();
	const auto body = Body();
	for (const char* name : {"DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"})
	{
		Store(base, "Pad1", "Type", name);
		h.Frame(body);
		const ControllerTypeInfo& type = TypeInfo(name);
		std::vector<std::string> expected;
		for (std::uint64_t i = 0; i < type.num_bindings; i++)
		{
			// Entries without a name are not drawn as rows and must not be expected.
			if (type.bindings[i].name)
				expected.push_back(std::string("Pad1/") + type.bindings[i].name);
		}
		EXPECT_EQ(BindingRowIds(GroupOf("1")), expected) << name;
	}

	// A pressed row captures with the binding's kind.
	Store(base, "Pad1", "Type", "DualShock2");
	h.Frame(body);
	// The sample covers different kinds of binding. The kind decides which inputs a capture
	// accepts, so it has to come from the row's own table entry.
	for (const char* name : {"Cross", "L2", "LUp", "SmallMotor"})
	{
		ASSERT_TRUE(h.Click(std::string("Pad1/") + name, body)) << name;
		EXPECT_EQ(FullscreenUI::BindingCaptureKind(), static_cast<std::uint8_t>(Binding(TypeInfo("DualShock2"), name)->bind_type))
			<< name;
		// Ends the running capture, so that the next row starts one of its own.
		FullscreenUI::CancelInputBinding();
	}
}

// The button hands a task to the CPU queue, which collects the devices and posts the dialog to the
// GS queue. A choice takes the same way again, with the mapping on the CPU side and its result on
// the GS side. The test runs each queue by hand and so sees every step alone.
TEST_F(FullscreenControllersTest, AutomaticMappingCrossesTheQueuesAndLocksOnlyToWrite)
{
	VmTestHost host;
	FakeInputSource sdl(InputSourceType::SDL, "SDL");
	sdl.Place();
	sdl.SetStarted(true);
	sdl.AddDevice(0, "Pad Zero");
	sdl.AddDevice(1, "sdl-1");
	// One entry per task posted to the GS queue: whether the settings lock was held at that
	// moment.
	std::vector<bool> postedUnderLock;
	// Called once in advance so that its mutex pointer is fetched while the lock is free. The hook
	// below can run with the lock held, where a first call would block on itself.
	SettingsLockTaken();
	host.OnGsPost([&] { postedUnderLock.push_back(SettingsLockTaken()); });

	const auto body = Body();
	// Runs the flow up to the device dialog, then picks the option (none: dismisses it).
	auto run = [&](const char* option) {
		// Each run is judged by its own two posts.
		postedUnderLock.clear();
		h.Frame(body);
		ClickAt(In(GroupOf("1"), kMappingRow), body);
		// The press itself only queues work; nothing is listed or opened in the frame of the page.
		EXPECT_EQ(host.CpuTaskCount(), 1u);
		EXPECT_EQ(host.GsTaskCount(), 0u);
		host.RunCpuTasks();
		ASSERT_EQ(host.GsTaskCount(), 1u);
		// The GS task runs while this thread holds the settings lock, so it can only finish if it
		// does not ask for that lock.
		RunWhileSettingsLocked([&] { host.RunGsTasks(); });
		// Opened between frames: shown in the next one, pressable after it.
		h.Frame(body);
		h.Frame(body);
		ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(ChoiceTitle(), "Select Device");
		std::vector<bool> marks;
		// The keyboard and the mouse come first. "SDL-0: Pad Zero" joins identifier and name,
		// while a name that equals its identifier apart from case, "sdl-1", is listed alone.
		EXPECT_EQ(OptionLabels(&marks), (std::vector<std::string>{"Keyboard", "Mouse", "SDL-0: Pad Zero", "sdl-1"}));
		EXPECT_EQ(marks, std::vector<bool>(4, false));
		// Without an option the run stops at the dialog, so the caller can check that nothing was
		// queued.
		if (!option)
		{
			Dismiss(body);
			return;
		}
		ASSERT_TRUE(h.Click(option, body));
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		// The choice queues the mapping and does not write the bindings itself.
		ASSERT_EQ(host.CpuTaskCount(), 1u);
		host.RunCpuTasks();
		ASSERT_EQ(host.GsTaskCount(), 1u);
		RunWhileSettingsLocked([&] { host.RunGsTasks(); });
		// Only the mapping step held the lock when it handed work over.
		EXPECT_EQ(postedUnderLock, (std::vector<bool>{false, true}));
	};

	SettingsInterface* base = Base();
	const auto keyboard = InputManager::GenericMappingForDevice("Keyboard");
	ASSERT_EQ(keyboard.size(), 24u);
	// Looks up each binding by its generic button and compares the stored text with the
	// keyboard's. The count makes sure that all 24 entries found a binding and that the loops did
	// not simply match nothing.
	auto expectKeyboardMapping = [&](const SettingsInterface* si) {
		std::size_t mapped = 0;
		for (std::uint64_t i = 0; i < TypeInfo("DualShock2").num_bindings; i++)
		{
			const InputBindingInfo& binding = TypeInfo("DualShock2").bindings[i];
			for (const auto& [generic, text] : keyboard)
			{
				if (binding.name && binding.generic_mapping == generic)
				{
					EXPECT_EQ(Stored(si, "Pad1", binding.name), text) << binding.name;
					mapped++;
				}
			}
		}
		EXPECT_EQ(mapped, keyboard.size());
	};

	// Without a game open the bindings go to the base layer.
	run("Keyboard");
	expectKeyboardMapping(base);
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF058"), std::string("Automatic mapping completed for Keyboard.")));

	// The mouse has no generic mapping: nothing is mapped.
	run("Mouse");
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF071"), std::string("Automatic mapping failed for Mouse.")));

	// A cancelled choice hands nothing on.
	Erase(base, "Pad1", "Cross");
	run(nullptr);
	EXPECT_EQ(host.CpuTaskCount(), 0u);
	EXPECT_FALSE(Stored(base, "Pad1", "Cross").has_value());

	// An empty device list ends at the toast, without a dialog.
	FullscreenUI::OfferAutomaticBindingDevices(0, {});
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Toast(body),
		std::make_pair(std::string("\uF071"), std::string("Automatic binding failed, no devices are available.")));

	// With a game's settings open, the game file is mapped.
	Store(base, "Pad1", "Type", "DualShock2");
	INISettingsInterface* game = OpenGame();
	run("Keyboard");
	expectKeyboardMapping(game);
	EXPECT_FALSE(Stored(base, "Pad1", "Cross").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
}

TEST_F(FullscreenControllersTest, MacroGroupsOpenPerPadAndTheBindsDialogEditsTheList)
{
	SettingsInterface* base = Base();
	Store(base, "Pad2", "Type", "DualShock2");
	const auto body = Body();
	h.Frame(body);
	// Kept as a copy of the frame before the press; the heading pointer stays valid while later
	// frames are drawn.
	const Widgets closed = GroupOf("1");
	const WidgetRecord* heading = In(closed, "\u248F Macro Button 3");
	ASSERT_NE(heading, nullptr);
	// The value of the heading is its arrow: this one while closed, the other once the group is
	// open.
	EXPECT_EQ(heading->value, "\uF078");
	ClickAt(heading, body);
	h.Frame(body);
	const Widgets pad1 = GroupOf("1");
	EXPECT_EQ(In(pad1, "\u248F Macro Button 3")->value, "\uF077");
	EXPECT_NE(In(pad1, "Pad1/Macro3"), nullptr);
	for (const char* row : {kButtonsRow, "\uF11B Press To Toggle", kFrequencyRow, "\uF063 Pressure", "\uF54C Deadzone"})
		EXPECT_NE(In(pad1, row), nullptr) << row;
	EXPECT_EQ(In(pad1, "\uF063 Pressure")->value, "100%");
	EXPECT_EQ(In(pad1, "\uF54C Deadzone")->value, "0%");
	// Opening a group is remembered per pad and macro, so the same number on the second pad stays
	// closed.
	EXPECT_EQ(In(GroupOf("2"), "Pad2/Macro3"), nullptr);
	EXPECT_EQ(In(GroupOf("2"), kButtonsRow), nullptr);

	// The trigger is a macro binding row.
	ASSERT_TRUE(h.Click("Pad1/Macro3", body));
	EXPECT_EQ(FullscreenUI::BindingCaptureKind(), static_cast<std::uint8_t>(InputBindingInfo::Type::Macro));
	FullscreenUI::CancelInputBinding();

	// The buttons as stored: icons in order, blanks and doubled '&' ignored, names of no binding as stored.
	const ControllerTypeInfo& ds2 = TypeInfo("DualShock2");
	const std::string cross = Binding(ds2, "Cross")->icon_name;
	const std::string circle = Binding(ds2, "Circle")->icon_name;
	struct Case
	{
		const char* stored;
		std::string shown;
	};
	// Splitting "  Cross &&  Circle & " at '&' gives Cross, an empty part, Circle and a blank
	// part. Trimming and dropping the empty ones leaves two icons. A name without a binding is
	// shown as text and not dropped.
	const Case cases[] = {
		{nullptr, "-"},
		{"Cross & Circle", cross + " " + circle},
		{"  Cross &&  Circle & ", cross + " " + circle},
		{"Bogus & Cross", "Bogus " + cross},
	};
	for (const Case& c : cases)
	{
		if (c.stored)
			Store(base, "Pad1", "Macro3Binds", c.stored);
		else
			Erase(base, "Pad1", "Macro3Binds");
		h.Frame(body);
		EXPECT_EQ(In(GroupOf("1"), kButtonsRow)->value, c.shown) << (c.stored ? c.stored : "absent");
	}

	// The dialog lists the buttons and axes, marks the stored ones, and stays open while toggled.
	Store(base, "Pad1", "Macro3Binds", "Circle");
	h.Frame(body);
	ASSERT_TRUE(h.Click(kButtonsRow, body));
	h.Frame(body);
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "Select Macro 3 Binds");
	std::vector<std::string> expected;
	for (std::uint64_t i = 0; i < ds2.num_bindings; i++)
	{
		const InputBindingInfo& b = ds2.bindings[i];
		// A macro presses buttons and axes, so the other kinds, such as motors and the macro
		// triggers themselves, are not offered.
		if (b.name && (b.bind_type == InputBindingInfo::Type::Button || b.bind_type == InputBindingInfo::Type::Axis ||
						  b.bind_type == InputBindingInfo::Type::HalfAxis))
			expected.push_back(b.display_name);
	}
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks), expected);
	EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 1);

	struct Toggle
	{
		const char* option;
		std::optional<std::string> stored;
	};
	// Each step builds on the list the previous one left. A newly checked entry goes to the end,
	// which is why Circle returns after Cross, and unchecking the last one deletes the key instead
	// of storing an empty text.
	const Toggle toggles[] = {
		{"Cross", "Circle & Cross"},
		{"Circle", "Cross"},
		{"Circle", "Cross & Circle"},
		{"Cross", "Circle"},
		{"Circle", std::nullopt},
	};
	for (const Toggle& t : toggles)
	{
		// Checkable options carry their box glyph, checked or not.
		const std::string option = t.option;
		// The second click is tried only if no checked entry of that name was found, so each step
		// toggles exactly once.
		const bool clicked = h.Click("\uF14A " + option, body) || h.Click("\uF0C8 " + option, body);
		ASSERT_TRUE(clicked) << t.option;
		EXPECT_EQ(Stored(base, "Pad1", "Macro3Binds"), t.stored) << t.option;
		EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	}
	Dismiss(body);
	EXPECT_EQ(In(GroupOf("1"), kButtonsRow)->value, "-");
	// The second pad has a macro of the same number, and its list must stay untouched.
	EXPECT_FALSE(Stored(base, "Pad2", "Macro3Binds").has_value());
}

TEST_F(FullscreenControllersTest, FrequencyPopupsAreOwnedByTheirMacroAndDeleteZero)
{
	const auto body = Body();
	// Presses the slider of the open popup at a fraction of its width.
	auto pressSlider = [&](const char* popup, float fraction) {
		ImGuiWindow* window = Popup(popup);
		ASSERT_NE(window, nullptr) << popup;
		const ImRect content = window->ContentRegionRect;
		const float width = ImGuiFullscreen::LayoutScaled(450.0f);
		// Stays one pixel inside either end: fraction 0 presses at the left edge plus 1, fraction
		// 1 at the left edge plus the width minus 1. Pressing exactly on the border could miss the
		// slider.
		h.MouseMove(content.Min.x + 1.0f + fraction * (width - 2.0f), content.Min.y + ImGui::GetStyle().FramePadding.y + 4.0f);
		h.Frame(body);
		h.MouseButton(0, true);
		h.Frame(body);
		h.MouseButton(0, false);
		h.Frame(body);
	};
	h.Frame(body);
	// With two macros open the group holds two "Frequency" rows, told apart below by index 0 and
	// 1. That is the situation in which a popup could be opened for the wrong macro.
	ClickAt(In(GroupOf("1"), "\u248F Macro Button 3"), body);
	ClickAt(In(GroupOf("1"), "\u248F Macro Button 4"), body);
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : Base();
		if (!gameMode)
			Store(si, "Pad1", "Macro3Frequency", "7");
		ClearFlags();
		h.Frame(body);
		// In a game's settings the row reads "Disabled" although the base layer holds 7: macro
		// rows show what the edited layer itself contains.
		EXPECT_EQ(In(GroupOf("1"), kFrequencyRow, 0)->value, gameMode ? "Disabled" : "7 Frames");
		ClickAt(In(GroupOf("1"), kFrequencyRow, 1), body);
		h.Frame(body);
		ASSERT_NE(Popup("\uF017 Frequency##macro_4_frequency"), nullptr);
		EXPECT_EQ(Popup("\uF017 Frequency##macro_3_frequency"), nullptr);
		const ImVec2 size = Popup("\uF017 Frequency##macro_4_frequency")->Size;
		EXPECT_FLOAT_EQ(size.x, ImGuiFullscreen::LayoutScaled(500.0f));
		EXPECT_FLOAT_EQ(size.y, ImGuiFullscreen::LayoutScaled(180.0f));
		pressSlider("\uF017 Frequency##macro_4_frequency", 1.0f);
		// The right end of the slider is its maximum of 60 frames, written while the popup is
		// still open.
		EXPECT_EQ(Stored(si, "Pad1", "Macro4Frequency"), "60");
		EXPECT_EQ(In(GroupOf("1"), kFrequencyRow, 1)->value, "60 Frames");
		pressSlider("\uF017 Frequency##macro_4_frequency", 0.0f);
		// Zero means "no frequency" and is kept as a missing key, not as "0".
		EXPECT_FALSE(Stored(si, "Pad1", "Macro4Frequency").has_value());
		EXPECT_EQ(In(GroupOf("1"), kFrequencyRow, 1)->value, "Disabled");
		// Macro 3 must keep its 7 in the base layer and gain nothing in the game's file, which
		// shows that the slider wrote to its own macro only.
		EXPECT_EQ(Stored(si, "Pad1", "Macro3Frequency"), gameMode ? std::nullopt : std::optional<std::string>("7"));
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
		// The popup has to be gone before the second pass opens it over the game's settings.
		ASSERT_TRUE(h.Click("OK", body));
		h.Frame(body);
		EXPECT_EQ(Popup("\uF017 Frequency##macro_4_frequency"), nullptr);
	}
}

TEST_F(FullscreenControllersTest, ControllerSettingsShowOneRowPerDescribedSetting)
{
	SettingsInterface* base = Base();
	const auto body = Body();
	for (const char* name : {"DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"})
	{
		Store(base, "Pad1", "Type", name);
		h.Frame(body);
		const ControllerTypeInfo& type = TypeInfo(name);
		const Widgets group = GroupOf("1");
		std::size_t rows = 0;
		bool inside = false;
		for (const WidgetRecord& w : group)
		{
			// The settings come last under their own heading, so each widget after that heading
			// counts as one row until another section heading appears.
			if (w.kind == WidgetKind::SectionHeading)
				inside = w.label == "\uF1DE Controller Port 1 Settings";
			else if (inside)
				rows++;
		}
		std::size_t drawn = 0;
		// Text settings have no row on this page. The comparison adds 1 for each other kind and 0
		// for those.
		for (std::uint64_t i = 0; i < type.num_settings; i++)
			drawn += type.settings[i].type != SettingSpec::Type::String;
		EXPECT_EQ(rows, drawn) << name;
		EXPECT_EQ(In(group, "\uF1DE Controller Port 1 Settings") != nullptr, type.num_settings > 0) << name;
	}
}

TEST_F(FullscreenControllersTest, UsbPortsChooseDeviceSubtypeAndClearOnlyTheirBindings)
{
	// Provides the "TestDevice" type. It is declared first so that it exists before the page is
	// drawn and outlives all its use.
	UsbTestDeviceProxy proxy;
	SettingsInterface* base = Base();
	const auto body = Body();
	const std::string usb1 = std::string(kPortIcon) + "USB Port 1";
	const std::string usb2 = std::string(kPortIcon) + "USB Port 2";
	struct Empty
	{
		const char* stored;
	};
	// The absent case comes first, as later ones overwrite the key. An unknown type is treated
	// like no device: one row, without bindings or settings.
	for (const Empty e : {Empty{nullptr}, Empty{"None"}, Empty{"Bogus"}})
	{
		if (e.stored)
			Store(base, "USB1", "Type", e.stored);
		h.Frame(body);
		const Widgets group = Group(h.Widgets(), usb1);
		ASSERT_EQ(group.size(), 1u) << (e.stored ? e.stored : "absent");
		EXPECT_EQ(group[0].label, kDeviceTypeRow);
		EXPECT_EQ(group[0].summary, "Not Connected");
	}

	ClickAt(In(Group(h.Widgets(), usb1), kDeviceTypeRow), body);
	h.Frame(body);
	EXPECT_EQ(ChoiceTitle(), "Port 1 Device");
	EXPECT_EQ(OptionLabels(), (std::vector<std::string>{"Not Connected", "Test Device"}));
	ASSERT_TRUE(h.Click("Test Device", body));
	EXPECT_EQ(Stored(base, "USB1", "Type"), "TestDevice");
	h.Frame(body);
	// Taken again after the frame, because a group is a copy and would still show the port without
	// a device.
	Widgets group = Group(h.Widgets(), usb1);
	EXPECT_EQ(In(group, kSubtypeRow)->summary, "Plain");
	EXPECT_NE(In(group, "\uF11C Test Device Bindings"), nullptr);
	// Identifiers combine the port's section with the type's name, so the bindings of different
	// device types in one port do not collide.
	EXPECT_EQ(BindingRowIds(group), (std::vector<std::string>{"USB1/TestDevice_Start", "USB1/TestDevice_Select"}));
	EXPECT_NE(In(group, "\uF1DE Test Device Settings"), nullptr);

	ClickAt(In(group, kSubtypeRow), body);
	h.Frame(body);
	EXPECT_EQ(ChoiceTitle(), "Port 1 Subtype");
	ASSERT_TRUE(h.Click("Fancy", body));
	// The subtype is stored as its index, under a key that carries the device type's name.
	EXPECT_EQ(Stored(base, "USB1", "TestDevice_subtype"), "1");
	h.Frame(body);
	group = Group(h.Widgets(), usb1);
	// The second subtype has a third binding, so the rows follow the subtype and not only the
	// device.
	EXPECT_EQ(BindingRowIds(group).size(), 3u);

	// Clear Bindings removes this port's keys of this type only.
	Store(base, "USB1", "TestDevice_Start", "Keyboard/A");
	Store(base, "USB1", "TestDevice_Wheel", "Keyboard/B");
	Store(base, "USB1", "Other_Start", "Keyboard/C");
	Store(base, "USB2", "Type", "TestDevice");
	Store(base, "USB2", "TestDevice_Start", "Keyboard/D");
	h.Frame(body);
	// The page must clear by the prefix "TestDevice_" within USB1. The wheel goes as well, while
	// the key of another type and the same key in USB2 stay.
	ClickAt(In(Group(h.Widgets(), usb1), kClearRow), body);
	EXPECT_FALSE(Stored(base, "USB1", "TestDevice_Start").has_value());
	EXPECT_FALSE(Stored(base, "USB1", "TestDevice_Wheel").has_value());
	EXPECT_EQ(Stored(base, "USB1", "Other_Start"), "Keyboard/C");
	EXPECT_EQ(Stored(base, "USB2", "TestDevice_Start"), "Keyboard/D");

	// Switching away and back keeps the type's own keys.
	Store(base, "USB1", "TestDevice_Select", "Keyboard/E");
	h.Frame(body);
	// Passes through "Not Connected" and back. Only the "Type" key may change, so subtype and
	// binding are still there afterwards.
	for (const char* option : {"Not Connected", "Test Device"})
	{
		ClickAt(In(Group(h.Widgets(), usb1), kDeviceTypeRow), body);
		h.Frame(body);
		ASSERT_TRUE(h.Click(option, body));
		h.Frame(body);
	}
	EXPECT_EQ(Stored(base, "USB1", "TestDevice_subtype"), "1");
	EXPECT_EQ(Stored(base, "USB1", "TestDevice_Select"), "Keyboard/E");

	// Per game the game file takes the device.
	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	ClickAt(In(Group(h.Widgets(), usb2), kDeviceTypeRow), body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("Test Device", body));
	// The base layer already has a device in this port, so the key in the game's file shows where
	// the choice was written.
	EXPECT_EQ(Stored(game, "USB2", "Type"), "TestDevice");
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
}

TEST_F(FullscreenControllersTest, ProfileNamesThatAreNoPlainFileNameAreRefused)
{
	struct Case
	{
		const char* name;
		bool valid;
	};
	// Path separators of both styles, a parent folder, a colon and the empty name are refused;
	// blanks and digits within a name are fine.
	const Case cases[] = {{"Arcade", true}, {"My Pad 2", true}, {"../x", false}, {"a/b", false}, {"a\\b", false},
		{"..", false}, {"x:y", false}, {"", false}};
	for (const Case& c : cases)
	{
		EXPECT_EQ(VMManager::IsValidInputProfileName(c.name), c.valid) << c.name;
		// The path is empty exactly when the name is refused, so a caller can rely on either
		// check.
		EXPECT_EQ(VMManager::InputProfilePath(c.name).empty(), !c.valid) << c.name;
		// Saving under an empty name is left out; only the two checks above cover it.
		if (!*c.name)
			continue;
		FullscreenUI::SaveInputProfileNamed(c.name);
		const std::string saved = std::string("Input profile '") + c.name + "' saved.";
		const std::string failed = std::string("Failed to save input profile '") + c.name + "'.";
		EXPECT_EQ(Toast({}).second, c.valid ? saved : failed) << c.name;
	}
	// Nothing was written beside the profiles folder.
	EXPECT_FALSE(std::filesystem::exists(m_profiles.parent_path() / "x.ini"));
	// "../x" would have landed beside the profiles folder and "a/b" in a folder below it, so these
	// are the places to look.
	EXPECT_FALSE(std::filesystem::exists(m_profiles / "a" / "b.ini"));
}

TEST_F(FullscreenControllersTest, ProfilesLoadSaveAndResetMarkTheirTarget)
{
	SettingsInterface* base = Base();
	const auto body = Body();
	h.Frame(body);
	const std::string load = "\uF07C Load Profile";
	const std::string save = "\uF0C7 Save Profile";

	ASSERT_TRUE(h.Click(load, body));
	// With nothing to list the button answers with a message alone.
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF071"), std::string("No input profiles available.")));

	// A new profile through "Create New..." and the name dialog, from the pad and USB settings.
	Store(base, "Pad1", "Type", "Popn");
	Store(base, "USB1", "Type", "None");
	Store(base, "Hotkeys", "Screenshot", "Keyboard/F8");
	ASSERT_TRUE(h.Click(save, body));
	h.Frame(body);
	EXPECT_EQ(OptionLabels(), std::vector<std::string>{"Create New..."});
	ASSERT_TRUE(h.Click("Create New...", body));
	ASSERT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
	// Gives the name field frames in which to take the keyboard focus before text is typed.
	h.Frame(body);
	h.Frame(body);
	h.Text("Arcade");
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF00C Create", body));
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF058"), std::string("Input profile 'Arcade' saved.")));
	{
		// Reads the file afresh, so the check covers what was really written to disk and not the
		// settings in memory.
		INISettingsInterface profile(VMManager::InputProfilePath("Arcade"));
		ASSERT_TRUE(profile.LoadFromFile());
		EXPECT_EQ(Stored(&profile, "Pad1", "Type"), "Popn");
		EXPECT_EQ(Stored(&profile, "USB1", "Type"), "None");
		// Global settings carry no hotkeys into a profile.
		EXPECT_FALSE(Stored(&profile, "Hotkeys", "Screenshot").has_value());
	}

	// Saving over a profile rewrites its whole file.
	WriteProfile("Old", "[Stale]\nKey = 1\n");
	ASSERT_TRUE(h.Click(save, body));
	h.Frame(body);
	EXPECT_EQ(OptionLabels(), (std::vector<std::string>{"Create New...", "Arcade", "Old"}));
	ASSERT_TRUE(h.Click("Old", body));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	{
		INISettingsInterface profile(VMManager::InputProfilePath("Old"));
		ASSERT_TRUE(profile.LoadFromFile());
		// The old content had a section of its own; its absence shows that the file was replaced
		// and not merged.
		EXPECT_FALSE(Stored(&profile, "Stale", "Key").has_value());
		EXPECT_EQ(Stored(&profile, "Pad1", "Type"), "Popn");
	}

	// Loading: hotkeys only into a game's file; a profile gone since the list fails.
	WriteProfile("Racing", "[Pad1]\nType = Guitar\n[Hotkeys]\nScreenshot = Keyboard/F12\n[USB2]\nType = None\n");
	// The base layer goes first and keeps the F8 hotkey stored earlier although the profile holds
	// F12. The game's file then takes the F12 along with the bindings.
	for (const bool gameMode : {false, true})
	{
		SettingsInterface* target = gameMode ? static_cast<SettingsInterface*>(OpenGame()) : base;
		ClearFlags();
		h.Frame(body);
		ASSERT_TRUE(h.Click(load, body));
		h.Frame(body);
		ASSERT_TRUE(h.Click("Racing", body));
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF058"), std::string("Input profile 'Racing' loaded.")));
		EXPECT_EQ(Stored(target, "Pad1", "Type"), "Guitar");
		EXPECT_EQ(Stored(target, "USB2", "Type"), "None");
		EXPECT_EQ(Stored(target, "Hotkeys", "Screenshot"),
			gameMode ? std::optional<std::string>("Keyboard/F12") : std::optional<std::string>("Keyboard/F8"));
		EXPECT_TRUE(gameMode ? FullscreenUI::State().gameSettingsChanged : FullscreenUI::State().settingsChanged);
	}
	DropGame();
	h.Frame(body);
	ASSERT_TRUE(h.Click(load, body));
	h.Frame(body);
	// Removed while the dialog still lists it, so the failure arises at loading and not when the
	// list is built.
	std::filesystem::remove(m_profiles / "Racing.ini");
	ASSERT_TRUE(h.Click("Racing", body));
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF071"), std::string("Failed to load 'Racing'.")));

	// Reset asks first; its answer writes the three default sets and marks the target changed.
	for (const bool yes : {false, true})
	{
		Store(base, "Pad1", "Type", "Popn");
		Store(base, "USB1", "Type", "TestDevice");
		// The defaults include this hotkey, so with the key erased its return shows that the
		// hotkeys were reset along with pads and USB ports.
		Erase(base, "Hotkeys", "Screenshot");
		ClearFlags();
		ASSERT_TRUE(h.Click("\U0001F525 Reset Settings", body));
		h.Frame(body);
		// The dialog's title carries a hidden identifier after the shown text, which is cut off
		// for the comparison.
		EXPECT_EQ(Shown(ImGuiFullscreen::MessageDialogForTest().title), "\U0001F525 Reset Controller Settings");
		ASSERT_TRUE(h.Click(yes ? "\uF00C Yes" : "\uF00D No", body));
		h.Frame(body);
		EXPECT_EQ(Stored(base, "Pad1", "Type"), yes ? "DualShock2" : "Popn");
		EXPECT_EQ(Stored(base, "USB1", "Type"), yes ? "None" : "TestDevice");
		EXPECT_EQ(Stored(base, "Hotkeys", "Screenshot").has_value(), yes);
		EXPECT_EQ(FullscreenUI::State().settingsChanged, yes);
	}
	EXPECT_EQ(Toast(body), std::make_pair(std::string("\uF058"), std::string("Controller settings reset to default.")));
}
