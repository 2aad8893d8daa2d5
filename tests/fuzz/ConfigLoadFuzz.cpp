// The emulator configuration is loaded from settings files that users edit by hand: any
// file must load without crashing, leave every value in its range, and save to a store that
// loads back to the same configuration.
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
	// One scratch file per process, removed at exit.
	struct ScratchFile
	{
		std::string path;

		ScratchFile()
		{
			// mkstemp replaces the X's in this buffer, so path then names the file it created.
			path = kvex::fuzz::ScratchName("kvex-config-fuzz-XXXXXX");
			const int fd = mkstemp(path.data());
			if (fd < 0)
				std::abort();
			close(fd);
		}

		~ScratchFile() { unlink(path.c_str()); }
	};

	void Check(bool condition)
	{
		if (!condition)
			std::abort();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// Made on the first input and shared by the later ones; opening with "wb" truncates it, so
	// nothing of a longer earlier input remains.
	static ScratchFile file;

	std::FILE* fp = std::fopen(file.path.c_str(), "wb");
	if (!fp)
		std::abort();
	if (size > 0)
		std::fwrite(data, 1, size, fp);
	// Closing flushes the buffered bytes, which must reach the file before LoadFromFile reads it
	// by name.
	std::fclose(fp);

	INISettingsInterface ini(file.path);
	// A file that does not load is an accepted outcome; the checks below apply to what does.
	if (!ini.LoadFromFile())
		return 0;

	OlvixConfig config;
	SettingsLoadWrapper load(ini);
	config.SyncAllWithSettings(load);

	Check(config.Speedhacks.EECycleRate >= -3 && config.Speedhacks.EECycleRate <= 3);
	Check(config.Speedhacks.EECycleSkip <= 3);
	// Bits 0 to 5 and those above 15 must be clear: 0x1f80 passes, 0x1f81 does not. The low six
	// are MXCSR's sticky exception flags, and loading a set reserved bit above 15 would fault.
	Check((config.Cpu.FpuControlWord & ~0xFFC0u) == 0);
	Check(config.Achievements.NotificationsDuration >= 3 && config.Achievements.NotificationsDuration <= 30);
	Check(config.Achievements.LeaderboardsDuration >= 3 && config.Achievements.LeaderboardsDuration <= 30);
	Check(config.GS.UserHacks_SkipDraw_End >= config.GS.UserHacks_SkipDraw_Start);
	Check(!config.GS.DumpGSData || (!config.GS.HWDumpDirectory.empty() && !config.GS.SWDumpDirectory.empty()));
	Check(config.DEV9.EthHosts.size() <= OlvixConfig::NetworkDiskOptions::MaxHostEntries);
	Check(config.DebuggerAnalysis.SymbolSources.size() <= OlvixConfig::DebugAnalysisOptions::MaxListEntries);
	Check(config.DebuggerAnalysis.ExtraSymbolFiles.size() <= OlvixConfig::DebugAnalysisOptions::MaxListEntries);
	Check(config.SPU2.StreamParameters.ExpandBlockSize >= 128 && config.SPU2.StreamParameters.ExpandBlockSize <= 8192);
	for (const std::uint8_t type : config.Pad.ControllerTypes)
		Check(type <= 5);

	// What loaded saves and loads back unchanged.
	MemorySettingsInterface saved;
	// The same SyncAllWithSettings call now writes, as the wrapper decides the direction; the
	// store in memory leaves the scratch file out of the round trip.
	SettingsSaveWrapper save(saved);
	config.SyncAllWithSettings(save);
	OlvixConfig reloaded;
	SettingsLoadWrapper reload(saved);
	reloaded.SyncAllWithSettings(reload);
	Check(reloaded.DEV9 == config.DEV9);
	Check(reloaded.CoreFlags == config.CoreFlags);
	Check(reloaded.Cpu.SameProcessorSettings(config.Cpu));
	Check(reloaded.Pad.ControllerTypes == config.Pad.ControllerTypes);
	// Only the number of entries is compared here, not their contents.
	Check(reloaded.DebuggerAnalysis.SymbolSources.size() == config.DebuggerAnalysis.SymbolSources.size());
	Check(!(reloaded.Achievements != config.Achievements));
	return 0;
}
