/*
 * Moves processor, speedup and compatibility settings between the option structs and a
 * SettingsWrapper, and finds speedups and fixes by id or name. Each SyncWithSettings hands its
 * current members to the wrapper and stores what comes back, so defaults set in the constructors
 * must be in place first. SyncUnitModes does the same for two fields packed into a control word.
 * The comparison methods tell whether two sets of options differ. Ids are positions in the name
 * tables, and the switches in the setters repeat that numbering by hand.
 */
#include "core/Config/OlvixConfig.h"

#include "common/SettingsWrapper.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace
{
	// Bit 6 and bits 13 to 14 are where the x86 MXCSR register keeps denormals-are-zero and
	// rounding control. The rounding mask works out as 3 << 13 = 0x6000.
	constexpr std::uint32_t DenormalsAreZeroBit = 1u << 6;
	constexpr std::uint32_t RoundingShift = 13;
	constexpr std::uint32_t RoundingMask = 3u << RoundingShift;

	// The index is the id that SetSpeedupValue takes, so entries and switch cases must move
	// together. These names are not the settings keys: id 0 is "mvuFlag" here but is stored under
	// "vuFlagHack".
	constexpr std::array<const char*, 4> SpeedupNames = {"mvuFlag", "instantVU1", "mtvu", "eeCycleRate"};

	// Positions must match the cases in SetCompatFix. Too many names would not compile, but too
	// few would silently leave null entries at the end.
	constexpr std::array<const char*, OlvixConfig::CompatFixOptions::Count> CompatFixNames = {
		"FpuMul", "GoemonTlb", "SoftwareRendererFMV", "SkipMPEG", "OPHFlag", "EETiming", "InstantDMA", "DMABusy",
		"GIFFIFO", "VIFFIFO", "VIF1Stall", "VuAddSub", "Ibit", "VUSync", "VUOverflow", "XGKick", "BlitInternalFPS",
		"FullVU0Sync"};
} // namespace

// The member name doubles as the settings key, so renaming a member abandons the value stored
// under the old key. The member goes in by value and the result is assigned back, which also works
// for bit-fields, since a non-const reference cannot bind to them.
#define SYNC_FLAG(section, name) name = wrap.SyncBitFlag(section, #name, name, name)

OlvixConfig::DynarecOptions::DynarecOptions()
{
	EnableEE = true;
	EnableIOP = true;
	EnableVU0 = true;
	EnableVU1 = true;
	vu0Overflow = true;
	vu1Overflow = true;
	fpuOverflow = true;
	EnableFastmem = true;
}

void OlvixConfig::DynarecOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "EmuCore/CPU/Recompiler";
	SYNC_FLAG(Section, EnableEE);
	SYNC_FLAG(Section, EnableIOP);
	SYNC_FLAG(Section, EnableEECache);
	SYNC_FLAG(Section, EnableVU0);
	SYNC_FLAG(Section, EnableVU1);
	SYNC_FLAG(Section, EnableFastmem);
	SYNC_FLAG(Section, PauseOnTLBMiss);
	SYNC_FLAG(Section, vu0Overflow);
	SYNC_FLAG(Section, vu0ExtraOverflow);
	SYNC_FLAG(Section, vu0SignOverflow);
	SYNC_FLAG(Section, vu0Underflow);
	SYNC_FLAG(Section, vu1Overflow);
	SYNC_FLAG(Section, vu1ExtraOverflow);
	SYNC_FLAG(Section, vu1SignOverflow);
	SYNC_FLAG(Section, vu1Underflow);
	SYNC_FLAG(Section, fpuOverflow);
	SYNC_FLAG(Section, fpuExtraOverflow);
	SYNC_FLAG(Section, fpuFullMode);
}

// Tests the strongest flag first, so the highest one set decides even when lower ones are clear:
// fpuFullMode alone gives 3.
std::uint8_t OlvixConfig::DynarecOptions::FpuClampLevel() const
{
	return fpuFullMode ? 3 : fpuExtraOverflow ? 2 : fpuOverflow ? 1 : 0;
}

// Same scheme as FpuClampLevel, with vu0SignOverflow as the top step. vu0Underflow has no
// influence.
std::uint8_t OlvixConfig::DynarecOptions::Vu0ClampLevel() const
{
	return vu0SignOverflow ? 3 : vu0ExtraOverflow ? 2 : vu0Overflow ? 1 : 0;
}

OlvixConfig::SpeedupOptions::SpeedupOptions()
{
	IntcStat = true;
	WaitLoop = true;
	vuFlagHack = true;
	vu1Instant = true;
}

void OlvixConfig::SpeedupOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "EmuCore/Speedhacks";
	EECycleRate = static_cast<std::int8_t>(wrap.SyncBitField(Section, "EECycleRate", EECycleRate, EECycleRate));
	EECycleSkip = static_cast<std::uint8_t>(wrap.SyncBitField(Section, "EECycleSkip", EECycleSkip, EECycleSkip));
	SYNC_FLAG(Section, fastCDVD);
	SYNC_FLAG(Section, IntcStat);
	SYNC_FLAG(Section, WaitLoop);
	SYNC_FLAG(Section, vuFlagHack);
	SYNC_FLAG(Section, vuThread);
	SYNC_FLAG(Section, vu1Instant);

	// Whatever the wrapper returned, the rate ends within -3 to 3 and the skip within 0 to 3.
	EECycleRate = std::clamp<std::int8_t>(EECycleRate, -3, 3);
	EECycleSkip = std::min<std::uint8_t>(EECycleSkip, 3);
}

// The result is 0 to 3. For example, 0x4000 masked with 0x6000 and shifted down by 13 gives 2.
std::uint32_t OlvixConfig::ProcessorOptions::RoundingModeOf(std::uint32_t control_word)
{
	return (control_word & RoundingMask) >> RoundingShift;
}

// Changes only the denormals bit and the rounding field; all other bits of control_word survive.
// The unit prefix in the keys lets several units share one section.
void OlvixConfig::ProcessorOptions::SyncUnitModes(SettingsWrapper& wrap, const char* section, std::uint32_t& control_word, const char* unit)
{
	const bool daz = (control_word & DenormalsAreZeroBit) != 0;
	// The formatted key is a temporary that lives until the full expression ends, so its c_str()
	// stays valid during the call.
	if (wrap.SyncBitFlag(section, fmt::format("{}.DenormalsAreZero", unit).c_str(), daz, daz))
		control_word |= DenormalsAreZeroBit;
	else
		control_word &= ~DenormalsAreZeroBit;

	std::uint32_t rounding = (control_word & RoundingMask) >> RoundingShift;
	wrap.SyncUInt(section, fmt::format("{}.Roundmode", unit).c_str(), rounding, rounding);
	// A larger number would spill out of the field: 4 << 13 is 0x8000, outside RoundingMask.
	// Limited to 3, it becomes 0x6000.
	rounding = std::min<std::uint32_t>(rounding, 3);
	control_word = (control_word & ~RoundingMask) | (rounding << RoundingShift);
}

bool OlvixConfig::ProcessorOptions::SameProcessorSettings(const ProcessorOptions& other) const
{
	return Recompiler.Bits == other.Recompiler.Bits && FpuControlWord == other.FpuControlWord &&
		   FpuDivControlWord == other.FpuDivControlWord && Vu0ControlWord == other.Vu0ControlWord &&
		   Vu1ControlWord == other.Vu1ControlWord;
}

// Narrower than SameProcessorSettings: a change to EnableFastmem, EnableEECache or a clamp flag
// does not count here.
bool OlvixConfig::ProcessorOptions::RecompilersChanged(const ProcessorOptions& other) const
{
	return Recompiler.EnableEE != other.Recompiler.EnableEE || Recompiler.EnableIOP != other.Recompiler.EnableIOP ||
		   Recompiler.EnableVU0 != other.Recompiler.EnableVU0 || Recompiler.EnableVU1 != other.Recompiler.EnableVU1;
}

bool OlvixConfig::ProcessorOptions::SameWord(std::uint32_t a, std::uint32_t b)
{
	return a == b;
}

bool OlvixConfig::ProcessorOptions::SameSpeedupWords(const SpeedupOptions& a, const SpeedupOptions& b)
{
	return a.Bits == b.Bits && a.EECycleRate == b.EECycleRate && a.EECycleSkip == b.EECycleSkip;
}

void OlvixConfig::CompatFixOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "EmuCore/Gamefixes";
	SYNC_FLAG(Section, VuAddSubHack);
	SYNC_FLAG(Section, FpuMulHack);
	SYNC_FLAG(Section, XgKickHack);
	SYNC_FLAG(Section, EETimingHack);
	SYNC_FLAG(Section, InstantDMAHack);
	SYNC_FLAG(Section, SoftwareRendererFMVHack);
	SYNC_FLAG(Section, SkipMPEGHack);
	SYNC_FLAG(Section, OPHFlagHack);
	SYNC_FLAG(Section, DMABusyHack);
	SYNC_FLAG(Section, VIFFIFOHack);
	SYNC_FLAG(Section, VIF1StallHack);
	SYNC_FLAG(Section, GIFFIFOHack);
	SYNC_FLAG(Section, GoemonTlbHack);
	SYNC_FLAG(Section, IbitHack);
	SYNC_FLAG(Section, VUSyncHack);
	SYNC_FLAG(Section, VUOverflowHack);
	SYNC_FLAG(Section, BlitInternalFPSHack);
	SYNC_FLAG(Section, FullVU0SyncHack);
}

OlvixConfig::ProfilerOptions::ProfilerOptions()
{
	RecBlocks_EE = true;
	RecBlocks_IOP = true;
	RecBlocks_VU0 = true;
	RecBlocks_VU1 = true;
}

#undef SYNC_FLAG

// Null for an unknown id, so callers must check before using the text.
const char* OlvixConfig::SpeedupName(std::uint32_t id)
{
	return (id < SpeedupNames.size()) ? SpeedupNames[id] : nullptr;
}

// The match is exact and case-sensitive: "mtvu" gives 2, "MTVU" gives nullopt.
std::optional<std::uint32_t> OlvixConfig::SpeedupFromName(std::string_view name)
{
	for (std::uint32_t id = 0; id < SpeedupNames.size(); id++)
	{
		if (name == SpeedupNames[id])
			return id;
	}
	return std::nullopt;
}

void OlvixConfig::SetSpeedupValue(SpeedupOptions& options, std::uint32_t id, std::int32_t value)
{
	switch (id)
	{
		case 1: options.vu1Instant = (value != 0); break;
		case 2: options.vuThread = (value != 0); break;
		// Clamped while still 32 bits wide, because narrowing first would turn 255 into -1 instead
		// of 3.
		case 3: options.EECycleRate = static_cast<std::int8_t>(std::clamp(value, -3, 3)); break;
		default: options.vuFlagHack = (value != 0); break;
	}
}

const char* OlvixConfig::CompatFixName(std::uint32_t id)
{
	return (id < CompatFixNames.size()) ? CompatFixNames[id] : nullptr;
}

// An id without a case changes nothing.
void OlvixConfig::SetCompatFix(CompatFixOptions& options, std::uint32_t id, bool enabled)
{
	switch (id)
	{
		case 0: options.FpuMulHack = enabled; break;
		case 1: options.GoemonTlbHack = enabled; break;
		case 2: options.SoftwareRendererFMVHack = enabled; break;
		case 3: options.SkipMPEGHack = enabled; break;
		case 4: options.OPHFlagHack = enabled; break;
		case 5: options.EETimingHack = enabled; break;
		case 6: options.InstantDMAHack = enabled; break;
		case 7: options.DMABusyHack = enabled; break;
		case 8: options.GIFFIFOHack = enabled; break;
		case 9: options.VIFFIFOHack = enabled; break;
		case 10: options.VIF1StallHack = enabled; break;
		case 11: options.VuAddSubHack = enabled; break;
		case 12: options.IbitHack = enabled; break;
		case 13: options.VUSyncHack = enabled; break;
		case 14: options.VUOverflowHack = enabled; break;
		case 15: options.XgKickHack = enabled; break;
		case 16: options.BlitInternalFPSHack = enabled; break;
		case 17: options.FullVU0SyncHack = enabled; break;
		default: break;
	}
}
