/*
 * Turns render API values into names and builds the vertices and indices that draw a batch of
 * stretch rectangles as one triangle strip.
 */
#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <array>

const char* GSRenderAPIName(GSRenderAPI api)
{
	// Indexed by the enum's value, so the order must follow GSRenderAPI.
	static constexpr std::array<const char*, 6> kNames = {"None", "D3D11", "Metal", "D3D12", "Vulkan", "OpenGL"};
	const uint32_t index = static_cast<uint32_t>(api);
	return index < kNames.size() ? kNames[index] : "Unknown";
}

void GSStretchStrip::WriteQuad(GSUtilityVertex* vertices, const GSRectF& sourceRect, const GSRectF& destinationRect,
	int32_t width, int32_t height)
{
	// Maps pixels 0 to width onto -1 to 1: at width 640, pixel 320 lands on 0. Vertically the sign
	// is flipped, because pixel rows count downwards while clip space points up.
	const float left = 2.0f * destinationRect.left / static_cast<float>(width) - 1.0f;
	const float right = 2.0f * destinationRect.right / static_cast<float>(width) - 1.0f;
	const float top = 1.0f - 2.0f * destinationRect.top / static_cast<float>(height);
	const float bottom = 1.0f - 2.0f * destinationRect.bottom / static_cast<float>(height);
	vertices[0] = {left, top, 0.5f, 1.0f, sourceRect.left, sourceRect.top, {}};
	vertices[1] = {right, top, 0.5f, 1.0f, sourceRect.right, sourceRect.top, {}};
	vertices[2] = {left, bottom, 0.5f, 1.0f, sourceRect.left, sourceRect.bottom, {}};
	vertices[3] = {right, bottom, 0.5f, 1.0f, sourceRect.right, sourceRect.bottom, {}};
}

uint32_t GSStretchStrip::WriteBatch(std::span<const GSStretchRect> entries, int32_t width, int32_t height,
	GSUtilityVertex* vertices, uint16_t* indices)
{
	uint32_t count = 0;
	for (size_t i = 0; i < entries.size(); i++)
	{
		const GSStretchRect& entry = entries[i];
		const GSRectF destinationRect = {static_cast<float>(entry.destRect[0]), static_cast<float>(entry.destRect[1]),
			static_cast<float>(entry.destRect[2]), static_cast<float>(entry.destRect[3])};
		WriteQuad(vertices + 4 * i, entry.sourceRect, destinationRect, width, height);

		// Fits 16 bits up to entry 16383, whose last corner is 65535.
		const uint16_t base = static_cast<uint16_t>(4 * i);
		if (i > 0)
		{
			// Two quads give 0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 7. The repeats form triangles without
			// area, and the second quad starts at an even position, which keeps its winding.
			indices[count] = indices[count - 1];
			count++;
			indices[count++] = base;
		}
		for (uint16_t corner = 0; corner < 4; corner++)
			indices[count++] = static_cast<uint16_t>(base + corner);
	}
	// Guards the look back at count - 1 when there are no entries.
	if (count > 0)
	{
		indices[count] = indices[count - 1];
		count++;
	}
	return count;
}
