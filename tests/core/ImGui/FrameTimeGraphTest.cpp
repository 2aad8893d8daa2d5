#include "StatusOverlayFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	using History = std::array<float, PerfMetrics::FrameTimeHistorySize>;
	using Kind = OverlayDrawing::Record::Kind;

	// The newest 60 samples (ending just before pos) from a list, the rest 0.
	History Recent(std::initializer_list<float> samples, std::uint32_t pos = 0)
	{
		History history{};
		std::uint32_t slot = (pos + 150 - static_cast<std::uint32_t>(samples.size())) % 150;
		for (float sample : samples)
			history[slot++ % 150] = sample;
		return history;
	}

	History Spread(float low, float high)
	{
		History history{};
		for (std::uint32_t i = 0; i < 150; i++)
			history[i] = low + (high - low) * static_cast<float>(i % 60) / 59.0f;
		return history;
	}
} // namespace

TEST(FrameTimeGraph, TargetRanges)
{
	struct Row
	{
		const char* what;
		History history;
		float timeLow, timeHigh, rateLow, rateHigh;
	};
	History fifty{};
	fifty.fill(20.0f);
	History sixty{};
	for (std::uint32_t i = 0; i < 150; i++)
		sixty[i] = 1000.0f / (i % 2 ? 59.9f : 60.1f);
	History fast{};
	for (std::uint32_t i = 0; i < 150; i++)
		fast[i] = 1000.0f / (i % 2 ? 100.0f : 120.0f);
	const Row rows[] = {
		{"no sample", History{}, 0.0f, 20.0f, 0.0f, 100.0f},
		{"16.4 to 17.1 ms", Spread(16.4f, 17.1f), 14.0f, 20.0f, 45.0f, 105.0f},
		{"10 to 30 ms unchanged", Spread(10.0f, 30.0f), 10.0f, 30.0f, 1000.0f / 30.0f, 100.0f},
		{"a single sample of 0.5 ms", Recent({0.5f}), 0.0f, 3.0f, 1995.0f, 2005.0f},
		{"rates of 59.9 and 60.1", sixty, 14.0f, 19.0f, 45.0f, 105.0f},
		{"rates all exactly 50", fifty, 18.0f, 23.0f, 45.0f, 55.0f},
		{"rates of 100 to 120 unchanged", fast, 6.0f, 13.0f, 100.0f, 120.0f},
		// Only the newest 60 samples count: an old spike does not widen the range.
		{"old samples do not count", [] {
			 History h = Spread(16.4f, 17.1f);
			 h[0] = 100.0f;
			 return h;
		 }(),
			14.0f, 20.0f, 45.0f, 105.0f},
	};
	for (const Row& row : rows)
	{
		ImGuiOverlays::FrameGraphData data;
		ImGuiOverlays::ComputeFrameGraphData(row.history.data(), 0, data);
		EXPECT_FLOAT_EQ(data.frameTimeLow, row.timeLow) << row.what;
		EXPECT_FLOAT_EQ(data.frameTimeHigh, row.timeHigh) << row.what;
		EXPECT_FLOAT_EQ(data.frameRateLow, row.rateLow) << row.what;
		EXPECT_FLOAT_EQ(data.frameRateHigh, row.rateHigh) << row.what;
	}
}

TEST(FrameTimeGraph, GapsRepeatTheLastGoodSampleAndRatesStayFinite)
{
	// The ring, oldest at pos 140: 0 (never written), 10, 0, 0, 20, NaN, then 0 up to the newest
	// slot but one, which holds 25.
	constexpr std::uint32_t pos = 140;
	History history{};
	history[140] = 0.0f;
	history[141] = 10.0f;
	history[144] = 20.0f;
	history[145] = std::numeric_limits<float>::quiet_NaN();
	history[146] = std::numeric_limits<float>::infinity();
	history[147] = 0.005f; // a frame time near 0
	history[148] = 0.05f;
	history[138] = 25.0f; // the newest good sample
	ImGuiOverlays::FrameGraphData data;
	ImGuiOverlays::ComputeFrameGraphData(history.data(), pos, data);

	EXPECT_EQ(data.frameTimes[140], 25.0f) << "the oldest slot takes the newest good sample";
	EXPECT_EQ(data.frameTimes[141], 10.0f);
	EXPECT_EQ(data.frameTimes[142], 10.0f);
	EXPECT_EQ(data.frameTimes[143], 10.0f);
	EXPECT_EQ(data.frameTimes[144], 20.0f);
	EXPECT_EQ(data.frameTimes[145], 20.0f) << "NaN is a gap";
	EXPECT_EQ(data.frameTimes[146], 20.0f) << "so is infinity";
	EXPECT_EQ(data.frameTimes[147], 0.005f);
	EXPECT_EQ(data.frameTimes[149], 0.05f);
	EXPECT_EQ(data.frameTimes[0], 0.05f);
	EXPECT_EQ(data.frameTimes[138], 25.0f);
	EXPECT_EQ(data.frameTimes[139], 25.0f);
	EXPECT_EQ(data.frameRates[147], 0.0f) << "below 0.01 ms: 0";
	EXPECT_EQ(data.frameRates[148], 10000.0f) << "capped";
	EXPECT_EQ(data.frameRates[141], 100.0f);
	for (std::uint32_t i = 0; i < 150; i++)
	{
		ASSERT_TRUE(std::isfinite(data.frameTimes[i])) << i;
		ASSERT_TRUE(std::isfinite(data.frameRates[i])) << i;
	}
	EXPECT_TRUE(std::isfinite(data.frameTimeHigh) && std::isfinite(data.frameRateHigh));
}

namespace
{
	class FrameTimeGraphWindow : public StatusOverlayTest
	{
	protected:
		void SetUp() override
		{
			StatusOverlayTest::SetUp();
			OlvixConfig::GraphicsOptions& options = EditOptions();
			options.OsdShowFrameTimes = true;
			options.OsdPerformancePos = 1;
			ApplyOptions();
		}

		std::vector<OverlayDrawing::Record> Graph(std::uint64_t milliseconds = RefreshInterval)
		{
			std::vector<OverlayDrawing::Record> graph;
			ImDrawList* const background = ImGui::GetBackgroundDrawList();
			for (const OverlayDrawing::Record& record : DrawAfter(milliseconds))
			{
				if (record.list != background)
					graph.push_back(record);
			}
			return graph;
		}

		static std::vector<std::string> Labels(const std::vector<OverlayDrawing::Record>& graph, ImU32 colour)
		{
			std::vector<std::string> labels;
			for (const OverlayDrawing::Record& record : graph)
			{
				if (record.kind == Kind::Text && record.colour == colour)
					labels.push_back(record.text);
			}
			return labels;
		}

		static constexpr ImU32 FrameTimeColour = IM_COL32(100, 200, 255, 230);
		static constexpr ImU32 FrameRateColour = IM_COL32(100, 255, 100, 230);
	};
} // namespace

// The scales glide a quarter of the way at each drawn frame. They live as long as the process, so
// this is the first test to draw the graph in its run; the ones after it only look at the shape.
TEST_F(FrameTimeGraphWindow, FirstFrameGlidesAQuarterWayAndAHistoryWithoutSamplesIsFlat)
{
	// No sample: targets 0-20 and 0-100, the scales' start: they stay, plots flat at 0.
	std::vector<OverlayDrawing::Record> graph = Graph();
	std::vector<OverlayDrawing::Record> plots;
	for (const OverlayDrawing::Record& record : graph)
	{
		if (record.kind == Kind::Plot)
			plots.push_back(record);
	}
	ASSERT_EQ(plots.size(), 2u);
	EXPECT_EQ(plots[0].text, "##frame_time_plot");
	EXPECT_EQ(plots[0].colour, FrameTimeColour);
	EXPECT_EQ(plots[0].scaleMin, 0.0f);
	EXPECT_EQ(plots[0].scaleMax, 20.0f);
	EXPECT_EQ(plots[1].text, "##vps_plot");
	EXPECT_EQ(plots[1].colour, FrameRateColour);
	EXPECT_EQ(plots[1].scaleMax, 100.0f);
	for (const OverlayDrawing::Record& plot : plots)
	{
		ASSERT_EQ(plot.values.size(), 150u);
		for (float value : plot.values)
			ASSERT_EQ(value, 0.0f) << plot.text;
		EXPECT_EQ(plot.max, ImVec2(200.0f, 60.0f));
	}
	// Grid: 60 / (1.1 x 12) gives 4 divisions, 5 lines and labels per side.
	EXPECT_EQ(Labels(graph, FrameTimeColour), (std::vector<std::string>{"0.0", "5.0", "10.0", "15.0", "20.0"}));
	EXPECT_EQ(Labels(graph, FrameRateColour), (std::vector<std::string>{"0", "25", "50", "75", "100"}));

	// Samples of 40 ms (25 per second): targets 38-43 ms (a range under 4 widened) and 0-55 per
	// second (under 10: the fifties around it, less and plus 5, clamped at 0). The scales move a
	// quarter of the way there: 9.5-25.75 ms and 0-88.75 per second.
	PerfMetrics::Figures figures;
	figures.frame_times.fill(40.0f);
	figures.avg_frame_time = 40.0f;
	figures.fps = 25.0f;
	PerfMetrics::SetFiguresForTest(figures);
	graph = Graph();
	auto labels = [](const char* format, float low, float high) {
		std::vector<std::string> texts;
		for (int i = 0; i <= 4; i++)
			texts.push_back(fmt::format(fmt::runtime(format), low + static_cast<float>(i) / 4.0f * (high - low)));
		return texts;
	};
	EXPECT_EQ(Labels(graph, FrameTimeColour), labels("{:.1f}", 9.5f, 25.75f));
	EXPECT_EQ(Labels(graph, FrameRateColour), labels("{:.0f}", 0.0f, 88.75f));
	for (const OverlayDrawing::Record& record : graph)
	{
		if (record.kind != Kind::Plot)
			continue;
		const bool frameTimes = record.text == "##frame_time_plot";
		EXPECT_EQ(record.scaleMin, frameTimes ? 9.5f : 0.0f);
		EXPECT_EQ(record.scaleMax, frameTimes ? 25.75f : 88.75f);
		EXPECT_EQ(record.values.front(), frameTimes ? 40.0f : 25.0f);
	}
	const std::vector<std::string> legend = Labels(graph, White);
	EXPECT_EQ(legend, (std::vector<std::string>{"Frame: 40.00 ms", "V-Blank: 25.00"}));
}

TEST_F(FrameTimeGraphWindow, Layout)
{
	std::vector<OverlayDrawing::Record> graph = Graph();
	ImGuiWindow* window = ImGui::FindWindowByName("##frame_times");
	ASSERT_TRUE(window);
	EXPECT_EQ(window->Pos, ImVec2(Margin, Margin)) << "at the running y, in the top-left column";
	EXPECT_EQ(window->Size.y, 60.0f + 2.0f * FontSize + 14.0f);

	// The graph rectangle, its grid lines 1 pixel thick across it, and the legend's squares.
	std::vector<OverlayDrawing::Record> boxes;
	std::vector<OverlayDrawing::Record> lines;
	for (const OverlayDrawing::Record& record : graph)
	{
		if (record.kind == Kind::FilledBox)
			boxes.push_back(record);
		if (record.kind == Kind::Line)
			lines.push_back(record);
	}
	ASSERT_EQ(boxes.size(), 3u);
	const ImVec2 min = boxes[0].position;
	EXPECT_EQ(boxes[0].colour, IM_COL32(0, 0, 0, 60));
	EXPECT_EQ(min.y, Margin + 4.0f);
	EXPECT_EQ(boxes[0].max, ImVec2(min.x + 200.0f, min.y + 60.0f));
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines.front().position, ImVec2(min.x, min.y + 60.0f));
	EXPECT_EQ(lines.back().position, ImVec2(min.x, min.y));
	EXPECT_EQ(lines.back().max, ImVec2(min.x + 200.0f, min.y));
	EXPECT_EQ(lines.front().colour, IM_COL32(255, 255, 255, 40));
	const float square = 0.65f * FontSize;
	EXPECT_EQ(boxes[1].position.y, min.y + 60.0f + 2.0f + (FontSize - square) / 2.0f);
	EXPECT_EQ(boxes[2].position.y, min.y + 60.0f + 2.0f + FontSize + 2.0f + (FontSize - square) / 2.0f);
	EXPECT_EQ(boxes[1].colour, FrameTimeColour);
	EXPECT_EQ(boxes[2].colour, FrameRateColour);
	// The left label column: the widest frame-time label ("20.0" on the first scales) and 4 pixels.
	EXPECT_EQ(min.x, Margin + 4.0f + OverlayDrawing::MeasureText(ImGuiManager::OsdFont(), FontSize, "20.0").x + 4.0f);
}
