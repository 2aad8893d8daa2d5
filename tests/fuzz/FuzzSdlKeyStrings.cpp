// SDL binding texts come from settings files: any device and input text must parse, write and
// display without crashing or reading out of bounds while no controller is open; every key
// written back must read in the current form, and a key parsed from a current form must come back
// the same.

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Input/SDLInputSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what, std::string_view text)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_sdl_key_strings: broken promise: %s (%.*s)\n", what,
				static_cast<int>(text.size()), text.data());
			std::abort();
		}
	}

	struct World
	{
		MemorySettingsInterface base;
		SDLInputSource source;

		World() { Host::Internal::SetBaseSettingsLayer(&base); }
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static World world;
	const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);
	// Device text before the first slash, input text after it; without a slash the text is the
	// input of player 0.
	const std::size_t slash = text.find('/');
	const std::string_view device = slash == std::string_view::npos ? std::string_view("SDL-0") : text.substr(0, slash);
	const std::string_view input = slash == std::string_view::npos ? text : text.substr(slash + 1);

	const std::optional<InputBindingKey> key = world.source.ParseKeyString(device, input);
	if (!key)
		return 0;
	const InputSource::KeyString written = world.source.KeyToString(*key, false, true);
	world.source.KeyToString(*key, true, false);
	world.source.KeyToIcon(*key);
	Require(!written.empty(), "a parsed key has a text", text);

	const std::string_view view = written.as_view();
	const std::size_t written_slash = view.find('/');
	Require(written_slash != std::string_view::npos, "a written key names its device", view);
	const std::optional<InputBindingKey> again =
		world.source.ParseKeyString(view.substr(0, written_slash), view.substr(written_slash + 1));
	Require(again.has_value(), "a written key parses", view);
	Require(!again->needs_migration, "a written key is in the current form", view);
	// SDL2-era forms may lose what the current form cannot say (an inverted gamepad axis); keys
	// read from a current form come back whole.
	if (!key->needs_migration)
		Require(again->bits == key->bits, "a written key parses to the same key", view);
	Require(world.source.KeyToString(*again, false, true).as_view() == view, "writing is stable", view);
	return 0;
}
