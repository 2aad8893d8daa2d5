/*
 * Wraps a modal ImGui popup in matching style pushes and pops, tracked by flags in the frame
 * object. The constructor places and opens the popup and pushes the outer style before beginning
 * it; BeginContent adds the inner style, and EndContent and End undo both in reverse. The push
 * counts depend on the dialog style, so the count helpers must follow any change to the pushes. A
 * file-wide popup ID, noted by each constructed frame, lets CloseStaleDialogPopup remove a popup
 * whose dialog is gone.
 */
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogFrame.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

namespace
{
	// Must equal the number of PushStyleVar calls in BeginContent.
	constexpr int kInnerVars = 4;
	// ID of the popup noted last; 0 means there is none to close.
	ImGuiID s_lastPopup = 0;

	int OuterVarCount(ImGuiFullscreen::DialogStyle style)
	{
		// The file selector skips the WindowPadding push, hence one fewer.
		return style == ImGuiFullscreen::DialogStyle::FileSelector ? 3 : 4;
	}

	int OuterColourCount(ImGuiFullscreen::DialogStyle style)
	{
		// Text and the two title colours make 3; Standard adds PopupBg for 4, and Progress adds
		// PopupBg and PlotHistogram for 5.
		switch (style)
		{
			case ImGuiFullscreen::DialogStyle::FileSelector: return 3;
			case ImGuiFullscreen::DialogStyle::Standard: return 4;
			default: return 5;
		}
	}
} // namespace

ImGuiFullscreen::DialogFrame::DialogFrame(const char* id, const ImVec2& size, DialogStyle style, bool* open,
	ImGuiWindowFlags flags)
	: m_style(style)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowSize(size, ImGuiCond_Always);
	// The 0.5 pivot puts the window's middle at this point: on a display 1080 high with a scaled
	// footer of 60, the centre is at y = 510.
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, (display.y - LayoutScaled(FooterHeight)) * 0.5f), ImGuiCond_Always,
		ImVec2(0.5f, 0.5f));
	// Every frame, so that a dialog another popup replaced comes back. Opening an open popup
	// must change nothing, but 1.86 reopens one that missed a frame (its open frame count is
	// old), which would make it appear anew and drop the press in progress.
	if (!ImGui::IsPopupOpen(id))
		ImGui::OpenPopup(id);
	Internal::NoteDialogPopup(ImGui::GetID(id));

	PushFontSlot(FontSlot::Large);
	if (style != DialogStyle::FileSelector)
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(WindowPadding, WindowPadding)));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(WindowRounding));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(PaddingX, PaddingY)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);

	const ThemeColours& theme = Theme();
	ImGui::PushStyleColor(ImGuiCol_Text, style == DialogStyle::Progress ? theme.UIBackgroundTextColor : theme.UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBg, theme.UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBgActive, theme.UIPrimaryColor);
	if (style == DialogStyle::Standard)
		ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.UIPopupBackgroundColor);
	if (style == DialogStyle::Progress)
	{
		ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.UIBackgroundColor);
		ImGui::PushStyleColor(ImGuiCol_PlotHistogram, theme.UISecondaryColor);
	}
	m_began = ImGui::BeginPopupModal(id, open, flags);
	// EndPopup may only follow a successful begin, so a failed one counts as already ended.
	m_popupEnded = !m_began;
}

ImGuiFullscreen::DialogFrame::~DialogFrame()
{
	End();
}

bool ImGuiFullscreen::DialogFrame::BeginContent()
{
	// A repeated call while the content is open pushes nothing more.
	if (!m_began || m_contentBegun)
		return m_began;
	m_contentBegun = true;
	// The progress dialog keeps the outer text colour.
	if (m_style != DialogStyle::Progress)
		ImGui::PushStyleColor(ImGuiCol_Text, Theme().UIBackgroundTextColor);
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(PaddingX, PaddingY)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(Internal::RowRounding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScaled(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
	DrawPendingRowFrame();
	TakeQueuedFocus();
	return true;
}

void ImGuiFullscreen::DialogFrame::EndContent()
{
	if (m_contentBegun)
	{
		// The inner style was pushed inside the popup, so it has to come off before EndPopup.
		ImGui::PopStyleVar(kInnerVars);
		if (m_style != DialogStyle::Progress)
			ImGui::PopStyleColor();
		m_contentBegun = false;
	}
	if (!m_popupEnded)
	{
		ImGui::EndPopup();
		m_popupEnded = true;
	}
}

void ImGuiFullscreen::DialogFrame::End()
{
	// Keeps the destructor from popping a second time after an explicit End.
	if (m_ended)
		return;
	EndContent();
	m_ended = true;
	ImGui::PopStyleColor(OuterColourCount(m_style));
	ImGui::PopStyleVar(OuterVarCount(m_style));
	PopFontSlot();
}

void ImGuiFullscreen::Internal::NoteDialogPopup(ImGuiID id)
{
	s_lastPopup = id;
}

void ImGuiFullscreen::Internal::CloseStaleDialogPopup()
{
	ImGuiContext& g = *GImGui;
	if (s_lastPopup == 0)
		return;
	for (int level = 0; level < g.OpenPopupStack.Size; level++)
	{
		if (g.OpenPopupStack[level].PopupId == s_lastPopup)
		{
			// Popups stacked above this level close with it, and focus returns to the window
			// underneath.
			ImGui::ClosePopupToLevel(level, true);
			break;
		}
	}
	s_lastPopup = 0;
}
