/*
 * Emulates the registers of the serial port through which the IOP talks to controllers and PS1
 * memory cards. A transfer is a run of bytes written to the transmit register: the first picks the
 * device, the later ones go to the pad or card at the current port and slot, and each answer waits
 * in the receive register. The acknowledge bit steers the run, since a byte that ends without it
 * resets the transfer and the next byte picks a device again. All state is in g_Sio0, apart from
 * the card protocol's own, which is reset alongside.
 */
#include "core/SIO/Sio0.h"

#include "common/Logging.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/VMManager/StateWrapper.h"

Sio0Registers g_Sio0 = {};

namespace
{
	constexpr std::uint8_t kDevicePad = 0x01;
	constexpr std::uint8_t kDeviceMemcard = 0x81;
	constexpr std::uint8_t kPS1Read = 0x52;
	constexpr std::uint8_t kPS1State = 0x53;
	constexpr std::uint8_t kPS1Write = 0x57;
	constexpr std::uint8_t kPS1Refuse = 0x58;
	constexpr std::uint32_t kStatusTxBits = SIO0_STAT_TX_READY | SIO0_STAT_RX_READY | SIO0_STAT_TX_DONE;
	// Bits 3 and 9 of the status (receive error and interrupt), cleared by a control acknowledge.
	constexpr std::uint32_t kStatusAckClears = (1u << 3) | (1u << 9);

	void ClearTransfer()
	{
		g_Sio0.transferStage = 0;
		g_Sio0.deviceByte = 0;
		g_Sio0.commandByte = 0;
		g_Sio0.spare1 = false;
	}

	// An event already pending keeps its countdown, so several register accesses in a row lead to
	// one interrupt, not to one each.
	void ArmEvent()
	{
		if (!(iopRegs.pendingEvents & (1u << IOP_EVENT_SIO0)))
			ScheduleIopInterrupt(IOP_EVENT_SIO0, static_cast<std::int32_t>(IopClockHz / SIO0_EVENT_RATE));
	}

	bool Acknowledged()
	{
		return (g_Sio0.status & SIO0_STAT_ACK) != 0;
	}
} // namespace

bool Sio0::ResetAll()
{
	ClearTransfer();
	MemoryCardProtocol::ResetPS1State();
	g_Sio0.port = 0;
	g_Sio0.slot = 0;
	MemcardResetSlotTable();
	return true;
}

std::uint8_t Sio0::ReadRxData()
{
	// Only the status changes: rxData stays, so a second read returns the same byte, while
	// RX_READY stays clear until the next transmit.
	g_Sio0.status |= SIO0_STAT_TX_READY | SIO0_STAT_TX_DONE;
	g_Sio0.status &= ~SIO0_STAT_RX_READY;
	return static_cast<std::uint8_t>(g_Sio0.rxData);
}

std::uint32_t Sio0::ReadStatus()
{
	const std::uint32_t status = g_Sio0.status;
	// The caller gets the acknowledge bit as it was before this read; a second read sees it clear
	// unless another byte has set it.
	g_Sio0.status &= ~SIO0_STAT_ACK;
	ArmEvent();
	return status;
}

std::uint16_t Sio0::ReadMode()
{
	return g_Sio0.mode;
}

std::uint16_t Sio0::ReadControl()
{
	return g_Sio0.control;
}

std::uint16_t Sio0::ReadBaud()
{
	return g_Sio0.baud;
}

void Sio0::SetTxData(std::uint8_t value)
{
	g_Sio0.status |= kStatusTxBits;
	if (!(g_Sio0.control & SIO0_CTRL_TX_ENABLE))
	{
		Logging::InfoWarningPrintf("%s(%02X) CTRL in illegal state, exiting instantly", "Sio0::SetTxData", value);
		return;
	}
	g_Sio0.txData = value;
	switch (g_Sio0.deviceByte)
	{
		case 0:
			g_Sio0.deviceByte = value;
			PadForTransfer(g_Sio0.port, g_Sio0.slot).StartCommand();
			g_CurrentMemcardSlot = &g_MemcardSlots[g_Sio0.port][g_Sio0.slot];
			SetAcknowledge(true);
			break;
		case kDevicePad:
			// Set before the pad gets the byte, so a change made to the bit during the call stands
			// and decides below whether the transfer goes on.
			SetAcknowledge(true);
			g_Sio0.rxData = PadForTransfer(g_Sio0.port, g_Sio0.slot).SendCommandByte(value);
			break;
		case kDeviceMemcard:
			if (g_Sio0.commandByte != 0)
			{
				g_Sio0.rxData = Memcard(value);
				break;
			}
			if ((value == kPS1Read || value == kPS1State || value == kPS1Write) &&
				MemcardIsPresent(g_CurrentMemcardSlot->port, g_CurrentMemcardSlot->slot) &&
				MemcardIsPSX(g_CurrentMemcardSlot->port, g_CurrentMemcardSlot->slot))
			{
				g_Sio0.commandByte = value;
				SetAcknowledge(true);
				g_Sio0.rxData = g_Sio0.flag;
			}
			else
			{
				SetAcknowledge(false);
				g_Sio0.rxData = 0;
			}
			break;
		default:
			g_Sio0.rxData = 0xFF;
			SetAcknowledge(false);
			break;
	}
	// Example: 0x81 picks the card, then 0x52 with no PS1 card present answers 0 without
	// acknowledge. The device byte returns to 0 here, and the next byte counts as a first byte.
	if (!Acknowledged())
	{
		ClearTransfer();
		MemoryCardProtocol::ResetPS1State();
	}
	ArmEvent();
}

void Sio0::WriteMode(std::uint16_t value)
{
	g_Sio0.mode = value;
}

void Sio0::WriteControl(std::uint16_t value)
{
	g_Sio0.control = value;
	g_Sio0.port = (value & SIO0_CTRL_PORT) ? 1 : 0;
	if (value == 0)
	{
		MemoryCardProtocol::ResetPS1State();
		ClearTransfer();
	}
	if (value & SIO0_CTRL_ACK)
		g_Sio0.status &= ~kStatusAckClears;
	// Runs last, so it also wipes the control value stored above; the port chosen from that value
	// remains.
	if (value & SIO0_CTRL_RESET)
	{
		ClearTransfer();
		g_Sio0.status = 0;
		g_Sio0.mode = 0;
		g_Sio0.control = 0;
		MemoryCardProtocol::ResetPS1State();
	}
}

void Sio0::WriteBaud(std::uint16_t value)
{
	g_Sio0.baud = value;
}

void Sio0::SetAcknowledge(bool ack)
{
	if (ack)
		g_Sio0.status |= SIO0_STAT_ACK;
	else
		g_Sio0.status &= ~SIO0_STAT_ACK;
}

std::uint8_t Sio0::Memcard(std::uint8_t value)
{
	switch (g_Sio0.commandByte)
	{
		case kPS1Read: return MemoryCardProtocol::PS1Read(value);
		case kPS1State: return MemoryCardProtocol::PS1State(value);
		case kPS1Write: return MemoryCardProtocol::PS1Write(value);
		case kPS1Refuse: return MemoryCardProtocol::PS1Refuse();
		default:
			Logging::InfoErrorPrintf("%s(%02X) Unhandled memcard command (%02X)", "Sio0::Memcard", value, g_Sio0.commandByte);
			ClearTransfer();
			MemoryCardProtocol::ResetPS1State();
			return 0xFF;
	}
}

void Sio0::Interrupt()
{
	// ArmEvent does nothing while the event's pending bit is set, so a further event is scheduled
	// here only if that bit was cleared before this call.
	RaiseIopInterrupt(IOP_IRQ_SIO0);
	ArmEvent();
}

bool Sio0::SaveLoadState(StateWrapper& sw)
{
	if (!sw.CheckMarker("Sio0"))
		return false;
	// Restored into a copy: a port or slot past the tables fails the block untouched.
	Sio0Registers regs = g_Sio0;
	// The order and width of these calls are the block's layout, for saving and loading alike;
	// moving one would misread existing states.
	sw.Transfer(regs.txData);
	sw.Transfer(regs.rxData);
	sw.Transfer(regs.status);
	sw.Transfer(regs.mode);
	sw.Transfer(regs.control);
	sw.Transfer(regs.baud);
	sw.Transfer(regs.flag);
	sw.Transfer(regs.transferStage);
	sw.Transfer(regs.deviceByte);
	sw.Transfer(regs.commandByte);
	sw.TransferByte(regs.spare1);
	sw.TransferByte(regs.spare2);
	sw.Transfer(regs.port);
	sw.Transfer(regs.slot);
	if (sw.HasError())
		return false;
	if (sw.IsReading())
	{
		if (regs.port > 1 || regs.slot > 3)
			return false;
		g_Sio0 = regs;
	}
	return true;
}
