#pragma once

#include "common/emitter/GeneratedCode.h"
#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// Calls of host functions from generated code, with up to two arguments placed in rcx and rdx.
// None of them saves a register or reserves shadow space: the callers free the registers the
// callee may change (rax, rcx, rdx, r8-r11, xmm0-xmm5, flags) and call with the stack as the
// frame prologue (ScopedFrame) left it, 32 bytes of shadow space included.
//
// The function is a raw address, or a typed pointer to a KVEX_MS_ABI noexcept function (ordinary
// functions go through HostThunk first).
namespace x86Emitter
{
	// Moves the arguments into ecx and edx (PrepareCallArgs: the move is 64 bits wide when the
	// source register is) or rcx and rdx (PrepareCallArgsWide). Without a first argument nothing
	// is moved. Crossed arguments swap through the stack, never through a scratch register.
	void PrepareCallArgs(RegisterOperand first, RegisterOperand second);
	void PrepareCallArgsWide(RegisterOperand first, RegisterOperand second);

	// CALL rel32 when the function is in reach of the output, else through rax.
	void EmitHostCall(const void* function, RegisterOperand first = noReg, RegisterOperand second = noReg);
	void EmitHostCallWide(const void* function, RegisterOperand first, RegisterOperand second);
	// ecx = value (and rdx = second, when given), then the call.
	void EmitHostCallImmArg(const void* function, std::uint32_t value, RegisterOperand second = noReg);
	void EmitHostCallImmImm(const void* function, std::uint32_t value1, std::uint32_t value2);
	// rcx = the address; rdx passes unchanged.
	void EmitHostCallAddressArg(const void* function, std::uint64_t address);
	// ecx = dword [mem].
	void EmitHostCallMemArg(const void* function, const MemoryOperand& mem);
	// CALL qword [mem] after the arguments are placed.
	void EmitHostCallThroughMemory(const MemoryOperand& mem, RegisterOperand first, RegisterOperand second);

	template <typename R, typename... Args>
	void EmitHostCall(R(KVEX_MS_ABI* function)(Args...) noexcept, RegisterOperand first = noReg, RegisterOperand second = noReg)
	{
		EmitHostCall(reinterpret_cast<const void*>(function), first, second);
	}

	template <typename R, typename... Args>
	void EmitHostCallWide(R(KVEX_MS_ABI* function)(Args...) noexcept, RegisterOperand first, RegisterOperand second)
	{
		EmitHostCallWide(reinterpret_cast<const void*>(function), first, second);
	}

	template <typename R, typename... Args>
	void EmitHostCallImmArg(R(KVEX_MS_ABI* function)(Args...) noexcept, std::uint32_t value, RegisterOperand second = noReg)
	{
		EmitHostCallImmArg(reinterpret_cast<const void*>(function), value, second);
	}

	template <typename R, typename... Args>
	void EmitHostCallImmImm(R(KVEX_MS_ABI* function)(Args...) noexcept, std::uint32_t value1, std::uint32_t value2)
	{
		EmitHostCallImmImm(reinterpret_cast<const void*>(function), value1, value2);
	}

	template <typename R, typename... Args>
	void EmitHostCallAddressArg(R(KVEX_MS_ABI* function)(Args...) noexcept, std::uint64_t address)
	{
		EmitHostCallAddressArg(reinterpret_cast<const void*>(function), address);
	}

	template <typename R, typename... Args>
	void EmitHostCallMemArg(R(KVEX_MS_ABI* function)(Args...) noexcept, const MemoryOperand& mem)
	{
		EmitHostCallMemArg(reinterpret_cast<const void*>(function), mem);
	}
} // namespace x86Emitter
