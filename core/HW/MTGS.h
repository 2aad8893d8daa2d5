#pragma once

#include "common/Threading.h"

#include <cstdint>
#include <functional>
#include <vector>

struct GSFreezeData;
enum class GSVSyncMode : uint8_t;
struct GSPrivilegedRegisters;

// The core's GS thread: one thread named "GS" that owns the GS front while the virtual machine
// runs, fed by a single producer (the EE thread) through a ring of 16-byte command units. The
// producer never takes a lock: it waits only when the ring is nearly full, when too many vertical
// syncs are queued, or when it asks the thread to drain. The graphics library's exports run their
// own GS worker and never start this thread.
namespace MTGS
{
	// Ring commands (the first word of a unit).
	enum class Command : std::uint32_t
	{
		VSync = 3,
		Freeze = 4,
		Reset = 5,
		GifPacket = 7,
		VuThreadPath1 = 8,
		ReadFifo = 9,
		Function = 10,
	};

	// The ring: 0x80000 units of 16 bytes.
	inline constexpr std::uint32_t RingUnits = 0x80000;
	// Units of GIF data queued before the thread is woken for them.
	inline constexpr std::int32_t WakeThresholdUnits = 8192;
	// A GIF packet offset meaning "no data, only release the bytes".
	inline constexpr std::uint32_t NoPacketData = 0xFFFFFFFFu;

	// The record a freeze command fills.
	struct FreezeRecord
	{
		GSFreezeData* data;
		std::int32_t result;
	};

	bool StartThread();
	void CloseThread();
	bool IsOpen();
	// The running thread, for pinning it; empty before the first start.
	Threading::ThreadRef GetThreadRef();

	void PostCommand(Command command, std::uint32_t data0, std::uint32_t data1, std::uint32_t data2);
	void PostVsync(bool registersChanged);
	// Hard: drops everything queued first and wakes the thread; soft: only queued.
	void ResetGS(bool hard);
	// Fills the destination with qwords quadwords of the GS's local-to-host transfer.
	void ReadGSFifo(void* destination, std::uint32_t qwords);
	void Freeze(int mode, FreezeRecord& record);
	// Queues the hand-over of the next PATH1 packet the VU thread finishes.
	void PostVuThreadPath1(std::uint32_t path);
	// Whether the caller is the GS thread.
	bool IsOnGSThread();
	// Runs the function on the GS thread while it is open (queued, or at once when the caller is
	// the GS thread), else at once: while it is closed nothing else draws what it owns.
	void RunOnGSThread(std::function<void()> function);
	// Runs the function on the GS thread, after everything queued before it.
	void PostToGSThread(std::function<void()> function);

	// Waits until the thread has run everything queued (nothing when it is not open); with
	// syncRegisters the EE-side privileged block is then copied into the thread's own. The weak
	// form for the VU thread waits only until the thread has taken one more of PATH1's VU-thread
	// packets, when any is queued.
	void WaitGS(bool syncRegisters = true, bool weak = false, bool vuThread = false);
	void WaitGSWeak(bool vuThread);
	std::int32_t GetQueuedVsyncCount();

	// Functions run on the GS thread.
	void ApplySettings();
	void SetVSyncMode();
	void SetSoftwareRendering(bool software, std::uint8_t interlaceMode, bool showMessage);
	void ToggleSoftwareRendering();
	void GameChanged();
	void ResizeDisplayWindow(std::int32_t width, std::int32_t height, double scale);
	void UpdateDisplayWindow();
	bool SaveMemorySnapshot(std::uint32_t width, std::uint32_t height, bool applyAspect, bool cropBorders,
		std::uint32_t* outWidth, std::uint32_t* outHeight, std::vector<std::uint32_t>* pixels);
	void PresentCurrentFrame();
	void ResetStats();
	void SetIdlePresentMode(bool on);
	bool IdlePresentMode();

	// The thread's own copy of the privileged registers, which the GS reads.
	const GSPrivilegedRegisters& RegisterCopy();

	// What the thread calls of the GS front; tests replace it with a recorder.
	struct GSFront
	{
		// Opens the GS with the configured GS options.
		bool (*open)(const GSPrivilegedRegisters* regs);
		void (*close)();
		void (*verticalSync)(std::uint32_t field, bool registersWritten);
		int (*freezeState)(int mode, GSFreezeData* data);
		void (*resetRenderer)(bool hardwareReset);
		void (*transferQueuedData)(const std::uint8_t* data, std::uint32_t qwords);
		void (*transferLocalToHost)(std::uint8_t* destination, std::uint32_t qwords);
	};
	// Null restores the real GS front. Only while the thread is closed.
	void SetGSFrontForTest(const GSFront* front);
	// Tests: the unit the next command goes to.
	std::uint32_t RingWriteIndexForTest();
	// Tests that play the GS thread without opening it: while installed, PostToGSThread hands
	// its functions to post (from any thread) and WaitGS calls wait, which must run everything
	// posted before it returns. An empty stand-in removes it.
	struct GSThreadStandIn
	{
		std::function<void(std::function<void()>)> post;
		std::function<void()> wait;
	};
	void SetGSThreadStandInForTest(GSThreadStandIn standIn);
	// Ends the thread (closing it first when open); the next StartThread starts a new one. Runs
	// by itself at exit.
	void ShutdownThread();
} // namespace MTGS
