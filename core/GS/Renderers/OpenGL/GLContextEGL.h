#pragma once

#include "core/GS/Renderers/OpenGL/GLContext.h"

#include <memory>
#include <span>

class GLEGLDisplay;

// The context on EGL, the only context class. libEGL.so.1 is loaded by name at run time, so that a
// machine without it still runs the other renderers; GL entry points come from eglGetProcAddress.
//
// The EGL display sits on the X11 platform, on a connection of the context's own opened from the
// window description's display name (else $DISPLAY), whenever an X server is reachable; p-buffers and
// windows then live on it. Only without a server does the context use the surfaceless platform,
// where it can never draw to a window. A 1x1 p-buffer stands for the hidden window when there is no
// window. The framebuffer configuration, RGB888 with no depth or stencil, is chosen once per context.
class GLContextEGL final : public GLContext
{
public:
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
	bool IsCurrent() const override;
	bool MakeCurrent() override;
	bool DoneCurrent() override;
	bool SupportsNegativeSwapInterval() const override;
	bool SupportsWindowSurfaces() const override { return IsOnX11(); }
	bool SetSwapInterval(int32_t interval) override;
	std::unique_ptr<GLContext> CreateSharedContext(const GSWindowInfo& windowInfo, Error* error) override;

	// Whether the display sits on an X server (else on the surfaceless platform).
	bool IsOnX11() const;

private:
	explicit GLContextEGL(const GSWindowInfo& windowInfo);

	bool Initialize(std::span<const Version> versions, Error* error);
	bool ChooseConfig(Error* error);
	// The surface of the current window description.
	bool CreateSurface(Error* error);
	bool CreateWindowSurface(Error* error);
	bool CreatePBufferSurface(Error* error);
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
};
