// Random instruction words through the EE disassembler (both flags) and the IOP trace printer:
// every word yields a bounded text, and the sanitizer builds check that no printer reads or
// writes out of bounds or hits undefined behaviour on the way.

#include "core/Debugger/IopTraceDisasm.h"
#include "core/Debugger/R5900Disasm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace
{
	constexpr int WORDS = 1000000;

	TEST(DisasmRandomWords, EveryWordGivesABoundedText)
	{
		std::mt19937 random(0x5900);
		std::string out;
		for (int i = 0; i < WORDS; i++)
		{
			const std::uint32_t word = random();
			const std::uint32_t address = random() & ~3u;
			for (const bool simplify : {false, true})
			{
				out.clear();
				R5900Disasm::DisassembleOp(out, word, address, simplify);
				ASSERT_FALSE(out.empty()) << std::hex << word;
				ASSERT_LT(out.size(), 80u) << out;
				ASSERT_EQ(out.find('\0'), std::string::npos) << std::hex << word;
			}
			const char* line = IopTraceDisasm::MainTable[word >> 26](word, address);
			ASSERT_LT(std::strlen(line), IopTraceDisasm::TEXT_BUFFER_SIZE);
		}
	}
} // namespace
