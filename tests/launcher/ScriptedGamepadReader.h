#pragma once

#include "GamepadReader.h"

#include <memory>
#include <optional>
#include <utility>

namespace kvex::test
{
	// What a scripted reader reports; the test keeps a pointer to it and changes it as it goes.
	struct GamepadScript
	{
		bool initialized = true;
		QStringList names;
		std::vector<kvex::input::GamepadState> states;
		// Names the next rescan finds (a controller plugged in meanwhile).
		std::optional<QStringList> namesAfterRescan;
		int rescans = 0;
	};

	// Controllers without hardware: every answer comes from the script.
	class ScriptedGamepadReader final : public GamepadReader
	{
	public:
		explicit ScriptedGamepadReader(std::shared_ptr<GamepadScript> script)
			: script(std::move(script))
		{
		}

		bool initialized() const override { return script->initialized; }
		void rescan() override
		{
			script->rescans++;
			if (script->namesAfterRescan)
				script->names = *std::exchange(script->namesAfterRescan, std::nullopt);
		}
		QStringList names() const override { return script->initialized ? script->names : QStringList(); }
		std::vector<kvex::input::GamepadState> read() const override
		{
			return script->initialized ? script->states : std::vector<kvex::input::GamepadState>();
		}

	private:
		std::shared_ptr<GamepadScript> script;
	};
} // namespace kvex::test
