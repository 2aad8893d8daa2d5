#pragma once

#include "common/SmallString.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Overlays drawn over the presented frame and the helpers they share. Anchor positions are the
// values of "OsdMessagesPos" and "OsdPerformancePos": 0 none, then 1 to 9 top left to bottom
// right, row by row.
//
// The status overlays share a layout, computed at every DrawStatusOverlays from the UI scale s:
// margin ceil(OsdMargin x s), spacing ceil(5 x s), shadow offset ceil(s), the OSD font at
// S = ceil(12 x s) with lines ceil(1.25 x S) high, and a running y that starts at the margin and
// moves down as the indicators and performance lines are drawn.
namespace ImGuiOverlays
{
	// Once per drawn frame, in this order: the status indicators, the performance lines and the
	// frame-time graph (unless "OsdPerformancePos" is 0 or the machine is paused), the settings
	// line, the shader-compile notice, the input overlay and the save-state selector.
	void DrawStatusOverlays();

	// Top right: paused or another speed, a running video capture, a running input recording and
	// the replaced or dumped textures. Each drawn line moves y down.
	void DrawStatusIndicators(float& y);
	// The performance lines at the "OsdPerformancePos" anchor, then the frame-time graph. The
	// texts are formatted again at most every 100 ms (the processor line every 5 s) and drawn
	// from a cache in between; the first call after loading formats every shown line.
	void DrawPerformanceOverlay(float& y);
	// One performance line at y in the performance column, after its shadow, with its labels
	// emphasised when "OsdBoldText" is set; moves y down by the line and the spacing.
	void DrawOverlayLine(std::string_view text, ImU32 colour, float& y);
	// The label of one " | "-separated segment of a line: from the start through the first ":";
	// a word segment whole; in a size segment ("1280x896 NTSC Interlaced (Field)") the words
	// after the size without a parenthesised last word; else a trailing word ("3 QF"); else none.
	// As (offset, length) within the segment.
	struct LabelSpan
	{
		std::size_t offset;
		std::size_t length;
	};
	std::optional<LabelSpan> FindLabelSpan(std::string_view segment);
	// Two line plots of the last 150 frames (frame time and the frame rate it gives) in a small
	// window at y in the performance column, with gliding scales, a grid, scale labels and a
	// legend. Does not move y.
	void DrawFrameTimeGraph(float y);
	// One line of abbreviated tokens for the settings that differ from their ordinary values, at
	// the bottom-right margin; nothing while a full-screen window shows.
	void DrawSettingsOverlay();
	// The settings line as DrawSettingsOverlay draws it (without its trailing blank).
	std::string BuildSettingsLine();
	// Bottom left: one line per connected controller and configured USB device with the inputs
	// that are active now; nothing while a full-screen window shows.
	void DrawInputsOverlay();

	// While shaders compile: "Compiled {0} shaders in {1}ms" beside a spinning ring in the
	// bottom-right corner (one line higher when the settings line is on), fading in over 0.12 s
	// and out over the 1.5 s after the batch's last compile.
	void DrawShaderCompileNotice();

	// value with five significant digits, scaled to K, M or B from 1e3, 1e6 and 1e9 on.
	std::string FormatLargeNumber(double value);

	// The top-left corner of an item of size at an anchor position on a display of width x height,
	// margin pixels in from the edges it sits at; (0, 0) for position 0 or above 9.
	ImVec2 AnchorPosition(std::uint8_t position, float margin, const ImVec2& size, float width, float height);
	// x by the anchor's column (the right edge for position 0 and above 9), |margin| in from the
	// edge; y as given.
	ImVec2 AnchorX(std::uint8_t position, float margin, const ImVec2& size, float width, float y);

	// What the input-recording code last posted to the GS thread: record mode (else replay) and
	// the three detail lines. GS thread only.
	struct InputRecordingInfo
	{
		bool is_recording = false;
		std::array<InlineSmallString<64>, 3> lines;
	};
	InputRecordingInfo& InputRecordingOverlayInfo();

	// The frame-time graph's figures for one frame, from the ring of the last 150 frame times
	// (oldest at pos): the target ranges of the two scales, the frame times with gaps (0 slots)
	// filled from the newest good sample, and the frame rates they give.
	struct FrameGraphData
	{
		static constexpr std::uint32_t Samples = 150;
		float frameTimeLow;
		float frameTimeHigh;
		float frameRateLow;
		float frameRateHigh;
		std::array<float, Samples> frameTimes;
		std::array<float, Samples> frameRates;
	};
	void ComputeFrameGraphData(const float* history, std::uint32_t pos, FrameGraphData& data);
} // namespace ImGuiOverlays
