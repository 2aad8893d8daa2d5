// The SDL source's settings, SDL start and stop with hints and the controller database, rumble,
// the device and motor lists, the automatic mapping and the face-button layout.

#include "core/Input/SDLInputSource.h"
#include "core/Input/SDLInputNames.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"

#include <SDL.h>

#include <fmt/format.h>

#include <algorithm>

namespace
{
	// Start and stop pass the same set, because SDL counts the users of each subsystem and the
	// counts have to balance.
	constexpr std::uint32_t kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC;
	constexpr const char* kControllerDbName = "game_controller_db.txt";
	// Red, green and blue as two hexadecimal digits each, by player number: "800000" is red 128
	// with no green or blue. ReadLedColour masks with 3 and dereferences the parsed result, so
	// there must be four entries and each must parse.
	constexpr std::array<const char*, 4> kDefaultLedTexts = {"000080", "800000", "008000", "808000"};
	// About 65.5 seconds. InputVibration.cpp sends a held level again after half a second, so a
	// long rumble does not run out.
	constexpr std::uint32_t kRumbleMs = 65535;
	// SDL's value for repeating an effect until it is stopped.
	constexpr std::uint32_t kHapticInfinity = 0xFFFFFFFFu;
	constexpr std::uint32_t kGamepadAxisCount = SDLInputNames::GamepadAxisCount;

	// The pressure axes of the pressure-sensitive PS3 pad (joystick axes 6-15).
	constexpr std::array<GenericInputBinding, 10> kPressureGenerics = {GenericInputBinding::Cross,
		GenericInputBinding::Circle, GenericInputBinding::Square, GenericInputBinding::Triangle,
		GenericInputBinding::L1, GenericInputBinding::R1, GenericInputBinding::DPadUp, GenericInputBinding::DPadDown,
		GenericInputBinding::DPadLeft, GenericInputBinding::DPadRight};
	// The buttons that such a pad still binds as plain buttons. Together with the ten pressure
	// axes they cover the same 15 generics as SDLInputNames::ButtonGenerics.
	constexpr std::array<std::pair<const char*, GenericInputBinding>, 5> kPressurePadButtons = {{
		{"Back", GenericInputBinding::Select},
		{"Guide", GenericInputBinding::System},
		{"Start", GenericInputBinding::Start},
		{"LeftStick", GenericInputBinding::L3},
		{"RightStick", GenericInputBinding::R3},
	}};

	// Hexadecimal from the start of the text, at least one digit, fitting 32 bits.
	std::optional<std::uint32_t> ReadHexColour(std::string_view text)
	{
		// 64 bits wide, so that one more digit after 0xFFFFFFFF still fits and the range check
		// below can see it.
		std::uint64_t value = 0;
		std::size_t digits = 0;
		for (const char c : text)
		{
			std::uint32_t digit;
			// The first character that is not a digit ends the number and keeps what was read:
			// "FF00 x" gives 0xFF00, while "#FF00" has no digit at the start and gives nothing.
			if (c >= '0' && c <= '9')
				digit = static_cast<std::uint32_t>(c - '0');
			else if (c >= 'a' && c <= 'f')
				digit = static_cast<std::uint32_t>(c - 'a' + 10);
			else if (c >= 'A' && c <= 'F')
				digit = static_cast<std::uint32_t>(c - 'A' + 10);
			else
				break;
			value = value * 16 + digit;
			if (value > 0xFFFFFFFFull)
				return std::nullopt;
			digits++;
		}
		if (digits == 0)
			return std::nullopt;
		return static_cast<std::uint32_t>(value);
	}

	// Maps 0..1 onto the 16-bit motor range, rounding down: 0.5 gives 32767.
	std::uint16_t ScaleIntensity(float intensity)
	{
		// NaN and out-of-range levels stay inside the motor's range.
		if (!(intensity > 0.0f))
			return 0;
		// Tested before the cast, since converting a float beyond 65535 to a 16-bit integer is
		// undefined.
		if (intensity >= 1.0f)
			return 65535;
		return static_cast<std::uint16_t>(intensity * 65535.0f);
	}
} // namespace

SDLInputSource::SDLInputSource(SdlApi api)
	: m_api(std::move(api))
{
}

// Does not close devices or stop SDL; that is Shutdown's work.
SDLInputSource::~SDLInputSource() = default;

std::unique_ptr<InputSource> SDLInputSource::Create()
{
	return std::make_unique<SDLInputSource>();
}

// Falls back to the player's default both when the key is missing and when its text is not a
// colour. Defaults repeat every four players, so player 5 gets entry 1.
std::uint32_t SDLInputSource::ReadLedColour(const SettingsInterface& si, std::uint32_t player)
{
	const std::uint32_t fallback = *ReadHexColour(kDefaultLedTexts[player & 3]);
	std::string text;
	if (!si.LookupStringValue("SDLExtra", fmt::format("Player{}LED", player).c_str(), &text))
		return fallback;
	return ReadHexColour(text).value_or(fallback);
}

// Restores the defaults by removing the keys: ReadLedColour then finds nothing and uses its
// fallback.
void SDLInputSource::WriteDefaultLedColors(SettingsInterface& si)
{
	for (std::uint32_t player = 0; player < kDefaultLedTexts.size(); player++)
		si.DeleteValue("SDLExtra", fmt::format("Player{}LED", player).c_str());
}

// Takes the colour as 0xRRGGBB; bits above the low 24 are dropped. A plain joystick has no gamepad
// handle and is skipped.
void SDLInputSource::ApplyLed(const ControllerEntry& entry, std::uint32_t colour)
{
	if (!entry.gamepad)
		return;
	// Three outcomes: no value is an error and is logged, false is a pad without a light and is
	// passed over silently, true sets the colour.
	const std::optional<bool> has_led = m_api.has_rgb_led(entry.gamepad);
	if (!has_led)
	{
		Logging::WriteView(
			LogLevel::Error, ConsoleColour::StrongRed, "SDLInputSource: SDL_GetGamepadProperties() failed");
		return;
	}
	if (*has_led)
		m_api.set_led(entry.gamepad, static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
			static_cast<std::uint8_t>(colour));
}

// Runs with the settings lock held. LED colours reach open controllers right here, but the hint
// list and the three switches are only stored, and SetHints hands them to SDL.
void SDLInputSource::LoadSettings(SettingsInterface& si)
{
	for (std::uint32_t player = 0; player < m_led_colours.size(); player++)
	{
		const std::uint32_t colour = ReadLedColour(si, player);
		if (colour == m_led_colours[player])
			continue;
		m_led_colours[player] = colour;
		// Taken while the settings lock is held, so the order is settings first, controllers
		// second. Code holding the controllers mutex must not wait for the settings lock, or the
		// two could deadlock.
		std::lock_guard lock(m_controllers_mutex);
		if (const ControllerEntry* entry = FindByPlayer(static_cast<std::int32_t>(player)))
			ApplyLed(*entry, colour);
	}

	m_sdl_hints = si.LookupKeyValueList("SDLHints");

	// Sets the fallback again after a failed lookup, whatever the lookup left in the value.
	const auto read_bool = [&si](const char* key, bool fallback) {
		bool value = fallback;
		if (!si.LookupBoolValue("InputSources", key, &value))
			value = fallback;
		return value;
	};
	m_enhanced_mode = read_bool("SDLControllerEnhancedMode", true);
	m_ps5_player_led = read_bool("SDLPS5PlayerLED", true);
	m_raw_input = read_bool("SDLRawInput", false);
}

// Has to run before InitializeSubsystem, because SDL loads the mapping file and picks its device
// drivers while starting. It reads only members, so it needs no settings lock.
void SDLInputSource::SetHints()
{
	const std::string user_db = Path::JoinPath(DataFolders::DataRoot, kControllerDbName);
	// Just one database is named: a file in the user's data folder takes the place of the one in
	// the resources and is not merged with it.
	if (!DataFolders::DataRoot.empty() && FileSystem::IsFile(user_db))
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen,
			"SDLInputSource: Using Controller DB from user directory: '{}'", user_db);
		m_api.set_hint("SDL_GAMECONTROLLERCONFIG_FILE", user_db.c_str());
	}
	else if (const std::string resource_db = DataFolders::ResolveResource(kControllerDbName);
			 !resource_db.empty() && FileSystem::IsFile(resource_db))
	{
		Logging::WriteView(
			LogLevel::Info, ConsoleColour::StrongGreen, "SDLInputSource: Using Controller DB from resources.");
		m_api.set_hint("SDL_GAMECONTROLLERCONFIG_FILE", resource_db.c_str());
	}
	else
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
			"SDLInputSource: Controller DB not found, it should be named '{}'", kControllerDbName);
	}

	// Bindings name face buttons by position; SDL must not swap them to match printed labels.
	m_api.set_hint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
	m_api.set_hint("SDL_JOYSTICK_RAWINPUT", m_raw_input ? "1" : "0");
	// SDL2's enhanced reports of the PlayStation pads come with their rumble hints.
	m_api.set_hint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", m_enhanced_mode ? "1" : "0");
	m_api.set_hint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", m_enhanced_mode ? "1" : "0");
	m_api.set_hint("SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED", m_ps5_player_led ? "1" : "0");
	m_api.set_hint("SDL_JOYSTICK_HIDAPI_WII", "1");

	// The user's own hints go last, so they replace a value set above under the same name: an
	// SDL_JOYSTICK_RAWINPUT entry here wins over the SDLRawInput switch.
	for (const auto& [name, value] : m_sdl_hints)
		m_api.set_hint(name.c_str(), value.c_str());
}

// SDL's priorities rise with severity, so warnings and errors are logged at Info too and only
// debug and verbose messages drop to Verbose. It can be called from any SDL thread.
void SDLInputSource::SdlLogSink(int priority, const char* message)
{
	Logging::WriteFormatted(priority >= SDL_LOG_PRIORITY_INFO ? LogLevel::Info : LogLevel::Verbose,
		ConsoleColour::Default, "SDL: {}", message ? message : "");
}

// Only a failed SDL start makes this false. If the mappings cannot be counted, that is logged and
// the source still runs.
bool SDLInputSource::InitializeSubsystem()
{
	if (!m_api.init_subsystem(kSubsystems))
	{
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed,
			"SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_HAPTIC) failed");
		return false;
	}
	m_api.route_log(&SDLInputSource::SdlLogSink, SDL_LOG_PRIORITY_INFO);
	m_started = true;

	if (const std::optional<int> count = m_api.gamepad_mapping_count())
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongGreen, "SDLInputSource: {} gamepad mappings are loaded.", *count);
	else
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::StrongRed, "SDL_GetGamepadMappings() failed {}", m_api.get_error());
	return true;
}

// The caller passes the settings lock held and gets it back held, on failure too. It is released
// while SDL starts, since LoadSettings has by then copied all that is needed into members.
bool SDLInputSource::Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	LoadSettings(si);
	settings_lock.unlock();
	SetHints();
	const bool started = InitializeSubsystem();
	settings_lock.lock();
	return started;
}

// Closes the first controller until none is left, so it relies on CloseDevice removing the entry;
// otherwise the loop would not end.
void SDLInputSource::CloseAllDevices()
{
	for (;;)
	{
		std::int32_t instance_id;
		{
			// Covers only reading the id and ends before CloseDevice is called. The id is copied
			// because a reference into the list must not be used once the lock is gone.
			std::lock_guard lock(m_controllers_mutex);
			if (m_controllers.empty())
				return;
			instance_id = m_controllers.front().instance_id;
		}
		CloseDevice(instance_id);
	}
}

// m_started pairs each quit with one successful start, so a second call, or one after a failed
// start, does nothing.
void SDLInputSource::QuitSubsystem()
{
	if (m_started)
	{
		m_api.quit_subsystem(kSubsystems);
		m_started = false;
	}
}

// Restarts SDL only if one of the three switches changed, as those are read when SDL starts.
// Changed LED colours need no restart, since LoadSettings has already applied them.
void SDLInputSource::UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	const bool old_enhanced = m_enhanced_mode;
	const bool old_ps5_led = m_ps5_player_led;
	const bool old_raw = m_raw_input;
	LoadSettings(si);
	if (old_enhanced == m_enhanced_mode && old_ps5_led == m_ps5_player_led && old_raw == m_raw_input)
		return;

	settings_lock.unlock();
	// The order matters: device handles must be closed while their subsystem still runs, and the
	// hints must be in place before it starts again.
	CloseAllDevices();
	QuitSubsystem();
	SetHints();
	// The result is not returned; after a failed restart IsInitialized gives false.
	InitializeSubsystem();
	settings_lock.lock();
}

void SDLInputSource::PumpEvents()
{
	SDL_Event event;
	while (m_api.poll_event(&event))
		ProcessEvent(event);
}

// Needs no device scan, because SDL announces devices as events in the same queue as their input.
// The result is false in every case.
bool SDLInputSource::ReloadDevices()
{
	PumpEvents();
	return false;
}

// The exchange reads and clears the flag in one step, so a request raised while MigrationFollowUp
// runs is kept for the next poll.
void SDLInputSource::PollEvents()
{
	PumpEvents();
	// Host::RunOnCPUThread has no CPU thread to run on in the library; the poll is on it.
	if (m_migration_follow_up.exchange(false))
		MigrationFollowUp();
}

// Can be repeated: with no controllers left and m_started cleared, both steps do nothing.
void SDLInputSource::Shutdown()
{
	CloseAllDevices();
	QuitSubsystem();
}

bool SDLInputSource::IsInitialized() const
{
	return m_started;
}

// For SDL's own instance id, as opposed to the player number that bindings use. The caller must
// hold m_controllers_mutex for as long as it uses the pointer, which points into m_controllers.
SDLInputSource::ControllerEntry* SDLInputSource::FindByInstance(std::int32_t instance_id)
{
	for (ControllerEntry& entry : m_controllers)
	{
		if (entry.instance_id == instance_id)
			return &entry;
	}
	return nullptr;
}

// The player number is the n of "SDL-n" and the source_index of a key. The same locking rule as
// for FindByInstance applies.
SDLInputSource::ControllerEntry* SDLInputSource::FindByPlayer(std::int32_t player_id)
{
	for (ControllerEntry& entry : m_controllers)
	{
		if (entry.player_id == player_id)
			return &entry;
	}
	return nullptr;
}

// Recognised by its shape: 16 axes are the six regular ones plus ten pressure axes. The handle is
// tested first, so a plain joystick never reaches real_type.
bool SDLInputSource::IsPressureSensitivePS3Pad(const ControllerEntry& entry) const
{
	return entry.gamepad && m_api.real_type(entry.gamepad) == SdlApi::TypePS3 && m_api.num_axes(entry.joystick) == 16 &&
		m_api.num_buttons(entry.joystick) == 11;
}

// The first text of each pair is the prefix that binding texts start with, the second the name to
// show.
InputSource::DeviceList SDLInputSource::EnumerateDevices()
{
	DeviceList devices;
	std::lock_guard lock(m_controllers_mutex);
	for (const ControllerEntry& entry : m_controllers)
	{
		const char* name = entry.gamepad ? m_api.gamepad_name(entry.gamepad) : m_api.joystick_name(entry.joystick);
		devices.emplace_back(fmt::format("SDL-{}", entry.player_id), name ? name : "Unknown Device");
	}
	return devices;
}

// Tests the ways to rumble in the same order as SendRumble, so the keys listed match what will be
// driven. A controller with none of them adds no key.
std::vector<InputBindingKey> SDLInputSource::EnumerateMotors()
{
	std::vector<InputBindingKey> motors;
	std::lock_guard lock(m_controllers_mutex);
	for (const ControllerEntry& entry : m_controllers)
	{
		const std::uint32_t index = static_cast<std::uint32_t>(entry.player_id);
		// An effect id of 0 is valid; a negative id means there is no left-right effect.
		if (entry.gamepad_rumble || entry.haptic_effect >= 0)
		{
			motors.push_back(MakeMotorKey(InputSourceType::SDL, index, 0));
			motors.push_back(MakeMotorKey(InputSourceType::SDL, index, 1));
		}
		else if (entry.haptic)
		{
			InputBindingKey key = MakeMotorKey(InputSourceType::SDL, index, 0);
			// A simple haptic device has one strength, so it gets a single key. The Haptic subtype
			// also keeps it out of the paired path of SetMotorPair.
			key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Haptic);
			motors.push_back(key);
		}
	}
	return motors;
}

// Appends to the mapping. Every check that can fail comes before the first append, so a false
// result leaves the mapping as it was.
bool SDLInputSource::GetGenericMapping(std::string_view device, GenericMapping& mapping)
{
	if (!device.starts_with("SDL-"))
		return false;
	const std::optional<std::int32_t> player_id = ReadLeadingInt32(device.substr(4));
	if (!player_id || *player_id < 0)
		return false;

	std::lock_guard lock(m_controllers_mutex);
	const ControllerEntry* entry = FindByPlayer(*player_id);
	if (!entry || !entry->gamepad)
		return false;

	const std::int32_t p = *player_id;
	// For player 0, axis 0 adds "SDL-0/-LeftX" as LeftStickLeft and "SDL-0/+LeftX" as
	// LeftStickRight. The triggers have no negative generic, so axis 4 adds only
	// "SDL-0/+LeftTrigger" as L2.
	for (std::uint32_t axis = 0; axis < kGamepadAxisCount; axis++)
	{
		const auto [negative, positive] = SDLInputNames::AxisGenerics[axis];
		if (negative != GenericInputBinding::Unknown)
			mapping.emplace_back(negative, fmt::format("SDL-{}/-{}", p, SDLInputNames::Axes[axis]));
		mapping.emplace_back(positive, fmt::format("SDL-{}/+{}", p, SDLInputNames::Axes[axis]));
	}

	if (IsPressureSensitivePS3Pad(*entry))
	{
		// The whole axis is bound, so its full travel becomes 0..1. The first entry, Cross, is
		// joystick axis 6 and the last, DPadRight, is axis 15.
		for (std::uint32_t i = 0; i < kPressureGenerics.size(); i++)
			mapping.emplace_back(kPressureGenerics[i], fmt::format("SDL-{}/FullJoyAxis{}", p, i + 6));
		for (const auto& [name, generic] : kPressurePadButtons)
			mapping.emplace_back(generic, fmt::format("SDL-{}/{}", p, name));
	}
	else
	{
		for (std::uint32_t button = 0; button < SDLInputNames::ButtonGenerics.size(); button++)
			mapping.emplace_back(
				SDLInputNames::ButtonGenerics[button], fmt::format("SDL-{}/{}", p, SDLInputNames::Buttons[button]));
	}

	if (entry->gamepad_rumble || entry->haptic_effect >= 0)
	{
		mapping.emplace_back(GenericInputBinding::SmallMotor, fmt::format("SDL-{}/SmallMotor", p));
		mapping.emplace_back(GenericInputBinding::LargeMotor, fmt::format("SDL-{}/LargeMotor", p));
	}
	else
	{
		// Both motors get the same binding. When their keys are equal, SetPadMotorIntensity sends
		// the stronger of the two levels once.
		mapping.emplace_back(GenericInputBinding::SmallMotor, fmt::format("SDL-{}/Haptic", p));
		mapping.emplace_back(GenericInputBinding::LargeMotor, fmt::format("SDL-{}/Haptic", p));
	}
	return true;
}

// The east button alone tells the families apart: it reads B on Xbox, Circle on PlayStation and A
// on Nintendo pads. A plain joystick has no labels and stays Unknown.
InputLayout SDLInputSource::GetControllerLayout(std::uint32_t index)
{
	std::lock_guard lock(m_controllers_mutex);
	const ControllerEntry* entry = FindByPlayer(static_cast<std::int32_t>(index));
	if (!entry || !entry->gamepad)
		return InputLayout::Unknown;
	switch (m_api.button_label(entry->gamepad, 1))
	{
		case SdlApi::LabelB:
			return InputLayout::Xbox;
		case SdlApi::LabelCircle:
			return InputLayout::Playstation;
		case SdlApi::LabelA:
			return InputLayout::Nintendo;
		default:
			return InputLayout::Unknown;
	}
}

// Sends both stored levels every time, because SDL's calls set the two motors together. The caller
// holds m_controllers_mutex and has updated the intensities.
void SDLInputSource::SendRumble(ControllerEntry& entry)
{
	const std::uint16_t large = entry.intensities[0];
	const std::uint16_t small = entry.intensities[1];
	if (entry.gamepad_rumble)
	{
		m_api.rumble_gamepad(entry.gamepad, large, small, kRumbleMs);
	}
	else if (entry.haptic_effect >= 0)
	{
		// The effect repeats without end, so silence means stopping it, not running it with zero
		// magnitudes.
		if (large == 0 && small == 0)
		{
			m_api.stop_effect(entry.haptic, entry.haptic_effect);
			return;
		}
		SDL_HapticEffect effect = {};
		effect.type = SDL_HAPTIC_LEFTRIGHT;
		effect.leftright.length = kRumbleMs;
		effect.leftright.large_magnitude = large;
		effect.leftright.small_magnitude = small;
		// Updating puts the new magnitudes into the effect already on the device; running it is
		// still needed, as it may never have started or may have been stopped.
		m_api.update_effect(entry.haptic, entry.haptic_effect, &effect);
		m_api.run_effect(entry.haptic, entry.haptic_effect, kHapticInfinity);
	}
	else if (entry.haptic)
	{
		// One strength has to serve for both motors, so the stronger wins: large 0 and small 65535
		// give 1.0.
		const float strength = static_cast<float>(std::max(large, small)) / 65535.0f;
		if (strength > 0.0f)
			m_api.play_rumble(entry.haptic, strength, kRumbleMs);
		else
			m_api.stop_rumble(entry.haptic);
	}
}

// Changes one motor and sends it with the level last stored for the other, so stopping the small
// motor leaves the large one running. Keys of other sources or kinds are ignored.
void SDLInputSource::SetMotor(InputBindingKey key, float intensity)
{
	const auto subtype = static_cast<InputSubclass>(key.source_subtype);
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::SDL) ||
		(subtype != InputSubclass::Motor && subtype != InputSubclass::Haptic))
		return;
	// Only the two motors have a stored level.
	if (key.data > 1)
		return;
	// Held through the send as well as the lookup, because the entry pointer leads into the shared
	// list.
	std::lock_guard lock(m_controllers_mutex);
	ControllerEntry* entry = FindByPlayer(static_cast<std::int32_t>(key.source_index));
	if (!entry)
		return;
	entry->intensities[key.data] = ScaleIntensity(intensity);
	SendRumble(*entry);
}

// Stores both levels before one send. Two SetMotor calls would send twice, the first time with an
// outdated level for the second motor.
void SDLInputSource::SetMotorPair(
	InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity)
{
	const auto motor = static_cast<std::uint32_t>(InputSubclass::Motor);
	const auto sdl = static_cast<std::uint32_t>(InputSourceType::SDL);
	if (large_key.source_type == sdl && small_key.source_type == sdl && large_key.source_subtype == motor &&
		small_key.source_subtype == motor && large_key.source_index == small_key.source_index)
	{
		if (large_key.data > 1 || small_key.data > 1)
			return;
		std::lock_guard lock(m_controllers_mutex);
		ControllerEntry* entry = FindByPlayer(static_cast<std::int32_t>(large_key.source_index));
		if (!entry)
			return;
		// The keys should name different motors: with the same number the small level would
		// overwrite the large one. SetPadMotorIntensity sends equal keys through SetMotor instead.
		entry->intensities[large_key.data] = ScaleIntensity(large_intensity);
		entry->intensities[small_key.data] = ScaleIntensity(small_intensity);
		SendRumble(*entry);
		return;
	}
	// Reached for motors on two controllers or for Haptic keys; each key is then checked and sent
	// on its own.
	SetMotor(large_key, large_intensity);
	SetMotor(small_key, small_intensity);
}
