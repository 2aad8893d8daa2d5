#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// The one bridge between Dear ImGui 1.86, the version this build links, and the newer interface
// the on-screen display is written against. Everything that differs between the two lives here:
//
// - Keys: 1.86 has no named keyboard keys. The display's key map goes from host key codes to
//   ImGuiCompat::Key (the newer names, in their order); the few keys 1.86 knows reach it through
//   io.KeyMap/io.KeysDown.
// - Style colours: four colours carry older names (ImGuiCol_TabSelected is 1.86's TabActive ...).
// - Textures: 1.86 has no texture list. The font atlas (GetTexDataAsRGBA32, SetTexID) is the one
//   texture; the GS device creates, uploads and releases it (GSDevice::UpdateImGuiTextures). Draw
//   commands record the atlas's id when the frame begins, which is before the device made the
//   texture on the first frame, so an id of null means "the font atlas": TextureOf resolves it.
// - Glyph exclusions: 1.86 takes only inclusive GlyphRanges; IncludedRanges turns exclusions into
//   them. ImWchar is 16 bits here, so code points above U+FFFF never reach the atlas and draw as
//   the fallback glyph.
// - Custom glyph loaders: 1.86 has none. The variation selectors the newer "Emoji Preprocessor"
//   source swallows become glyphs of zero advance and no image, added after the atlas is built.
// - Text at a size is ImDrawList::AddText(font, size, ...); line height is the project's own
//   (OverlayDrawing), since 1.86 advances lines by the font size alone.
// - Input events: 1.86 has no event queue and no gamepad keys. Mouse buttons, wheel steps and
//   keys are written into io's held state (MouseDown, MouseWheel, KeysDown by host code, the
//   modifier flags); a gamepad key drives the navigation input it stands for (io.NavInputs).
// - Keyboard navigation: 1.86 insists on a Space key in io.KeyMap when it is enabled, so it is
//   enabled only when the host maps one (never in the library, which knows no keyboard).
// - Window switching: 1.86 has no setting for its keys. Ctrl+Tab needs io.KeyMap[ImGuiKey_Tab],
//   which the display never maps, and the gamepad chord needs ImGuiNavInput_Menu, which it never
//   feeds; so neither can fire.
static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700,
	"ImGuiCompat.h bridges Dear ImGui 1.86 only; review it for another version");
static_assert(sizeof(ImWchar) == 2, "the bridge assumes 16-bit ImWchar, as Debian's libimgui is built");

namespace ImGuiCompat
{
	// The newer names of the four style colours that 1.86 calls otherwise.
	inline constexpr ImGuiCol ImGuiCol_TabSelected = ::ImGuiCol_TabActive;
	inline constexpr ImGuiCol ImGuiCol_TabDimmed = ::ImGuiCol_TabUnfocused;
	inline constexpr ImGuiCol ImGuiCol_TabDimmedSelected = ::ImGuiCol_TabUnfocusedActive;
	inline constexpr ImGuiCol ImGuiCol_NavCursor = ::ImGuiCol_NavHighlight;

	// The newer keyboard keys from LeftArrow to F12 and from Apostrophe to KeypadEqual, in their
	// order.
	enum class Key : std::uint8_t
	{
		LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete,
		Backspace, Space, Enter, Escape, LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl,
		RightShift, RightAlt, RightSuper, Menu,
		Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
		A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
		F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
		Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash,
		RightBracket, GraveAccent, CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
		Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
		KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter,
		KeypadEqual,
		Count
	};
	inline constexpr std::size_t KeyCount = static_cast<std::size_t>(Key::Count);

	// The host's name of each key and, for the modifiers, a second name it may use instead.
	struct KeyName
	{
		Key key;
		const char* name;
		const char* alternative; // null when there is none
	};
	std::span<const KeyName, KeyCount> KeyNames();

	// The 1.86 key a newer key stands for in io.KeyMap, when 1.86 has one.
	std::optional<ImGuiKey> LegacyKeyFor(Key key);
	// Points io.KeyMap at the host codes of the keys 1.86 knows (codes at or past
	// FirstGamepadKeySlot are left out); every other entry is -1. Turns keyboard navigation on when
	// Space is mapped, off when not. Remembers every key's host code for IsKeyPressed and siblings.
	void ApplyKeyMap(ImGuiIO& io, std::span<const std::pair<std::uint32_t, Key>> hostKeys);
	// The host code ApplyKeyMap last gave a key.
	std::optional<std::uint32_t> HostCodeOf(Key key);

	// The newer gamepad keys the controller bindings name.
	enum class GamepadKey : std::uint8_t
	{
		Start, Back, FaceLeft, FaceRight, FaceUp, FaceDown, DpadLeft, DpadRight, DpadUp, DpadDown,
		L1, R1, L2, R2, L3, R3,
		Count
	};
	inline constexpr std::size_t GamepadKeyCount = static_cast<std::size_t>(GamepadKey::Count);
	// 1.86 has no gamepad keys: the top of io.KeysDown holds them, one slot each, so that its key
	// queries (pressed, released, repeat) work for them. Host codes there are refused.
	inline constexpr std::size_t KeysDownSlots = std::extent_v<decltype(ImGuiIO::KeysDown)>;
	inline constexpr std::size_t FirstGamepadKeySlot = KeysDownSlots - GamepadKeyCount;
	inline constexpr int SlotOf(GamepadKey key) { return static_cast<int>(FirstGamepadKeySlot + static_cast<std::size_t>(key)); }

	// The navigation input a gamepad key drives in 1.86, when it drives one (Start, Back and the
	// stick buttons do not navigate there), before the accept/cancel exchange.
	std::optional<ImGuiNavInput> NavInputFor(GamepadKey key);

	// The stand-in for the newer io option that swaps the gamepad's accept and cancel buttons:
	// while on, the south face button drives Cancel and the east one Activate.
	void SetSwapGamepadAcceptCancel(bool swap);
	bool SwapGamepadAcceptCancel();

	// The newer key queries: a gamepad key reads its slot, a keyboard key the host code the key
	// map gave it (false when it has none). Current context.
	bool IsKeyDown(GamepadKey key);
	bool IsKeyPressed(GamepadKey key, bool repeat = true);
	bool IsKeyReleased(GamepadKey key);
	bool IsKeyDown(Key key);
	bool IsKeyPressed(Key key, bool repeat = true);
	bool IsKeyReleased(Key key);

	// The newer input events, applied to 1.86's held state.
	void AddMouseButtonEvent(ImGuiIO& io, int button, bool down);
	void AddMouseWheelEvent(ImGuiIO& io, float horizontal, float vertical);
	// A key by its host code (the index io.KeyMap points into); codes from FirstGamepadKeySlot
	// on are dropped. The modifiers LeftCtrl to RightSuper also set their modifier flag.
	void AddKeyEvent(ImGuiIO& io, std::uint32_t hostCode, Key key, bool down);
	// Sets the key's slot, and its navigation input to the analog value while down, 0 once
	// released.
	void AddGamepadEvent(ImGuiIO& io, GamepadKey key, bool down, float value);

	// Inclusive code-point ranges, the form GlyphRanges wants.
	struct CodepointRange
	{
		char32_t first;
		char32_t last;
	};
	// The zero-terminated GlyphRanges list of every code point from first to last (at most U+FFFF)
	// outside the excluded ranges, which may come in any order and overlap.
	std::vector<ImWchar> IncludedRanges(std::span<const CodepointRange> excluded, char32_t first = 1,
		char32_t last = 0xFFFF);

	// Gives these code points a glyph of zero advance and no image in a built font, replacing any
	// glyph the font had for them.
	void AddZeroAdvanceGlyphs(ImFont& font, std::span<const ImWchar> codepoints);

	// The texture a draw command samples: its own id, or the font atlas's when it recorded none.
	// Null when the atlas has no texture yet; backends skip such commands.
	inline ImTextureID TextureOf(const ImDrawCmd& command)
	{
		if (command.TextureId)
			return command.TextureId;
		return ImGui::GetCurrentContext() ? ImGui::GetIO().Fonts->TexID : nullptr;
	}

	// The frame's implicit fallback window ignores navigation input.
	void KeepNavigationOffFallbackWindow();
	// Re-initialises navigation in the navigation window, when there is one.
	void ReinitialiseNavigation();
} // namespace ImGuiCompat
