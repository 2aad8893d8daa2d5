/*
 * Checks the lookup tables and naming rules for controllers and memory card slots, then the
 * removal of bindings from a settings store. The lookups are compared with fixed expected values,
 * while the binding test fills an in-memory settings object and looks at which keys remain. Pad
 * and card numbers are 0-based in calls but 1-based in section and file names.
 */
#include "core/SIO/Memcard.h"
#include "core/SIO/Pad.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

TEST(Pad, ControllerTypeTable)
{
	// The position of each name is its numeric controller type, so the order here must follow the
	// enum values.
	const char* const names[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
	for (std::uint8_t type = 0; type < std::size(names); type++)
	{
		const ControllerTypeInfo* info = ControllerTypeInfoByType(type);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(static_cast<std::uint8_t>(info->type), type);
		EXPECT_STREQ(info->name, names[type]);
		// Compares pointers: both lookups must return the same table entry, not an equal copy.
		EXPECT_EQ(ControllerTypeInfoByName(names[type]), info);
	}
	EXPECT_EQ(ControllerTypeInfoByType(6), nullptr);
	EXPECT_EQ(ControllerTypeInfoByType(255), nullptr);
	// Names match only in full and with the same case, so neither a lowercase spelling nor a
	// prefix finds an entry.
	EXPECT_EQ(ControllerTypeInfoByName("dualshock2"), nullptr);
	EXPECT_EQ(ControllerTypeInfoByName("DualShock"), nullptr);
	EXPECT_EQ(ControllerTypeInfoByName(""), nullptr);
}

TEST(Pad, SectionsAndDefaults)
{
	EXPECT_EQ(PadSectionName(0), "Pad1");
	EXPECT_EQ(PadSectionName(7), "Pad8");
	EXPECT_TRUE(PadDefaultConnected(0));
	for (std::uint32_t port = 1; port < 8; port++)
		EXPECT_FALSE(PadDefaultConnected(port)) << port;
}

TEST(Memcard, SlotNumbering)
{
	struct Case
	{
		std::uint32_t port;
		std::uint32_t multitap_slot;
		bool multitap;
		const char* file_name;
	};
	// The row position is the unified slot number. 0 and 1 are the first slots of the two ports, 2
	// to 4 are the extra slots of port 0 and 5 to 7 those of port 1. Slot 5 is thus port 1,
	// multitap slot 1, which is named Multitap2-Slot02.
	const Case cases[] = {
		{0, 0, false, "Mcd001.ps2"},
		{1, 0, false, "Mcd002.ps2"},
		{0, 1, true, "Mcd-Multitap1-Slot02.ps2"},
		{0, 2, true, "Mcd-Multitap1-Slot03.ps2"},
		{0, 3, true, "Mcd-Multitap1-Slot04.ps2"},
		{1, 1, true, "Mcd-Multitap2-Slot02.ps2"},
		{1, 2, true, "Mcd-Multitap2-Slot03.ps2"},
		{1, 3, true, "Mcd-Multitap2-Slot04.ps2"},
	};
	for (std::uint32_t slot = 0; slot < std::size(cases); slot++)
	{
		EXPECT_EQ(MemcardSlotToPort(slot), cases[slot].port) << slot;
		EXPECT_EQ(MemcardSlotToMultitapSlot(slot), cases[slot].multitap_slot) << slot;
		EXPECT_EQ(PadIndexIsMultitapSlot(slot), cases[slot].multitap) << slot;
		EXPECT_EQ(MemcardDefaultFileName(slot), cases[slot].file_name) << slot;
	}
}

TEST(Pad, ClearingBindingsRemovesOnlyTheTypesBindingKeys)
{
	// One binding of each of three kinds, because motors must be cleared along with buttons and
	// axes.
	const InputBindingInfo bindings[] = {
		{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, 0},
		{"LLeft", "Left Stick Left", nullptr, InputBindingInfo::Type::HalfAxis, 1},
		{"LargeMotor", "Large Motor", nullptr, InputBindingInfo::Type::Motor, 0},
	};
	// The 3 has to match the number of entries in bindings.
	const ControllerTypeInfo type = {ControllerType::DualShock2, "DualShock2", "DualShock 2", nullptr, bindings, 3};

	MemorySettingsInterface si;
	si.SetStringValue("Pad1", "Type", "DualShock2");
	si.SetStringValue("Pad1", "Cross", "Keyboard/X");
	si.SetStringValue("Pad1", "LLeft", "SDL-0/-LeftX");
	si.SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
	si.SetStringValue("Pad1", "Deadzone", "0.1");
	si.SetStringValue("Pad2", "Cross", "Keyboard/Z");
	PadClearBindingsOfType(si, "Pad1", type);

	EXPECT_FALSE(si.HasValue("Pad1", "Cross"));
	EXPECT_FALSE(si.HasValue("Pad1", "LLeft"));
	EXPECT_FALSE(si.HasValue("Pad1", "LargeMotor"));
	EXPECT_TRUE(si.HasValue("Pad1", "Type"));
	EXPECT_TRUE(si.HasValue("Pad1", "Deadzone")) << "settings that are no binding stay";
	EXPECT_TRUE(si.HasValue("Pad2", "Cross")) << "other pads keep theirs";

	// By pad number: the section's configured type decides; a type that does not exist clears
	// nothing.
	si.SetStringValue("Pad1", "Type", "NoSuchPad");
	// The first clear removed this key, so it is set again to show that the next call leaves it
	// alone.
	si.SetStringValue("Pad1", "Cross", "Keyboard/X");
	PadClearBindings(si, 0);
	EXPECT_TRUE(si.HasValue("Pad1", "Cross"));
}
