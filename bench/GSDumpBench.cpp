// Reading GS dumps, which every end-to-end GS test and benchmark starts with. Each reader is
// measured against a copy of the same number of bytes in memory made in the same run, the floor
// any reader sits on: "copy_ratio" 1.0 is as fast as copying the file's bytes. The files are read
// from the page cache; both sides are timed with the thread's processor time.
//
// Two shapes of dump: large transfers (a few packets of 256 KiB a frame) and a realistic mix of
// small packets (GIF transfers of 16 bytes to 4 KiB with vsyncs between frames), where the cost
// per packet shows.
//
// On one core of a busy Zen 5 host: uncompressed about 0.35-0.45 (large transfers) and 0.15-0.25
// (small packets), Zstandard 0.2-0.45; XZ is held to about 0.01-0.05 by the LZMA decoder itself.

#include "common/Error.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReader.h"

#include "BenchMemcpyBaseline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	enum Kind
	{
		Raw,
		Xz,
		Zst,
	};
	enum Shape
	{
		LargeTransfers,
		SmallPackets,
	};

	// The dumps of each kind and shape, made once in a folder of their own.
	class DumpFiles
	{
	public:
		DumpFiles()
		{
			m_dir = (std::filesystem::temp_directory_path() / ("gsdump-bench-" + std::to_string(getpid()))).string();
			std::filesystem::create_directories(m_dir);
			std::mt19937 rng(1);
			std::vector<std::uint8_t> state(4 * 1024 * 1024);
			std::vector<std::uint8_t> regs(8192);
			std::vector<std::uint8_t> gif(256 * 1024);
			for (auto& b : gif)
				b = static_cast<std::uint8_t>(rng() % 16); // about as compressible as GIF data
			for (int shape : {LargeTransfers, SmallPackets})
			{
				for (int kind : {Raw, Xz, Zst})
				{
					const std::string name = m_dir + "/dump" + std::to_string(shape);
					std::unique_ptr<GSDumpBase> dump =
						(kind == Raw) ? GSDumpBase::OpenUncompressed(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data()) :
						(kind == Xz)  ? GSDumpBase::OpenXz(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data()) :
										GSDumpBase::OpenZst(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data());
					std::mt19937 sizes(2);
					for (int frame = 0; frame < 64; frame++)
					{
						if (shape == LargeTransfers)
							dump->AppendTransfer(2, gif.data(), gif.size());
						else
						{
							for (std::size_t done = 0; done < gif.size() / 4;)
							{
								const std::size_t size = 16 << (sizes() % 9);
								dump->AppendTransfer(static_cast<std::uint8_t>(sizes() % 4), gif.data() + done % 4096, size);
								done += size;
							}
						}
						dump->AppendVSync(0, false, regs.data());
					}
					m_paths[shape][kind] = dump->GetFileName();
				}
				m_sizes[shape] = std::filesystem::file_size(m_paths[shape][Raw]);
			}
		}
		~DumpFiles() { std::filesystem::remove_all(m_dir); }

		const std::string& Path(int shape, int kind) const { return m_paths[shape][kind]; }
		// The uncompressed size, the bytes every reader of the shape delivers.
		std::size_t Size(int shape) const { return m_sizes[shape]; }

	private:
		std::string m_dir;
		std::string m_paths[2][3];
		std::size_t m_sizes[2] = {};
	};

	const DumpFiles& Files()
	{
		static const DumpFiles files;
		return files;
	}

	using Clock = BenchThreadClock;

	// Arguments: kind (0 uncompressed, 1 XZ, 2 Zstandard) and shape (0 large transfers, 1 small
	// packets).
	void BM_GSDumpParse(benchmark::State& state)
	{
		const int kind = static_cast<int>(state.range(0));
		const int shape = static_cast<int>(state.range(1));
		const std::size_t size = Files().Size(shape);
		const double copyRate = BenchMemcpyBytesPerSecond(size);
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			Error error;
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(Files().Path(shape, kind), &error);
			if (!dump || !dump->ParseAll(&error))
			{
				state.SkipWithError(error.GetDescription().c_str());
				return;
			}
			benchmark::DoNotOptimize(dump->GetPackets().data());
		}
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double total = static_cast<double>(size) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (seconds > 0)
			state.counters["copy_ratio"] = total / seconds / copyRate;
	}
} // namespace

BENCHMARK(BM_GSDumpParse)
	->ArgNames({"kind", "shape"})
	->ArgsProduct({{Raw, Xz, Zst}, {LargeTransfers, SmallPackets}})
	->Unit(benchmark::kMillisecond);
