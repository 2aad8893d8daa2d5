// What the OpenGL and Vulkan hardware-draw benchmarks share: the device's folders, a small textured
// sprite (two triangles from (8, 8) to (24, 24) into a 64 x 64 target, texels 0-16), the same
// sprite as a texture shuffle, and the rate of a timed loop.
#pragma once

#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace HwDrawBenchScene
{
	using Clock = std::chrono::steady_clock;
	constexpr int32_t kSize = 64;

	// Resources from the build tree, a shader cache of the benchmark's own under cacheName in the
	// temporary folder, and two llvmpipe/lavapipe threads unless the caller chose otherwise.
	void PrepareFolders(const char* cacheName);

	// The sprite's four vertices and its six indices.
	std::vector<GSGuestVertex> SpriteVertices();
	const std::vector<uint16_t>& SpriteIndices();

	// A MODULATE draw of texture over the sprite into target, blending off, colour mask RGBA.
	GSHardwareDrawConfig SpriteConfig(GSTexture* target, GSTexture* texture, const std::vector<GSGuestVertex>& vertices);

	// The draws the shuffle benchmarks compare, all over the sprite's pixels.
	enum class DrawForm
	{
		// SpriteConfig as it is.
		Plain,
		// A 32-bit texture read as 16-bit texels, the halves swapped (the blue/green swap form).
		Shuffle,
		// A real 16-bit texture: each half found where the GS's 16-bit page puts it.
		Shuffle16Source,
	};
	inline constexpr int kDrawForms = 3;

	// SpriteConfig turned into form: the pixel-shader key's shuffle fields as the renderer sets
	// them for a shuffle that writes and reads both halves.
	GSHardwareDrawConfig FormConfig(DrawForm form, GSTexture* target, GSTexture* texture, const std::vector<GSGuestVertex>& vertices);

	// Iterations per second since start.
	double Rate(const benchmark::State& state, Clock::time_point start);
} // namespace HwDrawBenchScene
