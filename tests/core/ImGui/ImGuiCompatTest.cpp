/*
 * Checks the ImGuiCompat layer against Dear ImGui 1.86: building glyph ranges, naming keys,
 * mapping host key codes, feeding gamepad input and choosing a draw command's texture. The input
 * tests use bare ImGuiIO objects and read back the arrays ImGui itself reads, KeyMap, KeysDown and
 * NavInputs, so they need no context or frame. The accept/cancel swap and the current context live
 * outside those objects, so a test that changes either has to put it back before it ends.
 */
#include "core/ImGui/ImGuiCompat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using ImGuiCompat::CodepointRange;
using ImGuiCompat::Key;

TEST(ImGuiCompat, ExclusionsBecomeInclusiveRanges)
{
	struct Row
	{
		const char* name;
		std::vector<CodepointRange> excluded;
		char32_t first;
		char32_t last;
		// ImGui's glyph range format: pairs of inclusive bounds, closed by a 0.
		std::vector<ImWchar> ranges;
	};
	// Holes are inclusive at both ends and merge before they are cut out: 0x10-0x20, 0x18-0x35 and
	// 0x30-0x40 become 0x10-0x40, leaving 1-0xF and 0x41-0xFFFF. As 0 ends the list, a range
	// starting there would read as empty, so it starts at 1.
	const Row rows[] = {
		{"nothing excluded", {}, 1, 0xFFFF, {1, 0xFFFF, 0}},
		{"one hole", {{0x10, 0x20}}, 1, 0xFFFF, {1, 0xF, 0x21, 0xFFFF, 0}},
		{"unsorted and overlapping", {{0x30, 0x40}, {0x10, 0x20}, {0x18, 0x35}}, 1, 0xFFFF, {1, 0xF, 0x41, 0xFFFF, 0}},
		{"single code points side by side", {{0x41, 0x41}, {0x42, 0x42}}, 1, 0xFFFF, {1, 0x40, 0x43, 0xFFFF, 0}},
		{"at both ends", {{0, 5}, {0xFFF0, 0x10FFFF}}, 1, 0xFFFF, {6, 0xFFEF, 0}},
		{"everything", {{1, 0xFFFF}}, 1, 0xFFFF, {0}},
		{"beyond 16 bits changes nothing", {{0x10000, 0x1FFFF}}, 1, 0xFFFF, {1, 0xFFFF, 0}},
		{"an inverted range is ignored", {{0x20, 0x10}}, 1, 0xFFFF, {1, 0xFFFF, 0}},
		{"only the icon area", {}, 0xE000, 0xF8FF, {0xE000, 0xF8FF, 0}},
		{"0 can never start a range", {}, 0, 0x7F, {1, 0x7F, 0}},
	};
	for (const Row& row : rows)
		EXPECT_EQ(ImGuiCompat::IncludedRanges(row.excluded, row.first, row.last), row.ranges) << row.name;
}

TEST(ImGuiCompat, KeyNamesInImGuiKeyOrder)
{
	const auto names = ImGuiCompat::KeyNames();
	// The table is indexed by the Key value, so an entry added or moved in only one of the two
	// shifts the names after it; the lookups below sample both ends and the middle.
	ASSERT_EQ(names.size(), 104u);
	EXPECT_STREQ(names.front().name, "Left");
	EXPECT_STREQ(names[static_cast<size_t>(Key::Enter)].name, "Return");
	EXPECT_STREQ(names[static_cast<size_t>(Key::LeftSuper)].name, "Meta");
	EXPECT_STREQ(names[static_cast<size_t>(Key::LeftSuper)].alternative, "Super_L");
	EXPECT_STREQ(names[static_cast<size_t>(Key::LeftCtrl)].alternative, "Control");
	EXPECT_STREQ(names[static_cast<size_t>(Key::RightCtrl)].name, "RightCtrl");
	EXPECT_EQ(names[static_cast<size_t>(Key::RightCtrl)].alternative, nullptr);
	EXPECT_STREQ(names[static_cast<size_t>(Key::Menu)].name, "Menu");
	EXPECT_STREQ(names[static_cast<size_t>(Key::F12)].name, "F12");
	EXPECT_STREQ(names[static_cast<size_t>(Key::GraveAccent)].name, "QuoteLeft");
	EXPECT_STREQ(names.back().name, "KeypadEqual");
	// Only the four modifiers have a second name.
	EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.alternative != nullptr; }), 4);
}

TEST(ImGuiCompat, TheKeyMapReachesTheKeysOf186)
{
	ImGuiIO io;
	// Set beforehand so that the first map, which has no Space, can be seen to clear it.
	io.ConfigFlags = ImGuiConfigFlags_NavEnableKeyboard;
	const std::pair<std::uint32_t, Key> hostKeys[] = {
		{37, Key::LeftArrow}, {65, Key::A}, {66, Key::B}, {600, Key::Enter}, {300, Key::KeypadEnter},
	};
	ImGuiCompat::ApplyKeyMap(io, hostKeys);
	EXPECT_EQ(io.KeyMap[ImGuiKey_LeftArrow], 37);
	EXPECT_EQ(io.KeyMap[ImGuiKey_A], 65);
	EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], 300);
	EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], -1); // past io.KeysDown
	EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], -1);
	// 1.86 needs a Space key for keyboard navigation.
	EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);

	const std::pair<std::uint32_t, Key> withSpace[] = {{32, Key::Space}};
	// A new map replaces the old one entirely: LeftArrow falls back to -1, and the navigation flag
	// returns now that Space is mapped.
	ImGuiCompat::ApplyKeyMap(io, withSpace);
	EXPECT_EQ(io.KeyMap[ImGuiKey_Space], 32);
	EXPECT_EQ(io.KeyMap[ImGuiKey_LeftArrow], -1);
	EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
}

TEST(ImGuiCompat, GamepadKeysHaveReservedSlotsAndTheSwapExchangesAcceptAndCancel)
{
	using ImGuiCompat::GamepadKey;
	ImGuiIO io;
	// Host codes in the gamepad slots are refused by the map and by key events.
	const std::uint32_t reserved = static_cast<std::uint32_t>(ImGuiCompat::FirstGamepadKeySlot);
	// The two codes straddle the boundary: the first gamepad slot is refused, while the code just
	// below it is still accepted.
	const std::pair<std::uint32_t, Key> hostKeys[] = {{reserved, Key::Escape}, {reserved - 1, Key::Space}};
	ImGuiCompat::ApplyKeyMap(io, hostKeys);
	EXPECT_EQ(io.KeyMap[ImGuiKey_Escape], -1);
	EXPECT_EQ(io.KeyMap[ImGuiKey_Space], static_cast<int>(reserved - 1));
	EXPECT_FALSE(ImGuiCompat::HostCodeOf(Key::Escape).has_value());
	EXPECT_EQ(ImGuiCompat::HostCodeOf(Key::Space), reserved - 1);
	// Accepting this would make a keyboard key look like a held gamepad button, since both share
	// KeysDown.
	ImGuiCompat::AddKeyEvent(io, reserved + 2, Key::A, true);
	EXPECT_FALSE(io.KeysDown[reserved + 2]);

	struct Case
	{
		bool swap;
		GamepadKey key;
		ImGuiNavInput input;
	};
	// The swap exchanges FaceDown and FaceRight only; the FaceUp row shows another button keeping
	// its input while the swap is on.
	const Case cases[] = {
		{false, GamepadKey::FaceDown, ImGuiNavInput_Activate},
		{false, GamepadKey::FaceRight, ImGuiNavInput_Cancel},
		{true, GamepadKey::FaceDown, ImGuiNavInput_Cancel},
		{true, GamepadKey::FaceRight, ImGuiNavInput_Activate},
		{true, GamepadKey::FaceUp, ImGuiNavInput_Input},
	};
	for (const Case& c : cases)
	{
		// A fresh io for each case, so no input is left over from the one before.
		ImGuiIO pad;
		ImGuiCompat::SetSwapGamepadAcceptCancel(c.swap);
		ImGuiCompat::AddGamepadEvent(pad, c.key, true, 0.75f);
		// The slot follows the physical button whatever the swap; only the NavInputs entry
		// changes.
		EXPECT_TRUE(pad.KeysDown[ImGuiCompat::SlotOf(c.key)]);
		EXPECT_EQ(pad.NavInputs[c.input], 0.75f) << c.swap << " " << static_cast<int>(c.key);
		ImGuiCompat::AddGamepadEvent(pad, c.key, false, 0.0f);
		EXPECT_FALSE(pad.KeysDown[ImGuiCompat::SlotOf(c.key)]);
		EXPECT_EQ(pad.NavInputs[c.input], 0.0f);
	}
	// The swap is not part of the io, so it would carry over into later tests.
	ImGuiCompat::SetSwapGamepadAcceptCancel(false);
}

TEST(ImGuiCompat, ACommandWithoutATextureSamplesTheAtlas)
{
	// Declared before the context and passed in, so the context borrows the atlas and does not
	// free it. The new context becomes current only if no other one is, which the checks below
	// rely on.
	ImFontAtlas atlas;
	ImGuiContext* context = ImGui::CreateContext(&atlas);
	int image = 0;
	ImDrawCmd own;
	own.TextureId = &image;
	ImDrawCmd none;
	none.TextureId = nullptr;

	EXPECT_EQ(ImGuiCompat::TextureOf(own), &image);
	EXPECT_EQ(ImGuiCompat::TextureOf(none), nullptr); // no atlas texture yet: skipped
	int atlasTexture = 0;
	atlas.SetTexID(&atlasTexture);
	EXPECT_EQ(ImGuiCompat::TextureOf(none), &atlasTexture);
	ImGui::DestroyContext(context);
	// Without a current context there is no atlas to fall back on, so the answer is null even
	// though this atlas still has its texture.
	EXPECT_EQ(ImGuiCompat::TextureOf(none), nullptr);
}
