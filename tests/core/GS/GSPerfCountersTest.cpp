/*
 * Checks counters that are gathered over a window of frames and then averaged. CountFrame marks
 * the end of a frame; ComputeAverages divides by the frames that were not skipped, keeps the
 * results and clears the live values for the next window. The other tests subtract one set from
 * another and compare text dumps, whose counter names depend on the renderer flag.
 */
#include "core/GS/GSPerfCounters.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

using kvex::test::TempDir;
using C = GSPerfCounters::Counter;

TEST(GSPerfCounters, AveragesOverTheCountedFrames)
{
	GSPerfCounters counters;
	counters[C::Draw] = 30;
	counters[C::BarriersROV] = 7;
	counters.CountFrame(false);
	counters.CountFrame(true); // skipped: counted, but not averaged over
	counters.CountFrame(false);
	EXPECT_EQ(counters.Frames(), 3u);
	EXPECT_EQ(counters.WindowFrames(), 2u);

	counters.ComputeAverages();
	// Two of the three frames count: 30 / 2 = 15 and 7 / 2 = 3.5.
	EXPECT_EQ(counters.Average(C::Draw), 15.0);
	EXPECT_EQ(counters.Average(C::BarriersROV), 3.5);
	EXPECT_EQ(counters.Average(C::Prim), 0.0);
	EXPECT_EQ(counters[C::Draw], 0.0);
	EXPECT_EQ(counters.WindowFrames(), 0u);
	EXPECT_EQ(counters.Frames(), 3u);

	// No frames since: the averages stay, the counters are still cleared.
	counters[C::Draw] = 99;
	counters.ComputeAverages();
	EXPECT_EQ(counters.Average(C::Draw), 15.0);
	EXPECT_EQ(counters[C::Draw], 0.0);

	counters.Reset();
	EXPECT_EQ(counters.Average(C::Draw), 0.0);
	EXPECT_EQ(counters.Frames(), 0u);
}

TEST(GSPerfCounters, DifferenceHoldsOnlyCounters)
{
	GSPerfCounters now;
	GSPerfCounters before;
	now[C::Prim] = 10;
	now[C::RenderPasses] = 4;
	before[C::Prim] = 3;
	now.CountFrame(false);
	now.ComputeAverages();
	// ComputeAverages has just cleared the live values, so Prim is set again to give 10 - 3 = 7.
	// RenderPasses stays at 0, and the average of 10 must not reach the difference.
	now[C::Prim] = 10;

	const GSPerfCounters d = now.Difference(before);
	EXPECT_EQ(d[C::Prim], 7.0);
	EXPECT_EQ(d[C::RenderPasses], 0.0);
	EXPECT_EQ(d.Average(C::Prim), 0.0);
	EXPECT_EQ(d.Frames(), 0u);
	EXPECT_EQ(d.WindowFrames(), 0u);
}

TEST(GSPerfCounters, DumpNamesTheRendererKindsCounters)
{
	GSPerfCounters counters;
	// Each value carries its index, so a line under the wrong name shows up in the dump.
	for (uint32_t i = 0; i < GSPerfCounters::CounterCount; i++)
		counters[static_cast<C>(i)] = i * 10 + 0.9; // fractions are dropped
	// Dumped as 0, not as a negative number.
	counters[C::Unswizzle] = -3; // a difference across a clearing of the live counters

	TempDir dir;
	ASSERT_TRUE(counters.DumpToFile(dir.file("hw.txt").c_str(), true));
	EXPECT_EQ(kvex::test::ReadFile(dir.file("hw.txt")),
		"Prim: 0\nDraw: 10\nDrawCalls: 20\nReadbacks: 30\nSwizzle: 40\nUnswizzle: 0\nTextureCopies: 60\nTextureUploads: 70\n"
		"Barriers: 80\nRenderPasses: 90\nTextureCopiesROV: 100\nDrawCallsROV: 110\nBarriersROV: 120\n");

	ASSERT_TRUE(counters.DumpToFile(dir.file("sw.txt").c_str(), false));
	EXPECT_EQ(kvex::test::ReadFile(dir.file("sw.txt")),
		"Prim: 0\nDraw: 10\nDrawCalls: 20\nReadbacks: 30\nSwizzle: 40\nUnswizzle: 0\nFillrate: 60\nSyncPoint: 70\n");

	GSPerfCounters worked;
	worked[C::Prim] = 2.9;
	ASSERT_TRUE(worked.DumpToFile(dir.file("w.txt").c_str(), false));
	EXPECT_EQ(kvex::test::ReadFile(dir.file("w.txt")).substr(0, 8), "Prim: 2\n");

	// A file that cannot be opened: nothing happens.
	EXPECT_FALSE(counters.DumpToFile(dir.file("missing/x.txt").c_str(), true));
	// The last hardware name has index 12, so 13 gives an empty name; 7 is the last software one.
	EXPECT_EQ(GSPerfCounters::CounterName(13, true), std::string());
	EXPECT_EQ(GSPerfCounters::CounterName(7, false), std::string("SyncPoint"));
}
