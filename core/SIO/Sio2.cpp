/*
 * Collects the bytes of one queued transfer in the input FIFO and, once enough have arrived, runs
 * the device chosen by the first byte. Write drives this: it loads a send3 entry, counts bytes,
 * advances the queue and calls a device routine, which finds the console port in sio2.port and the
 * rest of the bytes in the FIFO. Answers go out through PushAnswer and wait for Read, while recv1
 * reports who answered. A queue starts with a write of send3 word 0, which clears the position,
 * the collected input and recv1.
 */
#include "core/SIO/Sio2.h"

#include "common/Logging.h"
#include "core/IOP/IopHw.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Pad.h"
#include "core/VMManager/StateWrapper.h"

#include <algorithm>
#include <vector>

Sio2Registers sio2 = {};
std::deque<std::uint8_t> g_Sio2FifoIn;
std::deque<std::uint8_t> g_Sio2FifoOut;

namespace
{
	constexpr std::uint8_t kDevicePad = 0x01;
	constexpr std::uint8_t kDeviceMultitap = 0x21;
	constexpr std::uint8_t kDeviceInfrared = 0x61;
	constexpr std::uint8_t kDeviceMemcard = 0x81;
	constexpr std::uint32_t kQueueEntries = 16;

	constexpr std::uint32_t kEntryPortMask = 0x1;
	constexpr std::uint32_t kEntryLengthShift = 8;
	constexpr std::uint32_t kEntryLengthMask = 0x3FF;

	// RECV1 bits: a transfer was answered (the toggle of bits 8 and 9, then bit 12), and the
	// no-device patterns.
	constexpr std::uint32_t kRecv1Toggle = 0x100;
	constexpr std::uint32_t kRecv1Second = 0x200;
	constexpr std::uint32_t kRecv1Answered = 0x1000;
	constexpr std::uint32_t kRecv1AbsentPort0 = 0x1D000;
	constexpr std::uint32_t kRecv1AbsentPort1 = 0x2D000;
	constexpr std::uint32_t kRecv1NoDevice = 0x1D100;
	constexpr std::uint32_t kRecv1CardPresent = 0x1100;

	constexpr std::uint32_t kResetControl = 0x3BC;
	constexpr std::uint32_t kResetRecv2 = 0xF;

	// Warnings that a guest can repeat at every byte are given once per run.
	bool s_underflowWarned = false;
	bool s_overflowWarned = false;

	void ResetQueueState()
	{
		sio2.entryLoaded = false;
		sio2.queueIndex = 0;
		sio2.entryLength = 0;
		sio2.spareCount = 0;
		sio2.dmaBlockSize = 0;
		sio2.queueDone = false;
	}

	// From 0, successive calls give 0x1100, 0x1200, 0x1300 and then 0x1200 again. Bits above 12
	// are left alone, so an absent pattern that was ORed in stays until recv1 is overwritten.
	void ToggleRecv1()
	{
		if (sio2.recv1 & kRecv1Toggle)
			sio2.recv1 = (sio2.recv1 & ~(kRecv1Toggle | kRecv1Second | kRecv1Answered)) | kRecv1Second;
		else
			sio2.recv1 |= kRecv1Toggle;
		sio2.recv1 |= kRecv1Answered;
	}

	// The device byte is already popped, so the first 0xFF answers it and the loop answers each
	// byte left: a transfer of 5 bytes gets 5 answers.
	void Pad()
	{
		const std::uint32_t port = sio2.port;
		PadBase* pad = &PadForTransfer(port, g_MultitapPorts[port].GetPadSlot());
		ToggleRecv1();
		const bool ejected = pad->GetEjectTicks() != 0;
		// ORed over the toggle: for a first transfer on port 0, 0x1100 | 0x1D000 gives 0x1D100,
		// the same value as kRecv1NoDevice.
		if (pad->GetType() == ControllerType::NotConnected || ejected)
			sio2.recv1 |= port == 0 ? kRecv1AbsentPort0 : kRecv1AbsentPort1;
		Sio2::PushAnswer(0xFF);
		pad->StartCommand();
		while (!g_Sio2FifoIn.empty())
		{
			const std::uint8_t value = Sio2::PopInput();
			Sio2::PushAnswer(ejected ? 0xFF : pad->SendCommandByte(value));
		}
		// The countdown falls once per transfer, not per byte. Until it reaches 0 the pad is sent
		// none of the bytes.
		if (ejected)
			pad->SetEjectTicks(pad->GetEjectTicks() - 1);
	}

	void Multitap()
	{
		const bool enabled = MultitapEnabled(sio2.port);
		ToggleRecv1();
		if (!enabled)
			sio2.recv1 |= kRecv1AbsentPort0;
		g_MultitapPorts[sio2.port].SendToMultitap(enabled);
	}

	// Tops the output FIFO up to the entry's length with 0xFF. Input bytes not popped here are
	// dropped when Write loads the next entry.
	void Infrared()
	{
		sio2.recv1 = kRecv1NoDevice;
		Sio2::PopInput();
		while (g_Sio2FifoOut.size() < sio2.entryLength && Sio2::PushAnswer(0xFF))
		{
		}
	}

	// The second byte of the transfer is the command. The two answers pushed before the switch
	// stand for the device byte and the command byte, so a handler only adds what follows them. A
	// transfer of one byte yields command 0xFF from PopInput and ends in the default case.
	void Memcard()
	{
		const std::uint32_t port = sio2.port;
		g_CurrentMemcardSlot = &g_MemcardSlots[port][g_MultitapPorts[port].GetMemcardSlot()];
		MemcardSlotState& row = *g_CurrentMemcardSlot;
		if (row.ejectCountdown != 0)
		{
			// A card that was just changed looks removed: nothing but 0xFF.
			sio2.recv1 = kRecv1NoDevice;
			Sio2::PushAnswer(0xFF);
			while (!g_Sio2FifoIn.empty())
			{
				Sio2::PopInput();
				Sio2::PushAnswer(0xFF);
			}
			return;
		}
		const bool present = MemcardIsPresent(row.port, row.slot);
		sio2.recv1 = present ? kRecv1CardPresent : kRecv1NoDevice;
		const std::uint8_t command = Sio2::PopInput();
		Sio2::PushAnswer(present ? 0x00 : 0xFF);
		Sio2::PushAnswer(present ? 0x00 : 0xFF);

		// The PS1 commands answer byte by byte, one answer for every byte left.
		std::uint8_t (*ps1)(std::uint8_t) = nullptr;
		switch (command)
		{
			case 0x11: MemoryCardProtocol::Probe(); return;
			case 0x12:
			case 0x81: MemoryCardProtocol::AckCommand(); return;
			case 0x21:
			case 0x22:
			case 0x23: MemoryCardProtocol::SetSector(); return;
			case 0x26: MemoryCardProtocol::GetSpec(); return;
			case 0x27: MemoryCardProtocol::SetTerminator(); return;
			case 0x28: MemoryCardProtocol::GetTerminator(); return;
			case 0x42: MemoryCardProtocol::WriteData(); return;
			case 0x43: MemoryCardProtocol::ReadData(); return;
			case 0x82: MemoryCardProtocol::EraseBlock(); return;
			case 0x52: ps1 = &MemoryCardProtocol::PS1Read; break;
			case 0x53: ps1 = &MemoryCardProtocol::PS1State; break;
			case 0x57: ps1 = &MemoryCardProtocol::PS1Write; break;
			case 0x58: ps1 = [](std::uint8_t) { return MemoryCardProtocol::PS1Refuse(); }; break;
			default:
				Logging::InfoWarningPrintf("%s() Unhandled memcard command %02X, things are about to break!", "Sio2::Memcard", command);
				return;
		}
		// The PS1 handlers are called once per byte and so need state between calls; it is reset
		// here so that each transfer starts afresh.
		MemoryCardProtocol::ResetPS1State();
		while (!g_Sio2FifoIn.empty())
		{
			// The byte stays at the front while its handler runs and is removed afterwards. A
			// handler must not pop it too, or the pop below would take a second byte.
			const std::uint8_t value = g_Sio2FifoIn.front();
			Sio2::PushAnswer(ps1(value));
			g_Sio2FifoIn.pop_front();
		}
	}

	// Stores a 32-bit count and then the bytes. The limit applies to reading only.
	template <typename Fifo>
	bool TransferFifo(StateWrapper& sw, Fifo& fifo, std::size_t limit)
	{
		std::uint32_t count = static_cast<std::uint32_t>(fifo.size());
		sw.Transfer(count);
		// Checked before the resize below, so a damaged count cannot ask for a huge buffer.
		if (sw.IsReading() && (sw.HasError() || count > limit))
			return false;
		std::vector<std::uint8_t> bytes(fifo.begin(), fifo.end());
		bytes.resize(count);
		if (count != 0)
			sw.TransferBytes(bytes.data(), count);
		if (sw.IsReading())
			fifo.assign(bytes.begin(), bytes.end());
		return !sw.HasError();
	}
} // namespace

bool Sio2::PushAnswer(std::uint8_t value)
{
	if (g_Sio2FifoOut.size() >= SIO2_OUTPUT_LIMIT)
	{
		if (!s_overflowWarned)
			Logging::InfoWarningPrintf("%s() g_Sio2FifoOut holds %zu unread bytes, dropping further answers.", "Sio2::PushAnswer", g_Sio2FifoOut.size());
		s_overflowWarned = true;
		return false;
	}
	// An accepted answer ends both runs, so the next overflow or empty read warns again.
	s_overflowWarned = false;
	s_underflowWarned = false;
	g_Sio2FifoOut.push_back(value);
	return true;
}

std::uint8_t Sio2::PopInput()
{
	if (g_Sio2FifoIn.empty())
		return 0xFF;
	const std::uint8_t value = g_Sio2FifoIn.front();
	g_Sio2FifoIn.pop_front();
	return value;
}

bool Sio2::ResetAll()
{
	ResetQueueState();
	g_Sio2FifoIn.clear();
	g_Sio2FifoOut.clear();
	std::fill(std::begin(sio2.send3), std::end(sio2.send3), 0);
	std::fill(std::begin(sio2.send1), std::end(sio2.send1), 0);
	std::fill(std::begin(sio2.send2), std::end(sio2.send2), 0);
	sio2.dataIn = 0;
	sio2.dataOut = 0;
	sio2.control = kResetControl;
	sio2.recv1 = kRecv1NoDevice;
	sio2.recv2 = kResetRecv2;
	sio2.recv3 = 0;
	sio2.unknown1 = 0;
	sio2.unknown2 = 0;
	sio2.iStat = 0;
	sio2.port = 0;
	s_underflowWarned = false;
	s_overflowWarned = false;
	MemcardResetSlotTable();
	return true;
}

void Sio2::SetSend3(std::uint32_t index, std::uint32_t value)
{
	// The index wraps within the 16 words: 17 lands in word 1.
	sio2.send3[index & (kQueueEntries - 1)] = value;
	if (index != 0)
		return;
	// This also zeroes dmaBlockSize, so a DMA block size has to be set after word 0 is written,
	// not before.
	ResetQueueState();
	g_Sio2FifoIn.clear();
	sio2.recv1 = 0;
}

void Sio2::Write(std::uint8_t value)
{
	if (!sio2.entryLoaded)
	{
		// After the sixteenth transfer queueIndex is 16, one past send3, so bytes are refused
		// until word 0 is written.
		if (sio2.queueIndex >= kQueueEntries)
		{
			Logging::InfoWarningPrintf("%s(%02X) Received data after exhausting all queue entries!", "Sio2::Write", value);
			return;
		}
		// The word is read only when its transfer's first byte arrives, so later entries may still
		// be filled in. An entry of 0x501 gives port 1 and length 5.
		const std::uint32_t entry = sio2.send3[sio2.queueIndex];
		sio2.port = static_cast<std::uint8_t>(entry & kEntryPortMask);
		sio2.entryLength = (entry >> kEntryLengthShift) & kEntryLengthMask;
		sio2.entryLoaded = true;
		// entryLoaded stays true here, so every later byte reaches the queueDone return below
		// without loading another entry.
		if (sio2.entryLength == 0)
			sio2.queueDone = true;
		g_Sio2FifoIn.clear();
	}
	if (sio2.queueDone)
		return;
	g_Sio2FifoIn.push_back(value);
	// At or past its size: a DMA 11 start can shrink the block below what a transfer already
	// holds, which must not leave the transfer collecting for ever.
	const std::size_t have = g_Sio2FifoIn.size();
	// A DMA block size overrides the entry: with a block of 36 and a length of 5, the device runs
	// at byte 36.
	const bool complete = sio2.dmaBlockSize != 0 ? have >= sio2.dmaBlockSize : have >= sio2.entryLength;
	if (!complete)
		return;

	// At least the byte just pushed is in the FIFO, so the pop below yields a real device byte.
	// The port and entryLength stay valid for the device routine.
	sio2.entryLoaded = false;
	sio2.queueIndex++;
	const std::uint8_t device = Sio2::PopInput();
	switch (device)
	{
		case kDevicePad: Pad(); break;
		case kDeviceMultitap: Multitap(); break;
		case kDeviceInfrared: Infrared(); break;
		case kDeviceMemcard: Memcard(); break;
		default:
			Logging::InfoErrorPrintf("%s(%02X) Unhandled SIO mode %02X", "Sio2::Write", value, device);
			Sio2::PushAnswer(0xFF);
			sio2.recv1 = kRecv1NoDevice;
			break;
	}
	// A DMA block is answered in whole blocks.
	if (sio2.dmaBlockSize != 0)
	{
		// With blocks of 36 and 5 answers in an otherwise empty FIFO, 31 zeros are added. The
		// PushAnswer result must stay in the condition: at the output limit the size no longer
		// changes and the loop would not end.
		while (g_Sio2FifoOut.size() % sio2.dmaBlockSize != 0 && Sio2::PushAnswer(0x00))
		{
		}
	}
}

std::uint8_t Sio2::Read()
{
	if (!g_Sio2FifoOut.empty())
	{
		const std::uint8_t value = g_Sio2FifoOut.front();
		g_Sio2FifoOut.pop_front();
		return value;
	}
	// DMA 12 can ask for billions of bytes: one warning for a run of empty reads.
	if (!s_underflowWarned)
		Logging::InfoWarningPrintf("%s() g_Sio2FifoOut underflow! Returning 0xff.", "Sio2::Read");
	s_underflowWarned = true;
	return 0xFF;
}

void Sio2::WriteControl(std::uint32_t value)
{
	sio2.control = value;
	if (!(value & 1))
		return;
	// While an earlier interrupt is still flagged in iStat no second one is raised; the flag must
	// be tested before it is set below.
	if (sio2.iStat != 0)
		Logging::VerboseWarningPrintf("Nearly sent double SIO2 IRQ");
	else
		RaiseIopInterrupt(IOP_IRQ_SIO2);
	sio2.iStat |= 1;
}

// One sequence of Transfer calls serves saving and loading, so its order and widths are the layout
// of the block.
bool Sio2::SaveLoadState(StateWrapper& sw)
{
	if (!sw.CheckMarker("Sio2"))
		return false;
	// Restored into a copy: values that would index past the tables fail the block untouched.
	Sio2Registers regs = sio2;
	std::deque<std::uint8_t> fifo_in = g_Sio2FifoIn;
	std::deque<std::uint8_t> fifo_out = g_Sio2FifoOut;
	for (std::uint32_t& w : regs.send3)
		sw.Transfer(w);
	for (std::uint32_t& w : regs.send1)
		sw.Transfer(w);
	for (std::uint32_t& w : regs.send2)
		sw.Transfer(w);
	for (std::uint32_t* w : {&regs.dataIn, &regs.dataOut, &regs.control, &regs.recv1, &regs.recv2, &regs.recv3, &regs.unknown1,
			 &regs.unknown2, &regs.iStat})
		sw.Transfer(*w);
	sw.Transfer(regs.port);
	sw.TransferByte(regs.entryLoaded);
	// Stored as 64 bits and narrowed only after the range check; narrowing first would turn
	// 0x100000004 into an acceptable 4.
	std::uint64_t dma_block = regs.dmaBlockSize;
	for (std::uint64_t* w : {&regs.queueIndex, &regs.entryLength, &regs.spareCount, &dma_block})
		sw.Transfer(*w);
	sw.TransferByte(regs.queueDone);
	if (sw.IsReading())
	{
		// A queueIndex of 16 is valid, being a used-up queue. The port indexes tables of two, and
		// a DMA block is a whole number of 4-byte words.
		if (sw.HasError() || regs.port > 1 || regs.queueIndex > kQueueEntries || regs.entryLength > SIO2_MAX_ENTRY_LENGTH ||
			dma_block > SIO2_MAX_DMA_BLOCK || dma_block % 4 != 0)
			return false;
		regs.dmaBlockSize = static_cast<std::uint32_t>(dma_block);
	}
	// An input FIFO holds less than the transfer it collects (no more than the largest transfer
	// between transfers).
	const std::size_t transfer = regs.dmaBlockSize != 0 ? regs.dmaBlockSize : regs.entryLength;
	const std::size_t largest = std::max<std::size_t>(SIO2_MAX_ENTRY_LENGTH, regs.dmaBlockSize);
	// A 5-byte transfer can hold at most 4 bytes here, as the fifth would have run it. The test
	// for 0 keeps transfer - 1 from wrapping to a huge limit.
	const std::size_t in_limit = regs.entryLoaded && !regs.queueDone ? (transfer == 0 ? 0 : transfer - 1) : largest;
	if (!TransferFifo(sw, fifo_in, in_limit) || !TransferFifo(sw, fifo_out, SIO2_OUTPUT_LIMIT))
		return false;

	std::uint64_t checksums[2][4];
	for (std::uint32_t p = 0; p < 2; p++)
		for (std::uint32_t s = 0; s < 4; s++)
		{
			// When loading, Transfer replaces the current checksum with the stored one, which is
			// why it is fetched again for the comparison below.
			checksums[p][s] = MemcardGetChecksum(p, s);
			sw.Transfer(checksums[p][s]);
		}
	std::uint32_t last_write = g_MemcardLastWriteFrame;
	sw.Transfer(last_write);
	if (sw.IsReading())
	{
		if (sw.HasError())
			return false;
		// The live registers and FIFOs are first touched here, after the last read has succeeded,
		// so a failed load leaves them as they were.
		sio2 = regs;
		g_Sio2FifoIn = std::move(fifo_in);
		g_Sio2FifoOut = std::move(fifo_out);
		g_MemcardLastWriteFrame = last_write;
		bool changed = false;
		for (std::uint32_t p = 0; p < 2; p++)
			for (std::uint32_t s = 0; s < 4; s++)
				changed |= checksums[p][s] != MemcardGetChecksum(p, s);
		// The restored guest may remember card contents that have changed since. One differing
		// checksum among the eight is enough to eject all cards.
		if (changed)
			MemcardForceEjectAll();
	}
	return !sw.HasError();
}
