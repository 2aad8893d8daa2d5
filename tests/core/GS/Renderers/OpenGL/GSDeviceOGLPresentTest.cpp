// GSDeviceOGL's presentation: window surfaces on a private Xvfb (the host's render window is a
// child of a test window, which is read back after each swap), frames, the swap interval, the
// driver description, GPU time and shader invocations, and the ImGui overlay.
#include "FreshProcess.h"
#include "GSDeviceOGLTestUtil.h"
#include "HostPresentWays.h"
#include "LogCapture.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "common/Timer.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/X11HostImagePut.h"
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"
#include "gslib/RenderWindow.h"

#include <imgui.h>

#include <cstdlib>
#include <functional>

namespace
{
	using kvex::test::GLCallCounter;
	using kvex::test::LogCapture;
	using kvex::test::X11TestWindow;

	constexpr uint32_t kWhite = 0xFFFFFF;
	constexpr uint32_t kBlack = 0x000000;
	constexpr uint32_t kRed = 0xFF0000;
	constexpr uint32_t kGreen = 0x00FF00;
	constexpr uint32_t kBlue = 0x0000FF;

	// A texture of the device, each texel from fill as 0xAABBGGRR.
	std::unique_ptr<GSTexture> MakeTexture(GSDeviceOGL& device, int32_t width, int32_t height,
		const std::function<uint32_t(int32_t, int32_t)>& fill)
	{
		std::unique_ptr<GSTexture> texture(device.MakeSurface(KindRenderTarget, width, height, 1, GSTextureFormat::RGBA8));
		std::vector<uint32_t> texels(static_cast<size_t>(width) * height);
		for (int32_t y = 0; y < height; y++)
		{
			for (int32_t x = 0; x < width; x++)
				texels[static_cast<size_t>(y) * width + x] = fill(x, y);
		}
		texture->Upload({0, 0, width, height}, texels.data(), static_cast<uint32_t>(width) * 4, 0);
		return texture;
	}

	std::unique_ptr<GSTexture> SolidTexture(GSDeviceOGL& device, uint32_t abgr)
	{
		return MakeTexture(device, 8, 8, [abgr](int32_t, int32_t) { return abgr; });
	}

	// The device still draws: a red texture copied into a target reads back red.
	void ExpectDrawing(GSDeviceOGL& device)
	{
		const std::unique_ptr<GSTexture> red = SolidTexture(device, 0xFF0000FFu);
		const std::unique_ptr<GSTexture> target(device.MakeSurface(KindRenderTarget, 8, 8, 1, GSTextureFormat::RGBA8));
		device.ConvertStretch(red.get(), kUnit, target.get(), {0.0f, 0.0f, 8.0f, 8.0f},
			GSConvertStretchWord::Make(GSConvertShader::COPY), false);
		std::vector<uint32_t> texels(64);
		glGetTextureImage(static_cast<GSTextureOGL&>(*target).GetID(), 0, GL_RGBA, GL_UNSIGNED_BYTE, 64 * 4, texels.data());
		EXPECT_EQ(texels[27], 0xFF0000FFu);
	}

	GLint Integer(GLenum name)
	{
		GLint value = 0;
		glGetIntegerv(name, &value);
		return value;
	}

	// The device on a window of a private X server. The host's render window is a child covering
	// a white test window, so that what the device shows is read back from the test window. These
	// tests take the driver's own window surface; GSDeviceOGLHostPresentTest puts frames from the host.
	class GSDeviceOGLWindowTest : public GSDeviceOGLFixture
	{
	protected:
		// The value of the presentation override while the device is made; null for none.
		virtual const char* PresentChoice() const { return "swapchain"; }

		const GLContextEGL& Context() const { return dynamic_cast<const GLContextEGL&>(*m_device->Context()); }

		static constexpr uint32_t Width = 320;
		static constexpr uint32_t Height = 240;

		GSDeviceOGLWindowTest() { m_deferCreation = true; }

		void SetUp() override
		{
			GSDeviceOGLFixture::SetUp();
			if (IsSkipped())
				return;
			if (const std::string missing = kvex::test::XvfbUnavailableReason(); !missing.empty())
				GTEST_SKIP() << missing;
			std::string error;
			ASSERT_TRUE(m_server.start(&error)) << error;
			ASSERT_TRUE(m_parent.create(m_server.display(), Width, Height, &error)) << error;
			m_parent.fill(kWhite);
			// The host's window thread connects to $DISPLAY; the other tests keep running without.
			setenv("DISPLAY", m_server.display().c_str(), 1);
			if (const char* choice = PresentChoice())
				setenv(GLContextEGL::HostPresentVariable, choice, 1);
			ASSERT_TRUE(RenderWindow::Open(m_parent.id()));
			ASSERT_TRUE(CreateDevice());
			m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		}

		void TearDown() override
		{
			m_watch.reset();
			DestroyDevice();
			RenderWindow::Close();
			unsetenv(GLContextEGL::HostPresentVariable);
			unsetenv("DISPLAY");
			m_second.destroy();
			m_parent.destroy();
			m_server.stop();
			GSDeviceOGLFixture::TearDown();
		}

		// One frame of a texture over the whole window.
		void Present(GSTexture* texture)
		{
			ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::Ok);
			m_device->DrawPresentRect(texture, kUnit, nullptr,
				{0.0f, 0.0f, static_cast<float>(m_device->Window().surfaceWidth),
					static_cast<float>(m_device->Window().surfaceHeight)},
				GSPresentShader::COPY, 0.0f, false);
			m_device->FinishPresent();
		}

		kvex::test::XvfbServer m_server;
		X11TestWindow m_parent;
		X11TestWindow m_second;
	};

	TEST_F(GSDeviceOGLWindowTest, CreationClearsTheWindowAndFramesShowUpright)
	{
		EXPECT_TRUE(m_device->OwnsSurface());
		EXPECT_FALSE(Context().PresentsFromHost());
		EXPECT_EQ(m_device->Window().kind, GSWindowInfo::Kind::X11);
		EXPECT_EQ(m_device->Window().windowId, RenderWindow::Window());
		EXPECT_EQ(m_device->Window().surfaceWidth, Width);
		EXPECT_EQ(m_device->Window().surfaceHeight, Height);
		// The white behind the window is gone once the device is there.
		EXPECT_EQ(m_parent.waitForPixel(160, 120, kBlack), kBlack);

		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		Present(red.get());
		EXPECT_EQ(m_parent.waitForPixel(160, 120, kRed), kRed);
		EXPECT_EQ(m_parent.pixel(0, 0), kRed);
		EXPECT_EQ(m_parent.pixel(Width - 1, Height - 1), kRed);

		// Top half green, bottom half blue: the texture's first row is the window's top.
		const std::unique_ptr<GSTexture> halves =
			MakeTexture(*m_device, 4, 4, [](int32_t, int32_t y) { return y < 2 ? 0xFF00FF00u : 0xFFFF0000u; });
		Present(halves.get());
		EXPECT_EQ(m_parent.waitForPixel(160, 20, kGreen), kGreen);
		EXPECT_EQ(m_parent.pixel(160, Height - 20), kBlue);

		// A skipped frame makes no GL call.
		GLCallCounter calls;
		EXPECT_EQ(m_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
	}

	TEST_F(GSDeviceOGLWindowTest, ReleasedThenRebound)
	{
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		Present(red.get());
		ASSERT_EQ(m_parent.waitForPixel(160, 120, kRed), kRed);

		// The host's window goes: the device moves to its p-buffer and skips frames.
		m_device->ReleaseSurface();
		EXPECT_FALSE(m_device->OwnsSurface());
		EXPECT_EQ(m_device->Window().surfaceWidth, 0u);
		EXPECT_EQ(m_device->Window().surfaceScale, 1.0f);
		GLCallCounter calls;
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		RenderWindow::Close();

		// A new window comes, white until the device takes it.
		std::string error;
		ASSERT_TRUE(m_second.create(m_server.display(), 200, 100, &error)) << error;
		m_second.fill(kWhite);
		ASSERT_TRUE(RenderWindow::Open(m_second.id()));
		ASSERT_TRUE(m_device->RebindWindow());
		EXPECT_TRUE(m_device->OwnsSurface());
		EXPECT_EQ(m_device->Window().windowId, RenderWindow::Window());
		EXPECT_EQ(m_device->Window().surfaceWidth, 200u);
		EXPECT_EQ(m_device->Window().surfaceHeight, 100u);
		EXPECT_EQ(m_second.waitForPixel(100, 50, kBlack), kBlack);
		// Drawing goes on from where the cache says it is.
		EXPECT_EQ(static_cast<GLuint>(Integer(GL_DRAW_FRAMEBUFFER_BINDING)), GLStateCache::Current().drawFramebuffer);
		EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));

		const std::unique_ptr<GSTexture> green = SolidTexture(*m_device, 0xFF00FF00u);
		Present(green.get());
		EXPECT_EQ(m_second.waitForPixel(100, 50, kGreen), kGreen);
	}

	TEST_F(GSDeviceOGLWindowTest, AWindowThatCannotBeTakenLeavesTheDeviceOnItsPBuffer)
	{
		// The runner's window goes and the host's child with it, while the host still names it.
		m_device->ReleaseSurface();
		const uint64_t gone = RenderWindow::Window();
		m_parent.destroy();

		LogCapture log;
		EXPECT_FALSE(m_device->RebindWindow());
		EXPECT_TRUE(log.contains("GL: Failed to change surface")) << log.text();
		EXPECT_NE(gone, 0u);
		EXPECT_FALSE(m_device->OwnsSurface());
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);

		// The context has a surface again and draws.
		ExpectDrawing(*m_device);
	}

	TEST_F(GSDeviceOGLWindowTest, ResizeFollowsTheWindowsRealSize)
	{
		RenderWindow::Connection connection;
		ASSERT_TRUE(connection.Open(m_server.display()));
		const auto resizeWindow = [&](int32_t width, int32_t height) {
			connection.MoveResize(RenderWindow::Window(), 0, 0, width, height);
			// The round trip waits until the server has done it.
			ASSERT_EQ(connection.WindowSize(RenderWindow::Window()), (RenderWindow::Size{width, height}));
		};

		// The size asked for is only a hint; the window's own is taken.
		resizeWindow(200, 150);
		m_device->ResizeWindow(100, 100, 2.0f);
		EXPECT_EQ(m_device->Window().surfaceWidth, 200u);
		EXPECT_EQ(m_device->Window().surfaceHeight, 150u);
		EXPECT_EQ(m_device->Window().surfaceScale, 2.0f);

		// The current size again: only the scale is stored, the window is not asked.
		resizeWindow(250, 180);
		m_device->ResizeWindow(200, 150, 1.5f);
		EXPECT_EQ(m_device->Window().surfaceWidth, 200u);
		EXPECT_EQ(m_device->Window().surfaceHeight, 150u);
		EXPECT_EQ(m_device->Window().surfaceScale, 1.5f);

		// Frames cover the new size.
		m_device->ResizeWindow(250, 180, 1.5f);
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		Present(red.get());
		EXPECT_EQ(m_parent.waitForPixel(249, 179, kRed), kRed);
		EXPECT_EQ(m_parent.pixel(0, 0), kRed);
	}

	TEST_F(GSDeviceOGLWindowTest, VSyncModesSetTheSwapInterval)
	{
		const GLuint framebuffer = GLStateCache::Current().drawFramebuffer;
		LogCapture log(LogLevel::Warning);
		GLCallCounter calls;
		// OpenGL has no mailbox: the interval is 1 and the mode reads FIFO.
		m_device->SetVSyncMode(GSVSyncMode::Mailbox, false);
		EXPECT_EQ(m_device->VSyncMode(), GSVSyncMode::FIFO);
		// The interval is set with the window's framebuffer bound, and the cached one bound again.
		EXPECT_EQ(calls.Count("glBindFramebuffer"), 2u) << calls.Describe();
		EXPECT_EQ(static_cast<GLuint>(Integer(GL_DRAW_FRAMEBUFFER_BINDING)), framebuffer);
		EXPECT_EQ(log.text(), "");

		// The same mode with another throttle flag only stores the flag.
		calls.Clear();
		m_device->SetVSyncMode(GSVSyncMode::FIFO, true);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_TRUE(m_device->PresentThrottle());
		EXPECT_EQ(m_device->VSyncMode(), GSVSyncMode::FIFO);

		m_device->SetVSyncMode(GSVSyncMode::Disabled, true);
		EXPECT_EQ(m_device->VSyncMode(), GSVSyncMode::Disabled);
		EXPECT_EQ(calls.Count("glBindFramebuffer"), 2u) << calls.Describe();
		EXPECT_EQ(log.text(), "");
	}

	TEST_F(GSDeviceOGLWindowTest, GpuTimingLeavesNoQueriesBehind)
	{
		const auto isQuery = reinterpret_cast<PFNGLISQUERYPROC>(m_device->Context()->GetProcAddress("glIsQuery"));
		ASSERT_NE(isQuery, nullptr);
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		std::vector<GLuint> names;
		for (int round = 0; round < 2; round++)
		{
			SCOPED_TRACE(round);
			ASSERT_TRUE(m_device->EnableGpuTiming(true));
			EXPECT_TRUE(m_device->EnableGpuTiming(true));
			const GSDeviceOGL::TimerQueryRing& ring = m_device->TimerQueries();
			ASSERT_TRUE(ring.IsCreated());
			// Every frame begins the next query: after three, four of them have been used.
			for (int frame = 0; frame < 3; frame++)
				Present(red.get());
			for (uint8_t slot = 0; slot < 4; slot++)
				EXPECT_TRUE(isQuery(ring.Names()[slot])) << "slot " << int{slot};
			names.insert(names.end(), ring.Names().begin(), ring.Names().end());

			EXPECT_TRUE(m_device->EnableGpuTiming(false));
			EXPECT_FALSE(ring.IsCreated());
			EXPECT_FALSE(ring.Active());
			EXPECT_EQ(ring.Pending(), 0);
			for (GLuint name : names)
				EXPECT_FALSE(isQuery(name)) << "query " << name;
			// No measurement is left open.
			Present(red.get());
		}
		// What was measured is taken once.
		m_device->TakeGpuTime();
		EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
	}

	TEST_F(GSDeviceOGLWindowTest, FramesThatDrawCountShaderInvocations)
	{
		if (!m_device->HasPipelineStatistics())
			GTEST_SKIP() << "the driver lacks GL_ARB_pipeline_statistics_query";
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		const std::unique_ptr<GSTexture> target(m_device->MakeSurface(KindRenderTarget, 64, 64, 1, GSTextureFormat::RGBA8));
		ASSERT_TRUE(m_device->EnableInvocationStats(true));
		EXPECT_TRUE(m_device->InvocationQueries().Active());

		for (int frame = 0; frame < 2; frame++)
		{
			m_device->ConvertStretch(red.get(), kUnit, target.get(), {0.0f, 0.0f, 64.0f, 64.0f},
				GSConvertStretchWord::Make(GSConvertShader::COPY), false);
			Present(red.get());
		}
		// The counts of ended frames are read at the next present's begin, once the GPU has them.
		glFinish();
		ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::Ok);
		m_device->FinishPresent();
		const GSShaderInvocationStats stats = m_device->TakeInvocationStats();
		// At least the two stretches: four vertices and 64 x 64 fragments each.
		EXPECT_GE(stats.vertexShader, 8u);
		EXPECT_GE(stats.pixelShader, 2u * 64u * 64u);
		const GSShaderInvocationStats again = m_device->TakeInvocationStats();
		EXPECT_EQ(again.vertexShader, 0u);
		EXPECT_EQ(again.pixelShader, 0u);

		const auto isQuery = reinterpret_cast<PFNGLISQUERYPROC>(m_device->Context()->GetProcAddress("glIsQuery"));
		const auto names = m_device->InvocationQueries().Names();
		EXPECT_TRUE(m_device->EnableInvocationStats(false));
		EXPECT_FALSE(m_device->InvocationQueries().IsCreated());
		for (GLuint name : names)
			EXPECT_FALSE(isQuery(name)) << "query " << name;
	}

	// The ImGui overlay of one frame, drawn by the test between the present's begin and finish.
	class GSDeviceOGLImGuiTest : public GSDeviceOGLWindowTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceOGLWindowTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			ImGuiManager::SetFonts(kvex::test::StagedResources::StandardFontList());
			ASSERT_TRUE(ImGuiManager::Initialize());
		}

		void TearDown() override
		{
			ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			GSDeviceOGLWindowTest::TearDown();
		}

		// A window at a place and size with an opaque background of a colour.
		static void DrawWindow(const char* name, ImVec2 position, ImVec2 size, ImU32 colour)
		{
			ImGui::SetNextWindowPos(position);
			ImGui::SetNextWindowSize(size);
			ImGui::PushStyleColor(ImGuiCol_WindowBg, colour);
			ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
			ImGui::TextUnformatted(name);
			ImGui::End();
			ImGui::PopStyleColor();
		}
	};

	TEST_F(GSDeviceOGLImGuiTest, WindowsAreDrawnIntoThePresentedFrame)
	{
		DrawWindow("first", {20, 20}, {100, 80}, IM_COL32(255, 0, 0, 255));
		DrawWindow("second", {180, 120}, {120, 100}, IM_COL32(0, 0, 255, 255));
		// A rectangle clipped to the top-left corner: GL counts scissor rows from the bottom, so
		// a scissor left unflipped would show it at the bottom.
		ImDrawList* foreground = ImGui::GetForegroundDrawList();
		foreground->PushClipRect({0, 0}, {16, 12});
		foreground->AddRectFilled({0, 0}, {Width, Height}, IM_COL32(0, 255, 0, 255));
		foreground->PopClipRect();
		// And one clipped to nothing.
		foreground->PushClipRect({50, 200}, {50, 230});
		foreground->AddRectFilled({0, 0}, {Width, Height}, IM_COL32(255, 255, 255, 255));
		foreground->PopClipRect();

		const double drawCalls = GSLivePerfCounters[GSPerfCounters::DrawCalls];
		ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::Ok);
		GLCallCounter calls;
		m_device->FinishPresent();

		// Every command is counted; the one without pixels is not drawn.
		const ImDrawData* data = ImGui::GetDrawData();
		ASSERT_NE(data, nullptr);
		uint32_t commands = 0;
		uint32_t empty = 0;
		for (int list = 0; list < data->CmdListsCount; list++)
		{
			for (const ImDrawCmd& command : data->CmdLists[list]->CmdBuffer)
			{
				commands++;
				if (command.ClipRect.z <= command.ClipRect.x || command.ClipRect.w <= command.ClipRect.y)
					empty++;
			}
		}
		ASSERT_EQ(empty, 1u);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], drawCalls + commands);
		EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), commands - empty) << calls.Describe();

		EXPECT_EQ(m_parent.waitForPixel(60, 60, kRed), kRed);
		EXPECT_EQ(m_parent.pixel(240, 200), kBlue);
		EXPECT_EQ(m_parent.pixel(150, 60), kBlack);
		EXPECT_EQ(m_parent.pixel(4, 4), kGreen);
		EXPECT_EQ(m_parent.pixel(4, Height - 4), kBlack);
		EXPECT_EQ(m_parent.pixel(50, 215), kBlack);

		// The cached vertex array and scissor are GL's again.
		EXPECT_EQ(static_cast<GLuint>(Integer(GL_VERTEX_ARRAY_BINDING)), GLStateCache::Current().vertexArray);
		EXPECT_NE(GLStateCache::Current().vertexArray, m_device->ImGuiVertexArray());
		GLint box[4] = {};
		glGetIntegerv(GL_SCISSOR_BOX, box);
		const GSRect& scissor = GLStateCache::Current().scissor;
		EXPECT_EQ(box[0], scissor.left);
		EXPECT_EQ(box[1], scissor.top);
		EXPECT_EQ(box[2], scissor.right - scissor.left);
		EXPECT_EQ(box[3], scissor.bottom - scissor.top);
		ImGuiManager::StartImGuiFrame();
	}

	// ------------------------------------------------------------------------------------------
	// Frames put from the host: llvmpipe on Xvfb (no DRI3) draws into a p-buffer of the window's
	// size, which each swap reads back and puts on the window, through shared memory or in bands.

	using kvex::test::HostPresentWay;

	class GSDeviceOGLHostPresentTest : public GSDeviceOGLWindowTest, public ::testing::WithParamInterface<HostPresentWay>
	{
	protected:
		const char* PresentChoice() const override { return GetParam().choice; }

		void SetUp() override
		{
			GSDeviceOGLWindowTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			ASSERT_TRUE(Context().PresentsFromHost());
			EXPECT_EQ(Context().PresentsThroughSharedMemory(), GetParam().sharedMemory);
		}

		// One frame of a texture over the whole window, nearest texels; the answer of BeginPresent.
		GSDevice::PresentResult PresentFrame(GSTexture* texture)
		{
			const GSDevice::PresentResult result = m_device->BeginPresent(false);
			if (result != GSDevice::PresentResult::Ok)
				return result;
			m_device->DrawPresentRect(texture, kUnit, nullptr,
				{0.0f, 0.0f, static_cast<float>(m_device->Window().surfaceWidth),
					static_cast<float>(m_device->Window().surfaceHeight)},
				GSPresentShader::COPY, 0.0f, false);
			m_device->FinishPresent();
			return result;
		}

		// A texture of the size whose every pixel differs from its neighbours, and the window's view.
		std::unique_ptr<GSTexture> Pattern(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint32_t>& shown)
		{
			std::vector<uint32_t> texels;
			kvex::test::WindowPattern(width, height, seed, texels, shown);
			return MakeTexture(*m_device, static_cast<int32_t>(width), static_cast<int32_t>(height),
				[&](int32_t x, int32_t y) { return texels[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; });
		}
	};

	TEST_P(GSDeviceOGLHostPresentTest, FramesReachTheWindowPixelForPixelAndThePackStateIsKept)
	{
		EXPECT_EQ(m_device->Window().surfaceWidth, Width);
		EXPECT_EQ(m_device->Window().surfaceHeight, Height);
		// The blank frame of creation has been taken by the server when creation returns.
		EXPECT_EQ(m_parent.pixel(Width / 2, Height / 2), kBlack);

		// What the device's own read-backs set stays as they left it.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glPixelStorei(GL_PACK_ROW_LENGTH, 7);
		const GLint readFramebuffer = Integer(GL_READ_FRAMEBUFFER_BINDING);
		for (uint32_t seed : {1u, 90u})
		{
			SCOPED_TRACE(seed);
			std::vector<uint32_t> shown;
			const std::unique_ptr<GSTexture> texture = Pattern(Width, Height, seed, shown);
			ASSERT_EQ(PresentFrame(texture.get()), GSDevice::PresentResult::Ok);
			// The put has been taken when the swap returns: no waiting on the window.
			EXPECT_EQ(m_parent.differingPixels(Width, Height, shown), 0u);
		}
		EXPECT_EQ(Integer(GL_PACK_ALIGNMENT), 1);
		EXPECT_EQ(Integer(GL_PACK_ROW_LENGTH), 7);
		EXPECT_EQ(Integer(GL_READ_FRAMEBUFFER_BINDING), readFramebuffer);
		EXPECT_EQ(static_cast<GLuint>(Integer(GL_DRAW_FRAMEBUFFER_BINDING)), GLStateCache::Current().drawFramebuffer);
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	}

	TEST_P(GSDeviceOGLHostPresentTest, AResizedWindowGetsFramesOfItsNewSize)
	{
		RenderWindow::Connection connection;
		ASSERT_TRUE(connection.Open(m_server.display()));
		// Smaller, then back to the test window's size.
		for (const auto& [width, height] : {std::pair{200u, 150u}, std::pair{Width, Height}})
		{
			SCOPED_TRACE(width);
			connection.MoveResize(RenderWindow::Window(), 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
			ASSERT_EQ(connection.WindowSize(RenderWindow::Window()),
				(RenderWindow::Size{static_cast<int32_t>(width), static_cast<int32_t>(height)}));
			m_device->ResizeWindow(static_cast<int32_t>(width), static_cast<int32_t>(height), 1.0f);
			EXPECT_EQ(m_device->Window().surfaceWidth, width);
			EXPECT_EQ(m_device->Window().surfaceHeight, height);

			std::vector<uint32_t> shown;
			const std::unique_ptr<GSTexture> texture = Pattern(width, height, width, shown);
			ASSERT_EQ(PresentFrame(texture.get()), GSDevice::PresentResult::Ok);
			EXPECT_EQ(m_parent.differingPixels(width, height, shown), 0u);
		}
	}

	TEST_P(GSDeviceOGLHostPresentTest, VsyncPacesFramesToTheDisplayRate)
	{
		m_device->SetVSyncMode(GSVSyncMode::FIFO, false);
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		// Each frame follows the one before by at least a refresh (the first follows the blank frame
		// of creation, part of whose refresh may have passed before the clock starts).
		constexpr int Frames = 7;
		const Stopwatch clock;
		for (int frame = 0; frame < Frames; frame++)
			ASSERT_EQ(PresentFrame(red.get()), GSDevice::PresentResult::Ok);
		EXPECT_GE(clock.ElapsedSeconds(), (Frames - 1) / static_cast<double>(X11HostImagePut::DefaultRefreshRate));
		EXPECT_EQ(m_parent.pixel(Width / 2, Height / 2), kRed);
	}

	TEST_P(GSDeviceOGLHostPresentTest, ADestroyedWindowSkipsFramesUntilANewWindowIsTaken)
	{
		const std::unique_ptr<GSTexture> red = SolidTexture(*m_device, 0xFF0000FFu);
		ASSERT_EQ(PresentFrame(red.get()), GSDevice::PresentResult::Ok);

		// The runner's window goes and the host's child with it: the swap that finds it gone is the
		// last to read back, the frames after it are skipped without a GL call, and the device draws.
		m_parent.destroy();
		int skipped = 0;
		for (int frame = 0; frame < 6; frame++)
			skipped += PresentFrame(red.get()) == GSDevice::PresentResult::FrameSkipped;
		EXPECT_GE(skipped, 5);
		GLCallCounter calls;
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		ExpectDrawing(*m_device);

		// A new window is taken and shows frames again.
		RenderWindow::Close();
		std::string error;
		ASSERT_TRUE(m_second.create(m_server.display(), 200, 100, &error)) << error;
		ASSERT_TRUE(RenderWindow::Open(m_second.id()));
		ASSERT_TRUE(m_device->RebindWindow());
		EXPECT_TRUE(Context().PresentsFromHost());
		std::vector<uint32_t> shown;
		const std::unique_ptr<GSTexture> texture = Pattern(200, 100, 5, shown);
		ASSERT_EQ(PresentFrame(texture.get()), GSDevice::PresentResult::Ok);
		EXPECT_EQ(m_second.differingPixels(200, 100, shown), 0u);
	}

	INSTANTIATE_TEST_SUITE_P(Ways, GSDeviceOGLHostPresentTest,
		::testing::ValuesIn(kvex::test::kHostPresentWays), kvex::test::HostPresentWayName);

	// ------------------------------------------------------------------------------------------
	// Without a window.

	using GSDeviceOGLSurfacelessTest = GSDeviceOGLFixture;

	TEST_F(GSDeviceOGLSurfacelessTest, DriverDescriptionNamesTheContext)
	{
		const auto string = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
		const std::string text = m_device->DescribeDriver();
		EXPECT_EQ(text, "OpenGL Context:\n" + string(GL_VERSION) + "\n" + string(GL_VENDOR) + " " + string(GL_RENDERER) +
							"\nGLSL: " + string(GL_SHADING_LANGUAGE_VERSION));
		EXPECT_NE(text.find("llvmpipe"), std::string::npos) << text;
	}

	TEST_F(GSDeviceOGLSurfacelessTest, FramesAreSkippedWithoutTouchingGL)
	{
		EXPECT_FALSE(m_device->OwnsSurface());
		GLCallCounter calls;
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(m_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
	}

	// The query reads a test answers for the driver.
	struct FakeQueryResults
	{
		static inline bool available = false;
		static inline GLuint64 nanoseconds = 0;
		static inline uint32_t resultReads = 0;

		static void KHRONOS_APIENTRY Available(GLuint, GLenum, GLint* value) { *value = available ? GL_TRUE : GL_FALSE; }
		static void KHRONOS_APIENTRY Result(GLuint, GLenum, GLuint64* value)
		{
			resultReads++;
			*value = nanoseconds;
		}
	};

	TEST_F(GSDeviceOGLSurfacelessTest, GpuTimeIsAddedInMillisecondsWithoutWaiting)
	{
		ASSERT_TRUE(m_device->EnableGpuTiming(true));
		const PFNGLGETQUERYOBJECTIVPROC savedAvailable = glGetQueryObjectiv;
		const PFNGLGETQUERYOBJECTUI64VPROC savedResult = glGetQueryObjectui64v;
		glGetQueryObjectiv = FakeQueryResults::Available;
		glGetQueryObjectui64v = FakeQueryResults::Result;
		FakeQueryResults::available = false;
		FakeQueryResults::nanoseconds = 16'666'667;
		FakeQueryResults::resultReads = 0;

		// The GPU is behind: frames pass, nothing is read, and timing pauses with five pending.
		for (int frame = 0; frame < 7; frame++)
			m_device->FinishPresent();
		EXPECT_EQ(FakeQueryResults::resultReads, 0u);
		EXPECT_EQ(m_device->TimerQueries().Pending(), 5);
		EXPECT_FALSE(m_device->TimerQueries().Active());
		EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);

		// It catches up: the five are read at the next present, one frame of 16.666667 ms each.
		FakeQueryResults::available = true;
		m_device->FinishPresent();
		EXPECT_EQ(FakeQueryResults::resultReads, 5u);
		EXPECT_NEAR(m_device->TakeGpuTime(), 5 * 16.666667f, 1e-4f);
		EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
		// A frame's time is read at the present after the one that ended it.
		m_device->FinishPresent();
		EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
		m_device->FinishPresent();
		EXPECT_FLOAT_EQ(m_device->TakeGpuTime(), 16.666667f);

		glGetQueryObjectiv = savedAvailable;
		glGetQueryObjectui64v = savedResult;
		EXPECT_TRUE(m_device->EnableGpuTiming(false));
	}

	class GSDeviceOGLSurfacelessDeferredTest : public GSDeviceOGLFixture
	{
	protected:
		GSDeviceOGLSurfacelessDeferredTest() { m_deferCreation = true; }
	};

	TEST_F(GSDeviceOGLSurfacelessDeferredTest, InvocationStatsNeedThePipelineStatisticsExtension)
	{
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_pipeline_statistics_query"}});
		ASSERT_TRUE(CreateDevice());
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		ASSERT_FALSE(m_device->HasPipelineStatistics());
		GLCallCounter calls;
		EXPECT_FALSE(m_device->EnableInvocationStats(true));
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_FALSE(m_device->InvocationQueries().IsCreated());
		EXPECT_TRUE(m_device->EnableInvocationStats(false));
	}

	TEST_F(GSDeviceOGLSurfacelessDeferredTest, RebindingOntoAWindowFailsWithoutAWindowSystem)
	{
		// Created with no X server in reach, the context sits on EGL's surfaceless platform.
		ASSERT_TRUE(CreateDevice());
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
		if (const std::string missing = kvex::test::XvfbUnavailableReason(); !missing.empty())
			GTEST_SKIP() << missing;
		kvex::test::XvfbServer server;
		std::string error;
		ASSERT_TRUE(server.start(&error)) << error;
		X11TestWindow window;
		ASSERT_TRUE(window.create(server.display(), 64, 64, &error)) << error;
		setenv("DISPLAY", server.display().c_str(), 1);
		const bool opened = RenderWindow::Open(window.id());
		unsetenv("DISPLAY");
		ASSERT_TRUE(opened);

		LogCapture log;
		EXPECT_FALSE(m_device->RebindWindow());
		EXPECT_TRUE(log.contains("GL: Failed to change surface: the context was created without a window system"))
			<< log.text();
		EXPECT_FALSE(m_device->OwnsSurface());
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);

		// The device goes on drawing on its p-buffer.
		ExpectDrawing(*m_device);

		RenderWindow::Close();
	}
} // namespace
