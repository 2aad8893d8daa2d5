/*
 * Runs OpenGL contexts against a real driver: how they are created, which version they get, what
 * they share and how they change surfaces and swap. The first tests create contexts from a default
 * GSWindowInfo, while GLContextWindowTest adds an X server with one window and builds descriptions
 * that name its display. A successful Create also fills the process-wide GL function pointers, so
 * the plain gl calls need a created context that is current. Expected failures are read from the
 * returned Error or from a LogCapture set up before the failing call.
 */
#include "GLTestUtil.h"

#include "FreshProcess.h"
#include "LogCapture.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	GLContext::Version QueriedVersion(GLContext& context)
	{
		// Asks through the context's own lookup instead of the loaded table, so the answer does
		// not depend on the loader. The context must be current.
		const auto getIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(context.GetProcAddress("glGetIntegerv"));
		GLint major = 0;
		GLint minor = 0;
		getIntegerv(GL_MAJOR_VERSION, &major);
		getIntegerv(GL_MINOR_VERSION, &minor);
		return {major, minor};
	}

	TEST(GLContextCreate, GivesTheHighestVersionTheDriverGrantsAndRefusalsStayQuiet)
	{
		KVEX_REQUIRE_OPENGL();
		// Captures from before Create, so a message about any refused version would make the log
		// non-empty.
		LogCapture log;
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_FALSE(error.IsValid()) << error.GetDescription();
		EXPECT_TRUE(log.text().empty()) << log.text();
		EXPECT_TRUE(context->IsCurrent());
		EXPECT_EQ(context->GetVersion(), QueriedVersion(*context));

		// Every version above the one granted is refused by the driver.
		const std::span<const GLContext::Version> versions(GLContext::CreateVersions);
		// Ends as the index of the granted version, which is also the number of entries listed
		// before it. Were the list to begin 4.6, 4.5, 4.4 and the driver to grant 4.4, granted
		// would be 2 and first(2) would hold 4.6 and 4.5. At index 0 nothing is left to refuse.
		size_t granted = 0;
		while (granted < versions.size() && !(versions[granted] == context->GetVersion()))
			granted++;
		ASSERT_LT(granted, versions.size());
		context.reset();
		if (granted > 0)
		{
			Error refused;
			EXPECT_FALSE(GLContextEGL::Create(GSWindowInfo{}, versions.first(granted), &refused));
			EXPECT_EQ(refused.GetDescription(), "Failed to create any contexts.");
		}
	}

	TEST(GLContextCreate, ReportsVersion33WhenTheDriverGrantsNoMore)
	{
		KVEX_REQUIRE_OPENGL();
		// Mesa takes the override from the environment and may already have read it in a process
		// that created a context before.
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_GL_VERSION_OVERRIDE", "3.3"}});
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_EQ(context->GetVersion(), (GLContext::Version{3, 3}));
		EXPECT_TRUE(GLLoader::HasVersion(3, 3));
		EXPECT_FALSE(GLLoader::HasVersion(4, 0));
	}

	TEST(GLContextCreate, GetProcAddressFindsGL11Functions)
	{
		KVEX_REQUIRE_OPENGL();
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		// EGL lookups were long not required to return core functions, only extension ones, so the
		// oldest names are asked for by themselves.
		for (const char* name : {"glGetString", "glBindTexture", "glClear", "glDrawArrays"})
			EXPECT_NE(context->GetProcAddress(name), nullptr) << name;
		const auto getString = reinterpret_cast<PFNGLGETSTRINGPROC>(context->GetProcAddress("glGetString"));
		// Must stop the test on null, since strstr below may not be given a null string.
		ASSERT_NE(getString(GL_VERSION), nullptr);
		EXPECT_NE(std::strstr(reinterpret_cast<const char*>(getString(GL_VERSION)), "Core Profile"), nullptr);
	}

	TEST(GLContextCreate, AFailedLoadGivesTheErrorAndNoContext)
	{
		KVEX_REQUIRE_OPENGL();
		// Turns the address of a single function into null and passes the others through, as if
		// the driver lacked glGetString.
		GLContext::SetProcAddressFilterForTest([](const char* name, void* address) -> void* {
			return std::strcmp(name, "glGetString") == 0 ? nullptr : address;
		});
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		// Removed before an ASSERT can leave the test, because a filter left in place would also
		// fail later creations in this process.
		GLContext::SetProcAddressFilterForTest(nullptr);
		EXPECT_FALSE(context);
		EXPECT_EQ(error.GetDescription(), "Failed to load GL functions for GLAD");
		EXPECT_EQ(glGetString, nullptr);

		// The failure holds nothing back: the next context loads the table again.
		context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_NE(glGetString, nullptr);
	}

	TEST(GLContextCreate, ASharedContextSeesTheFirstContextsTextures)
	{
		KVEX_REQUIRE_OPENGL();
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();

		// One RGBA8 texel per element of a 2 by 2 image. Upload and read use the same format and
		// type, so the byte order of the host does not matter.
		const std::array<uint32_t, 4> texels = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
		GLuint texture = 0;
		glCreateTextures(GL_TEXTURE_2D, 1, &texture);
		glTextureStorage2D(texture, 1, GL_RGBA8, 2, 2);
		glTextureSubImage2D(texture, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
		// A change made in one context is sure to be visible in another only once it has
		// completed, so the upload is finished before the switch.
		glFinish();

		std::unique_ptr<GLContext> shared = context->CreateSharedContext(GSWindowInfo{}, &error);
		ASSERT_TRUE(shared) << error.GetDescription();
		EXPECT_EQ(shared->GetVersion(), context->GetVersion());
		EXPECT_FALSE(shared->IsCurrent());
		// GL calls act on the context current in the thread. After this pair the read below goes
		// through the shared context, using a texture name made in the first.
		ASSERT_TRUE(context->DoneCurrent());
		ASSERT_TRUE(shared->MakeCurrent());

		std::array<uint32_t, 4> read = {};
		// The buffer size is passed in bytes: 2 * 2 texels of 4 bytes are the 16 bytes of read.
		glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(read), read.data());
		EXPECT_EQ(read, texels);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		// The texture outlives this context because the first one still shares it. That one must
		// be current again for the delete to reach it.
		shared.reset();
		ASSERT_TRUE(context->MakeCurrent());
		glDeleteTextures(1, &texture);
	}

	TEST(GLContextSurface, ASurfacelessPlatformContextRefusesWindowsClearly)
	{
		KVEX_REQUIRE_OPENGL();
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		ASSERT_FALSE(dynamic_cast<GLContextEGL&>(*context).IsOnX11()) << "the tests run without DISPLAY";

		GSWindowInfo window;
		window.kind = GSWindowInfo::Kind::X11;
		// The id belongs to no window made here. The expected message shows that the refusal comes
		// from the lacking display, not from looking up the id.
		window.windowId = 0x200001;
		LogCapture log;
		EXPECT_FALSE(context->ChangeSurface(window));
		EXPECT_TRUE(log.contains("Failed to change surface: no X11 display for this context")) << log.text();
	}

	// Window tests: a private Xvfb, named in the window descriptions only.
	class GLContextWindowTest : public testing::Test
	{
	protected:
		// GoogleTest calls TearDown even after a skip or fatal failure here, so destroy and stop
		// also run when nothing was started.
		void SetUp() override
		{
			KVEX_REQUIRE_OPENGL();
			if (const std::string missing = kvex::test::XvfbUnavailableReason(); !missing.empty())
				GTEST_SKIP() << missing;
			std::string error;
			ASSERT_TRUE(m_server.start(&error)) << error;
			ASSERT_TRUE(m_window.create(m_server.display(), 640, 480, &error)) << error;
		}

		// Undoes SetUp in reverse, the window before its server. Contexts are locals of the test
		// bodies and are gone by then. Tests that destroy the window themselves make destroy run a
		// second time.
		void TearDown() override
		{
			m_window.destroy();
			m_server.stop();
		}

		// Names the display but leaves kind and window id at their defaults, which gives an X11
		// context drawing to a p-buffer.
		GSWindowInfo Hidden() const
		{
			GSWindowInfo info;
			info.displayName = m_server.display();
			return info;
		}

		// The size repeats what SetUp passed to create, so the two must change together. It does
		// not follow m_window.resize.
		GSWindowInfo Window() const
		{
			GSWindowInfo info = Hidden();
			info.kind = GSWindowInfo::Kind::X11;
			info.windowId = m_window.id();
			info.surfaceWidth = 640;
			info.surfaceHeight = 480;
			return info;
		}

		// May return null: the EXPECT only records the failure, as ASSERT cannot be used in a
		// function that returns a value. Callers assert the result before using it.
		std::unique_ptr<GLContext> CreateContext(const GSWindowInfo& info)
		{
			Error error;
			std::unique_ptr<GLContext> context = GLContext::Create(info, &error);
			EXPECT_TRUE(context) << error.GetDescription();
			return context;
		}

		kvex::test::XvfbServer m_server;
		kvex::test::X11TestWindow m_window;
	};

	TEST_F(GLContextWindowTest, MovesFromPBufferToWindowAndBackKeepingItsObjects)
	{
		std::unique_ptr<GLContext> context = CreateContext(Hidden());
		ASSERT_TRUE(context);
		EXPECT_TRUE(dynamic_cast<GLContextEGL&>(*context).IsOnX11());
		const auto isTexture = reinterpret_cast<PFNGLISTEXTUREPROC>(context->GetProcAddress("glIsTexture"));
		GLuint texture = 0;
		glCreateTextures(GL_TEXTURE_2D, 1, &texture);
		glTextureStorage2D(texture, 1, GL_RGBA8, 4, 4);

		// The texture name is the proof that the context survives: a context created anew for the
		// window would not know it.
		ASSERT_TRUE(context->ChangeSurface(Window()));
		EXPECT_TRUE(context->IsCurrent());
		EXPECT_TRUE(isTexture(texture));
		EXPECT_EQ(context->GetWindowInfo().kind, GSWindowInfo::Kind::X11);

		// The window really is the surface: a cleared and swapped frame reaches the X server.
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		glViewport(0, 0, 640, 480);
		glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		ASSERT_TRUE(context->SwapBuffers());
		glFinish();
		// Clear colour 1, 0, 0 is 0xFF0000 on the window, read at the centre, 640 / 2 and 480 / 2.
		EXPECT_EQ(m_window.waitForPixel(320, 240, 0xFF0000u), 0xFF0000u);

		ASSERT_TRUE(context->ChangeSurface(Hidden()));
		EXPECT_TRUE(context->IsCurrent());
		EXPECT_TRUE(isTexture(texture));
		EXPECT_EQ(context->GetWindowInfo().kind, GSWindowInfo::Kind::Surfaceless);
		glDeleteTextures(1, &texture);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}

	TEST_F(GLContextWindowTest, ResizeSurfaceStoresTheWindowsRealSize)
	{
		// Claims 1 by 1 on purpose, so that 640 by 480 afterwards can only have come from the
		// window itself.
		GSWindowInfo info = Window();
		info.surfaceWidth = 1;
		info.surfaceHeight = 1;
		std::unique_ptr<GLContext> context = CreateContext(info);
		ASSERT_TRUE(context);
		EXPECT_EQ(context->GetWindowInfo().surfaceWidth, 640u);
		EXPECT_EQ(context->GetWindowInfo().surfaceHeight, 480u);

		// The arguments do not decide the size: 100 by 100 leaves 640 by 480, and further down a
		// stale 640 by 480 gives the new 300 by 200.
		context->ResizeSurface(100, 100);
		EXPECT_EQ(context->GetWindowInfo().surfaceWidth, 640u);
		EXPECT_EQ(context->GetWindowInfo().surfaceHeight, 480u);

		m_window.resize(300, 200);
		context->ResizeSurface(640, 480);
		EXPECT_EQ(context->GetWindowInfo().surfaceWidth, 300u);
		EXPECT_EQ(context->GetWindowInfo().surfaceHeight, 200u);
	}

	TEST_F(GLContextWindowTest, SwapIntervalOnAWindow)
	{
		std::unique_ptr<GLContext> context = CreateContext(Window());
		ASSERT_TRUE(context);
		EXPECT_TRUE(context->SetSwapInterval(1));
		EXPECT_TRUE(context->SetSwapInterval(0));
		// Support for -1 depends on the driver. Where it is reported as lacking, as here, setting
		// it must fail too.
		EXPECT_FALSE(context->SupportsNegativeSwapInterval());
		EXPECT_FALSE(context->SetSwapInterval(-1));
	}

	TEST_F(GLContextWindowTest, AnUnknownWindowKindFailsWithTheOldSurfaceReleased)
	{
		std::unique_ptr<GLContext> context = CreateContext(Window());
		ASSERT_TRUE(context);
		const auto checkStatus =
			reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(context->GetProcAddress("glCheckFramebufferStatus"));

		for (const uint8_t kind : {uint8_t{1}, uint8_t{3}})
		{
			// Valid but for its kind, so the kind alone causes the failure. The log carries its
			// number, "type 3" for kind 3.
			GSWindowInfo unknown = Window();
			unknown.kind = static_cast<GSWindowInfo::Kind>(kind);
			LogCapture log;
			EXPECT_FALSE(context->ChangeSurface(unknown));
			EXPECT_TRUE(log.contains("Failed to change surface: Unknown window info type " + std::to_string(kind)))
				<< log.text();
			EXPECT_FALSE(context->IsCurrent());

			// Current again, the context has no default framebuffer left.
			ASSERT_TRUE(context->MakeCurrent());
			// GL reports this status when the default framebuffer does not exist. The second pass
			// therefore starts without a surface.
			EXPECT_EQ(checkStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
		}

		// The context itself lives on and takes a window again.
		ASSERT_TRUE(context->ChangeSurface(Window()));
		EXPECT_EQ(checkStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
	}

	TEST_F(GLContextWindowTest, AWindowThatIsGoneFailsCleanly)
	{
		std::unique_ptr<GLContext> context = CreateContext(Hidden());
		ASSERT_TRUE(context);
		// Taken while the window still exists, so that the id is a real one that has gone stale.
		const GSWindowInfo gone = Window();
		m_window.destroy();

		LogCapture log;
		EXPECT_FALSE(context->ChangeSurface(gone));
		EXPECT_TRUE(log.contains("is not usable")) << log.text();
		EXPECT_TRUE(context->ChangeSurface(Hidden()));
	}
	// llvmpipe on Xvfb (no DRI3) draws a window's frames into a p-buffer that each swap puts on the
	// window from the host, unless the override keeps the driver's own window surface.
	TEST_F(GLContextWindowTest, TheOverrideChoosesHowFramesReachTheWindow)
	{
		// One override value with the outcome expected of it. A null choice leaves the variable
		// unset, for the automatic choice.
		struct Row
		{
			const char* choice;
			bool fromHost;
			bool sharedMemory;
		};
		for (const Row& row : {Row{nullptr, true, true}, Row{"putimage", true, false}, Row{"swapchain", false, false}})
		{
			SCOPED_TRACE(row.choice ? row.choice : "automatic");
			if (row.choice)
				setenv(GLContextEGL::HostPresentVariable, row.choice, 1);
			std::unique_ptr<GLContext> context = CreateContext(Window());
			// Cleared before the ASSERT can leave the loop, so the choice reaches neither the next
			// row nor later tests. The context has made its choice during creation.
			unsetenv(GLContextEGL::HostPresentVariable);
			ASSERT_TRUE(context);
			const GLContextEGL& egl = dynamic_cast<GLContextEGL&>(*context);
			EXPECT_EQ(egl.PresentsFromHost(), row.fromHost);
			EXPECT_EQ(egl.PresentsThroughSharedMemory(), row.sharedMemory);

			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
			glViewport(0, 0, 640, 480);
			glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT);
			ASSERT_TRUE(context->SwapBuffers());
			EXPECT_EQ(m_window.waitForPixel(639, 0, 0x0000FFu), 0x0000FFu);
			EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		}
	}

	TEST_F(GLContextWindowTest, SwapsFromTheHostStopWhenTheWindowIsGoneUntilTheSurfaceChanges)
	{
		std::unique_ptr<GLContext> context = CreateContext(Window());
		ASSERT_TRUE(context);
		// The checks below are about host presentation, so the test stops if the automatic choice
		// took another path.
		ASSERT_TRUE(dynamic_cast<GLContextEGL&>(*context).PresentsFromHost());
		ASSERT_TRUE(context->SwapBuffers());
		EXPECT_FALSE(context->IsWindowGone());

		m_window.destroy();
		LogCapture log;
		// The loss is noticed by the swap itself, and it lasts: the second swap fails as well,
		// until ChangeSurface clears the state.
		EXPECT_FALSE(context->SwapBuffers());
		EXPECT_TRUE(context->IsWindowGone());
		EXPECT_TRUE(log.contains("GL: The window to present to is gone")) << log.text();
		EXPECT_FALSE(context->SwapBuffers());

		// On the hidden p-buffer the context draws on.
		ASSERT_TRUE(context->ChangeSurface(Hidden()));
		EXPECT_FALSE(context->IsWindowGone());
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
} // namespace
