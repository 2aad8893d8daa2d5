// The SPEED chip's own registers (0x10000000-0x100000FF): identification, interrupt status and
// mask, the DMA and transfer controls that start FIFO moves, the ATA interface control and timing
// modes, and the EEPROM's serial lines. Registers without behaviour read and write the DEV9
// register image and log.
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Eeprom.h"

#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopHw.h"

#include "common/Logging.h"

namespace
{
	constexpr std::uint32_t SPEED_OFFSET_MASK = 0xff;

	constexpr std::uint16_t REVISION_VALUE = 0x0011;
	constexpr std::uint16_t CAPABILITIES_VALUE = 0x0022;
	// Or'd into 0x0022 while CurrentConfig.DEV9.EthEnable is set, so the capabilities register
	// then reads 0x0023. The setting is looked up at each read, so a change shows at the next one.
	constexpr std::uint16_t CAPABILITY_ETHERNET = 0x0001;
	constexpr std::uint16_t R_0E_VALUE = 2;
	constexpr std::uint16_t R_20_VALUE = 1;

	constexpr std::uint16_t DMA_CTRL_PAUSE = 1 << 4;
	// The complement is 0x0017: bits 0, 1, 2 and 4 do not trigger the unknown-value message. Bit 4
	// still logs, through DMA_CTRL_PAUSE.
	constexpr std::uint16_t DMA_CTRL_UNKNOWN = 0xffe8;
	// The complement is 0x0087, so a value made up of bits 0, 1, 2 and 7 is written without a
	// message.
	constexpr std::uint16_t XFR_CTRL_UNKNOWN = 0xff78;
	constexpr std::uint16_t IF_CTRL_BIT4 = 1 << 4;
	constexpr std::uint16_t IF_CTRL_BIT5 = 1 << 5;
	constexpr std::uint16_t IF_CTRL_HIGH_BITS = 0xff00;

	// What an ATA reset through IF_CTRL leaves in the interface registers.
	constexpr std::uint16_t IF_CTRL_AFTER_RESET = 0x001a;
	constexpr std::uint16_t PIO_MODE_AFTER_RESET = 0x0024;
	// The same timing that MdmaModeOf maps to multiword-DMA mode 1.
	constexpr std::uint16_t MDMA_MODE_AFTER_RESET = 0x0045;
	constexpr std::uint16_t UDMA_MODE_AFTER_RESET = 0x0083;

	// Decides only whether a write is logged as unknown; the register keeps the value either way.
	bool IsKnownPioMode(std::uint16_t value)
	{
		switch (value)
		{
			case 0x23: case 0x24: case 0x32: case 0x72: case 0x92: return true;
			default: return false;
		}
	}

	// The multiword-DMA mode a timing value selects, or -1.
	int MdmaModeOf(std::uint16_t value)
	{
		// The whole 16-bit value is compared, so 0x0024 gives mode 2 but 0x0124 gives -1.
		switch (value)
		{
			case 0x24: return 2;
			case 0x45: return 1;
			case 0xff: return 0;
			default: return -1;
		}
	}

	// The Ultra DMA mode a timing value selects, or -1.
	int UdmaModeOf(std::uint16_t value)
	{
		switch (value)
		{
			case 0x61: return 4;
			case 0x62: return 3;
			case 0x63: return 2;
			case 0x85: return 1;
			case 0xa7: return 0;
			default: return -1;
		}
	}

	// The log formats print addresses with %lx, which takes an unsigned long; a bare 32-bit value
	// would not match it where long is 64 bits wide.
	unsigned long LongOf(std::uint32_t address)
	{
		return static_cast<unsigned long>(address);
	}

	// Schedules an event only when the mask changes and a raised status bit lies in the old or the
	// new mask. With status 0x0020, going from mask 0 to 0x0020 schedules one, and writing 0x0020
	// again does not.
	void WriteInterruptMask(std::uint16_t value)
	{
		const std::uint16_t old = dev9.intrMask;
		if (value != old && (dev9.intrStat & (old | value)) != 0)
			ScheduleIopDev9Event(1);
		dev9.intrMask = value;
	}

	// The new value is stored before any FIFO move, so code that reads dev9.xfrCtrl during the
	// move sees it. A flip of the write-direction bit starts a move even with DMA disabled; a
	// write that flips it and also has the DMA bit set calls Dev9FifoTransfer twice.
	void WriteTransferControl(std::uint16_t value)
	{
		const std::uint16_t old = dev9.xfrCtrl;
		dev9.xfrCtrl = value;
		if ((old ^ value) & SPD_XFR_WRITE)
			Dev9FifoTransfer();
		if (value & SPD_XFR_DMAEN)
			Dev9FifoTransfer();
		if (value & XFR_CTRL_UNKNOWN)
			Logging::InfoErrorPrintf("DEV9: SPD_R_XFR_CTRL Unknown value written %x", value);
	}

	// Works like WriteTransferControl for the FIFO moves, then handles the ATA side. All tests use
	// the value as written, not dev9.ifCtrl, because the reset branch replaces the stored value
	// part way through.
	void WriteInterfaceControl(std::uint16_t value)
	{
		const std::uint16_t old = dev9.ifCtrl;
		dev9.ifCtrl = value;
		if ((old ^ value) & SPD_IF_READ)
			Dev9FifoTransfer();
		if (value & SPD_IF_DMA_ENABLE)
			Dev9FifoTransfer();
		if (value & IF_CTRL_BIT4)
			Logging::InfoErrorPrintf("DEV9: IF_CTRL Unknown Bit 4 Set");
		if (value & IF_CTRL_BIT5)
			Logging::InfoErrorPrintf("DEV9: IF_CTRL Unknown Bit 5 Set");
		// Tests the level and not a change: each write with the run bit clear resets the drive
		// again. dev9.ata may be null, in which case there is nothing to reset.
		if (!(value & SPD_IF_ATA_RUN) && dev9.ata)
			dev9.ata->SoftReset();
		// Must come after the store at the top, since the reset state overrides what was just
		// written: the register then reads back 0x001a whatever the other bits were. The FIFO
		// moves above have already run with the written value.
		if (value & SPD_IF_ATA_RESET)
		{
			Logging::VerbosePrintf("DEV9: IF_CTRL ATA Reset");
			dev9.ifCtrl = IF_CTRL_AFTER_RESET;
			dev9.pioMode = PIO_MODE_AFTER_RESET;
			dev9.mdmaMode = MDMA_MODE_AFTER_RESET;
			dev9.udmaMode = UDMA_MODE_AFTER_RESET;
		}
		if (value & IF_CTRL_HIGH_BITS)
			Logging::InfoErrorPrintf("DEV9: IF_CTRL Unknown Bit(s) %x", value & IF_CTRL_HIGH_BITS);
	}

	void WriteUnknown(std::uint32_t address, std::uint16_t value, int width)
	{
		// The mask wraps the address into the image and works as a modulo only while
		// DEV9_IMAGE_SIZE is a power of two.
		dev9.image[address & (DEV9_IMAGE_SIZE - 1)] = static_cast<std::uint8_t>(value);
		Logging::InfoErrorPrintf("DEV9: Unknown %dbit write at address %lx value %x", width, LongOf(address), value);
	}
} // namespace

// The register is chosen by the low 8 bits of the address alone. The width only goes into the log
// messages: the result is the full 16-bit value whatever the width, and narrowing it is left to
// the caller.
std::uint16_t SpeedReadRegister(std::uint32_t address, int width)
{
	using namespace SpeedRegister;
	switch (address & SPEED_OFFSET_MASK)
	{
		case ZERO: return 0;
		case REVISION: return REVISION_VALUE;
		case CAPABILITIES:
			return CurrentConfig.DEV9.EthEnable ? (CAPABILITIES_VALUE | CAPABILITY_ETHERNET) : CAPABILITIES_VALUE;
		case R_0E:
			Logging::VerbosePrintf("DEV9: SPD_R_0e %dbit read %x", width, R_0E_VALUE);
			return R_0E_VALUE;
		case R_20: return R_20_VALUE;
		case INTR_STAT: return dev9.intrStat;
		case INTR_MASK: return dev9.intrMask;
		case PIO_DATA: return EepromReadData();
		case XFR_CTRL:
			Logging::VerbosePrintf("DEV9: SPD_R_XFR_CTRL %dbit read %x", width, dev9.xfrCtrl);
			return dev9.xfrCtrl;
		case DBUF_STAT: return Dev9ReadFifoStatus();
		case IF_CTRL: return dev9.ifCtrl;
		default:
		{
			// The full address is passed here, not the 8-bit offset used to choose the case.
			const std::uint16_t value = Dev9ImageRead16(address);
			Logging::InfoErrorPrintf("DEV9: Unknown %dbit read at address %lx value %x", width, LongOf(address), value);
			return value;
		}
	}
}

// Takes the value already widened to 16 bits; as in SpeedReadRegister, the width is only logged.
// Registers with side effects go to the helpers above or to the EEPROM and FIFO code, and the rest
// are stored in dev9.
void SpeedWriteRegister(std::uint32_t address, std::uint16_t value, int width)
{
	using namespace SpeedRegister;
	switch (address & SPEED_OFFSET_MASK)
	{
		// The write is dropped without a message, as reads give the constant R_20_VALUE.
		case R_20:
			break;
		case DMA_CTRL:
			dev9.dmaCtrl = value;
			if (value & DMA_CTRL_PAUSE)
				Logging::InfoErrorPrintf("DEV9: SPD_R_DMA_CTRL Pause DMA Not Implemented");
			if (value & DMA_CTRL_UNKNOWN)
				Logging::InfoErrorPrintf("DEV9: SPD_R_DMA_CTRL Unknown value written %x", value);
			break;
		case INTR_STAT:
			Logging::InfoErrorPrintf("DEV9: SPD_R_INTR_STAT %dbit write, WTF? %x", width, value);
			dev9.intrStat = value;
			break;
		case INTR_MASK:
			WriteInterruptMask(value);
			break;
		case PIO_DIR:
			Logging::VerbosePrintf("DEV9: SPD_R_PIO_DIR %dbit write %x", width, value);
			EepromWritePioDir(value);
			break;
		case PIO_DATA:
			EepromWriteData(value);
			break;
		case XFR_CTRL:
			WriteTransferControl(value);
			break;
		case DBUF_STAT:
			Dev9WriteFifoStatus(value);
			break;
		case IF_CTRL:
			WriteInterfaceControl(value);
			break;
		case PIO_MODE:
			// Stored before the check, so an unknown timing such as 0x25 is logged but still kept.
			dev9.pioMode = value;
			if (!IsKnownPioMode(value))
				Logging::InfoErrorPrintf("DEV9: SPD_R_PIO_MODE UNKNOWN MODE %x", value);
			break;
		case MDMA_MODE:
		{
			Logging::VerbosePrintf("DEV9: SPD_R_MDMA_MODE 16bit write %dbit write %x", width, value);
			dev9.mdmaMode = value;
			// The decoded mode serves the log only; what dev9 keeps is the raw timing value.
			const int mode = MdmaModeOf(value);
			if (mode >= 0)
				Logging::VerbosePrintf("DEV9: SPD_R_MDMA_MODE %d", mode);
			else
				Logging::InfoErrorPrintf("DEV9: SPD_R_MDMA_MODE UNKNOWN MODE %x", value);
			break;
		}
		case UDMA_MODE:
		{
			Logging::VerbosePrintf("DEV9: SPD_R_UDMA_MODE 16bit write %dbit write %x", width, value);
			dev9.udmaMode = value;
			const int mode = UdmaModeOf(value);
			if (mode >= 0)
				Logging::VerbosePrintf("DEV9: SPD_R_UDMA_MODE %d", mode);
			else
				Logging::InfoErrorPrintf("DEV9: SPD_R_UDMA_MODE UNKNOWN MODE %x", value);
			break;
		}
		default:
			WriteUnknown(address, value, width);
			break;
	}
}
