// Two DEV9 paths, each as a ratio to memcpy of the same bytes in the same run:
// - the ATA hard disk's DMA path: 1 MiB read and written through the SPEED FIFO and IOP DMA
//   channel 8, with the image on tmpfs;
// - the SMAP's receive path as the network receive thread drives it: 1,514-byte frames from a
//   back end's recv into the receive ring, taken out by a guest loop through SMAP DMA that frees
//   each descriptor.
#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"
#include "core/IOP/IopDma.h"
#include "core/Memory/EmulatorMemory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	constexpr std::uint32_t TRANSFER_BYTES = 1024 * 1024;
	constexpr std::uint32_t TRANSFER_SECTORS = TRANSFER_BYTES / 512;
	// A 28-bit command moves at most 256 sectors (a count of 0).
	constexpr std::uint32_t COMMAND_SECTORS = 256;
	constexpr std::uint64_t IMAGE_BYTES = 8 * TRANSFER_BYTES;
	constexpr std::uint32_t IOP_BUFFER = 0x100000;

	// An 8 MiB image in a fresh folder on tmpfs (or $TMPDIR without it), removed at exit.
	const std::string& ImagePath()
	{
		static const std::string path = [] {
			const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR");
			std::string folder = std::string((base && *base) ? base : "/tmp") + "/kvex-dev9-bench-XXXXXX";
			if (!mkdtemp(folder.data()))
				std::abort();
			static std::string removeAtExit = folder;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			const std::string file = folder + "/disk.raw";
			std::vector<std::uint8_t> bytes(IMAGE_BYTES);
			for (std::size_t i = 0; i < bytes.size(); i++)
				bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
			std::FILE* f = std::fopen(file.c_str(), "wb");
			if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
				std::abort();
			std::fclose(f);
			return file;
		}();
		return path;
	}

	void OpenDisk()
	{
		static const bool reserved = ReserveEmulatorMemory();
		if (!reserved)
			std::abort();
		Dev9SetFileFolder("/nonexistent/kvex-bench-dev9");
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
		DEV9init();
		if (dev9.ata->Open(ImagePath()) != 0)
			std::abort();
	}

	void CloseDisk()
	{
		DEV9close();
		DEV9shutdown();
	}

	void Command(std::uint16_t command, std::uint32_t lba)
	{
		Dev9WriteRegister16(0x1000004c, static_cast<std::uint16_t>(0x40 | ((lba >> 24) & 0x0f)));
		Dev9WriteRegister16(0x10000044, static_cast<std::uint8_t>(COMMAND_SECTORS));
		Dev9WriteRegister16(0x10000046, static_cast<std::uint8_t>(lba));
		Dev9WriteRegister16(0x10000048, static_cast<std::uint8_t>(lba >> 8));
		Dev9WriteRegister16(0x1000004a, static_cast<std::uint8_t>(lba >> 16));
		Dev9WriteRegister16(0x1000004e, command);
	}

	// TRANSFER_BYTES in commands of COMMAND_SECTORS: each command, its channel 8 request in
	// 512-byte blocks, and the FIFO re-armed until the channel has everything.
	void Transfer(bool write, std::uint32_t lba)
	{
		const std::uint16_t xfr = write ? 0x0081 : 0x0080;
		Dev9WriteRegister16(0x10000064, write ? 0x0044 : 0x0046);
		Dev9WriteRegister16(0x10000032, xfr);
		for (std::uint32_t done = 0; done < TRANSFER_SECTORS; done += COMMAND_SECTORS)
		{
			Command(write ? 0xca : 0xc8, lba + done);
			IopDma8Start(IOP_BUFFER + done * 512, (COMMAND_SECTORS << 16) | 128, write ? 0x01000201 : 0x01000200);
			while (dev9.dma8Buffer)
				Dev9WriteRegister16(0x10000032, xfr);
			// Writes finish on the IO thread: wait for the drive as a guest would, through its tick.
			while (Dev9ReadRegister16(0x1000005c) & 0x88)
				Dev9RunAsyncWork(0);
		}
	}

	void Run(benchmark::State& state, bool write)
	{
		OpenDisk();
		if (write)
		{
			// Write cache off: each WRITE DMA completes once the IO thread has written it, so the
			// drive's spin on its tick stands for the write itself.
			Dev9WriteRegister16(0x10000042, 0x82);
			Dev9WriteRegister16(0x1000004e, 0xef);
			while (Dev9ReadRegister16(0x1000005c) & 0x80)
				Dev9RunAsyncWork(0);
		}
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		std::uint32_t lba = 0;
		for (auto _ : state)
		{
			Transfer(write, lba);
			lba = (lba + TRANSFER_SECTORS) % static_cast<std::uint32_t>(IMAGE_BYTES / 512);
		}
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		CloseDisk();
		const double rate = static_cast<double>(TRANSFER_BYTES) * static_cast<double>(state.iterations()) / seconds;
		state.SetBytesProcessed(static_cast<std::int64_t>(TRANSFER_BYTES) * state.iterations());
		state.counters["memcpy_ratio"] = rate / BenchMemcpyBytesPerSecond(TRANSFER_BYTES);
	}
} // namespace

// READ DMA of 1 MiB into IOP RAM.
static void BM_AtaDmaRead(benchmark::State& state)
{
	Run(state, false);
}
BENCHMARK(BM_AtaDmaRead);

// WRITE DMA of 1 MiB from IOP RAM, complete once the IO thread has written it to the image.
static void BM_AtaDmaWrite(benchmark::State& state)
{
	Run(state, true);
}
BENCHMARK(BM_AtaDmaWrite);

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
