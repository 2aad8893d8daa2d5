#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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

	std::deque<Transfer> transfers;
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
