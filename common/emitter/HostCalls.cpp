/*
 * Writes the code that calls a host function: argument moves into rcx and rdx, then the call. The
 * forms that take a function address end in EmitCall, which measures reach from the current output
 * position and so has to run after the moves are written.
 */
#include "common/emitter/HostCalls.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"

namespace x86Emitter
{
	namespace
	{
		void PlaceArguments(RegisterOperand first, RegisterOperand second, RegisterOperand firstTarget, RegisterOperand secondTarget)
		{
			if (first.IsEmpty())
				return;
			if (second.Is(rcx))
			{
				if (first.Is(rdx))
				{
					// Crossed: the stack is the only scratch.
					EmitPush(RegisterOperand{8, first.id});
					// Push and pop balance, so the call sees the stack at its old depth.
					EmitMovRegReg(secondTarget, second);
					EmitPop(rcx);
				}
				else
				{
					// Moving the first argument first would overwrite rcx while it still holds the
					// second.
					EmitMovRegReg(secondTarget, second);
					EmitMovRegReg(firstTarget, first);
				}
				return;
			}
			// The first argument may live in rdx, so it is read before rdx is written.
			EmitMovRegReg(firstTarget, first);
			if (!second.IsEmpty())
				EmitMovRegReg(secondTarget, second);
		}

		void EmitCall(const void* function)
		{
			const std::int64_t target = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(function));
			// A rel32 counts from the end of the 5-byte CALL: with output at 0x1000 and a function
			// at 0x1100, the distance is 0xFB.
			const std::int64_t end = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(GetOutputPointer()) + 5);
			if (FitsInt32(target - end))
			{
				EmitRelativeCallOrJump(CALL, function);
				return;
			}
			Detail::EmitLeaAbsoluteOrMov(rax, static_cast<std::uint64_t>(target));
			CALL.EmitThroughRegister(rax);
		}
	} // namespace

	void PrepareCallArgs(RegisterOperand first, RegisterOperand second)
	{
		PlaceArguments(first, second, ecx, edx);
	}

	void PrepareCallArgsWide(RegisterOperand first, RegisterOperand second)
	{
		PlaceArguments(first, second, rcx, rdx);
	}

	void EmitHostCall(const void* function, RegisterOperand first, RegisterOperand second)
	{
		PrepareCallArgs(first, second);
		EmitCall(function);
	}

	void EmitHostCallWide(const void* function, RegisterOperand first, RegisterOperand second)
	{
		PrepareCallArgsWide(first, second);
		EmitCall(function);
	}

	void EmitHostCallImmArg(const void* function, std::uint32_t value, RegisterOperand second)
	{
		// The second argument may live in rcx, so it moves before ecx is loaded.
		if (!second.IsEmpty())
			EmitMovRegReg(rdx, second);
		EmitMovRegImm(ecx, value);
		EmitCall(function);
	}

	void EmitHostCallImmImm(const void* function, std::uint32_t value1, std::uint32_t value2)
	{
		EmitMovRegImm(ecx, value1);
		EmitMovRegImm(edx, value2);
		EmitCall(function);
	}

	void EmitHostCallAddressArg(const void* function, std::uint64_t address)
	{
		Detail::EmitLeaAbsoluteOrMov(rcx, address);
		EmitCall(function);
	}

	void EmitHostCallMemArg(const void* function, const MemoryOperand& mem)
	{
		MemoryOperand dword = mem;
		dword.operandSize = 4;
		EmitMovLoad(ecx, dword);
		EmitCall(function);
	}

	void EmitHostCallThroughMemory(const MemoryOperand& mem, RegisterOperand first, RegisterOperand second)
	{
		// The memory operand is read after these moves, so an address built on rcx or rdx sees the
		// new values.
		PrepareCallArgsWide(first, second);
		CALL.EmitThroughMemory(mem);
	}
} // namespace x86Emitter
