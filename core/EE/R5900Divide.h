#pragma once

#include <cstdint>
#include <limits>

// The EE's 32-bit divide rules, shared by DIV and DIVU, their pipeline-1 forms and the parallel
// divides. A zero divisor and the one signed overflow give fixed results instead of reaching the
// host's division, which would trap.
struct R5900Quotient
{
	std::uint32_t quotient;
	std::uint32_t remainder;
};

// Truncating division; the remainder takes the dividend's sign. By zero: quotient +1 for a negative
// dividend and -1 otherwise, remainder the dividend. 0x80000000 / -1: quotient 0x80000000,
// remainder 0.
constexpr R5900Quotient R5900DivideSigned(std::int32_t dividend, std::int32_t divisor)
{
	if (dividend == std::numeric_limits<std::int32_t>::min() && divisor == -1)
		return {0x80000000u, 0};
	if (divisor == 0)
		return {dividend < 0 ? 1u : 0xffffffffu, static_cast<std::uint32_t>(dividend)};
	return {static_cast<std::uint32_t>(dividend / divisor), static_cast<std::uint32_t>(dividend % divisor)};
}

// By zero: quotient all ones, remainder the dividend.
constexpr R5900Quotient R5900DivideUnsigned(std::uint32_t dividend, std::uint32_t divisor)
{
	if (divisor == 0)
		return {0xffffffffu, dividend};
	return {dividend / divisor, dividend % divisor};
}
