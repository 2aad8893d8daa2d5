// The game list window's covers: the path cache in front of the game list's cover search, the
// cover or fallback icon in a rectangle, and the text fitting and clipboard copy the windows share.

#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"

#include "core/Config/TranslationCache.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GameList/GameList.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include <algorithm>
#include <cfloat>
#include <unordered_map>

namespace
{
	// Turns a game list entry into something drawable: its cover when one is loaded, otherwise an
	// icon chosen by entry type. A lookup goes from the entry's path through the shared path map
	// to a cover file, and from there to a texture, which may not be ready for some frames. One
	// drawing routine paints into a given draw list, the other lays the picture out as an item at
	// the cursor; both treat a null entry as having no cover.
	constexpr float kToastSeconds = 10.0f;
	constexpr const char* kEllipsis = "\u2026";
	constexpr std::uint8_t kFitContain = 1;

	// Entry path -> cover file path; an empty path means none was found.
	std::unordered_map<std::string, std::string> s_coverPaths;

	// A null entry gets the disc icon; only an ELF entry gets the other one.
	const char* FallbackIcon(const GameListEntry* entry)
	{
		return (entry && entry->type == GameListEntryType::ELF) ? "fullscreenui/applications-system.svg" :
																	"fullscreenui/media-cdrom.svg";
	}

	// The fallback icon as a square of the box's smaller side, centred in it.
	ImRect FallbackIconRect(const ImVec2& min, const ImVec2& max)
	{
		// A 200 by 300 box at (0, 0) gives side 200 and origin (0, 50), so the icon spans (0, 50)
		// to (200, 250).
		const float side = std::min(max.x - min.x, max.y - min.y);
		const ImVec2 origin(min.x + (max.x - min.x - side) * 0.5f, min.y + (max.y - min.y - side) * 0.5f);
		return ImRect(origin, ImVec2(origin.x + side, origin.y + side));
	}

	ImRect CoverRect(GSTexture* cover, const ImVec2& min, const ImVec2& max)
	{
		return ImGuiFullscreen::FitImageInRect(ImRect(min, max),
			ImVec2(static_cast<float>(cover->Width()), static_cast<float>(cover->Height())), false);
	}
} // namespace

// Misses are cached as well as hits, so a cover file added later is not found until this has run.
void FullscreenUI::ClearCoverCache()
{
	s_coverPaths.clear();
}

std::size_t FullscreenUI::CoverCacheSize()
{
	return s_coverPaths.size();
}

// The entry must not be null: its path is the cache key. The file search runs once per path, while
// the texture is asked for on each call, so a cover appears once its image has loaded.
GSTexture* FullscreenUI::CoverTextureForEntry(const GameListEntry* entry)
{
	auto it = s_coverPaths.find(entry->path);
	if (it == s_coverPaths.end())
		it = s_coverPaths.emplace(entry->path, GameList::FindCoverImage(*entry)).first;
	if (it->second.empty())
		return nullptr;

	// The placeholder stands in while the image loads: no cover yet.
	GSTexture* texture = ImGuiFullscreen::TextureForPath(it->second);
	if (!texture || texture == ImGuiFullscreen::PlaceholderTexture().get())
		return nullptr;
	return texture;
}

void FullscreenUI::DrawCoverInRect(const GameListEntry* entry, ImDrawList* list, const ImVec2& min, const ImVec2& max)
{
	if (GSTexture* cover = entry ? CoverTextureForEntry(entry) : nullptr)
	{
		const ImRect rect = CoverRect(cover, min, max);
		list->AddImage(cover->HostHandle(), rect.Min, rect.Max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
		return;
	}
	const ImRect rect = FallbackIconRect(min, max);
	GSTexture* icon = ImGuiFullscreen::SvgTextureForSize(FallbackIcon(entry), rect.GetSize(), kFitContain);
	AddImageToDrawList(list, icon, rect.Min, rect.Max, ImGui::GetColorU32(ImGuiFullscreen::Theme().UIBackgroundTextColor));
}

void FullscreenUI::DrawCoverItem(const GameListEntry* entry, const ImVec2& size)
{
	const ImVec2 start = ImGui::GetCursorPos();
	// The rectangle is worked out from (0, 0) and then shifted by the cursor's start, since
	// SetCursorPos takes window coordinates.
	const ImVec2 local(0.0f, 0.0f);
	if (GSTexture* cover = entry ? CoverTextureForEntry(entry) : nullptr)
	{
		const ImRect rect = CoverRect(cover, local, size);
		ImGui::SetCursorPos(ImVec2(start.x + rect.Min.x, start.y + rect.Min.y));
		ImGui::Image(cover->HostHandle(), rect.GetSize(), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
	}
	else
	{
		const ImRect rect = FallbackIconRect(local, size);
		ImGui::SetCursorPos(ImVec2(start.x + rect.Min.x, start.y + rect.Min.y));
		DrawImage(ImGuiFullscreen::SvgTextureForSize(FallbackIcon(entry), rect.GetSize(), kFitContain), rect.GetSize(),
			ImGuiFullscreen::Theme().UIBackgroundTextColor);
	}
	// The whole box is one item, whatever was drawn in it.
	ImGui::SetCursorPos(start);
	ImGui::ItemSize(size);
}

// The result points into the caller's text and must not outlive it. A null font returns the text
// uncut.
std::string_view FullscreenUI::FitTextToWidth(ImFont* font, float size, std::string_view text, float maxWidth)
{
	const char* begin = text.data();
	const char* end = begin + text.size();
	if (!font || font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end).x <= maxWidth)
		return text;

	const float ellipsis = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kEllipsis).x;
	const char* stop = end;
	// With maxWidth 100 and an ellipsis 10 wide, the prefix gets 90. The clamp to 0 covers a width
	// narrower than the ellipsis itself.
	font->CalcTextSizeA(size, std::max(0.0f, maxWidth - ellipsis), 0.0f, begin, end, &stop);
	return std::string_view(begin, static_cast<std::size_t>(stop - begin));
}

// The message is shown only on success; a failure shows a fixed translated text instead.
void FullscreenUI::PutTextOnClipboard(std::string message, std::string_view text)
{
	if (Host::SetClipboardText(text))
	{
		ImGuiFullscreen::ShowBriefMessage("\uF328", std::move(message), kToastSeconds);
		return;
	}
	ImGuiFullscreen::ShowBriefMessage("\uF071",
		std::string(Host::TranslatedView("FullscreenUI", "Failed to copy text to clipboard.")), kToastSeconds);
}
