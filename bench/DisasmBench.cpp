// The EE disassembler per word over a 4 KB block of instruction words, as a ratio to formatting
// each word in hexadecimal with snprintf in the same run ("snprintf_ratio": how many snprintf
// calls one disassembly costs; lower is better).

#include "BenchMemcpyBaseline.h"

#include "core/Debugger/R5900Disasm.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace
{
	using Clock = BenchThreadClock;

	constexpr std::size_t BLOCK_WORDS = 4096 / 4;

	// Random words: every group of the opcode tables, valid encodings and free ones alike.
	const std::array<std::uint32_t, BLOCK_WORDS>& Block()
	{
		static const std::array<std::uint32_t, BLOCK_WORDS> block = [] {
			std::array<std::uint32_t, BLOCK_WORDS> words{};
			std::mt19937 random(4096);
			for (std::uint32_t& w : words)
				w = random();
			return words;
		}();
		return block;
	}

	// Seconds per word of snprintf("%08X"), measured once over 200 ms.
	double SnprintfSecondsPerWord()
	{
		static const double seconds = [] {
			char text[16];
			std::uint64_t words = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				for (const std::uint32_t w : Block())
				{
					std::snprintf(text, sizeof(text), "%08X", w);
					benchmark::DoNotOptimize(text);
				}
				words += BLOCK_WORDS;
				elapsed = Clock::now() - start;
			}
			return std::chrono::duration<double>(elapsed).count() / static_cast<double>(words);
		}();
		return seconds;
	}

	void BM_DisassembleOp(benchmark::State& state)
	{
		const bool simplify = state.range(0) != 0;
		const double baseline = SnprintfSecondsPerWord();
		std::string out;
		out.reserve(128);
		std::uint64_t words = 0;
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			std::uint32_t address = 0x00100000;
			for (const std::uint32_t w : Block())
			{
				out.clear();
				R5900Disasm::DisassembleOp(out, w, address, simplify);
				benchmark::DoNotOptimize(out.data());
				address += 4;
			}
			words += BLOCK_WORDS;
		}
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		state.counters["words"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
		if (words != 0)
			state.counters["snprintf_ratio"] = seconds / static_cast<double>(words) / baseline;
	}
} // namespace

BENCHMARK(BM_DisassembleOp)->Arg(0)->Arg(1)->ArgName("simplify");
