/*
 * Drives the performance metrics with vertical syncs at hand-picked times and checks the values
 * they publish. The metrics keep global state, so the fixture puts in a fake clock, resets the
 * metrics before and after each of its tests, and moves time through s_now. Published rates change
 * when an interval of half a second closes, so the tests place their last vsync on or just past
 * that edge. One test instead measures a real thread's processor time, with a helper that burns a
 * known amount of it while wall time stays fake.
 */
#include "core/VMManager/PerfMetrics.h"

#include "common/Timer.h"
#include "core/Config/OlvixConfig.h"

#include "FreshProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// The metrics read this clock in the tests: whole ticks (nanoseconds) the test moves by hand.
	std::uint64_t s_now = 0;

	std::uint64_t FakeClock()
	{
		return s_now;
	}

	// The fake clock counts nanoseconds, so kSecond / 50 is a step of 20 ms.
	constexpr std::uint64_t kSecond = 1'000'000'000;

	// The flags of the vertical syncs of an interval.
	struct Frame
	{
		bool registers = true;
		bool blit = false;
		bool skipped = false;
	};

	// Every test starts from reset metrics with no worker slots and the blit hack off. m_start
	// holds the clock at the reset, so a test can place a vsync at an exact distance from the
	// start of the first interval.
	class PerfMetricsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			s_now = 1000 * kSecond;
			// The clock goes in before Reset, so that the first interval starts on fake time; a
			// start taken from another clock would make the first interval's length meaningless.
			PerfMetrics::SetClockForTest(&FakeClock);
			PerfMetrics::ResizeWorkerThreads(0);
			CurrentConfig.Gamefixes.BlitInternalFPSHack = false;
			PerfMetrics::Reset();
			m_start = s_now;
		}

		void TearDown() override
		{
			// The metrics and the configuration outlive the fixture, so whatever a test changed is
			// put back here. The fake clock goes last, after the reset has run on it.
			PerfMetrics::ResizeWorkerThreads(0);
			PerfMetrics::Reset();
			PerfMetrics::SetClockForTest(nullptr);
			CurrentConfig.Gamefixes.BlitInternalFPSHack = false;
		}

		// frames vertical syncs spread evenly over seconds, from where the last one left off; the
		// last lands exactly on the end.
		void RunInterval(uint32_t frames, double seconds, Frame frame = {})
		{
			const std::uint64_t begin = s_now;
			const std::uint64_t length = static_cast<std::uint64_t>(std::llround(seconds * kSecond));
			for (uint32_t i = 1; i <= frames; i++)
			{
				// Each time is worked out from the start, multiplying before dividing, so rounding
				// does not add up. For 30 frames in 0.5 s the first lands at 16,666,666 ns and the
				// thirtieth at exactly 500,000,000 ns, which closes the interval.
				s_now = begin + length * i / frames;
				PerfMetrics::OnFrame(frame.registers, frame.blit, frame.skipped);
			}
		}

		std::uint64_t m_start = 0;
	};

	// Vsync 29 comes 0.483 s in, so no rate is out yet; vsync 30 comes at exactly 0.5 s and gives
	// 30 / 0.5 = 60. The frame time history keeps filling across both intervals, hence position 60
	// at the end.
	TEST_F(PerfMetricsTest, SixtyVsyncsInOneSecondCloseTwoIntervalsOfThirty)
	{
		for (uint32_t k = 1; k <= 60; k++)
		{
			s_now = m_start + kSecond * k / 60;
			PerfMetrics::OnFrame(true, false, false);
			if (k == 29)
			{
				EXPECT_EQ(PerfMetrics::FramesPerSecond(), 0.0f) << "the first interval ends half a second in";
			}
			if (k == 30)
			{
				EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 60.0f, 1e-3f);
			}
		}
		EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 60.0f, 1e-3f);
		EXPECT_NEAR(PerfMetrics::SmoothedFramesPerSecond(), 60.0f, 1e-3f);
		EXPECT_NEAR(PerfMetrics::AvgFrameTimeMs(), 1000.0f / 60.0f, 1e-3f);
		// Whole-tick division makes the steps 16,666,666 or 16,666,667 ns, so the shortest and
		// longest frames differ by one tick at most.
		EXPECT_NEAR(PerfMetrics::MinFrameTimeMs(), 16.666f, 1e-3f);
		EXPECT_NEAR(PerfMetrics::MaxFrameTimeMs(), 16.667f, 1e-3f);
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 60u);
		EXPECT_NEAR(PerfMetrics::FrameTimeHistory()[59], 16.667f, 1e-3f);
		EXPECT_EQ(PerfMetrics::InternalFpsSource(), PerfMetrics::InternalSource::PrivilegedRegisterWrites);
		EXPECT_NEAR(PerfMetrics::InternalFramesPerSecond(), 60.0f, 1e-3f);
		// The speed is measured against a vertical rate of 59.94 Hz, so 60 frames a second come
		// out at about 100.1 %.
		EXPECT_NEAR(PerfMetrics::SpeedPercent(), 60.0f / 59.94f * 100.0f, 1e-2f);
	}

	TEST_F(PerfMetricsTest, SmoothingStartsAfreshOnlyAfterAJumpOfMoreThanAFifth)
	{
		// Each case runs one interval at 60 and then one with secondFrames in half a second. With
		// 28 frames the rate is 56 and the average (60 + 56) / 2 = 58; with 15 it is 30, and the
		// old 60 is discarded.
		struct Case
		{
			uint32_t secondFrames;
			float smoothed;
		};
		const Case cases[] = {
			{15, 30.0f}, // 60 -> 30: the ring empties
			{28, 58.0f}, // 60 -> 56: averaged in
			{24, 54.0f}, // 60 -> 48 is exactly a fifth: still averaged in
		};
		for (const Case& c : cases)
		{
			// Without the reset, the intervals of the previous case would still be in the average.
			PerfMetrics::Reset();
			RunInterval(30, 0.5);
			RunInterval(c.secondFrames, 0.5);
			EXPECT_NEAR(PerfMetrics::FramesPerSecond(), c.secondFrames * 2.0f, 1e-3f);
			EXPECT_NEAR(PerfMetrics::SmoothedFramesPerSecond(), c.smoothed, 1e-3f) << c.secondFrames;
		}

		// At most sixteen intervals are averaged.
		PerfMetrics::Reset();
		// One interval at 60 is followed by sixteen at 56. Exactly 56 is left only if the first
		// has been pushed out; an average over all seventeen would be about 56.24.
		RunInterval(30, 0.5);
		for (int i = 0; i < 16; i++)
			RunInterval(28, 0.5);
		EXPECT_NEAR(PerfMetrics::SmoothedFramesPerSecond(), 56.0f, 1e-3f);
	}

	TEST_F(PerfMetricsTest, SkippedFramesCountTowardsTheRateButNotTheFrameTimes)
	{
		for (int i = 0; i < 10; i++)
		{
			// Each round takes 40 ms: a timed frame after 20 ms, then a skipped one after another
			// 20 ms. Only the timed ones add a GPU frame.
			s_now += kSecond / 50;
			PerfMetrics::OnFrame(true, false, false);
			PerfMetrics::AddGpuFrame(4.0f, 100, 1000);
			s_now += kSecond / 50;
			PerfMetrics::OnFrame(true, false, true);
		}
		// The rounds end at 400 ms, so one more skipped vsync at 500 ms closes the interval: 21
		// vsyncs in half a second make 42.
		s_now = m_start + kSecond / 2;
		PerfMetrics::OnFrame(true, false, true);

		EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 42.0f, 1e-3f);
		// A skipped vsync does not restart the frame stopwatch: each timed frame spans two vsyncs.
		EXPECT_NEAR(PerfMetrics::AvgFrameTimeMs(), 38.0f, 0.05f);
		// The first timed frame ends 20 ms after the reset and the other nine are 40 ms apart, so
		// the average above is (20 + 9 * 40) / 10 = 38 ms.
		EXPECT_NEAR(PerfMetrics::MinFrameTimeMs(), 20.0f, 1e-3f);
		EXPECT_NEAR(PerfMetrics::MaxFrameTimeMs(), 40.0f, 1e-3f);
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 10u);
		EXPECT_NEAR(PerfMetrics::GpuTimeMs(), 4.0f, 1e-5f);
		// Ten GPU frames of 4 ms are 40 ms of work in a 500 ms interval, which is 8 %.
		EXPECT_NEAR(PerfMetrics::GpuUsage(), 40.0f / 5.0f, 1e-4f);
		EXPECT_DOUBLE_EQ(PerfMetrics::AvgVertexShaderInvocations(), 100.0);
		EXPECT_DOUBLE_EQ(PerfMetrics::AvgPixelShaderInvocations(), 1000.0);
	}

	TEST_F(PerfMetricsTest, AnIntervalOfSkippedFramesPublishesZeroNotNaN)
	{
		// With no timed frame there is nothing to divide the sums by. NaN compares unequal to
		// everything, so the exact comparisons with zero below would catch it.
		RunInterval(30, 0.5, {.skipped = true});
		EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 60.0f, 1e-3f);
		EXPECT_EQ(PerfMetrics::AvgFrameTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::MinFrameTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::MaxFrameTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::GpuTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::AvgVertexShaderInvocations(), 0.0);
		EXPECT_EQ(PerfMetrics::AvgPixelShaderInvocations(), 0.0);
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 0u);
	}

	// With the hack off, register writes win over blits when both occur. With it on, registers are
	// disregarded, so an interval with register writes alone has no source.
	TEST_F(PerfMetricsTest, InternalSourceFollowsTheFramesSeen)
	{
		struct Case
		{
			bool registers;
			bool blit;
			bool blitHack;
			uint32_t source;
			float fps;
		};
		const Case cases[] = {
			{true, false, false, PerfMetrics::InternalSource::PrivilegedRegisterWrites, 60.0f},
			{true, true, false, PerfMetrics::InternalSource::PrivilegedRegisterWrites, 60.0f},
			{true, true, true, PerfMetrics::InternalSource::FramebufferBlits, 60.0f},
			{true, false, true, PerfMetrics::InternalSource::None, 0.0f},
			{false, true, false, PerfMetrics::InternalSource::FramebufferBlits, 60.0f},
			{false, false, false, PerfMetrics::InternalSource::None, 0.0f},
		};
		for (const Case& c : cases)
		{
			// There is no reset between the cases: each interval has to choose its source again
			// from its own frames, whatever the one before had.
			CurrentConfig.Gamefixes.BlitInternalFPSHack = c.blitHack;
			RunInterval(30, 0.5, {.registers = c.registers, .blit = c.blit});
			EXPECT_EQ(PerfMetrics::InternalFpsSource(), c.source) << c.registers << c.blit << c.blitHack;
			EXPECT_NEAR(PerfMetrics::InternalFramesPerSecond(), c.fps, 1e-3f) << c.registers << c.blit << c.blitHack;
		}

		// Half the vsyncs wrote the registers: the internal rate is half the rate.
		CurrentConfig.Gamefixes.BlitInternalFPSHack = false;
		for (int i = 0; i < 15; i++)
		{
			s_now += kSecond / 60;
			PerfMetrics::OnFrame(true, false, false);
			s_now += kSecond / 60;
			PerfMetrics::OnFrame(false, false, false);
		}
		// Thirty steps of 16,666,666 ns stop 20 ns short of half a second, so the interval is
		// still open. This extra vsync closes it with 31 frames, of which 15 wrote the registers.
		s_now += kSecond / 100;
		PerfMetrics::OnFrame(false, false, false);
		EXPECT_NEAR(PerfMetrics::InternalFramesPerSecond(), PerfMetrics::FramesPerSecond() * 15.0f / 31.0f, 1e-3f);
	}

	// Frame i lasts i ms, so a stored value tells which frame wrote it. Frames 1 to 150 fill slots
	// 0 to 149, then 151 to 155 overwrite slots 0 to 4. The position is the next slot to be
	// written, here the oldest entry, frame 6.
	TEST_F(PerfMetricsTest, FrameTimeHistoryIsARingOf150)
	{
		for (uint32_t i = 1; i <= 155; i++)
		{
			s_now += i * 1'000'000ull;
			PerfMetrics::OnFrame(true, false, false);
		}
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 5u);
		EXPECT_FLOAT_EQ(PerfMetrics::FrameTimeHistory()[4], 155.0f);
		EXPECT_FLOAT_EQ(PerfMetrics::FrameTimeHistory()[5], 6.0f);
		EXPECT_FLOAT_EQ(PerfMetrics::FrameTimeHistory()[149], 150.0f);
	}

	// A host that never resets the metrics (the library boots no machine): the first frame has no
	// previous one to be timed from, so the history holds no time since the clock's origin.
	TEST(PerfMetricsUnstarted, TheFirstFrameStartsTheMetrics)
	{
		// The metrics must not have been reset before in this process, which is also why this test
		// does not use the fixture.
		KVEX_TEST_IN_FRESH_PROCESS({});
		s_now = 2'300 * kSecond;
		PerfMetrics::SetClockForTest(&FakeClock);
		PerfMetrics::OnFrame(true, false, false);
		for (uint32_t i = 0; i < PerfMetrics::FrameTimeHistorySize; i++)
			EXPECT_EQ(PerfMetrics::FrameTimeHistory()[i], 0.0f) << i;
		s_now += kSecond / 50;
		PerfMetrics::OnFrame(true, false, false);
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 1u);
		EXPECT_FLOAT_EQ(PerfMetrics::FrameTimeHistory()[0], 20.0f);
		PerfMetrics::SetClockForTest(nullptr);
	}

	// Each closed interval takes half a second off the period: after nineteen, 0.5 s is left, and
	// the twentieth ends it. Twenty intervals of 30 vsyncs give the 600 frames in the summary.
	TEST_F(PerfMetricsTest, TenSecondMeasuringPeriodPrintsItsSummary)
	{
		PerfMetrics::BeginStatsCapture(10);
		for (int i = 0; i < 19; i++)
			RunInterval(30, 0.5);
		EXPECT_TRUE(PerfMetrics::IsStatsCaptureActive());
		RunInterval(30, 0.5);
		EXPECT_FALSE(PerfMetrics::IsStatsCaptureActive()) << "the twentieth interval brings the time to exactly 0";
		// This interval runs after the period has ended and must not show up in the totals.
		RunInterval(30, 0.5);

		kvex::test::LogCapture log(LogLevel::Info);
		PerfMetrics::PrintStatsSummary();
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 12u) << log.text();
		EXPECT_EQ(lines[0], "@HWSTAT@ Frames: 600 (20 samples)");
		EXPECT_EQ(lines[1], "@HWSTAT@ Time: 10.000 sec");
		EXPECT_EQ(lines[2], "@HWSTAT@ FPS: 60.000 ± 0.000 (60.000 ± 0.000 internal)");
		EXPECT_EQ(lines[3], "@HWSTAT@ Minimum Frame Time: 16.667 ms (60.000 FPS)");
		// Finding the text at position 0 is a prefix check; what follows the bracket is not
		// compared.
		EXPECT_EQ(lines[4].rfind("@HWSTAT@ Average Frame Time: 16.667 ms (", 0), 0u) << lines[4];
		EXPECT_EQ(lines[6], "@HWSTAT@ Average CPU Thread Usage: 0.000 ± 0.000 %");
		EXPECT_EQ(lines[7], "@HWSTAT@ Average GS Thread Usage: 0.000 ± 0.000 %");
		EXPECT_EQ(lines[8], "@HWSTAT@ Average GPU Usage: 0.000 ± 0.000 %");
		EXPECT_EQ(lines[9], "@HWSTAT@ Average CPU Thread Time: 0.000 ± 0.000 ms");
		EXPECT_EQ(lines[10], "@HWSTAT@ Average GS Thread Time: 0.000 ± 0.000 ms");
		EXPECT_EQ(lines[11], "@HWSTAT@ Average GPU Time: 0.000 ± 0.000 ms");

		// The period ended with its summary.
		PerfMetrics::PrintStatsSummary();
		EXPECT_EQ(log.lines().size(), 12u);
	}

	// The summary is written at info level, so a capture at warning level sees none of it. The
	// second call, at info level, shows that the period ended all the same.
	TEST_F(PerfMetricsTest, SummaryBelowLevelThreePrintsNothingButEndsThePeriod)
	{
		PerfMetrics::BeginStatsCapture(0xFFFFFFFFu);
		RunInterval(30, 0.5);
		{
			kvex::test::LogCapture quiet(LogLevel::Warning);
			PerfMetrics::PrintStatsSummary();
			EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
		}
		EXPECT_FALSE(PerfMetrics::IsStatsCaptureActive());
		kvex::test::LogCapture log(LogLevel::Info);
		PerfMetrics::PrintStatsSummary();
		EXPECT_TRUE(log.lines().empty()) << log.text();
	}

	// Both 0 and the largest 32-bit value mean no limit. Fifty intervals are 25 s and 1500 frames,
	// and the period is still active until the summary ends it.
	TEST_F(PerfMetricsTest, PeriodsWithoutALimitRunUntilStopped)
	{
		for (uint32_t seconds : {0u, 0xFFFFFFFFu})
		{
			PerfMetrics::BeginStatsCapture(seconds);
			EXPECT_TRUE(PerfMetrics::IsStatsCaptureActive()) << seconds;
			for (int i = 0; i < 50; i++)
				RunInterval(30, 0.5);
			EXPECT_TRUE(PerfMetrics::IsStatsCaptureActive()) << seconds;
			kvex::test::LogCapture log(LogLevel::Info);
			PerfMetrics::PrintStatsSummary();
			ASSERT_FALSE(log.lines().empty());
			EXPECT_EQ(log.lines()[0], "@HWSTAT@ Frames: 1500 (50 samples)");
			EXPECT_FALSE(PerfMetrics::IsStatsCaptureActive());
		}
	}

	// A worker thread that burns processor time when told and otherwise waits.
	class BusyWorker
	{
	public:
		// Returns only once the worker has stored its own handle and registered with the metrics,
		// so the caller can read its processor time at once.
		BusyWorker()
			: m_thread([this] { Run(); })
		{
			std::unique_lock lock(m_mutex);
			m_cv.wait(lock, [this] { return m_registered; });
		}

		// The flag is set under the mutex so that the worker cannot miss it between its check and
		// its wait. The join comes before the members the thread uses are destroyed.
		~BusyWorker()
		{
			{
				std::lock_guard lock(m_mutex);
				m_quit = true;
			}
			m_cv.notify_all();
			m_thread.join();
		}

		// Burns at least the given processor time; answers the worker's own reading when it was
		// done.
		std::uint64_t Burn(std::uint64_t ticks)
		{
			// m_burn is both the order and the reply: the caller sets it, the worker zeroes it
			// when done. The amount must not be 0, as the wait would then end at once with an old
			// reading.
			std::unique_lock lock(m_mutex);
			m_burn = ticks;
			m_cv.notify_all();
			m_cv.wait(lock, [this] { return m_burn == 0; });
			return m_doneAt;
		}

		std::uint64_t CpuTime() const { return m_self.CpuTimeTicks(); }

	private:
		void Run()
		{
			// The handle has to be taken on the worker itself, as it stands for the calling
			// thread. One copy stays here for CpuTime and the other goes to the metrics, whose
			// slot 0 the test must have created first.
			Threading::ThreadRef self = Threading::ThreadRef::ForCallingThread();
			{
				std::lock_guard lock(m_mutex);
				m_self = self;
			}
			PerfMetrics::SetWorkerThread(0, std::move(self));
			std::unique_lock lock(m_mutex);
			m_registered = true;
			m_cv.notify_all();
			for (;;)
			{
				m_cv.wait(lock, [this] { return m_quit || m_burn != 0; });
				if (m_quit)
					return;
				const std::uint64_t end = m_self.CpuTimeTicks() + m_burn;
				// The mutex is free while the thread burns. The loop is bound to processor time,
				// so being preempted does not shorten the work, and the volatile counter keeps its
				// writes from being optimised away.
				lock.unlock();
				volatile std::uint64_t sink = 0;
				while (m_self.CpuTimeTicks() < end)
					sink = sink + 1;
				lock.lock();
				m_doneAt = m_self.CpuTimeTicks();
				m_burn = 0;
				m_cv.notify_all();
			}
		}

		std::mutex m_mutex;
		std::condition_variable m_cv;
		Threading::ThreadRef m_self;
		bool m_registered = false;
		bool m_quit = false;
		std::uint64_t m_burn = 0;
		std::uint64_t m_doneAt = 0;
		// Declared last so that the mutex, the condition variable and the flags are constructed
		// before the thread starts to use them.
		std::thread m_thread;
	};

	TEST_F(PerfMetricsTest, ThreadTimesComeFromTheThreadsProcessorClocks)
	{
		// The sums below treat a tick of processor time as a nanosecond.
		ASSERT_EQ(Threading::CycleCounterFrequency(), 1'000'000'000u);
		PerfMetrics::ResizeWorkerThreads(1);
		BusyWorker worker;

		// The baseline is taken somewhere between these two readings.
		const std::uint64_t before = worker.CpuTime();
		// Restart takes a new baseline of the thread times, which leaves out what the worker used
		// while starting up.
		PerfMetrics::Restart();
		const std::uint64_t after = worker.CpuTime();
		const std::uint64_t done = worker.Burn(20'000'000);

		RunInterval(30, 0.5);
		const std::uint64_t end = worker.CpuTime();

		// The published time is the average per frame in milliseconds; times 30 frames and 1e6 it
		// is the interval's total in nanoseconds. That total must lie between the narrowest and
		// the widest pair of readings, with one tick allowed for rounding.
		const double used = PerfMetrics::WorkerThreadTimeMs(0) * 30.0 * 1e6;
		EXPECT_GE(used + 1.0, static_cast<double>(done - after));
		EXPECT_LE(used - 1.0, static_cast<double>(end - before));
		EXPECT_NEAR(PerfMetrics::WorkerThreadUsage(0), used * 100.0 / 0.5e9, 1e-9);
		EXPECT_GE(PerfMetrics::WorkerThreadUsage(0), 4.0) << "20 ms of processor time in half a second";

		// Nothing hands the metrics the VM's CPU thread or the core's GS thread here.
		EXPECT_EQ(PerfMetrics::CpuThreadUsage(), 0.0);
		EXPECT_EQ(PerfMetrics::CpuThreadTimeMs(), 0.0);
		EXPECT_EQ(PerfMetrics::GsThreadUsage(), 0.0f);
		EXPECT_EQ(PerfMetrics::VuThreadUsage(), 0.0f);
		EXPECT_EQ(PerfMetrics::CaptureThreadUsage(), 0.0f);

		// Past the list, and once the list is gone, the values read 0.
		EXPECT_EQ(PerfMetrics::WorkerThreadUsage(1), 0.0);
		EXPECT_EQ(PerfMetrics::WorkerThreadCount(), 1u);
	}

	TEST_F(PerfMetricsTest, ResetClearsEveryPublishedValue)
	{
		// The period is started so that the reset has an active one to end.
		PerfMetrics::BeginStatsCapture(10);
		RunInterval(30, 0.5);
		PerfMetrics::AddGpuFrame(3.0f, 1, 2);
		RunInterval(30, 0.5);
		ASSERT_GT(PerfMetrics::FramesPerSecond(), 0.0f);
		PerfMetrics::Reset();
		EXPECT_EQ(PerfMetrics::FramesPerSecond(), 0.0f);
		EXPECT_EQ(PerfMetrics::SmoothedFramesPerSecond(), 0.0f);
		EXPECT_EQ(PerfMetrics::InternalFramesPerSecond(), 0.0f);
		EXPECT_EQ(PerfMetrics::InternalFpsSource(), 0u);
		EXPECT_EQ(PerfMetrics::AvgFrameTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::GpuTimeMs(), 0.0f);
		EXPECT_EQ(PerfMetrics::FrameTimeHistoryPos(), 0u);
		EXPECT_EQ(PerfMetrics::FrameTimeHistory()[0], 0.0f);
		EXPECT_FALSE(PerfMetrics::IsStatsCaptureActive());

		// A restart starts the interval and the frame stopwatch at the current time.
		s_now += 10 * kSecond;
		// Without the restart, the ten idle seconds would count as part of the first frame and the
		// first interval.
		PerfMetrics::Restart();
		RunInterval(30, 0.5);
		EXPECT_NEAR(PerfMetrics::FramesPerSecond(), 60.0f, 1e-3f);
		EXPECT_NEAR(PerfMetrics::MaxFrameTimeMs(), 16.667f, 1e-3f);
	}
} // namespace
