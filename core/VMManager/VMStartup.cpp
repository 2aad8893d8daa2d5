/*
 * Checks the host CPU for SSE4.1, fills a settings store with defaults, and turns the logging
 * settings into sink levels and switches for the log sources. Functions that depend on the host
 * come as overloads: the shorter one queries the CPU or the debugger and hands the answer to the
 * one that does the work. They share CurrentConfig.Trace, which writing the core defaults clears
 * and applying the log settings reads. The log file's path is built from DataFolders::Logs, so the
 * folders have to be read before the log settings are applied.
 */
#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"
#include "common/Path.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/IOP/IopConsole.h"
#include "core/SIO/Pad.h"
#include "core/VMManager/TraceLog.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "common/FPControl.h"

#include <optional>
#include <string_view>
#include <utility>

namespace
{
	constexpr std::uint32_t SETTINGS_VERSION = 1;
	constexpr const char* LOG_FILE_NAME = "emulog.txt";
} // namespace

bool VMManager::CheckHostCpuFeatures(std::string* message)
{
	return CheckHostCpuFeatures(HostCpu::Query(), message);
}

// The message is optional and is written only on failure, so a caller's string keeps its content
// when the CPU passes.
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

namespace
{
	void WriteCoreDefaults(SettingsInterface& si, const HostCpuReport& cpu)
	{
		// A default-constructed configuration is synced through a saving wrapper, so the defaults
		// come from the type itself. The writes below must follow it, because they replace some of
		// those values with ones chosen for this host.
		OlvixConfig defaults;
		SettingsSaveWrapper save(si);
		defaults.SyncWithSettings(save);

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
			// With 2 cores MTVU is off and 2 extra threads are set; with 3 MTVU is on, still with
			// 2; from 4 on it is on with 3.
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
} // namespace

void VMManager::PrepareDefaultSettings(
	SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool, const HostCpuReport& cpu)
{
	// Held to the end of the function, so it covers every default written below.
	const FPControlGuard guard;

	std::uint32_t version = 0;
	// The version is stamped whichever groups were asked for, but a store that already holds the
	// current number is not written.
	if (!si.LookupUIntValue("UI", "SettingsVersion", &version) || version != SETTINGS_VERSION)
		si.SetUIntValue("UI", "SettingsVersion", SETTINGS_VERSION);

	if (folders)
		DataFolders::WriteDefaultSettings(si);
	if (core)
		WriteCoreDefaults(si, cpu);
	if (controllers)
	{
		// Only the USB port and pad groups of this fresh configuration are saved, so asking for
		// controllers alone leaves the core settings as they are.
		OlvixConfig defaults;
		SettingsSaveWrapper save(si);
		defaults.SyncUSBPortSettings(save);
		defaults.SyncPadSettings(save);
	}
	if (hotkeys)
		PadWriteDefaultHotkeys(si);
}

void VMManager::ApplyStartupLogSettings()
{
	// The folders first: the log, the shader caches and the dumps that follow are written there,
	// and an unset folder would put them in whatever folder the process runs in.
	SettingsInterface* base = Host::Internal::BaseSettingsLayer();
	// Without a base layer nothing below runs: folders, log settings and achievements choice all
	// stay as they were.
	if (!base)
		return;
	if (DataFolders::ReadFromSettings(*base))
		DataFolders::CreateAll();
	ApplyLogSettings(*base);
	// The add-in path replaces the achievements client; it must be chosen before any client
	// could exist.
	bool raIntegration = false;
	base->LookupBoolValue("Achievements", "UseRAIntegration", &raIntegration);
	if (raIntegration)
	{
		RecordVMNeighbourCall("Achievements::MarkRAIntegrationInUse");
		Achievements::MarkRAIntegrationInUse();
	}
}

// Linux reports the tracing process in the TracerPid line of this file, with 0 for none. A file
// that can't be read or lacks the line counts as no debugger.
bool VMManager::IsDebuggerAttached()
{
	const std::optional<std::string> status = FileSystem::ReadWholeFileText("/proc/self/status");
	if (!status)
		return false;
	static constexpr std::string_view kTracer = "TracerPid:";
	const std::size_t at = status->find(kTracer);
	if (at == std::string::npos)
		return false;
	const std::size_t digits = status->find_first_not_of(" \t", at + kTracer.size());
	return digits != std::string::npos && (*status)[digits] != '0';
}

void VMManager::ApplyLogSettings(SettingsInterface& si)
{
	ApplyLogSettings(si, IsDebuggerAttached());
}

void VMManager::ApplyLogSettings(SettingsInterface& si, bool debuggerAttached)
{
	// The value starts as the caller's default, which stands when the lookup writes nothing.
	const auto read = [&si](const char* key, bool absent) {
		bool value = absent;
		si.LookupBoolValue("Logging", key, &value);
		return value;
	};
	const LogLevel level = read("EnableVerbose", false) ? LogLevel::Verbose : LogLevel::Info;
	const bool console = read("EnableSystemConsole", false);
	const bool logWindow = read("EnableLogWindow", false);
	const bool fileLogging = read("EnableFileLogging", true);
	// The setting counts only while a debugger is attached; without one the debugger sink is set
	// to None below.
	const bool debugConsole = debuggerAttached && read("EnableDebugConsole", false);

	// A sink that stays on keeps its level: only switching it sets one.
	if (Logging::ConsoleSinkEnabled() != console)
		Logging::SetConsoleSinkLevel(console ? level : LogLevel::None);
	Logging::SetDebuggerSinkLevel(debugConsole ? level : LogLevel::None);
	Logging::SetTimestampPrefix(read("EnableTimestamps", true));

	// With no output wanted at all, the console sources are switched off whatever their own
	// settings say.
	const bool anySink = console || fileLogging || logWindow || debugConsole;
	ConsoleLogging.EEConsole.Enabled = anySink && read("EnableEEConsole", false);
	ConsoleLogging.IOPConsole.Enabled = anySink && read("EnableIOPConsole", false);
	ConsoleLogging.RecordingConsole.Enabled = anySink && read("EnableInputRecordingLogs", true);
	ConsoleLogging.ControlInfo.Enabled = anySink && read("EnableControllerLogs", false);
	// Has to follow the IOPConsole assignment above, whose result it passes on.
	IopConsoleBuffer::SetEnabled(ConsoleLogging.IOPConsole.Enabled);
	for (TraceLogSource* source :
		{&TraceLogging.IOP.R3000A, &TraceLogging.IOP.COP2, &TraceLogging.IOP.Memory, &TraceLogging.SIF})
		source->Enabled = true;

	// The trace options as the configuration read them from "EmuCore/TraceLog".
	CurrentConfig.Trace.ApplyToTraceSources();

	const bool trace = CurrentConfig.Trace.Enabled;
	// A file sink already in the wanted on or off state is left alone, except when tracing is on
	// and the highest active level is still no higher than Debug; then it is set again with the
	// level chosen below.
	if (Logging::FileSinkEnabled() != fileLogging || (trace && Logging::HighestActiveLevel() <= LogLevel::Debug))
	{
		// File logging switched off wins over tracing, and tracing wins over the verbose choice:
		// with tracing on and verbose off the file gets Trace, with tracing off and verbose on it
		// gets Verbose.
		const LogLevel fileLevel = !fileLogging ? LogLevel::None : trace ? LogLevel::Trace : level;
		// Without a logs folder the file would land in whatever folder the process runs in.
		if (DataFolders::Logs.empty())
			Logging::SetFileSinkLevel(LogLevel::None, {});
		else
			Logging::SetFileSinkLevel(fileLevel, Path::JoinPath(DataFolders::Logs, LOG_FILE_NAME));
	}
}
