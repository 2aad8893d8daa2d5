/*
 * Turns controller state read through an XInputBackend into input events, and sends motor
 * intensities back to the pads. Initialize loads a library and checks its entry points;
 * ReloadDevices then probes the user indexes and is where pads connect, while PollEvents reads the
 * connected ones and drops those that fail. A read comes in standard or extended form, and
 * CompareStandard or CompareExtended reports what differs from the copy kept in the controller's
 * slot. The Axes and Buttons tables tie it together: a position in them is the key's data, and
 * their names make up the binding strings that are parsed and printed.
 */
#include "core/Input/XInputSource.h"

#include "common/Logging.h"
#include "core/Input/InputManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace
{
	// Given to ParseDeviceIndex for parsing. The formatted names further down spell the same text
	// out, so a change here must be made there too.
	constexpr std::string_view DevicePrefix = "XInput-";
	// Tried in this order; only the first from the application's own folder.
	constexpr std::string_view Libraries[] = {"xinput1_3", "xinput1_4", "xinput9_1_0"};
	// The buttons word's bit of the guide button, which only the ordinal state query reports.
	constexpr std::uint16_t GuideButtonMask = 0x0400;

	// Picks the XInputGamepad field an axis is read from; RawReading does the lookup.
	enum class Reading : std::uint8_t
	{
		LeftX,
		LeftY,
		RightX,
		RightY,
		LeftTrigger,
		RightTrigger,
	};

	// One row per axis. The two generic bindings name the halves of its travel: for LeftX, below
	// zero is LeftStickLeft and above zero LeftStickRight. Triggers have no lower half, hence
	// Unknown and a null icon there.
	struct AxisInfo
	{
		const char* name;
		const char* display_name;
		Reading reading;
		// Position in XInputExtendedState::values. Together the two tables use each of the 21
		// positions, 0 to 20, exactly once.
		std::uint8_t extended_index;
		bool negated; // the Y axes: XInput's up is the negative half
		GenericInputBinding negative;
		GenericInputBinding positive;
		const char* negative_icon; // null: none
		const char* positive_icon;
	};

	// A row's position is the axis number carried in key.data, so rows and keys must agree. The
	// four stick axes have to stay in front of the triggers, because GetGenericMapping tells them
	// apart by a < StickAxes.
	constexpr AxisInfo Axes[] = {
		{"LeftX", "Left X", Reading::LeftX, 4, false, GenericInputBinding::LeftStickLeft,
			GenericInputBinding::LeftStickRight, "\u21BC", "\u21C0"},
		{"LeftY", "Left Y", Reading::LeftY, 5, true, GenericInputBinding::LeftStickUp, GenericInputBinding::LeftStickDown,
			"\u21BE", "\u21C2"},
		{"RightX", "Right X", Reading::RightX, 9, false, GenericInputBinding::RightStickLeft,
			GenericInputBinding::RightStickRight, "\u21BD", "\u21C1"},
		{"RightY", "Right Y", Reading::RightY, 10, true, GenericInputBinding::RightStickUp,
			GenericInputBinding::RightStickDown, "\u21BF", "\u21C3"},
		{"LeftTrigger", "Left Trigger", Reading::LeftTrigger, 7, false, GenericInputBinding::Unknown,
			GenericInputBinding::L2, nullptr, "\u21DC"},
		{"RightTrigger", "Right Trigger", Reading::RightTrigger, 12, false, GenericInputBinding::Unknown,
			GenericInputBinding::R2, nullptr, "\u21DD"},
	};
	constexpr std::uint32_t AxisCount = std::size(Axes);
	constexpr std::uint32_t StickAxes = 4;

	// One row per button. The mask selects its bit in the standard buttons word, the extended
	// index its float in the extended form. As with axes, the row's position is the key's data: A
	// is button 10, Guide is 14.
	struct ButtonInfo
	{
		const char* name;
		const char* display_name;
		std::uint16_t mask;
		GenericInputBinding generic;
		const char* icon;
		std::uint8_t extended_index;
	};

	constexpr ButtonInfo Buttons[] = {
		{"DPadUp", "D-Pad Up", 0x0001, GenericInputBinding::DPadUp, "\u227B", 0},
		{"DPadDown", "D-Pad Down", 0x0002, GenericInputBinding::DPadDown, "\u227D", 2},
		{"DPadLeft", "D-Pad Left", 0x0004, GenericInputBinding::DPadLeft, "\u227A", 3},
		{"DPadRight", "D-Pad Right", 0x0008, GenericInputBinding::DPadRight, "\u227C", 1},
		{"Start", "Start", 0x0010, GenericInputBinding::Start, "\u21FB", 19},
		{"Back", "Back", 0x0020, GenericInputBinding::Select, "\u21FA", 18},
		{"LeftStick", "Left Stick", 0x0040, GenericInputBinding::L3, "\u21BA", 8},
		{"RightStick", "Right Stick", 0x0080, GenericInputBinding::R3, "\u21BB", 13},
		{"LeftShoulder", "Left Shoulder", 0x0100, GenericInputBinding::L1, "\u2198", 6},
		{"RightShoulder", "Right Shoulder", 0x0200, GenericInputBinding::R1, "\u2199", 11},
		{"A", "A", 0x1000, GenericInputBinding::Cross, "\u21D3", 16},
		{"B", "B", 0x2000, GenericInputBinding::Circle, "\u21D2", 15},
		{"X", "X", 0x4000, GenericInputBinding::Square, "\u21D0", 17},
		{"Y", "Y", 0x8000, GenericInputBinding::Triangle, "\u21D1", 14},
		{"Guide", "Xbox", GuideButtonMask, GenericInputBinding::System, "\uE001", 20},
	};
	constexpr std::uint32_t ButtonCount = std::size(Buttons);

	// Motor numbers as stored in key.data. Large goes with left_motor_speed and small with
	// right_motor_speed.
	constexpr std::uint32_t LargeMotor = 0;
	constexpr std::uint32_t SmallMotor = 1;

	// Widens to 32 bits so that signed 16-bit sticks and unsigned 8-bit triggers can share one
	// type without loss.
	std::int32_t RawReading(const XInputGamepad& pad, Reading reading)
	{
		switch (reading)
		{
			case Reading::LeftX: return pad.thumb_lx;
			case Reading::LeftY: return pad.thumb_ly;
			case Reading::RightX: return pad.thumb_rx;
			case Reading::RightY: return pad.thumb_ry;
			case Reading::LeftTrigger: return pad.left_trigger;
			case Reading::RightTrigger: return pad.right_trigger;
		}
		// Reached only by a value outside the enumeration, which then reads as an input at rest.
		return 0;
	}

	// Brings a raw value to 0..1 for triggers and -1..1 for sticks. Trigger 255 gives 1.0; stick
	// -16384 gives -0.5, or 0.5 on a negated axis.
	float ScaledReading(const AxisInfo& axis, std::int32_t raw)
	{
		if (axis.reading == Reading::LeftTrigger || axis.reading == Reading::RightTrigger)
			return static_cast<float>(raw) / 255.0f;
		// The signed range is lopsided, so each half has its own divisor: 32767 and -32768 land
		// exactly on 1.0 and -1.0, and neither end overshoots.
		const float scaled = static_cast<float>(raw) / (raw >= 0 ? 32767.0f : 32768.0f);
		// A Y stick at raw 32767 comes out as -1.0, which is the half the table binds to the
		// stick's up direction.
		return axis.negated ? -scaled : scaled;
	}

	// An intensity turned into a motor word: out-of-range and NaN intensities are clamped first,
	// so that 1.5 cannot wrap to a weak rumble.
	std::uint16_t MotorWord(float intensity)
	{
		// NaN needs its own test, since std::clamp compares with less-than and would hand a NaN
		// straight through to the integer conversion.
		const float clamped = std::isnan(intensity) ? 0.0f : std::clamp(intensity, 0.0f, 1.0f);
		// The conversion truncates: 1.0 gives 65535, 0.5 gives 32767.
		return static_cast<std::uint16_t>(clamped * 65535.0f);
	}

	// A key for the pad as a whole, with subtype and data left zero; Disconnect passes it on. The
	// index is cut to its low eight bits.
	InputBindingKey DeviceKey(std::uint32_t index)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::XInput);
		key.source_index = index & 0xFF;
		return key;
	}

	// Extended reads compare as floats, a NaN on either side counting as a change.
	bool Differs(float a, float b)
	{
		// Written as a negated equality because a NaN is unequal even to itself. As long as an
		// input stays NaN, it is therefore reported on every poll. 0.0 and -0.0 count as equal.
		return !(a == b);
	}
} // namespace

// Takes ownership of the back end; no library is loaded until Initialize.
XInputSource::XInputSource(std::unique_ptr<XInputBackend> backend)
	: m_backend(std::move(backend))
{
}

XInputSource::~XInputSource() = default;

// Succeeds once a library with the needed entry points is loaded, even if no pad is connected.
// Neither the settings nor the lock is used.
bool XInputSource::Initialize(SettingsInterface&, std::unique_lock<std::mutex>&)
{
	bool loaded = false;
	// Stops at the first library that loads. A library that loads but lacks an entry point fails
	// the whole call below; the remaining names are not tried.
	for (std::size_t i = 0; i < std::size(Libraries) && !loaded; i++)
		loaded = m_backend->Load(Libraries[i], i == 0);
	if (!loaded)
	{
		Logging::InfoErrorPrintf("Failed to load XInput module.");
		return false;
	}

	m_state_by_ordinal = m_backend->HasStateOrdinal();
	// Either form of the state query will do. The extended query is optional and only noted.
	const bool has_state = m_state_by_ordinal || m_backend->HasExport("XInputGetState");
	m_has_extended = m_backend->HasExport("XInputGetExtended");
	if (!has_state || !m_backend->HasExport("XInputSetState") || !m_backend->HasExport("XInputGetCapabilities"))
	{
		Logging::InfoErrorPrintf("Failed to get XInput function pointers.");
		// The exports had to be queried before this point, as they belong to the loaded library.
		// m_loaded is still false here, so Shutdown will not unload a second time.
		m_backend->Unload();
		m_has_extended = false;
		return false;
	}

	// Must be set before ReloadDevices, which returns at once while it is false.
	m_loaded = true;
	ReloadDevices();
	return true;
}

void XInputSource::UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&)
{
}

// Prefers the extended form and falls back to the standard one if the library lacks it or the call
// fails. got_extended tells the caller which of the two records was filled; on the extended path,
// standard is left untouched.
std::uint32_t XInputSource::ReadController(std::uint32_t index, XInputState& standard, XInputExtendedState& extended,
	bool& got_extended)
{
	// The flag is tested first, so GetExtended is never called on a library that does not export
	// it.
	got_extended = m_has_extended && m_backend->GetExtended(index, extended) == XInputBackend::Success;
	if (got_extended)
		return XInputBackend::Success;
	return m_backend->GetState(m_state_by_ordinal, index, standard);
}

// Brings the connected flags in line with the library and returns whether any changed. The state
// read here serves only as a presence test; its values are discarded and reported by a later poll.
bool XInputSource::ReloadDevices()
{
	if (!m_loaded)
		return false;
	bool changed = false;
	for (std::uint32_t i = 0; i < MaxControllers; i++)
	{
		XInputState standard = {};
		XInputExtendedState extended = {};
		bool got_extended = false;
		const std::uint32_t result = ReadController(i, standard, extended, got_extended);
		if (result == XInputBackend::Success)
		{
			if (!m_controllers[i].connected)
			{
				Connect(i);
				changed = true;
			}
		}
		else if (result == XInputBackend::DeviceNotConnected && m_controllers[i].connected)
		{
			// Reached only on a plain "not connected". Any other error code leaves the pad as it
			// was, whereas PollEvents drops a pad on any failure.
			Disconnect(i);
			changed = true;
		}
	}
	return changed;
}

// Pads are disconnected first, so InputManager hears of each one before the library goes. With
// nothing loaded and no pads, the call only clears flags.
void XInputSource::Shutdown()
{
	for (std::uint32_t i = 0; i < MaxControllers; i++)
	{
		if (m_controllers[i].connected)
			Disconnect(i);
	}
	if (m_loaded)
		m_backend->Unload();
	m_loaded = false;
	m_state_by_ordinal = false;
	m_has_extended = false;
}

bool XInputSource::IsInitialized() const
{
	return m_loaded;
}

// Reads connected slots only, so a newly attached pad goes unnoticed until ReloadDevices runs.
void XInputSource::PollEvents()
{
	for (std::uint32_t i = 0; i < MaxControllers; i++)
	{
		if (!m_controllers[i].connected)
			continue;
		XInputState standard = {};
		XInputExtendedState extended = {};
		bool got_extended = false;
		const std::uint32_t result = ReadController(i, standard, extended, got_extended);
		// got_extended has to be tested before result: an extended read also returns Success, and
		// the standard record is then still all zero.
		if (got_extended)
			CompareExtended(i, extended);
		else if (result == XInputBackend::Success)
			CompareStandard(i, standard);
		else
		{
			// Only unexpected codes earn a warning; an ordinary unplugging is logged by
			// Disconnect.
			if (result != XInputBackend::DeviceNotConnected && Logging::HighestActiveLevel() >= LogLevel::Warning)
			{
				Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
					"XInputGetState({}) failed: 0x{:08X} / 0x{:08X}", i, result, m_backend->LastError());
			}
			Disconnect(i);
		}
	}
}

// Reports changed controls only, then keeps the new state as the basis for the next poll.
void XInputSource::CompareStandard(std::uint32_t index, const XInputState& now)
{
	Controller& c = m_controllers[index];
	XInputState last;
	std::memcpy(&last, c.state.data(), sizeof(last));
	// An unchanged packet number means the library has no new state, so the field-by-field
	// comparison can be skipped.
	if (now.packet_number == last.packet_number)
		return;

	for (std::uint32_t a = 0; a < AxisCount; a++)
	{
		const AxisInfo& axis = Axes[a];
		const std::int32_t raw = RawReading(now.gamepad, axis.reading);
		// Compares raw integers rather than scaled floats, so a control that has not moved gives
		// no event even though the packet number did.
		if (raw != RawReading(last.gamepad, axis.reading))
		{
			InputManager::InvokeEvents(MakeAxisKey(InputSourceType::XInput, index, a), ScaledReading(axis, raw),
				GenericInputBinding::Unknown, axis.negative, axis.positive);
		}
	}

	if (now.gamepad.buttons != last.gamepad.buttons)
	{
		for (std::uint32_t b = 0; b < ButtonCount; b++)
		{
			const std::uint16_t mask = Buttons[b].mask;
			// Checks each button's own bit. Going from 0x1000 to 0x3000 reports B pressed with 1.0
			// and says nothing of A, which is still held.
			if ((now.gamepad.buttons & mask) != (last.gamepad.buttons & mask))
			{
				InputManager::InvokeEvents(MakeButtonKey(InputSourceType::XInput, index, b),
					(now.gamepad.buttons & mask) ? 1.0f : 0.0f, Buttons[b].generic);
			}
		}
	}
	std::memcpy(c.state.data(), &now, sizeof(now));
}

// The extended record has no packet number, so all values are compared on each call. They are
// passed on without scaling; only the Y axes change sign.
void XInputSource::CompareExtended(std::uint32_t index, const XInputExtendedState& now)
{
	Controller& c = m_controllers[index];
	XInputExtendedState last;
	std::memcpy(&last, c.state.data(), sizeof(last));

	for (std::uint32_t a = 0; a < AxisCount; a++)
	{
		const AxisInfo& axis = Axes[a];
		const float value = now.values[axis.extended_index];
		if (Differs(value, last.values[axis.extended_index]))
		{
			InputManager::InvokeEvents(MakeAxisKey(InputSourceType::XInput, index, a), axis.negated ? -value : value,
				GenericInputBinding::Unknown, axis.negative, axis.positive);
		}
	}
	// Extended buttons carry their pressure as it is, and no generic meaning.
	for (std::uint32_t b = 0; b < ButtonCount; b++)
	{
		const float value = now.values[Buttons[b].extended_index];
		if (Differs(value, last.values[Buttons[b].extended_index]))
			InputManager::InvokeEvents(MakeButtonKey(InputSourceType::XInput, index, b), value);
	}
	std::memcpy(c.state.data(), &now, sizeof(now));
}

// Fills the slot first and tells InputManager last, when the pad's motors and state are already in
// place.
void XInputSource::Connect(std::uint32_t index)
{
	if (Logging::HighestActiveLevel() >= LogLevel::Info)
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "XInput controller {} connected.", index);

	XInputCapabilities caps = {};
	if (m_backend->GetCapabilities(index, 0, caps) != XInputBackend::Success)
	{
		// Cleared again in case the failed call wrote part of the record. The pad still connects,
		// but with no motors listed.
		caps = {};
		if (Logging::HighestActiveLevel() >= LogLevel::Warning)
		{
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
				"Failed to get XInput capabilities for controller {}", index);
		}
	}

	Controller& c = m_controllers[index];
	c.connected = true;
	c.has_large_motor = caps.vibration.left_motor_speed != 0;
	c.has_small_motor = caps.vibration.right_motor_speed != 0;
	// A zero state makes the next poll report every input that is not at rest.
	c.state.fill(0);

	InputManager::NotifyDeviceConnected(fmt::format("XInput-{}", index), fmt::format("XInput Controller {}", index));
}

void XInputSource::Disconnect(std::uint32_t index)
{
	if (Logging::HighestActiveLevel() >= LogLevel::Info)
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "XInput controller {} disconnected.", index);
	InputManager::NotifyDeviceDisconnected(DeviceKey(index), fmt::format("XInput-{}", index));
	// Resets the whole slot, so motor flags, stored vibration and last state do not carry over to
	// the next pad at this index.
	m_controllers[index] = Controller{};
}

// Accepts "LargeMotor" or "SmallMotor", a signed axis such as "-LeftY", or a bare button name such
// as "DPadUp"; names must match exactly. The pad need not be connected. The empty check comes
// before front(), which requires at least one character.
std::optional<InputBindingKey> XInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	const std::optional<std::uint32_t> index = ParseDeviceIndex(device, DevicePrefix);
	if (!index || binding.empty())
		return std::nullopt;

	// Settles motors before the other forms; no axis or button name ends this way, so nothing else
	// is caught.
	if (binding.ends_with("Motor"))
	{
		if (binding == "LargeMotor")
			return MakeMotorKey(InputSourceType::XInput, *index, LargeMotor);
		if (binding == "SmallMotor")
			return MakeMotorKey(InputSourceType::XInput, *index, SmallMotor);
		return std::nullopt;
	}

	if (binding.front() == '+' || binding.front() == '-')
	{
		const std::string_view name = binding.substr(1);
		for (std::uint32_t a = 0; a < AxisCount; a++)
		{
			if (name == Axes[a].name)
			{
				InputBindingKey key = MakeAxisKey(InputSourceType::XInput, *index, a);
				key.modifier = static_cast<std::uint32_t>(binding.front() == '-' ? InputModifier::Negate : InputModifier::None);
				return key;
			}
		}
		return std::nullopt;
	}

	for (std::uint32_t b = 0; b < ButtonCount; b++)
	{
		if (binding == Buttons[b].name)
			return MakeButtonKey(InputSourceType::XInput, *index, b);
	}
	return std::nullopt;
}

// Without display, gives text that ParseKeyString can read back, such as XInput-0/+LeftX; with it,
// XInput-0 +Left X. A key of another source, or one whose data lies beyond its table, gives empty
// text.
InputSource::KeyString XInputSource::KeyToString(InputBindingKey key, bool display, bool)
{
	KeyString text;
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::XInput))
		return text;
	const std::uint32_t n = key.source_index;
	const char* separator = display ? " " : "/";
	switch (static_cast<InputSubclass>(key.source_subtype))
	{
		case InputSubclass::Button:
			if (key.data < ButtonCount)
				text.AppendFormatted("XInput-{}{}{}", n, separator, display ? Buttons[key.data].display_name : Buttons[key.data].name);
			break;
		case InputSubclass::Axis:
			if (key.data < AxisCount)
			{
				// Any modifier other than Negate prints as '+'.
				const char sign = key.modifier == static_cast<std::uint32_t>(InputModifier::Negate) ? '-' : '+';
				text.AppendFormatted("XInput-{}{}{}{}", n, separator, sign, display ? Axes[key.data].display_name : Axes[key.data].name);
			}
			break;
		case InputSubclass::Motor:
			text.AppendFormatted("XInput-{}{}{}{}Motor", n, separator, key.data == LargeMotor ? "Large" : "Small", display ? " " : "");
			break;
		default:
			break;
	}
	return text;
}

// Stays empty for motors, for the negative half of a trigger, and for an axis whose modifier is
// neither None nor Negate.
InputSource::KeyString XInputSource::KeyToIcon(InputBindingKey key)
{
	KeyString text;
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::XInput))
		return text;
	const char* icon = nullptr;
	if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Axis) && key.data < AxisCount)
	{
		if (key.modifier == static_cast<std::uint32_t>(InputModifier::Negate))
			icon = Axes[key.data].negative_icon;
		else if (key.modifier == static_cast<std::uint32_t>(InputModifier::None))
			icon = Axes[key.data].positive_icon;
	}
	else if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Button) && key.data < ButtonCount)
	{
		icon = Buttons[key.data].icon;
	}
	if (icon)
		text.AppendFormatted("XInput-{}  {}", static_cast<std::uint32_t>(key.source_index), icon);
	return text;
}

InputSource::DeviceList XInputSource::EnumerateDevices()
{
	DeviceList devices;
	for (std::uint32_t i = 0; i < MaxControllers; i++)
	{
		if (m_controllers[i].connected)
			devices.emplace_back(fmt::format("XInput-{}", i), fmt::format("XInput Controller {}", i));
	}
	return devices;
}

// Lists only motors for which the capabilities gave a nonzero speed when the pad connected.
std::vector<InputBindingKey> XInputSource::EnumerateMotors()
{
	std::vector<InputBindingKey> motors;
	for (std::uint32_t i = 0; i < MaxControllers; i++)
	{
		const Controller& c = m_controllers[i];
		if (!c.connected)
			continue;
		if (c.has_large_motor)
			motors.push_back(MakeMotorKey(InputSourceType::XInput, i, LargeMotor));
		if (c.has_small_motor)
			motors.push_back(MakeMotorKey(InputSourceType::XInput, i, SmallMotor));
	}
	return motors;
}

// Appends to the mapping without clearing it. Any index below MaxControllers will do, connected or
// not, but motors appear only if they were found when the pad connected.
bool XInputSource::GetGenericMapping(std::string_view device, GenericMapping& mapping)
{
	const std::optional<std::uint32_t> index = ParseDeviceIndex(device, DevicePrefix);
	if (!index || *index >= MaxControllers)
		return false;
	const std::uint32_t n = *index;

	for (std::uint32_t a = 0; a < AxisCount; a++)
	{
		// Triggers are left out here, as their negative half has no generic binding.
		if (a < StickAxes)
			mapping.emplace_back(Axes[a].negative, fmt::format("XInput-{}/-{}", n, Axes[a].name));
		mapping.emplace_back(Axes[a].positive, fmt::format("XInput-{}/+{}", n, Axes[a].name));
	}
	for (const ButtonInfo& button : Buttons)
		mapping.emplace_back(button.generic, fmt::format("XInput-{}/{}", n, button.name));
	if (m_controllers[n].has_small_motor)
		mapping.emplace_back(GenericInputBinding::SmallMotor, fmt::format("XInput-{}/SmallMotor", n));
	if (m_controllers[n].has_large_motor)
		mapping.emplace_back(GenericInputBinding::LargeMotor, fmt::format("XInput-{}/LargeMotor", n));
	return true;
}

InputLayout XInputSource::GetControllerLayout(std::uint32_t)
{
	return InputLayout::Xbox;
}

// Sends both motor words together, since the library takes them as one record. Callers check the
// index and the connection first. The result code is not looked at.
void XInputSource::SendVibration(std::uint32_t index)
{
	m_backend->SetState(index, m_controllers[index].vibration);
}

// Changes one motor's word and resends the pair, so the other motor keeps its stored speed. Keys
// that are not motors, or whose pad is not connected, are ignored.
void XInputSource::SetMotor(InputBindingKey key, float intensity)
{
	if (key.source_subtype != static_cast<std::uint32_t>(InputSubclass::Motor) || key.source_index >= MaxControllers ||
		!m_controllers[key.source_index].connected)
	{
		return;
	}
	XInputVibration& vibration = m_controllers[key.source_index].vibration;
	if (key.data == LargeMotor)
		vibration.left_motor_speed = MotorWord(intensity);
	else
		vibration.right_motor_speed = MotorWord(intensity);
	SendVibration(key.source_index);
}

// When both keys name the same connected pad, both words go out in one SetState call: intensities
// 1.0 and 0.5 send 65535 and 32767.
void XInputSource::SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
	const std::uint32_t motor = static_cast<std::uint32_t>(InputSubclass::Motor);
	if (large_key.source_subtype == motor && small_key.source_subtype == motor &&
		large_key.source_index == small_key.source_index && large_key.source_index < MaxControllers &&
		m_controllers[large_key.source_index].connected)
	{
		XInputVibration& vibration = m_controllers[large_key.source_index].vibration;
		vibration.left_motor_speed = MotorWord(large_intensity);
		vibration.right_motor_speed = MotorWord(small_intensity);
		SendVibration(large_key.source_index);
		return;
	}
	// Different pads or an unusable key end up here. SetMotor checks each key by itself, so one
	// bad key does not silence the other.
	SetMotor(large_key, large_intensity);
	SetMotor(small_key, small_intensity);
}
