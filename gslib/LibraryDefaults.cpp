/*
 * Sets the values the library runs with instead of the core's own. ApplyLibraryDefaults writes
 * them by section and key into a settings layer, replacing what those keys held, while
 * SetOsdStatistics changes an options structure directly and leaves stored settings alone.
 */
#include "gslib/LibraryDefaults.h"

#include "common/SettingsInterface.h"
#include "core/SIO/Pad.h"

#include <fmt/format.h>

void ApplyLibraryDefaults(SettingsInterface& si)
{
	si.SetBoolValue("EmuCore/GS", "FrameLimitEnable", false);
	si.SetIntValue("EmuCore/GS", "VsyncEnable", 0);
	si.SetIntValue("EmuCore/GS", "ScreenshotFormat", 0);
	si.SetIntValue("EmuCore/GS", "ScreenshotQuality", 10);
	si.SetBoolValue("InputSources", "SDL", false);
	si.SetBoolValue("InputSources", "XInput", false);
	si.SetStringValue("SPU2/Output", "OutputModule", "nullout");

	// Clears the pad with index 0 only.
	PadClearBindings(si, 0);
	// Removes the whole section, so no hotkey set earlier in this layer survives.
	si.RemoveSection("Hotkeys");

	si.SetBoolValue("Logging", "EnableSystemConsole", true);
	si.SetBoolValue("Logging", "EnableTimestamps", true);
	si.SetBoolValue("Logging", "EnableVerbose", true);
	si.SetBoolValue("EmuCore/GS", "OsdShowFPS", true);
	si.SetBoolValue("EmuCore/GS", "OsdShowResolution", true);
	si.SetBoolValue("EmuCore/GS", "OsdShowGSStats", true);
	// Slots count from 1 in the key names: Slot1_Enable, then Slot2_Enable.
	for (int slot = 1; slot <= 2; slot++)
	{
		si.SetBoolValue("MemoryCards", fmt::format("Slot{}_Enable", slot).c_str(), false);
		si.SetStringValue("MemoryCards", fmt::format("Slot{}_Filename", slot).c_str(), "");
	}
}

void SetOsdStatistics(OlvixConfig::GraphicsOptions& options, bool on)
{
	options.OsdShowFPS = on;
	options.OsdShowResolution = on;
	options.OsdShowGSStats = on;
	options.OsdShowGPU = on;
	options.OsdShowFrameTimes = on;
	// Position 0 hides the messages.
	options.OsdMessagesPos = on ? 1 : 0;
}
