#pragma once

#include "core/SIO/Pad/PadDualshock2.h"
#include "core/SIO/Pad/PadGuitar.h"
#include "core/SIO/Pad/PadJogcon.h"
#include "core/SIO/Pad/PadNegcon.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/SIO/Pad/PadPopn.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kvex::test::PadModelsCommon
{
	// The plain eight-byte poll, and the command that puts a pad into config mode.
	inline const std::vector<std::uint8_t> Poll8 = {0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	inline const std::vector<std::uint8_t> Enter = {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

	// A pad of the given model in a slot; any other type gives the empty port's pad.
	inline std::unique_ptr<PadBase> Make(ControllerType type, std::uint8_t slot = 0)
	{
		switch (type)
		{
			case ControllerType::DualShock2: return std::make_unique<PadDualshock2>(slot, 0);
			case ControllerType::Guitar: return std::make_unique<PadGuitar>(slot, 0);
			case ControllerType::Jogcon: return std::make_unique<PadJogcon>(slot, 0);
			case ControllerType::Negcon: return std::make_unique<PadNegcon>(slot, 0);
			case ControllerType::Popn: return std::make_unique<PadPopn>(slot, 0);
			default: return std::make_unique<PadNotConnected>(slot, 0);
		}
	}
} // namespace kvex::test::PadModelsCommon
