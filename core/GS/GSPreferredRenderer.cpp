/*
 * Finds out which graphics backends the host offers and picks a renderer type from the answer.
 * GSPreferredRendererType asks GSBackends, which runs the probe on its first call and keeps the
 * result, and GSChoosePreferredRenderer ranks what was found. The host probe loads the Vulkan and
 * EGL libraries at run time, so a host without them counts as having no such device. s_probeMutex
 * guards both the kept result and the probe pointer.
 */
#include "core/GS/GSPreferredRenderer.h"

#include "core/GS/GSRendererFactory.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <vulkan/vulkan_core.h>

#include <dlfcn.h>
#include <mutex>
#include <optional>

namespace
{
	// The settings' adapter lists may ask from another thread than the GS's.
	std::mutex s_probeMutex;
	// Empty until the first GSBackends call, and again after GSSetBackendProbeForTest.
	std::optional<GSBackendAvailability> s_backends;
	GSBackendProbeFn s_probe = &GSProbeBackends;

	// A library loaded for the length of one probe.
	class ScopedLibrary
	{
	public:
		explicit ScopedLibrary(const char* name)
			: m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL))
		{
		}
		~ScopedLibrary()
		{
			if (m_handle)
				dlclose(m_handle);
		}
		ScopedLibrary(const ScopedLibrary&) = delete;
		ScopedLibrary& operator=(const ScopedLibrary&) = delete;

		explicit operator bool() const { return m_handle != nullptr; }

		// Gives null for a symbol the library lacks. Test the library first: a null handle would
		// not make dlsym fail on glibc but search the symbols the program already has.
		template <typename Fn>
		Fn Get(const char* symbol) const
		{
			return reinterpret_cast<Fn>(dlsym(m_handle, symbol));
		}

	private:
		void* m_handle;
	};

	bool HostHasVulkanDevice()
	{
		ScopedLibrary vulkan("libvulkan.so.1");
		if (!vulkan)
			return false;
		const auto getProc = vulkan.Get<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
		if (!getProc)
			return false;
		// The loader hands out vkCreateInstance without an instance; the functions fetched further
		// down need the created one.
		const auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(getProc(VK_NULL_HANDLE, "vkCreateInstance"));
		if (!createInstance)
			return false;

		VkApplicationInfo app = {};
		app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
		app.pApplicationName = "kvex-gs renderer probe";
		app.apiVersion = VK_API_VERSION_1_1;
		VkInstanceCreateInfo info = {};
		info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
		info.pApplicationInfo = &app;
		VkInstance instance = VK_NULL_HANDLE;
		if (createInstance(&info, nullptr, &instance) != VK_SUCCESS)
			return false;

		bool found = false;
		const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(getProc(instance, "vkEnumeratePhysicalDevices"));
		const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
		if (enumerate)
		{
			uint32_t count = 0;
			// A null array asks for the number of devices alone. One is enough, so a count of 2
			// means found, while 0 means not found even with VK_SUCCESS.
			const VkResult result = enumerate(instance, &count, nullptr);
			found = (result == VK_SUCCESS || result == VK_INCOMPLETE) && count > 0;
		}
		// The instance must go before this function returns, because the ScopedLibrary destructor
		// then releases the library that destroy points into.
		if (destroy)
			destroy(instance, nullptr);
		return found;
	}

	bool HostHasOpenGL()
	{
		ScopedLibrary egl("libEGL.so.1");
		if (!egl)
			return false;
		const auto getProc = egl.Get<PFNEGLGETPROCADDRESSPROC>("eglGetProcAddress");
		const auto getDisplay = egl.Get<PFNEGLGETDISPLAYPROC>("eglGetDisplay");
		const auto initialize = egl.Get<PFNEGLINITIALIZEPROC>("eglInitialize");
		const auto terminate = egl.Get<PFNEGLTERMINATEPROC>("eglTerminate");
		const auto bindApi = egl.Get<PFNEGLBINDAPIPROC>("eglBindAPI");
		if (!getProc || !getDisplay || !initialize || !terminate || !bindApi)
			return false;

		EGLint major = 0, minor = 0;
		EGLDisplay display = getDisplay(EGL_DEFAULT_DISPLAY);
		if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor))
		{
			// Without a window system, a display that renders off screen is enough to draw.
			const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(getProc("eglGetPlatformDisplayEXT"));
			// An extension function, so it is fetched through eglGetProcAddress and may be null.
			display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
			if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor))
				return false;
		}
		// Needs no context or surface. It shows that EGL accepts desktop OpenGL, as opposed to
		// OpenGL ES, but says nothing about the version.
		const bool canBindOpenGL = bindApi(EGL_OPENGL_API) == EGL_TRUE;
		terminate(display);
		return canBindOpenGL;
	}
} // namespace

// A GPU device counts only together with the hardware renderer. With Vulkan found but that
// renderer not built, the answer is Software, or Null when the software renderer is not built
// either.
int8_t GSChoosePreferredRenderer(const GSBackendAvailability& a)
{
	if (a.hardwareRendererBuilt && a.vulkanBuilt && a.vulkanFound)
		return GSRendererTypeNumber::Vulkan;
	if (a.hardwareRendererBuilt && a.openglBuilt && a.openglFound)
		return GSRendererTypeNumber::OpenGL;
	if (a.softwareRendererBuilt)
		return GSRendererTypeNumber::Software;
	return GSRendererTypeNumber::Null;
}

GSBackendAvailability GSProbeBackends()
{
	GSBackendAvailability a = GSBuiltBackends();
	// A library that is not built is not worth loading.
	a.vulkanFound = a.vulkanBuilt && HostHasVulkanDevice();
	// Every choice takes Vulkan over OpenGL, so with a Vulkan device found the EGL probe (which
	// loads and starts a GL driver) would only slow the open down.
	a.openglFound = !a.vulkanFound && a.openglBuilt && HostHasOpenGL();
	return a;
}

const GSBackendAvailability& GSBackends()
{
	// Held during the probe, so a second caller waits for the first one's answer instead of
	// probing too. A probe must not call GSBackends itself, since one thread cannot lock a
	// std::mutex twice. The returned reference points into s_backends and holds until that is
	// reset.
	std::lock_guard lock(s_probeMutex);
	if (!s_backends)
		s_backends = s_probe();
	return *s_backends;
}

int8_t GSPreferredRendererType()
{
	return GSChoosePreferredRenderer(GSBackends());
}

void GSSetBackendProbeForTest(GSBackendProbeFn probe)
{
	std::lock_guard lock(s_probeMutex);
	s_probe = probe ? probe : &GSProbeBackends;
	s_backends.reset();
}
