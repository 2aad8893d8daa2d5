#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <array>

const char* GSRenderAPIName(GSRenderAPI api)
{
	static constexpr std::array<const char*, 6> kNames = {"None", "D3D11", "Metal", "D3D12", "Vulkan", "OpenGL"};
	const uint32_t index = static_cast<uint32_t>(api);
	return index < kNames.size() ? kNames[index] : "Unknown";
}
