// The EE's decoding tables against the instruction set's index tables, written out here on their
// own: every index of every table, its record's name, flag word and cost.

#include "core/EE/R5900.h"
#include "core/EE/R5900OpcodeTables.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

namespace
{
	// Holds a second, hand-written statement of how EE instruction words decode and compares it
	// with the records the emulator uses. Tables() gives the layout, while FlagWords(),
	// ExpectedCycles() and IsSelector() give what a record of a given name should contain. The
	// first test walks the record array and the tables in step, checks each record's contents,
	// then builds an instruction word and checks that R5900FindOpcode() returns that same record.
	// The remaining tests start from chosen words or from record flags: ignored bit fields, delay
	// slots, the add-immediate mask, and what the unknown handlers log. They share the global
	// cpuRegs, which one test writes and another compares before and after.
	struct Table
	{
		// More than a label for failure messages: ExpectedCycles() tests it for the prefix "MMI",
		// and the decode check compares it with "BC0", so renaming a table can change what is
		// expected of it.
		const char* name;
		// Number of slots, gaps included. Each slot takes one record in the flat array, so a wrong
		// size shifts the expected place of every later table.
		std::uint32_t size;
		// The word that selects this table, and how an index goes into it.
		std::uint32_t base;
		// An index's word is base | (index << shift). MMI0 has base 0x70000008 and shift 6, so
		// index 18 (PEXTLW) gives 0x70000008 | 0x480 = 0x70000488.
		std::uint32_t shift;
		// The name expected at an index that members leaves out. Tables of one family share it:
		// MMI and MMI0 to MMI3 all use "MMI_Unknown".
		const char* unknown;
		// name by index; the rest are the unknown record
		std::map<std::uint32_t, std::string> members;
	};

	// Puts a primary opcode, 0 to 63, in the top six bits; Op(28) is 0x70000000. The unsigned type
	// keeps the shift well defined for values that reach bit 31.
	std::uint32_t Op(std::uint32_t n) { return n << 26; }

	// The order of the tables is part of what is tested: it has to be the order in which their
	// records lie in the array, because the walk finds a record by counting slots and not by table
	// name.
	const std::vector<Table>& Tables()
	{
		// A nested table's base carries the index of its selector in the parent table. COP0 holds
		// COP0_BC0 at index 8 in bits 21-25, so BC0 starts from 0x40000000 | (8 << 21) =
		// 0x41000000. Moving a selector therefore means changing the child's base too.
		static const std::vector<Table> tables = {
			{"top", 64, 0, 26, "Unknown",
				{{0, "SPECIAL"}, {1, "REGIMM"}, {2, "J"}, {3, "JAL"}, {4, "BEQ"}, {5, "BNE"}, {6, "BLEZ"}, {7, "BGTZ"},
					{8, "ADDI"}, {9, "ADDIU"}, {10, "SLTI"}, {11, "SLTIU"}, {12, "ANDI"}, {13, "ORI"}, {14, "XORI"},
					{15, "LUI"}, {16, "COP0"}, {17, "COP1"}, {18, "COP2"}, {20, "BEQL"}, {21, "BNEL"}, {22, "BLEZL"},
					{23, "BGTZL"}, {24, "DADDI"}, {25, "DADDIU"}, {26, "LDL"}, {27, "LDR"}, {28, "MMI"}, {30, "LQ"},
					{31, "SQ"}, {32, "LB"}, {33, "LH"}, {34, "LWL"}, {35, "LW"}, {36, "LBU"}, {37, "LHU"}, {38, "LWR"},
					{39, "LWU"}, {40, "SB"}, {41, "SH"}, {42, "SWL"}, {43, "SW"}, {44, "SDL"}, {45, "SDR"}, {46, "SWR"},
					{47, "CACHE"}, {49, "LWC1"}, {51, "PREF"}, {54, "LQC2"}, {55, "LD"}, {57, "SWC1"}, {62, "SQC2"},
					{63, "SD"}}},
			{"SPECIAL", 64, 0, 0, "Unknown",
				{{0, "SLL"}, {2, "SRL"}, {3, "SRA"}, {4, "SLLV"}, {6, "SRLV"}, {7, "SRAV"}, {8, "JR"}, {9, "JALR"},
					{10, "MOVZ"}, {11, "MOVN"}, {12, "SYSCALL"}, {13, "BREAK"}, {15, "SYNC"}, {16, "MFHI"}, {17, "MTHI"},
					{18, "MFLO"}, {19, "MTLO"}, {20, "DSLLV"}, {22, "DSRLV"}, {23, "DSRAV"}, {24, "MULT"}, {25, "MULTU"},
					{26, "DIV"}, {27, "DIVU"}, {32, "ADD"}, {33, "ADDU"}, {34, "SUB"}, {35, "SUBU"}, {36, "AND"},
					{37, "OR"}, {38, "XOR"}, {39, "NOR"}, {40, "MFSA"}, {41, "MTSA"}, {42, "SLT"}, {43, "SLTU"},
					{44, "DADD"}, {45, "DADDU"}, {46, "DSUB"}, {47, "DSUBU"}, {48, "TGE"}, {49, "TGEU"}, {50, "TLT"},
					{51, "TLTU"}, {52, "TEQ"}, {54, "TNE"}, {56, "DSLL"}, {58, "DSRL"}, {59, "DSRA"}, {60, "DSLL32"},
					{62, "DSRL32"}, {63, "DSRA32"}}},
			{"REGIMM", 32, Op(1), 16, "Unknown",
				{{0, "BLTZ"}, {1, "BGEZ"}, {2, "BLTZL"}, {3, "BGEZL"}, {8, "TGEI"}, {9, "TGEIU"}, {10, "TLTI"},
					{11, "TLTIU"}, {12, "TEQI"}, {14, "TNEI"}, {16, "BLTZAL"}, {17, "BGEZAL"}, {18, "BLTZALL"},
					{19, "BGEZALL"}, {24, "MTSAB"}, {25, "MTSAH"}}},
			{"MMI", 64, Op(28), 0, "MMI_Unknown",
				{{0, "MADD"}, {1, "MADDU"}, {4, "PLZCW"}, {8, "MMI0"}, {9, "MMI2"}, {16, "MFHI1"}, {17, "MTHI1"},
					{18, "MFLO1"}, {19, "MTLO1"}, {24, "MULT1"}, {25, "MULTU1"}, {26, "DIV1"}, {27, "DIVU1"},
					{32, "MADD1"}, {33, "MADDU1"}, {40, "MMI1"}, {41, "MMI3"}, {48, "PMFHL"}, {49, "PMTHL"},
					{52, "PSLLH"}, {54, "PSRLH"}, {55, "PSRAH"}, {60, "PSLLW"}, {62, "PSRLW"}, {63, "PSRAW"}}},
			{"MMI0", 32, Op(28) | 8, 6, "MMI_Unknown",
				{{0, "PADDW"}, {1, "PSUBW"}, {2, "PCGTW"}, {3, "PMAXW"}, {4, "PADDH"}, {5, "PSUBH"}, {6, "PCGTH"},
					{7, "PMAXH"}, {8, "PADDB"}, {9, "PSUBB"}, {10, "PCGTB"}, {16, "PADDSW"}, {17, "PSUBSW"},
					{18, "PEXTLW"}, {19, "PPACW"}, {20, "PADDSH"}, {21, "PSUBSH"}, {22, "PEXTLH"}, {23, "PPACH"},
					{24, "PADDSB"}, {25, "PSUBSB"}, {26, "PEXTLB"}, {27, "PPACB"}, {30, "PEXT5"}, {31, "PPAC5"}}},
			{"MMI1", 32, Op(28) | 40, 6, "MMI_Unknown",
				{{1, "PABSW"}, {2, "PCEQW"}, {3, "PMINW"}, {4, "PADSBH"}, {5, "PABSH"}, {6, "PCEQH"}, {7, "PMINH"},
					{10, "PCEQB"}, {16, "PADDUW"}, {17, "PSUBUW"}, {18, "PEXTUW"}, {20, "PADDUH"}, {21, "PSUBUH"},
					{22, "PEXTUH"}, {24, "PADDUB"}, {25, "PSUBUB"}, {26, "PEXTUB"}, {27, "QFSRV"}}},
			{"MMI2", 32, Op(28) | 9, 6, "MMI_Unknown",
				{{0, "PMADDW"}, {2, "PSLLVW"}, {3, "PSRLVW"}, {4, "PMSUBW"}, {8, "PMFHI"}, {9, "PMFLO"}, {10, "PINTH"},
					{12, "PMULTW"}, {13, "PDIVW"}, {14, "PCPYLD"}, {16, "PMADDH"}, {17, "PHMADH"}, {18, "PAND"},
					{19, "PXOR"}, {20, "PMSUBH"}, {21, "PHMSBH"}, {26, "PEXEH"}, {27, "PREVH"}, {28, "PMULTH"},
					{29, "PDIVBW"}, {30, "PEXEW"}, {31, "PROT3W"}}},
			{"MMI3", 32, Op(28) | 41, 6, "MMI_Unknown",
				{{0, "PMADDUW"}, {3, "PSRAVW"}, {8, "PMTHI"}, {9, "PMTLO"}, {10, "PINTEH"}, {12, "PMULTUW"},
					{13, "PDIVUW"}, {14, "PCPYUD"}, {18, "POR"}, {19, "PNOR"}, {26, "PEXCH"}, {27, "PCPYH"},
					{30, "PEXCW"}}},
			{"COP0", 32, Op(16), 21, "COP0_Unknown", {{0, "MFC0"}, {4, "MTC0"}, {8, "COP0_BC0"}, {16, "COP0_C0"}}},
			{"BC0", 32, Op(16) | (8 << 21), 16, "COP0_Unknown", {{0, "BC0F"}, {1, "BC0T"}, {2, "BC0FL"}, {3, "BC0TL"}}},
			{"C0", 64, Op(16) | (16 << 21), 0, "COP0_Unknown",
				{{1, "TLBR"}, {2, "TLBWI"}, {6, "TLBWR"}, {8, "TLBP"}, {24, "ERET"}, {56, "EI"}, {57, "DI"}}},
			{"COP1", 32, Op(17), 21, "COP1_Unknown",
				{{0, "MFC1"}, {2, "CFC1"}, {4, "MTC1"}, {6, "CTC1"}, {8, "COP1_BC1"}, {16, "COP1_S"}, {20, "COP1_W"}}},
			{"BC1", 32, Op(17) | (8 << 21), 16, "COP1_Unknown", {{0, "BC1F"}, {1, "BC1T"}, {2, "BC1FL"}, {3, "BC1TL"}}},
			{"COP1_S", 64, Op(17) | (16 << 21), 0, "COP1_Unknown",
				{{0, "ADD_S"}, {1, "SUB_S"}, {2, "MUL_S"}, {3, "DIV_S"}, {4, "SQRT_S"}, {5, "ABS_S"}, {6, "MOV_S"},
					{7, "NEG_S"}, {22, "RSQRT_S"}, {24, "ADDA_S"}, {25, "SUBA_S"}, {26, "MULA_S"}, {28, "MADD_S"},
					{29, "MSUB_S"}, {30, "MADDA_S"}, {31, "MSUBA_S"}, {36, "CVT_W"}, {40, "MAX_S"}, {41, "MIN_S"},
					{48, "C_F"}, {50, "C_EQ"}, {52, "C_LT"}, {54, "C_LE"}}},
			{"COP1_W", 64, Op(17) | (20 << 21), 0, "COP1_Unknown", {{32, "CVT_S"}}},
		};
		return tables;
	}

	// Expected flag words by instruction name. A name missing here is expected to have flags of 0,
	// so a record that gains a flag needs an entry.
	const std::map<std::string, std::uint32_t>& FlagWords()
	{
		// The values follow patterns that help when adding one. Linking forms add 0x1000 and
		// likely forms 0x2000: BLTZ is 0x415, BLTZAL 0x1415, BLTZL 0x2415 and BLTZALL 0x3415.
		// Loads have 0x4100 where stores have 0x4200, with a last digit that grows with the access
		// size, from 1 for a byte to 5 for a quadword.
		static const std::map<std::string, std::uint32_t> flags = {
			{"J", 0x408}, {"JAL", 0x1408}, {"JR", 0x428}, {"JALR", 0x1428}, {"SYSCALL", 0x418}, {"ERET", 0x420},
			{"BEQ", 0x411}, {"BNE", 0x412}, {"BLEZ", 0x413}, {"BGTZ", 0x414}, {"BLTZ", 0x415}, {"BGEZ", 0x416},
			{"BEQL", 0x2411}, {"BNEL", 0x2412}, {"BLEZL", 0x2413}, {"BGTZL", 0x2414}, {"BLTZL", 0x2415},
			{"BGEZL", 0x2416}, {"BLTZAL", 0x1415}, {"BGEZAL", 0x1416}, {"BLTZALL", 0x3415}, {"BGEZALL", 0x3416},
			{"BC1F", 0x431}, {"BC1T", 0x432}, {"BC1FL", 0x2431}, {"BC1TL", 0x2432}, {"BC0F", 0x441}, {"BC0T", 0x442},
			{"BC0FL", 0x2441}, {"BC0TL", 0x2442}, {"ADD", 0x20008}, {"ADDU", 0x20008}, {"ADDI", 0x20010},
			{"ADDIU", 0x20010}, {"SUB", 0x20018}, {"SUBU", 0x20018}, {"DADD", 0x60008}, {"DADDU", 0x60008},
			{"DADDI", 0x60010}, {"DADDIU", 0x60010}, {"DSUB", 0x60018}, {"DSUBU", 0x60018}, {"MOVZ", 0x20021},
			{"MOVN", 0x20022}, {"LB", 0x4101}, {"LBU", 0x4101}, {"LH", 0x4102}, {"LHU", 0x4102}, {"LW", 0x4103},
			{"LWU", 0x4103}, {"LWC1", 0x4103}, {"LD", 0x4104}, {"LQ", 0x4105}, {"LQC2", 0x4105}, {"LWL", 0x84103},
			{"LWR", 0x104103}, {"LDL", 0x84104}, {"LDR", 0x104104}, {"SB", 0x4201}, {"SH", 0x4202}, {"SW", 0x4203},
			{"SWC1", 0x4203}, {"SD", 0x4204}, {"SQ", 0x4205}, {"SQC2", 0x4205}, {"SWL", 0x84203}, {"SWR", 0x104203},
			{"SDL", 0x84204}, {"SDR", 0x104204},
		};
		return flags;
	}

	// Costs in eighths of a cycle, by class; 9 for everything not named.
	std::uint32_t ExpectedCycles(const std::string& name, const std::string& table)
	{
		// Built once, on the first call. The lists are keyed by name alone, and a name put in two
		// of them would take the cost of the later one.
		static const std::map<std::string, std::uint32_t> named = [] {
			std::map<std::string, std::uint32_t> m;
			auto set = [&m](std::uint32_t cost, std::initializer_list<const char*> names) {
				for (const char* n : names)
					m[n] = cost;
			};
			set(7, {"MFC0", "MTC0", "MFC1", "CFC1", "MTC1", "CTC1", "TLBR", "TLBWI", "TLBWR", "TLBP", "ERET", "EI", "DI",
					   "ADD_S", "SUB_S", "ABS_S", "MOV_S", "NEG_S", "ADDA_S", "SUBA_S", "CVT_W", "CVT_S", "MAX_S", "MIN_S",
					   "C_F", "C_EQ", "C_LT", "C_LE"});
			set(11, {"BEQ", "BNE", "BLEZ", "BGTZ", "BEQL", "BNEL", "BLEZL", "BGTZL", "BLTZ", "BGEZ", "BLTZL", "BGEZL",
						"BLTZAL", "BGEZAL", "BLTZALL", "BGEZALL", "BC0F", "BC0T", "BC0FL", "BC0TL", "BC1F", "BC1T",
						"BC1FL", "BC1TL", "TGE", "TGEU", "TLT", "TLTU", "TEQ", "TNE", "TGEI", "TGEIU", "TLTI", "TLTIU",
						"TEQI", "TNEI"});
			set(14, {"LB", "LH", "LWL", "LW", "LBU", "LHU", "LWR", "LWU", "SB", "SH", "SWL", "SW", "SDL", "SDR", "SWR",
						"LDL", "LDR", "LQ", "SQ", "LD", "SD", "LWC1", "SWC1", "LQC2", "SQC2"});
			set(16, {"MULT", "MULTU", "MADD", "MADDU", "MULT1", "MULTU1", "MADD1", "MADDU1"});
			set(24, {"PMADDW", "PMSUBW", "PMFHI", "PMFLO", "PMULTW", "PMADDH", "PHMADH", "PMSUBH", "PHMSBH", "PMULTH",
						"PMADDUW", "PMULTUW"});
			set(32, {"MUL_S", "MULA_S", "MADD_S", "MSUB_S", "MADDA_S", "MSUBA_S"});
			set(48, {"DIV_S", "SQRT_S"});
			set(64, {"RSQRT_S"});
			set(112, {"DIV", "DIVU", "DIV1", "DIVU1"});
			set(176, {"PDIVW", "PDIVBW", "PDIVUW"});
			set(9, {"MFHI1", "MTHI1", "MFLO1", "MTLO1"});
			return m;
		}();
		// A named cost goes before the rule for the multimedia tables: PDIVW gives 176 (22 cycles)
		// and not 14. This is also why MFHI1, MTHI1, MFLO1 and MTLO1 are listed at 9, the general
		// default; without their entries they would get 14.
		const auto it = named.find(name);
		if (it != named.end())
			return it->second;
		// The multimedia operations not named above cost as much as a load.
		const bool mmi_table = table.rfind("MMI", 0) == 0;
		// The unknown records in the multimedia tables are left out of this rule and fall through
		// to 9, like the unknown records of the other families.
		if (mmi_table && name.find("Unknown") == std::string::npos)
			return 14;
		return 9;
	}

	// Tells records that lead to another table from those that carry a handler. These are the
	// names held in the parent table, so they can differ from Table::name: COP0_BC0 leads to the
	// table called BC0. COP2 is absent because its record is expected to have a handler of its
	// own.
	bool IsSelector(const std::string& name)
	{
		static const char* const SELECTORS[] = {"SPECIAL", "REGIMM", "MMI", "MMI0", "MMI1", "MMI2", "MMI3", "COP0",
			"COP0_BC0", "COP0_C0", "COP1", "COP1_BC1", "COP1_S", "COP1_W"};
		for (const char* s : SELECTORS)
		{
			if (name == s)
				return true;
		}
		return false;
	}

	TEST(R5900OpcodeTables, EveryIndexOfEveryTableHoldsItsRecord)
	{
		const auto records = R5900OpcodeRecords();
		// Runs on across all the tables without being reset. SPECIAL index 0 is record 64, and
		// REGIMM index 0 is record 128.
		std::size_t position = 0;
		for (const Table& table : Tables())
		{
			for (std::uint32_t index = 0; index < table.size; index++, position++)
			{
				// Stops the test before the array is read past its end, if the tables describe
				// more slots than there are records.
				ASSERT_LT(position, records.size());
				const auto member = table.members.find(index);
				const std::string expected = member != table.members.end() ? member->second : table.unknown;
				const R5900Opcode& record = records[position];
				const std::string where = fmt::format("{}[{}]", table.name, index);

				// Fatal, unlike the checks after it, because they look up their expectations by
				// this name. One missing or extra record would otherwise set off failures in all
				// the slots that follow.
				ASSERT_EQ(std::string(record.name), expected) << where;
				// The name is NUL-padded to its 16 bytes.
				for (std::size_t k = expected.size(); k < sizeof(record.name); k++)
					EXPECT_EQ(record.name[k], '\0') << where;

				// A selector has only its link to the next table, with no handler, cost or flags.
				// The decode check is skipped for it, since decoding goes on through the link and
				// ends at a record of the nested table.
				if (IsSelector(expected))
				{
					EXPECT_NE(record.subTable, nullptr) << where;
					EXPECT_EQ(record.cycles, 0u) << where;
					EXPECT_EQ(record.flags, 0u) << where;
					EXPECT_EQ(record.interpret, nullptr) << where;
					continue;
				}
				EXPECT_EQ(record.subTable, nullptr) << where;
				EXPECT_NE(record.interpret, nullptr) << where;
				const auto flags = FlagWords().find(expected);
				EXPECT_EQ(record.flags, flags != FlagWords().end() ? flags->second : 0u) << where;
				EXPECT_EQ(record.cycles, ExpectedCycles(expected, table.name)) << where;

				// The word that selects this index decodes to this very record; BC0 selects on two
				// bits only, so its indices from 4 up are never reached.
				if (std::string(table.name) == "BC0" && index >= 4)
					continue;
				// For COP1_S index 22 this is 0x44000000 | 0x02000000 | 22 = 0x46000016, which has
				// to decode to RSQRT_S.
				const std::uint32_t word = table.base | (index << table.shift);
				// Compares addresses, not names: the unknown records of a family share one name,
				// so a lookup that landed in the wrong gap would pass a comparison of names.
				EXPECT_EQ(&R5900FindOpcode(word), &record) << where << fmt::format(" word 0x{:08x}", word);
			}
		}
		// Catches records left over after the last table, which the loop would not notice. The
		// table sizes add up to 672.
		EXPECT_EQ(position, R5900_OPCODE_RECORDS);
		EXPECT_EQ(records.size(), 672u);
	}

	TEST(R5900OpcodeTables, EdgeCasesOfTheSelectors)
	{
		struct Case
		{
			std::uint32_t word;
			const char* name;
		};
		// The Op() entries from 19 to 61 are all the gaps of the top table. The BC0 and BC1
		// entries show a difference: with bits 16 and 18 set BC1 sees index 5, which is unknown,
		// while BC0 drops bits 18-20. The PDIVW word needs two steps, 9 to reach MMI2 and then 13
		// in bits 6-10.
		const Case cases[] = {
			{0x00000000, "SLL"},
			{Op(19), "Unknown"},
			{Op(29), "Unknown"},
			{Op(48), "Unknown"},
			{Op(50), "Unknown"},
			{Op(52), "Unknown"},
			{Op(53), "Unknown"},
			{Op(56), "Unknown"},
			{Op(58), "Unknown"},
			{Op(59), "Unknown"},
			{Op(60), "Unknown"},
			{Op(61), "Unknown"},
			// BC0 selects on bits 16-17 only.
			{Op(16) | (8 << 21) | (3 << 16), "BC0TL"},
			{Op(16) | (8 << 21) | (7 << 18) | (3 << 16) | 0x1234, "BC0TL"},
			{Op(16) | (8 << 21) | (5 << 18) | (0 << 16), "BC0F"},
			// COP1_W holds only CVT_S.
			{Op(17) | (20 << 21) | 32, "CVT_S"},
			{Op(17) | (20 << 21) | 33, "COP1_Unknown"},
			{Op(17) | (20 << 21), "COP1_Unknown"},
			// BC1 selects on bits 16-20.
			{Op(17) | (8 << 21) | (1 << 16), "BC1T"},
			{Op(17) | (8 << 21) | (1 << 18) | (1 << 16), "COP1_Unknown"},
			// Fields outside a table's selector do not matter.
			{Op(0) | (31 << 21) | (31 << 16) | (31 << 11) | (31 << 6) | 9, "JALR"},
			{Op(28) | (9 << 0) | (13 << 6) | (31 << 11), "PDIVW"},
		};
		for (const Case& c : cases)
			EXPECT_STREQ(R5900FindOpcode(c.word).name, c.name) << fmt::format("0x{:08x}", c.word);

		// R5900CurrentOpcode() takes its word from cpuRegs.code. The top six bits of this one are
		// 9, the index of ADDIU.
		cpuRegs.code = 0x24420001; // ADDIU
		EXPECT_STREQ(R5900CurrentOpcode().name, "ADDIU");
	}

	TEST(R5900OpcodeTables, DelaySlotQueriesExcludeSyscallAndEret)
	{
		EXPECT_TRUE(R5900HasDelaySlot(R5900FindOpcode(Op(2))));                 // J
		EXPECT_TRUE(R5900HasDelaySlot(R5900FindOpcode(9)));                     // JALR
		EXPECT_TRUE(R5900HasDelaySlot(R5900FindOpcode(Op(17) | (8 << 21))));    // BC1F
		// SYSCALL (0x418) and ERET (0x420) share the 0x400 bit with the jumps and branches, so
		// that bit alone cannot decide whether there is a delay slot.
		EXPECT_FALSE(R5900HasDelaySlot(R5900FindOpcode(12)));                   // SYSCALL
		EXPECT_FALSE(R5900HasDelaySlot(R5900FindOpcode(Op(16) | (16 << 21) | 24))); // ERET
		EXPECT_FALSE(R5900HasDelaySlot(R5900FindOpcode(Op(35))));               // LW

		// The add-immediate mask the stack analysis uses finds exactly the four add-immediates.
		std::vector<std::string> adds;
		// The mask leaves out 0x40000, which the doubleword forms add, so DADDI (0x60010) matches
		// as ADDI (0x20010) does. ADD gives 0x20008, SUB 0x20018 and MOVZ 0x20020, and all three
		// are rejected.
		for (const R5900Opcode& record : R5900OpcodeRecords())
		{
			if ((record.flags & 0x20038) == 0x20010)
				adds.push_back(record.name);
		}
		// The names come in record order, top-table indices 8, 9, 24 and 25, so a change of order
		// fails here as well as a missing or extra match.
		EXPECT_EQ(adds, (std::vector<std::string>{"ADDI", "ADDIU", "DADDI", "DADDIU"}));
	}

	TEST(R5900OpcodeTables, UnknownRecordsOfEachFamilyLogTheirFamilyOnly)
	{
		struct Case
		{
			std::uint32_t word;
			// Null means that the handler has to log nothing at all, as for the gaps in the top
			// and SPECIAL tables.
			const char* message;
		};
		// Where a family has nested tables, a gap in its first table and one in a nested table are
		// both tried: index 2 of MMI, then index 11 of MMI0. Both have to give the same message.
		const Case cases[] = {
			{Op(19), nullptr},
			{Op(0) | 1, nullptr},
			{Op(28) | 2, "Unknown MMI opcode called"},
			{Op(28) | 8 | (11 << 6), "Unknown MMI opcode called"},
			{Op(16) | (1 << 21), "Unknown COP0 opcode called"},
			{Op(16) | (16 << 21) | 3, "Unknown COP0 opcode called"},
			{Op(17) | (1 << 21), "Unknown FPU/COP1 opcode called"},
			{Op(17) | (16 << 21) | 8, "Unknown FPU/COP1 opcode called"},
		};
		// Taken here, not assumed to be zero, because an earlier test may have left values in the
		// registers.
		const cpuRegisters before = cpuRegs;
		for (const Case& c : cases)
		{
			// A new capture for each word, so that the text compared comes from one handler call.
			kvex::test::LogCapture log;
			// The word serves only to find the record. It is not stored in cpuRegs.code, so the
			// handler runs without seeing it there.
			R5900FindOpcode(c.word).interpret();
			if (c.message)
				EXPECT_EQ(log.text(), std::string(c.message) + "\n") << fmt::format("0x{:08x}", c.word);
			else
				EXPECT_EQ(log.text(), "") << fmt::format("0x{:08x}", c.word);
		}
		// Covers the whole register record after all the calls: an unknown opcode may log, but it
		// must not change any of these registers.
		EXPECT_EQ(std::memcmp(&before, &cpuRegs, sizeof(cpuRegs)), 0);
	}
} // namespace
