// The compile-time warnings about VU0 macro code that reads Q or a flag too early: which
// distances warn, what stops a scan, and the block listing that follows a warning.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "LogCapture.h"
#include "MipsAssembler.h"

#include "common/ProjectInfo.h"
#include "core/Debugger/R5900Disasm.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;
		using namespace vu;

		constexpr std::string_view Q_WARNING = "Possible incorrect Q value used in COP2. If the game is broken, please report to ";
		constexpr std::string_view FLAG_WARNING = "Possible old value used in COP2 code. If the game is broken, please report to ";
		constexpr std::uint32_t VI_STATUS = 16;
		constexpr std::uint32_t VI_MAC = 17;
		constexpr std::uint32_t VI_CLIP = 18;

		using Emit = std::function<void(MipsAssembler&)>;

		void Filler(MipsAssembler& a, int n)
		{
			for (int i = 0; i < n; i++)
				a.addiu(t0, t0, 1);
		}

		// Compiles `body` and the exit, block after block, without running them; returns the log.
		std::string CompileBlocks(EeTestRig& rig, const Emit& body)
		{
			MipsAssembler a(CODE);
			body(a);
			EmitBlockEndingExit(a, zero);
			const std::uint32_t end = a.Here();
			rig.Reset();
			vtlb_ClearCodePageProtection();
			recCpu.Reset();
			rig.Load(a.Finish());
			LogCapture log;
			for (std::uint32_t pc = CODE; pc < end; pc = eeRecPc)
				recRecompile(pc);
			return log.text();
		}

		struct HazardCase
		{
			const char* name;
			Emit body;
			bool qWarning;
			bool flagWarning;
			// A word whose own scan must not warn (it never appears with the "*" marker), or -1.
			int quietWord = -1;
		};

		TEST(R5900Cop2Hazards, LookAheadWindowsOfQAndTheFlags)
		{
			const auto vdiv = [](MipsAssembler& a) { a.vdiv(vf(1), Lane::x, vf(2), Lane::y); };
			const auto vmulq = [](MipsAssembler& a) { a.vmulq(XYZW, vf(3), vf(4)); };
			const auto vadd = [](MipsAssembler& a) { a.vadd(XYZW, vf(5), vf(6), vf(7)); };
			const std::vector<HazardCase> cases = {
				{"VMULq right after VDIV", [&](MipsAssembler& a) { vdiv(a); vmulq(a); }, true, false},
				{"VMULq 6th after VDIV", [&](MipsAssembler& a) { vdiv(a); Filler(a, 5); vmulq(a); }, true, false},
				{"VMULq 7th after VDIV", [&](MipsAssembler& a) { vdiv(a); Filler(a, 6); vmulq(a); }, false, false},
				{"VADDq 6th after VSQRT", [&](MipsAssembler& a) { a.vsqrt(vf(2), Lane::y); Filler(a, 5); a.vaddq(XYZW, vf(3), vf(4)); }, true, false},
				{"VMULq 12th after VRSQRT", [&](MipsAssembler& a) { a.vrsqrt(vf(1), Lane::x, vf(2), Lane::y); Filler(a, 11); vmulq(a); }, true, false},
				{"VMULq 13th after VRSQRT", [&](MipsAssembler& a) { a.vrsqrt(vf(1), Lane::x, vf(2), Lane::y); Filler(a, 12); vmulq(a); }, false, false},
				// The second VDIV warns for itself; the first one's scan stops there.
				{"another VDIV first", [&](MipsAssembler& a) { vdiv(a); Filler(a, 1); vdiv(a); Filler(a, 1); vmulq(a); }, true, false, 0},
				{"VWAITQ is no producer", [&](MipsAssembler& a) { a.vwaitq(); vmulq(a); }, false, false},
				{"CFC2 of the status flag after VADD", [&](MipsAssembler& a) { vadd(a); a.cfc2(t1, VI_STATUS); }, false, true},
				{"CFC2 of the MAC flag after VADD", [&](MipsAssembler& a) { vadd(a); Filler(a, 3); a.cfc2(t1, VI_MAC); }, false, true},
				{"CFC2 of the clipping flag after VADD", [&](MipsAssembler& a) { vadd(a); a.cfc2(t1, VI_CLIP); }, false, false},
				// VSUB warns for itself; VADD's scan ends at VSUB, which writes both of its flags.
				{"another flag writer first", [&](MipsAssembler& a) { vadd(a); a.vsub(XYZW, vf(8), vf(6), vf(7)); a.cfc2(t1, VI_STATUS); }, false, true, 0},
				{"CFC2 10th after VADD", [&](MipsAssembler& a) { vadd(a); Filler(a, 9); a.cfc2(t1, VI_STATUS); }, false, true},
				{"CFC2 11th after VADD", [&](MipsAssembler& a) { vadd(a); Filler(a, 10); a.cfc2(t1, VI_STATUS); }, false, false},
				{"VNOP writes no flag", [&](MipsAssembler& a) { a.vnop(); a.cfc2(t1, VI_STATUS); }, false, false},
			};
			EeTestRig rig;
			for (const HazardCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				const std::string log = CompileBlocks(rig, c.body);
				EXPECT_EQ(log.find(Q_WARNING) != std::string::npos, c.qWarning) << log;
				EXPECT_EQ(log.find(FLAG_WARNING) != std::string::npos, c.flagWarning) << log;
				if (c.quietWord >= 0)
				{
					const std::uint32_t address = CODE + 4 * static_cast<std::uint32_t>(c.quietWord);
					EXPECT_EQ(log.find(fmt::format("{:x} *", address)), std::string::npos) << log;
				}
			}
		}

		TEST(R5900Cop2Hazards, AWarningEndsWithTheTrackerAndListsTheBlock)
		{
			EeTestRig rig;
			std::vector<std::uint32_t> words;
			const std::string log = CompileBlocks(rig, [&](MipsAssembler& a) {
				Filler(a, 1);
				a.vdiv(vf(1), Lane::x, vf(2), Lane::y);
				Filler(a, 2);
				a.vmulq(XYZW, vf(3), vf(4));
			});
			EXPECT_NE(log.find(fmt::format("{}{}.", Q_WARNING, KVEX_REPORT_PROBLEMS_TO)), std::string::npos) << log;
			// The block: filler, VDIV (*), two fillers, VMULq (=), the exit branch and its store.
			const char* const markers[] = {" ", "*", " ", " ", "=", " ", " "};
			for (std::uint32_t i = 0; i < 7; i++)
			{
				const std::uint32_t address = CODE + 4 * i;
				const std::uint32_t word = recReadCodeWord(address);
				const std::string line = fmt::format("{:x} {}{:08X} {}\n", address, markers[i], word,
					R5900Disasm::DisassembleOp(word, address, false));
				EXPECT_NE(log.find(line), std::string::npos) << line << log;
			}
		}
	} // namespace
} // namespace kvex::test
