#include "core/Input/XInputBackend.h"

namespace
{
	// XInput does not exist here; Xbox-class pads reach the guest through the SDL source. The
	// library "loads" with the three required entry points and reports every user index as not
	// connected, so enabling the source costs nothing and logs nothing.
	class HostXInputBackend final : public XInputBackend
	{
	public:
		bool Load(std::string_view, bool) override
		{
			m_loaded = true;
			return true;
		}
		void Unload() override { m_loaded = false; }

		bool HasStateOrdinal() const override { return false; }
		bool HasExport(std::string_view name) const override
		{
			return m_loaded && (name == "XInputGetState" || name == "XInputSetState" || name == "XInputGetCapabilities");
		}

		std::uint32_t GetState(bool, std::uint32_t, XInputState&) override { return DeviceNotConnected; }
		std::uint32_t GetExtended(std::uint32_t, XInputExtendedState&) override { return DeviceNotConnected; }
		std::uint32_t SetState(std::uint32_t, const XInputVibration&) override { return DeviceNotConnected; }
		std::uint32_t GetCapabilities(std::uint32_t, std::uint32_t, XInputCapabilities&) override { return DeviceNotConnected; }
		std::uint32_t LastError() const override { return 0; }

	private:
		bool m_loaded = false;
	};
} // namespace

std::unique_ptr<XInputBackend> MakeHostXInputBackend()
{
	return std::make_unique<HostXInputBackend>();
}
