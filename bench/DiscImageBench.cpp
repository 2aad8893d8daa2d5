// Reading a plain disc image sector after sector, as a game streams from its disc: 2048-byte
// sectors in order through StartRead and CollectRead of the open image, from a 64 MiB image in
// memory (/dev/shm), so that the reader's buffers, worker and read-ahead are what is measured.
// "pread_ratio" compares the rate with pread of the same sectors from the same file, measured in
// the same run in wall-clock time (the reader works on its own thread): 1.0 is as fast as pread.
// The same image compressed as CSO (2048-byte deflate frames), gzip (with its index built before
// timing) and CHD (16 KiB zlib hunks) is read the same way; "plain_ratio" compares each rate with
// the plain image's, measured in the same run.

#include "ChdWriter.h"
#include "CsoWriter.h"
#include "GzipFixtures.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/images/IsoFile.h"
#include "core/Config/HostSettings.h"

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

	// Every sector of the image in order through the open image, once: false when one fails.
	bool ReadAllSectors(IsoFile& iso)
	{
		std::vector<std::uint8_t> sector(kSectorBytes);
		for (std::uint32_t lsn = 0; lsn < kSectors; lsn++)
		{
			iso.StartRead(lsn);
			if (iso.CollectRead(sector, CDVD_MODE_2048) != 0)
				return false;
		}
		benchmark::ClobberMemory();
		return true;
	}

	// Bytes a second that reading the plain image in order through the open image moves.
	double PlainBytesPerSecond()
	{
		static const double rate = [] {
			IsoFile iso;
			if (!iso.Open(ImagePath(), nullptr))
				return 0.0;
			std::uint64_t bytes = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(300))
			{
				if (!ReadAllSectors(iso))
					return 0.0;
				bytes += std::uint64_t{kSectors} * kSectorBytes;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}

	// A compressed form of the image in /dev/shm, removed at exit (with the gzip index beside it).
	std::string WriteCompressed(const char* suffix, const std::vector<std::uint8_t>& bytes)
	{
		std::string templ = std::string("/dev/shm/kvex-disc-bench-XXXXXX") + suffix;
		const int fd = ::mkstemps(templ.data(), static_cast<int>(std::strlen(suffix)));
		if (fd < 0)
			return std::string();
		const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
		::close(fd);
		static std::vector<std::string> removeAtExit;
		if (removeAtExit.empty())
			std::atexit([] {
				for (const std::string& path : removeAtExit)
				{
					::unlink(path.c_str());
					::unlink((path + ".pindex.tmp").c_str());
				}
			});
		removeAtExit.push_back(templ);
		return ok ? templ : std::string();
	}

	std::vector<std::uint8_t> PlainBytes()
	{
		std::vector<std::uint8_t> bytes(std::uint64_t{kSectors} * kSectorBytes);
		const int fd = ::open(ImagePath().c_str(), O_RDONLY);
		const bool ok = fd >= 0 && ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
		if (fd >= 0)
			::close(fd);
		return ok ? bytes : std::vector<std::uint8_t>();
	}

	// Reads the image at the path in order, reporting the rate and its ratios.
	void MeasureSequentialRead(benchmark::State& state, const std::string& path)
	{
		if (path.empty())
		{
			state.SkipWithError("cannot write the image to /dev/shm");
			return;
		}
		// The gzip reader takes its index file's name from the base settings (the default).
		static MemorySettingsInterface base;
		static const bool installed = [] {
			Host::Internal::SetBaseSettingsLayer(&base);
			return true;
		}();
		(void)installed;

		IsoFile iso;
		Error error;
		if (!iso.Open(path, &error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			return;
		}
		std::uint64_t bytes = 0;
		Clock::duration elapsed{};
		for (auto _ : state)
		{
			const Clock::time_point start = Clock::now();
			if (!ReadAllSectors(iso))
			{
				state.SkipWithError("a sector failed to read");
				return;
			}
			elapsed += Clock::now() - start;
			bytes += std::uint64_t{kSectors} * kSectorBytes;
		}
		const double rate = static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count();
		state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
		state.counters["MB_per_s"] = rate / 1e6;
		state.counters["pread_ratio"] = rate / PreadBytesPerSecond();
		state.counters["plain_ratio"] = rate / PlainBytesPerSecond();
	}

	void BM_IsoSequentialRead(benchmark::State& state)
	{
		MeasureSequentialRead(state, ImagePath());
	}

	void BM_CsoSequentialRead(benchmark::State& state)
	{
		static const std::string path = [] {
			const std::vector<std::uint8_t> plain = PlainBytes();
			return plain.empty() ? std::string() : WriteCompressed(".cso", kvex::test::WriteCso(plain).bytes);
		}();
		MeasureSequentialRead(state, path);
	}

	void BM_GzipSequentialRead(benchmark::State& state)
	{
		static const std::string path = [] {
			const std::vector<std::uint8_t> plain = PlainBytes();
			if (plain.empty())
				return std::string();
			const std::string gzip = kvex::test::DeflateStream(plain, 6);
			return WriteCompressed(".gz", std::vector<std::uint8_t>(gzip.begin(), gzip.end()));
		}();
		MeasureSequentialRead(state, path);
	}

	void BM_ChdSequentialRead(benchmark::State& state)
	{
		static const std::string path = [] {
			const std::vector<std::uint8_t> plain = PlainBytes();
			return plain.empty() ? std::string() :
								   WriteCompressed(".chd", kvex::test::ChdWriter(8 * kSectorBytes, kSectorBytes).Data(plain).Build().bytes);
		}();
		MeasureSequentialRead(state, path);
	}
} // namespace

BENCHMARK(BM_IsoSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsoSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
