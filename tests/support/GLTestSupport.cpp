/*
 * Sets up the process for Mesa, probes whether EGL and Xvfb can be used, and gives GL tests two
 * instruments: an error watch and a call counter. The probes answer with an empty string for
 * success and a reason otherwise. The watch joins two sources, the messages the driver sends to
 * its callback and the glGetError flag, so its context must be current from construction to
 * destruction. The counter swaps the pointers in the GL table for shims and puts them back when it
 * dies; its counts are static, so it holds no state of its own.
 */
#include "GLTestSupport.h"

#include "TempDir.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kvex::test
{
	void PrepareGLTestEnvironment()
	{
		// The pointer doubles as the "already done" flag, and being static it keeps the folder
		// object alive until the process exits.
		static std::unique_ptr<TempDir> shaderCache;
		if (shaderCache)
			return;
		shaderCache = std::make_unique<TempDir>();
		// The final 1 replaces a value inherited from the shell, so runs do not depend on the
		// caller's settings.
		setenv("MESA_SHADER_CACHE_DIR", shaderCache->path().c_str(), 1);
		setenv("LP_NUM_THREADS", "2", 1);
		unsetenv("DISPLAY");
	}

	namespace
	{
		std::string ProbeOpenGL()
		{
			// Loading by name at run time turns a missing library into a reason string for the
			// caller.
			void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
			if (!library)
				return "libEGL.so.1 is missing (package libegl1)";
			std::string reason;
			const auto getPlatformDisplay =
				reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(dlsym(library, "eglGetPlatformDisplay"));
			const auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(library, "eglInitialize"));
			const auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(dlsym(library, "eglTerminate"));
			const auto chooseConfig = reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(dlsym(library, "eglChooseConfig"));
			EGLDisplay display = EGL_NO_DISPLAY;
			// The surfaceless platform needs no X server. If a symbol is missing, the display
			// stays EGL_NO_DISPLAY, and the test below then stops before it calls a null
			// initialize.
			if (getPlatformDisplay && initialize && terminate && chooseConfig)
				display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
			EGLint major = 0;
			EGLint minor = 0;
			if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor))
			{
				reason = "EGL has no driver (package libegl-mesa0)";
			}
			else
			{
				// The driver's modules stay mapped to the end, so that the leak checker can still name
				// them in the driver's own allocations left at exit.
				for (const char* module : {"libEGL_mesa.so.0", "libgallium_dri.so", "swrast_dri.so",
						 "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
					dlopen(module, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
				const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
				EGLint count = 0;
				// With a null array of size 0, eglChooseConfig just counts the matching
				// configurations; success with a count of 0 still means no OpenGL.
				if (!chooseConfig(display, attributes, nullptr, 0, &count) || count == 0)
					reason = "EGL offers no OpenGL (package libgl1-mesa-dri)";
				terminate(display);
			}
			// The library stays loaded: the driver it brought in is not made to be unloaded.
			return reason;
		}
	} // namespace

	const std::string& OpenGLUnavailableReason()
	{
		// The static is initialised on the first call, so later calls return the same string
		// without touching EGL again.
		static const std::string reason = ProbeOpenGL();
		return reason;
	}

	std::string XvfbUnavailableReason()
	{
		// An unset PATH falls back to /usr/bin, and empty entries are skipped:
		// "/usr/local/bin::/usr/bin" checks two folders. The result is not cached, so each call
		// sees the current PATH.
		const char* path = std::getenv("PATH");
		std::istringstream folders(path ? path : "/usr/bin");
		for (std::string folder; std::getline(folders, folder, ':');)
		{
			if (!folder.empty() && access((folder + "/Xvfb").c_str(), X_OK) == 0)
				return {};
		}
		return "Xvfb is missing (package xvfb)";
	}

	GLErrorWatch::GLErrorWatch()
	{
		if (!glDebugMessageCallback || !glDebugMessageControl)
		{
			// Failing here keeps a test from passing when no callback is listening.
			ADD_FAILURE() << "the context offers no KHR_debug";
			return;
		}
		// Drops an error flag left by earlier code, which would otherwise be blamed on the watched
		// calls.
		glGetError();
		glEnable(GL_DEBUG_OUTPUT);
		// Synchronous output runs the callback on the calling thread before the failing GL call
		// returns, so m_errors needs no lock and is up to date when Take reads it.
		glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
		glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
		glDebugMessageCallback(&GLErrorWatch::Callback, this);
	}

	GLErrorWatch::~GLErrorWatch()
	{
		if (!m_finished)
			Finish();
		if (glDebugMessageCallback)
		{
			// The driver holds a pointer to this object, so the callback must go before the object
			// does.
			glDebugMessageCallback(nullptr, nullptr);
			glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
			glDisable(GL_DEBUG_OUTPUT);
		}
	}

	void GLErrorWatch::Callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
		const GLchar* message, const void* user)
	{
		static_cast<void>(source);
		static_cast<void>(id);
		static_cast<void>(severity);
		if (type != GL_DEBUG_TYPE_ERROR)
			return;
		auto* watch = static_cast<GLErrorWatch*>(const_cast<void*>(user));
		// A negative length is taken to mean a null-terminated message.
		watch->m_errors.push_back(length < 0 ? std::string(message) : std::string(message, static_cast<size_t>(length)));
	}

	void GLErrorWatch::Finish()
	{
		m_finished = true;
		const std::string errors = Take();
		if (!errors.empty())
			ADD_FAILURE() << errors;
	}

	std::string GLErrorWatch::Take()
	{
		std::string text;
		// One error can give two lines, its code from the flag and the driver's message from the
		// callback.
		const GLenum error = glGetError ? glGetError() : GL_NO_ERROR;
		if (error != GL_NO_ERROR)
		{
			char code[64];
			std::snprintf(code, sizeof(code), "glGetError() reported 0x%x\n", error);
			text += code;
		}
		for (const std::string& message : m_errors)
			text += "GL error: " + message + "\n";
		m_errors.clear();
		return text;
	}

	void GLErrorWatch::Forget()
	{
		m_errors.clear();
		if (glGetError)
			glGetError();
	}

	namespace
	{
		// One shim per entry point: counts, then calls the entry point the table held before.
		template <auto* Entry, typename Fn>
		struct CountingShim;

		// Entry, the address of a table slot, is a template argument, so each entry point gets its
		// own class with its own saved pointer and count. A plain function pointer has no room for
		// such state, hence the statics.
		template <auto* Entry, typename R, typename... A>
		struct CountingShim<Entry, R(KHRONOS_APIENTRY*)(A...)>
		{
			static inline R(KHRONOS_APIENTRY* real)(A...) = nullptr;
			static inline uint32_t calls = 0;

			static R KHRONOS_APIENTRY Call(A... args)
			{
				calls++;
				return real(args...);
			}

			static void Install()
			{
				// A null slot stays null, so code that tests a pointer before calling still sees
				// it as absent. Only one counter may live at a time: a second Install would save
				// the shim itself as the real function, and Call would recurse.
				calls = 0;
				real = *Entry;
				if (real)
					*Entry = &Call;
			}

			static void Restore()
			{
				if (real)
					*Entry = real;
				real = nullptr;
			}
		};

		struct ShimCount
		{
			const char* name;
			uint32_t* calls;
		};

#define KVEX_GL_SHIM(type, name, version, extension) CountingShim<&GLEntryPoints::name, type>
#define KVEX_GL_SHIM_COUNT(type, name, version, extension) {#name, &KVEX_GL_SHIM(type, name, version, extension)::calls},
		// Built from the same entry point list as Install and Restore, so the names and counts
		// cannot drift from the shims.
		const ShimCount kShimCounts[] = {KVEX_GL_ENTRY_POINTS(KVEX_GL_SHIM_COUNT)};
#undef KVEX_GL_SHIM_COUNT
	} // namespace

	GLCallCounter::GLCallCounter()
	{
#define KVEX_GL_INSTALL_SHIM(type, name, version, extension) KVEX_GL_SHIM(type, name, version, extension)::Install();
		KVEX_GL_ENTRY_POINTS(KVEX_GL_INSTALL_SHIM)
#undef KVEX_GL_INSTALL_SHIM
	}

	GLCallCounter::~GLCallCounter()
	{
#define KVEX_GL_RESTORE_SHIM(type, name, version, extension) KVEX_GL_SHIM(type, name, version, extension)::Restore();
		KVEX_GL_ENTRY_POINTS(KVEX_GL_RESTORE_SHIM)
#undef KVEX_GL_RESTORE_SHIM
	}

	uint32_t GLCallCounter::Total() const
	{
		uint32_t total = 0;
		for (const ShimCount& shim : kShimCounts)
			total += *shim.calls;
		return total;
	}

	uint32_t GLCallCounter::Count(std::string_view entryPoint) const
	{
		for (const ShimCount& shim : kShimCounts)
		{
			if (entryPoint == shim.name)
				return *shim.calls;
		}
		// A misspelled name would otherwise return 0 and look like a call that was not made.
		ADD_FAILURE() << entryPoint << " is not in the GL table";
		return 0;
	}

	std::string GLCallCounter::Describe() const
	{
		std::string text;
		for (const ShimCount& shim : kShimCounts)
		{
			if (*shim.calls == 0)
				continue;
			if (!text.empty())
				text += ", ";
			text += std::string(shim.name) + " x" + std::to_string(*shim.calls);
		}
		return text.empty() ? "no call" : text;
	}

	void GLCallCounter::Clear()
	{
		// The shims stay installed, so a test can clear after its setup and count one step alone.
		for (const ShimCount& shim : kShimCounts)
			*shim.calls = 0;
	}
#undef KVEX_GL_SHIM
} // namespace kvex::test
