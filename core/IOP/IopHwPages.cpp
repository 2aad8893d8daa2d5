// Hardware page 3 (the character output port), hardware page 8 (SIO2 and FireWire) and the SIF
// page 0x1D000000.

#include "common/Logging.h"
#include "common/TextUtil.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/FireWire.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/SIO/Sio2.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Page 3.
	constexpr std::uint32_t PAGE3_ZERO = 0x1f803100;
	// Matched against the address with its top three bits masked off, so the mirrors at 0x9f803204
	// and 0xbf803204 read the same fixed value.
	constexpr std::uint32_t PAGE3_FIXED = 0x1f803204;
	constexpr std::uint8_t PAGE3_FIXED_VALUE = 0x7c;
	constexpr std::uint32_t CHARACTER_PORT = 0x1f80380c;
	constexpr std::size_t CONSOLE_LINE = 1024;

	// Page 8, by address & 0xFFF.
	constexpr std::uint32_t SIO2_SEND3 = 0x200;
	// Also ends the send3 range: 0x200 to 0x23f is 16 words, reached as send3[0] to send3[15].
	constexpr std::uint32_t SIO2_SEND12 = 0x240;
	// Also ends the paired range 0x240 to 0x25f: four 8-byte pairs, send1 in the first word of
	// each and send2 in the second.
	constexpr std::uint32_t SIO2_DATA_OUT = 0x260;
	constexpr std::uint32_t SIO2_DATA_IN = 0x264;
	constexpr std::uint32_t SIO2_CONTROL = 0x268;
	constexpr std::uint32_t SIO2_RECV1 = 0x26c;
	constexpr std::uint32_t SIO2_RECV2 = 0x270;
	constexpr std::uint32_t SIO2_RECV3 = 0x274;
	constexpr std::uint32_t SIO2_UNKNOWN1 = 0x278;
	constexpr std::uint32_t SIO2_UNKNOWN2 = 0x27c;
	constexpr std::uint32_t SIO2_ISTAT = 0x280;
	constexpr std::uint32_t FIREWIRE_FIRST = 0x400;
	// An inclusive bound: an access at 0x550 itself still goes to the FireWire functions.
	constexpr std::uint32_t FIREWIRE_LAST = 0x550;
	// The byte functions compare the whole physical address, so these two are full addresses,
	// while the 32-bit functions use page offsets.
	constexpr std::uint32_t SIO2_DATA_IN_BYTE = 0x1f808264;
	constexpr std::uint32_t SIO2_DATA_OUT_BYTE = 0x1f808260;

	// The SIF page: k = (address >> 4) & 0x8F selects the register.
	constexpr std::uint32_t SIF_MAILBOX_EE = 0;
	constexpr std::uint32_t SIF_MAILBOX_IOP = 1;
	constexpr std::uint32_t SIF_FLAGS_CLEAR = 2;
	constexpr std::uint32_t SIF_FLAGS_SET = 3;
	constexpr std::uint32_t SIF_CONTROL = 4;
	constexpr std::uint32_t SIF_PLAIN = 5;
	constexpr std::uint32_t SIF_PS1_MODE = 6;
	constexpr std::uint32_t SIF_AREA_MASK = 0xff;
	// Reads of the control register show these bits set.
	constexpr std::uint32_t SIF_CONTROL_READ_BITS = 0xf0000002;
	// The low half of the mask above: 0xf0000002 & 0xffff is 0x0002.
	constexpr std::uint16_t SIF_CONTROL_READ_BITS16 = 0x0002;

	// The character port collects one line at a time.
	char s_line[CONSOLE_LINE];
	// At most CONSOLE_LINE - 2 between calls, because CollectConsoleByte flushes as soon as it
	// reaches CONSOLE_LINE - 1.
	std::size_t s_lineLength = 0;
	// Outlives the flush that a CR causes, so that an LF arriving as the very next byte is still
	// recognised as its partner.
	bool s_afterCarriageReturn = false;

	void FlushConsoleLine()
	{
		// The converter gets no length, so the text must be terminated here. The length is at most
		// 1,023, which makes this index the last element at worst.
		s_line[s_lineLength] = 0;
		IopConsoleBuffer::Append(ShiftJisToUtf8(s_line));
		s_lineLength = 0;
	}

	void CollectConsoleByte(std::uint8_t value)
	{
		// CR ends a line as LF does; the LF of a CR LF pair is dropped.
		if (value == '\r')
		{
			s_line[s_lineLength++] = '\n';
			s_afterCarriageReturn = true;
		}
		else if (value == '\n' && s_afterCarriageReturn)
		{
			// Clearing the flag lets only one LF disappear: CR LF LF gives the finished line and
			// then an empty one.
			s_afterCarriageReturn = false;
		}
		else
		{
			s_line[s_lineLength++] = static_cast<char>(value);
			s_afterCarriageReturn = false;
		}
		// The test for zero must come first: after a dropped LF the buffer is empty and
		// s_lineLength - 1 would wrap. A line that never ends is flushed at 1,023 bytes, which
		// keeps one element free for the terminator.
		if (s_lineLength != 0 && (s_lineLength >= CONSOLE_LINE - 1 || s_line[s_lineLength - 1] == '\n'))
			FlushConsoleLine();
	}

	std::uint32_t Page8Offset(std::uint32_t address)
	{
		return address & 0xfff;
	}

	std::uint32_t SifRegister(std::uint32_t address)
	{
		// Keeps address bits 4 to 7 and bit 11 and ignores the low four bits. 0x1d000044 gives 4,
		// the control register; 0x1d000840 gives 0x84, which matches no register and takes the
		// callers' default branch.
		return (address >> 4) & 0x8f;
	}

	std::uint8_t* SifArea()
	{
		// Needs the block pointer that iopMemAlloc sets, so memory must be allocated before the
		// SIF area is touched.
		return IopMemory::Block() + MemoryLayout::IOP_1D000000_AREA.offset;
	}

	template <typename T>
	void StoreSifArea(std::uint32_t address, T value)
	{
		// Stores run to the end of the 256-byte area at most.
		const std::uint32_t offset = std::min<std::uint32_t>(address & SIF_AREA_MASK, SIF_AREA_MASK + 1 - sizeof(T));
		// The clamp moves a store down rather than splitting it: four bytes at offset 0xfe go to
		// 0xfc, the last place where they fit.
		std::memcpy(SifArea() + offset, &value, sizeof(T));
	}

	// Works on a local copy and writes SBUS_F240 once. Bits 4 to 7 of the value act as a toggle on
	// the register: starting from 0, writing 0x20 gives 0x2020, and writing 0x20 again gives
	// 0x2000.
	void WriteSifControl(std::uint32_t value)
	{
		std::uint32_t t = EEHwRead32(SBUS_F240);
		// Bit 5 or bit 7 also forces the field in bits 12 to 15 to 2, whichever way the toggle
		// below goes.
		if (value & 0xa0)
			t = (t & ~0xf000u) | 0x2000;
		const std::uint32_t b = value & 0xf0;
		// The toggle treats the chosen bits as a group: if even one of them is set, all of them
		// are cleared. Writing 0x50 while only 0x10 is set leaves neither.
		EEHwWrite32(SBUS_F240, (t & b) != 0 ? t & ~b : t | b);
	}
} // namespace

std::uint8_t IopHwReadPage3_8(std::uint32_t address)
{
	switch (address & 0x1fffffff)
	{
		case PAGE3_ZERO: return 0;
		case PAGE3_FIXED: return PAGE3_FIXED_VALUE;
		default: return IopHwRead<std::uint8_t>(address & 0x3fff);
	}
}

std::uint16_t IopHwReadPage3_16(std::uint32_t address)
{
	return IopHwRead<std::uint16_t>(address & 0x3fff);
}

std::uint32_t IopHwReadPage3_32(std::uint32_t address)
{
	return IopHwRead<std::uint32_t>(address & 0x3fff);
}

void IopHwWritePage3_8(std::uint32_t address, std::uint8_t value)
{
	// The register is stored whether or not the console is on; bytes sent while it is off are not
	// collected.
	IopHwWrite<std::uint8_t>(address, value);
	if ((address & 0x1fffffff) == CHARACTER_PORT && IopConsoleBuffer::IsEnabled())
		CollectConsoleByte(value);
}

void IopHwWriteStore16(std::uint32_t address, std::uint32_t value)
{
	IopHwWrite<std::uint16_t>(address, static_cast<std::uint16_t>(value));
}

std::uint8_t IopHwReadPage8_8(std::uint32_t address)
{
	// This byte comes from the SIO2 device itself, not from register storage.
	if ((address & 0x1fffffff) == SIO2_DATA_IN_BYTE)
		return Sio2::Read();
	return IopHwRead<std::uint8_t>(address & 0x8fff);
}

std::uint16_t IopHwReadPage8_16(std::uint32_t address)
{
	return IopHwRead<std::uint16_t>(address & 0x8fff);
}

std::uint32_t IopHwReadPage8_32(std::uint32_t address)
{
	const std::uint32_t o = Page8Offset(address);
	if (o >= SIO2_SEND3 && o < SIO2_SEND12)
		return sio2.send3[(o - SIO2_SEND3) / 4];
	// Bit 2 of the address picks the array and the division by 8 picks the pair: 0x24c is 12 bytes
	// in, so it reads send2[1].
	if (o >= SIO2_SEND12 && o < SIO2_DATA_OUT)
		return (address & 4) ? sio2.send2[(o - SIO2_SEND12) / 8] : sio2.send1[(o - SIO2_SEND12) / 8];
	switch (o)
	{
		case SIO2_CONTROL: return sio2.control;
		case SIO2_RECV1: return sio2.recv1;
		case SIO2_RECV2: return sio2.recv2;
		case SIO2_RECV3: return sio2.recv3;
		case SIO2_UNKNOWN1: return sio2.unknown1;
		case SIO2_UNKNOWN2: return sio2.unknown2;
		case SIO2_ISTAT: return sio2.iStat;
		default: break;
	}
	// Tested after the switch, which has no case in this range. What matches nothing is read from
	// plain register storage.
	if (o >= FIREWIRE_FIRST && o <= FIREWIRE_LAST)
		return FireWireRead32(address);
	return IopHwRead<std::uint32_t>(address & 0x8fff);
}

void IopHwWritePage8_8(std::uint32_t address, std::uint8_t value)
{
	if ((address & 0x1fffffff) == SIO2_DATA_OUT_BYTE)
		Sio2::Write(value);
	else
		IopHwWrite<std::uint8_t>(address & 0x8fff, value);
}

void IopHwWritePage8_16(std::uint32_t address, std::uint16_t value)
{
	IopHwWrite<std::uint32_t>(address & 0x8fff, value);
}

void IopHwWritePage8_32(std::uint32_t address, std::uint32_t value)
{
	const std::uint32_t o = Page8Offset(address);
	if (o >= SIO2_SEND3 && o < SIO2_SEND12)
	{
		Sio2::SetSend3((o - SIO2_SEND3) / 4, value);
		return;
	}
	if (o >= SIO2_SEND12 && o < SIO2_DATA_OUT)
	{
		((address & 4) ? sio2.send2 : sio2.send1)[(o - SIO2_SEND12) / 8] = value;
		return;
	}
	switch (o)
	{
		// Only byte writes feed the device, through IopHwWritePage8_8; 32-bit writes to either
		// data port are discarded.
		case SIO2_DATA_OUT:
		case SIO2_DATA_IN: return;
		case SIO2_CONTROL: Sio2::WriteControl(value); return;
		case SIO2_RECV1: sio2.recv1 = value; return;
		case SIO2_RECV2: sio2.recv2 = value; return;
		case SIO2_RECV3: sio2.recv3 = value; return;
		case SIO2_UNKNOWN1: sio2.unknown1 = value; return;
		case SIO2_UNKNOWN2: sio2.unknown2 = value; return;
		// Writing a 1 acknowledges that bit: with iStat at 3, writing 1 leaves 2.
		case SIO2_ISTAT: sio2.iStat &= ~value; return;
		default: break;
	}
	// Plain storage takes only offsets below 0x200. Unclaimed ones above, such as 0x284 or 0x554,
	// are dropped.
	if (o >= FIREWIRE_FIRST && o <= FIREWIRE_LAST)
		FireWireWrite32(address, value);
	else if (o < SIO2_SEND3)
		IopHwWrite<std::uint32_t>(address & 0x8fff, value);
}

std::uint8_t IopSifRead8(std::uint32_t address)
{
	// Byte accesses skip the register decoding and use the 256-byte area directly.
	return SifArea()[address & SIF_AREA_MASK];
}

std::uint16_t IopSifRead16(std::uint32_t address)
{
	switch (SifRegister(address))
	{
		case SIF_MAILBOX_EE: return static_cast<std::uint16_t>(EEHwRead32(SBUS_F200));
		case SIF_MAILBOX_IOP: return static_cast<std::uint16_t>(EEHwRead32(SBUS_F210));
		case SIF_CONTROL: return static_cast<std::uint16_t>(EEHwRead32(SBUS_F240) | SIF_CONTROL_READ_BITS16);
		case SIF_PS1_MODE: return 0;
		default: return IopHwRead<std::uint16_t>(address);
	}
}

std::uint32_t IopSifRead32(std::uint32_t address)
{
	switch (SifRegister(address))
	{
		case SIF_MAILBOX_EE: return EEHwRead32(SBUS_F200);
		case SIF_MAILBOX_IOP: return EEHwRead32(SBUS_F210);
		case SIF_FLAGS_CLEAR: return EEHwRead32(SBUS_F220);
		case SIF_FLAGS_SET: return EEHwRead32(SBUS_F230);
		case SIF_CONTROL: return EEHwRead32(SBUS_F240) | SIF_CONTROL_READ_BITS;
		case SIF_PS1_MODE: return 0;
		default: return IopHwRead<std::uint32_t>(address);
	}
}

void IopSifWrite8(std::uint32_t address, std::uint8_t value)
{
	Logging::InfoPrintf("sw8 [0x%08X]=0x%08X", address, value);
	SifArea()[address & SIF_AREA_MASK] = value;
}

void IopSifWrite16(std::uint32_t address, std::uint16_t value)
{
	switch (SifRegister(address))
	{
		case SIF_MAILBOX_IOP:
			// A 16-bit store replaces the low half and must carry the upper half over from the
			// current value.
			EEHwWrite32(SBUS_F210, (EEHwRead32(SBUS_F210) & 0xffff0000) | value);
			return;
		case SIF_CONTROL:
			WriteSifControl(value);
			return;
		case SIF_PS1_MODE:
			EEHwWrite32(SBUS_F260, 0);
			return;
		default:
			StoreSifArea(address, value);
			return;
	}
}

void IopSifWrite32(std::uint32_t address, std::uint32_t value)
{
	switch (SifRegister(address))
	{
		// The IOP can read this mailbox but not change it, so the store is dropped.
		case SIF_MAILBOX_EE:
			return;
		case SIF_MAILBOX_IOP:
			EEHwWrite32(SBUS_F210, value);
			return;
		case SIF_FLAGS_CLEAR:
			// Ones in the value clear bits and zeros leave them: 0x7 written with 0x2 becomes 0x5.
			EEHwWrite32(SBUS_F220, EEHwRead32(SBUS_F220) & ~value);
			return;
		case SIF_FLAGS_SET:
			// The counterpart of the case above: ones set bits, and the IOP cannot clear any
			// through this register.
			EEHwWrite32(SBUS_F230, EEHwRead32(SBUS_F230) | value);
			return;
		case SIF_CONTROL:
			WriteSifControl(value);
			return;
		case SIF_PS1_MODE:
			// The value written does not matter; the register becomes 0.
			EEHwWrite32(SBUS_F260, 0);
			return;
		default:
			StoreSifArea(address, value);
			return;
	}
}
