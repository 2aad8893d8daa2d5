/*
 * Carries out the IOP kernel's printf on the host. Kprintf_HLE spills the argument registers to
 * the IOP stack, sets the return address and hands the format string to FormatKprintf with two
 * callbacks that read IOP memory. FormatKprintf walks the string, has ParseDirective turn each
 * directive into numbers, and passes one value at a time to FormatOne, which builds its own host
 * format. The result is cut, converted from Shift-JIS and appended to the console buffer.
 */
#include "core/IOP/IopKprintf.h"

#include "core/IOP/IopConsole.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include "common/TextUtil.h"

#include <algorithm>
#include <cstdio>

namespace R3000A::sysmem
{
	namespace
	{
		constexpr std::uint32_t REG_A0 = 4;
		constexpr std::uint32_t REG_SP = 29;
		constexpr std::uint32_t REG_RA = 31;
		// Bounds both the format and each %s string, so a missing terminator in IOP memory cannot
		// make a read run on.
		constexpr std::size_t IOP_STRING_LIMIT = 65536;

		struct Directive
		{
			bool zero_pad = false;
			std::uint32_t width = 0;
			bool has_precision = false;
			std::uint32_t precision = 0;
		};

		// The collected characters: digits, points and 'l's. A leading 0 pads with zeros, the
		// digits before the first point are the width, those after it the precision; later points
		// end the precision.
		Directive ParseDirective(std::string_view directive, std::uint32_t cap)
		{
			// For the text "08.3l", the 0 sets zero_pad, the 8 becomes the width, the point
			// switches to the precision, which becomes 3, and the 'l' is skipped.
			Directive parsed;
			int dots = 0;
			bool width_started = false;
			for (const char c : directive)
			{
				if (c == 'l')
					continue;
				if (c == '.')
				{
					dots++;
					// Set by the point alone, so "%.x" has a precision of 0, which differs from
					// having none.
					parsed.has_precision = true;
					continue;
				}
				const std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
				if (dots == 0)
				{
					// Only a zero before the width's first other digit is a flag; the 0 in "10"
					// belongs to the number.
					if (!width_started && digit == 0)
					{
						parsed.zero_pad = true;
						continue;
					}
					width_started = true;
					// Capping at each digit keeps the product small, so a long run of digits
					// cannot overflow: with a cap of 4095, "99999" goes 9, 99, 999, 4095, 4095.
					parsed.width = std::min(parsed.width * 10 + digit, cap);
				}
				else if (dots == 1)
				{
					parsed.precision = std::min(parsed.precision * 10 + digit, cap);
				}
			}
			return parsed;
		}

		// printf of one value under a format this file builds from a fixed conversion letter and
		// the parsed numbers.
		template <typename T>
		std::string FormatOne(char conversion, const Directive& directive, T value)
		{
			// The longest format built here is "%0*.*x", six characters and a terminator. T must
			// be the type the conversion letter expects: int, unsigned or double.
			char format[16];
			char* out = format;
			*out++ = '%';
			if (directive.zero_pad)
				*out++ = '0';
			*out++ = '*';
			if (directive.has_precision)
			{
				*out++ = '.';
				*out++ = '*';
			}
			*out++ = conversion;
			*out = 0;
			const int width = static_cast<int>(directive.width);
			const int precision = static_cast<int>(directive.precision);
			// The first pass only measures; the second writes into a string of exactly that size.
			const int length = directive.has_precision ? std::snprintf(nullptr, 0, format, width, precision, value) :
													std::snprintf(nullptr, 0, format, width, value);
			// Covers errors and also valid empty results, such as the value 0 with precision 0.
			if (length <= 0)
				return {};
			std::string text(static_cast<std::size_t>(length) + 1, '\0');
			if (directive.has_precision)
				std::snprintf(text.data(), text.size(), format, width, precision, value);
			else
				std::snprintf(text.data(), text.size(), format, width, value);
			// Removes the terminator snprintf wrote. The length comes from its count, so a %c of
			// value 0 keeps its NUL as text.
			text.pop_back();
			return text;
		}

		std::string Padded(std::string text, std::uint32_t width)
		{
			// The test also keeps the unsigned subtraction from wrapping when the text is already
			// wide enough.
			if (text.size() < width)
				text.insert(0, width - text.size(), ' ');
			return text;
		}
	} // namespace

	std::string FormatKprintf(std::string_view format, const std::function<std::uint32_t(std::uint32_t index)>& argument,
		const std::function<std::string(std::uint32_t address)>& string_at)
	{
		std::string text;
		// Argument 0 is the format string itself.
		std::uint32_t next_argument = 1;
		std::size_t i = 0;
		while (i < format.size() && text.size() < KPRINTF_TEXT_LIMIT)
		{
			const char c = format[i++];
			if (c != '%')
			{
				text.push_back(c);
				continue;
			}
			// A lone '%' at the very end is printed, but a directive that runs off the end, as in
			// "%08", prints nothing.
			if (i == format.size())
			{
				text.push_back('%');
				break;
			}
			const std::size_t directive_start = i;
			while (i < format.size() && (format[i] == '.' || format[i] == 'l' || (format[i] >= '0' && format[i] <= '9')))
				i++;
			if (i == format.size())
				break;
			const std::string_view directive_text = format.substr(directive_start, i - directive_start);
			const char conversion = format[i++];
			if (conversion == '%')
			{
				text.push_back('%');
				continue;
			}

			// At least 1, because the loop condition stops at the limit; the cut below relies on
			// that.
			const std::uint32_t space = static_cast<std::uint32_t>(KPRINTF_TEXT_LIMIT - text.size());
			const Directive directive = ParseDirective(directive_text, space);
			std::string formatted;
			switch (conversion)
			{
				case 'd':
				case 'i':
				case 'D':
					formatted = FormatOne('d', directive, static_cast<int>(argument(next_argument++)));
					break;
				case 'o':
				case 'O':
					formatted = FormatOne('o', directive, static_cast<unsigned>(argument(next_argument++)));
					break;
				case 'u':
				case 'U':
					formatted = FormatOne('u', directive, static_cast<unsigned>(argument(next_argument++)));
					break;
				case 'x':
				case 'X':
					formatted = FormatOne(conversion, directive, static_cast<unsigned>(argument(next_argument++)));
					break;
				case 'p':
				{
					// The width has to count the "0x" and pad with spaces, so it is applied
					// afterwards: 0x1234 with width 10 gets four spaces in front.
					Directive digits = directive;
					digits.width = 0;
					digits.zero_pad = false;
					formatted = Padded("0x" + FormatOne('x', digits, static_cast<unsigned>(argument(next_argument++))), directive.width);
					break;
				}
				case 'c':
				{
					Directive plain = directive;
					// C leaves a precision or a zero flag undefined for %c, so both are dropped.
					plain.has_precision = false;
					plain.zero_pad = false;
					formatted = FormatOne('c', plain, static_cast<int>(argument(next_argument++) & 0xff));
					break;
				}
				case 's':
				{
					std::string s = string_at(argument(next_argument++));
					if (directive.has_precision && s.size() > directive.precision)
						s.resize(directive.precision);
					formatted = Padded(std::move(s), directive.width);
					break;
				}
				case 'f':
				case 'F':
				{
					// The word is converted by its integer value, and float keeps 24 significant
					// bits: 16777217 prints as 16777216.000000.
					const float rounded = static_cast<float>(argument(next_argument++));
					formatted = FormatOne(conversion, directive, static_cast<double>(rounded));
					break;
				}
				case 'e':
				case 'E':
				case 'g':
				case 'G':
				case 'a':
				case 'A':
					// A double holds every 32-bit value exactly, so nothing is rounded before
					// formatting.
					formatted = FormatOne(conversion, directive, static_cast<double>(argument(next_argument++)));
					break;
				default:
					// Dropped with its directive; no argument taken.
					continue;
			}
			// As a bounded printf would: at most space - 1 characters and a terminator.
			if (formatted.size() >= space)
			{
				// With 10 bytes of space, a 12-character result keeps 9 and a NUL. That fills the
				// text to its limit and ends the loop.
				formatted.resize(space);
				formatted.back() = '\0';
			}
			text += formatted;
		}
		return text;
	}

	int Kprintf_HLE()
	{
		std::uint32_t* gpr = iopRegs.gpr;
		const std::uint32_t sp = gpr[REG_SP];
		// Puts a0 to a3 directly below the fifth argument at sp+16, so sp + 4 * index reaches any
		// argument.
		for (std::uint32_t n = 0; n < 4; n++)
			IopMemory::Write32(sp + 4 * n, gpr[REG_A0 + n]);
		iopRegs.pc = gpr[REG_RA];

		const std::string format = IopMemory::ReadString(gpr[REG_A0], IOP_STRING_LIMIT);
		// The stack stores and the return come before this test, so the IOP program sees the same
		// state with the console off.
		if (!IopConsoleBuffer::IsEnabled())
			return 1;
		const std::string text = FormatKprintf(
			format, [sp](std::uint32_t index) { return IopMemory::Read32(sp + 4 * index); },
			[](std::uint32_t address) { return IopMemory::ReadString(address, IOP_STRING_LIMIT); });
		const std::size_t cut = std::min(text.size(), KPRINTF_CONSOLE_LIMIT);
		// The cut counts bytes before conversion, so the UTF-8 text can be longer. The length is
		// passed because the text may contain NULs.
		IopConsoleBuffer::Append(ShiftJisToUtf8Span(text.data(), static_cast<std::int32_t>(cut)));
		return 1;
	}
} // namespace R3000A::sysmem
