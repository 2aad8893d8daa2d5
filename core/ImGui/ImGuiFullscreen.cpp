/*
 * Holds the state the full-screen UI functions share: the standard font, the prompt style and a
 * texture cache. SvgTextureForSize returns a plain grey texture of the requested size, in which
 * the path serves only as part of the cache key. The cache keeps its textures until
 * ClearTextureCache recycles them, so callers must not hold a pointer past that call.
 */
#include "core/ImGui/ImGuiFullscreen.h"

#include "core/GS/Renderers/Common/GSDevice.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace
{
	// The grey of the stand-in images.
	constexpr std::uint32_t kPlaceholderPixel = 0xFF606060u;

	ImFont* s_standardFont = nullptr;
	std::uint8_t s_promptStyle = 0;
	std::map<std::string, GSTexture*> s_textures;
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

void ImGuiFullscreen::SetPromptStyle(std::uint8_t style)
{
	s_promptStyle = style;
}

std::uint8_t ImGuiFullscreen::PromptStyle()
{
	return s_promptStyle;
}

GSTexture* ImGuiFullscreen::SvgTextureForSize(std::string_view path, std::uint32_t width, std::uint32_t height)
{
	if (!GSActiveDevice || width == 0 || height == 0)
		return nullptr;
	// A path of a.svg at 32 by 16 gives the key a.svg_32x16_0, so each size has its own texture.
	std::string key = fmt::format("{}_{}x{}_{}", path, width, height, 0);
	if (const auto it = s_textures.find(key); it != s_textures.end())
		return it->second;

	GSTexture* texture = GSActiveDevice->AllocateTexture(static_cast<int32_t>(width), static_cast<int32_t>(height), 1,
		GSTextureFormat::RGBA8, false);
	if (!texture)
		return nullptr;
	const std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, kPlaceholderPixel);
	if (!texture->Upload(GSRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, pixels.data(),
			width * 4, 0))
	{
		// A texture whose upload failed is never cached, so the next request tries again.
		GSActiveDevice->ReturnTextureToPool(texture);
		return nullptr;
	}
	s_textures.emplace(std::move(key), texture);
	return texture;
}

void ImGuiFullscreen::ClearTextureCache()
{
	for (auto& [key, texture] : s_textures)
		GSDevice::RecycleTexture(texture);
	s_textures.clear();
}
