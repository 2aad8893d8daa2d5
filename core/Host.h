#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct GSWindowInfo;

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

	// The host's code of a keyboard key name. The library has no keyboard: no name has a code.
	std::optional<std::uint32_t> KeyboardCodeFromName(std::string_view name);
	// Puts text on the system clipboard; true when it got there. The library has no clipboard.
	bool SetClipboardText(std::string_view text);
	// ImGui starts or stops wanting text typed into it; a host with a text-input method would
	// show or hide it. Nothing to do in the library.
	void BeginTextInput();
	void EndTextInput();

	// The window the GS device presents into. Until the library has its render window the
	// device is told of none: a surfaceless description of size 0, scale 1.
	bool DescribeGsWindow(GSWindowInfo& info);
} // namespace Host

// The begin-present hook: draws the runner's overlay lines into the overlay frame of each
// presented frame, then the status overlays when "OsdShowFPS" is set. The runner cannot set lines
// yet.
void DrawRunnerOverlayLines();
