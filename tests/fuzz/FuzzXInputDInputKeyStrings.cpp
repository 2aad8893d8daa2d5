// Binding texts of the XInput and DirectInput sources come from settings files, possibly written
// on another platform. Any device and binding text must parse or be refused without reading out
// of bounds, and every key that parses must write back to a text that parses to the same key.
// The input is split at its first "/" into device and binding.

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Input/DInputSource.h"
#include "core/Input/XInputSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what, std::string_view text)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_xinput_dinput_key_strings: broken promise: %s (%.*s)\n", what,
				static_cast<int>(text.size()), text.data());
			std::abort();
		}
	}

	void RoundTrip(InputSource& source, std::string_view device, std::string_view binding, std::string_view input)
	{
		const std::optional<InputBindingKey> key = source.ParseKeyString(device, binding);
		if (!key)
			return;
		const InputSource::KeyString written = source.KeyToString(*key, false, false);
		Require(!written.empty(), "a parsed key has a text", input);
		(void)source.KeyToString(*key, true, false);
		(void)source.KeyToIcon(*key);
		const std::string_view text = written.as_view();
		const std::size_t slash = text.find('/');
		Require(slash != std::string_view::npos, "a written key has a device part", input);
		const std::optional<InputBindingKey> again = source.ParseKeyString(text.substr(0, slash), text.substr(slash + 1));
		Require(again.has_value(), "a written key parses", input);
		Require(again->bits == key->bits, "a written key parses to the same key", input);
	}

	struct World
	{
		MemorySettingsInterface base;
		XInputSource xinput;
		DInputSource dinput;
		World() { Host::Internal::SetBaseSettingsLayer(&base); }
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static World world;
	const std::string input(size ? reinterpret_cast<const char*>(data) : "", size);
	const std::size_t slash = input.find('/');
	const std::string_view view(input);
	const std::string_view device = view.substr(0, slash == std::string::npos ? view.size() : slash);
	const std::string_view binding = slash == std::string::npos ? std::string_view() : view.substr(slash + 1);

	// Each text also goes through the other source's parser under its prefix.
	RoundTrip(world.xinput, device, binding, input);
	RoundTrip(world.dinput, device, binding, input);
	for (const char* prefix : {"XInput-", "DInput-"})
	{
		const std::string prefixed = prefix + std::string(device);
		RoundTrip(world.xinput, prefixed, binding, input);
		RoundTrip(world.dinput, prefixed, binding, input);
	}
	return 0;
}
