// Input bindings in the settings window: the binding row, the capture's reading of events (chords,
// axes, resting triggers), captures driven through the input manager from another thread, the
// timeout, replacement, per-game targets, and starts and timeouts racing a full-rate source.

#include "FullscreenSettingsFixture.h"

#include "common/SmallString.h"
#include "core/ImGui/FullscreenUI/FullscreenUIBindingCapture.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

using namespace kvex::test;
using FullscreenUI::BindingCapture;
using ImGuiFullscreen::WidgetKind;
using Type = InputBindingInfo::Type;

namespace
{
	constexpr const char* kPadSection = "Pad1";

	InputBindingKey AxisKey(std::uint32_t axis)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::XInput);
		key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Axis);
		key.data = axis;
		return key;
	}

	InputBindingKey ButtonKey(std::uint32_t button)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::XInput);
		key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Button);
		key.data = button;
		return key;
	}

	InputBindingKey Pointer(const char* button)
	{
		const std::optional<InputBindingKey> key = InputManager::ParsePointerKey("Pointer-0", button);
		EXPECT_TRUE(key.has_value()) << button;
		return key.value_or(InputBindingKey{});
	}

	// Events from a thread of their own, as a polled source sends them; returns once all are in.
	void SendFromSource(const std::vector<std::pair<InputBindingKey, float>>& events)
	{
		std::thread source([&] {
			for (const auto& [key, value] : events)
				InputManager::InvokeEvents(key, value);
		});
		source.join();
	}

	// Fails the test instead of letting it hang when a lock order deadlocks.
	class Watchdog
	{
	public:
		explicit Watchdog(std::chrono::seconds limit)
			: m_thread([this, limit] {
				  std::unique_lock lock(m_mutex);
				  if (!m_done.wait_for(lock, limit, [this] { return m_finished; }))
				  {
					  std::fprintf(stderr, "watchdog: the test did not finish in time (deadlock?)\n");
					  std::abort();
				  }
			  })
		{
		}
		~Watchdog()
		{
			{
				std::lock_guard lock(m_mutex);
				m_finished = true;
			}
			m_done.notify_all();
			m_thread.join();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_done;
		bool m_finished = false;
		std::thread m_thread;
	};
} // namespace

class FullscreenBindingsTest : public FullscreenSettingsTest
{
protected:
	~FullscreenBindingsTest() override
	{
		FullscreenUI::SetSettingsPageHookForTest(nullptr);
		InputManager::RemoveBindingHook();
	}

	// The settings window showing a page that draws the rows (through the page hook).
	std::function<void()> Window(std::function<void()> rows)
	{
		// Tall enough for the rows to show below the first page's own.
		h.SetDisplaySize(1280, 3200);
		FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
		FullscreenUI::SetSettingsPage(1);
		FullscreenUI::SetSettingsPageHookForTest([rows = std::move(rows)](std::uint32_t) {
			ImGuiFullscreen::BeginButtonList(0);
			rows();
			ImGuiFullscreen::EndButtonList();
		});
		return [] {
			FullscreenUI::DrawSettingsWindow();
			if (FullscreenUI::BindingCaptureKind() != 0)
				FullscreenUI::DrawInputBindingWindow();
		};
	}
};

TEST_F(FullscreenBindingsTest, CaptureReadsChordsAxesAndRestingTriggers)
{
	using Modifier = InputModifier;
	struct Expected
	{
		InputBindingKey key;
		Modifier modifier;
		bool invert;
	};
	struct Case
	{
		const char* name;
		std::vector<std::pair<InputBindingKey, float>> events;
		// The event index that completes the capture; -1: none does.
		int completesAt;
		std::vector<Expected> keys;
	};
	const InputBindingKey a = ButtonKey(1), b = ButtonKey(2), c = ButtonKey(3);
	const InputBindingKey x = AxisKey(0), trigger = AxisKey(4);
	const Case cases[] = {
		{"chord in first-pressed order", {{b, 1.0f}, {a, 1.0f}, {c, 1.0f}, {a, 0.0f}}, 3,
			{{b, Modifier::None, false}, {a, Modifier::None, false}, {c, Modifier::None, false}}},
		{"axis to -0.7 and back", {{x, 0.0f}, {x, -0.3f}, {x, -0.7f}, {x, -0.2f}}, 3, {{x, Modifier::Negate, false}}},
		{"axis to +0.7 and back", {{x, 0.1f}, {x, 0.7f}, {x, 0.0f}}, 2, {{x, Modifier::None, false}}},
		{"resting trigger pulled to 0.2", {{trigger, 1.0f}, {trigger, 0.6f}, {trigger, 0.2f}, {trigger, 0.6f}, {trigger, 0.8f}},
			4, {{trigger, Modifier::None, true}}},
		{"resting trigger swept to -1", {{trigger, 1.0f}, {trigger, 0.2f}, {trigger, -1.0f}, {trigger, 0.5f}, {trigger, 0.9f}},
			4, {{trigger, Modifier::FullAxis, true}}},
		{"axis first seen at 0.8 rests there", {{x, 0.8f}, {x, 0.9f}, {x, 0.4f}, {x, 0.7f}}, 3, {{x, Modifier::None, true}}},
		{"moves below 0.5 are ignored", {{x, 0.3f}, {x, -0.4f}, {x, 0.49f}, {x, 0.0f}}, -1, {}},
		{"a press at exactly 0.5 counts", {{a, 0.5f}, {a, 0.49f}}, 1, {{a, Modifier::None, false}}},
	};
	for (const Case& test : cases)
	{
		BindingCapture capture;
		int completed = -1;
		for (std::size_t i = 0; i < test.events.size() && completed < 0; i++)
		{
			if (capture.Feed(test.events[i].first, test.events[i].second))
				completed = static_cast<int>(i);
		}
		EXPECT_EQ(completed, test.completesAt) << test.name;
		ASSERT_EQ(capture.Pressed().size(), test.keys.size()) << test.name;
		for (std::size_t i = 0; i < test.keys.size(); i++)
		{
			const InputBindingKey key = capture.Pressed()[i];
			EXPECT_TRUE(BindingCapture::SameInput(key, test.keys[i].key)) << test.name << " " << i;
			EXPECT_EQ(key.modifier, static_cast<std::uint32_t>(test.keys[i].modifier)) << test.name << " " << i;
			EXPECT_EQ(key.invert != 0, test.keys[i].invert) << test.name << " " << i;
		}
	}
}

TEST_F(FullscreenBindingsTest, BindingRowHeightsTitlesClearingAndHints)
{
	SettingsInterface* base = Base();
	Store(base, kPadSection, "One", "Pointer-0/LeftButton");
	Store(base, kPadSection, "Chord2", "Pointer-0/LeftButton & Pointer-0/RightButton");
	Store(base, kPadSection, "Chord3", "Pointer-0/LeftButton & Pointer-0/RightButton & Pointer-0/MiddleButton");
	const auto body = List([base] {
		FullscreenUI::DrawBindingButton(base, 1, kPadSection, "None", "Nothing");
		FullscreenUI::DrawBindingButton(base, 1, kPadSection, "One", "Cross");
		FullscreenUI::DrawBindingButton(base, 1, kPadSection, "Chord2", "Circle");
		FullscreenUI::DrawBindingButton(base, 1, kPadSection, "Chord3", "Square");
	});
	h.Frame(body);
	// One line: at least 26 units; three parts or more: two lines, at least 50 (plus the padding).
	const float padding = 2.0f * ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::MenuItemPaddingY);
	const char* oneLine[] = {"Pad1/None", "Pad1/One", "Pad1/Chord2"};
	for (const char* id : oneLine)
	{
		const WidgetRecord* row = h.Find(WidgetKind::RowFrame, id);
		ASSERT_NE(row, nullptr) << id;
		EXPECT_FLOAT_EQ(row->rect.GetHeight(), padding + ImGuiFullscreen::LayoutScaled(26.0f)) << id;
	}
	EXPECT_FLOAT_EQ(h.Find(WidgetKind::RowFrame, "Pad1/Chord3")->rect.GetHeight(),
		padding + ImGuiFullscreen::LayoutScaled(50.0f));

	// The value shown: "-" for nothing bound; the one-line form with the inputs' glyphs, the
	// two-line form with their names.
	const WidgetRecord* nothing = h.Find(WidgetKind::RowFrame, "\uF192 Nothing");
	ASSERT_NE(nothing, nullptr);
	EXPECT_EQ(nothing->value, "-");
	const WidgetRecord* cross = h.Find(WidgetKind::RowFrame, "\uF192 Cross");
	ASSERT_NE(cross, nullptr);
	EXPECT_NE(cross->value, "-");
	EXPECT_EQ(cross->value.find("Pointer-0"), std::string::npos) << cross->value;
	const WidgetRecord* square = h.Find(WidgetKind::RowFrame, "\uF192 Square");
	ASSERT_NE(square, nullptr);
	SmallString<256> names("Pointer-0/LeftButton & Pointer-0/RightButton & Pointer-0/MiddleButton");
	InputManager::FormatBindingForDisplay(names, false);
	EXPECT_EQ(square->value, std::string(names.as_view()));
	EXPECT_EQ(square->value.find("&"), std::string::npos) << square->value;
	// A key holding an empty text is unbound too.
	Store(base, kPadSection, "None", "");
	h.Frame(body);
	EXPECT_EQ(h.Find(WidgetKind::RowFrame, "\uF192 Nothing")->value, "-");

	struct TitleCase
	{
		std::uint8_t kind;
		const char* icon;
		bool showKind;
		const char* title;
	};
	const TitleCase titles[] = {{1, nullptr, false, "Name"}, {1, nullptr, true, "\uF192 Name"}, {2, nullptr, true, "\uF140 Name"},
		{3, nullptr, true, "\uF140 Name"}, {4, nullptr, true, "\u221A Name"}, {8, nullptr, true, "\u235C Name"},
		{5, nullptr, true, "Name"}, {6, nullptr, true, "Name"}, {7, nullptr, true, "Name"}, {0, nullptr, true, "Name"},
		{1, "\uE000", true, "\uE000 Name"}, {1, "\uE000", false, "Name"}};
	for (const TitleCase& t : titles)
		EXPECT_EQ(FullscreenUI::BindingRowTitle(t.kind, "Name", t.icon, t.showKind), t.title) << int{t.kind};

	// A hovered row queues "Clear Binding" with the mouse glyph; a right click deletes the key.
	std::string footer;
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	const WidgetRecord* one = h.Find(WidgetKind::RowFrame, "Pad1/One");
	h.MouseMove(one->rect.GetCenter().x, one->rect.GetCenter().y);
	h.Frame(body);
	h.Frame(body);
	EXPECT_NE(footer.find("\u27F6"), std::string::npos) << footer;
	EXPECT_NE(footer.find("Clear Binding"), std::string::npos) << footer;
	h.MouseButton(1, true);
	h.Frame(body);
	h.MouseButton(1, false);
	h.Frame(body);
	EXPECT_FALSE(Stored(base, kPadSection, "One").has_value());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);

	// The gamepad's west face button deletes the hovered row's key too, in the game file per game.
	INISettingsInterface* game = OpenGame();
	Store(game, kPadSection, "Chord2", "Pointer-0/LeftButton & Pointer-0/RightButton");
	const auto gameBody = List([game] { FullscreenUI::DrawBindingButton(game, 1, kPadSection, "Chord2", "Circle"); });
	h.Frame(gameBody);
	const WidgetRecord* chord = h.Find(WidgetKind::RowFrame, "Pad1/Chord2");
	h.MouseMove(chord->rect.GetCenter().x, chord->rect.GetCenter().y);
	h.Frame(gameBody);
	h.Gamepad(ImGuiCompat::GamepadKey::FaceLeft, true);
	h.Frame(gameBody);
	h.Gamepad(ImGuiCompat::GamepadKey::FaceLeft, false);
	h.Frame(gameBody);
	EXPECT_FALSE(Stored(game, kPadSection, "Chord2").has_value());
	EXPECT_TRUE(Stored(base, kPadSection, "Chord2").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);

	// Under gamepad navigation the hint shows the west face button's glyph, the north one's with
	// the Nintendo layout (whose buttons sit the other way round).
	Erase(base, kPadSection, "One");
	const auto padBody = List([base] { FullscreenUI::DrawBindingButton(base, 1, kPadSection, "One", "Cross"); });
	h.MouseMove(-100.0f, -100.0f);
	h.Frame(padBody);
	const ImGuiID row = h.Find(WidgetKind::RowFrame, "Pad1/One")->id;
	// The focus of the list drawn before is gone with its rows: navigation starts from the top.
	GImGui->NavId = 0;
	for (int i = 0; i < 4 && FullscreenHarness::NavigationFocus() != row; i++)
	{
		h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, true);
		h.Frame(padBody);
		h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, false);
		h.Frame(padBody);
	}
	ASSERT_EQ(FullscreenHarness::NavigationFocus(), row);
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	for (const std::uint8_t style : {std::uint8_t{0}, std::uint8_t{1}})
	{
		ImGuiManager::SetButtonGlyphStyle(style);
		h.Frame(padBody);
		const char* glyph = ImGuiFullscreen::ButtonGlyphsForLayout()[style != 0 ? 3 : 2];
		EXPECT_NE(footer.find(std::string(glyph) + " Clear Binding"), std::string::npos) << footer;
		EXPECT_EQ(footer.find("\u27F6"), std::string::npos) << footer;
	}
	ImGuiManager::SetButtonGlyphStyle(0);
	h.SetFooterProbe(nullptr);
}

TEST_F(FullscreenBindingsTest, CaptureFromAnotherThreadWritesTheChordAndEnds)
{
	SettingsInterface* base = Base();
	const auto body = Window([base] { FullscreenUI::DrawBindingButton(base, 1, kPadSection, "Cross", "Cross"); });
	h.Frame(body);
	ASSERT_TRUE(h.Click("Pad1/Cross", body));
	ASSERT_EQ(FullscreenUI::BindingCaptureKind(), 1);
	h.Frame(body);
	EXPECT_NE(Popup("\uF11B Set Input Binding"), nullptr);

	const InputBindingKey left = Pointer("LeftButton"), right = Pointer("RightButton");
	SendFromSource({{left, 1.0f}, {right, 1.0f}, {right, 0.0f}});
	EXPECT_EQ(Stored(base, kPadSection, "Cross"), "Pointer-0/LeftButton & Pointer-0/RightButton");
	// The hook removed itself on the commit (result 2): the next event is not taken.
	std::promise<bool> taken;
	std::thread([&] { taken.set_value(InputManager::InvokeEvents(ButtonKey(9), 1.0f)); }).join();
	EXPECT_FALSE(taken.get_future().get());
	// The frame ends the capture and marks the change.
	h.Frame(body);
	EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 0);
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	h.Frame(body);
	EXPECT_EQ(Popup("\uF11B Set Input Binding"), nullptr);
}

TEST_F(FullscreenBindingsTest, TimeoutReplacementAndTheGameFile)
{
	SettingsInterface* base = Base();
	Store(base, kPadSection, "Circle", "Pointer-0/MiddleButton");
	// A capture that sees nothing for 5 s ends and changes nothing.
	FullscreenUI::BeginInputBinding(base, 1, kPadSection, "Circle", "Circle");
	const auto window = [] {
		if (FullscreenUI::BindingCaptureKind() != 0)
			FullscreenUI::DrawInputBindingWindow();
	};
	h.Frame(window, 4.9);
	EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 1);
	h.Frame(window, 0.2);
	h.Frame(window);
	EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 0);
	EXPECT_EQ(Stored(base, kPadSection, "Circle"), "Pointer-0/MiddleButton");
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	std::promise<bool> taken;
	std::thread([&] { taken.set_value(InputManager::InvokeEvents(ButtonKey(9), 1.0f)); }).join();
	EXPECT_FALSE(taken.get_future().get()) << "the hook is gone after the timeout";

	// A second start replaces the first: only the second key is written.
	FullscreenUI::BeginInputBinding(base, 1, kPadSection, "First", "First");
	FullscreenUI::BeginInputBinding(base, 1, kPadSection, "Second", "Second");
	SendFromSource({{Pointer("LeftButton"), 1.0f}, {Pointer("LeftButton"), 0.0f}});
	h.Frame(window);
	EXPECT_FALSE(Stored(base, kPadSection, "First").has_value());
	EXPECT_EQ(Stored(base, kPadSection, "Second"), "Pointer-0/LeftButton");

	// Begun on the game file, the capture writes there and sets the per-game flag.
	ClearFlags();
	INISettingsInterface* game = OpenGame();
	FullscreenUI::BeginInputBinding(game, 1, kPadSection, "Square", "Square");
	SendFromSource({{Pointer("RightButton"), 1.0f}, {Pointer("RightButton"), 0.0f}});
	h.Frame(window);
	EXPECT_EQ(Stored(game, kPadSection, "Square"), "Pointer-0/RightButton");
	EXPECT_FALSE(Stored(base, kPadSection, "Square").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
}

TEST_F(FullscreenBindingsTest, StartsAndTimeoutsRaceAFullRateSource)
{
	Watchdog watchdog(std::chrono::seconds(60));
	SettingsInterface* base = Base();
	const auto body = Window([base] { FullscreenUI::DrawBindingButton(base, 1, kPadSection, "Cross", "Cross"); });
	h.Frame(body);
	std::atomic<bool> stop = false;
	std::atomic<std::uint64_t> sent = 0;
	// Small axis moves never complete a capture, so every capture ends by a restart or a timeout.
	std::thread source([&] {
		const InputBindingKey axis = AxisKey(1);
		for (std::uint64_t i = 0; !stop.load(); i++)
		{
			InputManager::InvokeEvents(axis, (i % 2) ? 0.2f : -0.2f);
			sent++;
		}
	});
	constexpr int kRounds = 12;
	for (int round = 0; round < kRounds; round++)
	{
		// Each round overlaps with events in flight (the watchdog bounds the wait).
		const std::uint64_t before = sent.load();
		while (sent.load() < before + 50)
			std::this_thread::yield();
		// Pressed inside the page, under the settings lock; started by the window after it.
		ASSERT_TRUE(h.Click("Pad1/Cross", body));
		EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 1);
		// A second start replaces the running capture while events stream in.
		FullscreenUI::BeginInputBinding(base, 1, kPadSection, "Cross", "Cross");
		h.Frame(body, 5.5);
		h.Frame(body);
		EXPECT_EQ(FullscreenUI::BindingCaptureKind(), 0);
	}
	stop = true;
	source.join();
	EXPECT_GT(sent.load(), 0u);
	EXPECT_FALSE(Stored(base, kPadSection, "Cross").has_value());
}
