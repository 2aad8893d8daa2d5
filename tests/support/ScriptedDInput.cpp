/*
 * Plays the DirectInput back end from scripts that the test holds and changes. Attach makes a
 * script for a controller, enumeration lists the attached ones, and CreateDevice wraps the
 * matching script in a device object. Test and device share that script through a shared_ptr, so a
 * change to it shows at the device's next call, and a device keeps working on its script after the
 * controller is removed from attached.
 */
#include "ScriptedDInput.h"

#include <algorithm>

namespace kvex::test
{
	namespace
	{
		class ScriptedDevice final : public DInputDevice
		{
		public:
			explicit ScriptedDevice(std::shared_ptr<ScriptedDInput::DeviceScript> script)
				: m_script(std::move(script))
			{
				// Counts the wrappers now alive for this script, which lets a test see whether
				// devices are released.
				m_script->live_objects++;
			}
			~ScriptedDevice() override { m_script->live_objects--; }

			std::int32_t SetCooperativeLevel(std::uint64_t, std::uint32_t flags) override
			{
				m_script->cooperative_levels.push_back(flags);
				// The Exclusive bit alone picks the answer, so a test can refuse exclusive access
				// and still grant the shared kind.
				return (flags & DInputCooperation::Exclusive) ? m_script->exclusive_result : m_script->non_exclusive_result;
			}
			std::int32_t SetJoystickDataFormat() override { return m_script->data_format_result; }
			std::int32_t Acquire() override
			{
				m_script->acquisitions++;
				return Take(m_script->acquire_results);
			}
			std::int32_t GetCapabilities(DInputCapabilities& capabilities) override
			{
				// Any non-negative code counts as success here, not just Ok, and fills the output.
				if (m_script->capabilities_result >= 0)
					capabilities = m_script->capabilities;
				return m_script->capabilities_result;
			}
			std::int32_t SetAxisRange(std::uint32_t, std::int32_t, std::int32_t) override { return DInputResult::Ok; }
			std::int32_t GetAxisRange(std::uint32_t offset, std::int32_t& minimum, std::int32_t& maximum) override
			{
				// Offsets not listed in the script fail, as for an axis the controller lacks.
				// Listed ones report the full signed 16-bit range, whatever SetAxisRange was
				// given.
				if (!m_script->axis_offsets.contains(offset))
					return DInputResult::Fail;
				minimum = -32768;
				maximum = 32767;
				return DInputResult::Ok;
			}
			std::int32_t Poll() override { return m_script->poll_result; }
			std::int32_t GetDeviceState(DInputJoyState2& state) override
			{
				const std::int32_t result = Take(m_script->state_results);
				// Stricter than the calls that accept any non-negative code: the state is copied
				// only for exactly Ok.
				if (result == DInputResult::Ok)
					state = m_script->state;
				return result;
			}
			std::int32_t GetDeviceInfo(DInputDeviceInstance& info) override
			{
				if (m_script->info_result >= 0)
					info = m_script->instance;
				return m_script->info_result;
			}

		private:
			// Uses up one scripted answer per call. With {Fail} queued, the first call returns
			// Fail and the following ones Ok.
			static std::int32_t Take(std::deque<std::int32_t>& results)
			{
				if (results.empty())
					return DInputResult::Ok;
				const std::int32_t result = results.front();
				results.pop_front();
				return result;
			}

			std::shared_ptr<ScriptedDInput::DeviceScript> m_script;
		};
	} // namespace

	std::shared_ptr<ScriptedDInput::DeviceScript> ScriptedDInput::Attach(std::uint8_t id, std::string name,
		std::uint32_t buttons, std::uint32_t hats, std::set<std::uint32_t> axis_offsets)
	{
		auto script = std::make_shared<DeviceScript>();
		// Give each attached controller its own id: CreateDevice compares identifiers and takes
		// the first usable match.
		script->instance.instance.bytes[0] = id;
		script->instance.product_name = name;
		script->instance.instance_name = std::move(name);
		script->capabilities.buttons = buttons;
		script->capabilities.povs = hats;
		// The count is taken before axis_offsets is moved into the script.
		script->capabilities.axes = static_cast<std::uint32_t>(axis_offsets.size());
		script->axis_offsets = std::move(axis_offsets);
		// Hats start centred.
		std::fill(std::begin(script->state.povs), std::end(script->state.povs), 0xFFFFFFFFu);
		attached.push_back(script);
		return script;
	}

	bool ScriptedDInput::LoadModule()
	{
		// Counts attempts, including those that module_loads makes fail.
		module_loads_done++;
		return module_loads;
	}

	void ScriptedDInput::UnloadModule()
	{
		module_unloads++;
	}

	bool ScriptedDInput::HasCreateFunction() const
	{
		return has_create;
	}

	std::int32_t ScriptedDInput::CreateInterface()
	{
		return create_result;
	}

	void ScriptedDInput::ReleaseInterface()
	{
	}

	bool ScriptedDInput::NeedsWindow() const
	{
		return needs_window;
	}

	std::vector<DInputDeviceInstance> ScriptedDInput::EnumerateAttachedGameControllers()
	{
		std::vector<DInputDeviceInstance> instances;
		for (const auto& script : attached)
			instances.push_back(script->instance);
		return instances;
	}

	std::int32_t ScriptedDInput::CreateDevice(const DInputGuid& instance, std::unique_ptr<DInputDevice>& device)
	{
		// Counted before the search, so failed creations are included.
		creations++;
		for (const auto& script : attached)
		{
			// failing_creations holds product names, not identifiers, so one entry blocks all
			// controllers of that name.
			if (script->instance.instance == instance && !failing_creations.contains(script->instance.product_name))
			{
				device = std::make_unique<ScriptedDevice>(script);
				return DInputResult::Ok;
			}
		}
		return DInputResult::Fail;
	}
} // namespace kvex::test
