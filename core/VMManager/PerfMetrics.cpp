#include "core/VMManager/PerfMetrics.h"

#include "common/Logging.h"
#include "common/Timer.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/HW/MTGS.h"
#include "core/VU/VUThread.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace
{
	// One thread whose processor time is measured, with the count at the last interval end.
	struct MeasuredThread
	{
		Threading::ThreadRef thread;
		std::uint64_t baseline_ticks = 0;
		double usage = 0.0; // percent of wall time
		double time_ms = 0.0; // per frame
	};

	// The counts of the running interval.
	struct Interval
	{
		std::uint32_t frames = 0;
		std::uint32_t timed_frames = 0; // not skipped
		std::uint32_t gs_register_frames = 0;
		std::uint32_t blit_frames = 0;
		std::uint32_t gpu_frames = 0;
		float frame_time_min = 0.0f; // 0: none yet
		float frame_time_sum = 0.0f;
		float frame_time_max = 0.0f;
		float gpu_time_sum = 0.0f;
		std::uint64_t vertex_invocations = 0;
		std::uint64_t pixel_invocations = 0;
	};

	// What the overlays read.
	struct Published : PerfMetrics::PublishedValues
	{
		// A speed a test pinned, instead of the one the frame rate gives; negative when none.
		float pinned_speed = -1.0f;
	};

	// The eight values a measuring period collects.
	enum StatValue : std::size_t
	{
		StatFps,
		StatInternalFps,
		StatCpuUsage,
		StatCpuTime,
		StatGsUsage,
		StatGsTime,
		StatGpuTime,
		StatGpuUsage,
		StatCount,
	};

	struct StatsCapture
	{
		float remaining = 0.0f; // seconds; the period runs while above 0
		float samples = 0.0f;
		float frames = 0.0f;
		float seconds = 0.0f;
		std::array<float, StatCount> sums{};
		std::array<float, StatCount> squares{};
	};

	PerfMetrics::ClockFn s_clock = &Stopwatch::NowTicks;

	Interval s_interval;
	Published s_published;
	std::uint64_t s_interval_start = 0;
	std::uint64_t s_frame_start = 0;
	std::uint64_t s_last_counter = 0;
	// Reset or Restart has set the times above; until then there is no previous frame to time from.
	bool s_started = false;

	// Nothing hands the metrics the VM's CPU thread: its handle stays empty and its values 0. The
	// GS and VU1 threads are looked up at each baseline and measurement, like the capture's.
	MeasuredThread s_cpu_thread;
	MeasuredThread s_gs_thread;
	MeasuredThread s_vu_thread;
	MeasuredThread s_capture_thread;

	std::array<float, PerfMetrics::SmoothingIntervals> s_fps_ring{};
	std::uint32_t s_fps_ring_pos = 0;
	std::uint32_t s_fps_ring_count = 0;

	std::array<float, PerfMetrics::FrameTimeHistorySize> s_frame_time_history{};
	std::uint32_t s_frame_time_history_pos = 0;

	StatsCapture s_stats;

	// Workers register themselves from their own threads while the pool's owner resizes the list.
	std::mutex s_worker_mutex;
	std::vector<MeasuredThread> s_worker_threads;

	std::uint64_t Now()
	{
		return s_clock();
	}

	// The core's GS thread; empty before it first started.
	Threading::ThreadRef GsThread()
	{
		return MTGS::GetThreadRef();
	}

	// The VU1 thread while VU1 programs run on it; an empty handle otherwise.
	Threading::ThreadRef VuThread()
	{
		return IsVu1ThreadOn() ? vu1Thread.GetThreadRef() : Threading::ThreadRef();
	}

	// The capture encoder's thread while a capture runs; an empty handle otherwise.
	Threading::ThreadRef CaptureThread()
	{
		return GSCapture::IsRecording() ? GSCapture::GetEncoderThread() : Threading::ThreadRef();
	}

	void TakeBaseline(MeasuredThread& measured)
	{
		measured.baseline_ticks = measured.thread.CpuTimeTicks();
	}

	// The thread's share of the elapsed counter ticks and its time per frame, from the processor
	// time it used since its baseline, which moves to now.
	void Measure(MeasuredThread& measured, std::uint64_t elapsed_counter, std::uint32_t frames)
	{
		const std::uint64_t now = measured.thread.CpuTimeTicks();
		// A thread that ended reads 0; it did no work in this interval.
		const std::uint64_t used = now >= measured.baseline_ticks ? now - measured.baseline_ticks : 0;
		measured.baseline_ticks = now;

		const double cycles_per_second = static_cast<double>(Threading::CycleCounterFrequency());
		const double counter_frequency = static_cast<double>(SystemInfo::CounterFrequency());
		if (cycles_per_second <= 0.0 || elapsed_counter == 0 || frames == 0)
		{
			measured.usage = 0.0;
			measured.time_ms = 0.0;
			return;
		}
		measured.usage = static_cast<double>(used) * counter_frequency * 100.0 / (cycles_per_second * static_cast<double>(elapsed_counter));
		measured.time_ms = static_cast<double>(used) * 1000.0 / cycles_per_second / static_cast<double>(frames);
	}

	void ClearFpsRing()
	{
		s_fps_ring.fill(0.0f);
		s_fps_ring_pos = 0;
		s_fps_ring_count = 0;
		s_published.smoothed_fps = 0.0f;
	}

	void PublishSmoothedFps(float fps)
	{
		// A jump of more than a fifth is a new speed, not noise: start averaging afresh.
		if (s_fps_ring_count > 0)
		{
			const float last = s_fps_ring[(s_fps_ring_pos + PerfMetrics::SmoothingIntervals - 1) % PerfMetrics::SmoothingIntervals];
			if (std::abs(last - fps) > 0.2f * last)
				ClearFpsRing();
		}
		s_fps_ring[s_fps_ring_pos] = fps;
		s_fps_ring_pos = (s_fps_ring_pos + 1) % PerfMetrics::SmoothingIntervals;
		s_fps_ring_count = std::min(s_fps_ring_count + 1, PerfMetrics::SmoothingIntervals);
		float sum = 0.0f;
		for (std::uint32_t i = 0; i < s_fps_ring_count; i++)
			sum += s_fps_ring[i];
		s_published.smoothed_fps = sum / static_cast<float>(s_fps_ring_count);
	}

	void MeasureThreads(std::uint32_t frames)
	{
		const std::uint64_t now = Now();
		const std::uint64_t elapsed = now >= s_last_counter ? now - s_last_counter : 0;
		s_last_counter = now;

		Measure(s_cpu_thread, elapsed, frames);
		s_published.cpu_usage = s_cpu_thread.usage;
		s_published.cpu_time = s_cpu_thread.time_ms;

		s_gs_thread.thread = GsThread();
		Measure(s_gs_thread, elapsed, frames);
		s_published.gs_usage = static_cast<float>(s_gs_thread.usage);
		s_published.gs_time = static_cast<float>(s_gs_thread.time_ms);

		s_vu_thread.thread = VuThread();
		Measure(s_vu_thread, elapsed, frames);
		s_published.vu_usage = static_cast<float>(s_vu_thread.usage);
		s_published.vu_time = static_cast<float>(s_vu_thread.time_ms);

		s_capture_thread.thread = CaptureThread();
		Measure(s_capture_thread, elapsed, frames);
		s_published.capture_usage = static_cast<float>(s_capture_thread.usage);
		s_published.capture_time = static_cast<float>(s_capture_thread.time_ms);

		std::lock_guard lock(s_worker_mutex);
		for (MeasuredThread& worker : s_worker_threads)
			Measure(worker, elapsed, frames);
	}

	void CollectStats(std::uint32_t frames, float seconds)
	{
		if (!(s_stats.remaining > 0.0f))
			return;
		const std::array<float, StatCount> values = {s_published.fps, s_published.internal_fps,
			static_cast<float>(s_published.cpu_usage), static_cast<float>(s_published.cpu_time), s_published.gs_usage,
			s_published.gs_time, s_published.gpu_time, s_published.gpu_usage};
		s_stats.samples += 1.0f;
		s_stats.frames += static_cast<float>(frames);
		s_stats.seconds += seconds;
		for (std::size_t i = 0; i < StatCount; i++)
		{
			s_stats.sums[i] += values[i];
			s_stats.squares[i] += values[i] * values[i];
		}
		s_stats.remaining -= std::min(seconds, s_stats.remaining);
	}
} // namespace

void PerfMetrics::SetFiguresForTest(const Figures& figures)
{
	static_cast<PublishedValues&>(s_published) = figures;
	s_published.pinned_speed = figures.speed;
	s_frame_time_history = figures.frame_times;
	s_frame_time_history_pos = figures.frame_time_pos % FrameTimeHistorySize;

	std::lock_guard lock(s_worker_mutex);
	s_worker_threads.clear();
	s_worker_threads.resize(figures.worker_usage.size());
	for (std::size_t i = 0; i < figures.worker_usage.size(); i++)
	{
		s_worker_threads[i].usage = figures.worker_usage[i];
		s_worker_threads[i].time_ms = i < figures.worker_time.size() ? figures.worker_time[i] : 0.0;
	}
}

void PerfMetrics::SetClockForTest(ClockFn clock)
{
	s_clock = clock ? clock : &Stopwatch::NowTicks;
}

void PerfMetrics::Reset()
{
	Restart();
	s_published = {};
	ClearFpsRing();
	s_frame_time_history.fill(0.0f);
	s_frame_time_history_pos = 0;
	s_stats = {};
	for (MeasuredThread* measured : {&s_cpu_thread, &s_gs_thread, &s_vu_thread, &s_capture_thread})
		measured->usage = measured->time_ms = 0.0;
	std::lock_guard lock(s_worker_mutex);
	for (MeasuredThread& worker : s_worker_threads)
		worker.usage = worker.time_ms = 0.0;
}

void PerfMetrics::Restart()
{
	s_interval = {};
	const std::uint64_t now = Now();
	s_interval_start = now;
	s_frame_start = now;
	s_last_counter = now;
	s_started = true;

	TakeBaseline(s_cpu_thread);
	s_gs_thread.thread = GsThread();
	TakeBaseline(s_gs_thread);
	s_vu_thread.thread = VuThread();
	TakeBaseline(s_vu_thread);
	s_capture_thread.thread = CaptureThread();
	TakeBaseline(s_capture_thread);
	std::lock_guard lock(s_worker_mutex);
	for (MeasuredThread& worker : s_worker_threads)
		TakeBaseline(worker);
}

void PerfMetrics::OnFrame(bool gsRegisterFrame, bool blitFrame, bool skipped)
{
	// A host that never booted a machine (the library) did not start the metrics: the first frame
	// starts them and ends no measured frame, instead of one timed from the clock's origin.
	if (!s_started)
	{
		Restart();
		return;
	}
	const std::uint64_t now = Now();
	if (!skipped)
	{
		const float frame_time = static_cast<float>(Stopwatch::TicksToSeconds(now - std::min(now, s_frame_start)) * 1000.0);
		s_frame_start = now;
		Interval& i = s_interval;
		i.frame_time_min = i.frame_time_min == 0.0f ? frame_time : std::min(i.frame_time_min, frame_time);
		i.frame_time_sum += frame_time;
		i.frame_time_max = std::max(i.frame_time_max, frame_time);
		s_frame_time_history[s_frame_time_history_pos] = frame_time;
		s_frame_time_history_pos = (s_frame_time_history_pos + 1) % FrameTimeHistorySize;
		i.timed_frames++;
	}
	s_interval.frames++;
	s_interval.gs_register_frames += gsRegisterFrame ? 1 : 0;
	s_interval.blit_frames += blitFrame ? 1 : 0;

	const double elapsed = Stopwatch::TicksToSeconds(now - std::min(now, s_interval_start));
	if (static_cast<float>(elapsed) < static_cast<float>(IntervalSeconds))
		return;

	s_interval_start = now;
	Interval& i = s_interval;
	const float seconds = static_cast<float>(elapsed);
	// An interval whose frames were all skipped has no frame times: its averages are 0, not the
	// quotient of two zeros.
	const float timed = static_cast<float>(i.timed_frames);
	s_published.min_frame_time = i.frame_time_min;
	s_published.avg_frame_time = i.timed_frames ? i.frame_time_sum / timed : 0.0f;
	s_published.max_frame_time = i.frame_time_max;
	i.frame_time_min = i.frame_time_sum = i.frame_time_max = 0.0f;
	s_published.fps = static_cast<float>(static_cast<double>(i.frames) / elapsed);

	PublishSmoothedFps(s_published.fps);

	s_published.gpu_time = i.timed_frames ? i.gpu_time_sum / timed : 0.0f;
	s_published.avg_vertex_invocations = i.timed_frames ? static_cast<double>(i.vertex_invocations) / i.timed_frames : 0.0;
	s_published.avg_pixel_invocations = i.timed_frames ? static_cast<double>(i.pixel_invocations) / i.timed_frames : 0.0;
	s_published.gpu_usage = i.gpu_time_sum / (10.0f * seconds);
	i.gpu_time_sum = 0.0f;
	i.vertex_invocations = i.pixel_invocations = 0;

	if (i.gs_register_frames > 0 && !CurrentConfig.Gamefixes.BlitInternalFPSHack)
	{
		s_published.internal_source = InternalSource::PrivilegedRegisterWrites;
		s_published.internal_fps = static_cast<float>(static_cast<double>(i.gs_register_frames) / elapsed);
	}
	else if (i.blit_frames > 0)
	{
		s_published.internal_source = InternalSource::FramebufferBlits;
		s_published.internal_fps = static_cast<float>(static_cast<double>(i.blit_frames) / elapsed);
	}
	else
	{
		s_published.internal_source = InternalSource::None;
		s_published.internal_fps = 0.0f;
	}
	i.gs_register_frames = i.blit_frames = 0;

	MeasureThreads(i.frames);
	CollectStats(i.frames, seconds);
	i.frames = i.timed_frames = i.gpu_frames = 0;
}

void PerfMetrics::AddGpuFrame(float gpuMilliseconds, std::uint64_t vertexShaderInvocations, std::uint64_t pixelShaderInvocations)
{
	s_interval.gpu_time_sum += gpuMilliseconds;
	s_interval.vertex_invocations += vertexShaderInvocations;
	s_interval.pixel_invocations += pixelShaderInvocations;
	s_interval.gpu_frames++;
}

void PerfMetrics::ResizeWorkerThreads(std::size_t count)
{
	std::lock_guard lock(s_worker_mutex);
	s_worker_threads.clear();
	s_worker_threads.resize(count);
}

void PerfMetrics::SetWorkerThread(std::size_t index, Threading::ThreadRef&& thread)
{
	std::lock_guard lock(s_worker_mutex);
	if (index >= s_worker_threads.size())
		return;
	MeasuredThread& worker = s_worker_threads[index];
	worker.thread = Threading::ThreadRef::TakeFrom(thread);
	TakeBaseline(worker);
}

void PerfMetrics::BeginStatsCapture(std::uint32_t seconds)
{
	s_stats = {};
	// Both ends of the range mean "until stopped"; a period of 0 seconds would otherwise end
	// before its first interval.
	s_stats.remaining = (seconds == 0 || seconds == 0xFFFFFFFFu) ? std::numeric_limits<float>::infinity() :
																   static_cast<float>(seconds);
}

bool PerfMetrics::IsStatsCaptureActive()
{
	return s_stats.remaining > 0.0f;
}

void PerfMetrics::PrintStatsSummary()
{
	const StatsCapture stats = s_stats;
	s_stats = {};
	if (stats.samples == 0.0f)
		return;
	if (Logging::HighestActiveLevel() < LogLevel::Info)
		return;

	std::array<float, StatCount> mean;
	std::array<float, StatCount> deviation;
	for (std::size_t i = 0; i < StatCount; i++)
	{
		mean[i] = stats.sums[i] / stats.samples;
		// Rounding can make the variance of equal samples a hair below 0.
		deviation[i] = std::sqrt(std::max(0.0f, stats.squares[i] / stats.samples - mean[i] * mean[i]));
	}

	const float minimum = s_published.min_frame_time;
	const float average = s_published.avg_frame_time;
	const float maximum = s_published.max_frame_time;
	constexpr LogLevel level = LogLevel::Info;
	constexpr ConsoleColour colour = ConsoleColour::Default;
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Frames: {} ({} samples)", stats.frames, stats.samples);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Time: {:.3f} sec", stats.seconds);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ FPS: {:.3f} ± {:.3f} ({:.3f} ± {:.3f} internal)", mean[StatFps],
		deviation[StatFps], mean[StatInternalFps], deviation[StatInternalFps]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Minimum Frame Time: {:.3f} ms ({:.3f} FPS)", minimum, 1000.0f / minimum);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average Frame Time: {:.3f} ms ({:.3f} FPS)", average, 1000.0f / average);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Maximum Frame Time: {:.3f} ms ({:.3f} FPS)", maximum, 1000.0f / maximum);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average CPU Thread Usage: {:.3f} ± {:.3f} %", mean[StatCpuUsage],
		deviation[StatCpuUsage]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average GS Thread Usage: {:.3f} ± {:.3f} %", mean[StatGsUsage],
		deviation[StatGsUsage]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average GPU Usage: {:.3f} ± {:.3f} %", mean[StatGpuUsage],
		deviation[StatGpuUsage]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average CPU Thread Time: {:.3f} ± {:.3f} ms", mean[StatCpuTime],
		deviation[StatCpuTime]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average GS Thread Time: {:.3f} ± {:.3f} ms", mean[StatGsTime],
		deviation[StatGsTime]);
	Logging::WriteFormatted(level, colour, "@HWSTAT@ Average GPU Time: {:.3f} ± {:.3f} ms", mean[StatGpuTime],
		deviation[StatGpuTime]);
}

std::uint32_t PerfMetrics::InternalFpsSource()
{
	return s_published.internal_source;
}

float PerfMetrics::FramesPerSecond()
{
	return s_published.fps;
}

float PerfMetrics::SmoothedFramesPerSecond()
{
	return s_published.smoothed_fps;
}

float PerfMetrics::InternalFramesPerSecond()
{
	return s_published.internal_fps;
}

float PerfMetrics::SpeedPercent()
{
	if (s_published.pinned_speed >= 0.0f)
		return s_published.pinned_speed;
	const float nominal = VMManager::GuestFrameRate();
	return nominal > 0.0f ? s_published.fps / nominal * 100.0f : 0.0f;
}

float PerfMetrics::AvgFrameTimeMs()
{
	return s_published.avg_frame_time;
}

float PerfMetrics::MinFrameTimeMs()
{
	return s_published.min_frame_time;
}

float PerfMetrics::MaxFrameTimeMs()
{
	return s_published.max_frame_time;
}

double PerfMetrics::CpuThreadUsage()
{
	return s_published.cpu_usage;
}

double PerfMetrics::CpuThreadTimeMs()
{
	return s_published.cpu_time;
}

float PerfMetrics::GsThreadUsage()
{
	return s_published.gs_usage;
}

float PerfMetrics::GsThreadTimeMs()
{
	return s_published.gs_time;
}

float PerfMetrics::VuThreadUsage()
{
	return s_published.vu_usage;
}

float PerfMetrics::VuThreadTimeMs()
{
	return s_published.vu_time;
}

float PerfMetrics::CaptureThreadUsage()
{
	return s_published.capture_usage;
}

float PerfMetrics::CaptureThreadTimeMs()
{
	return s_published.capture_time;
}

std::uint32_t PerfMetrics::WorkerThreadCount()
{
	std::lock_guard lock(s_worker_mutex);
	return static_cast<std::uint32_t>(s_worker_threads.size());
}

double PerfMetrics::WorkerThreadUsage(std::uint32_t index)
{
	std::lock_guard lock(s_worker_mutex);
	return index < s_worker_threads.size() ? s_worker_threads[index].usage : 0.0;
}

double PerfMetrics::WorkerThreadTimeMs(std::uint32_t index)
{
	std::lock_guard lock(s_worker_mutex);
	return index < s_worker_threads.size() ? s_worker_threads[index].time_ms : 0.0;
}

float PerfMetrics::GpuUsage()
{
	return s_published.gpu_usage;
}

float PerfMetrics::GpuTimeMs()
{
	return s_published.gpu_time;
}

double PerfMetrics::AvgVertexShaderInvocations()
{
	return s_published.avg_vertex_invocations;
}

double PerfMetrics::AvgPixelShaderInvocations()
{
	return s_published.avg_pixel_invocations;
}

const float* PerfMetrics::FrameTimeHistory()
{
	return s_frame_time_history.data();
}

std::uint32_t PerfMetrics::FrameTimeHistoryPos()
{
	return s_frame_time_history_pos;
}
