// The eight controllers of the console, one model per unified index: made and replaced to match
// the configuration, given their settings, released, and carried through save states. The set
// lives on the CPU thread and has no lock.

#include "core/SIO/Pad.h"

#include "core/SIO/MacroButton.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/SIO/Pad/PadGuitar.h"
#include "core/SIO/Pad/PadJogcon.h"
#include "core/SIO/Pad/PadNegcon.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/SIO/Pad/PadPopn.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/VMManager/StateWrapper.h"
#include "core/VMManager/VMManager.h"

#include <array>
#include <fmt/format.h>
#include <memory>

namespace
{
	constexpr std::uint32_t kPadPlaces = 8;
	// Transfers a controller plugged in while a game runs answers as absent, so that the game
	// sees it unplugged and plugged in again.
	constexpr std::uint64_t kReplugEjectTicks = 50;
	constexpr float kUnfreezeNoticeSeconds = 2.0f;

	struct PadSet
	{
		std::array<std::unique_ptr<PadBase>, kPadPlaces> pads;
		// Tests put controllers of their own over a place.
		std::array<PadBase*, kPadPlaces> test_pads = {};
		// The multitap flags of the last apply, by port.
		std::array<bool, 2> multitap = {};

		~PadSet()
		{
			for (std::uint32_t i = kPadPlaces; i-- > 0;)
				pads[i].reset();
		}
	};
	PadSet s_set;

	// A transfer to a place that is still empty meets nobody.
	PadNotConnected s_absent(0, 0);

	std::uint32_t PortOfIndex(std::uint32_t unified_index)
	{
		// The pair is (multitap slot, port).
		return PadIndexToPortAndSlot(unified_index).second;
	}

	// Multitap slots 1-3 of a port.
	bool IsMultitapSlot(std::uint32_t unified_index)
	{
		return unified_index >= 2;
	}

	const char* TypeName(std::uint8_t type)
	{
		const ControllerTypeInfo* info = ControllerTypeInfoByType(type);
		return info ? info->LocalizedName() : "UNKNOWN";
	}

	float ReadFloat(const SettingsInterface& si, const char* section, const char* key, float fallback)
	{
		float value = fallback;
		return si.LookupFloatValue(section, key, &value) ? value : fallback;
	}

	std::int32_t ReadInt(const SettingsInterface& si, const char* section, const char* key)
	{
		std::int32_t value = 0;
		return si.LookupIntValue(section, key, &value) ? value : 0;
	}

	// Absent keys take the set's own defaults, which are not the type records' (an axis scale of
	// 1.33, a pressure modifier of 1).
	void LoadSettings(PadBase& pad, const SettingsInterface& si, const std::string& section, const ControllerTypeInfo& info)
	{
		const char* s = section.c_str();
		pad.SetAxisScale(ReadFloat(si, s, "Deadzone", 0.0f), ReadFloat(si, s, "AxisScale", 1.33f));
		bool diagonal = false;
		if (!si.LookupBoolValue(s, "UseDiagonalScaleCorrection", &diagonal))
			diagonal = false;
		pad.SetDiagonalScaleCorrection(diagonal);
		pad.SetButtonDeadzone(ReadFloat(si, s, "ButtonDeadzone", 0.0f));
		if (info.vibration_caps != ControllerTypeInfo::NoVibration)
		{
			pad.SetVibrationScale(0, ReadFloat(si, s, "LargeMotorScale", 1.0f));
			pad.SetVibrationScale(1, ReadFloat(si, s, "SmallMotorScale", 1.0f));
		}
		pad.SetPressureModifier(ReadFloat(si, s, "PressureModifier", 1.0f));
		const std::int32_t invert_l = ReadInt(si, s, "InvertL");
		const std::int32_t invert_r = ReadInt(si, s, "InvertR");
		pad.SetAnalogInvertL((invert_l & 1) != 0, (invert_l & 2) != 0);
		pad.SetAnalogInvertR((invert_r & 1) != 0, (invert_r & 2) != 0);
	}
} // namespace

PadBase* PadCreate(std::uint32_t unified_index, std::uint8_t type, std::uint64_t eject_ticks)
{
	if (unified_index >= kPadPlaces)
		return nullptr;
	const std::uint8_t slot = static_cast<std::uint8_t>(unified_index);
	std::unique_ptr<PadBase> pad;
	switch (static_cast<ControllerType>(type))
	{
		case ControllerType::DualShock2: pad = std::make_unique<PadDualshock2>(slot, eject_ticks); break;
		case ControllerType::Guitar: pad = std::make_unique<PadGuitar>(slot, eject_ticks); break;
		case ControllerType::Jogcon: pad = std::make_unique<PadJogcon>(slot, eject_ticks); break;
		case ControllerType::Negcon: pad = std::make_unique<PadNegcon>(slot, eject_ticks); break;
		case ControllerType::Popn: pad = std::make_unique<PadPopn>(slot, eject_ticks); break;
		default: pad = std::make_unique<PadNotConnected>(slot, eject_ticks); break;
	}
	std::swap(s_set.pads[unified_index], pad);
	return s_set.pads[unified_index].get();
}

void PadApplySettings(SettingsInterface& si)
{
	PadResetMacroButtons();
	const std::array<bool, 2> multitap = {CurrentConfig.Pad.MultitapPort1, CurrentConfig.Pad.MultitapPort2};
	const std::uint64_t eject_ticks = VMManager::CurrentState() != VMState::Shutdown ? kReplugEjectTicks : 0;

	for (std::uint32_t i = 0; i < kPadPlaces; i++)
	{
		const std::string section = PadSectionName(i);
		const std::uint8_t configured = CurrentConfig.Pad.ControllerTypes[i];
		const std::uint32_t port = PortOfIndex(i);
		// A multitap slot without the multitap holds nobody, whatever its configured type.
		const std::uint8_t type =
			(IsMultitapSlot(i) && !multitap[port]) ? static_cast<std::uint8_t>(ControllerType::NotConnected) : configured;
		const PadBase* current = s_set.pads[i].get();
		// Changing a port's multitap setting replugs every controller of the port.
		if (!current || static_cast<std::uint8_t>(current->GetType()) != type || multitap[port] != s_set.multitap[port])
			PadCreate(i, type, eject_ticks);

		PadBase& pad = *s_set.pads[i];
		const ControllerTypeInfo* info = ControllerTypeInfoByType(configured);
		if (!info)
			info = &pad.GetInfo();
		LoadSettings(pad, si, section, *info);
		PadLoadMacroButtonConfig(si, i, *info);
	}
	s_set.multitap = multitap;
}

void PadShutdownAll()
{
	for (std::unique_ptr<PadBase>& place : s_set.pads)
	{
		std::unique_ptr<PadBase> pad = std::move(place);
		place.reset();
		pad.reset();
	}
}

PadBase* PadAtIndex(std::uint32_t unified_index)
{
	if (unified_index >= kPadPlaces)
		return nullptr;
	if (PadBase* pad = s_set.test_pads[unified_index])
		return pad;
	return s_set.pads[unified_index].get();
}

PadBase* PadAt(std::uint32_t port, std::uint32_t slot)
{
	return PadAtIndex(PortAndSlotToPadIndex(port, slot));
}

PadBase& PadForTransfer(std::uint32_t port, std::uint32_t slot)
{
	PadBase* pad = PadAt(port, slot);
	return pad ? *pad : s_absent;
}

bool PadIsConnectedAt(std::uint32_t unified_index)
{
	const PadBase* pad = PadAtIndex(unified_index);
	return pad && pad->GetType() != ControllerType::NotConnected;
}

void PadInsertForTest(std::uint32_t unified_index, PadBase* pad)
{
	if (unified_index < kPadPlaces)
		s_set.test_pads[unified_index] = pad;
}

void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value)
{
	if (PadBase* pad = PadAtIndex(unified_index))
		pad->Set(input, value);
}

void PadReleaseAllInputs()
{
	for (std::uint32_t i = 0; i < kPadPlaces; i++)
	{
		PadBase* pad = PadAtIndex(i);
		if (!pad || pad->GetType() == ControllerType::NotConnected)
			continue;
		const ControllerTypeInfo& info = pad->GetInfo();
		for (std::uint32_t b = 0; b < info.num_bindings; b++)
		{
			const InputBindingInfo::Type kind = info.bindings[b].bind_type;
			if (kind == InputBindingInfo::Type::Button || kind == InputBindingInfo::Type::Axis ||
				kind == InputBindingInfo::Type::HalfAxis)
			{
				pad->Set(info.bindings[b].bind_index, 0.0f);
			}
		}
	}
}

bool PadFreezeAll(StateWrapper& sw)
{
	if (sw.IsWriting())
	{
		if (!sw.CheckMarker("PAD"))
			return false;
		for (std::uint32_t i = 0; i < kPadPlaces; i++)
		{
			PadBase* pad = PadAtIndex(i);
			std::uint8_t type = pad ? static_cast<std::uint8_t>(pad->GetType()) : 0;
			sw.TransferByte(type);
			if (sw.HasError() || (pad ? !pad->Freeze(sw) : !s_absent.Freeze(sw)))
				return false;
		}
		return !sw.HasError();
	}

	if (!sw.CheckMarker("PAD"))
	{
		Logging::InfoErrorPrintf("PAD state is invalid! Leaving the current state in place.");
		return false;
	}
	for (std::uint32_t i = 0; i < kPadPlaces; i++)
	{
		std::uint8_t stored = 0;
		sw.TransferByte(stored);
		if (sw.HasError())
			return false;
		PadBase* pad = PadAtIndex(i);
		const std::uint8_t current = pad ? static_cast<std::uint8_t>(pad->GetType()) : 0;
		if (pad && current == stored)
		{
			if (!pad->Freeze(sw))
				return false;
			continue;
		}

		const auto [slot, port] = PadIndexToPortAndSlot(i);
		Host::QueueIconOSDMessage(fmt::format("UnfreezePad{}Changed", i), OverlayLayout::Glyph::Controller,
			fmt::format(fmt::runtime(Host::TranslatedCopy("Pad",
							"Controller port {0}, slot {1} has a {2} connected, but the save state has a {3}.\n"
							"Ejecting {2} and replacing it with {3}, then plugging {2} back in.")),
				port, slot, TypeName(current), TypeName(stored)),
			kUnfreezeNoticeSeconds);
		// The stored controller reads its own block, so that the later ones stay aligned; then
		// the configured one comes back, seen as unplugged and plugged in again.
		PadCreate(i, stored, 0)->Freeze(sw);
		PadCreate(i, current, kReplugEjectTicks);
	}
	return !sw.HasError();
}
