#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSPreferredRenderer.h"

#include <cstdint>
#include <functional>
#include <memory>

class GSDevice;
class GSRenderer;
struct GSStateOptions;

// The one place that knows which device and renderer classes this build holds, decides which
// device a renderer type opens and constructs both. The GS front end asks nothing else.
//
// Renderer types and devices on this platform:
// - 12 (OpenGL) and 14 (Vulkan) open their own device when it is built, and fail otherwise;
// - 3 and 15 (Direct3D 11 and 12) always fail: Direct3D does not exist here;
// - 11 (null), 13 (software) and any other type take the preferred GPU device (Vulkan, then
//   OpenGL) when one is built and found, else the null device.
// No type leads to another choice round, so no choice loops.

enum class GSDeviceKind : uint8_t
{
	Null,
	Vulkan,
	OpenGL,
};

struct GSDeviceChoice
{
	bool ok;
	GSDeviceKind kind;
	// When ok is false: what is missing, for the log.
	const char* reason;
	// Direct3D was asked for, which this platform does not have.
	bool direct3d;
};

// What the build holds; the devices count as not found (GSProbeBackends asks the host).
GSBackendAvailability GSBuiltBackends();

// The device a renderer type opens, from what is built and found.
GSDeviceChoice GSChooseDevice(int8_t rendererType, const GSBackendAvailability& availability);

// A new device of the kind, not yet initialised; null (logged) when the kind is not built.
std::unique_ptr<GSDevice> GSMakeDevice(GSDeviceKind kind);

// A new renderer for the type: 11 the null renderer, 13 the software renderer, any other type
// the hardware renderer. Null, with the missing class named in the log, when the type's renderer
// is not built or its GS state could not be allocated.
std::unique_ptr<GSRenderer> GSMakeRenderer(int8_t rendererType, const GSStateOptions& stateOptions,
	const OlvixConfig::GraphicsOptions& options);

// Tests: replace the construction (the choice stays); null restores it.
using GSDeviceFactoryFn = std::function<std::unique_ptr<GSDevice>(GSDeviceKind kind)>;
using GSRendererFactoryFn = std::function<std::unique_ptr<GSRenderer>(int8_t rendererType, const GSStateOptions& stateOptions)>;
void GSSetDeviceFactoryForTest(GSDeviceFactoryFn factory);
void GSSetRendererFactoryForTest(GSRendererFactoryFn factory);
