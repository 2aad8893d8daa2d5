// The IOP kernel's printf formats: any format with any arguments, strings included. Besides
// running clean under the sanitizers (no guest format ever reaches a host formatter), the text
// keeps to its 4,095-byte limit and the console takes its first 1,023 bytes.
//
// Input: the first 16 bytes are four argument words (repeated for later arguments, each one
// mixed with its index); the rest is the format. %s reads the input from an argument's low byte.

#include "core/IOP/IopConsole.h"
#include "core/IOP/IopKprintf.h"

#include "common/TextUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
	constexpr std::size_t ARGUMENT_BYTES = 16;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_iop_kprintf: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::uint32_t words[4] = {};
	if (size != 0)
		std::memcpy(words, data, std::min(size, ARGUMENT_BYTES));
	const std::string_view rest(reinterpret_cast<const char*>(data) + std::min(size, ARGUMENT_BYTES),
		size - std::min(size, ARGUMENT_BYTES));
	const std::string_view format = rest.substr(0, rest.find('\0'));

	std::uint32_t arguments_taken = 0;
	const std::string text = R3000A::sysmem::FormatKprintf(
		format,
		[&](std::uint32_t n) {
			arguments_taken = std::max(arguments_taken, n);
			return words[(n - 1) % 4] ^ ((n - 1) / 4 * 0x9e3779b9u);
		},
		[rest](std::uint32_t address) {
			const std::size_t start = std::min<std::size_t>(address & 0xff, rest.size());
			const std::string_view s = rest.substr(start);
			return std::string(s.substr(0, s.find('\0')));
		});
	Require(text.size() <= R3000A::sysmem::KPRINTF_TEXT_LIMIT, "the text keeps to its limit");
	Require(arguments_taken <= format.size(), "every argument taken belongs to a conversion");

	IopConsoleBuffer::SetEnabled(true);
	const std::size_t cut = std::min(text.size(), R3000A::sysmem::KPRINTF_CONSOLE_LIMIT);
	IopConsoleBuffer::Append(ShiftJisToUtf8Span(text.data(), static_cast<std::int32_t>(cut)));
	IopConsoleBuffer::Append("\n");
	return 0;
}
