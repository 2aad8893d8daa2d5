/*
 * Sets the defaults of the configuration and walks its members through a SettingsWrapper, whose
 * kind decides whether the walk loads, saves or erases. SyncWithSettings is the root walk: it
 * handles the core keys itself and hands the larger sections to their own walks, while
 * SyncAllWithSettings adds the USB and controller ports. CopySettingsBetween and EraseFromSettings
 * run the root walk on a temporary record. TakeRuntimeStrings carries the state of the running
 * game from one record to its replacement.
 */
#include "core/Config/OlvixConfig.h"

#include "common/FPControl.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"

#include <fmt/format.h>
#include <memory>
#include <utility>

OlvixConfig CurrentConfig;

OlvixConfig::OlvixConfig()
{
	// Only switches that start on are listed; the others are off because the CoreFlags initializer
	// zeroes the whole word before this body runs.
	EnablePatches = true;
	EnableFastBoot = true;
	EnableRecordingTools = true;
	EnableGameFixes = true;
	UseSavestateSelector = true;
	InhibitScreensaver = true;
	BackupSavestate = true;
	WarnAboutUnsafeSettings = true;

	for (std::uint32_t slot = 0; slot < Mcd.size(); slot++)
	{
		Mcd[slot].Filename = MemcardDefaultFileName(slot);
		// Cards behind a multitap start disabled but still get a default file name, so enabling
		// one needs no further setting.
		Mcd[slot].Enabled = !PadIndexIsMultitapSlot(slot);
	}
}

OlvixConfig::PadOptions::PadOptions()
{
	for (std::uint32_t port = 0; port < ControllerTypes.size(); port++)
	{
		// The types are kept as plain bytes, so the enum is cast on the way in here and in
		// SyncPadSettings.
		ControllerTypes[port] = static_cast<std::uint8_t>(
			PadDefaultConnected(port) ? ControllerType::DualShock2 : ControllerType::NotConnected);
	}
}

bool OlvixConfig::SpeedLimitOptions::operator==(const SpeedLimitOptions& other) const
{
	return Bits == other.Bits && NominalScalar == other.NominalScalar && TurboScalar == other.TurboScalar &&
		   SlomoScalar == other.SlomoScalar;
}

// The key is the member's own spelling, so renaming a member renames its key and values already
// stored under the old name are no longer found. A bit-field cannot bind to a non-const reference,
// hence the value goes in as an argument and the result is assigned back. SYNC_FLAG(CoreSection,
// HostFs) becomes HostFs = wrap.SyncBitFlag(CoreSection, "HostFs", HostFs, HostFs). Both macros
// expect a local named wrap.
#define SYNC_FLAG(section, name) name = wrap.SyncBitFlag(section, #name, name, name)
#define SYNC_MEMBER_FLAG(section, object, name) object.name = wrap.SyncBitFlag(section, #name, object.name, object.name)

void OlvixConfig::SyncWithSettings(SettingsWrapper& wrap)
{
	// The order of this walk is the key order of a saved file.
	constexpr const char* CoreSection = "EmuCore";
	SYNC_FLAG(CoreSection, CdvdVerboseReads);
	SYNC_FLAG(CoreSection, CdvdDumpBlocks);
	SYNC_FLAG(CoreSection, CdvdPrecache);
	SYNC_FLAG(CoreSection, EnablePatches);
	SYNC_FLAG(CoreSection, EnableCheats);
	SYNC_FLAG(CoreSection, EnablePINE);
	SYNC_FLAG(CoreSection, EnableWideScreenPatches);
	SYNC_FLAG(CoreSection, EnableNoInterlacingPatches);
	SYNC_FLAG(CoreSection, EnableFastBoot);
	SYNC_FLAG(CoreSection, EnableFastBootFastForward);
	SYNC_FLAG(CoreSection, EnableThreadPinning);
	SYNC_FLAG(CoreSection, EnableRecordingTools);
	SYNC_FLAG(CoreSection, EnableGameFixes);
	SYNC_FLAG(CoreSection, SaveStateOnShutdown);
	SYNC_FLAG(CoreSection, UseSavestateSelector);
	SYNC_FLAG(CoreSection, EnableDiscordPresence);
	SYNC_FLAG(CoreSection, InhibitScreensaver);
	SYNC_FLAG(CoreSection, HostFs);
	SYNC_FLAG(CoreSection, BackupSavestate);
	SYNC_FLAG(CoreSection, WarnAboutUnsafeSettings);
	SYNC_FLAG(CoreSection, ManuallySetRealTimeClock);
	SYNC_FLAG(CoreSection, UseSystemLocaleFormat);

	Speedhacks.SyncWithSettings(wrap);

	constexpr const char* CpuSection = "EmuCore/CPU";
	// The four units share one section and are told apart by the prefix of their keys, as in
	// "FPU.Roundmode" and "FPUDiv.Roundmode".
	ProcessorOptions::SyncUnitModes(wrap, CpuSection, Cpu.FpuControlWord, "FPU");
	ProcessorOptions::SyncUnitModes(wrap, CpuSection, Cpu.FpuDivControlWord, "FPUDiv");
	ProcessorOptions::SyncUnitModes(wrap, CpuSection, Cpu.Vu0ControlWord, "VU0");
	ProcessorOptions::SyncUnitModes(wrap, CpuSection, Cpu.Vu1ControlWord, "VU1");
	SYNC_MEMBER_FLAG(CpuSection, Cpu, ExtraMemory);

	Cpu.Recompiler.SyncWithSettings(wrap);
	GS.SyncWithSettings(wrap);
	SPU2.SyncWithSettings(wrap);
	DEV9.SyncWithSettings(wrap);
	Gamefixes.SyncWithSettings(wrap);

	constexpr const char* ProfilerSection = "EmuCore/Profiler";
	SYNC_MEMBER_FLAG(ProfilerSection, Profiler, Enabled);
	SYNC_MEMBER_FLAG(ProfilerSection, Profiler, RecBlocks_EE);
	SYNC_MEMBER_FLAG(ProfilerSection, Profiler, RecBlocks_IOP);
	SYNC_MEMBER_FLAG(ProfilerSection, Profiler, RecBlocks_VU0);
	SYNC_MEMBER_FLAG(ProfilerSection, Profiler, RecBlocks_VU1);

	// These members are one byte wide, so they use the call that returns its result, which is then
	// narrowed back.
	SavestateCompressionType = static_cast<std::uint8_t>(
		wrap.SyncBitField(CoreSection, "SavestateCompressionType", SavestateCompressionType, SavestateCompressionType));
	SavestateCompressionRatio = static_cast<std::uint8_t>(
		wrap.SyncBitField(CoreSection, "SavestateCompressionRatio", SavestateCompressionRatio, SavestateCompressionRatio));

	DebuggerAnalysis.SyncWithSettings(wrap);
	Trace.SyncWithSettings(wrap);
	Achievements.SyncWithSettings(wrap);

	wrap.SyncString(CoreSection, "GzipIsoIndexTemplate", GzipIsoIndexTemplate, GzipIsoIndexTemplate);
	wrap.SyncInt(CoreSection, "PINESlot", PINESlot, PINESlot);
	wrap.SyncInt(CoreSection, "RtcYear", RtcYear, RtcYear);
	wrap.SyncInt(CoreSection, "RtcMonth", RtcMonth, RtcMonth);
	wrap.SyncInt(CoreSection, "RtcDay", RtcDay, RtcDay);
	wrap.SyncInt(CoreSection, "RtcHour", RtcHour, RtcHour);
	wrap.SyncInt(CoreSection, "RtcMinute", RtcMinute, RtcMinute);
	wrap.SyncInt(CoreSection, "RtcSecond", RtcSecond, RtcSecond);
	wrap.SyncString(CoreSection, "BlockDumpSaveDirectory", BlockDumpSaveDirectory, BlockDumpSaveDirectory);

	wrap.SyncString("Filenames", "BIOS", BiosFilename, BiosFilename);

	constexpr const char* FramerateSection = "Framerate";
	wrap.SyncFloat(FramerateSection, "NominalScalar", EmulationSpeed.NominalScalar, EmulationSpeed.NominalScalar);
	wrap.SyncFloat(FramerateSection, "TurboScalar", EmulationSpeed.TurboScalar, EmulationSpeed.TurboScalar);
	wrap.SyncFloat(FramerateSection, "SlomoScalar", EmulationSpeed.SlomoScalar, EmulationSpeed.SlomoScalar);

	// These two switches belong to EmulationSpeed but are stored in the GS section, not beside the
	// speed factors in "Framerate".
	SYNC_MEMBER_FLAG("EmuCore/GS", EmulationSpeed, SyncToHostRefreshRate);
	SYNC_MEMBER_FLAG("EmuCore/GS", EmulationSpeed, UseVSyncForTiming);

	SyncMemoryCardSlots(wrap);

	// Runs after the GS walk because it needs the ratio just loaded. Saving and erasing skip it,
	// so they do not disturb the ratio the running game has in force.
	if (wrap.LoadsValues())
	{
		ActiveAspectRatio = GS.AspectRatio;
		// "Auto 4:3/3:2" leaves the shape to the game, so no patched ratio applies.
		if (ActiveAspectRatio == 1)
			PatchAspectRatio = 0.0f;
	}
}

#undef SYNC_FLAG
#undef SYNC_MEMBER_FLAG

void OlvixConfig::SyncAllWithSettings(SettingsWrapper& wrap)
{
	SyncWithSettings(wrap);
	SyncUSBPortSettings(wrap);
	SyncPadSettings(wrap);
}

// Gives each card an enable key and a file name key. Numbers in the keys count from one while the
// code counts from zero: slot 0, if it is not a multitap slot, uses "Slot1_Enable", and a multitap
// card at port 0, tap slot 1 uses "Multitap1_Slot2_Enable".
void OlvixConfig::SyncMemoryCardSlots(SettingsWrapper& wrap)
{
	constexpr const char* Section = "MemoryCards";
	for (std::uint32_t slot = 0; slot < Mcd.size(); slot++)
	{
		MemoryCardSlotOptions& card = Mcd[slot];
		std::string enable_key;
		std::string filename_key;
		if (!PadIndexIsMultitapSlot(slot))
		{
			enable_key = fmt::format("Slot{}_Enable", slot + 1);
			filename_key = fmt::format("Slot{}_Filename", slot + 1);
		}
		else
		{
			const std::uint32_t port = MemcardSlotToPort(slot) + 1;
			const std::uint32_t tap_slot = MemcardSlotToMultitapSlot(slot) + 1;
			enable_key = fmt::format("Multitap{}_Slot{}_Enable", port, tap_slot);
			filename_key = fmt::format("Multitap{}_Slot{}_Filename", port, tap_slot);
		}
		wrap.SyncBool(Section, enable_key.c_str(), card.Enabled, card.Enabled);
		wrap.SyncString(Section, filename_key.c_str(), card.Filename, card.Filename);
	}
}

// The device type is stored by name and converted back on a load. That has to happen before the
// subtype is walked, because the subtype's key is built from the type's name.
void OlvixConfig::SyncUSBPortSettings(SettingsWrapper& wrap)
{
	for (std::uint32_t port = 0; port < USB.size(); port++)
	{
		USBPortOptions& options = USB[port];
		const std::string section = UsbPortSectionName(port);

		std::string type = UsbDeviceTypeKey(options.DeviceType);
		wrap.SyncString(section.c_str(), "Type", type, type);
		if (wrap.LoadsValues())
			options.DeviceType = UsbDeviceTypeFromName(type);

		// A port without a device (-1) has no subtype key, so its subtype is neither read nor
		// written.
		if (options.DeviceType >= 0)
		{
			const std::string subtype_key = fmt::format("{}_subtype", UsbDeviceTypeKey(options.DeviceType));
			// The default is 0 and not the current value, so a load that finds no subtype for the
			// device does not keep one left from before.
			wrap.SyncUInt(section.c_str(), subtype_key.c_str(), options.DeviceSubtype, 0);
		}
	}
}

void OlvixConfig::SyncPadSettings(SettingsWrapper& wrap)
{
	for (std::uint32_t port = 0; port < Pad.ControllerTypes.size(); port++)
	{
		const std::string section = PadSectionName(port);

		const ControllerTypeInfo* current = ControllerTypeInfoByType(Pad.ControllerTypes[port]);
		// A type number missing from the table is written under the name of type 0, which must
		// therefore be in the table.
		std::string type = current ? current->name : ControllerTypeInfoByType(0)->name;
		wrap.SyncString(section.c_str(), "Type", type, type);
		// The conversion back from the name is for loads only; other walks leave the controller
		// type as it is.
		if (!wrap.LoadsValues())
			continue;

		if (const ControllerTypeInfo* info = ControllerTypeInfoByName(type))
		{
			Pad.ControllerTypes[port] = static_cast<std::uint8_t>(info->type);
		}
		else
		{
			// An unknown name disconnects the port rather than keeping the type it had before the
			// load.
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
				"Invalid controller type {} specified in config, disconnecting.", type);
			Pad.ControllerTypes[port] = static_cast<std::uint8_t>(ControllerType::NotConnected);
		}
	}

	wrap.SyncBool("Pad", "MultitapPort1", Pad.MultitapPort1, Pad.MultitapPort1);
	wrap.SyncBool("Pad", "MultitapPort2", Pad.MultitapPort2, Pad.MultitapPort2);
}

// Loads into a temporary record and then saves that record, so values pass through the members'
// types instead of being copied as text. A key missing from src ends up in dest with its default.
void OlvixConfig::CopySettingsBetween(SettingsInterface& dest, SettingsInterface& src)
{
	// Declared first so that it is destroyed last and spans both walks.
	FPControlGuard fp_guard;
	auto config = std::make_unique<OlvixConfig>();
	SettingsLoadWrapper load(src);
	config->SyncWithSettings(load);
	SettingsSaveWrapper save(dest);
	config->SyncWithSettings(save);
}

// The fresh record is there only to drive the walk; the clearing wrapper uses the keys it names.
void OlvixConfig::EraseFromSettings(SettingsInterface& si)
{
	FPControlGuard fp_guard;
	auto config = std::make_unique<OlvixConfig>();
	SettingsClearWrapper clear(si);
	config->SyncWithSettings(clear);
}

// Deletes the keys instead of storing false: in a layered view an absent key lets a lower layer
// answer, whereas a stored false would override it.
void OlvixConfig::EraseDefaultPatchSwitches(SettingsInterface& si)
{
	si.DeleteValue("EmuCore", "EnableWideScreenPatches");
	si.DeleteValue("EmuCore", "EnableNoInterlacingPatches");
}

std::string OlvixConfig::BiosFilePath() const
{
	// Answered before joining, so that callers can test for an empty string instead of getting a
	// path made from the folder alone.
	if (BiosFilename.empty())
		return std::string();
	return Path::JoinPath(DataFolders::Bios, BiosFilename);
}

// The slot indexes the array directly, so the caller keeps it in range. The path is built whether
// or not the card is enabled.
std::string OlvixConfig::MemoryCardFilePath(std::uint32_t slot) const
{
	return Path::JoinPath(DataFolders::MemoryCards, Mcd[slot].Filename);
}

// Call this after the new record has been loaded: a load sets ActiveAspectRatio, may reset
// PatchAspectRatio and walks BlockDumpSaveDirectory, so it could overwrite what was taken over.
void OlvixConfig::TakeRuntimeStrings(OlvixConfig& other)
{
	if (&other == this)
		return;

	// std::exchange leaves the old record's string definitely empty, where a plain move would
	// leave it unspecified.
	BlockDumpSaveDirectory = std::exchange(other.BlockDumpSaveDirectory, std::string());
	BiosExtensionModulePath = std::exchange(other.BiosExtensionModulePath, std::string());
	GameLaunchArguments = std::exchange(other.GameLaunchArguments, std::string());
	// Only the type is carried over; file name and enabled state stay as the new settings have
	// them.
	for (std::size_t slot = 0; slot < Mcd.size(); slot++)
		Mcd[slot].Type = other.Mcd[slot].Type;
	ActiveAspectRatio = other.ActiveAspectRatio;
	PatchAspectRatio = other.PatchAspectRatio;
}

// The subtype counts even when neither port has a device, so {-1, 0} and {-1, 1} differ.
bool SamePortPair(const OlvixConfig::USBPortOptions& a, const OlvixConfig::USBPortOptions& b)
{
	return a.DeviceType == b.DeviceType && a.DeviceSubtype == b.DeviceSubtype;
}
