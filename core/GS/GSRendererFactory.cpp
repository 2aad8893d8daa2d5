/*
 * Decides which device a renderer type opens and constructs the devices and renderers. The choice
 * depends on nothing but the type and the availability record, which starts from the Built
 * constants. Construction is separate: GSMakeDevice and GSMakeRenderer first ask a test factory if
 * one is set, and report failure by returning null.
 */
#include "core/GS/GSRendererFactory.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include <utility>

namespace
{
	// What this build can open; GSMakeDevice and GSMakeRenderer below construct each of them.
	// GSDeviceVK (core/GS/Renderers/Vulkan): textures, passes, the hardware draw, presentation.
	constexpr bool VulkanDeviceBuilt = true;
	// GSDeviceOGL (core/GS/Renderers/OpenGL) on EGL: the same.
	constexpr bool OpenGLDeviceBuilt = true;
	// GSRendererHW (core/GS/Renderers/HW).
	constexpr bool HardwareRendererBuilt = true;
	// GSRendererSW (core/GS/Renderers/SW).
	constexpr bool SoftwareRendererBuilt = true;

	// Empty by default, which selects the real constructors. No lock guards them, so set them
	// while no other thread is making a device or renderer.
	GSDeviceFactoryFn s_deviceFactory;
	GSRendererFactoryFn s_rendererFactory;

	GSDeviceChoice Chosen(GSDeviceKind kind)
	{
		return {true, kind, nullptr, false};
	}

	// Keeps the pointer, not a copy of the text, so reason must outlive the choice; the callers
	// here pass string literals.
	GSDeviceChoice Refused(const char* reason, bool direct3d = false)
	{
		return {false, GSDeviceKind::Null, reason, direct3d};
	}
} // namespace

GSBackendAvailability GSBuiltBackends()
{
	GSBackendAvailability a;
	a.vulkanBuilt = VulkanDeviceBuilt;
	a.openglBuilt = OpenGLDeviceBuilt;
	a.hardwareRendererBuilt = HardwareRendererBuilt;
	a.softwareRendererBuilt = SoftwareRendererBuilt;
	return a;
}

GSDeviceChoice GSChooseDevice(int8_t rendererType, const GSBackendAvailability& a)
{
	switch (rendererType)
	{
		// A type that names its device checks only that the device is built, not that the host has
		// one. On a host without Vulkan, type 14 is still chosen here.
		case GSRendererTypeNumber::Vulkan:
			return a.vulkanBuilt ? Chosen(GSDeviceKind::Vulkan) : Refused("the Vulkan device is not part of this build");
		case GSRendererTypeNumber::OpenGL:
			return a.openglBuilt ? Chosen(GSDeviceKind::OpenGL) : Refused("the OpenGL device is not part of this build");
		case GSRendererTypeNumber::Direct3D11:
		case GSRendererTypeNumber::Direct3D12:
			return Refused("Direct3D does not exist on this platform", true);
		// Here the host's answer counts too. Software (13) with Vulkan found gets the Vulkan
		// device, while a record straight from GSBuiltBackends, whose found flags are false, gives
		// the null device.
		default:
			if (a.vulkanBuilt && a.vulkanFound)
				return Chosen(GSDeviceKind::Vulkan);
			if (a.openglBuilt && a.openglFound)
				return Chosen(GSDeviceKind::OpenGL);
			return Chosen(GSDeviceKind::Null);
	}
}

std::unique_ptr<GSDevice> GSMakeDevice(GSDeviceKind kind)
{
	if (s_deviceFactory)
		return s_deviceFactory(kind);
	switch (kind)
	{
		case GSDeviceKind::Null:
			return std::make_unique<GSDeviceNull>();
		case GSDeviceKind::Vulkan:
			// Outside a template, if constexpr still checks the branch it drops, so GSDeviceVK
			// must be declared and complete even with the constant false.
			if constexpr (VulkanDeviceBuilt)
				return std::make_unique<GSDeviceVK>();
			Logging::InfoErrorPrintf("GS: the Vulkan device is not part of this build.");
			return nullptr;
		case GSDeviceKind::OpenGL:
			if constexpr (OpenGLDeviceBuilt)
				return std::make_unique<GSDeviceOGL>();
			Logging::InfoErrorPrintf("GS: the OpenGL device is not part of this build.");
			return nullptr;
	}
	// Reached only by a value that is not one of the enum's kinds.
	return nullptr;
}

std::unique_ptr<GSRenderer> GSMakeRenderer(int8_t rendererType, const GSStateOptions& stateOptions,
	const OlvixConfig::GraphicsOptions& options)
{
	std::unique_ptr<GSRenderer> renderer;
	// A test factory stands in for every renderer type and does not receive the graphics options.
	// Its result still passes the IsValid check at the end, and a null result is returned as null.
	if (s_rendererFactory)
	{
		renderer = s_rendererFactory(rendererType, stateOptions);
	}
	else if (rendererType == GSRendererTypeNumber::Null)
	{
		renderer = std::make_unique<GSRendererNull>(stateOptions);
	}
	else if (rendererType == GSRendererTypeNumber::Software)
	{
		// The same level goes to the vertex converters and to the renderer, which keeps the two
		// matched.
		const VectorIsa level = GetHostCpuFeatures().vectorIsa;
		GSFillVertexConverters(level);
		Error error;
		// The factory function returns a raw pointer, which the unique_ptr takes over. Null means
		// failure, with the reason in error.
		renderer.reset(GSCreateRendererSW(level, stateOptions, options.extrathreads, &error));
		if (!renderer)
		{
			Logging::InfoErrorPrintf("GS: %s", error.GetDescription().c_str());
			return nullptr;
		}
	}
	else if (HardwareRendererBuilt)
	{
		Error error;
		auto hardware = std::make_unique<GSRendererHW>(stateOptions, options, &error);
		// A constructor cannot return a failure, so it shows in IsValid and error. Checking here,
		// while error is in scope, gets the reason into the log; the common check at the end would
		// return null without it.
		if (!hardware->IsValid())
		{
			Logging::InfoErrorPrintf("GS: %s", error.GetDescription().c_str());
			return nullptr;
		}
		renderer = std::move(hardware);
	}
	else
	{
		Logging::InfoErrorPrintf("GS: the hardware renderer (GSRendererHW) is not part of this build.");
		return nullptr;
	}

	// A GS state whose local memory could not be had has reported it already.
	if (renderer && !renderer->IsValid())
		return nullptr;
	return renderer;
}

void GSSetDeviceFactoryForTest(GSDeviceFactoryFn factory)
{
	s_deviceFactory = std::move(factory);
}

void GSSetRendererFactoryForTest(GSRendererFactoryFn factory)
{
	s_rendererFactory = std::move(factory);
}
