// The library's GPU devices in one process, driven as a game's runner drives them: the sample dump
// replayed through the exports with the switches a game makes on the way (the software renderer
// for a movie and back, another upscale multiplier), the output window inside a parent window
// that grows, and the library closed and opened again on the next device. Vulkan runs on lavapipe
// under the validation layer, OpenGL on llvmpipe with Mesa's GL error reports on.

#include "ExportsMachine.h"
#include "InProcessReplay.h"
#include "LibraryExports.h"
#include "RunnerFrames.h"
#include "SampleDump.h"

#include "FdCapture.h"
#include "ImageFixtures.h"
#include "TempDir.h"
#include "VulkanTestEnvironment.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpReplayer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	const std::string kSamples = KVEX_SAMPLES_DIR;
	const std::string kLibrary = KVEX_LIBRARY_PATH;

	// The parent window's sizes: 4:3 like the sample, so the picture fills it.
	constexpr uint32_t kFirstWidth = 640;
	constexpr uint32_t kFirstHeight = 480;
	constexpr uint32_t kGrownWidth = 800;
	constexpr uint32_t kGrownHeight = 600;

	// 0xRRGGBB of an RGBA8Image colour (R in the low byte).
	uint32_t Rgb(uint32_t rgba)
	{
		return ((rgba & 0xFFu) << 16) | (rgba & 0xFF00u) | ((rgba >> 16) & 0xFFu);
	}

	class LibraryDevices : public VulkanTest
	{
	protected:
		XvfbServer xvfb;
		TempDir dir;
		LibraryExports exports;
		X11TestWindow parent;
		int runs = 0;

		void SetUp() override
		{
			VulkanTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			std::string error;
			if (!xvfb.start(&error))
				GTEST_SKIP() << "no X server (the xvfb package brings Xvfb): " << error;
			setenv("DISPLAY", xvfb.display().c_str(), 1);
			setenv("MESA_DEBUG", "1", 1);
			std::string missing;
			ASSERT_TRUE(exports.Load(kLibrary, &error, &missing)) << error << missing;
			ASSERT_TRUE(parent.create(xvfb.display(), kFirstWidth, kFirstHeight, &error)) << error;
		}

		// Opens the library with the renderer inside the parent window, replays the sample with
		// beforeFrame(n) called before frame n goes in, closes the library and answers the frames.
		std::vector<RGBA8Image> Replay(std::uint32_t renderer, const std::function<void(std::uint32_t)>& beforeFrame)
		{
			const std::string out = dir.file(fmt::format("run{}", runs++));
			EXPECT_TRUE(FileSystem::MakeDirectoryTree(out, true));
			// One data folder for every run, as a runner keeps it from game to game: an open after
			// the first takes its shaders from the cache the earlier runs wrote, instead of
			// compiling every one of them again on the software GPU.
			const std::string data = dir.file("gs-data");
			EXPECT_TRUE(FileSystem::MakeDirectoryTree(data, true));
			KvexGsParams params = {};
			params.size = sizeof(params);
			params.renderer = renderer;
			params.upscale = 1.0f;
			params.data_folder = data.c_str();
			params.parent_window = parent.id();
			Error error;
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(kSamples + "/sample.gs.zst", &error);
			EXPECT_TRUE(dump && dump->ParseAll(&error)) << error.GetDescription();
			if (!dump)
				return {};

			FdCapture err(2);
			if (!exports.open(&params))
			{
				ADD_FAILURE() << "the library did not open: " << err.finish();
				return {};
			}
			ExportsMachine machine(exports, out, 0, SampleDump::FrameCount - 1);
			GSDumpReplayer::Machine table = machine.Table();
			beforeFrame(0);
			table.verticalSync = [sync = table.verticalSync, &beforeFrame](std::uint8_t field, bool written) {
				sync(field, written);
				beforeFrame(GSDumpReplayer::ReplayedFrames());
			};
			GSDumpReplayer::SetMachine(table);
			EXPECT_TRUE(GSDumpReplayer::Load(std::move(dump), "sample.gs.zst", &error)) << error.GetDescription();
			GSDumpReplayer::SetRepeatCount(1);
			GSDumpReplayer::Reset();
			GSDumpReplayer::Execute();
			GSDumpReplayer::StopReplay();
			GSDumpReplayer::SetMachine({});
			exports.close();
			const std::string text = err.finish();
			EXPECT_EQ(text.find("Mesa: "), std::string::npos) << "Mesa reported a GL error:\n" << text;
			EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";

			std::vector<RGBA8Image> frames(SampleDump::FrameCount);
			for (std::uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
				EXPECT_TRUE(frames[frame].ReadFile(machine.FramePath(frame).c_str())) << machine.FramePath(frame);
			return frames;
		}
	};
} // namespace

// The runner's path (the exports, the frame queue, the library's worker) and the direct path into
// the GS front draw the same frames with the software renderer: the sprite included.
TEST_F(LibraryDevices, TheRunnersPathAndTheDirectPathDrawTheSameFrames)
{
	const std::vector<RGBA8Image> runner = Replay(KVEXGS_RENDERER_SOFTWARE, [](std::uint32_t) {});
	const std::vector<RGBA8Image> direct =
		ReplayInProcess(kSamples + "/sample.gs.zst", GSRendererType::SW, SampleDump::FrameCount, dir.file("direct"), kLibrary);
	EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";
	ASSERT_EQ(runner.size(), SampleDump::FrameCount);
	ASSERT_EQ(direct.size(), SampleDump::FrameCount);
	for (std::uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
	{
		EXPECT_EQ(MaxChannelDifference(direct[frame], runner[frame]), 0)
			<< "frame " << frame << ": " << DescribeDifference(direct[frame], runner[frame]);
		size_t compared = 0;
		EXPECT_EQ(StretchedDifferences(direct[frame], SampleDump::ExpectedPicture(frame), &compared), 0u) << "frame " << frame;
	}
}

TEST_F(LibraryDevices, SwitchesResizesAndReopensKeepTheSoftwareRenderersFrames)
{
	const std::vector<RGBA8Image> reference = Replay(KVEXGS_RENDERER_SOFTWARE, [](std::uint32_t) {});
	ASSERT_EQ(reference.size(), SampleDump::FrameCount);

	// Frame 3 is one colour all over. Frames 4 and 5 are drawn by the software renderer, 6 on the
	// GPU again from the GS memory the software renderer drew the sprite into; frame 7 at twice
	// the resolution. A switch carries GS memory across, but not what only the GPU drew: its
	// targets are read back only with "UserHacks_ReadTCOnClose", off by default. So the switch
	// comes before frame 4 draws the sprite (the frames before it draw nothing).
	constexpr std::uint32_t kSolidFrame = 3;
	constexpr std::uint32_t kSoftwareFrame = 4;
	constexpr std::uint32_t kBackOnTheGpuFrame = 6;
	constexpr std::uint32_t kUpscaledFrame = 7;
	const auto switches = [this](std::uint32_t frame) {
		switch (frame)
		{
			case kSoftwareFrame:
			{
				// The presented frame reached the window; then the window grows.
				const uint32_t colour = Rgb(SampleDump::BackgroundColour(kSolidFrame));
				EXPECT_EQ(parent.waitForPixel(kFirstWidth / 2, kFirstHeight / 2, colour), colour) << "presented in the window";
				parent.resize(kGrownWidth, kGrownHeight);
				exports.setSoftwareRendering(1);
				break;
			}
			case kBackOnTheGpuFrame:
				exports.setSoftwareRendering(0);
				break;
			case kUpscaledFrame:
				exports.setUpscale(2.0f);
				break;
			default:
				break;
		}
	};

	struct Case
	{
		const char* what;
		std::uint32_t renderer;
	};
	const Case cases[] = {{"Vulkan", KVEXGS_RENDERER_VULKAN}, {"OpenGL", KVEXGS_RENDERER_OPENGL}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		parent.resize(kFirstWidth, kFirstHeight);
		const std::vector<RGBA8Image> frames = Replay(c.renderer, switches);
		ASSERT_EQ(frames.size(), SampleDump::FrameCount);
		for (std::uint32_t frame = 0; frame < kUpscaledFrame; frame++)
		{
			EXPECT_EQ(MaxChannelDifference(frames[frame], reference[frame]), 0)
				<< "frame " << frame << ": " << DescribeDifference(frames[frame], reference[frame]);
		}
		const auto [width, height] = ScreenshotSize(2.0f);
		EXPECT_EQ(frames[kUpscaledFrame].GetWidth(), width);
		EXPECT_EQ(frames[kUpscaledFrame].GetHeight(), height);
		size_t compared = 0;
		EXPECT_EQ(StretchedDifferences(frames[kUpscaledFrame], reference[kUpscaledFrame], &compared), 0u);
		EXPECT_GT(compared, static_cast<size_t>(width) * height * 9 / 10) << "most of the picture is compared";
	}
}
