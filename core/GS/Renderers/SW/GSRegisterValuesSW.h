#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstdint>

// The software pixel pipeline copies register fields into its selector with the GS's own values
// (GSRegisters.h). The selector's texture function has one value of its own.
namespace GSTextureFunction
{
	inline constexpr uint32_t None = 4; // selector only: the draw is not textured
} // namespace GSTextureFunction
