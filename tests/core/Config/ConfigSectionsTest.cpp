/*
 * Checks how each section of the configuration is read from and written to a settings store,
 * together with the name tables, clamps and comparisons that belong to it. Most tests put texts
 * into a MemorySettingsInterface, run the load walk through Loaded and look at the resulting
 * members; others run a save walk and inspect the store or the object that was saved. LogCapture
 * is created before the load whose messages are checked. The trace test is the one that touches
 * global state, and it puts back the master switch it changes.
 */
#include "core/Config/OlvixConfig.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/VMManager/TraceLog.h"

#include "ConfigFixtures.h"
#include "LogCapture.h"
#include "RecordingSettingsWrapper.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	// Walks a copy of the given configuration and returns it. Members whose keys are absent keep
	// the values passed in, so a test can supply its own starting point to tell a kept value from
	// a reset one, or pass an already loaded configuration to see what a second load does to its
	// lists.
	OlvixConfig Loaded(MemorySettingsInterface& si, OlvixConfig config = OlvixConfig())
	{
		SettingsLoadWrapper wrap(si);
		config.SyncAllWithSettings(wrap);
		return config;
	}

	// Takes the configuration by non-const reference because the walk can change it while saving:
	// the speed hack cycles are clamped in the object itself.
	void Save(OlvixConfig& config, MemorySettingsInterface& si)
	{
		SettingsSaveWrapper wrap(si);
		config.SyncAllWithSettings(wrap);
	}

	// Counts the places where the line is followed by a newline. The text before a match is not
	// looked at, so the end of a longer line counts too. After a match the search resumes at that
	// newline, so the same match is not found twice; the line must not be empty, or the position
	// would never advance.
	std::size_t CountLines(const std::string& text, const std::string& line)
	{
		std::size_t count = 0;
		for (std::size_t pos = 0; (pos = text.find(line + "\n", pos)) != std::string::npos; pos += line.size())
			count++;
		return count;
	}
} // namespace

// The rate is limited to -3 through 3 and the skip to 3 at most, on saving as well as on loading.
TEST(ProcessorOptions, SpeedHackCyclesAreClampedOnEveryWalk)
{
	struct Case
	{
		const char* rate;
		const char* skip;
		std::int8_t expected_rate;
		std::uint8_t expected_skip;
	};
	// "-7" becomes -3 and "9" becomes 3, while the limits themselves pass unchanged. In the last
	// row 259 does not fit an unsigned byte and becomes 259 - 256 = 3 before the clamp sees it.
	const Case cases[] = {
		{"-7", "9", -3, 3},
		{"3", "3", 3, 3},
		{"-3", "0", -3, 0},
		{"2", "1", 2, 1},
		{"100", "250", 3, 3},
		// Narrow entries keep the member's width first: 253 is -3 in a signed byte.
		{"253", "259", -3, 3},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetStringValue("EmuCore/Speedhacks", "EECycleRate", c.rate);
		si.SetStringValue("EmuCore/Speedhacks", "EECycleSkip", c.skip);
		const OlvixConfig config = Loaded(si);
		EXPECT_EQ(config.Speedhacks.EECycleRate, c.expected_rate) << c.rate;
		EXPECT_EQ(config.Speedhacks.EECycleSkip, c.expected_skip) << c.skip;
	}

	// The object is given values out of range directly and then saved. The expectations look at
	// the object and not at the store, because the walk corrects the members in place.
	OlvixConfig::SpeedupOptions options;
	options.EECycleRate = -9;
	options.EECycleSkip = 8;
	MemorySettingsInterface si;
	SettingsSaveWrapper save(si);
	options.SyncWithSettings(save);
	EXPECT_EQ(options.EECycleRate, -3);
	EXPECT_EQ(options.EECycleSkip, 3);
}

// Each unit's word starts from 0x9F80, gains 0x40 when denormals are zero, and holds the rounding
// mode from bit 13 up.
TEST(ProcessorOptions, UnitModesSetTheirControlWordBits)
{
	struct Case
	{
		const char* unit;
		const char* daz;
		const char* round;
		// A pointer to member lets one loop check the words of all four units.
		std::uint32_t OlvixConfig::ProcessorOptions::*word;
		std::uint32_t expected;
	};
	// Mode 1 with denormals as zero gives 0x9F80 + 0x2000 + 0x40 = 0xBFC0. The stored mode 5 is
	// limited to 3, which gives 0x9F80 + 0x6000 + 0x40 = 0xFFC0; keeping just its low two bits
	// would have given mode 1 instead.
	const Case cases[] = {
		{"FPU", "false", "0", &OlvixConfig::ProcessorOptions::FpuControlWord, 0x9F80},
		{"FPU", "true", "5", &OlvixConfig::ProcessorOptions::FpuControlWord, 0xFFC0},
		{"FPUDiv", "false", "3", &OlvixConfig::ProcessorOptions::FpuDivControlWord, 0xFF80},
		{"VU0", "true", "1", &OlvixConfig::ProcessorOptions::Vu0ControlWord, 0xBFC0},
		{"VU1", "false", "2", &OlvixConfig::ProcessorOptions::Vu1ControlWord, 0xDF80},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetStringValue("EmuCore/CPU", fmt::format("{}.DenormalsAreZero", c.unit).c_str(), c.daz);
		si.SetStringValue("EmuCore/CPU", fmt::format("{}.Roundmode", c.unit).c_str(), c.round);
		const OlvixConfig config = Loaded(si);
		EXPECT_EQ(config.Cpu.*c.word, c.expected) << c.unit << " " << c.daz << " " << c.round;
	}
}

// Separates two questions: whether processor settings differ at all, and whether a recompiler was
// switched on or off. ExtraMemory counts for neither, a control word or fpuFullMode only for the
// first.
TEST(ProcessorOptions, ChangeTests)
{
	OlvixConfig::ProcessorOptions a;
	OlvixConfig::ProcessorOptions b;
	b.ExtraMemory = true;
	EXPECT_TRUE(a.SameProcessorSettings(b));
	EXPECT_FALSE(a.RecompilersChanged(b));

	b = a;
	b.Vu1ControlWord = 0x9FC0;
	EXPECT_FALSE(a.SameProcessorSettings(b));
	EXPECT_FALSE(a.RecompilersChanged(b));

	b = a;
	b.Recompiler.fpuFullMode = true;
	EXPECT_FALSE(a.SameProcessorSettings(b));
	EXPECT_FALSE(a.RecompilersChanged(b));

	// Each of the four enable switches must be noticed by itself, so b is reset to a before every
	// change.
	for (auto change : std::vector<std::function<void(OlvixConfig::DynarecOptions&)>>{
			 [](auto& r) { r.EnableEE = false; }, [](auto& r) { r.EnableIOP = false; },
			 [](auto& r) { r.EnableVU0 = false; }, [](auto& r) { r.EnableVU1 = false; }})
	{
		b = a;
		change(b.Recompiler);
		EXPECT_TRUE(a.RecompilersChanged(b));
	}

	// Both the cycle values and the switches count: changing just the skip or just vuThread is
	// enough to make the words differ.
	OlvixConfig::SpeedupOptions s1;
	OlvixConfig::SpeedupOptions s2;
	EXPECT_TRUE(OlvixConfig::ProcessorOptions::SameSpeedupWords(s1, s2));
	s2.EECycleSkip = 1;
	EXPECT_FALSE(OlvixConfig::ProcessorOptions::SameSpeedupWords(s1, s2));
	s2 = s1;
	s2.vuThread = true;
	EXPECT_FALSE(OlvixConfig::ProcessorOptions::SameSpeedupWords(s1, s2));
	EXPECT_TRUE(OlvixConfig::ProcessorOptions::SameWord(5, 5));
	EXPECT_FALSE(OlvixConfig::ProcessorOptions::SameWord(5, 4));
}

// The strongest flag decides the level whatever the weaker ones say, so {false, true, false} and
// {true, true, false} both give 2. The flag for level 3 is fpuFullMode for the FPU and
// vu0SignOverflow for VU0.
TEST(ProcessorOptions, ClampLevels)
{
	struct Case
	{
		bool overflow, extra, last;
		std::uint8_t expected;
	};
	const Case cases[] = {
		{false, false, false, 0},
		{true, false, false, 1},
		{false, true, false, 2},
		{true, true, false, 2},
		{false, false, true, 3},
		{true, true, true, 3},
	};
	for (const Case& c : cases)
	{
		OlvixConfig::DynarecOptions r;
		// All three flags are assigned for both units in each row, so the defaults of the options
		// have no influence on the level.
		r.fpuOverflow = r.vu0Overflow = c.overflow;
		r.fpuExtraOverflow = r.vu0ExtraOverflow = c.extra;
		r.fpuFullMode = r.vu0SignOverflow = c.last;
		EXPECT_EQ(r.FpuClampLevel(), c.expected);
		EXPECT_EQ(r.Vu0ClampLevel(), c.expected);
	}
}

// Identifiers are positions in this name table, and the lookup by name is its inverse.
TEST(ProcessorOptions, SpeedHackNames)
{
	const char* const names[] = {"mvuFlag", "instantVU1", "mtvu", "eeCycleRate"};
	for (std::uint32_t id = 0; id < 4; id++)
	{
		EXPECT_STREQ(OlvixConfig::SpeedupName(id), names[id]);
		EXPECT_EQ(OlvixConfig::SpeedupFromName(names[id]), id);
	}
	// Identifier 4 is one past the last name. The lookups that follow show that case matters and
	// that neither a longer text nor a mere prefix matches.
	EXPECT_EQ(OlvixConfig::SpeedupName(4), nullptr);
	EXPECT_EQ(OlvixConfig::SpeedupFromName("MTVU"), std::nullopt);
	EXPECT_EQ(OlvixConfig::SpeedupFromName("mtvux"), std::nullopt);
	EXPECT_EQ(OlvixConfig::SpeedupFromName("mtv"), std::nullopt);

	OlvixConfig::SpeedupOptions s;
	// Both start off so that the calls below are what turns them on.
	s.vuFlagHack = s.vu1Instant = false;
	OlvixConfig::SetSpeedupValue(s, 1, 1);
	// For a switch any value other than zero means on, so 5 works like 1. Identifier 3 takes the
	// number itself and clamps it, which is why -10 ends up as -3.
	OlvixConfig::SetSpeedupValue(s, 2, 5);
	EXPECT_TRUE(s.vu1Instant);
	EXPECT_TRUE(s.vuThread);
	OlvixConfig::SetSpeedupValue(s, 3, -10);
	EXPECT_EQ(s.EECycleRate, -3);
	OlvixConfig::SetSpeedupValue(s, 3, 2);
	EXPECT_EQ(s.EECycleRate, 2);
	// An unknown id acts as the first one.
	OlvixConfig::SetSpeedupValue(s, 9, 1);
	EXPECT_TRUE(s.vuFlagHack);
	// Value 0 switches the same flag off again, so the setter follows its value and does not
	// merely set.
	OlvixConfig::SetSpeedupValue(s, 0, 0);
	EXPECT_FALSE(s.vuFlagHack);
}

// Ties together the three ways to refer to a fix: its identifier, its display name and its
// settings key. The rows are in identifier order, and the row index is also the bit number.
TEST(ProcessorOptions, GameFixIdsNamesAndKeys)
{
	struct Case
	{
		const char* name;
		// Keys are listed in full and not built from the names, because "XGKick" is stored as
		// "XgKickHack" with different capitals.
		const char* key;
	};
	const Case cases[] = {
		{"FpuMul", "FpuMulHack"},
		{"GoemonTlb", "GoemonTlbHack"},
		{"SoftwareRendererFMV", "SoftwareRendererFMVHack"},
		{"SkipMPEG", "SkipMPEGHack"},
		{"OPHFlag", "OPHFlagHack"},
		{"EETiming", "EETimingHack"},
		{"InstantDMA", "InstantDMAHack"},
		{"DMABusy", "DMABusyHack"},
		{"GIFFIFO", "GIFFIFOHack"},
		{"VIFFIFO", "VIFFIFOHack"},
		{"VIF1Stall", "VIF1StallHack"},
		{"VuAddSub", "VuAddSubHack"},
		{"Ibit", "IbitHack"},
		{"VUSync", "VUSyncHack"},
		{"VUOverflow", "VUOverflowHack"},
		{"XGKick", "XgKickHack"},
		{"BlitInternalFPS", "BlitInternalFPSHack"},
		{"FullVU0Sync", "FullVU0SyncHack"},
	};
	for (std::uint32_t id = 0; id < std::size(cases); id++)
	{
		SCOPED_TRACE(cases[id].key);
		EXPECT_STREQ(OlvixConfig::CompatFixName(id), cases[id].name);

		// The identifier switches the flag stored under the key, and only that one.
		OlvixConfig::CompatFixOptions fixes;
		OlvixConfig::SetCompatFix(fixes, id, true);
		// Identifier 4, for example, must give 0x10 and nothing else.
		EXPECT_EQ(fixes.Bits, 1u << id);
		MemorySettingsInterface si;
		SettingsSaveWrapper save(si);
		fixes.SyncWithSettings(save);
		// Looks up all the keys after each save. The lookups must succeed for fixes that are off
		// too, since the save writes false values as well; comparing row addresses picks out the
		// one that should be on.
		for (const Case& other : cases)
		{
			bool on = false;
			EXPECT_TRUE(si.LookupBoolValue("EmuCore/Gamefixes", other.key, &on));
			EXPECT_EQ(on, &other == &cases[id]) << other.key;
		}
		OlvixConfig::SetCompatFix(fixes, id, false);
		EXPECT_EQ(fixes.Bits, 0u);
	}
	EXPECT_EQ(OlvixConfig::CompatFixName(18), nullptr);
	OlvixConfig::CompatFixOptions fixes;
	// 18 is the first identifier past the table and 1000 is far beyond the width of Bits. Both
	// calls must leave the flags untouched.
	OlvixConfig::SetCompatFix(fixes, 18, true);
	OlvixConfig::SetCompatFix(fixes, 1000, true);
	EXPECT_EQ(fixes.Bits, 0u);
}

// The single switches can be stored as true and still load as off until Global_Enable is on as
// well.
TEST(SPU2Options, DebugSwitchesNeedTheMasterSwitch)
{
	MemorySettingsInterface si;
	si.SetBoolValue("SPU2/Debug", "Dump_Regs", true);
	si.SetBoolValue("SPU2/Debug", "Log_DMA_Transfers", true);
	OlvixConfig config = Loaded(si);
	EXPECT_EQ(config.SPU2.DebugBits, 0u);

	// The store still holds the two switches from before, so adding the master switch is enough to
	// bring them back. Dump_Memory was never stored and stays off, which shows that the master
	// switch does not turn on the rest.
	si.SetBoolValue("SPU2/Debug", "Global_Enable", true);
	config = Loaded(si);
	EXPECT_TRUE(config.SPU2.Global_Enable);
	EXPECT_TRUE(config.SPU2.Dump_Regs);
	EXPECT_TRUE(config.SPU2.Log_DMA_Transfers);
	EXPECT_FALSE(config.SPU2.Dump_Memory);
}

// A name that does not match exactly leaves the member as it was and logs nothing. "cubeb" fails
// on its case, "Cubeb " on its trailing space, and the empty text is treated like any other
// unknown name.
TEST(SPU2Options, BackendAndSyncModeByExactName)
{
	struct Case
	{
		const char* backend;
		AudioBackend expected_backend;
		const char* mode;
		SPU2SyncMode expected_mode;
	};
	const Case cases[] = {
		{"SDL", AudioBackend::SDL, "Disabled", SPU2SyncMode::Disabled},
		{"Null", AudioBackend::Null, "TimeStretch", SPU2SyncMode::TimeStretch},
		{"cubeb", AudioBackend::SDL, "timestretch", SPU2SyncMode::Disabled},
		{"", AudioBackend::SDL, "", SPU2SyncMode::Disabled},
		{"Cubeb ", AudioBackend::SDL, "Disabled2", SPU2SyncMode::Disabled},
	};
	for (const Case& c : cases)
	{
		kvex::test::LogCapture log;
		MemorySettingsInterface si;
		si.SetStringValue("SPU2/Output", "Backend", c.backend);
		si.SetStringValue("SPU2/Output", "SyncMode", c.mode);
		OlvixConfig before;
		// Known starting values make the fallback visible: rows with unknown names must end with
		// SDL and Disabled, while the "Null" row must move away from both.
		before.SPU2.Backend = AudioBackend::SDL;
		before.SPU2.SyncMode = SPU2SyncMode::Disabled;
		const OlvixConfig config = Loaded(si, before);
		EXPECT_EQ(config.SPU2.Backend, c.expected_backend) << c.backend;
		EXPECT_EQ(config.SPU2.SyncMode, c.expected_mode) << c.mode;
		EXPECT_EQ(log.text(), "");
	}
}

TEST(SPU2Options, SyncModeNames)
{
	EXPECT_STREQ(SPU2SyncModeName(SPU2SyncMode::Disabled), "Disabled");
	EXPECT_STREQ(SPU2SyncModeName(SPU2SyncMode::TimeStretch), "TimeStretch");
	// A value outside the enumeration gives an empty string and not a null pointer, so callers can
	// print the result directly.
	EXPECT_STREQ(SPU2SyncModeName(static_cast<SPU2SyncMode>(2)), "");
	EXPECT_EQ(SPU2SyncModeFromName("Disabled"), SPU2SyncMode::Disabled);
	EXPECT_EQ(SPU2SyncModeFromName("TimeStretch"), SPU2SyncMode::TimeStretch);
	// The display text is not accepted as a stored name; only the short form converts back.
	EXPECT_EQ(SPU2SyncModeFromName("TimeStretch (Recommended)"), std::nullopt);
	EXPECT_STREQ(SPU2SyncModeDisplayName(SPU2SyncMode::Disabled), "Disabled (Noisy)");
	EXPECT_STREQ(SPU2SyncModeDisplayName(SPU2SyncMode::TimeStretch), "TimeStretch (Recommended)");
	EXPECT_STREQ(SPU2SyncModeDisplayName(static_cast<SPU2SyncMode>(7)), "");
}

// Describes the accepted address syntax: four decimal numbers from 0 to 255 joined by dots, with
// spaces allowed before a number but not before a dot, and trailing text ignored after a space.
TEST(NetworkDiskOptions, AddressTexts)
{
	struct Case
	{
		const char* text;
		bool valid;
		OlvixConfig::NetworkDiskOptions::IPAddress expected;
	};
	// Leading zeros do not mean octal, so 010 is 10 and not 8. 4294967297 is 2 to the power 32
	// plus 1 and would pass as 1 if it wrapped in 32 bits, so it has to be refused. Signs are
	// refused as well, even in front of a number in range.
	const Case cases[] = {
		{"192.168.1.20", true, {192, 168, 1, 20}},
		{"255.255.255.255", true, {255, 255, 255, 255}},
		{"0.0.0.0", true, {0, 0, 0, 0}},
		{"010.002.0003.4", true, {10, 2, 3, 4}},
		{" 1. 2. 3. 4", true, {1, 2, 3, 4}},
		{"1.2.3.4 trailing", true, {1, 2, 3, 4}},
		{"1.2.3", false, {}},
		{"1.2.3.", false, {}},
		{"999.1.1.1", false, {}},
		{"1.2.3.256", false, {}},
		{"1.2.3.4294967297", false, {}},
		{"-1.2.3.4", false, {}},
		{"+1.2.3.4", false, {}},
		{"1..2.3", false, {}},
		{"1 .2.3.4", false, {}},
		{"", false, {}},
		{"localhost", false, {}},
	};
	for (const Case& c : cases)
	{
		kvex::test::LogCapture log;
		MemorySettingsInterface si;
		si.SetStringValue("DEV9/Eth", "PS2IP", c.text);
		si.SetStringValue("DEV9/Eth", "Mask", "255.255.0.0");
		OlvixConfig before;
		before.DEV9.PS2IP = {7, 7, 7, 7};
		const OlvixConfig config = Loaded(si, before);
		EXPECT_EQ(config.DEV9.PS2IP, c.expected) << c.text;
		// An unreadable PS2IP must not stop the walk from reading the other addresses.
		EXPECT_EQ(config.DEV9.Mask, (OlvixConfig::NetworkDiskOptions::IPAddress{255, 255, 0, 0}));
		EXPECT_EQ(log.text(), c.valid ? "" : "Invalid IP address in settings file\n") << c.text;
	}
}

// Unlike the debugger lists, the host list does not grow when it is loaded again over itself.
TEST(NetworkDiskOptions, HostListRoundTripsAndLoadsWithoutDuplicates)
{
	OlvixConfig config;
	config.DEV9.EthHosts = {
		{"a.example", "first", {1, 2, 3, 4}, true},
		{"b.example", "second", {5, 6, 7, 8}, false},
		{"c.example", "", {9, 10, 11, 12}, true},
	};
	MemorySettingsInterface si;
	Save(config, si);
	// Sections are numbered from zero, so Host2 is the third host. It gets four keys, one for each
	// field, even though its second text is empty.
	EXPECT_EQ(si.LookupKeyValueList("DEV9/Eth/Hosts/Host2").size(), 4u);

	OlvixConfig loaded = Loaded(si);
	EXPECT_EQ(loaded.DEV9.EthHosts, config.DEV9.EthHosts);
	// Loads into a configuration that already holds the three hosts; the result must be three
	// again and not six.
	loaded = Loaded(si, loaded);
	EXPECT_EQ(loaded.DEV9.EthHosts, config.DEV9.EthHosts);
	EXPECT_TRUE(loaded.DEV9 == config.DEV9);
}

// A host that is switched on is logged with the address it ended up with; one without a stored
// Enabled is loaded but not logged.
TEST(NetworkDiskOptions, HostEntriesAreLoggedWhenDnsLoggingIsOn)
{
	MemorySettingsInterface si;
	si.SetBoolValue("DEV9/Eth", "EthLogDNS", true);
	si.SetIntValue("DEV9/Eth/Hosts", "Count", 3);
	si.SetStringValue("DEV9/Eth/Hosts/Host0", "Url", "on.example");
	si.SetStringValue("DEV9/Eth/Hosts/Host0", "Address", "10.0.0.1");
	si.SetBoolValue("DEV9/Eth/Hosts/Host0", "Enabled", true);
	si.SetStringValue("DEV9/Eth/Hosts/Host1", "Url", "off.example");
	si.SetStringValue("DEV9/Eth/Hosts/Host2", "Url", "bad.example");
	si.SetStringValue("DEV9/Eth/Hosts/Host2", "Address", "10.0.0");
	si.SetBoolValue("DEV9/Eth/Hosts/Host2", "Enabled", true);

	kvex::test::LogCapture log;
	const OlvixConfig config = Loaded(si);
	ASSERT_EQ(config.DEV9.EthHosts.size(), 3u);
	// The whole text is compared, so order matters: the complaint about "10.0.0" comes before the
	// line for its entry, which is kept and mapped to 0.0.0.0. Host 1 has no address stored and
	// causes no complaint.
	EXPECT_EQ(log.text(),
		"DEV9: Host entry 0: url on.example mapped to 10.0.0.1\n"
		"Invalid IP address in settings file\n"
		"DEV9: Host entry 2: url bad.example mapped to 0.0.0.0\n");
}

// The count in the file decides how many entries are created, so it is limited to 1024 before the
// list is filled.
TEST(NetworkDiskOptions, HostCountFromTheFileIsCapped)
{
	struct Case
	{
		std::int32_t count;
		std::size_t expected;
		bool warned;
	};
	// 1024 is still allowed and gives no warning, while 1025 is cut back and does. A negative
	// count gives an empty list without a warning.
	const Case cases[] = {
		{2147483647, 1024, true},
		{1025, 1024, true},
		{1024, 1024, false},
		{-5, 0, false},
	};
	for (const Case& c : cases)
	{
		kvex::test::LogCapture log;
		MemorySettingsInterface si;
		si.SetIntValue("DEV9/Eth/Hosts", "Count", c.count);
		// Entry 1023 is the last one inside the limit. The entries before it have no keys and are
		// created all the same, which is why it must end up at the back of the list.
		si.SetStringValue("DEV9/Eth/Hosts/Host1023", "Url", "last.example");
		const OlvixConfig config = Loaded(si);
		ASSERT_EQ(config.DEV9.EthHosts.size(), c.expected) << c.count;
		if (c.expected == 1024)
		{
			EXPECT_EQ(config.DEV9.EthHosts.back().Url, "last.example");
		}
		EXPECT_EQ(log.text().find("host entries in settings file") != std::string::npos, c.warned) << c.count;
	}
}

TEST(NetworkDiskOptions, EqualityCoversEveryMember)
{
	const OlvixConfig::NetworkDiskOptions defaults;
	// Each function changes one thing in a fresh default object. Adding an empty host has to count
	// as well, as the lists then differ in length.
	const std::vector<std::function<void(OlvixConfig::NetworkDiskOptions&)>> changes = {
		[](auto& o) { o.Mask[3] = 1; },
		[](auto& o) { o.EthApi = 1; },
		[](auto& o) { o.EthDevice = "tap0"; },
		[](auto& o) { o.AutoGateway = false; },
		[](auto& o) { o.ModeDNS2 = 0; },
		[](auto& o) { o.EthHosts.push_back({}); },
		[](auto& o) { o.HddFile = "other.raw"; },
	};
	for (const auto& change : changes)
	{
		OlvixConfig::NetworkDiskOptions changed;
		change(changed);
		EXPECT_FALSE(changed == defaults);
	}
	OlvixConfig::NetworkDiskOptions a;
	OlvixConfig::NetworkDiskOptions b;
	a.EthHosts = {{"x", "y", {1, 2, 3, 4}, true}};
	// The hosts differ in the last byte of the address alone, so equality has to look inside the
	// entries.
	b.EthHosts = {{"x", "y", {1, 2, 3, 5}, true}};
	EXPECT_FALSE(a == b);
	b.EthHosts[0].Address[3] = 4;
	EXPECT_TRUE(a == b);
}

// A load adds the stored entries behind those already present and does not replace them, so a
// caller wanting just the stored ones must start from empty lists.
TEST(DebugAnalysisOptions, ListsRoundTripAndAppendOnEveryLoad)
{
	OlvixConfig source = kvex::test::ChangedConfig();
	MemorySettingsInterface si;
	Save(source, si);

	OlvixConfig loaded = Loaded(si);
	// Done before the second load, because the lists are longer than the source's afterwards.
	EXPECT_TRUE(kvex::test::SameWalkedMembers(loaded, source));
	loaded = Loaded(si, loaded);
	const auto& sources = loaded.DebuggerAnalysis.SymbolSources;
	const auto& files = loaded.DebuggerAnalysis.ExtraSymbolFiles;
	// Two entries from the first load and two from the second: indices 2 and 3 repeat 0 and 1 in
	// the same order.
	ASSERT_EQ(sources.size(), 4u);
	ASSERT_EQ(files.size(), 4u);
	EXPECT_EQ(sources[2].Name, "game.elf");
	EXPECT_TRUE(sources[2].ClearDuringAnalysis);
	EXPECT_EQ(sources[3].Name, "irx");
	EXPECT_EQ(files[3].Path, "/sym/b.map");
	EXPECT_EQ(files[2].BaseAddress, "0x100000");
	EXPECT_EQ(files[2].Condition, "always");
}

// The limit is 1024 as for the hosts, and the warning names the section and the count that was
// asked for. A count of -1 gives an empty list.
TEST(DebugAnalysisOptions, ListCountsFromTheFileAreCapped)
{
	kvex::test::LogCapture log;
	MemorySettingsInterface si;
	si.SetIntValue("Debugger/Analysis/SymbolSources", "Count", 2000000000);
	si.SetIntValue("Debugger/Analysis/ExtraSymbolFiles", "Count", -1);
	const OlvixConfig config = Loaded(si);
	EXPECT_EQ(config.DebuggerAnalysis.SymbolSources.size(), 1024u);
	EXPECT_TRUE(config.DebuggerAnalysis.ExtraSymbolFiles.empty());
	EXPECT_EQ(CountLines(log.text(),
				  "Debugger/Analysis/SymbolSources: 2000000000 entries in settings file, reading the first 1024."),
		1u);
}

// Values are limited to 3 through 30 when loading, while saving writes what the object holds.
TEST(AchievementModeOptions, DurationsAreClampedWhenLoading)
{
	struct Case
	{
		const char* stored;
		std::uint32_t expected;
	};
	// 4294967295 is the largest 32-bit unsigned value and must clamp down to 30; read as a signed
	// -1 it would clamp up to 3.
	const Case cases[] = {{"1", 3}, {"100", 30}, {"3", 3}, {"30", 30}, {"17", 17}, {"4294967295", 30}};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetStringValue("Achievements", "NotificationsDuration", c.stored);
		si.SetStringValue("Achievements", "LeaderboardsDuration", c.stored);
		const OlvixConfig config = Loaded(si);
		EXPECT_EQ(config.Achievements.NotificationsDuration, c.expected) << c.stored;
		EXPECT_EQ(config.Achievements.LeaderboardsDuration, c.expected) << c.stored;
	}

	OlvixConfig config;
	config.Achievements.NotificationsDuration = 1;
	config.Achievements.LeaderboardsDuration = 100;
	MemorySettingsInterface si;
	Save(config, si);
	// Neither the object nor the store is corrected by the save: 1 stays in the object and 100 is
	// written, to be clamped at the next load.
	EXPECT_EQ(config.Achievements.NotificationsDuration, 1u);
	std::int32_t stored = 0;
	EXPECT_TRUE(si.LookupIntValue("Achievements", "LeaderboardsDuration", &stored));
	EXPECT_EQ(stored, 100);
}

// A change of sound alone does not count as a change of options, so code that cares about the
// names has to compare them itself, as SameWalkedMembers does.
TEST(AchievementModeOptions, InequalityIgnoresSoundNames)
{
	OlvixConfig::AchievementModeOptions a;
	OlvixConfig::AchievementModeOptions b;
	b.UnlockSoundName = "/snd/other.wav";
	EXPECT_FALSE(a != b);
	const std::vector<std::function<void(OlvixConfig::AchievementModeOptions&)>> changes = {
		[](auto& o) { o.EncoreMode = true; },
		[](auto& o) { o.NotificationsDuration = 6; },
		[](auto& o) { o.LeaderboardsDuration = 6; },
		[](auto& o) { o.OverlayPosition = 0; },
		[](auto& o) { o.NotificationPosition = 0; },
	};
	for (const auto& change : changes)
	{
		OlvixConfig::AchievementModeOptions changed;
		change(changed);
		EXPECT_TRUE(changed != a);
	}
}

// Turns on one key at a time and checks all the channels after each, so a key wired to two
// channels or to the wrong one fails.
TEST(TraceOptions, EachSwitchReachesTheChannelOfItsName)
{
	struct Case
	{
		const char* key;
		const TraceLogSource* source;
	};
	const TraceLogPack& t = TraceLogging;
	const Case cases[] = {
		{"MISC.sif", &t.SIF},
		{"EE.bios", &t.EE.Bios},
		{"EE.memory", &t.EE.Memory},
		{"EE.giftag", &t.EE.GIFtag},
		{"EE.vifcode", &t.EE.VIFcode},
		{"EE.mskpath3", &t.EE.MSKPATH3},
		{"EE.r5900", &t.EE.R5900},
		{"EE.cop0", &t.EE.COP0},
		{"EE.cop1", &t.EE.COP1},
		{"EE.cop2", &t.EE.COP2},
		{"EE.cache", &t.EE.Cache},
		{"EE.knownhw", &t.EE.KnownHw},
		{"EE.unknownhw", &t.EE.UnknownHw},
		{"EE.dmahw", &t.EE.DMAhw},
		{"EE.ipu", &t.EE.IPU},
		{"EE.dmac", &t.EE.DMAC},
		{"EE.counters", &t.EE.Counters},
		{"EE.spr", &t.EE.SPR},
		{"EE.vif", &t.EE.VIF},
		{"EE.gif", &t.EE.GIF},
		{"IOP.bios", &t.IOP.Bios},
		{"IOP.memcards", &t.IOP.Memcards},
		{"IOP.pad", &t.IOP.PAD},
		{"IOP.r3000a", &t.IOP.R3000A},
		{"IOP.cop2", &t.IOP.COP2},
		{"IOP.memory", &t.IOP.Memory},
		{"IOP.knownhw", &t.IOP.KnownHw},
		{"IOP.unknownhw", &t.IOP.UnknownHw},
		{"IOP.dmahw", &t.IOP.DMAhw},
		{"IOP.dmac", &t.IOP.DMAC},
		{"IOP.counters", &t.IOP.Counters},
		{"IOP.cdvd", &t.IOP.CDVD},
		{"IOP.mdec", &t.IOP.MDEC},
	};
	// Fails to compile when a channel is added to the pack without a row here, as the table would
	// no longer account for its whole size.
	static_assert(sizeof(TraceLogPack) == std::size(cases) * sizeof(TraceLogSource));

	// ApplyToTraceSources also writes the master switch to the global CurrentConfig, so the value
	// is kept and restored at the end for other tests.
	const bool saved_enabled = CurrentConfig.Trace.Enabled;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.key);
		MemorySettingsInterface si;
		si.SetBoolValue("EmuCore/TraceLog", c.key, true);
		const OlvixConfig config = Loaded(si);
		// Applying must switch channels off as well as on, since the channel enabled by the
		// previous row is still on at this point.
		config.Trace.ApplyToTraceSources();
		// "EE.cache" is stored but switches nothing: the Cache channel has no producer.
		for (const Case& other : cases)
			EXPECT_EQ(other.source->Enabled, &other == &c && other.source != &t.EE.Cache) << other.key;
		EXPECT_EQ(c.source->Colour, 7u);
	}

	// The master switch alone reaches CurrentConfig but enables no channel. Applying it also
	// leaves the channels off when the test ends.
	OlvixConfig::TraceOptions master;
	master.Enabled = true;
	master.ApplyToTraceSources();
	EXPECT_TRUE(CurrentConfig.Trace.Enabled);
	for (const Case& c : cases)
		EXPECT_FALSE(c.source->Enabled) << c.key;

	CurrentConfig.Trace.Enabled = saved_enabled;
}

// Type names are matched with their case, and an unknown one sets the port to 0 and logs a line.
TEST(ControllerPorts, UnknownTypeDisconnectsThePort)
{
	kvex::test::LogCapture log;
	MemorySettingsInterface si;
	si.SetStringValue("Pad2", "Type", "Guitar");
	si.SetStringValue("Pad3", "Type", "Keyboard");
	si.SetStringValue("Pad4", "Type", "dualshock2");
	si.SetStringValue("Pad5", "Type", "Popn");
	si.SetBoolValue("Pad", "MultitapPort2", true);
	OlvixConfig before;
	// Starting with 1 in each port tells three outcomes apart: ports without a Type key keep 1,
	// known names set their own number, and unknown names give 0.
	before.Pad.ControllerTypes = {1, 1, 1, 1, 1, 1, 1, 1};
	const OlvixConfig config = Loaded(si, before);

	// Sections count from 1 and the array from 0, so "Pad2" is index 1 and "Pad5" is index 4.
	const std::array<std::uint8_t, 8> expected = {1, 2, 0, 0, 5, 1, 1, 1};
	EXPECT_EQ(config.Pad.ControllerTypes, expected);
	EXPECT_FALSE(config.Pad.MultitapPort1);
	EXPECT_TRUE(config.Pad.MultitapPort2);
	EXPECT_EQ(log.text(),
		"Invalid controller type Keyboard specified in config, disconnecting.\n"
		"Invalid controller type dualshock2 specified in config, disconnecting.\n");
}

// With an unregistered type the subtype key is not used at all: the stored 3 is ignored and the
// earlier 2 stays.
TEST(USBPorts, UnregisteredDeviceTypeMeansNoDeviceAndNoSubtype)
{
	MemorySettingsInterface si;
	si.SetStringValue("USB1", "Type", "Pad");
	si.SetUIntValue("USB1", "Pad_subtype", 3);
	OlvixConfig before;
	before.USB[0].DeviceSubtype = 2;
	const OlvixConfig config = Loaded(si, before);
	EXPECT_EQ(config.USB[0].DeviceType, -1);
	EXPECT_EQ(config.USB[0].DeviceSubtype, 2u);

	// Records what a walk writes for the two ports: the type as "None" and no subtype entry,
	// although port 0 still holds subtype 2. The walk needs an object it may change, hence the
	// copy.
	kvex::test::RecordingSettingsWrapper wrap;
	OlvixConfig copy = config;
	copy.SyncUSBPortSettings(wrap);
	const std::vector<kvex::test::SettingsWalkEntry> expected = {
		{"USB1", "Type", "text", "None"},
		{"USB2", "Type", "text", "None"},
	};
	EXPECT_EQ(wrap.entries(), expected);

	OlvixConfig::USBPortOptions a;
	OlvixConfig::USBPortOptions b;
	// Two ports count as the same only if both type and subtype agree, even when there is no
	// device for the subtype to describe.
	EXPECT_TRUE(SamePortPair(a, b));
	b.DeviceSubtype = 1;
	EXPECT_FALSE(SamePortPair(a, b));
	b = a;
	b.DeviceType = 0;
	EXPECT_FALSE(SamePortPair(a, b));
}
