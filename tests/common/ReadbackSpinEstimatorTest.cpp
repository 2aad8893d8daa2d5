#include "common/ReadbackSpinEstimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
	// One step of a frame: a submission of `weight` draws timed [begin, end) (0, 0: not timed),
	// or a readback marker.
	struct Step
	{
		std::int64_t weight;
		std::uint32_t begin = 0;
		std::uint32_t end = 0;
	};
	constexpr std::int64_t READBACK = -1;

	// Records a frame, stores its times and ends it; returns the spins of its submissions.
	std::vector<std::uint32_t> PlayFrame(ReadbackSpinEstimator& e, const std::vector<Step>& steps)
	{
		std::vector<std::uint32_t> spins;
		for (const Step& s : steps)
		{
			if (s.weight == READBACK)
			{
				e.MarkReadback();
				continue;
			}
			const auto r = e.BeginDraw(static_cast<std::uint64_t>(s.weight));
			spins.push_back(r.spin_cycles);
			if (s.begin != s.end)
				e.SetDrawTimes(r.id, s.begin, s.end);
		}
		e.EndFrame();
		return spins;
	}

	// One spin cycle per time unit.
	void CalibrateUnitScale(ReadbackSpinEstimator& e)
	{
		e.UpdateTimeScale(1000, 5000, 6000);
		ASSERT_DOUBLE_EQ(e.GetTimeScale(), 1.0);
	}
} // namespace

TEST(ReadbackSpinEstimator, SpinIs128UntilCalibrated)
{
	ReadbackSpinEstimator e;
	const std::vector<Step> frame = {{10, 100, 200}, {10, 400, 500}};
	for (int i = 0; i < 4; i++)
	{
		for (std::uint32_t spin : PlayFrame(e, frame))
			EXPECT_EQ(spin, 128u);
	}
	EXPECT_EQ(e.GetTimeScale(), 0.0);
}

TEST(ReadbackSpinEstimator, IdsCarrySlotAndIndex)
{
	ReadbackSpinEstimator e;
	for (std::uint32_t frame = 0; frame < 4; frame++)
	{
		const std::uint32_t slot = frame % 3;
		EXPECT_EQ(e.BeginDraw(1).id, (slot << 28) | 0);
		e.MarkReadback();
		EXPECT_EQ(e.BeginDraw(1).id, (slot << 28) | 2);
		e.EndFrame();
	}
}

TEST(ReadbackSpinEstimator, PredictsGapAfterMatchingSubmission)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	// Submission 0 ran 100..200 and submission 1 started at 400: the gap after 0, less an
	// eighth of its duration (12), is 400 - 212 = 188 units.
	PlayFrame(e, {{10, 100, 200}, {10, 400, 500}});
	const auto first = e.BeginDraw(10);
	EXPECT_EQ(first.spin_cycles, 188u);
	// The second has nothing timed after it in either frame.
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 0u);
}

TEST(ReadbackSpinEstimator, ScaleConvertsGapToCycles)
{
	ReadbackSpinEstimator e;
	e.UpdateTimeScale(3000, 0, 1000);
	PlayFrame(e, {{10, 100, 200}, {10, 400, 500}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 3u * 188u);
}

TEST(ReadbackSpinEstimator, TimestampsWrapAt32Bits)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	// The same shape as above, 300 units before the counter wraps.
	const std::uint32_t t0 = 0u - 300u;
	PlayFrame(e, {{10, t0 + 100, t0 + 200}, {10, t0 + 400, t0 + 500}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 188u);
}

TEST(ReadbackSpinEstimator, NoPredictionWhenGapIsCoveredByMargin)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	// Duration 800, margin 100: the next submission at end + 100 leaves no gap.
	PlayFrame(e, {{10, 0, 800}, {10, 900, 950}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 0u);
}

TEST(ReadbackSpinEstimator, WeightsMustBeWithinFactorTwoButPositionStillAdvances)
{
	struct Case
	{
		std::uint64_t first_weight;
		std::uint32_t first_spin;
	};
	// Reference weight 10: 5 and 21 are close (halves rounded down), 4 and 22 are not.
	const Case cases[] = {{5, 188}, {21, 188}, {4, 0}, {22, 0}, {10, 188}};
	for (const Case& c : cases)
	{
		ReadbackSpinEstimator e;
		CalibrateUnitScale(e);
		PlayFrame(e, {{10, 100, 200}, {100, 400, 500}, {10, 600, 700}});
		EXPECT_EQ(e.BeginDraw(c.first_weight).spin_cycles, c.first_spin) << c.first_weight;
		// Whatever the first did, the second submission lines up with the second reference
		// one: gap 600 - (500 + 12).
		EXPECT_EQ(e.BeginDraw(100).spin_cycles, 88u) << c.first_weight;
	}
}

TEST(ReadbackSpinEstimator, ReadbackSkipsReferencePastItsNextReadback)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	PlayFrame(e, {{10, 100, 200}, {10, 300, 400}, {READBACK}, {50, 1000, 1100}, {50, 1500, 1600}});
	// The readback comes first in this frame: the first submission after it pairs with the
	// reference submission after the reference's readback (gap 1500 - 1112).
	e.MarkReadback();
	EXPECT_EQ(e.BeginDraw(50).spin_cycles, 388u);
}

TEST(ReadbackSpinEstimator, NoPredictionAtReferenceReadback)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	PlayFrame(e, {{READBACK}, {10, 100, 200}, {10, 400, 500}});
	// The reference position sits on a readback marker and does not move.
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 0u);
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 0u);
	e.MarkReadback();
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 188u);
}

TEST(ReadbackSpinEstimator, UntimedReferenceFallsBackToFrameBefore)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	PlayFrame(e, {{10, 100, 200}, {10, 400, 500}});
	PlayFrame(e, {{10}, {10}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 188u);
}

TEST(ReadbackSpinEstimator, AlternatingFramesMatchTheFrameTwoBack)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	const std::vector<Step> a = {{10, 100, 200}, {10, 400, 500}};
	const std::vector<Step> a_later = {{10, 100, 200}, {10, 700, 800}};
	const std::vector<Step> b = {{1000, 100, 2000}, {READBACK}, {1000, 2100, 4000}, {1000, 9000, 9100}};

	PlayFrame(e, a);
	PlayFrame(e, b);
	PlayFrame(e, a_later);
	PlayFrame(e, b);
	// After a B frame the next (A-shaped) frame is matched against the A frame before it:
	// gap 700 - 212. Matched against the B frame it would get nothing (weights far apart).
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 488u);
}

TEST(ReadbackSpinEstimator, SteadyFramesMatchTheFrameJustFinished)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	PlayFrame(e, {{10, 100, 200}, {10, 400, 500}});
	PlayFrame(e, {{10, 100, 200}, {10, 700, 800}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 488u);
}

TEST(ReadbackSpinEstimator, SetDrawTimesIgnoresUnknownIds)
{
	ReadbackSpinEstimator e;
	CalibrateUnitScale(e);
	e.BeginDraw(10);
	e.SetDrawTimes(0, 100, 200);
	e.BeginDraw(10);
	e.SetDrawTimes(1, 400, 500);
	// Past the records of slot 0, in slots 1 and 2 (empty), and beyond the last slot: none of
	// these may reach a record (the sanitizer build checks the indexing).
	for (std::uint32_t id : {2u, 0x0FFFFFFFu, 0x10000000u, 0x20000005u, 0x30000000u, 0x30000001u, 0xFFFFFFFFu})
		e.SetDrawTimes(id, 0, 50000);
	e.EndFrame();
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 188u);
}

TEST(ReadbackSpinEstimator, TimeScaleDecaysOlderMeasurements)
{
	ReadbackSpinEstimator e;
	e.UpdateTimeScale(1000, 0, 1000);
	e.UpdateTimeScale(3000, 0, 1000);
	EXPECT_DOUBLE_EQ(e.GetTimeScale(), (1000 * 0.9375 + 3000) / (1000 * 0.9375 + 1000));
	// Wrapped timestamps give the unsigned duration.
	ReadbackSpinEstimator w;
	w.UpdateTimeScale(512, 0xFFFFFF00u, 0x100u);
	EXPECT_DOUBLE_EQ(w.GetTimeScale(), 1.0);
}

TEST(ReadbackSpinEstimator, ZeroLengthCalibrationDoesNotOverflowSpin)
{
	ReadbackSpinEstimator e;
	e.UpdateTimeScale(1000, 7, 7); // infinite scale
	PlayFrame(e, {{10, 100, 200}, {10, 400, 500}});
	EXPECT_EQ(e.BeginDraw(10).spin_cycles, 0xFFFFFFFFu);

	ReadbackSpinEstimator n;
	n.UpdateTimeScale(0, 7, 7); // 0 / 0
	PlayFrame(n, {{10, 100, 200}, {10, 400, 500}});
	EXPECT_EQ(n.BeginDraw(10).spin_cycles, 0u);
}
