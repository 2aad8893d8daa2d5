/*
 * Checks what the VM manager settles before a machine runs: whether the host CPU will do, which
 * default settings get written, and how the logging options are applied. The tests of the defaults
 * pass an in-memory store to PrepareDefaultSettings and read back what landed in it.
 * ApplyStartupLogSettings takes no store, so its tests install theirs as the base settings layer
 * and take it out again before the store is destroyed. Core counts are passed in as made-up CPU
 * reports, so these results do not depend on the machine. The log sinks, CurrentConfig and the SSE
 * control register outlive a single test, which is why several tests put them back or run their
 * cases in a set order.
 */
#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopConsole.h"
#include "common/FPControl.h"

#include "FreshProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <xmmintrin.h>

TEST(VMStartup, OnlySSE41IsRequired)
{
	// The first check relies on a default report claiming no SSE4.1.
	HostCpuReport cpu;
	std::string message;
	EXPECT_FALSE(VMManager::CheckHostCpuFeatures(cpu, &message));
	EXPECT_NE(message.find("SSE4.1"), std::string::npos) << message;

	// Only this flag is raised and the rest of the report keeps its defaults, so a pass shows that
	// no other feature is demanded.
	cpu.sse41 = true;
	// A passing check leaves the string alone, so without this the refusal text of the first call
	// would still be there and fail the comparison below.
	message.clear();
	EXPECT_TRUE(VMManager::CheckHostCpuFeatures(cpu, &message));
	EXPECT_EQ(message, "");
	// This overload takes no report and looks at the real host, so its answer depends on the
	// machine that runs the test.
	EXPECT_TRUE(VMManager::CheckHostCpuFeatures(&message)) << "this machine builds the per-ISA code, so it has SSE4.1";
}

// The five flags of PrepareDefaultSettings select, in order, the folders, the core, the
// controllers, the hotkeys and the interface. Each block below turns on a different set and checks
// both what appears and what stays out.
TEST(VMStartup, DefaultsAreWrittenByPart)
{
	MemorySettingsInterface none;
	VMManager::PrepareDefaultSettings(none, false, false, false, false, true);
	// No interface default exists: only the settings version is written.
	EXPECT_TRUE(none.HasValue("UI", "SettingsVersion"));
	// Takes away the one expected key, so the emptiness check below fails on anything else the
	// call may have written.
	none.DeleteValue("UI", "SettingsVersion");
	none.RemoveEmptySections();
	EXPECT_TRUE(none.HasNoValues());

	// The hotkeys alone: the 24 default bindings, nothing cleared before them.
	MemorySettingsInterface hotkeys;
	// A binding that is not among the defaults, planted before the call, shows whether the section
	// gets cleared first.
	hotkeys.SetStringValue("Hotkeys", "UserChosen", "Keyboard/K");
	VMManager::PrepareDefaultSettings(hotkeys, false, false, false, true, false);
	const SettingsInterface::KeyValueList bindings = hotkeys.LookupKeyValueList("Hotkeys");
	// The 24 defaults plus the planted binding make 25; a cleared section would hold 24.
	EXPECT_EQ(bindings.size(), 25u);
	struct Binding
	{
		const char* hotkey;
		const char* binding;
	};
	// Four of the defaults are sampled, chords included, and the planted binding must come back
	// unchanged. Keys of a chord are joined by " & ".
	for (const Binding b : {Binding{"ToggleFullscreen", "Keyboard/Alt & Keyboard/Return"},
			 Binding{"GSDumpMultiFrame", "Keyboard/Control & Keyboard/Shift & Keyboard/F8"},
			 Binding{"ToggleSlowMotion", "Keyboard/Shift & Keyboard/Backtab"}, Binding{"HoldTurbo", "Keyboard/Period"},
			 Binding{"UserChosen", "Keyboard/K"}})
	{
		// Declared inside the loop, so a failed lookup cannot be compared using the text of the
		// binding before it.
		std::string binding;
		EXPECT_TRUE(hotkeys.LookupStringValue("Hotkeys", b.hotkey, &binding)) << b.hotkey;
		EXPECT_EQ(binding, b.binding) << b.hotkey;
	}

	MemorySettingsInterface all;
	VMManager::PrepareDefaultSettings(all, true, true, true, true, true);
	std::string value;
	EXPECT_TRUE(all.LookupStringValue("Folders", "Logs", &value));
	EXPECT_EQ(value, "logs");
	// Starts at a value other than the expected 1.0, so a lookup that finds nothing cannot pass.
	float upscale = 0;
	EXPECT_TRUE(all.LookupFloatValue("EmuCore/GS", "upscale_multiplier", &upscale));
	EXPECT_EQ(upscale, 1.0f);
	EXPECT_TRUE(all.LookupStringValue("Pad1", "Type", &value));
	EXPECT_EQ(value, "DualShock2");
	EXPECT_TRUE(all.LookupStringValue("Pad2", "Type", &value));
	EXPECT_EQ(value, "None");

	// With the core flag alone, the neighbouring groups must stay absent, which shows that the
	// flags do not drag each other in.
	MemorySettingsInterface core;
	VMManager::PrepareDefaultSettings(core, false, true, false, false, false);
	EXPECT_TRUE(core.HasValue("EmuCore/GS", "upscale_multiplier"));
	EXPECT_FALSE(core.HasValue("Pad1", "Type")) << "the controllers are a part of their own";
	EXPECT_FALSE(core.HasValue("Folders", "Logs"));
}

TEST(VMStartup, TheConsoleFollowsTheLoggingSection)
{
	MemorySettingsInterface si;
	// The layer keeps a pointer to this local store, so it has to be reset before the function
	// returns.
	Host::Internal::SetBaseSettingsLayer(&si);
	si.SetBoolValue("Logging", "EnableSystemConsole", true);
	VMManager::ApplyStartupLogSettings();
	EXPECT_TRUE(Logging::ConsoleSinkEnabled());
	// Going from on to off shows that a second call also removes the sink, and it leaves the
	// console off for the tests that follow.
	si.SetBoolValue("Logging", "EnableSystemConsole", false);
	VMManager::ApplyStartupLogSettings();
	EXPECT_FALSE(Logging::ConsoleSinkEnabled());
	// EXPECT macros do not leave the function, so this line is reached even after a failure. An
	// ASSERT placed above it could return early and leave the layer pointing to a destroyed store.
	Host::Internal::SetBaseSettingsLayer(nullptr);
}

TEST(VMStartup, UseRAIntegrationPutsTheAchievementsOnTheAddInPath)
{
	// The add-in path, once taken, stays for the life of the process.
	KVEX_TEST_IN_FRESH_PROCESS({});
	MemorySettingsInterface si;
	Host::Internal::SetBaseSettingsLayer(&si);
	si.SetBoolValue("Logging", "EnableFileLogging", false);
	// False has to come first: in the other order the false case would find the add-in path
	// already taken.
	for (const bool use : {false, true})
	{
		si.SetBoolValue("Achievements", "UseRAIntegration", use);
		VMManager::ApplyStartupLogSettings();
		EXPECT_EQ(Achievements::RAIntegrationInUse(), use);
	}
	Host::Internal::SetBaseSettingsLayer(nullptr);
	// What the add-in answers while it is absent: the front counts as having a client without
	// creating one, hardcore mode is never on and resets are allowed.
	EXPECT_TRUE(Achievements::Initialize());
	EXPECT_TRUE(Achievements::HasClient());
	EXPECT_FALSE(Achievements::HardcoreActive());
	EXPECT_TRUE(Achievements::AllowSystemReset());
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
	// The channel needs both its own setting and somewhere to write. With the setting on but the
	// console off there is no sink left, so the channel stays off.
	for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}})
	{
		si.SetBoolValue("Logging", "EnableIOPConsole", c.iop_console);
		si.SetBoolValue("Logging", "EnableSystemConsole", c.system_console);
		// The console is the only sink: no log file (it is on unless switched off).
		si.SetBoolValue("Logging", "EnableFileLogging", false);
		VMManager::ApplyStartupLogSettings();
		// On failure the two flags are printed as digits: "10" means the channel was asked for
		// without a console.
		EXPECT_EQ(IopConsoleBuffer::IsEnabled(), c.enabled) << c.iop_console << c.system_console;
	}
	// The console is switched off while the store is still installed, because
	// ApplyStartupLogSettings reads the option through the layer. Only then is the layer removed.
	si.SetBoolValue("Logging", "EnableSystemConsole", false);
	VMManager::ApplyStartupLogSettings();
	Host::Internal::SetBaseSettingsLayer(nullptr);
	IopConsoleBuffer::SetEnabled(false);
}

namespace
{
	// A memory store that also notes the floating-point mode each write ran in.
	class ModeProbeSettings final : public SettingsInterface
	{
	public:
		// Holds the actual values. Every override forwards here, so the probe behaves like the
		// plain memory store to the code under test.
		MemorySettingsInterface store;
		// One entry for each Set call, in call order. Lookups, deletions, clears and the two calls
		// that add or remove a single list item forward without an entry.
		std::vector<std::uint32_t> modes;

		bool Save(Error* error) override { return store.Save(error); }
		void Clear() override { store.Clear(); }
		bool HasNoValues() const override { return store.HasNoValues(); }
		bool LookupIntValue(const char* s, const char* k, std::int32_t* v) const override { return store.LookupIntValue(s, k, v); }
		bool LookupUIntValue(const char* s, const char* k, std::uint32_t* v) const override { return store.LookupUIntValue(s, k, v); }
		bool LookupFloatValue(const char* s, const char* k, float* v) const override { return store.LookupFloatValue(s, k, v); }
		bool LookupDoubleValue(const char* s, const char* k, double* v) const override { return store.LookupDoubleValue(s, k, v); }
		bool LookupBoolValue(const char* s, const char* k, bool* v) const override { return store.LookupBoolValue(s, k, v); }
		bool LookupSmallStringValue(const char* s, const char* k, SmallStringBase* v) const override
		{
			return store.LookupSmallStringValue(s, k, v);
		}
		bool LookupStringValue(const char* s, const char* k, std::string* v) const override { return store.LookupStringValue(s, k, v); }
		// The mode is noted before the store is touched, so the entry shows what the caller had in
		// force on entry.
		void SetIntValue(const char* s, const char* k, std::int32_t v) override { Note(); store.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, std::uint32_t v) override { Note(); store.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { Note(); store.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { Note(); store.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { Note(); store.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override { Note(); store.SetStringValue(s, k, v); }
		std::vector<std::string> LookupStringList(const char* s, const char* k) const override { return store.LookupStringList(s, k); }
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& v) override { Note(); store.SetStringList(s, k, v); }
		bool RemoveFromStringList(const char* s, const char* k, const char* v) override { return store.RemoveFromStringList(s, k, v); }
		bool AddToStringList(const char* s, const char* k, const char* v) override { return store.AddToStringList(s, k, v); }
		KeyValueList LookupKeyValueList(const char* s) const override { return store.LookupKeyValueList(s); }
		void SetKeyValueList(const char* s, const KeyValueList& v) override { Note(); store.SetKeyValueList(s, v); }
		bool HasValue(const char* s, const char* k) const override { return store.HasValue(s, k); }
		void DeleteValue(const char* s, const char* k) override { store.DeleteValue(s, k); }
		void ClearSection(const char* s) override { store.ClearSection(s); }
		void RemoveSection(const char* s) override { store.RemoveSection(s); }
		void RemoveEmptySections() override { store.RemoveEmptySections(); }

	private:
		// Reads the whole SSE control and status register of the calling thread: rounding, flush
		// and denormal bits and exception masks, but also the sticky exception flags. A comparison
		// with an entry therefore covers all of them.
		void Note() { modes.push_back(_mm_getcsr()); }
	};

	// The fallback is also the output of the lookup, whose result is dropped, so this needs a
	// lookup that finds nothing to leave its output alone. Callers pass a fallback opposite to the
	// value they expect, which turns a missing key into a failure.
	bool BoolOr(const SettingsInterface& si, const char* section, const char* key, bool value)
	{
		si.LookupBoolValue(section, key, &value);
		return value;
	}
	// Works as BoolOr does; its caller passes 0, a count that no row of the table expects.
	std::int32_t IntOr(const SettingsInterface& si, const char* section, const char* key, std::int32_t value)
	{
		si.LookupIntValue(section, key, &value);
		return value;
	}

	// Builds a report that has the required feature, so the core count is the only thing that
	// differs between cases.
	HostCpuReport CpuWithCores(std::uint32_t cores)
	{
		HostCpuReport cpu;
		cpu.sse41 = true;
		cpu.coreCount = cores;
		return cpu;
	}
} // namespace

TEST(VMStartup, TheStartUpChoicesFollowTheCoreCount)
{
	struct Case
	{
		std::uint32_t cores;
		bool vu_thread;
		std::int32_t extra_threads;
	};
	// The rows bracket two separate steps. vuThread is on from 3 cores up and off at 2, while
	// extrathreads is 3 from 4 cores up and 2 below that, so a 3-core host gets the thread but
	// only 2 extra ones.
	for (const Case c : {Case{8, true, 3}, Case{4, true, 3}, Case{3, true, 2}, Case{2, false, 2}, Case{1, false, 2}})
	{
		SCOPED_TRACE(testing::Message() << c.cores << " cores");
		MemorySettingsInterface si;
		// Has to exist before the call it listens to, and a new one for each case keeps the lines
		// of one core count from satisfying the checks of the next.
		kvex::test::LogCapture log;
		VMManager::PrepareDefaultSettings(si, true, true, true, true, true, CpuWithCores(c.cores));
		std::uint32_t version = 0;
		EXPECT_TRUE(si.LookupUIntValue("UI", "SettingsVersion", &version));
		EXPECT_EQ(version, 1u);
		EXPECT_TRUE(BoolOr(si, "EmuCore", "EnableFastBoot", false));
		EXPECT_EQ(BoolOr(si, "EmuCore/Speedhacks", "vuThread", !c.vu_thread), c.vu_thread);
		EXPECT_EQ(IntOr(si, "EmuCore/GS", "extrathreads", 0), c.extra_threads);
		EXPECT_TRUE(log.contains(fmt::format("CPU cores count: {}", c.cores))) << log.text();
		EXPECT_TRUE(log.contains(c.vu_thread ? "  Enabling MTVU." : "  Disabling MTVU.")) << log.text();
		EXPECT_TRUE(log.contains(fmt::format("  Setting Extra Software Rendering Threads to {}.", c.extra_threads)));
	}

	// No core count: the configuration's own defaults stand.
	MemorySettingsInterface zero;
	kvex::test::LogCapture log;
	VMManager::PrepareDefaultSettings(zero, false, true, false, false, false, CpuWithCores(0));
	EXPECT_TRUE(log.contains("Invalid CPU count returned")) << log.text();
	EXPECT_FALSE(log.contains("CPU cores count"));
	// Comparing with a fresh configuration instead of a fixed value keeps this check right if the
	// default is changed later.
	OlvixConfig defaults;
	EXPECT_EQ(BoolOr(zero, "EmuCore/Speedhacks", "vuThread", !defaults.Speedhacks.vuThread),
		static_cast<bool>(defaults.Speedhacks.vuThread));
}

TEST(VMStartup, TheSettingsVersionIsKeptOnlyWhenCurrent)
{
	// Version 1 is the current one. Older and newer numbers alike, such as 0 and 77, end up as 1.
	for (const std::uint32_t before : {1u, 0u, 2u, 77u})
	{
		SCOPED_TRACE(before);
		MemorySettingsInterface si;
		si.SetUIntValue("UI", "SettingsVersion", before);
		VMManager::PrepareDefaultSettings(si, true, true, false, false, false, CpuWithCores(4));
		std::uint32_t after = 0;
		EXPECT_TRUE(si.LookupUIntValue("UI", "SettingsVersion", &after));
		EXPECT_EQ(after, 1u);
		// The other groups are written in every case.
		EXPECT_TRUE(si.HasValue("Folders", "Logs"));
		EXPECT_TRUE(si.HasValue("EmuCore/GS", "extrathreads"));
	}
}

TEST(VMStartup, LoggingDefaultsAndTraceOptionsAreReset)
{
	MemorySettingsInterface si;
	// Raised beforehand so that the reset can be seen. The call changes the live CurrentConfig
	// here and not just the store it was handed.
	CurrentConfig.Trace.Enabled = true;
	CurrentConfig.Trace.EE.bios = true;
	CurrentConfig.Trace.IOP.cdvd = true;
	VMManager::PrepareDefaultSettings(si, false, true, false, false, false, CpuWithCores(2));
	const std::pair<const char*, bool> expected[] = {{"EnableSystemConsole", false}, {"EnableFileLogging", true},
		{"EnableTimestamps", true}, {"EnableEESIOInput", false}, {"EnableVerbose", false}, {"EnableEEConsole", false},
		{"EnableIOPConsole", false}, {"EnableInputRecordingLogs", true}, {"EnableControllerLogs", false}};
	for (const auto& [key, value] : expected)
	{
		// Begins as the opposite of the expected value, so a missing key fails the value check as
		// well as the lookup.
		bool stored = !value;
		EXPECT_TRUE(si.LookupBoolValue("Logging", key, &stored)) << key;
		EXPECT_EQ(stored, value) << key;
	}
	EXPECT_FALSE(CurrentConfig.Trace.Enabled);
	// Bits covers the flags of the group as one number, so a zero shows that the bios flag set
	// above is gone and that no other flag is left.
	EXPECT_EQ(CurrentConfig.Trace.EE.Bits, 0u);
	EXPECT_EQ(CurrentConfig.Trace.IOP.Bits, 0u);
}

TEST(VMStartup, DefaultsAreWrittenInTheHostModeAndTheCallersModeComesBack)
{
	// Flush-to-zero, denormals-are-zero and round toward zero: nothing like the host's default.
	constexpr std::uint32_t kCallerMode = 0xFFC0;
	struct Case
	{
		bool folders;
		bool core;
		bool controllers;
	};
	// The first returns right after the version, the others after their groups.
	for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true}})
	{
		ModeProbeSettings si;
		const std::uint32_t saved = _mm_getcsr();
		// Nothing but the call under test runs between this line and the restore, so the checks
		// and their message formatting work in the test's own mode.
		_mm_setcsr(kCallerMode);
		VMManager::PrepareDefaultSettings(si, c.folders, c.core, c.controllers, true, true, CpuWithCores(4));
		const std::uint32_t after = _mm_getcsr();
		_mm_setcsr(saved);
		// The comparison is exact. 0xFFC0 has the sticky exception flags clear, so arithmetic done
		// inside the call must not leave one set for the caller.
		EXPECT_EQ(after, kCallerMode);
		// Without this the loop below would pass on an empty list and prove nothing.
		ASSERT_FALSE(si.modes.empty());
		for (const std::uint32_t mode : si.modes)
			EXPECT_EQ(mode, FPControlGuard::DefaultSseControl);
	}
}
