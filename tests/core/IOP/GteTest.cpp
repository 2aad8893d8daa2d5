// The IOP's geometry coprocessor: the transfer rules of every register, the commands' edge cases
// run both through IOP programs and by direct calls, and random register files through all
// commands on both paths.

#include "core/IOP/Gte.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <array>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// Scratch address for the transfer tests. The alignment test reaches furthest: an offset of 3
	// makes it store up to DATA + 0x26, so anything else placed near here has to stay clear of
	// that range.
	constexpr std::uint32_t DATA = 0x80000200;

	struct Command
	{
		std::uint32_t number;
		const char* name;
		void (*run)();
	};

	// Indexed by the low six bits of the command word. The table has two uses: it gives the
	// function for the direct call, and a number absent from it is expected to be logged as
	// unimplemented. A newly supported command therefore needs a row here, or
	// OtherCommandNumbersAreUnimplemented fails on it.
	constexpr Command COMMANDS[] = {
		{0x01, "RTPS", &IopGte_RTPS},
		{0x06, "NCLIP", &IopGte_NCLIP},
		{0x0c, "OP", &IopGte_OP},
		{0x10, "DPCS", &IopGte_DPCS},
		{0x11, "INTPL", &IopGte_INTPL},
		{0x12, "MVMVA", &IopGte_MVMVA},
		{0x13, "NCDS", &IopGte_NCDS},
		{0x14, "CDP", &IopGte_CDP},
		{0x16, "NCDT", &IopGte_NCDT},
		{0x1b, "NCCS", &IopGte_NCCS},
		{0x1c, "CC", &IopGte_CC},
		{0x1e, "NCS", &IopGte_NCS},
		{0x20, "NCT", &IopGte_NCT},
		{0x28, "SQR", &IopGte_SQR},
		{0x29, "DCPL", &IopGte_DCPL},
		{0x2a, "DPCT", &IopGte_DPCT},
		{0x2d, "AVSZ3", &IopGte_AVSZ3},
		{0x2e, "AVSZ4", &IopGte_AVSZ4},
		{0x30, "RTPT", &IopGte_RTPT},
		{0x3d, "GPF", &IopGte_GPF},
		{0x3e, "GPL", &IopGte_GPL},
		{0x3f, "NCCT", &IopGte_NCCT},
	};

	// Returns null for a number without a row. The test of unimplemented commands relies on that
	// to pick its numbers.
	const Command* FindCommand(std::uint32_t number)
	{
		for (const Command& c : COMMANDS)
		{
			if (c.number == number)
				return &c;
		}
		return nullptr;
	}

	// One register cell: data (gteData) or control (gteControl).
	struct Cell
	{
		// Chooses the register file that n indexes: gteControl when true, gteData when false.
		bool control;
		std::uint32_t n;
		std::uint32_t value;
	};
	Cell D(std::uint32_t n, std::uint32_t value) { return {false, n, value}; }
	Cell C(std::uint32_t n, std::uint32_t value) { return {true, n, value}; }

	struct GteFiles
	{
		std::array<std::uint32_t, 32> data;
		std::array<std::uint32_t, 32> control;
		// Compares all 64 words, so two runs that differ only in FLAG or in a queue entry count as
		// different.
		bool operator==(const GteFiles&) const = default;
	};

	GteFiles Capture()
	{
		GteFiles f;
		std::copy(std::begin(iopRegs.gteData), std::end(iopRegs.gteData), f.data.begin());
		std::copy(std::begin(iopRegs.gteControl), std::end(iopRegs.gteControl), f.control.begin());
		return f;
	}

	// Writes the arrays directly, without the conversions that MTC2 and CTC2 go through. A file
	// can therefore hold words a program could not load, such as IR0 = 0x0000ffff, which MTC2
	// would sign-extend to 0xffffffff.
	void Restore(const GteFiles& f)
	{
		std::copy(f.data.begin(), f.data.end(), iopRegs.gteData);
		std::copy(f.control.begin(), f.control.end(), iopRegs.gteControl);
	}

	// Prints one line per register number with the data and control words side by side, so that
	// the two dumps of a mismatch can be compared line by line.
	std::string Describe(const GteFiles& f)
	{
		std::string s;
		for (std::uint32_t n = 0; n < 32; n++)
			s += fmt::format("d{}={:08x} c{}={:08x}\n", n, f.data[n], n, f.control[n]);
		return s;
	}

	class Gte : public IopTest
	{
	protected:
		// Runs the command word through the interpreter, then the same word by a direct call on
		// the same files; both must agree. Returns the interpreter's result.
		GteFiles RunBothWays(const GteFiles& before, std::uint32_t word)
		{
			// The low six bits must name a row of COMMANDS, because the pointer is dereferenced
			// for the direct call below.
			const Command* command = FindCommand(word & 0x3f);
			EXPECT_NE(command, nullptr);
			Restore(before);
			const IopRunResult result = rig().RunOne(word);
			EXPECT_TRUE(result.ended && !result.by_exception) << IopTestRig::DumpState();
			// Taken before the second Restore, which overwrites the live registers.
			const GteFiles by_program = Capture();

			// The interpreter run has already changed the files. Without this second Restore the
			// direct call would start from the first run's results, and commands that push a queue
			// or accumulate would differ for that reason alone.
			Restore(before);
			// run() takes no arguments, so the command word, with its option fields, is handed
			// over through iopRegs.code.
			iopRegs.code = word;
			command->run();
			const GteFiles by_call = Capture();
			EXPECT_EQ(by_program, by_call) << fmt::format("{:08x} ({})\n", word, command->name) << "program:\n"
										   << Describe(by_program) << "call:\n"
										   << Describe(by_call);
			return by_program;
		}

		// Runs a program that ends in a branch to itself.
		void RunToEnd(MipsAssembler& a)
		{
			// The end branch has to be the last thing emitted before Finish(), so callers add all
			// their instructions first and must not end the program themselves.
			IopTestRig::EmitEnd(a);
			const IopRunResult result = rig().Run(a.Finish());
			// A failed ASSERT leaves only this helper. The calling test still goes on to its own
			// register checks, which then report on a program that did not finish.
			ASSERT_TRUE(result.ended && !result.by_exception) << IopTestRig::DumpState();
		}
	};

	// Data register numbers the tests name.
	enum : std::uint32_t
	{
		// The values serve both as operand numbers for the assembler and as indices into gteData,
		// so they must stay equal to the hardware register numbers.
		VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5, RGBC = 6, OTZ = 7,
		IR0 = 8, IR1 = 9, IR2 = 10, IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15,
		SZ0 = 16, SZ1 = 17, SZ2 = 18, SZ3 = 19, RGB0 = 20, RGB1 = 21, RGB2 = 22, RES1 = 23,
		MAC0 = 24, MAC1 = 25, MAC2 = 26, MAC3 = 27, IRGB = 28, ORGB = 29, LZCS = 30, LZCR = 31,
	};
	// Control register numbers.
	enum : std::uint32_t
	{
		RT11_12 = 0, RT13_21 = 1, RT22_23 = 2, RT31_32 = 3, RT33 = 4, TRX = 5, TRY = 6, TRZ = 7,
		LLM11_12 = 8, RBK = 13, GBK = 14, BBK = 15, LCM11_12 = 16, RFC = 21, GFC = 22, BFC = 23,
		OFX = 24, OFY = 25, H = 26, DQA = 27, DQB = 28, ZSF3 = 29, ZSF4 = 30, FLAG = 31,
	};

	// Runs each case as a small program, once moving the value with MTC2 and once loading it from
	// memory with LWC2, and holds both to the same expected cells. This catches a conversion
	// applied on only one of the two routes.
	TEST_F(Gte, Mtc2AndLwc2StoreByEachRegistersRule)
	{
		struct Case
		{
			std::uint32_t reg;
			std::uint32_t value;
			std::vector<Cell> expect;
		};
		// IR0-3 sign-extend the low half, so 0x8000 becomes 0xffff8000, while SZ0-3 zero-extend
		// it. IRGB keeps the raw word and spreads its three 5-bit fields into IR1-3, each times
		// 0x80: a field of 31 gives 0xf80, and 0x8421 holds 1 in each field, giving 0x80. LZCS
		// makes LZCR count the leading bits equal to the top bit: 8 for 0x00ffffff, 12 for
		// 0xfff00000, and 32 for both all zeros and all ones.
		const Case cases[] = {
			{IR0, 0x0000ffff, {D(IR0, 0xffffffff)}},
			{IR1, 0x12347fff, {D(IR1, 0x7fff)}},
			{IR2, 0x00008000, {D(IR2, 0xffff8000)}},
			{IR3, 0xffff0000, {D(IR3, 0)}},
			{SZ0, 0xffff8000, {D(SZ0, 0x8000)}},
			{SZ3, 0xffffffff, {D(SZ3, 0xffff)}},
			{IRGB, 0x7fff, {D(IRGB, 0x7fff), D(IR1, 0xf80), D(IR2, 0xf80), D(IR3, 0xf80)}},
			{IRGB, 0xffff8421, {D(IRGB, 0xffff8421), D(IR1, 0x080), D(IR2, 0x080), D(IR3, 0x080)}},
			{LZCS, 0, {D(LZCS, 0), D(LZCR, 32)}},
			{LZCS, 0xffffffff, {D(LZCS, 0xffffffff), D(LZCR, 32)}},
			{LZCS, 0x80000000, {D(LZCR, 1)}},
			{LZCS, 0x00ffffff, {D(LZCR, 8)}},
			{LZCS, 0xfff00000, {D(LZCR, 12)}},
			{OTZ, 0xdeadbeef, {D(OTZ, 0xdeadbeef)}},
			{ORGB, 0x12345678, {D(ORGB, 0x12345678)}},
			{LZCR, 0x87654321, {D(LZCR, 0x87654321)}},
			{MAC0, 0x80000000, {D(MAC0, 0x80000000)}},
			{RGB1, 0xfedcba98, {D(RGB1, 0xfedcba98)}},
		};
		for (const bool through_memory : {false, true})
		{
			for (const Case& c : cases)
			{
				// googletest runs SetUp once per test, so the loop calls it again to keep one
				// case's registers from reaching the next.
				SetUp();
				MipsAssembler a(CODE);
				a.li(t0, c.value);
				if (through_memory)
				{
					a.li(t1, DATA);
					a.sw(t0, 0, t1);
					a.lwc2(c.reg, 0, t1);
				}
				else
				{
					a.mtc2(t0, c.reg);
				}
				RunToEnd(a);
				for (const Cell& e : c.expect)
				{
					EXPECT_EQ(iopRegs.gteData[e.n], e.value)
						<< fmt::format("{} {:#x} into {}: register {}", through_memory ? "LWC2" : "MTC2", c.value, c.reg, e.n);
				}
			}
		}
	}

	// Four distinct words make each move visible: the oldest entry, 0x11111111, drops out, the
	// other two step down, and the new word appears in both SXY2 and SXYP.
	TEST_F(Gte, SxypWritesPushTheScreenQueue)
	{
		iopRegs.gteData[SXY0] = 0x11111111;
		iopRegs.gteData[SXY1] = 0x22222222;
		iopRegs.gteData[SXY2] = 0x33333333;
		MipsAssembler a(CODE);
		a.li(t0, 0x44444444);
		a.mtc2(t0, SXYP);
		RunToEnd(a);
		EXPECT_EQ(iopRegs.gteData[SXY0], 0x22222222u);
		EXPECT_EQ(iopRegs.gteData[SXY1], 0x33333333u);
		EXPECT_EQ(iopRegs.gteData[SXY2], 0x44444444u);
		EXPECT_EQ(iopRegs.gteData[SXYP], 0x44444444u);
	}

	TEST_F(Gte, OrgbReadsRecomputeItWithoutSaturation)
	{
		struct Case
		{
			std::uint32_t ir1, ir2, ir3;
			std::uint32_t orgb;
		};
		// Each field is bits 7-11 of its IR register, taken without clamping. An IR1 of -1
		// therefore gives 0x1f, where clamping negatives would give 0. The last row has fields 1,
		// 2 and 3: 1 + (2 << 5) + (3 << 10) = 0x0c41.
		const Case cases[] = {
			{0xffffffff, 0, 0, 0x1f},
			{0xf80, 0xf80, 0xf80, 0x7fff},
			{0x7fff, 0xffff8000, 0x1f80, 0x7c1f},
			{0x080, 0x100, 0x180, 0x0c41},
		};
		for (const Case& c : cases)
		{
			for (const bool by_store : {false, true})
			{
				SetUp();
				iopRegs.gteData[IR1] = c.ir1;
				iopRegs.gteData[IR2] = c.ir2;
				iopRegs.gteData[IR3] = c.ir3;
				// A stale word that must not come back. The read has to build ORGB from IR1-3 and
				// also store the result in the register, which the second check below confirms.
				iopRegs.gteData[ORGB] = 0xdeadbeef;
				MipsAssembler a(CODE);
				if (by_store)
				{
					a.li(t1, DATA);
					a.swc2(ORGB, 0, t1);
				}
				else
				{
					a.mfc2(t0, ORGB);
				}
				RunToEnd(a);
				// gpr[8] is t0, the target of the MFC2. The store route is read back from memory
				// instead.
				const std::uint32_t read = by_store ? IopMemory::Read32(DATA) : iopRegs.gpr[8];
				EXPECT_EQ(read, c.orgb) << fmt::format("IR {:#x} {:#x} {:#x}", c.ir1, c.ir2, c.ir3);
				EXPECT_EQ(iopRegs.gteData[ORGB], c.orgb);
			}
		}
		// IRGB then ORGB gives the colour back.
		SetUp();
		MipsAssembler a(CODE);
		a.li(t0, 0x7fff);
		a.mtc2(t0, IRGB);
		a.mfc2(t1, ORGB);
		RunToEnd(a);
		EXPECT_EQ(iopRegs.gpr[9], 0x7fffu);
	}

	TEST_F(Gte, ControlMovesAreRawAndZeroTargetsAreKept)
	{
		MipsAssembler a(CODE);
		// The upper and lower halves differ, so a move that cut H to 16 bits or sign-extended it
		// would not return 0x8000ffff. FLAG is written too and must keep every bit.
		a.li(t0, 0x8000ffff);
		for (std::uint32_t n = 0; n < 32; n++)
			a.ctc2(t0, n);
		a.cfc2(t1, FLAG);
		a.cfc2(t2, H);
		a.mtc2(t0, RES1);
		// RES1 and H hold a nonzero word here, so a move that really wrote to register zero would
		// show up in the gpr[0] check.
		a.mfc2(zero, RES1);
		a.cfc2(zero, H);
		RunToEnd(a);
		for (std::uint32_t n = 0; n < 32; n++)
			EXPECT_EQ(iopRegs.gteControl[n], 0x8000ffffu) << n;
		EXPECT_EQ(iopRegs.gpr[9], 0x8000ffffu);
		EXPECT_EQ(iopRegs.gpr[10], 0x8000ffffu);
		EXPECT_EQ(iopRegs.gpr[0], 0u);
	}

	TEST_F(Gte, LoadsAndStoresGoThroughIopMemoryAtAnyAlignment)
	{
		for (std::uint32_t offset = 0; offset < 4; offset++)
		{
			SetUp();
			for (std::uint32_t i = 0; i < 8; i++)
				IopMemory::Write8(DATA + i, static_cast<std::uint8_t>(0x11 * (i + 1)));
			// The expected word comes from IopMemory itself. The test thus demands that LWC2 agree
			// with an ordinary 32-bit read at the same address, and does not fix what an unaligned
			// read returns.
			const std::uint32_t expected = IopMemory::Read32(DATA + offset);
			iopRegs.gteData[RGB2] = 0xa1b2c3d4;
			MipsAssembler a(CODE);
			// The base lies midway, so that one displacement is negative and one positive: -0x10
			// reaches DATA + offset for the load, and +0x10 reaches DATA + 0x20 + offset for the
			// store. A displacement that was not sign-extended would miss the first.
			a.li(t1, DATA + 0x10 + offset);
			a.lwc2(RES1, -0x10, t1);
			a.swc2(RGB2, 0x10, t1);
			RunToEnd(a);
			EXPECT_EQ(iopRegs.gteData[RES1], expected) << offset;
			EXPECT_EQ(IopMemory::Read32(DATA + 0x20 + offset), 0xa1b2c3d4u) << offset;
		}
	}

	struct CommandCase
	{
		const char* what;
		std::uint32_t command;
		GteFields fields;
		std::vector<Cell> setup;
		// Only the cells listed here are compared with fixed values. The remaining registers are
		// still covered by the comparison of the two paths in RunBothWays.
		std::vector<Cell> expect;
	};

	// Identity rotation: R11 = R22 = R33 = 1.0 in 4.12 fixed point.
	const std::vector<Cell> NO_ROTATION = {C(RT11_12, 0x1000), C(RT13_21, 0), C(RT22_23, 0x1000), C(RT31_32, 0), C(RT33, 0x1000)};

	// Takes the first list by value, so the shared NO_ROTATION stays unchanged when a case appends
	// its own cells.
	std::vector<Cell> Join(std::vector<Cell> a, const std::vector<Cell>& b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	}

	TEST_F(Gte, CommandEdgeCasesAgreeOnBothPaths)
	{
		// The divide cases sit on either side of the cap: 1000 / 500 is exactly 2.0, or 0x20000,
		// and leaves FLAG at 0, while a depth of 499 gives the same 0x20000 with FLAG set. In
		// "MVMVA raw products" the sum is 3 * 0x7fff * 0x7fff = 0xbffd0003. TRX is not added
		// because cv is 3. As a signed 32-bit word the sum is negative, so IR1 is expected at
		// -0x8000 although the true sum is positive.
		const CommandCase cases[] = {
			{"RTPS depth 0 caps the divide", 0x01, {}, {C(H, 1000)},
				{D(SZ3, 0), D(SXY2, 0), D(SXYP, 0), D(MAC0, 0), D(IR0, 0), C(FLAG, 0x80020000)}},
			{"RTPS negative depth", 0x01, {}, {C(TRZ, 0xfffffffb), C(H, 1000)},
				{D(MAC3, 0xfffffffb), D(IR3, 0xfffffffb), D(SZ3, 0), C(FLAG, 0x80060000)}},
			{"RTPS q exactly the cap", 0x01, {}, {C(TRZ, 500), C(H, 1000), C(DQA, 1)},
				{D(SZ3, 500), D(MAC0, 0x20000), D(IR0, 0x20), C(FLAG, 0)}},
			{"RTPS q past the cap", 0x01, {}, {C(TRZ, 499), C(H, 1000), C(DQA, 1)},
				{D(SZ3, 499), D(MAC0, 0x20000), C(FLAG, 0x80020000)}},
			{"RTPS projects IR1", 0x01, {}, {C(TRX, 100), C(TRZ, 0x100), C(H, 0x100)}, {D(SXY2, 100), D(SXYP, 100), C(FLAG, 0)}},
			{"RTPS SX saturates", 0x01, {}, {C(TRX, 0x7fff), C(TRY, 0xffff8000), C(TRZ, 500), C(H, 1000)},
				{D(SXY2, 0xfc0003ff), C(FLAG, 0x80006000)}},
			{"RTPS negative depth cue", 0x01, {}, {C(TRZ, 0x100), C(H, 0x100), C(DQA, 0xffff)},
				{D(MAC0, 0xffff0000), D(IR0, 0), C(FLAG, 0x1000)}},
			{"RTPS depth cue above 0xFFFF", 0x01, {}, {C(TRZ, 0x100), C(H, 0x100), C(DQB, 0x10000000)},
				{D(MAC0, 0x10000000), D(IR0, 0xffff), C(FLAG, 0x1000)}},
			{"RTPS shifts both queues", 0x01, {},
				Join(NO_ROTATION, {D(VXY0, 0x00030002), D(VZ0, 0x40), D(SZ1, 1), D(SZ2, 2), D(SZ3, 3), D(SXY1, 0x11), D(SXY2, 0x22), C(H, 0x40)}),
				{D(SZ0, 1), D(SZ1, 2), D(SZ2, 3), D(SZ3, 0x40), D(SXY0, 0x11), D(SXY1, 0x22), D(SXY2, 0x00030002), D(MAC1, 2), D(MAC2, 3),
					D(MAC3, 0x40), D(IR1, 2), D(IR2, 3), D(IR3, 0x40)}},
			{"RTPT", 0x30, {},
				{C(RT11_12, 0x1000), C(RT22_23, 0x1000), C(RT33, 0x7fff), D(VXY0, 0x00020001), D(VZ0, 0x7fff), D(VXY1, 0x00040003),
					D(VZ1, 0x100), D(VXY2, 0x00060005), D(VZ2, 0x200), D(SZ3, 0x1234), D(IR3, 0x777), D(SXY0, 9), D(SXY1, 9), D(SXY2, 9)},
				{D(SZ0, 0x1234), D(SZ1, 0xffff), D(SZ2, 2047), D(SZ3, 4095), D(IR1, 5), D(IR2, 6), D(IR3, 4095), D(MAC1, 5), D(MAC2, 6),
					D(MAC3, 4095), D(SXY0, 0), D(SXY1, 0), D(SXY2, 0), D(SXYP, 0), C(FLAG, 0x80040000)}},
			{"MVMVA raw products", 0x12, {.sf = 0, .cv = 3},
				{C(RT11_12, 0x7fff7fff), C(RT13_21, 0x7fff), D(VXY0, 0x7fff7fff), D(VZ0, 0x7fff), C(TRX, 1)},
				{D(MAC1, 0xbffd0003), D(MAC2, 0), D(MAC3, 0), D(IR1, 0xffff8000), C(FLAG, 0x81000000)}},
			{"MVMVA MAC3 overflow", 0x12, {.sf = 0},
				{C(RT31_32, 1), D(VXY0, 1), C(TRZ, 0x7fffffff)},
				{D(MAC3, 0x80000000), D(IR3, 0xffff8000), C(FLAG, 0x81400000)}},
			{"MVMVA MAC1 underflow, positive limit", 0x12, {.sf = 1, .mx = 1, .v = 3, .cv = 1, .lm = 1},
				{C(LLM11_12, 0x1000), D(IR1, 0xfffff000), C(RBK, 0x80000000)},
				{D(MAC1, 0x7ffff000), D(IR1, 0x7fff), C(FLAG, 0xa1000000)}},
			{"MVMVA no matrix", 0x12, {.mx = 3, .cv = 2}, {C(RT11_12, 0x1000), D(VXY0, 0x1000), C(RFC, 7), C(GFC, 8), C(BFC, 0xfffffff7)},
				{D(MAC1, 7), D(MAC2, 8), D(MAC3, 0xfffffff7), D(IR3, 0xfffffff7), C(FLAG, 0)}},
			{"NCLIP clears FLAG", 0x06, {}, {D(SXY1, 10), D(SXY2, 0x000a0000), C(FLAG, 0xffffffff)}, {D(MAC0, 100), C(FLAG, 0)}},
			{"AVSZ3 past 0xFFFF", 0x2d, {}, {D(SZ1, 0xffff), D(SZ2, 0xffff), D(SZ3, 0xffff), C(ZSF3, 0x1000), D(OTZ, 0xabcd0000)},
				{D(MAC0, 196605), D(OTZ, 0xabcdffff), C(FLAG, 0x80040000)}},
			{"AVSZ4 negative", 0x2e, {}, {D(SZ0, 4), C(ZSF4, 0xf000)}, {D(MAC0, 0xfffffffc), D(OTZ, 0), C(FLAG, 0x80040000)}},
			{"AVSZ4 in range", 0x2e, {}, {D(SZ0, 1), D(SZ1, 2), D(SZ2, 3), D(SZ3, 4), C(ZSF4, 0x4000), C(FLAG, 5)},
				{D(MAC0, 40), D(OTZ, 40), C(FLAG, 0)}},
			{"SQR of -0x8000", 0x28, {.sf = 0}, {D(IR1, 0xffff8000), D(IR2, 3)},
				{D(MAC1, 0x40000000), D(IR1, 0x7fff), D(MAC2, 9), D(IR2, 9), C(FLAG, 0x81000000)}},
			{"SQR shifts logically", 0x28, {.sf = 1}, {D(IR1, 0xffff8000), D(IR3, 0x100)},
				{D(MAC1, 0x40000), D(IR1, 0x7fff), D(MAC3, 0x10), D(IR3, 0x10), C(FLAG, 0x81000000)}},
			{"OP", 0x0c, {.sf = 0}, {C(RT11_12, 2), C(RT22_23, 3), C(RT33, 4), D(IR1, 5), D(IR2, 6), D(IR3, 7)},
				{D(MAC1, 3 * 7 - 4 * 6), D(MAC2, 4 * 5 - 2 * 7), D(MAC3, 2 * 6 - 3 * 5), D(IR1, 0xfffffffd), D(IR2, 6), D(IR3, 0xfffffffd)}},
			{"NCS with a negative light", 0x1e, {}, {C(LLM11_12, 0xf000), D(VXY0, 0x1000)},
				{D(MAC1, 0), D(IR1, 0), D(RGB2, 0), C(FLAG, 0x81000000)}},
			{"NCS colour stage limit", 0x1e, {}, {C(RBK, 0x7fff001), C(GBK, 0xffffffff), D(RGBC, 0x5a000000)},
				{D(MAC1, 0x7fff000), D(IR1, 0x7fff), D(MAC2, 0), D(RGB2, 0x5a0000ff), C(FLAG, 0x81a00000)}},
			{"NCCS", 0x1b, {}, {C(RBK, 0x800), C(GBK, 0x100), D(RGBC, 0x00008040)}, {D(MAC1, 0x200), D(MAC2, 0x80), D(RGB2, 0x00000820)}},
			{"NCDS with IR0 0", 0x13, {}, {C(RBK, 0x800), D(RGBC, 0x00000040)}, {D(MAC1, 0x200), D(IR1, 0x200), D(RGB2, 0x20)}},
			{"NCDS full depth cue", 0x13, {}, {C(RBK, 0x800), D(RGBC, 0x00000040), C(RFC, 0x10), D(IR0, 0x1000)},
				{D(MAC1, 0x10), D(IR1, 0x10), D(RGB2, 0x01)}},
			{"CC", 0x1c, {}, {C(LCM11_12, 0x2000), D(IR1, 0x100), C(RBK, 0x10), D(RGBC, 0x00000080)}, {D(MAC1, 0x108), D(RGB2, 0x10)}},
			{"DPCS with IR0 -1", 0x10, {}, {D(RGBC, 0x10), C(RFC, 0x1100), D(IR0, 0xffffffff)}, {D(MAC1, 0xff), D(IR1, 0xff), C(FLAG, 0)}},
			{"DPCS with IR0 0xFFFF", 0x10, {}, {D(RGBC, 0x10), C(RFC, 0x1100), D(IR0, 0xffff)},
				{D(MAC1, 0x100ff), D(IR1, 0x7fff), D(RGB2, 0xff), C(FLAG, 0x81200000)}},
			{"INTPL", 0x11, {}, {D(IR1, 0x100), C(RFC, 0x300), D(IR0, 0x800), D(RGBC, 0x77000000)},
				{D(MAC1, 0x200), D(IR1, 0x200), D(RGB2, 0x77000020)}},
			{"DCPL", 0x29, {}, {D(RGBC, 0x80), D(IR1, 0x1000), C(RFC, 0x100), D(IR0, 0x800)}, {D(MAC1, 0xc00), D(IR1, 0xc00), D(RGB2, 0xc0)}},
			{"GPF", 0x3d, {.sf = 1}, {D(IR0, 0x800), D(IR1, 0x200), D(IR2, 0xfffffe00)},
				{D(MAC1, 0x100), D(MAC2, 0xffffff00), D(IR2, 0xffffff00), D(RGB2, 0x10), C(FLAG, 0x100000)}},
			{"GPL", 0x3e, {.sf = 0}, {D(MAC1, 5), D(IR0, 2), D(IR1, 3)}, {D(MAC1, 11), D(IR1, 11)}},
			{"DPCT with IR0 0", 0x2a, {}, {D(RGB0, 0x01102030), D(RGB1, 0x02405060), D(RGB2, 0x03708090), D(RGBC, 0xaa000000)},
				{D(RGB0, 0xaa102030), D(RGB1, 0xaa405060), D(RGB2, 0xaa708090), D(MAC1, 0x900), D(MAC2, 0x800), D(MAC3, 0x700), C(FLAG, 0)}},
			{"CDP out of the 32-bit range", 0x14, {}, {D(RGBC, 0xff), C(RBK, 0x7fffffff)},
				{D(MAC1, 0x80000000), D(IR1, 0), D(RGB2, 0), C(FLAG, 0x81200000)}},
			{"CDP in range", 0x14, {}, {D(RGBC, 0x02), C(RBK, 0x100), C(RFC, 0x300), D(IR0, 1)},
				{D(MAC1, 0x300), D(IR1, 0x300), D(RGB2, 0x30), C(FLAG, 0)}},
			{"NCT writes RGB0-2 straight", 0x20, {},
				{C(LLM11_12, 0x1000), C(LCM11_12, 0x1000), D(VXY0, 0x100), D(VXY1, 0x200), D(VXY2, 0xffff), D(RGBC, 0x33000000), D(RGB2, 0x99)},
				{D(RGB0, 0x33000010), D(RGB1, 0x33000020), D(RGB2, 0x33000000), D(IR1, 0), C(FLAG, 0x81000000)}},
			{"NCCT", 0x3f, {}, {C(RBK, 0x1000), D(RGBC, 0x11000080)},
				{D(RGB0, 0x11000080), D(RGB1, 0x11000080), D(RGB2, 0x11000080), D(MAC1, 0x800), D(IR1, 0x800)}},
			{"NCDT", 0x16, {}, {C(RBK, 0x800), D(RGBC, 0x40)}, {D(RGB0, 0x20), D(RGB1, 0x20), D(RGB2, 0x20), D(IR1, 0x200)}},
		};
		for (const CommandCase& c : cases)
		{
			SetUp();
			// Setup words go in raw, and some cases depend on it. With IR0 = 0xffff kept as 65535,
			// DPCS expects 0x100 + (0x1000 * 0xffff >> 12) = 0x100ff. With IR0 = 0xffffffff, or
			// -1, the same colours give 0x100 - 1 = 0xff.
			for (const Cell& s : c.setup)
				(s.control ? iopRegs.gteControl : iopRegs.gteData)[s.n] = s.value;
			// Capture() takes the state SetUp left together with the case's cells, and RunBothWays
			// starts both paths from that snapshot.
			const GteFiles after = RunBothWays(Capture(), MipsGteCommand(c.command, c.fields));
			for (const Cell& e : c.expect)
			{
				EXPECT_EQ(e.control ? after.control[e.n] : after.data[e.n], e.value)
					<< c.what << ": " << (e.control ? "control " : "data ") << e.n;
			}
		}
	}

	TEST_F(Gte, OtherCommandNumbersAreUnimplemented)
	{
		// Covers the whole six-bit range, less the 22 numbers in COMMANDS.
		for (std::uint32_t n = 0; n < 64; n++)
		{
			if (FindCommand(n))
				continue;
			SetUp();
			// Nonzero markers in a result register and in FLAG. If an unknown number still cleared
			// FLAG or wrote a result, the comparison with the snapshot would show it.
			iopRegs.gteData[MAC1] = 0x1234;
			iopRegs.gteControl[FLAG] = 0x5678;
			const GteFiles before = Capture();
			// Has to exist before the run, since the message is logged while the command executes.
			LogCapture log;
			rig().RunOne(MipsGte(n));
			EXPECT_TRUE(log.contains(fmt::format("psx: Unimplemented op {:x}", MipsGte(n)))) << n << "\n" << log.text();
			EXPECT_EQ(Capture(), before) << n;
		}
	}

	TEST_F(Gte, RandomRegisterFilesAgreeOnBothPaths)
	{
		// The fixed seed gives the same files and fields on every run, so a failure can be
		// repeated. Adding or reordering draws changes all the cases that follow.
		std::mt19937 random(79);
		// Edge values are more telling than uniform words.
		const std::uint32_t edges[] = {0, 1, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff, 0x1000, 0xfffff000};
		int runs = 0;
		for (int file = 0; file < 48; file++)
		{
			GteFiles before;
			for (std::uint32_t n = 0; n < 32; n++)
			{
				// Three draws in four give a uniform word, and the fourth picks from edges.
				before.data[n] = (random() & 3) ? static_cast<std::uint32_t>(random()) : edges[random() % std::size(edges)];
				before.control[n] = (random() & 3) ? static_cast<std::uint32_t>(random()) : edges[random() % std::size(edges)];
			}
			// All commands start from the same file: RunBothWays restores it before each path, so
			// the results of one command do not feed the next.
			for (const Command& c : COMMANDS)
			{
				// The fields are sf, mx, v, cv and lm in that order. Braces evaluate their
				// initialisers from left to right, so the draws come in a fixed order, which
				// function arguments would not guarantee.
				const GteFields fields{static_cast<std::uint32_t>(random() & 1), static_cast<std::uint32_t>(random() & 3),
					static_cast<std::uint32_t>(random() & 3), static_cast<std::uint32_t>(random() & 3), static_cast<std::uint32_t>(random() & 1)};
				RunBothWays(before, MipsGteCommand(c.number, fields));
				// Stops at the first mismatch, because one failure already prints both full
				// register dumps and the loop has 1056 runs.
				if (HasFailure())
					return;
				runs++;
			}
		}
		// Confirms that the loops covered every pairing, 48 files times 22 commands, so the test
		// cannot pass by running nothing.
		EXPECT_EQ(runs, 48 * static_cast<int>(std::size(COMMANDS)));
	}
} // namespace
