#pragma once

#include "core/Input/XInputBackend.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test
{
	// An XInput library the test scripts: which library names load (and whether "xinput1_3" sits
	// in the application's folder), which entry points it has, and four pads whose state, extended
	// state, capabilities and result codes the test sets. It records the loads, the state reads by
	// form and every vibration sent. Owned by the source; the test keeps a reference.
	class ScriptedXInput final : public XInputBackend
	{
	public:
		struct Pad
		{
			// The state query's answer: Success, DeviceNotConnected or another code.
			std::uint32_t state_result = DeviceNotConnected;
			XInputState state{};
			// Answered by the extended query when set (and the library has it).
			std::optional<XInputExtendedState> extended;
			std::uint32_t capabilities_result = Success;
			XInputCapabilities capabilities{};
		};

		// Script.
		std::set<std::string> loadable = {"xinput1_3", "xinput1_4", "xinput9_1_0"};
		// "xinput1_3" loads only from the application's folder, where it may be missing.
		bool application_folder_has_1_3 = true;
		bool state_ordinal = true;
		std::set<std::string> exports = {"XInputGetState", "XInputSetState", "XInputGetCapabilities"};
		std::array<Pad, 4> pads;
		std::uint32_t last_error = 0;

		// Records.
		std::vector<std::pair<std::string, bool>> load_attempts;
		std::string loaded_library;
		int unloads = 0;
		int ordinal_reads = 0;
		int named_reads = 0;
		std::vector<std::pair<std::uint32_t, XInputVibration>> vibrations;

		// A connected pad at rest with both motors.
		void Plug(std::uint32_t index, std::uint32_t packet = 1);
		void Unplug(std::uint32_t index);

		bool Load(std::string_view name, bool application_folder_only) override;
		void Unload() override;
		bool HasStateOrdinal() const override;
		bool HasExport(std::string_view name) const override;
		std::uint32_t GetState(bool by_ordinal, std::uint32_t index, XInputState& state) override;
		std::uint32_t GetExtended(std::uint32_t index, XInputExtendedState& state) override;
		std::uint32_t SetState(std::uint32_t index, const XInputVibration& vibration) override;
		std::uint32_t GetCapabilities(std::uint32_t index, std::uint32_t flags, XInputCapabilities& capabilities) override;
		std::uint32_t LastError() const override;
	};
} // namespace kvex::test
