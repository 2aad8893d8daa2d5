// The advanced page: the switch that reveals advanced rows everywhere, logging, and with advanced
// rows shown the processor, compatibility, save-state, graphics debugging and PINE options.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <cstddef>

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

		// Most rows of the page are advanced ones; the few others say so.
		constexpr PageRow Toggle(const char* icon, const char* title, const char* summary, const char* section,
			const char* key, bool on, bool advancedOnly = true)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = section, .key = key,
				.kind = PageRowKind::Switch, .number = on ? 1.0f : 0.0f, .advancedOnly = advancedOnly};
		}
		template <std::size_t N>
		constexpr PageRow Choice(const char* icon, const char* title, const char* summary, const char* section,
			const char* key, int value, const char* const (&labels)[N])
		{
			return {.icon = icon, .title = title, .summary = summary, .section = section, .key = key,
				.kind = PageRowKind::IntList, .number = static_cast<float>(value), .labels = labels, .count = N,
				.advancedOnly = true};
		}
		// unit: -1 the EE's FPU, 0 VU0, 1 VU1.
		constexpr PageRow Clamping(const char* icon, const char* title, const char* key, int unit)
		{
			return {.icon = icon, .title = title, .summary = kClampingSummary, .section = kRec, .key = key,
				.kind = PageRowKind::Clamping, .number = static_cast<float>(unit), .advancedOnly = true};
		}

		constexpr PageRow kTopRows[] = {
			PageRow{.icon = "\uF780", .title = "Show Advanced Settings",
				.summary = "Changing these options may cause games to become non-functional. Modify at your own risk, "
						   "the OLVIX team will not provide support for configurations with these settings changed.",
				.section = "UI", .key = "ShowAdvancedSettings", .kind = PageRowKind::Switch, .globalOnly = true},
		};

		// The log loader treats an absent console switch as off, so the rows do too.
		constexpr PageRow kLoggingRows[] = {
			Toggle("\uF120", "System Console",
				"Writes log messages to the system console (console window/standard output).", kLogging,
				"EnableSystemConsole", false, false),
			Toggle("\uF70E", "File Logging", "Writes log messages to emulog.txt.", kLogging, "EnableFileLogging", true,
				false),
			Toggle("\uF70E", "Verbose Logging", "Writes dev log messages to log sinks.", kLogging, "EnableVerbose",
				false, false),
			Toggle("\uF017", "Log Timestamps", "Writes timestamps alongside log messages.", kLogging,
				"EnableTimestamps", true),
			Toggle("\uF2DB", "EE Console", "Writes debug messages from the game's EE code to the console.", kLogging,
				"EnableEEConsole", false),
			Toggle("\uF2DB", "IOP Console", "Writes debug messages from the game's IOP code to the console.", kLogging,
				"EnableIOPConsole", false),
			Toggle("\uF51F", "CDVD Verbose Reads", "Logs disc reads from games.", kCore, "CdvdVerboseReads", false),
		};

		constexpr PageRow kEERows[] = {
			Choice("\uE097", "Rounding Mode", kFpuRoundingSummary, kCpu, "FPU.Roundmode", 3, kRoundingModes),
			Choice("\uF529", "Division Rounding Mode",
				"Determines how the results of floating-point division is rounded. Some games need specific settings.",
				kCpu, "FPUDiv.Roundmode", 0, kDivisionRoundingModes),
			Clamping("\uF149", "Clamping Mode", "fpuOverflow", -1),
			Toggle("\uF2DB", "Enable Recompiler",
				"Performs just-in-time binary translation of 64-bit MIPS-IV machine code to native code.", kRec,
				"EnableEE", true),
			Toggle("\uE4CF", "Enable Cache (Slow)",
				"Enables emulation of the EE's hardware cache. Interpreter only, provided for diagnostics.", kRec,
				"EnableEECache", false),
			Toggle("\uE4BB", "INTC Spin Detection",
				"Huge speedup for some games, with almost no compatibility side effects.", kHacks, "IntcStat", true),
			Toggle("\uE4BB", "Wait Loop Detection", "Moderate speedup for some games, with no known side effects.",
				kHacks, "WaitLoop", true),
			Toggle("\uF538", "Enable Fast Memory Access",
				"Uses backpatching to avoid register flushing on every memory access.", kRec, "EnableFastmem", true),
			Toggle("\uF04C", "Pause On TLB Miss",
				"Pauses the virtual machine when a TLB miss occurs, instead of ignoring it and continuing.", kRec,
				"PauseOnTLBMiss", false),
			Toggle("\uF538", "Enable Extended RAM (Dev Console)",
				"Exposes additional memory to the virtual machine, expanding the EE and IOP memory to 128MB and 8MB "
				"respectively.",
				kCpu, "ExtraMemory", false),
		};

		constexpr PageRow kVURows[] = {
			Choice("\uE097", "VU0 Rounding Mode", kFpuRoundingSummary, kCpu, "VU0.Roundmode", 3, kRoundingModes),
			Clamping("\uF149", "VU0 Clamping Mode", "vu0Overflow", 0),
			Choice("\uE097", "VU1 Rounding Mode", kFpuRoundingSummary, kCpu, "VU1.Roundmode", 3, kRoundingModes),
			Clamping("\uF149", "VU1 Clamping Mode", "vu1Overflow", 1),
			Toggle("\uF2DB", "Enable VU0 Recompiler (Micro Mode)",
				"Performs just-in-time binary translation of Vector Unit 0 (VU0) microprograms to native code.", kRec,
				"EnableVU0", true),
			Toggle("\uF2DB", "Enable VU1 Recompiler",
				"Performs just-in-time binary translation of Vector Unit 1 (VU1) microprograms to native code.", kRec,
				"EnableVU1", true),
			Toggle("\uF024", "mVU Flag Hack", "Good speedup and high compatibility, may cause graphical errors.",
				kHacks, "vuFlagHack", true),
			Toggle("\uF017", "Enable Instant VU1",
				"Runs VU1 instantly. Provides a modest speed improvement in most games. Safe for most games, but a few "
				"games may exhibit graphical errors.",
				kHacks, "vu1Instant", true),
		};

		constexpr PageRow kIOPRows[] = {
			Toggle("\uF2DB", "Enable Recompiler",
				"Performs just-in-time binary translation of 32-bit MIPS-I machine code to native code.", kRec,
				"EnableIOP", true),
		};

		constexpr PageRow kCompatibilityRows[] = {
			Toggle("\uF0AD", "Enable Game Fixes",
				"Automatically loads and applies fixes to known problematic games on game start.", kCore,
				"EnableGameFixes", true),
			Toggle("\uF462", "Enable Compatibility Patches",
				"Automatically loads and applies compatibility patches to known problematic games.", kCore,
				"EnablePatches", true),
		};

		constexpr PageRow kSaveStateRows[] = {
			Choice("\uF49E", "Compression Method", "Sets the compression algorithm for savestate.", kCore,
				"SavestateCompressionType", 2, kCompressionTypes),
			Choice("\uF066", "Compression Level", "Sets the compression level for savestate.", kCore,
				"SavestateCompressionRatio", 1, kCompressionLevels),
		};

		constexpr PageRow kGraphicsRows[] = {
			Toggle("\uF188", "Use Debug Device", "Enables API-level validation of graphics commands.", "EmuCore/GS",
				"UseDebugDevice", false),
			Toggle("\uF188", "Use Debug Blend", "Forces SW blending and disables several optimizations.", "EmuCore/GS",
				"UseDebugBlend", false),
		};

		// Off by default: the interface answers any local process.
		constexpr PageRow kPineRows[] = {
			Toggle("\uF6FF", "Enable PINE",
				"Enables the PINE Inter-Process Communication system, allowing external programs to interact with the "
				"emulator.",
				kCore, "EnablePINE", false),
			PageRow{.icon = "\uF6FF", .title = "PINE Slot",
				.summary = "The network port slot used for PINE IPC connections.", .section = kCore, .key = "PINESlot",
				.kind = PageRowKind::IntStepper, .number = static_cast<float>(kDefaultPineSlot),
				.minimum = kMinPineSlot, .maximum = kMaxPineSlot, .advancedOnly = true, .enabledBy = "EnablePINE"},
		};

		constexpr PageTable kTables[] = {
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
	} // namespace

	std::span<const PageTable> AdvancedPageTables()
	{
		return kTables;
	}

	void DrawAdvancedPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		// Read before its own switch is drawn, so a toggle shows or hides rows from the next frame.
		const bool showAdvanced = ShowAdvancedSettings();
		const bool game = IsEditingGameSettings(bsi);

		ImGuiFullscreen::BeginButtonList(0);
		for (const PageTable& table : kTables)
		{
			bool headed = table.name == nullptr;
			for (const PageRow& row : table.rows)
			{
				if (!PageRowShown(row, game, showAdvanced))
					continue;
				if (!headed)
				{
					ImGuiFullscreen::SectionHeading(Tr(table.name));
					headed = true;
				}
				DrawPageRow(bsi, row);
			}
		}
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
