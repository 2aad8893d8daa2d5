// The IOP trace disassembler: every printer table position, each operand form with live register
// values, and the line's bounds.

#include "core/Debugger/IopTraceDisasm.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace
{
	constexpr const char* BAD_OP = "*** Bad OP ***";

	std::string Trace(std::uint32_t code, std::uint32_t pc)
	{
		// The top six bits pick the printer, which may dispatch further by itself. The text is
		// copied into a string at once, so that lines from several calls can be kept side by side.
		return IopTraceDisasm::MainTable[code >> 26](code, pc);
	}

	std::string Header(std::uint32_t code, std::uint32_t pc)
	{
		return fmt::format("{:08x} {:08x}:", pc, code);
	}

	// The mnemonic of a line: between the header's blank and the first comma, padding dropped.
	std::string Mnemonic(const std::string& line)
	{
		// The header fills 18 characters: eight digits, a blank, eight digits and a colon. Another
		// blank follows at 18, so the mnemonic starts at 19. A line shorter than that makes substr
		// throw; one without a comma gives everything to its end.
		std::string m = line.substr(19, line.find(',', 19) - 19);
		// Only trailing blanks go; the ones inside "*** Bad OP ***" have to stay for the
		// comparison.
		while (!m.empty() && m.back() == ' ')
			m.pop_back();
		return m;
	}

	// Recognisable register values: gpr n holds a0000000 + n, COP0 n c0000000 + n.
	class IopTraceDisasmTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The registers are one global object, so they are saved whole and TearDown puts them
			// back, also after a fatal assertion in the test.
			std::memcpy(&m_saved, &iopRegs, sizeof(iopRegs));
			for (std::uint32_t n = 0; n < 32; n++)
			{
				iopRegs.gpr[n] = n == 0 ? 0 : 0xa0000000u + n;
				iopRegs.cp0[n] = 0xc0000000u + n;
			}
			iopRegs.hi = 0x11111111;
			iopRegs.lo = 0x22222222;
		}
		void TearDown() override { std::memcpy(&iopRegs, &m_saved, sizeof(iopRegs)); }

	private:
		IopRegisters m_saved;
	};

	// These helpers place a field but do not mask it, so n has to fit: six bits for Op, five for
	// the rest. Rs(32) would spill into the opcode. Rs(4) | Rt(5) is 0x00850000.
	constexpr std::uint32_t Op(std::uint32_t n) { return n << 26; }
	constexpr std::uint32_t Rs(std::uint32_t n) { return n << 21; }
	constexpr std::uint32_t Rt(std::uint32_t n) { return n << 16; }
	constexpr std::uint32_t Rd(std::uint32_t n) { return n << 11; }
	constexpr std::uint32_t Sa(std::uint32_t n) { return n << 6; }

	TEST_F(IopTraceDisasmTest, EveryTablePositionNamesItsMember)
	{
		// Positions missing from a map are expected to print the bad-op text, so these maps state
		// the empty places as well as the filled ones.
		const std::map<std::uint32_t, const char*> main = {{0x02, "J"}, {0x03, "JAL"}, {0x04, "BEQ"}, {0x05, "BNE"},
			{0x06, "BLEZ"}, {0x07, "BGTZ"}, {0x08, "ADDI"}, {0x09, "ADDIU"}, {0x0A, "SLTI"}, {0x0B, "SLTIU"},
			{0x0C, "ANDI"}, {0x0D, "ORI"}, {0x0E, "XORI"}, {0x0F, "LUI"}, {0x20, "LB"}, {0x21, "LH"}, {0x22, "LWL"},
			{0x23, "LW"}, {0x24, "LBU"}, {0x25, "LHU"}, {0x26, "LWR"}, {0x28, "SB"}, {0x29, "SH"}, {0x2A, "SWL"},
			{0x2B, "SW"}, {0x2E, "SWR"}, {0x32, "LWC2"}, {0x3A, "SWC2"},
			// The dispatch positions, entered with all their selecting fields zero.
			{0x00, "SLL"}, {0x01, "BLTZ"}, {0x10, "MFC0"}, {0x12, "MFC2"}};
		const std::map<std::uint32_t, const char*> special = {{0x00, "SLL"}, {0x02, "SRL"}, {0x03, "SRA"},
			{0x04, "SLLV"}, {0x06, "SRLV"}, {0x07, "SRAV"}, {0x08, "JR"}, {0x09, "JALR"}, {0x0C, "SYSCALL"},
			{0x0D, "BREAK"}, {0x10, "MFHI"}, {0x11, "MTHI"}, {0x12, "MFLO"}, {0x13, "MTLO"}, {0x18, "MULT"},
			{0x19, "MULTU"}, {0x1A, "DIV"}, {0x1B, "DIVU"}, {0x20, "ADD"}, {0x21, "ADDU"}, {0x22, "SUB"},
			{0x23, "SUBU"}, {0x24, "AND"}, {0x25, "OR"}, {0x26, "XOR"}, {0x27, "NOR"}, {0x2A, "SLT"}, {0x2B, "SLTU"}};
		const std::map<std::uint32_t, const char*> regimm = {{0x00, "BLTZ"}, {0x01, "BGEZ"}, {0x10, "BLTZAL"},
			{0x11, "BGEZAL"}};
		const std::map<std::uint32_t, const char*> cop0 = {{0x00, "MFC0"}, {0x02, "CFC0"}, {0x04, "MTC0"},
			{0x06, "CTC0"}, {0x10, "RFE"}};
		const std::map<std::uint32_t, const char*> cop2 = {{0x00, "MFC2"}, {0x01, "RTPS"}, {0x06, "NCLIP"},
			{0x0C, "OP"}, {0x10, "DPCS"}, {0x11, "INTPL"}, {0x12, "MVMVA"}, {0x13, "NCDS"}, {0x14, "CDP"},
			{0x16, "NCDT"}, {0x1B, "NCCS"}, {0x1C, "CC"}, {0x1E, "NCS"}, {0x20, "NCT"}, {0x28, "SQR"},
			{0x29, "DCPL"}, {0x2A, "DPCT"}, {0x2D, "AVSZ3"}, {0x2E, "AVSZ4"}, {0x30, "RTPT"}, {0x3D, "GPF"},
			{0x3E, "GPL"}, {0x3F, "NCCT"}};
		// Reached through position 0 of the cop2 table, where the rs field selects again. That is
		// why cop2 position 0 is listed as MFC2 too: its rs is 0.
		const std::map<std::uint32_t, const char*> cop2Moves = {{0x00, "MFC2"}, {0x02, "CFC2"}, {0x04, "MTC2"},
			{0x06, "CTC2"}};

		// One decoding table and the way to reach its positions. The word builder is a plain
		// function pointer, so the lambdas below cannot capture anything.
		struct Table
		{
			const char* name;
			std::uint32_t size;
			const std::map<std::uint32_t, const char*>* members;
			// The word that reaches position n from the main table (a set bit keeps SLL from
			// being the no-op).
			std::uint32_t (*word)(std::uint32_t n);
		};
		// The selecting field differs: the low six bits for special and cop2, rt for regimm, and
		// rs for cop0 and the cop2 moves.
		const Table tables[] = {
			{"main", 64, &main, [](std::uint32_t n) { return Op(n) | Sa(1); }},
			{"special", 64, &special, [](std::uint32_t n) { return n | Sa(1); }},
			{"regimm", 32, &regimm, [](std::uint32_t n) { return Op(1) | Rt(n); }},
			{"cop0", 32, &cop0, [](std::uint32_t n) { return Op(0x10) | Rs(n); }},
			{"cop2", 64, &cop2, [](std::uint32_t n) { return Op(0x12) | n; }},
			{"cop2 moves", 32, &cop2Moves, [](std::uint32_t n) { return Op(0x12) | Rs(n); }},
		};
		std::uint32_t positions = 0;
		for (const Table& t : tables)
		{
			for (std::uint32_t n = 0; n < t.size; n++, positions++)
			{
				const auto it = t.members->find(n);
				const std::string line = Trace(t.word(n), 0x1000);
				EXPECT_EQ(Mnemonic(line), it == t.members->end() ? BAD_OP : it->second) << t.name << " " << n << ": " << line;
				// rfind from position 0 can match only at the start, so this is a prefix test.
				EXPECT_EQ(line.rfind(Header(t.word(n), 0x1000), 0), 0u) << line;
			}
		}
		// 64 + 64 + 32 + 32 + 64 + 32 = 288, which shows that no table was cut short.
		EXPECT_EQ(positions, 288u);
	}

	struct FormCase
	{
		std::uint32_t code;
		std::uint32_t pc;
		// The line behind the header.
		const char* rest;
	};

	TEST_F(IopTraceDisasmTest, OperandFormsShowRegisterValues)
	{
		// Branch targets are the address plus 4 plus four times the signed offset: 2 at 0x1000
		// gives 0x100c, and 0x8000 at 0x10000 gives 0x10004 - 0x20000, which wraps to ffff0004.
		// Immediates are shown unsigned, so 0xffff prints as 65535. Loads and stores show offset
		// and base separately, not the sum. Registers appear with the values from SetUp, before
		// the instruction has any effect.
		const FormCase cases[] = {
			{0, 0x1000, " NOP    ,"},
			{Sa(1), 0x1000, " SLL    , 00000000 (r0), 00000000 (r0), 01 (1),"},
			{Rt(3) | Rd(2) | Sa(31) | 0x03, 0x1000, " SRA    , a0000002 (v0), a0000003 (v1), 1f (31),"},
			{Rs(4) | Rt(3) | Rd(2) | 0x04, 0x1000, " SLLV   , a0000002 (v0), a0000003 (v1), a0000004 (a0),"},
			{Rs(31) | 0x08, 0x1000, " JR     , a000001f (ra),"},
			{Rs(4) | Rd(31) | 0x09, 0x1000, " JALR   , a0000004 (a0), a000001f (ra),"},
			{0x0C, 0x1000, " SYSCALL,"},
			{0x0D, 0x1000, " BREAK  ,"},
			{Rd(2) | 0x10, 0x1000, " MFHI   , a0000002 (v0), 11111111 (hi),"},
			{Rs(4) | 0x11, 0x1000, " MTHI   , 11111111 (hi), a0000004 (a0),"},
			{Rd(2) | 0x12, 0x1000, " MFLO   , a0000002 (v0), 22222222 (lo),"},
			{Rs(4) | 0x13, 0x1000, " MTLO   , 22222222 (lo), a0000004 (a0),"},
			{Rs(4) | Rt(5) | 0x1A, 0x1000, " DIV    , a0000004 (a0), a0000005 (a1),"},
			{Rs(4) | Rt(5) | Rd(2) | 0x21, 0x1000, " ADDU   , a0000002 (v0), a0000004 (a0), a0000005 (a1),"},
			{Op(1) | Rs(4) | Rt(0x11) | 2, 0x1000, " BGEZAL , a0000004 (a0), 0000100c,"},
			{Op(7) | Rs(4) | 2, 0x1000, " BGTZ   , a0000004 (a0), 0000100c,"},
			// An offset of -1 branches to the instruction itself; targets wrap.
			{Op(4) | Rs(4) | Rt(5) | 0xffff, 0x1000, " BEQ    , a0000004 (a0), a0000005 (a1), 00001000,"},
			{Op(5) | Rs(4) | Rt(5) | 1, 0xfffffffc, " BNE    , a0000004 (a0), a0000005 (a1), 00000004,"},
			{Op(6) | Rs(4) | 0x8000, 0x00010000, " BLEZ   , a0000004 (a0), ffff0004,"},
			// J and JAL keep the top four bits of their own address.
			{Op(2) | 0x10, 0x8ffffffc, " J      , 80000040,"},
			{Op(3) | 0x3ffffff, 0x1ffffffc, " JAL    , 1ffffffc, a000001f (ra),"},
			{Op(9) | Rs(4) | Rt(5) | 0xffff, 0x1000, " ADDIU  , a0000005 (a1), a0000004 (a0), ffff (65535),"},
			{Op(0x0F) | Rt(5) | 0x8000, 0x1000, " LUI    , a0000005 (a1), 8000 (32768),"},
			{Op(0x23) | Rs(29) | Rt(5) | 0x10, 0x1000, " LW     , a0000005 (a1), 0010 (a000001d (sp)),"},
			{Op(0x2B) | Rs(29) | Rt(5) | 0xfffc, 0x1000, " SW     , a0000005 (a1), fffc (a000001d (sp)),"},
			{Op(0x32) | Rs(29) | Rt(5) | 0x10, 0x1000, " LWC2   , a0000005 (a1), 0010 (a000001d (sp)),"},
			{Op(0x10) | Rt(5) | Rd(12), 0x1000, " MFC0   , a0000005 (a1), c000000c (Status),"},
			{Op(0x10) | Rs(2) | Rt(5) | Rd(7), 0x1000, " CFC0   , a0000005 (a1), c0000007 (*Check me*),"},
			{Op(0x10) | Rs(4) | Rt(5) | Rd(25), 0x1000, " MTC0   , c0000019 (*RES* ), a0000005 (a1),"},
			{Op(0x10) | Rs(6) | Rt(5) | Rd(31), 0x1000, " CTC0   , c000001f (*RES*), a0000005 (a1),"},
			{Op(0x10) | Rs(0x10) | 0x10, 0x1000, " RFE    ,"},
			{Op(0x12) | Rt(5), 0x1000, " MFC2   , a0000005 (a1),"},
			{Op(0x12) | Rs(2) | Rt(5), 0x1000, " CFC2   , a0000005 (a1),"},
			{Op(0x12) | Rs(4) | Rt(5), 0x1000, " MTC2   ,"},
			{Op(0x12) | Rs(6) | Rt(5), 0x1000, " CTC2   ,"},
			{Op(0x12) | Rs(0x10) | 0x12, 0x1000, " MVMVA  ,"},
			{Op(0x12) | Rs(1), 0x1000, " *** Bad OP ***,"},
			{Op(0x12) | Rs(0x10), 0x1000, " *** Bad OP ***,"},
			{Op(0x3f), 0x1000, " *** Bad OP ***,"},
		};
		for (const FormCase& c : cases)
			EXPECT_EQ(Trace(c.code, c.pc), Header(c.code, c.pc) + c.rest);
	}

	TEST_F(IopTraceDisasmTest, WorkedExampleByteForByte)
	{
		// Replaces the marker 0xa0000008, so the line shows zero for t0. The word splits into
		// opcode 0x0F, rt 8 and immediate 1; the printed value is what t0 holds now, not the
		// 0x00010000 that LUI would load.
		iopRegs.gpr[8] = 0;
		EXPECT_EQ(Trace(0x3c080001, 0xbfc00000), "bfc00000 3c080001: LUI    , 00000000 (t0), 0001 (1),");
	}

	TEST_F(IopTraceDisasmTest, NameTables)
	{
		EXPECT_STREQ(IopTraceDisasm::GprNames[0], "r0");
		for (std::uint32_t n = 21; n <= 24; n++)
			EXPECT_STREQ(IopTraceDisasm::Cop0Names[n], "*RES*");
		// This one ends in a blank, unlike its neighbours 21 to 24, and the MTC0 case above
		// expects it that way.
		EXPECT_STREQ(IopTraceDisasm::Cop0Names[25], "*RES* ");
		EXPECT_STREQ(IopTraceDisasm::Cop0Names[31], "*RES*");
		EXPECT_STREQ(IopTraceDisasm::Cop0Names[8], "BadVAddr");
		EXPECT_STREQ(IopTraceDisasm::Cop0Names[14], "ExceptPC");
	}

	TEST_F(IopTraceDisasmTest, RandomWordsGiveBoundedLinesWithTheirHeader)
	{
		std::mt19937 random(166);
		for (int i = 0; i < 20000; i++)
		{
			const std::uint32_t code = random();
			const std::uint32_t pc = random() & ~3u;
			const std::string line = Trace(code, pc);
			// Strictly less, because the buffer also has to hold the closing zero.
			ASSERT_LT(line.size(), IopTraceDisasm::TEXT_BUFFER_SIZE);
			ASSERT_EQ(line.rfind(Header(code, pc), 0), 0u) << line;
			// back() needs a non-empty line, which the header check just before has made sure of.
			ASSERT_EQ(line.back(), ',') << line;
		}
	}

	TEST_F(IopTraceDisasmTest, ThreadsKeepTheirOwnLine)
	{
		const std::uint32_t jr = Rs(31) | 0x08;
		const std::uint32_t lui = 0x3c080001;
		const std::string jrLine = Trace(jr, 0x100);
		const std::string luiLine = Trace(lui, 0x200);
		auto run = [](std::uint32_t code, std::uint32_t pc, const std::string& expected, int* mismatches) {
			for (int i = 0; i < 20000; i++)
			{
				// Compares the returned text in place instead of going through Trace, so a line
				// overwritten by the other thread can show up as a mismatch. The counter belongs
				// to one thread alone and needs no lock.
				if (expected != IopTraceDisasm::MainTable[code >> 26](code, pc))
					(*mismatches)++;
			}
		};
		int bad1 = 0, bad2 = 0;
		std::thread t1(run, jr, 0x100u, jrLine, &bad1);
		std::thread t2(run, lui, 0x200u, luiLine, &bad2);
		// Both threads have to end before the counters are read and before TearDown writes the
		// registers they print.
		t1.join();
		t2.join();
		EXPECT_EQ(bad1, 0);
		EXPECT_EQ(bad2, 0);
	}
} // namespace
