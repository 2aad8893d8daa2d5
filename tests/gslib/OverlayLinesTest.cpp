// The runner's overlay lines as DrawRunnerOverlayLines draws them over a presented frame, on the
// recording device's display.

#include "ImGuiTestFixture.h"

#include "core/Host.h"
#include "core/ImGui/OnScreenMessages.h"
#include "gslib/kvexgs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvex::test;

namespace
{
	// Sets overlay lines through the library's C call, draws them with DrawRunnerOverlayLines and
	// checks the text, colour, position and size that an OverlayRecorder caught. The lines are
	// kept apart from the ImGui context: they are set before it exists and are still there after
	// it is torn down. DrawAtScale therefore gives each drawing a context of its own, while the
	// message box test keeps one context over several frames because the box moves with time.
	class OverlayLines : public ImGuiTest
	{
	protected:
		~OverlayLines() override
		{
			// Lines outlive the test that set them, so all four are cleared here, even after a
			// failed assertion has cut the test short.
			for (std::uint32_t line = 0; line < 4; line++)
				kvexgs_set_overlay(line, nullptr, 0);
		}

		// The text records of one DrawRunnerOverlayLines at a UI scale.
		std::vector<OverlayDrawing::Record> DrawAtScale(float osdScale)
		{
			EditOptions().OsdScale = osdScale;
			EditOptions().OsdShowFPS = false;
			ApplyOptions();
			EXPECT_TRUE(ImGuiManager::Initialize());
			OverlayRecorder recorder;
			DrawRunnerOverlayLines();
			std::vector<OverlayDrawing::Record> texts = recorder.Texts();
			// Checked before the teardown below, while the context that owns the foreground list
			// still exists.
			for (const OverlayDrawing::Record& text : texts)
				EXPECT_EQ(text.list, ImGui::GetForegroundDrawList()) << "over everything else";
			Present();
			ImGuiManager::TearDown(false);
			return texts;
		}
	};
} // namespace

TEST_F(OverlayLines, EmptyLinesTakeNoRoomAndTheScaleNeverGoesBelowOne)
{
	kvexgs_set_overlay(0, "first", 0xff00ff00);
	kvexgs_set_overlay(2, "third", 0xff0000ff);

	struct Row
	{
		float osdScale;
		float size;
		float origin;
		float spacing;
	};
	// 75% expects the same numbers as 100%, while 200% doubles all three.
	const Row rows[] = {
		{75.0f, 20.0f, 8.0f, 24.0f},
		{100.0f, 20.0f, 8.0f, 24.0f},
		{200.0f, 40.0f, 16.0f, 48.0f},
	};
	for (const Row& row : rows)
	{
		const std::vector<OverlayDrawing::Record> texts = DrawAtScale(row.osdScale);
		// Has to stop the test on a mismatch, since the loop below indexes expected by the number
		// of texts.
		ASSERT_EQ(texts.size(), 4u) << "a shadow and the text for each of the two lines";
		// Each shadow comes before its text so that the text lies on top. Its offset stays one
		// pixel at any scale: at 200% "third" is at y 16 + 48 = 64 and its shadow at 65.
		const struct
		{
			const char* text;
			ImU32 colour;
			float x;
			float y;
		} expected[] = {
			{"first", 0xff000000, row.origin + 1, row.origin + 1},
			{"first", 0xff00ff00, row.origin, row.origin},
			{"third", 0xff000000, row.origin + 1, row.origin + row.spacing + 1},
			{"third", 0xff0000ff, row.origin, row.origin + row.spacing},
		};
		for (std::size_t i = 0; i < texts.size(); i++)
		{
			EXPECT_EQ(texts[i].text, expected[i].text) << row.osdScale << " #" << i;
			EXPECT_EQ(texts[i].colour, expected[i].colour) << row.osdScale << " #" << i;
			EXPECT_EQ(texts[i].position.x, expected[i].x) << row.osdScale << " #" << i;
			EXPECT_EQ(texts[i].position.y, expected[i].y) << row.osdScale << " #" << i;
			EXPECT_EQ(texts[i].size, row.size) << row.osdScale << " #" << i;
		}
	}
}

TEST_F(OverlayLines, SettingALineOutsideZeroToThreeOrToNullChangesWhatIsDrawn)
{
	kvexgs_set_overlay(1, "kept", 0xffffffff);
	// 4 is the first index past the end, and the next call tries the largest unsigned value.
	kvexgs_set_overlay(4, "ignored", 0xffffffff);
	kvexgs_set_overlay(0xFFFFFFFFu, "ignored", 0xffffffff);
	std::vector<OverlayDrawing::Record> texts = DrawAtScale(100.0f);
	ASSERT_EQ(texts.size(), 2u);
	// Record 0 is the shadow, record 1 the text itself.
	EXPECT_EQ(texts[1].text, "kept");
	EXPECT_EQ(texts[1].position.y, 8.0f) << "line 1 moves up when line 0 is empty";

	kvexgs_set_overlay(1, nullptr, 0xffffffff);
	EXPECT_TRUE(DrawAtScale(100.0f).empty()) << "a null text clears the line";
}

// The lines are drawn over everything: message boxes at the top of the display start below them
// rather than under them, and go back up once the lines are gone.
TEST_F(OverlayLines, MessageBoxesAtTheTopStartBelowTheLines)
{
	EditOptions().OsdMessagesPos = 1;
	EditOptions().OsdShowFPS = false;
	ApplyOptions();
	ASSERT_TRUE(ImGuiManager::Initialize());
	Host::PostOnScreenMessage("Saved screenshot to 'frame_00000.png'.", 5.0f);
	// Draws one whole frame and returns the top of the last filled box in it. Without a box it
	// returns -1, which fails both expectations below.
	const auto boxTop = [this]() {
		OverlayRecorder recorder;
		DrawRunnerOverlayLines();
		ImGuiManager::DrawOnScreenDisplay();
		float top = -1.0f;
		for (const OverlayDrawing::Record& record : recorder.Records())
			if (record.kind == OverlayDrawing::Record::Kind::FilledBox)
				top = record.position.y;
		Present();
		return top;
	};

	kvexgs_set_overlay(0, "first", 0xffffffff);
	kvexgs_set_overlay(1, "second", 0xffffffff);
	// 8 + 2 * 24 = 56 is where a third line would start.
	EXPECT_GE(boxTop(), 8.0f + 2 * 24.0f) << "below the two lines";
	kvexgs_set_overlay(0, nullptr, 0);
	kvexgs_set_overlay(1, nullptr, 0);
	boxTop(); // the box starts sliding up
	clock.Advance(1.0);
	EXPECT_EQ(boxTop(), 10.0f) << "at the margin again";
	ImGuiManager::TakePendingOSDMessages();
	ImGuiManager::TearDown(false);
}

// A plain TEST without the fixture, so no ImGui context is set up and the line has to be cleared
// by hand at the end.
TEST(OverlayLinesWithoutDisplay, NothingIsDrawnWithoutAContext)
{
	kvexgs_set_overlay(0, "line", 0xffffffff);
	OverlayRecorder recorder;
	DrawRunnerOverlayLines();
	EXPECT_TRUE(recorder.Records().empty());
	kvexgs_set_overlay(0, nullptr, 0);
}
