/*
 * Checks the emulator's configuration object and the one ordered walk over its members that serves
 * loading, saving, copying and erasing. A table lists each key of the root walk with its kind and
 * default, and most tests run the walk through a wrapper and compare the outcome with that table
 * or with a second configuration. The whole walk adds the USB and controller ports after the root
 * walk; copying and erasing leave those ports out. Other tests cover state that is not saved, file
 * paths, and the floating-point modes in force during a copy or erase.
 */
#include "core/Config/OlvixConfig.h"

#include "common/FPControl.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/Config/INISettingsInterface.h"

#include "ConfigFixtures.h"
#include "LogCapture.h"
#include "RecordingSettingsWrapper.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{
	using kvex::test::SettingsWalkEntry;

	// Stands for the 174 keys of the GS options, whose order the GS options' own tests check.
	constexpr const char* GSBlock = "(GS options)";

	// The root walk, in order: the key order of a saved file.
	const SettingsWalkEntry RootRows[] = {
		{"EmuCore", "CdvdVerboseReads", "flag", "false"},
		{"EmuCore", "CdvdDumpBlocks", "flag", "false"},
		{"EmuCore", "CdvdPrecache", "flag", "false"},
		{"EmuCore", "EnablePatches", "flag", "true"},
		{"EmuCore", "EnableCheats", "flag", "false"},
		{"EmuCore", "EnablePINE", "flag", "false"},
		{"EmuCore", "EnableWideScreenPatches", "flag", "false"},
		{"EmuCore", "EnableNoInterlacingPatches", "flag", "false"},
		{"EmuCore", "EnableFastBoot", "flag", "true"},
		{"EmuCore", "EnableFastBootFastForward", "flag", "false"},
		{"EmuCore", "EnableThreadPinning", "flag", "false"},
		{"EmuCore", "EnableRecordingTools", "flag", "true"},
		{"EmuCore", "EnableGameFixes", "flag", "true"},
		{"EmuCore", "SaveStateOnShutdown", "flag", "false"},
		{"EmuCore", "UseSavestateSelector", "flag", "true"},
		{"EmuCore", "EnableDiscordPresence", "flag", "false"},
		{"EmuCore", "InhibitScreensaver", "flag", "true"},
		{"EmuCore", "HostFs", "flag", "false"},
		{"EmuCore", "BackupSavestate", "flag", "true"},
		{"EmuCore", "WarnAboutUnsafeSettings", "flag", "true"},
		{"EmuCore", "ManuallySetRealTimeClock", "flag", "false"},
		{"EmuCore", "UseSystemLocaleFormat", "flag", "false"},
		{"EmuCore/Speedhacks", "EECycleRate", "narrow", "0"},
		{"EmuCore/Speedhacks", "EECycleSkip", "narrow", "0"},
		{"EmuCore/Speedhacks", "fastCDVD", "flag", "false"},
		{"EmuCore/Speedhacks", "IntcStat", "flag", "true"},
		{"EmuCore/Speedhacks", "WaitLoop", "flag", "true"},
		{"EmuCore/Speedhacks", "vuFlagHack", "flag", "true"},
		{"EmuCore/Speedhacks", "vuThread", "flag", "false"},
		{"EmuCore/Speedhacks", "vu1Instant", "flag", "true"},
		{"EmuCore/CPU", "FPU.DenormalsAreZero", "flag", "true"},
		{"EmuCore/CPU", "FPU.Roundmode", "uint", "3"},
		{"EmuCore/CPU", "FPUDiv.DenormalsAreZero", "flag", "true"},
		{"EmuCore/CPU", "FPUDiv.Roundmode", "uint", "0"},
		{"EmuCore/CPU", "VU0.DenormalsAreZero", "flag", "true"},
		{"EmuCore/CPU", "VU0.Roundmode", "uint", "3"},
		{"EmuCore/CPU", "VU1.DenormalsAreZero", "flag", "true"},
		{"EmuCore/CPU", "VU1.Roundmode", "uint", "3"},
		{"EmuCore/CPU", "ExtraMemory", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "EnableEE", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "EnableIOP", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "EnableEECache", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "EnableVU0", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "EnableVU1", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "EnableFastmem", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "PauseOnTLBMiss", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu0Overflow", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "vu0ExtraOverflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu0SignOverflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu0Underflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu1Overflow", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "vu1ExtraOverflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu1SignOverflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "vu1Underflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "fpuOverflow", "flag", "true"},
		{"EmuCore/CPU/Recompiler", "fpuExtraOverflow", "flag", "false"},
		{"EmuCore/CPU/Recompiler", "fpuFullMode", "flag", "false"},
		{"EmuCore/GS", GSBlock, "", ""},
		{"SPU2/Debug", "Global_Enable", "flag", "false"},
		{"SPU2/Debug", "Show_Messages", "flag", "false"},
		{"SPU2/Debug", "Show_Messages_Key_On_Off", "flag", "false"},
		{"SPU2/Debug", "Show_Messages_Voice_Off", "flag", "false"},
		{"SPU2/Debug", "Show_Messages_DMA_Transfer", "flag", "false"},
		{"SPU2/Debug", "Show_Messages_AutoDMA", "flag", "false"},
		{"SPU2/Debug", "Show_Messages_CacheStats", "flag", "false"},
		{"SPU2/Debug", "Log_Register_Access", "flag", "false"},
		{"SPU2/Debug", "Log_DMA_Transfers", "flag", "false"},
		{"SPU2/Debug", "Log_WAVE_Output", "flag", "false"},
		{"SPU2/Debug", "Dump_Info", "flag", "false"},
		{"SPU2/Debug", "Dump_Memory", "flag", "false"},
		{"SPU2/Debug", "Dump_Regs", "flag", "false"},
		{"SPU2/Output", "StandardVolume", "uint", "100"},
		{"SPU2/Output", "FastForwardVolume", "uint", "100"},
		{"SPU2/Output", "OutputMuted", "bool", "false"},
		{"SPU2/Output", "Backend", "text", "Cubeb"},
		{"SPU2/Output", "SyncMode", "text", "TimeStretch"},
		{"SPU2/Output", "DriverName", "text", ""},
		{"SPU2/Output", "DeviceName", "text", ""},
		{"SPU2/Output", "ExpansionMode", "text", "Disabled"},
		{"SPU2/Output", "OutputLatencyMinimal", "bool", "false"},
		{"SPU2/Output", "BufferMS", "narrow", "50"},
		{"SPU2/Output", "OutputLatencyMS", "narrow", "20"},
		{"SPU2/Output", "StretchSequenceLengthMS", "narrow", "30"},
		{"SPU2/Output", "StretchSeekWindowMS", "narrow", "20"},
		{"SPU2/Output", "StretchOverlapMS", "narrow", "10"},
		{"SPU2/Output", "StretchUseQuickSeek", "bool", "false"},
		{"SPU2/Output", "StretchUseAAFilter", "bool", "false"},
		{"SPU2/Output", "ExpandCircularWrap", "float", "90"},
		{"SPU2/Output", "ExpandShift", "float", "0"},
		{"SPU2/Output", "ExpandDepth", "float", "1"},
		{"SPU2/Output", "ExpandFocus", "float", "0"},
		{"SPU2/Output", "ExpandCenterImage", "float", "1"},
		{"SPU2/Output", "ExpandFrontSeparation", "float", "1"},
		{"SPU2/Output", "ExpandRearSeparation", "float", "1"},
		{"SPU2/Output", "ExpandBlockSize", "narrow", "2048"},
		{"SPU2/Output", "ExpandLowCutoff", "narrow", "40"},
		{"SPU2/Output", "ExpandHighCutoff", "narrow", "90"},
		{"DEV9/Eth", "EthEnable", "bool", "false"},
		{"DEV9/Eth", "EthApi", "name", "Unset"},
		{"DEV9/Eth", "EthDevice", "text", ""},
		{"DEV9/Eth", "EthLogDHCP", "bool", "false"},
		{"DEV9/Eth", "EthLogDNS", "bool", "false"},
		{"DEV9/Eth", "InterceptDHCP", "bool", "false"},
		{"DEV9/Eth", "PS2IP", "text", "0.0.0.0"},
		{"DEV9/Eth", "Mask", "text", "0.0.0.0"},
		{"DEV9/Eth", "Gateway", "text", "0.0.0.0"},
		{"DEV9/Eth", "DNS1", "text", "0.0.0.0"},
		{"DEV9/Eth", "DNS2", "text", "0.0.0.0"},
		{"DEV9/Eth", "AutoMask", "bool", "true"},
		{"DEV9/Eth", "AutoGateway", "bool", "true"},
		{"DEV9/Eth", "ModeDNS1", "name", "Auto"},
		{"DEV9/Eth", "ModeDNS2", "name", "Auto"},
		{"DEV9/Eth/Hosts", "Count", "int", "0"},
		{"DEV9/Hdd", "HddEnable", "bool", "false"},
		{"DEV9/Hdd", "HddFile", "text", "DEV9hdd.raw"},
		{"EmuCore/Gamefixes", "VuAddSubHack", "flag", "false"},
		{"EmuCore/Gamefixes", "FpuMulHack", "flag", "false"},
		{"EmuCore/Gamefixes", "XgKickHack", "flag", "false"},
		{"EmuCore/Gamefixes", "EETimingHack", "flag", "false"},
		{"EmuCore/Gamefixes", "InstantDMAHack", "flag", "false"},
		{"EmuCore/Gamefixes", "SoftwareRendererFMVHack", "flag", "false"},
		{"EmuCore/Gamefixes", "SkipMPEGHack", "flag", "false"},
		{"EmuCore/Gamefixes", "OPHFlagHack", "flag", "false"},
		{"EmuCore/Gamefixes", "DMABusyHack", "flag", "false"},
		{"EmuCore/Gamefixes", "VIFFIFOHack", "flag", "false"},
		{"EmuCore/Gamefixes", "VIF1StallHack", "flag", "false"},
		{"EmuCore/Gamefixes", "GIFFIFOHack", "flag", "false"},
		{"EmuCore/Gamefixes", "GoemonTlbHack", "flag", "false"},
		{"EmuCore/Gamefixes", "IbitHack", "flag", "false"},
		{"EmuCore/Gamefixes", "VUSyncHack", "flag", "false"},
		{"EmuCore/Gamefixes", "VUOverflowHack", "flag", "false"},
		{"EmuCore/Gamefixes", "BlitInternalFPSHack", "flag", "false"},
		{"EmuCore/Gamefixes", "FullVU0SyncHack", "flag", "false"},
		{"EmuCore/Profiler", "Enabled", "flag", "false"},
		{"EmuCore/Profiler", "RecBlocks_EE", "flag", "true"},
		{"EmuCore/Profiler", "RecBlocks_IOP", "flag", "true"},
		{"EmuCore/Profiler", "RecBlocks_VU0", "flag", "true"},
		{"EmuCore/Profiler", "RecBlocks_VU1", "flag", "true"},
		{"EmuCore", "SavestateCompressionType", "narrow", "2"},
		{"EmuCore", "SavestateCompressionRatio", "narrow", "1"},
		{"Debugger/Analysis", "RunCondition", "name", "If Debugger Is Open"},
		{"Debugger/Analysis", "GenerateSymbolsForIRXExports", "bool", "true"},
		{"Debugger/Analysis", "AutomaticallySelectSymbolsToClear", "bool", "true"},
		{"Debugger/Analysis", "ImportSymbolsFromELF", "bool", "true"},
		{"Debugger/Analysis", "DemangleSymbols", "bool", "true"},
		{"Debugger/Analysis", "DemangleParameters", "bool", "true"},
		{"Debugger/Analysis", "FunctionScanMode", "name", "Scan From ELF"},
		{"Debugger/Analysis", "CustomFunctionScanRange", "bool", "false"},
		{"Debugger/Analysis", "FunctionScanStartAddress", "text", ""},
		{"Debugger/Analysis", "FunctionScanEndAddress", "text", ""},
		{"Debugger/Analysis", "GenerateFunctionHashes", "bool", "true"},
		{"Debugger/Analysis/SymbolSources", "Count", "int", "0"},
		{"Debugger/Analysis/ExtraSymbolFiles", "Count", "int", "0"},
		{"EmuCore/TraceLog", "Enabled", "bool", "false"},
		{"EmuCore/TraceLog", "EE.bios", "flag", "false"},
		{"EmuCore/TraceLog", "EE.memory", "flag", "false"},
		{"EmuCore/TraceLog", "EE.giftag", "flag", "false"},
		{"EmuCore/TraceLog", "EE.vifcode", "flag", "false"},
		{"EmuCore/TraceLog", "EE.mskpath3", "flag", "false"},
		{"EmuCore/TraceLog", "EE.r5900", "flag", "false"},
		{"EmuCore/TraceLog", "EE.cop0", "flag", "false"},
		{"EmuCore/TraceLog", "EE.cop1", "flag", "false"},
		{"EmuCore/TraceLog", "EE.cop2", "flag", "false"},
		{"EmuCore/TraceLog", "EE.cache", "flag", "false"},
		{"EmuCore/TraceLog", "EE.knownhw", "flag", "false"},
		{"EmuCore/TraceLog", "EE.unknownhw", "flag", "false"},
		{"EmuCore/TraceLog", "EE.dmahw", "flag", "false"},
		{"EmuCore/TraceLog", "EE.ipu", "flag", "false"},
		{"EmuCore/TraceLog", "EE.dmac", "flag", "false"},
		{"EmuCore/TraceLog", "EE.counters", "flag", "false"},
		{"EmuCore/TraceLog", "EE.spr", "flag", "false"},
		{"EmuCore/TraceLog", "EE.vif", "flag", "false"},
		{"EmuCore/TraceLog", "EE.gif", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.bios", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.memcards", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.pad", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.r3000a", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.cop2", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.memory", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.knownhw", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.unknownhw", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.dmahw", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.dmac", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.counters", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.cdvd", "flag", "false"},
		{"EmuCore/TraceLog", "IOP.mdec", "flag", "false"},
		{"EmuCore/TraceLog", "MISC.sif", "flag", "false"},
		{"Achievements", "Enabled", "flag", "false"},
		{"Achievements", "ChallengeMode", "flag", "false"},
		{"Achievements", "EncoreMode", "flag", "false"},
		{"Achievements", "SpectatorMode", "flag", "false"},
		{"Achievements", "UnofficialTestMode", "flag", "false"},
		{"Achievements", "Notifications", "flag", "true"},
		{"Achievements", "LeaderboardNotifications", "flag", "true"},
		{"Achievements", "SoundEffects", "flag", "true"},
		{"Achievements", "InfoSound", "flag", "true"},
		{"Achievements", "UnlockSound", "flag", "true"},
		{"Achievements", "LBSubmitSound", "flag", "true"},
		{"Achievements", "Overlays", "flag", "true"},
		{"Achievements", "LBOverlays", "flag", "true"},
		{"Achievements", "NotificationsDuration", "uint", "5"},
		{"Achievements", "LeaderboardsDuration", "uint", "10"},
		{"Achievements", "OverlayPosition", "narrow", "8"},
		{"Achievements", "NotificationPosition", "narrow", "1"},
		{"Achievements", "InfoSoundName", "text", ""},
		{"Achievements", "UnlockSoundName", "text", ""},
		{"Achievements", "LBSubmitSoundName", "text", ""},
		{"EmuCore", "GzipIsoIndexTemplate", "text", "$(f).pindex.tmp"},
		{"EmuCore", "PINESlot", "int", "28011"},
		{"EmuCore", "RtcYear", "int", "0"},
		{"EmuCore", "RtcMonth", "int", "1"},
		{"EmuCore", "RtcDay", "int", "1"},
		{"EmuCore", "RtcHour", "int", "0"},
		{"EmuCore", "RtcMinute", "int", "0"},
		{"EmuCore", "RtcSecond", "int", "0"},
		{"EmuCore", "BlockDumpSaveDirectory", "text", ""},
		{"Filenames", "BIOS", "text", ""},
		{"Framerate", "NominalScalar", "float", "1"},
		{"Framerate", "TurboScalar", "float", "2"},
		{"Framerate", "SlomoScalar", "float", "0.5"},
		{"EmuCore/GS", "SyncToHostRefreshRate", "flag", "false"},
		{"EmuCore/GS", "UseVSyncForTiming", "flag", "false"},
		{"MemoryCards", "Slot1_Enable", "bool", "true"},
		{"MemoryCards", "Slot1_Filename", "text", "Mcd001.ps2"},
		{"MemoryCards", "Slot2_Enable", "bool", "true"},
		{"MemoryCards", "Slot2_Filename", "text", "Mcd002.ps2"},
		{"MemoryCards", "Multitap1_Slot2_Enable", "bool", "false"},
		{"MemoryCards", "Multitap1_Slot2_Filename", "text", "Mcd-Multitap1-Slot02.ps2"},
		{"MemoryCards", "Multitap1_Slot3_Enable", "bool", "false"},
		{"MemoryCards", "Multitap1_Slot3_Filename", "text", "Mcd-Multitap1-Slot03.ps2"},
		{"MemoryCards", "Multitap1_Slot4_Enable", "bool", "false"},
		{"MemoryCards", "Multitap1_Slot4_Filename", "text", "Mcd-Multitap1-Slot04.ps2"},
		{"MemoryCards", "Multitap2_Slot2_Enable", "bool", "false"},
		{"MemoryCards", "Multitap2_Slot2_Filename", "text", "Mcd-Multitap2-Slot02.ps2"},
		{"MemoryCards", "Multitap2_Slot3_Enable", "bool", "false"},
		{"MemoryCards", "Multitap2_Slot3_Filename", "text", "Mcd-Multitap2-Slot03.ps2"},
		{"MemoryCards", "Multitap2_Slot4_Enable", "bool", "false"},
		{"MemoryCards", "Multitap2_Slot4_Filename", "text", "Mcd-Multitap2-Slot04.ps2"},
	};

	// Returns the table without the marker row that stands for the GS block, leaving 237 real keys
	// that can be looked up in a store. The two later EmuCore/GS rows, SyncToHostRefreshRate and
	// UseVSyncForTiming, are ordinary rows and stay in.
	std::vector<SettingsWalkEntry> RootKeys()
	{
		std::vector<SettingsWalkEntry> keys;
		for (const SettingsWalkEntry& row : RootRows)
		{
			if (row.key != GSBlock)
				keys.push_back(row);
		}
		return keys;
	}

	// Takes a copy because the same walk also loads, so it needs a configuration it may change;
	// this way callers can pass a const one. It covers the ports as well as the root keys.
	void SaveAll(OlvixConfig config, SettingsInterface& si)
	{
		SettingsSaveWrapper wrap(si);
		config.SyncAllWithSettings(wrap);
	}

	// Walks the store into the given configuration and returns it. The second argument lets a test
	// start from altered members and so see which ones a load overwrites and which it leaves
	// alone.
	OlvixConfig LoadAll(SettingsInterface& si, OlvixConfig config = OlvixConfig())
	{
		SettingsLoadWrapper wrap(si);
		config.SyncAllWithSettings(wrap);
		return config;
	}

	// Sections that only the whole walk reaches. Tests use this list to show that copy and erase
	// do not touch them; the multitap switches live in a separate "Pad" section, which is not
	// listed here.
	const char* const PortSections[] = {"USB1", "USB2", "Pad1", "Pad2", "Pad3", "Pad4", "Pad5", "Pad6", "Pad7", "Pad8"};

	// Keeps the data folders that the tests set.
	class ConfigTest : public testing::Test
	{
	protected:
		// The folders are static and thus shared by all tests in the process, so each test must
		// hand them back as it found them.
		void SetUp() override
		{
			m_root = DataFolders::DataRoot;
			m_bios = DataFolders::Bios;
			m_cards = DataFolders::MemoryCards;
		}
		// Runs even after a failed assertion has cut the test short, which a restore at the end of
		// the test body would not.
		void TearDown() override
		{
			DataFolders::DataRoot = m_root;
			DataFolders::Bios = m_bios;
			DataFolders::MemoryCards = m_cards;
		}

	private:
		std::string m_root;
		std::string m_bios;
		std::string m_cards;
	};

	// A store that notes the host's floating-point control at every call it receives.
	class FPProbeSettings final : public SettingsInterface
	{
	public:
		// Noted from const lookups too.
		mutable std::set<std::uint32_t> sse;
		// Sets rather than lists: hundreds of calls under one mode leave a single element, and a
		// second element shows that some call ran under another mode.
		mutable std::set<std::uint16_t> x87;
		// Does the actual storing, so copies and erases behave as they would on a plain memory
		// store.
		MemorySettingsInterface inner;

		// Called ahead of the forwarding in each typed lookup, each typed write and DeleteValue,
		// so it sees the mode the caller arrived with.
		void Note() const
		{
			// The low six bits are sticky flags that ordinary arithmetic sets, not modes. Masking
			// them makes 0xFFC1 and 0xFFC0 count as the same control.
			sse.insert(_mm_getcsr() & ~0x3Fu);
			x87.insert(FPControlGuard::CurrentX87Control());
		}

		bool Save(Error* error) override { return inner.Save(error); }
		void Clear() override { inner.Clear(); }
		bool HasNoValues() const override { return inner.HasNoValues(); }
		bool LookupIntValue(const char* s, const char* k, std::int32_t* v) const override { Note(); return inner.LookupIntValue(s, k, v); }
		bool LookupUIntValue(const char* s, const char* k, std::uint32_t* v) const override { Note(); return inner.LookupUIntValue(s, k, v); }
		bool LookupFloatValue(const char* s, const char* k, float* v) const override { Note(); return inner.LookupFloatValue(s, k, v); }
		bool LookupDoubleValue(const char* s, const char* k, double* v) const override { Note(); return inner.LookupDoubleValue(s, k, v); }
		bool LookupBoolValue(const char* s, const char* k, bool* v) const override { Note(); return inner.LookupBoolValue(s, k, v); }
		bool LookupSmallStringValue(const char* s, const char* k, SmallStringBase* v) const override { Note(); return inner.LookupSmallStringValue(s, k, v); }
		bool LookupStringValue(const char* s, const char* k, std::string* v) const override { Note(); return inner.LookupStringValue(s, k, v); }
		void SetIntValue(const char* s, const char* k, std::int32_t v) override { Note(); inner.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, std::uint32_t v) override { Note(); inner.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { Note(); inner.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { Note(); inner.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { Note(); inner.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override { Note(); inner.SetStringValue(s, k, v); }
		// List, section and presence calls are forwarded without a note, so the two sets speak
		// only for the calls that take one.
		std::vector<std::string> LookupStringList(const char* s, const char* k) const override { return inner.LookupStringList(s, k); }
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& items) override { inner.SetStringList(s, k, items); }
		bool RemoveFromStringList(const char* s, const char* k, const char* item) override { return inner.RemoveFromStringList(s, k, item); }
		bool AddToStringList(const char* s, const char* k, const char* item) override { return inner.AddToStringList(s, k, item); }
		KeyValueList LookupKeyValueList(const char* s) const override { return inner.LookupKeyValueList(s); }
		void SetKeyValueList(const char* s, const KeyValueList& items) override { inner.SetKeyValueList(s, items); }
		bool HasValue(const char* s, const char* k) const override { return inner.HasValue(s, k); }
		// Noted like the writes, so that an erase working key by key leaves its mark too.
		void DeleteValue(const char* s, const char* k) override { Note(); inner.DeleteValue(s, k); }
		void ClearSection(const char* s) override { inner.ClearSection(s); }
		void RemoveSection(const char* s) override { inner.RemoveSection(s); }
		void RemoveEmptySections() override { inner.RemoveEmptySections(); }
	};
} // namespace

// Compares the recorded walk with the table entry by entry: section, key, kind and default. The
// order matters because it decides the order of keys in a saved file, so adding, moving or
// dropping a setting means editing the table as well.
TEST_F(ConfigTest, RootWalkVisitsEveryKeyInOrderWithItsDefault)
{
	OlvixConfig config;
	kvex::test::RecordingSettingsWrapper wrap;
	config.SyncWithSettings(wrap);
	const std::vector<SettingsWalkEntry>& entries = wrap.entries();

	// Position in the recorded walk, kept apart from the table row because the marker row accounts
	// for 174 entries and each other row for one.
	std::size_t at = 0;
	for (const SettingsWalkEntry& row : RootRows)
	{
		if (row.key == GSBlock)
		{
			// Makes sure that entries at to at + 173 exist before they are indexed below; without
			// the fatal check, a short walk would read past the end.
			ASSERT_LE(at + 174, entries.size());
			// Only the block's first and last keys and its section are checked here, enough to
			// show that the block sits whole at this place in the walk.
			EXPECT_EQ(entries[at].key, "VsyncEnable");
			EXPECT_EQ(entries[at + 173].key, "SWDumpDirectory");
			for (std::size_t i = 0; i < 174; i++)
				EXPECT_EQ(entries[at + i].section, "EmuCore/GS");
			at += 174;
			continue;
		}
		ASSERT_LT(at, entries.size()) << row.section << " " << row.key;
		EXPECT_EQ(entries[at], row);
		at++;
	}
	// Catches entries beyond the end of the table. With 237 ordinary rows and the block of 174,
	// the walk has 411 entries.
	EXPECT_EQ(at, entries.size());
}

// The whole walk must be the root walk followed by twelve port entries: two USB types, eight
// controller types and the two multitap switches.
TEST_F(ConfigTest, WholeWalkAddsTheUSBPortsThenTheControllerPorts)
{
	OlvixConfig config;
	kvex::test::RecordingSettingsWrapper root;
	config.SyncWithSettings(root);
	kvex::test::RecordingSettingsWrapper whole;
	config.SyncAllWithSettings(whole);

	// Skips as many entries as the root walk made and keeps the rest, so a port entry placed
	// earlier would shift this slice and fail the comparison.
	const std::vector<SettingsWalkEntry> ports(whole.entries().begin() + root.entries().size(), whole.entries().end());
	const std::vector<SettingsWalkEntry> expected = {
		{"USB1", "Type", "text", "None"},
		{"USB2", "Type", "text", "None"},
		{"Pad1", "Type", "text", "DualShock2"},
		{"Pad2", "Type", "text", "None"},
		{"Pad3", "Type", "text", "None"},
		{"Pad4", "Type", "text", "None"},
		{"Pad5", "Type", "text", "None"},
		{"Pad6", "Type", "text", "None"},
		{"Pad7", "Type", "text", "None"},
		{"Pad8", "Type", "text", "None"},
		{"Pad", "MultitapPort1", "bool", "false"},
		{"Pad", "MultitapPort2", "bool", "false"},
	};
	EXPECT_EQ(ports, expected);
}

// A key missing from the store gives the member its default, and such a load logs nothing. The two
// aspect ratio members are altered first to show that the load resets them, although neither has a
// key in the table.
TEST_F(ConfigTest, LoadFromAnEmptyStoreLeavesEveryDefault)
{
	kvex::test::LogCapture log;
	MemorySettingsInterface empty;
	OlvixConfig before;
	before.ActiveAspectRatio = 3;
	before.PatchAspectRatio = 1.5f;
	const OlvixConfig loaded = LoadAll(empty, before);

	OlvixConfig expected;
	EXPECT_TRUE(kvex::test::SameWalkedMembers(loaded, expected, true));
	EXPECT_EQ(log.text(), "");

	// Spot checks of defaults across the sections.
	EXPECT_EQ(loaded.PINESlot, 28011);
	// These are SSE control words: 0x8000 flushes results to zero, 0x40 treats denormal inputs as
	// zero, 0x1F80 masks the exceptions, and the round mode sits from bit 13 up. Mode 3 adds
	// 0x6000 and gives 0xFFC0; the divide unit's mode 0 adds nothing and gives 0x9FC0.
	EXPECT_EQ(loaded.Cpu.FpuControlWord, 0xFFC0u);
	EXPECT_EQ(loaded.Cpu.FpuDivControlWord, 0x9FC0u);
	EXPECT_EQ(loaded.Cpu.Vu0ControlWord, 0xFFC0u);
	EXPECT_EQ(loaded.Cpu.Vu1ControlWord, 0xFFC0u);
	EXPECT_EQ(loaded.Mcd[0].Filename, "Mcd001.ps2");
	EXPECT_EQ(loaded.Mcd[1].Filename, "Mcd002.ps2");
	// Indexes 0 and 1 are the two plain slots, 2 to 4 are slots 2 to 4 of the first multitap, and
	// 5 to 7 those of the second.
	EXPECT_EQ(loaded.Mcd[7].Filename, "Mcd-Multitap2-Slot04.ps2");
	EXPECT_TRUE(loaded.Mcd[1].Enabled);
	EXPECT_FALSE(loaded.Mcd[2].Enabled);
	// The card type has no key in the table, so this value comes from the configuration itself and
	// not from a store.
	EXPECT_EQ(loaded.Mcd[5].Type, 1);
	EXPECT_EQ(loaded.GzipIsoIndexTemplate, "$(f).pindex.tmp");
	EXPECT_EQ(loaded.SPU2.Backend, AudioBackend::Cubeb);
	EXPECT_EQ(loaded.DEV9.HddFile, "DEV9hdd.raw");
	// Types are saved by name and held as numbers: the first pad's "DualShock2" is 1 and "None" is
	// 0. For USB ports "None" is -1 instead.
	EXPECT_EQ(loaded.Pad.ControllerTypes[0], 1);
	EXPECT_EQ(loaded.Pad.ControllerTypes[1], 0);
	EXPECT_EQ(loaded.USB[0].DeviceType, -1);
	EXPECT_EQ(loaded.Achievements.OverlayPosition, 8);
	EXPECT_FLOAT_EQ(loaded.EmulationSpeed.SlomoScalar, 0.5f);
	EXPECT_EQ(loaded.ActiveAspectRatio, 1);
	EXPECT_EQ(loaded.PatchAspectRatio, 0.0f);
}

// After a load the active ratio follows the stored setting, here "16:9", which is held as 3. A
// ratio set by a patch stays unless the loaded setting is the automatic one.
TEST_F(ConfigTest, LoadedAspectRatioBecomesTheActiveOne)
{
	MemorySettingsInterface si;
	si.SetStringValue("EmuCore/GS", "AspectRatio", "16:9");
	OlvixConfig config;
	config.PatchAspectRatio = 1.5f;
	config = LoadAll(si, config);
	EXPECT_EQ(config.ActiveAspectRatio, 3);
	// Only the automatic ratio drops a patched one.
	EXPECT_EQ(config.PatchAspectRatio, 1.5f);

	// A save walk leaves both alone.
	config.ActiveAspectRatio = 4;
	// The same walk method runs for a save, so the update of the active ratio has to depend on the
	// wrapper's direction. Otherwise saving in mid-game would throw away the ratio in use.
	SettingsSaveWrapper save(si);
	config.SyncWithSettings(save);
	EXPECT_EQ(config.ActiveAspectRatio, 4);
}

// Sends a configuration with altered members through a real file and back, which also tests the
// text form of each kind of value. A memory store would not cover the INI writer and parser.
TEST_F(ConfigTest, IniFileRoundTripGivesEqualSections)
{
	kvex::test::TempDir dir;
	const std::string path = dir.file("settings.ini");
	const OlvixConfig changed = kvex::test::ChangedConfig();
	{
		// Confined to this block so that the store is gone before the file is read again.
		INISettingsInterface ini(path);
		SaveAll(changed, ini);
		ASSERT_TRUE(ini.Save(nullptr));
	}

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	const OlvixConfig loaded = LoadAll(ini);
	EXPECT_TRUE(kvex::test::SameWalkedMembers(loaded, changed));
	EXPECT_EQ(loaded.ActiveAspectRatio, changed.GS.AspectRatio);
}

// File and disc paths reach the configuration from outside: one holding a line break must not
// become a section or key of its own in the saved file.
TEST_F(ConfigTest, PathsWithLineBreaksCannotAddKeysToTheSavedFile)
{
	kvex::test::TempDir dir;
	const std::string path = dir.file("settings.ini");
	{
		// First saves a file with ordinary names, so that the later checks can tell a refused
		// write, which keeps the old value, from one that stored something.
		INISettingsInterface ini(path);
		OlvixConfig earlier;
		earlier.BiosFilename = "scph.bin";
		earlier.Mcd[0].Filename = "card.ps2";
		SaveAll(earlier, ini);
		ASSERT_TRUE(ini.Save(nullptr));
	}

	// Each of the three names uses another kind of line break: LF, CR LF and a lone CR. Each would
	// add a section and a key if it were written as it stands.
	OlvixConfig hostile;
	hostile.BiosFilename = "bios.bin\n[EmuCore]\nEnableCheats = true";
	hostile.Mcd[0].Filename = "card.ps2\r\n[EmuCore]\r\nEnablePINE = true\r\n";
	hostile.Mcd[1].Filename = "other.ps2\r[Filenames]\rBIOS = evil.bin";
	{
		INISettingsInterface ini(path);
		ASSERT_TRUE(ini.LoadFromFile());
		kvex::test::LogCapture log;
		SaveAll(hostile, ini);
		// One line for each refused name; the remaining settings are saved without complaint.
		EXPECT_EQ(log.lines().size(), 3u) << log.text();
		ASSERT_TRUE(ini.Save(nullptr));
	}

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	// Read as lists because a single-value lookup would return only the first occurrence; a second
	// EnableCheats line further down the file shows up only here.
	EXPECT_EQ(ini.LookupStringList("EmuCore", "EnableCheats"), std::vector<std::string>{"false"});
	EXPECT_EQ(ini.LookupStringList("EmuCore", "EnablePINE"), std::vector<std::string>{"false"});
	EXPECT_EQ(ini.LookupStringList("Filenames", "BIOS"), std::vector<std::string>{"scph.bin"});
	const OlvixConfig loaded = LoadAll(ini);
	EXPECT_FALSE(loaded.EnableCheats);
	EXPECT_FALSE(loaded.EnablePINE);
	EXPECT_EQ(loaded.BiosFilename, "scph.bin");
	EXPECT_EQ(loaded.Mcd[0].Filename, "card.ps2");
	// The earlier save left this name alone, so what the refused write kept is the default.
	EXPECT_EQ(loaded.Mcd[1].Filename, OlvixConfig().Mcd[1].Filename);
}

// Keys in a saved file must follow the order of the walk. Section headers and the keys of EmuCore
// are checked separately, since the walk returns to EmuCore several times while the file has only
// one such section.
TEST_F(ConfigTest, SavedFileFollowsTheRootWalkOrder)
{
	kvex::test::TempDir dir;
	const std::string path = dir.file("settings.ini");
	{
		INISettingsInterface ini(path);
		OlvixConfig config;
		SettingsSaveWrapper wrap(ini);
		config.SyncWithSettings(wrap);
		ASSERT_TRUE(ini.Save(nullptr));
	}

	std::vector<std::string> expected_sections;
	std::vector<std::string> expected_core_keys;
	for (const SettingsWalkEntry& row : RootRows)
	{
		// Takes each section at its first appearance, because later keys of a known section join
		// it there. EmuCore/GS is thus listed once, though the walk comes back to it near the end.
		if (std::find(expected_sections.begin(), expected_sections.end(), row.section) == expected_sections.end())
			expected_sections.push_back(row.section);
		if (row.section == "EmuCore")
			expected_core_keys.push_back(row.key);
	}

	std::vector<std::string> sections;
	const std::string text = kvex::test::ReadFile(path);
	// Resumes one character past each bracket found, so the scan always moves on and ends when no
	// bracket is left.
	for (std::size_t pos = 0; (pos = text.find('[', pos)) != std::string::npos; pos++)
	{
		// Only a bracket at the start of a line opens a section. For "[EmuCore]" at position 0 the
		// closing bracket is at 8, so the name is the 8 - 0 - 1 = 7 characters after the opening
		// one.
		if (pos == 0 || text[pos - 1] == '\n')
			sections.push_back(text.substr(pos + 1, text.find(']', pos) - pos - 1));
	}
	EXPECT_EQ(sections, expected_sections);

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	std::vector<std::string> core_keys;
	for (const auto& [key, value] : ini.LookupKeyValueList("EmuCore"))
		core_keys.push_back(key);
	EXPECT_EQ(core_keys, expected_core_keys);
}

// Copying goes through a configuration, not from key to key, so keys that the source lacks arrive
// in the destination with their defaults. An empty source therefore gives the same texts as saving
// a fresh configuration.
TEST_F(ConfigTest, CopyFromAnEmptyStoreWritesEveryRootKeyWithItsDefault)
{
	MemorySettingsInterface reference;
	{
		OlvixConfig config;
		SettingsSaveWrapper wrap(reference);
		config.SyncWithSettings(wrap);
	}

	MemorySettingsInterface empty;
	MemorySettingsInterface dest;
	// The destination comes first and the source second; swapped, the call would write into the
	// source.
	OlvixConfig::CopySettingsBetween(dest, empty);

	std::size_t keys = 0;
	for (const SettingsWalkEntry& row : RootKeys())
	{
		std::string copied;
		std::string wanted;
		ASSERT_TRUE(dest.LookupStringValue(row.section.c_str(), row.key.c_str(), &copied)) << row.section << " " << row.key;
		ASSERT_TRUE(reference.LookupStringValue(row.section.c_str(), row.key.c_str(), &wanted));
		EXPECT_EQ(copied, wanted) << row.section << " " << row.key;
		keys++;
	}
	// Guards the loop itself: a table that had lost rows would otherwise still pass.
	EXPECT_EQ(keys, 237u);
	// The GS keys are root keys too.
	EXPECT_EQ(dest.LookupKeyValueList("EmuCore/GS").size(), 176u);
	for (const char* section : PortSections)
		EXPECT_TRUE(dest.LookupKeyValueList(section).empty()) << section;
}

// Values that differ from the defaults must be carried over too, while the port sections stay
// behind even though the source has them.
TEST_F(ConfigTest, CopyCarriesTheSourceValuesButNotThePorts)
{
	MemorySettingsInterface src;
	SaveAll(kvex::test::ChangedConfig(), src);
	MemorySettingsInterface dest;
	OlvixConfig::CopySettingsBetween(dest, src);

	OlvixConfig copied;
	SettingsLoadWrapper wrap(dest);
	copied.SyncWithSettings(wrap);
	OlvixConfig expected = kvex::test::ChangedConfig();
	// The copy carries no controller settings, so on that side the expected configuration goes
	// back to its defaults before the two are compared.
	expected.Pad = OlvixConfig::PadOptions();
	EXPECT_TRUE(kvex::test::SameWalkedMembers(copied, expected));
	for (const char* section : PortSections)
		EXPECT_TRUE(dest.LookupKeyValueList(section).empty()) << section;
}

// Erasing follows the root walk, so a store that was saved in full keeps its controller and USB
// settings and loses the rest.
TEST_F(ConfigTest, EraseLeavesOnlyThePortSections)
{
	MemorySettingsInterface si;
	SaveAll(kvex::test::ChangedConfig(), si);
	OlvixConfig::EraseFromSettings(si);

	for (const SettingsWalkEntry& row : RootKeys())
		EXPECT_FALSE(si.HasValue(row.section.c_str(), row.key.c_str())) << row.section << " " << row.key;
	// The marker row is skipped in the loop above, so this check covers the 174 keys of the block.
	EXPECT_TRUE(si.LookupKeyValueList("EmuCore/GS").empty());
	for (const char* section : PortSections)
		EXPECT_TRUE(si.HasValue(section, "Type")) << section;
	EXPECT_TRUE(si.HasValue("Pad", "MultitapPort1"));
	EXPECT_TRUE(si.HasValue("Pad", "MultitapPort2"));
}

// Removes just the widescreen and no-interlacing switches, even when they are set to true;
// EnablePatches beside them must survive.
TEST_F(ConfigTest, EraseDefaultPatchSwitches)
{
	MemorySettingsInterface si;
	si.SetBoolValue("EmuCore", "EnableWideScreenPatches", true);
	si.SetBoolValue("EmuCore", "EnableNoInterlacingPatches", true);
	si.SetBoolValue("EmuCore", "EnablePatches", true);
	OlvixConfig::EraseDefaultPatchSwitches(si);
	EXPECT_FALSE(si.HasValue("EmuCore", "EnableWideScreenPatches"));
	EXPECT_FALSE(si.HasValue("EmuCore", "EnableNoInterlacingPatches"));
	EXPECT_TRUE(si.HasValue("EmuCore", "EnablePatches"));
}

TEST_F(ConfigTest, CopyAndEraseRunAtThePowerOnFloatingPointControl)
{
	// An emulated unit's modes: round toward zero, flush to zero, denormals are zero.
	const std::uint32_t caller_sse = 0xFFC0;
	// The same rounding for the older x87 unit: bits 10 and 11 are both set, which selects
	// rounding toward zero.
	const std::uint16_t caller_x87 = 0x0F7F;
	// Kept so that the test can give the thread its own modes back at the end.
	const std::uint32_t saved_sse = _mm_getcsr();
	const std::uint16_t saved_x87 = FPControlGuard::CurrentX87Control();

	FPProbeSettings src;
	FPProbeSettings dest;
	_mm_setcsr(caller_sse);
	// The instruction loads its operand from memory, hence the "m" constraint. With no outputs,
	// the volatile states that the statement is there for its effect.
	asm volatile("fldcw %0" : : "m"(caller_x87));
	// The first call reads from one probe and writes to the other, and the second works on the
	// destination, so both stores take notes while the caller's odd modes are in force outside.
	OlvixConfig::CopySettingsBetween(dest, src);
	OlvixConfig::EraseFromSettings(dest);
	// Read before the modes are put back, with the sticky flags masked off, since only the modes
	// are expected to be unchanged.
	const std::uint32_t after_sse = _mm_getcsr() & ~0x3Fu;
	const std::uint16_t after_x87 = FPControlGuard::CurrentX87Control();
	// Restored ahead of the expectations, so that neither the test framework nor the tests that
	// follow run with flushing and truncation switched on.
	_mm_setcsr(saved_sse);
	asm volatile("fldcw %0" : : "m"(saved_x87));

	// Copy and erase must switch modes only for their own duration; on return the caller has to
	// find the ones it had set.
	EXPECT_EQ(after_sse, caller_sse);
	EXPECT_EQ(after_x87, caller_x87);
	for (const FPProbeSettings* store : {&src, &dest})
	{
		// Each set must hold the default control and nothing else. An empty set fails too, so this
		// also shows that both stores really were called.
		EXPECT_EQ(store->sse, std::set<std::uint32_t>{FPControlGuard::DefaultSseControl});
		EXPECT_EQ(store->x87, std::set<std::uint16_t>{FPControlGuard::DefaultX87Control});
	}
}

// Paths are made from the static folder and the stored file name when they are asked for, so
// moving the folder needs no change to the configuration.
TEST_F(ConfigTest, BiosAndMemoryCardPaths)
{
	DataFolders::Bios = "/data/bios";
	DataFolders::MemoryCards = "/data/memcards";
	OlvixConfig config;
	// With no BIOS chosen the path is empty, not the bare folder, so a caller can tell the two
	// apart.
	EXPECT_EQ(config.BiosFilePath(), "");
	config.BiosFilename = "scph39001.bin";
	EXPECT_EQ(config.BiosFilePath(), "/data/bios/scph39001.bin");
	EXPECT_EQ(config.MemoryCardFilePath(0), "/data/memcards/Mcd001.ps2");
	EXPECT_EQ(config.MemoryCardFilePath(4), "/data/memcards/Mcd-Multitap1-Slot04.ps2");
}

// Some members belong to the running session and have no key in a store, so a freshly loaded
// configuration has to take them from the old one. The three strings are moved, which leaves the
// old ones empty; the card type and both aspect ratios are taken over as values.
TEST_F(ConfigTest, TakeRuntimeStrings)
{
	OlvixConfig running;
	running.BlockDumpSaveDirectory = "/dumps/blocks";
	running.BiosExtensionModulePath = "/bios/rom1.bin";
	running.GameLaunchArguments = "-debug";
	running.Mcd[3].Type = 2;
	running.ActiveAspectRatio = 3;
	running.PatchAspectRatio = 1.75f;
	running.PINESlot = 1;

	OlvixConfig fresh;
	fresh.TakeRuntimeStrings(running);
	EXPECT_EQ(fresh.BlockDumpSaveDirectory, "/dumps/blocks");
	EXPECT_EQ(fresh.BiosExtensionModulePath, "/bios/rom1.bin");
	EXPECT_EQ(fresh.GameLaunchArguments, "-debug");
	EXPECT_EQ(fresh.Mcd[3].Type, 2);
	EXPECT_EQ(fresh.ActiveAspectRatio, 3);
	EXPECT_EQ(fresh.PatchAspectRatio, 1.75f);
	// An ordinary setting is not taken: the fresh configuration keeps its own 28011 instead of the
	// running one's 1.
	EXPECT_EQ(fresh.PINESlot, 28011);
	EXPECT_EQ(running.BlockDumpSaveDirectory, "");
	EXPECT_EQ(running.BiosExtensionModulePath, "");
	EXPECT_EQ(running.GameLaunchArguments, "");

	const OlvixConfig before = fresh;
	// Taking from itself must change nothing; a move that then emptied its source would wipe the
	// strings here.
	fresh.TakeRuntimeStrings(fresh);
	EXPECT_TRUE(kvex::test::SameWalkedMembers(fresh, before, true));
}

// Changes one member at a time, so each result can be traced to that member; b is made equal to a
// again in between.
TEST_F(ConfigTest, SpeedLimitEquality)
{
	OlvixConfig::SpeedLimitOptions a;
	OlvixConfig::SpeedLimitOptions b;
	EXPECT_TRUE(a == b);
	b.UseVSyncForTiming = true;
	EXPECT_FALSE(a == b);
	b = a;
	b.TurboScalar = 3.0f;
	EXPECT_FALSE(a == b);
	a.NominalScalar = b.NominalScalar = std::numeric_limits<float>::quiet_NaN();
	// Levels the one other difference, so the result below comes from NaN alone. NaN does not
	// equal itself, so two options holding it count as different, which a comparison of raw bytes
	// would not report.
	b.TurboScalar = a.TurboScalar;
	EXPECT_FALSE(a == b);
}
