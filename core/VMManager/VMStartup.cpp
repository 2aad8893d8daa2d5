#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/IOP/IopConsole.h"

bool VMManager::CheckHostCpuFeatures(std::string* message)
{
	return CheckHostCpuFeatures(HostCpu::Query(), message);
}

bool VMManager::CheckHostCpuFeatures(const HostCpuReport& cpu, std::string* message)
{
	if (cpu.sse41)
		return true;
	if (message)
		*message = "Your processor does not support the SSE4.1 instruction set, which this program requires. "
				   "It cannot run on this computer.";
	return false;
}

void VMManager::PrepareDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool, bool)
{
	if (folders)
		DataFolders::WriteDefaultSettings(si);
	if (!core && !controllers)
		return;
	OlvixConfig defaults;
	SettingsSaveWrapper save(si);
	if (core)
		defaults.SyncWithSettings(save);
	if (controllers)
	{
		defaults.SyncUSBPortSettings(save);
		defaults.SyncPadSettings(save);
	}
}

void VMManager::ApplyStartupLogSettings()
{
	// The folders first: the log, the shader caches and the dumps that follow are written there,
	// and an unset folder would put them in whatever folder the process runs in.
	if (const SettingsInterface* base = Host::Internal::BaseSettingsLayer(); base && DataFolders::ReadFromSettings(*base))
		DataFolders::CreateAll();
	const bool console = Host::ReadEffectiveBool("Logging", "EnableSystemConsole", false);
	const bool verbose = Host::ReadEffectiveBool("Logging", "EnableVerbose", false);
	Logging::SetConsoleSinkLevel(console ? (verbose ? LogLevel::Verbose : LogLevel::Info) : LogLevel::None);
	Logging::SetTimestampPrefix(Host::ReadEffectiveBool("Logging", "EnableTimestamps", true));
	// The IOP console's text is built only for a log that some sink takes.
	IopConsoleBuffer::SetEnabled(Host::ReadEffectiveBool("Logging", "EnableIOPConsole", false) &&
								 (Logging::ConsoleSinkEnabled() || Logging::FileSinkEnabled()));
}
