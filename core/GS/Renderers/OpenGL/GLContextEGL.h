#pragma once

#include "core/GS/Renderers/OpenGL/GLContext.h"

#include <memory>
#include <span>
#include <vector>

class GLEGLDisplay;
class X11HostImagePut;

// The context on EGL, the only context class. libEGL.so.1 is loaded by name at run time, so that a
// machine without it still runs the other renderers; GL entry points come from eglGetProcAddress.
//
// The EGL display sits on the X11 platform, on a connection of the context's own opened from the
// window description's display name (else $DISPLAY), whenever an X server is reachable; p-buffers and
// windows then live on it. Only without a server does the context use the surfaceless platform,
// where it can never draw to a window. A 1x1 p-buffer stands for the hidden window when there is no
// window. The framebuffer configuration, RGB888 with no depth or stencil, is chosen once per context.
//
// A software driver (llvmpipe, softpipe) on a server without DRI3 would send each frame to the
// server as one PutImage of the whole picture, which costs the server tens of milliseconds. For
// such a window the context draws into a p-buffer of the window's size instead (framebuffer 0 as
// ever, so its users see no difference), and a swap reads the p-buffer back and puts it on the
// window with X11HostImagePut (MIT-SHM, or PutImage in bands). The p-buffer follows the window's
// size, and a swap interval of 1 paces swaps to the display rate. The environment variable
// KVEX_GL_HOST_PRESENT, read whenever a window surface is made, overrides the choice: "swapchain"
// keeps the driver's own window surface, "putimage" puts frames without shared memory, as on a
// remote server.
class GLContextEGL final : public GLContext
{
public:
	static constexpr const char* HostPresentVariable = "KVEX_GL_HOST_PRESENT";

	~GLContextEGL() override;

	// Opens the display, makes the surface for the description, and creates a core-profile,
	// forward-compatible context of the first version in the list that the driver grants (the others
	// fail quietly), current on this thread.
	static std::unique_ptr<GLContextEGL> Create(
		const GSWindowInfo& windowInfo, std::span<const Version> versions, Error* error);

	void* GetProcAddress(const char* name) override;
	bool ChangeSurface(const GSWindowInfo& windowInfo) override;
	void ResizeSurface(uint32_t width, uint32_t height) override;
	bool SwapBuffers() override;
	bool IsWindowGone() const override { return m_windowGone; }
	bool IsCurrent() const override;
	bool MakeCurrent() override;
	bool DoneCurrent() override;
	bool SupportsNegativeSwapInterval() const override;
	bool SupportsWindowSurfaces() const override { return IsOnX11(); }
	bool SetSwapInterval(int32_t interval) override;
	std::unique_ptr<GLContext> CreateSharedContext(const GSWindowInfo& windowInfo, Error* error) override;

	// Whether the display sits on an X server (else on the surfaceless platform).
	bool IsOnX11() const;
	// Whether the window's frames are put from the host, and whether through shared memory.
	bool PresentsFromHost() const { return static_cast<bool>(m_hostPut); }
	bool PresentsThroughSharedMemory() const;

private:
	explicit GLContextEGL(const GSWindowInfo& windowInfo);

	bool Initialize(std::span<const Version> versions, Error* error);
	bool ChooseConfig(Error* error);
	// The surface of the current window description.
	bool CreateSurface(Error* error);
	bool CreateWindowSurface(Error* error);
	bool CreatePBufferSurface(Error* error);
	// A p-buffer of the configuration of the size, or null.
	void* CreatePBuffer(uint32_t width, uint32_t height) const;
	// The window's stand-in p-buffer when frames are to be put from the host; false when the
	// driver's own window surface is to serve it.
	bool CreateHostPutSurface();
	// Replaces the window's stand-in p-buffer with one of the window's new size.
	void ResizeHostPutSurface(uint32_t width, uint32_t height);
	// Reads the p-buffer back and puts it on the window.
	bool PutFrameFromHost();
	void ReleaseSurface();
	// A context of the version on the configuration, sharing objects with shareContext when given.
	// Null without touching the error when the driver refuses the version.
	void* CreateVersionContext(const Version& version, void* shareContext);
	// Reads the window's size into the description; false when the window is not usable.
	bool QueryWindowSize(uint32_t* width, uint32_t* height, Error* error) const;

	std::shared_ptr<GLEGLDisplay> m_display;
	void* m_config = nullptr; // EGLConfig
	void* m_context = nullptr; // EGLContext
	void* m_surface = nullptr; // EGLSurface, null while the context has none
	bool m_windowSurface = false;

	// Set while the window's frames are put from the host; m_surface is then the p-buffer.
	std::unique_ptr<X11HostImagePut> m_hostPut;
	// The p-buffer's pixels as read back, bottom row first.
	std::vector<uint8_t> m_readback;
	int32_t m_hostSwapInterval = 0;
	bool m_windowGone = false;
};
