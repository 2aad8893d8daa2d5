/*
 * Carries one controller's inputs between the live controller, a snapshot object and the 18-byte
 * record of a recording. FromController and FromRecord fill a snapshot, and both derive the
 * pressed flags from the button word through SetButtons; ToRecord and ApplyToController go the
 * other way. The pressure table, the position names and the record's bytes from 6 on share one
 * order, so a change to one of them has to be made in all and alters the file format.
 */
#include "core/Recording/PadSnapshot.h"

#include "core/SIO/Memcard.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/TraceLog.h"

#include <fmt/format.h>

#include <string>

namespace
{
	using DS2 = PadDualshock2;

	// The controller input of each pressure byte, in record order.
	constexpr std::uint32_t kPressureInputs[PadSnapshot::PressureButtons] = {DS2::Right, DS2::Left, DS2::Up, DS2::Down,
		DS2::Triangle, DS2::Circle, DS2::Cross, DS2::Square, DS2::L1, DS2::R1, DS2::L2, DS2::R2};
	// Indexes both kPressureInputs and m_pressures, so the names must stay in the order of that
	// table.
	enum RecordPosition : std::size_t
	{
		PosRight, PosLeft, PosUp, PosDown, PosTriangle, PosCircle, PosCross, PosSquare, PosL1, PosR1, PosL2, PosR2,
	};

	constexpr std::size_t kButtonsHighByte = 0;
	constexpr std::size_t kButtonsLowByte = 1;
	constexpr std::size_t kRightXByte = 2;
	constexpr std::size_t kRightYByte = 3;
	constexpr std::size_t kLeftXByte = 4;
	constexpr std::size_t kLeftYByte = 5;
	// Pressure i lies at byte 6 + i: L2 is position 10 and so byte 16, and R2 takes the last one,
	// byte 17.
	constexpr std::size_t kFirstPressureByte = 6;

	// The order of the controller info line.
	struct NamedPressure
	{
		RecordPosition position;
		const char* name;
	};
	constexpr NamedPressure kLogOrder[] = {{PosSquare, "Square"}, {PosCross, "Cross"}, {PosCircle, "Circle"},
		{PosTriangle, "Triangle"}, {PosRight, "D-Right"}, {PosLeft, "D-Left"}, {PosUp, "D-Up"}, {PosDown, "D-Down"},
		{PosR1, "R1"}, {PosL1, "L1"}, {PosR2, "R2"}, {PosL2, "L2"}};
	// The controller is given the D-pad first and the other pressure buttons after the digital
	// ones, in this order.
	constexpr RecordPosition kApplyFirst[] = {PosRight, PosLeft, PosUp, PosDown};
	constexpr RecordPosition kApplyLast[] = {PosSquare, PosCross, PosCircle, PosTriangle, PosR1, PosL1, PosR2, PosL2};

	// Buttons are active low.
	bool IsPressed(std::uint32_t word, std::uint32_t input)
	{
		const int bit = DS2::ButtonBit(input);
		// An input without a button bit counts as not pressed, and testing that first avoids a
		// shift by a negative count. For bit 3, the word 0xFFF7 reads as pressed and 0xFFFF as
		// released.
		return bit >= 0 && (word & (1u << bit)) == 0;
	}
} // namespace

PadSnapshot::PadSnapshot(std::uint32_t port, std::uint32_t slot)
	: m_index(PortAndSlotToPadIndex(port, slot))
	, m_port(port)
	, m_slot(slot)
{
}

void PadSnapshot::SetButtons(std::uint8_t high, std::uint8_t low)
{
	// The raw bytes are kept beside the decoded flags so that ToRecord returns the word unchanged,
	// including bits that no flag here stands for.
	m_buttonsHigh = high;
	m_buttonsLow = low;
	const std::uint32_t word = (static_cast<std::uint32_t>(high) << 8) | low;
	for (std::size_t i = 0; i < PressureButtons; i++)
		m_pressures[i].pressed = IsPressed(word, kPressureInputs[i]);
	m_start = IsPressed(word, DS2::Start);
	m_select = IsPressed(word, DS2::Select);
	m_l3 = IsPressed(word, DS2::L3);
	m_r3 = IsPressed(word, DS2::R3);
}

PadSnapshot PadSnapshot::FromController(std::uint32_t port, std::uint32_t slot)
{
	// The member defaults, a word of 0xFFFF and sticks at 127, are what an empty place returns.
	PadSnapshot snapshot(port, slot);
	const PadBase* pad = PadAtIndex(snapshot.m_index);
	if (!pad)
		return snapshot;
	// The record has room for 16 button bits, so higher bits are dropped before the split into two
	// bytes.
	const std::uint32_t word = pad->GetButtons() & 0xFFFF;
	snapshot.SetButtons(static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word));
	// Models give their pairs vertical first.
	const PadBase::AnalogPair right = pad->GetRawRightAnalog();
	const PadBase::AnalogPair left = pad->GetRawLeftAnalog();
	snapshot.m_rightY = right.first;
	snapshot.m_rightX = right.second;
	snapshot.m_leftY = left.first;
	snapshot.m_leftX = left.second;
	for (std::size_t i = 0; i < PressureButtons; i++)
		snapshot.m_pressures[i].value = pad->GetRawInput(kPressureInputs[i]);
	return snapshot;
}

PadSnapshot PadSnapshot::FromRecord(std::uint32_t port, std::uint32_t slot, const Record& bytes)
{
	// The place comes from the caller, as the record itself holds neither port nor slot.
	PadSnapshot snapshot(port, slot);
	snapshot.SetButtons(bytes[kButtonsHighByte], bytes[kButtonsLowByte]);
	snapshot.m_rightX = bytes[kRightXByte];
	snapshot.m_rightY = bytes[kRightYByte];
	snapshot.m_leftX = bytes[kLeftXByte];
	snapshot.m_leftY = bytes[kLeftYByte];
	for (std::size_t i = 0; i < PressureButtons; i++)
		snapshot.m_pressures[i].value = bytes[kFirstPressureByte + i];
	return snapshot;
}

PadSnapshot::Record PadSnapshot::ToRecord() const
{
	Record bytes = {};
	bytes[kButtonsHighByte] = m_buttonsHigh;
	bytes[kButtonsLowByte] = m_buttonsLow;
	bytes[kRightXByte] = m_rightX;
	bytes[kRightYByte] = m_rightY;
	bytes[kLeftXByte] = m_leftX;
	bytes[kLeftYByte] = m_leftY;
	for (std::size_t i = 0; i < PressureButtons; i++)
		bytes[kFirstPressureByte + i] = m_pressures[i].value;
	return bytes;
}

void PadSnapshot::ApplyToController() const
{
	PadBase* pad = PadAtIndex(m_index);
	if (!pad)
		return;
	const auto apply_pressure = [&](RecordPosition position) {
		const Pressure& p = m_pressures[position];
		// Value and pressed state go in together because a record stores them separately: the flag
		// comes from the button word, the value from its own byte, and neither is derived from the
		// other.
		pad->SetRawPressureButton(kPressureInputs[position], {p.value, p.pressed});
	};
	// Vertical first in each pair, the same order in which FromController reads them.
	pad->SetRawAnalogs({m_leftY, m_leftX}, {m_rightY, m_rightX});
	for (const RecordPosition position : kApplyFirst)
		apply_pressure(position);
	// These four have no pressure byte in the record, so they are set fully on or fully off.
	pad->Set(DS2::Start, m_start ? 1.0f : 0.0f);
	pad->Set(DS2::Select, m_select ? 1.0f : 0.0f);
	pad->Set(DS2::R3, m_r3 ? 1.0f : 0.0f);
	pad->Set(DS2::L3, m_l3 ? 1.0f : 0.0f);
	for (const RecordPosition position : kApplyLast)
		apply_pressure(position);
}

void PadSnapshot::Log() const
{
	// Checked first so that no text is built each frame while the channel is off.
	if (!ConsoleLogging.ControlInfo.Enabled)
		return;
	std::string buttons;
	for (const NamedPressure& named : kLogOrder)
	{
		const Pressure& p = m_pressures[named.position];
		// The flag decides whether a button is listed, not its value: Cross pressed at 255 adds "
		// Cross:255", while a released button is left out even with a value above 0.
		if (p.pressed)
			fmt::format_to(std::back_inserter(buttons), " {}:{}", named.name, p.value);
	}
	const std::pair<bool, const char*> digital[] = {{m_start, "Start"}, {m_select, "Select"}, {m_r3, "R3"}, {m_l3, "L3"}};
	for (const auto& [pressed, name] : digital)
	{
		if (pressed)
			fmt::format_to(std::back_inserter(buttons), " {}", name);
	}
	const std::string sticks = fmt::format("Left: [{}, {}] | Right: [{}, {}]", m_leftX, m_leftY, m_rightX, m_rightY);
	ConsoleLogging.ControlInfo.AppendText(
		fmt::format("[PAD {}:{}]\n\t[Buttons]: {}\n\t[Analogs]: {}\n", m_port, m_slot, buttons, sticks));
}
