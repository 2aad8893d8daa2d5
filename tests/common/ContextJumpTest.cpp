#include "common/ContextJump.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstdint>
#include <fpu_control.h>
#include <xmmintrin.h>

extern "C" std::uint64_t ContextJumpRoundTrip(JumpContext* context, int value);

namespace
{
	// Jumps from `depth` frames further down, each with some stack of its own.
	void JumpFromDeeper(JumpContext* context, int value, int depth);
	void (*volatile s_jump_from_deeper)(JumpContext*, int, int) = &JumpFromDeeper;

	[[gnu::noinline]] void JumpFromDeeper(JumpContext* context, int value, int depth)
	{
		volatile char stack_use[64];
		stack_use[depth % 64] = static_cast<char>(depth);
		if (depth == 0)
			JumpToSavedContext(context, value + stack_use[0]);
		s_jump_from_deeper(context, value, depth - 1);
	}

	struct SaveOutcome
	{
		int result;
		int returns;
	};

	// Saves, then jumps back from deeper with `value`: what the save call returned last, and
	// how often it returned.
	[[gnu::noinline]] SaveOutcome SaveThenJump(int value)
	{
		JumpContext context;
		volatile int returns = 0;
		volatile int first_result = -12345;
		const int result = SaveJumpContext(&context);
		returns = returns + 1;
		if (returns == 1)
		{
			first_result = result;
			JumpFromDeeper(&context, value, 5);
		}
		EXPECT_EQ(first_result, 0);
		return {result, returns};
	}

	// Saves a context that becomes stale when this returns.
	[[gnu::noinline]] int SaveAndReturn(JumpContext* context)
	{
		return SaveJumpContext(context);
	}
} // namespace

TEST(ContextJump, CalleeSavedRegistersAndStackComeBack)
{
	for (int value : {1, 0, -1, 7, INT_MIN})
	{
		JumpContext context;
		const std::uint64_t result = ContextJumpRoundTrip(&context, value);
		EXPECT_EQ(static_cast<std::int32_t>(result), value);
		// Bits 0-6: RBX, RBP, R12, R13, R14, R15, RSP.
		EXPECT_EQ(result >> 32, 0u) << "value " << value;
	}
}

TEST(ContextJump, SaveReturnsZeroThenTheJumpValue)
{
	for (int value : {1, 0, 2, -5, INT_MAX})
	{
		const SaveOutcome outcome = SaveThenJump(value);
		EXPECT_EQ(outcome.returns, 2) << value;
		EXPECT_EQ(outcome.result, value);
	}
}

TEST(ContextJump, JumpUsesTheLatestSave)
{
	JumpContext context;
	volatile int stale_returns = 0;
	if (SaveAndReturn(&context) == 0)
		stale_returns = stale_returns + 1;
	ASSERT_EQ(stale_returns, 1);

	volatile int returns = 0;
	const int result = SaveJumpContext(&context);
	returns = returns + 1;
	if (returns == 1)
		JumpFromDeeper(&context, 3, 2);
	EXPECT_EQ(result, 3);
	EXPECT_EQ(returns, 2);
	EXPECT_EQ(stale_returns, 1);
}

TEST(ContextJump, FloatingPointControlComesBack)
{
	const unsigned int saved_mxcsr = _mm_getcsr();
	fpu_control_t saved_cw;
	_FPU_GETCW(saved_cw);

	// Round up in SSE, toward zero on the x87, at the save.
	_mm_setcsr((saved_mxcsr & ~0x6000u) | 0x4000u);
	fpu_control_t cw = static_cast<fpu_control_t>((saved_cw & ~0x0C00) | 0x0C00);
	_FPU_SETCW(cw);
	const unsigned int at_save_mxcsr = _mm_getcsr();

	JumpContext context;
	volatile int returns = 0;
	SaveJumpContext(&context);
	returns = returns + 1;
	if (returns == 1)
	{
		_mm_setcsr(saved_mxcsr);
		_FPU_SETCW(saved_cw);
		JumpFromDeeper(&context, 1, 1);
	}

	const unsigned int after_mxcsr = _mm_getcsr();
	fpu_control_t after_cw;
	_FPU_GETCW(after_cw);
	_mm_setcsr(saved_mxcsr);
	_FPU_SETCW(saved_cw);

	EXPECT_EQ(after_mxcsr, at_save_mxcsr);
	EXPECT_EQ(after_cw & 0x0F3F, cw & 0x0F3F);
}
