// The Vulkan stream buffer's reserve, copy and commit of one block, 64 B to 64 KiB, against a
// plain memcpy of the same bytes into ordinary memory of the same size, written round it the same
// way. The stream buffer is the device's 32 MiB kind on the machine's first Vulkan GPU (lavapipe
// where there is no other), flushing an empty frame whenever the ring needs the one being
// recorded. "memcpy_ratio" is the stream path's speed as a share of memcpy's (1 = as fast).
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "HwDrawBenchScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	constexpr uint32_t kStreamSize = 32 * 1024 * 1024;
	constexpr uint32_t kAlignment = 16;

	// One device and stream buffer for the whole run, torn down at exit.
	class StreamDevice
	{
	public:
		static StreamDevice& Get()
		{
			static StreamDevice device;
			return device;
		}

		bool Ready() const { return m_ready; }
		GSDeviceVK& Device() { return *m_device; }
		VKStreamBuffer& Stream() { return *m_stream; }

		~StreamDevice()
		{
			m_stream.reset();
			m_device->Teardown();
		}

	private:
		StreamDevice()
			: m_device(std::make_unique<GSDeviceVK>())
		{
			// The device's shader cache goes to a folder of the benchmark's own, not the working one.
			HwDrawBenchScene::PrepareFolders("kvex-bench-gs-vulkan");
			m_ready = m_device->Initialise(GSVSyncMode::Disabled, false);
			if (!m_ready)
				return;
			m_stream = std::make_unique<VKStreamBuffer>(*m_device);
			m_ready = m_stream->Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, kStreamSize);
			// A device's stream buffer lives as long as the device: in the steady state that is
			// measured, every page of the ring has been written before, as the baseline's have.
			if (m_ready)
				std::memset(m_stream->GetHostPointer(), 0, kStreamSize);
		}

		std::unique_ptr<GSDeviceVK> m_device;
		std::unique_ptr<VKStreamBuffer> m_stream;
		bool m_ready = false;
	};

	// Copies of size bytes per second into a kStreamSize ring of ordinary memory, measured once.
	double MemcpyPerSecond(uint32_t size)
	{
		static std::map<uint32_t, double> rates;
		if (const auto it = rates.find(size); it != rates.end())
			return it->second;
		std::vector<uint8_t> ring(kStreamSize);
		const std::vector<uint8_t> source(size, 0x5A);
		const uint32_t step = (size + kAlignment - 1) / kAlignment * kAlignment;
		uint32_t offset = 0;
		uint64_t copies = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(300))
		{
			for (int i = 0; i < 256; i++, copies++)
			{
				if (offset + step > kStreamSize)
					offset = 0;
				std::memcpy(ring.data() + offset, source.data(), size);
				benchmark::DoNotOptimize(ring.data());
				offset += step;
			}
			elapsed = Clock::now() - start;
		}
		return rates[size] = static_cast<double>(copies) / std::chrono::duration<double>(elapsed).count();
	}
} // namespace

static void BM_StreamBufferReserveCopyCommit(benchmark::State& state)
{
	const uint32_t size = static_cast<uint32_t>(state.range(0));
	StreamDevice& device = StreamDevice::Get();
	if (!device.Ready())
	{
		state.SkipWithError("no Vulkan device");
		return;
	}
	const double baseline = MemcpyPerSecond(size);
	VKStreamBuffer& stream = device.Stream();
	const std::vector<uint8_t> source(size, 0x5A);

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		while (!stream.ReserveMemory(size, kAlignment))
			device.Device().FlushCommandBuffer(GSDeviceVK::WaitType::None);
		std::memcpy(stream.GetCurrentHostPointer(), source.data(), size);
		stream.CommitMemory(size);
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
	if (seconds > 0)
		state.counters["memcpy_ratio"] = static_cast<double>(state.iterations()) / seconds / baseline;
}
BENCHMARK(BM_StreamBufferReserveCopyCommit)->RangeMultiplier(4)->Range(64, 64 * 1024);

static void BM_MemcpyRing(benchmark::State& state)
{
	const uint32_t size = static_cast<uint32_t>(state.range(0));
	std::vector<uint8_t> ring(kStreamSize);
	const std::vector<uint8_t> source(size, 0x5A);
	const uint32_t step = (size + kAlignment - 1) / kAlignment * kAlignment;
	uint32_t offset = 0;
	for (auto _ : state)
	{
		if (offset + step > kStreamSize)
			offset = 0;
		std::memcpy(ring.data() + offset, source.data(), size);
		benchmark::DoNotOptimize(ring.data());
		offset += step;
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MemcpyRing)->RangeMultiplier(4)->Range(64, 64 * 1024);
