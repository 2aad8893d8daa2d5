// Handing frames to the video capture: SubmitVideoFrame of 640x480 RGBA8 frames on the null
// device, whose read-backs are immediate, with the read-back hand-over that every frame gets three
// frames later. The encoder discards what it is sent (the table's scaler and encoder calls are
// replaced), so the queue, the GPU copy and the hand-over are measured and not FFmpeg. The
// baseline, measured in the same run, is a memcpy of one frame; "memcpy_ratio" is how many
// submissions take the time of one such memcpy.
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Capture/GSCaptureFFmpeg.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "BenchMemcpyBaseline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	constexpr int32_t kWidth = 640;
	constexpr int32_t kHeight = 480;
	constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

	double MemcpyPerSecond()
	{
		static const double rate = [] {
			BenchCopyBuffers buffers(kFrameBytes, kFrameBytes);
			uint64_t copies = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(300))
			{
				std::memcpy(buffers.To(), buffers.From(), kFrameBytes);
				benchmark::DoNotOptimize(buffers.To());
				benchmark::ClobberMemory();
				copies++;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(copies) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	int DiscardFrame(AVCodecContext*, const AVFrame*)
	{
		return 0;
	}

	int NoPacket(AVCodecContext*, AVPacket*)
	{
		return AVERROR(EAGAIN);
	}

	int NoScale(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[])
	{
		return 0;
	}
} // namespace

static void BM_MemcpyFrame(benchmark::State& state)
{
	BenchCopyBuffers buffers(kFrameBytes, kFrameBytes);
	for (auto _ : state)
	{
		std::memcpy(buffers.To(), buffers.From(), kFrameBytes);
		benchmark::DoNotOptimize(buffers.To());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

static void BM_SubmitVideoFrame(benchmark::State& state)
{
	if (!GSCapture::BindFFmpeg(false))
	{
		state.SkipWithError("FFmpeg 5.1 libraries missing (package ffmpeg)");
		return;
	}
	GSCapture::ffmpeg.avcodec_send_frame = &DiscardFrame;
	GSCapture::ffmpeg.avcodec_receive_packet = &NoPacket;
	GSCapture::ffmpeg.sws_scale = &NoScale;

	GSDeviceNull device;
	GSActiveDevice = &device;
	GSTexture* frame = device.MakeSurface(KindRenderTarget, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
	std::vector<uint32_t> texels(static_cast<size_t>(kWidth) * kHeight, 0xff336699u);
	frame->Upload({0, 0, kWidth, kHeight}, texels.data(), kWidth * 4, 0);

	OlvixConfig::GraphicsOptions options;
	options.EnableAudioCapture = false;
	options.VideoCaptureCodec = "mpeg4";
	GSCapture::UpdateOptions(options);
	const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvex-capture-bench.mkv";
	if (!GSCapture::BeginRecording(60.0f, kWidth, kHeight, 4.0f / 3.0f, file.string()))
	{
		state.SkipWithError("the capture did not start");
	}
	else
	{
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			if (!GSCapture::SubmitVideoFrame(frame))
			{
				state.SkipWithError("a frame was refused");
				break;
			}
		}
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		GSCapture::StopRecording();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = static_cast<double>(state.iterations()) / seconds / MemcpyPerSecond();
	}
	delete frame;
	GSActiveDevice = nullptr;
	std::filesystem::remove(file);
}
BENCHMARK(BM_SubmitVideoFrame)->Unit(benchmark::kMicrosecond);
