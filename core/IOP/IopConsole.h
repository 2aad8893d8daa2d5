#pragma once

#include <string>
#include <string_view>
#include <vector>

// The IOP console log: every text the IOP outputs (the character port, kernel printf, the PS1
// BIOS console) goes through one line buffer. Writing its lines to the log is not built yet:
// the buffer keeps every text appended, in order, for whoever reads them.
namespace IopConsoleBuffer
{
	// The IOP console channel ("EnableIOPConsole" of the log settings with a log sink on); off
	// until the settings are applied. Producers test it before they build text.
	bool IsEnabled();
	void SetEnabled(bool enabled);

	void Append(std::string_view text);

	// The texts appended so far, and forgetting them.
	const std::vector<std::string>& AppendedTexts();
	void ClearAppendedTexts();
} // namespace IopConsoleBuffer
