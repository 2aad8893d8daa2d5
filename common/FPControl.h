#pragma once

#include <cstdint>
#include <xmmintrin.h>

// While one lives, the calling thread's floating-point control (the SSE control register and
// the x87 control word) is at its power-on state: every exception masked, rounding to nearest,
// denormals kept. The caller's state comes back when it ends. Code that parses or prints
// numbers runs under one, so that the rounding and flush modes of emulated units on the same
// thread cannot change its results.
class FPControlGuard
{
public:
	static constexpr std::uint32_t DefaultSseControl = 0x1F80;
	static constexpr std::uint16_t DefaultX87Control = 0x037F;

	FPControlGuard()
		: m_sse(_mm_getcsr())
	{
		asm volatile("fnstcw %0" : "=m"(m_x87));
		const std::uint16_t x87 = DefaultX87Control;
		asm volatile("fldcw %0" : : "m"(x87));
		_mm_setcsr(DefaultSseControl);
	}

	~FPControlGuard()
	{
		_mm_setcsr(m_sse);
		asm volatile("fldcw %0" : : "m"(m_x87));
	}

	FPControlGuard(const FPControlGuard&) = delete;
	FPControlGuard& operator=(const FPControlGuard&) = delete;

	static std::uint16_t CurrentX87Control()
	{
		std::uint16_t value;
		asm volatile("fnstcw %0" : "=m"(value));
		return value;
	}

private:
	std::uint32_t m_sse;
	std::uint16_t m_x87 = 0;
};
