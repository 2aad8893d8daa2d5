#include "BenchMemcpyBaseline.h"

#include "RecordingAudioStream.h"

#include "core/Audio/SurroundUpmixer.h"

#include <cmath>
#include <vector>

// The output stream's data path and the surround upmixer, in the processor time of the calling
// thread.
namespace
{
	constexpr std::size_t ChunkBytes = AudioStream::ChunkFloats * sizeof(float);

	// Seconds of processor time one memcpy of a chunk's 512 bytes takes, timed over a long run
	// so that the clock's own cost drops out.
	double MemcpyChunkSeconds()
	{
		static const double seconds = [] {
			constexpr int Copies = 4000000;
			std::vector<std::uint8_t> from(ChunkBytes, 1), to(ChunkBytes);
			const BenchThreadClock::time_point start = BenchThreadClock::now();
			for (int i = 0; i < Copies; i++)
			{
				std::memcpy(to.data(), from.data(), ChunkBytes);
				benchmark::ClobberMemory();
			}
			return std::chrono::duration<double>(BenchThreadClock::now() - start).count() / Copies;
		}();
		return seconds;
	}
} // namespace

// One 64-frame chunk pushed and pulled back through a plain stereo stream: the SPU2's and the
// device callback's share of every chunk. memcpy_ratio: the time of a memcpy of the same 512 bytes
// over the time of one push and pull (1 would be as fast as copying the chunk once).
static void BM_PushPullChunk(benchmark::State& state)
{
	AudioStreamSettings settings;
	kvex::test::RecordingAudioStream stream(48000, settings, false);
	const std::vector<float> chunk = kvex::test::RampChunk(0);
	std::vector<float> out(AudioStream::ChunkFloats);
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		stream.PushChunk(chunk.data());
		stream.PullInto(out.data(), AudioStream::ChunkFrames);
		benchmark::ClobberMemory();
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ChunkBytes));
	if (seconds > 0)
	{
		state.counters["memcpy_ratio"] = MemcpyChunkSeconds() / (seconds / static_cast<double>(state.iterations()));
	}
}
BENCHMARK(BM_PushPullChunk);

// One block of the 5.1 decoder at the default 2048 frames. audio_seconds_per_cpu_second: how much
// 48 kHz audio one processor second decodes.
static void BM_UpmixDecode(benchmark::State& state)
{
	constexpr std::uint32_t Block = 2048;
	SurroundUpmixer upmixer(SurroundUpmixer::ChannelSetup::Surround51, Block);
	upmixer.SetBassRedirection(true);
	upmixer.SetLowCutoff(40.0f * 2.0f / 48000.0f);
	upmixer.SetHighCutoff(90.0f * 2.0f / 48000.0f);
	std::vector<float> input(Block * 2);
	for (std::uint32_t i = 0; i < Block; i++)
	{
		input[i * 2] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f + std::sin(static_cast<float>(i) * 0.31f) * 0.2f;
		input[i * 2 + 1] = std::sin(static_cast<float>(i) * 0.05f + 0.7f) * 0.4f;
	}
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
		benchmark::DoNotOptimize(upmixer.Decode(input.data()));
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Block));
	if (seconds > 0)
		state.counters["audio_seconds_per_cpu_second"] = static_cast<double>(state.iterations()) * Block / 48000.0 / seconds;
}
BENCHMARK(BM_UpmixDecode)->Unit(benchmark::kMicrosecond);
