#pragma once

#include <cstdint>

// One row of the program's hotkey list: the name a binding is stored under, its category and
// display texts, and the handler, which receives the key state (non-zero pressed, 0 released).
// A list ends with a row whose fields are all null.
struct HotkeyEntry
{
	const char* name;
	const char* category;
	const char* display_name;
	void (*handler)(std::int32_t pressed);
};
