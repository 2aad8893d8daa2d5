// The per-frame exports: the records they append, what the worker makes of them, the registers,
// the frame queue with its free list and drops, and the switches.

#include "LibraryFixture.h"

#include "gslib/FrameCommands.h"
#include "gslib/FrameQueue.h"
#include "gslib/LibraryFront.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <numeric>
#include <vector>

using namespace kvex::test;
using Call = GsFrontCall::Kind;

namespace
{
	std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed)
	{
		std::vector<std::uint8_t> data(bytes);
		for (std::size_t i = 0; i < bytes; i++)
			data[i] = static_cast<std::uint8_t>(seed + i * 7);
		return data;
	}

	struct Record
	{
		std::uint32_t kind;
		std::uint32_t bytes;
		std::vector<std::uint8_t> payload; // padded
	};

	std::vector<Record> PendingRecords()
	{
		const std::vector<std::uint8_t> bytes = LibraryFront::PendingCommandsForTest();
		std::vector<Record> records;
		const std::size_t walked = WalkFrameCommands(bytes.data(), bytes.size(), [&](const FrameCommandView& view) {
			records.push_back({view.kind, view.bytes, std::vector<std::uint8_t>(view.payload, view.payload + PaddedCommandBytes(view.bytes))});
		});
		EXPECT_EQ(walked, bytes.size());
		return records;
	}

	template <typename T>
	T ValueOf(const Record& record)
	{
		T value;
		std::memcpy(&value, record.payload.data(), sizeof(value));
		return value;
	}
} // namespace

TEST_F(LibraryTest, EachCallAppendsItsRecord)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	EXPECT_GE(LibraryFront::PendingCapacityForTest(), 4u * 1024 * 1024);

	const std::vector<std::uint8_t> data = Pattern(64, 1);
	kvexgs_gif(2, data.data(), 40);
	// Refused: too short, no path, no data.
	kvexgs_gif(2, data.data(), 15);
	kvexgs_gif(0, data.data(), 64);
	kvexgs_gif(4, data.data(), 64);
	kvexgs_gif(1, nullptr, 64);
	kvexgs_snapshot(nullptr);
	kvexgs_snapshot("a.png");
	kvexgs_snapshot("0123456789ab.png");
	kvexgs_set_upscale(0.5f);
	kvexgs_set_software_rendering(7);
	kvexgs_set_movie_playing(0);
	kvexgs_set_osd(-1);

	const std::vector<Record> records = PendingRecords();
	ASSERT_EQ(records.size(), 7u);
	EXPECT_EQ(records[0].kind, 2u);
	EXPECT_EQ(records[0].bytes, 32u) << "40 bytes lose their last 8";
	EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 32), records[0].payload);

	EXPECT_EQ(records[1].kind, 4u);
	EXPECT_EQ(records[1].bytes, 6u);
	EXPECT_EQ(records[1].payload.size(), 16u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[1].payload.data()), 6), std::string("a.png\0", 6));
	EXPECT_EQ(records[2].bytes, 17u);
	EXPECT_EQ(records[2].payload.size(), 32u);

	EXPECT_EQ(records[3].kind, 5u);
	EXPECT_EQ(ValueOf<float>(records[3]), 0.5f) << "stored unchanged, without open's clamp";
	const std::uint32_t values[] = {1, 0, 1};
	for (std::size_t i = 0; i < 3; i++)
	{
		EXPECT_EQ(records[4 + i].kind, 6u + i);
		EXPECT_EQ(records[4 + i].bytes, 4u);
		EXPECT_EQ(ValueOf<std::uint32_t>(records[4 + i]), values[i]);
	}

	kvexgs_close();
	kvexgs_gif(2, data.data(), 32);
	kvexgs_set_osd(1);
	kvexgs_snapshot("b.png");
	EXPECT_EQ(PendingRecords().size(), 7u) << "a closed library appends nothing";
	// What was left of the last session is nothing the next GS should run.
	ASSERT_EQ(Open(Block()), 1);
	EXPECT_TRUE(LibraryFront::PendingCommandsForTest().empty());
}

TEST_F(LibraryTest, TheWorkerRunsTheFrameInOrder)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);

	const std::vector<std::uint8_t> small = Pattern(48, 3);
	const std::vector<std::uint8_t> large = Pattern(20000, 5);
	const std::vector<std::uint8_t> two = Pattern(64, 9);
	kvexgs_gif(1, small.data(), 48);
	kvexgs_gif(1, large.data(), 20000);
	kvexgs_gif(2, two.data(), 64);
	kvexgs_gif(3, two.data(), 32);
	kvexgs_snapshot("/tmp/frame.png");
	auto* regs = static_cast<std::uint8_t*>(kvexgs_regs());
	const std::vector<std::uint8_t> registers = Pattern(8192, 11);
	std::memcpy(regs, registers.data(), registers.size());

	FdCapture err(2);
	kvexgs_set_upscale(2.5f);
	kvexgs_set_osd(1);
	kvexgs_vsync(1);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	const std::string text = err.finish();

	std::vector<GsFrontCall> calls = gs.Calls();
	std::vector<Call> order;
	for (const GsFrontCall& call : calls)
		order.push_back(call.kind);
	EXPECT_EQ(order, (std::vector<Call>{Call::Open, Call::Path1, Call::Path3, Call::Path2, Call::Path3, Call::Snapshot,
						 Call::UpdateConfig, Call::UpdateConfig, Call::WindowResized, Call::VerticalSync}));
	ASSERT_EQ(calls.size(), order.size());

	// Path 1 up to 16 KB goes through the staging block, zero behind the data; more is path 3.
	ASSERT_EQ(calls[1].bytes.size(), 16384u);
	EXPECT_EQ(calls[1].value, 0u);
	EXPECT_TRUE(std::equal(small.begin(), small.end(), calls[1].bytes.begin()));
	EXPECT_TRUE(std::all_of(calls[1].bytes.begin() + 48, calls[1].bytes.end(), [](std::uint8_t b) { return b == 0; }));
	EXPECT_EQ(calls[2].value, 1250u);
	EXPECT_EQ(calls[2].bytes, large);
	EXPECT_EQ(calls[3].value, 4u);
	EXPECT_EQ(calls[4].value, 2u);
	EXPECT_EQ(calls[5].text, "/tmp/frame.png");
	EXPECT_EQ(calls[5].value, 0u) << "a screenshot, no dump frames";

	EXPECT_EQ(calls[6].options.upscale_multiplier, 2.5f);
	EXPECT_EQ(CurrentConfig.GS.upscale_multiplier, 2.5f);
	EXPECT_NE(text.find("[kvex-gs] internal resolution 2.5x\n"), std::string::npos) << text;
	EXPECT_TRUE(calls[7].options.OsdShowFPS && calls[7].options.OsdShowGPU && calls[7].options.OsdShowFrameTimes);
	EXPECT_EQ(calls[7].options.OsdMessagesPos, 1);
	EXPECT_TRUE(CurrentConfig.GS.OsdShowGSStats);

	EXPECT_EQ(calls[8].width, 960);
	EXPECT_EQ(calls[8].height, 720);
	EXPECT_EQ(calls[8].scale, 1.0);
	EXPECT_EQ(calls[9].value, 1u);
	EXPECT_TRUE(calls[9].flag) << "registers written";
	EXPECT_EQ(calls[9].bytes, registers) << "the GS reads the registers of the frame";

	// The next frame: an unchanged window is not announced again, the registers are the new ones.
	regs[0xE0] = 0x42;
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 2));
	EXPECT_EQ(gs.Count(Call::WindowResized), 1u);
	EXPECT_EQ(gs.Calls(Call::VerticalSync).back().bytes[0xE0], 0x42);
}

TEST_F(LibraryTest, BuffersComeBackThroughTheFreeListWithTheirCapacity)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const std::vector<std::uint8_t> big(6 * 1024 * 1024, 0x11);
	kvexgs_gif(3, big.data(), static_cast<std::uint32_t>(big.size()));
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	// Once the worker is inside the next frame's vsync it has given the grown buffer back: the
	// buffer is on the free list, or already taken again by that frame as the pending one.
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	std::vector<std::size_t> capacities = LibraryFrameQueue().FreeBufferCapacities();
	capacities.push_back(LibraryFront::PendingCapacityForTest());
	EXPECT_GE(*std::max_element(capacities.begin(), capacities.end()), big.size() + 16)
		<< "the buffer comes back with the capacity the large frame gave it";
	gs.ReleaseVerticalSyncs();

	for (int frame = 0; frame < 10; frame++)
		kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 12));
	EXPECT_LE(LibraryFrameQueue().FreeBuffers(), FrameQueue::MaxFreeBuffers);
	for (std::size_t capacity : LibraryFrameQueue().FreeBufferCapacities())
		EXPECT_GE(capacity, 1024u * 1024) << "recycled buffers keep their capacity";
}

// The worker is held inside a vertical sync: three more frames fill the queue, later ones wait
// for the (shortened) deadline and are dropped; only the first four drops are reported.
TEST_F(LibraryTest, AStalledWorkerCostsFramesNotMemory)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	LibraryFrameQueue().SetDropDeadlineForTest(std::chrono::milliseconds(20));
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	for (int frame = 0; frame < 3; frame++)
		kvexgs_vsync(0);
	EXPECT_EQ(LibraryFrameQueue().QueuedPackets(), 3u);

	FdCapture err(2);
	for (int frame = 0; frame < 6; frame++)
		kvexgs_vsync(0);
	const std::string text = err.finish();
	std::string expected;
	for (int i = 0; i < 4; i++)
		expected += "[kvex-gs] the GS thread is not keeping up: frame dropped\n";
	EXPECT_EQ(text, expected);
	EXPECT_EQ(LibraryFrameQueue().DroppedFrames(), 6u);

	gs.ReleaseVerticalSyncs();
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 4)) << "the held frame and the three queued ones run";
}

// A dropped frame skips its presentation, never its GS work: the commands of every dropped frame
// run, in order, before the next frame the queue takes.
TEST_F(LibraryTest, DroppedFramesKeepTheirGsWork)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	LibraryFrameQueue().SetDropDeadlineForTest(std::chrono::milliseconds(1));
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	for (int frame = 0; frame < 3; frame++)
		kvexgs_vsync(0);

	// Three frames that find the queue full, each with its own data and a switch, then one that
	// finds room once the worker has caught up.
	std::vector<std::vector<std::uint8_t>> sent;
	FdCapture err(2);
	for (std::uint8_t frame = 0; frame < 3; frame++)
	{
		sent.push_back(Pattern(48, static_cast<std::uint8_t>(20 + frame)));
		kvexgs_gif(2, sent.back().data(), 48);
		kvexgs_set_upscale(2.0f + frame);
		kvexgs_vsync(0);
	}
	err.finish();
	EXPECT_EQ(LibraryFrameQueue().DroppedFrames(), 3u);
	EXPECT_EQ(LibraryFrameQueue().CarriedBytes(), 3u * (16 + 48 + 16 + 16));
	gs.ReleaseVerticalSyncs();
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 4));

	sent.push_back(Pattern(32, 40));
	kvexgs_gif(2, sent.back().data(), 32);
	kvexgs_vsync(1);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 5));
	EXPECT_EQ(LibraryFrameQueue().CarriedBytes(), 0u);

	const std::vector<GsFrontCall> paths = gs.Calls(Call::Path2);
	ASSERT_EQ(paths.size(), sent.size()) << "every dropped frame's data reached the GS";
	for (std::size_t i = 0; i < sent.size(); i++)
		EXPECT_EQ(paths[i].bytes, sent[i]) << "in the order it was sent: " << i;
	const std::vector<GsFrontCall> configs = gs.Calls(Call::UpdateConfig);
	ASSERT_EQ(configs.size(), 3u);
	EXPECT_EQ(configs.back().options.upscale_multiplier, 4.0f);

	// All of it ran with the next frame queued, before that frame's vertical sync; the dropped
	// frames themselves were not presented.
	std::vector<Call> afterHeldFrames;
	std::size_t vsyncs = 0;
	for (const GsFrontCall& call : gs.Calls())
	{
		if (vsyncs == 4)
			afterHeldFrames.push_back(call.kind);
		vsyncs += call.kind == Call::VerticalSync;
	}
	EXPECT_EQ(afterHeldFrames, (std::vector<Call>{Call::Path2, Call::UpdateConfig, Call::Path2, Call::UpdateConfig, Call::Path2,
								   Call::UpdateConfig, Call::Path2, Call::VerticalSync}));
	EXPECT_EQ(gs.Calls(Call::VerticalSync).back().value, 1u) << "the frame that carried them";
}

// A frame whose snapshot the host asked for is never dropped: it waits for room however long.
TEST_F(LibraryTest, AFrameWithASnapshotWaitsForRoom)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	LibraryFrameQueue().SetDropDeadlineForTest(std::chrono::milliseconds(1));
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	for (int frame = 0; frame < 3; frame++)
		kvexgs_vsync(0);

	std::future<void> pushed = std::async(std::launch::async, [] {
		kvexgs_snapshot("/tmp/wanted.png");
		kvexgs_vsync(0);
	});
	EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the frame waits for room";
	gs.ReleaseVerticalSyncs();
	pushed.get();
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 5));
	EXPECT_EQ(LibraryFrameQueue().DroppedFrames(), 0u);
	const std::vector<GsFrontCall> snapshots = gs.Calls(Call::Snapshot);
	ASSERT_EQ(snapshots.size(), 1u);
	EXPECT_EQ(snapshots[0].text, "/tmp/wanted.png");

	// The snapshot's wait belongs to its own frame: the next frame without one may be dropped.
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	for (int frame = 0; frame < 4; frame++)
		kvexgs_vsync(0);
	EXPECT_EQ(LibraryFrameQueue().DroppedFrames(), 1u);
	gs.ReleaseVerticalSyncs();
}

// Close's quit packet is never dropped, however long the queue stays full.
TEST_F(LibraryTest, CloseWaitsForRoomForItsQuitPacket)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	LibraryFrameQueue().SetDropDeadlineForTest(std::chrono::milliseconds(1));
	gs.HoldVerticalSyncs();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitUntilHeld());
	for (int frame = 0; frame < 3; frame++)
		kvexgs_vsync(0);

	std::future<void> closed = std::async(std::launch::async, [] { kvexgs_close(); });
	EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "close waits for the worker";
	EXPECT_FALSE(LibraryFront::IsOpen());
	gs.ReleaseVerticalSyncs();
	closed.get();
	EXPECT_EQ(gs.Count(Call::Close), 1u);
	EXPECT_EQ(gs.Count(Call::VerticalSync), 4u) << "the frames queued before close still run";
	EXPECT_EQ(LibraryFrameQueue().DroppedFrames(), 0u);
}

TEST_F(LibraryTest, TheMovieSwitchesActOnlyWhereTheyApply)
{
	KVEX_LIBRARY_TEST({});
	KvexGsParams params = Block();
	params.widescreen = 1;
	ASSERT_EQ(Open(params), 1);

	FdCapture err(2);
	kvexgs_set_software_rendering(0); // nothing was switched: nothing to switch back
	kvexgs_set_software_rendering(1);
	kvexgs_set_software_rendering(1);
	kvexgs_set_movie_playing(1);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 2) << "a movie at 16:9 is shown at 4:3";
	kvexgs_set_software_rendering(0);
	kvexgs_set_movie_playing(0);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 2));
	const std::string text = err.finish();
	EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 3);

	const std::vector<GsFrontCall> switches = gs.Calls(Call::SetSoftwareRendering);
	ASSERT_EQ(switches.size(), 2u) << "to software once, back once";
	EXPECT_TRUE(switches[0].flag);
	EXPECT_FALSE(switches[1].flag);
	EXPECT_EQ(switches[0].value, CurrentConfig.GS.deinterlace_mode);
	EXPECT_EQ(text, "[kvex-gs] software renderer for a movie\n[kvex-gs] back to the GPU renderer\n");
}

TEST_F(LibraryTest, AFailedSwitchBackNamesTheSoftwareRenderer)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	gs.FailSwitchBack();
	FdCapture err(2);
	kvexgs_set_software_rendering(1);
	kvexgs_set_software_rendering(0);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	EXPECT_EQ(err.finish(), "[kvex-gs] software renderer for a movie\n[kvex-gs] back to the software renderer\n");
}

TEST_F(LibraryTest, AFailedSwitchToSoftwareLeavesNothingToSwitchBack)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	gs.FailSwitchToSoftware();
	FdCapture err(2);
	kvexgs_set_software_rendering(1);
	kvexgs_set_software_rendering(0);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	EXPECT_EQ(err.finish(), "");
	const std::vector<GsFrontCall> switches = gs.Calls(Call::SetSoftwareRendering);
	ASSERT_EQ(switches.size(), 1u) << "the GPU renderer still runs: no switch back";
	EXPECT_TRUE(switches[0].flag);
}

TEST_F(LibraryTest, WithTheSoftwareRendererChosenTheSwitchesDoNothing)
{
	KVEX_LIBRARY_TEST({});
	gs.SetNonSoftwareRenderer(false);
	KvexGsParams params = Block();
	params.renderer = KVEXGS_RENDERER_SOFTWARE;
	ASSERT_EQ(Open(params), 1);
	const std::uint8_t configured = CurrentConfig.ActiveAspectRatio;
	kvexgs_set_software_rendering(1);
	kvexgs_set_software_rendering(0);
	kvexgs_set_movie_playing(1); // the configured ratio is not 16:9
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	EXPECT_EQ(gs.Count(Call::SetSoftwareRendering), 0u);
	EXPECT_EQ(CurrentConfig.ActiveAspectRatio, configured);
}
