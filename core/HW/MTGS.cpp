#include "core/HW/MTGS.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/Semaphore.h"
#include "common/WorkerWakeup.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/State/GSRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/Vif.h"
#include "core/VU/VUThread.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"

#include <xmmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
	// One 16-byte unit: a command and three words, or a command, one word and a pointer.
	struct alignas(16) RingUnit
	{
		std::uint32_t command;
		std::uint32_t data0;
		std::uint32_t data1;
		std::uint32_t data2;

		void* Pointer() const
		{
			void* p;
			std::memcpy(&p, &data1, sizeof(p));
			return p;
		}
		void SetPointer(void* p) { std::memcpy(&data1, &p, sizeof(p)); }
	};
	static_assert(sizeof(RingUnit) == 16);

	constexpr std::uint32_t RingMask = MTGS::RingUnits - 1;
	// A vertical sync: the command unit, 15 units of display registers, CSR/IMR/SIGLBLID, and
	// registersChanged.
	constexpr std::uint32_t VsyncRegisterBytes = 0xF0;
	constexpr std::uint32_t VsyncUnits = 18;
	// The SSE control word of the GS thread: every exception masked, round to nearest.
	constexpr std::uint32_t GSThreadMxcsr = 0x1F80;
	// A hard-reset drop the thread has not applied yet.
	constexpr std::uint32_t NoDrop = 0xFFFFFFFFu;

	bool OpenRealFront(const GSPrivilegedRegisters* regs)
	{
		const OlvixConfig::GraphicsOptions& options = CurrentConfig.GS;
		return GSOpenFrontEnd(options, options.Renderer, regs, VMManager::PresentSyncMode(), VMManager::IsPresentThrottled());
	}

	constexpr MTGS::GSFront RealFront = {&OpenRealFront, &GSCloseFrontEnd, &GSVerticalSync, &GSFreezeState, &GSResetRenderer,
		&GSTransferQueuedData, &GSTransferLocalToHost};

	struct ThreadState
	{
		std::unique_ptr<RingUnit[]> ring;
		// Written by the producer only.
		std::uint32_t writeIndex = 0;
		std::atomic<std::uint32_t> publishedWrite{0};
		std::atomic<std::uint32_t> readIndex{0};
		// A hard reset's new read index, applied by the thread between units.
		std::atomic<std::uint32_t> dropTo{NoDrop};

		std::int32_t unsignalledUnits = 0;
		std::atomic<bool> producerWaiting{false};
		std::atomic<std::int32_t> wakeAfterUnits{0};
		std::atomic<std::int32_t> pendingVsyncs{0};
		std::atomic<bool> producerWaitsForVsync{false};
		std::atomic<bool> idlePresent{false};

		std::atomic<bool> opened{false};
		std::atomic<bool> quit{false};
		bool started = false;

		Threading::WorkerWakeup wakeup;
		Threading::CountingSemaphore ringSpace;
		Threading::CountingSemaphore vsyncDone;
		Threading::CountingSemaphore openDone;
		Threading::Thread thread;
		Threading::ThreadRef threadRef;
		std::mutex threadRefMutex;

		// Held by the thread while it runs commands, released while it sleeps: the VU thread's
		// weak waits take it to wait for the thread.
		std::mutex vuThreadPacketMutex;
		std::unique_lock<std::mutex>* packetLock = nullptr;

		const MTGS::GSFront* front = &RealFront;
		GSPrivilegedRegisters registers = {};
		bool exitHandlerRegistered = false;
	};

	ThreadState& S()
	{
		// Never destroyed: the exit handler ends the thread, and nothing may run into a
		// destroyed ring afterwards.
		static ThreadState* state = new ThreadState();
		return *state;
	}

	std::uint32_t FreeUnits(const ThreadState& s)
	{
		std::int32_t free = static_cast<std::int32_t>(s.readIndex.load(std::memory_order_acquire)) - static_cast<std::int32_t>(s.writeIndex);
		if (free <= 0)
			free += MTGS::RingUnits;
		return static_cast<std::uint32_t>(free);
	}

	void WakeThread(ThreadState& s)
	{
		s.wakeup.SignalWork();
		s.unsignalledUnits = 0;
	}

	// The writer must never catch the reader: it waits until more units are free than it uses.
	void WaitForRoom(ThreadState& s, std::uint32_t units)
	{
		std::uint32_t free = FreeUnits(s);
		if (free > units)
			return;
		s.wakeAfterUnits.store(static_cast<std::int32_t>((MTGS::RingUnits - free) / 4));
		while (FreeUnits(s) <= units)
		{
			s.producerWaiting.store(true);
			WakeThread(s);
			s.ringSpace.Wait();
		}
	}

	RingUnit& UnitAt(ThreadState& s, std::uint32_t index)
	{
		return s.ring[index & RingMask];
	}

	void Publish(ThreadState& s, std::uint32_t units)
	{
		s.writeIndex = (s.writeIndex + units) & RingMask;
		s.publishedWrite.store(s.writeIndex, std::memory_order_release);
	}

	void EnsureRing(ThreadState& s)
	{
		if (!s.ring)
			s.ring = std::make_unique<RingUnit[]>(MTGS::RingUnits);
	}

	// --- GS thread --------------------------------------------------------------------------

	void CopyFromRing(ThreadState& s, std::uint32_t index, void* destination, std::uint32_t bytes)
	{
		std::uint8_t* out = static_cast<std::uint8_t*>(destination);
		while (bytes)
		{
			const std::uint32_t chunk = bytes < 16 ? bytes : 16;
			std::memcpy(out, &UnitAt(s, index), chunk);
			out += chunk;
			bytes -= chunk;
			index++;
		}
	}

	void RunVsync(ThreadState& s, std::uint32_t index)
	{
		CopyFromRing(s, index + 1, &s.registers, VsyncRegisterBytes);
		const RingUnit& status = UnitAt(s, index + 16);
		std::uint32_t csr = status.command;
		std::uint32_t imr = status.data0;
		std::uint64_t siglblid;
		std::memcpy(&siglblid, &status.data1, sizeof(siglblid));
		s.registers.CSR.value = csr;
		s.registers.IMR.value = imr;
		s.registers.SIGLBLID.value = siglblid;
		const bool registersChanged = UnitAt(s, index + 17).command != 0;
		s.front->verticalSync((csr & GSCsr::Field) ? 0 : 1, registersChanged);

		// A hard reset clears the count while this vsync may run: never below zero.
		std::int32_t pending = s.pendingVsyncs.load();
		while (pending > 0 && !s.pendingVsyncs.compare_exchange_weak(pending, pending - 1))
		{
		}
		if (s.producerWaitsForVsync.exchange(false))
			s.vsyncDone.Post();
	}

	void ReleasePathBytes(std::uint32_t path, std::uint32_t bytes)
	{
		if (path < gifUnit.paths.size())
			gifUnit.paths[path].pendingBytes.fetch_sub(static_cast<std::int32_t>(bytes));
	}

	// The packet of the VU-thread program the unit stands for: once the VU thread has finished
	// the program, its entry of PATH1's queue is transferred and released.
	void RunVuThreadPath1(ThreadState& s, std::uint32_t path)
	{
		if (!vu1Thread.programDone.TryWait())
		{
			s.packetLock->unlock();
			vu1Thread.programDone.Wait();
			s.packetLock->lock();
		}
		GifUnit::VuThreadPath1& queue = gifUnit.vuThreadPath1;
		const std::uint32_t read = queue.readIndex.load(std::memory_order_relaxed);
		if (read == queue.writeIndex.load(std::memory_order_acquire))
		{
			Logging::InfoErrorPrintf("MTVU: Expected gsPackQueue to have elements!");
			return;
		}
		const GifPacket packet = queue.queue[read];
		if (path < gifUnit.paths.size())
		{
			const GifPath& buffer = gifUnit.paths[path];
			if (packet.size != 0 && static_cast<std::uint64_t>(packet.offset) + packet.size <= GifPath::CAPACITY)
				s.front->transferQueuedData(buffer.Data() + packet.offset, packet.size / 16);
			ReleasePathBytes(path, static_cast<std::uint32_t>(static_cast<std::int32_t>(packet.size) + packet.extraBytes));
		}
		queue.readIndex.store((read + 1) % GifUnit::VuThreadPath1::QUEUE_SIZE, std::memory_order_release);
	}

	// Runs the unit at index; returns the units it used.
	std::uint32_t RunUnit(ThreadState& s, std::uint32_t index)
	{
		const RingUnit& unit = UnitAt(s, index);
		switch (static_cast<MTGS::Command>(unit.command))
		{
			case MTGS::Command::VSync:
				RunVsync(s, index);
				return VsyncUnits;

			case MTGS::Command::Freeze:
			{
				auto* record = static_cast<MTGS::FreezeRecord*>(unit.Pointer());
				record->result = s.front->freezeState(static_cast<int>(unit.data0), record->data);
				return 1;
			}

			case MTGS::Command::Reset:
				s.front->resetRenderer(unit.data0 != 0);
				return 1;

			case MTGS::Command::GifPacket:
				if (unit.data0 != MTGS::NoPacketData && unit.data2 < gifUnit.paths.size())
				{
					const GifPath& buffer = gifUnit.paths[unit.data2];
					if (static_cast<std::uint64_t>(unit.data0) + unit.data1 <= GifPath::CAPACITY)
						s.front->transferQueuedData(buffer.Data() + unit.data0, unit.data1 / 16);
					else
						Logging::InfoErrorPrintf("MTGS: a GIF packet reaches past its path buffer; dropped");
				}
				ReleasePathBytes(unit.data2, unit.data1);
				return 1;

			case MTGS::Command::VuThreadPath1:
				RunVuThreadPath1(s, unit.data2);
				return 1;

			case MTGS::Command::ReadFifo:
				s.front->transferLocalToHost(static_cast<std::uint8_t*>(unit.Pointer()), unit.data0);
				return 1;

			case MTGS::Command::Function:
			{
				auto* function = static_cast<std::function<void()>*>(unit.Pointer());
				(*function)();
				delete function;
				return 1;
			}

			default:
				Logging::InfoErrorPrintf("MTGS: unknown command %u in the ring", unit.command);
				return 1;
		}
	}

	void NoteUnitsRun(ThreadState& s, std::uint32_t units)
	{
		if (!s.producerWaiting.load())
			return;
		if (s.wakeAfterUnits.fetch_sub(static_cast<std::int32_t>(units)) <= 0)
		{
			s.producerWaiting.store(false);
			s.ringSpace.Post();
		}
	}

	void RunQueued(ThreadState& s)
	{
		for (;;)
		{
			const std::uint32_t drop = s.dropTo.exchange(NoDrop);
			if (drop != NoDrop)
				s.readIndex.store(drop, std::memory_order_release);

			const std::uint32_t read = s.readIndex.load(std::memory_order_relaxed);
			if (read == s.publishedWrite.load(std::memory_order_acquire))
				break;
			const std::uint32_t units = RunUnit(s, read);
			s.readIndex.store((read + units) & RingMask, std::memory_order_release);
			NoteUnitsRun(s, units);
		}

		if (s.producerWaiting.exchange(false))
		{
			s.wakeAfterUnits.store(0);
			s.ringSpace.Post();
		}
		if (s.producerWaitsForVsync.exchange(false))
			s.vsyncDone.Post();
	}

	thread_local bool t_isGSThread = false;

	void ThreadEntryPoint()
	{
		ThreadState& s = S();
		t_isGSThread = true;
		Threading::NameCurrentThread("GS");
		_mm_setcsr(GSThreadMxcsr);
		{
			std::lock_guard lock(s.threadRefMutex);
			s.threadRef = Threading::ThreadRef::ForCallingThread();
		}

		for (;;)
		{
			// Closed: wait to be opened or ended.
			while (!s.opened.load())
			{
				if (s.quit.load())
					return;
				s.wakeup.AwaitWork();
			}
			std::memcpy(&s.registers, &EEGSPrivRegs, sizeof(s.registers));
			const bool opened = s.front->open(&s.registers);
			s.opened.store(opened);
			s.openDone.Post();
			if (!opened)
				continue;

			// Open: run what is queued, present again while idle when asked to, sleep otherwise.
			std::unique_lock packetLock(s.vuThreadPacketMutex);
			s.packetLock = &packetLock;
			while (s.opened.load())
			{
				RunQueued(s);
				if (!s.opened.load())
					break;
				if (s.idlePresent.load() && VMManager::CurrentState() != VMState::Running && GSDeviceHasWindow())
				{
					if (!s.wakeup.TryTakeWork())
					{
						GSRepresentFrame();
						GSPaceFrames();
					}
					continue;
				}
				packetLock.unlock();
				s.wakeup.AwaitWork();
				packetLock.lock();
			}
			s.packetLock = nullptr;
			packetLock.unlock();

			// Closing: drop the rest, release a waiter, close the GS.
			s.readIndex.store(s.publishedWrite.load());
			s.dropTo.store(NoDrop);
			s.wakeup.Shutdown();
			s.front->close();
			s.wakeup.Clear();
			s.openDone.Post();
		}
	}

	void PostFunction(std::function<void()> function)
	{
		ThreadState& s = S();
		EnsureRing(s);
		WaitForRoom(s, 1);
		RingUnit& unit = UnitAt(s, s.writeIndex);
		unit.command = static_cast<std::uint32_t>(MTGS::Command::Function);
		unit.data0 = 0;
		unit.SetPointer(new std::function<void()>(std::move(function)));
		Publish(s, 1);
		WakeThread(s);
	}

	// Waits until the thread has run everything queued.
	void WaitForIdle(ThreadState& s)
	{
		if (!s.opened.load())
			return;
		WakeThread(s);
		if (!s.wakeup.AwaitIdle())
			KVEX_FAIL_MSG("MTGS Thread Died");
	}

	void WaitForIdleWhenDownloading()
	{
		if (CurrentConfig.GS.HWDownloadMode == 3)
			WaitForIdle(S());
	}

	void EndAtExit()
	{
		MTGS::ShutdownThread();
	}
} // namespace

bool MTGS::StartThread()
{
	ThreadState& s = S();
	if (s.opened.load())
		return true;
	EnsureRing(s);
	if (!s.started)
	{
		s.wakeup.Clear();
		s.quit.store(false);
		if (!s.thread.Start(&ThreadEntryPoint))
		{
			Logging::InfoErrorPrintf("GS failed to open.");
			return false;
		}
		s.started = true;
	}
	s.opened.store(true);
	WakeThread(s);
	s.openDone.Wait();
	if (!s.opened.load())
	{
		Logging::InfoErrorPrintf("GS failed to open.");
		return false;
	}
	// Registered after the GS front's own exit handler, so that it runs before it: the thread
	// closes the GS it opened, on its own thread.
	if (!s.exitHandlerRegistered)
	{
		s.exitHandlerRegistered = true;
		std::atexit(&EndAtExit);
	}
	return true;
}

void MTGS::CloseThread()
{
	ThreadState& s = S();
	if (!s.opened.load())
		return;
	s.opened.store(false);
	WakeThread(s);
	s.openDone.Wait();
	// Whatever was queued is gone with the GS, and so are the path bytes it would have released.
	s.writeIndex = s.readIndex.load();
	s.publishedWrite.store(s.writeIndex);
	s.pendingVsyncs.store(0);
	for (GifPath& path : gifUnit.paths)
		path.pendingBytes.store(0);
}

void MTGS::ShutdownThread()
{
	ThreadState& s = S();
	if (!s.started)
		return;
	CloseThread();
	s.quit.store(true);
	WakeThread(s);
	s.thread.Join();
	s.started = false;
	std::lock_guard lock(s.threadRefMutex);
	s.threadRef = {};
}

bool MTGS::IsOpen()
{
	return S().opened.load();
}

Threading::ThreadRef MTGS::GetThreadRef()
{
	ThreadState& s = S();
	std::lock_guard lock(s.threadRefMutex);
	return s.threadRef;
}

void MTGS::PostCommand(Command command, std::uint32_t data0, std::uint32_t data1, std::uint32_t data2)
{
	ThreadState& s = S();
	EnsureRing(s);
	WaitForRoom(s, 1);
	RingUnit& unit = UnitAt(s, s.writeIndex);
	unit.command = static_cast<std::uint32_t>(command);
	unit.data0 = data0;
	unit.data1 = data1;
	unit.data2 = data2;
	Publish(s, 1);
	s.unsignalledUnits += static_cast<std::int32_t>(data1 / 16 + 1);
	if (s.unsignalledUnits > WakeThresholdUnits)
		WakeThread(s);
}

void MTGS::PostVsync(bool registersChanged)
{
	ThreadState& s = S();
	EnsureRing(s);
	WaitForRoom(s, VsyncUnits);

	// Counted before the thread can see it, so that its decrement never comes first.
	const std::int32_t queuedBefore = s.pendingVsyncs.fetch_add(1);

	const std::uint32_t start = s.writeIndex;
	RingUnit& head = UnitAt(s, start);
	head.command = static_cast<std::uint32_t>(Command::VSync);
	head.data0 = VsyncUnits - 1;
	// The display registers, split at the ring end when they reach it.
	const std::uint8_t* registers = reinterpret_cast<const std::uint8_t*>(&EEGSPrivRegs);
	for (std::uint32_t i = 0; i < VsyncRegisterBytes / 16; i++)
		std::memcpy(&UnitAt(s, start + 1 + i), registers + i * 16, 16);
	RingUnit& status = UnitAt(s, start + 16);
	status.command = static_cast<std::uint32_t>(EEGSPrivRegs.CSR.value);
	status.data0 = static_cast<std::uint32_t>(EEGSPrivRegs.IMR.value);
	std::memcpy(&status.data1, &EEGSPrivRegs.SIGLBLID.value, sizeof(std::uint64_t));
	UnitAt(s, start + 17) = {registersChanged ? 1u : 0u, 0, 0, 0};
	Publish(s, VsyncUnits);
	s.unsignalledUnits += VsyncUnits - 1;
	WakeThread(s);

	// Without an open thread nothing would ever run the queued frames.
	if (queuedBefore >= CurrentConfig.GS.VsyncQueueSize && s.opened.load())
	{
		s.producerWaitsForVsync.store(true);
		// The thread may have drained everything between the count and the flag.
		WakeThread(s);
		s.vsyncDone.Wait();
	}
}

void MTGS::ResetGS(bool hard)
{
	ThreadState& s = S();
	EnsureRing(s);
	if (hard)
	{
		// The thread applies the drop between units, never while it runs one.
		s.dropTo.store(s.writeIndex);
		s.pendingVsyncs.store(0);
		if (s.producerWaitsForVsync.exchange(false))
			s.vsyncDone.Post();
	}
	PostCommand(Command::Reset, hard ? 1 : 0, 0, 0);
	if (hard)
		WakeThread(s);
}

void MTGS::ReadGSFifo(void* destination, std::uint32_t qwords)
{
	const std::uint8_t downloadMode = CurrentConfig.GS.HWDownloadMode;
	if (downloadMode >= 3 && GSUsingNonSoftwareRenderer())
	{
		if (downloadMode == 3)
			GSPeekLocalMemory(static_cast<std::uint8_t*>(destination), qwords, vif1State.downloadBitbltbuf, vif1State.downloadTrxpos,
				vif1State.downloadTrxreg);
		else
			std::memset(destination, 0, static_cast<std::size_t>(qwords) * 16);
		return;
	}
	ThreadState& s = S();
	// Without a GS there is nothing to read, and a queued read would keep the caller's pointer
	// for a thread that runs it later.
	if (!s.opened.load())
	{
		std::memset(destination, 0, static_cast<std::size_t>(qwords) * 16);
		return;
	}
	EnsureRing(s);
	WaitForRoom(s, 1);
	RingUnit& unit = UnitAt(s, s.writeIndex);
	unit.command = static_cast<std::uint32_t>(Command::ReadFifo);
	unit.data0 = qwords;
	unit.SetPointer(destination);
	Publish(s, 1);
	s.unsignalledUnits++;
	WaitForIdle(s);
}

void MTGS::Freeze(int mode, FreezeRecord& record)
{
	ThreadState& s = S();
	KVEX_ASSERT_MSG(s.opened.load(), "GS thread is open");
	if (mode == GSFreezeMode::Load)
		WaitGS(true);
	WaitForRoom(s, 1);
	RingUnit& unit = UnitAt(s, s.writeIndex);
	unit.command = static_cast<std::uint32_t>(Command::Freeze);
	unit.data0 = static_cast<std::uint32_t>(mode);
	unit.SetPointer(&record);
	Publish(s, 1);
	WaitForIdle(s);
}

bool MTGS::IsOnGSThread()
{
	return t_isGSThread;
}

void MTGS::RunOnGSThread(std::function<void()> function)
{
	if (IsOpen() && !IsOnGSThread())
		PostFunction(std::move(function));
	else
		function();
}

namespace
{
	std::mutex s_standInMutex;
	std::shared_ptr<const MTGS::GSThreadStandIn> s_standIn;

	std::shared_ptr<const MTGS::GSThreadStandIn> StandIn()
	{
		std::lock_guard lock(s_standInMutex);
		return s_standIn;
	}
} // namespace

void MTGS::SetGSThreadStandInForTest(GSThreadStandIn standIn)
{
	std::lock_guard lock(s_standInMutex);
	if (standIn.post)
		s_standIn = std::make_shared<const GSThreadStandIn>(std::move(standIn));
	else
		s_standIn.reset();
}

void MTGS::PostToGSThread(std::function<void()> function)
{
	if (const std::shared_ptr<const GSThreadStandIn> standIn = StandIn())
	{
		standIn->post(std::move(function));
		return;
	}
	PostFunction(std::move(function));
}

void MTGS::PostVuThreadPath1(std::uint32_t path)
{
	PostCommand(Command::VuThreadPath1, 0, 0, path);
}

void MTGS::WaitGS(bool syncRegisters, bool weak, bool vuThread)
{
	if (const std::shared_ptr<const GSThreadStandIn> standIn = StandIn(); standIn && standIn->wait)
	{
		standIn->wait();
		return;
	}
	ThreadState& s = S();
	if (!s.opened.load())
		return;
	if (weak && vuThread)
	{
		WakeThread(s);
		const GifUnit::VuThreadPath1& queue = gifUnit.vuThreadPath1;
		const auto queued = [&queue] {
			return (queue.writeIndex.load() - queue.readIndex.load()) % GifUnit::VuThreadPath1::QUEUE_SIZE;
		};
		const std::uint32_t before = queued();
		// The thread holds the mutex while it runs commands: taking it waits for the thread to
		// sleep or to wait for a program.
		while (before != 0 && queued() == before)
		{
			{
				std::lock_guard lock(s.vuThreadPacketMutex);
			}
			if (queued() == before)
				std::this_thread::yield();
		}
	}
	else
	{
		WaitForIdle(s);
	}
	if (syncRegisters)
		std::memcpy(&s.registers, &EEGSPrivRegs, sizeof(s.registers));
}

void MTGS::WaitGSWeak(bool vuThread)
{
	WaitGS(false, true, vuThread);
}

std::int32_t MTGS::GetQueuedVsyncCount()
{
	return S().pendingVsyncs.load();
}

const GSPrivilegedRegisters& MTGS::RegisterCopy()
{
	return S().registers;
}

void MTGS::SetGSFrontForTest(const GSFront* front)
{
	ThreadState& s = S();
	KVEX_ASSERT_MSG(!s.opened.load(), "the GS front is replaced only while the thread is closed");
	s.front = front ? front : &RealFront;
}

std::uint32_t MTGS::RingWriteIndexForTest()
{
	return S().writeIndex;
}

void MTGS::ApplySettings()
{
	KVEX_ASSERT_MSG(IsOpen(), "MTGS is running");
	PostFunction([options = CurrentConfig.GS]() { GSUpdateConfig(options); });
	WaitForIdleWhenDownloading();
}

void MTGS::SetVSyncMode()
{
	KVEX_ASSERT_MSG(IsOpen(), "MTGS is running");
	PostFunction([mode = VMManager::PresentSyncMode(), throttle = VMManager::IsPresentThrottled()]() {
		GSApplyVSyncMode(mode, throttle);
	});
}

void MTGS::SetSoftwareRendering(bool software, std::uint8_t interlaceMode, bool showMessage)
{
	KVEX_ASSERT_MSG(IsOpen(), "MTGS is running");
	if (showMessage)
	{
		// U+E2CA, the renderer-switch icon of the icon font.
		constexpr const char* SwitchIcon = "\xee\x8b\x8a";
		Host::QueueIconOSDMessage("SwitchRenderer", SwitchIcon,
			Host::TranslatedView("GS", software ? "Switching to Software Renderer..." : "Switching to Hardware Renderer..."), 2.5f);
	}
	PostFunction([software, interlaceMode]() { GSSetSoftwareRendering(software, interlaceMode); });
	WaitForIdleWhenDownloading();
}

void MTGS::ToggleSoftwareRendering()
{
	SetSoftwareRendering(GSUsingNonSoftwareRenderer(), CurrentConfig.GS.deinterlace_mode, true);
}

void MTGS::GameChanged()
{
	KVEX_ASSERT_MSG(IsOpen(), "MTGS is running");
	PostFunction([]() { GSOnGameChanged(); });
}

void MTGS::ResizeDisplayWindow(std::int32_t width, std::int32_t height, double scale)
{
	PostFunction([width, height, scale]() {
		GSOnWindowResized(width, height, scale);
		if (VMManager::CurrentState() == VMState::Paused)
			GSRepresentFrame();
	});
}

void MTGS::UpdateDisplayWindow()
{
	PostFunction([]() {
		GSOnWindowChanged();
		// Twice: the first presentation after a new surface may be dropped by the driver.
		if (VMManager::CurrentState() == VMState::Paused)
		{
			GSRepresentFrame();
			GSRepresentFrame();
		}
	});
}

bool MTGS::SaveMemorySnapshot(std::uint32_t width, std::uint32_t height, bool applyAspect, bool cropBorders,
	std::uint32_t* outWidth, std::uint32_t* outHeight, std::vector<std::uint32_t>* pixels)
{
	if (!IsOpen())
		return false;
	bool result = false;
	PostFunction([&]() { result = GSSaveSnapshotToBuffer(width, height, applyAspect, cropBorders, outWidth, outHeight, pixels); });
	WaitForIdle(S());
	return result;
}

void MTGS::PresentCurrentFrame()
{
	if (S().idlePresent.load())
		return;
	PostFunction([]() { GSRepresentFrame(); });
}

void MTGS::ResetStats()
{
	PostFunction([]() { GSLivePerfCounters.Reset(); });
}

void MTGS::SetIdlePresentMode(bool on)
{
	S().idlePresent.store(on);
}

bool MTGS::IdlePresentMode()
{
	return S().idlePresent.load();
}
