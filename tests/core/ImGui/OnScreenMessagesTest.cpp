/*
 * Checks on-screen messages in two stages: the queue that threads add to, and the boxes drawn from
 * it. The first tests take the queue's content directly and look at order, stamps, log lines and
 * the size limit. The later ones run a test clock, draw frames and read the recorded fill, outline
 * and text of each box back as text, alpha and top. Queue, shown messages and display size outlive
 * a single scenario, so tests empty or restore them around their work.
 */
#include "ImGuiTestFixture.h"

#include "LogCapture.h"

#include "common/Timer.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace kvex::test;

namespace
{
	// The pending queue is shared by the whole process. It is emptied before and after each test,
	// because a leftover message would shift the indexes and counts compared here.
	class OnScreenMessages : public testing::Test
	{
	protected:
		void SetUp() override { ImGuiManager::TakePendingOSDMessages(); }
		void TearDown() override { ImGuiManager::TakePendingOSDMessages(); }
	};
} // namespace

TEST_F(OnScreenMessages, QueuedInOrderAndLogged)
{
	kvex::test::LogCapture log;
	// Taken on both sides of the calls, so that the stamps can be checked against a range without
	// knowing the exact tick.
	const std::uint64_t before = Stopwatch::NowTicks();
	Host::QueueKeyedOSDMessage("Key1", "first", 2.5f);
	Host::QueueKeyedOSDMessage("", "unkeyed", 1.0f);
	Host::QueueIconOSDMessage("Key2", "\xef\x87\xbc", "with icon", 10.0f);
	// The request is queued like a message and takes index 3; it does not pull the waiting "first"
	// out of the queue.
	Host::DropKeyedOnScreenMessage("Key1");
	Host::PostOnScreenMessage("posted", 15.0f);
	const std::uint64_t after = Stopwatch::NowTicks();

	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	// Four messages and one removal request. The table below skips index 3, which is checked on
	// its own.
	ASSERT_EQ(pending.size(), 5u);

	struct Expected
	{
		std::size_t index;
		const char* key;
		const char* text;
		float duration;
	};
	const Expected expected[] = {
		{0, "Key1", "first", 2.5f},
		{1, "", "unkeyed", 1.0f},
		{2, "Key2", "\xef\x87\xbc  with icon", 10.0f},
		{4, "", "posted", 15.0f},
	};
	for (const Expected& e : expected)
	{
		const OSDMessage& message = pending[e.index];
		EXPECT_EQ(message.key, e.key) << e.index;
		EXPECT_EQ(message.text, e.text) << e.index;
		EXPECT_EQ(message.duration, e.duration) << e.index;
		// A shown message starts now and has not been placed yet.
		EXPECT_GE(message.start_time, before) << e.index;
		EXPECT_LE(message.start_time, after) << e.index;
		EXPECT_EQ(message.move_time, message.start_time) << e.index;
		EXPECT_EQ(message.target_y, -1.0f) << e.index;
		EXPECT_EQ(message.last_y, -1.0f) << e.index;
	}
	// A removal request: the key with everything else zero.
	EXPECT_EQ(pending[3].key, "Key1");
	// Start time and duration of 0 tell a request from a message to show, as an empty text alone
	// would be less clear.
	EXPECT_EQ(pending[3].text, "");
	EXPECT_EQ(pending[3].start_time, 0u);
	EXPECT_EQ(pending[3].move_time, 0u);
	EXPECT_EQ(pending[3].duration, 0.0f);
	EXPECT_EQ(pending[3].target_y, 0.0f);
	EXPECT_EQ(pending[3].last_y, 0.0f);

	// The icon is not logged; removals are not logged.
	EXPECT_EQ(log.lines(),
		(std::vector<std::string>{"OSD [Key1]: first", "OSD: unkeyed", "OSD [Key2]: with icon", "OSD: posted"}));

	// Taking the messages empties the queue, so a second call finds nothing.
	EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
}

TEST_F(OnScreenMessages, QueuedFromManyThreads)
{
	// Below the queue's bound, so that nothing is dropped.
	constexpr int kThreads = 8;
	// 8 * 60 = 480 messages, under the limit of 512.
	constexpr int kPerThread = 60;
	static_assert(kThreads * kPerThread <= ImGuiManager::MaxOSDMessages);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		// The thread number is captured by value, since the loop changes t while the thread runs.
		threads.emplace_back([t] {
			for (int i = 0; i < kPerThread; i++)
				Host::QueueKeyedOSDMessage(std::to_string(t), std::to_string(i), 1.0f);
		});
	}
	// Joined before the queue is taken, or late messages would be missing from the count.
	for (std::thread& thread : threads)
		thread.join();

	// Each thread's messages arrive whole and in its own order.
	std::vector<int> next(kThreads, 0);
	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(pending.size(), static_cast<std::size_t>(kThreads * kPerThread));
	for (const OSDMessage& message : pending)
	{
		// The key carries the thread number and the text that thread's own counter. Threads may
		// interleave freely, but for one key the texts must read 0, 1, 2 and so on.
		const int t = std::stoi(message.key);
		EXPECT_EQ(message.text, std::to_string(next[t]));
		next[t]++;
	}
}

TEST_F(OnScreenMessages, TheQueueKeepsTheNewest512WhileNothingDrainsIt)
{
	for (int i = 0; i < 600; i++)
		Host::QueueKeyedOSDMessage("", std::to_string(i), 1.0f);
	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(pending.size(), ImGuiManager::MaxOSDMessages);
	// 600 messages less the 512 kept drops the oldest 88, numbers 0 to 87.
	EXPECT_EQ(pending.front().text, "88");
	EXPECT_EQ(pending.back().text, "599");
}

namespace
{
	// What one drawn message box shows.
	struct Box
	{
		std::string text;
		std::uint32_t alpha;
		// In whole pixels, as fractions are cut off: 15.32 pixels up from 46 is 30.68 and is
		// expected as 30. That is why operator== may compare exactly.
		float top;

		friend bool operator==(const Box&, const Box&) = default;
		friend std::ostream& operator<<(std::ostream& out, const Box& box)
		{
			return out << "{\"" << box.text << "\", alpha " << box.alpha << ", top " << box.top << "}";
		}
	};

	struct Queued
	{
		// Empty for a message that no later one can replace or remove by key.
		std::string key;
		std::string text;
		float duration; // below 0: a removal request for the key
	};

	struct Frame
	{
		double at; // seconds from the start of the scenario
		std::vector<Queued> queue; // queued just before the frame
		std::vector<Box> shown; // oldest first
		// Left out, the position of the frame before stays in force.
		std::optional<std::uint8_t> position = std::nullopt; // "OsdMessagesPos" from this frame on
	};

	struct Scenario
	{
		const char* name;
		std::uint8_t position;
		std::vector<Frame> frames;
		std::int32_t displayHeight = 720;
	};

	Queued Show(std::string text, float duration, std::string key = {})
	{
		return {std::move(key), std::move(text), duration};
	}

	Queued Drop(std::string key)
	{
		// The negative duration is the mark that makes the scenario loop send a removal instead of
		// a message.
		return {std::move(key), {}, -1.0f};
	}

	// The boxes of messages numbered first, first + 1, ... at the top left.
	std::vector<Box> Stack(int first, int count, std::uint32_t alpha)
	{
		std::vector<Box> boxes;
		// On the usual display of 720, box 19 starts at 10 + 36 * 19 = 694 and is still drawn in
		// part, while box 20 would start at 730. This is why 30 messages show 20 boxes.
		for (int i = 0; i < count; i++)
			boxes.push_back({std::to_string(first + i), alpha, 10.0f + 36.0f * static_cast<float>(i)});
		return boxes;
	}

	std::vector<Queued> Numbered(int count, float duration)
	{
		std::vector<Queued> queue;
		for (int i = 0; i < count; i++)
			queue.push_back(Show(std::to_string(i), duration));
		return queue;
	}

	// At scale 1: margin 10, padding 8, font 12 (one line 15 high), so a box is 31 high and boxes
	// are 36 apart. Slides move by 1 - 2^(-16 t) of the way: after 0.05 s, 15.32 of 36 pixels.
	std::vector<Scenario> Scenarios()
	{
		// Alpha is a fraction of 255, cut to a whole number. Fading in takes 0.1 s, so 0.05 s
		// gives 127. Fading out covers the last 0.4 s: with 0.1 s left it is a quarter, 63. A
		// repeated key counts as begun 0.1 s earlier, which skips the fade in: "v2" comes at 0.9
		// with 1 s, ends at 1.8, and at 1.5 has 0.3 of 0.4 s left, 191. At the bottom the first
		// box's top is 720 - 10 - 31 = 679.
		return {
			{"drain order, stacking down from the top left", 1,
				{
					{0.0, {Show("A", 5), Show("B", 5), Show("C", 5)}, {{"A", 0, 10}, {"B", 0, 46}, {"C", 0, 82}}},
					{0.5, {}, {{"A", 255, 10}, {"B", 255, 46}, {"C", 255, 82}}},
				}},
			{"fade in over 0.1 s, top centre", 2,
				{
					{0.0, {Show("X", 5)}, {{"X", 0, 10}}},
					{0.05, {}, {{"X", 127, 10}}},
					{0.1, {}, {{"X", 255, 10}}},
				}},
			{"a 0.3 s message fades out from 0.1 s on, starting at 127", 1,
				{
					{0.0, {Show("short", 0.3f)}, {{"short", 0, 10}}},
					{0.05, {}, {{"short", 127, 10}}},
					{0.1, {}, {{"short", 127, 10}}},
					{0.2, {}, {{"short", 63, 10}}},
					{0.3, {}, {}},
				}},
			{"a keyed message repeated keeps its place, does not fade in again, and restarts its time", 1,
				{
					{0.0, {Show("v0", 1, "K"), Show("other", 1.05f)}, {{"v0", 0, 10}, {"other", 0, 46}}},
					{0.2, {Show("v1", 1, "K")}, {{"v1", 255, 10}, {"other", 255, 46}}},
					{0.9, {Show("v2", 1, "K")}, {{"v2", 255, 10}, {"other", 95, 46}}},
					{1.5, {}, {{"v2", 191, 10}}},
					{1.8, {}, {}},
				}},
			{"removing a shown message lets the next one slide up", 1,
				{
					{0.5, {Show("A", 5, "A"), Show("B", 5)}, {{"A", 0, 10}, {"B", 0, 46}}},
					{0.6, {Drop("A")}, {{"B", 255, 46}}},
					{0.65, {}, {{"B", 255, 30}}},
					{1.1, {}, {{"B", 255, 10}}},
				}},
			{"removing a key that is not shown draws nothing", 1,
				{
					{0.0, {Drop("nobody")}, {}},
					{0.1, {}, {}},
				}},
			{"position None: new messages are never shown, shown ones stay at the left edge until they expire", 3,
				{
					{0.0, {Show("A", 1)}, {{"A", 0, 10}}},
					{0.5, {Show("B", 5)}, {{"A", 255, 10}}, 0},
					{1.0, {}, {}},
					{1.1, {}, {}, 3},
				}},
			{"three at the bottom right stack upwards; the two left slide down within 0.5 s", 9,
				{
					{0.0, {Show("A", 1), Show("B", 5), Show("C", 5)}, {{"A", 0, 679}, {"B", 0, 643}, {"C", 0, 607}}},
					{0.5, {}, {{"A", 255, 679}, {"B", 255, 643}, {"C", 255, 607}}},
					{1.0, {}, {{"B", 255, 643}, {"C", 255, 607}}},
					{1.05, {}, {{"B", 255, 658}, {"C", 255, 622}}},
					{1.5, {}, {{"B", 255, 679}, {"C", 255, 643}}},
				}},
			{"600 messages in one frame leave the newest 512", 1,
				{
					{0.0, Numbered(600, 5), Stack(88, 512, 0)},
					{0.5, {}, Stack(88, 512, 255)},
				},
				20000},
			{"boxes past the display are not drawn but run on and expire", 1,
				{
					{0.0, Numbered(30, 5), Stack(0, 20, 0)},
					{1.0, {}, Stack(0, 20, 255)},
					{6.0, {}, {}},
				}},
		};
	}

	class OnScreenDisplay : public ImGuiTest
	{
	protected:
		void SetUp() override
		{
			// Messages left by other tests must not turn up in the first frame.
			ImGuiManager::TakePendingOSDMessages();
			ASSERT_TRUE(ImGuiManager::Initialize());
		}

		void SetPosition(std::uint8_t position)
		{
			// The edit alone is not enough; ApplyOptions() has to follow each change.
			EditOptions().OsdMessagesPos = position;
			ApplyOptions();
		}

		void SetDisplayHeight(std::int32_t height)
		{
			// The window is resized first, since OnDisplayResized() is what tells the overlay
			// about the new size.
			device.ResizeWindow(DisplayWidth, height, 1.0f);
			ImGuiManager::OnDisplayResized();
			Present();
		}

		// Lets every shown message expire.
		void ExpireAll()
		{
			// Waiting messages are thrown away; shown ones can only go by running out, so the
			// clock jumps far past the longest duration used here and a frame is drawn to let them
			// go.
			ImGuiManager::TakePendingOSDMessages();
			clock.Advance(1000.0);
			ImGuiManager::DrawOnScreenDisplay();
			Present();
		}

		// Draws one frame and reads the boxes back, checking what every box has in common.
		std::vector<Box> DrawFrame(std::uint8_t position)
		{
			// Without this the records of earlier frames would be read as boxes of this one.
			recorder.Clear();
			ImGuiManager::DrawOnScreenDisplay();
			const std::vector<OverlayDrawing::Record>& records = recorder.Records();
			Present();

			using Kind = OverlayDrawing::Record::Kind;
			std::vector<Box> boxes;
			// A box is three records in a fixed order: fill, outline, text. The check does not
			// stop the test, so the loop's bound keeps an incomplete last group from being read
			// past the end.
			EXPECT_EQ(records.size() % 3, 0u);
			for (std::size_t i = 0; i + 2 < records.size(); i += 3)
			{
				const OverlayDrawing::Record& fill = records[i];
				const OverlayDrawing::Record& outline = records[i + 1];
				const OverlayDrawing::Record& text = records[i + 2];
				EXPECT_EQ(fill.kind, Kind::FilledBox);
				EXPECT_EQ(outline.kind, Kind::OutlineBox);
				EXPECT_EQ(text.kind, Kind::Text);
				// Alpha is the top byte of the colour. Fill, outline and text must share it, so
				// that a box fades as one.
				const std::uint32_t alpha = fill.colour >> 24;
				EXPECT_EQ(fill.colour, alpha << 24 | 0x212121u);
				EXPECT_EQ(outline.colour, alpha << 24 | 0x484848u);
				EXPECT_EQ(text.colour, alpha << 24 | 0xffffffu);
				EXPECT_EQ(fill.rounding, 5.0f);
				EXPECT_EQ(outline.rounding, 5.0f);
				EXPECT_EQ(outline.thickness, 1.0f);
				EXPECT_EQ(outline.position.x, fill.position.x);
				EXPECT_EQ(outline.max.y, fill.max.y);
				EXPECT_EQ(fill.list, ImGui::GetBackgroundDrawList());

				// The text sits padding inside the box, clipped to it, wrapped at W - 2 (p + m).
				EXPECT_EQ(text.font, ImGuiManager::StandardFont());
				EXPECT_EQ(text.size, 12.0f);
				// 1280 - 2 * 18 = 1244 pixels.
				EXPECT_EQ(text.wrapWidth, 1280.0f - 2.0f * (8.0f + 10.0f));
				EXPECT_EQ(text.position.x, fill.position.x + 8.0f);
				EXPECT_EQ(text.position.y, fill.position.y + 8.0f);
				EXPECT_TRUE(text.clipped);
				EXPECT_EQ(text.clip.x, fill.position.x + 8.0f);
				EXPECT_EQ(text.clip.y, fill.position.y + 8.0f);
				EXPECT_EQ(text.clip.z, fill.max.x - 8.0f);
				EXPECT_EQ(text.clip.w, fill.max.y - 8.0f);
				const ImVec2 textSize = OverlayDrawing::MeasureText(text.font, 12.0f, text.text, text.wrapWidth);
				// The box is the measured text plus 8 pixels of padding on either side. The
				// tolerance allows for rounding when the sizes are added to a position.
				EXPECT_NEAR(fill.max.x - fill.position.x, textSize.x + 16.0f, 1e-3);
				EXPECT_NEAR(fill.max.y - fill.position.y, textSize.y + 16.0f, 1e-3);

				// The column of the anchor; None is the left edge.
				const int column = position == 0 || position > 9 ? -1 : (position - 1) % 3;
				if (column == -1)
					EXPECT_EQ(fill.position.x, 0.0f);
				else if (column == 0)
					EXPECT_EQ(fill.position.x, 10.0f);
				else if (column == 1)
					EXPECT_NEAR(fill.position.x + fill.max.x, 1280.0f, 1e-3);
				else
					EXPECT_NEAR(fill.max.x, 1270.0f, 1e-3);

				boxes.push_back({text.text, alpha, fill.position.y});
			}
			return boxes;
		}

		OverlayRecorder recorder;
	};
} // namespace

TEST_F(OnScreenDisplay, EdgeCases)
{
	for (const Scenario& scenario : Scenarios())
	{
		SCOPED_TRACE(scenario.name);
		// Every scenario begins with position 1, its own height and nothing shown; its own
		// position is set only after that.
		SetPosition(1);
		SetDisplayHeight(scenario.displayHeight);
		ExpireAll();
		std::uint8_t position = scenario.position;
		SetPosition(position);
		// Read after ExpireAll(), which moves the clock by 1000 s; frame times count from here.
		const std::uint64_t start = clock.Now();
		for (const Frame& frame : scenario.frames)
		{
			SCOPED_TRACE(testing::Message() << "at " << frame.at << " s");
			// Set before anything is queued, so that a message is stamped with its frame's time
			// and starts at alpha 0.
			clock.Set(start + Stopwatch::SecondsToTicks(frame.at));
			if (frame.position)
			{
				// Changed before the queue is filled, so a message queued in the same frame
				// already meets the new position.
				position = *frame.position;
				SetPosition(position);
			}
			for (const Queued& queued : frame.queue)
			{
				if (queued.duration < 0.0f)
					Host::DropKeyedOnScreenMessage(queued.key);
				else
					Host::QueueKeyedOSDMessage(queued.key, queued.text, queued.duration);
			}
			EXPECT_EQ(DrawFrame(position), frame.shown);
		}
	}
	// Later tests rely on the usual height.
	SetDisplayHeight(DisplayHeight);
}

// The underscore of a file name, a stroke one pixel thick in the 15-pixel font, is drawn at 12:
// every glyph of the message covers a pixel centre, or the rasterizer would leave it out.
TEST_F(OnScreenDisplay, TheUnderscoreOfAFileNameIsDrawn)
{
	ExpireAll();
	SetPosition(1);
	Host::PostOnScreenMessage("Saved screenshot to 'frame_00000.png'.", 5.0f);
	// Past the fade in and well before the 5 s are over. At alpha 0 ImGui would add no vertices
	// for the text.
	clock.Advance(1.0);
	ImDrawList* const list = ImGui::GetBackgroundDrawList();
	ImGuiManager::DrawOnScreenDisplay();
	// The box's fill and outline come first; the text's quads follow, four vertices a glyph.
	const int glyphs = static_cast<int>(std::string_view("Savedscreenshotto'frame_00000.png'.").size());
	// Blanks get no quad, so they are left out of the counted string: 35 glyphs make up the last
	// 140 vertices.
	const int first = list->VtxBuffer.Size - 4 * glyphs;
	ASSERT_GT(first, 0);
	for (int i = first; i < list->VtxBuffer.Size; i += 4)
	{
		const ImVec2 topLeft = list->VtxBuffer[i].pos;
		const ImVec2 bottomRight = list->VtxBuffer[i + 2].pos;
		// The first pixel centre at or below the top edge. A top of 10.2 gives 10.5, one of 10.6
		// gives 11.5; a stroke from 10.6 to 11.4 would cover no centre.
		const float centreY = std::ceil(topLeft.y - 0.5f) + 0.5f;
		const float centreX = std::ceil(topLeft.x - 0.5f) + 0.5f;
		EXPECT_LT(centreY, bottomRight.y) << "glyph " << (i - first) / 4 << " at " << topLeft.y << "-" << bottomRight.y;
		EXPECT_LT(centreX, bottomRight.x) << "glyph " << (i - first) / 4 << " at " << topLeft.x << "-" << bottomRight.x;
	}
	Present();
}

TEST_F(OnScreenDisplay, NothingIsDrawnWithoutMessages)
{
	ExpireAll();
	// This local recorder hides the fixture's one of the same name.
	OverlayRecorder recorder;
	ImGuiManager::DrawOnScreenDisplay();
	EXPECT_TRUE(recorder.Records().empty());
	EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
}

TEST_F(OnScreenDisplay, AMessageQueuedAfterTheFrameReadTheClockIsStillShown)
{
	ExpireAll();
	// Another thread stamps its message a little after the frame's "now".
	clock.Advance(1.0);
	Host::QueueKeyedOSDMessage("", "late", 2.0f);
	// The message now starts 1 ms after the frame's time. Ticks are unsigned, so a plain
	// difference would wrap to a huge age and the message would count as expired.
	clock.Set(clock.Now() - Stopwatch::SecondsToTicks(0.001));
	OverlayRecorder recorder;
	ImGuiManager::DrawOnScreenDisplay();
	ASSERT_EQ(recorder.Texts().size(), 1u);
	EXPECT_EQ(recorder.Texts()[0].text, "late");
	EXPECT_EQ(recorder.Texts()[0].colour >> 24, 0u); // just starting to fade in
}

TEST_F(OnScreenDisplay, ManyThreadsQueueWhileTheGsThreadDraws)
{
	constexpr int kThreads = 8;
	constexpr int kRounds = 6;
	// Below the bound per round: a round's messages all wait or show at once at most.
	constexpr int kPerRound = 60;
	static_assert(kThreads * kPerRound <= ImGuiManager::MaxOSDMessages);
	// 480 boxes reach down to 10 + 36 * 479 + 31 = 17285. On a lower display some would not be
	// drawn and their texts would be missing.
	SetDisplayHeight(20000);
	ExpireAll();

	// A text drawn in several frames counts once.
	std::set<std::string> drawn;
	OverlayDrawing::SetRecorder([&drawn](const OverlayDrawing::Record& record) {
		if (record.kind == OverlayDrawing::Record::Kind::Text)
			drawn.insert(record.text);
	});

	std::atomic<int> finished{0};
	// The eight producers and the drawing thread meet here at the start of each round.
	std::barrier roundStart(kThreads + 1);
	std::vector<std::thread> producers;
	LogCapture log;
	for (int t = 0; t < kThreads; t++)
	{
		producers.emplace_back([&, t] {
			for (int round = 0; round < kRounds; round++)
			{
				roundStart.arrive_and_wait();
				for (int i = 0; i < kPerRound; i++)
					Host::QueueKeyedOSDMessage("", fmt::format("t{}-r{}-{}", t, round, i), 1.0f);
				finished.fetch_add(1);
			}
		});
	}
	for (int round = 0; round < kRounds; round++)
	{
		// The counter is not reset between rounds: the second round is over when it reaches 16. By
		// then the producers have queued everything and only wait at the barrier, so the clock can
		// be moved without touching a stamp.
		roundStart.arrive_and_wait();
		// Frames while the producers queue, then one that takes the rest.
		while (finished.load() < kThreads * (round + 1))
		{
			ImGuiManager::DrawOnScreenDisplay();
			Present();
		}
		ImGuiManager::DrawOnScreenDisplay();
		Present();
		// The round's messages expire before the next round.
		clock.Advance(2.0);
		// 2 s is past the messages' 1 s, and drawing again clears them before the producers are
		// let go.
		ImGuiManager::DrawOnScreenDisplay();
		Present();
	}
	for (std::thread& producer : producers)
		producer.join();
	// The callback refers to the local set and must be gone before the set is.
	OverlayDrawing::SetRecorder({});

	// A multiset, so that a message logged twice would show up as a count of 2.
	std::multiset<std::string> logged;
	for (const std::string& line : log.lines())
	{
		// Looking backwards from index 0 can only match at the start, so this is a prefix test.
		// Five characters, "OSD: ", are cut off and the "t" stays.
		if (line.rfind("OSD: t", 0) == 0)
			logged.insert(line.substr(5));
	}
	// 8 * 6 * 60 = 2880 different texts.
	EXPECT_EQ(logged.size(), static_cast<std::size_t>(kThreads * kRounds * kPerRound));
	EXPECT_EQ(drawn.size(), static_cast<std::size_t>(kThreads * kRounds * kPerRound));
	for (const std::string& text : drawn)
		EXPECT_EQ(text.rfind("t", 0), 0u) << text;
	for (int t = 0; t < kThreads; t++)
	{
		for (int round = 0; round < kRounds; round++)
		{
			for (int i = 0; i < kPerRound; i++)
			{
				const std::string text = fmt::format("t{}-r{}-{}", t, round, i);
				EXPECT_EQ(logged.count(text), 1u) << text;
				EXPECT_EQ(drawn.count(text), 1u) << text;
			}
		}
	}
	SetDisplayHeight(DisplayHeight);
}
