#pragma once

#include "core/HostServiceSeams.h"

#include <span>

// A keyboard for the host while one lives: Host::KeyboardCodeFromName, KeyCodeToName and
// KeyCodeToIcon answer from a table of key names as bindings write them ("A", "F1", "Escape",
// "Shift", ...), X11 keysyms as codes, and icon glyphs for the keys that have one. Keyboard
// bindings can be tested with it; the library's own host knows no key. One at a time.
namespace kvex::test
{
	class HostKeyNames
	{
	public:
		HostKeyNames();
		~HostKeyNames();
		HostKeyNames(const HostKeyNames&) = delete;
		HostKeyNames& operator=(const HostKeyNames&) = delete;

		static std::span<const Host::Internal::KeyNameRow> Rows();
	};
} // namespace kvex::test
