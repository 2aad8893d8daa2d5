// The SMAP's receive path as the network receive thread drives it: 1,514-byte frames from a back
// end's recv into the receive ring, taken out by a guest loop through SMAP DMA that frees each
// descriptor, against memcpy of the same bytes.
#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace
{
	constexpr std::uint32_t FRAME_BYTES = 1514;
	constexpr std::uint32_t BASE = 0x10000000;

	// A back end with one frame always ready, delivered through the base's recv first as every
	// back end whose recv does not wait does.
	class StreamingAdapter final : public NetAdapter
	{
	public:
		StreamingAdapter()
		{
			m_frame.size = FRAME_BYTES;
			for (std::uint32_t i = 0; i < FRAME_BYTES; i++)
				m_frame.bytes[i] = static_cast<std::uint8_t>(i * 13);
		}
		bool recvWaits() override { return false; }
		bool isReady() override { return true; }
		bool recv(NetFrameBuffer* frame) override
		{
			if (NetAdapter::recv(frame))
				return true;
			frame->size = m_frame.size;
			std::memcpy(frame->bytes, m_frame.bytes, FRAME_BYTES);
			return true;
		}
		void applySettings() override {}

	private:
		NetFrameBuffer m_frame;
	};

	// The guest's side of one frame: its descriptor, the read pointer, SMAP DMA, the descriptor
	// freed and the frame count lowered.
	void GuestTakeFrame(std::uint32_t& index, std::uint8_t* out)
	{
		const std::uint32_t descriptor = SMAP_RX_DESCRIPTORS + index * SMAP_DESCRIPTOR_BYTES;
		const std::uint16_t length = Dev9ReadRegister16(BASE + descriptor + SMAP_BD_LENGTH);
		const std::uint16_t pointer = Dev9ReadRegister16(BASE + descriptor + SMAP_BD_POINTER);
		Dev9WriteRegister16(BASE + SmapRegister::RXFIFO_RD_PTR, pointer & 0x3fff);
		Dev9WriteRegister8(BASE + SmapRegister::RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
		SmapDmaRead(out, (length + 3u) & ~3u);
		Dev9WriteRegister16(BASE + descriptor + SMAP_BD_CTRL, SMAP_BD_RX_EMPTY);
		Dev9WriteRegister8(BASE + SmapRegister::RXFIFO_FRAME_DEC, 1);
		index = (index + 1) % SMAP_DESCRIPTOR_COUNT;
	}

	void BM_SmapReceive(benchmark::State& state)
	{
		Dev9SetFileFolder("/nonexistent/kvex-bench-dev9");
		CurrentConfig.DEV9.EthEnable = true;
		DEV9init();
		StreamingAdapter adapter;
		NetFrameBuffer frame;
		std::vector<std::uint8_t> guest(2048);
		std::uint32_t index = 0;
		const double copyRate = BenchMemcpyBytesPerSecond(FRAME_BYTES);
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
		{
			if (!rx_fifo_can_rx() || !adapter.recv(&frame))
			{
				state.SkipWithError("the receive ring did not take the frame");
				break;
			}
			{
				std::lock_guard lock(NetReceiveLock());
				if (!SmapHasRoomFor(frame.size) || !SmapReceiveFrame(frame))
				{
					state.SkipWithError("the receive ring did not take the frame");
					break;
				}
			}
			GuestTakeFrame(index, guest.data());
			benchmark::DoNotOptimize(guest.data());
		}
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		const double total = static_cast<double>(FRAME_BYTES) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / copyRate;
		DEV9shutdown();
	}
	BENCHMARK(BM_SmapReceive);
} // namespace
