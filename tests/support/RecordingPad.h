#pragma once

#include "core/SIO/Pad.h"

// A DualShock 2 in a controller place whose inputs are only recorded: PadBase::Set keeps every
// (input, value) it is handed, in order.
namespace kvex::test
{
	class RecordingPad final : public PadBase
	{
	public:
		ControllerType GetType() const override { return ControllerType::DualShock2; }
		const ControllerTypeInfo& GetInfo() const override { return *ControllerTypeInfoByType(1); }
		float GetEffectiveInput(std::uint32_t) const override { return 0.0f; }
	};
} // namespace kvex::test
