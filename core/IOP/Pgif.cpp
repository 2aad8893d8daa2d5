/*
 * Joins the PS1 GPU ports on the IOP side to the PGIF registers on the EE side through two FIFOs
 * in s_pgif. GP1 commands queue up for the EE and take effect on the status when it reads them.
 * The one data FIFO serves both directions: GP0 writes and DMA to the GPU fill it for the EE, and
 * EE writes fill it for DMA from the GPU or for GP0 reads. Transfers advance only inside register
 * accesses, through Fill while the control register's fill bit is set, through Drain, or by a
 * single list step on a DMA direction command.
 */
#include "core/IOP/Pgif.h"

#include "common/Logging.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/VMManager/TraceLog.h"

#include <algorithm>
#include <vector>

// The arguments are evaluated only while the trace is enabled, so they must have no side effects
// the code relies on.
#define PGIF_TRACE(...) \
	do \
	{ \
		if (ConsoleLogging.PGIF.Enabled) \
			ConsoleLogging.PGIF.WriteLine(__VA_ARGS__); \
	} while (0)

namespace
{
	// IOP-side ports.
	constexpr std::uint32_t GP0 = 0x1f801810;
	constexpr std::uint32_t GP1 = 0x1f801814;
	// DMA 2 register offsets within the hardware page.
	constexpr std::uint32_t DMA2_MADR = 0xa0;
	constexpr std::uint32_t DMA2_BCR = 0xa4;
	constexpr std::uint32_t DMA2_CHCR = 0xa8;
	constexpr std::uint32_t DMA2_TADR = 0xac;
	constexpr std::uint32_t GPU_DMA_CHANNEL = 2;

	// Status bits.
	constexpr std::uint32_t STATUS_INTERRUPT = 1u << 24;
	constexpr std::uint32_t STATUS_DMA_REQUEST = 1u << 25;
	constexpr std::uint32_t STATUS_READY_TO_SEND = 1u << 27;
	constexpr std::uint32_t STATUS_READY_FOR_DMA = 1u << 28;
	constexpr std::uint32_t STATUS_DIRECTION_SHIFT = 29;
	constexpr std::uint32_t STATUS_DIRECTION_MASK = 3u << STATUS_DIRECTION_SHIFT;
	// Control bits the EE reads: the data count (bits 8-12) and the command count (16-18).
	constexpr std::uint32_t CONTROL_COUNTS = 0x71f00;
	// The largest values that fit the two fields, five bits and three bits wide; larger counts are
	// capped to them.
	constexpr std::uint32_t CONTROL_DATA_COUNT_MAX = 31;
	constexpr std::uint32_t CONTROL_COMMAND_COUNT_MAX = 7;

	// GP1 commands.
	constexpr std::uint32_t GP1_ACKNOWLEDGE_INTERRUPT = 0x02;
	constexpr std::uint32_t GP1_DMA_DIRECTION = 0x04;
	// The PS1 GPU's interrupt-request command, by its top byte.
	constexpr std::uint32_t GP0_INTERRUPT_REQUEST = 0x1f;

	constexpr std::uint32_t INTC_PGIF = 15;
	constexpr std::uint32_t IOP_INTERRUPT_GPU = 1;

	constexpr std::uint32_t CHCR_TO_GPU = 1u << 0;
	constexpr std::uint32_t CHCR_BACKWARD = 1u << 1;
	constexpr std::uint32_t CHCR_SYNC_SHIFT = 9;
	constexpr std::uint32_t CHCR_SYNC_MASK = 3u << CHCR_SYNC_SHIFT;
	constexpr std::uint32_t LINKED_LIST_END = 0xffffff;

	// A ring of fixed capacity: a full one drops what is pushed, with the overflow message.
	class PgifFifo
	{
	public:
		explicit PgifFifo(std::uint32_t capacity)
			: m_words(capacity)
		{
		}

		std::uint32_t Capacity() const { return static_cast<std::uint32_t>(m_words.size()); }
		std::uint32_t Count() const { return m_count; }
		bool Empty() const { return m_count == 0; }

		void Clear() { m_count = m_read = m_write = 0; }

		void Push(std::uint32_t value)
		{
			if (m_count == Capacity())
			{
				Logging::InfoErrorPrintf("PGIF FIFO overflow! sz= %X", Capacity());
				return;
			}
			m_words[m_write] = value;
			m_write = (m_write + 1) % Capacity();
			m_count++;
		}

		// Must not be called on an empty ring, where the count would wrap below 0. PopData and
		// PopCommand test for that first.
		std::uint32_t Pop()
		{
			const std::uint32_t value = m_words[m_read];
			m_read = (m_read + 1) % Capacity();
			m_count--;
			return value;
		}

	private:
		std::vector<std::uint32_t> m_words;
		std::uint32_t m_count = 0;
		std::uint32_t m_read = 0;
		std::uint32_t m_write = 0;
	};

	// A walk along a DMA list: count and sent describe the current packet's payload, address its
	// next word. With sent equal to count the next step reads a header, which is also how a new
	// walk begins.
	struct LinkedList
	{
		bool busy = false;
		std::uint32_t address = 0;
		std::uint32_t count = 0;
		std::uint32_t sent = 0;
		std::uint32_t nextHeader = 0;
	};

	// Progress of a block transfer, in words. The address is kept apart from MADR, which shows the
	// IOP 24 bits at the start, while both advance by 4 a word.
	struct NormalTransfer
	{
		bool toGpu = false;
		bool fromGpu = false;
		std::uint32_t total = 0;
		std::uint32_t done = 0;
		std::uint32_t address = 0;
	};

	struct PgifState
	{
		PgifFifo commands{PGIF_COMMAND_FIFO_CAPACITY};
		PgifFifo data{PGIF_DATA_FIFO_CAPACITY};
		std::uint32_t status = 0;
		std::uint32_t info[4] = {};
		std::uint32_t control = 0;
		// What reads of the data FIFO yield while it is empty; information requests on GP1 put
		// their answer here.
		std::uint32_t gpuReadLatch = 0;
		// What an empty command FIFO yields: the last command popped.
		std::uint32_t lastCommand = 0;
		std::uint32_t madr = 0;
		std::uint32_t bcr = 0;
		std::uint32_t chcr = 0;
		std::uint32_t tadr = 0;
		LinkedList list;
		NormalTransfer normal;
	};
	PgifState s_pgif;

	// Keeps one slot in reserve: DMA stops at capacity - 1 words, which leaves space for one
	// direct port write.
	bool DataRoom() { return s_pgif.data.Count() < s_pgif.data.Capacity() - 1; }

	std::uint32_t PopData()
	{
		if (s_pgif.data.Empty())
			return s_pgif.gpuReadLatch;
		const std::uint32_t value = s_pgif.data.Pop();
		// The interrupt is raised as the word leaves the FIFO, not as it enters, so it keeps its
		// place behind the words queued before it.
		if ((value >> 24) == GP0_INTERRUPT_REQUEST)
		{
			s_pgif.status |= STATUS_INTERRUPT;
			RaiseIopInterrupt(IOP_INTERRUPT_GPU);
		}
		return value;
	}

	std::uint32_t PopCommand()
	{
		if (s_pgif.commands.Empty())
		{
			Logging::InfoErrorPrintf("PGIF FIFO underflow! sz= %X", s_pgif.commands.Capacity());
			return s_pgif.lastCommand;
		}
		// Remembered so that a later read of the empty FIFO has a value to return.
		s_pgif.lastCommand = s_pgif.commands.Pop();
		return s_pgif.lastCommand;
	}

	// After each word of a normal transfer: a whole block done counts BCR's blocks down.
	void AdvanceNormal()
	{
		s_pgif.madr += 4;
		s_pgif.normal.done++;
		s_pgif.normal.address += 4;
		const std::uint32_t block = s_pgif.bcr & 0xffff;
		// With BCR 0x00020004 the fourth word leaves 0x00010004 and the eighth 0x00000004. The
		// test for 0 keeps the remainder from dividing by zero.
		if (block != 0 && s_pgif.normal.done % block == 0)
			s_pgif.bcr -= 0x10000;
	}

	// Busy goes first, so an interrupt handler that reads CHCR sees the transfer ended.
	void FinishChannel(bool interrupt)
	{
		s_pgif.chcr &= ~IOP_CHCR_BUSY;
		if (interrupt)
			RaiseIopDmaInterrupt(GPU_DMA_CHANNEL);
	}

	// One word of the current packet, or one header.
	void LinkedListStep()
	{
		LinkedList& list = s_pgif.list;
		// Without room the step does nothing and the walk keeps its place for a later call.
		if (!list.busy || !DataRoom())
			return;
		if (s_pgif.chcr & CHCR_BACKWARD)
			Logging::InfoWarningPrintf("Unimplemented backward memory step on PGPU DMA Linked List");
		if (list.sent < list.count)
		{
			const std::uint32_t word = IopMemory::Read32(list.address);
			PGIF_TRACE("PGPU LL DMA data= %08X  addr %08X ", word, list.address);
			s_pgif.data.Push(word);
			list.address += 4;
			list.sent++;
			return;
		}
		// The end marker is looked at only after the last packet's payload has gone out. MADR is
		// left showing the marker.
		if (list.nextHeader == LINKED_LIST_END)
		{
			list.busy = false;
			s_pgif.madr = LINKED_LIST_END;
			FinishChannel(true);
			PGIF_TRACE("PGPU DMA Linked List Finished");
			return;
		}
		// Header 0x03001000 means three words right after the header and the next header at
		// 0x1000. A count of 0 sends nothing, and the next step goes straight on to the following
		// header.
		const std::uint32_t header = IopMemory::Read32(list.nextHeader);
		PGIF_TRACE("Next PGPU LL DMA header= %08X  ", header);
		s_pgif.madr = header & 0xffffff;
		list.address = list.nextHeader + 4;
		list.count = header >> 24;
		list.sent = 0;
		list.nextHeader = header & 0xffffff;
	}

	void ToGpuStep()
	{
		NormalTransfer& n = s_pgif.normal;
		if (!n.toGpu || !DataRoom())
			return;
		if (n.done < n.total)
		{
			const std::uint32_t word = IopMemory::Read32(n.address);
			PGIF_TRACE("To GPU Normal DMA data= %08X  addr %08X ", word, n.address);
			s_pgif.data.Push(word);
			if (s_pgif.chcr & CHCR_BACKWARD)
				Logging::InfoWarningPrintf("Unimplemented backward memory step on TO GPU DMA");
			AdvanceNormal();
		}
		// Tested in the same step as the last push, so the channel goes idle as soon as its final
		// word is queued. A total of 0 ends here without a push.
		if (n.done >= n.total)
		{
			// This direction raises no DMA interrupt.
			FinishChannel(false);
			n.toGpu = false;
			PGIF_TRACE("To GPU DMA Normal FINISHED");
		}
	}

	void Fill()
	{
		// Each round gives both kinds of transfer one step, and either does nothing when it is not
		// active. The loop ends when the FIFO has no more room or nothing is left to fetch.
		while (DataRoom() && (s_pgif.list.busy || s_pgif.normal.toGpu))
		{
			LinkedListStep();
			ToGpuStep();
		}
		// A transfer still active here was stopped by lack of room. Clearing the bit means the EE
		// has to set it again before more is fetched; if everything was fetched the bit stays set,
		// and a later transfer to the GPU fills at once.
		if ((s_pgif.list.busy || s_pgif.normal.toGpu) && !s_pgif.normal.fromGpu)
			s_pgif.control &= ~PGIF_CONTROL_FILL;
	}

	void Drain()
	{
		NormalTransfer& n = s_pgif.normal;
		// Runs until the transfer is complete or the FIFO is empty. Words beyond the total stay
		// queued, and an unfinished transfer goes on at the next EE data write.
		while (n.fromGpu && !s_pgif.data.Empty())
		{
			if (n.done < n.total)
			{
				IopMemory::Write32(n.address, PopData());
				if (s_pgif.chcr & CHCR_BACKWARD)
					Logging::InfoWarningPrintf("Unimplemented backward memory step on FROM GPU DMA");
				AdvanceNormal();
				PGIF_TRACE("GPU->IOP ba: %x , cw: %x , tw: %x", s_pgif.bcr >> 16, n.done, n.total);
			}
			if (n.done >= n.total)
			{
				n.fromGpu = false;
				FinishChannel(true);
			}
		}
	}

	void StartGpuDma()
	{
		std::uint32_t mode = (s_pgif.chcr & CHCR_SYNC_MASK) >> CHCR_SYNC_SHIFT;
		// Mode 0 is reported and then handled as a block transfer. Mode 3 is rewritten in CHCR
		// itself, so the IOP reads back mode 1.
		if (mode == 0)
		{
			Logging::InfoErrorPrintf("SyncMode 0 on GPU DMA!");
		}
		else if (mode == 3)
		{
			Logging::InfoWarningPrintf("SyncMode 3! Assuming SyncMode 1");
			s_pgif.chcr = (s_pgif.chcr & ~CHCR_SYNC_MASK) | (1u << CHCR_SYNC_SHIFT);
			mode = 1;
		}
		PGIF_TRACE("Starting GPU DMA! CHCR %08X  BCR %08X  MADR %08X ", s_pgif.chcr, s_pgif.bcr, s_pgif.madr);
		const bool to_gpu = (s_pgif.chcr & CHCR_TO_GPU) != 0;
		if (mode == 2)
		{
			if (!to_gpu)
			{
				Logging::InfoErrorPrintf("Error: Linked list from GPU DMA!");
				return;
			}
			// Count and sent both start at 0, which makes the first step read the header at MADR.
			s_pgif.list = {true, 0, 0, 0, s_pgif.madr & 0xffffff};
			PGIF_TRACE("LL DMA FILL");
			if (s_pgif.control & PGIF_CONTROL_FILL)
				Fill();
			return;
		}
		// A block count of 0 stands for 0x10000: BCR 0x00100010 moves 256 words, and 0x00000001
		// moves 65536.
		const std::uint32_t blocks = (s_pgif.bcr >> 16) ? (s_pgif.bcr >> 16) : 0x10000;
		NormalTransfer& n = s_pgif.normal;
		n.total = blocks * (s_pgif.bcr & 0xffff);
		n.done = 0;
		n.address = s_pgif.madr & 0x1fffffff;
		if (!to_gpu)
		{
			PGIF_TRACE("NORMAL DMA FROM GPU");
			n.fromGpu = true;
			// Data the EE wrote before the start is taken at once.
			Drain();
		}
		else
		{
			PGIF_TRACE("NORMAL DMA TO GPU");
			n.toGpu = true;
			// With the bit clear the transfer just waits, until the EE sets it with a control
			// write.
			if (s_pgif.control & PGIF_CONTROL_FILL)
				Fill();
		}
	}

	// The GP1 commands the EE decodes as it reads them.
	void DecodeCommand(std::uint32_t command)
	{
		// Only the low six bits of the top byte select the command, so 0x44 acts as 0x04.
		switch ((command >> 24) & 0x3f)
		{
			case GP1_ACKNOWLEDGE_INTERRUPT:
				s_pgif.status &= ~STATUS_INTERRUPT;
				break;
			case GP1_DMA_DIRECTION:
			{
				const std::uint32_t direction = command & 3;
				const std::uint32_t old = s_pgif.status;
				bool request = false;
				// The DMA request bit depends on the new direction: 0 never requests, 1 follows
				// the room in the data FIFO, and 2 and 3 copy status bits 28 and 27 as they stood
				// before the command.
				switch (direction)
				{
					case 0: request = false; break;
					case 1: request = DataRoom(); break;
					case 2: request = (old & STATUS_READY_FOR_DMA) != 0; break;
					case 3: request = (old & STATUS_READY_TO_SEND) != 0; break;
				}
				s_pgif.status = (old & ~(STATUS_DIRECTION_MASK | STATUS_DMA_REQUEST)) | (direction << STATUS_DIRECTION_SHIFT) |
								(request ? STATUS_DMA_REQUEST : 0);
				// Moves the list on by one step whatever the fill bit says.
				if (direction == 2)
					LinkedListStep();
				break;
			}
			default:
				break;
		}
	}

	std::uint32_t* InfoWord(std::uint32_t address)
	{
		switch (address)
		{
			case PGIF_INFO1: return &s_pgif.info[0];
			case PGIF_INFO2: return &s_pgif.info[1];
			case PGIF_INFO3: return &s_pgif.info[2];
			case PGIF_INFO4: return &s_pgif.info[3];
			default: return nullptr;
		}
	}
} // namespace

void PgifInit()
{
	s_pgif.commands.Clear();
	s_pgif.data.Clear();
	s_pgif.status = 0;
	std::fill(std::begin(s_pgif.info), std::end(s_pgif.info), 0u);
	s_pgif.control = 0;
	s_pgif.gpuReadLatch = 0;
	s_pgif.lastCommand = 0;
	s_pgif.madr = s_pgif.bcr = s_pgif.chcr = s_pgif.tadr = 0;
	s_pgif.list = {};
	s_pgif.normal = {};
}

std::uint32_t PgifReadGpuRegister(std::uint32_t address)
{
	switch (address)
	{
		case GP0:
			return PopData();
		case GP1:
			// The shift by 23 carries control bit 4 to status bit 27. The result is stored, so the
			// EE's status reads and the direction command see it as well.
			s_pgif.status = (s_pgif.status & ~STATUS_READY_TO_SEND) | ((s_pgif.control & PGIF_CONTROL_READY_TO_SEND) << 23);
			return s_pgif.status;
		default:
			return 0;
	}
}

void PgifWriteGpuRegister(std::uint32_t address, std::uint32_t value)
{
	switch (address)
	{
		case GP0:
			s_pgif.data.Push(value);
			break;
		case GP1:
			// Top bytes 0x10 to 0x1f ask for information, so they enter no FIFO and raise no
			// interrupt: 0x10000003 latches the second info word cut to 19 bits. Unlisted numbers
			// leave the latch as it was.
			if (((value >> 28) & 3) == 1)
			{
				// Information requests answer at once through the read latch.
				switch (value & 7)
				{
					case 2: s_pgif.gpuReadLatch = s_pgif.info[0] & 0xfffff; break;
					case 3: s_pgif.gpuReadLatch = s_pgif.info[1] & 0x7ffff; break;
					case 4: s_pgif.gpuReadLatch = s_pgif.info[2] & 0x7ffff; break;
					case 5: s_pgif.gpuReadLatch = s_pgif.info[3] & 0x3fffff; break;
					default: break;
				}
				break;
			}
			// Raised for each command, even one that a full FIFO then drops.
			RaiseIntcInterrupt(INTC_PGIF);
			ScheduleEENextEventIn(0);
			s_pgif.commands.Push(value);
			break;
		default:
			break;
	}
}

std::uint32_t PgifReadDma2Register(std::uint32_t address)
{
	std::uint32_t value = 0;
	switch (address & 0xff)
	{
		case DMA2_MADR: value = s_pgif.madr; break;
		case DMA2_BCR: value = s_pgif.bcr; break;
		// Returns early, so polling the busy bit writes no trace line.
		case DMA2_CHCR: return s_pgif.chcr;
		case DMA2_TADR:
			Logging::InfoErrorPrintf("PGPU DMA read TADR!");
			value = s_pgif.tadr;
			break;
		default:
			Logging::InfoErrorPrintf("Unknown PGPU DMA read 0x%08X", address);
			break;
	}
	PGIF_TRACE("PGPU DMA read  0x%08X = 0x%08X", address, value);
	return value;
}

void PgifWriteDma2Register(std::uint32_t address, std::uint32_t value)
{
	PGIF_TRACE("PGPU DMA write 0x%08X = 0x%08X", address, value);
	switch (address & 0xff)
	{
		case DMA2_MADR:
			s_pgif.madr = value & 0xffffff;
			break;
		case DMA2_BCR:
			s_pgif.bcr = value;
			break;
		case DMA2_CHCR:
			s_pgif.chcr = value;
			// The start uses the MADR and BCR already stored, so the IOP must write those first.
			if (value & IOP_CHCR_BUSY)
				StartGpuDma();
			break;
		case DMA2_TADR:
			Logging::InfoErrorPrintf("PGPU DMA write TADR! ");
			s_pgif.tadr = value;
			break;
		default:
			Logging::InfoErrorPrintf("Unknown PGPU DMA write 0x%08X = 0x%08X", address, value);
			break;
	}
}

std::uint32_t PgifReadRegister(std::uint32_t address)
{
	if (address == PGIF_STATUS)
		return s_pgif.status;
	if (std::uint32_t* info = InfoWord(address))
		return *info;
	switch (address)
	{
		// The counts are worked out afresh on each read and stored back: 40 data words and 2
		// commands show as 0x21f00, the data count being capped at 31.
		case PGIF_CONTROL:
			// A full command FIFO reads as 7 rather than wrapping to 0, so the EE still drains it.
			s_pgif.control = (std::min(s_pgif.data.Count(), CONTROL_DATA_COUNT_MAX) << 8) | (s_pgif.control & ~CONTROL_COUNTS) |
							 (std::min(s_pgif.commands.Count(), CONTROL_COMMAND_COUNT_MAX) << 16);
			return s_pgif.control;
		case PGIF_COMMAND_PORT:
		{
			// Reading has an effect: the command leaves the FIFO and changes the status at the
			// moment the EE takes it, not when the IOP wrote it.
			const std::uint32_t command = PopCommand();
			DecodeCommand(command);
			return command;
		}
		case PGIF_DATA_PORT:
			// Fetching before the pop lets a waiting transfer supply the word, where an empty FIFO
			// would give the latch.
			if (s_pgif.control & PGIF_CONTROL_FILL)
				Fill();
			return PopData();
		default:
			Logging::VerboseErrorPrintf("PGIF read from unknown location 0x%x", address);
			return 0;
	}
}

void PgifWriteRegister(std::uint32_t address, std::uint32_t value)
{
	if (address == PGIF_STATUS)
	{
		s_pgif.status = value;
		return;
	}
	if (std::uint32_t* info = InfoWord(address))
	{
		*info = value;
		return;
	}
	switch (address)
	{
		case PGIF_CONTROL:
			// Count bits written here last only until the next control read replaces them.
			s_pgif.control = value;
			if (value & PGIF_CONTROL_FILL)
				Fill();
			break;
		case PGIF_COMMAND_PORT:
			Logging::InfoErrorPrintf("PGIF CMD FIFO write by EE (SHOULDN'T HAPPEN) 0x%08X = 0x%08X", address, value);
			break;
		case PGIF_DATA_PORT:
			s_pgif.data.Push(value);
			// Hands the word on at once when a transfer from the GPU is active; otherwise it stays
			// queued for a GP0 read or a later transfer.
			Drain();
			break;
		default:
			Logging::VerboseErrorPrintf("PGIF write to unknown location 0x%x , data: %x", address, value);
			break;
	}
}

void PgifReadQuadword(std::uint32_t address, std::uint32_t result[4])
{
	// Addresses other than the data port therefore read as zeros.
	std::fill_n(result, 4, 0u);
	if (address == PGIF_DATA_PORT)
	{
		if (s_pgif.control & PGIF_CONTROL_FILL)
			Fill();
		// Each word is popped on its own, so with fewer than four queued the rest come from the
		// latch.
		for (int i = 0; i < 4; i++)
			result[i] = PopData();
		// Refills the slots just freed. The bit is tested again because the first Fill may have
		// cleared it.
		if (s_pgif.control & PGIF_CONTROL_FILL)
			Fill();
		return;
	}
	if (address == PGIF_COMMAND_PORT)
	{
		Logging::InfoErrorPrintf("PGIF QW CMD read =ERR!");
		return;
	}
	Logging::InfoErrorPrintf("PGIF QWord Read from address %08X  ERR - shouldnt happen!", address);
	Logging::InfoErrorPrintf("Data = %08X %08X %08X %08X ", result[3], result[2], result[1], result[0]);
}

void PgifWriteQuadword(std::uint32_t address, const std::uint32_t data[4])
{
	Logging::InfoWarningPrintf("WARNING PGIF WRITE BY PS1DRV ! - NOT KNOWN TO EVER BE DONE!");
	Logging::InfoWarningPrintf("PGIF QW write  0x%08X = 0x%08X %08X %08X %08X ", address, data[3], data[2], data[1], data[0]);
	if (address == PGIF_DATA_PORT)
	{
		for (int i = 0; i < 4; i++)
			s_pgif.data.Push(data[i]);
		// One drain after all four pushes, so the FIFO needs room for the whole quadword.
		Drain();
	}
	else if (address == PGIF_COMMAND_PORT)
	{
		Logging::InfoErrorPrintf("PGIF QW CMD write!");
	}
}
