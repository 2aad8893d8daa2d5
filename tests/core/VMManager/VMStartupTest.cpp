#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/IOP/IopConsole.h"

#include <gtest/gtest.h>

#include <string>

TEST(VMStartup, OnlySSE41IsRequired)
{
	HostCpuReport cpu;
	std::string message;
	EXPECT_FALSE(VMManager::CheckHostCpuFeatures(cpu, &message));
	EXPECT_NE(message.find("SSE4.1"), std::string::npos) << message;

	cpu.sse41 = true;
	message.clear();
	EXPECT_TRUE(VMManager::CheckHostCpuFeatures(cpu, &message));
	EXPECT_EQ(message, "");
	EXPECT_TRUE(VMManager::CheckHostCpuFeatures(&message)) << "this machine builds the per-ISA code, so it has SSE4.1";
}

TEST(VMStartup, DefaultsAreWrittenByPart)
{
	MemorySettingsInterface none;
	VMManager::PrepareDefaultSettings(none, false, false, false, true, true);
	EXPECT_TRUE(none.HasNoValues()) << "no hotkey or interface default exists yet";

	MemorySettingsInterface all;
	VMManager::PrepareDefaultSettings(all, true, true, true, true, true);
	std::string value;
	EXPECT_TRUE(all.LookupStringValue("Folders", "Logs", &value));
	EXPECT_EQ(value, "logs");
	float upscale = 0;
	EXPECT_TRUE(all.LookupFloatValue("EmuCore/GS", "upscale_multiplier", &upscale));
	EXPECT_EQ(upscale, 1.0f);
	EXPECT_TRUE(all.LookupStringValue("Pad1", "Type", &value));
	EXPECT_EQ(value, "DualShock2");
	EXPECT_TRUE(all.LookupStringValue("Pad2", "Type", &value));
	EXPECT_EQ(value, "None");

	MemorySettingsInterface core;
	VMManager::PrepareDefaultSettings(core, false, true, false, false, false);
	EXPECT_TRUE(core.HasValue("EmuCore/GS", "upscale_multiplier"));
	EXPECT_FALSE(core.HasValue("Pad1", "Type")) << "the controllers are a part of their own";
	EXPECT_FALSE(core.HasValue("Folders", "Logs"));
}

TEST(VMStartup, TheConsoleFollowsTheLoggingSection)
{
	MemorySettingsInterface si;
	Host::Internal::SetBaseSettingsLayer(&si);
	si.SetBoolValue("Logging", "EnableSystemConsole", true);
	VMManager::ApplyStartupLogSettings();
	EXPECT_TRUE(Logging::ConsoleSinkEnabled());
	si.SetBoolValue("Logging", "EnableSystemConsole", false);
	VMManager::ApplyStartupLogSettings();
	EXPECT_FALSE(Logging::ConsoleSinkEnabled());
	Host::Internal::SetBaseSettingsLayer(nullptr);
}

TEST(VMStartup, TheIopConsoleChannelNeedsItsSettingAndASink)
{
	MemorySettingsInterface si;
	Host::Internal::SetBaseSettingsLayer(&si);
	struct Case
	{
		bool iop_console;
		bool system_console;
		bool enabled;
	};
	for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}})
	{
		si.SetBoolValue("Logging", "EnableIOPConsole", c.iop_console);
		si.SetBoolValue("Logging", "EnableSystemConsole", c.system_console);
		VMManager::ApplyStartupLogSettings();
		EXPECT_EQ(IopConsoleBuffer::IsEnabled(), c.enabled) << c.iop_console << c.system_console;
	}
	si.SetBoolValue("Logging", "EnableSystemConsole", false);
	VMManager::ApplyStartupLogSettings();
	Host::Internal::SetBaseSettingsLayer(nullptr);
	IopConsoleBuffer::SetEnabled(false);
}
