// The controls file is edited by hand: any bytes must read into a complete set, and what is read
// must write out and read back as the same set without a warning.
#include "ControlsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	void Require(bool condition)
	{
		if (!condition)
			std::abort();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace kvex::input;
	const std::string_view text(reinterpret_cast<const char*>(data), size);
	std::vector<std::string> warnings;
	const Bindings bindings = parse(text, &warnings);
	for (const std::string& warning : warnings)
		Require(warning.starts_with("line "));

	std::vector<std::string> again;
	Require(parse(serialize(bindings), &again) == bindings);
	Require(again.empty());

	// What the model shows and evaluates must hold for whatever the file bound.
	for (const auto* pairs : {&bindings.keyboard, &bindings.controller})
	{
		for (const BindingPair& pair : *pairs)
		{
			for (const Binding& binding : pair)
			{
				Require(binding.kind == BindingKind::None || !bindingLabel(binding).empty());
				Require(bindingFromId(bindingId(binding)) == binding);
			}
		}
	}
	GamepadState pressed;
	pressed.buttons.fill(true);
	pressed.axes.fill(1.0f);
	const std::vector<GamepadState> pads = {pressed, GamepadState{}};
	const PadState pad = evaluate(bindings, [](std::int32_t) { return true; }, pads);
	Require(pad.leftX >= -1.0f && pad.leftX <= 1.0f && pad.rightY >= -1.0f && pad.rightY <= 1.0f);
	return 0;
}
