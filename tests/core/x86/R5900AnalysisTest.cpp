// The backward pass: every index of every decoder against the effect tables, the worked edge
// cases, and random straight-line programs whose analysis must hold up under the interpreter.

#include "EeTestRig.h"
#include "LogCapture.h"
#include "MipsAssembler.h"

#include "core/EE/R5900.h"
#include "core/Memory/vtlb.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Analysis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>

namespace
{
	using namespace kvex::test;

	// Fields of the words the tables are checked with: all different, so every effect lands on
	// its own byte. For COP2 macro words the same bits are ft 6, fs 7, fd 3 and it 6, is 7, id 3.
	constexpr std::uint32_t RS = 5, RT = 6, RD = 7, SA = 3;

	// Combines by OR, so the caller's fixed bits must leave all four fields clear. A fixed value
	// of 0x21 gives 0x00A638E1: 5 at bit 21, 6 at bit 16, 7 at bit 11 and 3 at bit 6.
	constexpr std::uint32_t Word(std::uint32_t fixed)
	{
		return fixed | (RS << 21) | (RT << 16) | (RD << 11) | (SA << 6);
	}

	// Coprocessor words keep their rs field.
	constexpr std::uint32_t CopWord(std::uint32_t fixed)
	{
		// In these words rs selects the decoder row, so ORing in RS would move the test to another
		// row: rs 0 would become rs 5.
		return fixed | (RT << 16) | (RD << 11) | (SA << 6);
	}

	// The two records around one instruction: before is what the scan passes back to earlier
	// instructions, after describes the point behind it and also holds its read and write pairs.
	struct Expected
	{
		InstRegInfo before;
		InstRegInfo after;
	};

	// A plain reading of the primitive-effect tables, applied to two cleared records.
	class Reference
	{
	public:
		Reference()
		{
			// A cleared register byte is REG_LIVE, not zero: at the end of a block each value has
			// to be assumed needed.
			_clearInstRegInfo(&m.before);
			_clearInstRegInfo(&m.after);
		}

		// Applies one effect to both records. Effects on the same register must come write first,
		// then read: for ADDU r1, r1, r2 the write clears REG_LIVE before the instruction and the
		// read sets it again. The other way round r1 would look dead although the instruction
		// needs it.
		void Apply(const std::string& kind, std::uint32_t r)
		{
			const bool gpr = kind == "W" || kind == "W128" || kind == "WH" || kind == "R" || kind == "R128";
			if (gpr)
			{
				// GPR 0 is constant, so it gets neither flag changes nor an access pair.
				if (r == 0)
					return;
				std::uint8_t& b = m.before.gpr[r];
				std::uint8_t& a = m.after.gpr[r];
				// The before byte differs by kind. W drops the wide flag as well, while W128
				// leaves it alone. WH leaves REG_LIVE as it was. R assigns the whole byte, which
				// also drops REG_WIDE and REG_LASTUSE, but R128 only adds bits.
				if (kind == "W")
					b &= ~(REG_LIVE | REG_WIDE | REG_USED);
				else if (kind == "W128")
					b &= ~(REG_LIVE | REG_USED);
				else if (kind == "WH")
					b |= REG_USED | REG_WIDE;
				else if (kind == "R")
					b = REG_LIVE | REG_USED;
				else
					b |= REG_LIVE | REG_WIDE | REG_USED;
				// Has to run before the lines below set REG_USED, because it tests that flag to
				// find out whether a later use exists.
				LastUse(a);
				if (kind == "W")
					a |= REG_USED;
				else if (kind == "W128")
					a |= REG_USED | REG_WIDE;
				else if (kind == "WH")
					a |= REG_LIVE | REG_USED | REG_WIDE;
				else if (kind == "R")
					a = static_cast<std::uint8_t>((a & ~REG_WIDE) | REG_USED);
				else
					a |= REG_WIDE | REG_USED;
				// The pairs go into the after record alone, so the accesses of instruction k are
				// found in record k + 1.
				_addInstRegAccess(&m.after, INSTREG_GPR, static_cast<std::uint8_t>(r), kind[0] == 'W');
				return;
			}
			std::uint8_t* b = nullptr;
			std::uint8_t* a = nullptr;
			std::uint8_t type = 0;
			// Reached by the two-letter kinds only, where the second letter names the register
			// file. FAIL returns from this function, so a misspelt kind never gets to the null
			// pointers below.
			switch (kind[1])
			{
				case 'F': b = m.before.fpr, a = m.after.fpr, type = INSTREG_FPR; break;
				case 'V': b = m.before.vf, a = m.after.vf, type = INSTREG_VF; break;
				case 'I': b = m.before.vi, a = m.after.vi, type = INSTREG_VI; break;
				default: FAIL() << kind;
			}
			// These files have no wide state, and index 0 is tracked like the others, unlike GPR
			// 0.
			if (kind[0] == 'W')
				b[r] &= ~(REG_LIVE | REG_USED);
			else
				b[r] |= REG_LIVE | REG_USED;
			LastUse(a[r]);
			a[r] |= REG_USED;
			_addInstRegAccess(&m.after, type, static_cast<std::uint8_t>(r), kind[0] == 'W');
		}

		// "W rd, R 32" and so on; operands are field names or numbers.
		void ApplyAll(const std::string& effects, std::uint32_t word)
		{
			// Splits at commas and applies the items from left to right. With rd 7, "W rd, R 32"
			// becomes Apply("W", 7) and then Apply("R", 32). An empty string yields no item, so it
			// stands for a known instruction without tracked effects.
			std::istringstream list(effects);
			std::string item;
			while (std::getline(list, item, ','))
			{
				std::istringstream parts(item);
				std::string kind, operand;
				parts >> kind >> operand;
				Apply(kind, Operand(operand, word));
			}
		}

		Expected m;

	private:
		// The pass runs backwards, so a register without REG_USED at this point has no later use
		// in the block, and the current access is its last one.
		static void LastUse(std::uint8_t& bits)
		{
			if (!(bits & REG_USED))
				bits |= REG_LASTUSE;
		}

		static std::uint32_t Operand(const std::string& name, std::uint32_t w)
		{
			// Several names share the same bits, such as rt, ft and it. The VI names keep four
			// bits only, as there are 16 of those registers.
			static const std::map<std::string, std::uint32_t (*)(std::uint32_t)> fields = {
				{"rs", [](std::uint32_t c) { return (c >> 21) & 31; }},
				{"rt", [](std::uint32_t c) { return (c >> 16) & 31; }},
				{"rd", [](std::uint32_t c) { return (c >> 11) & 31; }},
				{"ft", [](std::uint32_t c) { return (c >> 16) & 31; }},
				{"fs", [](std::uint32_t c) { return (c >> 11) & 31; }},
				{"fd", [](std::uint32_t c) { return (c >> 6) & 31; }},
				{"it", [](std::uint32_t c) { return (c >> 16) & 15; }},
				{"is", [](std::uint32_t c) { return (c >> 11) & 15; }},
				{"id", [](std::uint32_t c) { return (c >> 6) & 15; }},
			};
			const auto it = fields.find(name);
			// Anything that is not a field name is read as a register number, such as 32 for HI or
			// 33 for LO in the GPR file. stoul throws on text that is neither, so a typing error
			// in a table fails the test.
			return it != fields.end() ? it->second(w) : static_cast<std::uint32_t>(std::stoul(name));
		}
	};

	std::string Bytes(const std::uint8_t* bytes, std::size_t count)
	{
		std::string text;
		for (std::size_t i = 0; i < count; i++)
		{
			// Bytes still at the cleared value are left out, so a failure message shows just the
			// registers that were touched.
			if (bytes[i] != REG_LIVE)
				text += fmt::format("[{}]={:02x} ", i, bytes[i]);
		}
		return text;
	}

	// Records are compared through this text, so a field takes part in the checks only if it is
	// printed here. Pairs are printed slot by slot, which makes their order count too.
	std::string Describe(const InstRegInfo& r)
	{
		std::string text = fmt::format("flags {:04x} gpr {}fpr {}vf {}vi {}W", r.flags, Bytes(r.gpr, 34), Bytes(r.fpr, 33),
			Bytes(r.vf, 34), Bytes(r.vi, 16));
		for (int i = 0; i < 3; i++)
			text += fmt::format(" ({},{})", r.writeType[i], r.writeReg[i]);
		text += " R";
		for (int i = 0; i < 4; i++)
			text += fmt::format(" ({},{})", r.readType[i], r.readReg[i]);
		return text;
	}

	// Scans the word from two cleared records; the effects give the records it must leave,
	// "?" an unknown encoding that logs the decoder's text and changes nothing.
	void CheckWord(std::uint32_t word, const std::string& effects, const char* decoder)
	{
		SCOPED_TRACE(fmt::format("word {:08X}: {}", word, effects));
		Reference reference;
		const bool unknown = effects == "?";
		// SYSCALL makes everything live again, so the expected record is a cleared one with its
		// flags at zero. An unknown word leaves both references as they were cleared.
		if (effects == "SYSCALL")
			reference.m.before.flags = 0;
		else if (!unknown)
			reference.ApplyAll(effects, word);

		InstRegInfo before, after;
		_clearInstRegInfo(&before);
		_clearInstRegInfo(&after);
		// A stale before record: SYSCALL must reset it, everything else leaves what it does not touch.
		if (effects == "SYSCALL")
		{
			before.flags = INSTF_VU0_SYNC;
			before.gpr[9] = REG_USED;
		}
		// The capture has to exist before the scan, as the message is logged during the call.
		LogCapture log;
		eeScanRegisterUse(word, &before, &after);
		EXPECT_EQ(Describe(before), Describe(reference.m.before));
		EXPECT_EQ(Describe(after), Describe(reference.m.after));
		const std::string message = fmt::format("Unknown R5900 {}: {:08X}", decoder, word);
		// Checks both directions: an unknown word must log its message, and a known one must not.
		EXPECT_EQ(log.contains(message), unknown) << message;
	}

	struct DecoderTable
	{
		const char* decoder;
		// Index -> effects; indices not listed are unknown.
		std::map<std::uint32_t, std::string> effects;
	};

	// Expands the grouped indices into one row per index. If an index stood in two groups, the
	// later group would win.
	std::map<std::uint32_t, std::string> Rows(std::initializer_list<std::pair<std::initializer_list<std::uint32_t>, const char*>> groups)
	{
		std::map<std::uint32_t, std::string> rows;
		for (const auto& [indices, text] : groups)
		{
			for (const std::uint32_t i : indices)
				rows[i] = text;
		}
		return rows;
	}

	// Walks the whole index range, not just the listed rows, so an encoding the decoder accepts
	// without a row here fails as well. The word builder is a plain function pointer, so the
	// lambdas passed in cannot capture anything.
	void CheckTable(const DecoderTable& table, std::uint32_t count, std::uint32_t (*word)(std::uint32_t index))
	{
		for (std::uint32_t i = 0; i < count; i++)
		{
			const auto it = table.effects.find(i);
			CheckWord(word(i), it != table.effects.end() ? it->second : "?", table.decoder);
		}
	}

	TEST(EeAnalysisDecoders, Primary)
	{
		DecoderTable table{"Standard", Rows({
			{{2, 51}, ""},
			{{3}, "W 31"},
			{{4, 5, 20, 21}, "R rs, R rt"},
			{{6, 7, 22, 23, 47}, "R rs"},
			{{8, 9, 10, 11, 12, 13, 14, 24, 25, 32, 33, 35, 36, 37, 39, 55}, "W rt, R rs"},
			{{15}, "W rt"},
			{{26, 27, 34, 38}, "W rt, R rs, R rt"},
			{{30}, "W128 rt, R rs"},
			{{31}, "R rt, R128 rs"},
			{{40, 41, 42, 43, 44, 45, 46, 63}, "R rt, R rs"},
			{{49}, "WF rt, R rs"},
			{{57}, "R rs, RF rt"},
			{{54}, "WV rt, R128 rs"},
			{{62}, "R128 rs, RV rt"},
		})};
		// Uses its own loop because the opcodes skipped below would be judged by a second-level
		// decoder, not by this table.
		for (std::uint32_t op = 0; op < 64; op++)
		{
			// The sub-decoders have tables of their own.
			if (op == 0 || op == 1 || op == 16 || op == 17 || op == 18 || op == 28)
				continue;
			const auto it = table.effects.find(op);
			CheckWord(Word(MipsOp(op)), it != table.effects.end() ? it->second : "?", table.decoder);
		}
	}

	TEST(EeAnalysisDecoders, Special)
	{
		// Order inside a row matters, because the pairs are compared slot by slot: 24 and 25 must
		// record rd, then 33, then 32 as writes. Rows 10 and 11 are conditional moves. They may
		// leave rd unchanged, so its old value counts as read.
		const DecoderTable table{"SPECIAL", Rows({
			{{0, 2, 3, 56, 58, 59, 60, 62, 63}, "W rd, R rt"},
			{{4, 6, 7, 20, 22, 23, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47}, "W rd, R rs, R rt"},
			{{10, 11}, "W rd, R rs, R rt, R rd"},
			{{8, 41, 48, 49, 50, 51, 52, 54}, "R rs"},
			{{9}, "W rd, R rs"},
			{{12, 13}, "SYSCALL"},
			{{15}, ""},
			{{16}, "W rd, R 32"},
			{{18}, "W rd, R 33"},
			{{17}, "W 32, R rs"},
			{{19}, "W 33, R rs"},
			{{24, 25}, "W rd, W 33, W 32, R rs, R rt"},
			{{26, 27}, "W 33, W 32, R rs, R rt"},
			{{40}, "W rd"},
		})};
		CheckTable(table, 64, [](std::uint32_t f) { return Word(MipsSpecial(f)); });
	}

	TEST(EeAnalysisDecoders, RegimmAndCop0)
	{
		const DecoderTable regimm{"REGIMM", Rows({{{0, 1, 2, 3, 8, 9, 10, 11, 12, 14, 16, 17, 18, 19, 24, 25}, "R rs"}})};
		// The rt field is the selector here, so the word is built by hand; Word would OR 6 into
		// it.
		CheckTable(regimm, 32, [](std::uint32_t rt) { return MipsOp(1) | (RS << 21) | (rt << 16) | 0x1234; });
		const DecoderTable cop0{"COP0", Rows({{{0, 2}, "W rt"}, {{4, 6}, "R rt"}, {{8, 16}, ""}})};
		CheckTable(cop0, 32, [](std::uint32_t rs) { return MipsCop0(rs) | (RT << 16) | (RD << 11); });
	}

	TEST(EeAnalysisDecoders, Cop1)
	{
		const DecoderTable byRs{"COP1", Rows({{{0}, "W rt, RF fs"}, {{2}, "W rt"}, {{4}, "WF fs, R rt"}, {{6}, "R rt"}, {{8}, ""}})};
		for (std::uint32_t rs = 0; rs < 32; rs++)
		{
			// These two rs values lead to the tables for the S and W formats, which are walked by
			// function code below.
			if (rs == 16 || rs == 20)
				continue;
			const auto it = byRs.effects.find(rs);
			CheckWord(CopWord(MipsCop1(rs)), it != byRs.effects.end() ? it->second : "?", "COP1");
		}
		const DecoderTable single{"COP1", Rows({
			{{0, 1, 2, 3, 40, 41}, "WF fd, RF fs, RF ft"},
			{{4, 22}, "WF fd, RF ft"},
			{{5, 6, 7, 36}, "WF fd, RF fs"},
			{{24, 25, 26}, "WF 32, RF fs, RF ft"},
			{{28, 29}, "WF fd, RF fs, RF ft, RF 32"},
			{{30, 31}, "WF 32, RF fs, RF ft, RF 32"},
			{{48}, ""},
			{{50, 52, 54}, "RF fs, RF ft"},
		})};
		CheckTable(single, 64, [](std::uint32_t f) { return CopWord(MipsCop1S(f)); });
		const DecoderTable word{"COP1", Rows({{{32}, "WF fd, RF fs"}})};
		CheckTable(word, 64, [](std::uint32_t f) { return CopWord(MipsCop1W(f)); });
	}

	TEST(EeAnalysisDecoders, Cop2MovesAndBothMacroTables)
	{
		const DecoderTable moves{"COP2", Rows({{{1}, "W128 rt, RV fs"}, {{2}, "W rt, RI fs"}, {{5}, "WV fs, R128 rt"}, {{6}, "WI fs, R rt"}})};
		// Only rs 0 to 15 are moves and branches. From 16 upwards the word is a macro instruction
		// and belongs to the two tables further down.
		for (std::uint32_t rs = 0; rs < 16; rs++)
		{
			const auto it = moves.effects.find(rs);
			// Unlisted moves default to no effect instead of unknown, so they must leave the
			// records alone and log nothing.
			CheckWord(CopWord(MipsCop2(rs)), it != moves.effects.end() ? it->second : "", "COP2");
		}
		// Control registers 16-31 are not tracked.
		CheckWord(MipsCop2(2) | (RT << 16) | (20 << 11), "W rt", "COP2");
		// Register 20 cut to four bits would be 4, so a decoder that masked before checking the
		// range would wrongly touch VI 4.
		CheckWord(MipsCop2(6) | (RT << 16) | (20 << 11), "R rt", "COP2");

		// fd is often read as well as written. The read comes last in those rows, so fd stays live
		// before the instruction.
		const DecoderTable spec1{"COP2 SPEC1", Rows({
			{{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 40, 42, 43, 44, 47}, "WV fd, RV fs, RV ft, RV fd"},
			{{8, 9, 10, 11, 12, 13, 14, 15, 41, 45, 46}, "WV fd, RV fs, RV ft, RV 32, RV fd"},
			{{28, 32, 36}, "WV fd, RV fs"},
			{{29, 30, 31, 34, 38}, "WV fd, RV fs, RV 33"},
			{{33, 37}, "WV fd, RV fs, RV 32"},
			{{35, 39}, "WV fd, RV fs, RV 32, RV 33"},
			{{48, 49, 50, 52, 53}, "WI id, RI is, RI it, RI id"},
			{{56, 57}, ""},
		})};
		// Stops at 60 because function codes 60 to 63 switch to the second macro table.
		CheckTable(spec1, 60, [](std::uint32_t f) { return 0x4A000000u | (RS << 21) | (RT << 16) | (RD << 11) | (SA << 6) | f; });

		const DecoderTable spec2{"COP2 SPEC2", Rows({
			{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 40, 41, 42, 44, 45, 46}, "WV 32, RV fs, RV ft, RV 32"},
			{{16, 17, 18, 19, 20, 21, 22, 23, 29, 48, 49}, "WV ft, RV fs, RV ft"},
			{{28, 32, 33, 36, 37}, "WV 32, RV fs, RV 32"},
			{{30, 34, 35, 38, 39}, "WV 32, RV fs, RV 33, RV 32"},
			{{31, 66, 67}, "RV fs"},
			{{47, 59}, ""},
			{{52, 54}, "WV ft, WI is, RI is, RV ft"},
			{{53, 55}, "WI it, RI it, RV fs"},
			{{56, 58}, "RV fs, RV ft"},
			{{57}, "RV ft"},
			{{60}, "WI it, RV fs"},
			{{61}, "WV ft, RI is"},
			{{62}, "WI it, RI is"},
			{{63}, "RI is, RI it"},
			{{64, 65}, "WV ft"},
		})};
		CheckTable(spec2, 128, [](std::uint32_t index) {
			// The index of the second table is split over the word: its upper bits go to bit 6 and
			// its low two bits into the function code. Index 53 becomes 13 in the fd field and
			// function 0x3D.
			return 0x4A000000u | (RS << 21) | (RT << 16) | (RD << 11) | ((index >> 2) << 6) | 0x3C | (index & 3);
		});
	}

	TEST(EeAnalysisDecoders, MmiAndItsFourSubTables)
	{
		const DecoderTable mmi{"MMI", Rows({
			{{0, 1}, "W rd, W 33, W 32, R rs, R rt, R 33, R 32"},
			{{4}, "W rd, R rs"},
			{{16}, "R128 32, W rd"},
			{{18}, "R128 33, W rd"},
			{{17}, "WH 32, R rs"},
			{{19}, "WH 33, R rs"},
			{{24, 25}, "W rd, WH 33, WH 32, R rs, R rt"},
			{{26, 27}, "WH 33, WH 32, R rs, R rt"},
			{{32, 33}, "W rd, WH 33, WH 32, R rs, R rt, R128 33, R128 32"},
			{{48}, "WH rd, R128 33, R128 32"},
			{{49}, "WH 33, WH 32, R128 rs"},
			{{52, 54, 55, 60, 62, 63}, "W128 rd, R128 rt"},
		})};
		for (std::uint32_t f = 0; f < 64; f++)
		{
			// These four function codes lead to the sub-tables, which are selected by sa and
			// checked below.
			if (f == 8 || f == 9 || f == 40 || f == 41)
				continue;
			const auto it = mmi.effects.find(f);
			CheckWord(Word(MipsMmi(f)), it != mmi.effects.end() ? it->second : "?", "MMI");
		}

		const char* const WIDE3 = "W128 rd, R128 rs, R128 rt";
		const char* const WIDE2 = "W128 rd, R128 rt";
		// The largest row: three writes and four reads fill all pair slots of a record.
		const char* const MADD = "W128 rd, W128 33, W128 32, R128 rs, R128 rt, R128 33, R128 32";
		const char* const MULT = "W128 rd, W128 33, W128 32, R128 rs, R128 rt";
		const char* const DIV = "W128 33, W128 32, R128 rs, R128 rt";
		const DecoderTable mmi0{"MMI0", Rows({{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}, WIDE3},
											{{30, 31}, WIDE2}})};
		const DecoderTable mmi1{"MMI1", Rows({{{2, 3, 4, 6, 7, 10, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27}, WIDE3}, {{1, 5}, WIDE2}})};
		const DecoderTable mmi2{"MMI2", Rows({{{0, 4, 16, 17, 20, 21}, MADD}, {{2, 3, 10, 14, 18, 19}, WIDE3}, {{8}, "W128 rd, R128 32"},
											{{9}, "W128 rd, R128 33"}, {{12, 28}, MULT}, {{13, 29}, DIV}, {{26, 27, 30, 31}, WIDE2}})};
		const DecoderTable mmi3{"MMI3", Rows({{{0}, MADD}, {{3, 10, 14, 18, 19}, WIDE3}, {{8}, "W128 32, R128 rs"}, {{9}, "W128 33, R128 rs"},
											{{12}, MULT}, {{13}, DIV}, {{26, 27, 30}, WIDE2}})};
		// Each sub-table with the MMI function code that leads to it.
		const std::pair<const DecoderTable*, std::uint32_t> subTables[] = {{&mmi0, 8}, {&mmi1, 40}, {&mmi2, 9}, {&mmi3, 41}};
		for (const auto& [table, function] : subTables)
		{
			for (std::uint32_t sa = 0; sa < 32; sa++)
			{
				const auto it = table->effects.find(sa);
				// Here sa is the selector, so SA from the shared fields is left out.
				const std::uint32_t word = MipsMmiSub(function, sa) | (RS << 21) | (RT << 16) | (RD << 11);
				CheckWord(word, it != table->effects.end() ? it->second : "?", table->decoder);
			}
		}
	}

	// The whole block's records from its words, as the block compiler builds them.
	std::vector<InstRegInfo> Analyse(const std::vector<std::uint32_t>& words)
	{
		// One record more than there are words: record i describes the point before word i, and
		// record i + 1 the point after it. The last one is the end of the block.
		std::vector<InstRegInfo> records(words.size() + 1);
		eeBackwardPass(words.data(), words.size(), records.data());
		return records;
	}

	// Only the first segment is copied, so the body has to emit one contiguous run of code.
	std::vector<std::uint32_t> Assemble(const std::function<void(MipsAssembler&)>& body)
	{
		MipsAssembler a(0x80010000);
		body(a);
		const MipsProgram program = a.Finish();
		std::vector<std::uint32_t> words(program.segments[0].bytes.size() / 4);
		std::memcpy(words.data(), program.segments[0].bytes.data(), words.size() * 4);
		return words;
	}

	TEST(EeAnalysisBlocks, WorkedEdgeCases)
	{
		using namespace kvex::test::mips;
		// A block ending in a branch: every register live at the end.
		const auto branch = Analyse(Assemble([](MipsAssembler& a) {
			// Three words give four records, so index 3 is the end of the block and index 0 the
			// point before the ADDU.
			a.addu(at, at, v0);
			a.beq(v0, zero, 0x80010100u);
			a.nop();
		}));
		for (int r = 0; r < 34; r++)
			EXPECT_EQ(branch[3].gpr[r], REG_LIVE) << r;
		// ADDU r1, r1, r2.
		EXPECT_EQ(branch[0].gpr[1], REG_LIVE | REG_USED);
		// Nothing after the ADDU uses r1, so its write finds REG_USED clear and marks the last
		// use. The read in the same instruction then finds it set.
		EXPECT_EQ(branch[1].gpr[1], REG_LIVE | REG_USED | REG_LASTUSE);
		EXPECT_EQ(branch[1].writeType[0], INSTREG_GPR);
		EXPECT_EQ(branch[1].writeReg[0], 1);
		EXPECT_EQ((std::vector<int>{branch[1].readType[0], branch[1].readReg[0], branch[1].readType[1], branch[1].readReg[1]}),
			(std::vector<int>{1, 1, 1, 2}));

		// A write of r0 records nothing and leaves GPR 0 alone.
		const auto r0 = Analyse(Assemble([](MipsAssembler& a) { a.addu(zero, at, v0); }));
		EXPECT_EQ(r0[0].gpr[0], REG_LIVE);
		EXPECT_EQ(r0[1].gpr[0], REG_LIVE);
		EXPECT_EQ(r0[1].writeType[0], 0);

		// LQ r1 then SQ r1 from other bases.
		const auto lqsq = Analyse(Assemble([](MipsAssembler& a) {
			// Between the two, SQ's read of r1 leaves it live and used, and LQ's 128-bit write
			// then adds REG_WIDE. REG_LASTUSE appears only behind the SQ, as the LQ already sees a
			// later use.
			a.lq(at, 0, a0);
			a.sq(at, 16, a1);
		}));
		EXPECT_EQ(lqsq[1].gpr[1], REG_LIVE | REG_USED | REG_WIDE);
		EXPECT_EQ(lqsq[2].gpr[1], REG_LIVE | REG_USED | REG_LASTUSE);

		// SYSCALL: every register live before it.
		const auto syscall = Analyse(Assemble([](MipsAssembler& a) {
			a.addu(at, v0, v1);
			a.syscall(0);
			a.lui(at, 1);
		}));
		for (int r = 0; r < 34; r++)
			EXPECT_EQ(syscall[1].gpr[r] & REG_LIVE, REG_LIVE) << r;
		// The reset covers the other register files too, not just the GPRs.
		EXPECT_EQ(syscall[1].fpr[5], REG_LIVE);
		// The LUI after it kills r1, but not across the SYSCALL.
		EXPECT_EQ(syscall[2].gpr[1], 0);

		// PMFHI reads HI, PMFLO reads LO.
		const auto hilo = Analyse(Assemble([](MipsAssembler& a) {
			a.pmfhi(at);
			a.pmflo(v0);
		}));
		EXPECT_EQ(hilo[1].readReg[0], 32);
		EXPECT_EQ(hilo[2].readReg[0], 33);

		// TGEI and TNEI read rs; REGIMM rt 13 and 15 are unknown.
		LogCapture log;
		// Each word has its own rs, 4 to 6, so a wrong read shows up on a distinct register. For
		// rt 13 the expected byte of register 6 is still plain REG_LIVE.
		const auto traps = Analyse({MipsRegimm(8) | (4u << 21), MipsRegimm(14) | (5u << 21), MipsRegimm(13) | (6u << 21), MipsRegimm(15)});
		EXPECT_EQ(traps[0].gpr[4], REG_LIVE | REG_USED);
		EXPECT_EQ(traps[1].gpr[5], REG_LIVE | REG_USED);
		EXPECT_EQ(traps[2].gpr[6], REG_LIVE);
		EXPECT_TRUE(log.contains(fmt::format("Unknown R5900 REGIMM: {:08X}", MipsRegimm(13) | (6u << 21))));
		EXPECT_TRUE(log.contains(fmt::format("Unknown R5900 REGIMM: {:08X}", MipsRegimm(15))));
	}

	// Random straight-line programs under the interpreter.
	//
	// Liveness: where the analysis says a register's value is dead (REG_LIVE clear before an
	// instruction), changing its low 64 bits there must not change the state at the end.
	// Pairs: the registers an instruction changes are among its write pairs, and changing any
	// register outside its read pairs before it does not change what it writes.
	class ProgramOracle
	{
	public:
		static constexpr std::uint32_t AREA = EeTestRig::CODE_ADDRESS;

		// Index 32 is HI and 33 is LO, the same numbering the records use, so one index serves
		// both. Equality covers the full 128 bits of each register.
		struct State
		{
			GprRegister gpr[34];
			bool operator==(const State& other) const { return std::memcmp(gpr, other.gpr, sizeof(gpr)) == 0; }
		};

		explicit ProgramOracle(std::mt19937& rng) : m_rng(rng) {}

		// Picks instructions whose results stay in the GPRs, HI and LO, so State sees every
		// effect. There are no branches, loads or stores. The forms that trap on signed overflow,
		// such as SPECIAL 32 and 34 or opcode 8, are left out because an exception would take pc
		// out of the program.
		std::uint32_t RandomWord()
		{
			// Only registers 0 to 8 are used, so values are often overwritten or read again within
			// a short program. A wider pool would leave few dead points to test.
			const auto reg = [this] { return static_cast<std::uint32_t>(m_rng() % 9); };
			const std::uint32_t rs = reg(), rt = reg(), sa = m_rng() & 31;
			const std::uint32_t rd = reg();
			const std::uint32_t fields = (rs << 21) | (rt << 16) | (rd << 11);
			static constexpr std::uint32_t SPECIAL_RRR[] = {4, 6, 7, 10, 11, 20, 22, 23, 33, 35, 36, 37, 38, 39, 42, 43, 45, 47};
			static constexpr std::uint32_t SPECIAL_SHIFT[] = {0, 2, 3, 56, 58, 59, 60, 62, 63};
			static constexpr std::uint32_t IMMEDIATE[] = {9, 10, 11, 12, 13, 14, 25, 15};
			// Pairs of MMI function code and sa selector.
			static constexpr std::pair<std::uint32_t, std::uint32_t> MMI_SUB[] = {{8, 0}, {8, 1}, {8, 2}, {8, 18}, {8, 19}, {8, 30},
				{40, 1}, {40, 2}, {40, 18}, {9, 0}, {9, 2}, {9, 8}, {9, 9}, {9, 10}, {9, 12}, {9, 13}, {9, 14}, {9, 18}, {9, 19}, {9, 26},
				{41, 8}, {41, 9}, {41, 14}, {41, 18}, {41, 19}, {41, 26}, {41, 27}};
			static constexpr std::uint32_t MMI_PLAIN[] = {0, 1, 4, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 52, 62};
			switch (m_rng() % 8)
			{
				case 0: case 1: return MipsSpecial(SPECIAL_RRR[m_rng() % std::size(SPECIAL_RRR)]) | fields;
				case 2: return MipsSpecial(SPECIAL_SHIFT[m_rng() % std::size(SPECIAL_SHIFT)]) | fields | (sa << 6);
				case 3:
				{
					static constexpr std::uint32_t HILO[] = {16, 17, 18, 19, 24, 25, 26, 27};
					return MipsSpecial(HILO[m_rng() % std::size(HILO)]) | fields;
				}
				case 4: return MipsOp(IMMEDIATE[m_rng() % std::size(IMMEDIATE)]) | (rs << 21) | (rt << 16) | (m_rng() & 0xFFFF);
				case 5:
				{
					const auto [table, index] = MMI_SUB[m_rng() % std::size(MMI_SUB)];
					return MipsMmiSub(table, index) | fields;
				}
				case 6:
				{
					const std::uint32_t f = MMI_PLAIN[m_rng() % std::size(MMI_PLAIN)];
					// Only 52 and 62 take a shift amount; the others keep the sa field at zero.
					return MipsMmi(f) | (rs << 21) | (rt << 16) | (rd << 11) | (f == 52 || f == 62 ? sa << 6 : 0);
				}
				default:
				{
					// PMFHL.LW and PMTHL.LW.
					return (m_rng() & 1) ? MipsMmiSub(48, 0) | (rd << 11) : MipsMmiSub(49, 0) | (rs << 21);
				}
			}
		}

		void Randomise(State& state)
		{
			for (GprRegister& r : state.gpr)
			{
				r.UD[0] = Random64();
				r.UD[1] = Random64();
			}
			// Load copies this entry straight into the register file, so r0 must be zero for the
			// interpreter to see a valid state.
			state.gpr[0] = {};
		}

		std::uint64_t Random64() { return (static_cast<std::uint64_t>(m_rng()) << 32) | m_rng(); }

		// Runs words [first, last) from the state under the interpreter; the words are in RAM.
		static State Run(const State& start, std::size_t first, std::size_t last)
		{
			Load(start);
			cpuRegs.pc = AREA + static_cast<std::uint32_t>(first) * 4;
			for (std::size_t i = first; i < last; i++)
				EEInterpreterProvider.Step();
			return Save();
		}

		static void Load(const State& s)
		{
			std::memcpy(cpuRegs.GPR.r, s.gpr, 32 * sizeof(GprRegister));
			cpuRegs.HI = s.gpr[32];
			cpuRegs.LO = s.gpr[33];
		}

		static State Save()
		{
			State s;
			std::memcpy(s.gpr, cpuRegs.GPR.r, 32 * sizeof(GprRegister));
			s.gpr[32] = cpuRegs.HI;
			s.gpr[33] = cpuRegs.LO;
			return s;
		}

	private:
		std::mt19937& m_rng;
	};

	// The type has to be compared as well as the number: unused slots and other register files
	// could carry the same number.
	bool Listed(const InstRegInfo& info, bool write, std::uint32_t reg)
	{
		const int entries = write ? 3 : 4;
		for (int i = 0; i < entries; i++)
		{
			const std::uint8_t type = write ? info.writeType[i] : info.readType[i];
			const std::uint8_t r = write ? info.writeReg[i] : info.readReg[i];
			if (type == INSTREG_GPR && r == reg)
				return true;
		}
		return false;
	}

	TEST(EeAnalysisBlocks, RandomProgramsHoldUpUnderTheInterpreter)
	{
		// The fixed seed makes a failure repeatable. The oracle draws from the same generator, so
		// an added or removed draw changes all programs after it.
		constexpr std::uint32_t SEED = 0xA11A5;
		constexpr int PROGRAMS = 60;
		constexpr std::size_t LENGTH = 24;
		EeTestRig rig;
		std::mt19937 rng(SEED);
		ProgramOracle oracle(rng);
		int deadPoints = 0;
		// Stops after the first failing program, so one mistake does not flood the log.
		for (int p = 0; p < PROGRAMS && !testing::Test::HasFailure(); p++)
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << ", program " << std::dec << p);
			rig.Reset();
			rig.Activate();
			std::vector<std::uint32_t> words(LENGTH);
			for (std::uint32_t& w : words)
				w = oracle.RandomWord();
			// Must succeed before anything runs, as the interpreter fetches from RAM while the
			// analysis reads the vector. Both have to see the same words.
			ASSERT_TRUE(vtlb_CopyToRam(ProgramOracle::AREA, words.data(), words.size() * 4));
			const auto records = Analyse(words);

			ProgramOracle::State start;
			oracle.Randomise(start);
			const ProgramOracle::State end = ProgramOracle::Run(start, 0, LENGTH);

			// points[k] is the state before instruction k, so a run can start in the middle of the
			// program without repeating the words ahead of it.
			std::vector<ProgramOracle::State> points{start};
			for (std::size_t k = 0; k < LENGTH; k++)
				points.push_back(ProgramOracle::Run(points.back(), k, k + 1));

			for (std::size_t k = 0; k < LENGTH; k++)
			{
				SCOPED_TRACE(fmt::format("instruction {} {:08X}", k, words[k]));
				// Liveness before instruction k.
				for (std::uint32_t r = 1; r < 34; r++)
				{
					if (records[k].gpr[r] & REG_LIVE)
						continue;
					deadPoints++;
					ProgramOracle::State changed = points[k];
					// The OR with 1 guarantees at least one flipped bit. The upper half stays as
					// it is, because a clear REG_LIVE promises nothing about it: a plain W kills a
					// register while its upper 64 bits may survive.
					changed.gpr[r].UD[0] ^= oracle.Random64() | 1;
					// The end state includes r itself, so this also requires that a later
					// instruction replaces the low half of r.
					EXPECT_TRUE(ProgramOracle::Run(changed, k, LENGTH) == end) << "register " << r << " is not dead";
				}
				// What instruction k writes and reads.
				const InstRegInfo& info = records[k + 1];
				const ProgramOracle::State& before = points[k];
				const ProgramOracle::State& after = points[k + 1];
				for (std::uint32_t r = 1; r < 34; r++)
				{
					// Works in one direction only: a listed write that happens to store the old
					// value is accepted.
					if (std::memcmp(&before.gpr[r], &after.gpr[r], 16) != 0)
					{
						EXPECT_TRUE(Listed(info, true, r)) << "register " << r << " written without a write pair";
					}
					if (Listed(info, false, r))
						continue;
					ProgramOracle::State changed = before;
					// Both halves are changed here, since a 128-bit read depends on the upper one
					// too.
					changed.gpr[r].UD[0] ^= oracle.Random64();
					changed.gpr[r].UD[1] ^= oracle.Random64();
					ProgramOracle::State result = ProgramOracle::Run(changed, k, k + 1);
					// Only what the instruction wrote matters: r itself keeps its new value unless written.
					result.gpr[r] = after.gpr[r];
					// For a register that is also written, part of the changed value may rightly
					// survive, such as the upper half after a 64-bit write, so these are left out.
					if (!Listed(info, true, r))
					{
						EXPECT_TRUE(result == after) << "register " << r << " read without a read pair";
					}
				}
			}
		}
		// Keeps the liveness check from passing on nothing: if the analysis called every register
		// live, no point would be tested. The bound is 600 out of 60 * 24 * 33 = 47520 possible
		// points.
		EXPECT_GT(deadPoints, PROGRAMS * 10);
	}
} // namespace
