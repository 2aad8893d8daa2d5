#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/IOP/IopConsole.h"
#include "common/FPControl.h"

#include <utility>

namespace
{
	constexpr std::uint32_t SETTINGS_VERSION = 1;
} // namespace

bool VMManager::CheckHostCpuFeatures(std::string* message)
{
	return CheckHostCpuFeatures(HostCpu::Query(), message);
}

bool VMManager::CheckHostCpuFeatures(const HostCpuReport& cpu, std::string* message)
{
	if (cpu.sse41)
		return true;
	if (message)
		*message = "OLVIX requires the Streaming SIMD 4.1 Extensions instruction set, which your CPU does not "
				   "support.\n\n"
				   "SSE4.1 is now a minimum requirement for OLVIX. You should either upgrade your CPU, or use an "
				   "older build such as 1.6.0.\n\n"
				   "OLVIX builds can be downloaded from the releases page of the kvex-gs repository.";
	return false;
}

void VMManager::PrepareDefaultSettings(
	SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	PrepareDefaultSettings(si, folders, core, controllers, hotkeys, ui, HostCpu::Query());
}

void VMManager::PrepareDefaultSettings(
	SettingsInterface& si, bool folders, bool core, bool controllers, bool, bool, const HostCpuReport& cpu)
{
	const FPControlGuard guard;

	std::uint32_t version = 0;
	if (!si.LookupUIntValue("UI", "SettingsVersion", &version) || version != SETTINGS_VERSION)
		si.SetUIntValue("UI", "SettingsVersion", SETTINGS_VERSION);

	if (folders)
		DataFolders::WriteDefaultSettings(si);
	if (core || controllers)
	{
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
	if (!core)
		return;

	si.SetBoolValue("EmuCore", "EnableFastBoot", true);
	const std::uint32_t cores = cpu.coreCount;
	if (cores == 0)
	{
		// The defaults written above stand.
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Invalid CPU count returned");
	}
	else
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "CPU cores count: {}", cores);
		// The VU1 thread pays off only with a core to spare beside the EE and GS threads.
		const bool vuThread = cores >= 3;
		Logging::WriteView(LogLevel::Info, ConsoleColour::Default, vuThread ? "  Enabling MTVU." : "  Disabling MTVU.");
		si.SetBoolValue("EmuCore/Speedhacks", "vuThread", vuThread);
		const std::int32_t extraThreads = cores >= 4 ? 3 : 2;
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::Default, "  Setting Extra Software Rendering Threads to {}.", extraThreads);
		si.SetIntValue("EmuCore/GS", "extrathreads", extraThreads);
	}

	static constexpr std::pair<const char*, bool> kLoggingDefaults[] = {
		{"EnableSystemConsole", false},
		{"EnableFileLogging", true},
		{"EnableTimestamps", true},
		{"EnableEESIOInput", false},
		{"EnableVerbose", false},
		{"EnableEEConsole", false},
		{"EnableIOPConsole", false},
		{"EnableInputRecordingLogs", true},
		{"EnableControllerLogs", false},
	};
	for (const auto& [key, value] : kLoggingDefaults)
		si.SetBoolValue("Logging", key, value);

	// Trace logging is never on at start-up, whatever the last session left.
	CurrentConfig.Trace = {};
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
