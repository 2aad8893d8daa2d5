#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace R3000A::sysmem
{
	// The longest text one kernel printf makes (a 4,096-byte buffer with its terminator), and the
	// part of it that reaches the console.
	inline constexpr std::size_t KPRINTF_TEXT_LIMIT = 4095;
	inline constexpr std::size_t KPRINTF_CONSOLE_LIMIT = 1023;

	// Formats like the IOP kernel's printf. Conversions take their flags, width and precision
	// from the digits, points and 'l's after '%' (length letters are dropped: every argument is a
	// 32-bit word); argument n, from 1, is argument(n), and %s reads the IOP string at an
	// argument through string_at. Unknown conversions vanish with their directive and take no
	// argument. Nothing of the format reaches a host formatter, and widths and precisions are
	// capped to the space left. The text may end in a NUL where a conversion was cut at the limit.
	std::string FormatKprintf(std::string_view format, const std::function<std::uint32_t(std::uint32_t index)>& argument,
		const std::function<std::string(std::uint32_t address)>& string_at);

	// sysmem export 14: stores a0-a3 at sp..sp+12 so that every argument lies on the stack,
	// returns to ra and, with the IOP console channel on, writes the formatted text (its first
	// 1,023 bytes) to the IOP console. Always handled.
	int Kprintf_HLE();
} // namespace R3000A::sysmem
