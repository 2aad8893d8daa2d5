// The .mdebug import of a generated section of 20,000 STABS symbols (types, globals, functions
// with parameters, locals and blocks over 20 files), with the ratio to reading the same section's
// file descriptors alone measured in the same run ("read_ratio": 0.25 is a quarter as many
// symbols a second as the reader gives).
#include "BenchMemcpyBaseline.h"

#include "MdebugBuilder.h"

#include "ccc/mdebug_importer.h"
#include "ccc/mdebug_section.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
	constexpr int FILES = 20;
	constexpr int SYMBOLS_PER_FILE = 1000;
	// Build, the reader and the importer must all be given this same value.
	constexpr std::uint32_t SECTION_OFFSET = 0x40;

	// Drops the importer's diagnostics; a failed import still shows in the outcome that
	// BM_MdebugImport checks.
	void Discard(const ccc::ErrorRecord&, ccc::ErrorLevel) {}

	// Builds the image on the first call and keeps it for the life of the process, so the spans
	// Image hands out stay valid.
	const std::string& Section()
	{
		static const std::string image = [] {
			using kvex::test::Stab;
			kvex::test::MdebugBuilder builder;
			// Runs on across the files, so no two functions share an address: 99 functions of 0x10
			// bytes put the second file at 0x100630.
			std::uint32_t address = 0x100000;
			for (int f = 0; f < FILES; f++)
			{
				kvex::test::MdebugFileSpec file;
				file.Path = "file" + std::to_string(f) + ".c";
				file.Address = address;
				file.Symbols.push_back(Stab(ccc::N_SO, file.Path, static_cast<std::int32_t>(address), ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT));
				file.Symbols.push_back(Stab(ccc::N_LSYM, "int:t1=r1;-2147483648;2147483647;"));
				// Type 2 is a struct of 8 bytes with two members of type 1, at bit offsets 0 and
				// 32, each 32 bits wide. The symbols below refer to both types by number.
				file.Symbols.push_back(Stab(ccc::N_LSYM, "pair:T2=s8a:1,0,32;b:1,32,32;;"));
				int n = 0;
				// Three symbols come before the loop and each pass adds ten, so it ends after 99
				// passes with 993 symbols, as another pass would make 1,003. A change to the
				// number pushed per pass must change the 10 here too.
				while (static_cast<int>(file.Symbols.size()) + 10 <= SYMBOLS_PER_FILE)
				{
					const std::string name = "f" + std::to_string(f) + "_" + std::to_string(n++);
					// n has already been advanced, so the first pass defines type 3, a pointer to
					// type 2, and no number clashes with types 1 and 2.
					file.Symbols.push_back(Stab(ccc::N_LSYM, "t" + name + ":t" + std::to_string(n + 2) + "=*2"));
					file.Symbols.push_back(Stab(ccc::N_GSYM, "g" + name + ":G2"));
					file.Symbols.push_back({name, static_cast<std::int32_t>(address), ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, 0});
					file.Symbols.push_back(Stab(ccc::N_FUN, name + ":F1", static_cast<std::int32_t>(address), ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT));
					file.Symbols.push_back(Stab(ccc::N_PSYM, "p:p2", 16));
					file.Symbols.push_back(Stab(ccc::N_LSYM, "x:1", 4));
					file.Symbols.push_back(Stab(ccc::N_LBRAC, "", 0));
					file.Symbols.push_back(Stab(ccc::N_RBRAC, "", 8));
					file.Symbols.push_back({name, 0x10, ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, 0});
					// The unnamed N_FUN closes the function and carries its size, the same 0x10 by
					// which the address then moves on.
					file.Symbols.push_back(Stab(ccc::N_FUN, "", 0x10));
					address += 0x10;
				}
				builder.File(std::move(file));
			}
			return builder.Build(SECTION_OFFSET);
		}();
		return image;
	}

	std::span<const std::uint8_t> Image()
	{
		return {reinterpret_cast<const std::uint8_t*>(Section().data()), Section().size()};
	}

	// Takes the count from the header of the built section, so the rates rest on the symbols
	// really there and not on FILES times SYMBOLS_PER_FILE.
	std::size_t SymbolCount()
	{
		ccc::MdebugReader reader;
		(void)reader.open(Image(), SECTION_OFFSET);
		return static_cast<std::size_t>(reader.header().local_symbol_count);
	}

	void ReadAllFiles()
	{
		ccc::MdebugReader reader;
		(void)reader.open(Image(), SECTION_OFFSET);
		for (std::int32_t i = 0; i < reader.file_count(); i++)
			benchmark::DoNotOptimize(reader.read_file_descriptor(i));
	}

	// Symbols a second of the reader alone, measured once.
	double ReadSymbolsPerSecond()
	{
		static const double rate = [] {
			std::size_t symbols = 0;
			const BenchThreadClock::time_point start = BenchThreadClock::now();
			BenchThreadClock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(250))
			{
				ReadAllFiles();
				symbols += SymbolCount();
				elapsed = BenchThreadClock::now() - start;
			}
			return static_cast<double>(symbols) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}
} // namespace

static void BM_MdebugImport(benchmark::State& state)
{
	ccc::install_error_callback(&Discard);
	// This call builds the section and the next one runs the 250 ms baseline, which keeps both out
	// of the benchmark loop.
	const std::size_t symbols = SymbolCount();
	(void)ReadSymbolsPerSecond();
	// Sums the import calls alone. The library's own timing, behind the items per second, also
	// covers making and destroying each database.
	BenchThreadClock::duration elapsed{};
	for (auto _ : state)
	{
		// A fresh database each time, so symbols do not pile up from one iteration to the next.
		ccc::SymbolDatabase database;
		const ccc::SymbolHandle<ccc::SymbolSource> source = *database.source_for_name("bench");
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		const ccc::Outcome<void> imported = ccc::mdebug_import_table(database, Image(), SECTION_OFFSET, {source, nullptr},
			0x2180, {}, nullptr);
		elapsed += BenchThreadClock::now() - start;
		if (!imported.success())
		{
			state.SkipWithError(imported.error().message.c_str());
			return;
		}
	}
	const double imported = static_cast<double>(state.iterations()) * static_cast<double>(symbols);
	state.SetItemsProcessed(static_cast<std::int64_t>(imported));
	const double seconds = std::chrono::duration<double>(elapsed).count();
	if (seconds > 0)
		state.counters["read_ratio"] = imported / seconds / ReadSymbolsPerSecond();
}
BENCHMARK(BM_MdebugImport)->Unit(benchmark::kMillisecond);

// The baseline's work as a benchmark of its own, with no symbol database involved.
static void BM_MdebugReadFiles(benchmark::State& state)
{
	for (auto _ : state)
		ReadAllFiles();
	state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(SymbolCount()));
}
BENCHMARK(BM_MdebugReadFiles)->Unit(benchmark::kMillisecond);
