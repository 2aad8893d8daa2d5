/*
 * Gives the host a fixed keyboard for as long as a HostKeyNames object lives. The constructor
 * hands the table to the host's key name seam and the destructor puts an empty one in its place,
 * so a test creates the object before it resolves any key name. A file-wide flag notices a second
 * object, and Rows lets tests walk the same table the host was given.
 */
#include "HostKeyNames.h"

#include <gtest/gtest.h>

#include <array>

namespace kvex::test
{
	namespace
	{
		// Names as bindings write them, X11 keysyms, glyphs as UTF-8 (the modifier, editing and
		// arrow keys have one).
		constexpr std::size_t KEY_COUNT = 64;
		// Printable keys use their character's code, letters the uppercase one: "A" is 0x41, not
		// 0x61. KEY_COUNT must follow the rows: too many fail to compile, while too few leave rows
		// with a null name at the end.
		const std::array<Host::Internal::KeyNameRow, KEY_COUNT> KEYS = {{
			{"Escape", 0xff1b, "\xe2\x90\x9b"},
			{"Return", 0xff0d, "\xe2\x8f\x8e"},
			{"Tab", 0xff09, "\xe2\xad\xbe"},
			{"Backtab", 0xfe20, "\xe2\xad\xb0"},
			{"Backspace", 0xff08, "\xe2\x8c\xab"},
			{"Shift", 0xffe1, "\xe2\x87\xa7"},
			{"Control", 0xffe3, "\xe2\x8e\x88"},
			{"Alt", 0xffe9, "\xe2\x8e\x87"},
			{"Left", 0xff51, "\xe2\x86\x90"},
			{"Up", 0xff52, "\xe2\x86\x91"},
			{"Right", 0xff53, "\xe2\x86\x92"},
			{"Down", 0xff54, "\xe2\x86\x93"},
			{"Space", 0x0020, "\xe2\x90\xa3"},
			{"Period", 0x002e, nullptr},
			{"Plus", 0x002b, nullptr},
			{"Minus", 0x002d, nullptr},
			{"F1", 0xffbe, nullptr},
			{"F2", 0xffbf, nullptr},
			{"F3", 0xffc0, nullptr},
			{"F4", 0xffc1, nullptr},
			{"F5", 0xffc2, nullptr},
			{"F6", 0xffc3, nullptr},
			{"F7", 0xffc4, nullptr},
			{"F8", 0xffc5, nullptr},
			{"F9", 0xffc6, nullptr},
			{"F10", 0xffc7, nullptr},
			{"F11", 0xffc8, nullptr},
			{"F12", 0xffc9, nullptr},
			{"0", 0x0030, nullptr},
			{"1", 0x0031, nullptr},
			{"2", 0x0032, nullptr},
			{"3", 0x0033, nullptr},
			{"4", 0x0034, nullptr},
			{"5", 0x0035, nullptr},
			{"6", 0x0036, nullptr},
			{"7", 0x0037, nullptr},
			{"8", 0x0038, nullptr},
			{"9", 0x0039, nullptr},
			{"A", 0x0041, nullptr},
			{"B", 0x0042, nullptr},
			{"C", 0x0043, nullptr},
			{"D", 0x0044, nullptr},
			{"E", 0x0045, nullptr},
			{"F", 0x0046, nullptr},
			{"G", 0x0047, nullptr},
			{"H", 0x0048, nullptr},
			{"I", 0x0049, nullptr},
			{"J", 0x004a, nullptr},
			{"K", 0x004b, nullptr},
			{"L", 0x004c, nullptr},
			{"M", 0x004d, nullptr},
			{"N", 0x004e, nullptr},
			{"O", 0x004f, nullptr},
			{"P", 0x0050, nullptr},
			{"Q", 0x0051, nullptr},
			{"R", 0x0052, nullptr},
			{"S", 0x0053, nullptr},
			{"T", 0x0054, nullptr},
			{"U", 0x0055, nullptr},
			{"V", 0x0056, nullptr},
			{"W", 0x0057, nullptr},
			{"X", 0x0058, nullptr},
			{"Y", 0x0059, nullptr},
			{"Z", 0x005a, nullptr},
		}};

		bool s_installed = false;
	} // namespace

	HostKeyNames::HostKeyNames()
	{
		// ADD_FAILURE marks the test as failed but does not stop it, so the table is still
		// installed.
		if (s_installed)
			ADD_FAILURE() << "one HostKeyNames at a time";
		s_installed = true;
		Host::Internal::SetKeyNameTable(KEYS);
	}

	HostKeyNames::~HostKeyNames()
	{
		// This installs an empty table and does not bring back an earlier one, which is why
		// objects must not overlap.
		Host::Internal::SetKeyNameTable({});
		s_installed = false;
	}

	// Works without a live object; the span covers a static array.
	std::span<const Host::Internal::KeyNameRow> HostKeyNames::Rows()
	{
		return KEYS;
	}
} // namespace kvex::test
