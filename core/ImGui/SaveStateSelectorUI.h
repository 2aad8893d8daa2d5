#pragma once

// The save-state selector: a window of the slots with their previews, stepped through by hotkeys on
// the virtual-machine path. The graphics library starts no virtual machine, so it is never shown.
namespace SaveStateSelectorUI
{
	// Draws the window while it is shown; the last step of the status overlays.
	void Draw();
} // namespace SaveStateSelectorUI
