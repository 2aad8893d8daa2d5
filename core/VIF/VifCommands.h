#pragma once

#include <array>
#include <cstdint>

// The VIF command processor: the loop that fetches VIF codes from a block of words and the
// handlers of the 256-entry command table (unit x 128 + command & 0x7f). A handler takes the
// unit's phase (0: the set-up call on the code word, 1: data calls) and the current word, and
// returns the words it took; 0 means it took nothing and the command is retried later.
using VifCommandHandler = std::int32_t (*)(std::uint32_t phase, const std::uint32_t* data);
extern const std::array<VifCommandHandler, 256> VifCommandTable;

// Runs the unit's commands over its `wordsLeft` words from the pointer, advancing the pointer
// by the words taken; stops when the words are used up, the unit stalls, an i-bit is owed, or a
// handler waits while the unit is fed through its FIFO window.
void Vif0RunCommands(const std::uint32_t*& data);
void Vif1RunCommands(const std::uint32_t*& data);

// Mark the unit as waiting (stall, STAT.VEW) while its VU runs or is stopped at a T bit.
void Vif0WaitForVU0();
void Vif1WaitForVU1();
