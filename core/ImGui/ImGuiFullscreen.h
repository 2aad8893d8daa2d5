#pragma once

#include <cstdint>
#include <string_view>

struct ImFont;
class GSTexture;

// The layout, font set and images of the full-screen front end's widget library (FullscreenUI).
// Only what the on-screen display calls exists yet: the font set and the layout scale, which
// follow the display without a front end to use them, the controller prompt style, and the
// image cache.
namespace ImGuiFullscreen
{
	// The standard font the front end draws its text with; null when the atlas goes away.
	void AssignFonts(ImFont* standardFont);
	ImFont* StandardFont();
	// Recomputes the layout scale from the display size; true when it changed.
	bool RecomputeLayoutScale();
	// Recomputes font and spacing sizes from the layout scale.
	void RecomputeLayoutMetrics();

	// The prompt glyphs of the controller that sent the last navigation event.
	void SetPromptStyle(std::uint8_t style);
	std::uint8_t PromptStyle();

	// A resource image rendered at a size, from a cache of device textures; null when the device
	// gives none. Nothing renders SVG here: each image is a plain grey picture of that size. GS
	// thread.
	GSTexture* SvgTextureForSize(std::string_view path, std::uint32_t width, std::uint32_t height);
	// Returns every cached image to the device; before the device goes.
	void ClearTextureCache();
} // namespace ImGuiFullscreen
