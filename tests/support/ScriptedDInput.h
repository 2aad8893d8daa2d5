#pragma once

#include "core/Input/DInputBackend.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kvex::test
{
	// DirectInput the test scripts: whether the module loads and creates its object, whether a
	// window is required, and the attached controllers with each call's answer. Devices the source
	// created share their script with the test, which changes state, result codes and attachment
	// between polls. It records creations, cooperative levels asked and releases.
	class ScriptedDInput final : public DInputBackend
	{
	public:
		struct DeviceScript
		{
			DInputDeviceInstance instance;
			std::int32_t exclusive_result = DInputResult::Ok;
			std::int32_t non_exclusive_result = DInputResult::Ok;
			std::int32_t data_format_result = DInputResult::Ok;
			std::int32_t capabilities_result = DInputResult::Ok;
			DInputCapabilities capabilities;
			// State offsets whose range property answers.
			std::set<std::uint32_t> axis_offsets;
			std::int32_t poll_result = DInputResult::NoEffect;
			DInputJoyState2 state{};
			// Answers of the next state reads, taken one by one; Ok once empty.
			std::deque<std::int32_t> state_results;
			// Answers of the next acquisitions (the first is the set-up's); Ok once empty.
			std::deque<std::int32_t> acquire_results;
			std::int32_t info_result = DInputResult::Ok;

			// Records.
			std::vector<std::uint32_t> cooperative_levels;
			int live_objects = 0;
			int acquisitions = 0;
		};

		bool module_loads = true;
		bool has_create = true;
		std::int32_t create_result = DInputResult::Ok;
		bool needs_window = false;
		// Attached controllers, in enumeration order.
		std::vector<std::shared_ptr<DeviceScript>> attached;
		// Instances whose creation fails.
		std::set<std::string> failing_creations;

		int module_loads_done = 0;
		int module_unloads = 0;
		int creations = 0;

		// An attached controller named name (also its instance name) with the given buttons,
		// hats and axis offsets; its instance identifier's first byte is id.
		std::shared_ptr<DeviceScript> Attach(std::uint8_t id, std::string name, std::uint32_t buttons, std::uint32_t hats,
			std::set<std::uint32_t> axis_offsets);

		bool LoadModule() override;
		void UnloadModule() override;
		bool HasCreateFunction() const override;
		std::int32_t CreateInterface() override;
		void ReleaseInterface() override;
		bool NeedsWindow() const override;
		std::vector<DInputDeviceInstance> EnumerateAttachedGameControllers() override;
		std::int32_t CreateDevice(const DInputGuid& instance, std::unique_ptr<DInputDevice>& device) override;
	};
} // namespace kvex::test
