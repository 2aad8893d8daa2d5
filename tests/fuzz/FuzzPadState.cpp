// Controller save-state blocks, as a loaded state delivers them, followed by a script of protocol
// bytes and host input. Besides running clean under the sanitizers, the models must keep their
// promises: an accepted block saves back into a block that loads the same, the empty place never
// moves its byte counter, indexes past the raw inputs read 0, and saving always succeeds.
//
// Input: byte 0 picks the model (low bits) and, with bit 7, has the harness put the markers and the
// controller's own slot around the bytes so that every input reaches the fields; byte 1 is the
// block's length; then the block; then six-byte steps (operation, argument, a float).

#include "core/IOP/IopNeighbourCalls.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/SIO/Pad/PadGuitar.h"
#include "core/SIO/Pad/PadJogcon.h"
#include "core/SIO/Pad/PadNegcon.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/SIO/Pad/PadPopn.h"
#include "core/VMManager/StateWrapper.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
	constexpr std::uint8_t Slot = 2;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_pad_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	std::unique_ptr<PadBase> Make(std::uint8_t type)
	{
		switch (type % 6)
		{
			case 1: return std::make_unique<PadDualshock2>(Slot, 0);
			case 2: return std::make_unique<PadGuitar>(Slot, 0);
			case 3: return std::make_unique<PadJogcon>(Slot, 0);
			case 4: return std::make_unique<PadNegcon>(Slot, 0);
			case 5: return std::make_unique<PadPopn>(Slot, 0);
			default: return std::make_unique<PadNotConnected>(Slot, 0);
		}
	}

	const char* ModelMarker(std::uint8_t type)
	{
		static constexpr const char* markers[] = {"", "PadDualshock2", "PadGuitar", "PadJogcon", "PadNegcon", "PadPopn"};
		return markers[type % 6];
	}

	void PutMarker(std::vector<std::uint8_t>& out, std::string_view marker)
	{
		const auto length = static_cast<std::uint32_t>(marker.size());
		const auto* bytes = reinterpret_cast<const std::uint8_t*>(&length);
		out.insert(out.end(), bytes, bytes + sizeof(length));
		out.insert(out.end(), marker.begin(), marker.end());
	}

	std::vector<std::uint8_t> Save(PadBase& pad)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		Require(pad.Freeze(sw), "saving succeeds");
		return stream.GetBuffer();
	}

	bool Load(PadBase& pad, const std::vector<std::uint8_t>& block)
	{
		StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<std::uint32_t>(block.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		return pad.Freeze(sw);
	}

	float FloatAt(const std::uint8_t* p)
	{
		float value;
		std::memcpy(&value, p, sizeof(value));
		return value;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	IopNeighbourCalls.Clear();
	const std::uint8_t type = data[0] & 0x7F;
	const bool framed = (data[0] & 0x80) != 0;
	const std::size_t length = std::min<std::size_t>(data[1], size - 2);
	const std::uint8_t* body = data + 2;

	std::vector<std::uint8_t> block;
	if (framed)
	{
		// The base block's fields after the slot take 11 bytes; the rest goes after the model's marker.
		const std::size_t baseBytes = std::min<std::size_t>(length, 11);
		PutMarker(block, "PadBase");
		block.push_back(Slot);
		block.insert(block.end(), body, body + baseBytes);
		if (type % 6 != 0)
			PutMarker(block, ModelMarker(type));
		block.insert(block.end(), body + baseBytes, body + length);
	}
	else
	{
		block.assign(body, body + length);
	}

	const std::unique_ptr<PadBase> pad = Make(type);
	if (Load(*pad, block))
	{
		const std::vector<std::uint8_t> saved = Save(*pad);
		const std::unique_ptr<PadBase> again = Make(type);
		Require(Load(*again, saved), "a saved block loads");
		Require(Save(*again) == saved, "a loaded block saves the same");
	}
	Require(pad->GetUnifiedSlot() == Slot, "a block never moves the controller");

	const std::uint8_t* step = body + length;
	const std::uint8_t* end = data + size;
	for (; end - step >= 6; step += 6)
	{
		const std::uint8_t op = step[0] % 8;
		const std::uint8_t arg = step[1];
		const float value = FloatAt(step + 2);
		std::uint32_t index = arg;
		std::memcpy(&index, step + 2, sizeof(index));
		switch (op)
		{
			case 0:
				pad->StartCommand();
				break;
			case 1:
			case 2:
			{
				const std::uint64_t before = pad->GetCommandBytesReceived();
				pad->SendCommandByte(arg);
				if (pad->GetType() == ControllerType::NotConnected)
					Require(pad->GetCommandBytesReceived() == before, "the empty place keeps its counter");
				break;
			}
			case 3:
				pad->Set(arg, value);
				break;
			case 4:
				pad->SetRawPressureButton(index, {arg, (arg & 1) != 0});
				break;
			case 5:
				pad->SetRawAnalogs({arg, step[2]}, {step[3], step[4]});
				break;
			case 6:
				switch (arg % 6)
				{
					case 0: pad->SetAxisScale(value, FloatAt(step + 1)); break;
					case 1: pad->SetPressureModifier(value); break;
					case 2: pad->SetButtonDeadzone(value); break;
					case 3: pad->SetVibrationScale(arg >> 7, value); break;
					case 4: pad->SetDiagonalScaleCorrection((arg & 0x80) != 0); break;
					default: pad->SetAnalogInvertL((arg & 0x40) != 0, (arg & 0x80) != 0); break;
				}
				break;
			default:
				pad->GetEffectiveInput(index);
				pad->GetReportedInput(index);
				if (index >= PadBase::MaxInputs)
				{
					Require(pad->GetRawInput(index) == 0, "raw inputs past the table read 0");
					Require(pad->GetReportedInput(index) == 0, "reported inputs past the table read 0");
				}
				break;
		}
	}
	const std::vector<std::uint8_t> saved = Save(*pad);
	const std::unique_ptr<PadBase> again = Make(type);
	Require(Load(*again, saved), "the state after the script loads");
	ImGuiManager::TakePendingOSDMessages();
	return 0;
}
