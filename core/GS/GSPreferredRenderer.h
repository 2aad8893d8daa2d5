#pragma once

#include <cstdint>

// The renderer the automatic choice means on this host, in the configuration's renderer type
// numbers: Vulkan (14) when a Vulkan device exists, else OpenGL (12) when an OpenGL display can
// be opened, else software (13). The host is probed on the first call; the answer is kept for the
// life of the process.

namespace GSRendererTypeNumber
{
	inline constexpr int8_t OpenGL = 12;
	inline constexpr int8_t Software = 13;
	inline constexpr int8_t Vulkan = 14;
} // namespace GSRendererTypeNumber

int8_t GSPreferredRendererType();

// The probe's decision from what it found.
int8_t GSChoosePreferredRenderer(bool hasVulkanDevice, bool hasOpenGL);

// The probe of this host: loads the Vulkan and EGL libraries by name and asks them.
int8_t GSProbePreferredRenderer();

// Tests: replaces the probe and forgets the kept answer; null restores the host probe.
using GSRendererProbeFn = int8_t (*)();
void GSSetRendererProbeForTest(GSRendererProbeFn probe);
