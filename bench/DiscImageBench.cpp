// Reading a plain disc image sector after sector, as a game streams from its disc: 2048-byte
// sectors in order through StartRead and CollectRead of the open image, from a 64 MiB image in
// memory (/dev/shm), so that the reader's buffers, worker and read-ahead are what is measured.
// "pread_ratio" compares the rate with pread of the same sectors from the same file, measured in
// the same run in wall-clock time (the reader works on its own thread): 1.0 is as fast as pread.

#include "common/Error.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/images/IsoFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr std::uint32_t kSectorBytes = 2048;
	constexpr std::uint32_t kSectors = (64u << 20) / kSectorBytes;

	// A 64 MiB image whose sector 16 holds a volume descriptor, removed at exit.
	const std::string& ImagePath()
	{
		static const std::string path = [] {
			std::string templ = "/dev/shm/kvex-disc-bench-XXXXXX";
			const int fd = ::mkstemp(templ.data());
			if (fd < 0)
				return std::string();
			std::vector<std::uint8_t> sector(kSectorBytes);
			bool ok = true;
			for (std::uint32_t lsn = 0; lsn < kSectors && ok; lsn++)
			{
				for (std::uint32_t i = 0; i < kSectorBytes; i++)
					sector[i] = static_cast<std::uint8_t>(lsn * 31 + i);
				if (lsn == 16)
				{
					sector[0] = 1;
					std::memcpy(sector.data() + 1, "CD001", 5);
				}
				ok = ::write(fd, sector.data(), sector.size()) == static_cast<ssize_t>(sector.size());
			}
			::close(fd);
			static std::string removeAtExit = templ;
			std::atexit([] { ::unlink(removeAtExit.c_str()); });
			return ok ? templ : std::string();
		}();
		return path;
	}

	// Bytes a second that pread moves reading the image's sectors in order.
	double PreadBytesPerSecond()
	{
		static const double rate = [] {
			const int fd = ::open(ImagePath().c_str(), O_RDONLY);
			std::vector<std::uint8_t> sector(kSectorBytes);
			std::uint64_t bytes = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(300))
			{
				for (std::uint32_t lsn = 0; lsn < kSectors; lsn++)
					bytes += static_cast<std::uint64_t>(::pread(fd, sector.data(), kSectorBytes, off_t{lsn} * kSectorBytes));
				benchmark::ClobberMemory();
				elapsed = Clock::now() - start;
			}
			::close(fd);
			return static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	void BM_IsoSequentialRead(benchmark::State& state)
	{
		if (ImagePath().empty())
		{
			state.SkipWithError("cannot write the image to /dev/shm");
			return;
		}
		IsoFile iso;
		Error error;
		if (!iso.Open(ImagePath(), &error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			return;
		}
		std::vector<std::uint8_t> sector(kSectorBytes);
		std::uint64_t bytes = 0;
		Clock::duration elapsed{};
		for (auto _ : state)
		{
			const Clock::time_point start = Clock::now();
			for (std::uint32_t lsn = 0; lsn < kSectors; lsn++)
			{
				iso.StartRead(lsn);
				if (iso.CollectRead(sector, CDVD_MODE_2048) != 0)
				{
					state.SkipWithError("a sector failed to read");
					return;
				}
			}
			benchmark::ClobberMemory();
			elapsed += Clock::now() - start;
			bytes += std::uint64_t{kSectors} * kSectorBytes;
		}
		const double rate = static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count();
		state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
		state.counters["MB_per_s"] = rate / 1e6;
		state.counters["pread_ratio"] = rate / PreadBytesPerSecond();
	}
} // namespace

BENCHMARK(BM_IsoSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
