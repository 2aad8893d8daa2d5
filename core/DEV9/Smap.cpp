// The SMAP's registers: FIFO pointers and counts, the descriptor rings as the guest sees them,
// the EMAC3 core with its PHY, and SMAP DMA.
#include "core/DEV9/Smap.h"

#include "core/DEV9/Dev9State.h"
#include "core/DEV9/SmapInternal.h"
#include "core/DEV9/net/NetCore.h"

#include "common/Logging.h"

#include <mutex>

namespace
{
	// Works as a mask only while DEV9_IMAGE_SIZE is a power of two.
	constexpr std::uint32_t IMAGE_MASK = DEV9_IMAGE_SIZE - 1;
	constexpr std::uint32_t FIFO_SIZE_VALUE = 0x4000;
	constexpr std::uint32_t EMAC3_LAST_HALF = 0x206e;
	// 0x2028 and 0x202A are no EMAC3 halves the guest may write.
	constexpr std::uint32_t EMAC3_GAP_START = 0x2028;
	constexpr std::uint32_t EMAC3_GAP_END = 0x202b;

	constexpr std::uint32_t E3_TX_GNP_0 = 0x80000000;
	constexpr std::uint32_t E3_MODE0_KEEP = 0x1fffffff;
	constexpr std::uint32_t E3_MODE0_IDLE = 0xc0000000;
	constexpr std::uint32_t STA_PHY_REGISTER = 0x1f;
	constexpr std::uint32_t STA_READ = 1 << 12;
	constexpr std::uint32_t STA_WRITE = 1 << 13;
	constexpr std::uint32_t STA_DONE = 1 << 15;
	constexpr std::uint16_t PHY_BMCR = 0;
	constexpr std::uint16_t PHY_BMSR = 1;
	constexpr std::uint16_t PHY_STS = 0x10;
	constexpr std::uint16_t BMCR_RESET = 0x8000;
	// Leaves out bit 15, the reset request, and bit 0, which BMCR_ALWAYS supplies.
	constexpr std::uint16_t BMCR_WRITABLE = 0x7ffe;
	constexpr std::uint16_t BMCR_ALWAYS = 0x0001;
	// Link up and auto-negotiation complete.
	constexpr std::uint16_t BMSR_LINK = 0x0024;
	constexpr std::uint16_t STS_LINK = 0x0015;

	unsigned Off(std::uint32_t address)
	{
		return address & IMAGE_MASK;
	}

	bool IsDescriptor(std::uint32_t offset)
	{
		return offset >= SMAP_TX_DESCRIPTORS && offset <= SMAP_DESCRIPTORS_END;
	}

	bool IsEmac3(std::uint32_t offset)
	{
		return offset >= SmapRegister::EMAC3_START && offset <= SmapRegister::EMAC3_END;
	}

	std::uint16_t Swap16(std::uint16_t value)
	{
		return static_cast<std::uint16_t>((value >> 8) | (value << 8));
	}

	// An EMAC3 register: bits 31-16 in the half at its address, bits 15-0 in the next.
	std::uint32_t Emac3Value(std::uint32_t reg)
	{
		// With 0xc000 at reg and 0 at reg + 2 the value is 0xc0000000. This is the register's own
		// order; a 32-bit guest access sees the halves the other way round.
		return (static_cast<std::uint32_t>(Dev9ImageRead16(reg)) << 16) | Dev9ImageRead16(reg + 2);
	}

	void SetEmac3Value(std::uint32_t reg, std::uint32_t value)
	{
		Dev9ImageWrite16(reg, static_cast<std::uint16_t>(value >> 16));
		Dev9ImageWrite16(reg + 2, static_cast<std::uint16_t>(value));
	}

	// Whatever was written, the two top bits read back set and bit 29 clear: 0x20000000 becomes
	// 0xc0000000. A requested operation therefore appears finished at the guest's next read.
	void WriteMode0(std::uint32_t value)
	{
		SetEmac3Value(SmapRegister::EMAC3_MODE0, (value & E3_MODE0_KEEP) | E3_MODE0_IDLE);
		// Changes the image directly, so no PHY access is started by raising the done bit.
		SetEmac3Value(SmapRegister::EMAC3_STA_CTRL, Emac3Value(SmapRegister::EMAC3_STA_CTRL) | STA_DONE);
	}

	// A write transmits even when the request bit is missing; that is merely logged. During
	// SmapTransmitFrames the image still holds the value as the guest wrote it, and the request
	// bit is taken out afterwards, so the guest reads the request as completed.
	void WriteTxMode0(std::uint32_t value)
	{
		if (!(value & E3_TX_GNP_0))
			Logging::InfoErrorPrintf("DEV9: SMAP_R_EMAC3_TxMODE0_L: SMAP_E3_TX_GNP_0 not set");
		SmapTransmitFrames();
		value &= ~E3_TX_GNP_0;
		if (value)
			Logging::InfoErrorPrintf("DEV9: SMAP_R_EMAC3_TxMODE0_L: extra bits set !");
		SetEmac3Value(SmapRegister::EMAC3_TxMODE0, value);
	}

	// Runs a PHY access at once and sets the done bit in the same call, so a guest that polls for
	// it finds it on its first read. The register number is the low five bits, the data the upper
	// 16.
	void WriteStaCtrl(std::uint32_t value)
	{
		auto& phy = dev9.smap.phy;
		const std::uint32_t reg = value & STA_PHY_REGISTER;
		if (value & STA_READ)
		{
			// The link bits are added to the copy handed to the guest, not to the stored register,
			// so guest writes to the PHY cannot take the link down.
			std::uint16_t data = phy[reg];
			if (reg == PHY_BMSR)
				data |= BMSR_LINK;
			else if (reg == PHY_STS)
				data |= STS_LINK;
			// The data replaces the upper half, while the low half keeps the register number and
			// command bits.
			value = (static_cast<std::uint32_t>(data) << 16) | (value & 0xffff) | STA_DONE;
		}
		if (value & STA_WRITE)
		{
			const std::uint16_t data = static_cast<std::uint16_t>(value >> 16);
			if (reg == PHY_BMCR)
			{
				// The network side is told before the register changes. The reset bit itself is
				// not stored: 0x9000 is kept as 0x1001, so the reset reads back as finished.
				if (data & BMCR_RESET)
					NetNotifyPhyReset();
				phy[reg] = static_cast<std::uint16_t>((data & BMCR_WRITABLE) | BMCR_ALWAYS);
			}
			else
			{
				phy[reg] = data;
			}
			value |= STA_DONE;
		}
		SetEmac3Value(SmapRegister::EMAC3_STA_CTRL, value);
	}

	// The second half of a register was written: its action with the full value.
	void WriteEmac3(std::uint32_t reg)
	{
		// Both halves are in the image by now. An action may store a different value over them, as
		// the MODE0, TxMODE0 and STA_CTRL cases do.
		const std::uint32_t value = Emac3Value(reg);
		switch (reg)
		{
			case SmapRegister::EMAC3_MODE0:
				WriteMode0(value);
				break;
			case SmapRegister::EMAC3_TxMODE0:
				WriteTxMode0(value);
				break;
			// Nothing to do beyond the two halves already stored.
			case SmapRegister::EMAC3_TxMODE1:
				break;
			case SmapRegister::EMAC3_STA_CTRL:
				WriteStaCtrl(value);
				break;
			default:
				Logging::VerbosePrintf("DEV9: SMAP: emac3 write  %x=%x", reg, value);
				break;
		}
	}

	// Sets pointers, index and frame count back to empty but leaves the buffer's bytes. The reset
	// bit is removed from the stored control value, so the guest sees the reset as complete.
	void ResetTxFifo(std::uint8_t value)
	{
		SmapState& smap = dev9.smap;
		smap.txIndex = 0;
		smap.txReadPointer = 0;
		dev9.image[SmapRegister::TXFIFO_FRAME_CNT] = 0;
		Dev9ImageWrite32(SmapRegister::TXFIFO_WR_PTR, 0);
		Dev9ImageWrite32(SmapRegister::TXFIFO_SIZE, FIFO_SIZE_VALUE);
		dev9.image[SmapRegister::TXFIFO_CTRL] = value & ~SMAP_FIFO_RESET;
	}

	void ResetRxFifo(std::uint8_t value)
	{
		{
			// Index, pointers and count change together under both locks, so a thread holding
			// either one cannot see a half-finished reset. Taking them in one scoped_lock avoids a
			// deadlock over their order.
			std::scoped_lock lock(SmapResetLock(), SmapFrameCountLock());
			SmapState& smap = dev9.smap;
			smap.rxIndex = 0;
			smap.rxWritePointer = 0;
			dev9.image[SmapRegister::RXFIFO_FRAME_CNT] = 0;
			Dev9ImageWrite32(SmapRegister::RXFIFO_RD_PTR, 0);
			Dev9ImageWrite32(SmapRegister::RXFIFO_SIZE, FIFO_SIZE_VALUE);
		}
		dev9.image[SmapRegister::RXFIFO_CTRL] = value & ~SMAP_FIFO_RESET;
	}

	// Builds the word with the lowest byte first and wraps each byte on its own: at
	// SMAP_BUFFER_SIZE - 2 it joins the last two bytes of the buffer with bytes 0 and 1.
	std::uint32_t ReadBufferWord(const std::array<std::uint8_t, SMAP_BUFFER_SIZE>& buffer, std::uint32_t offset)
	{
		std::uint32_t value = 0;
		for (std::uint32_t i = 0; i < 4; i++)
			value |= static_cast<std::uint32_t>(buffer[(offset + i) % SMAP_BUFFER_SIZE]) << (8 * i);
		return value;
	}

	void WriteBufferWord(std::array<std::uint8_t, SMAP_BUFFER_SIZE>& buffer, std::uint32_t offset, std::uint32_t value)
	{
		for (std::uint32_t i = 0; i < 4; i++)
			buffer[(offset + i) % SMAP_BUFFER_SIZE] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	// The guest's pointer registers may hold any 16-bit value: only the offset in the buffer counts.
	// The receive read pointer, the receive frame count and its decrement port are read by the
	// receive thread as well: they change under the frame-count lock.
	bool IsRxShared(std::uint32_t offset)
	{
		// The range runs from the read pointer through the last byte of the decrement port, so a
		// register placed between them is locked as well.
		return offset >= SmapRegister::RXFIFO_RD_PTR && offset < SmapRegister::RXFIFO_FRAME_DEC + 4;
	}

	// Takes the frame-count lock itself for receive registers. A caller must not already hold it,
	// as std::mutex is not recursive.
	std::uint32_t PointerRegister(std::uint32_t reg)
	{
		// Stays empty for transmit registers, so nothing is locked or released for them.
		std::unique_lock<std::mutex> lock;
		if (IsRxShared(reg))
			lock = std::unique_lock(SmapFrameCountLock());
		return Dev9ImageRead16(reg) % SMAP_BUFFER_SIZE;
	}

	void SetPointerRegister(std::uint32_t reg, std::uint32_t value)
	{
		std::unique_lock<std::mutex> lock;
		if (IsRxShared(reg))
			lock = std::unique_lock(SmapFrameCountLock());
		// Callers pass pointer + 4 without a check and the wrap happens here. The 32-bit write
		// also clears the register's upper half.
		Dev9ImageWrite32(reg, value % SMAP_BUFFER_SIZE);
	}

	// The caller keeps the returned lock for as long as its access lasts; outside the shared range
	// it is empty.
	std::unique_lock<std::mutex> LockIfRxShared(std::uint32_t offset)
	{
		// The second test catches a 32-bit access that begins before the range and reaches into
		// it: at RXFIFO_RD_PTR - 2, offset + 3 is already inside. Narrower accesses use the same
		// test and may lock without need, which does no harm.
		if (IsRxShared(offset) || IsRxShared(offset + 3))
			return std::unique_lock(SmapFrameCountLock());
		return {};
	}
} // namespace

std::uint8_t SmapRead8(std::uint32_t address)
{
	const std::uint32_t offset = Off(address);
	// The mode lives in swapMode and not in the image, so it has to be answered before the general
	// read.
	if (offset == SmapRegister::BD_MODE)
		return dev9.smap.swapMode ? 1 : 0;
	std::uint8_t value;
	if (offset == SmapRegister::TXFIFO_FRAME_CNT || offset == SmapRegister::RXFIFO_FRAME_CNT)
	{
		std::lock_guard lock(SmapFrameCountLock());
		value = dev9.image[offset];
		Logging::VerbosePrintf(offset == SmapRegister::TXFIFO_FRAME_CNT ? "DEV9: SMAP_R_TXFIFO_FRAME_CNT read 8" :
																		  "DEV9: SMAP_R_RXFIFO_FRAME_CNT read 8");
		Logging::VerbosePrintf("DEV9: SMAP : error , 8 bit read @ %X,v=%X", address, value);
		return value;
	}
	{
		// The inner scope releases the lock before the logging below.
		auto lock = LockIfRxShared(offset);
		value = dev9.image[offset];
	}
	Logging::VerbosePrintf("DEV9: SMAP : Unknown 8 bit read @ %X,v=%X", address, value);
	return value;
}

std::uint16_t SmapRead16(std::uint32_t address)
{
	const std::uint32_t offset = Off(address);
	if (IsDescriptor(offset))
	{
		// Descriptors are kept in one byte order and swapped on the way out, and SmapWrite16 swaps
		// them on the way in. With swapMode on, a stored 0x1234 reads as 0x3412.
		std::lock_guard lock(SmapResetLock());
		const std::uint16_t value = Dev9ImageRead16(offset);
		return dev9.smap.swapMode ? Swap16(value) : value;
	}
	auto lock = LockIfRxShared(offset);
	return Dev9ImageRead16(offset);
}

std::uint32_t SmapRead32(std::uint32_t address)
{
	const std::uint32_t offset = Off(address);
	if (offset == SmapRegister::TXFIFO_FRAME_CNT || offset == SmapRegister::RXFIFO_FRAME_CNT)
	{
		Logging::VerbosePrintf(offset == SmapRegister::TXFIFO_FRAME_CNT ? "DEV9: SMAP_R_TXFIFO_FRAME_CNT read 32" :
																		  "DEV9: SMAP_R_RXFIFO_FRAME_CNT read 32");
		std::lock_guard lock(SmapFrameCountLock());
		return Dev9ImageRead32(offset);
	}
	// Reading the data port takes a word out of the FIFO: the read pointer moves on by 4, so the
	// access cannot be repeated or made just for inspection.
	if (offset == SmapRegister::RXFIFO_DATA)
	{
		const std::uint32_t pointer = PointerRegister(SmapRegister::RXFIFO_RD_PTR);
		const std::uint32_t value = ReadBufferWord(dev9.smap.rxBuffer, pointer);
		SetPointerRegister(SmapRegister::RXFIFO_RD_PTR, pointer + 4);
		return value;
	}
	// The half at the register's address goes to bits 15-0, the reverse of Emac3Value: a MODE0 of
	// 0xc0000000 reads here as 0x0000c000.
	if (IsEmac3(offset))
		return Dev9ImageRead16(offset) | (static_cast<std::uint32_t>(Dev9ImageRead16(offset + 2)) << 16);
	std::uint32_t value;
	{
		auto lock = LockIfRxShared(offset);
		value = Dev9ImageRead32(offset);
	}
	Logging::VerbosePrintf("DEV9: SMAP : Unknown 32 bit read @ %X,v=%X", address, value);
	return value;
}

void SmapWrite8(std::uint32_t address, std::uint8_t value)
{
	const std::uint32_t offset = Off(address);
	switch (offset)
	{
		case SmapRegister::BD_MODE:
			dev9.smap.swapMode = (value & 1) != 0;
			Logging::VerbosePrintf(dev9.smap.swapMode ? "DEV9: SMAP_R_BD_MODE: Byteswapping enabled." :
														"DEV9: SMAP_R_BD_MODE: Byteswapping disabled.");
			return;
		case SmapRegister::TXFIFO_CTRL:
			if (value & SMAP_FIFO_RESET)
				ResetTxFifo(value);
			else
				dev9.image[offset] = value;
			return;
		// One write counts one frame, whatever value is written.
		case SmapRegister::TXFIFO_FRAME_INC:
			dev9.image[SmapRegister::TXFIFO_FRAME_CNT]++;
			return;
		case SmapRegister::RXFIFO_CTRL:
			if (value & SMAP_FIFO_RESET)
				ResetRxFifo(value);
			else
				dev9.image[offset] = value;
			return;
		// The count goes down by one regardless of the value, which is merely kept in the image.
		// Both changes share the lock because the receive thread uses the count too.
		case SmapRegister::RXFIFO_FRAME_DEC:
		{
			std::lock_guard lock(SmapFrameCountLock());
			dev9.image[offset] = value;
			dev9.image[SmapRegister::RXFIFO_FRAME_CNT]--;
			return;
		}
		default:
		{
			Logging::VerbosePrintf("DEV9: SMAP : Unknown 8 bit write @ %X,v=%X", address, value);
			auto lock = LockIfRxShared(offset);
			dev9.image[offset] = value;
			return;
		}
	}
}

void SmapWrite16(std::uint32_t address, std::uint16_t value)
{
	const std::uint32_t offset = Off(address);
	if (IsDescriptor(offset))
	{
		std::lock_guard lock(SmapResetLock());
		Dev9ImageWrite16(offset, dev9.smap.swapMode ? Swap16(value) : value);
		return;
	}
	if (offset == SmapRegister::INTR_CLR)
	{
		// Set bits clear their interrupts: with 0x0005 pending, writing 0x0001 leaves 0x0004.
		dev9.intrStat &= static_cast<std::uint16_t>(~value);
		return;
	}
	if (offset == SmapRegister::TXFIFO_WR_PTR)
	{
		Logging::VerbosePrintf("DEV9: SMAP: SMAP_R_TXFIFO_WR_PTR 16bit write %x", value);
		// Stored as written; PointerRegister reduces it to a buffer offset when it is used.
		Dev9ImageWrite16(offset, value);
		return;
	}
	// Halves in the gap go to the general path below, which logs and stores them but runs no
	// register action.
	if (offset >= SmapRegister::EMAC3_START && offset <= EMAC3_LAST_HALF && !(offset >= EMAC3_GAP_START && offset <= EMAC3_GAP_END))
	{
		Dev9ImageWrite16(offset, value);
		// The first half is merely stored. The action runs on the second and uses both, so the
		// guest has to write the half at the lower address first.
		if (offset & 2)
			WriteEmac3(offset - 2);
		return;
	}
	Logging::VerbosePrintf("DEV9: SMAP : Unknown 16 bit write @ %X,v=%X", address, value);
	auto lock = LockIfRxShared(offset);
	Dev9ImageWrite16(offset, value);
}

void SmapWrite32(std::uint32_t address, std::uint32_t value)
{
	const std::uint32_t offset = Off(address);
	// The low 16 bits land at the register's address and so become its upper half: writing
	// 0x00002000 acts as the register value 0x20000000, matching the order in SmapRead32.
	if (IsEmac3(offset))
	{
		// Low half first: the write of the second half runs the register's action.
		SmapWrite16(address, static_cast<std::uint16_t>(value));
		SmapWrite16(address + 2, static_cast<std::uint16_t>(value >> 16));
		return;
	}
	// The counterpart of the receive port: stores four bytes at the write pointer and moves it on
	// by 4.
	if (offset == SmapRegister::TXFIFO_DATA)
	{
		const std::uint32_t pointer = PointerRegister(SmapRegister::TXFIFO_WR_PTR);
		WriteBufferWord(dev9.smap.txBuffer, pointer, value);
		SetPointerRegister(SmapRegister::TXFIFO_WR_PTR, pointer + 4);
		return;
	}
	Logging::VerbosePrintf("DEV9: SMAP : Unknown 32 bit write @ %X,v=%X", address, value);
	auto lock = LockIfRxShared(offset);
	Dev9ImageWrite32(offset, value);
}

// Copies whole words from the receive FIFO to data: 10 bytes give two words, and the last two
// bytes of data stay untouched. Without the DMA enable bit neither data nor the pointer changes.
void SmapDmaRead(std::uint8_t* data, std::uint32_t bytes)
{
	if (!(dev9.image[SmapRegister::RXFIFO_CTRL] & SMAP_FIFO_DMA_ENABLE))
		return;
	std::uint32_t pointer = PointerRegister(SmapRegister::RXFIFO_RD_PTR);
	// Serves the log lines alone; the length of the copy comes from bytes.
	const unsigned writePointer = SmapRxWritePointer();
	Logging::VerbosePrintf("DEV9:  * * SMAP DMA READ START: rd_ptr=%d, wr_ptr=%d", pointer, writePointer);
	for (std::uint32_t i = 0; i < bytes / 4; i++)
	{
		const std::uint32_t word = ReadBufferWord(dev9.smap.rxBuffer, pointer);
		for (std::uint32_t b = 0; b < 4; b++)
			data[i * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
		pointer = (pointer + 4) % SMAP_BUFFER_SIZE;
	}
	// The loop works on a local pointer, so the register moves once, after the copy.
	SetPointerRegister(SmapRegister::RXFIFO_RD_PTR, pointer);
	Logging::VerbosePrintf("DEV9:  * * SMAP DMA READ END:   rd_ptr=%d, wr_ptr=%d", pointer, writePointer);
	// The enable bit covers one transfer; the guest has to set it again before the next.
	dev9.image[SmapRegister::RXFIFO_CTRL] &= ~SMAP_FIFO_DMA_ENABLE;
}

// The opposite direction, with the same rounding down to whole words: fills the transmit FIFO from
// data at the write pointer. Sending is left to a later TxMODE0 write.
void SmapDmaWrite(std::uint8_t* data, std::uint32_t bytes)
{
	if (!(dev9.image[SmapRegister::TXFIFO_CTRL] & SMAP_FIFO_DMA_ENABLE))
		return;
	std::uint32_t pointer = PointerRegister(SmapRegister::TXFIFO_WR_PTR);
	const unsigned readPointer = dev9.smap.txReadPointer;
	Logging::VerbosePrintf("DEV9:  * * SMAP DMA WRITE START: wr_ptr=%d, rd_ptr=%d", pointer, readPointer);
	for (std::uint32_t i = 0; i < bytes / 4; i++)
	{
		std::uint32_t word = 0;
		for (std::uint32_t b = 0; b < 4; b++)
			word |= static_cast<std::uint32_t>(data[i * 4 + b]) << (8 * b);
		WriteBufferWord(dev9.smap.txBuffer, pointer, word);
		pointer = (pointer + 4) % SMAP_BUFFER_SIZE;
	}
	SetPointerRegister(SmapRegister::TXFIFO_WR_PTR, pointer);
	Logging::VerbosePrintf("DEV9:  * * SMAP DMA WRITE END:   wr_ptr=%d, rd_ptr=%d", pointer, readPointer);
	// As with the receive side, the transfer uses up the enable bit.
	dev9.image[SmapRegister::TXFIFO_CTRL] &= ~SMAP_FIFO_DMA_ENABLE;
}
