#pragma once

#include <cstdint>

// A debugging aid: the text file named by the environment variable USE_C_DRAW_SCANLINE lists the
// selectors the software renderer has generated, one line each ("%016llX %c %s": the selector, Y
// or N, its text form), in ascending order. A selector marked Y draws through the reference
// scanline instead of generated code. Every selector generated for the first time is added as N,
// so a run fills the file and a later run honours what was changed to Y.
//
// Without the variable nothing is read or written. File errors are logged and never fatal: an
// unreadable file is an empty list, a malformed line is skipped, a failed rewrite leaves the old
// file in place. Safe to call from any thread.
class GSReferenceScanlineList
{
public:
	// True when the list marks selector Y. Adds an unknown selector as N and rewrites the file.
	static bool UsesReference(uint64_t selector);

	// Tests: use path (null: no list) as if the variable held it, with the entries forgotten.
	static void SetPathForTest(const char* path);
};
