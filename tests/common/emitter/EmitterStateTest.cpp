// The emitter's per-thread state, the room and reach checks of debug builds, and the two
// failures it reports itself.
#include "AssertionCapture.h"
#include "EmitterTestSupport.h"
#include "FdCapture.h"

#include "common/Logging.h"

#include <latch>
#include <thread>
#include <unistd.h>

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	// A fixed mix of instructions whose bytes depend on where they are written and on the
	// thread's base-register address.
	void EmitMix(const JitTestBuffer& buffer, int round)
	{
		// The operands lie close to the base-register address each worker sets, so their form
		// depends on the thread. At i = 16 the load reads data + 0x80: for thread 0 that is base +
		// 0x80, one past the last disp8, while thread 1 has its base 8 bytes higher and reaches it
		// as base + 0x78 through rbx.
		const std::uint64_t data = AddressOf(buffer.begin()) + 0x8000;
		for (int i = 0; i < 200; i++)
		{
			// Values differ between rounds (round 1 uses 1000 to 1199), so bytes left over from
			// another round would not compare equal.
			const std::int32_t n = round * 1000 + i;
			EmitMovLoad(RegisterOperand{8, i % 16}, Absolute(8, data + 8 * (i % 40)));
			EmitAluMemImm(ADD, Absolute(4, data + 0x200 + 4 * (i % 16)), n);
			EmitLea(RegisterOperand{4, (i + 3) % 16}, Memory(0, RegisterOperand{8, i % 16}, noReg, 0, n), i % 2 == 0);
			PADDD.EmitRegRegMem(RegisterOperand{16, i % 16}, RegisterOperand{16, (i + 1) % 16}, Absolute(16, data + 16 * (i % 8)));
			// A target may fall inside an instruction, since these bytes are compared and not run.
			EmitJumpToCodePointer(static_cast<Condition>(i % 16), buffer.begin() + 16 * (i % 64));
			EmitHostCall(buffer.begin() + 0x4000 + i, RegisterOperand{8, (i + 5) % 16}, RegisterOperand{8, (i + 9) % 16});
		}
	}
} // namespace

TEST(EmitterState, EveryThreadStartsEmptyAndKeepsItsOwn)
{
	JitTestBuffer buffer;
	SetBaseRegisterAddress(0x1234);
	XmmDataKinds()[3] = 1;
	// Starting values that differ from the expected ones, so the checks fail unless the thread
	// really stored something.
	std::uint8_t* seenOutput = reinterpret_cast<std::uint8_t*>(1);
	std::uint8_t* seenEnd = reinterpret_cast<std::uint8_t*>(1);
	std::uint64_t seenBase = 1;
	int seenKinds = 1;
	std::thread other([&] {
		seenOutput = GetOutputPointer();
		seenEnd = GetOutputEndPointer();
		seenBase = GetBaseRegisterAddress();
		seenKinds = 0;
		// The kinds are unsigned, so a sum of 0 proves that every one of them is 0.
		for (std::uint8_t kind : XmmDataKinds())
			seenKinds += kind;
		// Must stay invisible here: after the join this thread still has to read 0x1234.
		SetBaseRegisterAddress(0x5678);
	});
	other.join();
	EXPECT_EQ(seenOutput, nullptr);
	EXPECT_EQ(seenEnd, nullptr);
	EXPECT_EQ(seenBase, 0u);
	EXPECT_EQ(seenKinds, 0);
	EXPECT_EQ(GetBaseRegisterAddress(), 0x1234u);
	EXPECT_EQ(GetOutputPointer(), buffer.begin());
	XmmDataKinds()[3] = 0;
}

TEST(EmitterState, TwoThreadsEmitTheBytesEachEmitsAlone)
{
	constexpr int THREADS = 2;
	constexpr int ROUNDS = 20;
	// Sized up front, with one slot per thread and round (thread 1, round 3 is slot 23), so the
	// workers write separate elements without a lock.
	std::vector<std::vector<std::uint8_t>> alone(THREADS * ROUNDS);
	std::vector<std::vector<std::uint8_t>> together(THREADS * ROUNDS);
	std::latch aloneDone(THREADS);
	std::latch start(THREADS);
	auto worker = [&](int thread) {
		// Created inside the worker because the output pointer belongs to the thread. Both passes
		// use this buffer, as bytes that depend on their position could not be compared otherwise.
		JitTestBuffer buffer(256 * 1024);
		SetBaseRegisterAddress(AddressOf(buffer.begin()) + 0x8000 + 8 * thread);
		for (int round = 0; round < ROUNDS; round++)
		{
			buffer.reset();
			EmitMix(buffer, round);
			alone[thread * ROUNDS + round].assign(buffer.begin(), GetOutputPointer());
		}
		// Neither worker begins its second pass before both have finished the first.
		aloneDone.count_down();
		aloneDone.wait();
		start.arrive_and_wait();
		for (int round = 0; round < ROUNDS; round++)
		{
			buffer.reset();
			EmitMix(buffer, round);
			together[thread * ROUNDS + round].assign(buffer.begin(), GetOutputPointer());
		}
	};
	std::thread a(worker, 0);
	std::thread b(worker, 1);
	a.join();
	b.join();
	for (std::size_t i = 0; i < alone.size(); i++)
	{
		// Two empty results would compare equal and prove nothing.
		ASSERT_FALSE(alone[i].empty());
		EXPECT_TRUE(alone[i] == together[i]) << "thread " << i / ROUNDS << " round " << i % ROUNDS;
	}
}

TEST(EmitterState, InstructionsEndingAtTheGuardPageTouchNothingBeyond)
{
	JitTestBuffer buffer(4096);
	std::uint8_t* const end = buffer.end();

	// Exactly up to the guard page: a whole instruction, then a jump whose displacement is skipped.
	SetOutputPointer(end - 5);
	EmitMovRegImm(eax, 0x12345678, true);
	EXPECT_EQ(GetOutputPointer(), end);
	EXPECT_EQ(HexBytes(end - 5, 5), "B8 78 56 34 12");
	SetOutputPointer(end - 5);
	// One opcode byte plus a four-byte displacement, so the output pointer lands on the guard page
	// without touching it.
	const ForwardJump jump(4, Condition::Always);
	EXPECT_EQ(GetOutputPointer(), end);
	jump.SetTarget(4);
	EXPECT_EQ(HexBytes(end - 5, 5), "E9 00 00 00 00");

	// Debug builds report an instruction that passes the output end.
	AssertionCapture capture;
	// The reported end moves 8 bytes before the real one. Writes that pass it still land in mapped
	// memory, so the overrun can be reported without a fault.
	SetOutputEndPointer(end - 8);
	SetOutputPointer(end - 13);
	EmitMovRegImm(eax, 1, true);
	EXPECT_EQ(capture.count(), 0u) << "an instruction that ends at the output end fits";
	EmitByte(0x90);
	EXPECT_EQ(capture.count() > 0, DEBUG_CHECKS_ENABLED);
	if (DEBUG_CHECKS_ENABLED && capture.count() > 0)
	{
		EXPECT_NE(capture.messages()[0].find("passes the end of the output area"), std::string::npos) << capture.messages()[0];
	}
	SetOutputPointer(end - 10);
	const std::size_t before = capture.count();
	// 2^40 needs the 10-byte form, which runs from end - 10 across the moved end and stops right
	// at the guard page.
	EmitMovRegImm64(rax, std::int64_t{1} << 40);
	EXPECT_EQ(capture.count() > before, DEBUG_CHECKS_ENABLED);
	EXPECT_EQ(GetOutputPointer(), end);
}

TEST(EmitterState, AbsoluteOperandsOutOfEveryReachAreReportedInEveryBuild)
{
	JitTestBuffer buffer;
	// 64 GB away is beyond the 2 GB reach of a RIP-relative operand, and the address does not fit
	// 32 bits either.
	const std::uint64_t unreachable = AddressOf(buffer.begin()) + (std::uint64_t{64} << 30);
	AssertionCapture capture;
	EmitMovLoad(eax, Absolute(4, unreachable));
	// In every build: a release build would otherwise encode a truncated address.
	ASSERT_GT(capture.count(), 0u);
	EXPECT_NE(capture.messages()[0].find("out of reach"), std::string::npos) << capture.messages()[0];

	// In reach of rbx it is encoded and not reported.
	const std::size_t before = capture.count();
	// Leaves a displacement of 0x1000 from rbx, which fits a disp32.
	SetBaseRegisterAddress(unreachable - 0x1000);
	EmitMovLoad(eax, Absolute(4, unreachable));
	SetBaseRegisterAddress(0);
	EXPECT_EQ(capture.count(), before);
}

// The message goes through the error front of the information level: the information sink, in
// the error colour.
TEST(EmitterState, Jump8TargetOutside0To127IsLoggedAsAnErrorAndWritten)
{
	JitTestBuffer buffer;
	// The log is compared as a whole below, so it must hold no varying text.
	Logging::SetTimestampPrefix(false);
	Logging::SetConsoleSinkLevel(LogLevel::Info);
	FdCapture errors(STDOUT_FILENO);
	std::uint8_t* const within = EmitJzRel8();
	// The displacement counts from the byte after its field, so skipping 127 bytes gives 0x7F, the
	// last value accepted.
	AdvanceOutputPointer(127);
	SetJump8Target(within);
	std::uint8_t* const beyond = EmitJzRel8();
	AdvanceOutputPointer(128);
	SetJump8Target(beyond);
	// A target before the end of the field, as a backward patch would have it.
	std::uint8_t* const behind = EmitJzRel8();
	// The target is the field itself, one byte before the point the displacement counts from: -1,
	// written as 0xFF.
	SetOutputPointer(behind);
	SetJump8Target(behind);
	const std::string logged = errors.finish();
	Logging::SetConsoleSinkLevel(LogLevel::None);
	Logging::SetTimestampPrefix(true);

	EXPECT_EQ(*within, 0x7F);
	EXPECT_EQ(*beyond, 0x80);
	EXPECT_EQ(*behind, 0xFF);
	std::size_t count = 0;
	for (std::size_t at = logged.find("j8 greater than 0x7f!!"); at != std::string::npos; at = logged.find("j8 greater than 0x7f!!", at + 1))
		count++;
	EXPECT_EQ(count, 2u) << logged;
	// Bold red.
	const std::string message = "\033[31m\033[1mj8 greater than 0x7f!!\033[0m\n";
	EXPECT_EQ(logged, message + message);
}

TEST(EmitterState, AutoMoveThatWouldDestroyTheSecondSourceIsReported)
{
	JitTestBuffer buffer;
	AssertionCapture capture;
	PADDD.EmitRegRegReg(xmm1, xmm2, xmm1);
	EXPECT_EQ(capture.count(), 0u) << "a commutative operation exchanges its sources";
	// The result is xmm2 - xmm1. Copying xmm2 into xmm1 first would leave xmm1 - xmm1, and the
	// sources of a subtraction cannot be exchanged.
	PSUBD.EmitRegRegReg(xmm1, xmm2, xmm1);
	const std::vector<AssertionRecord> records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].message, "SSE4 auto mov would destroy the second source!");
	EXPECT_EQ(records[0].function, "x86Emitter::EmitSIMDImpl");
	EXPECT_EQ(records[0].file, "common/emitter/simd");
}
