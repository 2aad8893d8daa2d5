// The renderer base's snapshots: request rules, file titles, the frame rendered into a buffer,
// screenshots written on their own threads, and metrics logging.

#include "GSRendererTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "ThreadProbe.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace kvex::test;

namespace
{
	// 2024-01-02 03:04:05 UTC, and the one second later.
	constexpr std::time_t kSnapshotTime = 1704164645;
	// A test moves this forward by hand, so two names fall in the same second or in different ones
	// as the test decides, however long it runs.
	std::time_t s_wallClock = kSnapshotTime;
	std::time_t FakeTime()
	{
		return s_wallClock;
	}

	// Formats in local time, so the expected names hold in whatever time zone the tests run.
	std::string Stamp(std::time_t t)
	{
		std::tm local = {};
		localtime_r(&t, &local);
		// Fourteen digits and the terminator fit in 16.
		char text[16];
		std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
		return text;
	}

	struct Message
	{
		std::string key;
		std::string text;
	};

	class RendererSnapshot : public RendererTest
	{
	protected:
		TempDir dir;
		std::string savedSnapshots;

		void SetUp() override
		{
			RendererTest::SetUp();
			device.ResizeWindow(640, 448, 1.0f);
			// The snapshot folder is a process-wide setting. The old value is kept here for
			// TearDown, or later tests would write into a folder that has been deleted.
			savedSnapshots = DataFolders::Snapshots;
			DataFolders::Snapshots = dir.path();
			s_wallClock = kSnapshotTime;
			GSRenderer::SetTimeSourceForTest(&FakeTime);
			VMManager::SetGameInfoForTest({});
		}

		void TearDown() override
		{
			// The writer threads use the temporary folder and post messages, so they must have
			// ended before the folder setting, the clock and the base fixture are taken away.
			GSRenderer::JoinScreenshotThreads();
			GSRenderer::SetTimeSourceForTest(nullptr);
			VMManager::SetGameInfoForTest({});
			DataFolders::Snapshots = savedSnapshots;
			RendererTest::TearDown();
		}

		// Circuit 1 shows a 640 x 224 frame of one colour, composed and presented.
		void ComposeFrame(uint32_t colour = PackRGBA(200, 100, 50, 255))
		{
			// Writes the whole register, so nothing of an earlier PMODE remains besides the enable
			// bit of circuit 1.
			regs->PMODE.value.U64 = 1;
			GSTexture* frame = Texture(640, 224, colour);
			renderer->SetDisplayTexture(0, frame);
			Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
			renderer->OnVSync(0, true, false);
		}

		void VSync() { renderer->OnVSync(0, true, false); }

		// Takes the messages out of the queue. A message is seen by one call, so a later check
		// cannot be satisfied by an older message, and a test that needs a message twice must keep
		// the returned list.
		static std::vector<Message> Messages()
		{
			std::vector<Message> out;
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
				out.push_back({m.key, m.text});
			return out;
		}

		// The key must match in full, the text just at its end. The iterator points into the list
		// passed in, which must outlive it and must not grow meanwhile.
		static std::vector<Message>::const_iterator FindMessage(const std::vector<Message>& messages, const std::string& key,
			const std::string& text)
		{
			return std::find_if(messages.begin(), messages.end(),
				[&](const Message& m) { return m.key == key && m.text.ends_with(text); });
		}

		// Gives back a plain bool, so unlike FindMessage it may be called on a temporary list.
		static bool HasMessage(const std::vector<Message>& messages, const std::string& key, const std::string& text)
		{
			return FindMessage(messages, key, text) != messages.end();
		}
	};
} // namespace

// The number at the end counts the names made within one second, whatever the title or serial, so
// the second and third names get (2) and (3) although their text differs from the first. A new
// second starts again without a number. Characters such as ':' and '?' become '_', and together
// with the separator the title's final '?' gives two underscores in a row.
TEST_F(RendererSnapshot, TimestampTextNamesTitleSerialAndTime)
{
	const std::string stamp = Stamp(kSnapshotTime);
	EXPECT_EQ(GSRenderer::TimestampText(), "_" + stamp);
	VMManager::SetGameInfoForTest({"SLUS-21964", "", "", 0});
	EXPECT_EQ(GSRenderer::TimestampText(), "_SLUS-21964_" + stamp + "_(2)");
	VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle: Part 2?", "", 0});
	EXPECT_EQ(GSRenderer::TimestampText(), "Ostravelle_ Part 2__SLUS-21964_" + stamp + "_(3)");
	s_wallClock++;
	EXPECT_EQ(GSRenderer::TimestampText(), "Ostravelle_ Part 2__SLUS-21964_" + Stamp(kSnapshotTime + 1));
	EXPECT_EQ(GSRenderer::TimestampText(), "Ostravelle_ Part 2__SLUS-21964_" + Stamp(kSnapshotTime + 1) + "_(2)");

	// The English title when there is one; a long title is cut at 219 bytes, whole code points.
	VMManager::SetGameInfoForTest({.serial = "", .title = "Titre", .english_title_search = "Titre", .crc = 0, .english_title_replacement = "Title"});
	s_wallClock++;
	EXPECT_EQ(GSRenderer::TimestampText(), "Title_" + Stamp(kSnapshotTime + 2));
	// The two-byte character would end at byte 218 + 2 = 220, past the limit of 219, so it is left
	// out whole. With 217 letters before it, further down, it ends exactly at 219 and stays, and
	// the 'b' is what goes.
	const std::string longTitle = std::string(218, 'a') + "\xc3\xa9" + "b";
	VMManager::SetGameInfoForTest({"", longTitle, "", 0});
	s_wallClock++;
	EXPECT_EQ(GSRenderer::TimestampText(), std::string(218, 'a') + "_" + Stamp(kSnapshotTime + 3));
	VMManager::SetGameInfoForTest({"", std::string(217, 'a') + "\xc3\xa9" + "b", "", 0});
	s_wallClock++;
	EXPECT_EQ(GSRenderer::TimestampText(), std::string(217, 'a') + "\xc3\xa9" + "_" + Stamp(kSnapshotTime + 4));
}

// A path ending in .png, in either case, keeps its name and gets the extension of the chosen
// format. Other paths, including an empty one and a bare ".png", are replaced by a timestamp name
// in the snapshot folder.
TEST_F(RendererSnapshot, RequestRules)
{
	ComposeFrame();
	const std::string stamp = Stamp(kSnapshotTime);
	struct Case
	{
		std::string path;
		uint8_t format;
		std::string written;
	};
	// The order of the cases matters: all run in the same second, so the timestamp names count up
	// from no number to (3). The first two have names of their own and do not use up a number.
	const Case cases[] = {
		{dir.file("shot.PNG"), 1, dir.file("shot.jpg")},
		{dir.file("a.png"), 2, dir.file("a.webp")},
		{dir.file("b.bmp"), 0, dir.file("_" + stamp + ".png")},
		{"", 0, dir.file("_" + stamp + "_(2).png")},
		{".png", 0, dir.file("_" + stamp + "_(3).png")},
	};
	for (const Case& c : cases)
	{
		options.ScreenshotFormat = c.format;
		ApplyOptions();
		renderer->ScheduleSnapshot(c.path, 0);
		// A second request while one is pending changes nothing.
		renderer->ScheduleSnapshot(dir.file("other.png"), 3);
		EXPECT_TRUE(renderer->SnapshotPending());
		VSync();
		EXPECT_FALSE(renderer->SnapshotPending());
		EXPECT_FALSE(renderer->DumpInProgress());
		// The file is written on another thread, so it can be looked for just after the join.
		GSRenderer::JoinScreenshotThreads();
		EXPECT_TRUE(FileSystem::IsFile(c.written)) << c.path << " -> " << c.written;
	}
	EXPECT_FALSE(FileSystem::IsFile(dir.file("other.png")));

	renderer->ScheduleSnapshot(dir.file("cleared.png"), 0);
	renderer->ClearQueuedSnapshot();
	VSync();
	GSRenderer::JoinScreenshotThreads();
	EXPECT_FALSE(FileSystem::IsFile(dir.file("cleared.png")));
}

// The first call checks the failure: the outputs start with values other than zero and empty, so
// it shows that they are reset and not left as they were.
TEST_F(RendererSnapshot, RenderSnapshotToBufferSizes)
{
	uint32_t width = 1, height = 1;
	std::vector<uint32_t> pixels(3);
	EXPECT_FALSE(renderer->RenderSnapshotToBuffer(0, 0, false, true, width, height, pixels)) << "no frame yet";
	EXPECT_EQ(width, 0u);
	EXPECT_EQ(height, 0u);
	EXPECT_TRUE(pixels.empty());

	const uint32_t colour = PackRGBA(200, 100, 50, 255);
	ComposeFrame(colour);
	struct Case
	{
		// Zero for both asks for the frame's own width. Without the aspect that is 640x224, with
		// 4:3 it is 640x480, and with 16:9 it is 640x360.
		uint32_t width, height;
		// With exact, the buffer shrinks to the fitted picture. Otherwise it keeps the asked size
		// and the rest is border.
		bool aspect, exact;
		uint8_t aspectRatio;
		uint32_t bufferWidth, bufferHeight;
		uint32_t imageWidth, imageHeight;
	};
	const Case cases[] = {
		{0, 0, false, true, 1, 640, 224, 640, 224},
		{0, 0, true, true, 1, 640, 480, 640, 480},
		{0, 0, true, true, 2, 640, 480, 640, 480},
		{0, 0, true, true, 3, 640, 360, 640, 360},
		{640, 480, true, false, 1, 640, 480, 640, 480},
		// Fitted into 800 x 480 at 4:3, centred in a buffer of the asked size.
		{800, 480, true, false, 1, 800, 480, 640, 480},
		{800, 480, true, true, 1, 640, 480, 640, 480},
		{320, 100, true, false, 1, 320, 100, 133, 100},
	};
	for (const Case& c : cases)
	{
		options.AspectRatio = c.aspectRatio;
		ApplyOptions();
		ASSERT_TRUE(renderer->RenderSnapshotToBuffer(c.width, c.height, c.aspect, c.exact, width, height, pixels));
		EXPECT_EQ(width, c.bufferWidth) << c.width << "x" << c.height;
		EXPECT_EQ(height, c.bufferHeight) << c.width << "x" << c.height;
		ASSERT_EQ(pixels.size(), size_t{width} * height);
		// The border is split evenly with whole-number division. In the 320x100 case the picture
		// is 100 x 4 / 3 = 133 wide, so it starts at (320 - 133) / 2 = 93.
		const uint32_t left = (width - c.imageWidth) / 2;
		const uint32_t top = (height - c.imageHeight) / 2;
		for (uint32_t y = 0; y < height; y++)
		{
			for (uint32_t x = 0; x < width; x++)
			{
				const bool inside = x >= left && x < left + c.imageWidth && y >= top && y < top + c.imageHeight;
				const uint32_t p = pixels[size_t{y} * width + x];
				// Border pixels must be zero in all four channels. Inside the picture the pixel's
				// own alpha is put into the expected value, so just the colour is compared.
				ASSERT_EQ(p, inside ? (p & 0xFF000000u) | (colour & 0xFFFFFF) : 0u) << x << "," << y;
			}
		}
	}
}

TEST_F(RendererSnapshot, TheScreenshotFileHoldsTheRenderedFrame)
{
	ComposeFrame(PackRGBA(10, 20, 30, 255));
	struct Case
	{
		uint8_t size;
		uint32_t width, height;
	};
	// 0: the window's 640 x 448 at 4:3; 1: the internal resolution at 4:3; 2: as it is.
	const Case cases[] = {{0, 597, 448}, {1, 640, 480}, {2, 640, 224}};
	for (const Case& c : cases)
	{
		options.ScreenshotSize = c.size;
		ApplyOptions();
		const std::string path = dir.file("size" + std::to_string(c.size) + ".png");
		renderer->ScheduleSnapshot(path, 0);
		VSync();
		// The writer may post its message before this thread looks: the messages are gathered
		// from the frame on, and the writer's comes after the frame's.
		std::vector<Message> messages = Messages();
		GSRenderer::JoinScreenshotThreads();
		for (Message& later : Messages())
			messages.push_back(std::move(later));
		const std::string key = "GSScreenshot_" + path;
		const std::string name = "size" + std::to_string(c.size) + ".png";
		// Searched after the last push_back, because growing the vector would invalidate the
		// iterators. Both point into the same vector, so comparing them below compares the order
		// of the messages.
		const auto saving = FindMessage(messages, key, "Saving screenshot to '" + name + "'.");
		const auto saved = FindMessage(messages, key, "Saved screenshot to '" + name + "'.");
		ASSERT_NE(saving, messages.end());
		ASSERT_NE(saved, messages.end());
		EXPECT_LT(saving, saved);

		RGBA8Image image;
		ASSERT_TRUE(image.ReadFile(path.c_str()));
		EXPECT_EQ(image.GetWidth(), c.width);
		EXPECT_EQ(image.GetHeight(), c.height);
		uint32_t width = 0, height = 0;
		std::vector<uint32_t> pixels;
		const GSWindowInfo& window = device.Window();
		// The same frame is rendered again directly, with the arguments that match the size
		// option. PNG loses nothing, so the file must hold the same pixels.
		ASSERT_TRUE(renderer->RenderSnapshotToBuffer(c.size == 0 ? window.surfaceWidth : 0, c.size == 0 ? window.surfaceHeight : 0,
			c.size != 2, true, width, height, pixels));
		EXPECT_EQ(image.GetPixels(), pixels);
	}
}

TEST_F(RendererSnapshot, TheReadbackIsQueuedBeforeThePresentAndALostPresentGivesItsTexturesBack)
{
	ComposeFrame(PackRGBA(10, 20, 30, 255));
	const std::string path = dir.file("ordered.png");
	renderer->ScheduleSnapshot(path, 0);
	// Cleared after the request and before the vsync, so the list holds the calls of that one
	// vsync.
	device.ClearCalls();
	VSync();
	// One wait for the presented frame then covers the snapshot's copy as well.
	const std::vector<std::string> names = CallNames();
	const auto queued = std::find(names.begin(), names.end(), "QueueReadback");
	const auto presented = std::find(names.begin(), names.end(), "BeginPresent");
	ASSERT_NE(queued, names.end());
	ASSERT_NE(presented, names.end());
	EXPECT_LT(queued, presented);
	GSRenderer::JoinScreenshotThreads();
	RGBA8Image image;
	ASSERT_TRUE(image.ReadFile(path.c_str()));
	EXPECT_EQ(image.GetPixels().at(0), PackRGBA(10, 20, 30, 255));

	// The device is lost in the present: the queued copy's textures go back before the device is
	// replaced (the fixture's teardown finds none left out), and the screenshot fails visibly.
	GSSetReopenForTest([](bool, bool, GSRendererType) { return true; });
	device.QueuePresentResults({GSDevice::PresentResult::DeviceLost});
	renderer->ScheduleSnapshot(dir.file("lost.png"), 0);
	VSync();
	GSSetReopenForTest(nullptr);
	EXPECT_FALSE(renderer->SnapshotPending());
	EXPECT_TRUE(HasMessage(Messages(), "GSScreenshot", "Failed to render/download screenshot."));
	GSRenderer::JoinScreenshotThreads();
	EXPECT_FALSE(FileSystem::IsFile(dir.file("lost.png")));
}

namespace
{
	// Held open at the end of a screenshot thread's life, after its job has returned: the thread's
	// own exit runs this object's destructor, which waits to be let go.
	struct ThreadExitGate
	{
		// Points to a promise on the test's stack and can be set once. It must be filled in before
		// the hook that arms the gate is installed.
		static inline std::promise<void>* reached = nullptr;
		static inline std::shared_future<void> release;
		// Set after the wait, as the last thing the exiting thread does here. A join that really
		// waits can therefore not return while this is false.
		static inline std::atomic<bool> left{false};

		// Without arming, the destructor returns at once and touches neither the promise nor the
		// future.
		bool armed = false;
		~ThreadExitGate()
		{
			if (!armed)
				return;
			reached->set_value();
			release.wait();
			left = true;
		}
	};
} // namespace

TEST_F(RendererSnapshot, JoiningWaitsForAThreadThatIsStillLeaving)
{
	ComposeFrame();
	std::promise<void> reached;
	std::promise<void> release;
	ThreadExitGate::reached = &reached;
	ThreadExitGate::release = release.get_future().share();
	ThreadExitGate::left = false;
	GSRenderer::SetScreenshotWrittenHookForTest([] {
		// Being thread_local, the gate is created on the screenshot thread that runs the hook, and
		// is destroyed when that thread exits.
		thread_local ThreadExitGate gate;
		gate.armed = true;
	});

	renderer->ScheduleSnapshot(dir.file("leaving.png"), 0);
	VSync();
	// From here on the hook has run and the thread is in its exit, so the hook can be removed.
	// Left in place, it would arm a gate for the later screenshots too, and setting the same
	// promise a second time throws.
	reached.get_future().wait();
	GSRenderer::SetScreenshotWrittenHookForTest(nullptr);

	// The screenshot thread is past its job and held in its exit. A join must wait for it: the
	// joiner is let go only once it sleeps in the join or has returned without waiting.
	std::atomic<pid_t> joinerTid{0};
	std::atomic<bool> joined{false};
	std::atomic<bool> leftBeforeJoinReturned{false};
	std::thread joiner([&] {
		joinerTid = ThreadProbe::CurrentThreadId();
		GSRenderer::JoinScreenshotThreads();
		// Read directly after the join returns and before joined is set, so it records whether the
		// thread had left at that moment.
		leftBeforeJoinReturned = ThreadExitGate::left.load();
		joined = true;
	});
	// Zero stands for a joiner that has not started, as its state cannot be asked for before its
	// id is known.
	while (joinerTid == 0)
		std::this_thread::yield();
	// 'S' is the sleeping state of a Linux thread. The check of joined ends the loop when the join
	// returns at once, so a join that does not wait fails the test instead of hanging it.
	while (!joined && ThreadProbe::State(joinerTid) != 'S')
		std::this_thread::yield();
	release.set_value();
	joiner.join();
	EXPECT_TRUE(leftBeforeJoinReturned) << "the join returned while a screenshot thread still ran";
	EXPECT_TRUE(FileSystem::IsFile(dir.file("leaving.png")));

	// Finished threads are joined by the next screenshot too, and the last one by the close.
	for (const char* name : {"next1.png", "next2.png"})
	{
		renderer->ScheduleSnapshot(dir.file(name), 0);
		VSync();
	}
	GSRenderer::JoinScreenshotThreads();
	EXPECT_TRUE(FileSystem::IsFile(dir.file("next1.png")));
	EXPECT_TRUE(FileSystem::IsFile(dir.file("next2.png")));
}

// A failure before the pixels are read back is reported under the plain key "GSScreenshot". One
// while writing the file uses the key with the path, like the messages of a successful screenshot.
TEST_F(RendererSnapshot, FailuresAreShownAndDropTheRequest)
{
	ComposeFrame();
	device.FailMakeDownloadTexture(1);
	renderer->ScheduleSnapshot(dir.file("lost.png"), 0);
	VSync();
	EXPECT_FALSE(renderer->SnapshotPending());
	EXPECT_TRUE(HasMessage(Messages(), "GSScreenshot", "Failed to render/download screenshot."));

	// This one fails later than the first: the download texture exists, but it cannot be mapped.
	device.FailDownloadMap(1);
	renderer->ScheduleSnapshot(dir.file("lost.png"), 0);
	VSync();
	// The earlier message was already taken out of the queue, so this must be a new one.
	EXPECT_TRUE(HasMessage(Messages(), "GSScreenshot", "Failed to render/download screenshot."));
	GSRenderer::JoinScreenshotThreads();
	EXPECT_FALSE(FileSystem::IsFile(dir.file("lost.png")));

	// A file that cannot be written.
	const std::string unwritable = dir.file("missing/folder/shot.png");
	renderer->ScheduleSnapshot(unwritable, 0);
	VSync();
	GSRenderer::JoinScreenshotThreads();
	EXPECT_TRUE(HasMessage(Messages(), "GSScreenshot_" + unwritable, "Failed to save screenshot to 'shot.png'."));
}

// Two screenshots are taken with the same unknown value: both must be saved, yet the log may
// mention the option a single time.
TEST_F(RendererSnapshot, AnUnknownFormatSavesPngAndSaysSoOnce)
{
	ComposeFrame();
	options.ScreenshotFormat = 7;
	ApplyOptions();
	LogCapture log;
	for (const char* name : {"one.png", "two.png"})
	{
		renderer->ScheduleSnapshot(dir.file(name), 0);
		VSync();
	}
	// Both writers must have finished before the files are looked for and the log lines are
	// counted.
	GSRenderer::JoinScreenshotThreads();
	EXPECT_TRUE(FileSystem::IsFile(dir.file("one.png")));
	EXPECT_TRUE(FileSystem::IsFile(dir.file("two.png")));
	const std::vector<std::string> lines = log.lines();
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("ScreenshotFormat") != std::string::npos; }), 1);
}

TEST_F(RendererSnapshot, MetricsLoggingMessages)
{
	struct Case
	{
		// Both 0 and the largest value mean no limit, and the message then leaves out the seconds.
		uint32_t seconds;
		const char* text;
	};
	const Case cases[] = {{0, "Started saving performance metrics"}, {0xFFFFFFFFu, "Started saving performance metrics"},
		{10, "Started saving performance metrics (10 seconds)"}, {1, "Started saving performance metrics (1 seconds)"}};
	for (const Case& c : cases)
	{
		renderer->StartMetricsLogging(c.seconds);
		EXPECT_TRUE(renderer->IsLoggingMetrics());
		const std::vector<Message> started = Messages();
		ASSERT_EQ(started.size(), 1u);
		EXPECT_EQ(started[0].key, "GSMetrics");
		EXPECT_EQ(started[0].text, c.text);
		renderer->StopMetricsLogging();
		EXPECT_FALSE(renderer->IsLoggingMetrics());
		const std::vector<Message> stopped = Messages();
		ASSERT_EQ(stopped.size(), 1u);
		EXPECT_EQ(stopped[0].text, "Logging saved performance metrics");
	}

	// A time limit ends the logging at a vsync once it has run out; none keeps it going. (An
	// enabled circuit without a texture keeps the vsyncs cheap: nothing is composed.)
	Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
	device.ResizeWindow(16, 16, 1.0f);
	renderer->StartMetricsLogging(0);
	Messages();
	// 90 steps of a sixtieth of a second are 1.5 seconds, longer than the limit of 1 second used
	// next, so a limit wrongly applied here would show.
	for (int i = 0; i < 90; i++)
	{
		// The extra nanosecond makes up for the division cutting off: 60 steps of 16,666,666 ns
		// would end 40 ns short of a second, and with it they reach 1,000,000,020 ns.
		s_metricsNow += 1'000'000'000 / 60 + 1;
		VSync();
	}
	EXPECT_TRUE(renderer->IsLoggingMetrics());
	// Starts again while logging is still on, this time with a limit.
	renderer->StartMetricsLogging(1);
	// Drops what the restart itself posted, so the message checked at the end comes from the limit
	// running out.
	Messages();
	int vsyncs = 0;
	// The cap of 600 vsyncs keeps the test from running forever if the limit has no effect.
	while (renderer->IsLoggingMetrics() && vsyncs < 600)
	{
		s_metricsNow += 1'000'000'000 / 60 + 1;
		VSync();
		vsyncs++;
	}
	EXPECT_FALSE(renderer->IsLoggingMetrics());
	// About 60 vsyncs make up the second. The lower bound leaves some room but catches logging
	// that ends far too early.
	EXPECT_GE(vsyncs, 55);
	EXPECT_TRUE(HasMessage(Messages(), "GSMetrics", "Logging saved performance metrics"));
}
