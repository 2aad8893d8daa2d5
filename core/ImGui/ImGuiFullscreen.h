#pragma once

struct ImFont;

// The layout and font set of the full-screen front end's widget library (FullscreenUI). Only what
// the ImGui context calls exists yet: the font set and the layout scale, which follow the display
// without a front end to use them.
namespace ImGuiFullscreen
{
	// The standard font the front end draws its text with; null when the atlas goes away.
	void AssignFonts(ImFont* standardFont);
	ImFont* StandardFont();
	// Recomputes the layout scale from the display size; true when it changed.
	bool RecomputeLayoutScale();
	// Recomputes font and spacing sizes from the layout scale.
	void RecomputeLayoutMetrics();
} // namespace ImGuiFullscreen
