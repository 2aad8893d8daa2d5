// VU0's macro mode: the two COP2 tables slot by slot, the hand-over of the EE word to VU0, every
// arithmetic handler against its micro twin on seeded random operands with the flag publication,
// the edge cases of the accumulator forms, ABS, compare-and-select, the outer product, the
// conversions, VCLIP, the divider's direct update and the lower bodies, and the caller's control
// word.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/VU/VUmacro.h"

#include "MipsAssembler.h"
#include "VuTestRig.h"
#include "VuTestVectors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vufloat;
	using namespace kvex::test::vuvectors;

	// MAC bits of lane x: zero, sign, underflow, overflow.
	constexpr std::uint32_t ZX = 1u << 3, SX = 1u << 7, UX = 1u << 11, OX = 1u << 15;

	// Runs a COP2 word as the EE's dispatch does once VU0 is idle.
	void RunCop2(std::uint32_t word)
	{
		// Handlers fetch the instruction from cpuRegs.code rather than from an argument, so the
		// word must be stored before the jump.
		cpuRegs.code = word;
		// The low six bits select the first table's slot. SPECIAL2 words carry 0x3c to 0x3f there
		// and so reach Cop2DispatchSpecial2, which makes this one call enough for both tables.
		Cop2TableSpecial1[word & 63]();
	}

	// A COP2 word by table and index, with the other fields given.
	std::uint32_t Special1Word(std::uint32_t funct, std::uint32_t fields = 0)
	{
		// The fields are ORed in, so they must leave bits 0-5 clear or they would select another
		// slot.
		return MipsVu(funct) | fields;
	}

	// The index of a SPECIAL2 word lies in bits 0-1 and 6-10, the latter being where SPECIAL1
	// keeps fd. The fields given here must have those bits clear.
	std::uint32_t Special2Word(std::uint32_t index, std::uint32_t fields = 0)
	{
		return MipsVu2(index) | fields;
	}

	std::uint32_t OperandFields(std::uint32_t dest, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd)
	{
		// Values are not masked, so each must fit its field: four bits for dest, five for each
		// register. For example dest 8, ft 2, fs 1, fd 3 gives 0x010208c0.
		return (dest << 21) | (ft << 16) | (fs << 11) | (fd << 6);
	}

	// The STATUS that the arithmetic publication leaves.
	std::uint32_t PublishedStatus(std::uint32_t before, std::uint32_t status_flag)
	{
		const std::uint32_t s = status_flag & 0xf;
		return (before & 0xfc0) | s | (s << 6);
	}

	class VuMacro : public testing::Test
	{
	protected:
		// The handlers work on the global VU registers. GoogleTest builds a new fixture for each
		// test, so each test also gets its own rig.
		VuTestRig rig;
	};

	// The mnemonic at each slot, as the tables of the EE's COP2 decoding list them; the handler
	// there must be the one of that name.
	TEST_F(VuMacro, EverySlotHoldsItsHandler)
	{
		// Slots 0x33, 0x36, 0x37, 0x3a and 0x3b are absent on purpose: the loop below expects the
		// common empty handler there. The four last slots all lead to the second table, since
		// their low two bits are part of its index.
		const std::pair<std::uint32_t, Cop2Handler> special1[] = {{0x00, Cop2_VADDx}, {0x01, Cop2_VADDy}, {0x02, Cop2_VADDz},
			{0x03, Cop2_VADDw}, {0x04, Cop2_VSUBx}, {0x05, Cop2_VSUBy}, {0x06, Cop2_VSUBz}, {0x07, Cop2_VSUBw},
			{0x08, Cop2_VMADDx}, {0x09, Cop2_VMADDy}, {0x0a, Cop2_VMADDz}, {0x0b, Cop2_VMADDw}, {0x0c, Cop2_VMSUBx},
			{0x0d, Cop2_VMSUBy}, {0x0e, Cop2_VMSUBz}, {0x0f, Cop2_VMSUBw}, {0x10, Cop2_VMAXx}, {0x11, Cop2_VMAXy},
			{0x12, Cop2_VMAXz}, {0x13, Cop2_VMAXw}, {0x14, Cop2_VMINIx}, {0x15, Cop2_VMINIy}, {0x16, Cop2_VMINIz},
			{0x17, Cop2_VMINIw}, {0x18, Cop2_VMULx}, {0x19, Cop2_VMULy}, {0x1a, Cop2_VMULz}, {0x1b, Cop2_VMULw},
			{0x1c, Cop2_VMULq}, {0x1d, Cop2_VMAXi}, {0x1e, Cop2_VMULi}, {0x1f, Cop2_VMINIi}, {0x20, Cop2_VADDq},
			{0x21, Cop2_VMADDq}, {0x22, Cop2_VADDi}, {0x23, Cop2_VMADDi}, {0x24, Cop2_VSUBq}, {0x25, Cop2_VMSUBq},
			{0x26, Cop2_VSUBi}, {0x27, Cop2_VMSUBi}, {0x28, Cop2_VADD}, {0x29, Cop2_VMADD}, {0x2a, Cop2_VMUL},
			{0x2b, Cop2_VMAX}, {0x2c, Cop2_VSUB}, {0x2d, Cop2_VMSUB}, {0x2e, Cop2_VOPMSUB}, {0x2f, Cop2_VMINI},
			{0x30, Cop2_VIADD}, {0x31, Cop2_VISUB}, {0x32, Cop2_VIADDI}, {0x34, Cop2_VIAND}, {0x35, Cop2_VIOR},
			{0x38, Cop2_VCALLMS}, {0x39, Cop2_VCALLMSR}, {0x3c, Cop2DispatchSpecial2}, {0x3d, Cop2DispatchSpecial2}, {0x3e, Cop2DispatchSpecial2},
			{0x3f, Cop2DispatchSpecial2}};
		// Indices 43, 50, 51 and 68 to 127 are absent and must hold the empty handler. Slot 59 is
		// the one that VWAITQ's word reaches, listed under VNOP because both names are one
		// function.
		const std::pair<std::uint32_t, Cop2Handler> special2[] = {{0, Cop2_VADDAx}, {1, Cop2_VADDAy}, {2, Cop2_VADDAz},
			{3, Cop2_VADDAw}, {4, Cop2_VSUBAx}, {5, Cop2_VSUBAy}, {6, Cop2_VSUBAz}, {7, Cop2_VSUBAw}, {8, Cop2_VMADDAx},
			{9, Cop2_VMADDAy}, {10, Cop2_VMADDAz}, {11, Cop2_VMADDAw}, {12, Cop2_VMSUBAx}, {13, Cop2_VMSUBAy},
			{14, Cop2_VMSUBAz}, {15, Cop2_VMSUBAw}, {16, Cop2_VITOF0}, {17, Cop2_VITOF4}, {18, Cop2_VITOF12},
			{19, Cop2_VITOF15}, {20, Cop2_VFTOI0}, {21, Cop2_VFTOI4}, {22, Cop2_VFTOI12}, {23, Cop2_VFTOI15},
			{24, Cop2_VMULAx}, {25, Cop2_VMULAy}, {26, Cop2_VMULAz}, {27, Cop2_VMULAw}, {28, Cop2_VMULAq}, {29, Cop2_VABS},
			{30, Cop2_VMULAi}, {31, Cop2_VCLIP}, {32, Cop2_VADDAq}, {33, Cop2_VMADDAq}, {34, Cop2_VADDAi},
			{35, Cop2_VMADDAi}, {36, Cop2_VSUBAq}, {37, Cop2_VMSUBAq}, {38, Cop2_VSUBAi}, {39, Cop2_VMSUBAi},
			{40, Cop2_VADDA}, {41, Cop2_VMADDA}, {42, Cop2_VMULA}, {44, Cop2_VSUBA}, {45, Cop2_VMSUBA}, {46, Cop2_VOPMULA},
			{47, Cop2_VNOP}, {48, Cop2_VMOVE}, {49, Cop2_VMR32}, {52, Cop2_VLQI}, {53, Cop2_VSQI}, {54, Cop2_VLQD},
			{55, Cop2_VSQD}, {56, Cop2_VDIV}, {57, Cop2_VSQRT}, {58, Cop2_VRSQRT}, {59, Cop2_VNOP}, {60, Cop2_VMTIR},
			{61, Cop2_VMFIR}, {62, Cop2_VILWR}, {63, Cop2_VISWR}, {64, Cop2_VRNEXT}, {65, Cop2_VRGET}, {66, Cop2_VRINIT},
			{67, Cop2_VRXOR}};
		EXPECT_EQ(Cop2_VWAITQ, &Cop2_VNOP);

		// Every other slot is one common empty handler.
		const Cop2Handler empty = Cop2TableSpecial1[0x33];
		for (std::uint32_t i = 0; i < 64; i++)
		{
			// A slot starts out as expected empty and is overridden only if the list names it, so
			// both a missing handler and a handler in an unlisted slot are caught.
			Cop2Handler expected = empty;
			for (const auto& [index, handler] : special1)
				expected = index == i ? handler : expected;
			EXPECT_EQ(Cop2TableSpecial1[i], expected) << "SPECIAL1 " << i;
		}
		for (std::uint32_t i = 0; i < 128; i++)
		{
			Cop2Handler expected = empty;
			for (const auto& [index, handler] : special2)
				expected = index == i ? handler : expected;
			EXPECT_EQ(Cop2TableSpecial2[i], expected) << "SPECIAL2 " << i;
		}

		// The SPECIAL2 dispatch by (bits 6-10) x 4 + bits 0-1, and the words GNU's mnemonics make
		// reaching the handlers of those names.
		const struct
		{
			// These words come from the assembler rather than from Special2Word, so they check the
			// index formula independently of this file's own encoding helpers.
			std::uint32_t word;
			Cop2Handler handler;
		} words[] = {
			{MipsWord([](MipsAssembler& a) { a.vabs(XYZW, Vf{1}, Vf{2}); }), Cop2_VABS},
			{MipsWord([](MipsAssembler& a) { a.vclipw(Vf{1}, Vf{2}); }), Cop2_VCLIP},
			{MipsWord([](MipsAssembler& a) { a.vrxor(Vf{1}, Lane::y); }), Cop2_VRXOR},
			{MipsWord([](MipsAssembler& a) { a.vmaddaw(XYZW, Vf{1}, Vf{2}); }), Cop2_VMADDAw},
			{MipsWord([](MipsAssembler& a) { a.vopmula(Vf{1}, Vf{2}); }), Cop2_VOPMULA},
			{MipsWord([](MipsAssembler& a) { a.vwaitq(); }), Cop2_VNOP},
		};
		for (const auto& w : words)
		{
			// VABS, for example, has 7 in bits 6-10 and 1 in bits 0-1, so its index is 7 * 4 + 1 =
			// 29. A funct of at least 0x3c is what sends the word to the second table at all.
			const std::uint32_t funct = w.word & 63;
			ASSERT_GE(funct, 0x3cu);
			EXPECT_EQ(Cop2TableSpecial2[((w.word >> 6) & 31) * 4 + (w.word & 3)], w.handler) << std::hex << w.word;
		}
	}

	// Every handler leaves the EE's word in VU0's code first; the empty slots change nothing.
	TEST_F(VuMacro, HandlersTakeTheEeWordAndEmptySlotsChangeNothing)
	{
		const Cop2Handler empty = Cop2TableSpecial1[0x33];
		// The seed is fixed so that a failing slot fails again on the next run with the same word
		// and registers.
		std::mt19937 random(84);
		for (std::uint32_t table = 1; table <= 2; table++)
		{
			const std::uint32_t slots = table == 1 ? 64 : 128;
			for (std::uint32_t i = 0; i < slots; i++)
			{
				const bool is_empty = (table == 1 ? Cop2TableSpecial1[i] : Cop2TableSpecial2[i]) == empty;
				// Fields that vary from slot to slot; the dest never 0, so every body has work.
				const std::uint32_t fields = OperandFields(1 + random() % 15, 1 + random() % 31, random() % 32, 1 + random() % 31);
				// The mask clears bits 0-1 and 6-10 of the fields. Without it the random fd would
				// be ORed into the SPECIAL2 index and the word would reach a different slot than
				// the one being tested.
				const std::uint32_t word = table == 1 ? Special1Word(i, fields) : Special2Word(i, fields & ~0x7c3u);
				// The EE side's VCALLMS and VCALLMSR start VU0 rather than run a body on it, and the
				// SPECIAL2 dispatch is the second table's loop; both are tested elsewhere.
				if (table == 1 && (i == 0x38 || i == 0x39 || i >= 0x3c))
					continue;
				SCOPED_TRACE(fmt::format("table {} slot {} word {:08x}", table, i, word));
				rig.Reset();
				for (std::uint32_t r = 1; r < 32; r++)
					SetVector(vu0Regs.VF[r], random(), random(), random(), random());
				for (std::uint32_t r = 1; r < 16; r++)
					vu0Regs.VI[r].US[0] = static_cast<std::uint16_t>(random());
				// A marker that differs from the words run here, so a handler that does not store
				// the EE's word is noticed.
				vu0Regs.code = 0x12345678;
				// Taken after the random fill and the marker, so for an empty slot the comparison
				// covers those too.
				const VURegisters before = vu0Regs;
				// VU1 is kept as raw bytes for the same comparison, because an empty slot must
				// leave both units alone.
				const std::vector<std::uint8_t> vu1_before(reinterpret_cast<const std::uint8_t*>(&vu1Regs),
					reinterpret_cast<const std::uint8_t*>(&vu1Regs) + sizeof(vu1Regs));
				RunCop2(word);
				if (is_empty)
				{
					// The compared bytes include the code field, so an empty slot must not even
					// take over the word: the marker 0x12345678 has to remain.
					EXPECT_EQ(std::memcmp(&before, &vu0Regs, sizeof(before)), 0);
					EXPECT_EQ(std::memcmp(vu1_before.data(), &vu1Regs, sizeof(vu1Regs)), 0);
				}
				else
				{
					EXPECT_EQ(vu0Regs.code, word);
				}
			}
		}
	}

	// Each VF-destination and ACC-destination arithmetic handler against its micro twin: seeded
	// random operands with specials, every dest mask, fd = 0 and fd = ft among them, under both
	// clamp settings and both control words; then MAC and STATUS published by the rule.
	TEST_F(VuMacro, ArithmeticHandlersEqualTheirMicroTwins)
	{
		std::vector<std::uint32_t> words;
		for (std::uint32_t funct = 0; funct <= 0x2d; funct++)
		{
			// VMAX and VMINI in all their forms are left out because they publish no MAC or
			// STATUS, which the checks below demand of every word in the list.
			const bool min_max = (funct >= 0x10 && funct <= 0x17) || funct == 0x1d || funct == 0x1f || funct == 0x2b;
			if (!min_max)
				words.push_back(Special1Word(funct));
		}
		for (std::uint32_t index = 0; index <= 45; index++)
		{
			// The gaps are the conversions (16-23), VABS (29), VCLIP (31) and the empty slot 43,
			// none of which publishes MAC and STATUS as arithmetic does.
			const bool arithmetic = index < 16 || (index >= 24 && index <= 28) || index == 30 || (index >= 32 && index <= 42) ||
									index == 44 || index == 45;
			if (arithmetic)
				words.push_back(Special2Word(index));
		}
		// SPECIAL1 gives 46 slots less 11 compare forms, 35; SPECIAL2 gives 16 + 5 + 1 + 11 + 2,
		// also 35. The count guards the two conditions above against an edit that silently drops a
		// handler.
		ASSERT_EQ(words.size(), 70u);

		constexpr std::uint32_t SPECIALS[] = {POS_ZERO, NEG_ZERO, POS_DENORMAL, NEG_DENORMAL, POS_INF, NEG_INF, POS_QNAN,
			NEG_QNAN, POS_MAX, NEG_MAX, 0x00800000, 0x7f000000, 0xfe800000, 0x3f800000};
		std::mt19937 random(0x2084);
		// One operand in four is a special value, one in four has an extreme exponent and the
		// other half are ordinary numbers, so rare paths come up often without crowding out plain
		// rounding.
		const auto operand = [&]() -> std::uint32_t {
			switch (random() % 4)
			{
				case 0:
					return SPECIALS[random() % std::size(SPECIALS)];
				case 1:
					// Near the ends of the range: products overflow or underflow.
					return (random() & 0x80000000) | ((random() % 2 ? 1u + random() % 20 : 234u + random() % 20) << 23) |
						   (random() & 0x7fffff);
				default:
					// Biased exponents 100 to 155, so magnitudes run from 2^-27 to just under
					// 2^29. A product of two stays between 2^-54 and 2^58, far from overflow and
					// underflow, and exercises rounding alone.
					return (random() & 0x80000000) | ((100u + random() % 56) << 23) | (random() & 0x7fffff);
			}
		};

		// Two control words, two clamp settings, 70 words and 16 dest masks make 4480 comparisons,
		// each with new operands.
		for (const std::uint32_t control : {vucontrol::DEFAULT, vucontrol::NEAREST})
		{
			for (const bool clamp : {true, false})
			{
				rig.Reset();
				rig.SetClamp(clamp, !clamp);
				rig.SetControlWord(0, control);
				for (const std::uint32_t base : words)
				{
					for (std::uint32_t dest = 0; dest < 16; dest++)
					{
						// The copy keeps VF0 and whatever else the rig set up; only the registers
						// that the words can read, and the flags, are randomised on top.
						VURegisters start = vu0Regs;
						// Seven registers suffice because ft, fs and fd are drawn from 0 to 7. The
						// small range also makes source and destination coincide often.
						for (std::uint32_t r = 1; r < 8; r++)
							SetVector(start.VF[r], operand(), operand(), operand(), operand());
						SetVector(start.ACC, operand(), operand(), operand(), operand());
						start.VI[VI_I].UL = operand();
						start.VI[VI_Q].UL = operand();
						// Random bits in all twelve positions let the check below see that bits
						// 6-11 are carried over and that old values of bits 0-5 are not.
						start.VI[VI_STATUS].UL = random() & 0xfff;
						start.VI[VI_MAC].UL = random() & 0xffff;
						// macFlag and statusFlag are seeded apart from the VI registers. If a
						// handler updated only one side, the two would almost surely disagree
						// afterwards.
						start.macFlag = random() & 0xffff;
						start.statusFlag = random() & 0xfff;
						const std::uint32_t ft = 1 + random() % 7;
						const std::uint32_t fs = random() % 8;
						// fd: 0, ft (the broadcast lane read before it is written) or another.
						const std::uint32_t pick = random() % 4;
						// A quarter of the words have fd = 0, a quarter have fd = ft and the rest
						// take any of VF1 to VF7, which may still happen to equal ft or fs.
						const std::uint32_t fd = pick == 0 ? 0 : pick == 1 ? ft : 1 + random() % 7;
						// SPECIAL2 words keep their index in bits 6-10, so fd only goes into SPECIAL1 words.
						const bool special2 = (base & 0x3c) == 0x3c;
						const std::uint32_t word = base | OperandFields(dest, ft, fs, special2 ? 0 : fd);
						const VuTestRig::MacroTwin twin = rig.RunMacroAndMicroTwin(start, word);
						const std::string what = fmt::format("word {:08x} control {:04x} clamp {}", word, control, clamp);
						// All 32 registers are compared, not only fd, so a write to the wrong
						// register or to a lane outside dest shows up as well.
						for (std::uint32_t r = 0; r < 32; r++)
							ASSERT_TRUE(SameVector(twin.macro.VF[r], twin.micro.VF[r]))
								<< what << " VF" << r << ": " << ShowVector(twin.macro.VF[r]) << " vs " << ShowVector(twin.micro.VF[r]);
						ASSERT_TRUE(SameVector(twin.macro.ACC, twin.micro.ACC))
							<< what << " ACC: " << ShowVector(twin.macro.ACC) << " vs " << ShowVector(twin.micro.ACC);
						ASSERT_EQ(twin.macro.macFlag, twin.micro.macFlag) << what;
						ASSERT_EQ(twin.macro.statusFlag, twin.micro.statusFlag) << what;
						// Publication is checked on the macro side only: VI_MAC has to equal the
						// handler's own macFlag after the run.
						ASSERT_EQ(twin.macro.VI[VI_MAC].UL, twin.macro.macFlag) << what;
						// The sticky bits build on the STATUS register as it was before the run,
						// not on start.statusFlag, which holds different random bits.
						ASSERT_EQ(twin.macro.VI[VI_STATUS].UL, PublishedStatus(start.VI[VI_STATUS].UL, twin.macro.statusFlag)) << what;
					}
				}
			}
		}
	}

	// One named scenario. Its function receives vu0Regs itself, not a copy, because RunCop2 acts
	// on the globals and the scenario both prepares and checks that state.
	struct MacroCase
	{
		std::string name;
		std::function<void(VURegisters&)> run;
	};

	void RunCases(VuTestRig& rig, const std::vector<MacroCase>& cases)
	{
		for (const MacroCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Every case starts from a reset rig, so cases neither depend on their order nor need
			// to undo their register changes.
			rig.Reset();
			// Macro handlers round by the host's control word, so it is fixed around each case. A
			// case that needs another one nests its own scope inside this.
			const ScopedHostControlWord control(vucontrol::DEFAULT);
			c.run(vu0Regs);
			// The run stops at the first failing case, because the next Reset would wipe the
			// registers that the dump is meant to show.
			if (testing::Test::HasFailure())
			{
				ADD_FAILURE() << VuTestRig::DumpState(0);
				return;
			}
		}
	}

	TEST_F(VuMacro, ArithmeticAccumulatorAndAbsEdgeCases)
	{
		
		const std::vector<MacroCase> cases = {
			{"fd = 0: VF0 keeps its value, the flags are published",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0xbf800000, 0, 0, 0);
					vu.VI[VI_STATUS].UL = 0x30;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadd(X, Vf{0}, Vf{1}, Vf{1}); }));
					// VF2 is only filled after the handler has run, to serve as the expected value
					// of VF0: (0, 0, 0, 1).
					SetVector(vu.VF[2], 0, 0, 0, ONE);
					EXPECT_TRUE(SameVector(vu.VF[0], vu.VF[2])) << ShowVector(vu.VF[0]);
					EXPECT_EQ(vu.VI[VI_MAC].UL, SX);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x082u);
				}},
			{"dest 0: no lane written, every lane's MAC bits cleared, STATUS keeps bits 6-11",
				[](VURegisters& vu) {
					SetVector(vu.VF[3], 1, 2, 3, 4);
					vu.macFlag = 0xffff;
					// Bits above 11 are set too, so the expected 0xfc0 also shows that they are
					// not carried over.
					vu.VI[VI_STATUS].UL = 0xfffff;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmul(NONE, Vf{3}, Vf{1}, Vf{2}); }));
					SetVector(vu.VF[4], 1, 2, 3, 4);
					EXPECT_TRUE(SameVector(vu.VF[3], vu.VF[4]));
					EXPECT_EQ(vu.macFlag, 0u);
					EXPECT_EQ(vu.VI[VI_MAC].UL, 0u);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0xfc0u);
				}},
			{"a broadcast whose fd is ft reads ft.x as it was",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0x3f800000, 0x40000000, 0x40400000, 0x40800000);
					// The broadcast value is 10 and fs is (1, 2, 3, 4). If x were written first
					// and ft.x read again, the later lanes would add 11 and y would come out as 13
					// instead of 12.
					SetVector(vu.VF[2], 0x41200000, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vaddx(XYZW, Vf{2}, Vf{1}, Vf{2}); }));
					EXPECT_EQ(vu.VF[2].F[0], 11.0f);
					EXPECT_EQ(vu.VF[2].F[1], 12.0f);
					EXPECT_EQ(vu.VF[2].F[2], 13.0f);
					EXPECT_EQ(vu.VF[2].F[3], 14.0f);
				}},
			{"VADDA flushes a denormal operand: +0 with Z, without U",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], POS_DENORMAL, 0, 0, 0);
					SetVector(vu.ACC, 7, 7, 7, 7);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadda(X, Vf{1}, Vf{2}); }));
					EXPECT_EQ(vu.ACC.UL[0], 0u);
					EXPECT_EQ(vu.ACC.UL[1], 7u);
					EXPECT_EQ(vu.VI[VI_MAC].UL, ZX);
				}},
			{"VADDA of +inf and -inf unclamped: the host's NaN with O",
				[](VURegisters& vu) {
					// This turns the clamp off for this case only. The next case expects clamping
					// without setting it, and so relies on the Reset between cases.
					CurrentConfig.Cpu.Recompiler.vu0Overflow = false;
					SetVector(vu.VF[1], POS_INF, 0, 0, 0);
					SetVector(vu.VF[2], NEG_INF, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadda(X, Vf{1}, Vf{2}); }));
					// Only the exponent and the top mantissa bit are compared, so the sign of the
					// host's NaN does not matter.
					EXPECT_EQ(vu.ACC.UL[0] & 0x7fc00000, 0x7fc00000u) << std::hex << vu.ACC.UL[0];
					EXPECT_NE(vu.VI[VI_MAC].UL & OX, 0u);
					// 0x008 is the overflow flag and 0x200 its sticky copy, six bits higher.
					EXPECT_EQ(vu.VI[VI_STATUS].UL & 0x208, 0x208u);
				}},
			{"VADDA of +inf and -inf clamped: the largest values cancel to a zero with Z",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], POS_INF, 0, 0, 0);
					SetVector(vu.VF[2], NEG_INF, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadda(X, Vf{1}, Vf{2}); }));
					EXPECT_EQ(vu.ACC.UL[0] & 0x7fffffff, 0u);
					EXPECT_EQ(vu.VI[VI_MAC].UL, ZX);
				}},
			{"clamped, no NaN or infinity leaves the arithmetic; VABS still copies them, sign cleared",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], NEG_QNAN, POS_INF, POS_MAX, 0x3f800000);
					SetVector(vu.VF[2], 0x3f800000, 0x3f800000, POS_MAX, POS_QNAN);
					for (const std::uint32_t word :
						{MipsWord([](MipsAssembler& a) { a.vmul(XYZW, Vf{3}, Vf{1}, Vf{2}); }),
							MipsWord([](MipsAssembler& a) { a.vadd(XYZW, Vf{3}, Vf{1}, Vf{2}); }),
							MipsWord([](MipsAssembler& a) { a.vmadd(XYZW, Vf{3}, Vf{1}, Vf{2}); }),
							MipsWord([](MipsAssembler& a) { a.vmsub(XYZW, Vf{3}, Vf{1}, Vf{2}); }),
							MipsWord([](MipsAssembler& a) { a.vsub(XYZW, Vf{3}, Vf{1}, Vf{2}); })})
					{
						// VMADD and VMSUB read ACC as well, so it is refilled with infinities and
						// a NaN before each word.
						SetVector(vu.ACC, POS_INF, NEG_QNAN, 0, NEG_INF);
						RunCop2(word);
						// Infinities and NaNs are the patterns whose exponent bits are all ones,
						// so one mask rules out both.
						for (int lane = 0; lane < 4; lane++)
							EXPECT_NE(vu.VF[3].UL[lane] & 0x7f800000, 0x7f800000u) << std::hex << word << " lane " << lane;
					}
					RunCop2(MipsWord([](MipsAssembler& a) { a.vabs(XYZW, Vf{4}, Vf{1}); }));
					EXPECT_EQ(vu.VF[4].UL[0], 0x7fc00000u);
					EXPECT_EQ(vu.VF[4].UL[1], POS_INF);
				}},
			{"a result with exponent 0 that is not zero: a zero of its sign with U and Z",
				[](VURegisters& vu) {
					// Without flush to zero, so that the host result is the denormal.
					const ScopedHostControlWord nearest(vucontrol::NEAREST);
					// 1.5 x 2^-126 times -0.5 is -0.75 x 2^-126, just below the smallest normal
					// number, so the product has exponent 0 and a nonzero mantissa.
					SetVector(vu.VF[1], 0x00c00000, 0, 0, 0);
					SetVector(vu.VF[2], 0xbf000000, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmul(X, Vf{3}, Vf{1}, Vf{2}); }));
					EXPECT_EQ(vu.VF[3].UL[0], NEG_ZERO);
					EXPECT_EQ(vu.VI[VI_MAC].UL, ZX | SX | UX);
				}},
			{"VMADDA rounds the product before the sum",
				[](VURegisters& vu) {
					// (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the product rounds the 2^-24 away; a fused
					// operation would keep it in the sum with -1.
					const float a = 1.0f + 1.0f / 4096.0f;
					SetVector(vu.VF[1], std::bit_cast<std::uint32_t>(a), 0, 0, 0);
					SetVector(vu.ACC, 0xbf800000, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmadda(X, Vf{1}, Vf{1}); }));
					EXPECT_EQ(vu.ACC.F[0], 1.0f / 2048.0f);
					SetVector(vu.ACC, 0x3f800000, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmsuba(X, Vf{1}, Vf{1}); }));
					EXPECT_EQ(vu.ACC.F[0], -1.0f / 2048.0f);
				}},
			{"the sticky overflow stays when the next result does not overflow",
				[](VURegisters& vu) {
					// Toward zero nothing overflows.
					const ScopedHostControlWord nearest(vucontrol::NEAREST);
					// x holds the largest value and y holds 1.0. The first sum doubles x and
					// overflows; the second adds y to x, which rounds back to the largest value
					// without overflow.
					SetVector(vu.VF[1], POS_MAX, 0x3f800000, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadd(X, Vf{2}, Vf{1}, Vf{1}); }));
					EXPECT_EQ(vu.VI[VI_STATUS].UL & 0x208, 0x208u);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vaddy(X, Vf{2}, Vf{1}, Vf{1}); }));
					EXPECT_EQ(vu.VI[VI_STATUS].UL & 0x008, 0u);
					EXPECT_EQ(vu.VI[VI_STATUS].UL & 0x200, 0x200u);
				}},
			{"an arithmetic handler clears I and D that a division left; their sticky bits stay",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0x3f800000, 0, 0, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vdiv(Vf{1}, Lane::x, Vf{1}, Lane::y); }));
					// 0x020 is D and 0x800 its sticky copy. The addition that follows raises
					// nothing, so publication leaves just the 0x800.
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x820u);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vadd(X, Vf{2}, Vf{1}, Vf{1}); }));
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x800u);
				}},
			{"only VADDi follows VuAddSubHack; VADDAi and VSUBi give plain sums",
				[](VURegisters& vu) {
					CurrentConfig.Gamefixes.VuAddSubHack = true;
					// I is -2^-25, 25 binary orders below fs = 1: the hack drops it; a plain sum toward
					// zero lands one unit below 1.
					SetVector(vu.VF[1], ONE, 0, 0, 0);
					vu.VI[VI_I].UL = 0xb3000000;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vaddi(X, Vf{2}, Vf{1}); }));
					EXPECT_EQ(vu.VF[2].UL[0], ONE);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vaddai(X, Vf{1}); }));
					EXPECT_EQ(vu.ACC.UL[0], ONE - 1);
					vu.VI[VI_I].UL = 0x33000000;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vsubi(X, Vf{3}, Vf{1}); }));
					EXPECT_EQ(vu.VF[3].UL[0], ONE - 1);
					// With the hack off, the same VADDi word gives ONE - 1, which shows that the
					// earlier ONE came from the setting and not from rounding.
					CurrentConfig.Gamefixes.VuAddSubHack = false;
					vu.VI[VI_I].UL = 0xb3000000;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vaddi(X, Vf{2}, Vf{1}); }));
					EXPECT_EQ(vu.VF[2].UL[0], ONE - 1);
				}},
			{"VABS: ft = 0 changes nothing, not even the flags; a denormal keeps its mantissa",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0xffc00000, NEG_DENORMAL, 0xbf800000, NEG_INF);
					vu.VI[VI_STATUS].UL = 0x123;
					vu.VI[VI_MAC].UL = 0x4567;
					// macFlag is unlike VI_MAC on purpose: a handler that published flags would
					// copy 0x89 over 0x4567.
					vu.macFlag = 0x89;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vabs(XYZW, Vf{0}, Vf{1}); }));
					SetVector(vu.VF[2], 0, 0, 0, ONE);
					EXPECT_TRUE(SameVector(vu.VF[0], vu.VF[2]));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vabs(XYW, Vf{3}, Vf{1}); }));
					// z stays 0 although the source holds -1.0 there, because dest is XYW.
					SetVector(vu.VF[2], 0x7fc00000, POS_DENORMAL, 0, POS_INF);
					EXPECT_TRUE(SameVector(vu.VF[3], vu.VF[2])) << ShowVector(vu.VF[3]);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x123u);
					EXPECT_EQ(vu.VI[VI_MAC].UL, 0x4567u);
					EXPECT_EQ(vu.macFlag, 0x89u);
				}},
		};
		RunCases(rig, cases);
	}

	TEST_F(VuMacro, ConversionCompareOuterProductClipDividerAndLowerEdgeCases)
	{
		const std::vector<MacroCase> cases = {
			{"VMAX and VMINI: fd = 0 nothing; -1 against -2; +0 against -0; fd = ft broadcast",
				[](VURegisters& vu) {
					// The lanes order by bit pattern, not by IEEE comparison. Two negatives
					// compare in reverse, +0 ranks above -0, and the NaN pattern 0x7fc00000 counts
					// as larger than 0x7f7fffff instead of being unordered.
					SetVector(vu.VF[1], 0xbf800000, 0x00000000, 0x7fc00000, 0x3f800000);
					SetVector(vu.VF[2], 0xc0000000, 0x80000000, 0x7f7fffff, 0x3f800000);
					vu.VI[VI_STATUS].UL = 0x5;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmax(XYZW, Vf{0}, Vf{1}, Vf{2}); }));
					SetVector(vu.VF[5], 0, 0, 0, ONE);
					EXPECT_TRUE(SameVector(vu.VF[0], vu.VF[5]));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmax(XYZW, Vf{3}, Vf{1}, Vf{2}); }));
					SetVector(vu.VF[5], 0xbf800000, 0x00000000, 0x7fc00000, 0x3f800000);
					EXPECT_TRUE(SameVector(vu.VF[3], vu.VF[5])) << ShowVector(vu.VF[3]);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmini(XYZW, Vf{3}, Vf{1}, Vf{2}); }));
					SetVector(vu.VF[5], 0xc0000000, 0x80000000, 0x7f7fffff, 0x3f800000);
					EXPECT_TRUE(SameVector(vu.VF[3], vu.VF[5])) << ShowVector(vu.VF[3]);
					// VF4 is (3, 1, 5, 2) and serves as source, broadcast and destination at once.
					// Comparing each lane with x = 3 gives (3, 3, 5, 3).
					SetVector(vu.VF[4], 0x40400000, 0x3f800000, 0x40a00000, 0x40000000);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmaxx(XYZW, Vf{4}, Vf{4}, Vf{4}); }));
					SetVector(vu.VF[5], 0x40400000, 0x40400000, 0x40a00000, 0x40400000);
					EXPECT_TRUE(SameVector(vu.VF[4], vu.VF[5])) << ShowVector(vu.VF[4]);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x5u);
				}},
			{"VFTOI and VITOF",
				[](VURegisters& vu) {
					// 1.5 and -1.5 truncate toward zero to 1 and -1. 2^31 does not fit and
					// saturates to 0x7fffffff, while -2^31 is exactly 0x80000000.
					SetVector(vu.VF[1], 0x3fc00000, 0xbfc00000, 0x4f000000, 0xcf000000);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vftoi0(XYZW, Vf{2}, Vf{1}); }));
					SetVector(vu.VF[5], 1, 0xffffffff, 0x7fffffff, 0x80000000);
					EXPECT_TRUE(SameVector(vu.VF[2], vu.VF[5])) << ShowVector(vu.VF[2]);
					// A positive NaN converts to the largest integer. 1.0 with four fraction bits
					// is 16, and 65536 with fifteen is 2^31, which saturates again.
					SetVector(vu.VF[1], POS_QNAN, 0x3f800000, 0x47800000, 0);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vftoi0(X, Vf{2}, Vf{1}); }));
					EXPECT_EQ(vu.VF[2].UL[0], 0x7fffffffu);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vftoi4(Y, Vf{2}, Vf{1}); }));
					EXPECT_EQ(vu.VF[2].UL[1], 16u);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vftoi15(Z, Vf{2}, Vf{1}); }));
					EXPECT_EQ(vu.VF[2].UL[2], 0x7fffffffu);
					// Each lane holds 1 in the format it is converted from, 16 = 2^4, 0x8000 =
					// 2^15 and 0x1000 = 2^12, except z, which is the integer -1.
					SetVector(vu.VF[3], 16, 0x8000, 0xffffffff, 0x1000);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vitof4(X, Vf{4}, Vf{3}); }));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vitof15(Y, Vf{4}, Vf{3}); }));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vitof0(Z, Vf{4}, Vf{3}); }));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vitof12(W, Vf{4}, Vf{3}); }));
					EXPECT_EQ(vu.VF[4].F[0], 1.0f);
					EXPECT_EQ(vu.VF[4].F[1], 1.0f);
					EXPECT_EQ(vu.VF[4].F[2], -1.0f);
					EXPECT_EQ(vu.VF[4].F[3], 1.0f);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vitof0(XYZW, Vf{0}, Vf{3}); }));
					SetVector(vu.VF[5], 0, 0, 0, ONE);
					EXPECT_TRUE(SameVector(vu.VF[0], vu.VF[5]));
				}},
			{"VCLIP: w = 0 flags 1.0 and -1.0 but not a denormal; the judgements shift and the fifth drops the first",
				[](VURegisters& vu) {
					// x = 1 lies above +w and sets bit 0; y = -1 lies below -w and sets bit 3,
					// together 0x9. The denormal in z counts as zero and sets nothing.
					SetVector(vu.VF[1], 0x3f800000, 0xbf800000, POS_DENORMAL, 0);
					const std::uint32_t clip = MipsWord([](MipsAssembler& a) { a.vclipw(Vf{1}, Vf{2}); });
					RunCop2(clip);
					EXPECT_EQ(vu.clipFlag, 0x9u);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 0x9u);
					SetVector(vu.VF[1], 0, 0, 0, 0);
					// Each VCLIP shifts the history by six bits, so three empty judgements move
					// 0x9 up by 18. The next one pushes it past the 24 bits that are kept.
					for (int i = 0; i < 3; i++)
						RunCop2(clip);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 0x9u << 18);
					RunCop2(clip);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 0u);
					EXPECT_EQ(vu.clipFlag, 0u);
				}},
			{"VOPMULA leaves ACC.w and MAC's w bits; VOPMSUB with fd = 0 writes nothing but publishes its flags",
				[](VURegisters& vu) {
					// With fs = (1, 2, 3) and ft = (5, 6, -7) the products are y * z = -14, z * x
					// = 15 and x * y = 6. Only x is negative, which sets MAC bit 7.
					SetVector(vu.VF[1], 0x3f800000, 0x40000000, 0x40400000, 0x40800000);
					SetVector(vu.VF[2], 0x40a00000, 0x40c00000, 0xc0e00000, 0x41000000);
					SetVector(vu.ACC, 9, 9, 9, 0x12345678);
					// 0x1111 is w's bit in each of the four MAC groups. These must survive, since
					// the outer product does not touch w.
					vu.macFlag = 0x1111;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vopmula(Vf{1}, Vf{2}); }));
					EXPECT_EQ(vu.ACC.F[0], -14.0f);
					EXPECT_EQ(vu.ACC.F[1], 15.0f);
					EXPECT_EQ(vu.ACC.F[2], 6.0f);
					EXPECT_EQ(vu.ACC.UL[3], 0x12345678u);
					EXPECT_EQ(vu.VI[VI_MAC].UL, 0x1111u | (1u << 7));
					vu.VI[VI_STATUS].UL = 0;
					vu.macFlag = 0;
					// ACC is preloaded with exactly the products of the same operands (-14, 15,
					// 6), so VOPMSUB yields zero in x, y and z: MAC 0xe, and Z with its sticky
					// copy in STATUS, 0x41.
					SetVector(vu.ACC, 0xc1600000, 0x41700000, 0x40c00000, 0);
					const VuVector vf0 = vu.VF[0];
					RunCop2(MipsWord([](MipsAssembler& a) { a.vopmsub(Vf{0}, Vf{1}, Vf{2}); }));
					EXPECT_TRUE(SameVector(vu.VF[0], vf0));
					EXPECT_EQ(vu.VI[VI_MAC].UL, 0xeu);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x41u);
				}},
			{"VDIV by zero: Q at once, D and DS with IS cleared; the next division clears them",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0x3f800000, 0, 0x40800000, 0x40000000);
					// All twelve bits are set so that the division shows which ones it replaces.
					// 0x3cf is what remains once I, D and both their sticky bits are cleared;
					// unlike the arithmetic handlers, the divider resets the sticky pair too.
					vu.VI[VI_STATUS].UL = 0xfff;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vdiv(Vf{1}, Lane::x, Vf{1}, Lane::y); }));
					EXPECT_EQ(vu.VI[VI_Q].UL, 0x7f7fffffu);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x3cfu | 0x20 | 0x800);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vdiv(Vf{1}, Lane::z, Vf{1}, Lane::w); }));
					EXPECT_EQ(vu.VI[VI_Q].F, 2.0f);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x3cfu);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vrsqrt(Vf{1}, Lane::y, Vf{1}, Lane::y); }));
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x3cfu | 0x30 | 0xc00);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vsqrt(Vf{1}, Lane::z); }));
					EXPECT_EQ(vu.VI[VI_Q].F, 2.0f);
					EXPECT_EQ(vu.VI[VI_STATUS].UL, 0x3cfu);
				}},
			{"VIADD records the backup as IADD does; VLQI from 0x400 reads VU1's VF0",
				[](VURegisters& vu) {
					vu.VI[2].US[0] = 5;
					vu.VI[3].US[0] = 6;
					// The destination gets a recognisable old value, because the backup must hold
					// what VI1 contained before the write, not the sum 11.
					vu.VI[1].US[0] = 0x77;
					RunCop2(MipsWord([](MipsAssembler& a) { a.viadd(Vi{1}, Vi{2}, Vi{3}); }));
					EXPECT_EQ(vu.VI[1].US[0], 11u);
					EXPECT_EQ(vu.viBackupReg, 1u);
					EXPECT_EQ(vu.viBackupValue, 0x77u);
					EXPECT_EQ(vu.viBackupCycles, 2u);
					// VI4 counts quadwords. From 0x400 on, VU0's addresses reach VU1's registers
					// instead of VU0's data memory, and VF0 comes first. The increment afterwards
					// gives 0x401.
					vu.VI[4].US[0] = 0x400;
					SetVector(vu1Regs.VF[0], 0, 0, 0, ONE);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vlqi(XYZW, Vf{5}, Vi{4}); }));
					SetVector(vu.VF[6], 0, 0, 0, ONE);
					EXPECT_TRUE(SameVector(vu.VF[5], vu.VF[6]));
					EXPECT_EQ(vu.VI[4].US[0], 0x401u);
					// -16 is the lowest value of the 5-bit signed immediate. 5 - 16 wraps in 16
					// bits to 0xfff5.
					RunCop2(MipsWord([](MipsAssembler& a) { a.viaddi(Vi{7}, Vi{2}, -16); }));
					EXPECT_EQ(vu.VI[7].US[0], static_cast<std::uint16_t>(5 - 16));
				}},
			{"the transfer and random members run their lower bodies",
				[](VURegisters& vu) {
					SetVector(vu.VF[1], 0xa, 0xb, 0xc, 0xd);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmr32(XYZW, Vf{2}, Vf{1}); }));
					// VMR32 rotates the lanes down by one: x takes y, y takes z, z takes w and w
					// takes x.
					SetVector(vu.VF[3], 0xb, 0xc, 0xd, 0xa);
					EXPECT_TRUE(SameVector(vu.VF[2], vu.VF[3]));
					RunCop2(MipsWord([](MipsAssembler& a) { a.vmtir(Vi{5}, Vf{1}, Lane::w); }));
					EXPECT_EQ(vu.VI[5].US[0], 0xdu);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vrinit(Vf{1}, Lane::y); }));
					// VRINIT keeps the low 23 bits of the lane, here 0xb, under the exponent of
					// 1.0. VRGET then copies R to x and z, leaving y at 0.
					EXPECT_EQ(vu.VI[VI_R].UL, 0x3f80000bu);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vrget(XZ, Vf{4}); }));
					EXPECT_EQ(vu.VF[4].UL[0], 0x3f80000bu);
					EXPECT_EQ(vu.VF[4].UL[1], 0u);
					// VSQD decrements first, so the vector is stored at quadword 2 and VI6 ends as
					// 2. VILWR then reads through the same VI6, and finding 0xd in w confirms the
					// address.
					vu.VI[6].US[0] = 3;
					RunCop2(MipsWord([](MipsAssembler& a) { a.vsqd(XYZW, Vf{1}, Vi{6}); }));
					EXPECT_EQ(vu.VI[6].US[0], 2u);
					RunCop2(MipsWord([](MipsAssembler& a) { a.vilwr(W, Vi{7}, Vi{6}); }));
					EXPECT_EQ(vu.VI[7].US[0], 0xdu);
				}},
		};
		RunCases(rig, cases);
	}

	// Macro handlers round as the caller's control word says, not as VU0's: 1 x 1 + 0.75 ulp of 1.
	TEST_F(VuMacro, HandlersRunUnderTheCallersControlWord)
	{
		rig.SetControlWord(0, vucontrol::NEAREST);
		SetVector(vu0Regs.VF[1], ONE, 0, 0, 0);
		// 0x33c00000 is 1.5 x 2^-24, which is 0.75 of the step between 1 and the next float.
		// Rounding toward zero drops it and rounding to nearest goes up, so the result tells which
		// control word was in force.
		SetVector(vu0Regs.ACC, 0x33c00000, 0, 0, 0);
		{
			const ScopedHostControlWord toward_zero(vucontrol::TOWARD_ZERO);
			RunCop2(MipsWord([](MipsAssembler& a) { a.vmadda(X, Vf{1}, Vf{1}); }));
		}
		EXPECT_EQ(vu0Regs.ACC.UL[0], ONE);

		// The micro twin rounds by VU0's word.
		SetVector(vu0Regs.ACC, 0x33c00000, 0, 0, 0);
		// ACC had to be loaded again above, because the first VMADDA overwrote it with its sum.
		// Under VU0's nearest rounding the same operands give ONE + 1.
		const VuTestRig::MacroTwin twin =
			rig.RunMacroAndMicroTwin(vu0Regs, MipsWord([](MipsAssembler& a) { a.vmadda(X, Vf{1}, Vf{1}); }));
		EXPECT_EQ(twin.micro.ACC.UL[0], ONE + 1);
	}
} // namespace
