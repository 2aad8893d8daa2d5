/*
 * Routes the EE's loads and stores on its hardware registers to the units behind them, with one
 * set of handlers instantiated per 4 KB page. GetEEHwPageHandlers gives out a page's ten function
 * pointers; these lead to Read32, Write32 or their wider siblings, where if constexpr settles the
 * unit at compile time. Where a unit's register write function returns a bool, true means that the
 * value still has to be stored in the register block. Byte and halfword writes are widened to
 * words, so a register's rule is mostly written once, in the 32-bit path. The GIF_STAT read
 * counter, the device-ID reply count and the serial queue persist between accesses.
 */
#include "core/HW/EEHwPages.h"

#include "common/Logging.h"
#include "common/TextUtil.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEConsoleBuffer.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/IPU/Ipu.h"
#include "core/SPU2/Spu2.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifDma.h"

#include <cstring>
#include <string>

namespace
{
	constexpr std::uint32_t PAGE_SHIFT = 12;
	constexpr std::uint32_t WORD_ALIGN = ~3u;
	// Address bits 2-3 choose a word of the quadword and bit 3 alone a half: an offset of 0xc
	// gives (0xc & 0xc) / 4 = word 3.
	constexpr std::uint32_t QUADWORD_WORD = 0xc;
	constexpr std::uint32_t QUADWORD_HALF = 0x8;

	constexpr std::uint32_t VIF0_REGISTERS = 0x10003800;
	constexpr std::uint32_t VIF1_REGISTERS = 0x10003c00;
	// Tells the two windows of page 7 apart: set for the IPU's input, clear for its output.
	constexpr std::uint32_t IPU_INPUT_FIFO_BIT = 0x10;
	constexpr std::uint32_t VIF1_MADR = DMA_VIF1_BASE + DMA_MADR;

	// These bits read as one whatever SBUS_F240 holds.
	constexpr std::uint32_t SBUS_F240_READ_BITS = 0xf0000102;
	constexpr std::uint32_t SBUS_F240_STORED = 1u << 8;
	constexpr std::uint32_t SBUS_F240_RAISE_IOP = 1u << 18;
	constexpr std::uint32_t SBUS_F240_PS1_MODE = 1u << 19;
	constexpr std::uint32_t IOP_SBUS_LINE = 1;
	// Both masks drop address bits 10-11; the first also drops the byte offset within a word, the
	// second the offset within a quadword.
	constexpr std::uint32_t PGIF_REGISTER_MASK = 0x1000f3fc;
	constexpr std::uint32_t PGIF_QUADWORD_MASK = 0x1000f3f0;

	constexpr std::uint32_t MCH_RICM_BUSY = 0x3c0;
	// Covers bits 16-27 and 6-9. A write matches when the first field is 0x21 and the second is 1.
	constexpr std::uint32_t MCH_RICM_RESET_MASK = 0x0fff03c0;
	constexpr std::uint32_t MCH_RICM_RESET = 0x00210040;
	constexpr std::uint32_t MCH_DRD_BIT7 = 0x80;
	constexpr std::uint32_t MCH_RICM_STORED = 0x7fffffff;
	// The device-identification replies the BIOS expects from the memory controller.
	constexpr std::uint32_t MCH_DEVICE_ID = 0x21;
	constexpr std::uint32_t MCH_DEVICE_ID_REPLIES = 2;
	constexpr std::uint32_t MCH_DEVICE_ID_VALUE = 0x1f;

	// Reads of INTC_STAT jump to the next event once this many cycles passed since the last
	// event test.
	constexpr std::int32_t INTC_SKIP_MIN_CYCLES = 9;

	// Bounds the queue when the guest sends no line end.
	constexpr std::size_t SERIAL_FLUSH_SIZE = 1024;

	// Starts at 1, then runs from 2 to 7 and round again; ReadGifStat advances it.
	std::uint32_t s_ophCounter = 1;
	// Device-ID replies given since the last matching write to MCH_RICM.
	std::uint32_t s_mchReads = 0;
	std::string s_serialQueue;
	// The last byte was a CR, already queued as a line end.
	bool s_serialCarriageReturn = false;

	template <typename T>
	void BlockWrite(std::uint32_t address, T value)
	{
		// EE_HW_SIZE - sizeof(T) wraps the address into the block and aligns it to T in one mask,
		// which needs both to be powers of two.
		std::memcpy(&EEHardwareRegisters[address & (EE_HW_SIZE - sizeof(T))], &value, sizeof(T));
	}

	void StoreWord(std::uint32_t address, std::uint32_t value)
	{
		EEHwWrite32(address & WORD_ALIGN, value);
	}

	// Serial console -------------------------------------------------------------------------

	void FlushSerialQueue()
	{
		// Bytes are collected before conversion because a Shift-JIS character can take two of
		// them.
		if (EEConsoleBuffer::IsEnabled())
			EEConsoleBuffer::Append(ShiftJisToUtf8Span(s_serialQueue.data(), static_cast<std::int32_t>(s_serialQueue.size())));
		// Emptied even with the console off, so the queue cannot grow and old text does not appear
		// once the console is turned on.
		s_serialQueue.clear();
	}

	// Queues one byte of console output, with CR turned into LF. For "A", CR, LF, "B" the CR
	// flushes "A\n", the LF is dropped and "B" starts the next line.
	void SerialTransmit(std::uint8_t byte)
	{
		// A CR LF pair is one line end.
		if (byte == '\n' && s_serialCarriageReturn)
		{
			// Only one LF belongs to the CR; a second one is a line end of its own.
			s_serialCarriageReturn = false;
			return;
		}
		s_serialCarriageReturn = byte == '\r';
		s_serialQueue.push_back(byte == '\r' ? '\n' : static_cast<char>(byte));
		if (byte == '\r' || byte == '\n' || s_serialQueue.size() >= SERIAL_FLUSH_SIZE)
			FlushSerialQueue();
	}

	// Page 0xF ---------------------------------------------------------------------------------

	bool InPs1GpuWindow(std::uint32_t address)
	{
		return address >= PS1_GPU_WINDOW && address <= PS1_GPU_WINDOW_END;
	}

	// Answers the command left in MCH_RICM. The command is taken straight from the register block,
	// since HwReadPage0F32 gives 0 for that register.
	std::uint32_t ReadMchDrd()
	{
		const std::uint32_t ricm = EEHwRead32(MCH_RICM);
		if (ricm & MCH_RICM_BUSY)
			return 0;
		// Bits 16-27 select the reply. With 0x00400005 the selector is 0x40 and the answer is the
		// low five bits, 5.
		switch ((ricm >> 16) & 0xfff)
		{
			case MCH_DEVICE_ID:
				// The first two reads give 0x1f and later ones 0, until a write to MCH_RICM
				// restarts the count.
				if (s_mchReads < MCH_DEVICE_ID_REPLIES)
				{
					s_mchReads++;
					return MCH_DEVICE_ID_VALUE;
				}
				return 0;
			case 0x23:
				return 0x0d0d;
			case 0x24:
				return 0x0090;
			case 0x40:
				return ricm & 0x1f;
			default:
				return 0;
		}
	}

	void SwitchIopToPs1Mode()
	{
		// The cycle count is carried across the CPU reset, so the IOP's time does not jump.
		const std::uint64_t cycle = iopRegs.cycle;
		ResetIopCpu();
		iopRegs.cycle = cycle;
		IopClockHz = IOP_PS1_CLOCK_HZ;
		Spu2ResetCores(true);
		PsxCdromSetSpeed(PsxCdromSpeed());
		IopHwWrite32(IOP_CONFIG, IOP_CONFIG_PS1_MODE);
		IopHwWrite32(IOP_I_CTRL, 1);
	}

	// Applies a word write to page 0xF. Several registers do not simply store the value: written
	// ones clear, set or toggle bits, or trigger an action.
	void WritePage0F32(std::uint32_t address, std::uint32_t value)
	{
		address &= WORD_ALIGN;
		if (InPs1GpuWindow(address))
		{
			PgifWriteRegister(address & PGIF_REGISTER_MASK, value);
			return;
		}
		switch (address)
		{
			case INTC_STAT:
				// Ones acknowledge: with 0b1100 pending, writing 0b0100 leaves 0b1000.
				EEHwWrite32(INTC_STAT, EEHwRead32(INTC_STAT) & ~value);
				return;
			case INTC_MASK:
				// Ones toggle, so writing the same bit twice restores the mask. The upper 16 bits
				// of the value are ignored.
				EEHwWrite32(INTC_MASK, EEHwRead32(INTC_MASK) ^ (value & 0xffff));
				// An interrupt already pending may just have been unmasked, so the check has to
				// follow the store.
				CheckIntcInterruptPending();
				return;
			case SIO_TXFIFO:
				// A word carries four characters, lowest byte first: 0x0a434241 prints "ABC" and
				// ends the line.
				for (std::uint32_t i = 0; i < 4; i++)
					SerialTransmit(static_cast<std::uint8_t>(value >> (8 * i)));
				return;
			case SBUS_F220:
				// The SBUS_F220 and SBUS_F230 flags work as a pair of opposites: ones written here
				// set bits, ones written to SBUS_F230 clear them.
				EEHwWrite32(SBUS_F220, EEHwRead32(SBUS_F220) | value);
				return;
			case SBUS_F230:
				EEHwWrite32(SBUS_F230, EEHwRead32(SBUS_F230) & ~value);
				return;
			case SBUS_F240:
				if (value & SBUS_F240_RAISE_IOP)
					RaiseIopInterrupt(IOP_SBUS_LINE);
				if (value & SBUS_F240_PS1_MODE)
					SwitchIopToPs1Mode();
				// The trigger bits act once and are not kept; bit 8 is the one bit taken from the
				// value. Writing 0x000c0100 raises the IOP interrupt, switches the mode and stores
				// 0x100.
				EEHwWrite32(SBUS_F240, (EEHwRead32(SBUS_F240) & ~SBUS_F240_STORED) | (value & SBUS_F240_STORED));
				return;
			case MCH_RICM:
				if ((value & MCH_RICM_RESET_MASK) == MCH_RICM_RESET && !(EEHwRead32(MCH_DRD) & MCH_DRD_BIT7))
					s_mchReads = 0;
				// Bit 31 is dropped; the rest is kept because ReadMchDrd decodes it later.
				EEHwWrite32(MCH_RICM, value & MCH_RICM_STORED);
				return;
			case D_ENABLEW:
				// This register is handled by the DMAC although it lies in page 0xF, outside the
				// pages that Write32 sends there.
				if (DmacWriteRegister32(address, &value))
					EEHwWrite32(address, value);
				return;
			default:
				EEHwWrite32(address, value);
				return;
		}
	}

	// The EE's wide reads of 0x1000F3E0 take SIF2 words.
	std::uint32_t PopSif2Word()
	{
		// The pop comes first, as the word is then read from the register block.
		Sif2FifoPopForEE();
		return EEHwRead32(SIF2_FIFO_EE);
	}

	// GIF registers -----------------------------------------------------------------------------

	void WriteGifRegister(std::uint32_t address, std::uint32_t value)
	{
		switch (address)
		{
			case GIF_MODE:
			{
				// Taken before anything changes: its M3R bit still reflects the mask in force up
				// to this write.
				const std::uint32_t stat = EEHwRead32(GIF_STAT);
				EEHwWrite32(GIF_MODE, value);
				const bool path3_running =
					(EEHwRead32(DMA_GIF_BASE + DMA_CHCR) & CHCR_STR) || gifFifo.fifoCount != 0;
				// The write lifts the PATH3 mask while a GIF transfer is unfinished, either in the
				// DMA channel or in the FIFO. The scheduled event lets that transfer go on;
				// without pending work there is nothing to wake.
				if ((stat & GIF_STAT_M3R) && !(value & GIF_MODE_M3R) && path3_running)
				{
					Logging::VerboseWarningPrintf("GIF Mode cancelling P3 Disable");
					ScheduleEEInterrupt(EE_EVENT_GIF_DMA, 8);
				}
				const std::uint32_t bits = GIF_STAT_M3R | GIF_STAT_IMT;
				// M3R and IMT sit at the same positions in GIF_MODE and GIF_STAT, so they are
				// copied without a shift.
				EEHwWrite32(GIF_STAT, (stat & ~bits) | (value & bits));
				return;
			}
			case GIF_CTRL:
				EEHwWrite32(GIF_CTRL, value & (GIF_CTRL_RST | GIF_CTRL_PSE));
				if (value & GIF_CTRL_RST)
					gifUnit.Reset(true);
				// Both registers are read afresh after a possible reset, so no value from before
				// it is written back.
				EEHwWrite32(GIF_STAT, (EEHwRead32(GIF_STAT) & ~GIF_STAT_PSE) | (EEHwRead32(GIF_CTRL) & GIF_CTRL_PSE));
				return;
			default:
				EEHwWrite32(address, value);
				return;
		}
	}

	// The pages' own rules ----------------------------------------------------------------------

	template <std::uint32_t Page>
	constexpr bool IS_FIFO_PAGE = Page >= 4 && Page <= 7;

	// Pops the quadword behind a FIFO window read.
	template <std::uint32_t Page>
	void ReadFifoQuadword(std::uint32_t address, std::uint32_t* quadword)
	{
		// Pages 4 and 6 have nothing to pop and read as zero, and so does the IPU's input window.
		quadword[0] = quadword[1] = quadword[2] = quadword[3] = 0;
		if constexpr (Page == 5)
			ReadFIFO_VIF1(quadword);
		else if constexpr (Page == 7)
		{
			if (!(address & IPU_INPUT_FIFO_BIT))
				IpuReadHardwareFifo(quadword);
		}
	}

	// Hands a full quadword to the page's unit. The pointer leads to a local of the caller, so it
	// is valid for this call alone. On page 7 a write to the output window is dropped.
	template <std::uint32_t Page>
	void WriteFifoQuadword(std::uint32_t address, const std::uint32_t* quadword)
	{
		if constexpr (Page == 4)
			Vif0FifoWrite(quadword);
		else if constexpr (Page == 5)
			Vif1FifoWrite(quadword);
		else if constexpr (Page == 6)
			GifFifoWrite(quadword);
		else
		{
			if (address & IPU_INPUT_FIFO_BIT)
				IpuWriteHardwareFifo(quadword);
		}
	}

	template <std::uint32_t Page>
	std::uint32_t Read32(std::uint32_t address)
	{
		address &= WORD_ALIGN;
		if constexpr (Page <= 1)
			return ReadEECounterRegister(address);
		else if constexpr (Page == 2)
			return IpuReadRegister32(address);
		else if constexpr (Page == 3)
		{
			// The page is split by address: GIF below 0x10003800, VIF0 below 0x10003c00, VIF1
			// above.
			if (address < VIF0_REGISTERS)
				return ReadGifStat(address);
			if (address < VIF1_REGISTERS)
				return Vif0ReadRegister(address);
			return Vif1ReadRegister(address);
		}
		else if constexpr (IS_FIFO_PAGE<Page>)
		{
			alignas(16) std::uint32_t quadword[4];
			// Even a word read pops a whole quadword, so each such read of a FIFO moves it on by
			// 16 bytes.
			ReadFifoQuadword<Page>(address, quadword);
			return quadword[(address & QUADWORD_WORD) / 4];
		}
		else if constexpr (Page < 0xf)
		{
			// With this fix the guest sees the address at which the transfer will end: MADR 0x1000
			// with QWC 4 reads as 0x1040.
			if (CurrentConfig.Gamefixes.VIFFIFOHack && address == VIF1_MADR)
				return EEHwRead32(VIF1_MADR) + EEHwRead32(DMA_VIF1_BASE + DMA_QWC) * 16;
			return EEHwRead32(address);
		}
		else
		{
			return HwReadPage0F32(address);
		}
	}

	template <std::uint32_t Page>
	void Write32(std::uint32_t address, std::uint32_t value)
	{
		address &= WORD_ALIGN;
		if constexpr (Page <= 1)
		{
			// The unit gets a pointer and can change the value, so the store has to use what is
			// left in it.
			if (WriteEECounterRegister(address, &value))
				StoreWord(address, value);
		}
		else if constexpr (Page == 2)
		{
			if (IpuWriteRegister32(address, value))
				StoreWord(address, value);
		}
		else if constexpr (Page == 3)
		{
			if (address < VIF0_REGISTERS)
				WriteGifRegister(address, value);
			else if (address < VIF1_REGISTERS ? Vif0WriteRegister(address, value) : Vif1WriteRegister(address, value))
				StoreWord(address, value);
		}
		else if constexpr (IS_FIFO_PAGE<Page>)
		{
			// The words not written go in as zero: a value sent to offset 8 arrives as {0, 0,
			// value, 0}.
			alignas(16) std::uint32_t quadword[4] = {};
			quadword[(address & QUADWORD_WORD) / 4] = value;
			WriteFifoQuadword<Page>(address, quadword);
		}
		else if constexpr (Page < 0xf)
		{
			if (DmacWriteRegister32(address, &value))
				StoreWord(address, value);
		}
		else
		{
			WritePage0F32(address, value);
		}
	}

	// D_STAT and the INTC registers are write-one-to-act: a narrow write must not merge in the
	// other bytes' current values.
	bool IsActionRegister(std::uint32_t word)
	{
		return word == D_STAT || word == D_STAT_ALIAS || word == INTC_STAT || word == INTC_MASK;
	}

	template <std::uint32_t Page, typename T>
	void WriteNarrow(std::uint32_t address, T value)
	{
		const std::uint32_t word = address & WORD_ALIGN;
		// For bytes the address mask is 3, for halfwords 2: a byte at offset 1 shifts by 8, a
		// halfword at offset 2 by 16.
		const std::uint32_t shift = (address & (4 - sizeof(T))) * 8;
		// The inner cast undoes integer promotion: ~uint8_t{0} is the int -1, which has to become
		// 0xff before the shift.
		const std::uint32_t mask = static_cast<std::uint32_t>(static_cast<T>(~T{0})) << shift;
		if (IsActionRegister(word))
		{
			Logging::VerboseWarningPrintf(sizeof(T) == 1 ? "8bit write mem = %x value %x" : "16bit write mem = %x value %x",
				address, static_cast<std::uint32_t>(value));
			// Zeros outside the written bytes act on nothing. A byte 0x04 at offset 1 of INTC_MASK
			// becomes 0x400 and toggles bit 10 alone.
			Write32<Page>(word, static_cast<std::uint32_t>(value) << shift);
			return;
		}
		// The merge read is a real read: on the FIFO windows it takes data.
		const std::uint32_t merged = (Read32<Page>(word) & ~mask) | (static_cast<std::uint32_t>(value) << shift);
		Write32<Page>(word, merged);
	}

	// Pages without a branch of their own give their 32-bit value with the upper half zero.
	template <std::uint32_t Page>
	std::uint64_t Read64(std::uint32_t address)
	{
		if constexpr (Page == 2)
			return IpuReadRegister64(address);
		else if constexpr (IS_FIFO_PAGE<Page>)
		{
			alignas(16) std::uint32_t quadword[4];
			ReadFifoQuadword<Page>(address, quadword);
			// Offset 8 gives index 2, so words 2 and 3 form the result, the lower-addressed word
			// in the low half.
			const std::uint32_t half = (address & QUADWORD_HALF) / 4;
			return quadword[half] | (static_cast<std::uint64_t>(quadword[half + 1]) << 32);
		}
		else if constexpr (Page == 0xf)
		{
			if (InPs1GpuWindow(address))
				Logging::VerboseWarningPrintf("64bit read from %x wibble", address);
			if (address == SIF2_FIFO_EE)
			{
				// Two statements fix the order of the pops; two calls within one expression would
				// leave it to the compiler.
				const std::uint32_t first = PopSif2Word();
				const std::uint32_t second = PopSif2Word();
				return first | (static_cast<std::uint64_t>(second) << 32);
			}
			return HwReadPage0F32(address);
		}
		else
		{
			return Read32<Page>(address);
		}
	}

	template <std::uint32_t Page>
	__m128i Read128(std::uint32_t address)
	{
		alignas(16) std::uint32_t quadword[4];
		if constexpr (IS_FIFO_PAGE<Page>)
		{
			ReadFifoQuadword<Page>(address, quadword);
		}
		else if constexpr (Page == 0xf)
		{
			if (InPs1GpuWindow(address))
			{
				PgifReadQuadword(address & PGIF_QUADWORD_MASK, quadword);
			}
			else
			{
				Logging::VerboseWarningPrintf("128bit read from %x wibble", address);
				// The first word popped takes the lowest place in the quadword.
				for (std::uint32_t& word : quadword)
					word = PopSif2Word();
			}
		}
		else
		{
			// The register is read once and its 64 bits are copied to both halves, so a read with
			// side effects does not happen twice.
			const std::uint64_t value = Read64<Page>(address);
			std::memcpy(&quadword[0], &value, sizeof(value));
			std::memcpy(&quadword[2], &value, sizeof(value));
		}
		// The aligned load needs a 16-byte boundary, which alignas on the array provides.
		return _mm_load_si128(reinterpret_cast<const __m128i*>(quadword));
	}

	template <std::uint32_t Page>
	void Write64(std::uint32_t address, std::uint64_t value)
	{
		if constexpr (Page == 2)
		{
			// The IPU takes all 64 bits at once, and the store is rounded down to eight bytes.
			if (IpuWriteRegister64(address, value))
				BlockWrite<std::uint64_t>(address & ~7u, value);
		}
		else if constexpr (IS_FIFO_PAGE<Page>)
		{
			alignas(16) std::uint32_t quadword[4] = {};
			const std::uint32_t half = (address & QUADWORD_HALF) / 4;
			quadword[half] = static_cast<std::uint32_t>(value);
			quadword[half + 1] = static_cast<std::uint32_t>(value >> 32);
			WriteFifoQuadword<Page>(address, quadword);
		}
		else
		{
			// Pages without 64-bit registers take the low word; the upper half has no effect.
			Write32<Page>(address, static_cast<std::uint32_t>(value));
		}
	}

	template <std::uint32_t Page>
	void Write128(std::uint32_t address, __m128i value)
	{
		alignas(16) std::uint32_t quadword[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(quadword), value);
		if constexpr (Page == 2)
		{
			// The IPU's registers are at most 64 bits wide here, so the upper half of the quadword
			// is dropped.
			const std::uint64_t low = quadword[0] | (static_cast<std::uint64_t>(quadword[1]) << 32);
			if (IpuWriteRegister64(address, low))
				BlockWrite<std::uint64_t>(address & ~7u, low);
		}
		else if constexpr (IS_FIFO_PAGE<Page>)
		{
			WriteFifoQuadword<Page>(address, quadword);
		}
		else if constexpr (Page == 0xf)
		{
			if (InPs1GpuWindow(address))
				PgifWriteQuadword(address & PGIF_QUADWORD_MASK, quadword);
			else
				Write32<Page>(address, quadword[0]);
		}
		else
		{
			Write32<Page>(address, quadword[0]);
		}
	}

	// The handlers as the virtual TLB calls them --------------------------------------------------

	template <std::uint32_t Page>
	KVEX_MS_ABI std::uint8_t HwRead8(std::uint32_t address) noexcept
	{
		if constexpr (Page == 0xf)
		{
			// No serial input exists.
			if (address == SIO_RXFIFO)
				return 0;
		}
		// Read32 returns the aligned word and the shift picks the byte: offset 3 of 0x11223344
		// gives 0x11.
		return static_cast<std::uint8_t>(Read32<Page>(address) >> ((address & 3) * 8));
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI std::uint16_t HwRead16(std::uint32_t address) noexcept
	{
		return static_cast<std::uint16_t>(Read32<Page>(address) >> ((address & 2) * 8));
	}

	KVEX_MS_ABI std::uint16_t HwRead16Page0F_IntcSkip(std::uint32_t address) noexcept
	{
		// The address is aligned first, so polling either half of INTC_STAT can trigger the jump.
		return static_cast<std::uint16_t>(HwReadPage0F32_IntcSkip(address & WORD_ALIGN) >> ((address & 2) * 8));
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI std::uint32_t HwRead32(std::uint32_t address) noexcept
	{
		return Read32<Page>(address);
	}

	KVEX_MS_ABI std::uint32_t HwRead32Page0F_IntcSkip(std::uint32_t address) noexcept
	{
		return HwReadPage0F32_IntcSkip(address);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI std::uint64_t HwRead64(std::uint32_t address) noexcept
	{
		return Read64<Page>(address);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI __m128i HwRead128(std::uint32_t address) noexcept
	{
		return Read128<Page>(address);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI void HwWrite8(std::uint32_t address, std::uint8_t value) noexcept
	{
		if constexpr (Page == 0xf)
		{
			// The console port takes bytes one at a time.
			if (address == SIO_TXFIFO)
			{
				// WriteNarrow would widen the byte to a word, and WritePage0F32 would then
				// transmit four characters.
				SerialTransmit(value);
				return;
			}
		}
		WriteNarrow<Page>(address, value);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI void HwWrite16(std::uint32_t address, std::uint16_t value) noexcept
	{
		WriteNarrow<Page>(address, value);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI void HwWrite32(std::uint32_t address, std::uint32_t value) noexcept
	{
		Write32<Page>(address, value);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI void HwWrite64(std::uint32_t address, std::uint64_t value) noexcept
	{
		Write64<Page>(address, value);
	}

	template <std::uint32_t Page>
	KVEX_MS_ABI void HwWrite128(std::uint32_t address, __m128i value) noexcept
	{
		Write128<Page>(address, value);
	}

	// The initialisers go by position and must follow the field order of EEHwPageHandlers.
	template <std::uint32_t Page>
	constexpr EEHwPageHandlers HANDLERS = {&HwRead8<Page>, &HwRead16<Page>, &HwRead32<Page>, &HwRead64<Page>,
		&HwRead128<Page>, &HwWrite8<Page>, &HwWrite16<Page>, &HwWrite32<Page>, &HwWrite64<Page>, &HwWrite128<Page>};

	// Turns a run-time page number into a template argument: the fold compares it with each of
	// Pages and copies the matching table. A number outside the list leaves all pointers null, so
	// the caller masks it first.
	template <std::uint32_t... Pages>
	constexpr EEHwPageHandlers PageTable(std::uint32_t page, std::integer_sequence<std::uint32_t, Pages...>)
	{
		EEHwPageHandlers result = {};
		((page == Pages ? (result = HANDLERS<Pages>, 0) : 0), ...);
		return result;
	}
} // namespace

// Page numbers wrap at 16, so 0x10003 gives the handlers of page 3.
EEHwPageHandlers GetEEHwPageHandlers(std::uint32_t page, bool intcSkip)
{
	EEHwPageHandlers handlers = PageTable(page & (EE_HW_PAGES - 1), std::make_integer_sequence<std::uint32_t, EE_HW_PAGES>());
	if ((page & (EE_HW_PAGES - 1)) == 0xf && intcSkip)
	{
		// The skip covers 16- and 32-bit reads; the other widths keep their plain handlers.
		handlers.r16 = &HwRead16Page0F_IntcSkip;
		handlers.r32 = &HwRead32Page0F_IntcSkip;
	}
	return handlers;
}

std::uint32_t HwReadPage0F32(std::uint32_t address)
{
	address &= WORD_ALIGN;
	if (InPs1GpuWindow(address))
		return PgifReadRegister(address & PGIF_REGISTER_MASK);
	switch (address)
	{
		// MCH_RICM reads as zero even though its stored value still drives ReadMchDrd.
		case SIO_ISR:
		case MCH_F410:
		case MCH_RICM:
			return 0;
		case SBUS_F240:
			return EEHwRead32(SBUS_F240) | SBUS_F240_READ_BITS;
		case MCH_DRD:
			return ReadMchDrd();
		default:
			return EEHwRead32(address);
	}
}

std::uint32_t HwReadPage0F32_IntcSkip(std::uint32_t address)
{
	if ((address & WORD_ALIGN) == INTC_STAT && !IopInPs1Mode())
	{
		// A guest polling INTC_STAT reaches its next interrupt at once.
		const bool event_ahead = static_cast<std::int32_t>(cpuRegs.nextEventCycle - cpuRegs.cycle) > 0;
		// Signed differences stay right when the counter wraps: from 0xfffffffe to 5 is 7 cycles,
		// which is below 9, so no jump follows.
		const bool tested_long_ago = static_cast<std::int32_t>(cpuRegs.cycle - cpuRegs.lastEventCycle) >= INTC_SKIP_MIN_CYCLES;
		// Only the clock moves here. The read below still returns the present INTC_STAT, and the
		// guest can see the event's result in a later poll.
		if (event_ahead && tested_long_ago)
			cpuRegs.cycle = cpuRegs.nextEventCycle;
	}
	return HwReadPage0F32(address);
}

std::uint32_t ReadGifStat(std::uint32_t address)
{
	address &= WORD_ALIGN;
	if (CurrentConfig.Gamefixes.OPHFlagHack && address == GIF_STAT)
	{
		// Games that wait for OPH see it set with each path in turn on every second read.
		s_ophCounter = s_ophCounter == 7 ? 2 : s_ophCounter + 1;
		// Odd counts go out as they are, even ones as 0. Shifted by 9, 3 (0b011) sets OPH with
		// path 1, 5 gives path 2 and 7 path 3. The stored GIF_STAT stays unchanged.
		const std::uint32_t oph_bits = (s_ophCounter & 1) ? s_ophCounter : 0;
		constexpr std::uint32_t OPH_APATH_MASK = 7u << 9;
		return (EEHwRead32(GIF_STAT) & ~OPH_APATH_MASK) | (oph_bits << 9);
	}
	return EEHwRead32(address);
}

void ResetEESerialPort()
{
	// Text not yet flushed is discarded, not printed.
	s_serialQueue.clear();
	// An LF sent first after the reset then counts as a line end.
	s_serialCarriageReturn = false;
}
