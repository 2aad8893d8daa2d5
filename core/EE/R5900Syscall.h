#pragma once

#include <cstdint>

class SaveStateBase;

// The EE's SYSCALL watches or answers a handful of BIOS services before the BIOS's own handler
// runs: the video mode, the OSD parameters, a console print, the Deci2 debug channel, the
// thread list for the debugger and the extra memory of the 128 MB setting.

// The Deci2 channel: its address and handler from the open request, and the last text sent.
inline constexpr std::uint32_t DECI2_BUFFER_SIZE = 256;
extern std::uint32_t Deci2ChannelAddress;
extern std::uint32_t Deci2Handler;
extern char Deci2Buffer[DECI2_BUFFER_SIZE];

// Zeroes the Deci2 state; ResetEECpu runs it.
void ResetDeci2State();

// Saves or loads the Deci2 state in the save-state section "deci2"; false on a failed stream.
bool FreezeDeci2State(SaveStateBase& state);

// The largest output of the console print call.
inline constexpr std::uint32_t SYSCALL_PRINT_LIMIT = 2048;

// Formats the guest's printf string at `format` with its argument words (the print call passes
// seven). Only d, i, u, x, X, o, c, s, p and %% are formatted, with flags, width and precision;
// length letters are dropped, since every argument is a 32-bit word; anything else is copied as
// text. Guest text is read without raising guest exceptions: an unreadable string prints
// nothing. The result is NUL-terminated in `out` (SYSCALL_PRINT_LIMIT + 1 bytes) and its length
// returned.
std::uint32_t FormatGuestPrintf(std::uint32_t format, const std::uint32_t* args, std::uint32_t arg_count, char* out);
