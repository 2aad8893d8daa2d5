// The sample dump replayed through the exports into the real GS front, with the worker held back
// until the frame queue overflows: the frames it drops lose their presentation, never their GS
// work, so the last frame draws what an unhindered replay draws.

#include "ExportsMachine.h"
#include "LibraryExports.h"
#include "SampleDump.h"
#include "StartingState.h"

#include "FdCapture.h"
#include "FreshProcess.h"
#include "ImGuiTestSupport.h"
#include "ImageFixtures.h"
#include "LibrarySession.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "gslib/FrameQueue.h"
#include "gslib/GsWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

using namespace kvex::test;

namespace
{
	const std::string kSamples = KVEX_SAMPLES_DIR;

	// The real GS front, with a gate the worker waits at inside a vertical sync while it is held.
	class GatedFront
	{
	public:
		GatedFront()
		{
			s_active = this;
			GsWorker::SetFrontForTest(&Table);
		}
		~GatedFront()
		{
			Release();
			GsWorker::SetFrontForTest(nullptr);
			s_active = nullptr;
		}

		void Hold()
		{
			std::lock_guard lock(m_mutex);
			m_hold = true;
		}
		void Release()
		{
			{
				std::lock_guard lock(m_mutex);
				m_hold = false;
			}
			m_changed.notify_all();
		}
		bool WaitUntilHeld()
		{
			std::unique_lock lock(m_mutex);
			return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_holding; });
		}

	private:
		static void VerticalSync(std::uint32_t field, bool registersWritten)
		{
			{
				std::unique_lock lock(s_active->m_mutex);
				s_active->m_holding = s_active->m_hold;
				s_active->m_changed.notify_all();
				s_active->m_changed.wait(lock, [] { return !s_active->m_hold; });
				s_active->m_holding = false;
			}
			GSVerticalSync(field, registersWritten);
		}

		static inline GatedFront* s_active = nullptr;
		static constexpr GsFrontTable Table = {
			&GSOpenFrontEnd,
			&GSCloseFrontEnd,
			&GSTransferPath1Block,
			&GSTransferPath2Data,
			&GSTransferPath3Data,
			&GSRequestSnapshot,
			&GSUpdateConfig,
			&GSSetSoftwareRendering,
			&GSUsingNonSoftwareRenderer,
			&GSOnWindowResized,
			&GatedFront::VerticalSync,
		};

		std::mutex m_mutex;
		std::condition_variable m_changed;
		bool m_hold = false;
		bool m_holding = false;
	};

	// The exports of the library linked into this program, as a runner sees them.
	void LinkExports(LibraryExports& exports)
	{
		exports.open = &kvexgs_open;
		exports.close = &kvexgs_close;
		exports.gif = &kvexgs_gif;
		exports.regs = &kvexgs_regs;
		exports.vsync = &kvexgs_vsync;
		exports.setUpscale = &kvexgs_set_upscale;
		exports.setSoftwareRendering = &kvexgs_set_software_rendering;
		exports.setMoviePlaying = &kvexgs_set_movie_playing;
		exports.setOsd = &kvexgs_set_osd;
		exports.snapshot = &kvexgs_snapshot;
		exports.setOverlay = &kvexgs_set_overlay;
	}

	class LibraryReplay : public LibrarySessionTest
	{
	protected:
		GatedFront gate;
		LibraryExports exports;
		std::string resources = StagedResources::Folder();
		int runs = 0;

		LibraryReplay() { LinkExports(exports); }
		~LibraryReplay() override { kvexgs_close(); }

		// Replays the sample once with afterFrame(n) called after frame n went in, and answers the
		// last frame's snapshot.
		RGBA8Image ReplayLastFrame(const std::function<void(std::uint32_t)>& afterFrame)
		{
			const std::string out = data.file("run" + std::to_string(runs++));
			const std::string dataFolder = out + "/gs-data";
			EXPECT_TRUE(FileSystem::MakeDirectoryTree(dataFolder, true));
			KvexGsParams params = Block();
			params.data_folder = dataFolder.c_str();
			params.resources_folder = resources.c_str();
			Error error;
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(kSamples + "/sample.gs.zst", &error);
			EXPECT_TRUE(dump && dump->ParseAll(&error)) << error.GetDescription();
			// The starting state is read in a GS of its own, which cannot exist beside the open
			// library's in this program: one core serves both.
			StartingState::Packets startingState;
			std::string problem;
			EXPECT_TRUE(dump && StartingState::Prepare(dump->GetState(), startingState, &problem)) << problem;
			FdCapture err(2);
			if (!dump || !exports.open(&params))
			{
				ADD_FAILURE() << "the library did not open: " << err.finish();
				return {};
			}

			constexpr std::uint32_t last = SampleDump::FrameCount - 1;
			ExportsMachine machine(exports, out, last, last);
			machine.SetStartingState(std::move(startingState));
			GSDumpReplayer::Machine table = machine.Table();
			table.verticalSync = [sync = table.verticalSync, &afterFrame](std::uint8_t field, bool written) {
				sync(field, written);
				afterFrame(GSDumpReplayer::ReplayedFrames() - 1);
			};
			GSDumpReplayer::SetMachine(table);
			EXPECT_TRUE(GSDumpReplayer::Load(std::move(dump), "sample.gs.zst", &error)) << error.GetDescription();
			GSDumpReplayer::SetRepeatCount(1);
			GSDumpReplayer::Reset();
			GSDumpReplayer::Execute();
			GSDumpReplayer::StopReplay();
			GSDumpReplayer::SetMachine({});
			exports.close();
			err.finish();

			RGBA8Image frame;
			EXPECT_TRUE(frame.ReadFile(machine.FramePath(last).c_str())) << machine.FramePath(last);
			return frame;
		}
	};
} // namespace

TEST_F(LibraryReplay, AWorkerHeldBackUntilFramesDropDrawsTheUnhinderedLastFrame)
{
#if defined(__SANITIZE_THREAD__)
	// Not under the thread sanitizer: here the replayer and the library share one copy of the core
	// (a runner and the library each have their own), so the library's GS thread reads replayer
	// state this thread writes, a race of this program's making; and the device it presents on is
	// the machine's Vulkan driver, which is not built for the sanitizer.
	GTEST_SKIP() << "the replayer and the library share one core in this program";
#endif
	KVEX_SESSION_TEST({});
	const RGBA8Image unhindered = ReplayLastFrame([](std::uint32_t) {});
	ASSERT_GT(unhindered.GetWidth(), 0u);

	// The worker stops inside frame 0's vertical sync, frames 1-3 fill the queue, and frame 4
	// (the bars and the sprite), 5 and 6 find it full and are dropped. Frame 7 asks for its
	// snapshot, so it waits for room once the worker goes on.
	FrameQueue& queue = LibraryFrameQueue();
	queue.SetDropDeadlineForTest(std::chrono::milliseconds(1));
	const std::uint64_t droppedBefore = queue.DroppedFrames();
	gate.Hold();
	const RGBA8Image held = ReplayLastFrame([&](std::uint32_t frame) {
		if (frame == 0)
		{
			ASSERT_TRUE(gate.WaitUntilHeld());
		}
		if (frame == SampleDump::FrameCount - 2)
			gate.Release();
	});
	EXPECT_EQ(queue.DroppedFrames() - droppedBefore, 3u) << "frames 4, 5 and 6 were dropped";
	EXPECT_EQ(MaxChannelDifference(held, unhindered), 0) << DescribeDifference(held, unhindered);
}
