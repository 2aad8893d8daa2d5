// Reading GS dumps, which every end-to-end GS test and benchmark starts with. Each reader is
// measured next to a copy of the same uncompressed bytes in memory, the floor any reader sits on.

#include "common/Error.h"
#include "core/GS/GSDump.h"
#include "core/GS/GSDumpReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	// A dump of 64 frames with 256 KiB of GIF data each, made once in a folder of its own.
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
			for (const char* kind : {"raw", "xz", "zst"})
			{
				const std::string name = m_dir + "/dump";
				std::unique_ptr<GSDumpBase> dump =
					(kind[0] == 'r') ? GSDumpBase::OpenUncompressed(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data()) :
					(kind[0] == 'x') ? GSDumpBase::OpenXz(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data()) :
									   GSDumpBase::OpenZst(name, "SLUS-21964", 0, 0, 0, nullptr, state, regs.data());
				for (int frame = 0; frame < 64; frame++)
				{
					dump->AppendTransfer(2, gif.data(), gif.size());
					dump->AppendVSync(0, false, regs.data());
				}
				m_paths.push_back(dump->GetFileName());
			}
			m_size = std::filesystem::file_size(m_paths[0]);
		}
		~DumpFiles() { std::filesystem::remove_all(m_dir); }

		const std::string& Path(int kind) const { return m_paths[static_cast<std::size_t>(kind)]; }
		std::size_t Size() const { return m_size; }

	private:
		std::string m_dir;
		std::vector<std::string> m_paths;
		std::size_t m_size = 0;
	};

	const DumpFiles& Files()
	{
		static const DumpFiles files;
		return files;
	}
} // namespace

static void BM_GSDumpCopyBaseline(benchmark::State& state)
{
	const std::size_t size = Files().Size();
	std::vector<std::uint8_t> from(size, 1), to(size);
	for (auto _ : state)
	{
		std::memcpy(to.data(), from.data(), size);
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GSDumpCopyBaseline)->Unit(benchmark::kMillisecond);

// Argument: 0 uncompressed, 1 XZ, 2 Zstandard.
static void BM_GSDumpParse(benchmark::State& state)
{
	const int kind = static_cast<int>(state.range(0));
	for (auto _ : state)
	{
		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(Files().Path(kind), &error);
		if (!dump || !dump->ParseAll(&error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			return;
		}
		benchmark::DoNotOptimize(dump->GetPackets().data());
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Files().Size()));
}
BENCHMARK(BM_GSDumpParse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
