#pragma once

// The PS1 BIOS console: in PS1 mode the character functions of the PS1 BIOS (write, putc,
// putchar, puts) are watched and their text collected into lines for the IOP console, a run of
// identical lines written once followed by "[n more]". The BIOS call itself always proceeds.
// Lines are tracked whether or not the IOP console channel is on; only the writing depends on it.

// Called before an instruction at 0xA0, 0xB0 or 0xC0 (physical) in PS1 mode: the vector and the
// function number in t1 select the call. Always 0: the call proceeds.
int Ps1BiosCallHook();

// Writes the complete lines of the pending text; final (the IOP reset) also writes a partial
// line and ends a run of repeats.
void Ps1BiosConsoleFlush(bool final);
