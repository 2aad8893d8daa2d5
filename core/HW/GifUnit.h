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

	// Runs the arbitration and hands finished packets to the GS thread; returns PATH3's bytes to
	// rewind when isPath3. The unit takes transfers whole, so there is nothing to arbitrate yet:
	// the calls are counted.
	std::uint32_t Execute(bool isPath3);

	std::deque<Transfer> transfers;
	QueuedSignal signal;
	// FINISH: raised once the GS reported it, pending while a FINISH waits for the paths to drain.
	bool finishRaised = false;
	bool finishPending = false;
	std::array<PathBuffer, 3> paths;
	std::uint32_t executeCalls = 0;
};

extern GifUnit gifUnit;
