// The micro-program engines: the interpreters' names and reset, the run loop and the step with
// their end bits, delay slots, upper/lower conflicts and cycle scaling, the catch-up, the entry
// points that start and finish programs, and the host control word around each run.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"

#include "LogCapture.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <string>
#include <xmmintrin.h>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vufloat;

	std::uint16_t ViValue(int unit, unsigned reg)
	{
		return VuTestRig::Regs(unit).VI[reg].US[0];
	}

	class VuMicro : public testing::Test
	{
	protected:
		void Load(int unit, const std::function<void(VuAssembler&)>& body)
		{
			VuAssembler a;
			body(a);
			rig.Load(unit, a.Finish());
		}

		VuTestRig rig;
	};

	TEST_F(VuMicro, InterpretersNameThemselvesAndResetTheirRings)
	{
		const struct
		{
			BaseVUmicroCPU& engine;
			int unit;
			const char* short_name;
			const char* long_name;
			const char* reset_message;
		} cases[] = {
			{CpuIntVU0, 0, "intVU0", "VU0 Interpreter", "VU0 Int Reset"},
			{CpuIntVU1, 1, "intVU1", "VU1 Interpreter", "VU1 Int Reset"},
		};
		for (const auto& c : cases)
		{
			EXPECT_STREQ(c.engine.GetShortName(), c.short_name);
			EXPECT_STREQ(c.engine.GetLongName(), c.long_name);
			EXPECT_EQ(c.engine.unit, c.unit);
			EXPECT_TRUE(c.engine.isInterpreter);
			EXPECT_EQ(c.engine.QueryHook(), 0u);

			VURegisters& vu = VuTestRig::Regs(c.unit);
			vu.fmacRead = 1;
			vu.fmacWrite = 2;
			vu.fmacCount = 3;
			vu.ialuRead = 3;
			vu.ialuWrite = 2;
			vu.ialuCount = 1;
			vu.fdivPending.active = 1;
			// A verbose warning: written at the verbose level, not at the info level.
			{
				LogCapture info(LogLevel::Info);
				c.engine.Reset();
				EXPECT_FALSE(info.contains(c.reset_message));
			}
			vu.fmacCount = 3;
			{
				LogCapture verbose(LogLevel::Verbose);
				c.engine.Reset();
				EXPECT_TRUE(verbose.contains(c.reset_message)) << verbose.text();
			}
			EXPECT_EQ(vu.fmacRead | vu.fmacWrite | vu.fmacCount | vu.ialuRead | vu.ialuWrite | vu.ialuCount, 0);
			// Only the rings: the pending long operation stays.
			EXPECT_EQ(vu.fdivPending.active, 1u);

			c.engine.SetStartPC(0x128);
			EXPECT_EQ(vu.startPc, 0x128u);
		}
	}

	// The behaviours of the run loop and the step, each as a short program on both units.
	TEST_F(VuMicro, RunLoopAndStepEdgeCases)
	{
		struct Case
		{
			const char* name;
			// Only VU0 (the M bit, the cycle scaling).
			bool vu0_only;
			std::function<void(VuTestRig&, int unit)> run;
		};
		const Case cases[] = {
			{"0-cycle Execute runs nothing and only rewrites cyclesAhead", false,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) { a.Pair(NOP(), IADDIU(vi(1), vi(0), 1)); });
					rig.Start(unit, 0);
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.cycle = 90;
					cpuRegs.cycle = 100;
					vu.runFlags = VU_RUN_M_BIT;
					VuTestRig::Engine(unit).Execute(0);
					EXPECT_EQ(vu.cycle, 90u);
					EXPECT_EQ(vu.cyclesAhead, -9);
					EXPECT_EQ(vu.VI[VI_TPC].UL, 0u);
					EXPECT_EQ(ViValue(unit, 1), 0u);
					// VU0 clears its M-bit flag; VU1 has none.
					EXPECT_EQ(vu.runFlags, unit == 0 ? 0u : VU_RUN_M_BIT);
				}},
			{"an M bit ends the run after its pair; the next run continues", true,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP().M(), IADDIU(vi(2), vi(0), 2));
						a.Pair(NOP().E(), IADDIU(vi(3), vi(0), 3));
						a.Pair(NOP());
					});
					rig.Start(unit, 0);
					VuTestRig::Engine(unit).Execute(1000);
					VURegisters& vu = VuTestRig::Regs(unit);
					EXPECT_EQ(ViValue(unit, 2), 2u);
					EXPECT_EQ(ViValue(unit, 3), 0u);
					EXPECT_EQ(vu.VI[VI_TPC].UL, 2u);
					EXPECT_EQ(vu.cycle, 2u);
					EXPECT_TRUE(rig.IsRunning(unit));
					EXPECT_EQ(vu.runFlags & VU_RUN_M_BIT, VU_RUN_M_BIT);
					VuTestRig::Engine(unit).Execute(1000);
					EXPECT_EQ(ViValue(unit, 3), 3u);
					EXPECT_FALSE(rig.IsRunning(unit));
				}},
			{"an E bit ends the program after its delay slot", false,
				[this](VuTestRig&, int unit) {
					EEHwWrite32(unit == 0 ? VIF0_STAT : VIF1_STAT, VIF_STAT_VEW | 1);
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP().E(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP(), IADDIU(vi(2), vi(0), 2));
						a.Pair(NOP(), IADDIU(vi(3), vi(0), 3));
					});
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(ViValue(unit, 1), 1u);
					EXPECT_EQ(ViValue(unit, 2), 2u);
					EXPECT_EQ(ViValue(unit, 3), 0u);
					EXPECT_EQ(VuTestRig::Regs(unit).VI[VI_TPC].UL, 2u);
					// The VIF no longer waits for its unit.
					EXPECT_EQ(EEHwRead32(unit == 0 ? VIF0_STAT : VIF1_STAT), 1u);
				}},
			{"D and T bits without their enables run on", false,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP().D(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP().T(), IADDIU(vi(2), vi(0), 2));
						a.Pair(NOP().E(), IADDIU(vi(3), vi(0), 3));
						a.Pair(NOP());
					});
					// The other unit's enables do not count.
					vu0Regs.VI[VI_FBRST].UL = unit == 0 ? FBRST_VU1_D_ENABLE | FBRST_VU1_T_ENABLE : FBRST_VU0_D_ENABLE | FBRST_VU0_T_ENABLE;
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(ViValue(unit, 3), 3u);
					EXPECT_EQ(EEHwRead32(INTC_STAT), 0u);
					EXPECT_EQ(VpuStat(), 0u);
				}},
			{"a D bit with its enable ends the program after its pair and interrupts the EE", false,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP().D(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP(), IADDIU(vi(2), vi(0), 2));
					});
					vu0Regs.VI[VI_FBRST].UL = unit == 0 ? FBRST_VU0_D_ENABLE : FBRST_VU1_D_ENABLE;
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(ViValue(unit, 1), 1u);
					EXPECT_EQ(ViValue(unit, 2), 0u);
					EXPECT_EQ(VpuStat(), unit == 0 ? VPU_STAT_VU0_D_STOP : VPU_STAT_VU1_D_STOP);
					EXPECT_EQ(EEHwRead32(INTC_STAT), 1u << (unit == 0 ? 6 : 7));
				}},
			{"a T bit with its enable ends the program after its pair and interrupts the EE", false,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) {
						a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP().T(), IADDIU(vi(2), vi(0), 2));
						a.Pair(NOP(), IADDIU(vi(3), vi(0), 3));
					});
					vu0Regs.VI[VI_FBRST].UL = unit == 0 ? FBRST_VU0_T_ENABLE : FBRST_VU1_T_ENABLE;
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(ViValue(unit, 2), 2u);
					EXPECT_EQ(ViValue(unit, 3), 0u);
					EXPECT_EQ(VpuStat(), unit == 0 ? VPU_STAT_VU0_T_STOP : VPU_STAT_VU1_T_STOP);
					EXPECT_EQ(EEHwRead32(INTC_STAT), 1u << (unit == 0 ? 6 : 7));
				}},
			{"upper and lower writing one VF: only the upper's result remains", false,
				[this](VuTestRig&, int unit) {
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.VF[2] = {{1.0f, 2.0f, 3.0f, 4.0f}};
					vu.VF[3] = {{10.0f, 20.0f, 30.0f, 40.0f}};
					vu.VF[4] = {{-1.0f, -1.0f, -1.0f, -1.0f}};
					Load(unit, [](VuAssembler& a) {
						a.Pair(ADD(XY, vf(1), vf(2), vf(3)).E(), MOVE(XYZW, vf(1), vf(4)));
						a.Pair(NOP());
					});
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(vu.VF[1].F[0], 11.0f);
					EXPECT_EQ(vu.VF[1].F[1], 22.0f);
					// The lower did not run at all, not even on the lanes the upper left alone.
					EXPECT_EQ(vu.VF[1].UL[2], 0u);
					EXPECT_EQ(vu.VF[1].UL[3], 0u);
				}},
			{"a lower reading the upper's VF sees the old value", false,
				[this](VuTestRig&, int unit) {
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.VF[1] = {{5.0f, 6.0f, 7.0f, 8.0f}};
					vu.VF[2] = {{1.0f, 1.0f, 1.0f, 1.0f}};
					Load(unit, [](VuAssembler& a) {
						a.Pair(ADD(XYZW, vf(1), vf(1), vf(2)).E(), MOVE(XYZW, vf(5), vf(1)));
						a.Pair(NOP());
					});
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(vu.VF[5].F[0], 5.0f);
					EXPECT_EQ(vu.VF[5].F[3], 8.0f);
					EXPECT_EQ(vu.VF[1].F[0], 6.0f);
					EXPECT_EQ(vu.VF[1].F[3], 9.0f);
				}},
			{"CLIP beside a lower writing CLIP: the lower does not run", false,
				[this](VuTestRig&, int unit) {
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.VF[1] = {{5.0f, 0.0f, 0.0f, 0.0f}};
					vu.VF[2] = {{0.0f, 0.0f, 0.0f, 1.0f}};
					Load(unit, [](VuAssembler& a) {
						a.Pair(CLIP(vf(1), vf(2)).E(), FCSET(0x123456));
						a.Pair(NOP());
					});
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(vu.clipFlag, 1u);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 1u);
				}},
			{"the I bit: the upper reads I from before the pair, the lower word becomes I", false,
				[this](VuTestRig&, int unit) {
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.VI[VI_I].F = 1.0f;
					VuAssembler a;
					a.PairI(ADDi(X, vf(1), vf(0)), 5.0f);
					a.PairI(ADDi(X, vf(2), vf(0)).E(), 7.0f);
					a.Pair(NOP());
					rig.Load(unit, a.Finish());
					rig.Start(unit, 0);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(vu.VF[1].F[0], 1.0f);
					EXPECT_EQ(vu.VF[2].F[0], 5.0f);
					EXPECT_EQ(vu.VI[VI_I].F, 7.0f);
				}},
			{"a branch in a delay slot runs one pair at the first target", false,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler& a) {
						const VuLabel first = a.NewLabel();
						const VuLabel second = a.NewLabel();
						a.Pair(NOP(), B(first));
						a.Pair(NOP(), B(second));
						a.Pair(NOP(), IADDIU(vi(5), vi(0), 5));
						a.Bind(first);
						a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
						a.Pair(NOP(), IADDIU(vi(2), vi(0), 2));
						a.Bind(second);
						a.Pair(NOP().E(), IADDIU(vi(3), vi(0), 3));
						a.Pair(NOP());
					});
					rig.Start(unit, 0);
					LogCapture log(LogLevel::Verbose);
					EXPECT_TRUE(rig.RunToEnd(unit));
					EXPECT_EQ(ViValue(unit, 1), 1u);
					EXPECT_EQ(ViValue(unit, 2), 0u);
					EXPECT_EQ(ViValue(unit, 3), 3u);
					EXPECT_EQ(ViValue(unit, 5), 0u);
					// Only VU0 reports it.
					EXPECT_EQ(log.contains("VU0 - Branch/Jump in Delay Slot"), unit == 0) << log.text();
				}},
			{"EECycleRate scales VU0's cycles", true,
				[this](VuTestRig&, int unit) {
					Load(unit, [](VuAssembler&) {});
					const struct
					{
						std::int8_t rate;
						bool sync_hack;
						std::uint64_t advance;
					} rates[] = {{-3, false, 20}, {-2, false, 16}, {-1, false, 13}, {0, false, 10}, {1, false, 7},
						{2, false, 5}, {3, false, 3}, {2, true, 10}, {-3, true, 20}};
					for (const auto& r : rates)
					{
						CurrentConfig.Speedhacks.EECycleRate = r.rate;
						CurrentConfig.Gamefixes.VUSyncHack = r.sync_hack;
						rig.Start(unit, 0);
						VuTestRig::Regs(unit).cycle = 1000;
						VuTestRig::Engine(unit).Execute(10);
						EXPECT_EQ(VuTestRig::Regs(unit).cycle, 1000 + r.advance) << int(r.rate) << " " << r.sync_hack;
					}
				}},
		};

		for (const Case& c : cases)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				if (c.vu0_only && unit == 1)
					continue;
				SCOPED_TRACE(fmt::format("{} (VU{})", c.name, unit));
				rig.Reset();
				c.run(rig, unit);
				if (HasFailure())
					ADD_FAILURE() << VuTestRig::DumpState(unit);
			}
		}
	}

	// Catch-up without force runs at least 16 cycles when the unit is behind, nothing when it is
	// ahead or stopped; with force it runs 16.
	TEST_F(VuMicro, ExecuteBlockCatchesUp)
	{
		const struct
		{
			std::int64_t behind;
			bool running;
			bool force;
			std::uint64_t advance;
		} cases[] = {{5, true, false, 16}, {40, true, false, 40}, {0, true, false, 0}, {-3, true, false, 0},
			{40, false, false, 0}, {-3, true, true, 16}, {0, false, true, 0}};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const auto& c : cases)
			{
				rig.Reset();
				cpuRegs.cycle = 10000;
				rig.Start(unit, 0);
				if (!c.running)
					VpuStat() = 0;
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.cycle = static_cast<std::uint64_t>(10000 - c.behind);
				const std::uint64_t before = vu.cycle;
				VuTestRig::Engine(unit).ExecuteBlock(c.force);
				EXPECT_EQ(vu.cycle - before, c.advance)
					<< "VU" << unit << " behind " << c.behind << " running " << c.running << " force " << c.force;
			}
		}

		// The recompiler's VU0 catch-up: exactly the cycles behind when asked to.
		rig.Reset();
		cpuRegs.cycle = 500;
		rig.Start(0, 0);
		vu0Regs.cycle = 495;
		ExecuteVU0Block(CpuIntVU0, true);
		EXPECT_EQ(vu0Regs.cycle, 500u);
		vu0Regs.cycle = 495;
		ExecuteVU0Block(CpuIntVU0, false);
		EXPECT_EQ(vu0Regs.cycle, 511u);
	}

	// Each STATUS bit lands where the recompiler's own layout keeps it.
	TEST_F(VuMicro, Vu0StartHandsTheFlagsToMicroMode)
	{
		const std::uint32_t converted_bit[12] = {11, 12, 16, 17, 18, 19, 3, 4, 22, 23, 24, 25};
		for (std::uint32_t bit = 0; bit < 12; bit++)
		{
			rig.Reset();
			Load(0, [](VuAssembler& a) {
				a.Pair(NOP().E());
				a.Pair(NOP());
			});
			vu0Regs.VI[VI_STATUS].UL = 1u << bit;
			vu0Regs.VI[VI_MAC].UL = 0x1234;
			vu0Regs.VI[VI_CLIP].UL = 0xabcdef;
			vu0ExecMicro(0);
			for (int i = 0; i < 4; i++)
			{
				EXPECT_EQ(vu0Regs.microStatusCopies[i], 1u << converted_bit[bit]) << "STATUS bit " << bit;
				EXPECT_EQ(vu0Regs.microMacCopies[i], 0x1234u);
				EXPECT_EQ(vu0Regs.microClipCopies[i], 0xabcdefu);
			}
			EXPECT_EQ(vu0Regs.macFlag, 0x1234u);
			EXPECT_EQ(vu0Regs.clipFlag, 0xabcdefu);
		}
		// STATUS bits above 11 are not carried.
		rig.Reset();
		vu0Regs.VI[VI_STATUS].UL = 0xfffff000;
		vu0ExecMicro(0);
		EXPECT_EQ(vu0Regs.microStatusCopies[0], 0u);
	}

	TEST_F(VuMicro, Vu0StartSetsItsRunStateAndRuns)
	{
		Load(0, [](VuAssembler& a) {
			for (int i = 0; i < 0x40; i++)
				a.Pair(NOP());
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		cpuRegs.cycle = 1000;
		vu0Regs.cycle = 7;
		VpuStat() = VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP | VPU_STAT_VU0_D_STOP;
		// The address keeps 9 bits.
		vu0ExecMicro(0x240);
		EXPECT_EQ(VpuStat(), VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP);
		EXPECT_EQ(vu0Regs.startPc, 0x200u);
		EXPECT_EQ(ViValue(0, 1), 1u);
		// Started at the EE's cycle and run at once: three pairs to its end.
		EXPECT_EQ(vu0Regs.cycle, 1003u);
	}

	// A new VU0 start while a program without an end runs: the old one is finished first, and is
	// stopped when it does not end.
	TEST_F(VuMicro, Vu0StartStopsAProgramThatNeverEnds)
	{
		Load(0, [](VuAssembler& a) {
			const VuLabel loop = a.NewLabel();
			a.Bind(loop);
			a.Pair(NOP(), B(loop));
			a.Pair(NOP());
		});
		vu0ExecMicro(0);
		ASSERT_TRUE(rig.IsRunning(0));
		LogCapture log(LogLevel::Verbose);
		vu0ExecMicro(0);
		EXPECT_TRUE(log.contains("vu0ExecMicro > Stalling for previous microprogram to finish")) << log.text();
		EXPECT_TRUE(log.contains("Force Stopping VU0, ran for too long")) << log.text();
		// Then started afresh.
		EXPECT_TRUE(rig.IsRunning(0));
		EXPECT_EQ(vu0Regs.cycle, cpuRegs.cycle + 16);
	}

	// A program stopped from outside (the force stop) with a branch pending: the branch is
	// dropped with a log line, and the next program runs straight on instead of taking it after
	// its first pair.
	TEST_F(VuMicro, AForceStopDropsThePendingBranch)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(fmt::format("VU{}", unit));
			rig.Reset();
			// One pair, then a loop of a branch and its delay slot: the start's 16 cycles and the
			// force stop's 3,000,000 end right after a branch pair, its delay slot pending. Then a
			// program that runs to its end.
			Load(unit, [](VuAssembler& a) {
				const VuLabel loop = a.NewLabel();
				a.Pair(NOP());
				a.Bind(loop);
				a.Pair(NOP(), B(loop));
				a.Pair(NOP(), IADDIU(vi(1), vi(1), 1));
				a.Pair(NOP(), IADDIU(vi(2), vi(0), 2));
				a.Pair(NOP(), IADDIU(vi(3), vi(0), 3));
				a.Pair(NOP().E(), IADDIU(vi(4), vi(0), 4));
				a.Pair(NOP());
			});
			LogCapture log;
			if (unit == 0)
			{
				vu0ExecMicro(0);
				ASSERT_TRUE(rig.IsRunning(0));
				vu0ExecMicro(3);
			}
			else
			{
				vu1StartMicroProgram(0);
				ASSERT_TRUE(rig.IsRunning(1));
				vu1StartMicroProgram(3);
				vu1FinishMicroProgram(false);
			}
			EXPECT_TRUE(log.contains("the branch pending when the program was stopped is dropped")) << log.text();
			ASSERT_TRUE(rig.RunToEnd(unit));
			EXPECT_EQ(ViValue(unit, 3), 3u) << "the new program took the old branch";
			EXPECT_EQ(ViValue(unit, 4), 4u);
		}
	}

	TEST_F(VuMicro, Vu1StartAndFinish)
	{
		// Empty micro memory never reaches an E bit.
		cpuRegs.cycle = 5000;
		vu1StartMicroProgram(0x10);
		// Run 16 cycles at once: 16 pairs.
		EXPECT_EQ(vu1Regs.VI[VI_TPC].UL, 0x20u);
		EXPECT_EQ(vu1Regs.startPc, 0x80u);
		EXPECT_EQ(VpuStat() & VPU_STAT_VU1_BYTE, VPU_STAT_VU1_RUNNING);
		EXPECT_EQ(vu1Regs.cycle, 5016u);

		{
			LogCapture log(LogLevel::Verbose);
			VpuStat() |= VPU_STAT_VU1_D_STOP;
			vu1StartMicroProgram(-1);
			EXPECT_TRUE(log.contains("Force Stopping VU1, ran for too long")) << log.text();
			// Stopped, then started again at the stored program counter.
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_BYTE, VPU_STAT_VU1_RUNNING);
			EXPECT_EQ(vu1Regs.cycle, 5016u);
		}

		// The finish charges the EE for the cycles VU1 took when asked to.
		{
			LogCapture log(LogLevel::Verbose);
			vu1FinishMicroProgram(true);
			EXPECT_TRUE(log.contains("Force Stopping VU1, ran for too long"));
			EXPECT_EQ(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
			EXPECT_EQ(cpuRegs.cycle, 5000u + (vu1Regs.cycle - 5016u));
		}

		// A program that ends: the finish runs it to its end without a message.
		rig.Reset();
		Load(1, [](VuAssembler& a) {
			a.Pair(NOP(), IADDIU(vi(1), vi(0), 1));
			a.Pair(NOP().E(), IADDIU(vi(2), vi(0), 2));
			a.Pair(NOP());
		});
		CurrentConfig.Speedhacks.vu1Instant = true;
		vu1StartMicroProgram(0);
		EXPECT_EQ(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
		EXPECT_EQ(ViValue(1, 2), 2u);
	}

	// With the VU thread on, the start is queued: VU1 runs on the thread with the TOP, ITOP and
	// FBRST of the start, its T bit comes back as an event, and the EE charges itself the
	// estimate instead of running VU1.
	TEST_F(VuMicro, Vu1StartGoesToTheVuThreadWhenItIsOn)
	{
		CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
		CurrentConfig.Speedhacks.vuThread = true;
		vu1Thread.Open();
		CurrentConfig.Speedhacks.EECycleSkip = 1;
		EEHwWrite32(VIF1_TOP, 0x120);
		EEHwWrite32(VIF1_ITOP, 0x33);
		vu0Regs.VI[VI_FBRST].UL = FBRST_VU1_T_ENABLE;
		VuAssembler a;
		a.Pair(NOP(), XTOP(vi(1)));
		a.Pair(NOP().T(), XITOP(vi(2)));
		a.Pair(NOP());
		VuProgram program = a.Finish();
		program.start_pair = 0x77;
		rig.Load(1, program);
		VpuStat() = VPU_STAT_VU0_RUNNING | VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP;
		const std::uint64_t ee_cycle = cpuRegs.cycle;

		vu1StartMicroProgram(0x77);
		// The empty history charges 4 cycles; VU1 counts as running until event 20.
		EXPECT_EQ(cpuRegs.cycle, ee_cycle + 4);
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(ViValue(1, 1), 0x120u);
		EXPECT_EQ(ViValue(1, 2), 0x33u);

		// The T bit's interrupt, applied by the start itself when the thread was quick or now.
		vu1Thread.ApplyPendingGsEvents();
		EXPECT_EQ(VpuStat() & ~VPU_STAT_VU1_RUNNING, VPU_STAT_VU0_RUNNING | (4u << 8));
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_VU1), 0u);
		EXPECT_EQ(vu1Thread.PendingEventsForTest(), 0u);
	}

	TEST_F(VuMicro, ResetActionsClearTheUnitsState)
	{
		VpuStat() = 0xffff;
		vu0Regs.VI[VI_FBRST].UL = 0xc0c;
		EEHwWrite32(VIF0_STAT, 0xff);
		EEHwWrite32(VIF1_STAT, 0xff);
		ClearVu0RunState();
		EXPECT_EQ(VpuStat(), 0xff00u);
		EXPECT_EQ(vu0Regs.VI[VI_FBRST].UL, 0xc00u);
		EXPECT_EQ(EEHwRead32(VIF0_STAT), 0xffu & ~VIF_STAT_VEW);
		ClearVu1RunState();
		EXPECT_EQ(VpuStat(), 0u);
		EXPECT_EQ(vu0Regs.VI[VI_FBRST].UL, 0u);
		EXPECT_EQ(EEHwRead32(VIF1_STAT), 0xffu & ~VIF_STAT_VEW);

		VpuStat() = 0x0501;
		ClearVu1RunningByte();
		EXPECT_EQ(VpuStat(), 0x0001u);
	}

	// Inside a run the host control word is the unit's; after it, also after an M-bit return,
	// the caller's again, with no exception flag of the run left behind.
	TEST_F(VuMicro, RunsUseTheUnitsControlWordAndRestoreTheCallers)
	{
		// 1 + 1.5 * 2^-24 is 1 + 2^-23 to nearest and 1 toward zero.
		const float one = 1.0f;
		const float small = 1.5f * 5.9604645e-08f;
		const struct
		{
			std::uint32_t unit_word;
			std::uint32_t caller_word;
			float expected;
		} cases[] = {
			{vucontrol::NEAREST, vucontrol::TOWARD_ZERO, 1.00000012f},
			{vucontrol::TOWARD_ZERO, vucontrol::NEAREST, 1.0f},
			{vucontrol::DEFAULT, vucontrol::NEAREST, 1.0f},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const auto& c : cases)
			{
				rig.Reset();
				rig.SetControlWord(unit, c.unit_word);
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VF[1].F[0] = one;
				vu.VF[2].F[0] = small;
				Load(unit, [](VuAssembler& a) {
					a.Pair(ADD(X, vf(3), vf(1), vf(2)).M());
					a.Pair(ADD(X, vf(4), vf(1), vf(2)).E());
					a.Pair(NOP());
				});
				rig.Start(unit, 0);
				const ScopedHostControlWord caller(c.caller_word);
				const std::string what = fmt::format("VU{} unit {:#x} caller {:#x}", unit, c.unit_word, c.caller_word);
				VuTestRig::Engine(unit).Execute(1000);
				EXPECT_EQ(_mm_getcsr(), c.caller_word) << what;
				EXPECT_EQ(vu.VF[3].F[0], c.expected) << what;
				// VU0 returned at the M bit; VU1 has none and ran to the end.
				EXPECT_EQ(rig.IsRunning(unit), unit == 0) << what;
				VuTestRig::Engine(unit).Execute(1000);
				EXPECT_EQ(_mm_getcsr(), c.caller_word) << what;
				EXPECT_EQ(vu.VF[4].F[0], c.expected) << what;
				VuTestRig::Engine(unit).Step();
				EXPECT_EQ(_mm_getcsr(), c.caller_word) << what;
			}
		}
	}
} // namespace
