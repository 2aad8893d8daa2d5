#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Assertions.h"

#include <imgui.h>

#include <cstring>

namespace
{
	constexpr uint32_t kAtlasBytesPerPixel = 4;

	// Copies a rectangle of an image with rows of imageWidth pixels into the texture: through a
	// mapping when the texture maps, else row by row.
	void UploadRect(GSTexture* texture, const unsigned char* pixels, int imageWidth, int x, int y, int width, int height)
	{
		const size_t rowBytes = static_cast<size_t>(width) * kAtlasBytesPerPixel;
		const size_t stride = static_cast<size_t>(imageWidth) * kAtlasBytesPerPixel;
		const unsigned char* source = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * kAtlasBytesPerPixel;
		const GSRect rect{x, y, x + width, y + height};

		GSTextureMapping mapping;
		if (texture->Map(mapping, &rect, 0))
		{
			for (int row = 0; row < height; row++)
				std::memcpy(mapping.bits + static_cast<size_t>(row) * mapping.pitch, source + static_cast<size_t>(row) * stride, rowBytes);
			texture->Unmap();
			return;
		}
		for (int row = 0; row < height; row++)
		{
			const GSRect line{x, y + row, x + width, y + row + 1};
			texture->Upload(line, source + static_cast<size_t>(row) * stride, static_cast<uint32_t>(rowBytes), 0);
		}
	}
} // namespace

void GSDevice::UpdateImGuiTextures()
{
	if (!ImGui::GetCurrentContext())
		return;
	ImFontAtlas* atlas = ImGui::GetIO().Fonts;

	// A rebuilt atlas is a new atlas without a texture; the old atlas's texture goes back.
	if (m_imguiFontTexture && atlas->TexID != m_imguiFontTexture->HostHandle())
	{
		ReturnTextureToPool(m_imguiFontTexture);
		m_imguiFontTexture = nullptr;
	}
	if (m_imguiFontTexture || !atlas->IsBuilt())
		return;

	unsigned char* pixels = nullptr;
	int width = 0;
	int height = 0;
	atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
	if (!pixels || width <= 0 || height <= 0)
		return;

	GSTexture* texture = AllocateTexture(width, height, 1, GSTextureFormat::RGBA8, false);
	// The pool clamps sizes to the largest texture; an atlas beyond it cannot be shown.
	if (texture && (texture->Width() != width || texture->Height() != height))
	{
		ReturnTextureToPool(texture);
		texture = nullptr;
	}
	if (!texture)
	{
		KVEX_FAIL_MSG("Failed to create ImGui texture");
		return;
	}

	UploadRect(texture, pixels, width, 0, 0, width, height);
	atlas->SetTexID(texture->HostHandle());
	m_imguiFontTexture = texture;
}

void GSDevice::ReleaseImGuiTextures()
{
	if (!ImGui::GetCurrentContext())
		return;
	DropImGuiFontTexture();
}

void GSDevice::DropImGuiFontTexture()
{
	if (!m_imguiFontTexture)
		return;
	if (ImGui::GetCurrentContext())
	{
		ImFontAtlas* atlas = ImGui::GetIO().Fonts;
		if (atlas && atlas->TexID == m_imguiFontTexture->HostHandle())
			atlas->SetTexID(nullptr);
	}
	ReturnTextureToPool(m_imguiFontTexture);
	m_imguiFontTexture = nullptr;
}
