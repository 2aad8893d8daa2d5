#pragma once

#include "common/Threading.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// How fast the system runs: frames per second and a smoothed value, the game's own (internal) frame
// rate, frame times with a history, the share of wall time the emulator's threads spend on a
// processor, GPU time and usage, and average shader invocations. The GS renderer feeds it once per
// vertical sync; every half second the counts become published values that the overlays read. A
// measuring period collects means and deviations of the published values and prints them as
// "@HWSTAT@" lines.
//
// No lock guards the figures: the renderer feeds them and the overlays read them on the GS thread,
// Reset and Restart run on the CPU thread while the GS is idle. Each published value is one word,
// so a reader on another thread sees an old or a new value, never a torn one. The worker list is the
// exception: workers register themselves from their own threads, so it has its own lock.
namespace PerfMetrics
{
	inline constexpr std::uint32_t FrameTimeHistorySize = 150;
	// Intervals end on the first vertical sync at least this long after they began.
	inline constexpr double IntervalSeconds = 0.5;
	// The smoothed rate averages up to this many intervals.
	inline constexpr std::uint32_t SmoothingIntervals = 16;

	// What the internal frame rate counts.
	namespace InternalSource
	{
		inline constexpr std::uint32_t None = 0;
		inline constexpr std::uint32_t PrivilegedRegisterWrites = 1;
		inline constexpr std::uint32_t FramebufferBlits = 2;
	} // namespace InternalSource

	// Restart, then every published value, the rings and the measuring period back to 0.
	void Reset();
	// Starts a new interval: clears its counters and takes new baselines of time and of every
	// measured thread's processor time, so that a pause never counts as a slow interval.
	void Restart();

	// Once per vertical sync. gsRegisterFrame: the GS privileged registers were written; blitFrame:
	// something was drawn into a displayed framebuffer; skipped: the frame was not presented (it
	// counts towards the frame rate, not towards frame times).
	void OnFrame(bool gsRegisterFrame, bool blitFrame, bool skipped);
	// Once per presented frame: the device's GPU time (milliseconds) and shader invocation counts.
	void AddGpuFrame(float gpuMilliseconds, std::uint64_t vertexShaderInvocations, std::uint64_t pixelShaderInvocations);

	// Drops every registered worker thread and makes room for count of them (0 empties the list).
	void ResizeWorkerThreads(std::size_t count);
	// Takes over the handle of worker index, with its CPU time so far as the baseline of its
	// usage. An index at or past the size set by ResizeWorkerThreads is ignored: a worker that
	// starts while its pool is being torn down must not write past the list.
	void SetWorkerThread(std::size_t index, Threading::ThreadRef&& thread);

	// Starts a measuring period of the given length; 0 and 0xFFFFFFFF run until
	// PrintStatsSummary ends it.
	void BeginStatsCapture(std::uint32_t seconds);
	bool IsStatsCaptureActive();
	// Prints the period's "@HWSTAT@" lines (only when the log takes level 3) and ends it.
	void PrintStatsSummary();

	// The published values; plain loads.
	std::uint32_t InternalFpsSource();
	float FramesPerSecond();
	float SmoothedFramesPerSecond();
	float InternalFramesPerSecond();
	// FramesPerSecond against the guest's nominal frame rate, in percent.
	float SpeedPercent();
	float AvgFrameTimeMs();
	float MinFrameTimeMs();
	float MaxFrameTimeMs();
	double CpuThreadUsage();
	double CpuThreadTimeMs();
	float GsThreadUsage();
	float GsThreadTimeMs();
	float VuThreadUsage();
	float VuThreadTimeMs();
	float CaptureThreadUsage();
	float CaptureThreadTimeMs();
	std::uint32_t WorkerThreadCount();
	// 0 for an index past the list.
	double WorkerThreadUsage(std::uint32_t index);
	double WorkerThreadTimeMs(std::uint32_t index);
	float GpuUsage();
	float GpuTimeMs();
	double AvgVertexShaderInvocations();
	double AvgPixelShaderInvocations();
	// The ring of the last FrameTimeHistorySize frame times in milliseconds, and where the next
	// one goes.
	const float* FrameTimeHistory();
	std::uint32_t FrameTimeHistoryPos();

	// The values the metrics publish at the end of each measuring period, for readers such as the
	// overlays.
	struct PublishedValues
	{
		std::uint32_t internal_source = InternalSource::None;
		float fps = 0.0f;
		float smoothed_fps = 0.0f;
		float internal_fps = 0.0f;
		float min_frame_time = 0.0f;
		float avg_frame_time = 0.0f;
		float max_frame_time = 0.0f;
		double cpu_usage = 0.0;
		double cpu_time = 0.0;
		float gs_usage = 0.0f;
		float gs_time = 0.0f;
		float vu_usage = 0.0f;
		float vu_time = 0.0f;
		float capture_usage = 0.0f;
		float capture_time = 0.0f;
		float gpu_usage = 0.0f;
		float gpu_time = 0.0f;
		double avg_vertex_invocations = 0.0;
		double avg_pixel_invocations = 0.0;
	};

	// Tests: every published value at once, with the speed the overlays show. The worker list
	// becomes one entry per usage (with its time, 0 where none is given) and no thread handle.
	struct Figures : PublishedValues
	{
		float speed = 0.0f;
		std::vector<double> worker_usage;
		std::vector<double> worker_time;
		std::array<float, FrameTimeHistorySize> frame_times{};
		std::uint32_t frame_time_pos = 0;
	};
	void SetFiguresForTest(const Figures& figures);

	// Tests: the performance counter the metrics read (ticks of Stopwatch::NowTicks); null
	// restores the monotonic clock.
	using ClockFn = std::uint64_t (*)();
	void SetClockForTest(ClockFn clock);
} // namespace PerfMetrics
