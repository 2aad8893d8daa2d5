/*
 * Syncs the audio options with a SettingsWrapper and converts the sync mode to and from text. Enum
 * members travel as names: the current value is written into a text buffer, the wrapper may
 * replace it, and the result is looked up again. The debug flags are handled first, then the
 * output settings, and the stream parameters load last from the same output section.
 */
#include "core/Config/OlvixConfig.h"

#include "common/SettingsWrapper.h"
#include "common/SmallString.h"
#include "core/Config/TranslationCache.h"

#include <array>

namespace
{
	// Both tables are indexed by the numeric value of SPU2SyncMode, so they must keep the enum's
	// order. The first holds the stored names, and changing one makes existing settings
	// unrecognised; the second is for display only.
	constexpr std::array<const char*, 2> SyncModeNames = {"Disabled", "TimeStretch"};
	constexpr std::array<const char*, 2> SyncModeDisplayNames = {"Disabled (Noisy)", "TimeStretch (Recommended)"};
} // namespace

void OlvixConfig::SPU2Options::SyncWithSettings(SettingsWrapper& wrap)
{
#define SPU2_FLAG(name) name = wrap.SyncBitFlag("SPU2/Debug", #name, name, name)
	SPU2_FLAG(Global_Enable);
	SPU2_FLAG(Show_Messages);
	SPU2_FLAG(Show_Messages_Key_On_Off);
	SPU2_FLAG(Show_Messages_Voice_Off);
	SPU2_FLAG(Show_Messages_DMA_Transfer);
	SPU2_FLAG(Show_Messages_AutoDMA);
	SPU2_FLAG(Show_Messages_CacheStats);
	SPU2_FLAG(Log_Register_Access);
	SPU2_FLAG(Log_DMA_Transfers);
	SPU2_FLAG(Log_WAVE_Output);
	SPU2_FLAG(Dump_Info);
	SPU2_FLAG(Dump_Memory);
	SPU2_FLAG(Dump_Regs);
#undef SPU2_FLAG

	// The debug switches only count under the master switch.
	if (wrap.LoadsValues() && !Global_Enable)
		DebugBits = 0;

	constexpr const char* Section = "SPU2/Output";
	wrap.SyncUInt(Section, "StandardVolume", StandardVolume, StandardVolume);
	wrap.SyncUInt(Section, "FastForwardVolume", FastForwardVolume, FastForwardVolume);
	wrap.SyncBool(Section, "OutputMuted", OutputMuted, OutputMuted);

	// Names that match nothing leave the member as it was.
	SmallString<64> name(AudioStream::BackendKey(Backend));
	wrap.SyncSmallString(Section, "Backend", name, AudioStream::BackendKey(Backend));
	if (const std::optional<AudioBackend> backend = AudioStream::BackendFromKey(name.as_view()))
		Backend = *backend;

	// The buffer still holds the backend key, so it must be refilled before it is used for the
	// sync mode.
	name.set_cstr(SPU2SyncModeName(SyncMode));
	wrap.SyncSmallString(Section, "SyncMode", name, SPU2SyncModeName(SyncMode));
	if (const std::optional<SPU2SyncMode> mode = SPU2SyncModeFromName(name.as_view()))
		SyncMode = *mode;

	wrap.SyncString(Section, "DriverName", DriverName, DriverName);
	wrap.SyncString(Section, "DeviceName", DeviceName, DeviceName);

	StreamParameters.Load(wrap, Section);
}

// A value beyond the table gives "", never null, so the result can go straight into a string.
const char* SPU2SyncModeName(SPU2SyncMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	return (index < SyncModeNames.size()) ? SyncModeNames[index] : "";
}

std::optional<SPU2SyncMode> SPU2SyncModeFromName(std::string_view name)
{
	for (std::size_t i = 0; i < SyncModeNames.size(); i++)
	{
		if (name == SyncModeNames[i])
			return static_cast<SPU2SyncMode>(i);
	}
	return std::nullopt;
}

const char* SPU2SyncModeDisplayName(SPU2SyncMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	// The table keeps the untranslated text, and translation happens on each call.
	return (index < SyncModeDisplayNames.size()) ? Host::TranslatedCText("OlvixConfig", SyncModeDisplayNames[index]) : "";
}
