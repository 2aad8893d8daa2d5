#pragma once

#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every text, box and arc of the on-screen display is drawn through here, so that there is one
// place that knows how text is laid out and one place that tests watch: a recorder, when set, sees
// each primitive before it reaches the draw list, so tests read what was drawn instead of pixels.
//
// Text lines are LineHeightFactor x the size apart. Text is broken at line feeds and, with a wrap
// width, at the font's word-wrap positions (at least one character per line); the blanks after a
// wrap are dropped, as ImGui drops them.
namespace OverlayDrawing
{
	inline constexpr float LineHeightFactor = 1.25f;

	// The distance between two lines of text at a size.
	inline float LineHeight(float size) { return LineHeightFactor * size; }

	// Width of the widest line and height of all lines (rounded up) of text at a size; an empty
	// text is one line high. A wrap width of 0 breaks only at line feeds.
	ImVec2 MeasureText(const ImFont* font, float size, std::string_view text, float wrapWidth = 0.0f);

	// Glyph quads from firstVertex on that no pixel centre falls in grow to the pixel they lie
	// over, so that strokes thinner than a pixel once scaled (an underscore) are still drawn.
	void KeepThinGlyphsVisible(ImDrawList* list, int firstVertex);
	// Text with its top-left corner at position, clipped to clip when one is given.
	void Text(ImDrawList* list, const ImFont* font, float size, const ImVec2& position, ImU32 colour,
		std::string_view text, float wrapWidth = 0.0f, const ImVec4* clip = nullptr);
	void FilledBox(ImDrawList* list, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding);
	void OutlineBox(ImDrawList* list, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding, float thickness);
	void Line(ImDrawList* list, const ImVec2& from, const ImVec2& to, ImU32 colour, float thickness);
	// A texture stretched over a box, tinted by colour (its alpha fades it).
	void Image(ImDrawList* list, ImTextureID texture, const ImVec2& min, const ImVec2& max, ImU32 colour);
	// An ImGui line plot of values at the cursor of the current window, scaled from scaleMin to
	// scaleMax, reading from offset onward (wrapping) so that values[offset] is at the left.
	void PlotLines(const char* label, std::span<const float> values, std::uint32_t offset, float scaleMin,
		float scaleMax, const ImVec2& size);
	// A stroked arc between two angles (radians), built from a cleared path.
	void Arc(ImDrawList* list, const ImVec2& centre, float radius, float fromAngle, float toAngle, int segments,
		ImU32 colour, float thickness);

	// One primitive as it was asked for.
	struct Record
	{
		enum class Kind
		{
			Text,
			FilledBox,
			OutlineBox,
			Arc,
			Line,
			Plot,
			Image,
		};

		Kind kind = Kind::Text;
		ImDrawList* list = nullptr;
		ImU32 colour = 0;
		// Text: the top-left corner; boxes: the top-left corner; arcs: the centre.
		ImVec2 position;
		// Boxes and images: the bottom-right corner; lines: the end; plots: the size.
		ImVec2 max;
		// Text only.
		const ImFont* font = nullptr;
		float size = 0.0f;
		std::string text;
		float wrapWidth = 0.0f;
		bool clipped = false;
		ImVec4 clip;
		// Boxes.
		float rounding = 0.0f;
		// Outlines and arcs.
		float thickness = 0.0f;
		// Arcs.
		float radius = 0.0f;
		float fromAngle = 0.0f;
		float toAngle = 0.0f;
		int segments = 0;
		// Images.
		ImTextureID texture = nullptr;
		// Plots: the label as text, the values from left to right and the scale.
		std::vector<float> values;
		float scaleMin = 0.0f;
		float scaleMax = 0.0f;
	};

	using Recorder = std::function<void(const Record&)>;
	// Sees every primitive from now on; an empty recorder stops recording. GS thread only.
	void SetRecorder(Recorder recorder);
} // namespace OverlayDrawing
