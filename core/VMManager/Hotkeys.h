#pragma once

#include "core/VMManager/HotkeyEntry.h"

#include <cstdint>

// The VM manager's hotkeys: the first of the hotkey tables the input manager walks, 48 rows and
// the null-named end row. The input manager reads each row's binding from section "Hotkeys" under
// the row's name and calls its handler on the CPU thread with 1 (pressed), 0 (released) or -1
// (cancelled); the handlers act on release only, but for "HoldTurbo", which acts on press and
// release.
extern const HotkeyEntry g_common_hotkeys[];

// The limiter mode "HoldTurbo" returns to is forgotten; the boot path calls this before it builds
// a machine.
void HotkeyResetHoldTurbo();
// The pause gate: in hardcore mode a pause is refused (with a notice) until 3 seconds have passed
// since the last one it allowed; resuming is always allowed.
bool HotkeyCanPause();
// Moves the nominal speed scalar by step (in memory only, never below 0.1, or 1.0 in hardcore
// mode) and re-paces.
void HotkeyAdjustTargetSpeed(double step);
// Moves the output volume by step percent within 0 to 200, unmuting first.
void HotkeyAdjustVolume(std::int32_t step);
// Saves to a slot on the CPU thread now; loads from a slot later on the CPU thread, when the slot
// has a state.
void HotkeySaveStateSlot(std::int32_t slot);
void HotkeyLoadStateSlot(std::int32_t slot);

// Tests: the clock of the pause gate (null: the stopwatch's).
void HotkeySetTickSourceForTest(std::uint64_t (*ticks)());
