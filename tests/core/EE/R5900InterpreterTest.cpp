// EE programs under the interpreter: branches and their delay slots, links, the unaligned loads
// and stores, multiply and divide, address errors, the timer-load sync, the cycle accounting and
// the wait-loop skip.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include "EeTestRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t DATA = 0x80100000;

	class R5900Interpreter : public testing::Test
	{
	protected:
		// Runs the code that `body` emits at CODE_ADDRESS, then the exit; the run must end there.
		EeRunResult RunProgram(const std::function<void(MipsAssembler&)>& body)
		{
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			body(a);
			EeTestRig::EmitExit(a, zero);
			const EeRunResult result = rig.Run(a.Finish());
			EXPECT_TRUE(result.exited && !result.by_exception && !result.timed_out)
				<< "vector 0x" << std::hex << result.vector << "\n"
				<< EeTestRig::DumpState();
			return result;
		}

		static std::uint64_t& R(Gpr g) { return cpuRegs.GPR.r[g.n].UD[0]; }

		static std::uint64_t Sext(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

		EeTestRig rig;
	};

	TEST_F(R5900Interpreter, LikelyBranchesRunTheirDelaySlotOnlyWhenTaken)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&, Label)> branch;
			bool taken;
		};
		const Case cases[] = {
			{"beql equal", [](MipsAssembler& a, Label l) { a.beql(s0, s0, l); }, true},
			{"beql unequal", [](MipsAssembler& a, Label l) { a.beql(s0, s1, l); }, false},
			{"bnel unequal", [](MipsAssembler& a, Label l) { a.bnel(s0, s1, l); }, true},
			{"bnel equal", [](MipsAssembler& a, Label l) { a.bnel(s0, s0, l); }, false},
			{"blezl negative", [](MipsAssembler& a, Label l) { a.blezl(s2, l); }, true},
			{"blezl positive", [](MipsAssembler& a, Label l) { a.blezl(s1, l); }, false},
			{"bgtzl positive", [](MipsAssembler& a, Label l) { a.bgtzl(s1, l); }, true},
			{"bgtzl zero", [](MipsAssembler& a, Label l) { a.bgtzl(zero, l); }, false},
			{"bltzl negative", [](MipsAssembler& a, Label l) { a.bltzl(s2, l); }, true},
			{"bltzl zero", [](MipsAssembler& a, Label l) { a.bltzl(zero, l); }, false},
			{"bgezl zero", [](MipsAssembler& a, Label l) { a.bgezl(zero, l); }, true},
			{"bgezl negative", [](MipsAssembler& a, Label l) { a.bgezl(s2, l); }, false},
			// The plain forms run the delay slot either way.
			{"beq unequal", [](MipsAssembler& a, Label l) { a.beq(s0, s1, l); }, false},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			R(s0) = 5;
			R(s1) = 0x100000000ULL; // differs from s0 only above bit 31
			R(s2) = ~0ULL;
			RunProgram([&](MipsAssembler& a) {
				const Label target = a.NewLabel();
				c.branch(a, target);
				a.addiu(t0, t0, 1); // delay slot
				a.addiu(t1, t1, 1); // fall-through only
				a.Bind(target);
				a.addiu(t2, t2, 1);
			});
			const bool plain = std::string(c.name).rfind("beq ", 0) == 0;
			EXPECT_EQ(R(t0), (c.taken || plain) ? 1u : 0u) << c.name;
			EXPECT_EQ(R(t1), c.taken ? 0u : 1u) << c.name;
			EXPECT_EQ(R(t2), 1u) << c.name;
		}
	}

	TEST_F(R5900Interpreter, LinkingBranchesWriteRaTakenOrNot)
	{
		for (const bool taken : {true, false})
		{
			for (const bool likely : {false, true})
			{
				rig.Reset();
				R(s0) = taken ? 1 : static_cast<std::uint64_t>(-1);
				R(ra) = 0xdead;
				std::uint32_t branch_address = 0;
				RunProgram([&](MipsAssembler& a) {
					const Label target = a.NewLabel();
					branch_address = a.Here();
					if (likely)
						a.bgezall(s0, target);
					else
						a.bgezal(s0, target);
					a.addiu(t0, t0, 1);
					a.addiu(t1, t1, 1);
					a.Bind(target);
				});
				const std::string what = fmt::format("{} {}", likely ? "bgezall" : "bgezal", taken ? "taken" : "not taken");
				EXPECT_EQ(R(ra), branch_address + 8u) << what;
				EXPECT_EQ(R(t0), (taken || !likely) ? 1u : 0u) << what;
				EXPECT_EQ(R(t1), taken ? 0u : 1u) << what;
			}
		}

		// BLTZAL on a non-negative register links too.
		rig.Reset();
		std::uint32_t branch_address = 0;
		RunProgram([&](MipsAssembler& a) {
			branch_address = a.Here();
			a.bltzal(zero, a.Here() + 64);
			a.nop();
		});
		EXPECT_EQ(R(ra), branch_address + 8u);
	}

	TEST_F(R5900Interpreter, JumpsLinkAndJalrReadsItsTargetBeforeTheLink)
	{
		std::uint32_t jalr_address = 0, jal_address = 0;
		RunProgram([&](MipsAssembler& a) {
			const Label target = a.NewLabel();
			const Label fail = a.NewLabel();
			const Label after = a.NewLabel();
			a.la(t1, target);
			jalr_address = a.Here();
			a.jalr(t1, t1); // rd = rs: jumps to the old t1
			a.addiu(t2, t2, 1);
			a.Bind(fail);
			EeTestRig::EmitExit(a, ra); // never reached
			a.Bind(target);
			jal_address = a.Here();
			a.jal(after);
			a.addiu(t3, t3, 1);
			a.j(fail);
			a.nop();
			a.Bind(after);
		});
		EXPECT_EQ(R(t1), jalr_address + 8u);
		EXPECT_EQ(R(t2), 1u);
		EXPECT_EQ(R(ra), jal_address + 8u);
		EXPECT_EQ(R(t3), 1u);
	}

	// The left/right pairs load and store an unaligned word or doubleword at every offset:
	// LWL+LWR and LDL+LDR give the bytes at the address, SWL+SWR and SDL+SDR put them there and
	// nowhere else.
	TEST_F(R5900Interpreter, UnalignedPairsAccessEveryOffset)
	{
		std::uint8_t source[16];
		for (std::uint8_t i = 0; i < 16; i++)
			source[i] = static_cast<std::uint8_t>(0x81 + i * 0x11);
		const std::uint64_t value = 0xf1e2d3c4b5a69788ULL;

		for (std::uint32_t k = 0; k < 8; k++)
		{
			rig.Reset();
			ASSERT_TRUE(vtlb_CopyToRam(DATA, source, sizeof(source)));
			std::uint8_t fill[32];
			std::memset(fill, 0xee, sizeof(fill));
			ASSERT_TRUE(vtlb_CopyToRam(DATA + 0x100, fill, sizeof(fill)));
			R(a0) = DATA + k;
			R(a1) = DATA + 0x100 + k;
			R(a2) = DATA + 0x110 + k;
			R(t4) = value;
			R(t0) = 0x5555555555555555ULL;
			R(t1) = 0x5555555555555555ULL;
			RunProgram([](MipsAssembler& a) {
				a.lwl(t0, 3, a0);
				a.lwr(t0, 0, a0);
				a.ldl(t1, 7, a0);
				a.ldr(t1, 0, a0);
				a.swl(t4, 3, a1);
				a.swr(t4, 0, a1);
				a.sdl(t4, 7, a2);
				a.sdr(t4, 0, a2);
			});
			std::uint32_t word;
			std::uint64_t dword;
			std::memcpy(&word, source + k, 4);
			std::memcpy(&dword, source + k, 8);
			EXPECT_EQ(R(t0), Sext(word)) << "offset " << k;
			EXPECT_EQ(R(t1), dword) << "offset " << k;

			std::uint8_t out[32];
			ASSERT_TRUE(vtlb_CopyFromRam(DATA + 0x100, out, sizeof(out)));
			std::uint8_t expected[32];
			std::memset(expected, 0xee, sizeof(expected));
			std::memcpy(expected + k, &value, 4);
			std::memcpy(expected + 0x10 + k, &value, 8);
			EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0) << "offset " << k;
		}
	}

	TEST_F(R5900Interpreter, UnalignedLoadsMergeAsTheTablesSay)
	{
		const std::uint32_t memory = 0x8899aabb;
		struct Case
		{
			bool left;
			std::uint32_t k;
			std::uint64_t expected;
		};
		const std::uint64_t before = 0x0123456701234567ULL;
		const Case cases[] = {
			{true, 0, Sext(0xbb234567)},
			{true, 1, Sext(0xaabb4567)},
			{true, 2, Sext(0x99aabb67)},
			{true, 3, Sext(0x8899aabb)},
			// LWR sign-extends only as a whole word; otherwise it keeps bits 32-63.
			{false, 0, Sext(0x8899aabb)},
			{false, 1, 0x01234567018899aaULL},
			{false, 2, 0x0123456701238899ULL},
			{false, 3, 0x0123456701234588ULL},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			ASSERT_TRUE(vtlb_CopyToRam(DATA, &memory, 4));
			R(t0) = before;
			R(a0) = DATA + c.k;
			MipsAssembler w;
			if (c.left)
				w.lwl(t0, 0, a0);
			else
				w.lwr(t0, 0, a0);
			const EeRunResult result = rig.RunOne(w.LastWord());
			ASSERT_TRUE(result.exited);
			EXPECT_EQ(R(t0), c.expected) << (c.left ? "lwl" : "lwr") << " k=" << c.k;
		}
	}

	TEST_F(R5900Interpreter, MultiplyAndDivideRows)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> op;
			std::uint64_t rs, rt;
			std::uint64_t lo, hi;
			bool writes_rd;
		};
		const std::uint64_t minus1 = ~0ULL;
		const Case cases[] = {
			{"div min by -1", [](MipsAssembler& a) { a.div(s0, s1); }, 0x80000000, minus1, 0xffffffff80000000ULL, 0, false},
			{"div 5 by 0", [](MipsAssembler& a) { a.div(s0, s1); }, 5, 0, minus1, 5, false},
			{"div -5 by 0", [](MipsAssembler& a) { a.div(s0, s1); }, static_cast<std::uint64_t>(-5), 0, 1,
				static_cast<std::uint64_t>(-5), false},
			{"div -7 by 2", [](MipsAssembler& a) { a.div(s0, s1); }, static_cast<std::uint64_t>(-7), 2,
				static_cast<std::uint64_t>(-3), minus1, false},
			// Only the low words take part.
			{"div high bits", [](MipsAssembler& a) { a.div(s0, s1); }, 0x1234567800000064ULL, 0xffffffff00000007ULL, 14, 2,
				false},
			{"divu by 0", [](MipsAssembler& a) { a.divu(s0, s1); }, 0x80000001, 0, minus1, 0xffffffff80000001ULL, false},
			{"divu large", [](MipsAssembler& a) { a.divu(s0, s1); }, 0xfffffffe, 0x10, 0x0fffffff, 0xe, false},
			{"divu min by -1", [](MipsAssembler& a) { a.divu(s0, s1); }, 0x80000000, minus1, 0, 0xffffffff80000000ULL,
				false},
			{"mult", [](MipsAssembler& a) { a.mult(a1, s0, s1); }, static_cast<std::uint64_t>(-3), 0x40000000,
				0x40000000, minus1, true},
			{"mult large", [](MipsAssembler& a) { a.mult(a1, s0, s1); }, 0x7fffffff, 0x7fffffff, 1, 0x3fffffff, true},
			{"multu", [](MipsAssembler& a) { a.multu(a1, s0, s1); }, 0xffffffff, 0xffffffff, 1, 0xfffffffffffffffeULL, true},
			{"mult into r0", [](MipsAssembler& a) { a.mult(zero, s0, s1); }, 6, 7, 42, 0, false},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			R(s0) = c.rs;
			R(s1) = c.rt;
			R(a1) = 0x77;
			RunProgram(c.op);
			EXPECT_EQ(cpuRegs.LO.UD[0], c.lo) << c.name;
			EXPECT_EQ(cpuRegs.HI.UD[0], c.hi) << c.name;
			EXPECT_EQ(R(a1), c.writes_rd ? c.lo : 0x77u) << c.name;
			EXPECT_EQ(R(zero), 0u) << c.name;
		}
	}

	TEST_F(R5900Interpreter, MisalignedAccessesLogAndGoOn)
	{
		struct Case
		{
			std::function<void(MipsAssembler&)> op;
			std::uint32_t address;
			const char* kind;
		};
		const Case cases[] = {
			{[](MipsAssembler& a) { a.lw(t0, 1, a0); }, DATA + 1, "load"},
			{[](MipsAssembler& a) { a.lh(t0, 3, a0); }, DATA + 3, "load"},
			{[](MipsAssembler& a) { a.lwu(t0, 2, a0); }, DATA + 2, "load"},
			{[](MipsAssembler& a) { a.ld(t0, 4, a0); }, DATA + 4, "load"},
			{[](MipsAssembler& a) { a.sh(t0, 1, a0); }, DATA + 1, "store"},
			{[](MipsAssembler& a) { a.sw(t0, 2, a0); }, DATA + 2, "store"},
			{[](MipsAssembler& a) { a.sd(t0, 12, a0); }, DATA + 12, "store"},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			const std::uint64_t pattern = 0x1122334455667788ULL;
			ASSERT_TRUE(vtlb_CopyToRam(DATA, &pattern, 8));
			ASSERT_TRUE(vtlb_CopyToRam(DATA + 8, &pattern, 8));
			R(a0) = DATA;
			R(t0) = 0xabcdef;
			LogCapture log;
			RunProgram([&](MipsAssembler& a) {
				c.op(a);
				a.addiu(t1, zero, 7);
			});
			EXPECT_EQ(log.text(), fmt::format("Address Error, addr=0x{:x} [{}]\n", c.address, c.kind));
			EXPECT_EQ(R(t0), 0xabcdefu);
			EXPECT_EQ(R(t1), 7u);
			EXPECT_EQ(cpuRegs.CP0[COP0_CAUSE], 0u);
			std::uint64_t memory[2];
			ASSERT_TRUE(vtlb_CopyFromRam(DATA, memory, sizeof(memory)));
			EXPECT_EQ(memory[0], pattern);
			EXPECT_EQ(memory[1], pattern);
		}
	}

	// A load from the timers brings the cycle counter up to date at once; nothing else between
	// two branches does.
	TEST_F(R5900Interpreter, TimerLoadsRunTheEventTest)
	{
		struct Case
		{
			std::uint32_t address;
			bool word_into_zero;
			std::uint64_t cycles;
		};
		// LUI (9) and LW (14), doubled while Config bit 18 is clear: 46 eighths, 5 cycles.
		const Case cases[] = {
			{0x10000000, false, 5},
			{0x10001ff0, false, 5},
			{0x10002000, false, 0},
			{0x10000000, true, 0},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			const EeRunResult result = RunProgram([&](MipsAssembler& a) {
				a.lui(a0, c.address >> 16);
				a.lw(c.word_into_zero ? zero : t0, static_cast<std::int32_t>(c.address & 0xffff) - ((c.address & 0x8000) ? 0x10000 : 0), a0);
			});
			EXPECT_EQ(result.cycles, c.cycles) << std::hex << c.address;
			EXPECT_EQ(cpuRegs.lastEventCycle, c.cycles) << std::hex << c.address;
		}
	}

	TEST_F(R5900Interpreter, BlockCostsDoubleWhileConfigBit18IsClear)
	{
		for (const bool full_speed : {true, false})
		{
			rig.Reset();
			if (full_speed)
				cpuRegs.CP0[COP0_CONFIG] |= CONFIG_FULL_SPEED;
			// Three default instructions before a taken J (9 each): 27 or 54 eighths with the jump's
			// delay slot included; the conversion keeps the remainder.
			RunProgram([](MipsAssembler& a) {
				const Label next = a.NewLabel();
				a.addiu(t0, t0, 1);
				a.j(next);
				a.addiu(t0, t0, 1);
				a.Bind(next);
			});
			EXPECT_EQ(cpuRegs.cycle, full_speed ? 3u : 6u);
			// The exit's SW is charged after the conversion.
			EXPECT_EQ(EEBlockCycles, full_speed ? 3u + 14 : 6u + 28);
		}
	}

	TEST_F(R5900Interpreter, CycleRateTable)
	{
		struct Case
		{
			std::int8_t rate;
			std::uint32_t n;
			std::uint64_t added;
			std::uint32_t kept;
		};
		const Case cases[] = {
			{0, 27, 3, 3}, {0, 54, 6, 6}, {0, 7, 1, 7}, {0, 0, 1, 0}, {0, 168, 21, 0},
			// Short blocks under rates 2 and 3 are charged the plain eighth and keep its 3 bits.
			{2, 30, 3, 6}, {2, 40, 5, 0}, {2, 41, 2, 9}, {2, 80, 5, 0}, {2, 168, 10, 8},
			{3, 30, 3, 6}, {3, 41, 1, 9}, {3, 80, 2, 16}, {3, 168, 5, 8},
			{1, 40, 5, 0}, {1, 41, 3, 1}, {1, 80, 7, 0}, {1, 168, 16, 0},
			{-1, 40, 5, 0}, {-1, 41, 6, 1}, {-1, 80, 12, 0}, {-1, 81, 17, 1}, {-1, 100, 21, 4}, {-1, 168, 36, 0},
			{-1, 169, 26, 1},
			{-2, 41, 8, 1}, {-2, 80, 17, 0}, {-2, 168, 36, 0},
			{-3, 41, 11, 1}, {-3, 80, 22, 0}, {-3, 168, 47, 0},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			CurrentConfig.Speedhacks.EECycleRate = c.rate;
			cpuRegs.cycle = 1000;
			EEBlockCycles = c.n;
			AdvanceEECyclesFromBlock();
			EXPECT_EQ(cpuRegs.cycle - 1000, c.added) << "rate " << int(c.rate) << " n " << c.n;
			EXPECT_EQ(EEBlockCycles, c.kept) << "rate " << int(c.rate) << " n " << c.n;
		}
	}

	// A polling loop is skipped to the next event only where nothing but the EE could change its
	// code: the BIOS idle loop at 0x81fc0, or code outside host memory.
	TEST_F(R5900Interpreter, WaitLoopSkipOnlyAtTheIdleLoopOrWithoutADirectPage)
	{
		struct Case
		{
			const char* name;
			std::uint32_t address;
			bool wait_loop_option;
			bool skipped;
		};
		const Case cases[] = {
			{"EE RAM", 0x80010000, true, false},
			{"BIOS idle loop", 0x00081fc0, true, true},
			{"hardware page", 0xb0008000, true, true},
			{"option off", 0x00081fc0, false, false},
		};
		std::uint64_t plain_cycles = 0;
		for (const Case& c : cases)
		{
			rig.Reset();
			CurrentConfig.Speedhacks.WaitLoop = c.wait_loop_option;
			R(t2) = 20;
			MipsAssembler a(c.address);
			const Label loop = a.NewLabel();
			a.Bind(loop);
			a.addiu(t1, t1, 1);
			a.bne(t1, t2, loop);
			a.nop();
			EeTestRig::EmitExit(a, zero);
			const MipsProgram program = a.Finish();
			if (c.address == 0xb0008000)
			{
				// Code in the hardware page, which the rig serves as plain storage.
				std::memcpy(&EEHardwareRegisters[0x8000], program.segments[0].bytes.data(), program.segments[0].bytes.size());
				cpuRegs.pc = c.address;
				rig.Activate();
				EEInterpreterProvider.Execute();
			}
			else
			{
				ASSERT_TRUE(rig.Run(program).exited) << c.name;
			}
			EXPECT_EQ(R(t1), 20u) << c.name;
			if (!c.skipped)
			{
				plain_cycles = std::max(plain_cycles, cpuRegs.cycle);
				EXPECT_LT(cpuRegs.cycle, 200u) << c.name;
			}
			else
			{
				// Each pass from the second on waits for the next event.
				EXPECT_GT(cpuRegs.cycle, 19u * 40) << c.name;
			}
		}
		EXPECT_GT(plain_cycles, 0u);
	}
} // namespace

namespace
{
	// Until the game's ELF has started, Execute watches pc for the BIOS loader's moments and the
	// ELF's entry point; from then on it runs plain.
	TEST_F(R5900Interpreter, BootTrackingFindsTheLoaderAndTheEntryPoint)
	{
		constexpr std::uint32_t EELOAD_MAIN = 0x82180;
		constexpr std::uint32_t ENTRY = 0x00100000;
		// Where the BIOS versions keep their call of EELOAD's exec function, and the exec function
		// each one means; 0 stands for a BIOS with none of them.
		const struct
		{
			std::uint32_t probe;
			std::uint32_t exec;
		} versions[] = {{0, 0}, {0x82470, 0x82170}, {0x825b0, 0x822b8}, {0x82618, 0x822b8}, {0x82600, 0x822b8}};
		for (const bool fast_boot : {false, true})
		{
			for (const auto& version : versions)
			{
				rig.Reset();
				VMManager::BootState& boot = VMManager::BootStateForTest();
				boot.game_elf_started = false;
				boot.fast_boot_running = fast_boot;
				boot.elf_entry_point = ENTRY;
				// A fast boot needs an ELF to boot, or the loader's hook ends it.
				boot.elf_override = "/games/demo.elf";

				MipsAssembler a(0x81ff8);
				a.nop();
				a.nop();
				// EELOAD: its start, the call of its main function that the tracking reads, main.
				a.j(EELOAD_MAIN);
				a.nop();
				a.org(0x8209c);
				a.jal(EELOAD_MAIN);
				a.org(EELOAD_MAIN);
				a.j(ENTRY);
				a.nop();
				if (version.probe != 0)
				{
					a.org(version.probe);
					a.jal(0x82000);
				}
				a.org(ENTRY);
				EeTestRig::EmitExit(a, zero);
				MipsProgram program = a.Finish();
				program.entry = 0x81ff8;

				LogCapture log;
				ASSERT_TRUE(rig.Run(program).exited);
				const std::string what = fmt::format("fast boot {}, probe {:x}", fast_boot, version.probe);
				EXPECT_EQ(EeloadMainAddress, EELOAD_MAIN) << what;
				EXPECT_EQ(EeloadExecAddress, fast_boot ? version.exec : 0u) << what;
				EXPECT_EQ(boot.entry_point_reached_calls, 1u) << what;
				EXPECT_TRUE(boot.game_elf_started) << what;
				EXPECT_EQ(log.contains("intExecute: Could not enable launch arguments for fast boot mode; unidentified "
									   "BIOS version! Please report this to the OLVIX developers."),
					fast_boot && version.probe == 0)
					<< what << log.text();
			}
		}
	}
} // namespace
