#include "core/SIO/Memcard.h"
#include "core/SIO/Pad.h"

#include <gtest/gtest.h>

TEST(Pad, ControllerTypeTable)
{
	const char* const names[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
	for (std::uint8_t type = 0; type < std::size(names); type++)
	{
		const ControllerTypeInfo* info = ControllerTypeInfoByType(type);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(static_cast<std::uint8_t>(info->type), type);
		EXPECT_STREQ(info->name, names[type]);
		EXPECT_EQ(ControllerTypeInfoByName(names[type]), info);
	}
	EXPECT_EQ(ControllerTypeInfoByType(6), nullptr);
	EXPECT_EQ(ControllerTypeInfoByType(255), nullptr);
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
