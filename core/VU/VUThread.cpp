#include "core/VU/VUThread.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/GS/State/GSRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/VifUnpack.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

VU_Thread vu1Thread;

namespace
{
	thread_local bool t_onVuThread = false;

	constexpr std::uint32_t WordsOf(std::uint32_t bytes)
	{
		return (bytes + 3) / 4;
	}

	// Reservations per command, in words.
	constexpr std::uint32_t RESERVE_SHORT = 5;
	constexpr std::uint32_t RESERVE_MEMORY = 3;
	constexpr std::uint32_t RESERVE_UNPACK = 16;
	constexpr std::uint32_t RESERVE_VI_COPY = 9;
	constexpr std::uint32_t RESERVE_VF_COPY = 33;

	// The unpack state the thread takes: the record after its ROW and COL, up to `startWord`.
	constexpr std::size_t UNPACK_STATE_OFFSET = offsetof(VifState, cmdAddress);
	constexpr std::size_t UNPACK_STATE_BYTES = offsetof(VifState, reserved1) - UNPACK_STATE_OFFSET;
	constexpr std::uint32_t UNPACK_STATE_WORDS = 8;
	static_assert(UNPACK_STATE_BYTES == 30 && WordsOf(UNPACK_STATE_BYTES) == UNPACK_STATE_WORDS);
	constexpr std::uint32_t UNPACK_REGISTERS[] = {VIF_REG_CYCLE, VIF_REG_MODE, VIF_REG_NUM, VIF_REG_MASK, VIF_REG_ITOP, VIF_REG_TOP};

	constexpr std::uint32_t VI_COPY_BYTES = 8;
	constexpr std::uint32_t VF_COPY_BYTES = 2 * sizeof(VuVector);

	// The program counter of an address: pairs in micro memory.
	constexpr std::uint32_t PROGRAM_MASK = 0x7ff;
	constexpr std::uint32_t PAIR_BYTES = 8;
	// The charge of a program start: the last four programs' average, at least 4 cycles and at
	// most 3000.
	constexpr std::uint32_t SHORTEST_ESTIMATE = 5;
	constexpr std::uint32_t DEFAULT_ESTIMATE = 4;
	constexpr std::uint32_t LONGEST_CHARGE = 3000;

	constexpr std::uint32_t CYCLE_CL_MASK = 0xff;
	constexpr std::uint32_t CYCLE_WL_SHIFT = 8;
	constexpr std::uint32_t VU1_INTERRUPT_STAT = 4u << 8;
	constexpr std::uint32_t MICRO_MEMORY_BYTES = VU1_MEMORY_SIZE;

	// SIGLBLID: SIGID in the low word, LBLID in the high word.
	constexpr unsigned LBLID_SHIFT = 32;
	constexpr std::uint64_t SIGID_MASK = 0xffffffffull;

	// The thread copies into VU1's 16 KB memories: a range past them is the sender's fault.
	bool FitsVu1Memory(std::uint32_t offset, std::uint32_t size)
	{
		if (offset <= VU1_MEMORY_SIZE && size <= VU1_MEMORY_SIZE - offset)
			return true;
		Logging::InfoErrorPrintf("MTVU: a write of %u bytes at %u reaches past VU1's memory; dropped", size, offset);
		return false;
	}

	std::uint64_t Pair(std::uint32_t data, std::uint32_t mask)
	{
		return static_cast<std::uint64_t>(data) | (static_cast<std::uint64_t>(mask) << 32);
	}
} // namespace

// Words readable after the ring's end: an unpack whose data ends there loads whole groups of
// elements past it.
static_assert(VIF_UNPACK_READ_SLACK % sizeof(std::uint32_t) == 0);

void VU_Thread::RingFree::operator()(std::uint32_t* ring) const
{
	std::free(ring);
}

VU_Thread::VU_Thread()
	: m_ring(static_cast<std::uint32_t*>(std::calloc(RING_WORDS + VIF_UNPACK_READ_SLACK / sizeof(std::uint32_t), sizeof(std::uint32_t))))
{
	if (!m_ring)
		throw std::bad_alloc();
	ClearState();
}

VU_Thread::~VU_Thread()
{
	Close();
}

bool VU_Thread::OnThread()
{
	return t_onVuThread;
}

bool VU_Thread::Open()
{
	if (m_running)
		return true;
	m_wakeup.Clear();
	m_shutdown.store(false);
	// A new thread starts from an empty ring at word 0: nothing queued before it may run.
	m_threadReadPos = 0;
	m_localWritePos = 0;
	m_readPos.exchange(0);
	m_writePos.exchange(0);
	if (!m_thread.Start([this]() { ThreadMain(); }))
	{
		Logging::InfoErrorPrintf("MTVU: the VU thread could not be started");
		return false;
	}
	m_running = true;
	return true;
}

void VU_Thread::Close()
{
	if (!m_running)
		return;
	m_shutdown.store(true);
	m_wakeup.SignalWork();
	m_thread.Join();
	m_running = false;
	std::lock_guard lock(m_threadRefMutex);
	m_threadRef = Threading::ThreadRef();
}

Threading::ThreadRef VU_Thread::GetThreadRef() const
{
	std::lock_guard lock(m_threadRefMutex);
	return m_threadRef;
}

void VU_Thread::ClearState()
{
	m_historyIndex = 0;
	m_writePos.exchange(0);
	m_readPos.exchange(0);
	m_localWritePos = 0;
	m_threadReadPos = 0;
	vifState = {};
	std::memset(vifRegs, 0, sizeof(vifRegs));
	for (std::atomic<std::uint32_t>& h : m_cycleHistory)
		h.exchange(0);
	m_gsEvents.exchange(0);
	programRunning = false;
}

void VU_Thread::Reset()
{
	WaitUntilIdle();
	ClearState();
}

// ---- The ring, EE side ----

bool VU_Thread::ReaderWithin(std::int32_t from, std::uint32_t words) const
{
	const std::int32_t read = m_readPos.load(std::memory_order_acquire);
	return read > from && read <= from + static_cast<std::int32_t>(words);
}

// Spins for the spin budget with the worker woken on each round, then waits for the worker to
// drain the ring: a descheduled reader never keeps the EE busy.
template <typename Blocked>
void VU_Thread::WaitWhile(Blocked blocked)
{
	if (!blocked())
		return;
	m_roomWaits.fetch_add(1);
	const std::uint64_t budget = Threading::GetSpinBudget();
	std::uint64_t spent = 0;
	while (blocked())
	{
		m_wakeup.SignalWork();
		if (spent <= budget)
			spent += Threading::SpinBriefly();
		else if (!m_wakeup.AwaitIdle())
			break;
	}
}

bool VU_Thread::ReserveSpace(std::uint32_t n)
{
	// The VM opens the thread before anything can be queued; words queued with no reader would
	// only fill the ring.
	if (!m_running)
	{
		KVEX_FAIL_MSG("MTVU: a command was queued with no VU thread");
		return false;
	}
	if (static_cast<std::uint32_t>(m_localWritePos) + n >= RING_WORDS)
	{
		// The reader must have left the words at the ring's end it may still be working on, and
		// word 0: a reader still at 0 has the whole lap to read, and a writer starting over there
		// would take its unread words for free room.
		const std::int32_t end = m_localWritePos;
		WaitWhile([&] { return m_readPos.load(std::memory_order_acquire) == 0 || ReaderWithin(end, RING_MARGIN + 1); });
		m_ring[m_localWritePos] = CMD_WRAP;
		m_localWritePos = 0;
		m_writePos.store(0, std::memory_order_release);
	}
	WaitWhile([&] { return ReaderWithin(m_localWritePos, n + RING_MARGIN); });
	return true;
}

void VU_Thread::WriteBytes(const void* data, std::uint32_t size)
{
	const std::uint32_t words = WordsOf(size);
	if (words == 0)
		return;
	// The last word's spare bytes are zero rather than whatever the ring held.
	m_ring[m_localWritePos + words - 1] = 0;
	std::memcpy(&m_ring[m_localWritePos], data, size);
	m_localWritePos += static_cast<std::int32_t>(words);
}

void VU_Thread::Publish()
{
	m_writePos.store(m_localWritePos, std::memory_order_release);
	m_wakeup.SignalWork();
}

void VU_Thread::RunProgram(std::int32_t address, std::uint32_t top, std::uint32_t itop, std::uint32_t fbrst)
{
	ApplyPendingGsEvents();
	if (!ReserveSpace(RESERVE_SHORT))
		return;
	Write(CMD_RUN_PROGRAM);
	Write(static_cast<std::uint32_t>(address));
	Write(top);
	Write(itop);
	Write(fbrst);
	m_writePos.store(m_localWritePos, std::memory_order_release);

	if (IsVu1ThreadOn())
	{
		gifUnit.vuThreadPath1.placeholderCount++;
		const std::uint32_t stat = EEHwRead32(GIF_STAT);
		if (!(stat & (GIF_STAT_PSE | GIF_STAT_DIR)) && !gifUnit.signal.waiting)
			gifUnit.Execute(false);
	}
	m_wakeup.SignalWork();

	std::uint32_t sum = 0;
	for (const std::atomic<std::uint32_t>& h : m_cycleHistory)
		sum += h.load(std::memory_order_relaxed);
	const std::uint32_t average = sum / 4;
	const std::uint32_t estimate = average >= SHORTEST_ESTIMATE ? average : DEFAULT_ESTIMATE;
	const std::uint64_t charge = static_cast<std::uint64_t>(std::min(estimate, LONGEST_CHARGE)) * CurrentConfig.Speedhacks.EECycleSkip;
	cpuRegs.cycle += charge;
	vu0Regs.cycle += charge;

	ApplyPendingGsEvents();

	if (!CurrentConfig.Speedhacks.vu1Instant)
	{
		VpuStat() |= VPU_STAT_VU1_RUNNING;
		ScheduleEEInterrupt(EE_EVENT_VU1_THREAD, static_cast<std::int32_t>(estimate));
	}
}

void VU_Thread::WriteMicroMem(std::uint32_t offset, const void* data, std::uint32_t size)
{
	if (!FitsVu1Memory(offset, size))
		return;
	if (!ReserveSpace(RESERVE_MEMORY + WordsOf(size)))
		return;
	Write(CMD_MICRO_WRITE);
	Write(offset);
	Write(size);
	WriteBytes(data, size);
	Publish();
}

void VU_Thread::WriteDataMem(std::uint32_t offset, const void* data, std::uint32_t size)
{
	if (!FitsVu1Memory(offset, size))
		return;
	if (!ReserveSpace(RESERVE_MEMORY + WordsOf(size)))
		return;
	Write(CMD_DATA_WRITE);
	Write(offset);
	Write(size);
	WriteBytes(data, size);
	Publish();
}

void VU_Thread::WriteCol(const VifState& state)
{
	if (!ReserveSpace(RESERVE_SHORT))
		return;
	Write(CMD_COLUMN);
	WriteBytes(state.col, sizeof(state.col));
	Publish();
}

void VU_Thread::WriteRow(const VifState& state)
{
	if (!ReserveSpace(RESERVE_SHORT))
		return;
	Write(CMD_ROW);
	WriteBytes(state.row, sizeof(state.row));
	Publish();
}

void VU_Thread::ExecuteVifUnpack(const VifState& state, const std::uint8_t* registers, const std::uint8_t* data, std::uint32_t size)
{
	if (!ReserveSpace(RESERVE_UNPACK + WordsOf(size)))
		return;
	Write(CMD_VIF_UNPACK);
	WriteBytes(reinterpret_cast<const std::uint8_t*>(&state) + UNPACK_STATE_OFFSET, UNPACK_STATE_BYTES);
	for (const std::uint32_t reg : UNPACK_REGISTERS)
	{
		std::uint32_t value;
		std::memcpy(&value, registers + reg, sizeof(value));
		Write(value);
	}
	Write(size);
	WriteBytes(data, size);
	Publish();
}

void VU_Thread::QueueCopy(Command command, std::uint32_t reserve, const void* data, std::uint32_t size)
{
	if (!ReserveSpace(reserve))
		return;
	Write(command);
	WriteBytes(data, size);
	Publish();
}

void VU_Thread::WaitUntilIdle()
{
	if (!m_running)
		return;
	m_wakeup.SignalWork();
	m_wakeup.AwaitIdle();
}

// ---- Events ----

void VU_Thread::ApplyPendingGsEvents()
{
	if (m_gsEvents.load() == 0)
		return;

	std::uint64_t& siglblid = EEGSPrivRegs.SIGLBLID.value;
	if (m_gsEvents.fetch_and(~EVENT_SIGNAL) & EVENT_SIGNAL)
	{
		const std::uint64_t pair = m_signalData.load();
		const std::uint32_t data = static_cast<std::uint32_t>(pair);
		const std::uint32_t mask = static_cast<std::uint32_t>(pair >> 32);
		if (EEGSPrivRegs.CSR.value & GSCsr::Signal)
		{
			gifUnit.signal.data = data;
			gifUnit.signal.mask = mask;
			gifUnit.signal.waiting = true;
		}
		else
		{
			EEGSPrivRegs.CSR.value |= GSCsr::Signal;
			const std::uint32_t sigid = static_cast<std::uint32_t>(siglblid);
			siglblid = (siglblid & ~SIGID_MASK) | ((sigid & ~mask) | (data & mask));
			if (!(EEGSPrivRegs.IMR.value & GSImr::SigMsk))
				RaiseGSInterrupt();
		}
	}
	if (m_gsEvents.fetch_and(~EVENT_FINISH) & EVENT_FINISH)
	{
		gifUnit.finishPending = true;
		gifUnit.finishRaised = false;
		const std::uint32_t stat = EEHwRead32(GIF_STAT);
		if (gifUnit.IsPathIdle(1) && gifUnit.IsPathIdle(2) && !(stat & (GIF_STAT_P3Q | GIF_STAT_P2Q)))
			GsCsr_ApplyPendingFinish();
	}
	if (m_gsEvents.fetch_and(~EVENT_LABEL) & EVENT_LABEL)
	{
		const std::uint64_t pair = m_labelData.exchange(0);
		const std::uint32_t data = static_cast<std::uint32_t>(pair);
		const std::uint32_t mask = static_cast<std::uint32_t>(pair >> 32);
		const std::uint32_t lblid = static_cast<std::uint32_t>(siglblid >> LBLID_SHIFT);
		siglblid = (siglblid & SIGID_MASK) | (static_cast<std::uint64_t>((lblid & ~mask) | (data & mask)) << LBLID_SHIFT);
	}
	if (m_gsEvents.fetch_and(~EVENT_VU1_END) & EVENT_VU1_END)
	{
		if (CurrentConfig.Speedhacks.vu1Instant)
			VpuStat() &= ~VPU_STAT_VU1_BYTE;
	}
	if (m_gsEvents.fetch_and(~EVENT_VU1_INTERRUPT) & EVENT_VU1_INTERRUPT)
	{
		VpuStat() = (VpuStat() & ~VPU_STAT_VU1_BYTE) | VU1_INTERRUPT_STAT;
		RaiseIntcInterrupt(INTC_VU1);
	}
}

void VU_Thread::RaiseSignal(std::uint32_t data, std::uint32_t mask)
{
	if (m_gsEvents.load() & EVENT_SIGNAL)
		Logging::InfoErrorPrintf("GIF Handler MTVU - Double SIGNAL Not Handled");
	m_signalData.store(Pair(data, mask));
	m_gsEvents.fetch_or(EVENT_SIGNAL);
}

void VU_Thread::RaiseFinish()
{
	if (m_gsEvents.fetch_or(EVENT_FINISH) & EVENT_FINISH)
		Logging::InfoErrorPrintf("GIF Handler MTVU - Double FINISH Not Handled");
}

void VU_Thread::MergeLabel(std::uint32_t data, std::uint32_t mask)
{
	std::uint64_t old = m_labelData.load();
	for (;;)
	{
		const std::uint32_t old_data = static_cast<std::uint32_t>(old);
		const std::uint32_t old_mask = static_cast<std::uint32_t>(old >> 32);
		const std::uint64_t merged = Pair((old_data & ~mask) | (data & mask), old_mask | mask);
		if (m_labelData.compare_exchange_weak(old, merged))
			break;
	}
	m_gsEvents.fetch_or(EVENT_LABEL);
}

void VU_Thread::RaiseVu1End()
{
	m_gsEvents.fetch_or(EVENT_VU1_END);
}

void VU_Thread::RaiseVu1Interrupt()
{
	if (m_gsEvents.fetch_or(EVENT_VU1_INTERRUPT) & EVENT_VU1_INTERRUPT)
		Logging::VerboseWarningPrintf("Old TBit not registered");
}

// ---- The thread ----

void VU_Thread::ThreadMain()
{
	Threading::NameCurrentThread("MTVU");
	t_onVuThread = true;
	{
		std::lock_guard lock(m_threadRefMutex);
		m_threadRef = Threading::ThreadRef::ForCallingThread();
	}
	for (;;)
	{
		m_wakeup.AwaitWork();
		if (m_shutdown.load())
		{
			// What is queued still runs: a closing VM must not lose memory writes.
			RunQueued();
			m_wakeup.Shutdown();
			return;
		}
		RunQueued();
	}
}

void VU_Thread::RunQueued()
{
	while (m_readPos.load(std::memory_order_relaxed) != m_writePos.load(std::memory_order_acquire))
	{
		const std::uint32_t pos = static_cast<std::uint32_t>(m_threadReadPos);
		m_threadReadPos = static_cast<std::int32_t>(RunCommand(pos));
		m_readPos.store(m_threadReadPos, std::memory_order_release);
	}
}

// Runs the command at pos; returns the position after it.
std::uint32_t VU_Thread::RunCommand(std::uint32_t pos)
{
	const std::uint32_t* words = &m_ring[pos];
	switch (words[0])
	{
		case CMD_RUN_PROGRAM:
			RunProgramOnThread(words + 1);
			return pos + RESERVE_SHORT;

		case CMD_MICRO_WRITE:
		case CMD_DATA_WRITE:
		{
			const std::uint32_t offset = words[1];
			const std::uint32_t size = words[2];
			if (words[0] == CMD_MICRO_WRITE)
			{
				if (CpuVU1)
					CpuVU1->Clear(offset, size);
				std::memcpy(vu1Regs.microMem + offset, words + 3, size);
			}
			else
			{
				std::memcpy(vu1Regs.dataMem + offset, words + 3, size);
			}
			return pos + RESERVE_MEMORY + WordsOf(size);
		}

		case CMD_VI_COPY:
			std::memcpy(vu1Regs.VI, words + 1, VI_COPY_BYTES);
			return pos + 1 + WordsOf(VI_COPY_BYTES);

		case CMD_VF_COPY:
			std::memcpy(vu1Regs.VF, words + 1, VF_COPY_BYTES);
			return pos + 1 + WordsOf(VF_COPY_BYTES);

		case CMD_COLUMN:
			std::memcpy(vifState.col, words + 1, sizeof(vifState.col));
			return pos + RESERVE_SHORT;

		case CMD_ROW:
			std::memcpy(vifState.row, words + 1, sizeof(vifState.row));
			return pos + RESERVE_SHORT;

		case CMD_VIF_UNPACK:
			RunVifUnpackOnThread(words + 1);
			return pos + RESERVE_UNPACK + WordsOf(words[15]);

		case CMD_WRAP:
			return 0;

		default:
			// Only the EE side writes the ring, and only the commands above.
			Logging::InfoErrorPrintf("MTVU: unknown command %u in the ring", words[0]);
			return static_cast<std::uint32_t>(m_writePos.load(std::memory_order_acquire));
	}
}

void VU_Thread::RunProgramOnThread(const std::uint32_t* words)
{
	VURegisters& vu = vu1Regs;
	vu.cycle = 0;
	SetVifRegister(VIF_REG_TOP, words[1]);
	SetVifRegister(VIF_REG_ITOP, words[2]);
	fbrstAtStart = words[3];

	const std::int32_t address = static_cast<std::int32_t>(words[0]);
	if (address != -1)
		vu.VI[VI_TPC].UL = static_cast<std::uint32_t>(address) & PROGRAM_MASK;
	if (CpuVU1)
	{
		programRunning = true;
		CpuVU1->SetStartPC(vu.VI[VI_TPC].UL * PAIR_BYTES);
		CpuVU1->Execute(VU_FORCE_STOP_CYCLES);
		// A program that has not ended by now is stopped (the thread runs one program at a time).
		if (programRunning)
			VuDropPendingBranchOfStoppedProgram(1);
		programRunning = false;
	}

	gifUnit.FinishVuThreadPacket();
	programDone.Post();

	m_cycleHistory[m_historyIndex].store(static_cast<std::uint32_t>(vu.cycle), std::memory_order_relaxed);
	m_historyIndex = (m_historyIndex + 1) & 3;
}

void VU_Thread::RunVifUnpackOnThread(const std::uint32_t* words)
{
	std::memcpy(reinterpret_cast<std::uint8_t*>(&vifState) + UNPACK_STATE_OFFSET, words, UNPACK_STATE_BYTES);
	for (std::uint32_t i = 0; i < std::size(UNPACK_REGISTERS); i++)
		SetVifRegister(UNPACK_REGISTERS[i], words[UNPACK_STATE_WORDS + i]);
	const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(words + UNPACK_STATE_WORDS + std::size(UNPACK_REGISTERS) + 1);
	const std::uint32_t cycle = VifRegister(VIF_REG_CYCLE);
	const std::uint32_t cl = cycle & CYCLE_CL_MASK;
	const std::uint32_t wl = (cycle >> CYCLE_WL_SHIFT) & CYCLE_CL_MASK;
	RecompiledVifUnpack(1, data, ((wl - 1) & CYCLE_CL_MASK) >= cl);
}

// ---- Save state ----

bool VU_Thread::Freeze(SaveStateBase& state)
{
	if (state.IsSaving())
		WaitUntilIdle();
	if (!state.MatchSectionTag("MTVU"))
		return false;

	std::uint32_t history[4];
	std::uint32_t events = m_gsEvents.load();
	std::uint64_t signal = m_signalData.load();
	std::uint64_t label = m_labelData.load();
	std::uint32_t index = m_historyIndex;
	for (std::uint32_t i = 0; i < 4; i++)
		history[i] = m_cycleHistory[i].load();
	if (state.IsLoading())
	{
		Reset();
		// Only a running thread that runs VU1 takes its loaded state over: queued for a thread
		// started later, the copies would overwrite whatever VU1 ran in between with the old
		// contents, and with the mode off VU1 runs on the EE thread beside them.
		if (m_running && IsVu1ThreadOn())
		{
			WriteCol(vif1State);
			WriteRow(vif1State);
			WriteMicroMem(0, vu1Regs.microMem, MICRO_MEMORY_BYTES);
			WriteDataMem(0, vu1Regs.dataMem, VU1_MEMORY_SIZE);
			QueueCopy(CMD_VI_COPY, RESERVE_VI_COPY, vu1Regs.VI, VI_COPY_BYTES);
			QueueCopy(CMD_VF_COPY, RESERVE_VF_COPY, vu1Regs.VF, VF_COPY_BYTES);
		}
	}

	for (std::uint32_t& h : history)
		state.Freeze(h);
	state.Freeze(events);
	state.Freeze(signal);
	state.Freeze(label);
	state.Freeze(index);
	if (state.HasError())
		return false;
	if (state.IsLoading())
	{
		for (std::uint32_t i = 0; i < 4; i++)
			m_cycleHistory[i].exchange(history[i]);
		m_gsEvents.exchange(events);
		m_signalData.exchange(signal);
		m_labelData.exchange(label);
		// Only the slot's two bits count.
		m_historyIndex = index & 3;
	}
	return true;
}

bool FreezeVuThread(SaveStateBase& state)
{
	return vu1Thread.Freeze(state);
}
