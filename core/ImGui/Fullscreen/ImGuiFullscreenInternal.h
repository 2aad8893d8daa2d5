#pragma once

#include <imgui.h>
#include <imgui_internal.h>

// What the files of the full-screen layer share among themselves and nobody else uses.
namespace ImGuiFullscreen::Internal
{
	inline constexpr float RowRounding = 6.0f;
	// The hovered item's highlight: ButtonHovered (ButtonActive while held) at the alpha, with the
	// pulsing border.
	void DrawHoverFrame(const ImRect& bb, bool held, float alpha);
	// The Border colour with the highlight's pulse in its alpha.
	ImVec4 PulsingBorder();

	// The highlight back to its state at load: nothing drawn, nothing active.
	void ResetRowHighlight();

	// Shutdown with clear state: every dialog closed without its callback, notifications, the
	// brief message and the progress dialogs dropped.
	void ClearDialogState();
	void ClearNotificationState();
	// The popup a dialog frame opened last. A dialog closed outside its own popup (by a callback
	// or a caller) leaves it on ImGui's popup stack, where it would keep blocking the windows
	// beneath; the frame end closes it once no dialog is open.
	void NoteDialogPopup(ImGuiID id);
	void CloseStaleDialogPopup();

	// The frame end's file selector (open only).
	void DrawFileSelector();
	// The frame end's notification, toast and progress drawing.
	void DrawProgressDialog();
	void DrawNotifications();
	void DrawBriefMessage();
} // namespace ImGuiFullscreen::Internal
