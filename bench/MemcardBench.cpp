#include "BenchMemcpyBaseline.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/PageEcc.h"

#include <array>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t kCardSize = 8650752;

	// One 8 MB card in a fresh folder, removed at exit.
	const std::string& CardFolder()
	{
		static const std::string folder = [] {
			const char* base = std::getenv("TMPDIR");
			std::string templ = std::string((base && *base) ? base : "/tmp") + "/kvex-memcard-bench-XXXXXX";
			if (!mkdtemp(templ.data()))
				std::abort();
			std::vector<std::uint8_t> card(kCardSize);
			for (std::size_t i = 0; i < card.size(); i++)
				card[i] = static_cast<std::uint8_t>(i * 13);
			FileSystem::WriteWholeFile(templ + "/bench.ps2", card.data(), card.size());
			static std::string removeAtExit = templ;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			return templ;
		}();
		return folder;
	}
} // namespace

// The page ECC of every PS2 page a raw image serves, to copying the same 512 bytes.
static void BM_PageEcc(benchmark::State& state)
{
	std::array<std::uint8_t, 512> page;
	for (std::size_t i = 0; i < page.size(); i++)
		page[i] = static_cast<std::uint8_t>(i * 37);
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(MemcardPageEcc(page));
		benchmark::ClobberMemory();
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	const double per_page = seconds / static_cast<double>(state.iterations());
	// The baseline in the same run: copying the page, timed over many copies so the clock's own
	// cost does not count.
	std::array<std::uint8_t, 512> copy;
	constexpr int kCopies = 200000;
	const BenchThreadClock::time_point copy_start = BenchThreadClock::now();
	for (int i = 0; i < kCopies; i++)
	{
		std::memcpy(copy.data(), page.data(), page.size());
		benchmark::DoNotOptimize(copy.data());
		benchmark::ClobberMemory();
	}
	const double copy_seconds = std::chrono::duration<double>(BenchThreadClock::now() - copy_start).count() / kCopies;
	state.counters["memcpy_ratio"] = copy_seconds / per_page;
}
BENCHMARK(BM_PageEcc);

// 528-byte page reads through the card API over the whole card, to one fread of the file.
static void BM_FileCardRead(benchmark::State& state)
{
	DataFolders::MemoryCards = CardFolder();
	for (auto& options : CurrentConfig.Mcd)
		options = {"", false, 1};
	CurrentConfig.Mcd[0] = {"bench.ps2", true, 1};
	MemcardReopenAll("");
	const std::string path = CardFolder() + "/bench.ps2";

	std::vector<std::uint8_t> whole(kCardSize);
	BenchThreadClock::duration fread_time{};
	std::array<std::uint8_t, 528> page;
	BenchThreadClock::duration api_time{};
	for (auto _ : state)
	{
		BenchThreadClock::time_point t = BenchThreadClock::now();
		for (std::uint32_t offset = 0; offset < kCardSize; offset += 528)
			benchmark::DoNotOptimize(MemcardRead(0, 0, page.data(), offset, 528));
		api_time += BenchThreadClock::now() - t;

		t = BenchThreadClock::now();
		std::FILE* fp = std::fopen(path.c_str(), "rb");
		benchmark::DoNotOptimize(std::fread(whole.data(), 1, whole.size(), fp));
		std::fclose(fp);
		fread_time += BenchThreadClock::now() - t;
	}
	MemcardShutdownFiles();
	state.counters["fread_ratio"] = std::chrono::duration<double>(fread_time).count() / std::chrono::duration<double>(api_time).count();
}
BENCHMARK(BM_FileCardRead)->Unit(benchmark::kMillisecond);
