// Generated code run for real: frames, host calls with every argument placement, reach of far
// host functions, and leaving generated code through a saved context.
#include "CalleeSavedCanary.h"
#include "EmitterTestSupport.h"

#include "common/ContextJump.h"

#include <fmt/format.h>

#include <atomic>

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	// Written by CombineOnAlignedStack while generated code runs and read once it has returned.
	// The placement test zeroes both before each run, so the counts there belong to a single call.
	std::atomic<int> s_misalignedCalls{0};
	std::atomic<int> s_calls{0};

	// Not symmetric, so that exchanged arguments show.
	std::uint64_t Combined(std::uint64_t a, std::uint64_t b)
	{
		// For example, (2, 3) gives 2000009 while (3, 2) gives 3000011.
		return a * 1000003u + b;
	}

	// Counts a misaligned stack and carries on, so the caller can check the result and the
	// alignment separately. With rsp ending in 8 at entry, pushing rbp takes off another 8 and the
	// frame address ends in 0.
	KVEX_MS_ABI std::uint64_t CombineOnAlignedStack(std::uint64_t a, std::uint64_t b) noexcept
	{
		// At entry rsp is 8 below a 16-byte boundary; the frame address is the pushed rbp.
		if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) % 16 != 0)
			s_misalignedCalls++;
		s_calls++;
		return Combined(a, b);
	}

	std::uint64_t PlainCombine(std::uint64_t a, std::uint64_t b)
	{
		// The XOR always changes the value, so a result from this function cannot be mistaken for
		// one from CombineOnAlignedStack. It has the compiler's default calling convention, which
		// is why generated code calls it through HostThunk.
		return Combined(a, b) ^ 0xFF;
	}

	using Stub = std::uint64_t(KVEX_MS_ABI*)();

	// Both halves of each constant are non-zero and differ, so a lost upper half or a swap of
	// halves changes the result.
	constexpr std::uint64_t FIRST = 0x1111222233334444;
	constexpr std::uint64_t SECOND = 0x5555666677778888;

	// Emits a jump to `function` at the start of `buffer`: a copy of the function at that address.
	void EmitTrampolineTo(const JitTestBuffer& buffer, const void* function)
	{
		// Redirects emission to this buffer, so a caller must select its own buffer again before
		// it emits more code. The jump overwrites rax but leaves the argument registers alone.
		buffer.activate();
		EmitMovRegImm64(rax, static_cast<std::int64_t>(AddressOf(function)));
		JMP.EmitThroughRegister(rax);
	}
} // namespace

TEST(EmitterCalls, EveryArgumentPlacementReachesTheHostFunction)
{
	// Where the two arguments sit before the call; they have to end up in rcx and rdx. The order
	// of the moves matters: for {rdx, r8}, rdx must reach rcx before r8 overwrites it, for {rax,
	// rcx} the second argument must move first, and {rdx, rcx} is a full exchange that two plain
	// moves cannot do.
	struct Placement
	{
		RegisterOperand first;
		RegisterOperand second;
	};
	// Wide placements take 64-bit values, narrow ones (32-bit registers) 32-bit values.
	const Placement placements[] = {{rcx, rdx}, {rdx, rcx}, {rax, rcx}, {rdx, r8}, {r8, r9}, {r10, r11}, {rsi, rdi}, {r12, rbx}, {rcx, r8},
		{r9, rdx}, {rdx, rax}, {r15, rcx}, {ecx, edx}, {edx, ecx}, {eax, ecx}, {edx, r8d}, {r14d, r13d}, {esi, ecx}, {r9d, edx}};
	JitTestBuffer buffer;
	for (const bool wide : {false, true})
	{
		for (const Placement& placement : placements)
		{
			SCOPED_TRACE(fmt::format("{} {}, {}", wide ? "wide" : "narrow", RegisterName(placement.first), RegisterName(placement.second)));
			// The register size decides the width, not the call form. With 64-bit registers both
			// EmitHostCall and EmitHostCallWide must deliver all 64 bits; with ecx and edx the
			// expected values are only the low halves, 0x33334444 and 0x77778888.
			const bool values64 = placement.first.size == 8 && placement.second.size == 8;
			const std::uint64_t first = values64 ? FIRST : FIRST & 0xFFFFFFFF;
			const std::uint64_t second = values64 ? SECOND : SECOND & 0xFFFFFFFF;
			buffer.reset();
			{
				// The inner scope ends before EmitRet because the frame's destructor emits the
				// code that undoes its entry, and the return has to follow that.
				ScopedFrame frame(false, true, 0);
				EmitMovRegImm64(placement.first, static_cast<std::int64_t>(first));
				EmitMovRegImm64(placement.second, static_cast<std::int64_t>(second));
				if (wide)
					EmitHostCallWide(&CombineOnAlignedStack, placement.first, placement.second);
				else
					EmitHostCall(&CombineOnAlignedStack, placement.first, placement.second);
			}
			EmitRet();
			s_calls = 0;
			s_misalignedCalls = 0;
			const CanaryCallResult result = CallWithCanaries(buffer.begin());
			EXPECT_EQ(result.value, Combined(first, second));
			// Some placements load registers that the callee must preserve, such as rbx, rsi or
			// r12 to r15, so this also shows that the frame restored them.
			EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
			EXPECT_EQ(s_calls.load(), 1);
			EXPECT_EQ(s_misalignedCalls.load(), 0);
		}
	}
}

TEST(EmitterCalls, OtherArgumentFormsAndThunks)
{
	JitTestBuffer buffer;
	// Memory operands must be in reach of the code: the argument lives in the buffer.
	std::uint32_t* const argument = reinterpret_cast<std::uint32_t*>(buffer.begin() + 0x8100);
	const auto thunk = &HostThunk<&PlainCombine>::Call;
	struct Case
	{
		const char* name;
		// Runs while the frame is open, after the buffer reset. A case that needs data in memory
		// stores it here too, before the generated code is called.
		std::function<void()> emit;
		std::uint64_t expected;
	};
	// The function pointer slot at 0x8000 and the argument at 0x8100 lie well past the few
	// instructions emitted at the buffer's start, yet within reach of them.
	const std::uint64_t tableAddress = AddressOf(buffer.begin() + 0x8000);
	const Case cases[] = {
		{"immediate first argument, register second",
			[] {
				EmitMovRegImm64(r8, static_cast<std::int64_t>(SECOND));
				EmitHostCallImmArg(&CombineOnAlignedStack, 0x12345678, r8);
			},
			Combined(0x12345678, SECOND)},
		{"two immediates", [] { EmitHostCallImmImm(&CombineOnAlignedStack, 0, 7); }, Combined(0, 7)},
		{"address argument",
			[] {
				// The call helper supplies only the first argument, so the second must already be
				// in rdx, its final place.
				EmitMovRegImm64(rdx, 9);
				EmitHostCallAddressArg(&CombineOnAlignedStack, AddressOf(&s_calls));
			},
			Combined(AddressOf(&s_calls), 9)},
		{"memory argument",
			[=] {
				*argument = 0xCAFEF00D;
				EmitMovRegImm(edx, 3);
				EmitHostCallMemArg(&CombineOnAlignedStack, MakeIndirect(argument));
			},
			Combined(0xCAFEF00D, 3)},
		{"through a function pointer in memory",
			[=] {
				const void* const function = reinterpret_cast<const void*>(&CombineOnAlignedStack);
				std::memcpy(reinterpret_cast<void*>(tableAddress), &function, sizeof(function));
				EmitMovRegImm(eax, 4);
				EmitMovRegImm(edx, 5);
				// Writing eax and edx clears their upper halves, so the 64-bit operands hold
				// exactly 4 and 5. The first argument must leave rdx before rax is moved there.
				EmitHostCallThroughMemory(Sized(MakeIndirect(tableAddress), 8), rdx, rax);
			},
			Combined(5, 4)},
		{"an ordinary function through its thunk",
			[=] {
				EmitMovRegImm(eax, 6);
				EmitMovRegImm(r9d, 8);
				EmitHostCall(thunk, eax, r9d);
			},
			PlainCombine(6, 8)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		buffer.reset();
		{
			ScopedFrame frame(false, true, 0);
			c.emit();
		}
		EmitRet();
		const CanaryCallResult result = CallWithCanaries(buffer.begin());
		EXPECT_EQ(result.value, c.expected);
		EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
	}
}

TEST(EmitterCalls, FarHostFunctionsAreReachedThroughRax)
{
	JitTestBuffer code;
	// A direct call has a signed 32-bit displacement and reaches about 2 GB either way, so code
	// mapped at least 16 GB off cannot be called directly.
	const std::unique_ptr<JitTestBuffer> far = MapFarFrom(code.begin());
	ASSERT_TRUE(far) << "no free address range 16-256 GB away from the code";
	EmitTrampolineTo(*far, reinterpret_cast<const void*>(&CombineOnAlignedStack));
	const void* const farFunction = far->begin();
	const std::string farText = fmt::format("0x{:x}", AddressOf(farFunction));

	struct Case
	{
		const char* name;
		std::uint64_t base;
		std::vector<std::string> call;
	};
	// The displacement is the function's address minus the base: a base 0x100 above gives rbx -
	// 0x100, and one 1 GB below gives rbx + 0x40000000, which still fits 32 signed bits.
	const Case cases[] = {
		{"without a base-register address: MOV rax, imm64", 0, {"movabs rax, " + farText, "call rax"}},
		{"with a base-register address near it: LEA from rbx", AddressOf(farFunction) + 0x100, {"lea rax, qword ptr [rbx - 0x100]", "call rax"}},
		{"with a base-register address 1 GB from it: LEA from rbx", AddressOf(farFunction) - (1u << 30),
			{"lea rax, qword ptr [rbx + 0x40000000]", "call rax"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		code.reset();
		// Set before the frame opens: the body addresses the function through rbx but never loads
		// rbx itself.
		SetBaseRegisterAddress(c.base);
		std::uint8_t* callStart;
		std::uint8_t* callEnd;
		{
			ScopedFrame frame(false, true, 0);
			EmitMovRegImm(ecx, 2);
			EmitMovRegImm(edx, 3);
			// The two pointers enclose only the call, so the decoded text leaves out the frame and
			// the argument loads.
			callStart = GetOutputPointer();
			EmitHostCall(farFunction, ecx, edx);
			callEnd = GetOutputPointer();
		}
		EmitRet();
		// The base address is emitter state that outlasts the frame, so it is cleared to keep
		// later emission from using it.
		SetBaseRegisterAddress(0);
		EXPECT_TRUE(DecodesTo(callStart, callEnd, c.call));
		const CanaryCallResult result = CallWithCanaries(code.begin());
		EXPECT_EQ(result.value, Combined(2, 3));
		EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
	}
}

TEST(EmitterCalls, HostAddressesLoadWithoutRbxRelativeToItself)
{
	JitTestBuffer code;
	const std::unique_ptr<JitTestBuffer> far = MapFarFrom(code.begin());
	ASSERT_TRUE(far);
	const std::uint64_t nearAddress = AddressOf(code.begin() + 0x7000);
	const std::uint64_t farAddress = AddressOf(far->begin() + 0x40);
	struct Case
	{
		const char* name;
		RegisterOperand reg;
		std::uint64_t address;
		std::uint64_t base;
		std::string text;
	};
	// The expected choice is a one-byte offset from rbx if the base is that close, even where
	// RIP-relative would reach, and the full 64-bit immediate when neither register is in range.
	// An address going into rbx is not formed from rbx, even with the base 8 bytes away.
	const Case cases[] = {
		{"rbx near the code, base set near it: RIP-relative", rbx, nearAddress, nearAddress + 8, "lea rbx, " + FormatAbsoluteOperand(8, nearAddress)},
		{"rbx far from the code, base set near it: imm64", rbx, farAddress, farAddress + 8, fmt::format("movabs rbx, 0x{:x}", farAddress)},
		{"rcx far from the code, base set near it: from rbx", rcx, farAddress, farAddress + 8, "lea rcx, qword ptr [rbx - 0x8]"},
		{"rcx near the code, base 8 bytes away: [rbx + disp8] first", rcx, nearAddress, nearAddress + 8, "lea rcx, qword ptr [rbx - 0x8]"},
		{"rcx far from the code without a base: imm64", rcx, farAddress, 0, fmt::format("movabs rcx, 0x{:x}", farAddress)},
		{"rdx far from the code and from the base: imm64", rdx, farAddress, nearAddress, fmt::format("movabs rdx, 0x{:x}", farAddress)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		code.reset();
		SetBaseRegisterAddress(c.base);
		std::uint8_t* loadStart;
		std::uint8_t* loadEnd;
		{
			ScopedFrame frame(false, true, 0);
			loadStart = GetOutputPointer();
			EmitLoadHostAddress(c.reg, c.address);
			loadEnd = GetOutputPointer();
			// Copied while the frame is still open, since leaving it restores rbx and would lose
			// the loaded address in the rbx cases.
			EmitMovRegReg(rax, c.reg);
		}
		EmitRet();
		SetBaseRegisterAddress(0);
		EXPECT_TRUE(DecodesTo(loadStart, loadEnd, {c.text}));
		const CanaryCallResult result = CallWithCanaries(code.begin());
		EXPECT_EQ(result.value, c.address);
		EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
	}
}

TEST(EmitterCalls, HostOperandsReachDataByEachRule)
{
	JitTestBuffer code;
	const std::unique_ptr<JitTestBuffer> far = MapFarFrom(code.begin());
	ASSERT_TRUE(far);
	std::uint8_t* const data = far->begin() + 0x100;
	const std::uint64_t value = 0x0123456789ABCDEF;
	// The load below uses index 2 with factor 8, which is 16 bytes past data.
	std::memcpy(data + 16, &value, sizeof(value));

	// A host pointer that fits 32 bits is added to the displacement.
	const AddressOperand low = MakeHostAddressOperand(rcx, reinterpret_cast<const void*>(0x7000), MakeRegisterDisplacementAddress(rdx, 8));
	// 0x7000 + 8 = 0x7008. The scratch register rcx stays out of the operand, as the whole address
	// fits in the displacement.
	EXPECT_EQ(low.displacement, 0x7008);
	EXPECT_TRUE(low.index == rdx && low.base.IsEmpty());

	// The first base lies 0x40 above the data, so a small displacement from rbx reaches it. Zero
	// means no base, and the data is too far from the code for a RIP-relative address.
	for (const std::uint64_t base : {AddressOf(data) + 0x40, std::uint64_t{0}})
	{
		SCOPED_TRACE(base);
		code.reset();
		SetBaseRegisterAddress(base);
		{
			ScopedFrame frame(false, true, 0);
			EmitMovRegImm(edx, 2);
			// May itself emit a load of rcx, so it is called inside the frame and just before the
			// instruction that uses the operand.
			const AddressOperand address = MakeHostAddressOperand(rcx, data, MakeScaledIndexAddress(rdx, 8));
			EmitMovLoad(rax, Sized(MakeIndirectFromParts(address.base, address.index, address.factor, address.displacement), 8));
		}
		EmitRet();
		SetBaseRegisterAddress(0);
		const CanaryCallResult result = CallWithCanaries(code.begin());
		EXPECT_EQ(result.value, value);
		EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
	}
}

namespace
{
	KVEX_MS_ABI void LeaveGeneratedCode(JumpContext* context) noexcept
	{
		// Does not return to the generated code, so the stub's frame exit and return are skipped.
		// The 1 becomes the result of SaveJumpContext in RunLoop.
		JumpToSavedContext(context, 1);
	}

	// A run loop as the recompilers have one: saves a context, enters generated code, and comes
	// back through the context.
	KVEX_MS_ABI std::uint64_t RunLoop(const void* stub) noexcept
	{
		JumpContext context;
		// SaveJumpContext returns twice, and volatile keeps these locals in memory, so the second
		// return reads their current values and not stale register copies.
		volatile int returns = 0;
		volatile std::uint64_t kept = 0x600DF00D;
		const int result = SaveJumpContext(&context);
		returns = returns + 1;
		if (returns == 1)
		{
			reinterpret_cast<void(KVEX_MS_ABI*)(JumpContext*)>(stub)(&context);
			// Reached only if the stub returns normally instead of jumping out; the odd value
			// makes that visible in the test's comparison.
			return 0xBAD;
		}
		return result == 1 ? kept + static_cast<std::uint64_t>(returns) : 0xBAD2;
	}
} // namespace

TEST(EmitterCalls, GeneratedCodeLeavesThroughASavedContext)
{
	JitTestBuffer stub;
	{
		ScopedFrame frame(false, true, 0);
		// Everything the frame saved is changed before the host function jumps out.
		for (const RegisterOperand& reg : {rbx, rbp, rsi, rdi, r12, r13, r14, r15})
			EmitMovRegImm64(reg, -1);
		// Comparing a register with itself sets all its bits, which spoils xmm6 to xmm15, the
		// vector registers that a Microsoft-convention callee must preserve.
		for (int i = 6; i < 16; i++)
			PCMPEQD.EmitRegReg(RegisterOperand{16, i}, RegisterOperand{16, i});
		// rcx still holds the context pointer that RunLoop passed, as nothing emitted above writes
		// it.
		EmitHostCall(&LeaveGeneratedCode, rcx);
	}
	EmitRet();

	const auto loop = &RunLoop;
	// The stub's address travels as RunLoop's own argument. The canaries therefore surround the
	// whole loop, and the spoiled registers have to be put back by way of the saved context,
	// because the stub's frame never gets to restore them.
	const CanaryCallResult result = CallWithCanaries(reinterpret_cast<const void*>(loop), {AddressOf(stub.begin())});
	// The 2 is the count of returns from SaveJumpContext: once when saving, once through the jump.
	EXPECT_EQ(result.value, 0x600DF00Du + 2);
	EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
}
