// Binding texts come from settings files: any text must bind, display and write back without
// crashing or reading out of bounds, with fake sources in the three controller slots and a host
// that names a few keys. Every key that parses must write back to a text that parses to the same
// key (the older-form flag aside, which writing back drops), and every chord written whole must
// read back as the same chord.

#include "FakeInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/HostServiceSeams.h"
#include "core/Input/InputManager.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	using Type = InputBindingInfo::Type;

	void Require(bool condition, const char* what, std::string_view text)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_input_binding_strings: broken promise: %s (%.*s)\n", what,
				static_cast<int>(text.size()), text.data());
			std::abort();
		}
	}

	const std::array<Host::Internal::KeyNameRow, 6> kKeys = {{
		{"A", 0x41, nullptr},
		{"F1", 0xffbe, nullptr},
		{"Shift", 0xffe1, "\xe2\x87\xa7"},
		{"Return", 0xff0d, "\xe2\x8f\x8e"},
		{"Space", 0x20, nullptr},
		{"1", 0x31, nullptr},
	}};

	struct World
	{
		MemorySettingsInterface base;
		MemorySettingsInterface profile;
		kvex::test::FakeInputSource sdl{InputSourceType::SDL, "SDL"};
		kvex::test::FakeInputSource dinput{InputSourceType::DInput, "DInput"};
		kvex::test::FakeInputSource xinput{InputSourceType::XInput, "XInput"};

		World()
		{
			Host::Internal::SetBaseSettingsLayer(&base);
			Host::Internal::SetKeyNameTable(kKeys);
			for (kvex::test::FakeInputSource* source : {&sdl, &dinput, &xinput})
			{
				source->Place();
				source->SetStarted(true);
				source->AddDevice(0, "Pad");
				source->SetIcon(0, "Button0", "\xe2\x92\xb6");
			}
		}
	};

	InputBindingKey WithoutMigration(InputBindingKey key)
	{
		key.needs_migration = 0;
		return key;
	}

	void CheckPartRoundTrip(std::string_view part)
	{
		const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(part);
		if (!key)
			return;
		const std::string written = InputManager::KeyToString(Type::Button, *key, false);
		// Keys a source cannot name are written as nothing, never as something else.
		if (written.empty())
			return;
		const std::optional<InputBindingKey> again = InputManager::ParseBindingKey(written);
		Require(again.has_value(), "a written key parses", written);
		Require(WithoutMigration(*again) == WithoutMigration(*key), "a written key parses to the same key", written);
		Require(InputManager::KeyToString(Type::Button, *again, false) == written, "writing is stable", written);
	}

	void CheckChord(std::string_view binding)
	{
		std::vector<InputBindingKey> keys;
		for (const std::string_view part : InputManager::SplitChordParts(binding))
		{
			const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(part);
			if (!key)
				return;
			keys.push_back(*key);
		}
		const std::string written = InputManager::KeysToBindingString(Type::Button, keys.data(), keys.size(), true);
		if (written.empty())
			return;
		const std::vector<std::string_view> parts = InputManager::SplitChordParts(written);
		Require(parts.size() == keys.size(), "a written chord keeps its parts", written);
		for (std::size_t i = 0; i < parts.size(); i++)
		{
			const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(parts[i]);
			Require(key && WithoutMigration(*key) == WithoutMigration(keys[i]), "a written chord reads back", written);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static World world;
	const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);

	// One binding string per line, as a multi-valued settings key holds them.
	std::vector<std::string> list;
	std::size_t start = 0;
	while (start <= text.size())
	{
		const std::size_t end = std::min(text.find('\n', start), text.size());
		list.emplace_back(text.substr(start, end - start));
		start = end + 1;
	}

	// The sources record every key they parse: what one input recorded goes with it, so that a
	// long run does not grow with the number of inputs.
	for (kvex::test::FakeInputSource* source : {&world.sdl, &world.dinput, &world.xinput})
		source->ClearCalls();
	{
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::Internal::ClearBindingTables();
	}
	const Type type = size ? static_cast<Type>(data[0] % 9) : Type::Button;
	int presses = 0;
	InputManager::AddBinding(list, InputManager::InputButtonHandler([&presses](std::int32_t s) { presses += s; }),
		type, world.profile, "Pad1", "Cross", true);
	InputManager::AddBinding(list, InputManager::InputAxisHandler([&presses](InputBindingKey, float) { presses++; }),
		Type::Axis, world.profile, "Pad1", "LeftX", true);

	for (const std::string& binding : list)
	{
		for (const std::string_view part : InputManager::SplitChordParts(binding))
		{
			CheckPartRoundTrip(part);
			// Drive whatever bound, pressed and released.
			if (const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(part))
			{
				InputManager::InvokeEvents(*key, 1.0f);
				InputManager::InvokeEvents(*key, -0.5f);
				InputManager::InvokeEvents(*key, 0.0f);
			}
		}
		CheckChord(binding);

		for (const bool icons : {false, true})
		{
			SmallString<256> display(binding);
			const bool changed = InputManager::FormatBindingForDisplay(display, icons);
			Require(changed || display.as_view() == binding, "display leaves unconverted text alone", binding);
		}
	}
	return 0;
}
