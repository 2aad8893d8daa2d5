// The stack walk over code from MipsAssembler: leaf functions, prologues that save the return
// address, repeated entries, the frame limit, alloca frames; and the debug interfaces' stack
// frames from live registers and from the saved frames of waiting threads.

#include "EeTestRig.h"
#include "FakeDebugInterface.h"
#include "IopTestRig.h"

#include "core/Debugger/Analysis/BiosThreads.h"
#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/Analysis/StackUnwinder.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t NONE = StackFrame::NO_ADDRESS;

		void LoadInto(MemoryInterface& memory, MipsAssembler& a)
		{
			const MipsProgram program = a.Finish();
			for (const MipsSegment& segment : program.segments)
				ASSERT_TRUE(memory.WriteBytes(segment.address, segment.bytes.data(), static_cast<std::uint32_t>(segment.bytes.size())));
		}

		// Three functions at `base`: a leaf, a caller that saves ra at 8(sp) in a 32-byte frame,
		// and an outer function with a 16-byte frame that calls the caller. Returns the PC inside
		// the leaf; the other addresses are base + 0x100 and base + 0x200.
		std::uint32_t EmitCallChain(MipsAssembler& a, std::uint32_t base)
		{
			// Something returns just below the leaf, so the leaf's start is found there.
			a.org(base - 8);
			a.jr(ra);
			a.nop();
			a.nop();
			a.nop();
			a.nop();
			a.jr(ra);
			a.nop();

			a.org(base + 0x100);
			a.addiu(sp, sp, -32);
			a.sd(ra, 8, sp);
			a.jal(base);
			a.nop();
			a.ld(ra, 8, sp);
			a.jr(ra);
			a.addiu(sp, sp, 32);

			a.org(base + 0x200);
			a.addiu(sp, sp, -16);
			a.nop();
			a.jal(base + 0x100);
			a.nop();
			return base + 8;
		}

		TEST(StackUnwinder, LeafPrologueAndThreadEntry)
		{
			FakeDebugInterface cpu;
			MipsAssembler a;
			const std::uint32_t pc = EmitCallChain(a, 0x1000);
			LoadInto(cpu, a);
			constexpr std::uint32_t SP = 0x8000;
			// The caller's saved return address: into the outer function, after its call.
			cpu.Poke32(SP + 8, 0x1210);

			const std::vector<StackFrame> frames = StackUnwinder::CollectFrames(cpu, pc, 0x1110, SP, 0x1200);
			ASSERT_EQ(frames.size(), 3u);
			// The leaf keeps the live return address and the stack pointer.
			EXPECT_EQ(frames[0].entry, 0x1000u);
			EXPECT_EQ(frames[0].pc, pc);
			EXPECT_EQ(frames[0].sp, SP);
			EXPECT_EQ(frames[0].stack_size, 0);
			EXPECT_EQ(frames[1].entry, 0x1100u);
			EXPECT_EQ(frames[1].pc, 0x1110u);
			EXPECT_EQ(frames[1].sp, SP);
			EXPECT_EQ(frames[1].stack_size, 32);
			// The outer function is the thread's entry: the walk ends there.
			EXPECT_EQ(frames[2].entry, 0x1200u);
			EXPECT_EQ(frames[2].pc, 0x1210u);
			EXPECT_EQ(frames[2].sp, SP + 32);
			EXPECT_EQ(frames[2].stack_size, 16);

			// A PC at the thread entry has no frames.
			EXPECT_TRUE(StackUnwinder::CollectFrames(cpu, 0x1200, 0x1110, SP, 0x1200).empty());

			// The frame search alone: size 32 and the return address read at sp + 8.
			StackFrame frame;
			frame.pc = 0x1110;
			frame.sp = SP;
			std::uint32_t return_address = NONE;
			ASSERT_TRUE(StackUnwinder::FindFrameStart(cpu, frame, NONE, return_address));
			EXPECT_EQ(frame.entry, 0x1100u);
			EXPECT_EQ(frame.stack_size, 32);
			EXPECT_EQ(return_address, 0x1210u);
			// Not below the lowest address given.
			frame = {};
			frame.pc = 0x1110;
			EXPECT_FALSE(StackUnwinder::FindFrameStart(cpu, frame, 0x1108, return_address));
		}

		TEST(StackUnwinder, RecursionStopsAtTheRepeatedEntryAndLongWalksAtTheLimit)
		{
			FakeDebugInterface cpu;
			MipsAssembler a(0x2000);
			a.addiu(sp, sp, -32);
			a.sd(ra, 8, sp);
			a.jal(0x2000);
			a.nop();
			// Two functions that call each other: the entries alternate, never repeat at once.
			a.org(0x3000);
			a.addiu(sp, sp, -16);
			a.sw(ra, 8, sp);
			a.jal(0x3100);
			a.nop();
			a.org(0x3100);
			a.addiu(sp, sp, -16);
			a.sq(ra, 0, sp);
			a.jal(0x3000);
			a.nop();
			LoadInto(cpu, a);

			constexpr std::uint32_t SP = 0x8000;
			cpu.Poke32(SP + 8, 0x2010);
			const std::vector<StackFrame> recursion = StackUnwinder::CollectFrames(cpu, 0x2010, NONE, SP, 0);
			ASSERT_EQ(recursion.size(), 2u);
			EXPECT_EQ(recursion[0].entry, 0x2000u);
			EXPECT_EQ(recursion[1].entry, 0x2000u);
			EXPECT_EQ(recursion[1].sp, SP + 32);

			// Frame k lies at SP + 16k; the one in 0x3000 saves at +8, the one in 0x3100 at +0.
			for (std::uint32_t k = 0; k < 2 * StackUnwinder::MAX_FRAMES; k++)
			{
				const bool in_first = (k % 2) == 0;
				cpu.Poke32(SP + 16 * k + (in_first ? 8 : 0), in_first ? 0x3110 : 0x3010);
			}
			const std::vector<StackFrame> ping_pong = StackUnwinder::CollectFrames(cpu, 0x3010, NONE, SP, 0);
			ASSERT_EQ(ping_pong.size(), StackUnwinder::MAX_FRAMES);
			EXPECT_EQ(ping_pong[1].entry, 0x3100u);
			EXPECT_EQ(ping_pong.back().sp, SP + 16 * (StackUnwinder::MAX_FRAMES - 1));
		}

		TEST(StackUnwinder, AllocaAdjustmentsAreSkipped)
		{
			// Each function copies sp into fp after its prologue and later moves sp again; the
			// later adjustment is not the frame's start.
			struct CopyCase
			{
				const char* name;
				std::function<void(MipsAssembler&)> copy;
				bool is_alloca;
			};
			const CopyCase cases[] = {
				{"daddu fp, sp, zero", [](MipsAssembler& a) { a.daddu(fp, sp, zero); }, true},
				{"addu fp, zero, sp", [](MipsAssembler& a) { a.addu(fp, zero, sp); }, true},
				{"addiu fp, sp, 0", [](MipsAssembler& a) { a.addiu(fp, sp, 0); }, true},
				{"addiu fp, sp, 16", [](MipsAssembler& a) { a.addiu(fp, sp, 16); }, false},
				{"daddu fp, sp, v0", [](MipsAssembler& a) { a.daddu(fp, sp, v0); }, false},
				{"daddu s7, sp, zero", [](MipsAssembler& a) { a.daddu(s7, sp, zero); }, false},
			};
			for (const CopyCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				FakeDebugInterface cpu;
				MipsAssembler a(0x4000);
				a.addiu(sp, sp, -64);
				a.sd(ra, 0, sp);
				c.copy(a);
				a.nop();
				a.addiu(sp, sp, -16);
				a.nop();
				LoadInto(cpu, a);
				cpu.Poke32(0x9000, 0x5555);

				StackFrame frame;
				frame.pc = 0x4018;
				frame.sp = 0x9000;
				std::uint32_t return_address = NONE;
				ASSERT_TRUE(StackUnwinder::FindFrameStart(cpu, frame, NONE, return_address));
				EXPECT_EQ(frame.entry, c.is_alloca ? 0x4000u : 0x4010u);
				EXPECT_EQ(frame.stack_size, c.is_alloca ? 64 : 16);
				EXPECT_EQ(return_address, c.is_alloca ? 0x5555u : NONE);
			}
		}

		TEST(StackUnwinder, KnownFunctionsBoundTheSearch)
		{
			FakeDebugInterface cpu;
			MipsAssembler a;
			EmitCallChain(a, 0x1000);
			LoadInto(cpu, a);
			// A function the database knows, starting above the prologue: the search cannot reach
			// it, so the frame takes the known start with no stack.
			cpu.GetSymbolGuardian().WithExclusiveAccess([](ccc::SymbolDatabase& database) {
				ccc::Function* function = *database.functions.add("inner", 0x1108, *database.source_for_name("Test"), nullptr);
				function->set_size(0x10);
			});
			const std::vector<StackFrame> frames = StackUnwinder::CollectFrames(cpu, 0x1110, 0x1210, 0x8000, 0x1200);
			ASSERT_GE(frames.size(), 1u);
			EXPECT_EQ(frames[0].entry, 0x1108u);
			EXPECT_EQ(frames[0].stack_size, 0);
		}

		TEST(DebugInterfaceStackFrames, LiveRegistersAndSavedEEContexts)
		{
			EeTestRig rig;
			rig.Reset();
			R5900SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& database) { database.clear_all(); });
			MipsAssembler a;
			const std::uint32_t pc = EmitCallChain(a, 0x00100000);
			const MipsProgram program = a.Finish();
			rig.Load(program);
			constexpr std::uint32_t SP = 0x00200000;
			R5900Debug.Write32(SP + 8, 0x00100210);

			// No thread: the live PC, ra and sp, and no entry to stop at.
			R5900Debug.SetPC(pc);
			R5900Debug.SetRegister(0, 31, DebugRegister128::FromU64(0x00100110));
			R5900Debug.SetRegister(0, 29, DebugRegister128::FromU64(SP));
			const std::vector<StackFrame> live = R5900Debug.GetStackFrames();
			ASSERT_GE(live.size(), 3u);
			EXPECT_EQ(live[0].pc, pc);
			EXPECT_EQ(live[1].pc, 0x00100110u);
			EXPECT_EQ(live[2].pc, 0x00100210u);

			// The running thread: the same registers, stopping at its entry.
			EEThread::ControlBlock tcb = {};
			auto put = [&tcb](std::size_t offset, std::uint32_t value) { std::memcpy(tcb.data() + offset, &value, 4); };
			put(8, BIOS_THREAD_RUNNING);
			put(12, 0x00100008);
			put(48, 0x00100200);
			const std::vector<StackFrame> running = R5900Debug.GetStackFrames(std::make_unique<EEThread>(0, tcb).get());
			ASSERT_EQ(running.size(), 3u);
			EXPECT_EQ(running[2].entry, 0x00100200u);

			// A waiting thread: sp and ra from its saved frame (slots 29 and 31), the PC its own.
			// The kernel's kseg0 address of the frame; the debugger writes it through kuseg.
			constexpr std::uint32_t CONTEXT = 0x00300000;
			put(8, 4);
			put(12, 0x00100110);
			put(16, 0x80000000 | CONTEXT);
			R5900Debug.Write32(CONTEXT + EE_CONTEXT_SP, SP + 0x100);
			R5900Debug.Write32(CONTEXT + EE_CONTEXT_RA, 0xDEAD0000);
			R5900Debug.Write32(SP + 0x108, 0x00100210);
			const std::vector<StackFrame> waiting = R5900Debug.GetStackFrames(std::make_unique<EEThread>(1, tcb).get());
			ASSERT_EQ(waiting.size(), 2u);
			EXPECT_EQ(waiting[0].pc, 0x00100110u);
			EXPECT_EQ(waiting[0].sp, SP + 0x100);
			EXPECT_EQ(waiting[1].pc, 0x00100210u);
			EXPECT_EQ(waiting[1].sp, SP + 0x120);

			// A saved frame that runs past the end of RAM: no frames rather than a read beyond it.
			put(16, 0x80000000 + EERamSize() - 0x100);
			EXPECT_TRUE(R5900Debug.GetStackFrames(std::make_unique<EEThread>(2, tcb).get()).empty());
		}

		TEST(DebugInterfaceStackFrames, SavedIopContexts)
		{
			IopTestRig rig;
			R3000SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& database) { database.clear_all(); });
			MipsAssembler a;
			EmitCallChain(a, 0x10000);
			rig.Load(a.Finish());
			constexpr std::uint32_t SP = 0x20000;
			constexpr std::uint32_t CONTEXT = 0x30000;
			IopMemory::Write32(CONTEXT + IOP_CONTEXT_PC, 0x10110);
			IopMemory::Write32(CONTEXT + IOP_CONTEXT_RA, 0xDEAD0000);
			IopMemory::Write32(CONTEXT + IOP_CONTEXT_SP, SP);
			IopMemory::Write32(SP + 8, 0x10210);

			IOPThread::Fields fields;
			fields.status = 4;
			fields.context_address = CONTEXT;
			fields.entry_point = 0x10200;
			const IOPThread thread(fields);
			const std::vector<StackFrame> frames = R3000Debug.GetStackFrames(&thread);
			ASSERT_EQ(frames.size(), 2u);
			EXPECT_EQ(frames[0].pc, 0x10110u);
			EXPECT_EQ(frames[0].entry, 0x10100u);
			EXPECT_EQ(frames[1].pc, 0x10210u);
			EXPECT_EQ(frames[1].entry, 0x10200u);
			EXPECT_EQ(frames[1].sp, SP + 32);

			// The running thread takes the live registers instead.
			R3000Debug.SetPC(0x10008);
			R3000Debug.SetRegister(0, 31, DebugRegister128::FromU64(0x10110));
			R3000Debug.SetRegister(0, 29, DebugRegister128::FromU64(SP));
			fields.status = BIOS_THREAD_RUNNING;
			const std::vector<StackFrame> running = R3000Debug.GetStackFrames(std::make_unique<IOPThread>(fields).get());
			ASSERT_EQ(running.size(), 3u);
			EXPECT_EQ(running[0].pc, 0x10008u);
			EXPECT_EQ(running[0].entry, 0x10000u);
		}
	} // namespace
} // namespace kvex::test
