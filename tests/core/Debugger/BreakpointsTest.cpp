// The breakpoint and memory-check store: address matching, adding and enabling, hit limits, log
// lines and their formats, skip-first, and the pause, engine reset and resume around changes.

#include "EeTestRig.h"
#include "FakeDebugInterface.h"
#include "LogCapture.h"
#include "MipsAssembler.h"

#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		// What the engines and the machine heard, in order.
		std::vector<std::string> s_calls;

		// Tells the state from the last pause request, not from the run state, so an engine reset
		// on a machine that was already paused is noted as "while running" if the last request was
		// a resume.
		void Note(const char* engine)
		{
			s_calls.push_back(std::string(engine) + (VMManager::PauseRequests().last_pause ? " while paused" : " while running"));
		}

		// Only the third entry, the reset, is recorded; the others do nothing. The initializers go
		// by position, so they must follow the field order of the struct.
		const CpuProvider kEeRecorder = {[] {}, [] {}, [] { Note("EE reset"); }, [] {}, [] {}, [] {}, [] {},
			[](std::uint32_t, std::uint32_t) {}};
		const IopCpuProvider kIopRecorder = {[] {}, [] { Note("IOP reset"); }, [](std::int32_t budget) { return budget; },
			[](std::uint32_t, std::uint32_t) {}, [] {}};

		class BreakpointStore : public testing::Test
		{
		protected:
			// The recorders are installed before ClearAll, so that an engine reset it causes lands
			// in them, and the notes are cleared last, so that a test starts with an empty list.
			void SetUp() override
			{
				m_savedEE = ActiveEECpuProvider;
				m_savedIop = ActiveIopCpu;
				m_savedState = VMManager::RunStateForTest().state;
				ActiveEECpuProvider = &kEeRecorder;
				ActiveIopCpu = &kIopRecorder;
				VMManager::RunStateForTest().state = VMState::Running;
				Breakpoints::ClearAll();
				s_calls.clear();
			}

			void TearDown() override
			{
				// Still runs against the recorders; the saved providers are put back only after
				// the store is empty.
				Breakpoints::ClearAll();
				ActiveEECpuProvider = m_savedEE;
				ActiveIopCpu = m_savedIop;
				VMManager::RunStateForTest().state = m_savedState;
			}

			// Checks that exactly one record exists and returns the first, or a default record if
			// there is none. The reference points to one static copy that the next call
			// overwrites, so a caller that wants to edit the record copies it first.
			static const BreakpointRecord& Only()
			{
				static BreakpointRecord copy;
				const std::vector<BreakpointRecord> all = Breakpoints::GetBreakpoints();
				EXPECT_EQ(all.size(), 1u);
				copy = all.empty() ? BreakpointRecord{} : all[0];
				return copy;
			}

		private:
			const CpuProvider* m_savedEE = nullptr;
			const IopCpuProvider* m_savedIop = nullptr;
			VMState m_savedState = VMState::Shutdown;
		};

		TEST_F(BreakpointStore, EeAddressesNormalize)
		{
			// The rows fix the borders. 0xB0100000 and 0x30100000 fold down to 0x00100000, but
			// 0x90100000 keeps its 0x10000000 bit. 0xFFFF7FFC loses its top bit, while 0xFFFF8000,
			// four bytes on, stays as it is.
			const std::pair<std::uint32_t, std::uint32_t> cases[] = {
				{0xBFC00100, 0x1FC00100},
				{0x9FC00100, 0x1FC00100},
				{0x30100000, 0x00100000},
				{0x20100000, 0x00100000},
				{0x80100000, 0x00100000},
				{0xA0100000, 0x00100000},
				{0xB0100000, 0x00100000},
				{0x90100000, 0x10100000},
				{0x70001000, 0x70001000},
				{0xC0001000, 0x40001000},
				{0xFFFF7FFC, 0x7FFF7FFC},
				{0xFFFF8000, 0xFFFF8000},
				{0xFFFFFFFF, 0xFFFFFFFF},
			};
			for (const auto& [address, normalized] : cases)
				EXPECT_EQ(Breakpoints::NormalizeEeAddress(address), normalized) << std::hex << address;
		}

		TEST_F(BreakpointStore, EeMirrorsMatchAndIopAddressesMatchExactly)
		{
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x80100000, false, true);
			for (const std::uint32_t mirror : {0x80100000u, 0x00100000u, 0x20100000u, 0xA0100000u})
				EXPECT_TRUE(Breakpoints::HasBreakpointAt(DebugCpu::EE, mirror)) << std::hex << mirror;
			EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100004));
			EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::IOP, 0x80100000));
			// Stored as given.
			EXPECT_EQ(Only().address, 0x80100000u);

			Breakpoints::AddBreakpoint(DebugCpu::IOP, 0x80001000, false, true);
			EXPECT_TRUE(Breakpoints::HasBreakpointAt(DebugCpu::IOP, 0x80001000));
			EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::IOP, 0x00001000));
		}

		TEST_F(BreakpointStore, AddingAgainReenablesAndTemporaryIsASecondRecord)
		{
			FakeDebugInterface cpu;
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x00100000, false, true);
			// A mirror of the address above, so it finds the existing record instead of adding
			// one.
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x80100000, false, true);
			EXPECT_TRUE(Only().enabled);

			std::string error;
			BreakpointRecord settings = Only();
			settings.has_condition = true;
			settings.condition = *BreakpointCondition::Compile(cpu, "[100] == 0", error);
			Breakpoints::UpdateBreakpoint(settings);
			ASSERT_TRUE(Breakpoints::LookupBreakpoint(DebugCpu::EE, 0x00100000).has_value());
			EXPECT_EQ(Breakpoints::LookupBreakpoint(DebugCpu::EE, 0x00100000)->expression_text, "[100] == 0");

			Breakpoints::SetBreakpointEnabled(DebugCpu::EE, 0x00100000, false);
			EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100000));
			// Adding over an existing record enables it even though the last argument is false,
			// and drops the condition set above.
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x00100000, false, false);
			EXPECT_TRUE(Only().enabled);
			EXPECT_FALSE(Only().has_condition);
			EXPECT_FALSE(Breakpoints::LookupBreakpoint(DebugCpu::EE, 0x00100000).has_value());

			// A temporary one at the same place is its own record; it hides the condition.
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x00100000, true, true, true);
			const std::vector<BreakpointRecord> all = Breakpoints::GetBreakpoints();
			ASSERT_EQ(all.size(), 2u);
			EXPECT_TRUE(all[1].temporary);
			EXPECT_TRUE(all[1].stepping);
			EXPECT_TRUE(Breakpoints::CheckExecuteHit(DebugCpu::EE, 0x00100000));
			// The temporary record took the hit; the first record has counted nothing.
			EXPECT_EQ(Breakpoints::GetBreakpoints()[0].total_hits, 0u);

			// Without any record nothing happens.
			EXPECT_FALSE(Breakpoints::CheckExecuteHit(DebugCpu::IOP, 0x00100000));
			EXPECT_FALSE(Breakpoints::HandleMemCheckHit(DebugCpu::EE, 0, 4));
		}

		TEST_F(BreakpointStore, AHitLimitDisablesTheBreakpointOnItsLastHit)
		{
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x00100000, false, true);
			BreakpointRecord settings = Only();
			settings.hit_limit = 3;
			Breakpoints::UpdateBreakpoint(settings);
			// With a limit of 3, hits 1 to 3 all stop. The third also disables the record and sets
			// hit_count back to 0, while total_hits keeps the 3.
			for (int hit = 1; hit <= 3; hit++)
			{
				SCOPED_TRACE(hit);
				EXPECT_TRUE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100000));
				EXPECT_TRUE(Breakpoints::CheckExecuteHit(DebugCpu::EE, 0x00100000));
			}
			EXPECT_FALSE(Only().enabled);
			EXPECT_EQ(Only().hit_count, 0u);
			EXPECT_EQ(Only().total_hits, 3u);
			EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100000));
		}

		TEST_F(BreakpointStore, LoggedHitsWriteTheExpandedLineAndLogOnlyGoesOn)
		{
			cpuRegs.pc = 0x00100000;
			iopRegs.pc = 0x00002000;
			struct LogCase
			{
				DebugCpu cpu;
				std::uint32_t address;
				const char* format;
				bool log_only;
				const char* line;
			};
			// An empty format selects the default line. log_only still writes the line but makes
			// CheckExecuteHit return false, so execution goes on.
			const LogCase cases[] = {
				{DebugCpu::EE, 0x00100000, "", false, "Hit execute breakpoint @ 0x100000\n"},
				{DebugCpu::EE, 0x00100000, "at {pc} sp={sp}", true, "at 0x100000 sp=0x0\n"},
				{DebugCpu::IOP, 0x00002000, "", true, "Hit execute breakpoint @ 0x2000\n"},
			};
			for (const LogCase& c : cases)
			{
				SCOPED_TRACE(c.format);
				Breakpoints::ClearAll();
				cpuRegs.GPR.n.sp.UD[0] = 0;
				Breakpoints::AddBreakpoint(c.cpu, c.address, false, true);
				BreakpointRecord settings = Only();
				settings.log = true;
				settings.log_format = c.format;
				settings.log_only = c.log_only;
				Breakpoints::UpdateBreakpoint(settings);
				// Starts after UpdateBreakpoint, so that the text holds just the hit's line and
				// none of the pause and resume lines a change can write.
				LogCapture log;
				EXPECT_EQ(Breakpoints::CheckExecuteHit(c.cpu, c.address), !c.log_only);
				EXPECT_EQ(log.text(), c.line);
			}
		}

		TEST_F(BreakpointStore, LogFormatsExpandExpressionsAndBraces)
		{
			FakeDebugInterface cpu;
			cpu.SetPC(0x100008);
			// Doubled braces give one literal brace, and a failing expression gives an error
			// marker. A brace without a partner ends the expansion, and the plain text since the
			// last expression is lost with it: "x {pc} y } z" keeps only "x 0x100008".
			const std::pair<const char*, const char*> cases[] = {
				{"a{{b}}c", "a{b}c"},
				{"pc={pc}", "pc=0x100008"},
				{"{nosuchsymbol}", "<err>"},
				{"x {pc} y } z", "x 0x100008"},
				{"open { never closed", ""},
				{"tail {pc} {", "tail 0x100008"},
				{"{5/0} and {-1}", "<err> and 0xFFFFFFFFFFFFFFFF"},
				{"plain", "plain"},
				{"", ""},
			};
			for (const auto& [format, expanded] : cases)
				EXPECT_EQ(Breakpoints::ExpandLogFormat(cpu, format), expanded) << format;
		}

		TEST_F(BreakpointStore, MemoryChecksCountLogAndStopAtTheirLimit)
		{
			EeTestRig rig;
			rig.Reset();
			// Set again after the rig's reset, so that the engine resets below reach the recorder
			// whatever the rig installed.
			ActiveEECpuProvider = &kEeRecorder;
			constexpr std::uint32_t CODE = EeTestRig::CODE_ADDRESS;
			MipsAssembler a(CODE);
			const Label target = a.NewLabel();
			// Laid out as branch at CODE, store at CODE + 4, load at CODE + 8 and nop at CODE +
			// 12. The store follows the branch and so sits in its delay slot.
			a.beq(zero, zero, target);
			a.sw(t0, 0, sp);
			a.lw(t0, 0, sp);
			a.Bind(target);
			a.nop();
			rig.Load(a.Finish());

			MemCheckRecord check;
			check.start = 0x80100000;
			check.end = 0x80100004;
			check.cpu = DebugCpu::EE;
			check.log = true;
			check.hit_limit = 2;
			Breakpoints::AddMemCheck(check);
			// Found through the normalized range.
			ASSERT_NE(Breakpoints::FindMemCheck(DebugCpu::EE, 0x00100000, 0x00100004), nullptr);

			// A store in the delay slot of the branch at the pc.
			cpuRegs.pc = CODE;
			// The instruction at the pc is a branch, so the access is taken to be the one after it
			// and the message names pc + 4: 0x80010000 + 4 gives the 0x80010004 logged below.
			EXPECT_EQ(Breakpoints::DefaultMemCheckMessage(DebugCpu::EE), "Hit write breakpoint @ {pc + 4}");
			{
				LogCapture log;
				EXPECT_TRUE(Breakpoints::HandleMemCheckHit(DebugCpu::EE, 0x00100000, 0x00100004));
				EXPECT_EQ(log.text(), "Hit write breakpoint @ 0x80010004\n");
			}
			// A load at the pc itself.
			cpuRegs.pc = CODE + 8;
			EXPECT_EQ(Breakpoints::DefaultMemCheckMessage(DebugCpu::EE), "Hit read breakpoint @ {pc}");
			// Drops the reset noted when the check was added, leaving only what the limit causes.
			s_calls.clear();
			{
				LogCapture log;
				EXPECT_TRUE(Breakpoints::HandleMemCheckHit(DebugCpu::EE, 0x00100000, 0x00100004));
				// The change the limit makes pauses the running machine around the engine reset.
				EXPECT_EQ(log.text(), "Hit read breakpoint @ 0x80010008\n(VMManager) Pausing...\n(VMManager) Resuming...\n");
			}
			// The limit took the stop action away, paused and reset the EE engine.
			const MemCheckRecord after = Breakpoints::MemChecksForCpu(DebugCpu::EE).at(0);
			// Hit 1 leaves the count at 1; hit 2 reaches the limit of 2, so the stop action is
			// removed and hit_count starts over, while total_hits stays 2. The second hit itself
			// still stopped.
			EXPECT_EQ(after.actions & MEMCHECK_BREAK, 0u);
			EXPECT_EQ(after.hit_count, 0u);
			EXPECT_EQ(after.total_hits, 2u);
			EXPECT_EQ(s_calls, std::vector<std::string>{"EE reset while paused"});
			EXPECT_TRUE(Breakpoints::MemChecksForCpu(DebugCpu::IOP).empty());

			// Log only: logged, no stop.
			MemCheckRecord quiet = check;
			// The copy brings along log and the limit of 2; its single hit stays below that, so no
			// pause or resume line follows.
			quiet.start = 0x200;
			quiet.end = 0x300;
			quiet.cpu = DebugCpu::IOP;
			quiet.log_only = true;
			quiet.log_format = "iop {1+1}";
			Breakpoints::AddMemCheck(quiet);
			LogCapture log;
			EXPECT_FALSE(Breakpoints::HandleMemCheckHit(DebugCpu::IOP, 0x200, 0x300));
			EXPECT_EQ(log.text(), "iop 0x2\n");
			// The IOP compares raw addresses.
			EXPECT_EQ(Breakpoints::FindMemCheck(DebugCpu::IOP, 0x80000200, 0x80000300), nullptr);
			rig.Reset();
		}

		TEST_F(BreakpointStore, SkipFirstIsUsedOncePerCpu)
		{
			cpuRegs.pc = 0x80100000;
			iopRegs.pc = 0x00001000;
			Breakpoints::SetSkipFirst(DebugCpu::EE, 0x80100000);
			Breakpoints::SetSkipFirst(DebugCpu::IOP, 0x00001000);
			// Stored normalized; found from any mirror the pc stands in.
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0x00100000u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0x00001000u);
			// All and 0 name no single CPU, and 0 is the answer for nothing to skip.
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::All), 0u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(static_cast<DebugCpu>(0)), 0u);

			// Not taken yet: the clear after an instruction keeps it.
			Breakpoints::ClearTriggeredSkip(DebugCpu::EE);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0x00100000u);
			// Two steps are needed: SetTriggered marks the skip as used, and ClearTriggeredSkip
			// drops only a marked one.
			Breakpoints::SetTriggered(DebugCpu::EE);
			Breakpoints::ClearTriggeredSkip(DebugCpu::EE);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0x00001000u);

			// The pc moved on: nothing to skip.
			iopRegs.pc = 0x00001004;
			// The stored address is only hidden, not forgotten: with the pc put back below, the
			// same skip is found again.
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0u);
			iopRegs.pc = 0x00001000;

			// The EE reset's form forgets the EE's skip and leaves the IOP's.
			Breakpoints::SetSkipFirst(DebugCpu::EE, 0x80100000);
			// Marks the IOP's skip first, to show that the EE form removes neither the skip nor
			// the mark: the ClearTriggeredSkip below still drops it.
			Breakpoints::SetTriggered(DebugCpu::IOP);
			Breakpoints::SetTriggered(DebugCpu::All);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0x00001000u);
			Breakpoints::ClearTriggeredSkip(DebugCpu::IOP);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0u);
		}

		TEST_F(BreakpointStore, EveryChangePausesResetsTheEngineOfItsCpuAndResumes)
		{
			struct ChangeCase
			{
				const char* name;
				void (*change)();
				std::vector<std::string> calls;
			};
			// The rows share one store and depend on their order: disable, re-enable and already
			// enabled act on the EE record that the first row added. Rows with an empty list
			// change nothing and must cause neither a pause nor a reset.
			const ChangeCase cases[] = {
				{"EE add", [] { Breakpoints::AddBreakpoint(DebugCpu::EE, 0x100, false, true); }, {"EE reset while paused"}},
				{"IOP add", [] { Breakpoints::AddBreakpoint(DebugCpu::IOP, 0x100, false, true); }, {"IOP reset while paused"}},
				{"both", [] { Breakpoints::AddBreakpoint(DebugCpu::All, 0x100, false, true); },
					{"EE reset while paused", "IOP reset while paused"}},
				{"disable", [] { Breakpoints::SetBreakpointEnabled(DebugCpu::EE, 0x100, false); }, {"EE reset while paused"}},
				{"re-enable", [] { Breakpoints::AddBreakpoint(DebugCpu::EE, 0x100, false, true); }, {"EE reset while paused"}},
				{"already enabled", [] { Breakpoints::AddBreakpoint(DebugCpu::EE, 0x100, false, true); }, {}},
				{"no such breakpoint", [] { Breakpoints::SetBreakpointEnabled(DebugCpu::EE, 0x104, false); }, {}},
				{"memory check",
					[] {
						MemCheckRecord check;
						check.cpu = DebugCpu::IOP;
						Breakpoints::AddMemCheck(check);
					},
					{"IOP reset while paused"}},
			};
			for (const ChangeCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				s_calls.clear();
				const VMManager::PauseRequestRecord before = VMManager::PauseRequests();
				c.change();
				EXPECT_EQ(s_calls, c.calls);
				// Each real change makes two requests, a pause and then a resume.
				EXPECT_EQ(VMManager::PauseRequests().count, before.count + (c.calls.empty() ? 0 : 2));
				if (!c.calls.empty())
				{
					EXPECT_FALSE(VMManager::PauseRequests().last_pause);
				}
			}

			// A paused machine stays paused: no pause or resume of its own.
			VMManager::RunStateForTest().state = VMState::Paused;
			s_calls.clear();
			const std::uint32_t count = VMManager::PauseRequests().count;
			Breakpoints::AddBreakpoint(DebugCpu::EE, 0x200, false, true);
			EXPECT_EQ(VMManager::PauseRequests().count, count);
			// Only the count is checked, because Note goes by the last request, a resume, and
			// would write "while running" here.
			EXPECT_EQ(s_calls.size(), 1u);
		}
	} // namespace
} // namespace kvex::test
