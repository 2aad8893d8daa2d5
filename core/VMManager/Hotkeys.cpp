#include "core/VMManager/Hotkeys.h"

const HotkeyEntry g_common_hotkeys[] = {
	{nullptr, nullptr, nullptr, nullptr},
};
