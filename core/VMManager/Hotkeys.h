#pragma once

#include "core/VMManager/HotkeyEntry.h"

// The VM manager's hotkeys: the first of the hotkey tables the input manager walks, and the
// names the default hotkey bindings use. It ends with a row whose name is null; no row of its own
// is built yet.
extern const HotkeyEntry g_common_hotkeys[];
