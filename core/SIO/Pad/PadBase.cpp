/*
 * Holds the part of the controller protocol that the models share: header bytes, config mode,
 * motor output and two answer sets for the config commands. commandBytesReceived is the position
 * in the transfer; the answering code here just reads it, and the model advances it after each
 * answer, as PadDualshock2 does. AnswerHeaderByte stores the command at position 1, and the answer
 * sets pick their reply by that stored command from position 3 on.
 */
#include "core/SIO/Pad/PadBase.h"

#include "core/Input/InputManager.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Sio0.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>

namespace
{
	constexpr std::uint8_t CmdPoll = 0x42;
	constexpr std::uint8_t CmdConfig = 0x43;
	constexpr std::uint8_t ConfigModeAnswer = 0xF3;
	constexpr std::uint8_t HeaderTail = 0x5A;
	// Motor map values: which host byte of the poll drives the motor.
	constexpr std::uint8_t MapFirstByte = 0;
	constexpr std::uint8_t MapSecondByte = 1;
	constexpr std::uint32_t MaskDigital = 0;
	constexpr std::uint32_t MaskAnalog = 0x3F;
	constexpr std::uint32_t MaskPressure = 0x3FFFF;
} // namespace

PadBase::PadBase(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: ejectTicks(eject_ticks)
	, unifiedSlot(unified_slot)
{
}

bool PadBase::Freeze(StateWrapper& sw)
{
	if (!sw.CheckMarker("PadBase"))
		return false;

	// The slot picks the motors and the messages' port: a state made for another place must not
	// move this controller there.
	std::uint8_t slot = unifiedSlot;
	// Saving and loading run through this same sequence, so adding or reordering a transfer
	// changes the state format.
	sw.TransferByte(slot);
	sw.TransferByte(isInConfig);
	sw.TransferByte(currentMode);
	sw.TransferByte(currentCommand);
	sw.Transfer(commandBytesReceived);
	if (sw.HasError())
		return false;
	if (slot != unifiedSlot)
	{
		Logging::InfoWarningPrintf("Pad: state of controller %u does not fit controller %u", slot, unifiedSlot);
		return false;
	}
	return true;
}

std::uint8_t PadBase::AnswerHeaderByte(std::uint8_t byte, std::uint8_t mode_answer, const char* who)
{
	// Position 0, the device byte, lands in the default and answers 0; StartCommand skips it by
	// setting the position to 1.
	switch (commandBytesReceived)
	{
		case 1:
			currentCommand = byte;
			if (byte != CmdPoll && byte != CmdConfig && !isInConfig)
				Logging::InfoWarningPrintf("%s(%02X) Config-only command was sent to a pad outside of config mode!", who, byte);
			// Byte 3 is what switches config mode, so the transfer that enters it still answers
			// with the report mode here, and the one that leaves it still answers 0xF3.
			return isInConfig ? ConfigModeAnswer : mode_answer;
		case 2:
			return HeaderTail;
		default:
			return 0;
	}
}

void PadBase::SwitchConfigMode(std::uint8_t byte, const char* who)
{
	if (byte != 0)
	{
		if (isInConfig)
			Logging::InfoWarningPrintf("%s(%02X) Unexpected enter while already in config mode", who, byte);
		isInConfig = true;
		return;
	}
	// A stray exit returns early, so the summary is logged just when config mode really ends.
	if (!isInConfig)
	{
		Logging::InfoWarningPrintf("%s(%02X) Unexpected exit while not in config mode", who, 0);
		return;
	}
	isInConfig = false;
	LogConfigSummary();
}

std::pair<std::uint32_t, std::uint32_t> PadBase::PortAndSlotNumbers() const
{
	const auto [slot, port] = PadIndexToPortAndSlot(unifiedSlot);
	return {port + 1, slot + 1};
}

void PadBase::DropAcknowledge()
{
	Sio0::SetAcknowledge(false);
}

void PadBase::UpdateMotors(const std::uint8_t (&bytes)[2], std::uint8_t large_map, std::uint8_t small_map,
	const float (&scale)[2]) const
{
	// A map other than 0 or 1, such as 0xFF, selects no host byte and gives 0, which keeps the
	// motor off and the index inside the two-byte array.
	const auto pick = [&bytes](std::uint8_t map) -> std::uint8_t {
		return (map == MapFirstByte || map == MapSecondByte) ? bytes[map] : 0;
	};
	// The large motor is graded: byte 128 at scale 0.5 gives about 0.25, while byte 200 at scale 2
	// would give 1.57 and is capped at 1.
	const std::uint8_t largeByte = pick(large_map);
	// The small motor is on or off by bit 0 alone, so a host byte of 0x02 leaves it off.
	const bool smallOn = (pick(small_map) & 1) != 0;
	// NaN stays NaN through min and reaches the input manager, which reads it as off.
	const float large = std::min(scale[0] * static_cast<float>(largeByte) / 255.0f, 1.0f);
	const float small = std::min(scale[1] * (smallOn ? 255.0f : 0.0f) / 255.0f, 1.0f);
	InputManager::SetPadMotorIntensity(unifiedSlot, large, small);
}

std::uint8_t PadBase::PollFailsafe(const char* who, std::uint8_t byte)
{
	Logging::InfoWarningPrintf("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", who, byte);
	return 0;
}

std::uint8_t PadClampToByte(float value)
{
	// The negated test also catches NaN, which fails every ordered comparison. Both range checks
	// must come before the cast, since converting an out-of-range float to an integer is
	// undefined.
	if (!(value > 0.0f))
		return 0;
	if (value >= 255.0f)
		return 255;
	return static_cast<std::uint8_t>(value);
}

const char* PadResponseMaskText(std::uint32_t mask)
{
	switch (mask)
	{
		case MaskDigital: return "D";
		case MaskPressure: return "D+A+P";
		case MaskAnalog: return "D+A";
		default: return "U";
	}
}

const char* PadOnOffText(bool on)
{
	return on ? "On" : "Off";
}

const char* PadLockText(bool locked)
{
	return locked ? "Locked" : "Usable";
}

std::uint8_t PadBase::AnswerDualshockCommand(std::uint8_t byte, bool& command_stage, std::uint32_t& response_mask,
	const char* config_who)
{
	constexpr std::uint8_t ModeDigital = 0x41;
	constexpr std::uint8_t ModeAnalog = 0x73;
	constexpr std::uint8_t ModePressure = 0x79;
	// Must be at least 3, because the tables below are indexed with n - 3 and a smaller unsigned
	// value would wrap. PadDualshock2 ensures this by sending positions 0 to 2 to
	// AnswerHeaderByte.
	const std::uint64_t n = commandBytesReceived;
	const bool last = (n == 8);
	switch (currentCommand)
	{
		case 0x40:
			return (n == 5) ? 0x02 : last ? HeaderTail : 0;

		case 0x41:
			if (last)
				DropAcknowledge();
			// Digital mode answers this query with zeros; the other two modes get the fixed bytes.
			if (currentMode == ModeAnalog || currentMode == ModePressure)
			{
				static constexpr std::uint8_t answers[] = {0xFF, 0xFF, 0x03, 0x00, 0x00, HeaderTail};
				return (n <= 8) ? answers[n - 3] : 0;
			}
			return 0;

		case CmdConfig:
			if (n == 3)
				SwitchConfigMode(byte, config_who);
			// Byte 3 has already updated the config flag, so a transfer that enters config mode
			// ends at byte 4 in digital mode and at byte 8 in analog mode.
			if (isInConfig && ((currentMode == ModeDigital && n == 4) || (currentMode == ModeAnalog && n == 8)))
				DropAcknowledge();
			return 0;

		case 0x44:
			if (n == 3)
			{
				// Light and report mode change together: non-zero gives 0x73, zero gives 0x41. The
				// header keeps answering 0xF3 during config mode, so the new mode shows once
				// config mode has been left.
				analogLight = (byte != 0);
				currentMode = analogLight ? ModeAnalog : ModeDigital;
			}
			else if (n == 4)
				analogLocked = (byte == 3);
			else if (last)
				DropAcknowledge();
			return 0;

		case 0x45:
		{
			if (last)
				DropAcknowledge();
			const std::uint8_t answers[] = {0x03, 0x02, static_cast<std::uint8_t>(analogLight), 0x02, 0x01, 0x00};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x46:
		{
			// The stage has to outlive this call, because byte 3 sets it and bytes 6 to 8 depend
			// on it: stage 0 answers 02 00 0A there, stage 1 answers 01 01 14. That is why it is a
			// reference to the model's own member.
			if (n == 3)
				command_stage = (byte != 0);
			if (last)
				DropAcknowledge();
			const std::uint8_t answers[] = {0x00, 0x00, 0x01, static_cast<std::uint8_t>(2 - command_stage),
				static_cast<std::uint8_t>(command_stage), static_cast<std::uint8_t>(command_stage ? 0x14 : 0x0A)};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x47:
		{
			if (last)
				DropAcknowledge();
			static constexpr std::uint8_t answers[] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x4C:
			if (n == 3)
				command_stage = (byte != 0);
			if (last)
				DropAcknowledge();
			return (n == 6) ? (command_stage ? 0x07 : 0x04) : 0;

		case 0x4F:
			// Byte 3 assigns instead of OR-ing, which discards the previous mask. The mask arrives
			// low byte first: FF FF 03 builds 0x3FFFF and selects mode 0x79, 3F 00 00 selects
			// 0x73, and a mask that matches neither value falls back to 0x41 with the light off.
			if (n == 3)
				response_mask = byte;
			else if (n == 4)
				response_mask |= static_cast<std::uint32_t>(byte) << 8;
			else if (n == 5)
			{
				response_mask |= static_cast<std::uint32_t>(byte) << 16;
				analogLight = (response_mask == MaskPressure || response_mask == MaskAnalog);
				currentMode = (response_mask == MaskPressure) ? ModePressure : analogLight ? ModeAnalog : ModeDigital;
			}
			return last ? HeaderTail : 0;

		default:
			return 0;
	}
}

std::uint8_t PadBase::AnswerBasicCommand(std::uint8_t byte, bool& command_stage, const BasicCommandSet& set)
{
	// As in AnswerDualshockCommand, the position must be 3 or more for the table lookups.
	const std::uint64_t n = commandBytesReceived;
	switch (currentCommand)
	{
		case 0x40:
			return (n == 5) ? 0x02 : (n == 8) ? HeaderTail : 0;

		case 0x41:
		{
			// These bytes do not depend on the report mode, unlike in the DualShock 2 set.
			static constexpr std::uint8_t answers[] = {0xFF, 0xFF, 0x03, 0x00, 0x00, HeaderTail};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case CmdConfig:
			if (n == 3)
				SwitchConfigMode(byte, set.config_who);
			return 0;

		case 0x44:
			if (n == 3)
			{
				// For a model without light_sets_mode the light flag changes but the report mode
				// stays as it is.
				analogLight = (byte != 0);
				if (set.light_sets_mode)
					currentMode = analogLight ? 0x73 : 0x41;
			}
			else if (n == 4)
				analogLocked = (byte == 3);
			return 0;

		case 0x45:
		{
			const std::uint8_t light = set.reports_light ? static_cast<std::uint8_t>(analogLight) : 0x01;
			const std::uint8_t answers[] = {set.model_byte, 0x02, light, 0x02, 0x01, 0x00};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x46:
		{
			if (n == 3)
				command_stage = (byte != 0);
			// The page byte runs the other way round from the DualShock 2's.
			const std::uint8_t answers[] = {0x00, 0x00, 0x01, static_cast<std::uint8_t>(2 - command_stage),
				static_cast<std::uint8_t>(command_stage), static_cast<std::uint8_t>(command_stage ? 0x0A : 0x14)};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x47:
		{
			static constexpr std::uint8_t answers[] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
			return (n <= 8) ? answers[n - 3] : 0;
		}

		case 0x4C:
			if (n == 3)
				command_stage = (byte != 0);
			return (n == 6) ? (command_stage ? 0x07 : 0x04) : 0;

		// Command 0x4F has no case in this set, so it ends here: it answers zeros and leaves the
		// report mode alone.
		default:
			return 0;
	}
}
