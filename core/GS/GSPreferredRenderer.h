#pragma once

#include <cstdint>

// The renderer the automatic choice means on this host, in the configuration's renderer type
// numbers. A type is offered only when everything it opens is built: Vulkan (14) or OpenGL (12)
// need their device, found on the host, and the hardware renderer; software (13) needs the
// software renderer; the null renderer (11) always opens. The host is probed on the first call;
// the answer is kept for the life of the process.

namespace GSRendererTypeNumber
{
	inline constexpr int8_t Automatic = -1;
	inline constexpr int8_t Direct3D11 = 3;
	inline constexpr int8_t Null = 11;
	inline constexpr int8_t OpenGL = 12;
	inline constexpr int8_t Software = 13;
	inline constexpr int8_t Vulkan = 14;
	inline constexpr int8_t Direct3D12 = 15;
} // namespace GSRendererTypeNumber

// What this build holds and what the host offers of it. A device counts as found only when it
// is built and the host has one; OpenGL is asked of the host only when no Vulkan device is found,
// as nothing chooses it over Vulkan.
struct GSBackendAvailability
{
	bool vulkanBuilt = false;
	bool vulkanFound = false;
	bool openglBuilt = false;
	bool openglFound = false;
	bool hardwareRendererBuilt = false;
	bool softwareRendererBuilt = false;
};

int8_t GSPreferredRendererType();

// The automatic choice from what is built and found: Vulkan, OpenGL, software, then null.
int8_t GSChoosePreferredRenderer(const GSBackendAvailability& availability);

// What the build holds (GSRendererFactory.cpp says) and, for the built devices, what the host
// has: the Vulkan and EGL libraries are loaded by name and asked. Probed once and kept.
const GSBackendAvailability& GSBackends();
GSBackendAvailability GSProbeBackends();

// Tests: replaces the probe and forgets the kept answers; null restores the host probe.
using GSBackendProbeFn = GSBackendAvailability (*)();
void GSSetBackendProbeForTest(GSBackendProbeFn probe);
