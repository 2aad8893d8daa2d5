/*
 * Draws an overlay with the curves of recent frame times and of the frame rates derived from them.
 * ComputeFrameGraphData copies the history ring, picks a target range for each curve from the
 * newest samples, fills unusable slots and works out the rates, without touching any drawing
 * state. DrawFrameTimeGraph then moves the kept scales a quarter of the way towards those targets
 * and uses them for both the grid labels and the plots. The scales move once per drawn graph, so
 * the speed of the glide follows the drawing rate.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/VMManager/PerfMetrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
	using ImGuiOverlays::FrameGraphData;

	constexpr std::uint32_t kSamples = FrameGraphData::Samples;
	// The ranges the scales aim for come from the newest samples only.
	constexpr std::uint32_t kRecentSamples = 60;
	constexpr float kMaxFrameRate = 10000.0f;
	constexpr float kShortestFrameTime = 0.01f;
	constexpr float kGlide = 0.25f;
	constexpr int kMaxGridDivisions = 8;

	constexpr ImU32 kGraphBackground = IM_COL32(0, 0, 0, 60);
	constexpr ImU32 kGridColour = IM_COL32(255, 255, 255, 40);
	constexpr ImU32 kFrameTimeColour = IM_COL32(100, 200, 255, 230);
	constexpr ImU32 kFrameRateColour = IM_COL32(100, 255, 100, 230);

	// The smoothed scales, kept between frames in which the graph is drawn.
	struct FrameGraphScales
	{
		float frameTimeMin = 0.0f;
		float frameTimeMax = 20.0f;
		float frameRateMin = 0.0f;
		float frameRateMax = 100.0f;
	};
	FrameGraphScales s_scales;

	// A frame time that can stand for a frame: a slot never written holds 0, and a time that is not
	// finite would poison the scales.
	bool IsGoodSample(float value)
	{
		return value > 0.0f && std::isfinite(value);
	}

	float WholePart(float value)
	{
		return value - std::fmod(value, 1.0f);
	}

	// The smallest and largest good value of the newest samples of a ring; false when none is good.
	bool RecentRange(const std::array<float, kSamples>& ring, std::uint32_t pos, float& low, float& high)
	{
		bool any = false;
		// Counting from pos goes from the oldest slot to the newest, so the last 60 offsets are
		// the newest samples. With no good value among them, low and high keep what the caller had
		// in them.
		for (std::uint32_t i = kSamples - kRecentSamples; i < kSamples; i++)
		{
			const float value = ring[(pos + i) % kSamples];
			if (!IsGoodSample(value))
				continue;
			low = any ? std::min(low, value) : value;
			high = any ? std::max(high, value) : value;
			any = true;
		}
		return any;
	}

	void Glide(float& value, float target)
	{
		// With a target of 40, a value of 20 moves to 25 and then to 28.75, so a single spike does
		// not make the scale jump.
		value = value + (target - value) * kGlide;
	}
} // namespace

void ImGuiOverlays::ComputeFrameGraphData(const float* history, std::uint32_t pos, FrameGraphData& data)
{
	pos %= kSamples;
	std::array<float, kSamples>& times = data.frameTimes;
	std::copy(history, history + kSamples, times.begin());

	float low = 0.0f;
	float high = 0.0f;
	if (!RecentRange(times, pos, low, high))
	{
		data.frameTimeLow = 0.0f;
		data.frameTimeHigh = 20.0f;
	}
	else
	{
		// A nearly flat curve gets a wider range, so that small jitter does not fill the whole
		// height: times from 16.2 to 17.1 give a scale of 14 to 20.
		if (high - low < 4.0f)
		{
			low = std::max(0.0f, WholePart(low) - 2.0f);
			high = WholePart(high) + 3.0f;
		}
		data.frameTimeLow = low;
		data.frameTimeHigh = std::max(low + 1.0f, high);
	}

	// Gaps repeat the last good value before them; the oldest slot follows the newest good one.
	float previous = 0.0f;
	// The test runs before the decrement, so the unsigned index ends properly after slot 0. In a
	// history without one good sample, previous stays 0 and the loop below writes 0 everywhere.
	for (std::uint32_t i = kSamples; i-- > 0;)
	{
		const float value = times[(pos + i) % kSamples];
		if (IsGoodSample(value))
		{
			previous = value;
			break;
		}
	}
	for (std::uint32_t i = 0; i < kSamples; i++)
	{
		float& value = times[(pos + i) % kSamples];
		if (!IsGoodSample(value))
			value = previous;
		previous = value;
	}

	// Milliseconds become frames per second: 20 ms gives 50. The cap of 10000 takes hold below 0.1
	// ms, and times under 0.01 ms, including the zeros of an empty history, give 0 instead of a
	// division by zero.
	for (std::uint32_t i = 0; i < kSamples; i++)
		data.frameRates[i] = times[i] < kShortestFrameTime ? 0.0f : std::min(1000.0f / times[i], kMaxFrameRate);

	// A rate sits in the same slot as its time, so the same pos finds the newest ones.
	if (!RecentRange(data.frameRates, pos, low, high))
	{
		data.frameRateLow = 0.0f;
		data.frameRateHigh = 100.0f;
	}
	else
	{
		// Rates close together snap outwards to multiples of 50 with a margin of 5: 59 to 61 gives
		// 45 to 105, and a steady 50 gives 45 to 55.
		if (high - low < 10.0f)
		{
			low = std::max(0.0f, std::floor(low / 50.0f) * 50.0f - 5.0f);
			high = std::max(low + 10.0f, std::ceil(high / 50.0f) * 50.0f + 5.0f);
		}
		data.frameRateLow = low;
		data.frameRateHigh = high;
	}
}

void ImGuiOverlays::DrawFrameTimeGraph(float y)
{
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	if (!options.OsdShowFrameTimes || !ImGuiManager::HasContext())
		return;
	const OverlayLayout::Values layout = OverlayLayout::Current();
	if (!layout.font)
		return;
	const float s = layout.scale;
	const float S = layout.fontSize;
	const float o = layout.shadowOffset;

	FrameGraphData data;
	ComputeFrameGraphData(PerfMetrics::FrameTimeHistory(), PerfMetrics::FrameTimeHistoryPos(), data);
	FrameGraphScales& scales = s_scales;
	Glide(scales.frameTimeMin, data.frameTimeLow);
	Glide(scales.frameTimeMax, data.frameTimeHigh);
	Glide(scales.frameRateMin, data.frameRateLow);
	Glide(scales.frameRateMax, data.frameRateHigh);
	// Each end glides on its own, so the two can come close together. A minimum span of 1 ms, and
	// of 10 for the rate, keeps the plots from getting an empty range; the stored scales are not
	// changed by it.
	const float frameTimeMax = std::max(scales.frameTimeMax, scales.frameTimeMin + 1.0f);
	const float frameRateMax = std::max(scales.frameRateMax, scales.frameRateMin + 10.0f);

	auto width = [&layout](std::string_view text) {
		return OverlayDrawing::MeasureText(layout.font, layout.fontSize, text).x;
	};
	const float leftColumn = width(fmt::format("{:.1f}", frameTimeMax)) + 4.0f * s;
	const float rightColumn = width(fmt::format("{:.0f}", frameRateMax)) + 4.0f * s;
	const ImVec2 graphSize(200.0f * s, 60.0f * s);
	// The 208 is the plot's 200 plus 4 on each side. The height leaves room below the plot for two
	// legend rows of text.
	const ImVec2 windowSize(leftColumn + rightColumn + 208.0f * s, 60.0f * s + 2.0f * S + 14.0f * s);
	const ImVec2 windowPos = AnchorX(options.OsdPerformancePos, layout.margin, windowSize, layout.width, y);

	ImGui::SetNextWindowPos(windowPos);
	ImGui::SetNextWindowSize(windowSize);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.45f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f * s);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushFont(layout.font);
	constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
		ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
		ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings |
		ImGuiWindowFlags_NoFocusOnAppearing;
	if (ImGui::Begin("##frame_times", nullptr, flags))
	{
		// 1.86 pushes fonts at their own size; the window scales it to S.
		if (layout.font && layout.font->FontSize > 0.0f)
			ImGui::SetWindowFontScale(S / layout.font->FontSize);
		ImDrawList* const list = ImGui::GetWindowDrawList();
		const ImVec2 origin = ImGui::GetWindowPos();
		const ImVec2 graphMin(origin.x + 4.0f * s + leftColumn, origin.y + 4.0f * s);
		const ImVec2 graphMax(graphMin.x + graphSize.x, graphMin.y + graphSize.y);
		OverlayDrawing::FilledBox(list, graphMin, graphMax, kGraphBackground, 0.0f);

		// The shadow is drawn first, shifted by the offset, so that the coloured text lies on top
		// of it.
		auto label = [&](const std::string& text, float x, float labelY, ImU32 colour) {
			OverlayDrawing::Text(list, layout.font, S, ImVec2(x + o, labelY + o), OverlayLayout::ShadowColour, text);
			OverlayDrawing::Text(list, layout.font, S, ImVec2(x, labelY), colour, text);
		};
		// One division needs 1.1 text heights, which keeps neighbouring labels apart: a plot 60
		// high with text of 16 gets 3 divisions and so 4 lines. The lower bound of 1 also protects
		// the division by this count when the text is large.
		const int divisions = std::clamp(static_cast<int>(graphSize.y / (1.1f * S)), 1, kMaxGridDivisions);
		for (int i = 0; i <= divisions; i++)
		{
			const float t = static_cast<float>(i) / static_cast<float>(divisions);
			// Screen coordinates grow downwards, so the minimum, at t = 0, belongs to the bottom
			// edge.
			const float lineY = graphMax.y - t * graphSize.y;
			OverlayDrawing::Line(list, ImVec2(graphMin.x, lineY), ImVec2(graphMax.x, lineY), kGridColour, 1.0f);
			const std::string frameTime = fmt::format("{:.1f}", scales.frameTimeMin + t * (frameTimeMax - scales.frameTimeMin));
			label(frameTime, graphMin.x - 2.0f * s - width(frameTime), lineY - S / 2.0f, kFrameTimeColour);
			const std::string frameRate = fmt::format("{:.0f}", scales.frameRateMin + t * (frameRateMax - scales.frameRateMin));
			label(frameRate, graphMax.x + 2.0f * s, lineY - S / 2.0f, kFrameRateColour);
		}

		// The second plot is laid over the first, so its frame must be transparent or it would
		// hide the curve below.
		ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
		ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		const std::uint32_t pos = PerfMetrics::FrameTimeHistoryPos();
		ImGui::SetCursorScreenPos(graphMin);
		ImGui::PushStyleColor(ImGuiCol_PlotLines, kFrameTimeColour);
		OverlayDrawing::PlotLines("##frame_time_plot", data.frameTimes, pos, scales.frameTimeMin, frameTimeMax, graphSize);
		ImGui::PopStyleColor();
		// A plot advances the cursor, so it is put back for both curves to share one rectangle.
		ImGui::SetCursorScreenPos(graphMin);
		ImGui::PushStyleColor(ImGuiCol_PlotLines, kFrameRateColour);
		OverlayDrawing::PlotLines("##vps_plot", data.frameRates, pos, scales.frameRateMin, frameRateMax, graphSize);
		ImGui::PopStyleColor();
		ImGui::PopStyleVar();
		ImGui::PopStyleColor(2);

		const std::string frameText = fmt::format("Frame: {:.2f} ms", PerfMetrics::AvgFrameTimeMs());
		const std::string blankText = fmt::format("V-Blank: {:.2f}", PerfMetrics::FramesPerSecond());
		const float square = 0.65f * S;
		// The wider of the two rows sets the width that is centred, so both coloured squares start
		// at the same left edge.
		const float entry = std::max(width(frameText), width(blankText)) + 4.0f * s + square;
		const float legendX = origin.x + (windowSize.x - entry) / 2.0f;
		const float rowY[2] = {graphMax.y + 2.0f * s, graphMax.y + 2.0f * s + S + 2.0f * s};
		const std::string* const rowText[2] = {&frameText, &blankText};
		const ImU32 rowColour[2] = {kFrameTimeColour, kFrameRateColour};
		for (int row = 0; row < 2; row++)
		{
			const ImVec2 squareMin(legendX, rowY[row] + (S - square) / 2.0f);
			OverlayDrawing::FilledBox(list, squareMin, ImVec2(squareMin.x + square, squareMin.y + square), rowColour[row], 0.0f);
			label(*rowText[row], legendX + square + 4.0f * s, rowY[row], OverlayLayout::WhiteColour);
		}
	}
	// ImGui wants End after each Begin, whatever Begin returned, so this and the pops stand
	// outside the condition. The counts must match the three style variables and the one colour
	// pushed before Begin.
	ImGui::End();
	ImGui::PopFont();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor();
}
