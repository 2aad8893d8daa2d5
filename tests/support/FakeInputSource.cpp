/*
 * Plays an input source whose devices, icons and failures are scripted by the test, and logs the
 * calls made on it as text. ParseKeyString turns a device and input text into a binding key, and
 * InputText does the reverse for KeyToString, KeyToIcon and the motor log, so the two must change
 * together. The log has its own mutex, while the devices, flags and hooks have none and should be
 * set up before other threads use the source.
 */
#include "FakeInputSource.h"

#include "core/Input/InputManager.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace kvex::test
{
	namespace
	{
		// The order is part of the key encoding: a direction's position here is added to four
		// times the hat number.
		constexpr std::array<std::string_view, 4> kHatDirections = {"Up", "Right", "Down", "Left"};
		constexpr std::uint32_t kLargeMotor = 0;
		constexpr std::uint32_t kSmallMotor = 1;
		// The modifier value no real source makes.
		constexpr std::uint32_t kUnusedModifier = 3;

		// Decimal digits that make up the whole text and fit 32 bits.
		std::optional<std::uint32_t> WholeNumber(std::string_view text)
		{
			std::uint32_t value = 0;
			const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
			// from_chars stops at the first character that is no digit, so "12x" fails the end
			// check, and 4294967296 fails as out of range. The empty test must come before text[0]
			// is read.
			if (text.empty() || error != std::errc() || end != text.data() + text.size() || text[0] == '+' ||
				text[0] == '-')
				return std::nullopt;
			return value;
		}
	} // namespace

	FakeInputSource::FakeInputSource(InputSourceType type, std::string prefix) : m_type(type), m_prefix(std::move(prefix))
	{
	}

	FakeInputSource::~FakeInputSource()
	{
		// Runs first, while the members are intact and a placed source is still in its slot.
		if (m_on_destroy)
			m_on_destroy();
		// Another source may have been placed in the slot since; that one must stay.
		if (m_placed && InputManager::GetInputSource(m_type) == this)
			InputManager::Internal::PlaceSourceForTest(m_type, nullptr);
	}

	void FakeInputSource::Place()
	{
		InputManager::Internal::PlaceSourceForTest(m_type, this);
		m_placed = true;
	}

	void FakeInputSource::AddDevice(std::uint32_t index, std::string display_name, InputLayout layout)
	{
		// Adding an index again replaces the name and layout but keeps the icons set for it.
		Device& device = m_devices[index];
		device.display_name = std::move(display_name);
		device.layout = layout;
	}

	void FakeInputSource::SetIcon(std::uint32_t index, std::string input, std::string glyph)
	{
		// Creates the device if the index is new, with an empty name and unknown layout, and it is
		// then enumerated like the others.
		m_devices[index].icons[std::move(input)] = std::move(glyph);
	}

	std::vector<std::string> FakeInputSource::Calls() const
	{
		std::unique_lock lock(m_calls_mutex);
		return m_calls;
	}

	void FakeInputSource::ClearCalls()
	{
		std::unique_lock lock(m_calls_mutex);
		m_calls.clear();
	}

	void FakeInputSource::Record(std::string call)
	{
		std::unique_lock lock(m_calls_mutex);
		m_calls.push_back(std::move(call));
	}

	bool FakeInputSource::Initialize(SettingsInterface&, std::unique_lock<std::mutex>&)
	{
		Record("Initialize");
		// A scripted failure also stops a source that was started before.
		m_started = !m_fail_initialize;
		return m_started;
	}

	void FakeInputSource::UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&)
	{
		Record("UpdateSettings");
	}

	bool FakeInputSource::ReloadDevices()
	{
		return false;
	}

	void FakeInputSource::Shutdown()
	{
		Record("Shutdown");
		// Cleared before the hook, which therefore sees IsInitialized() as false.
		m_started = false;
		if (m_on_shutdown)
			m_on_shutdown();
	}

	void FakeInputSource::PollEvents()
	{
		// Record lets go of the log's mutex before the hook runs, so the hook may call Calls() or
		// ClearCalls().
		Record("PollEvents");
		if (m_on_poll)
			m_on_poll();
	}

	std::optional<InputBindingKey> FakeInputSource::ParseKeyString(std::string_view device, std::string_view binding)
	{
		// Logged before any check, so texts that are refused appear too.
		Record(fmt::format("Parse {}/{}", device, binding));
		// Wants the prefix, a dash and at least one more character. With prefix "Pad", "Pad-0"
		// passes, "Pad-" is too short and "Pads-0" has no dash at position 3. The size test also
		// keeps that index within the text.
		if (!device.starts_with(m_prefix) || device.size() <= m_prefix.size() + 1 || device[m_prefix.size()] != '-')
			return std::nullopt;
		const std::optional<std::uint32_t> index = WholeNumber(device.substr(m_prefix.size() + 1));
		if (!index || *index > 255)
			return std::nullopt;

		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(m_type);
		key.source_index = *index;
		// Stripped before the matching below, which needs the digits to reach the end of the text.
		// One mark is removed, so "Button0~~" is refused.
		if (binding.ends_with('~'))
		{
			key.invert = 1;
			binding.remove_suffix(1);
		}

		const auto numbered = [&binding](std::string_view name) -> std::optional<std::uint32_t> {
			if (!binding.starts_with(name))
				return std::nullopt;
			return WholeNumber(binding.substr(name.size()));
		};
		const auto with = [&key](InputSubclass subclass, std::uint32_t data, InputModifier modifier) {
			key.source_subtype = static_cast<std::uint32_t>(subclass);
			key.data = data;
			key.modifier = static_cast<std::uint32_t>(modifier);
			return key;
		};

		if (const auto n = numbered("Button"))
			return with(InputSubclass::Button, *n, InputModifier::None);
		// Does not catch the newer spelling: "Button3" without its "B" leaves "utton3", which is
		// no number.
		if (const auto n = numbered("B"))
		{
			// Apart from this flag "B3" gives the same key as "Button3", and InputText writes both
			// as "Button3".
			key.needs_migration = 1;
			return with(InputSubclass::Button, *n, InputModifier::None);
		}
		if (const auto n = numbered("+Axis"))
			return with(InputSubclass::Axis, *n, InputModifier::None);
		if (const auto n = numbered("-Axis"))
			return with(InputSubclass::Axis, *n, InputModifier::Negate);
		if (const auto n = numbered("FullAxis"))
			return with(InputSubclass::Axis, *n, InputModifier::FullAxis);
		if (const auto n = numbered("*Axis"))
			return with(InputSubclass::Axis, *n, static_cast<InputModifier>(kUnusedModifier));
		if (binding == "LargeMotor" || binding == "SmallMotor")
			return with(InputSubclass::Motor, binding == "LargeMotor" ? kLargeMotor : kSmallMotor, InputModifier::None);
		if (binding.starts_with("Hat"))
		{
			for (std::uint32_t direction = 0; direction < kHatDirections.size(); direction++)
			{
				if (!binding.ends_with(kHatDirections[direction]))
					continue;
				// What lies between "Hat" and the direction. "Hat2Left" leaves "2" and becomes 2 *
				// 4 + 3 = 11; "HatUp" leaves nothing and is refused.
				const std::string_view number = binding.substr(3, binding.size() - 3 - kHatDirections[direction].size());
				const std::optional<std::uint32_t> hat = WholeNumber(number);
				// Keeps the encoded value within 32 bits: the largest hat accepted is 1073741822,
				// which gives at most 4294967291.
				if (!hat || *hat > 0xFFFFFFFFu / kHatDirections.size() - 1)
					return std::nullopt;
				return with(InputSubclass::Hat, *hat * kHatDirections.size() + direction, InputModifier::None);
			}
		}
		return std::nullopt;
	}

	std::string FakeInputSource::InputText(InputBindingKey key) const
	{
		if (key.source_type != static_cast<std::uint32_t>(m_type))
			return {};
		std::string text;
		switch (static_cast<InputSubclass>(key.source_subtype))
		{
			case InputSubclass::Button: text = fmt::format("Button{}", key.data); break;
			case InputSubclass::Axis:
				switch (static_cast<InputModifier>(key.modifier))
				{
					case InputModifier::None: text = fmt::format("+Axis{}", key.data); break;
					case InputModifier::Negate: text = fmt::format("-Axis{}", key.data); break;
					case InputModifier::FullAxis: text = fmt::format("FullAxis{}", key.data); break;
					default: return {};
				}
				break;
			case InputSubclass::Hat:
				// Undoes the parser's packing: 11 / 4 is hat 2 and 11 % 4 is direction 3, so
				// "Hat2Left".
				text = fmt::format("Hat{}{}", key.data / kHatDirections.size(), kHatDirections[key.data % kHatDirections.size()]);
				break;
			case InputSubclass::Motor:
				if (key.data != kLargeMotor && key.data != kSmallMotor)
					return {};
				text = key.data == kLargeMotor ? "LargeMotor" : "SmallMotor";
				break;
			default: return {};
		}
		if (key.invert)
			text += '~';
		return text;
	}

	InputSource::KeyString FakeInputSource::KeyToString(InputBindingKey key, bool display, bool)
	{
		KeyString text;
		const std::string input = InputText(key);
		// A key that has no text gives an empty string, without the device part. Otherwise button
		// 3 reads "Pad-0/Button3", or "Pad-0 Button3" for display.
		if (!input.empty())
			text.AppendFormatted("{}-{}{}{}", m_prefix, static_cast<std::uint32_t>(key.source_index), display ? " " : "/", input);
		return text;
	}

	InputSource::KeyString FakeInputSource::KeyToIcon(InputBindingKey key)
	{
		KeyString text;
		const auto device = m_devices.find(key.source_index);
		if (key.source_type != static_cast<std::uint32_t>(m_type) || device == m_devices.end())
			return text;
		// Looked up by the full input text, so an inverted key needs an icon of its own under
		// "Button0~".
		const auto icon = device->second.icons.find(InputText(key));
		if (icon != device->second.icons.end())
			text.AppendFormatted("{}-{} {}", m_prefix, static_cast<std::uint32_t>(key.source_index), icon->second);
		return text;
	}

	InputSource::DeviceList FakeInputSource::EnumerateDevices()
	{
		DeviceList devices;
		for (const auto& [index, device] : m_devices)
			devices.emplace_back(fmt::format("{}-{}", m_prefix, index), device.display_name);
		return devices;
	}

	std::vector<InputBindingKey> FakeInputSource::EnumerateMotors()
	{
		std::vector<InputBindingKey> motors;
		// Each device gets both motors, large before small, in order of index.
		for (const auto& entry : m_devices)
		{
			motors.push_back(MakeMotorKey(m_type, entry.first, kLargeMotor));
			motors.push_back(MakeMotorKey(m_type, entry.first, kSmallMotor));
		}
		return motors;
	}

	bool FakeInputSource::GetGenericMapping(std::string_view device, GenericMapping& mapping)
	{
		for (const auto& entry : m_devices)
		{
			const std::string name = fmt::format("{}-{}", m_prefix, entry.first);
			if (device != name)
				continue;
			// Appended to what the caller passed in; for an unknown device the mapping is left
			// alone.
			mapping.emplace_back(GenericInputBinding::Cross, name + "/Button0");
			mapping.emplace_back(GenericInputBinding::LargeMotor, name + "/LargeMotor");
			mapping.emplace_back(GenericInputBinding::SmallMotor, name + "/SmallMotor");
			return true;
		}
		return false;
	}

	InputLayout FakeInputSource::GetControllerLayout(std::uint32_t index)
	{
		const auto device = m_devices.find(index);
		return device == m_devices.end() ? InputLayout::Unknown : device->second.layout;
	}

	void FakeInputSource::SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity)
	{
		if (!m_own_motor_pair)
		{
			InputSource::SetMotorPair(large_key, small_key, large_intensity, small_intensity);
			return;
		}
		// Keys are logged in their slash form; a key of another source type is logged as an empty
		// text.
		Record(fmt::format("SetMotorPair {} {} {} {}", KeyToString(large_key, false, false).as_view(),
			KeyToString(small_key, false, false).as_view(), large_intensity, small_intensity));
	}

	void FakeInputSource::SetMotor(InputBindingKey key, float intensity)
	{
		Record(fmt::format("SetMotor {} {}", KeyToString(key, false, false).as_view(), intensity));
	}
} // namespace kvex::test
