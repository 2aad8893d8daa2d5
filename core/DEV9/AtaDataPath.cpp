// The ATA device's data commands: sector reads for PIO and DMA, DMA writes into the write queue,
// the PIO data register and the tick that completes what waits for the IO thread.
#include "core/DEV9/AtaConstants.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9State.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Clears BSY and DRQ; the users of this mask then set DRQ to offer data.
	constexpr std::uint8_t STATUS_KEEP_ON_DATA = 0x77;
	// Clears DSC and ERR, with ERR set again where the mask is used.
	constexpr std::uint8_t STATUS_KEEP_ON_NO_DATA = 0xee;
} // namespace

// A true result means the command is already aborted and the caller must just return. Callers run
// BeginCommand first, so only a command it accepted is aborted here.
bool AtaDevice::RefuseDataCommand()
{
	// After an image failure that stopped the emulation nothing more goes to the image.
	if (!m_fatal.load())
		return false;
	AbortCommand();
	return true;
}

void AtaDevice::RejectInvalidLba()
{
	Logging::InfoErrorPrintf("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(GetLba()));
	// -1 marks a transfer that must not run: both FIFO methods return 0 while it stands.
	m_transferCount = -1;
	m_status |= AtaStatus::ERR;
	m_seekOverride = -1;
	m_error |= AtaError::IDNF;
	FinishCommand();
}

void AtaDevice::CmdReadDma(bool lba48)
{
	if (!BeginCommand() || RefuseDataCommand())
		return;
	Logging::VerbosePrintf(lba48 ? "DEV9: HDD_ReadDMA48" : "DEV9: HDD_ReadDMA");
	SetTransferCount(lba48);
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DSC);
	if (!CanSeek())
	{
		RejectInvalidLba();
		return;
	}
	m_status |= AtaStatus::DSC;
	// The whole transfer is loaded into m_readBuffer first; StartDmaRead runs only if that
	// succeeds.
	ReadForCommand(&AtaDevice::StartDmaRead);
}

void AtaDevice::StartDmaRead()
{
	m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_DATA) | AtaStatus::DRQ);
	m_readPosition = 0;
	// Set before the FIFO is started, because DmaReadToFifo returns 0 for any other direction.
	m_dmaDirection = DmaDirection::Read;
	m_dmaDataReady = true;
	Dev9FifoTransfer();
}

// Copies at most the given number of bytes and returns how many it moved, so one transfer can span
// several calls. For a single sector taken 128 bytes at a time, the fourth call reaches 512, ends
// the command and signals the interrupt.
std::uint32_t AtaDevice::DmaReadToFifo(std::uint8_t* destination, std::uint32_t bytes)
{
	if (bytes == 0 || (m_mdmaMode < 0 && m_udmaMode < 0) || m_transferCount == -1 || m_dmaDirection != DmaDirection::Read)
		return 0;
	const std::int32_t total = m_sectorsInBuffer * static_cast<std::int32_t>(ATA_SECTOR_SIZE);
	// The difference is held at 0 or above before the cast, since a negative one would turn into a
	// huge unsigned count.
	const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(total - m_readPosition, 0)), bytes);
	std::memcpy(destination, m_readBuffer.data() + m_readPosition, n);
	m_readPosition += static_cast<std::int32_t>(n);
	if (m_readPosition >= total)
	{
		FailTransferEnd();
		m_transferCount = 0;
		m_readPosition = 0;
		m_status &= static_cast<std::uint8_t>(~(AtaStatus::DRQ | AtaStatus::BSY));
		m_dmaDataReady = false;
		m_dmaDirection = DmaDirection::None;
		SignalInterrupt();
	}
	return n;
}

void AtaDevice::CmdWriteDma(bool lba48)
{
	if (!BeginCommand() || RefuseDataCommand())
		return;
	Logging::VerbosePrintf(lba48 ? "DEV9: HDD_WriteDMA48" : "DEV9: HDD_WriteDMA");
	SetTransferCount(lba48);
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DSC);
	if (!CanSeek())
	{
		RejectInvalidLba();
		return;
	}
	m_status |= AtaStatus::DSC;
	if (!CheckTransferRange())
		return;
	m_writeLength = m_transferCount * static_cast<std::int32_t>(ATA_SECTOR_SIZE);
	// Each write gets a buffer of its own, 4096 bytes for 8 sectors, because the queue may still
	// hold the earlier ones.
	m_writeBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(m_writeLength));
	// Kept now, so that the target stays fixed while the data arrives.
	m_writeLba = GetLba();
	m_writePosition = 0;
	m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_DATA) | AtaStatus::DRQ);
	m_dmaDirection = DmaDirection::Write;
	m_dmaDataReady = true;
	Dev9FifoTransfer();
}

std::uint32_t AtaDevice::DmaWriteFromFifo(const std::uint8_t* source, std::uint32_t bytes)
{
	if (bytes == 0 || (m_mdmaMode < 0 && m_udmaMode < 0) || m_transferCount == -1 || m_dmaDirection != DmaDirection::Write)
		return 0;
	const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(m_writeLength - m_writePosition), bytes);
	std::memcpy(m_writeBuffer.get() + m_writePosition, source, n);
	m_writePosition += static_cast<std::int32_t>(n);
	if (m_writePosition < m_writeLength)
		return n;

	FailTransferEnd();
	m_transferCount = 0;
	m_writePosition = 0;
	// The buffer's ownership moves to the queue; m_writeBuffer is empty until the next write
	// command.
	QueueWrite(std::move(m_writeBuffer), m_writeLength, m_writeLba);
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DRQ);
	m_dmaDataReady = false;
	m_dmaDirection = DmaDirection::None;
	// With the cache on, the guest is told the write is done while it may still be queued.
	// ReadForCommand empties the queue before it reads, so the guest cannot get old data.
	if (m_writeCacheEnabled)
	{
		m_status &= static_cast<std::uint8_t>(~(AtaStatus::BSY | AtaStatus::DRQ));
		SignalInterrupt();
	}
	else
	{
		// Busy until the IO thread has written it; the tick completes the command.
		m_status |= AtaStatus::BSY;
		m_finishPending = true;
	}
	// Has to follow the flags above: with BSY set and no m_finishPending, RunAsyncWork would
	// return before it wakes the IO thread.
	RunAsyncWork();
	return n;
}

void AtaDevice::QueueWrite(std::unique_ptr<std::uint8_t[]> data, std::int32_t length, std::int64_t lba)
{
	// The tail is a blank node. The exchange makes a new blank one the tail and gives this caller
	// the old one to fill, so two callers cannot get the same node.
	HddWriteRequest* const fresh = new HddWriteRequest;
	HddWriteRequest* const node = m_queueTail.exchange(fresh);
	node->data = std::move(data);
	node->length = length;
	node->lba = lba;
	node->next = fresh;
	m_queued.fetch_add(1);
	// Must come last: the release store makes the fields above visible to a thread that sees ready
	// through an acquire load.
	node->ready.store(1, std::memory_order_release);
}

void AtaDevice::CmdReadSectors(bool lba48)
{
	// A block of one sector, so with interrupts enabled each sector announces itself.
	BeginPioRead(1, lba48);
}

void AtaDevice::CmdReadMultiple(bool lba48)
{
	BeginPioRead(m_multipleCount, lba48);
}

void AtaDevice::BeginPioRead(std::int32_t sectorsPerBlock, bool lba48)
{
	if (!BeginCommand() || RefuseDataCommand())
		return;
	// Zero comes from SET MULTIPLE MODE with a count of 0. It has to stop here, as ContinuePioRead
	// divides by the block size.
	if (sectorsPerBlock == 0)
	{
		AbortCommand();
		return;
	}
	m_sectorsPerBlock = sectorsPerBlock;
	SetTransferCount(lba48);
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DSC);
	if (!CanSeek())
	{
		m_status |= AtaStatus::ERR;
		m_seekOverride = -1;
		m_error |= AtaError::IDNF;
		FinishCommand();
		return;
	}
	m_status |= AtaStatus::DSC;
	ReadForCommand(&AtaDevice::StartPioRead);
}

void AtaDevice::StartPioRead()
{
	m_readPosition = 0;
	std::memcpy(m_pioBuffer.data(), m_readBuffer.data(), ATA_SECTOR_SIZE);
	m_pioIndex = 0;
	m_pioSize = static_cast<std::int32_t>(m_pioBuffer.size());
	// ReadPioData calls this once the guest has taken the last word of the sector.
	m_pioContinuation = &AtaDevice::ContinuePioRead;
	m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_DATA) | AtaStatus::DRQ);
	if (m_interruptsEnabled)
		SignalInterrupt();
}

// Offers the next sector or ends the transfer. With 4 sectors in blocks of 2, StartPioRead signals
// for sector 0 and this method for sector 2, at position 1024; sectors 1 and 3 follow without an
// interrupt.
void AtaDevice::ContinuePioRead()
{
	m_readPosition += static_cast<std::int32_t>(ATA_SECTOR_SIZE);
	if (m_readPosition < m_sectorsInBuffer * static_cast<std::int32_t>(ATA_SECTOR_SIZE))
	{
		std::memcpy(m_pioBuffer.data(), m_readBuffer.data() + m_readPosition, ATA_SECTOR_SIZE);
		m_pioIndex = 0;
		m_pioSize = static_cast<std::int32_t>(m_pioBuffer.size());
		m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_DATA) | AtaStatus::DRQ);
		// One interrupt at the start of each block.
		if ((m_readPosition / static_cast<std::int32_t>(ATA_SECTOR_SIZE)) % m_sectorsPerBlock == 0 && m_interruptsEnabled)
			SignalInterrupt();
		return;
	}
	FailTransferEnd();
	m_status &= static_cast<std::uint8_t>(~AtaStatus::BSY);
	m_pioContinuation = nullptr;
	m_readPosition = 0;
}

std::uint16_t AtaDevice::ReadPioData()
{
	// With no data on offer the read changes nothing and returns a filler value.
	if (m_pioIndex >= m_pioSize)
		return 0xff;
	const std::uint16_t word = m_pioBuffer[static_cast<std::size_t>(m_pioIndex++)];
	if (m_pioIndex == m_pioSize)
	{
		// Reset before the continuation runs, which refills the buffer and sets both anew; done
		// afterwards, this would discard the next sector.
		m_pioIndex = 0;
		m_pioSize = 0;
		if (m_pioContinuation)
		{
			m_status = static_cast<std::uint8_t>((m_status & ~AtaStatus::DRQ) | AtaStatus::BSY);
			const Continuation next = m_pioContinuation;
			(this->*next)();
		}
		else
		{
			m_status &= static_cast<std::uint8_t>(~AtaStatus::DRQ);
		}
	}
	return word;
}

// Loads all sectors of the command with the IO thread paused, then calls the continuation to offer
// them. The continuation does not run if the range is refused or the read fails; the command has
// then been ended here.
void AtaDevice::ReadForCommand(Continuation continuation)
{
	bool wasPending = false;
	PauseIoThread(wasPending);

	// A read sees every write the guest was told is done: what the IO thread has not written yet
	// goes into the image first, here, while the IO thread waits.
	while (WriteOneRequest())
	{
	}

	if (!CanAccess(m_transferCount))
	{
		m_status |= AtaStatus::ERR;
		m_error |= AtaError::IDNF;
		// Only a count of -1 ends the command. Otherwise the sectors are still read and delivered,
		// with ERR and IDNF set.
		if (m_transferCount == -1)
		{
			m_status = static_cast<std::uint8_t>((m_status & STATUS_KEEP_ON_NO_DATA) | AtaStatus::ERR);
			m_seekOverride = -1;
			FinishCommand();
			ResumeIoThread(wasPending);
			ReportFatal();
			return;
		}
		m_seekOverride = 1;
	}

	m_sectorsInBuffer = m_transferCount;
	m_readPosition = 0;
	const std::size_t bytes = static_cast<std::size_t>(m_transferCount) * ATA_SECTOR_SIZE;
	// The buffer grows but never shrinks here, so m_sectorsInBuffer, not its size, tells how much
	// of it is valid.
	if (m_readBuffer.size() < bytes)
		m_readBuffer.resize(bytes);
	// m_fatal is tested again because it may have been set since RefuseDataCommand looked.
	const bool read = !m_fatal.load() && ReadSectorsFromImage();
	ResumeIoThread(wasPending);
	ReportFatal();
	if (!read)
	{
		AbortCommand();
		return;
	}
	(this->*continuation)();
}

void AtaDevice::RunAsyncWork()
{
	ReportFatal();
	if (!m_image)
		return;
	// A data transfer still in progress is left alone; a command that waits only for the queue
	// goes on.
	if ((m_status & (AtaStatus::BSY | AtaStatus::DRQ)) && !m_finishPending)
		return;
	{
		// m_writePending is tested and set under the lock, so the IO thread is not woken twice for
		// one round of work.
		std::lock_guard lock(m_lock);
		if (m_writePending)
			return;
		if (!QueueEmpty())
		{
			m_writePending = true;
			m_workSignal.notify_one();
			return;
		}
	}
	// Reached only with the queue empty and no write pending, so the waiting flush, uncached write
	// or cache switch can complete. The lock is already released when FinishCommand runs.
	if (m_finishPending)
	{
		m_finishPending = false;
		FinishCommand();
	}
}
