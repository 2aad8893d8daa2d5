#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

// Overlays drawn over the presented frame and the helpers they share. Anchor positions are the
// values of "OsdMessagesPos" and "OsdPerformancePos": 0 none, then 1 to 9 top left to bottom
// right, row by row.
namespace ImGuiOverlays
{
	// The status overlays, once per drawn frame: for now the shader-compile notice, the one
	// overlay built so far.
	void DrawStatusOverlays();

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
} // namespace ImGuiOverlays
