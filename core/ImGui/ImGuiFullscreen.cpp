#include "core/ImGui/ImGuiFullscreen.h"

namespace
{
	ImFont* s_standardFont = nullptr;
} // namespace

void ImGuiFullscreen::AssignFonts(ImFont* standardFont)
{
	s_standardFont = standardFont;
}

ImFont* ImGuiFullscreen::StandardFont()
{
	return s_standardFont;
}

bool ImGuiFullscreen::RecomputeLayoutScale()
{
	// No layout exists to change.
	return false;
}

void ImGuiFullscreen::RecomputeLayoutMetrics()
{
}
