#include "BenchMemcpyBaseline.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/SIO/Memcard/FolderMemoryCard.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Memcard/PageEcc.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Sio2.h"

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

namespace
{
	// One SIO2 transfer moved as the IOP's DMA 11 and 12 move it: the block size set, the bytes
	// written one by one, the padded answer block read back.
	void DmaTransfer(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* answer)
	{
		const std::uint32_t block = (length + 3) & ~3u;
		Sio2::SetSend3(0, length << 8);
		sio2.dmaBlockSize = block;
		for (std::uint32_t i = 0; i < block; i++)
			Sio2::Write(i < length ? bytes[i] : 0);
		for (std::uint32_t i = 0; i < block; i++)
			answer[i] = Sio2::Read();
	}
} // namespace

// The whole card read as a card driver reads it, page by page through set-sector and 128-byte
// DMA reads plus the spare bytes, to the card API's direct 528-byte reads of the same card.
static void BM_Sio2CardRead(benchmark::State& state)
{
	DataFolders::MemoryCards = CardFolder();
	for (auto& options : CurrentConfig.Mcd)
		options = {"", false, 1};
	CurrentConfig.Mcd[0] = {"bench.ps2", true, 1};
	MemcardReopenAll("");
	MemcardStopAutoEjectAll();
	Sio2::ResetAll();
	g_MultitapPorts = {};

	constexpr std::uint32_t kPages = kCardSize / 528;
	std::array<std::uint8_t, 136> answer;
	std::array<std::uint8_t, 134> read128{};
	read128[0] = 0x81;
	read128[1] = 0x43;
	read128[2] = 128;
	std::array<std::uint8_t, 22> read16{};
	read16[0] = 0x81;
	read16[1] = 0x43;
	read16[2] = 16;
	std::array<std::uint8_t, 528> page;
	BenchThreadClock::duration sio_time{};
	BenchThreadClock::duration direct_time{};
	for (auto _ : state)
	{
		BenchThreadClock::time_point t = BenchThreadClock::now();
		for (std::uint32_t p = 0; p < kPages; p++)
		{
			const std::uint8_t b[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), 0, 0};
			const std::uint8_t set_sector[9] = {0x81, 0x21, b[0], b[1], b[2], b[3], static_cast<std::uint8_t>(b[0] ^ b[1]), 0, 0};
			DmaTransfer(set_sector, sizeof(set_sector), answer.data());
			for (int chunk = 0; chunk < 4; chunk++)
			{
				DmaTransfer(read128.data(), read128.size(), answer.data());
				std::memcpy(page.data() + chunk * 128, answer.data() + 4, 128);
			}
			DmaTransfer(read16.data(), read16.size(), answer.data());
			std::memcpy(page.data() + 512, answer.data() + 4, 16);
			benchmark::DoNotOptimize(page.data());
		}
		sio_time += BenchThreadClock::now() - t;

		t = BenchThreadClock::now();
		for (std::uint32_t offset = 0; offset < kCardSize; offset += 528)
			benchmark::DoNotOptimize(MemcardRead(0, 0, page.data(), offset, 528));
		direct_time += BenchThreadClock::now() - t;
	}
	MemcardShutdownFiles();
	state.counters["direct_ratio"] = std::chrono::duration<double>(direct_time).count() / std::chrono::duration<double>(sio_time).count();
}
BENCHMARK(BM_Sio2CardRead)->Unit(benchmark::kMillisecond);

namespace
{
	// A folder card holding about 8 MB of saves (15 saves of 500 KiB, within the 7,999 clusters the
	// indexer fills), and the same card's pages copied into a card file, in a fresh folder removed
	// at exit.
	const std::string& FolderCardSandbox()
	{
		static const std::string folder = [] {
			const char* base = std::getenv("TMPDIR");
			std::string templ = std::string((base && *base) ? base : "/tmp") + "/kvex-folder-bench-XXXXXX";
			if (!mkdtemp(templ.data()))
				std::abort();
			static std::string removeAtExit = templ;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			const std::string card = templ + "/folder";
			std::filesystem::create_directories(card);

			// The superblock of a formatted 8,192-cluster card: the format text, geometry, sizes,
			// backup blocks and the indirect-FAT cluster.
			std::vector<std::uint8_t> superblock(8192, 0xFF);
			const char text[] = "Sony PS2 Memory Card Format 1.2.0.0";
			std::memcpy(superblock.data(), text, sizeof(text) - 1);
			const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(superblock.data() + at, &v, 2); };
			const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(superblock.data() + at, &v, 4); };
			put16(0x28, 512);
			put16(0x2A, 2);
			put16(0x2C, 16);
			put32(0x30, 8192);
			put32(0x34, 41);
			put32(0x38, 8135);
			put32(0x3C, 0);
			put32(0x40, 1023);
			put32(0x44, 1022);
			put32(0x50, 8);
			FileSystem::WriteWholeFile(card + "/_olvix_superblock", superblock.data(), superblock.size());

			std::vector<std::uint8_t> save(500 * 1024);
			for (int s = 0; s < 15; s++)
			{
				const std::string dir = card + "/SAVE" + std::to_string(s);
				std::filesystem::create_directories(dir);
				for (std::size_t i = 0; i < save.size(); i++)
					save[i] = static_cast<std::uint8_t>(i * 7 + s);
				FileSystem::WriteWholeFile(dir + "/data.bin", save.data(), save.size());
			}

			FolderMemoryCard folder_card;
			folder_card.Open(card, {"folder", true, 2}, 0, false, {});
			std::vector<std::uint8_t> image(kCardSize);
			for (std::uint32_t offset = 0; offset < kCardSize; offset += 528)
				folder_card.Read(image.data() + offset, offset, 528);
			folder_card.Close(false);
			FileSystem::WriteWholeFile(templ + "/copy.ps2", image.data(), image.size());
			return templ;
		}();
		return folder;
	}
} // namespace

// Every page of a folder card holding 8 MB of saves, to the card API's reads of a card file with
// the same pages.
static void BM_FolderCardRead(benchmark::State& state)
{
	const std::string& sandbox = FolderCardSandbox();
	DataFolders::MemoryCards = sandbox;
	for (auto& options : CurrentConfig.Mcd)
		options = {"", false, 1};
	CurrentConfig.Mcd[0] = {"copy.ps2", true, 1};
	MemcardReopenAll("");
	FolderMemoryCard folder_card;
	folder_card.Open(sandbox + "/folder", {"folder", true, 2}, 0, false, {});

	std::array<std::uint8_t, 528> page;
	BenchThreadClock::duration folder_time{};
	BenchThreadClock::duration file_time{};
	for (auto _ : state)
	{
		BenchThreadClock::time_point t = BenchThreadClock::now();
		for (std::uint32_t offset = 0; offset < kCardSize; offset += 528)
			benchmark::DoNotOptimize(folder_card.Read(page.data(), offset, 528));
		folder_time += BenchThreadClock::now() - t;

		t = BenchThreadClock::now();
		for (std::uint32_t offset = 0; offset < kCardSize; offset += 528)
			benchmark::DoNotOptimize(MemcardRead(0, 0, page.data(), offset, 528));
		file_time += BenchThreadClock::now() - t;
	}
	folder_card.Close(false);
	MemcardShutdownFiles();
	state.counters["file_card_ratio"] =
		std::chrono::duration<double>(file_time).count() / std::chrono::duration<double>(folder_time).count();
}
BENCHMARK(BM_FolderCardRead)->Unit(benchmark::kMillisecond);
