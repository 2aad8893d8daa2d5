// The advanced page: the switch that reveals advanced rows everywhere, logging, and with advanced
// rows shown the processor, compatibility, save-state, graphics debugging and PINE options.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsRowTable.h"

#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kCpu = "EmuCore/CPU";
		constexpr const char* kRec = "EmuCore/CPU/Recompiler";
		constexpr const char* kHacks = "EmuCore/Speedhacks";
		constexpr const char* kCore = "EmuCore";
		constexpr const char* kLogging = "Logging";
		// The slot range a listening port may use without privileges.
		constexpr int kMinPineSlot = 1024;
		constexpr int kMaxPineSlot = 65535;
		constexpr int kDefaultPineSlot = 28011;

		const char* Tr(const char* text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		constexpr const char* kRoundingModes[] = {"Nearest", "Negative", "Positive", "Chop/Zero (Default)"};
		constexpr const char* kDivisionRoundingModes[] = {"Nearest (Default)", "Negative", "Positive", "Chop/Zero"};
		constexpr const char* kCompressionTypes[] = {"Uncompressed", "Deflate", "Zstandard"};
		constexpr const char* kCompressionLevels[] = {
			"Low (Fast)", "Medium (Recommended)", "High", "Very High (Slow, Not Recommended)"};
		constexpr const char* kFpuRoundingSummary =
			"Determines how the results of floating-point operations are rounded. Some games need specific settings.";
		constexpr const char* kClampingSummary =
			"Determines how out-of-range floating point numbers are handled. Some games need specific settings.";

		using K = SettingRowKind;

		constexpr SettingRowSpec kTopRows[] = {
			{"\uF780", "Show Advanced Settings",
				"Changing these options may cause games to become non-functional. Modify at your own risk, the OLVIX "
				"team will not provide support for configurations with these settings changed.",
				"UI", "ShowAdvancedSettings", K::Switch, 0, {}, 0, 0, false, true},
		};

		// The log loader treats an absent console switch as off, so the rows do too.
		constexpr SettingRowSpec kLoggingRows[] = {
			{"\uF120", "System Console", "Writes log messages to the system console (console window/standard output).",
				kLogging, "EnableSystemConsole", K::Switch, 0, {}, 0, 0, false},
			{"\uF70E", "File Logging", "Writes log messages to emulog.txt.", kLogging, "EnableFileLogging", K::Switch, 1,
				{}, 0, 0, false},
			{"\uF70E", "Verbose Logging", "Writes dev log messages to log sinks.", kLogging, "EnableVerbose", K::Switch,
				0, {}, 0, 0, false},
			{"\uF017", "Log Timestamps", "Writes timestamps alongside log messages.", kLogging, "EnableTimestamps",
				K::Switch, 1},
			{"\uF2DB", "EE Console", "Writes debug messages from the game's EE code to the console.", kLogging,
				"EnableEEConsole", K::Switch, 0},
			{"\uF2DB", "IOP Console", "Writes debug messages from the game's IOP code to the console.", kLogging,
				"EnableIOPConsole", K::Switch, 0},
			{"\uF51F", "CDVD Verbose Reads", "Logs disc reads from games.", kCore, "CdvdVerboseReads", K::Switch, 0},
		};

		constexpr SettingRowSpec kEERows[] = {
			{"\uE097", "Rounding Mode", kFpuRoundingSummary, kCpu, "FPU.Roundmode", K::IntList, 3, kRoundingModes},
			{"\uF529", "Division Rounding Mode",
				"Determines how the results of floating-point division is rounded. Some games need specific settings.",
				kCpu, "FPUDiv.Roundmode", K::IntList, 0, kDivisionRoundingModes},
			{"\uF149", "Clamping Mode", kClampingSummary, kRec, "fpuOverflow", K::Clamping, -1},
			{"\uF2DB", "Enable Recompiler",
				"Performs just-in-time binary translation of 64-bit MIPS-IV machine code to native code.", kRec,
				"EnableEE", K::Switch, 1},
			{"\uE4CF", "Enable Cache (Slow)",
				"Enables emulation of the EE's hardware cache. Interpreter only, provided for diagnostics.", kRec,
				"EnableEECache", K::Switch, 0},
			{"\uE4BB", "INTC Spin Detection", "Huge speedup for some games, with almost no compatibility side effects.",
				kHacks, "IntcStat", K::Switch, 1},
			{"\uE4BB", "Wait Loop Detection", "Moderate speedup for some games, with no known side effects.", kHacks,
				"WaitLoop", K::Switch, 1},
			{"\uF538", "Enable Fast Memory Access", "Uses backpatching to avoid register flushing on every memory access.",
				kRec, "EnableFastmem", K::Switch, 1},
			{"\uF04C", "Pause On TLB Miss",
				"Pauses the virtual machine when a TLB miss occurs, instead of ignoring it and continuing.", kRec,
				"PauseOnTLBMiss", K::Switch, 0},
			{"\uF538", "Enable Extended RAM (Dev Console)",
				"Exposes additional memory to the virtual machine, expanding the EE and IOP memory to 128MB and 8MB "
				"respectively.",
				kCpu, "ExtraMemory", K::Switch, 0},
		};

		constexpr SettingRowSpec kVURows[] = {
			{"\uE097", "VU0 Rounding Mode", kFpuRoundingSummary, kCpu, "VU0.Roundmode", K::IntList, 3, kRoundingModes},
			{"\uF149", "VU0 Clamping Mode", kClampingSummary, kRec, "vu0Overflow", K::Clamping, 0},
			{"\uE097", "VU1 Rounding Mode", kFpuRoundingSummary, kCpu, "VU1.Roundmode", K::IntList, 3, kRoundingModes},
			{"\uF149", "VU1 Clamping Mode", kClampingSummary, kRec, "vu1Overflow", K::Clamping, 1},
			{"\uF2DB", "Enable VU0 Recompiler (Micro Mode)",
				"Performs just-in-time binary translation of Vector Unit 0 (VU0) microprograms to native code.", kRec,
				"EnableVU0", K::Switch, 1},
			{"\uF2DB", "Enable VU1 Recompiler",
				"Performs just-in-time binary translation of Vector Unit 1 (VU1) microprograms to native code.", kRec,
				"EnableVU1", K::Switch, 1},
			{"\uF024", "mVU Flag Hack", "Good speedup and high compatibility, may cause graphical errors.", kHacks,
				"vuFlagHack", K::Switch, 1},
			{"\uF017", "Enable Instant VU1",
				"Runs VU1 instantly. Provides a modest speed improvement in most games. Safe for most games, but a few "
				"games may exhibit graphical errors.",
				kHacks, "vu1Instant", K::Switch, 1},
		};

		constexpr SettingRowSpec kIOPRows[] = {
			{"\uF2DB", "Enable Recompiler",
				"Performs just-in-time binary translation of 32-bit MIPS-I machine code to native code.", kRec,
				"EnableIOP", K::Switch, 1},
		};

		constexpr SettingRowSpec kCompatibilityRows[] = {
			{"\uF0AD", "Enable Game Fixes",
				"Automatically loads and applies fixes to known problematic games on game start.", kCore,
				"EnableGameFixes", K::Switch, 1},
			{"\uF462", "Enable Compatibility Patches",
				"Automatically loads and applies compatibility patches to known problematic games.", kCore,
				"EnablePatches", K::Switch, 1},
		};

		constexpr SettingRowSpec kSaveStateRows[] = {
			{"\uF49E", "Compression Method", "Sets the compression algorithm for savestate.", kCore,
				"SavestateCompressionType", K::IntList, 2, kCompressionTypes},
			{"\uF066", "Compression Level", "Sets the compression level for savestate.", kCore,
				"SavestateCompressionRatio", K::IntList, 1, kCompressionLevels},
		};

		constexpr SettingRowSpec kGraphicsRows[] = {
			{"\uF188", "Use Debug Device", "Enables API-level validation of graphics commands.", "EmuCore/GS",
				"UseDebugDevice", K::Switch, 0},
			{"\uF188", "Use Debug Blend", "Forces SW blending and disables several optimizations.", "EmuCore/GS",
				"UseDebugBlend", K::Switch, 0},
		};

		// Off by default: the interface answers any local process.
		constexpr SettingRowSpec kPineRows[] = {
			{"\uF6FF", "Enable PINE",
				"Enables the PINE Inter-Process Communication system, allowing external programs to interact with the "
				"emulator.",
				kCore, "EnablePINE", K::Switch, 0},
			{"\uF6FF", "PINE Slot", "The network port slot used for PINE IPC connections.", kCore, "PINESlot",
				K::IntStepper, kDefaultPineSlot, {}, kMinPineSlot, kMaxPineSlot, true, false, "EnablePINE"},
		};

		constexpr SettingSectionSpec kSections[] = {
			{nullptr, kTopRows},
			{"Logging", kLoggingRows},
			{"Emotion Engine", kEERows},
			{"Vector Units", kVURows},
			{"I/O Processor", kIOPRows},
			{"Compatibility", kCompatibilityRows},
			{"Save State Management", kSaveStateRows},
			{"Graphics", kGraphicsRows},
			{"PINE Settings", kPineRows},
		};

		// The game file's value when it is edited and holds the key, else the base layer's, else off.
		bool EffectiveCoreBool(SettingsInterface* bsi, const char* key)
		{
			bool value = false;
			if (IsEditingGameSettings(bsi) && bsi->LookupBoolValue(kCore, key, &value))
				return value;
			const SettingsInterface* base = Host::Internal::BaseSettingsLayer();
			value = false;
			if (base)
				base->LookupBoolValue(kCore, key, &value);
			return value;
		}
	} // namespace

	std::span<const SettingSectionSpec> AdvancedPageSections()
	{
		return kSections;
	}

	bool DrawSettingRow(SettingsInterface* bsi, const SettingRowSpec& row, bool enabled)
	{
		const std::string title = fmt::format("{} {}", row.icon, Tr(row.title));
		const char* summary = Tr(row.summary);
		// Rows that share a title (the two recompiler switches) stay distinct items.
		ImGui::PushID(row.key);
		bool changed = false;
		switch (row.kind)
		{
			case SettingRowKind::Switch:
				changed = DrawSwitchSetting(bsi, title.c_str(), summary, row.section, row.key, row.value != 0, enabled);
				break;
			case SettingRowKind::IntList:
				DrawIntListSetting(bsi, title.c_str(), summary, row.section, row.key, row.value, row.options.data(),
					row.options.size(), true, 0, enabled);
				break;
			case SettingRowKind::Clamping:
				DrawClampingModeSetting(bsi, title.c_str(), summary, row.value);
				break;
			case SettingRowKind::IntStepper:
				DrawIntStepperSetting(bsi, title.c_str(), summary, row.section, row.key, row.value, row.minimum,
					row.maximum, 1, "%d", enabled);
				break;
		}
		ImGui::PopID();
		return changed;
	}

	void DrawAdvancedPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		// Read before its own switch is drawn, so a toggle shows or hides rows from the next frame.
		// The settings window holds the lock, so the base layer is asked directly.
		bool showAdvanced = false;
		if (const SettingsInterface* base = Host::Internal::BaseSettingsLayer())
			base->LookupBoolValue("UI", "ShowAdvancedSettings", &showAdvanced);
		const bool game = IsEditingGameSettings(bsi);

		ImGuiFullscreen::BeginButtonList(0);
		for (const SettingSectionSpec& section : kSections)
		{
			bool headed = section.heading == nullptr;
			for (const SettingRowSpec& row : section.rows)
			{
				if ((row.advancedOnly && !showAdvanced) || (row.globalOnly && game))
					continue;
				if (!headed)
				{
					ImGuiFullscreen::SectionHeading(Tr(section.heading));
					headed = true;
				}
				// The dependency is read after the rows above, so it follows a change in the same frame.
				const bool enabled = !row.alwaysDisabled && (!row.enabledBy || EffectiveCoreBool(bsi, row.enabledBy));
				DrawSettingRow(bsi, row, enabled);
			}
		}
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
