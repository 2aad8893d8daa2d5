#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvex::test
{
	struct CanaryCallResult
	{
		// rax after the call.
		std::uint64_t value = 0;
		// The registers the callee had to keep and did not ("rsp" when the stack pointer came
		// back moved), in the order rbx, rbp, rsi, rdi, r12-r15, xmm6-xmm15.
		std::vector<std::string> damaged;

		bool intact() const { return damaged.empty(); }
	};

	// Calls `function` under the Windows x64 convention with up to five integer arguments (rcx,
	// rdx, r8, r9, then the stack slot after the shadow space; missing ones are 0), a 16-byte
	// aligned stack and 32 bytes of shadow space, after filling every
	// register that convention makes the callee keep (rbx, rbp, rsi, rdi, r12-r15, xmm6-xmm15)
	// with a canary, and reports which ones the call changed.
	CanaryCallResult CallWithCanaries(const void* function, std::initializer_list<std::uint64_t> arguments = {});
} // namespace kvex::test
