#pragma once

#include <string>
#include <string_view>

// User-visible texts of the core, looked up by (context, message). Each answer of the host's
// translation function is kept for the rest of the run in one 4 MiB buffer, so callers get a
// NUL-terminated text without copying. Any thread may translate.
//
// When the buffer is full the cache starts over at its beginning and forgets every earlier
// answer; texts handed out before that may then be overwritten, so keep a copy of a text that
// has to outlive several megabytes of other translations.
namespace Host
{
	// The byte after the view is NUL. An empty message gives an empty text.
	std::string_view LookupTranslationString(std::string_view context, std::string_view message);

	const char* TranslatedCText(std::string_view context, std::string_view message);
	std::string_view TranslatedView(std::string_view context, std::string_view message);
	std::string TranslatedCopy(std::string_view context, std::string_view message);

	namespace Internal
	{
		// Whether the buffer exists yet: it is made by the first text worth storing.
		bool TranslationBufferAllocated();
	} // namespace Internal
} // namespace Host
