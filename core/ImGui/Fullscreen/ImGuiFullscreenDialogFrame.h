#pragma once

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

// The frame every modal dialog of the full-screen layer shares: a popup at the top popup level,
// sized and centred above the footer each frame, in the large font, with the outer style of its
// kind; inside, the dialog rows' padding and the pending row highlight, and a queued focus reset
// taken when no other modal blocks it. Pops match on every path.
namespace ImGuiFullscreen
{
	enum class DialogStyle : std::uint8_t
	{
		// No window padding of its own, the popup background of the layout style.
		FileSelector,
		// Choice, text-input and message dialogs.
		Standard,
		// The background progress dialog: the background colour and the bar in the secondary one.
		Progress,
	};

	class DialogFrame
	{
	public:
		static constexpr float WindowPadding = 20.0f;
		static constexpr float WindowRounding = 8.0f;
		static constexpr float PaddingX = 15.0f;
		static constexpr float PaddingY = 10.0f;

		// A height of 0 fits the content. The open flag, when given, shows the title bar's close
		// button; ImGui clears it when that is pressed.
		DialogFrame(const char* id, const ImVec2& size, DialogStyle style, bool* open, ImGuiWindowFlags flags);
		~DialogFrame();
		DialogFrame(const DialogFrame&) = delete;
		DialogFrame& operator=(const DialogFrame&) = delete;

		// The popup is open and drawn this frame.
		bool Began() const { return m_began; }
		// The inner style and the pending highlight; false when the popup did not begin.
		bool BeginContent();
		// Pops the inner style and ends the popup.
		void EndContent();
		// Pops the outer style (the destructor does it when not called).
		void End();

	private:
		DialogStyle m_style;
		bool m_began = false;
		bool m_contentBegun = false;
		bool m_popupEnded = false;
		bool m_ended = false;
	};
} // namespace ImGuiFullscreen
