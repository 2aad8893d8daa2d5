// The GS front end's lifecycle and configuration: open and close, the device and renderer
// choice, reopening, option changes, the software switch and the upscale clamp.

#include "GSFrontTestUtil.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	using Events = std::vector<std::string>;

	// Registers, a CLUT-free texture upload into local memory and an open PATH3 packet: state a
	// renderer switch has to carry over.
	GifStreamBuilder StateStream()
	{
		// The upload is 8 x 8 pixels of 4 bytes, which is the 256 bytes of texels. Stepping by 7
		// gives 256 different values, so a texel that was lost or moved changes the frozen state.
		GifStreamBuilder gif;
		std::vector<uint8_t> texels(64 * 4);
		for (size_t i = 0; i < texels.size(); i++)
			texels[i] = static_cast<uint8_t>(i * 7 + 3);
		gif.WriteRegisters({{GIFRegAddress::BITBLTBUF, uint64_t{0x20} << 32 | uint64_t{1} << 48},
			{GIFRegAddress::TRXPOS, 0}, {GIFRegAddress::TRXREG, uint64_t{8} | uint64_t{8} << 32}, {GIFRegAddress::TRXDIR, 0},
			{GIFRegAddress::FOGCOL, 0x123456}, {GIFRegAddress::TEXA, 0x80007F00}});
		gif.Image(texels);
		return gif;
	}

	class GSFrontEnd : public FrontTest
	{
	};
} // namespace

// Compares the whole event list, so an additional step or a changed order fails as well. The
// device has to exist before the renderer is made, and closing undoes this in reverse.
TEST_F(GSFrontEnd, OpensTheNullRendererAndClosesInOrder)
{
	options.MaxAnisotropy = 4;
	LogCapture log;
	ASSERT_TRUE(Open());
	ASSERT_NE(GSActiveDevice, nullptr);
	ASSERT_NE(GSActiveRenderer, nullptr);
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::Null);
	EXPECT_TRUE(GSUsingNonSoftwareRenderer());
	EXPECT_TRUE(ImGuiManager::HasContext());
	// Everything that keeps a copy of the options has them.
	EXPECT_EQ(Device().Options(), options);
	EXPECT_EQ(Renderer().GraphicsOptions(), options);
	EXPECT_EQ(Renderer().PrivilegedRegisters(), regs.get());
	EXPECT_TRUE(log.contains("None Graphics Driver Info:")) << log.text();
	EXPECT_EQ(TakeEvents(), (Events{"device1.new", "device1.Initialise", "device1.EnableGpuTiming on", "renderer1.new",
								 "renderer1.InstallGameHacks"}));

	GSCloseFrontEnd();
	EXPECT_EQ(GSActiveDevice, nullptr);
	EXPECT_EQ(GSActiveRenderer, nullptr);
	EXPECT_FALSE(ImGuiManager::HasContext());
	// The renderer goes first, then ImGui, then the device.
	EXPECT_EQ(TakeEvents(), (Events{"renderer1.ReleaseResources", "renderer1.delete", "device1.Teardown", "device1.delete"}));
}

TEST_F(GSFrontEnd, AutomaticOpensThePreferredRenderer)
{
	// Nothing of the GPU backends or the software renderer is built: the null renderer.
	ASSERT_TRUE(Open(GSRendererType::Auto));
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::Null);
}

TEST_F(GSFrontEnd, TheSoftwareRendererOpensOnTheNullDevice)
{
	// A null factory brings back the real one, so that the cast below sees the actual software
	// renderer instead of a recording one.
	GSSetRendererFactoryForTest(nullptr);
	options.Renderer = GSRendererType::SW;
	ASSERT_TRUE(Open(GSRendererType::SW));
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::SW);
	EXPECT_FALSE(GSUsingNonSoftwareRenderer());
	EXPECT_NE(dynamic_cast<GSRendererSW*>(GSActiveRenderer), nullptr);
	GSCloseFrontEnd();
	EXPECT_EQ(GSActiveRenderer, nullptr);
}

TEST_F(GSFrontEnd, FailedOpensLeaveNoDeviceAndNameTheConfiguredRenderer)
{
	// The configured renderer is the one the error report must name, even when another one is
	// opened: the "device" case opens Null but reports Auto. A null reason marks the case where
	// the device works and the renderer is refused; no message of its own is expected there.
	struct Case
	{
		const char* what;
		GSRendererType configured;
		GSRendererType opened;
		bool failDevice;
		bool noFonts;
		bool realFactory;
		const char* reason;
	};
	const Case cases[] = {
		{"device", GSRendererType::Auto, GSRendererType::Null, true, false, false, "Failed to create GS device"},
		{"imgui", GSRendererType::Null, GSRendererType::Null, false, true, false, "Failed to initialize ImGuiManager"},
		{"hardware", GSRendererType::Auto, GSRendererType::Null, false, false, false, nullptr},
		{"vulkan", GSRendererType::VK, GSRendererType::VK, false, false, true, "Vulkan device is not part of this build"},
		{"opengl", GSRendererType::OpenGL, GSRendererType::OpenGL, false, false, true, "OpenGL device is not part of this build"},
		{"direct3d 11", GSRendererType::DX11, GSRendererType::DX11, false, false, true, "Direct3D does not exist on this platform"},
		{"direct3d 12", GSRendererType::DX12, GSRendererType::DX12, false, false, true, "Direct3D does not exist on this platform"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Devices are numbered as they are made and failingDevices refers to those numbers, so the
		// count restarts to make the next device number 1.
		devicesMade = 0;
		failingDevices = c.failDevice ? std::vector<int>{1} : std::vector<int>{};
		refusedRenderers = c.reason ? std::vector<int8_t>{} : std::vector<int8_t>{GSRendererTypeNumber::Null};
		if (c.realFactory)
			GSSetRendererFactoryForTest(nullptr);
		options.Renderer = c.configured;

		TempDir empty;
		// The resource folders are global. They point to an empty folder during the open, which
		// leaves ImGui without fonts, and are put back before the checks so that later cases find
		// their resources again.
		const std::string resources = DataFolders::Resources;
		const std::string userResources = DataFolders::UserResources;
		if (c.noFonts)
			DataFolders::Resources = DataFolders::UserResources = empty.path();
		LogCapture log;
		AssertionCapture assertions;
		// Removes any ImGui context from before, so the open has to set ImGui up from the folders
		// chosen above and the later check for a context speaks of this open alone.
		ImGuiManager::TearDown(true);
		EXPECT_FALSE(Open(c.opened));
		DataFolders::Resources = resources;
		DataFolders::UserResources = userResources;

		EXPECT_EQ(GSActiveDevice, nullptr);
		EXPECT_EQ(GSActiveRenderer, nullptr);
		EXPECT_FALSE(ImGuiManager::HasContext());
		const std::string report = std::string("Failed to create render device. This may be due to your GPU not supporting the chosen renderer (") +
								   RendererTypeName(c.configured) + ")";
		EXPECT_TRUE(log.contains(report)) << log.text();
		if (c.reason)
		{
			EXPECT_TRUE(log.contains(c.reason)) << log.text();
		}
		// A device that was made was also torn down and deleted.
		const Events events = TakeEvents();
		// Counts creations against deletions instead of expecting fixed numbers, because some
		// cases fail before any recorded device is made and must then show none of either.
		EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.ends_with(".new") && e.starts_with("device"); }),
			std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.ends_with(".delete") && e.starts_with("device"); }));
		// Each case needs a fresh fixture, so it is cycled by hand. The last SetUp is matched by
		// the TearDown that GoogleTest runs after the test.
		TearDown();
		SetUp();
	}
}

TEST(GSDeviceChoice, ByRendererTypeAndBackends)
{
	// Built and found are kept apart because they count differently. A renderer that names its
	// backend needs it only to be built, so type 14 gets Vulkan even when it was not found. A type
	// that merely needs some device skips a backend that was not found: type 13 falls to the null
	// device there.
	GSBackendAvailability none;
	GSBackendAvailability vulkan;
	vulkan.vulkanBuilt = vulkan.vulkanFound = true;
	GSBackendAvailability vulkanMissing;
	vulkanMissing.vulkanBuilt = true;
	GSBackendAvailability both = vulkan;
	both.openglBuilt = both.openglFound = true;
	GSBackendAvailability opengl;
	opengl.openglBuilt = opengl.openglFound = true;

	struct Case
	{
		int8_t type;
		const GSBackendAvailability* available;
		bool ok;
		GSDeviceKind kind;
	};
	// With both backends present, type 11 takes Vulkan, so it is preferred over OpenGL. For the
	// refused rows the kind is a filler that the loop does not compare.
	const Case cases[] = {
		{14, &vulkan, true, GSDeviceKind::Vulkan},
		{14, &vulkanMissing, true, GSDeviceKind::Vulkan}, // built: its own Initialise tells
		{14, &opengl, false, GSDeviceKind::Null},
		{12, &opengl, true, GSDeviceKind::OpenGL},
		{12, &vulkan, false, GSDeviceKind::Null},
		{3, &both, false, GSDeviceKind::Null},
		{15, &both, false, GSDeviceKind::Null},
		{11, &both, true, GSDeviceKind::Vulkan},
		{13, &opengl, true, GSDeviceKind::OpenGL},
		{13, &vulkanMissing, true, GSDeviceKind::Null},
		{11, &none, true, GSDeviceKind::Null},
		{-1, &vulkan, true, GSDeviceKind::Vulkan},
		{17, &none, true, GSDeviceKind::Null},
	};
	for (const Case& c : cases)
	{
		const GSDeviceChoice choice = GSChooseDevice(c.type, *c.available);
		EXPECT_EQ(choice.ok, c.ok) << "type " << int{c.type};
		if (c.ok)
		{
			EXPECT_EQ(choice.kind, c.kind) << "type " << int{c.type};
		}
		else
		{
			EXPECT_NE(choice.reason, nullptr);
		}
		EXPECT_EQ(choice.direct3d, c.type == 3 || c.type == 15);
	}
}

TEST_F(GSFrontEnd, ARendererReopenKeepsLocalMemoryAndRegisters)
{
	ASSERT_TRUE(Open());
	Send(StateStream());
	const std::vector<uint8_t> before = Freeze();
	GSRenderer* old = GSActiveRenderer;
	TakeEvents();

	ASSERT_TRUE(GSreopen(false, true, GSRendererType::Null));
	// The old renderer is gone before the new one is made, so the state cannot pass directly
	// between them; it has to be saved before the deletion and loaded afterwards. The equal freeze
	// data below shows that nothing was lost on the way.
	EXPECT_EQ(TakeEvents(), (Events{"renderer1.ReleaseResources", "renderer1.delete", "renderer2.new", "renderer2.InstallGameHacks",
								 "renderer2.OnOptionsChanged"}));
	EXPECT_NE(GSActiveRenderer, nullptr);
	(void)old;
	EXPECT_EQ(Freeze(), before);
	EXPECT_EQ(Renderer().PrivilegedRegisters(), regs.get());
}

TEST_F(GSFrontEnd, ADeviceReopenPurgesTheCachesAndKeepsTheRenderer)
{
	ASSERT_TRUE(Open());
	// A frame to present and a texture in the pool.
	GSTexture* pooled = Device().FetchRenderTarget(16, 16, GSTextureFormat::RGBA8, false, true);
	Device().ReturnTextureToPool(pooled);
	// Both presentation pointers name one texture, and another one waits in the pool, so the
	// reopen has to deal with shared and idle textures of the device it destroys.
	Device().Presentation().merge = Device().FetchRenderTarget(32, 32, GSTextureFormat::RGBA8, false, true);
	Device().Presentation().current = Device().Presentation().merge;
	TakeEvents();

	ASSERT_TRUE(GSreopen(true, false, GSRendererType::Null));
	// The cache is purged while the old device still exists, since its textures belong to that
	// device. The renderer itself is neither deleted nor made again.
	EXPECT_EQ(TakeEvents(), (Events{"renderer1.PurgeTextureCache 111", "device1.Teardown", "device1.delete", "device2.new",
								 "device2.Initialise", "device2.EnableGpuTiming on", "renderer1.OnOptionsChanged"}));
	EXPECT_TRUE(ImGuiManager::HasContext());
}

TEST_F(GSFrontEnd, AFailedDeviceReopenRestoresTheOldConfiguration)
{
	ASSERT_TRUE(Open());
	const OlvixConfig::GraphicsOptions previous = GSActiveOptions;
	OlvixConfig::GraphicsOptions changed = previous;
	changed.UseDebugDevice = true;
	// Device 1 comes from Open, device 2 is the attempt with the changed options and fails, and
	// device 3 is made for the restored options. The event checked at the end is device 3 being
	// initialised.
	failingDevices = {2};
	TakeEvents();
	TakeMessages();

	GSUpdateConfig(changed);
	EXPECT_EQ(GSActiveOptions, previous);
	ASSERT_NE(GSActiveRenderer, nullptr);
	ASSERT_NE(GSActiveDevice, nullptr);
	EXPECT_EQ(Device().Options(), previous);
	EXPECT_EQ(Renderer().GraphicsOptions(), previous);
	const auto messages = TakeMessages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].first, "GSReopenFailed");
	EXPECT_EQ(messages[0].second, "Failed to reopen, restoring old configuration.");
	const Events events = TakeEvents();
	EXPECT_NE(std::find(events.begin(), events.end(), "device3.Initialise"), events.end());
}

TEST_F(GSFrontEnd, ReopenFailuresReturnFalseAndLaterCallsCopeWithoutARenderer)
{
	ASSERT_TRUE(Open());
	// The old configuration's device fails too.
	failingDevices = {2, 3};
	{
		AssertionCapture assertions;
		EXPECT_FALSE(GSreopen(true, true, GSRendererType::Null));
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to reopen GS on old config"});
	}
	EXPECT_EQ(GSActiveRenderer, nullptr);
	EXPECT_EQ(GSActiveDevice, nullptr);

	// A renderer that cannot be made again: no renderer, false.
	failingDevices.clear();
	TearDown();
	SetUp();
	ASSERT_TRUE(Open());
	// Refused only after Open, so the first renderer could be made and just its replacement fails.
	// The device is left standing, and the calls below run with a device but no renderer.
	refusedRenderers = {GSRendererTypeNumber::Null};
	{
		LogCapture log;
		EXPECT_FALSE(GSreopen(false, true, GSRendererType::Null));
		EXPECT_TRUE(log.contains("(GSreopen) Failed to defrost")) << log.text();
	}
	EXPECT_EQ(GSActiveRenderer, nullptr);
	ASSERT_NE(GSActiveDevice, nullptr);

	// Every front-end call copes.
	const GifStreamBuilder gif = StateStream();
	GSTransferPath2Data(gif.data(), gif.size());
	GSTransferPath3Data(gif.data(), gif.size());
	GSTransferQueuedData(gif.data(), gif.size());
	alignas(16) uint8_t vu1[16384] = {};
	GSTransferPath1Block(vu1, 0);
	uint8_t out[64] = {};
	GSTransferLocalToHost(out, 4);
	GSPeekLocalMemory(out, 4, 0, 0, 0);
	GSVerticalSync(0, true);
	GSFreezeData data = {0, nullptr};
	EXPECT_EQ(GSFreezeState(GSFreezeMode::Size, &data), -1);
	GSRequestSnapshot("", 0);
	GSToggleCapture();
	GSRepresentFrame();
	GSResetRenderer(true);
	GSSoftResetPaths(7);
	GSSetSoftwareRendering(true, 0);
	GSUpdateConfig(options);
	EXPECT_FALSE(GSreopen(true, true, GSRendererType::Null));
	EXPECT_EQ(GSCurrentInternalResolution(), (GSSize{0, 0}));
	// Starts non-empty, so that the check shows the function clearing the text and not merely
	// leaving it alone.
	std::string text = "x";
	GSFormatTitleStats(text);
	EXPECT_EQ(text, "");
	GSFormatMemoryStats(text);
	EXPECT_EQ(text, "");
	uint32_t w = 1, h = 1;
	std::vector<uint32_t> pixels(4);
	EXPECT_FALSE(GSSaveSnapshotToBuffer(0, 0, true, true, &w, &h, &pixels));
	GSCloseFrontEnd();

	// Closed, the device services answer their neutral values as well.
	EXPECT_FALSE(GSDeviceHasWindow());
	EXPECT_FALSE(GSDeviceRefreshRate().has_value());
	GSOnWindowResized(100, 100, 1.0);
	GSOnWindowChanged();
	GSApplyVSyncMode(GSVSyncMode::FIFO, true);
	GSPaceFrames();
	GSClampUpscaleMultiplier();
	EXPECT_TRUE(GSListAdapters(GSRendererType::DX11).empty());
	EXPECT_TRUE(GSListAdapters(GSRendererType::Null).empty());
}

// Each row changes one group of settings and lists exactly the work it may cause, in order. An
// expensive step such as a device reopen that creeps into a cheap change therefore fails the test.
TEST_F(GSFrontEnd, UpdateConfigDoesWhatTheChangeNeeds)
{
	struct Case
	{
		const char* what;
		void (*change)(OlvixConfig::GraphicsOptions&);
		Events expected;
	};
	const Case cases[] = {
		{"anisotropy", [](OlvixConfig::GraphicsOptions& o) { o.MaxAnisotropy = 8; },
			{"renderer1.OnOptionsChanged", "device1.ResetSamplers"}},
		{"full reopen", [](OlvixConfig::GraphicsOptions& o) { o.UseDebugDevice = true; },
			{"renderer1.ReleaseResources", "renderer1.delete", "device1.Teardown", "device1.delete", "device2.new",
				"device2.Initialise", "device2.EnableGpuTiming on", "renderer2.new", "renderer2.InstallGameHacks",
				"renderer2.OnOptionsChanged"}},
		{"extra threads", [](OlvixConfig::GraphicsOptions& o) { o.extrathreads = 5; },
			{"renderer1.ReleaseResources", "renderer1.delete", "renderer2.new", "renderer2.InstallGameHacks",
				"renderer2.OnOptionsChanged"}},
		{"texture cache", [](OlvixConfig::GraphicsOptions& o) { o.paltex = true; },
			{"renderer1.OnOptionsChanged", "renderer1.PurgeTextureCache 111"}},
		{"texture cache with read-back",
			[](OlvixConfig::GraphicsOptions& o) {
				// The preloading change is what calls for a purge; the second option makes the
				// cached contents go back to local memory first. The write-back must precede the
				// purge, as afterwards there would be nothing left to write.
				o.texture_preloading = 0;
				o.UserHacks_ReadTCOnClose = true;
			},
			{"renderer1.OnOptionsChanged", "renderer1.WriteBackTextureCache", "renderer1.PurgeTextureCache 111"}},
		{"replacements", [](OlvixConfig::GraphicsOptions& o) { o.LoadTextureReplacements = true; },
			{"renderer1.OnOptionsChanged", "renderer1.PurgeTextureCache 101"}},
		{"hooks", [](OlvixConfig::GraphicsOptions& o) { o.BeforeDrawHook = 2; },
			{"renderer1.InstallGameHacks", "renderer1.OnOptionsChanged"}},
		{"gpu statistics", [](OlvixConfig::GraphicsOptions& o) { o.OsdShowGPUStats = true; },
			{"renderer1.OnOptionsChanged", "device1.EnableInvocationStats on"}},
		{"gpu timing", [](OlvixConfig::GraphicsOptions& o) { o.OsdShowGPU = true; },
			{"renderer1.OnOptionsChanged", "device1.EnableGpuTiming on"}},
		{"osd scale and font", [](OlvixConfig::GraphicsOptions& o) {
			 // The font file does not exist. The change must still go through without touching the
			 // device or remaking the renderer.
			 o.OsdScale = 150.0f;
			 o.OsdFontPath = "missing.ttf";
		 },
			{"renderer1.OnOptionsChanged"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Names such as "device1" carry these counts, so they restart for each row to keep the
		// expected lists independent of the row's place.
		devicesMade = renderersMade = 0;
		ASSERT_TRUE(Open());
		TakeEvents();
		OlvixConfig::GraphicsOptions changed = options;
		c.change(changed);
		AssertionCapture assertions;
		GSUpdateConfig(changed);
		EXPECT_EQ(TakeEvents(), c.expected);
		EXPECT_EQ(GSActiveOptions, changed);
		// Every reconfigure hands the options on.
		EXPECT_EQ(Renderer().GraphicsOptions(), changed);
		EXPECT_EQ(Device().Options(), changed);
		GSCloseFrontEnd();
		TakeEvents();
	}
}

// Renderer().Options() is a separate set from GraphicsOptions(), so this checks that a change is
// passed on to it too. The software flag follows the running renderer, which is the null one here.
TEST_F(GSFrontEnd, UpdateConfigReachesTheGSStateOptions)
{
	ASSERT_TRUE(Open());
	OlvixConfig::GraphicsOptions changed = options;
	changed.UserHacks_DrawBuffering = true;
	changed.pcrtc_overscan = true;
	changed.SaveFrameCount = 7;
	GSUpdateConfig(changed);
	EXPECT_TRUE(Renderer().Options().UserHacks_DrawBuffering);
	EXPECT_TRUE(Renderer().Options().pcrtc_overscan);
	EXPECT_EQ(Renderer().Options().SaveFrameCount, 7);
	EXPECT_FALSE(Renderer().Options().softwareRenderer);
}

TEST_F(GSFrontEnd, AGpuFeatureTheDeviceLacksIsSwitchedOff)
{
	ASSERT_TRUE(Open());
	// Cleared after Open, which has already switched GPU timing on. The refusal then comes during
	// the update, and the option must be cleared in the active options and in the copies of the
	// renderer and device, so that they agree.
	Device().gpuTimingWorks = false;
	Device().invocationStatsWork = false;
	OlvixConfig::GraphicsOptions changed = options;
	changed.OsdShowGPU = true;
	changed.OsdShowGPUStats = true;
	GSUpdateConfig(changed);
	EXPECT_FALSE(GSActiveOptions.OsdShowGPU);
	EXPECT_FALSE(GSActiveOptions.OsdShowGPUStats);
	EXPECT_FALSE(Renderer().GraphicsOptions().OsdShowGPUStats);
	EXPECT_FALSE(Device().Options().OsdShowGPU);
}

namespace
{
	// Global because the reopen hook is a plain function pointer that cannot carry a reference to
	// the test. Each case clears it before the switch.
	std::vector<GSRendererType> s_reopenTypes;
	// Stands in for the reopen and reports success without changing anything, so the test sees the
	// decision alone. A software switch must ask for a new renderer on the device it already has.
	bool RecordReopen(bool recreateDevice, bool recreateRenderer, GSRendererType type)
	{
		EXPECT_FALSE(recreateDevice);
		EXPECT_TRUE(recreateRenderer);
		s_reopenTypes.push_back(type);
		return true;
	}
} // namespace

TEST_F(GSFrontEnd, SoftwareRenderingSwitchRules)
{
	struct Case
	{
		GSRendererType running;
		GSRendererType configured;
		bool software;
		std::vector<GSRendererType> reopens;
	};
	// No reopen happens when the wanted kind already runs. Leaving software goes to the configured
	// renderer, except where that is software itself: returning to it would change nothing, so
	// Auto is asked for.
	const Case cases[] = {
		{GSRendererType::SW, GSRendererType::SW, true, {}},
		{GSRendererType::Null, GSRendererType::Null, false, {}},
		{GSRendererType::Null, GSRendererType::Null, true, {GSRendererType::SW}},
		{GSRendererType::SW, GSRendererType::SW, false, {GSRendererType::Auto}},
		{GSRendererType::SW, GSRendererType::VK, false, {GSRendererType::VK}},
		{GSRendererType::SW, GSRendererType::Auto, false, {GSRendererType::Auto}},
	};
	for (const Case& c : cases)
	{
		options.Renderer = c.configured;
		ASSERT_TRUE(Open(c.running));
		s_reopenTypes.clear();
		GSSetReopenForTest(&RecordReopen);
		GSSetSoftwareRendering(c.software, 5);
		GSSetReopenForTest(nullptr);
		EXPECT_EQ(s_reopenTypes, c.reopens) << "running " << int{static_cast<int8_t>(c.running)} << " software " << c.software;
		// The mode has to reach the active options and the renderer's copy in the rows without a
		// reopen too.
		EXPECT_EQ(GSActiveOptions.deinterlace_mode, 5);
		EXPECT_EQ(Renderer().GraphicsOptions().deinterlace_mode, 5);
		GSCloseFrontEnd();
	}
}

TEST_F(GSFrontEnd, ASoftwareSwitchCarriesTheStateAcross)
{
	ASSERT_TRUE(Open());
	Send(StateStream());
	const std::vector<uint8_t> before = Freeze();
	// The switch replaces the renderer with one of another type, and the freeze data must still
	// match byte for byte.
	GSSetSoftwareRendering(true, 0);
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::SW);
	EXPECT_FALSE(GSUsingNonSoftwareRenderer());
	EXPECT_TRUE(Renderer().Options().softwareRenderer);
	EXPECT_EQ(Freeze(), before);
}

TEST_F(GSFrontEnd, AFailedSoftwareSwitchKeepsTheRendererThatRanWithItsState)
{
	ASSERT_TRUE(Open());
	Send(StateStream());
	const std::vector<uint8_t> before = Freeze();
	AssertionCapture assertions;

	// The software renderer cannot be made: the null renderer goes on.
	refusedRenderers = {GSRendererTypeNumber::Software};
	{
		LogCapture log;
		EXPECT_FALSE(GSSetSoftwareRendering(true, 0));
		EXPECT_TRUE(log.contains("Failed to reopen GS for renderer switch.")) << log.text();
	}
	ASSERT_NE(GSActiveRenderer, nullptr);
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::Null);
	EXPECT_EQ(Freeze(), before);

	// Back from software to a configured renderer that cannot be made: software stays.
	refusedRenderers.clear();
	ASSERT_TRUE(GSSetSoftwareRendering(true, 0));
	// Written straight into the active options, so that no reopen happens at this point; the
	// switch below is the first to try the renderer that cannot be made.
	GSActiveOptions.Renderer = GSRendererType::VK;
	EXPECT_FALSE(GSSetSoftwareRendering(false, 0));
	ASSERT_NE(GSActiveRenderer, nullptr);
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::SW);
	EXPECT_TRUE(Renderer().Options().softwareRenderer);
	EXPECT_EQ(Freeze(), before);

	// Neither the new one nor the one that ran can be made: the null renderer takes the state.
	refusedRenderers = {GSRendererTypeNumber::Software};
	EXPECT_FALSE(GSSetSoftwareRendering(false, 0));
	ASSERT_NE(GSActiveRenderer, nullptr);
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::Null);
	EXPECT_EQ(Freeze(), before);

	EXPECT_TRUE(assertions.messages().empty()) << "a failed switch is no programming error";
}

TEST_F(GSFrontEnd, UpscaleMultiplierClamp)
{
	struct Case
	{
		float multiplier;
		uint32_t maxTexture;
		float expected;
		bool warned;
	};
	// The limit is the texture size over 1280 in whole steps, at least 1: 8192 gives 6 and 1024
	// still gives 1. A negative multiplier becomes 0 without a warning, since it is not above the
	// limit.
	const Case cases[] = {
		{8.0f, 8192, 6.0f, true},
		{6.0f, 8192, 6.0f, false},
		{2.0f, 1024, 1.0f, true},
		{-1.0f, 8192, 0.0f, false},
		{1.0f, 1279, 1.0f, false},
	};
	ASSERT_TRUE(Open());
	for (const Case& c : cases)
	{
		Device().SetMaxTextureSize(c.maxTexture);
		// Set directly, because the function reads and corrects the active options in place.
		// Messages are emptied next, so that the count covers this call alone.
		GSActiveOptions.upscale_multiplier = c.multiplier;
		TakeMessages();
		GSClampUpscaleMultiplier();
		EXPECT_EQ(GSActiveOptions.upscale_multiplier, c.expected) << c.multiplier;
		const auto messages = TakeMessages();
		ASSERT_EQ(messages.size(), c.warned ? 1u : 0u) << c.multiplier;
		if (c.warned)
		{
			EXPECT_EQ(messages[0].first, "GSUpscaleMultiplierInvalid");
			EXPECT_NE(messages[0].second.find(fmt::format("Configured upscale multiplier {}x is above your GPU's supported multiplier of {}x.",
						  c.multiplier, static_cast<uint32_t>(c.expected))),
				std::string::npos)
				<< messages[0].second;
		}
	}
}

TEST(GSMaxUpscale, ForTextureSize)
{
	const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1279, 1}, {1280, 1}, {2559, 1}, {2560, 2}, {8192, 6}, {16384, 12}};
	for (const auto& [size, expected] : cases)
		EXPECT_EQ(GSMaxUpscaleForTextureSize(size), expected) << size;
}

TEST_F(GSFrontEnd, AHardwareResetResetsTheStateAndSoftResetDropsPackets)
{
	ASSERT_TRUE(Open());
	// An open PATH3 image packet.
	GifStreamBuilder gif;
	// The tag asks for four quadwords and none follow, so the packet stays open with a count of 4.
	// Paths are indexed from zero, which makes index 2 PATH3, while the reset takes a mask.
	gif.Tag(4, GIFDataFormat::Image, {});
	GSTransferPath3Data(gif.data(), gif.size());
	EXPECT_EQ(Renderer().Path(2).nloop, 4u);
	GSSoftResetPaths(GIFPathMask::Path3);
	EXPECT_EQ(Renderer().Path(2).nloop, 0u);

	// The stream sets FOGCOL to 0x123456, so a zero afterwards can only come from the reset.
	Send(StateStream());
	GSResetRenderer(true);
	EXPECT_EQ(Renderer().Env().FOGCOL.U64, 0u);
}

TEST_F(GSFrontEnd, OsdScaleAndFontChangesRefreshTheDisplay)
{
	ASSERT_TRUE(Open());
	const float scale = ImGuiManager::ScaleFactor();
	const std::string font = ImGuiManager::OsdFont()->GetDebugName();

	// The scale refresh happens at the next frame, and only when asked for.
	const float savedScale = CurrentConfig.GS.OsdScale;
	// Changing the configuration alone must not alter the scale, as the first skipped frame shows.
	// GSUpdateConfig requests the refresh, the next frame carries it out, and 150 percent becomes
	// a factor of 1.5. The global value is put back for later tests.
	CurrentConfig.GS.OsdScale = 150.0f;
	ImGuiManager::SkipImGuiFrame();
	EXPECT_EQ(ImGuiManager::ScaleFactor(), scale);
	OlvixConfig::GraphicsOptions changed = options;
	changed.OsdScale = 150.0f;
	GSUpdateConfig(changed);
	ImGuiManager::SkipImGuiFrame();
	EXPECT_EQ(ImGuiManager::ScaleFactor(), 1.5f);
	CurrentConfig.GS.OsdScale = savedScale;

	// A new OSD font is loaded at once.
	changed.OsdFontPath = StagedResources::Folder() + "/fonts/Roboto-Regular.ttf";
	GSUpdateConfig(changed);
	EXPECT_NE(std::string(ImGuiManager::OsdFont()->GetDebugName()), font);
	EXPECT_EQ(std::string(ImGuiManager::OsdFont()->GetDebugName()), "Roboto-Regular.ttf, 15px");
}
