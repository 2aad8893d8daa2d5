/*
 * Draws an image at the position of each pointer that has been given one. The setters queue their
 * changes to the GS thread, where the cursor array is updated and images become textures. A
 * texture can be dropped and rebuilt at will, because path, scale and colour stay in the array.
 * Drawing passes over cursors that have no texture.
 */
#include "core/ImGui/ImGuiManager.h"

#include "common/Image.h"
#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/HW/MTGS.h"
#include "core/Input/InputManager.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <string>

namespace
{
	// The alpha byte of a colour. It is ORed in, so the caller's alpha has no effect: 0x00FF8000
	// becomes 0xFFFF8000.
	constexpr std::uint32_t kOpaque = 0xFF000000u;

	struct SoftwareCursor
	{
		// Empty means that this pointer has no cursor.
		std::string imagePath;
		// Owned; goes back to the device's pool.
		GSTexture* texture = nullptr;
		std::uint32_t colour = kOpaque | 0xFFFFFFu;
		float scale = 1.0f;
		// Half the drawn size in pixels.
		float halfWidth = 0.0f;
		float halfHeight = 0.0f;
		// Where cursors 1 to 4 are drawn; cursor 0 follows pointer 0.
		float x = 0.0f;
		float y = 0.0f;
	};

	// GS thread, except the image path, which HasSoftwareCursor reads from the setter's side.
	std::array<SoftwareCursor, ImGuiManager::SoftwareCursorCount> s_cursors;

	// Clearing the pointer keeps the texture from being handed back twice and makes the drawing
	// skip this cursor.
	void DropTexture(SoftwareCursor& cursor)
	{
		GSDevice::RecycleTexture(cursor.texture);
		cursor.texture = nullptr;
	}

	// The new image is read and its texture allocated before the old one is dropped, so a failure
	// at either step leaves the previous texture and size in place.
	void UpdateTexture(std::uint32_t index)
	{
		SoftwareCursor& cursor = s_cursors[index];
		if (cursor.imagePath.empty())
		{
			DropTexture(cursor);
			return;
		}

		RGBA8Image image;
		if (!image.ReadFile(cursor.imagePath.c_str()))
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to load software cursor {} image '{}'",
				index, cursor.imagePath);
			return;
		}

		GSTexture* texture = GSActiveDevice ?
			GSActiveDevice->AllocateTexture(static_cast<int32_t>(image.GetWidth()), static_cast<int32_t>(image.GetHeight()), 1,
				GSTextureFormat::RGBA8, false) :
			nullptr;
		if (!texture)
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
				"Failed to upload {}x{} software cursor {} image '{}'", image.GetWidth(), image.GetHeight(), index,
				cursor.imagePath);
			return;
		}
		DropTexture(cursor);
		cursor.texture = texture;
		// The row pitch is in bytes, four to a pixel: an image 32 wide has rows of 128.
		texture->Upload(GSRect{0, 0, static_cast<int32_t>(image.GetWidth()), static_cast<int32_t>(image.GetHeight())},
			image.GetPixels().data(), image.GetWidth() * 4, 0);

		// An image 33 wide at a combined scale of 1.5 gives 49.5, rounded up to 50, so the half
		// width is 25. The size is worked out only here; a changed scale factor takes effect at
		// the next upload.
		const float scale = cursor.scale * ImGuiManager::ScaleFactor();
		cursor.halfWidth = std::ceil(static_cast<float>(image.GetWidth()) * scale) * 0.5f;
		cursor.halfHeight = std::ceil(static_cast<float>(image.GetHeight()) * scale) * 0.5f;
	}
} // namespace

void ImGuiManager::SetSoftwareCursor(std::uint32_t index, std::string imagePath, float scale, std::uint32_t colour)
{
	if (index >= SoftwareCursorCount)
		return;
	// The closure is mutable so that it can move its own copy of the path into the cursor.
	MTGS::RunOnGSThread([index, path = std::move(imagePath), scale, colour]() mutable {
		SoftwareCursor& cursor = s_cursors[index];
		// Set before the early return: the colour is applied while drawing, so a change of colour
		// alone needs no new upload.
		cursor.colour = colour | kOpaque;
		if (cursor.imagePath == path && cursor.scale == scale)
			return;
		// Pointer 0's cursor hides the host's: the host learns it at the next input poll.
		const bool shown_changed = cursor.imagePath.empty() != path.empty();
		cursor.imagePath = std::move(path);
		cursor.scale = scale;
		// While the GS thread is not open the settings are only stored, and
		// CreateSoftwareCursorTextures uploads them later.
		if (MTGS::IsOpen())
			UpdateTexture(index);
		if (index == 0 && shown_changed)
			InputManager::QueueHostMouseModeUpdate();
	});
}

void ImGuiManager::SetSoftwareCursorPosition(std::uint32_t index, float x, float y)
{
	if (index == 0 || index >= SoftwareCursorCount)
		return;
	// Both coordinates travel in one call, so no frame is drawn with only one of them updated.
	MTGS::RunOnGSThread([index, x, y]() {
		s_cursors[index].x = x;
		s_cursors[index].y = y;
	});
}

// Goes by the path, not the texture: it is true even when the image failed to load, and a queued
// change shows only once it has run.
bool ImGuiManager::HasSoftwareCursor(std::uint32_t index)
{
	return index < SoftwareCursorCount && !s_cursors[index].imagePath.empty();
}

void ImGuiManager::CreateSoftwareCursorTextures()
{
	for (std::uint32_t i = 0; i < SoftwareCursorCount; i++)
	{
		if (!s_cursors[i].imagePath.empty())
			UpdateTexture(i);
	}
}

void ImGuiManager::DestroySoftwareCursorTextures()
{
	for (SoftwareCursor& cursor : s_cursors)
		DropTexture(cursor);
}

void ImGuiManager::DrawSoftwareCursors()
{
	if (!HasContext())
		return;
	ImDrawList* list = ImGui::GetForegroundDrawList();
	for (std::uint32_t i = 0; i < SoftwareCursorCount; i++)
	{
		const SoftwareCursor& cursor = s_cursors[i];
		if (!cursor.texture)
			continue;
		ImVec2 centre(cursor.x, cursor.y);
		if (i == 0)
		{
			const InputManager::PointerPositionXY pointer = InputManager::PointerPosition(0);
			centre = ImVec2(pointer.x, pointer.y);
		}
		// The position is the centre of the image: centre (100, 50) with both halves 25 covers
		// (75, 25) to (125, 75).
		list->AddImage(cursor.texture->HostHandle(), ImVec2(centre.x - cursor.halfWidth, centre.y - cursor.halfHeight),
			ImVec2(centre.x + cursor.halfWidth, centre.y + cursor.halfHeight), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
			cursor.colour);
	}
}
