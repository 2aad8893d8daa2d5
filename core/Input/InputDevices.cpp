// The devices the input manager reaches: device lists and generic mappings for automatic binding,
// motor bindings, device arrival and removal, and the prompt glyph style the user interface picks.

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"

#include "common/Logging.h"
#include "core/Host.h"
#include "core/USB/USB.h"
#include "core/VMManager/VMManager.h"

#include <array>
#include <atomic>

namespace
{
	// The order decides which source wins, since GenericMappingForDevice and ParseMotorBinding
	// both stop at the first one that answers. Keep it equal to the list in
	// InputBindingStrings.cpp, or the motors and buttons of one device could end up with different
	// sources.
	constexpr std::array<InputSourceType, 3> kSourceTypes = {InputSourceType::SDL, InputSourceType::DInput,
		InputSourceType::XInput};

	struct KeyboardMappingRow
	{
		GenericInputBinding generic;
		// A complete binding text that ParseBindingKey can read, not a bare key name.
		const char* binding;
	};
	// The keys a keyboard player gets by default, in the order automatic mapping applies them.
	constexpr std::array<KeyboardMappingRow, 24> kKeyboardMapping = {{
		{GenericInputBinding::DPadUp, "Keyboard/Up"},
		{GenericInputBinding::DPadRight, "Keyboard/Right"},
		{GenericInputBinding::DPadDown, "Keyboard/Down"},
		{GenericInputBinding::DPadLeft, "Keyboard/Left"},
		{GenericInputBinding::LeftStickUp, "Keyboard/W"},
		{GenericInputBinding::LeftStickRight, "Keyboard/D"},
		{GenericInputBinding::LeftStickDown, "Keyboard/S"},
		{GenericInputBinding::LeftStickLeft, "Keyboard/A"},
		{GenericInputBinding::RightStickUp, "Keyboard/T"},
		{GenericInputBinding::RightStickRight, "Keyboard/H"},
		{GenericInputBinding::RightStickDown, "Keyboard/G"},
		{GenericInputBinding::RightStickLeft, "Keyboard/F"},
		{GenericInputBinding::Start, "Keyboard/Return"},
		{GenericInputBinding::Select, "Keyboard/Backspace"},
		{GenericInputBinding::Triangle, "Keyboard/I"},
		{GenericInputBinding::Circle, "Keyboard/L"},
		{GenericInputBinding::Cross, "Keyboard/K"},
		{GenericInputBinding::Square, "Keyboard/J"},
		{GenericInputBinding::L1, "Keyboard/Q"},
		{GenericInputBinding::L2, "Keyboard/1"},
		{GenericInputBinding::L3, "Keyboard/2"},
		{GenericInputBinding::R1, "Keyboard/E"},
		{GenericInputBinding::R2, "Keyboard/3"},
		{GenericInputBinding::R3, "Keyboard/4"},
	}};

	// Set by the user interface's thread, read by the sources and the glyph selection.
	std::atomic<std::uint8_t> s_prompt_glyph_style{0};
} // namespace

// Keyboard and mouse are listed unconditionally and first. A source that is absent or not started
// adds nothing, so its devices are missing until it runs.
InputSource::DeviceList InputManager::ListDevicesForAutoBinding()
{
	InputSource::DeviceList devices = {{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}};
	for (const InputSourceType type : kSourceTypes)
	{
		InputSource* source = GetInputSource(type);
		if (!source || !source->IsInitialized())
			continue;
		for (auto& device : source->EnumerateDevices())
			devices.push_back(std::move(device));
	}
	return devices;
}

// The name must match "Keyboard" exactly to get the fixed table. Other names go to the started
// sources in turn, and the first to return true ends the search.
InputSource::GenericMapping InputManager::GenericMappingForDevice(std::string_view device)
{
	InputSource::GenericMapping mapping;
	if (device == "Keyboard")
	{
		for (const KeyboardMappingRow& row : kKeyboardMapping)
			mapping.emplace_back(row.generic, row.binding);
		return mapping;
	}
	for (const InputSourceType type : kSourceTypes)
	{
		InputSource* source = GetInputSource(type);
		if (source && source->IsInitialized() && source->GetGenericMapping(device, mapping))
			break;
	}
	return mapping;
}

// Writes key and source only on success, so a caller must check the result before using them. The
// text is taken as a single part: there is no chord splitting and no trimming here, unlike in
// AddBinding.
bool InputManager::ParseMotorBinding(std::string_view binding, InputBindingKey* key, InputSource** source)
{
	const std::size_t slash = binding.find('/');
	if (slash == std::string_view::npos)
	{
		Logging::InfoWarningPrintf("Malformed binding: '%.*s'", static_cast<int>(binding.size()), binding.data());
		return false;
	}
	// The keyboard and the pointers drive no motors: only the sources are asked.
	for (const InputSourceType type : kSourceTypes)
	{
		InputSource* candidate = GetInputSource(type);
		if (!candidate || !candidate->IsInitialized())
			continue;
		if (const std::optional<InputBindingKey> parsed =
				candidate->ParseKeyString(binding.substr(0, slash), binding.substr(slash + 1)))
		{
			*key = *parsed;
			*source = candidate;
			return true;
		}
	}
	return false;
}

void InputManager::SetPromptGlyphStyle(std::uint8_t style)
{
	// Relaxed order is enough because this byte stands alone: no other data is published through
	// it.
	s_prompt_glyph_style.store(style, std::memory_order_relaxed);
}

std::uint8_t InputManager::PromptGlyphStyle()
{
	return s_prompt_glyph_style.load(std::memory_order_relaxed);
}

// The USB side hears of the device only while a virtual machine is active; the host is told in
// either case, and last.
void InputManager::NotifyDeviceConnected(std::string_view identifier, std::string_view display_name)
{
	if (VMManager::HasActiveVM())
		UsbNotifyInputDeviceConnected(identifier);
	Host::InputDeviceAttached(identifier, display_name);
}

// With an active machine the order is USB devices, the machine's own handler, then the host. The
// key carries the source type and index by which HasBindingsForDevice finds a device's bindings.
void InputManager::NotifyDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	if (VMManager::HasActiveVM())
	{
		UsbNotifyInputDeviceDisconnected(identifier);
		VMManager::OnControllerDisconnected(key, identifier);
	}
	Host::InputDeviceDetached(key, identifier);
}
