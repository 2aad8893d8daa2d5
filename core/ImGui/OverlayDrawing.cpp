/*
 * Draws the overlays' text, boxes, images, lines, plots and arcs through ImGui, and can report
 * each such call to a recorder. A primitive first hands its arguments to the recorder, if one is
 * set, and only then checks whether it has something to draw on, so calls are recorded even
 * without a draw list or an ImGui context. Measuring and drawing text share one line breaker, so a
 * box sized by MeasureText fits the lines that Text draws with the same font, size and wrap width.
 */
#include "core/ImGui/OverlayDrawing.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
	// Read by the primitives without a lock, so it has to be set on the drawing thread or while
	// nothing draws.
	OverlayDrawing::Recorder s_recorder;

	// Calls visit(begin, end, width) for each line of text at a size.
	template <typename Visit>
	void ForEachLine(const ImFont* font, float size, std::string_view text, float wrapWidth, Visit&& visit)
	{
		// Empty text still counts as one line of width 0, so it measures one line high. The font
		// is not touched in this case.
		if (text.empty())
		{
			visit(text.data(), text.data(), 0.0f);
			return;
		}
		const char* s = text.data();
		const char* const end = text.data() + text.size();
		// Word wrapping takes a factor relative to the font's own size, while CalcTextSizeA takes
		// the size itself.
		const float scale = size / font->FontSize;
		for (;;)
		{
			const char* lineEnd = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
			if (!lineEnd)
				lineEnd = end;
			// Splits one line of the text into wrapped pieces. Without a wrap width the whole line
			// is a single piece, and an empty line gives one empty piece, which keeps its height.
			for (;;)
			{
				const char* segmentEnd = lineEnd;
				if (wrapWidth > 0.0f && s < lineEnd)
				{
					segmentEnd = font->CalcWordWrapPositionA(scale, s, lineEnd, wrapWidth);
					if (segmentEnd <= s)
					{
						// Nothing fits: one character anyway, so that the text always moves on.
						unsigned int codepoint;
						// Steps by the length of the whole UTF-8 character, so that its bytes are
						// not split.
						segmentEnd = s + std::max(ImTextCharFromUtf8(&codepoint, s, lineEnd), 1);
					}
				}
				visit(s, segmentEnd, font->CalcTextSizeA(size, FLT_MAX, 0.0f, s, segmentEnd).x);
				s = segmentEnd;
				if (s >= lineEnd)
					break;
				// The blanks at a wrap belong to neither piece; without this the next one would
				// start indented.
				while (s < lineEnd && ImCharIsBlankA(*s))
					s++;
				if (s >= lineEnd)
					break;
			}
			// "a\nb\n" gives two lines: after "b" the line feed is the last character, and the
			// loop ends there.
			s = lineEnd;
			// A line feed at the very end starts no further line.
			if (s >= end || s + 1 >= end)
				break;
			s++;
		}
	}

	// The fields every primitive has.
	OverlayDrawing::Record RecordOf(OverlayDrawing::Record::Kind kind, ImDrawList* list, ImU32 colour, const ImVec2& position)
	{
		// The caller adds the fields that only its kind of primitive has.
		OverlayDrawing::Record record;
		record.kind = kind;
		record.list = list;
		record.colour = colour;
		record.position = position;
		return record;
	}
} // namespace

ImVec2 OverlayDrawing::MeasureText(const ImFont* font, float size, std::string_view text, float wrapWidth)
{
	float width = 0.0f;
	int lines = 0;
	ForEachLine(font, size, text, wrapWidth, [&](const char*, const char*, float lineWidth) {
		width = std::max(width, lineWidth);
		lines++;
	});
	// Rounds the total, not each line: three lines of 16.25 make 49, not 51.
	return ImVec2(width, std::ceil(static_cast<float>(lines) * LineHeight(size)));
}

void OverlayDrawing::Text(ImDrawList* list, const ImFont* font, float size, const ImVec2& position, ImU32 colour,
	std::string_view text, float wrapWidth, const ImVec4* clip)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::Text, list, colour, position);
		record.font = font;
		record.size = size;
		record.text = text;
		record.wrapWidth = wrapWidth;
		// The rectangle itself goes into the record, as the pointer is only the caller's.
		record.clipped = clip != nullptr;
		if (clip)
			record.clip = *clip;
		s_recorder(record);
	}
	if (!list || !font || text.empty())
		return;

	const float lineHeight = LineHeight(size);
	float y = position.y;
	// Marks where this call's vertices begin, so that only its own glyphs are adjusted and not
	// shapes already in the list.
	const int firstVertex = list->VtxBuffer.Size;
	// The lines are already broken, so AddText gets a wrap width of 0 and does not wrap them
	// again. An empty line adds no vertices but still moves y down.
	ForEachLine(font, size, text, wrapWidth, [&](const char* begin, const char* end, float) {
		if (begin != end)
			list->AddText(font, size, ImVec2(position.x, y), colour, begin, end, 0.0f, clip);
		y += lineHeight;
	});
	KeepThinGlyphsVisible(list, firstVertex);
}

void OverlayDrawing::KeepThinGlyphsVisible(ImDrawList* list, int firstVertex)
{
	// Glyphs are rasterized at one size and drawn scaled: a stroke one pixel thick (the underscore
	// at 12 of a 15 font) becomes a quad thinner than a pixel, which no pixel centre may fall in,
	// and is then not drawn at all. Such a quad grows to the pixel it lies over. Each glyph is one
	// quad of four vertices: top-left, top-right, bottom-right, bottom-left.
	const auto widen = [](float& low, float& high) {
		// Pixel centres lie at .5. From 10.2 to 10.7 the centre 10.5 is inside, and the edges
		// stay. From 10.6 to 11.2 the next centre is 11.5, so the edges become 10 and 11, the
		// pixel that holds the middle, 10.9.
		if (std::ceil(low - 0.5f) + 0.5f < high)
			return; // the first pixel centre from low on lies inside
		const float pixel = std::floor((low + high) * 0.5f);
		low = pixel;
		high = pixel + 1.0f;
	};
	// Correct only if everything from firstVertex on is glyph quads; an incomplete group at the
	// end is left alone.
	for (int i = firstVertex; i + 3 < list->VtxBuffer.Size; i += 4)
	{
		ImDrawVert* quad = &list->VtxBuffer[i];
		float top = quad[0].pos.y, bottom = quad[2].pos.y;
		float left = quad[0].pos.x, right = quad[2].pos.x;
		// A quad without area stays as it is, or it would grow into a visible pixel.
		if (bottom <= top || right <= left)
			continue;
		widen(top, bottom);
		widen(left, right);
		// Only positions change. The texture coordinates stay, so the same piece of the glyph
		// image is stretched over the larger quad.
		quad[0].pos = ImVec2(left, top);
		quad[1].pos = ImVec2(right, top);
		quad[2].pos = ImVec2(right, bottom);
		quad[3].pos = ImVec2(left, bottom);
	}
}

void OverlayDrawing::FilledBox(ImDrawList* list, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::FilledBox, list, colour, min);
		record.max = max;
		record.rounding = rounding;
		s_recorder(record);
	}
	if (list)
		list->AddRectFilled(min, max, colour, rounding);
}

void OverlayDrawing::Image(ImDrawList* list, ImTextureID texture, const ImVec2& min, const ImVec2& max, ImU32 colour)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::Image, list, colour, min);
		record.max = max;
		record.texture = texture;
		s_recorder(record);
	}
	// A missing texture skips the drawing but not the record. The whole texture is mapped onto the
	// box, and colour tints it.
	if (list && texture)
		list->AddImage(texture, min, max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), colour);
}

void OverlayDrawing::OutlineBox(ImDrawList* list, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding,
	float thickness)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::OutlineBox, list, colour, min);
		record.max = max;
		record.rounding = rounding;
		record.thickness = thickness;
		s_recorder(record);
	}
	if (list)
		list->AddRect(min, max, colour, rounding, 0, thickness);
}

void OverlayDrawing::Line(ImDrawList* list, const ImVec2& from, const ImVec2& to, ImU32 colour, float thickness)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::Line, list, colour, from);
		// For a line, max holds the end point, which need not be the larger corner.
		record.max = to;
		record.thickness = thickness;
		s_recorder(record);
	}
	if (list)
		list->AddLine(from, to, colour, thickness);
}

void OverlayDrawing::PlotLines(const char* label, std::span<const float> values, std::uint32_t offset, float scaleMin,
	float scaleMax, const ImVec2& size)
{
	const int count = static_cast<int>(values.size());
	if (s_recorder)
	{
		// The colour is the style's plot-line colour the caller pushed.
		const bool context = ImGui::GetCurrentContext() != nullptr;
		// The plot is a widget placed at the window's cursor, so the position is read before
		// ImGui::PlotLines moves that cursor.
		Record record = RecordOf(Record::Kind::Plot, nullptr, context ? ImGui::GetColorU32(ImGuiCol_PlotLines) : 0,
			context ? ImGui::GetCursorScreenPos() : ImVec2());
		record.text = label;
		record.max = size;
		record.scaleMin = scaleMin;
		record.scaleMax = scaleMax;
		record.values.reserve(values.size());
		// Unrolls the ring so that the record starts at offset: four values with offset 3 are
		// stored in the order 3, 0, 1, 2. With no values the loop does not run, and nothing is
		// divided by 0.
		for (int i = 0; i < count; i++)
			record.values.push_back(values[(static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)) % values.size()]);
		s_recorder(record);
	}
	// Must come before the call below, whose modulo needs at least one value.
	if (!ImGui::GetCurrentContext() || count == 0)
		return;
	ImGui::PlotLines(label, values.data(), count, static_cast<int>(offset % values.size()), nullptr, scaleMin, scaleMax, size);
}

void OverlayDrawing::Arc(ImDrawList* list, const ImVec2& centre, float radius, float fromAngle, float toAngle,
	int segments, ImU32 colour, float thickness)
{
	if (s_recorder)
	{
		Record record = RecordOf(Record::Kind::Arc, list, colour, centre);
		record.thickness = thickness;
		record.radius = radius;
		record.fromAngle = fromAngle;
		record.toAngle = toAngle;
		record.segments = segments;
		s_recorder(record);
	}
	if (!list)
		return;
	// Points left in the list's path would otherwise be joined to the arc.
	list->PathClear();
	list->PathArcTo(centre, radius, fromAngle, toAngle, segments);
	// Flags of 0 leave the path open, so no chord joins the ends of a partial arc.
	list->PathStroke(colour, 0, thickness);
}

// Replaces the recorder in use; an empty one turns recording off.
void OverlayDrawing::SetRecorder(Recorder recorder)
{
	s_recorder = std::move(recorder);
}
