// The ATA hard disk's DMA path: 1 MiB read and written through the SPEED FIFO and IOP DMA channel
// 8, with the image on tmpfs, as a ratio to memcpy of 1 MiB in the same run.
#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/IOP/IopDma.h"
#include "core/Memory/EmulatorMemory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
