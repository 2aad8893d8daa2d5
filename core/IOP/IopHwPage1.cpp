// Hardware page 1 (0x1F801000-0x1F801FFF): the interrupt controller, the DMA channels, the root
// counters, SIO0, the PS1 SPU window, USB, the PS1 CD-ROM, the PS1 GPU and MDEC ports, the IOP
// configuration register and DEV9's 0x1F80146E. What a device does not take is plain storage in
// the hardware block; 16-bit writes that only store write the halfword zero-extended as a 32-bit
// word, so the halfword after it becomes 0.

#include "common/Logging.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/DEV9/Dev9.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/SIO/Sio0.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/UsbOhci.h"

#include <type_traits>

namespace
{
	// Offsets in the page (address & 0xFFF).
	constexpr std::uint32_t SIO0_DATA = 0x040;
	constexpr std::uint32_t SIO0_STAT = 0x044;
	constexpr std::uint32_t SIO0_MODE = 0x048;
	// CTRL and BAUD sit at halfword addresses that are not multiples of 4, so a word-aligned
	// access does not hit these cases.
	constexpr std::uint32_t SIO0_CTRL = 0x04a;
	constexpr std::uint32_t SIO0_BAUD = 0x04e;
	constexpr std::uint32_t I_STAT = 0x070;
	constexpr std::uint32_t I_STAT_HIGH = 0x072;
	constexpr std::uint32_t I_MASK = 0x074;
	constexpr std::uint32_t I_CTRL = 0x078;
	constexpr std::uint32_t I_CTRL_HIGH = 0x07a;
	constexpr std::uint32_t I_END = 0x07c;
	constexpr std::uint32_t DMA2_FIRST = 0x0a0;
	constexpr std::uint32_t DMA2_END = 0x0b0;
	constexpr std::uint32_t DICR_LOW = 0x0f4;
	constexpr std::uint32_t DICR_HIGH = 0x0f6;
	constexpr std::uint32_t COUNTERS_LOW_FIRST = 0x100;
	constexpr std::uint32_t COUNTERS_LOW_END = 0x130;
	constexpr std::uint32_t CONFIG = 0x450;
	constexpr std::uint32_t DEV9_PORT = 0x46e;
	constexpr std::uint32_t COUNTERS_HIGH_FIRST = 0x480;
	constexpr std::uint32_t COUNTERS_HIGH_END = 0x4b0;
	// Counters 3-5's count and mode registers; their 8-bit reads warn.
	constexpr std::uint32_t COUNTERS_HIGH_WARN_END = 0x4a0;
	constexpr std::uint32_t DICR2_LOW = 0x574;
	constexpr std::uint32_t DICR2_HIGH = 0x576;
	constexpr std::uint32_t USB_FIRST = 0x600;
	constexpr std::uint32_t USB_END = 0x700;
	constexpr std::uint32_t CDROM_FIRST = 0x800;
	constexpr std::uint32_t CDROM_END = 0x804;
	constexpr std::uint32_t GPU_DATA = 0x810;
	constexpr std::uint32_t GPU_STATUS = 0x814;
	constexpr std::uint32_t MDEC_COMMAND = 0x820;
	constexpr std::uint32_t MDEC_STATUS = 0x824;
	constexpr std::uint32_t SPU_FIRST = 0xc00;
	constexpr std::uint32_t SPU_END = 0xe00;

	// The EE interrupt the configuration register raises.
	constexpr std::uint32_t EE_INTC_SBUS = 1;

	// Prefixes for log messages that come from the helpers below, naming the handler the access
	// went through.
	constexpr const char* READ_HANDLER = "IopMemory::_HwRead_16or32_Page1";
	constexpr const char* WRITE_HANDLER = "IopMemory::_HwWrite_16or32_Page1";

	std::uint32_t Offset(std::uint32_t address)
	{
		return address & 0xfff;
	}

	// The end is exclusive, so adjoining ranges can share a bound.
	bool Within(std::uint32_t offset, std::uint32_t first, std::uint32_t end)
	{
		return offset >= first && offset < end;
	}

	// The hardware block at the address aligned down to the access width.
	template <typename T>
	T BlockRead(std::uint32_t address)
	{
		// Masking with 0x1fff keeps the page's own bit 12, so 0x1F801072 becomes 0x1072. A 32-bit
		// read there is then aligned down to 0x1070, while a 16-bit read stays at 0x1072.
		return IopHwRead<T>(address & 0x1fff & ~static_cast<std::uint32_t>(sizeof(T) - 1));
	}

	template <typename T>
	void Store(std::uint32_t address, T value)
	{
		// The explicit uint32_t widens the value. Storing the halfword 0x1234 writes the bytes 34
		// 12 00 00. Unlike BlockRead, the address is not aligned first.
		IopHwWrite<std::uint32_t>(address, value);
	}

	// The channel whose CHCR lives at the offset (DMA 0, 1, 3, 4, 6 and 7-12), or none.
	int ChcrChannel(std::uint32_t offset)
	{
		// Channel 2 has no entry because the handlers send offsets 0x0a0-0x0af to the PGIF before
		// this lookup is reached.
		switch (offset)
		{
			case 0x088: return 0;
			case 0x098: return 1;
			case 0x0b8: return 3;
			case 0x0c8: return 4;
			case 0x0e8: return 6;
			default: break;
		}
		// Channels 7-12 have their CHCR 16 bytes apart. Offset 0x528 ends in 8 and lies 0x20 after
		// the first, so it gives 7 + 2 = 9; 0x558 gives 12.
		if (offset >= 0x508 && offset <= 0x558 && (offset & 0xf) == 0x8)
			return 7 + static_cast<int>((offset - 0x508) >> 4);
		return -1;
	}

	// Reads of the SIO0 data register at another width: bytes one after another, the first in
	// bits 0-7.
	template <typename T>
	T ReadSio0DataWide(std::uint32_t address)
	{
		Logging::InfoWarningPrintf("%s(%08X) Unexpected 16 or 32 bit access to SIO0 data register!", READ_HANDLER, address);
		T value = 0;
		// Each pass makes one ReadRxData call, so a 16-bit read makes two and a 32-bit read four.
		// Bytes 0x11 then 0x22 give 0x2211.
		for (std::uint32_t i = 0; i < sizeof(T); i++)
			value |= static_cast<T>(static_cast<T>(Sio0::ReadRxData()) << (8 * i));
		return value;
	}

	// Handles registers that are matched by exact offset. On false, value has not been set, and
	// the caller must read the hardware block instead.
	template <typename T>
	bool ReadSingleOffset(std::uint32_t address, T& value)
	{
		constexpr bool wide = sizeof(T) == 4;
		switch (Offset(address))
		{
			case SIO0_DATA:
				value = ReadSio0DataWide<T>(address);
				return true;
			case SIO0_STAT:
				value = static_cast<T>(Sio0::ReadStatus());
				return true;
			case SIO0_MODE:
				value = Sio0::ReadMode();
				if (wide)
					Logging::InfoWarningPrintf("%s(%08X) Unexpected 32 bit access to SIO0 MODE register!", READ_HANDLER, address);
				return true;
			case SIO0_CTRL:
				// A 32-bit read here is left to the block, as it is for BAUD, the high half of
				// I_CTRL and the DEV9 port.
				if (wide)
					return false;
				value = Sio0::ReadControl();
				return true;
			case SIO0_BAUD:
				if (wide)
					return false;
				value = Sio0::ReadBaud();
				return true;
			case I_CTRL:
				// The value must be taken before the clear. The guest thus learns the previous
				// enable state and disables interrupts in a single read.
				value = static_cast<T>(IopHwRead32(IOP_I_CTRL));
				IopHwWrite32(IOP_I_CTRL, 0);
				return true;
			case I_CTRL_HIGH:
				if (wide)
					return false;
				// Reading the high half also clears the whole register. With I_CTRL at 1 this
				// returns 0, and a later read of the low half finds 0 as well.
				value = static_cast<T>(IopHwRead32(IOP_I_CTRL) >> 16);
				IopHwWrite32(IOP_I_CTRL, 0);
				return true;
			case DEV9_PORT:
				if (wide)
					return false;
				value = Dev9ReadRegister16(address);
				return true;
			case GPU_DATA:
			case GPU_STATUS:
				value = static_cast<T>(PgifReadGpuRegister(address));
				return true;
			case MDEC_COMMAND:
				value = static_cast<T>(MdecReadCommand());
				return true;
			case MDEC_STATUS:
				value = 0;
				return true;
			default:
				return false;
		}
	}

	// Returns false when no device takes the offset, and the caller then stores the value. Cases
	// that return true without calling Store leave any storing to the function they call, or drop
	// the write.
	template <typename T>
	bool WriteSingleOffset(std::uint32_t address, T value)
	{
		constexpr bool wide = sizeof(T) == 4;
		const std::uint32_t offset = Offset(address);
		// Tested ahead of the switch because the CHCR offsets follow a pattern instead of being
		// single cases.
		if (const int channel = ChcrChannel(offset); channel >= 0)
		{
			IopDmaWriteChcr(static_cast<std::uint32_t>(channel), value);
			return true;
		}
		switch (offset)
		{
			case SIO0_DATA:
				// The write is logged and dropped: nothing is sent and the block is unchanged.
				// Only the 8-bit handler passes data to SIO0.
				Logging::InfoErrorPrintf("%s(%08X, %08X) Unexpected 16 or 32 bit write to SIO0 DATA!", WRITE_HANDLER,
					address, static_cast<std::uint32_t>(value));
				return true;
			case SIO0_STAT:
				Logging::InfoErrorPrintf("%s(%08X, %08X) Write issued to read-only SIO0 STAT!", WRITE_HANDLER, address,
					static_cast<std::uint32_t>(value));
				return true;
			case SIO0_MODE:
				Sio0::WriteMode(static_cast<std::uint16_t>(value));
				if (wide)
				{
					Logging::InfoErrorPrintf("%s(%08X, %08X) 32 bit write to 16 bit SIO0 MODE register!", WRITE_HANDLER,
						address, static_cast<std::uint32_t>(value));
				}
				return true;
			case SIO0_CTRL:
				// A 32-bit write is cut to its low 16 bits, here and for BAUD.
				Sio0::WriteControl(static_cast<std::uint16_t>(value));
				return true;
			case SIO0_BAUD:
				Sio0::WriteBaud(static_cast<std::uint16_t>(value));
				return true;
			// The high halves are listed too, so that a 16-bit write to one of them reaches the
			// interrupt controller's rules instead of a plain store. The address is passed on
			// unaligned, since those rules depend on it.
			case I_STAT:
			case I_STAT_HIGH:
			case I_MASK:
			case I_MASK + 2:
			case I_CTRL:
			case I_CTRL_HIGH:
				if constexpr (wide)
					IopIntcWrite32(address, value);
				else
					IopIntcWrite16(address, value);
				return true;
			case DICR_LOW:
			case DICR_HIGH:
			case DICR2_LOW:
			case DICR2_HIGH:
				if constexpr (wide)
					IopDmaWriteDicr32(address, value);
				else
					IopDmaWriteDicr16(address, value);
				return true;
			case CONFIG:
				// The word is stored before the EE interrupt goes up. The interrupt follows every
				// write with bit 1 set, not just a change of the bit: writing 0x0A enters PS1 mode
				// (bit 3) and raises it too.
				Store(address, value);
				if (value & IOP_CONFIG_RAISE_SBUS)
					RaiseIntcInterrupt(EE_INTC_SBUS);
				return true;
			case DEV9_PORT:
				// Reads of this port at 8 and 16 bits ask DEV9, so they do not use the stored
				// copy. A 32-bit read at 0x1F80146C does, with the copy in its upper half.
				Dev9WriteRegister16(address, static_cast<std::uint16_t>(value));
				Store(address, value);
				return true;
			case GPU_DATA:
			case GPU_STATUS:
				// The block already holds the new value when the PGIF is called; the MDEC cases
				// below keep the same order.
				Store(address, value);
				PgifWriteGpuRegister(address, value);
				return true;
			case MDEC_COMMAND:
				Store(address, value);
				MdecWriteCommand(value);
				return true;
			case MDEC_STATUS:
				Store(address, value);
				MdecWriteControl(value);
				return true;
			default:
				return false;
		}
	}
} // namespace

// Looks through the device ranges first, then the single registers, and falls back to the hardware
// block. A read may change device state, as with I_CTRL and SIO0 data, so it must not be repeated
// or used as a harmless peek.
template <typename T>
T IopMemory::_HwRead_16or32_Page1(std::uint32_t address)
{
	static_assert(std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>);
	constexpr std::uint32_t bits = sizeof(T) * 8;
	const std::uint32_t offset = Offset(address);

	if (Within(offset, COUNTERS_LOW_FIRST, COUNTERS_LOW_END) || Within(offset, COUNTERS_HIGH_FIRST, COUNTERS_HIGH_END))
	{
		std::uint32_t value;
		// A false result means the counter code did not take the read, and value must not be used
		// then.
		return IopCounterRead(address, bits, value) ? static_cast<T>(value) : BlockRead<T>(address);
	}
	// The USB registers answer 32-bit accesses only: a 16-bit read gives 0 and a 16-bit write is
	// dropped.
	if (Within(offset, USB_FIRST, USB_END))
		return sizeof(T) == 4 ? static_cast<T>(UsbReadRegister32(address)) : 0;
	if (Within(offset, SPU_FIRST, SPU_END))
	{
		// The SPU window is the other way round, reaching the device at 16 bits only. A 32-bit
		// read falls through to the block with a warning.
		if constexpr (sizeof(T) == 2)
			return Spu2ReadRegister16(address);
		Logging::InfoWarningPrintf("HwRead32 from SPU2? @ 0x%08X .. What manner of trickery is this?!", address);
		return BlockRead<T>(address);
	}
	if (Within(offset, DMA2_FIRST, DMA2_END))
	{
		if constexpr (sizeof(T) == 2)
			Logging::InfoWarningPrintf("HwRead16 from PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", address);
		// Both widths go to the PGIF; a 16-bit read keeps the low half of what it returns.
		return static_cast<T>(PgifReadDma2Register(address));
	}
	T value;
	if (ReadSingleOffset<T>(address, value))
		return value;
	return BlockRead<T>(address);
}

// Tests the ranges in the same order as the read handler, so a register added to one of them must
// be placed with the other in mind. The value is stored here only if no device takes it.
template <typename T>
void IopMemory::_HwWrite_16or32_Page1(std::uint32_t address, T value)
{
	static_assert(std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>);
	constexpr std::uint32_t bits = sizeof(T) * 8;
	const std::uint32_t offset = Offset(address);

	if (Within(offset, COUNTERS_LOW_FIRST, COUNTERS_LOW_END) || Within(offset, COUNTERS_HIGH_FIRST, COUNTERS_HIGH_END))
	{
		// Offsets in the counter ranges that the counter code refuses act as storage, which
		// matches the fallback on the read side.
		if (!IopCounterWrite(address, value, bits))
			Store(address, value);
		return;
	}
	if (Within(offset, USB_FIRST, USB_END))
	{
		if constexpr (sizeof(T) == 4)
			UsbWriteRegister32(address, value);
		return;
	}
	if (Within(offset, SPU_FIRST, SPU_END))
	{
		if constexpr (sizeof(T) == 2)
			Spu2WriteRegister16(address, value);
		return;
	}
	if (Within(offset, DMA2_FIRST, DMA2_END))
	{
		if constexpr (sizeof(T) == 2)
			Logging::InfoWarningPrintf("HwWrite16 to PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", address);
		// This range is left before WriteSingleOffset, so channel 2's CHCR does not get to
		// IopDmaWriteChcr from here.
		PgifWriteDma2Register(address, value);
		return;
	}
	if (!WriteSingleOffset<T>(address, value))
		Store(address, value);
}

// The template bodies exist only in this source file, so other files can link just the widths
// instantiated here.
template std::uint16_t IopMemory::_HwRead_16or32_Page1<std::uint16_t>(std::uint32_t address);
template std::uint32_t IopMemory::_HwRead_16or32_Page1<std::uint32_t>(std::uint32_t address);
template void IopMemory::_HwWrite_16or32_Page1<std::uint16_t>(std::uint32_t address, std::uint16_t value);
template void IopMemory::_HwWrite_16or32_Page1<std::uint32_t>(std::uint32_t address, std::uint32_t value);

// Byte reads have their own, shorter dispatch. A byte read of I_CTRL comes from the block and does
// not clear it, unlike the wider reads.
std::uint8_t IopHwReadPage1_8(std::uint32_t address)
{
	const std::uint32_t offset = Offset(address);
	if (Within(offset, COUNTERS_LOW_FIRST, COUNTERS_LOW_END))
	{
		// The byte comes from the block without asking the counter code.
		const std::uint8_t value = BlockRead<std::uint8_t>(address);
		Logging::InfoWarningPrintf("HwRead8 from Counter16 [ignored] @ 0x%08x = 0x%02x", address, value);
		return value;
	}
	if (Within(offset, COUNTERS_HIGH_FIRST, COUNTERS_HIGH_WARN_END))
	{
		const std::uint8_t value = BlockRead<std::uint8_t>(address);
		Logging::InfoWarningPrintf("HwRead8 from Counter32 [ignored] @ 0x%08x = 0x%02x", address, value);
		return value;
	}
	if (Within(offset, USB_FIRST, USB_END))
		return 0;
	switch (offset)
	{
		case SIO0_DATA: return Sio0::ReadRxData();
		case SIO0_STAT:
		case SIO0_MODE:
		case SIO0_CTRL:
		case SIO0_BAUD: return 0;
		case DEV9_PORT: return Dev9ReadRegister8(address);
		// The four CD-ROM ports reach the drive only through the byte handlers; wider accesses to
		// them are plain storage.
		case CDROM_FIRST: return PsxCdromReadStatus();
		case CDROM_FIRST + 1: return PsxCdromReadResponse();
		case CDROM_FIRST + 2: return PsxCdromReadData();
		case CDROM_FIRST + 3: return PsxCdromReadInterruptFlags();
		default: return BlockRead<std::uint8_t>(address);
	}
}

void IopHwWritePage1_8(std::uint32_t address, std::uint8_t value)
{
	const std::uint32_t offset = Offset(address);
	if (Within(offset, USB_FIRST, USB_END))
		return;
	switch (offset)
	{
		// This is the way transmit data gets to SIO0, one byte per write. Byte writes to its other
		// registers are ignored.
		case SIO0_DATA: Sio0::SetTxData(value); return;
		case SIO0_STAT:
		case SIO0_MODE:
		case SIO0_CTRL:
		case SIO0_BAUD: return;
		case DEV9_PORT: Dev9WriteRegister8(address, value); return;
		case CDROM_FIRST: PsxCdromWriteIndex(value); return;
		case CDROM_FIRST + 1: PsxCdromWriteCommand(value); return;
		case CDROM_FIRST + 2: PsxCdromWriteParameter(value); return;
		case CDROM_FIRST + 3: PsxCdromWriteRequest(value); return;
		// Stores one byte and leaves its neighbours alone, unlike the zero-extending Store.
		// Registers without a case here get no side effect, so a byte written to I_MASK does not
		// test the interrupts.
		default: IopHwWrite<std::uint8_t>(address, value); return;
	}
	// Checked at compile time although it follows the returns. It ties the four port cases to the
	// declared range.
	static_assert(CDROM_END == CDROM_FIRST + 4);
}
