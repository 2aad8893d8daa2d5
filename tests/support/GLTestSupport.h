#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Shared pieces of the OpenGL tests, which run on Mesa's llvmpipe through EGL.
namespace kvex::test
{
	// Once per process, before the first context: the driver's shader cache goes to a temporary
	// folder, llvmpipe runs two threads, and DISPLAY is removed, so that only window tests (which
	// name their display) reach an X server.
	void PrepareGLTestEnvironment();

	// Empty when this machine can make an OpenGL context through EGL; otherwise what is missing,
	// with the package that brings it. Probed once, with EGL itself rather than the code under test.
	const std::string& OpenGLUnavailableReason();
	// Empty when Xvfb can be started; otherwise the package to install.
	std::string XvfbUnavailableReason();

	// Watches the current context for GL errors: a KHR_debug callback with synchronous output
	// records every error-type message, and Finish (or the destructor) also asks glGetError. The
	// running test fails on either.
	class GLErrorWatch
	{
	public:
		GLErrorWatch();
		~GLErrorWatch();
		GLErrorWatch(const GLErrorWatch&) = delete;
		GLErrorWatch& operator=(const GLErrorWatch&) = delete;

		// Fails the test on what was recorded, then starts over.
		void Finish();
		// What was recorded (and glGetError), one line each, then starts over; for callers that
		// attribute errors to a step themselves.
		std::string Take();
		// Forgets what was recorded and clears the GL error flag, after a step that provokes an
		// error on purpose.
		void Forget();

	private:
		static void Callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
			const GLchar* message, const void* user);

		std::vector<std::string> m_errors;
		bool m_finished = false;
	};

	// While one lives, every loaded entry point of the GL table goes through a counting shim that
	// then calls the driver.
	class GLCallCounter
	{
	public:
		GLCallCounter();
		~GLCallCounter();
		GLCallCounter(const GLCallCounter&) = delete;
		GLCallCounter& operator=(const GLCallCounter&) = delete;

		uint32_t Total() const;
		uint32_t Count(std::string_view entryPoint) const;
		// "glBindVertexArray x2, glViewport x1", for failure messages.
		std::string Describe() const;
		void Clear();
	};
} // namespace kvex::test
