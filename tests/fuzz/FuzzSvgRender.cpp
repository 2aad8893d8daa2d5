// SVG documents as the full-screen UI renders its icons: any bytes, each of the four fit modes, a
// box taken from the input's first bytes. Rendering either fails cleanly or gives an image of the
// rounded-up box size. The seeds hold no text: fontconfig keeps a process-wide cache that the
// leak checker would report.
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include "common/Image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::uint8_t mode = size > 0 ? static_cast<std::uint8_t>(data[0] & 3) : 0;
	const float width = size > 1 ? static_cast<float>(data[1] % 64 + 1) : 16.0f;
	const float height = size > 2 ? static_cast<float>(data[2] % 64 + 1) : 16.0f;
	const std::span<const std::uint8_t> document(data, size);
	if (const std::optional<RGBA8Image> image = ImGuiFullscreen::RenderSvgDocument(document, "fuzz", ImVec2(width, height), mode))
	{
		if (image->GetWidth() != static_cast<std::uint32_t>(width) || image->GetHeight() != static_cast<std::uint32_t>(height))
			std::abort();
	}
	return 0;
}
