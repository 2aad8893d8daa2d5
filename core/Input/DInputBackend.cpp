#include "core/Input/DInputBackend.h"

namespace
{
	// DirectInput does not exist here; game controllers reach the guest through the SDL source.
	// The module loads and creates its object, and no controller is ever attached, so enabling the
	// source costs nothing and logs nothing. No window is needed.
	class HostDInputBackend final : public DInputBackend
	{
	public:
		bool LoadModule() override { return true; }
		void UnloadModule() override {}
		bool HasCreateFunction() const override { return true; }
		std::int32_t CreateInterface() override { return DInputResult::Ok; }
		void ReleaseInterface() override {}
		bool NeedsWindow() const override { return false; }

		std::vector<DInputDeviceInstance> EnumerateAttachedGameControllers() override { return {}; }
		std::int32_t CreateDevice(const DInputGuid&, std::unique_ptr<DInputDevice>& device) override
		{
			device.reset();
			return DInputResult::Fail;
		}
	};
} // namespace

std::unique_ptr<DInputBackend> MakeHostDInputBackend()
{
	return std::make_unique<HostDInputBackend>();
}
