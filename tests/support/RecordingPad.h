#pragma once

#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"

#include <vector>

// A DualShock 2 that also records every (input, value) host input hands it, in order.
namespace kvex::test
{
	class RecordingPad final : public PadDualshock2
	{
	public:
		struct SetCall
		{
			std::uint32_t index;
			float value;
			bool operator==(const SetCall&) const = default;
		};

		explicit RecordingPad(std::uint8_t unified_slot = 0) : PadDualshock2(unified_slot, 0) {}

		void Set(std::uint32_t index, float value) override
		{
			m_sets.push_back({index, value});
			PadDualshock2::Set(index, value);
		}

		const std::vector<SetCall>& RecordedSets() const { return m_sets; }
		void ClearRecordedSets() { m_sets.clear(); }

	private:
		std::vector<SetCall> m_sets;
	};
} // namespace kvex::test
