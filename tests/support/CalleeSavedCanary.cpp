/*
 * Calls a function through an assembly routine and compares the registers it leaves behind with
 * the values loaded before the call. The assembly fills one CanaryOutcome, and CallWithCanaries
 * turns that snapshot into the returned value and a list of changed registers.
 */
#include "CalleeSavedCanary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{
	// Shared with CalleeSavedCanary.S.
	struct alignas(16) CanaryOutcome
	{
		std::uint64_t result;
		// rbx, rbp, rsi, rdi, r12, r13, r14, r15 after the call.
		std::uint64_t gpr[8];
		std::uint64_t rspBefore;
		std::uint64_t rspAfter;
		std::uint64_t unused;
		std::uint8_t xmm[10][16];
	};
	// The assembly shares this layout, so a moved or resized field must stop the build. The three
	// words after gpr take 72 to 96, a multiple of 16.
	static_assert(offsetof(CanaryOutcome, gpr) == 8);
	static_assert(offsetof(CanaryOutcome, rspBefore) == 72);
	static_assert(offsetof(CanaryOutcome, xmm) == 96);
} // namespace

extern "C" {
void KvexCallWithCanaries(const void* function, const std::uint64_t arguments[5], CanaryOutcome* outcome);
// The values loaded before the call: 8 general registers, then 10 xmm registers.
extern const std::uint64_t KvexCanaryGprValues[8];
extern const std::uint8_t KvexCanaryXmmValues[10][16];
}

namespace kvex::test
{
	CanaryCallResult CallWithCanaries(const void* function, std::initializer_list<std::uint64_t> arguments)
	{
		static const char* const GPR_NAMES[8] = {"rbx", "rbp", "rsi", "rdi", "r12", "r13", "r14", "r15"};
		EXPECT_LE(arguments.size(), 5u) << "at most four register arguments and one on the stack";
		std::uint64_t args[5] = {};
		std::size_t i = 0;
		for (std::uint64_t argument : arguments)
		{
			// EXPECT_LE records a failure but does not return, so this bound keeps a sixth
			// argument from writing past args.
			if (i < 5)
				args[i++] = argument;
		}

		CanaryOutcome outcome = {};
		KvexCallWithCanaries(function, args, &outcome);

		CanaryCallResult result;
		result.value = outcome.result;
		for (int r = 0; r < 8; r++)
		{
			if (outcome.gpr[r] != KvexCanaryGprValues[r])
				result.damaged.emplace_back(GPR_NAMES[r]);
		}
		for (int x = 0; x < 10; x++)
		{
			// Index 0 holds xmm6, hence the 6 + x.
			if (std::memcmp(outcome.xmm[x], KvexCanaryXmmValues[x], 16) != 0)
				result.damaged.push_back("xmm" + std::to_string(6 + x));
		}
		if (outcome.rspAfter != outcome.rspBefore)
			result.damaged.emplace_back("rsp");
		return result;
	}
} // namespace kvex::test
