/*
 * Turns DirectInput controller state into input events and translates between keys and their
 * binding texts. Initialize brings up the module, then the interface, then the window, and ends in
 * ReloadDevices, which appends to m_devices the new devices that SetUpDevice accepts. PollEvents
 * reads each device in turn and hands the fresh state to CompareState, which sends out only what
 * differs from the device's last_state and stores it there. ParseKeyString and KeyToString work
 * from texts and key fields without looking at m_devices. ReleaseAll lets go of devices, interface
 * and module in that order, and an empty m_window means the source is not started.
 */
#include "core/Input/DInputSource.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/Host.h"
#include "core/Input/InputManager.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{
	constexpr std::string_view DevicePrefix = "DInput-";

	struct AxisCandidate
	{
		// A byte offset, passed both to the device's range calls and to ReadAxis and WriteAxis, so
		// it must name a 32-bit axis field of the state structure.
		std::uint32_t offset; // in DInputJoyState2
		const char* display_name;
	};
	// Tried and listed in this order; a device's axis n is the n-th candidate it has.
	constexpr AxisCandidate AxisCandidates[] = {
		{0, "X Axis"},
		{4, "Y Axis"},
		{8, "Z Axis"},
		{20, "Z Rotation"},
		{12, "X Rotation"},
		{16, "Y Rotation"},
		{24, "Slider 1"},
		{28, "Slider 2"},
	};
	constexpr std::uint32_t AxisCandidateCount = std::size(AxisCandidates);

	// The numbers index both HatDirectionNames and the array HatFlags returns, so all three must
	// keep the same order.
	enum HatDirection : std::uint32_t
	{
		Up = 0,
		Down = 1,
		Left = 2,
		Right = 3,
	};
	constexpr std::uint32_t HatDirections = 4;
	// A hat number is one digit in binding texts.
	constexpr std::uint32_t MaxWrittenHat = 9;
	constexpr const char* HatDirectionNames[HatDirections] = {"Up", "Down", "Left", "Right"};

	constexpr std::int32_t AxisMinimum = -32768;
	constexpr std::int32_t AxisMaximum = 32767;

	// Which of Up, Down, Left and Right a point-of-view value holds down; diagonals hold two.
	std::array<bool, HatDirections> HatFlags(std::uint32_t pov)
	{
		// Only the low 16 bits count: 0xFFFF there means a centred hat, whatever the upper half
		// holds.
		const std::uint32_t v = pov & 0xFFFF;
		if (v == 0xFFFF)
			return {};
		// Angles are hundredths of a degree, clockwise from up. Neighbouring ranges overlap by
		// 4500, which makes the diagonals: 4500 gives Up and Right, 9000 only Right, 13500 Right
		// and Down. Up wraps around zero and so needs two tests joined by "or".
		return {v < 9000 || v >= 31500, v >= 13500 && v < 27000, v >= 22500, v >= 4500 && v < 18000};
	}

	std::int32_t ReadAxis(const DInputJoyState2& state, std::uint32_t offset)
	{
		std::int32_t value;
		// memcpy reads the field by its byte offset without breaking the aliasing rules. There is
		// no bounds check, so the offset must come from AxisCandidates.
		std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&state) + offset, sizeof(value));
		return value;
	}

	void WriteAxis(DInputJoyState2& state, std::uint32_t offset, std::int32_t value)
	{
		std::memcpy(reinterpret_cast<std::uint8_t*>(&state) + offset, &value, sizeof(value));
	}

	InputBindingKey DeviceKey(std::uint32_t index)
	{
		// Only the source type and index are filled in, so the key names a whole device and no
		// input of it. The index is kept to its low eight bits.
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::DInput);
		key.source_index = index & 0xFF;
		return key;
	}

	// Decimal digits at the start of text as a 32-bit number; none without a digit or past
	// 4294967295. count is the digits read.
	std::optional<std::uint32_t> ParseNumber(std::string_view text, std::size_t& count)
	{
		std::uint64_t value = 0;
		count = 0;
		for (; count < text.size() && text[count] >= '0' && text[count] <= '9'; count++)
		{
			// Before this step value is at most 4294967295, so ten times that plus a digit fits
			// easily in 64 bits and the range check below sees the true number.
			value = value * 10 + static_cast<std::uint64_t>(text[count] - '0');
			if (value > 0xFFFFFFFFu)
				return std::nullopt;
		}
		if (count == 0)
			return std::nullopt;
		return static_cast<std::uint32_t>(value);
	}

	// An axis number with an optional trailing "~" (only as the one character after the digits).
	std::optional<InputBindingKey> ParseAxis(std::uint32_t index, std::string_view text, InputModifier modifier)
	{
		std::size_t count = 0;
		const std::optional<std::uint32_t> axis = ParseNumber(text, count);
		if (!axis)
			return std::nullopt;
		InputBindingKey key = InputSource::MakeAxisKey(InputSourceType::DInput, index, *axis);
		key.modifier = static_cast<std::uint32_t>(modifier);
		// For "3~" count is 1 and the size 2, so the mark counts. With "3" or "3~~" the sizes
		// don't match and invert stays false.
		key.invert = text.size() == count + 1 && text[count] == '~';
		return key;
	}
} // namespace

DInputSource::DInputSource(std::unique_ptr<DInputBackend> backend)
	: m_backend(std::move(backend))
{
}

DInputSource::~DInputSource()
{
	ReleaseAll();
}

void DInputSource::ReleaseAll()
{
	// Devices go before the interface that created them, and the interface before the module that
	// holds its code. The flags make a second call harmless, as when the destructor runs after
	// Shutdown.
	m_devices.clear();
	if (m_interface_created)
		m_backend->ReleaseInterface();
	m_interface_created = false;
	if (m_module_loaded)
		m_backend->UnloadModule();
	m_module_loaded = false;
	m_window.reset();
}

bool DInputSource::Initialize(SettingsInterface&, std::unique_lock<std::mutex>& settings_lock)
{
	// A module of an earlier call is let go once the new one is in.
	const bool had_module = m_module_loaded;
	// Loading before unloading keeps the library's load count above zero, so a repeated Initialize
	// doesn't throw the library out and bring it in again.
	const bool loaded = m_backend->LoadModule();
	if (had_module)
		m_backend->UnloadModule();
	// Stored before the failure checks, so that a module loaded by a call that fails later is
	// still unloaded by ReleaseAll.
	m_module_loaded = loaded;
	if (!loaded)
	{
		Logging::InfoErrorPrintf("Failed to load DInput module.");
		return false;
	}
	if (!m_backend->HasCreateFunction())
	{
		Logging::InfoErrorPrintf("Failed to get DInput function pointers.");
		return false;
	}

	if (m_interface_created)
		m_backend->ReleaseInterface();
	const std::int32_t created = m_backend->CreateInterface();
	// Negative results are failures, as with any HRESULT; zero and positive ones are successes.
	m_interface_created = created >= 0;
	if (!m_interface_created)
	{
		Logging::InfoErrorPrintf("DirectInput8Create() failed: %08X", static_cast<std::uint32_t>(created));
		return false;
	}

	// The host may need the settings lock to describe its window.
	GSWindowInfo window;
	// The caller must hold the lock on entry, and has it again on each return. Settings may change
	// while it is open.
	settings_lock.unlock();
	const bool described = Host::DescribeGsWindow(window);
	settings_lock.lock();
	const bool has_window = described && window.kind != GSWindowInfo::Kind::Surfaceless;
	if (m_backend->NeedsWindow() && !has_window)
	{
		Logging::InfoErrorPrintf("Missing top level window, cannot add DInput devices.");
		return false;
	}

	// Zero still counts as a value: the optional is then set, so IsInitialized reports true and
	// ReloadDevices goes on.
	m_window = has_window ? window.windowId : 0;
	// The result is ignored because starting with no controller attached is a success.
	ReloadDevices();
	return true;
}

void DInputSource::UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&)
{
}

bool DInputSource::ReloadDevices()
{
	if (!m_window)
		return false;
	// Devices that went away leave first.
	PollEvents();

	const std::vector<DInputDeviceInstance> instances = m_backend->EnumerateAttachedGameControllers();
	Logging::VerbosePrintf("Enumerated %zu devices", instances.size());

	bool changed = false;
	for (const DInputDeviceInstance& instance : instances)
	{
		// A device already listed keeps its place, its state and its acquisition; only instances
		// not seen yet go through the set-up.
		if (std::any_of(m_devices.begin(), m_devices.end(), [&](const Device& d) { return d.instance == instance.instance; }))
			continue;

		Device device;
		device.instance = instance.instance;
		// Both the result and the pointer are checked, since SetUpDevice dereferences the pointer
		// at once.
		if (m_backend->CreateDevice(instance.instance, device.device) < 0 || !device.device)
		{
			Logging::InfoWarningPrintf("Failed to create instance of device [%s, %s]", instance.product_name.c_str(),
				instance.instance_name.c_str());
			// One device that fails doesn't keep the others out, and it takes no index.
			continue;
		}
		if (!SetUpDevice(device, instance.product_name))
			continue;

		// The new device's place is the current size, so the indexes of the devices before it
		// don't change. It is in the list before the notice goes out.
		const std::uint32_t index = static_cast<std::uint32_t>(m_devices.size());
		m_devices.push_back(std::move(device));
		InputManager::NotifyDeviceConnected(fmt::format("DInput-{}", index), instance.product_name);
		changed = true;
	}
	return changed;
}

bool DInputSource::SetUpDevice(Device& d, const std::string& name)
{
	DInputDevice& device = *d.device;
	const char* n = name.c_str();
	// Background access keeps input coming while the window is not in front. Exclusive access is
	// tried first, and a refusal costs only a warning as long as shared access works.
	if (device.SetCooperativeLevel(*m_window, DInputCooperation::Exclusive | DInputCooperation::Background) < 0)
	{
		if (device.SetCooperativeLevel(*m_window, DInputCooperation::NonExclusive | DInputCooperation::Background) < 0)
		{
			Logging::InfoErrorPrintf("Failed to set cooperative level for '%s'", n);
			return false;
		}
		Logging::InfoWarningPrintf("Failed to set exclusive mode for '%s'", n);
	}
	// The cooperative level and the data format have to be set before Acquire, because DirectInput
	// refuses to change them on an acquired device.
	if (device.SetJoystickDataFormat() < 0)
	{
		Logging::InfoErrorPrintf("Failed to set data format for '%s'", n);
		return false;
	}
	if (device.Acquire() < 0)
	{
		Logging::InfoErrorPrintf("Failed to acquire device '%s'", n);
		return false;
	}
	DInputCapabilities caps;
	if (device.GetCapabilities(caps) < 0)
	{
		Logging::InfoErrorPrintf("Failed to get capabilities for '%s'", n);
		return false;
	}

	for (const AxisCandidate& candidate : AxisCandidates)
	{
		// The result is not looked at. Whether the axis exists is decided by reading its range
		// back, and only axes that answer get a number.
		device.SetAxisRange(candidate.offset, AxisMinimum, AxisMaximum);
		std::int32_t minimum = 0, maximum = 0;
		if (device.GetAxisRange(candidate.offset, minimum, maximum) >= 0)
			d.axis_offsets.push_back(candidate.offset);
	}

	// DirectInput answers "no effect" for devices that deliver data without being polled, so
	// PollEvents can leave the call out for them. Another failure only warns, and polling goes on.
	const std::int32_t polled = device.Poll();
	if (polled == DInputResult::NoEffect)
		d.needs_polling = false;
	else if (polled != DInputResult::Ok)
		Logging::InfoWarningPrintf("Polling device '%s' failed: %08X", n, static_cast<std::uint32_t>(polled));

	// This first reading is the base for CompareState: an axis at rest off centre or a button
	// already down makes no event until it changes.
	const std::int32_t read = device.GetDeviceState(d.last_state);
	if (read != DInputResult::Ok)
		Logging::InfoWarningPrintf("GetDeviceState() for '%s' failed: %08X", n, static_cast<std::uint32_t>(read));

	// The limits match the arrays of the extended joystick state. They also keep button numbers at
	// 127 or less, so that 128 and up belong to the hats.
	d.buttons = std::min(caps.buttons, MaxButtons);
	d.hats = std::min(caps.povs, MaxHats);
	Logging::InfoPrintf("%s has %u buttons, %u axes, %u hats", n, d.buttons, static_cast<std::uint32_t>(d.axis_offsets.size()), d.hats);
	// A device with no usable input is turned down, and ReloadDevices then drops it without giving
	// it an index.
	return d.buttons > 0 || !d.axis_offsets.empty() || d.hats > 0;
}

void DInputSource::Shutdown()
{
	while (!m_devices.empty())
	{
		// Going from the last device to the first keeps each reported index equal to the device's
		// real place, with no renumbering on the way.
		const std::uint32_t index = static_cast<std::uint32_t>(m_devices.size() - 1);
		InputManager::NotifyDeviceDisconnected(DeviceKey(index), fmt::format("DInput-{}", index));
		m_devices.pop_back();
	}
	ReleaseAll();
}

bool DInputSource::IsInitialized() const
{
	return m_window.has_value();
}

void DInputSource::PollEvents()
{
	// The loop has no step of its own: i moves on only when the device stays. After an erase the
	// next device sits at the same index and must be read too.
	for (std::uint32_t i = 0; i < m_devices.size();)
	{
		Device& d = m_devices[i];
		if (d.needs_polling)
			d.device->Poll();

		DInputJoyState2 state{};
		const std::int32_t result = d.device->GetDeviceState(state);
		if (result == DInputResult::Ok)
		{
			CompareState(i, d, state);
			i++;
			continue;
		}
		// Losing the device to another program looks the same as unplugging it, so one Acquire and
		// one more read decide. Only if either fails is the device taken as gone.
		if (result == DInputResult::NotAcquired || result == DInputResult::InputLost)
		{
			if (d.device->Acquire() == DInputResult::Ok && d.device->GetDeviceState(state) == DInputResult::Ok)
			{
				CompareState(i, d, state);
				i++;
				continue;
			}
			// Gone: the later devices move down one place, without notices of their own.
			InputManager::NotifyDeviceDisconnected(DeviceKey(i), fmt::format("DInput-{}", i));
			// This ends the life of the reference d, so nothing may use it afterwards.
			m_devices.erase(m_devices.begin() + i);
			continue;
		}
		// Other errors leave the device in the list and its last_state untouched, and the next
		// poll tries again.
		Logging::InfoWarningPrintf("GetDeviceState() failed: %08X", static_cast<std::uint32_t>(result));
		i++;
	}
}

void DInputSource::CompareState(std::uint32_t index, Device& d, const DInputJoyState2& now)
{
	for (std::uint32_t axis = 0; axis < d.axis_offsets.size(); axis++)
	{
		const std::uint32_t offset = d.axis_offsets[axis];
		const std::int32_t value = ReadAxis(now, offset);
		if (value == ReadAxis(d.last_state, offset))
			continue;
		// Stored before the event goes out, so the same value in the next poll stays silent.
		WriteAxis(d.last_state, offset, value);
		// The two sides have different lengths, so each gets its own divisor: 32767 becomes 1.0
		// and -32768 becomes -1.0, and neither end passes the range.
		const float scaled = static_cast<float>(value) / (value >= 0 ? 32767.0f : 32768.0f);
		InputManager::InvokeEvents(MakeAxisKey(InputSourceType::DInput, index, axis), scaled);
	}

	for (std::uint32_t button = 0; button < d.buttons; button++)
	{
		if (now.buttons[button] == d.last_state.buttons[button])
			continue;
		d.last_state.buttons[button] = now.buttons[button];
		InputManager::InvokeEvents(MakeButtonKey(InputSourceType::DInput, index, button), now.buttons[button] ? 1.0f : 0.0f);
	}

	// Hat directions carry the numbers the binding texts use, whatever the device's button count,
	// so that a binding captured from a hat fires on that hat.
	for (std::uint32_t hat = 0; hat < d.hats; hat++)
	{
		if (now.povs[hat] == d.last_state.povs[hat])
			continue;
		// Both angles are turned into flags so that only real changes are sent: from 0 to 4500 Up
		// stays held and just Right is pressed; from 4500 to 9000 just Up is released.
		const std::array<bool, HatDirections> before = HatFlags(d.last_state.povs[hat]);
		const std::array<bool, HatDirections> after = HatFlags(now.povs[hat]);
		d.last_state.povs[hat] = now.povs[hat];
		for (std::uint32_t direction = 0; direction < HatDirections; direction++)
		{
			if (before[direction] == after[direction])
				continue;
			InputManager::InvokeEvents(
				MakeButtonKey(InputSourceType::DInput, index, FirstHatButton + hat * HatDirections + direction),
				after[direction] ? 1.0f : 0.0f);
		}
	}
}

std::optional<InputBindingKey> DInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	const std::optional<std::uint32_t> index = ParseDeviceIndex(device, DevicePrefix);
	if (!index || binding.empty())
		return std::nullopt;

	if (binding.starts_with("+Axis") || binding.starts_with("-Axis"))
		return ParseAxis(*index, binding.substr(5), binding.front() == '-' ? InputModifier::Negate : InputModifier::None);
	if (binding.starts_with("FullAxis"))
		return ParseAxis(*index, binding.substr(8), InputModifier::FullAxis);
	if (binding.starts_with("Hat"))
	{
		// Exactly one digit is read. In "Hat12Up" the hat is 1 and the direction "2Up", which
		// matches no name, so the text is refused.
		if (binding.size() < 4 || binding[3] < '0' || binding[3] > '9')
			return std::nullopt;
		// "Hat1Left" becomes 128 + 1 * 4 + 2 = 134, the number CompareState sends for that
		// direction. The hat is not checked against what a device has.
		const std::uint32_t hat = static_cast<std::uint32_t>(binding[3] - '0');
		const std::string_view direction = binding.substr(4);
		for (std::uint32_t d = 0; d < HatDirections; d++)
		{
			if (direction == HatDirectionNames[d])
				return MakeButtonKey(InputSourceType::DInput, *index, FirstHatButton + hat * HatDirections + d);
		}
		return std::nullopt;
	}
	if (binding.starts_with("Button"))
	{
		std::size_t count = 0;
		// Text after the digits is not looked at, and "Button" without a digit is refused.
		const std::optional<std::uint32_t> button = ParseNumber(binding.substr(6), count);
		if (!button)
			return std::nullopt;
		return MakeButtonKey(InputSourceType::DInput, *index, *button);
	}
	return std::nullopt;
}

InputSource::KeyString DInputSource::KeyToString(InputBindingKey key, bool display, bool migration)
{
	KeyString text;
	// A key of another source gives an empty text.
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::DInput))
		return text;
	const std::uint32_t n = key.source_index;
	const std::uint32_t data = key.data;

	if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Axis))
	{
		const char* prefix = "+";
		if (key.modifier == static_cast<std::uint32_t>(InputModifier::Negate))
			prefix = "-";
		else if (key.modifier == static_cast<std::uint32_t>(InputModifier::FullAxis))
			prefix = display ? "Full " : "Full";
		// The binding form may leave the mark out when inversion is ignored; a migration keeps it.
		const bool mark = key.invert && (display || migration || !IgnoreInversionEnabled());
		const char* suffix = mark ? "~" : "";
		if (!display)
			text.AppendFormatted("DInput-{}/{}Axis{}{}", n, prefix, data, suffix);
		else if (data < AxisCandidateCount)
			text.AppendFormatted("DInput-{} {}{}{}", n, prefix, AxisCandidates[data].display_name, suffix);
		else
			text.AppendFormatted("DInput-{} {}Axis {}{}", n, prefix, data + 1, suffix);
	}
	else if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Button))
	{
		// Only hats 0 to 9 have a text that reads back; a larger number (from "Button{n}") keeps
		// the button form, so that a binding written back is not lost.
		if (data < FirstHatButton || (data - FirstHatButton) / HatDirections > MaxWrittenHat)
		{
			// Display texts count from 1 and binding texts from 0: data 5 shows as "Button 6" but
			// is written as "Button5".
			if (display)
				text.AppendFormatted("DInput-{} Button {}", n, data + 1);
			else
				text.AppendFormatted("DInput-{}/Button{}", n, data);
		}
		else
		{
			const std::uint32_t hat = (data - FirstHatButton) / HatDirections;
			// FirstHatButton is a multiple of four, so the remainder of data itself is the
			// direction: 134 % 4 = 2, Left. Moving FirstHatButton to another kind of number would
			// break this.
			const char* direction = HatDirectionNames[data % HatDirections];
			if (display)
				text.AppendFormatted("DInput-{} Hat {} {}", n, hat + 1, direction);
			else
				text.AppendFormatted("DInput-{}/Hat{}{}", n, hat, direction);
		}
	}
	return text;
}

InputSource::KeyString DInputSource::KeyToIcon(InputBindingKey)
{
	return {};
}

InputSource::DeviceList DInputSource::EnumerateDevices()
{
	DeviceList devices;
	for (std::uint32_t i = 0; i < m_devices.size(); i++)
	{
		DInputDeviceInstance info;
		std::string name;
		// The name is asked of the device each time, since Device doesn't keep it. If that fails
		// or gives nothing, the entry stays in the list as "Unknown", so places and indexes still
		// agree.
		if (m_devices[i].device->GetDeviceInfo(info) >= 0)
			name = std::move(info.product_name);
		if (name.empty())
			name = "Unknown";
		devices.emplace_back(fmt::format("DInput-{}", i), std::move(name));
	}
	return devices;
}

std::vector<InputBindingKey> DInputSource::EnumerateMotors()
{
	return {};
}

bool DInputSource::GetGenericMapping(std::string_view, GenericMapping&)
{
	return false;
}

InputLayout DInputSource::GetControllerLayout(std::uint32_t)
{
	return InputLayout::Unknown;
}

void DInputSource::SetMotorPair(InputBindingKey, InputBindingKey, float, float)
{
}

void DInputSource::SetMotor(InputBindingKey, float)
{
}
