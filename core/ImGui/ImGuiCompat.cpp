/*
 * Feeds the program's keys, mouse and gamepad into the input arrays of Dear ImGui's older
 * interface and answers key queries from them. ApplyKeyMap records the host code of each key;
 * keyboard queries look the code up there and ask ImGui about it, while gamepad buttons have fixed
 * slots in KeysDown and need no map. The accept and cancel swap is applied when a gamepad event
 * arrives. The remaining functions build glyph ranges, add blank glyphs to a font and adjust
 * ImGui's navigation through its internal header.
 */
#include "core/ImGui/ImGuiCompat.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace
{
	using ImGuiCompat::Key;

	// Set on the GS thread only, like the io it stands beside.
	bool s_swapAcceptCancel = false;
	// Each key's host code from the last key map; -1 for none.
	std::array<int, ImGuiCompat::KeyCount> s_hostCodes = [] {
		// Filled by hand because zero-initialised entries would claim host code 0, which is a
		// valid code.
		std::array<int, ImGuiCompat::KeyCount> codes{};
		codes.fill(-1);
		return codes;
	}();

	// Each row holds a key, its name and, for a few modifiers, a second name such as "Control" for
	// the left Ctrl key; the others have null there.
	constexpr std::array<ImGuiCompat::KeyName, ImGuiCompat::KeyCount> kKeyNames = {{
		{Key::LeftArrow, "Left", nullptr},
		{Key::RightArrow, "Right", nullptr},
		{Key::UpArrow, "Up", nullptr},
		{Key::DownArrow, "Down", nullptr},
		{Key::PageUp, "PageUp", nullptr},
		{Key::PageDown, "PageDown", nullptr},
		{Key::Home, "Home", nullptr},
		{Key::End, "End", nullptr},
		{Key::Insert, "Insert", nullptr},
		{Key::Delete, "Delete", nullptr},
		{Key::Backspace, "Backspace", nullptr},
		{Key::Space, "Space", nullptr},
		{Key::Enter, "Return", nullptr},
		{Key::Escape, "Escape", nullptr},
		{Key::LeftCtrl, "LeftCtrl", "Control"},
		{Key::LeftShift, "LeftShift", "Shift"},
		{Key::LeftAlt, "LeftAlt", "Alt"},
		{Key::LeftSuper, "Meta", "Super_L"},
		{Key::RightCtrl, "RightCtrl", nullptr},
		{Key::RightShift, "RightShift", nullptr},
		{Key::RightAlt, "RightAlt", nullptr},
		{Key::RightSuper, "Super_R", nullptr},
		{Key::Menu, "Menu", nullptr},
		{Key::Num0, "0", nullptr},
		{Key::Num1, "1", nullptr},
		{Key::Num2, "2", nullptr},
		{Key::Num3, "3", nullptr},
		{Key::Num4, "4", nullptr},
		{Key::Num5, "5", nullptr},
		{Key::Num6, "6", nullptr},
		{Key::Num7, "7", nullptr},
		{Key::Num8, "8", nullptr},
		{Key::Num9, "9", nullptr},
		{Key::A, "A", nullptr},
		{Key::B, "B", nullptr},
		{Key::C, "C", nullptr},
		{Key::D, "D", nullptr},
		{Key::E, "E", nullptr},
		{Key::F, "F", nullptr},
		{Key::G, "G", nullptr},
		{Key::H, "H", nullptr},
		{Key::I, "I", nullptr},
		{Key::J, "J", nullptr},
		{Key::K, "K", nullptr},
		{Key::L, "L", nullptr},
		{Key::M, "M", nullptr},
		{Key::N, "N", nullptr},
		{Key::O, "O", nullptr},
		{Key::P, "P", nullptr},
		{Key::Q, "Q", nullptr},
		{Key::R, "R", nullptr},
		{Key::S, "S", nullptr},
		{Key::T, "T", nullptr},
		{Key::U, "U", nullptr},
		{Key::V, "V", nullptr},
		{Key::W, "W", nullptr},
		{Key::X, "X", nullptr},
		{Key::Y, "Y", nullptr},
		{Key::Z, "Z", nullptr},
		{Key::F1, "F1", nullptr},
		{Key::F2, "F2", nullptr},
		{Key::F3, "F3", nullptr},
		{Key::F4, "F4", nullptr},
		{Key::F5, "F5", nullptr},
		{Key::F6, "F6", nullptr},
		{Key::F7, "F7", nullptr},
		{Key::F8, "F8", nullptr},
		{Key::F9, "F9", nullptr},
		{Key::F10, "F10", nullptr},
		{Key::F11, "F11", nullptr},
		{Key::F12, "F12", nullptr},
		{Key::Apostrophe, "Apostrophe", nullptr},
		{Key::Comma, "Comma", nullptr},
		{Key::Minus, "Minus", nullptr},
		{Key::Period, "Period", nullptr},
		{Key::Slash, "Slash", nullptr},
		{Key::Semicolon, "Semicolon", nullptr},
		{Key::Equal, "Equal", nullptr},
		{Key::LeftBracket, "BracketLeft", nullptr},
		{Key::Backslash, "Backslash", nullptr},
		{Key::RightBracket, "BracketRight", nullptr},
		{Key::GraveAccent, "QuoteLeft", nullptr},
		{Key::CapsLock, "CapsLock", nullptr},
		{Key::ScrollLock, "ScrollLock", nullptr},
		{Key::NumLock, "NumLock", nullptr},
		{Key::PrintScreen, "PrintScreen", nullptr},
		{Key::Pause, "Pause", nullptr},
		{Key::Keypad0, "Keypad0", nullptr},
		{Key::Keypad1, "Keypad1", nullptr},
		{Key::Keypad2, "Keypad2", nullptr},
		{Key::Keypad3, "Keypad3", nullptr},
		{Key::Keypad4, "Keypad4", nullptr},
		{Key::Keypad5, "Keypad5", nullptr},
		{Key::Keypad6, "Keypad6", nullptr},
		{Key::Keypad7, "Keypad7", nullptr},
		{Key::Keypad8, "Keypad8", nullptr},
		{Key::Keypad9, "Keypad9", nullptr},
		{Key::KeypadDecimal, "KeypadPeriod", nullptr},
		{Key::KeypadDivide, "KeypadDivide", nullptr},
		{Key::KeypadMultiply, "KeypadMultiply", nullptr},
		{Key::KeypadSubtract, "KeypadMinus", nullptr},
		{Key::KeypadAdd, "KeypadPlus", nullptr},
		{Key::KeypadEnter, "KeypadReturn", nullptr},
		{Key::KeypadEqual, "KeypadEqual", nullptr},
	}};

	// The table is indexed by key.
	constexpr bool TableInKeyOrder()
	{
		// A swapped row stops the build, and so does a missing one: the rows after it move up, and
		// the unfilled last row has key 0, which does not match its index.
		for (std::size_t i = 0; i < kKeyNames.size(); i++)
		{
			if (static_cast<std::size_t>(kKeyNames[i].key) != i)
				return false;
		}
		return true;
	}
	static_assert(TableInKeyOrder());
} // namespace

std::span<const ImGuiCompat::KeyName, ImGuiCompat::KeyCount> ImGuiCompat::KeyNames()
{
	return kKeyNames;
}

// Only these keys have a place in the older interface's KeyMap. Any other key yields nothing, yet
// can still be queried through its host code.
std::optional<ImGuiKey> ImGuiCompat::LegacyKeyFor(Key key)
{
	switch (key)
	{
		case Key::LeftArrow: return ImGuiKey_LeftArrow;
		case Key::RightArrow: return ImGuiKey_RightArrow;
		case Key::UpArrow: return ImGuiKey_UpArrow;
		case Key::DownArrow: return ImGuiKey_DownArrow;
		case Key::PageUp: return ImGuiKey_PageUp;
		case Key::PageDown: return ImGuiKey_PageDown;
		case Key::Home: return ImGuiKey_Home;
		case Key::End: return ImGuiKey_End;
		case Key::Insert: return ImGuiKey_Insert;
		case Key::Delete: return ImGuiKey_Delete;
		case Key::Backspace: return ImGuiKey_Backspace;
		case Key::Space: return ImGuiKey_Space;
		case Key::Enter: return ImGuiKey_Enter;
		case Key::Escape: return ImGuiKey_Escape;
		case Key::KeypadEnter: return ImGuiKey_KeyPadEnter;
		case Key::A: return ImGuiKey_A;
		case Key::C: return ImGuiKey_C;
		case Key::V: return ImGuiKey_V;
		case Key::X: return ImGuiKey_X;
		case Key::Y: return ImGuiKey_Y;
		case Key::Z: return ImGuiKey_Z;
		default: return std::nullopt;
	}
}

// Gives the meaning without the accept and cancel swap, which AddGamepadEvent applies afterwards.
// Buttons not named here drive no navigation and are seen only through KeysDown.
std::optional<ImGuiNavInput> ImGuiCompat::NavInputFor(GamepadKey key)
{
	switch (key)
	{
		case GamepadKey::FaceDown: return ImGuiNavInput_Activate;
		case GamepadKey::FaceRight: return ImGuiNavInput_Cancel;
		case GamepadKey::FaceUp: return ImGuiNavInput_Input;
		case GamepadKey::FaceLeft: return ImGuiNavInput_Menu;
		case GamepadKey::DpadLeft: return ImGuiNavInput_DpadLeft;
		case GamepadKey::DpadRight: return ImGuiNavInput_DpadRight;
		case GamepadKey::DpadUp: return ImGuiNavInput_DpadUp;
		case GamepadKey::DpadDown: return ImGuiNavInput_DpadDown;
		case GamepadKey::L1: return ImGuiNavInput_FocusPrev;
		case GamepadKey::R1: return ImGuiNavInput_FocusNext;
		case GamepadKey::L2: return ImGuiNavInput_TweakSlow;
		case GamepadKey::R2: return ImGuiNavInput_TweakFast;
		default: return std::nullopt;
	}
}

void ImGuiCompat::AddMouseButtonEvent(ImGuiIO& io, int button, bool down)
{
	// Buttons beyond ImGui's array are dropped; the sign is tested first because the cast would
	// turn a negative number into a large one.
	if (button >= 0 && static_cast<std::size_t>(button) < std::size(io.MouseDown))
		io.MouseDown[button] = down;
}

void ImGuiCompat::AddMouseWheelEvent(ImGuiIO& io, float horizontal, float vertical)
{
	// Steps between two frames add up; NewFrame clears them.
	io.MouseWheelH += horizontal;
	io.MouseWheel += vertical;
}

void ImGuiCompat::AddKeyEvent(ImGuiIO& io, std::uint32_t hostCode, Key key, bool down)
{
	// Slots from FirstGamepadKeySlot on belong to the gamepad, so a larger host code must not be
	// stored: it would look like a pressed button or fall outside the array.
	if (hostCode < FirstGamepadKeySlot)
		io.KeysDown[hostCode] = down;
	// Runs even when the host code was not stored, so modifiers work whatever code the host gives
	// them.
	switch (key)
	{
		case Key::LeftCtrl: case Key::RightCtrl: io.KeyCtrl = down; break;
		case Key::LeftShift: case Key::RightShift: io.KeyShift = down; break;
		case Key::LeftAlt: case Key::RightAlt: io.KeyAlt = down; break;
		case Key::LeftSuper: case Key::RightSuper: io.KeySuper = down; break;
		default: break;
	}
}

void ImGuiCompat::AddGamepadEvent(ImGuiIO& io, GamepadKey key, bool down, float value)
{
	if (key >= GamepadKey::Count)
		return;
	// The slot records the physical button, before any swap, so IsKeyDown(GamepadKey::FaceDown)
	// means the same button under either setting.
	io.KeysDown[SlotOf(key)] = down;
	std::optional<ImGuiNavInput> input = NavInputFor(key);
	if (input && s_swapAcceptCancel)
	{
		// Only these two meanings trade places: with the swap on, FaceRight activates and FaceDown
		// cancels.
		if (*input == ImGuiNavInput_Activate)
			input = ImGuiNavInput_Cancel;
		else if (*input == ImGuiNavInput_Cancel)
			input = ImGuiNavInput_Activate;
	}
	// Navigation inputs are analogue, so a press passes its strength on, while a release writes 0
	// whatever value came with it.
	if (input)
		io.NavInputs[*input] = down ? value : 0.0f;
}

void ImGuiCompat::SetSwapGamepadAcceptCancel(bool swap)
{
	s_swapAcceptCancel = swap;
}

bool ImGuiCompat::SwapGamepadAcceptCancel()
{
	return s_swapAcceptCancel;
}

std::optional<std::uint32_t> ImGuiCompat::HostCodeOf(Key key)
{
	// The range test must come first, as it guards the array access beside it.
	if (key >= Key::Count || s_hostCodes[static_cast<std::size_t>(key)] < 0)
		return std::nullopt;
	return static_cast<std::uint32_t>(s_hostCodes[static_cast<std::size_t>(key)]);
}

bool ImGuiCompat::IsKeyDown(GamepadKey key)
{
	// An invalid button counts as not down; the test before the call keeps it from becoming a slot
	// number. The pressed and released queries do the same.
	return key < GamepadKey::Count && ImGui::IsKeyDown(SlotOf(key));
}

bool ImGuiCompat::IsKeyPressed(GamepadKey key, bool repeat)
{
	return key < GamepadKey::Count && ImGui::IsKeyPressed(SlotOf(key), repeat);
}

bool ImGuiCompat::IsKeyReleased(GamepadKey key)
{
	return key < GamepadKey::Count && ImGui::IsKeyReleased(SlotOf(key));
}

bool ImGuiCompat::IsKeyDown(Key key)
{
	// A key that the last map did not name has no code and counts as up, never as pressed or
	// released.
	const std::optional<std::uint32_t> code = HostCodeOf(key);
	return code && ImGui::IsKeyDown(static_cast<int>(*code));
}

bool ImGuiCompat::IsKeyPressed(Key key, bool repeat)
{
	const std::optional<std::uint32_t> code = HostCodeOf(key);
	return code && ImGui::IsKeyPressed(static_cast<int>(*code), repeat);
}

bool ImGuiCompat::IsKeyReleased(Key key)
{
	const std::optional<std::uint32_t> code = HostCodeOf(key);
	return code && ImGui::IsKeyReleased(static_cast<int>(*code));
}

// Replaces the whole map. If a key is listed twice, the later pair wins, in s_hostCodes and in
// ImGui's map alike, so the two stay in agreement.
void ImGuiCompat::ApplyKeyMap(ImGuiIO& io, std::span<const std::pair<std::uint32_t, Key>> hostKeys)
{
	// Both maps are emptied first, or a key missing from the new list would keep its old code.
	// ImGui takes -1 as not mapped.
	std::fill(std::begin(io.KeyMap), std::end(io.KeyMap), -1);
	s_hostCodes.fill(-1);
	for (const auto& [code, key] : hostKeys)
	{
		// A code in the gamepad's range would make the key read a button's slot, so such pairs are
		// skipped.
		if (code >= FirstGamepadKeySlot || key >= Key::Count)
			continue;
		s_hostCodes[static_cast<std::size_t>(key)] = static_cast<int>(code);
		if (const std::optional<ImGuiKey> legacy = LegacyKeyFor(key))
			io.KeyMap[*legacy] = static_cast<int>(code);
	}
	// ImGui requires a mapped Space key while keyboard navigation is enabled and asserts
	// otherwise, so the flag follows the map in both directions.
	if (io.KeyMap[ImGuiKey_Space] != -1)
		io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
	else
		io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
}

// Returns what is left of first to last after the exclusions, as inclusive pairs ended by 0.
// Excluding 0x40-0x4F from 0x20-0xFF gives 0x20, 0x3F, 0x50, 0xFF, 0. When nothing is left, the
// list is just the 0.
std::vector<ImWchar> ImGuiCompat::IncludedRanges(std::span<const CodepointRange> excluded, char32_t first, char32_t last)
{
	// GlyphRanges ends at a 0 entry, so no range may start at 0.
	first = std::max<char32_t>(first, 1);
	// ImWchar may be only 16 bits wide, and a larger value would be cut off by the casts below.
	last = std::min<char32_t>(last, 0xFFFF);

	// Sorted in a copy, so callers may pass the exclusions in any order; the single pass below
	// needs them by their first codepoint.
	std::vector<CodepointRange> sorted(excluded.begin(), excluded.end());
	std::sort(sorted.begin(), sorted.end(),
		[](const CodepointRange& a, const CodepointRange& b) { return a.first < b.first; });

	std::vector<ImWchar> ranges;
	// Widened so that last + 1 cannot wrap.
	std::uint32_t next = first;
	for (const CodepointRange& range : sorted)
	{
		// Skips reversed ranges and those already covered, which also keeps next from moving back:
		// after 10-20 it is 21, so a following 12-15 is ignored.
		if (range.last < range.first || range.last < next)
			continue;
		if (range.first > last)
			break;
		// No gap is written when ranges touch or overlap, as the pair would then end before it
		// starts.
		if (range.first > next)
		{
			ranges.push_back(static_cast<ImWchar>(next));
			ranges.push_back(static_cast<ImWchar>(range.first - 1));
		}
		next = static_cast<std::uint32_t>(range.last) + 1;
	}
	// The rest after the last exclusion; there is none if that exclusion reached last.
	if (next <= last)
	{
		ranges.push_back(static_cast<ImWchar>(next));
		ranges.push_back(static_cast<ImWchar>(last));
	}
	ranges.push_back(0);
	return ranges;
}

void ImGuiCompat::AddZeroAdvanceGlyphs(ImFont& font, std::span<const ImWchar> codepoints)
{
	for (const ImWchar codepoint : codepoints)
	{
		// Zero-initialised, so its advance and its quad are empty: the character takes no room and
		// draws nothing, but is still found and so not shown as the fallback glyph.
		ImFontGlyph empty{};
		empty.Codepoint = codepoint;
		empty.Visible = 0;
		empty.Colored = 0;

		auto existing = std::find_if(font.Glyphs.begin(), font.Glyphs.end(),
			[codepoint](const ImFontGlyph& glyph) { return glyph.Codepoint == codepoint; });
		// A glyph already present is overwritten in place, so that no codepoint appears twice in
		// the list.
		if (existing != font.Glyphs.end())
			*existing = empty;
		else if (!font.Glyphs.empty() && font.Glyphs.back().Codepoint == '\t')
			font.Glyphs.insert(font.Glyphs.end() - 1, empty); // the lookup build keeps its tab glyph last
		else
			font.Glyphs.push_back(empty);
	}
	// Done once after all changes, because the table stores positions in Glyphs and the insertions
	// may have shifted them.
	font.BuildLookupTable();
}

// Meant for the time between NewFrame and the first Begin, when ImGui's own fallback window is the
// current one; inside another window it would mark that one instead. NewFrame begins the fallback
// window afresh and sets its flags again, so the call is needed in each frame.
void ImGuiCompat::KeepNavigationOffFallbackWindow()
{
	if (ImGuiWindow* window = ImGui::GetCurrentContext()->CurrentWindow)
		window->Flags |= ImGuiWindowFlags_NoNavInputs;
}

void ImGuiCompat::ReinitialiseNavigation()
{
	ImGuiContext& context = *ImGui::GetCurrentContext();
	// Without a navigation window there is nothing to restart. The true argument forces a new
	// choice of the default item even if the window remembers an earlier one.
	if (context.NavWindow)
		ImGui::NavInitWindow(context.NavWindow, true);
}
