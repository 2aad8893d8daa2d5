#pragma once

#include "common/Semaphore.h"
#include "common/Threading.h"
#include "common/WorkerWakeup.h"
#include "core/Config/OlvixConfig.h"
#include "core/VIF/Vif.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class SaveStateBase;

// The VU1 thread ("MTVU"), which runs VU1 programs beside the EE while both EnableVU1 and
// vuThread are on. The EE never touches VU1's state while the thread may run: it queues commands
// into a ring of words (run a program, write micro or data memory, hand over VIF1's ROW and COL,
// run a VIF1 unpack) which the thread runs in order. The GS events VU1's kicks raise and VU1's end
// and interrupt come back through atomic flags and are applied on the EE thread. The EE charges
// itself an estimate of a program's length from the last four programs instead of waiting.
//
// One producer (the EE thread) and one consumer (the thread). The EE reads VU1 state only after
// WaitUntilIdle.
class VU_Thread
{
public:
	// Ring commands: the first word of each.
	enum Command : std::uint32_t
	{
		CMD_RUN_PROGRAM = 0,
		CMD_MICRO_WRITE = 1,
		CMD_DATA_WRITE = 2,
		// Save-state loads only.
		CMD_VI_COPY = 3,
		CMD_VF_COPY = 4,
		CMD_COLUMN = 5,
		CMD_ROW = 6,
		CMD_VIF_UNPACK = 7,
		CMD_WRAP = 8,
	};

	static constexpr std::uint32_t RING_WORDS = 0x400000;
	// A reservation keeps this many words of distance behind the reader.
	static constexpr std::uint32_t RING_MARGIN = 0x1000;

	// `gsEvents` bits.
	static constexpr std::uint32_t EVENT_FINISH = 1u << 0;
	static constexpr std::uint32_t EVENT_SIGNAL = 1u << 1;
	static constexpr std::uint32_t EVENT_LABEL = 1u << 2;
	static constexpr std::uint32_t EVENT_VU1_END = 1u << 3;
	static constexpr std::uint32_t EVENT_VU1_INTERRUPT = 1u << 4;

	// VIF1's register page as the thread keeps it: the registers up to C3 and two reserved words.
	static constexpr std::uint32_t VIF_REG_WORDS = VIF_PAGE_RESET_BYTES / sizeof(std::uint32_t);

	VU_Thread();
	~VU_Thread();
	VU_Thread(const VU_Thread&) = delete;
	VU_Thread& operator=(const VU_Thread&) = delete;

	// Starts the thread from an empty ring; true when it runs. The VM opens it before it queues
	// anything: a command queued with no thread is an internal error and is dropped.
	bool Open();
	// Ends the thread after it has run what is queued; Open starts a new one.
	void Close();
	bool IsOpen() const { return m_running; }

	// The VM reset: empty ring, the thread's VIF copies, history and events cleared. Waits for the
	// thread first.
	void Reset();

	// EE side.
	void RunProgram(std::int32_t address, std::uint32_t top, std::uint32_t itop, std::uint32_t fbrst);
	void WriteMicroMem(std::uint32_t offset, const void* data, std::uint32_t size);
	void WriteDataMem(std::uint32_t offset, const void* data, std::uint32_t size);
	// Hand VIF1's COL or ROW values over from its state record.
	void WriteCol(const VifState& state);
	void WriteRow(const VifState& state);
	// A complete VIF1 UNPACK with VIF1's state record and register page; the thread unpacks with
	// its own ROW and COL copies.
	void ExecuteVifUnpack(const VifState& state, const std::uint8_t* registers, const std::uint8_t* data, std::uint32_t size);
	// Returns once the thread has run every queued command (at once without a thread).
	void WaitUntilIdle();
	// Applies the GS and VU1 events the thread raised.
	void ApplyPendingGsEvents();

	// Thread side: the GS register writes of VU1's kicks and VU1's end and interrupt.
	void RaiseSignal(std::uint32_t data, std::uint32_t mask);
	void RaiseFinish();
	void MergeLabel(std::uint32_t data, std::uint32_t mask);
	void RaiseVu1End();
	void RaiseVu1Interrupt();

	// Whether the calling thread is the VU thread.
	static bool OnThread();
	// The running thread, for measuring its processor time; empty while none runs.
	Threading::ThreadRef GetThreadRef() const;

	// The save-state section "MTVU".
	bool Freeze(SaveStateBase& state);

	// The thread's copies of VIF1's state and registers; the thread's unpacks use them, VU1's
	// XTOP and XITOP read TOP and ITOP from them, EE reads of R0-R3 and C0-C3 read them after
	// WaitUntilIdle.
	VifState vifState = {};
	std::uint32_t vifRegs[VIF_REG_WORDS] = {};
	std::uint32_t VifRegister(std::uint32_t reg) const { return vifRegs[reg / sizeof(std::uint32_t)]; }
	void SetVifRegister(std::uint32_t reg, std::uint32_t value) { vifRegs[reg / sizeof(std::uint32_t)] = value; }

	// FBRST as handed with the running program: its D and T enables for VU1.
	std::uint32_t fbrstAtStart = 0;
	// Whether VU1's program runs: the thread's own, as the EE's VPU-STAT is the EE's.
	bool programRunning = false;

	// Posted once per finished program; the GS thread takes it before the program's PATH1
	// packet.
	Threading::CountingSemaphore programDone;

	// Tests: the positions and history.
	std::int32_t ReadPosForTest() const { return m_readPos.load(std::memory_order_acquire); }
	std::int32_t WritePosForTest() const { return m_localWritePos; }
	std::uint32_t RingWordForTest(std::uint32_t pos) const { return m_ring[pos]; }
	std::uint32_t HistoryForTest(std::uint32_t i) const { return m_cycleHistory[i & 3].load(); }
	std::uint32_t PendingEventsForTest() const { return m_gsEvents.load(); }
	// Times the writer found no room and waited.
	std::uint32_t RoomWaitsForTest() const { return m_roomWaits.load(); }

private:
	void ThreadMain();
	void RunQueued();
	std::uint32_t RunCommand(std::uint32_t pos);
	void RunProgramOnThread(const std::uint32_t* words);
	void RunVifUnpackOnThread(const std::uint32_t* words);

	// Whether the reader is ahead of `from` by at most `words`.
	bool ReaderWithin(std::int32_t from, std::uint32_t words) const;
	template <typename Blocked>
	void WaitWhile(Blocked blocked);
	// False (an internal error) without a thread to read the words.
	bool ReserveSpace(std::uint32_t n);
	void Write(std::uint32_t word) { m_ring[m_localWritePos++] = word; }
	void WriteBytes(const void* data, std::uint32_t size);
	void Publish();
	// Commands 3 and 4: a copy over VU1's first registers.
	void QueueCopy(Command command, std::uint32_t reserve, const void* data, std::uint32_t size);
	void ClearState();

	// Zeroed by calloc, whose fresh mappings the kernel hands over zeroed page by page: every
	// process with a core holds a ring, and most never start the thread.
	struct RingFree
	{
		void operator()(std::uint32_t* ring) const;
	};
	std::unique_ptr<std::uint32_t[], RingFree> m_ring;
	std::atomic<std::int32_t> m_readPos{0};
	std::atomic<std::int32_t> m_writePos{0};
	std::int32_t m_threadReadPos = 0;
	std::int32_t m_localWritePos = 0;
	Threading::WorkerWakeup m_wakeup;
	std::atomic<bool> m_shutdown{false};
	Threading::Thread m_thread;
	bool m_running = false;
	// Read from the GS thread by the performance metrics.
	mutable std::mutex m_threadRefMutex;
	Threading::ThreadRef m_threadRef;

	std::atomic<std::uint32_t> m_cycleHistory[4] = {};
	std::uint32_t m_historyIndex = 0;
	std::atomic<std::uint32_t> m_gsEvents{0};
	std::atomic<std::uint64_t> m_labelData{0};
	std::atomic<std::uint64_t> m_signalData{0};
	std::atomic<std::uint32_t> m_roomWaits{0};
};

extern VU_Thread vu1Thread;

// Whether VU1 programs run on the VU thread.
inline bool IsVu1ThreadOn()
{
	return CurrentConfig.Cpu.Recompiler.EnableVU1 && CurrentConfig.Speedhacks.vuThread;
}

// The save-state section "MTVU".
bool FreezeVuThread(SaveStateBase& state);
