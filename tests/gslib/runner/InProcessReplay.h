#pragma once

// A dump replayed straight into this program's own GS front, as tools and benchmarks replay one:
// no library, no host memory reservation, the dump's starting state loaded by freeze, a snapshot
// asked for before each vertical sync. The reference the runner's replays through the library
// are held against.

#include "common/Image.h"
#include "core/Config/OlvixConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// The frames of one pass (one per vertical sync, frameCount of them) written into folder,
	// read back; empty pictures where one is missing. The renderer opens with the options the
	// library opens with, its shaders and font from the resources beside the library file.
	// Failures are test failures.
	std::vector<RGBA8Image> ReplayInProcess(const std::string& dump, GSRendererType renderer, std::uint32_t frameCount,
		const std::string& folder, const std::string& library);
} // namespace kvex::test
