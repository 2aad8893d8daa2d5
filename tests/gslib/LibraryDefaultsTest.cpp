/*
 * Seeds an in-memory settings store, runs ApplyLibraryDefaults on it once and checks what the
 * store then holds. A table of section, key and expected text drives most checks; the removed
 * hotkeys are checked separately at the end.
 */
#include "gslib/LibraryDefaults.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	std::string Value(const MemorySettingsInterface& si, const char* section, const char* key)
	{
		// This marker matches no expected value, so a key the lookup does not fill cannot pass for
		// one expected to be empty, such as Slot1_Filename.
		std::string value = "<absent>";
		si.LookupStringValue(section, key, &value);
		return value;
	}
} // namespace

TEST(LibraryDefaults, TheLibrarysKeysAreWrittenAndTheHotkeysRemoved)
{
	MemorySettingsInterface si;
	si.SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/Escape");
	si.SetStringValue("Hotkeys", "Screenshot", "Keyboard/F8");
	// Must survive the call: the table's last row expects 3 again, while the card filename seeded
	// next must become empty.
	si.SetStringValue("EmuCore/GS", "upscale_multiplier", "3");
	si.SetStringValue("MemoryCards", "Slot1_Filename", "Mcd001.ps2");
	ApplyLibraryDefaults(si);

	struct Row
	{
		const char* section;
		const char* key;
		const char* value;
	};
	const Row rows[] = {
		{"EmuCore/GS", "FrameLimitEnable", "false"},
		{"EmuCore/GS", "VsyncEnable", "0"},
		{"EmuCore/GS", "ScreenshotFormat", "0"},
		{"EmuCore/GS", "ScreenshotQuality", "10"},
		{"InputSources", "SDL", "false"},
		{"InputSources", "XInput", "false"},
		{"SPU2/Output", "OutputModule", "nullout"},
		{"Logging", "EnableSystemConsole", "true"},
		{"Logging", "EnableTimestamps", "true"},
		{"Logging", "EnableVerbose", "true"},
		{"EmuCore/GS", "OsdShowFPS", "true"},
		{"EmuCore/GS", "OsdShowResolution", "true"},
		{"EmuCore/GS", "OsdShowGSStats", "true"},
		{"MemoryCards", "Slot1_Enable", "false"},
		{"MemoryCards", "Slot1_Filename", ""},
		{"MemoryCards", "Slot2_Enable", "false"},
		{"MemoryCards", "Slot2_Filename", ""},
		{"EmuCore/GS", "upscale_multiplier", "3"},
	};
	for (const Row& row : rows)
	{
		const std::string value = Value(si, row.section, row.key);
		// Booleans are stored in the store's own form; compare them as booleans.
		if (std::string(row.value) == "true" || std::string(row.value) == "false")
		{
			bool stored = false;
			// The lookup's own result matters: stored starts as false, so a missing key would
			// otherwise satisfy a row that expects "false".
			EXPECT_TRUE(si.LookupBoolValue(row.section, row.key, &stored)) << row.section << "/" << row.key;
			EXPECT_EQ(stored, std::string(row.value) == "true") << row.section << "/" << row.key;
		}
		else
		{
			EXPECT_EQ(value, row.value) << row.section << "/" << row.key;
		}
	}
	// Both hotkeys were seeded above, so their absence here shows a removal.
	EXPECT_FALSE(si.HasValue("Hotkeys", "OpenPauseMenu"));
	EXPECT_FALSE(si.HasValue("Hotkeys", "Screenshot"));
}
