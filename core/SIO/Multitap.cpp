/*
 * Answers the multitap commands that reach the SIO2 FIFOs and remembers, per console port, the
 * slot selected for controllers and the slot selected for memory cards. SendToMultitap pops the
 * command byte and hands over to Probe or SelectSlot, which push the complete answer in one go.
 * Both select commands share one routine and differ just in the member it writes.
 */
#include "core/SIO/Multitap.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/SIO/Sio2.h"
#include "core/VMManager/StateWrapper.h"

std::array<MultitapProtocol, 2> g_MultitapPorts;

namespace
{
	constexpr std::uint8_t kCommandProbe = 0x12;
	constexpr std::uint8_t kCommandProbeAlt = 0x13;
	constexpr std::uint8_t kCommandSelectPad = 0x21;
	constexpr std::uint8_t kCommandSelectMemcard = 0x22;
	constexpr std::uint8_t kSlots = 4;
	constexpr std::uint8_t kStatusOk = 0x5A;
	constexpr std::uint8_t kStatusBadSlot = 0x66;
	constexpr std::size_t kProbeAnswerBytes = 6;
	constexpr std::size_t kSelectAnswerBytes = 7;

	void PushFF(std::size_t count)
	{
		for (std::size_t i = 0; i < count; i++)
			Sio2::PushAnswer(0xFF);
	}
} // namespace

bool MultitapEnabled(std::uint32_t port)
{
	return port == 0 ? CurrentConfig.Pad.MultitapPort1 : CurrentConfig.Pad.MultitapPort2;
}

void MultitapProtocol::SendToMultitap(bool enabled)
{
	const std::uint8_t command = Sio2::PopInput();
	switch (command)
	{
		case kCommandProbe:
		case kCommandProbeAlt: Probe(enabled); break;
		case kCommandSelectPad: SelectSlot(enabled, m_padSlot); break;
		case kCommandSelectMemcard: SelectSlot(enabled, m_memcardSlot); break;
		// An unknown command is logged and pushes no answer bytes.
		default:
			Logging::VerboseWarningPrintf("%s() Unhandled MultitapMode (%02X)", "MultitapProtocol::SendToMultitap", command);
			break;
	}
}

void MultitapProtocol::Probe(bool enabled)
{
	if (!enabled)
		return PushFF(kProbeAnswerBytes);
	for (const std::uint8_t b : {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A})
		Sio2::PushAnswer(b);
}

void MultitapProtocol::SelectSlot(bool enabled, std::uint8_t& target)
{
	// Without a multitap the slot byte stays in the input FIFO and the selection is kept.
	if (!enabled)
		return PushFF(kSelectAnswerBytes);
	std::uint8_t slot = Sio2::PopInput();
	std::uint8_t status = kStatusOk;
	// Slot 2 is stored and the answer ends in 02 5A; slot 4 leaves the old selection in place and
	// ends in FF 66.
	if (slot < kSlots)
		target = slot;
	else
	{
		slot = 0xFF;
		status = kStatusBadSlot;
	}
	for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0x80}, std::uint8_t{0x5A}, std::uint8_t{0x00}, std::uint8_t{0x00}, slot, status})
		Sio2::PushAnswer(b);
}

bool MultitapProtocol::SaveLoadState(StateWrapper& sw)
{
	if (!sw.CheckMarker("Multitap"))
		return false;
	// Loading goes through locals, so a failed or out-of-range state leaves the members as they
	// were.
	std::uint8_t pad = m_padSlot, memcard = m_memcardSlot;
	sw.TransferByte(pad);
	sw.TransferByte(memcard);
	if (sw.IsReading())
	{
		if (sw.HasError() || pad >= kSlots || memcard >= kSlots)
			return false;
		m_padSlot = pad;
		m_memcardSlot = memcard;
	}
	return true;
}
