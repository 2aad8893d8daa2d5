#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The GIF unit: where the GS packets of the three paths (PATH1 from VU1's XGKICK, PATH2 from
// VIF1's DIRECT, PATH3 from the GIF DMA channel) meet. So far only its entry: the unit itself (the
// path buffers, the tag walk, the arbitration and the hand-off to the GS thread) is not built, so
// a transfer is recorded as it arrives and taken whole. The record keeps the latest
// GIF_TRANSFER_RECORD_LIMIT transfers, so that a long run does not grow it without end.

// GIF_STAT: M3P (PATH3 masked by VIF1's MSKPATH3), IMT, PSE, P2Q (PATH2 queued), OPH, APATH (the
// active path: 0 idle, 1-3 PATH1-3) and DIR.
inline constexpr std::uint32_t GIF_CTRL = 0x10003000;
inline constexpr std::uint32_t GIF_MODE = 0x10003010;
inline constexpr std::uint32_t GIF_STAT = 0x10003020;
// GIF_CTRL: RST (soft reset) and PSE (PATH3 paused); GIF_MODE: M3R (PATH3 masked) and IMT.
inline constexpr std::uint32_t GIF_CTRL_RST = 1u << 0;
inline constexpr std::uint32_t GIF_CTRL_PSE = 1u << 3;
inline constexpr std::uint32_t GIF_MODE_M3R = 1u << 0;
inline constexpr std::uint32_t GIF_MODE_IMT = 1u << 2;
inline constexpr std::uint32_t GIF_STAT_M3R = 1u << 0;
inline constexpr std::uint32_t GIF_STAT_M3P = 1u << 1;
inline constexpr std::uint32_t GIF_STAT_IMT = 1u << 2;
inline constexpr std::uint32_t GIF_STAT_PSE = 1u << 3;
inline constexpr std::uint32_t GIF_STAT_P3Q = 1u << 6;
inline constexpr std::uint32_t GIF_STAT_P2Q = 1u << 7;
inline constexpr std::uint32_t GIF_STAT_OPH = 1u << 9;
inline constexpr std::uint32_t GIF_STAT_APATH_SHIFT = 10;
inline constexpr std::uint32_t GIF_STAT_APATH_MASK = 3u << GIF_STAT_APATH_SHIFT;
inline constexpr std::uint32_t GIF_STAT_DIR = 1u << 12;
inline constexpr std::uint32_t GIF_APATH_IDLE = 0;
inline constexpr std::uint32_t GIF_APATH_PATH1 = 1;
inline constexpr std::uint32_t GIF_APATH_PATH2 = 2;
inline constexpr std::uint32_t GIF_APATH_PATH3 = 3;

// Transfer types; the low two bits are the path index.
inline constexpr std::uint32_t GIF_TRANSFER_XGKICK = 0x100;
inline constexpr std::uint32_t GIF_TRANSFER_MTVU = 0x200;
inline constexpr std::uint32_t GIF_TRANSFER_DIRECT = 0x301;
inline constexpr std::uint32_t GIF_TRANSFER_DIRECTHL = 0x401;
inline constexpr std::uint32_t GIF_TRANSFER_DMA = 0x502;
inline constexpr std::uint32_t GIF_TRANSFER_FIFO = 0x602;

inline constexpr std::size_t GIF_TRANSFER_RECORD_LIMIT = 4096;

class GifUnit
{
public:
	// One transfer as it was handed over.
	struct Transfer
	{
		std::uint32_t type;
		std::vector<std::uint8_t> bytes;
	};

	// A SIGNAL register write held back because CSR.SIGNAL was still set: every path stops until
	// the EE acknowledges it.
	struct QueuedSignal
	{
		std::uint32_t data = 0;
		std::uint32_t mask = 0;
		bool waiting = false;
	};

	// Where the GS thread finds a path's packets: the path buffer, and the bytes handed over but
	// not yet taken by the GS thread.
	struct PathBuffer
	{
		std::vector<std::uint8_t> buffer;
		std::atomic<std::int32_t> pendingBytes{0};
	};

	// A packet handed to the GS thread: where it starts in its path buffer, its bytes (all ones:
	// a VU-thread placeholder), its cycles and further bytes released with it.
	struct GifPacket
	{
		std::uint32_t offset = 0;
		std::uint32_t size = 0;
		std::int32_t cycles = 0;
		std::int32_t extraBytes = 0;
	};
	static_assert(sizeof(GifPacket) == 16);

	// PATH1 while VU1 runs on the VU thread: the thread assembles a packet per program from its
	// kicks and queues it when the program ends; the GS thread takes the packets in order, one per
	// placeholder the EE queued with the program start.
	struct VuThreadPath1
	{
		static constexpr std::uint32_t QUEUE_SIZE = 0x40000;
		// EE side: program starts not yet handed to the GS thread.
		std::uint32_t placeholderCount = 0;
		// VU thread: the packet of the running program and the tag walk over its kicks.
		GifPacket packet;
		std::uint32_t offset = 0;
		std::uint32_t loopsLeft = 0;
		std::uint32_t regsPerLoop = 0;
		std::uint32_t regCursor = 0;
		std::uint64_t regs = 0;
		std::uint32_t flag = 0;
		std::uint32_t dataQuadwordsLeft = 0;
		bool tagActive = false;
		// VU thread: the kicked transfers, the latest GIF_TRANSFER_RECORD_LIMIT of them.
		std::deque<Transfer> transfers;
		std::unique_ptr<GifPacket[]> queue = std::make_unique<GifPacket[]>(QUEUE_SIZE);
		alignas(64) std::atomic<std::uint32_t> writeIndex{0};
		alignas(64) std::atomic<std::uint32_t> readIndex{0};
	};

	// Appends size bytes to the path of the transfer type; returns the bytes taken.
	std::uint32_t TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size);
	// Whether a path (0-2) holds no packet it has not finished: so far always, as every transfer
	// is taken whole.
	bool IsPathIdle(std::uint32_t path) const;
	// Whether VIF1's DIRECT may hand PATH2 a packet now, by GIF_STAT's active path and its DIR and
	// PSE bits (no path is ever busy with image data yet, and SIGNAL never stalls the unit).
	bool CanRunPath2() const;

	// Runs the arbitration and hands finished packets to the GS thread; returns PATH3's bytes to
	// rewind when isPath3. The unit takes transfers whole, so there is nothing to arbitrate yet:
	// the calls are counted.
	std::uint32_t Execute(bool isPath3);
	// The unit's reset: hard from the EE hardware reset, soft from GIF_CTRL.RST. So far it
	// clears GIF_STAT, GIF_CTRL and GIF_MODE and counts the calls.
	void Reset(bool soft);

	// VU thread: a kick's data for PATH1, whose SIGNAL, FINISH and LABEL writes become the VU
	// thread's events.
	void TransferVuThreadPath1(const std::uint8_t* data, std::uint32_t size);
	// VU thread, at a program's end: queues the program's packet for the GS thread, waiting
	// while the queue is full.
	void FinishVuThreadPacket();
	// The hard reset's part for PATH1's VU-thread queue: no placeholder, no packet, empty.
	void ClearVuThreadPath1();

	std::deque<Transfer> transfers;
	VuThreadPath1 vuThreadPath1;
	QueuedSignal signal;
	// FINISH: raised once the GS reported it, pending while a FINISH waits for the paths to drain.
	bool finishRaised = false;
	bool finishPending = false;
	std::array<PathBuffer, 3> paths;
	std::uint32_t executeCalls = 0;
	std::uint32_t hardResets = 0;
	std::uint32_t softResets = 0;
};

extern GifUnit gifUnit;

// Applies a pending FINISH to CSR, raising the GS interrupt once unless IMR masks it.
void GsCsr_ApplyPendingFinish();
