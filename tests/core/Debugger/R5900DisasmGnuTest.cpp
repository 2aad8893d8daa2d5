// The EE disassembler against GNU objdump (binutils-mips64el-linux-gnuabi64, called at test
// time): every word of the tests' assembler listing is disassembled by both, and the two texts
// must name the same instruction with the same registers and numbers. Without objdump the
// comparison skips and names the package.

#include "MipsAssembler.h"
#include "TempDir.h"

#include "core/Debugger/R5900Disasm.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr const char* OBJDUMP = "mips64el-linux-gnuabi64-objdump";
	constexpr const char* PACKAGE = "binutils-mips64el-linux-gnuabi64";

	// Instructions whose text differs from GNU's by design: fixed texts without fields, control
	// and COP0 registers by name where GNU prints numbers or its own names, the VU random-register
	// moves named from the integer table, VCLIP, VCALLMS/VCALLMSR and the unsigned imm5 of VIADDI.
	const std::set<std::string> DIFFERENT_BY_DESIGN = {"syscall", "break", "cache", "pref", "sync", "mfc0", "mtc0",
		"cfc1", "ctc1", "cfc2", "ctc2", "cfc2.i", "ctc2.i", "vrnext", "vrget", "vrinit", "vrxor", "vclipw", "vclip",
		"vcallms", "vcallmsr", "callmsr", "viaddi"};

	struct Operands
	{
		std::string mnemonic;
		std::vector<std::string> registers;
		std::vector<std::uint32_t> numbers;
	};

	bool operator==(const Operands& a, const Operands& b)
	{
		return a.mnemonic == b.mnemonic && a.registers == b.registers && a.numbers == b.numbers;
	}

	std::string Describe(const Operands& o)
	{
		std::string text = o.mnemonic + " |";
		for (const std::string& r : o.registers)
			text += " " + r;
		text += " |";
		for (const std::uint32_t n : o.numbers)
			text += fmt::format(" {:#x}", n);
		return text;
	}

	// One text in a form both sides share: the mnemonic in lower case (a VU mnemonic without its
	// dest suffix), the general, FPU and VU registers as sorted names (f03, vf03, vi03; s8 is fp),
	// and the numbers as sorted 16-bit values. Special registers (ACC, Q, I, R) and zero (which
	// GNU adds to div) are left out.
	Operands Normalize(std::string text)
	{
		text = std::regex_replace(text, std::regex("0x +"), "0x");
		text = std::regex_replace(text, std::regex("->\\$?"), "");
		Operands o;
		std::istringstream in(text);
		in >> o.mnemonic;
		std::transform(o.mnemonic.begin(), o.mnemonic.end(), o.mnemonic.begin(), [](unsigned char c) { return std::tolower(c); });
		if (!o.mnemonic.empty() && o.mnemonic[0] == 'v' && o.mnemonic.find('.') != std::string::npos)
			o.mnemonic.erase(o.mnemonic.find('.'));
		if (o.mnemonic == "trunc.w.s")
			o.mnemonic = "cvt.w.s";
		std::string rest;
		std::getline(in, rest);
		static const std::regex token("[^\\s,()+\\-]+|-[0-9][0-9a-fA-Fx]*");
		static const std::regex vu("\\$?(vf|vi)([0-9]+).*");
		static const std::regex fpr("\\$?f([0-9]+)");
		static const std::regex number("-?(0x[0-9a-fA-F]+|[0-9]+)");
		static const std::set<std::string> gprs = {"at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4",
			"t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "s8",
			"ra"};
		for (auto it = std::sregex_iterator(rest.begin(), rest.end(), token); it != std::sregex_iterator(); ++it)
		{
			const std::string t = it->str();
			std::smatch m;
			if (gprs.count(t))
				o.registers.push_back(t == "s8" ? "fp" : t);
			else if (std::regex_match(t, m, vu))
				o.registers.push_back(fmt::format("{}{:02}", m[1].str(), std::stoi(m[2].str())));
			else if (std::regex_match(t, m, fpr))
				o.registers.push_back(fmt::format("f{:02}", std::stoi(m[1].str())));
			else if (std::regex_match(t, number))
				o.numbers.push_back(static_cast<std::uint32_t>(std::stoll(t, nullptr, 0)) & 0xffff);
		}
		std::sort(o.registers.begin(), o.registers.end());
		std::sort(o.numbers.begin(), o.numbers.end());
		return o;
	}

	// objdump's text of each word, disassembled from address 0 as the listing places them.
	std::vector<std::string> GnuTexts(const std::vector<std::uint32_t>& words)
	{
		TempDir dir;
		std::string bytes(words.size() * 4, '\0');
		std::memcpy(bytes.data(), words.data(), bytes.size());
		WriteFile(dir.file("words.bin"), bytes);
		const std::string command = fmt::format("{} -D -b binary -m mips:5900 -EL -M gpr-names=32 '{}' > '{}' 2>&1", OBJDUMP,
			dir.file("words.bin"), dir.file("listing.txt"));
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << OBJDUMP << " failed:\n" << ReadFile(dir.file("listing.txt"));
			return {};
		}
		// Lines "   addr:\tword \tmnemonic\toperands".
		std::vector<std::string> texts(words.size());
		std::istringstream in(ReadFile(dir.file("listing.txt")));
		static const std::regex line("\\s*([0-9a-f]+):\\s+[0-9a-f]{8}\\s+(.*)");
		for (std::string l; std::getline(in, l);)
		{
			std::smatch m;
			if (!std::regex_match(l, m, line))
				continue;
			const std::size_t index = std::stoul(m[1].str(), nullptr, 16) / 4;
			if (index < texts.size())
				texts[index] = m[2].str();
		}
		return texts;
	}

	TEST(R5900DisasmGnu, OperandsAgreeWithObjdump)
	{
		if (std::system(fmt::format("command -v {} > /dev/null 2>&1", OBJDUMP).c_str()) != 0)
			GTEST_SKIP() << OBJDUMP << " is not installed (package " << PACKAGE << ")";

		const std::vector<MipsListingEntry> listing = MipsAssembler::Listing(MipsIsa::R5900);
		std::vector<std::uint32_t> words;
		for (const MipsListingEntry& entry : listing)
			words.push_back(entry.word);
		const std::vector<std::string> gnu = GnuTexts(words);
		ASSERT_EQ(gnu.size(), words.size());

		std::size_t compared = 0;
		for (std::size_t i = 0; i < words.size(); i++)
		{
			const std::string ours = R5900Disasm::DisassembleOp(words[i], static_cast<std::uint32_t>(i * 4), false);
			const Operands mine = Normalize(ours);
			if (DIFFERENT_BY_DESIGN.count(mine.mnemonic) || gnu[i].empty() || gnu[i].rfind(".word", 0) == 0)
				continue;
			const Operands theirs = Normalize(gnu[i]);
			if (DIFFERENT_BY_DESIGN.count(theirs.mnemonic))
				continue;
			EXPECT_EQ(mine, theirs) << fmt::format("0x{:08x} ({}): ours \"{}\" [{}], objdump \"{}\" [{}]", words[i],
				listing[i].text, ours, Describe(mine), gnu[i], Describe(theirs));
			compared++;
		}

		// Nearly every form is compared; the exclusions above are few.
		EXPECT_GT(compared, words.size() * 8 / 10) << compared << " of " << words.size();
	}
} // namespace
