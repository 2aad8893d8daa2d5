#include "core/GS/Renderers/OpenGL/GLContextEGL.h"

#include "core/GS/Renderers/Common/X11HostImagePut.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include "common/Error.h"
#include "common/LoadableModule.h"
#include "common/Logging.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace
{
	// The EGL 1.5 entry points the context calls, from libEGL.so.1.
	struct EGLFunctions
	{
		PFNEGLGETPROCADDRESSPROC GetProcAddress;
		PFNEGLGETPLATFORMDISPLAYPROC GetPlatformDisplay;
		PFNEGLINITIALIZEPROC Initialize;
		PFNEGLTERMINATEPROC Terminate;
		PFNEGLBINDAPIPROC BindAPI;
		PFNEGLCHOOSECONFIGPROC ChooseConfig;
		PFNEGLGETCONFIGATTRIBPROC GetConfigAttrib;
		PFNEGLCREATECONTEXTPROC CreateContext;
		PFNEGLDESTROYCONTEXTPROC DestroyContext;
		PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
		PFNEGLCREATEWINDOWSURFACEPROC CreateWindowSurface;
		PFNEGLDESTROYSURFACEPROC DestroySurface;
		PFNEGLMAKECURRENTPROC MakeCurrent;
		PFNEGLGETCURRENTCONTEXTPROC GetCurrentContext;
		PFNEGLSWAPBUFFERSPROC SwapBuffers;
		PFNEGLSWAPINTERVALPROC SwapInterval;
		PFNEGLGETERRORPROC GetError;
	};

	constexpr const char* kEGLLibraryName = "libEGL.so.1";

	// The library stays loaded for the rest of the process once it was found: the driver it brings
	// in does not expect to be unloaded and loaded again.
	const EGLFunctions* LoadEGL(Error* error)
	{
		static std::mutex mutex;
		static LoadableModule module;
		static EGLFunctions functions;
		static bool loaded = false;

		std::lock_guard lock(mutex);
		if (loaded)
			return &functions;
		if (!module.IsLoaded() && !module.LoadFromFile(kEGLLibraryName, error))
			return nullptr;

		bool complete = true;
		const auto lookup = [&](auto& slot, const char* name) {
			slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module.LookupSymbol(name));
			if (!slot && complete)
			{
				complete = false;
				Error::StoreText(error, fmt::format("{} lacks {}", kEGLLibraryName, name));
			}
		};
		lookup(functions.GetProcAddress, "eglGetProcAddress");
		lookup(functions.GetPlatformDisplay, "eglGetPlatformDisplay");
		lookup(functions.Initialize, "eglInitialize");
		lookup(functions.Terminate, "eglTerminate");
		lookup(functions.BindAPI, "eglBindAPI");
		lookup(functions.ChooseConfig, "eglChooseConfig");
		lookup(functions.GetConfigAttrib, "eglGetConfigAttrib");
		lookup(functions.CreateContext, "eglCreateContext");
		lookup(functions.DestroyContext, "eglDestroyContext");
		lookup(functions.CreatePbufferSurface, "eglCreatePbufferSurface");
		lookup(functions.CreateWindowSurface, "eglCreateWindowSurface");
		lookup(functions.DestroySurface, "eglDestroySurface");
		lookup(functions.MakeCurrent, "eglMakeCurrent");
		lookup(functions.GetCurrentContext, "eglGetCurrentContext");
		lookup(functions.SwapBuffers, "eglSwapBuffers");
		lookup(functions.SwapInterval, "eglSwapInterval");
		lookup(functions.GetError, "eglGetError");
		loaded = complete;
		return complete ? &functions : nullptr;
	}

	std::string EGLErrorText(EGLint code)
	{
		const char* name = nullptr;
		switch (code)
		{
			// clang-format off
			case EGL_SUCCESS: name = "EGL_SUCCESS"; break;
			case EGL_NOT_INITIALIZED: name = "EGL_NOT_INITIALIZED"; break;
			case EGL_BAD_ACCESS: name = "EGL_BAD_ACCESS"; break;
			case EGL_BAD_ALLOC: name = "EGL_BAD_ALLOC"; break;
			case EGL_BAD_ATTRIBUTE: name = "EGL_BAD_ATTRIBUTE"; break;
			case EGL_BAD_CONFIG: name = "EGL_BAD_CONFIG"; break;
			case EGL_BAD_CONTEXT: name = "EGL_BAD_CONTEXT"; break;
			case EGL_BAD_CURRENT_SURFACE: name = "EGL_BAD_CURRENT_SURFACE"; break;
			case EGL_BAD_DISPLAY: name = "EGL_BAD_DISPLAY"; break;
			case EGL_BAD_MATCH: name = "EGL_BAD_MATCH"; break;
			case EGL_BAD_NATIVE_PIXMAP: name = "EGL_BAD_NATIVE_PIXMAP"; break;
			case EGL_BAD_NATIVE_WINDOW: name = "EGL_BAD_NATIVE_WINDOW"; break;
			case EGL_BAD_PARAMETER: name = "EGL_BAD_PARAMETER"; break;
			case EGL_BAD_SURFACE: name = "EGL_BAD_SURFACE"; break;
			case EGL_CONTEXT_LOST: name = "EGL_CONTEXT_LOST"; break;
			default: break;
			// clang-format on
		}
		return name ? fmt::format("{} (0x{:04X})", name, code) : fmt::format("0x{:04X}", code);
	}

	void StoreEGLError(Error* error, const EGLFunctions& egl, std::string_view call)
	{
		Error::StoreText(error, fmt::format("{}() failed: {}", call, EGLErrorText(egl.GetError())));
	}

	constexpr EGLint kPBufferSize = 1;
	constexpr std::string_view kLogPrefix = "GL";
	// Mesa's software rasterisers (llvmpipe, softpipe) answer to this driver name; EGL_MESA_query_driver.
	constexpr std::string_view kSoftwareDriverName = "swrast";
	using GetDisplayDriverNameFunction = const char* (*)(EGLDisplay display);
	// Rows of 4-byte B, G, R, A pixels (as the X window takes them) need no padding at this alignment.
	constexpr GLint kReadbackAlignment = 4;
} // namespace

// One initialised EGL display, shared by a context and the contexts that share its objects. On the
// X11 platform it owns its own Xlib connection. The surfaceless display is one per process in the
// driver (eglTerminate would end it for every user), so all surfaceless contexts share one object.
class GLEGLDisplay
{
public:
	static std::shared_ptr<GLEGLDisplay> Open(const std::string& displayName, Error* error)
	{
		const EGLFunctions* egl = LoadEGL(error);
		if (!egl)
			return nullptr;

		// A display that fails to initialise is destroyed after the lock is released.
		std::shared_ptr<GLEGLDisplay> failed;
		std::lock_guard lock(s_mutex);

		Display* x11 = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
		if (x11)
		{
			std::shared_ptr<GLEGLDisplay> display(new GLEGLDisplay(*egl, x11));
			display->m_display = egl->GetPlatformDisplay(EGL_PLATFORM_X11_KHR, x11, nullptr);
			if (!display->Initialize(error))
			{
				failed = std::move(display);
				return nullptr;
			}
			return display;
		}

		if (std::shared_ptr<GLEGLDisplay> shared = s_surfaceless.lock())
			return shared;
		std::shared_ptr<GLEGLDisplay> display(new GLEGLDisplay(*egl, nullptr));
		display->m_display = egl->GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
		if (!display->Initialize(error))
		{
			failed = std::move(display);
			return nullptr;
		}
		s_surfaceless = display;
		return display;
	}

	~GLEGLDisplay()
	{
		std::lock_guard lock(s_mutex);
		if (m_initialized)
			m_egl.Terminate(m_display);
		if (m_x11)
			XCloseDisplay(m_x11);
	}

	GLEGLDisplay(const GLEGLDisplay&) = delete;
	GLEGLDisplay& operator=(const GLEGLDisplay&) = delete;

	const EGLFunctions& egl() const { return m_egl; }
	EGLDisplay handle() const { return m_display; }
	// Null on the surfaceless platform.
	Display* x11() const { return m_x11; }
	// Whether the driver draws on the CPU.
	bool IsSoftware() const { return m_software; }

private:
	GLEGLDisplay(const EGLFunctions& egl, Display* x11)
		: m_egl(egl)
		, m_x11(x11)
	{
	}

	bool Initialize(Error* error)
	{
		if (m_display == EGL_NO_DISPLAY)
		{
			StoreEGLError(error, m_egl, "eglGetPlatformDisplay");
			return false;
		}
		EGLint major = 0;
		EGLint minor = 0;
		// The driver eglInitialize loads is unloaded again by eglTerminate; kept, a device made
		// later (a reopen) finds it mapped instead of loading and relocating it again.
		const std::vector<std::string> mapped = LoadableModule::LoadedLibraryPaths();
		if (!m_egl.Initialize(m_display, &major, &minor))
		{
			StoreEGLError(error, m_egl, "eglInitialize");
			return false;
		}
		LoadableModule::KeepLoadedSince(mapped);
		m_initialized = true;
		// eglGetProcAddress finds core GL functions only from 1.5 on.
		if (major < 1 || (major == 1 && minor < 5))
		{
			Error::StoreText(error, fmt::format("EGL 1.5 is required, the driver offers {}.{}", major, minor));
			return false;
		}
		const auto driverName =
			reinterpret_cast<GetDisplayDriverNameFunction>(m_egl.GetProcAddress("eglGetDisplayDriverName"));
		const char* const name = driverName ? driverName(m_display) : nullptr;
		m_software = name && std::string_view(name) == kSoftwareDriverName;
		return true;
	}

	static inline std::mutex s_mutex;
	static inline std::weak_ptr<GLEGLDisplay> s_surfaceless;

	const EGLFunctions& m_egl;
	Display* m_x11;
	EGLDisplay m_display = EGL_NO_DISPLAY;
	bool m_initialized = false;
	bool m_software = false;
};

GLContextEGL::GLContextEGL(const GSWindowInfo& windowInfo)
	: GLContext(windowInfo)
{
}

GLContextEGL::~GLContextEGL()
{
	if (!m_display)
		return;
	const EGLFunctions& egl = m_display->egl();
	if (m_context)
	{
		if (IsCurrent())
			egl.MakeCurrent(m_display->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		egl.DestroyContext(m_display->handle(), m_context);
	}
	ReleaseSurface();
}

std::unique_ptr<GLContextEGL> GLContextEGL::Create(
	const GSWindowInfo& windowInfo, std::span<const Version> versions, Error* error)
{
	std::unique_ptr<GLContextEGL> context(new GLContextEGL(windowInfo));
	if (!context->Initialize(versions, error))
		return nullptr;
	return context;
}

bool GLContextEGL::IsOnX11() const
{
	return m_display && m_display->x11();
}

bool GLContextEGL::Initialize(std::span<const Version> versions, Error* error)
{
	m_display = GLEGLDisplay::Open(m_windowInfo.displayName, error);
	if (!m_display || !ChooseConfig(error) || !CreateSurface(error))
		return false;

	for (const Version& version : versions)
	{
		m_context = CreateVersionContext(version, EGL_NO_CONTEXT);
		if (m_context)
		{
			m_version = version;
			break;
		}
	}
	if (!m_context)
	{
		Error::StoreText(error, "Failed to create any contexts.");
		return false;
	}

	const EGLFunctions& egl = m_display->egl();
	if (!egl.MakeCurrent(m_display->handle(), m_surface, m_surface, m_context))
	{
		StoreEGLError(error, egl, "eglMakeCurrent");
		return false;
	}
	return true;
}

bool GLContextEGL::ChooseConfig(Error* error)
{
	const EGLFunctions& egl = m_display->egl();
	// On an X server the one configuration serves both the p-buffer and later windows.
	const EGLint surfaceTypes = EGL_PBUFFER_BIT | (m_display->x11() ? EGL_WINDOW_BIT : 0);
	const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceTypes, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
		EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};

	EGLint count = 0;
	if (!egl.ChooseConfig(m_display->handle(), attributes, nullptr, 0, &count) || count <= 0)
	{
		Error::StoreText(error, "eglChooseConfig() found no RGB888 configuration for OpenGL");
		return false;
	}
	std::vector<EGLConfig> configs(static_cast<size_t>(count));
	egl.ChooseConfig(m_display->handle(), attributes, configs.data(), count, &count);
	configs.resize(static_cast<size_t>(count));

	// The list is sorted by colour depth first; take exactly 8 bits per channel with the fewest bits
	// of alpha, depth and stencil (none where the driver offers it).
	EGLint bestExtraBits = std::numeric_limits<EGLint>::max();
	for (EGLConfig config : configs)
	{
		const auto attribute = [&](EGLint name) {
			EGLint value = 0;
			egl.GetConfigAttrib(m_display->handle(), config, name, &value);
			return value;
		};
		if (attribute(EGL_RED_SIZE) != 8 || attribute(EGL_GREEN_SIZE) != 8 || attribute(EGL_BLUE_SIZE) != 8)
			continue;
		const EGLint extraBits = attribute(EGL_ALPHA_SIZE) + attribute(EGL_DEPTH_SIZE) + attribute(EGL_STENCIL_SIZE);
		if (extraBits < bestExtraBits)
		{
			bestExtraBits = extraBits;
			m_config = config;
		}
	}
	if (!m_config)
	{
		Error::StoreText(error, "eglChooseConfig() found no RGB888 configuration for OpenGL");
		return false;
	}
	return true;
}

void* GLContextEGL::CreateVersionContext(const Version& version, void* shareContext)
{
	const EGLFunctions& egl = m_display->egl();
	const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
		EGL_CONTEXT_MAJOR_VERSION, version.major, EGL_CONTEXT_MINOR_VERSION, version.minor,
		EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE, EGL_NONE};
	egl.BindAPI(EGL_OPENGL_API);
	EGLContext context = egl.CreateContext(m_display->handle(), m_config, shareContext, attributes);
	return context == EGL_NO_CONTEXT ? nullptr : context;
}

bool GLContextEGL::CreateSurface(Error* error)
{
	switch (m_windowInfo.kind)
	{
		case GSWindowInfo::Kind::X11:
			return CreateWindowSurface(error);
		case GSWindowInfo::Kind::Surfaceless:
			return CreatePBufferSurface(error);
	}
	Error::StoreText(error, fmt::format("Unknown window info type {}", static_cast<uint32_t>(m_windowInfo.kind)));
	return false;
}

bool GLContextEGL::QueryWindowSize(uint32_t* width, uint32_t* height, Error* error) const
{
	const uint64_t window = m_windowInfo.windowId;
	if (window == 0 || window > std::numeric_limits<xcb_window_t>::max())
	{
		Error::StoreText(error, fmt::format("0x{:X} is no X11 window", window));
		return false;
	}
	// Through XCB, so that a window that is gone comes back as an error reply rather than reaching
	// Xlib's error handler, which would end the process.
	xcb_connection_t* connection = XGetXCBConnection(m_display->x11());
	const xcb_get_geometry_cookie_t cookie = xcb_get_geometry(connection, static_cast<xcb_window_t>(window));
	xcb_generic_error_t* xcbError = nullptr;
	xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection, cookie, &xcbError);
	if (!reply)
	{
		Error::StoreText(error, fmt::format("X11 window 0x{:X} is not usable (X error {})", window,
									xcbError ? static_cast<int>(xcbError->error_code) : 0));
		std::free(xcbError);
		return false;
	}
	*width = reply->width;
	*height = reply->height;
	std::free(reply);
	return true;
}

bool GLContextEGL::CreateWindowSurface(Error* error)
{
	if (!m_display->x11())
	{
		Error::StoreText(error, "no X11 display for this context");
		return false;
	}
	// The driver does not survive a window id that names no window, so the window is checked first.
	uint32_t width = 0;
	uint32_t height = 0;
	if (!QueryWindowSize(&width, &height, error))
		return false;
	if (CreateHostPutSurface())
		return true;

	const EGLFunctions& egl = m_display->egl();
	const EGLSurface surface = egl.CreateWindowSurface(
		m_display->handle(), m_config, static_cast<EGLNativeWindowType>(m_windowInfo.windowId), nullptr);
	if (surface == EGL_NO_SURFACE)
	{
		StoreEGLError(error, egl, "eglCreateWindowSurface");
		return false;
	}
	m_surface = surface;
	m_windowSurface = true;
	m_windowInfo.surfaceWidth = width;
	m_windowInfo.surfaceHeight = height;
	return true;
}

bool GLContextEGL::CreatePBufferSurface(Error* error)
{
	const EGLSurface surface = CreatePBuffer(kPBufferSize, kPBufferSize);
	if (surface == EGL_NO_SURFACE)
	{
		StoreEGLError(error, m_display->egl(), "eglCreatePbufferSurface");
		return false;
	}
	m_surface = surface;
	m_windowSurface = false;
	return true;
}

void* GLContextEGL::CreatePBuffer(uint32_t width, uint32_t height) const
{
	const EGLint attributes[] = {EGL_WIDTH, static_cast<EGLint>(width), EGL_HEIGHT, static_cast<EGLint>(height), EGL_NONE};
	const EGLSurface surface = m_display->egl().CreatePbufferSurface(m_display->handle(), m_config, attributes);
	return surface == EGL_NO_SURFACE ? nullptr : surface;
}

bool GLContextEGL::CreateHostPutSurface()
{
	const X11HostImagePut::Override choice = X11HostImagePut::ReadOverride(HostPresentVariable);
	if (choice == X11HostImagePut::Override::DriverPresents || !m_display->IsSoftware())
		return false;
	std::unique_ptr<X11HostImagePut> put =
		X11HostImagePut::Connect(m_windowInfo, true, choice != X11HostImagePut::Override::BandsOnly, kLogPrefix);
	uint32_t width = 0;
	uint32_t height = 0;
	if (!put || !put->QueryWindowSize(width, height))
		return false;
	const EGLSurface surface = CreatePBuffer(width, height);
	if (!surface)
	{
		Logging::VerbosePrintf("GL: No %ux%u p-buffer to draw the window's frames into (%s): the driver presents", width,
			height, EGLErrorText(m_display->egl().GetError()).c_str());
		return false;
	}
	put->SetFrameSize(width, height);
	m_hostPut = std::move(put);
	m_surface = surface;
	m_windowSurface = true;
	m_windowGone = false;
	m_windowInfo.surfaceWidth = width;
	m_windowInfo.surfaceHeight = height;
	Logging::InfoPrintf("GL: Presenting %ux%u frames from the host through %s", width, height,
		m_hostPut->UsesSharedMemory() ? "MIT-SHM" : "PutImage in bands");
	return true;
}

void GLContextEGL::ResizeHostPutSurface(uint32_t width, uint32_t height)
{
	const EGLSurface surface = CreatePBuffer(width, height);
	if (!surface)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
			"GL: No {}x{} p-buffer for the resized window: {}", width, height, EGLErrorText(m_display->egl().GetError()));
		return;
	}
	const EGLFunctions& egl = m_display->egl();
	// The old p-buffer is released only once the context has moved off it.
	if (IsCurrent() && !egl.MakeCurrent(m_display->handle(), surface, surface, m_context))
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
			"GL: Failed to move to the resized window's p-buffer: {}", EGLErrorText(egl.GetError()));
		egl.DestroySurface(m_display->handle(), surface);
		return;
	}
	egl.DestroySurface(m_display->handle(), m_surface);
	m_surface = surface;
	m_hostPut->SetFrameSize(width, height);
}

bool GLContextEGL::PutFrameFromHost()
{
	if (m_windowGone || !m_surface)
		return false;
	const uint32_t width = m_hostPut->Width();
	const uint32_t height = m_hostPut->Height();
	m_readback.resize(static_cast<size_t>(m_hostPut->Pitch()) * height);

	// The read goes from framebuffer 0 into client memory; every state it needs is put back after.
	GLint readFramebuffer = 0;
	GLint packBuffer = 0;
	GLint rowLength = 0;
	GLint skipRows = 0;
	GLint skipPixels = 0;
	GLint alignment = 0;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
	glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
	glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
	glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, kReadbackAlignment);
	glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA, GL_UNSIGNED_BYTE,
		m_readback.data());
	glPixelStorei(GL_PACK_ALIGNMENT, alignment);
	glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
	glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
	glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
	glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
	glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));

	// An interval of 1 shows at most one frame per refresh.
	if (m_hostSwapInterval > 0)
		m_hostPut->WaitForRefresh(m_windowInfo.surfaceRefreshRate);
	m_hostPut->Put(m_readback.data(), X11HostImagePut::RowOrder::BottomUp);

	uint32_t windowWidth = 0;
	uint32_t windowHeight = 0;
	if (!m_hostPut->Settle(windowWidth, windowHeight))
	{
		Logging::InfoErrorPrintf("GL: The window to present to is gone; frames are skipped");
		m_windowGone = true;
		return false;
	}
	// The next frame is drawn at the window's new size, as the driver's own window surface follows it.
	if (windowWidth != width || windowHeight != height)
		ResizeHostPutSurface(windowWidth, windowHeight);
	return true;
}

bool GLContextEGL::PresentsThroughSharedMemory() const
{
	return m_hostPut && m_hostPut->UsesSharedMemory();
}

void GLContextEGL::ReleaseSurface()
{
	m_hostPut.reset();
	m_readback = {};
	m_hostSwapInterval = 0;
	m_windowGone = false;
	if (!m_surface)
		return;
	m_display->egl().DestroySurface(m_display->handle(), m_surface);
	m_surface = nullptr;
	m_windowSurface = false;
}

void* GLContextEGL::GetProcAddress(const char* name)
{
	// EGL 1.5 finds core functions as well as extensions.
	return reinterpret_cast<void*>(m_display->egl().GetProcAddress(name));
}

bool GLContextEGL::ChangeSurface(const GSWindowInfo& windowInfo)
{
	const bool wasCurrent = IsCurrent();
	// A surface that is still current would only be destroyed once released.
	if (wasCurrent)
		DoneCurrent();
	ReleaseSurface();
	m_windowInfo = windowInfo;

	Error error;
	if (!CreateSurface(&error))
	{
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongRed, "Failed to change surface: {}", error.GetDescription());
		return false;
	}

	if (wasCurrent)
	{
		const EGLFunctions& egl = m_display->egl();
		egl.BindAPI(EGL_OPENGL_API);
		if (!egl.MakeCurrent(m_display->handle(), m_surface, m_surface, m_context))
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
				"Failed to make context current again after surface change: {}", EGLErrorText(egl.GetError()));
			return false;
		}
	}
	return true;
}

void GLContextEGL::ResizeSurface(uint32_t width, uint32_t height)
{
	// Only the window knows its real size; what the caller believes may already be stale.
	static_cast<void>(width);
	static_cast<void>(height);
	if (!m_windowSurface)
		return;
	uint32_t windowWidth = 0;
	uint32_t windowHeight = 0;
	Error error;
	if (!QueryWindowSize(&windowWidth, &windowHeight, &error))
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "GL: Failed to read the window size: {}",
			error.GetDescription());
		return;
	}
	m_windowInfo.surfaceWidth = windowWidth;
	m_windowInfo.surfaceHeight = windowHeight;
	if (m_hostPut && !m_windowGone && (windowWidth != m_hostPut->Width() || windowHeight != m_hostPut->Height()))
		ResizeHostPutSurface(windowWidth, windowHeight);
}

bool GLContextEGL::SwapBuffers()
{
	if (m_hostPut)
		return PutFrameFromHost();
	return m_surface && m_display->egl().SwapBuffers(m_display->handle(), m_surface) == EGL_TRUE;
}

bool GLContextEGL::IsCurrent() const
{
	if (!m_context)
		return false;
	// The current context is looked up per client API, which is a per-thread choice.
	const EGLFunctions& egl = m_display->egl();
	egl.BindAPI(EGL_OPENGL_API);
	return egl.GetCurrentContext() == m_context;
}

bool GLContextEGL::MakeCurrent()
{
	const EGLFunctions& egl = m_display->egl();
	egl.BindAPI(EGL_OPENGL_API);
	const EGLSurface surface = m_surface ? m_surface : EGL_NO_SURFACE;
	if (!egl.MakeCurrent(m_display->handle(), surface, surface, m_context))
	{
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongRed, "eglMakeCurrent() failed: {}", EGLErrorText(egl.GetError()));
		return false;
	}
	return true;
}

bool GLContextEGL::DoneCurrent()
{
	const EGLFunctions& egl = m_display->egl();
	egl.BindAPI(EGL_OPENGL_API);
	return egl.MakeCurrent(m_display->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool GLContextEGL::SupportsNegativeSwapInterval() const
{
	// EGL has no late-swap tearing control.
	return false;
}

bool GLContextEGL::SetSwapInterval(int32_t interval)
{
	// The interval applies to the surface of the thread's current context, so another context's
	// surface must not be touched; negative intervals would be clamped to 0 without a word.
	if (interval < 0 || !IsCurrent())
		return false;
	// A p-buffer has no vertical blank: the puts are paced instead.
	if (m_hostPut)
	{
		m_hostSwapInterval = interval;
		return true;
	}
	return m_display->egl().SwapInterval(m_display->handle(), interval) == EGL_TRUE;
}

std::unique_ptr<GLContext> GLContextEGL::CreateSharedContext(const GSWindowInfo& windowInfo, Error* error)
{
	std::unique_ptr<GLContextEGL> context(new GLContextEGL(windowInfo));
	// Objects are shared only within one EGL display, and the configuration stays the one chosen.
	context->m_display = m_display;
	context->m_config = m_config;
	if (windowInfo.kind == GSWindowInfo::Kind::X11)
	{
		if (!context->CreateWindowSurface(error))
			return nullptr;
	}
	else if (!context->CreatePBufferSurface(error))
	{
		return nullptr;
	}

	context->m_context = context->CreateVersionContext(m_version, m_context);
	if (!context->m_context)
	{
		StoreEGLError(error, m_display->egl(), "eglCreateContext");
		return nullptr;
	}
	context->m_version = m_version;
	context->HoldLoaderTable();
	return context;
}
