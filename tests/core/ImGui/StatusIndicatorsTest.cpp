/*
 * Checks the status lines at the top right of the screen: the speed glyph or paused line, the
 * input recording block and the texture replacement counts. Each step changes run state or
 * options, draws a frame with DrawAfter and inspects the records, which come in pairs of shadow
 * and text. Lines stack downwards from the margin, so the tests also check how much room the lines
 * above take. State carries over between the steps of a test, and their order matters.
 */
#include "StatusOverlayFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class StatusIndicators : public StatusOverlayTest
	{
	protected:
		void SetUp() override
		{
			StatusOverlayTest::SetUp();
			// Keeps the performance overlay out of the frame, so that record counts are exact and
			// the first line sits at the margin.
			EditOptions().OsdPerformancePos = 0;
			ApplyOptions();
		}

		// Right-aligned at the margin, after a shadow one pixel down and right.
		void ExpectRightAligned(const std::vector<OverlayDrawing::Record>& drawn, std::size_t index, float y)
		{
			// The index is that of the shadow, with its text right after it. A failed assertion
			// here leaves this helper but not the calling test.
			ASSERT_GT(drawn.size(), index + 1);
			const OverlayDrawing::Record& shadow = drawn[index];
			const OverlayDrawing::Record& text = drawn[index + 1];
			const float width = OverlayDrawing::MeasureText(text.font, FontSize, text.text).x;
			EXPECT_EQ(text.position, ImVec2(1280.0f - Margin - width, y)) << text.text;
			EXPECT_EQ(shadow.text, text.text);
			EXPECT_EQ(shadow.colour, Shadow);
			EXPECT_EQ(shadow.position, ImVec2(text.position.x + 1.0f, y + 1.0f));
		}
	};
} // namespace

TEST_F(StatusIndicators, SpeedGlyphs)
{
	EditOptions().OsdShowIndicators = true;
	ApplyOptions();
	struct Row
	{
		const char* what;
		float target;
		// The target is compared with the two configured scalars, so a row sets all three. With
		// 3.0 against 0.5 and 2.0 neither matches, which gives the glyph for other speeds.
		float slomo;
		float turbo;
		bool limiterOff;
		const char* glyph; // null: none
	};
	const Row rows[] = {
		{"normal speed", 1.0f, 0.5f, 2.0f, false, nullptr},
		{"slow motion", 0.5f, 0.5f, 2.0f, false, "\u237A"},
		{"turbo", 2.0f, 0.5f, 2.0f, false, "\uF050"},
		{"another speed", 3.0f, 0.5f, 2.0f, false, "\uF04E"},
		{"unlimited", 0.0f, 0.5f, 2.0f, false, "\uF04E"},
		{"slow motion wins when both scalars match", 1.5f, 1.5f, 1.5f, false, "\u237A"},
		{"no glyph while the limiter is off", 2.0f, 0.5f, 2.0f, true, nullptr},
	};
	for (const Row& row : rows)
	{
		// Every field of the row is written each time, so no reset is needed between rows.
		CurrentConfig.EmulationSpeed.SlomoScalar = row.slomo;
		CurrentConfig.EmulationSpeed.TurboScalar = row.turbo;
		VMManager::RunStateForTest().target_speed = row.target;
		VMManager::RunStateForTest().frame_limiter_off = row.limiterOff;
		const std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
		if (!row.glyph)
		{
			EXPECT_TRUE(drawn.empty()) << row.what;
			// Nothing was drawn, so the checks below would have no record to index.
			continue;
		}
		ASSERT_EQ(drawn.size(), 2u) << row.what;
		EXPECT_EQ(drawn[1].text, row.glyph) << row.what;
		EXPECT_EQ(drawn[1].colour, White);
		ExpectRightAligned(drawn, 0, Margin);
	}

	// Paused: the paused line instead of any speed glyph.
	VMManager::RunStateForTest().state = VMState::Paused;
	// The last row left the limiter off, which hides the glyph by itself. With it cleared and
	// target_speed still at the turbo scalar 2.0, only the pause explains the missing turbo glyph.
	VMManager::RunStateForTest().frame_limiter_off = false;
	const std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
	ASSERT_EQ(drawn.size(), 2u);
	EXPECT_EQ(drawn[1].text, "\uF04C Paused");
}

TEST_F(StatusIndicators, InputRecordingAndTextureReplacements)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowInputRec = true;
	options.OsdShowTextureReplacements = true;
	options.LoadTextureReplacements = true;
	options.DumpReplaceableTextures = true;
	ApplyOptions();
	const std::string both = "\uF302 Replaced: 0 | \uF019 Dumped: 0";

	// No recording runs: the texture line alone, at the margin.
	std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
	ASSERT_EQ(drawn.size(), 2u);
	EXPECT_EQ(drawn[1].text, both);
	ExpectRightAligned(drawn, 0, Margin);

	// Recording: the red heading, then the three detail lines in their colour.
	InputRecording::SetRunningForTest(true);
	// A reference to the overlay's shared state: writes here show in the next frame, and
	// ResetNeighbours empties it at teardown.
	ImGuiOverlays::InputRecordingInfo& info = ImGuiOverlays::InputRecordingOverlayInfo();
	info.is_recording = true;
	info.lines[0].set_view("Input Recording Active: run.p2m2");
	info.lines[1].set_view("Frame: 10/20 (10)");
	info.lines[2].set_view("Undo Count: 2");
	drawn = DrawAfter(RefreshInterval);
	// Five lines of two records each: heading, three details and the texture line.
	ASSERT_EQ(drawn.size(), 10u);
	const ImU32 detail = IM_COL32(117, 255, 241, 255);
	const std::vector<std::pair<std::string, ImU32>> expected = {{"\u2349 Recording Input", IM_COL32(255, 0, 0, 255)},
		{"Input Recording Active: run.p2m2", detail}, {"Frame: 10/20 (10)", detail}, {"Undo Count: 2", detail},
		{both, White}};
	for (std::size_t i = 0; i < expected.size(); i++)
	{
		EXPECT_EQ(drawn[2 * i + 1].text, expected[i].first);
		EXPECT_EQ(drawn[2 * i + 1].colour, expected[i].second) << expected[i].first;
		// Lines are 15 + 5 = 20 pixels apart, so the texture line, at i = 4, is at 10 + 4 * 20 =
		// 90.
		ExpectRightAligned(drawn, 2 * i, Margin + static_cast<float>(i) * (LineHeight + Spacing));
	}

	// Replaying with empty detail lines: the green heading, and the empty lines still take room.
	// Only dumping: the dumped part without a separator.
	info = {};
	// Clearing info also cleared is_recording while the recording still runs, and that combination
	// selects the replay heading.
	options.LoadTextureReplacements = false;
	ApplyOptions();
	drawn = DrawAfter(RefreshInterval);
	// The three empty lines add no records, leaving the heading and the texture line.
	ASSERT_EQ(drawn.size(), 4u);
	EXPECT_EQ(drawn[1].text, "\uF04B Replaying");
	EXPECT_EQ(drawn[1].colour, IM_COL32(97, 240, 84, 255));
	EXPECT_EQ(drawn[3].text, "\uF019 Dumped: 0");
	// Still at 90, the same height as with filled detail lines, so the texture line does not jump
	// when they are empty.
	ExpectRightAligned(drawn, 2, Margin + 4.0f * (LineHeight + Spacing));

	// Only loading: no separator either.
	options.LoadTextureReplacements = true;
	options.DumpReplaceableTextures = false;
	// The recording is still running, so this option alone removes its block and leaves the
	// texture line.
	options.OsdShowInputRec = false;
	ApplyOptions();
	drawn = DrawAfter(RefreshInterval);
	ASSERT_EQ(drawn.size(), 2u);
	EXPECT_EQ(drawn[1].text, "\uF302 Replaced: 0");

	// A full-screen window hides them all.
	FullscreenUI::SetWindowShownForTest(true);
	EXPECT_TRUE(DrawAfter(RefreshInterval).empty());
}
