// The pipeline and stall model, as programs read back pair by pair: FMAC results and flags after
// 4 cycles, Q and P after their latency, integer loads timing branches, the integer backup, the
// flush at the end; and the two analysis bits the model does not read.

#include "core/VU/VUanalysis.h"
#include "core/VU/VUpipeline.h"

#include "VuTestRig.h"

#include <gtest/gtest.h>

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

	// What the registers held after each pair.
	struct Trace
	{
		// Element i of each vector is the state after step i + 1, so cycles {1, 5, 6} mean the
		// second pair took four cycles instead of one, three of them stall.
		std::vector<std::uint64_t> cycle;
		std::vector<std::uint32_t> q, p, mac, status, clip;
		std::vector<std::uint16_t> vi1;
		std::vector<std::int32_t> fmacCount;
	};

	// The element type picks the overload: 64-bit cycle counts print in decimal here, 32-bit
	// register words in hex below, where a STATUS of 0x41 shows as 41.
	std::string Show(const std::vector<std::uint64_t>& v)
	{
		return fmt::format("{}", fmt::join(v, " "));
	}

	std::string Show(const std::vector<std::uint32_t>& v)
	{
		return fmt::format("{:x}", fmt::join(v, " "));
	}

	struct Case
	{
		const char* name;
		// May be null. When set, it runs after the default VF1 and VF2 are written and before the
		// program is loaded, so it can override them.
		std::function<void(VURegisters&)> setup;
		std::function<void(VuAssembler&)> program;
		// Pairs to run one by one.
		std::uint32_t pairs;
		// Gets the trace and the live registers of the unit, so it has to run before the next
		// RunPairs resets the rig.
		std::function<void(const Trace&, const VURegisters&)> check;
	};

	class VuPipeline : public testing::Test
	{
	protected:
		// Runs one case from a fresh rig: registers first, then the program, then a start at pair
		// 0 and c.pairs single steps, with a sample after each. Stepping instead of running to the
		// end is what makes the cycle of every stall and retirement visible.
		Trace RunPairs(int unit, const Case& c)
		{
			rig.Reset();
			VURegisters& vu = VuTestRig::Regs(unit);
			// The checks' expected numbers rest on these inputs: 8 / 2 = 4 and 1 / 4 = 0.25 for
			// DIV, 4 + 16 + 0.25 = 20.25 for ESADD of VF2.
			vu.VF[1] = {{8.0f, 1.0f, 2.0f, 3.0f}};
			vu.VF[2] = {{2.0f, 4.0f, 0.5f, 5.0f}};
			if (c.setup)
				c.setup(vu);
			VuAssembler a;
			c.program(a);
			rig.Load(unit, a.Finish());
			rig.Start(unit, 0);
			Trace t;
			for (std::uint32_t i = 0; i < c.pairs; i++)
			{
				rig.StepPair(unit);
				t.cycle.push_back(vu.cycle);
				t.q.push_back(vu.VI[VI_Q].UL);
				t.p.push_back(vu.VI[VI_P].UL);
				t.mac.push_back(vu.VI[VI_MAC].UL);
				t.status.push_back(vu.VI[VI_STATUS].UL);
				t.clip.push_back(vu.VI[VI_CLIP].UL);
				t.vi1.push_back(vu.VI[1].US[0]);
				t.fmacCount.push_back(vu.fmacCount);
			}
			return t;
		}

		VuTestRig rig;
	};

	TEST_F(VuPipeline, ProgramsReadBackPairByPair)
	{
		// Compared as bit patterns because the trace stores Q as a raw word; 4.0 is the quotient
		// of VF1.x and VF2.x.
		const std::uint32_t four = Bits(4.0f);
		const std::uint32_t three = Bits(3.0f);
		const Case cases[] = {
			{"an FMAC source written by the previous pair stalls until 4 cycles after issue", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(XYZW, vf(3), vf(1), vf(2)));
					a.Pair(ADD(X, vf(4), vf(3), vf(0)));
					a.Pair(NOP());
				},
				3,
				[](const Trace& t, const VURegisters& vu) {
					// The first ADD issues at cycle 1 and its result is due at 1 + 4 = 5. The
					// second would run at cycle 2 and is held until 5; it then reads VF3.x = 8 + 2
					// and adds VF0.x, which is 0.
					EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 5, 6})) << Show(t.cycle);
					EXPECT_EQ(vu.VF[4].F[0], 10.0f);
				}},
			{"a broadcast lane that overlaps the pending write stalls", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(X, vf(3), vf(1), vf(2)));
					// Writes Y but reads lane x of VF3, so the stall must follow the lane that is
					// read, not the destination lane.
					a.Pair(ADDbc(Y, vf(4), vf(1), vf(3), Lane::x));
				},
				2, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 5})) << Show(t.cycle); }},
			{"lanes the pending write leaves alone do not stall", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(X, vf(3), vf(1), vf(2)));
					// Only x of VF3 is pending until cycle 5. This pair reads its y, z and w, the
					// next one broadcasts its y, so both issue without a wait.
					a.Pair(ADD(YZW, vf(4), vf(3), vf(3)));
					a.Pair(ADDbc(X, vf(4), vf(1), vf(3), Lane::y));
				},
				3, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2, 3})) << Show(t.cycle); }},
			{"VF0 never stalls", nullptr,
				[](VuAssembler& a) {
					// VF0 is constant, so a write to it must not leave a pending result that holds
					// up the reader in the next pair.
					a.Pair(ADD(XYZW, vf(0), vf(1), vf(2)));
					a.Pair(ADD(XYZW, vf(4), vf(0), vf(0)));
				},
				2, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2})) << Show(t.cycle); }},
			{"MAC and STATUS show a result 4 cycles after it was issued", nullptr,
				[](VuAssembler& a) {
					a.Pair(SUB(X, vf(3), vf(1), vf(1)));
					for (int i = 0; i < 5; i++)
						a.Pair(NOP());
				},
				6,
				[](const Trace& t, const VURegisters&) {
					// 8 - 8 gives zero in lane x, which is bit 3 of MAC, hence 8. Issued at cycle
					// 1, it shows at cycle 5, the fifth sample.
					EXPECT_EQ(t.mac, (std::vector<std::uint32_t>{0, 0, 0, 0, 8, 8})) << Show(t.mac);
					// Z, and its sticky copy.
					EXPECT_EQ(t.status, (std::vector<std::uint32_t>{0, 0, 0, 0, 0x41, 0x41})) << Show(t.status);
				}},
			{"a stall moves the flags of the stalled pair's predecessors into view at once", nullptr,
				[](VuAssembler& a) {
					a.Pair(SUB(X, vf(3), vf(1), vf(1)));
					a.Pair(ADD(X, vf(4), vf(3), vf(2)));
					a.Pair(NOP());
				},
				3,
				[](const Trace& t, const VURegisters&) {
					EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 5, 6})) << Show(t.cycle);
					// The stall jumps from cycle 2 to 5, where the SUB's flags are due, so the
					// second sample already holds them. The ADD's own flags are due at cycle 9,
					// after the last step.
					EXPECT_EQ(t.mac, (std::vector<std::uint32_t>{0, 8, 8})) << Show(t.mac);
				}},
			{"CLIP's result reaches CLIP 4 cycles after issue", nullptr,
				[](VuAssembler& a) {
					// VF2.w = 5 is the limit. Of VF1's x, y, z = 8, 1, 2 only x exceeds it, on the
					// positive side, which sets bit 0 alone.
					a.Pair(CLIP(vf(1), vf(2)));
					for (int i = 0; i < 4; i++)
						a.Pair(NOP());
				},
				5, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.clip, (std::vector<std::uint32_t>{0, 0, 0, 0, 1})) << Show(t.clip); }},
			{"Q keeps its old value until DIV's latency has passed", [](VURegisters& vu) { vu.VI[VI_Q].F = 3.0f; },
				[](VuAssembler& a) {
					a.Pair(NOP(), DIV(vf(1), Lane::x, vf(2), Lane::x));
					for (int i = 0; i < 8; i++)
						a.Pair(ADDq(X, vf(5), vf(0)));
				},
				9,
				[three, four](const Trace& t, const VURegisters& vu) {
					// DIV issues at cycle 1 with a latency of 7, so seven samples keep the 3.0
					// from the setup and the one at cycle 8 is the first with the quotient.
					EXPECT_EQ(t.q, (std::vector<std::uint32_t>{three, three, three, three, three, three, three, four, four})) << Show(t.q);
					EXPECT_EQ(t.cycle.back(), 9u);
					// The last ADDq ran after the result retired.
					EXPECT_EQ(vu.VF[5].F[0], 4.0f);
				}},
			{"a second FDIV waits for the first", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), DIV(vf(1), Lane::x, vf(2), Lane::x));
					a.Pair(NOP(), DIV(vf(1), Lane::y, vf(2), Lane::y));
					a.Pair(NOP(), WAITQ());
				},
				3,
				[four](const Trace& t, const VURegisters&) {
					// The first DIV is done at 1 + 7 = 8, when the second may issue; WAITQ then
					// holds until 8 + 7 = 15. Q steps from 0 to 4 to 0.25 along the way.
					EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 8, 15})) << Show(t.cycle);
					EXPECT_EQ(t.q, (std::vector<std::uint32_t>{0, four, Bits(0.25f)})) << Show(t.q);
				}},
			{"DIV reads single lanes: a pending write to another lane does not stall it", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(X, vf(1), vf(1), vf(2)));
					// Only VF1.x is pending. This DIV takes y of VF1 and w of VF2 and goes at
					// cycle 2, while the next case reads x and waits until 5.
					a.Pair(NOP(), DIV(vf(1), Lane::y, vf(2), Lane::w));
				},
				2, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2})) << Show(t.cycle); }},
			{"DIV reading the pending lane stalls", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(X, vf(1), vf(1), vf(2)));
					a.Pair(NOP(), DIV(vf(1), Lane::x, vf(2), Lane::w));
				},
				2, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 5})) << Show(t.cycle); }},
			{"WAITP waits for the EFU result one cycle short of its latency", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), ESADD(vf(2)));
					a.Pair(NOP(), WAITP());
				},
				2,
				[](const Trace& t, const VURegisters&) {
					// ESADD issues at cycle 1 and takes 11 cycles, so P would normally change at
					// cycle 12. WAITP ends at 11 and P is already readable after it, which the
					// next case contrasts with plain NOPs.
					EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 11})) << Show(t.cycle);
					EXPECT_EQ(t.p, (std::vector<std::uint32_t>{0, Bits(20.25f)})) << Show(t.p);
				}},
			{"P appears after ESADD's 11 cycles", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), ESADD(vf(2)));
					for (int i = 0; i < 11; i++)
						a.Pair(NOP());
				},
				12,
				[](const Trace& t, const VURegisters&) {
					for (std::size_t i = 0; i < t.p.size(); i++)
						EXPECT_EQ(t.p[i], t.cycle[i] >= 12 ? Bits(20.25f) : 0u) << "pair " << i;
				}},
			{"a branch on an integer load stalls until the load completes", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), ILW(X, vi(1), vi(0), 0));
					// The target is the pair right after the delay slot, so the same pairs run
					// whether or not the branch is taken and only the load's 4 cycles can change
					// the timing.
					a.Pair(NOP(), IBEQ(vi(1), vi(0), VuTarget::Pair(3)));
					a.Pair(NOP());
				},
				3, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 5, 6})) << Show(t.cycle); }},
			{"a branch on another register does not stall", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), ILW(X, vi(1), vi(0), 0));
					a.Pair(NOP(), IBEQ(vi(2), vi(0), VuTarget::Pair(3)));
					a.Pair(NOP());
				},
				3, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2, 3})) << Show(t.cycle); }},
			{"IADD has no latency: a branch on its result does not stall", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), IADD(vi(3), vi(1), vi(2)));
					a.Pair(NOP(), IBEQ(vi(3), vi(0), VuTarget::Pair(3)));
					a.Pair(NOP());
				},
				3, [](const Trace& t, const VURegisters&) { EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2, 3})) << Show(t.cycle); }},
			{"a branch right after an integer write compares the old value", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), IADDIU(vi(1), vi(0), 5));
					// Compares VI1 as it was before the previous pair, 0, with VI0 and is
					// therefore taken. Had it seen the 5, it would fall through and the pair that
					// writes 7 would run.
					a.Pair(NOP(), IBEQ(vi(1), vi(0), VuTarget::Pair(4)));
					a.Pair(NOP(), IADDIU(vi(2), vi(0), 1));
					a.Pair(NOP(), IADDIU(vi(1), vi(0), 7));
					a.Pair(NOP());
				},
				4,
				[](const Trace& t, const VURegisters& vu) {
					// Taken: the pair after the delay slot is skipped.
					EXPECT_EQ(vu.VI[1].US[0], 5u);
					EXPECT_EQ(vu.VI[2].US[0], 1u);
					EXPECT_EQ(t.cycle.back(), 4u);
				}},
			{"a stall in the branch's pair uses up the backup: the new value is compared", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), ILW(X, vi(4), vi(0), 0));
					a.Pair(NOP(), IADDIU(vi(1), vi(0), 5));
					// The load of VI4 is due at cycle 5, so this pair waits from 3 to 5. The old
					// VI1, 0, would equal the loaded 0 and take the branch; the 7 in VI1 proves
					// that the new value, 5, was compared.
					a.Pair(NOP(), IBEQ(vi(1), vi(4), VuTarget::Pair(5)));
					a.Pair(NOP(), IADDIU(vi(2), vi(0), 1));
					a.Pair(NOP(), IADDIU(vi(1), vi(0), 7));
					a.Pair(NOP());
				},
				5,
				[](const Trace& t, const VURegisters& vu) {
					// Not taken: VI1 (5) differs from the loaded 0; the pair after the delay slot runs.
					EXPECT_EQ(t.cycle[2], 5u);
					EXPECT_EQ(vu.VI[1].US[0], 7u);
				}},
			{"MOVE to VF0 opens no FMAC entry; MOVE to VF5 opens one for VF5's lanes", nullptr,
				[](VuAssembler& a) {
					a.Pair(NOP(), MOVE(XYZW, vf(0), vf(1)));
					a.Pair(NOP(), MOVE(XZ, vf(5), vf(1)));
					a.Pair(ADD(Y, vf(6), vf(5), vf(5)));
					a.Pair(ADD(Z, vf(6), vf(5), vf(5)));
				},
				4,
				[](const Trace& t, const VURegisters&) {
					EXPECT_EQ(t.fmacCount[0], 0);
					EXPECT_EQ(t.fmacCount[1], 1);
					// The MOVE issues at cycle 2 with x and z of VF5 pending until 6. Reading y
					// goes ahead at cycle 3, reading z waits until 6.
					EXPECT_EQ(t.cycle, (std::vector<std::uint64_t>{1, 2, 3, 6})) << Show(t.cycle);
				}},
			{"the end of a program retires everything and waits for the last result", nullptr,
				[](VuAssembler& a) {
					a.Pair(ADD(X, vf(3), vf(1), vf(1)).E(), DIV(vf(1), Lane::x, vf(2), Lane::x));
					a.Pair(NOP(), ILW(X, vi(1), vi(0), 0));
				},
				2,
				[four](const Trace& t, const VURegisters& vu) {
					// The ADD is due at cycle 5, the load at 6 and the DIV at 8. The step of the
					// delay slot carries the flush, so its sample already shows the latest of the
					// three.
					EXPECT_EQ(t.cycle.back(), 8u);
					EXPECT_EQ(t.q.back(), four);
					EXPECT_EQ(vu.fmacCount, 0);
					EXPECT_EQ(vu.ialuCount, 0);
					EXPECT_EQ(vu.fdivPending.active, 0u);
					EXPECT_EQ(vu.efuPending.active, 0u);
					// 8 + 8 = 16 is neither zero nor negative, so the retired ADD leaves MAC
					// clear.
					EXPECT_EQ(vu.VI[VI_MAC].UL, 0u);
					EXPECT_EQ(vu.viBackupCycles, 0u);
				}},
		};

		for (const Case& c : cases)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				SCOPED_TRACE(fmt::format("{} (VU{})", c.name, unit));
				const Trace t = RunPairs(unit, c);
				c.check(t, VuTestRig::Regs(unit));
				if (HasFailure())
					ADD_FAILURE() << VuTestRig::DumpState(unit);
			}
		}
	}

	// The analysis carries two bits the interpreters' model does not read: ACC and the VF0 mark.
	// Random pairs over a random pipeline give the same stalls and the same retired registers
	// with and without them.
	TEST_F(VuPipeline, AccumulatorAndVf0BitsChangeNoStall)
	{
		// The bits under test, as one mask: it strips them from the second run and counts the
		// trials in which they occur at all.
		constexpr std::uint32_t EXTRA = VuRegMask(VU_REG_ACC) | VuRegMask(VU_REG_VF0);
		// A fixed seed, so a failing trial number comes up again when the same build is rerun.
		std::mt19937 random(1983);
		const auto fields = [&] { return static_cast<std::uint32_t>(random()) & 0x01ffffff; };
		const VuUpper uppers[] = {ADDA(XYZW, vf(0), vf(3)), MADDAbc(X, vf(1), vf(0), Lane::w), OPMULA(vf(0), vf(2)),
			ITOF4(XY, vf(3), vf(0)), CLIP(vf(0), vf(1)), MULAq(XZ, vf(0)), ADD(XYZW, vf(1), vf(2), vf(3))};
		const VuLower lowers[] = {DIV(vf(0), Lane::x, vf(1), Lane::y), ESADD(vf(0)), MOVE(XYZW, vf(2), vf(0)),
			MTIR(vi(1), vf(0), Lane::z), RINIT(vf(0), Lane::x), ILW(X, vi(1), vi(2), 0), IBEQ(vi(1), vi(2), VuTarget::Pair(0))};
		std::uint32_t with_extra_bits = 0;

		for (int trial = 0; trial < 2000; trial++)
		{
			// A pipeline with entries of every kind in flight.
			VURegisters base = {};
			base.cycle = 100;
			base.fmacCount = static_cast<std::int32_t>(random() % 4);
			base.fmacRead = static_cast<std::int32_t>(random() % 4);
			// Keeps the ring consistent: the write slot lies count entries past the read slot,
			// modulo 4. Read 3 with count 2 gives write 1. A count of at most 3 leaves a slot for
			// the entry this trial opens.
			base.fmacWrite = (base.fmacRead + base.fmacCount) & 3;
			for (VuFmacEntry& e : base.fmacRing)
			{
				e = {};
				e.upperReg = random() % 4;
				e.lowerReg = random() % 4;
				e.upperXyzw = random() % 16;
				e.lowerXyzw = random() % 16;
				e.flagMask = random() & ((1u << 16) | (1u << 18));
				// Starts of 96 to 100 with latency 4 fall due at 100 to 104. The trial steps to
				// cycle 101, so some entries retire at once and others can still cause a stall.
				e.start = 96 + random() % 5;
				e.latency = 4;
				e.mac = random() & 0xffff;
				e.status = random() & 0xfff;
				e.clip = random() & 0xffffff;
			}
			base.fdivPending = {1, static_cast<std::uint32_t>(random()), {}, 90 + random() % 10, 7, static_cast<std::uint32_t>(random() & 0xfff)};
			base.efuPending = {1, static_cast<std::uint32_t>(random()), {}, 90 + random() % 10, 12, 0};
			base.ialuCount = static_cast<std::int32_t>(random() % 4);
			// The read index stays 0 from the zeroed base, so the write index equals the count.
			base.ialuWrite = base.ialuCount;
			for (VuIaluEntry& e : base.ialuRing)
				e = {1u << (random() % 4), 0, 97 + random() % 3, 4, 0};

			// Random bits replace only bits 11 to 24 here, and 11 to 20 in the lower word; the
			// rest comes from the table, so each word keeps its listed operation while its
			// registers vary.
			const std::uint32_t upper = (uppers[random() % std::size(uppers)].word & ~0x01fff800u) | (fields() & 0x01fff800u);
			const std::uint32_t lower = (lowers[random() % std::size(lowers)].word & ~0x001ff800u) | (fields() & 0x001ff800u);
			VuOpAnalysis u, l;
			VuAnalyseUpper(upper, u);
			VuAnalyseLower(lower, l);
			if ((u.viRead | u.viWrite | l.viRead | l.viWrite) & EXTRA)
				with_extra_bits++;

			// Both runs start from the same state; run 0 keeps the analysis as it is, run 1 has
			// the two bits removed.
			VURegisters runs[2] = {base, base};
			for (int stripped = 0; stripped < 2; stripped++)
			{
				VuOpAnalysis uu = u, ll = l;
				if (stripped)
				{
					uu.viRead &= ~EXTRA;
					uu.viWrite &= ~EXTRA;
					ll.viRead &= ~EXTRA;
					ll.viWrite &= ~EXTRA;
				}
				VURegisters& vu = runs[stripped];
				// One pair's trip through the pipeline: advance, wait for the sources of both
				// halves, retire what is due, then record the new work. The stalls come before the
				// retirement so that results reached by waiting retire in the same pair.
				vu.cycle++;
				VuPipeline_TestFmacStall(vu, uu);
				VuPipeline_TestStallByType(vu, ll);
				VuPipeline_RetireDue(vu);
				// One ring entry serves the whole pair, so it is opened once even when both halves
				// are FMAC operations, before either half is added.
				if (uu.pipe == VuPipe::Fmac || ll.pipe == VuPipe::Fmac)
					VuPipeline_OpenFmacEntry(vu);
				VuPipeline_AddFmac(vu, uu);
				VuPipeline_AddByType(vu, ll);
			}
			const std::string what = fmt::format("trial {} upper {:08x} lower {:08x}", trial, upper, lower);
			// Compared before the flush, because the flush waits for the last result and could
			// hide a difference in the stall itself.
			ASSERT_EQ(runs[0].cycle, runs[1].cycle) << what;
			// Brings the remaining results into the registers, so those still in flight after the
			// pair are compared too.
			for (VURegisters& vu : runs)
				VuPipeline_FlushAll(vu);
			EXPECT_EQ(runs[0].cycle, runs[1].cycle) << what;
			for (const std::uint32_t reg : {VI_STATUS, VI_MAC, VI_CLIP, VI_Q, VI_P})
				EXPECT_EQ(runs[0].VI[reg].UL, runs[1].VI[reg].UL) << what << " VI" << reg;
		}
		// The property was put to the test.
		EXPECT_GT(with_extra_bits, 800u);
	}
} // namespace
