// The device's presentation passes on the recording device: texture resizing, deinterlacing,
// post-processing, prescale, CAS, the blurred copy, pacing and the full-screen mode text.

#include "GSDeviceTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSHalfFloat.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr uint32_t Red = PackRGBA(255, 0, 0, 255);

	// Fixture for the presentation passes. A test calls Merge to get a current texture, runs
	// passes that read it and leave their result in another texture owned by the device, and
	// compares the recorded call texts. Texture numbers such as #1 follow the order of creation.
	class PresentPasses : public DeviceTest
	{
	protected:
		// The counter is static and shared by all devices, so without the reset a test would start
		// from the count the one before left.
		void SetUp() override { GSDevice::s_madFieldCounter = 0; }
		// The presentation textures belong to the device; they go before the count of what is left.
		void TearDown() override
		{
			device.DropPresentationTextures();
			DeviceTest::TearDown();
		}

		// A render target pending a clear to colour.
		GSTexture* Solid(int32_t width, int32_t height, uint32_t colour)
		{
			GSTexture* texture = device.FetchRenderTarget(width, height, GSTextureFormat::RGBA8, false, true);
			GSDevice::MarkColorClear(texture, colour);
			return texture;
		}

		// Makes a merge texture of the size current, the way a composition leaves it.
		void Merge(int32_t width, int32_t height)
		{
			device.MergeCircuits({}, {}, {}, {width, height}, GSRegPMODE{}, 0, 0);
			device.ClearCalls();
		}

		// Leaves out other recorded calls, such as destroyed textures, and keeps the order of the
		// rest. rfind with position 0 can match only at the start, which makes it a prefix test.
		std::vector<std::string> PassCalls()
		{
			std::vector<std::string> calls;
			for (const std::string& text : device.CallTexts())
			{
				if (text.rfind("InterlacePass", 0) == 0 || text.rfind("MakeSurface", 0) == 0 || text.rfind("ConvertStretch", 0) == 0 ||
					text.rfind("ShadeBoostPass", 0) == 0 || text.rfind("FxaaPass", 0) == 0)
					calls.push_back(text);
			}
			return calls;
		}
	};

	TEST_F(PresentPasses, ResizeTextureKeepReusesReplacesAndCopies)
	{
		GSTexture* slot = nullptr;
		// The arguments after the size are keep, for the old contents, and recycle, which sends
		// the old texture to the pool instead of destroying it. An empty slot is simply filled.
		ASSERT_TRUE(device.ResizeTextureKeep(slot, 4, 4, false, false));
		ASSERT_NE(slot, nullptr);
		EXPECT_EQ(device.CallTexts("MakeSurface"), std::vector<std::string>{"MakeSurface(2, 4, 4, 1, RGBA8) -> #1"});
		EXPECT_EQ(slot->State(), GSTextureState::ClearPending) << "a new texture without old contents comes cleared";
		GSDevice::MarkColorClear(slot, Red);

		// The same size keeps the texture; its contents go unless kept.
		GSTexture* first = slot;
		ASSERT_TRUE(device.ResizeTextureKeep(slot, 4, 4, true, false));
		EXPECT_EQ(slot, first);
		EXPECT_EQ(slot->State(), GSTextureState::ClearPending);
		ASSERT_TRUE(device.ResizeTextureKeep(slot, 4, 4, false, false));
		EXPECT_EQ(slot, first);
		// A reused texture whose contents are dropped becomes Undefined, whereas a newly made one
		// comes with a pending clear.
		EXPECT_EQ(slot->State(), GSTextureState::Undefined);

		// A new size with keep: the old picture lands in the top-left corner, the old texture goes.
		GSDevice::MarkColorClear(slot, Red);
		device.ClearCalls();
		// The whole 4x4 source is drawn to a 4x4 corner with nearest sampling, so each texel lands
		// unscaled. The old texture is destroyed only after the copy has read it.
		ASSERT_TRUE(device.ResizeTextureKeep(slot, 8, 6, true, false));
		EXPECT_EQ(device.CallTexts(), (std::vector<std::string>{"MakeSurface(2, 8, 6, 1, RGBA8) -> #2",
										  "ConvertStretch(#1, (0,0,1,1), #2, (0,0,4,4), COPY[RGBA], nearest)", "DestroyTexture(#1)"}));
		const std::vector<uint8_t> texels = ReadBack(device, slot);
		for (size_t y = 0; y < 4; y++)
		{
			for (size_t x = 0; x < 4; x++)
				EXPECT_EQ(TexelWord(texels, y * 8 + x), Red) << x << ',' << y;
		}

		// Recycling puts the old texture back into the pool instead.
		const uint32_t pooled = device.PooledTextureCount();
		ASSERT_TRUE(device.ResizeTextureKeep(slot, 2, 2, false, true));
		EXPECT_EQ(device.PooledTextureCount(), pooled + 1);
		EXPECT_EQ(slot->State(), GSTextureState::ClearPending);
		delete slot;
	}

	TEST_F(PresentPasses, ResizeFailureIsLoggedAndLeavesTheSlot)
	{
		GSTexture* slot = Solid(4, 4, Red);
		GSTexture* old = slot;
		device.FailMakeSurface(1, 2); // the fetch and its retry after emptying the pool
		LogCapture log;
		EXPECT_FALSE(device.ResizeTextureKeep(slot, 16, 8, true, false));
		// On failure the slot still holds the old texture, so the caller keeps a usable one and
		// remains its owner.
		EXPECT_EQ(slot, old);
		EXPECT_TRUE(log.contains("16x8 texture allocation failed in ResizeTexture()")) << log.text();
		device.ReturnTextureToPool(slot);
	}

	TEST_F(PresentPasses, MergeWithoutATextureLeavesNoFrameAndLaterPassesDoNothing)
	{
		// The fetch and its retry both fail, so the passes below have no frame to read and must
		// not even make a surface.
		device.FailMakeSurface(1, 2);
		device.MergeCircuits({}, {}, {}, {64, 32}, GSRegPMODE{}, 0, 0);
		EXPECT_EQ(device.PresentationCurrent(), nullptr);
		EXPECT_EQ(device.CountCalls("MergePass"), 0u);

		device.ClearCalls();
		device.ApplyInterlace({64, 32}, 1, 0, 1.0f);
		device.ApplyShadeBoost();
		device.ApplyFXAA();
		device.SharpBilinearPrescale(640, 480);
		GSTexture* frame = nullptr;
		GSRect display = {0, 0, 64, 32};
		GSRectF source = {0.0f, 0.0f, 1.0f, 1.0f};
		EXPECT_FALSE(device.ApplyCAS(frame, display, source, {0.0f, 0.0f, 64.0f, 32.0f}, true));
		EXPECT_FALSE(device.BlurredDownscale(frame, source, {0.0f, 0.0f, 64.0f, 32.0f}, 0.5f, true));
		EXPECT_TRUE(device.CallTexts().empty()) << ::testing::PrintToString(device.CallTexts());
		EXPECT_EQ(device.PresentationCurrent(), nullptr);
	}

	TEST_F(PresentPasses, InterlaceModesDrawTheirPasses)
	{
		struct Case
		{
			int32_t mode;
			uint32_t field;
			float offset;
			bool disableOffset;
			std::vector<std::string> passes;
		};
		// The rectangle after the target is where the pass draws. Constants two and three are one
		// over the height and the height: 0.25 and 4 for the 4-line frame, 0.125 and 8 for the
		// field store of mode 3, which is twice as high. Mode 0 moves the picture down by the
		// offset for field 1, here to rows 2 to 6, unless the option disables it. The modes -1 and
		// 4 draw nothing.
		const std::vector<Case> cases = {
			{0, 1, 2.0f, false, {"InterlacePass(#1, (0,0,1,1), #2, (0,2,8,6), shader 0, nearest, (1,0.25,4,0.08))"}},
			{0, 1, 2.0f, true, {"InterlacePass(#1, (0,0,1,1), #2, (0,0,8,4), shader 0, nearest, (1,0.25,4,0.08))"}},
			// Bob moves by the other field, whatever "disable_interlace_offset" says.
			{1, 0, 2.0f, true, {"InterlacePass(#1, (0,0,1,1), #2, (0,2,8,6), shader 1, linear, (0,0.25,4,0.08))"}},
			{1, 1, 2.0f, false, {"InterlacePass(#1, (0,0,1,1), #2, (0,0,8,4), shader 1, linear, (0,0.25,4,0.08))"}},
			{2, 0, 1.0f, false,
				{"InterlacePass(#1, (0,0,1,1), #2, (0,0,8,4), shader 0, nearest, (0,0.25,4,0.08))",
					"InterlacePass(#2, (0,0,1,1), #3, (0,0,8,4), shader 2, linear, (0,0.25,4,0.08))"}},
			{3, 1, 1.0f, false,
				{"InterlacePass(#1, (0,0,1,1), #2, (0,1,8,5), shader 3, nearest, (1,0.125,8,0.08))",
					"InterlacePass(#2, (0,0,1,1), #3, (0,0,8,4), shader 4, nearest, (1,0.25,4,0.08))"}},
			{-1, 0, 1.0f, false, {}},
			{4, 0, 1.0f, false, {}},
		};
		for (const Case& c : cases)
		{
			// A device per case restarts the texture numbers at #1 and keeps one mode's textures
			// from being reused by the next.
			RecordingDevice fresh;
			ActiveDeviceScope scope(&fresh);
			OlvixConfig::GraphicsOptions options;
			options.disable_interlace_offset = c.disableOffset;
			fresh.SetOptions(options);
			GSDevice::s_madFieldCounter = 0;
			fresh.MergeCircuits({}, {}, {}, {8, 4}, GSRegPMODE{}, 0, 0);
			GSTexture* merge = fresh.PresentationCurrent();
			fresh.ClearCalls();
			fresh.ApplyInterlace({8, 4}, c.field, c.mode, c.offset);
			EXPECT_EQ(fresh.CallTexts("InterlacePass"), c.passes) << "mode " << c.mode;
			// The current texture changes exactly when a pass was drawn; an unknown mode leaves
			// the merge texture current.
			EXPECT_EQ(fresh.PresentationCurrent() == merge, c.passes.empty()) << "mode " << c.mode;
			fresh.Teardown();
		}
	}

	TEST_F(PresentPasses, MotionAdaptiveCounterRunsWithTheFields)
	{
		Merge(8, 4);
		std::vector<uint32_t> counters;
		// The low bit of the counter follows the field and the count wraps after 3, so alternating
		// fields go through 0, 1, 2, 3 and back to 0.
		for (uint32_t field : {0u, 1u, 0u, 1u, 0u})
		{
			device.ApplyInterlace({8, 4}, field, 3, 0.0f);
			counters.push_back(GSDevice::s_madFieldCounter);
		}
		EXPECT_EQ(counters, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
		// Counters 2 and 3 fill the lower half of the field store.
		const std::vector<std::string> passes = device.CallTexts("InterlacePass");
		ASSERT_EQ(passes.size(), 10u);
		EXPECT_NE(passes[4].find("(0,4,8,8), shader 3"), std::string::npos) << passes[4];
		EXPECT_NE(passes[0].find("(0,0,8,4), shader 3"), std::string::npos) << passes[0];

		// When the field stays at 0 instead of alternating, the counter does not advance and
		// remains 0.
		GSDevice::s_madFieldCounter = 0;
		for (int i = 0; i < 4; i++)
		{
			device.ApplyInterlace({8, 4}, 0, 3, 0.0f);
			EXPECT_EQ(GSDevice::s_madFieldCounter, 0u);
		}
	}

	TEST_F(PresentPasses, PostProcessingChainsThroughThePostAndMergeTextures)
	{
		OlvixConfig::GraphicsOptions options;
		// The pass receives each setting divided by 50, so 50, 100, 0 and 25 arrive as 1, 2, 0 and
		// 0.5.
		options.ShadeBoost_Brightness = 50;
		options.ShadeBoost_Contrast = 100;
		options.ShadeBoost_Saturation = 0;
		options.ShadeBoost_Gamma = 25;
		device.SetOptions(options);
		Merge(8, 4);
		GSTexture* merge = device.PresentationCurrent();

		device.ApplyShadeBoost();
		GSTexture* post = device.PresentationCurrent();
		EXPECT_NE(post, merge);
		// FXAA reads the post texture, so it writes into the merge texture.
		device.ApplyFXAA();
		EXPECT_EQ(device.PresentationCurrent(), merge);
		device.ApplyFXAA();
		EXPECT_EQ(device.PresentationCurrent(), post);
		// One surface is made for three passes, as the merge and post textures take turns as
		// source and target.
		EXPECT_EQ(PassCalls(), (std::vector<std::string>{"MakeSurface(2, 8, 4, 1, RGBA8) -> #2", "ShadeBoostPass(#1, #2, (1,2,0,0.5))",
								   "FxaaPass(#2, #1)", "FxaaPass(#1, #2)"}));
	}

	TEST_F(PresentPasses, SharpBilinearPrescaleTakesTheSmallestWholeFactor)
	{
		struct Case
		{
			GSSize frame;
			int32_t windowWidth, windowHeight;
			GSSize size;
		};
		// The factor has to cover both sides of the window: 1920 / 640 is 3 and 1080 / 448 is
		// about 2.4, rounded up to 3, giving 1920x1344. For 641x100 the width alone pushes the
		// factor to 2.
		const Case cases[] = {
			{{640, 448}, 1920, 1080, {1920, 1344}},
			{{640, 480}, 1280, 480, {1280, 960}},
			{{640, 448}, 641, 100, {1280, 896}},
			{{640, 448}, 640, 448, {640, 448}},
			{{1920, 1080}, 1280, 720, {1280, 720}},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(GSDevice::SharpBilinearSize(c.frame, c.windowWidth, c.windowHeight), c.size)
				<< c.frame.width << 'x' << c.frame.height << " in " << c.windowWidth << 'x' << c.windowHeight;
		}

		Merge(64, 48);
		device.SharpBilinearPrescale(150, 100);
		EXPECT_EQ(PassCalls(), (std::vector<std::string>{"MakeSurface(2, 192, 144, 1, RGBA8) -> #2",
								   "ConvertStretch(#1, (0,0,1,1), #2, (0,0,192,144), COPY[RGBA], nearest)"}));
		EXPECT_EQ(device.PresentationCurrent(), device.Presentation().post);
		// From the post texture the prescale writes into the merge texture.
		device.SharpBilinearPrescale(200, 100);
		EXPECT_EQ(device.PresentationCurrent(), device.Presentation().merge);
		// The factor applies to the current 192x144 frame and not to the first one: 200 / 192
		// rounds up to 2, and 2 x 192 is 384.
		EXPECT_EQ(device.PresentationCurrent()->Width(), 384);
	}

	TEST_F(PresentPasses, BlurredDownscaleDrawsOnceForUnchangedRectangles)
	{
		GSTexture* frame = Solid(1280, 720, Red);
		const GSRectF destination = {0.0f, 0.0f, 1280.0f, 720.0f};
		GSRectF source = {0.0f, 0.0f, 1.0f, 1.0f};
		GSTexture* texture = frame;
		ASSERT_TRUE(device.BlurredDownscale(texture, source, destination, 0.25f, false));
		EXPECT_EQ(texture->Width(), 320);
		EXPECT_EQ(texture->Height(), 180);
		EXPECT_EQ(source, (GSRectF{0.0f, 0.0f, 1.0f, 1.0f}));
		const std::vector<std::string> first = device.CallTexts("ConvertStretch");
		ASSERT_EQ(first.size(), 3u);
		EXPECT_NE(first[0].find("COPY[RGBA], linear"), std::string::npos) << first[0];
		EXPECT_NE(first[1].find("GAUSSIAN_BLUR_H"), std::string::npos) << first[1];
		EXPECT_NE(first[2].find("GAUSSIAN_BLUR_V"), std::string::npos) << first[2];

		struct Call
		{
			GSRectF source;
			bool force;
			size_t draws;
		};
		// The first entry repeats the call above and draws nothing, force redraws all three
		// passes, and a new source rectangle draws once and is then remembered.
		const Call calls[] = {
			{{0.0f, 0.0f, 1.0f, 1.0f}, false, 0},
			{{0.0f, 0.0f, 1.0f, 1.0f}, true, 3},
			{{0.0f, 0.0f, 0.5f, 1.0f}, false, 3},
			{{0.0f, 0.0f, 0.5f, 1.0f}, false, 0},
		};
		for (const Call& call : calls)
		{
			device.ClearCalls();
			// The call replaces both the texture and the source rectangle it is given, so each
			// round has to set them again.
			texture = frame;
			source = call.source;
			ASSERT_TRUE(device.BlurredDownscale(texture, source, destination, 0.25f, call.force));
			EXPECT_EQ(device.CountCalls("ConvertStretch"), call.draws) << call.source.right << ' ' << call.force;
			EXPECT_EQ(texture, device.Presentation().blur);
		}

		// Halves round away from zero, and a copy is at least a pixel.
		texture = frame;
		// 5 x 0.5 = 2.5 becomes 3, and 1 x 0.5 = 0.5 becomes 1.
		ASSERT_TRUE(device.BlurredDownscale(texture, source, {0.0f, 0.0f, 5.0f, 1.0f}, 0.5f, false));
		EXPECT_EQ(texture->Width(), 3);
		EXPECT_EQ(texture->Height(), 1);
		device.ReturnTextureToPool(frame);
	}

	TEST_F(PresentPasses, CasConstantsAndFailures)
	{
		// The source rectangle is 640x448 and the output 1280x896, a ratio of 0.5 on both axes;
		// the offset is 0.5 x 0.5 - 0.5 = -0.25. Sharpness 0.5 gives -1 / (8 - 3 x 0.5) = -1 /
		// 6.5.
		const GSCasConstants c = GSDevice::ComputeCasConstants(0.5f, {8, 4, 648, 452}, {1280, 896});
		EXPECT_EQ(std::bit_cast<float>(c.const0[0]), 0.5f);
		EXPECT_EQ(std::bit_cast<float>(c.const0[1]), 0.5f);
		EXPECT_EQ(std::bit_cast<float>(c.const0[2]), -0.25f);
		EXPECT_EQ(std::bit_cast<float>(c.const0[3]), -0.25f);
		EXPECT_FLOAT_EQ(std::bit_cast<float>(c.const1[0]), -1.0f / 6.5f);
		EXPECT_EQ(c.const1[1], GSHalf::FloatToHalf(-1.0f / 6.5f));
		EXPECT_EQ(std::bit_cast<float>(c.const1[2]), 4.0f);
		EXPECT_EQ(c.const1[3], 0u);
		EXPECT_EQ(c.sourceOffset, (std::array<int32_t, 2>{8, 4}));
		// Full sharpness, clamped beyond.
		EXPECT_FLOAT_EQ(std::bit_cast<float>(GSDevice::ComputeCasConstants(2.0f, {0, 0, 1, 1}, {1, 1}).const1[0]), -0.2f);

		GSTexture* frame = Solid(64, 32, Red);
		GSTexture* texture = frame;
		GSRect display = {0, 0, 64, 32};
		GSRectF source = {0.25f, 0.0f, 1.0f, 1.0f};
		{
			// The null device runs no CAS pass: the frame stays as it was.
			LogCapture log;
			EXPECT_FALSE(device.ApplyCAS(texture, display, source, {0.0f, 0.0f, 128.5f, 64.0f}, false));
			EXPECT_TRUE(log.contains("GS: Applying CAS failed.")) << log.text();
			// The width 128.5 rounds to 129. The texture is made before the pass fails, and none
			// of the in-out arguments change, so the caller can go on with the frame it had.
			EXPECT_EQ(device.CallTexts("MakeSurface").back(), "MakeSurface(2, 129, 64, 1, RGBA8) -> #2");
			EXPECT_EQ(texture, frame);
			EXPECT_EQ(display, (GSRect{0, 0, 64, 32}));
			EXPECT_EQ(source.left, 0.25f);
		}
		{
			// One failure is enough here, as this allocation is not retried, unlike the resize and
			// merge above. The 64x32 size differs from the 129x64 texture of the block before, so
			// a new surface is needed.
			device.FailMakeSurface(1);
			LogCapture log;
			EXPECT_FALSE(device.ApplyCAS(texture, display, source, {0.0f, 0.0f, 64.0f, 32.0f}, true));
			EXPECT_TRUE(log.contains("GS: Failed to allocate CAS texture.")) << log.text();
		}
		device.ReturnTextureToPool(frame);
	}

	TEST(GSDevicePresent, CasShaderSourceTakesTheHeadersFromTheResources)
	{
		TempDir dir;
		const std::string saved = DataFolders::Resources;
		DataFolders::Resources = dir.path();
		const std::string source = "#include \"ffx_a.h\"\nbody\n#include \"ffx_cas.h\"\n#include \"ffx_a.h\"\n";

		std::string text = source;
		EXPECT_FALSE(GSDevice::LoadCASShaderSource(text)) << "no headers";
		EXPECT_EQ(text, source);

		ASSERT_TRUE(FileSystem::MakeDirectoryTree(Path::JoinPath(dir.path(), "shaders/common"), true, nullptr));
		const std::string a = "// A\n";
		ASSERT_TRUE(FileSystem::WriteWholeFile(Path::JoinPath(dir.path(), "shaders/common/ffx_a.h"), a.data(), a.size()));
		EXPECT_FALSE(GSDevice::LoadCASShaderSource(text)) << "one header";
		EXPECT_EQ(text, source);

		const std::string cas = "// CAS\n";
		ASSERT_TRUE(FileSystem::WriteWholeFile(Path::JoinPath(dir.path(), "shaders/common/ffx_cas.h"), cas.data(), cas.size()));
		EXPECT_TRUE(GSDevice::LoadCASShaderSource(text));
		// Only the directive itself is replaced; its newline stays, so each header's own final
		// newline is followed by an empty line.
		EXPECT_EQ(text, "// A\n\nbody\n// CAS\n\n// A\n\n");
		DataFolders::Resources = saved;
	}

	TEST(GSDevicePresent, FullscreenModeTextRoundTripsAndRefusesOtherText)
	{
		const std::string text = GSDevice::FormatFullscreenMode(1920, 1080, 59.94f);
		uint32_t width = 1, height = 1;
		float rate = 1.0f;
		ASSERT_TRUE(GSDevice::ParseFullscreenMode(text, width, height, rate)) << text;
		EXPECT_EQ(width, 1920u);
		EXPECT_EQ(height, 1080u);
		EXPECT_EQ(rate, 59.94f);

		ASSERT_TRUE(GSDevice::ParseFullscreenMode("800x600@  75", width, height, rate));
		EXPECT_EQ(width, 800u);
		EXPECT_EQ(height, 600u);
		EXPECT_EQ(rate, 75.0f);

		// 4294967296 is 2 to the 32nd, one more than a uint32_t holds, and has to be refused and
		// not wrapped.
		for (const char* refused : {"", "1920 x 1080 60 Hz", "1920 @ 60", "x 1080 @ 60", "1920 x @ 60", "1920 x 1080 @", "1920 x 1080 @  ",
				 "4294967296 x 1080 @ 60", "1920 x 1080 @ Hz", "-1 x 1080 @ 60", "1920 x   "})
		{
			// Preset to 7 so that the zeros below prove that a refusal overwrites all three.
			width = height = 7;
			rate = 7.0f;
			EXPECT_FALSE(GSDevice::ParseFullscreenMode(refused, width, height, rate)) << '"' << refused << '"';
			EXPECT_EQ(width, 0u) << refused;
			EXPECT_EQ(height, 0u) << refused;
			EXPECT_EQ(rate, 0.0f) << refused;
		}

		// The setting is read from the layered settings.
		MemorySettingsInterface base;
		Host::Internal::SetBaseSettingsLayer(&base);
		base.SetStringValue("EmuCore/GS", "FullscreenMode", "1280 x 720 @ 60.000000 Hz");
		EXPECT_TRUE(GSDevice::ParseFullscreenMode(width, height, rate));
		EXPECT_EQ(width, 1280u);
		base.SetStringValue("EmuCore/GS", "FullscreenMode", "");
		EXPECT_FALSE(GSDevice::ParseFullscreenMode(width, height, rate));
		// The layer points at the local base, so it must be detached before base goes out of
		// scope.
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}

	// A clock the pacing tests move by hand, and the waits the device asked for.
	uint64_t s_now = 0;
	std::vector<uint64_t> s_sleeps;

	uint64_t FakeNow()
	{
		return s_now;
	}

	// Records the wait without moving s_now, so the tests alone decide when time passes. The value
	// is a point in time and not a length, as the numbers in the pacing test show.
	void FakeSleep(uint64_t ticks)
	{
		s_sleeps.push_back(ticks);
	}

	TEST_F(PresentPasses, PresentTooSoonPacesAtTheRefreshRateOr60Hz)
	{
		device.SetPresentClock({&FakeNow, &FakeSleep});
		constexpr uint64_t Period60 = 1'000'000'000ull / 60;
		s_now = 5'000'000'000ull;

		// Neither a disabled mode with the flag set nor FIFO without it holds back a present; the
		// two together do, as the steps below show.
		device.SetVSyncMode(GSVSyncMode::Disabled, true);
		EXPECT_FALSE(device.PresentTooSoon());
		device.SetVSyncMode(GSVSyncMode::FIFO, false);
		EXPECT_FALSE(device.PresentTooSoon());

		device.SetVSyncMode(GSVSyncMode::FIFO, true);
		EXPECT_FALSE(device.PresentTooSoon()) << "the first present is accepted";
		const uint64_t accepted = s_now;
		s_now = accepted + Period60 - 1;
		// A refused present does not move the reference time, so one nanosecond later a full
		// period has passed since the accepted one.
		EXPECT_TRUE(device.PresentTooSoon());
		s_now = accepted + Period60;
		EXPECT_FALSE(device.PresentTooSoon());

		// 50 Hz makes the period 20'000'000, counted from the present accepted just above.
		device.EditWindow().surfaceRefreshRate = 50.0f;
		s_now += 19'999'999;
		EXPECT_TRUE(device.PresentTooSoon());
		s_now += 1;
		EXPECT_FALSE(device.PresentTooSoon());
	}

	TEST_F(PresentPasses, PacePresentationKeepsTheRhythmOrStartsOver)
	{
		device.SetPresentClock({&FakeNow, &FakeSleep});
		device.EditWindow().surfaceRefreshRate = 100.0f;
		constexpr uint64_t Period = 10'000'000;
		s_sleeps.clear();
		s_now = 1'000'000'000;
		device.PacePresentation(); // far from the last present (0): starts over from now
		s_now += 3'000'000;
		device.PacePresentation(); // within the rhythm: one period after the last
		s_now += 50'000'000;
		device.PacePresentation(); // five periods late: starts over
		// The second wait ends at 1'020'000'000, one period after the first deadline and not after
		// the clock's 1'003'000'000. The third counts from the clock again, at 1'053'000'000, so a
		// late frame is not followed by a burst to catch up.
		EXPECT_EQ(s_sleeps, (std::vector<uint64_t>{1'000'000'000 + Period, 1'000'000'000 + 2 * Period, 1'053'000'000 + Period}));
	}

	TEST_F(PresentPasses, RenderWindowComesFromTheHost)
	{
		// A leftover value that must be gone afterwards, which shows that the host's answer
		// replaces the old description.
		device.EditWindow().surfaceWidth = 99;
		EXPECT_TRUE(device.ObtainRenderWindow());
		EXPECT_EQ(device.Window().kind, GSWindowInfo::Kind::Surfaceless);
		EXPECT_EQ(device.Window().surfaceWidth, 0u);
		EXPECT_EQ(device.Window().surfaceScale, 1.0f);
	}
} // namespace
