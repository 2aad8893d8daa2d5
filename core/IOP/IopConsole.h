#pragma once

#include <functional>
#include <string_view>

// The IOP console log: every text the IOP outputs (the character port, the standard-output write
// of the host device, kernel printf, the PS1 BIOS console) goes through one line buffer, which
// writes each completed line to the log at the info level.
namespace IopConsoleBuffer
{
	// The IOP console channel ("EnableIOPConsole" of the log settings with a log sink on); off
	// until the settings are applied. Producers test it before they build text.
	bool IsEnabled();
	void SetEnabled(bool enabled);

	// UTF-8 text, byte by byte: a line feed writes the buffer as one line (an empty one too) and
	// empties it; other bytes below 0x20 are dropped; the rest is kept, and a buffer of 4,096 bytes
	// is written as a line of its own.
	void Append(std::string_view text);

	// Sees every line as it is written to the log (the debugger's console view); null for none.
	void SetLineWatcher(std::function<void(std::string_view line)> watcher);
} // namespace IopConsoleBuffer
