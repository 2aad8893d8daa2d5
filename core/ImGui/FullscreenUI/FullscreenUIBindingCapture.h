#pragma once

// The binding capture's reading of input events: which inputs were pressed, in the order they
// were first pressed, and when the capture completes. An axis whose first value is above the
// press threshold rests at its top end (a trigger reported as a full axis): it counts as pressed
// when it leaves that end, and is stored inverted. Owned by the capture hook, which the input
// manager runs under its mutex.

#include "core/Input/InputTypes.h"

#include <vector>

namespace FullscreenUI
{
	class BindingCapture
	{
	public:
		static constexpr float PressThreshold = 0.5f;
		static constexpr float RestTolerance = 0.25f;
		static constexpr float FullSweepThreshold = -0.5f;

		// One event; true when it released a pressed input, which completes the capture.
		bool Feed(InputBindingKey key, float value);
		// The inputs pressed so far as they are to be stored, first pressed first.
		const std::vector<InputBindingKey>& Pressed() const { return m_pressed; }

		// The same input, whatever its direction, inversion and migration state.
		static bool SameInput(InputBindingKey a, InputBindingKey b);

	private:
		struct History
		{
			InputBindingKey key;
			float initial;
			float minimum;
		};
		std::vector<InputBindingKey> m_pressed;
		std::vector<History> m_history;
	};
} // namespace FullscreenUI
