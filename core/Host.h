#pragma once

#include <cstdint>
#include <string_view>

// The services the emulator core expects from its host. The core declares and calls them; the
// program or library that hosts the core implements them (here the graphics library front,
// gslib), so the core depends on these declarations only. The library has no dialogs and no
// translations of its own.
namespace Host
{
	// Logs the report as an error; an empty message logs nothing.
	void ReportErrorAsync(std::string_view title, std::string_view message);

	// The translation function behind the core's translation cache. Writes the translation of
	// message (without a terminator) into dest and returns its length, or -1 when it needs more
	// than room bytes. The library translates nothing: the text is the message itself.
	std::int32_t CopyTranslationKey(std::string_view context, std::string_view message, char* dest, std::int32_t room);
} // namespace Host
