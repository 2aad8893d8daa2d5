/*
 * Shows the inputs that are active now as lines of text in the bottom-left corner, controllers
 * first and USB devices after them. The lines are counted before anything is drawn, because the
 * count decides where the block starts. Each line is then built in one reused buffer from the
 * device's bindings and their current values, and drawn with a shadow before the next is built.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "core/Config/OlvixConfig.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"

#include <cmath>

namespace
{
	namespace Glyph = OverlayLayout::Glyph;
	using Line = InlineSmallString<256>;

	constexpr std::uint32_t kPadPlaces = 8;
	constexpr std::uint32_t kUsbPorts = 2;
	// The motor levels of USB port p belong to pad 8 + p.
	constexpr std::uint32_t kFirstUsbMotorPad = 8;
	// An axis counts as fully pushed from 254/255 on and as moved from 1/255 on; single precision,
	// as the controllers report their values.
	constexpr float kAxisFull = 0.99607843f;
	constexpr float kAxisMoved = 0.0039215689f;
	// The same share as kAxisFull, on the 0 to 255 scale of a button.
	constexpr float kButtonFull = 254.0f;

	// Prefers the icon and falls back to the name; the result points to the binding's own string.
	const char* LabelOf(const InputBindingInfo& binding)
	{
		return binding.icon_name ? binding.icon_name : binding.name;
	}

	// A negative device type means an empty port. Counting and drawing both ask here, so they
	// agree on the ports.
	bool HasUsbDevice(std::uint32_t port)
	{
		return CurrentConfig.USB[port].DeviceType >= 0;
	}

	// A button's value runs from 0 to 255.
	void AppendButton(Line& line, const InputBindingInfo& binding, float value)
	{
		// 255 appends the label alone, 128 appends the label and ": 128", and 0 appends nothing.
		if (value >= kButtonFull)
			line.AppendFormatted(" {}", LabelOf(binding));
		else if (value > 0.0f)
			line.AppendFormatted(" {}: {:.0f}", LabelOf(binding), value);
	}

	void AppendMotor(Line& line, const InputBindingInfo& binding, std::uint32_t motorPad)
	{
		const InputManager::MotorIntensity motors = InputManager::GetPadMotorIntensity(motorPad);
		// Index 0 is the large motor, any other index the small one. Only the motor's glyph is
		// shown, not its strength.
		const bool large = binding.bind_index == 0;
		if ((large ? motors.large : motors.small) > 0.0f)
			line.AppendFormatted(" {}", large ? Glyph::LargeMotor : Glyph::SmallMotor);
	}

	void BuildControllerLine(Line& line, std::uint32_t index, const PadBase& pad)
	{
		const ControllerTypeInfo& info = pad.GetInfo();
		// The buffer still holds the line before this one.
		line.make_empty();
		line.AppendFormatted("{} {} \u2022 {} |", Glyph::Controller, index + 1, info.icon_name ? info.icon_name : Glyph::NoIcon);
		for (std::uint32_t k = 0; k < info.num_bindings; k++)
		{
			// For a controller, the position k in the table is also the input's number for
			// GetEffectiveInput; a USB binding is read by its bind_index instead.
			const InputBindingInfo& binding = info.bindings[k];
			switch (binding.bind_type)
			{
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis:
				{
					const float value = pad.GetEffectiveInput(k);
					// The size of the value decides, and the sign is kept in the text: -1.0 shows
					// the label alone, as 1.0 does, and -0.5 shows "-0.50".
					if (std::fabs(value) >= kAxisFull)
						line.AppendFormatted(" {}", LabelOf(binding));
					else if (std::fabs(value) >= kAxisMoved)
						line.AppendFormatted(" {}: {:.2f}", LabelOf(binding), value);
					break;
				}
				case InputBindingInfo::Type::Button:
					AppendButton(line, binding, pad.GetEffectiveInput(k));
					break;
				case InputBindingInfo::Type::Motor:
					AppendMotor(line, binding, index);
					break;
				default:
					break;
			}
		}
	}

	void BuildUsbLine(Line& line, std::uint32_t port)
	{
		const char* icon = UsbPortDeviceIconName(port);
		line.make_empty();
		line.AppendFormatted("{} {} \u2022 {} | ", Glyph::UsbDevice, port + 1, icon ? icon : Glyph::NoIcon);
		for (const InputBindingInfo& binding : UsbPortDeviceBindings(port))
		{
			switch (binding.bind_type)
			{
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis:
				{
					// Unlike a controller's, a USB axis is taken as it is: pushed the other way it
					// shows nothing.
					const float value = UsbPortBindingValue(port, binding.bind_index);
					if (value >= kAxisFull)
						line.AppendFormatted(" {}", LabelOf(binding));
					else if (value > kAxisMoved)
						line.AppendFormatted(" {}: {:.2f}", LabelOf(binding), value);
					break;
				}
				case InputBindingInfo::Type::Button:
					// AppendButton expects 0 to 255, so the port's value is scaled up first: 0.5
					// becomes 127.5 and shows as 128.
					AppendButton(line, binding, 255.0f * UsbPortBindingValue(port, binding.bind_index));
					break;
				case InputBindingInfo::Type::Motor:
					// Port 1 reads the motors of pad 9.
					AppendMotor(line, binding, kFirstUsbMotorPad + port);
					break;
				default:
					break;
			}
		}
	}
} // namespace

void ImGuiOverlays::DrawInputsOverlay()
{
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	if (!options.OsdShowInputs || FullscreenUI::IsWindowShown() || !ImGuiManager::HasContext())
		return;

	// The count has to cover the same pads and ports as the drawing loops below; otherwise the
	// block would end above or below its margin.
	std::uint32_t lines = 0;
	for (std::uint32_t i = 0; i < kPadPlaces; i++)
		lines += PadIsConnectedAt(i) ? 1 : 0;
	for (std::uint32_t port = 0; port < kUsbPorts; port++)
		lines += HasUsbDevice(port) ? 1 : 0;
	if (lines == 0)
		return;

	const float scale = ImGuiManager::ScaleFactor();
	const float size = ImGuiManager::ScaledBaseUnit();
	ImFont* const font = ImGuiManager::StandardFont();
	const float gap = std::ceil(5.0f * scale);
	// From the top of one line to the top of the next, gap included.
	const float step = std::ceil(OverlayDrawing::LineHeight(size)) + gap;
	const float margin = std::ceil(options.OsdMargin * scale);
	const float width = ImGuiManager::DisplayWidth();
	const float height = ImGuiManager::DisplayHeight();
	const float shadowOffset = std::ceil(scale);

	// The block grows upwards: its last line ends at the margin above the bottom edge.
	const float x = margin;
	// The last line has no gap after it, so one gap is taken off. Two lines with step 20 and gap 5
	// on a height of 720 with margin 10 start at 720 - 10 - 35 = 675; the second runs from 695 to
	// 710, just at the margin.
	float y = std::ceil(height - margin - (static_cast<float>(lines) * step - gap));
	// Takes y before draw moves it, so the one rectangle covers the whole block. A long line is
	// cut at the right margin, not wrapped, and the room down to the display's edge keeps the last
	// line's shadow.
	const ImVec4 clip(x, y, width - margin, height);
	ImDrawList* const list = ImGui::GetBackgroundDrawList();
	Line line;
	// Works by reference on line and y: fill line first, then call this once for each counted
	// line. The shadow goes first so that the text covers it.
	auto draw = [&]() {
		OverlayDrawing::Text(list, font, size, ImVec2(x + shadowOffset, y + shadowOffset), OverlayLayout::ShadowColour,
			line.as_view(), 0.0f, &clip);
		OverlayDrawing::Text(list, font, size, ImVec2(x, y), OverlayLayout::WhiteColour, line.as_view(), 0.0f, &clip);
		y += step;
	};

	for (std::uint32_t i = 0; i < kPadPlaces; i++)
	{
		// A place may have no pad object or one of type NotConnected; neither gets a line.
		const PadBase* pad = PadAtIndex(i);
		if (!pad || pad->GetType() == ControllerType::NotConnected)
			continue;
		BuildControllerLine(line, i, *pad);
		draw();
	}
	for (std::uint32_t port = 0; port < kUsbPorts; port++)
	{
		if (!HasUsbDevice(port))
			continue;
		BuildUsbLine(line, port);
		draw();
	}
}
