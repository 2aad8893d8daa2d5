#pragma once

#include <string_view>

// The EE console log: guest text from the serial port and the guest's print and debug system
// calls, collected into lines. A line feed writes the collected line to the log (level 3, cyan),
// other control characters are dropped, and a line of 4,096 bytes is written without waiting for
// its line feed. One process-wide buffer, used on the thread that runs the EE.
namespace EEConsoleBuffer
{
	// The "EnableEEConsole" switch of the log settings; off until they are applied. Callers test
	// it before they build guest text.
	bool IsEnabled();
	void SetEnabled(bool enabled);

	void Append(std::string_view text);
} // namespace EEConsoleBuffer
