#include "ImGuiTestFixture.h"

#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/ImGui/ImGuiOverlays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kvex::test;

TEST(ImGuiOverlays, FormatLargeNumber)
{
	struct Row
	{
		double value;
		const char* text;
	};
	const Row rows[] = {
		{0.0, "0"},
		{999.5, "999.5"},
		{1000.0, "1K"},
		{1234.5678, "1.2346K"},
		{999999.0, "1000K"}, // the thresholds are tested on the value, before rounding
		{1234567.0, "1.2346M"},
		{999999999.0, "1000M"},
		{2.5e9, "2.5B"},
		{1.23456789e12, "1234.6B"},
		{-5000.0, "-5000"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(ImGuiOverlays::FormatLargeNumber(row.value), row.text) << row.value;
}

TEST(ImGuiOverlays, AnchorPositionAndAnchorX)
{
	// margin 10, item 100 x 20, display 1280 x 720.
	struct Row
	{
		std::uint8_t position;
		float x;
		float y;
		float anchorX;
	};
	const Row rows[] = {
		{0, 0, 0, 1170},
		{1, 10, 10, 10},
		{2, 590, 10, 590},
		{3, 1170, 10, 1170},
		{4, 10, 350, 10},
		{5, 590, 350, 590},
		{6, 1170, 350, 1170},
		{7, 10, 690, 10},
		{8, 590, 690, 590},
		{9, 1170, 690, 1170},
		{10, 0, 0, 1170},
		{255, 0, 0, 1170},
	};
	const ImVec2 size(100, 20);
	for (const Row& row : rows)
	{
		const ImVec2 at = ImGuiOverlays::AnchorPosition(row.position, 10.0f, size, 1280.0f, 720.0f);
		EXPECT_EQ(at.x, row.x) << int(row.position);
		EXPECT_EQ(at.y, row.y) << int(row.position);
		const ImVec2 column = ImGuiOverlays::AnchorX(row.position, 10.0f, size, 1280.0f, 123.0f);
		EXPECT_EQ(column.x, row.anchorX) << int(row.position);
		EXPECT_EQ(column.y, 123.0f);
		// AnchorX keeps its distance from the edge whatever the margin's sign.
		EXPECT_EQ(ImGuiOverlays::AnchorX(row.position, -10.0f, size, 1280.0f, 0.0f).x, row.anchorX) << int(row.position);
	}
}

namespace
{
	class ShaderCompileNotice : public ImGuiTest
	{
	protected:
		void SetUp() override
		{
			GSShaderCompileStats::Reset();
			EditOptions().OsdShowGPUShadersStats = true;
			ApplyOptions();
			ASSERT_TRUE(ImGuiManager::Initialize());
		}
		void TearDown() override { GSShaderCompileStats::Reset(); }

		// One compile of that many milliseconds, ending now.
		void Compile(double milliseconds)
		{
			GSShaderCompileStats::Record(static_cast<std::uint64_t>(milliseconds * 1e6), clock.Now());
		}

		// Draws the notice in a new frame begun seconds from now.
		std::vector<OverlayDrawing::Record> DrawAfter(double seconds)
		{
			clock.Advance(seconds);
			Present();
			recorder.Clear();
			ImGuiOverlays::DrawStatusOverlays();
			return recorder.Records();
		}

		OverlayRecorder recorder;
	};

	std::uint32_t Alpha(const OverlayDrawing::Record& record)
	{
		return record.colour >> 24;
	}
} // namespace

TEST_F(ShaderCompileNotice, SingularAndPluralTextsWithAtLeastOneMillisecond)
{
	Compile(0.4);
	std::vector<OverlayDrawing::Record> drawn = DrawAfter(0.0);
	ASSERT_EQ(drawn.size(), 4u); // shadow, text, ring, arc
	EXPECT_EQ(drawn[0].text, "Compiled 1 shader in 1ms");
	EXPECT_EQ(drawn[1].text, "Compiled 1 shader in 1ms");

	Compile(1.3);
	Compile(0.9);
	drawn = DrawAfter(0.01);
	ASSERT_EQ(drawn.size(), 4u);
	EXPECT_EQ(drawn[1].text, "Compiled 3 shaders in 2ms"); // 2.6 ms, rounded down
}

TEST_F(ShaderCompileNotice, ShownOnlyWhileDue)
{
	EXPECT_TRUE(DrawAfter(0.0).empty()) << "no compile yet";

	Compile(1.0);
	EXPECT_EQ(DrawAfter(1.49).size(), 4u);
	EXPECT_TRUE(DrawAfter(0.01).empty()) << "1.5 s after the last compile";

	// A compile that starts 1.4 s after the last one ended adds to the batch and keeps the notice.
	GSShaderCompileStats::Reset();
	Compile(1.0);
	clock.Advance(1.401);
	Compile(1.0);
	std::vector<OverlayDrawing::Record> drawn = DrawAfter(0.0);
	ASSERT_EQ(drawn.size(), 4u);
	EXPECT_EQ(drawn[1].text, "Compiled 2 shaders in 2ms");

	// One that starts 1.6 s after begins a new batch; the notice was gone meanwhile.
	EXPECT_TRUE(DrawAfter(1.55).empty());
	clock.Advance(0.051);
	Compile(1.0);
	drawn = DrawAfter(0.0);
	ASSERT_EQ(drawn.size(), 4u);
	EXPECT_EQ(drawn[1].text, "Compiled 1 shader in 1ms");

	EditOptions().OsdShowGPUShadersStats = false;
	ApplyOptions();
	EXPECT_TRUE(DrawAfter(0.0).empty()) << "switched off";
}

TEST_F(ShaderCompileNotice, FadesInOverAFrameTimeOf120MsAndOutOver1500Ms)
{
	struct Row
	{
		double advance; // before the frame
		bool compile; // a compile ends as the frame begins
		std::uint32_t text;
		std::uint32_t shadow;
		std::uint32_t ring;
	};
	const Row rows[] = {
		{0.0, true, 0, 0, 0}, // shown at this frame: fade-in 0
		{0.06, true, 128, 50, 23}, // half faded in: lroundf(127.5), lroundf(50), lroundf(22.5)
		{0.06, true, 255, 100, 45},
		{0.75, false, 128, 50, 23}, // half faded out
		{0.375, false, 64, 25, 11}, // a quarter left: lroundf(63.75), lroundf(25), lroundf(11.25)
		{0.0, true, 255, 100, 45}, // a compile during the fade-out restores full alpha, no new fade-in
	};
	for (const Row& row : rows)
	{
		clock.Advance(row.advance);
		if (row.compile)
			Compile(1.0);
		const std::vector<OverlayDrawing::Record> drawn = DrawAfter(0.0);
		ASSERT_EQ(drawn.size(), 4u);
		EXPECT_EQ(Alpha(drawn[0]), row.shadow) << row.advance;
		EXPECT_EQ(Alpha(drawn[1]), row.text) << row.advance;
		EXPECT_EQ(Alpha(drawn[2]), row.ring) << row.advance;
		EXPECT_EQ(Alpha(drawn[3]), row.text) << row.advance;
	}
}

TEST_F(ShaderCompileNotice, Geometry)
{
	Compile(1.0);
	clock.Advance(0.2);
	Compile(1.0);
	const std::vector<OverlayDrawing::Record> drawn = DrawAfter(0.0);
	ASSERT_EQ(drawn.size(), 4u);
	const OverlayDrawing::Record& shadow = drawn[0];
	const OverlayDrawing::Record& text = drawn[1];
	const OverlayDrawing::Record& ring = drawn[2];
	const OverlayDrawing::Record& arc = drawn[3];

	// Scale 1, margin 10: radius 10, centre (1280 - 10 - 10, 720 - 10 - 5 - 10), text 6 pixels left
	// of the ring, its middle on the centre line, in the OSD font at 12.
	EXPECT_EQ(ring.position.x, 1260.0f);
	EXPECT_EQ(ring.position.y, 695.0f);
	EXPECT_EQ(ring.radius, 10.0f);
	EXPECT_EQ(text.font, ImGuiManager::OsdFont());
	EXPECT_EQ(text.size, 12.0f);
	const float width = OverlayDrawing::MeasureText(text.font, 12.0f, text.text).x;
	EXPECT_FLOAT_EQ(text.position.x, 1260.0f - 10.0f - 6.0f - width);
	EXPECT_EQ(text.position.y, 695.0f - 6.0f);
	EXPECT_EQ(text.colour & 0xffffff, 0xffffffu);
	EXPECT_FLOAT_EQ(shadow.position.x, text.position.x + 1.0f);
	EXPECT_EQ(shadow.position.y, text.position.y + 1.0f);
	EXPECT_EQ(shadow.colour & 0xffffff, 0u);
	EXPECT_EQ(text.list, ImGui::GetBackgroundDrawList());

	// The ring: a full turn in 32 segments, thickness 0.65 x ceil(2.5); the arc: 0.56 of a turn in
	// 24 segments from 10 x ImGui's time, thickness ceil(2.5).
	EXPECT_EQ(ring.fromAngle, 0.0f);
	EXPECT_FLOAT_EQ(ring.toAngle, 6.2831853f);
	EXPECT_EQ(ring.segments, 32);
	EXPECT_FLOAT_EQ(ring.thickness, 1.95f);
	const float angle = 10.0f * static_cast<float>(ImGui::GetTime());
	EXPECT_FLOAT_EQ(arc.fromAngle, angle);
	EXPECT_FLOAT_EQ(arc.toAngle, angle + 3.5185838f);
	EXPECT_EQ(arc.segments, 24);
	EXPECT_EQ(arc.thickness, 3.0f);
	EXPECT_EQ(arc.position.x, ring.position.x);

	// The settings line lifts it by the font size; bold text draws once more 0.6 to the right.
	EditOptions().OsdShowSettings = true;
	EditOptions().OsdBoldText = true;
	ApplyOptions();
	std::vector<OverlayDrawing::Record> moved = DrawAfter(0.0);
	// The settings line itself comes first: its shadow, the line and its bold copy.
	ASSERT_EQ(moved.size(), 8u);
	EXPECT_EQ(moved[1].text, ImGuiOverlays::BuildSettingsLine());
	moved.erase(moved.begin(), moved.begin() + 3);
	EXPECT_EQ(moved[1].position.y, text.position.y - 12.0f);
	EXPECT_FLOAT_EQ(moved[2].position.x, moved[1].position.x + 0.6f);
	EXPECT_EQ(moved[2].position.y, moved[1].position.y);
	EXPECT_EQ(moved[2].text, moved[1].text);
	EXPECT_EQ(moved[3].position.y, ring.position.y - 12.0f);
}
