#pragma once

#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <cstdint>
#include <memory>

class Error;

// The OpenGL context of the device: a core-profile context of the highest version the driver grants
// (4.6 down to 3.3), the surface it draws to (the render window, or a hidden 1x1 p-buffer when there
// is none), and the choice of framebuffer configuration, made once and kept for every later surface.
// The context survives every surface change with all its objects. Created, made current and used on
// one thread at a time (the GS thread); a shared context may be current on another.
class GLContext
{
public:
	struct Version
	{
		int32_t major;
		int32_t minor;

		friend bool operator==(const Version&, const Version&) = default;
	};

	// The versions GLContext::Create asks for, in order; there is no 3.0-3.2 and no compatibility
	// profile.
	static constexpr Version CreateVersions[] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}};

	virtual ~GLContext();

	GLContext(const GLContext&) = delete;
	GLContext& operator=(const GLContext&) = delete;

	// The window description of the surface, whose size follows the window.
	const GSWindowInfo& GetWindowInfo() const { return m_windowInfo; }
	// {0, 0} until a context exists.
	const Version& GetVersion() const { return m_version; }

	// The address of a GL function, core or extension, or null.
	virtual void* GetProcAddress(const char* name) = 0;
	// Moves the context to the surface of another window description (Surfaceless: the p-buffer).
	// The old surface is released first; on failure the context is left without one, the reason is
	// logged and the answer is false. A context that was current is made current again.
	virtual bool ChangeSurface(const GSWindowInfo& windowInfo) = 0;
	// Stores the window's real size in the window description, whatever size it is given.
	virtual void ResizeSurface(uint32_t width, uint32_t height) = 0;
	virtual bool SwapBuffers() = 0;
	// Whether the window of the surface went away under it: swaps then show nothing until the
	// surface is changed.
	virtual bool IsWindowGone() const = 0;
	virtual bool IsCurrent() const = 0;
	virtual bool MakeCurrent() = 0;
	virtual bool DoneCurrent() = 0;
	virtual bool SupportsNegativeSwapInterval() const = 0;
	// Whether ChangeSurface can ever take a window: false for a context made where no window
	// system was reachable.
	virtual bool SupportsWindowSurfaces() const = 0;
	// The swap interval of the current context's surface: 1 waits for vertical blank, 0 does not.
	virtual bool SetSwapInterval(int32_t interval) = 0;
	// A context of the same version that shares this one's objects, on a surface of its own for the
	// given description; it is not made current.
	virtual std::unique_ptr<GLContext> CreateSharedContext(const GSWindowInfo& windowInfo, Error* error) = 0;

	// Creates the context, current on this thread, and loads the GL entry-point table from it. The
	// table belongs to the living contexts: while one lives, later contexts leave it as it is, since
	// the device may have replaced entries with its fallbacks and other threads may be calling
	// through it. Any thread may create a context (the settings thread queries the adapter).
	static std::unique_ptr<GLContext> Create(const GSWindowInfo& windowInfo, Error* error);

	// The loader's address lookup: GetProcAddress of the context being loaded.
	static void* LoaderProcAddress(const char* name);

	// Test seam: every address the loader receives passes through the filter (null removes it).
	using ProcAddressFilter = void* (*)(const char* name, void* address);
	static void SetProcAddressFilterForTest(ProcAddressFilter filter);

protected:
	explicit GLContext(const GSWindowInfo& windowInfo);

	// Counts this context among the holders of the entry-point table (contexts made by Create, and
	// their shared contexts).
	void HoldLoaderTable();

	GSWindowInfo m_windowInfo;
	Version m_version = {};

private:
	bool m_holdsLoaderTable = false;
};
