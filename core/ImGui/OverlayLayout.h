#pragma once

#include <imgui.h>

// The layout the status overlays share (ImGuiOverlays), from the UI scale and the options in
// effect at the time it is taken.
struct ImFont;

namespace OverlayLayout
{
	inline constexpr ImU32 ShadowColour = IM_COL32(0, 0, 0, 100);
	inline constexpr ImU32 WhiteColour = IM_COL32(255, 255, 255, 255);

	// Glyphs of the icon fonts, as UTF-8.
	namespace Glyph
	{
		inline constexpr const char* Paused = "\uF04C";
		inline constexpr const char* FastForward = "\uF050";
		inline constexpr const char* SlowMotion = "\u237A";
		inline constexpr const char* OtherSpeed = "\uF04E";
		inline constexpr const char* Recording = "\u2349";
		inline constexpr const char* Replaying = "\uF04B";
		inline constexpr const char* ReplacedTextures = "\uF302";
		inline constexpr const char* DumpedTextures = "\uF019";
		inline constexpr const char* Controller = "\uF11B";
		inline constexpr const char* UsbDevice = "\u235A";
		inline constexpr const char* NoIcon = "\uF071";
		inline constexpr const char* LargeMotor = "\u221A";
		inline constexpr const char* SmallMotor = "\u244C";
	} // namespace Glyph

	struct Values
	{
		float scale; // s
		float margin; // ceil(OsdMargin x s)
		float spacing; // ceil(5 x s)
		float shadowOffset; // ceil(s)
		ImFont* font; // the OSD font
		float fontSize; // S = ceil(12 x s)
		float lineHeight; // ceil(1.25 x S)
		float width;
		float height;
	};

	Values Current();
} // namespace OverlayLayout
