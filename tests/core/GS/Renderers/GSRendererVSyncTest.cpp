// The renderer base's vertical sync: the order of its steps, duplicate-frame skipping, pacing,
// counters, device loss, CAS, failed passes, and the null renderer on the null device.

#include "GSRendererTestUtil.h"

#include "AssertionCapture.h"
#include "GifStreamBuilder.h"
#include "LogCapture.h"

#include "core/GS/GS.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// One second in nanoseconds, the unit of both clocks the tests move by hand, s_metricsNow and
	// s_presentNow.
	constexpr uint64_t Second = 1'000'000'000;

	// The reopen the renderer asks for after a lost device, as the tests answer it.
	struct ReopenRecord
	{
		bool recreateDevice;
		bool recreateRenderer;
		GSRendererType type;
	};
	// The reopen hook is a plain function pointer and cannot capture a fixture, so its record and
	// its chosen answers live here at file level. SetUp resets all three, or one test's answers
	// would leak into the next.
	std::vector<ReopenRecord> s_reopens;
	bool s_reopenSucceeds = true;
	// A failed reopen leaves the GS closed: the device is gone.
	bool s_reopenClosesOnFailure = false;

	// Answers a reopen request without recreating anything: it notes what was asked and returns
	// the result the test chose. After a success the same recording device is still active, so
	// frames before and after a loss are counted on one call list.
	bool RecordReopen(bool recreateDevice, bool recreateRenderer, GSRendererType type)
	{
		s_reopens.push_back({recreateDevice, recreateRenderer, type});
		if (!s_reopenSucceeds && s_reopenClosesOnFailure)
			GSActiveDevice = nullptr;
		return s_reopenSucceeds;
	}

	class RendererVSync : public RendererTest
	{
	protected:
		void SetUp() override
		{
			// The base goes first because it builds the renderer. The calls are cleared again
			// after the resize, so that the indexes and counts in a test start from its own first
			// vsync.
			RendererTest::SetUp();
			device.ResizeWindow(640, 448, 1.0f);
			device.ClearCalls();
			s_reopens.clear();
			s_reopenSucceeds = true;
			s_reopenClosesOnFailure = false;
			GSSetReopenForTest(&RecordReopen);
			GSLivePerfCounters.Reset();
		}

		void TearDown() override
		{
			// The hook is removed before the base destroys the renderer, so RecordReopen is not
			// left installed for tests outside this fixture.
			GSSetReopenForTest(nullptr);
			RendererTest::TearDown();
		}

		// One vertical sync a sixtieth of a second after the last (rounded up, so that thirty make
		// an interval), as the metrics see it.
		void VSync(bool registersWritten = true, bool frameUnchanged = false, uint32_t field = 0)
		{
			// The division gives 16,666,667 ns, and thirty of these make 500,000,010, just past
			// half a second. Rounded down, thirty would make 499,999,980 and fall short of the
			// interval.
			s_metricsNow += (Second + 59) / 60;
			// The field is last in this helper because few tests care about it, but OnVSync takes
			// it first.
			renderer->OnVSync(field, registersWritten, frameUnchanged);
		}

		// The frame-skip flags of the BeginPresent calls, in order.
		std::vector<std::string> Presents() const
		{
			std::vector<std::string> flags;
			for (const DeviceCall& call : device.Calls())
			{
				// The flag is the call's first argument, with the result added only when it is not
				// Ok. A presented vsync therefore reads "0" and a skipped one "1 FrameSkipped".
				if (call.name == "BeginPresent")
					flags.push_back(call.args.at(0) + (call.result == "Ok" ? "" : " " + call.result));
			}
			return flags;
		}
	};

	TEST_F(RendererVSync, StepsRunInOrder)
	{
		// Both counters are compared with their starting values, so the checks do not depend on
		// where the counts begin.
		const uint32_t poolFrame = device.FrameCounter();
		const uint32_t frames = GSLivePerfCounters.Frames();
		// The clock is moved directly instead of through VSync(), so that a single vsync fills
		// half a second and the rate comes out as 1 / 0.5 = 2.
		s_metricsNow += Second / 2;
		renderer->OnVSync(0, true, false);

		std::vector<std::string> names = CallNames();
		// Surface creation and API queries are left out, as the test fixes the order of the sync's
		// own steps and not when textures happen to be made.
		names.erase(std::remove_if(names.begin(), names.end(),
						[](const std::string& name) { return name == "MakeSurface" || name == "ApiKind"; }),
			names.end());
		EXPECT_EQ(names, (std::vector<std::string>{"MergePass", "BeginPresent", "DrawPresentRect", "FinishPresent", "TakeGpuTime",
							 "TakeInvocationStats"}));
		const std::string present = Calls("DrawPresentRect").at(0);
		// An rfind from position 0 that returns 0 is a prefix test. With no post-processing
		// enabled, the texture presented is the merge texture itself.
		EXPECT_EQ(present.rfind("DrawPresentRect(" + TextureName(device.Presentation().merge) + ", (0,0,1,1), null, ", 0), 0u) << present;
		EXPECT_NE(present.find("ps_copy"), std::string::npos) << present;
		EXPECT_NE(present.find(", linear)"), std::string::npos) << "\"linear_present_mode\" 1 presents linearly: " << present;

		EXPECT_EQ(device.FrameCounter(), poolFrame + 1) << "idle textures are expired on a changed frame";
		EXPECT_EQ(GSLivePerfCounters.Frames(), frames + 1);
		EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 2.0f, 1e-4f) << "one vsync in half a second reached the metrics";
		EXPECT_EQ(PerfMetrics::InternalFpsSource(), PerfMetrics::InternalSource::PrivilegedRegisterWrites);

		// An unchanged frame keeps the pool's ages.
		VSync(true, true);
		EXPECT_EQ(device.FrameCounter(), poolFrame + 1);
		// The unchanged frame still counts as a frame, so the two counters part here: the pool's
		// has moved by one, this one by two.
		EXPECT_EQ(GSLivePerfCounters.Frames(), frames + 2);
	}

	TEST_F(RendererVSync, PresentShaderAndFilterFollowTheOptions)
	{
		struct Case
		{
			uint8_t tvShader;
			uint8_t linearPresent;
			const char* expected;
		};
		// The expected names end in a comma and a space, so that "ps_copy" cannot match a longer
		// shader name. Both 1 and 2 for the present mode must give linear filtering; only 0 gives
		// nearest.
		const Case cases[] = {
			{3, 0, "ps_filter_triangular, "},
			{7, 2, "ps_automagical_supersampling, "},
			// A value past the shaders, from a settings file, presents plainly.
			{8, 1, "ps_copy, "},
			{200, 0, "ps_copy, "},
		};
		for (const Case& c : cases)
		{
			options.TVShader = c.tvShader;
			options.linear_present_mode = c.linearPresent;
			ApplyOptions();
			// Each case starts with an empty call list, so that at(0) below is this case's present
			// and not the first case's.
			device.ClearCalls();
			VSync();
			const std::string present = Calls("DrawPresentRect").at(0);
			EXPECT_NE(present.find(c.expected), std::string::npos) << present;
			EXPECT_NE(present.find(c.linearPresent ? ", linear)" : ", nearest)"), std::string::npos) << present;
		}
	}

	TEST_F(RendererVSync, AtMostThreeDuplicateVSyncsAreSkipped)
	{
		options.SkipDuplicateFrames = true;
		ApplyOptions();
		// Half a second of vsyncs that wrote the registers: new frames are told by register writes.
		for (int i = 0; i < 30; i++)
			VSync(true);
		// The skipping depends on how the metrics tell new frames, so the source has to be settled
		// before duplicates mean anything. Without this the vsyncs below would test something
		// else.
		ASSERT_EQ(PerfMetrics::InternalFpsSource(), PerfMetrics::InternalSource::PrivilegedRegisterWrites);
		device.ClearCalls();
		const uint32_t frames = GSLivePerfCounters.Frames();

		for (int i = 0; i < 5; i++)
			VSync(false);
		VSync(true);
		VSync(false);
		// Of the five duplicates the first three are skipped, the fourth is presented and starts
		// the count again, and the fifth is skipped. The vsync with register writes is presented,
		// and the duplicate after it is skipped, which leaves two presents in seven.
		EXPECT_EQ(Presents(), (std::vector<std::string>{"1 FrameSkipped", "1 FrameSkipped", "1 FrameSkipped", "0", "1 FrameSkipped", "0",
								  "1 FrameSkipped"}));
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 2u);
		EXPECT_EQ(GSLivePerfCounters.Frames(), frames + 2) << "skipped vsyncs count no frame";

		// Told by draws into a displayed framebuffer instead.
		PerfMetrics::Restart();
		for (int i = 0; i < 30; i++)
		{
			// The draw count is set before every vsync because each vsync puts it back to zero.
			// Thirty vsyncs with draws and no register writes move the metrics to the other
			// source.
			renderer->SetDisplayedFrameDraws(1);
			VSync(false);
		}
		ASSERT_EQ(PerfMetrics::InternalFpsSource(), PerfMetrics::InternalSource::FramebufferBlits);
		renderer->SetDisplayedFrameDraws(1);
		VSync(false);
		device.ClearCalls();
		// Register writes no longer make a new frame: this vsync has them but no draws, and is
		// skipped. The next has draws but no writes, and is presented.
		VSync(true);
		renderer->SetDisplayedFrameDraws(2);
		VSync(false);
		EXPECT_EQ(renderer->DisplayedFrameDraws(), 0u) << "the count starts again at each vsync";
		EXPECT_EQ(Presents(), (std::vector<std::string>{"1 FrameSkipped", "0"}));

		// Without the option every vsync presents.
		options.SkipDuplicateFrames = false;
		ApplyOptions();
		device.ClearCalls();
		VSync(false);
		VSync(false);
		EXPECT_EQ(Presents(), (std::vector<std::string>{"0", "0"}));
	}

	// Pacing has its own clock, apart from s_metricsNow, so the time between presents can be
	// chosen without changing the vsync rate the metrics see.
	uint64_t s_presentNow = 0;
	uint64_t PresentClock()
	{
		return s_presentNow;
	}
	// Returns at once and leaves s_presentNow alone, so a wait costs the test no real time and
	// cannot shift the times it chose.
	void NoSleep(uint64_t)
	{
	}

	TEST_F(RendererVSync, PresentingTooSoonSkipsAtSixtyHertzWithoutARefreshRate)
	{
		device.SetPresentClock({&PresentClock, &NoSleep});
		device.SetVSyncMode(GSVSyncMode::FIFO, true);
		// The 60 Hz fallback applies only while the window reports no refresh rate, so the test
		// stops here if it has one.
		ASSERT_EQ(device.Window().surfaceRefreshRate, 0.0f);
		const uint32_t frames = GSLivePerfCounters.Frames();

		s_presentNow = 10 * Second;
		VSync();
		s_presentNow += Second / 100; // 10 ms: too soon for 60 Hz
		VSync();
		// Now 20 ms have passed since the last real present, more than the 16.7 ms of a 60 Hz
		// frame. The skipped vsync must not restart the measurement, or this one would be only 10
		// ms late and be skipped too.
		s_presentNow += Second / 100;
		VSync();
		EXPECT_EQ(Presents(), (std::vector<std::string>{"0", "1 FrameSkipped", "0"}));
		EXPECT_EQ(GSLivePerfCounters.Frames(), frames + 2);
	}

	TEST_F(RendererVSync, AveragesAreComputedEveryThirtySecondFrame)
	{
		// The frame number is set just below a multiple of 32, so two vsyncs reach it: 31 leaves
		// the average at zero, 32 computes it.
		GSState::s_frameNumber = 30;
		GSLivePerfCounters[GSPerfCounters::Draw] = 64.0;
		VSync();
		EXPECT_EQ(GSState::s_frameNumber, 31);
		EXPECT_EQ(GSLivePerfCounters.Average(GSPerfCounters::Draw), 0.0);
		VSync();
		EXPECT_EQ(GSState::s_frameNumber, 32);
		EXPECT_EQ(GSLivePerfCounters.Average(GSPerfCounters::Draw), 32.0) << "64 draws over the two frames counted";
		// Averaging also empties the running counter, so the next interval starts from nothing.
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Draw], 0.0);
	}

	TEST_F(RendererVSync, ALostDeviceIsRecreatedOnceAndItsFrameNotPresented)
	{
		// Only one result is queued, so the loss hits the next BeginPresent and the frame after it
		// presents normally.
		device.QueuePresentResults({GSDevice::PresentResult::DeviceLost});
		LogCapture log;
		VSync();
		ASSERT_EQ(s_reopens.size(), 1u);
		EXPECT_TRUE(s_reopens[0].recreateDevice);
		// Only the device is asked for again; the renderer is to be kept across the loss.
		EXPECT_FALSE(s_reopens[0].recreateRenderer);
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 0u);
		EXPECT_EQ(device.CountCalls("FinishPresent"), 0u);
		const std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "GSDeviceLost");
		EXPECT_NE(messages[0].text.find("Host GPU device encountered an error and was recovered. This may have broken rendering."),
			std::string::npos);
		EXPECT_EQ(messages[0].duration, 20.0f);

		// The next frame presents again; a second loss this soon is reported, then recovered.
		VSync();
		// The calls were not cleared after the loss, so this is the total for both frames, and the
		// one draw belongs to the second.
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 1u);
		AssertionCapture assertions;
		device.QueuePresentResults({GSDevice::PresentResult::DeviceLost});
		VSync();
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Host GPU lost too many times, device is probably completely wedged."});
		// The report does not stop the recovery: a second reopen is still asked for.
		EXPECT_EQ(s_reopens.size(), 2u);
	}

	TEST_F(RendererVSync, AFailedRecoveryDropsLaterFramesAndSaysSoOnce)
	{
		s_reopenSucceeds = false;
		s_reopenClosesOnFailure = true;
		device.QueuePresentResults({GSDevice::PresentResult::DeviceLost});
		AssertionCapture assertions;
		LogCapture log;
		VSync();
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to recreate GS device after loss."});
		// RecordReopen cleared the pointer, as a failed reopen does when it leaves the GS closed.
		// The frames below have to run in that state.
		ASSERT_EQ(GSActiveDevice, nullptr);
		device.ClearCalls();

		VSync();
		VSync();
		renderer->RepresentLastFrame();
		EXPECT_TRUE(device.Calls().empty()) << "nothing reaches the closed device";
		const std::vector<std::string> lines = log.lines();
		// Two vsyncs and a repeated frame were dropped since the failure, yet the log may say so
		// only once.
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("frames are dropped") != std::string::npos; }),
			1);
		// The device is made active again before TearDown, which still destroys the renderer and
		// returns textures to it.
		GSActiveDevice = &device;
	}

	TEST_F(RendererVSync, WithoutCasTheWarningComesOncePerProcess)
	{
		options.CASMode = 1;
		ApplyOptions();
		LogCapture log;
		// Two frames want CAS, and only the first may warn. The fixture resets the renderer's
		// per-process state before each test, so a warning from an earlier test does not use up
		// this one.
		VSync();
		VSync();
		const std::vector<std::string> lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
			return line.find("OSD [CASUnsupported]: CAS is not available, your graphics driver does not support the required functionality.") !=
				   std::string::npos;
		}),
			1)
			<< log.text();
		EXPECT_EQ(device.CountCalls("CasPass"), 0u);
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 2u) << "the frames are presented unsharpened";
	}

	TEST_F(RendererVSync, AFailedPassPresentsTheLastCurrentTexture)
	{
		// Shade boost is enabled because it needs a second texture beside the merge texture, and
		// that is the allocation made to fail.
		options.ShadeBoost = true;
		ApplyOptions();
		// The merge texture is made; the post texture and its retry after emptying the pool fail.
		device.FailMakeSurface(2, 2);
		LogCapture log;
		VSync();
		EXPECT_TRUE(log.contains("640x224 texture allocation failed in ResizeTexture()")) << log.text();
		EXPECT_EQ(device.CountCalls("ShadeBoostPass"), 0u);
		const std::string present = Calls("DrawPresentRect").at(0);
		EXPECT_EQ(present.rfind("DrawPresentRect(" + TextureName(device.Presentation().merge) + ",", 0), 0u) << present;
	}

	TEST_F(RendererVSync, WithoutAnyFrameTextureNothingIsDrawnButTheFrameEnds)
	{
		options.ShadeBoost = true;
		options.fxaa = true;
		ApplyOptions();
		// Here the first allocation and its retry fail, so there is not even a merge texture. Both
		// post passes are enabled to show that they cope with having no input.
		device.FailMakeSurface(1, 2);
		VSync();
		EXPECT_EQ(device.PresentationCurrent(), nullptr);
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 0u);
		// A present that was begun must also be finished, even with nothing to draw. The repeated
		// frame below follows the same rule, which brings the total to two.
		EXPECT_EQ(device.CountCalls("FinishPresent"), 1u);
		renderer->RepresentLastFrame();
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 0u);
		EXPECT_EQ(device.CountCalls("FinishPresent"), 2u);
	}

	TEST_F(RendererVSync, AnEnabledCircuitWithoutATextureEndsTheFrameWithoutAPresent)
	{
		// The circuit is enabled both in the PCRTC state and in PMODE, but the renderer is given
		// no display texture for it. That differs from both circuits being off, where the
		// background is still merged and presented.
		Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
		regs->PMODE.value.EN1 = 1;
		VSync();
		EXPECT_EQ(device.CountCalls("MergePass"), 0u);
		EXPECT_EQ(device.CountCalls("DrawPresentRect"), 0u);
		EXPECT_EQ(Presents(), std::vector<std::string>{"0"});
		EXPECT_EQ(device.CountCalls("FinishPresent"), 1u);
		EXPECT_EQ(renderer->LastInternalResolution(), (GSSize{0, 0}));
	}

	TEST_F(RendererVSync, RepresentLastFrameDrawsTheFrameAgainAndNothingElse)
	{
		// A full vsync comes first, so that there is a composed frame to show again.
		VSync();
		device.ClearCalls();
		const uint32_t frames = GSLivePerfCounters.Frames();
		const int64_t draws = GSState::s_drawCounter;
		renderer->RepresentLastFrame();
		EXPECT_EQ(device.CountCalls("MergePass"), 0u);
		EXPECT_EQ(Presents(), std::vector<std::string>{"0"});
		EXPECT_EQ(Calls("DrawPresentRect").size(), 1u);
		// Showing a frame again is no new frame: neither the frame count nor the draw counter may
		// move, or the statistics would count it twice.
		EXPECT_EQ(GSLivePerfCounters.Frames(), frames);
		EXPECT_EQ(GSState::s_drawCounter, draws);
	}

	TEST_F(RendererVSync, FrameUnchangedUntilADrawCompositionOrTransfer)
	{
		VSync();
		EXPECT_TRUE(renderer->FrameUnchanged());
		GSIncrementFrameCounter();
		EXPECT_FALSE(renderer->FrameUnchanged());
		// Each vsync takes the counters' present values as the new reference, so the frame reads
		// as unchanged again until one of them moves. The upload counter is raised by hand below
		// in place of a real transfer.
		VSync();
		EXPECT_TRUE(renderer->FrameUnchanged());
		GSState::s_uploadCounter++;
		EXPECT_FALSE(renderer->FrameUnchanged());
	}

	TEST_F(RendererVSync, AHardwareResetDropsThePresentationTexturesEvenWithoutADevice)
	{
		VSync();
		ASSERT_NE(device.Presentation().merge, nullptr);
		// A reset with false keeps the presentation textures; only true drops them.
		renderer->ResetState(false);
		EXPECT_NE(device.Presentation().merge, nullptr);
		renderer->ResetState(true);
		EXPECT_EQ(device.Presentation().merge, nullptr);
		EXPECT_EQ(device.PresentationCurrent(), nullptr);

		// There is nothing to expect from this reset: the test passes if it returns without using
		// the missing device. The pointer is put back for TearDown.
		GSActiveDevice = nullptr;
		renderer->ResetState(true);
		GSActiveDevice = &device;
	}

	// The null device with a 64x32 window, the privileged registers, and a frame stretched over the
	// whole window.
	class OnTheNullDevice : public testing::Test
	{
	protected:
		OnTheNullDevice()
		{
			device.ResizeWindow(64, 32, 1.0f);
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			// With this setting the frame fills the whole window without borders, so any pixel can
			// be compared. The value is global, and the destructor puts back 1 for other tests.
			CurrentConfig.ActiveAspectRatio = 0;
		}

		~OnTheNullDevice() override
		{
			CurrentConfig.ActiveAspectRatio = 1;
			device.Teardown();
		}

		// Declared before the scope that holds its address. Members are destroyed in reverse
		// order, so the scope ends while the device still exists.
		GSDeviceNull device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
	};

	TEST_F(OnTheNullDevice, NullRendererDrawsNothingDisplaysNothingAndForgetsTransfers)
	{
		regs->BGCOLOR.value.R = 10;
		regs->BGCOLOR.value.G = 20;
		regs->BGCOLOR.value.B = 30;
		regs->PMODE.value.ALP = 0x40;
		GSRendererNull renderer(GSStateOptions{});
		renderer.SetPrivilegedRegisters(regs.get());

		// A host-to-local transfer leaves its record.
		GifStreamBuilder stream;
		GIFRegBITBLTBUF blit{};
		blit.DBW = 1;
		GIFRegTRXREG size{};
		size.RRW = 4;
		size.RRH = 4;
		// TRXDIR is written last because writing it starts the transfer, with the buffer, position
		// and size already in the registers. Its value 0 selects host to local.
		stream.WriteRegisters({{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, 0}, {GIFRegAddress::TRXREG, size.U64},
			{GIFRegAddress::TRXDIR, 0}});
		// A zero pixel format is 32-bit colour, so the 4x4 rectangle takes 4 * 4 * 4 = 64 bytes,
		// four quadwords.
		const std::vector<uint8_t> pixels(64, 0x11);
		stream.Image(pixels, true);
		renderer.TransferPath2(stream.data(), stream.size());
		ASSERT_FALSE(renderer.TransferRecords().empty());

		// Both circuits off: the frame is the background, BGCOLOR with ALP as alpha.
		renderer.OnVSync(0, true, false);
		EXPECT_TRUE(renderer.TransferRecords().empty());
		const RGBA8Image surface = device.SurfaceImage();
		ASSERT_EQ(surface.GetWidth(), 64u);
		// The corners and the middle are sampled, which shows that the background reaches the
		// window's edges.
		for (uint32_t y : {0u, 16u, 31u})
		{
			for (uint32_t x : {0u, 32u, 63u})
				EXPECT_EQ(surface.GetPixel(x, y), PackRGBA(10, 20, 30, 0x40)) << x << ',' << y;
		}

		// An enabled circuit has no texture here: nothing is presented.
		renderer.PCRTC().circuits[0].enabled = true;
		renderer.PCRTC().circuits[0].displayRect = {0, 0, 640, 224};
		renderer.OnVSync(1, true, false);
		// The surface shows the clear colour and not the background of the vsync before, so an old
		// frame does not stay visible.
		EXPECT_EQ(device.SurfaceImage().GetPixel(32, 16), GSDeviceNull::SurfaceClearColor);
		EXPECT_EQ(renderer.LastInternalResolution(), (GSSize{0, 0}));
	}

	TEST_F(OnTheNullDevice, TwoSolidCircuitsBlendOnTheSurface)
	{
		regs->PMODE.value.EN1 = regs->PMODE.value.EN2 = 1;
		regs->PMODE.value.MMOD = 1;
		regs->PMODE.value.ALP = 51;
		RecordingRenderer renderer;
		renderer.SetPrivilegedRegisters(regs.get());
		renderer.PCRTC() = GSPCRTCState{};
		for (GSPCRTCCircuit& circuit : renderer.PCRTC().circuits)
		{
			circuit.enabled = true;
			circuit.displayRect = {0, 0, 64, 32};
			circuit.framebufferRect = {0, 0, 64, 32};
		}
		GSTexture* red = device.FetchRenderTarget(64, 32, GSTextureFormat::RGBA8, false, true);
		GSTexture* blue = device.FetchRenderTarget(64, 32, GSTextureFormat::RGBA8, false, true);
		GSDevice::MarkColorClear(red, PackRGBA(255, 0, 0, 0));
		// Blue carries an alpha of 0x80, different from ALP, so the alpha checked below cannot
		// have come from the texture.
		GSDevice::MarkColorClear(blue, PackRGBA(0, 0, 255, 0x80));
		renderer.SetDisplayTexture(0, red);
		renderer.SetDisplayTexture(1, blue);
		renderer.OnVSync(0, true, false);
		// ALP 51 of 255 is a fifth of circuit 1 over circuit 2; the blend factor becomes the alpha,
		// as the GPU merge passes write it.
		EXPECT_EQ(device.SurfaceImage().GetPixel(10, 10), PackRGBA(51, 0, 204, 51));
		// The test fetched these textures itself, so it also returns them, before the fixture
		// tears the device down.
		device.ReturnTextureToPool(red);
		device.ReturnTextureToPool(blue);
	}
} // namespace
