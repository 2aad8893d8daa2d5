// The full-screen layer's notifications, brief message (toast) and background progress dialogs,
// on the fake clock.

#include "AssertionCapture.h"
#include "FullscreenHarness.h"
#include "ImageRegions.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::WidgetKind;

namespace
{
	int ForegroundVertices(ImU32 colour)
	{
		int count = 0;
		for (const ImDrawVert& vertex : ImGui::GetForegroundDrawList()->VtxBuffer)
			count += vertex.col == colour;
		return count;
	}

	int Opacity(const WidgetRecord& record)
	{
		return static_cast<int>(std::lround(record.amount * 255.0f));
	}
} // namespace

class FullscreenNotificationsTest : public testing::Test
{
protected:
	FullscreenNotificationsTest()
	{
		ImGuiFullscreen::ApplyTheme("Dark");
		ImGuiFullscreen::ConfigureNotificationPlacement(0.0f, 0.15f, 1.0f);
		h.Frame();
	}

	std::vector<WidgetRecord> Boxes() const { return h.FindAll(WidgetKind::Notification); }

	FullscreenHarness h;
};

TEST_F(FullscreenNotificationsTest, PlacementAnchorsAndDirections)
{
	struct Case
	{
		float horizontal, vertical, direction;
		const char* edge; // which edge the first box keeps
		float x, y;
	};
	const Case cases[] = {
		{0.0f, 0.15f, 1.0f, "left-top", 10.0f, 0.15f * 720.0f + 10.0f},
		{1.0f, 0.85f, -1.0f, "right-bottom", 1270.0f, 0.85f * 720.0f - 10.0f},
		{0.5f, 0.5f, 1.0f, "centre-top", 640.0f, 360.0f - 10.0f},
		{-0.5f, 0.2f, -1.0f, "left-bottom", 10.0f, 0.2f * 720.0f + 10.0f},
	};
	for (const Case& c : cases)
	{
		ImGuiFullscreen::ConfigureNotificationPlacement(c.horizontal, c.vertical, c.direction);
		ImGuiFullscreen::PostNotification("", 5.0f, "First", "One line", "");
		ImGuiFullscreen::PostNotification("", 5.0f, "Second", "Another line", "");
		h.Frame();
		const auto boxes = Boxes();
		ASSERT_EQ(boxes.size(), 2u) << c.edge;
		const ImRect& first = boxes[0].rect;
		const ImRect& second = boxes[1].rect;
		const std::string edge = c.edge;
		if (edge.starts_with("left"))
			EXPECT_FLOAT_EQ(first.Min.x, c.x) << edge;
		else if (edge.starts_with("right"))
			EXPECT_FLOAT_EQ(first.Max.x, c.x) << edge;
		else
			EXPECT_FLOAT_EQ(first.GetCenter().x, c.x) << edge;
		if (c.direction > 0.0f)
		{
			EXPECT_FLOAT_EQ(first.Min.y, c.y) << edge;
			EXPECT_FLOAT_EQ(second.Min.y, first.Max.y + 4.0f + 10.0f) << edge;
		}
		else
		{
			EXPECT_FLOAT_EQ(first.Max.y, c.y) << edge;
			EXPECT_FLOAT_EQ(second.Max.y, first.Min.y - 4.0f - 10.0f) << edge;
		}
		// Both expire before the next case.
		h.Frame({}, 6.0);
		h.Frame();
		EXPECT_EQ(ImGuiFullscreen::NotificationCount(), 0u);
	}
}

TEST_F(FullscreenNotificationsTest, KeyedPostsReplaceInPlaceAndOpacityFollowsTheClock)
{
	// A frame draws at the clock's time and then moves the clock on.
	ImGuiFullscreen::PostNotification("login", 5.0f, "Logging in", "Please wait", "");
	h.Frame({}, 0.1);
	h.Frame({}, 0.0);
	ASSERT_EQ(Boxes().size(), 1u);
	EXPECT_EQ(Opacity(Boxes()[0]), 127); // 0.1 s into the 0.2 s fade-in
	const ImRect before = Boxes()[0].rect;

	// Replaced 0.1 s after its post: the texts change, the fade goes on where it was.
	ImGuiFullscreen::PostNotification("login", 5.0f, "Logged in", "Welcome", "");
	ImGuiFullscreen::PostNotification("", 5.0f, "Unkeyed", "Adds a box", "");
	h.Frame({}, 0.0);
	auto boxes = Boxes();
	ASSERT_EQ(boxes.size(), 2u);
	EXPECT_EQ(boxes[0].label, "Logged in");
	EXPECT_EQ(boxes[0].summary, "Welcome");
	EXPECT_EQ(Opacity(boxes[0]), 127);
	EXPECT_FLOAT_EQ(boxes[0].rect.Min.y, before.Min.y);

	// Replaced 3 s after: fully opaque at once, and the duration counts from now.
	h.Frame({}, 3.0);
	ImGuiFullscreen::PostNotification("login", 1.0f, "Again", "Still here", "");
	h.Frame({}, 0.4);
	boxes = Boxes();
	ASSERT_EQ(boxes.size(), 2u);
	EXPECT_EQ(Opacity(boxes[0]), 255);
	// The fade-out: half-way 0.4 s before its end (0.6 s counted, 0.2 s of it before the post).
	h.Frame({}, 0.6);
	EXPECT_EQ(Opacity(Boxes()[0]), 127);
	h.Frame({}, 0.0);
	ASSERT_EQ(Boxes().size(), 1u);
	EXPECT_EQ(Boxes()[0].label, "Unkeyed");

	// A duration of 0 or less expires on the first frame that draws it.
	ImGuiFullscreen::PostNotification("", 0.0f, "Never", "", "");
	ImGuiFullscreen::PostNotification("", -1.0f, "Never either", "", "");
	h.Frame({}, 0.0);
	EXPECT_EQ(Boxes().size(), 1u);
	EXPECT_EQ(ImGuiFullscreen::NotificationCount(), 1u);
}

TEST_F(FullscreenNotificationsTest, BoxesSlideIntoTheGapOfAnExpiredOne)
{
	ImGuiFullscreen::PostNotification("", 1.0f, "Short", "Goes first", "");
	ImGuiFullscreen::PostNotification("", 10.0f, "Long", "Stays", "");
	h.Frame({}, 0.5);
	h.Frame();
	const float from = Boxes()[1].rect.Min.y;
	const float to = Boxes()[0].rect.Min.y;
	h.Frame({}, 0.5);
	// The short one is gone; the long one starts sliding from where it was.
	h.Frame({}, 0.125);
	ASSERT_EQ(Boxes().size(), 1u);
	EXPECT_FLOAT_EQ(Boxes()[0].rect.Min.y, from);
	h.Frame();
	// 2^(-16 t): three quarters of the way after 0.125 s.
	EXPECT_NEAR(Boxes()[0].rect.Min.y, from - (from - to) * 0.75f, 0.01f);
	h.Frame({}, 0.4);
	h.Frame();
	EXPECT_FLOAT_EQ(Boxes()[0].rect.Min.y, to);
}

TEST_F(FullscreenNotificationsTest, BoxSizeAndShadows)
{
	ImGuiFullscreen::PostNotification("", 5.0f, "Hi", "Yo", "");
	ImGuiFullscreen::PostNotification("", 5.0f, "Title", "Text", "fullscreenui/missing-image.png");
	const std::string longText(400, 'w');
	ImGuiFullscreen::PostNotification("", 5.0f, "Long", longText, "");
	h.Frame({}, 1.0);
	h.Frame();
	const auto boxes = Boxes();
	ASSERT_EQ(boxes.size(), 3u);
	ImFont* large = ImGuiFullscreen::SlotFont(FontSlot::Large);
	ImFont* medium = ImGuiFullscreen::SlotFont(FontSlot::Medium);
	const float largeSize = ImGuiFullscreen::SlotSize(FontSlot::Large);
	const float mediumSize = ImGuiFullscreen::SlotSize(FontSlot::Medium);
	auto height = [&](const char* title, const char* text, float wrap, float image) {
		const float t = large->CalcTextSizeA(largeSize, wrap, wrap, title).y;
		const float x = medium->CalcTextSizeA(mediumSize, wrap, wrap, text).y;
		return std::max(20.0f + image, std::ceil(x) + 4.0f + 20.0f + std::ceil(t));
	};
	// Small texts: the 200 minimum width.
	EXPECT_FLOAT_EQ(boxes[0].rect.GetWidth(), 200.0f);
	EXPECT_FLOAT_EQ(boxes[0].rect.GetHeight(), height("Hi", "Yo", 760.0f, 0.0f));
	// With an image: its 48 units and the gap of 10 are reserved.
	const float titleWidth = large->CalcTextSizeA(largeSize, 702.0f, 702.0f, "Title").x;
	EXPECT_FLOAT_EQ(boxes[1].rect.GetWidth(), std::max(200.0f, std::ceil(titleWidth) + 10.0f + 40.0f + 48.0f));
	EXPECT_FLOAT_EQ(boxes[1].rect.GetHeight(), height("Title", "Text", 702.0f, 48.0f));
	// A long text wraps and the box stops at 800.
	EXPECT_LE(boxes[2].rect.GetWidth(), 800.0f);
	EXPECT_GT(boxes[2].rect.GetWidth(), 700.0f);

	// At full opacity: box shadow alpha 180, text shadow alpha 64.
	EXPECT_GT(ForegroundVertices(IM_COL32(20, 20, 20, 180)), 0);
	EXPECT_GT(ForegroundVertices(IM_COL32(0, 0, 0, 64)), 0);
	EXPECT_GT(ForegroundVertices(IM_COL32(33, 33, 33, 255)), 0);
}

TEST_F(FullscreenNotificationsTest, BriefMessageFadesAndSitsAboveTheFooter)
{
	ImGuiFullscreen::ShowBriefMessage("", "Scanning for new games...", 2.0f);
	h.Frame({}, 0.125);
	h.Frame({}, 0.0);
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "");
	ASSERT_NE(toast, nullptr);
	EXPECT_NEAR(toast->amount, 0.5f, 1e-3f); // 0.25 s fade-in
	// No title: no gap; the box is the message and the padding; 20 above the bottom.
	ImFont* medium = ImGuiFullscreen::SlotFont(FontSlot::Medium);
	const ImVec2 message = medium->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Medium), FLT_MAX, 600.0f,
		"Scanning for new games...");
	EXPECT_FLOAT_EQ(toast->rect.GetWidth(), message.x + 40.0f);
	EXPECT_FLOAT_EQ(toast->rect.Max.y, 720.0f - 20.0f);
	EXPECT_FLOAT_EQ(toast->rect.GetCenter().x, 640.0f);
	// With a footer text: 54 above the bottom.
	h.Frame([] { ImGuiFullscreen::SetFooterText("Hints"); }, 0.875);
	EXPECT_FLOAT_EQ(h.Find(WidgetKind::BriefMessage, "")->rect.Max.y, 720.0f - 54.0f);
	h.Frame({}, 0.5);
	EXPECT_FLOAT_EQ(h.Find(WidgetKind::BriefMessage, "")->amount, 1.0f);
	// The 1 s fade-out: half at 0.5 s before the end.
	h.Frame({}, 0.5);
	EXPECT_NEAR(h.Find(WidgetKind::BriefMessage, "")->amount, 0.5f, 1e-3f);
	h.Frame({}, 0.0);
	EXPECT_EQ(h.Find(WidgetKind::BriefMessage, ""), nullptr);

	// A title adds the gap of 10 and its own width.
	ImGuiFullscreen::ShowBriefMessage("\uF05A", "Saved", 2.0f);
	h.Frame();
	const WidgetRecord* titled = h.Find(WidgetKind::BriefMessage, "\uF05A");
	ASSERT_NE(titled, nullptr);
	ImFont* large = ImGuiFullscreen::SlotFont(FontSlot::Large);
	const float titleWidth = large->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 600.0f, "\uF05A").x;
	const float messageWidth = medium->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Medium), FLT_MAX,
		std::max(600.0f - titleWidth - 10.0f, 100.0f), "Saved")
								   .x;
	EXPECT_FLOAT_EQ(titled->rect.GetWidth(), titleWidth + 10.0f + messageWidth + 40.0f);
}

TEST_F(FullscreenNotificationsTest, ProgressDialogsByIdentifier)
{
	ImGuiFullscreen::StartProgressDialog("create-hdd", "Creating", 0, 200, 50);
	ImGuiFullscreen::StartProgressDialog("covers", "Downloading", 0, 10, 1);
	h.Frame();
	h.Frame();
	const WidgetRecord* shown = h.Find(WidgetKind::ProgressDialog, "Creating");
	ASSERT_NE(shown, nullptr);
	EXPECT_FLOAT_EQ(shown->amount, 0.25f);
	EXPECT_EQ(h.Find(WidgetKind::ProgressDialog, "Downloading"), nullptr);

	ImGuiFullscreen::UpdateProgressDialog("create-hdd", "Still creating", 0, 0, 0);
	h.Frame({}, 0.5);
	h.Frame({}, 0.0);
	// Minimum equal to maximum: a bar that fills over two seconds, from ImGui's time.
	const WidgetRecord* busy = h.Find(WidgetKind::ProgressDialog, "Still creating");
	ASSERT_NE(busy, nullptr);
	EXPECT_FLOAT_EQ(busy->amount, static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) * 0.5));

	ImGuiFullscreen::CloseProgressDialog("create-hdd");
	h.Frame();
	h.Frame();
	EXPECT_NE(h.Find(WidgetKind::ProgressDialog, "Downloading"), nullptr);

	AssertionCapture capture;
	ImGuiFullscreen::UpdateProgressDialog("create-hdd", "gone", 0, 1, 1);
	ImGuiFullscreen::CloseProgressDialog("never-started");
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].message, "Updating unknown progress entry.");
	EXPECT_EQ(records[0].function, "ImGuiFullscreen::UpdateProgressDialog");
	EXPECT_EQ(records[1].message, "Closing unknown progress entry.");
	EXPECT_EQ(records[1].function, "ImGuiFullscreen::CloseProgressDialog");
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 1u);
	ImGuiFullscreen::CloseProgressDialog("covers");
	h.Frame();
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u);
}

TEST_F(FullscreenNotificationsTest, ProgressDialogsFromManyThreadsWhileFramesDraw)
{
	constexpr int kThreads = 8;
	constexpr int kRounds = 40;
	constexpr int kUpdates = 5;
	std::atomic<int> finished{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([t, &finished] {
			const std::string id = "worker-" + std::to_string(t);
			for (int round = 0; round < kRounds; round++)
			{
				ImGuiFullscreen::StartProgressDialog(id.c_str(), "Starting " + id, 0, kUpdates, 0);
				for (int u = 1; u <= kUpdates; u++)
					ImGuiFullscreen::UpdateProgressDialog(id.c_str(), "Step " + std::to_string(u), 0, kUpdates, u);
				ImGuiFullscreen::CloseProgressDialog(id.c_str());
			}
			finished.fetch_add(1);
		});
	}
	// Frames draw the first dialog while the workers run; bounded by the workers' end.
	int frames = 0;
	while (finished.load() < kThreads && frames < 100000)
	{
		h.Frame();
		frames++;
	}
	for (std::thread& thread : threads)
		thread.join();
	h.Frame();
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u);
	EXPECT_EQ(h.FindAll(WidgetKind::ProgressDialog).size(), 0u);
}

TEST_F(FullscreenNotificationsTest, ScreenshotOfNotificationsToastAndProgress)
{
	ImGuiFullscreen::ConfigureNotificationPlacement(1.0f, 0.15f, 1.0f);
	ImGuiFullscreen::PostNotification("", 10.0f, "Achievement Unlocked", "First steps (10 points)", "");
	ImGuiFullscreen::PostNotification("", 10.0f, "Logged In", "Welcome back", "");
	ImGuiFullscreen::ShowBriefMessage("", "Scanning for new games...", 10.0f);
	ImGuiFullscreen::StartProgressDialog("shot", "Creating the hard-disk image...", 0, 200, 50);
	h.Frame({}, 1.0);
	h.Frame();
	const RGBA8Image image = h.FrameImage([] { ImGuiFullscreen::SetFooterText("\u21D3 Select    \u21D2 Back"); });
	FullscreenHarness::WritePng(image, "notifications.png");
	ImGuiFullscreen::CloseProgressDialog("shot");

	// Each box at the right edge, filled in its dark grey around its two text rows: the title,
	// then the text below it, both inside the box.
	const std::vector<WidgetRecord> boxes = Boxes();
	ASSERT_EQ(boxes.size(), 2u);
	const ImDrawList& list = *ImGui::GetForegroundDrawList();
	const ImVec4 fill(33.0f / 255.0f, 33.0f / 255.0f, 33.0f / 255.0f, 1.0f);
	for (const WidgetRecord& box : boxes)
	{
		SCOPED_TRACE(box.label);
		EXPECT_EQ(box.amount, 1.0f);
		EXPECT_EQ(box.rect.Max.x, boxes[0].rect.Max.x);
		EXPECT_GT(box.rect.Max.x, 1280.0f - 20.0f);
		const std::vector<DrawnText> title = FullscreenHarness::TextsReading(list, box.label);
		const std::vector<DrawnText> text = FullscreenHarness::TextsReading(list, box.summary);
		// Each is drawn twice: its shadow, then itself in white.
		ASSERT_EQ(title.size(), 2u);
		ASSERT_EQ(text.size(), 2u);
		EXPECT_EQ(title[1].colour, IM_COL32_WHITE);
		EXPECT_EQ(text[1].colour, IM_COL32_WHITE);
		EXPECT_TRUE(box.rect.Contains(title[1].rect));
		EXPECT_TRUE(box.rect.Contains(text[1].rect));
		EXPECT_GE(text[1].rect.Min.y, title[1].rect.Max.y);
		// The fill: the band between the box's top edge and its title.
		const ImRect band(title[1].rect.Min.x, box.rect.Min.y + 2.0f, box.rect.Max.x - 4.0f, title[1].rect.Min.y - 1.0f);
		ASSERT_GT(band.GetHeight(), 0.0f);
		EXPECT_TRUE(NearColour(MeanColour(image, RegionOf(band)), fill, 0.01f));
	}
}
