#pragma once

#include "core/GS/State/GSRegisters.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class SaveStateBase;

// The GIF unit: where the GS packets of the three paths (PATH1 from VU1's XGKICK, PATH2 from
// VIF1's DIRECT, PATH3 from the GIF DMA channel and the GIF FIFO window) meet. Each path keeps its
// data in its own buffer, walks the GIF tags to cut it into whole packets and hands the packets by
// reference to the GS thread, which moves the bytes into the GS. The unit arbitrates between the
// paths as GIF_STAT reports it and watches the register writes the EE must see at once (SIGNAL,
// FINISH, LABEL and the download's image-transfer registers). EE thread only, except PATH1's
// appends while VU1 runs on the VU thread.

inline constexpr std::uint32_t GIF_CTRL = 0x10003000;
inline constexpr std::uint32_t GIF_MODE = 0x10003010;
inline constexpr std::uint32_t GIF_STAT = 0x10003020;
// GIF_CTRL: RST (soft reset) and PSE (PATH3 paused); GIF_MODE: M3R (PATH3 masked) and IMT.
inline constexpr std::uint32_t GIF_CTRL_RST = 1u << 0;
inline constexpr std::uint32_t GIF_CTRL_PSE = 1u << 3;
inline constexpr std::uint32_t GIF_MODE_M3R = 1u << 0;
inline constexpr std::uint32_t GIF_MODE_IMT = 1u << 2;
// GIF_STAT: M3R and M3P (PATH3 masked by GIF_MODE or by VIF1's MSKPATH3), IMT, PSE, IP3 (PATH3
// interrupted by a slice), P3Q/P2Q/P1Q (path queued), OPH, APATH (0 idle, 1-3 PATH1-3), DIR, FQC.
inline constexpr std::uint32_t GIF_STAT_M3R = 1u << 0;
inline constexpr std::uint32_t GIF_STAT_M3P = 1u << 1;
inline constexpr std::uint32_t GIF_STAT_IMT = 1u << 2;
inline constexpr std::uint32_t GIF_STAT_PSE = 1u << 3;
inline constexpr std::uint32_t GIF_STAT_IP3 = 1u << 5;
inline constexpr std::uint32_t GIF_STAT_P3Q = 1u << 6;
inline constexpr std::uint32_t GIF_STAT_P2Q = 1u << 7;
inline constexpr std::uint32_t GIF_STAT_P1Q = 1u << 8;
inline constexpr std::uint32_t GIF_STAT_OPH = 1u << 9;
inline constexpr std::uint32_t GIF_STAT_APATH_SHIFT = 10;
inline constexpr std::uint32_t GIF_STAT_APATH_MASK = 3u << GIF_STAT_APATH_SHIFT;
inline constexpr std::uint32_t GIF_STAT_DIR = 1u << 12;
inline constexpr std::uint32_t GIF_STAT_FQC_SHIFT = 24;
inline constexpr std::uint32_t GIF_STAT_FQC_MASK = 0x1fu << GIF_STAT_FQC_SHIFT;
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

enum class GifPathMode : std::uint32_t
{
	Idle = 0,
	Packed = 1,
	Reglist = 2,
	Image = 3,
	Wait = 4,
};

// A packet handed to the GS thread: where it starts in its path buffer, its bytes (all ones: a
// VU-thread placeholder), its cycles and further bytes the GS thread releases with it.
struct GifPacket
{
	std::uint32_t offset = 0;
	std::uint32_t size = 0;
	std::int32_t cycles = 0;
	std::int32_t extraBytes = 0;
};
static_assert(sizeof(GifPacket) == 16);

inline constexpr std::uint32_t GIF_PACKET_PLACEHOLDER = 0xffffffffu;

// One path: its buffer, the tag walk over it and the packet being assembled.
class GifPath
{
public:
	static constexpr std::uint32_t CAPACITY = 0x900000;
	// Once a tag starts past this offset, the packet in progress moves to the buffer's start.
	static constexpr std::uint32_t COMPACT_THRESHOLD = CAPACITY - 0x100400;

	explicit GifPath(std::uint32_t pathIndex);

	// Bytes of the buffer that queued GS-thread commands have not consumed yet.
	std::atomic<std::int32_t> pendingBytes{0};

	std::uint8_t* Data() { return m_buffer.get(); }
	const std::uint8_t* Data() const { return m_buffer.get(); }

	std::uint32_t usedBytes = 0;
	std::uint32_t parsePos = 0;
	// Bytes behind a PATH3 packet that ended while PATH3 was masked: the DMA takes them back.
	std::uint32_t rewindBytes = 0;

	// The tag being worked on.
	GIFPacketTag tag = {};
	std::uint32_t loopsLeft = 0;
	std::uint32_t regsPerLoop = 0;
	std::uint32_t regCursor = 0;
	std::uint32_t length = 0;
	std::uint32_t cycles = 0;
	std::array<std::uint8_t, 16> regs = {};
	bool hasAddressData = false;
	bool tagActive = false;

	GifPacket packet;
	std::uint32_t index;
	GifPathMode state = GifPathMode::Idle;

	// Appends the data, compacting and waiting for the GS thread as the buffer needs.
	void AppendData(const std::uint8_t* data, std::uint32_t size);
	// Moves the packet in progress (and what follows it) to the buffer's start.
	void CompactBuffer();
	// The next whole packet, or false when the data ends inside one.
	bool ParseNextPacket(GifPacket& out);
	// An A+D write the EE must see; true when a SIGNAL was queued.
	bool HandleRegisterWrite(const std::uint8_t* quadword);

	// Unread bytes, or a tag or packet in progress.
	bool HasWork() const;
	bool IsRunByVuThread() const;
	// Clears the tag and packet state and drops unread bytes.
	void SoftReset();

private:
	void WaitForRoom() const;
	void ReadTag();
	// Finishes the packet: true with out filled.
	bool FinishPacket(GifPacket& out);

	struct FreeDeleter
	{
		void operator()(std::uint8_t* p) const;
	};
	std::unique_ptr<std::uint8_t, FreeDeleter> m_buffer;
};

class GifUnit
{
public:
	GifUnit();

	// A SIGNAL register write held back because CSR.SIGNAL was still set: every path stops until
	// the EE acknowledges it.
	struct QueuedSignal
	{
		std::uint32_t data = 0;
		std::uint32_t mask = 0;
		bool waiting = false;
	};

	// PATH1 while VU1 runs on the VU thread: the thread assembles a packet per program from its
	// kicks in PATH1's buffer and queues it when the program ends; the GS thread takes the packets
	// in order, one per placeholder the EE queued with the program start.
	struct VuThreadPath1
	{
		static constexpr std::uint32_t QUEUE_SIZE = 0x40000;
		// EE side: program starts not yet handed to the GS thread.
		std::uint32_t placeholderCount = 0;
		// VU thread: the packet of the running program and the tag walk over its kicks.
		GifPacket packet;
		std::uint32_t loopsLeft = 0;
		std::uint32_t regsPerLoop = 0;
		std::uint32_t regCursor = 0;
		std::uint64_t regs = 0;
		std::uint32_t flag = 0;
		std::uint32_t dataQuadwordsLeft = 0;
		bool tagActive = false;
		std::unique_ptr<GifPacket[]> queue = std::make_unique<GifPacket[]>(QUEUE_SIZE);
		alignas(64) std::atomic<std::uint32_t> writeIndex{0};
		alignas(64) std::atomic<std::uint32_t> readIndex{0};
	};

	// Entry of every producer: appends size bytes to the path of the transfer type and runs the
	// unit; returns the bytes taken (less PATH3's rewind; 0 when the path may not run now).
	std::uint32_t TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size);
	// Runs the arbitration and hands finished packets to the GS thread; returns PATH3's bytes to
	// rewind when isPath3.
	std::uint32_t Execute(bool isPath3);
	// Hard from the EE hardware reset, soft from GIF_CTRL.RST.
	void Reset(bool soft);

	// Whether the path (0-2) has nothing to do.
	bool IsPathIdle(std::uint32_t path) const { return !HasWork(path); }
	bool HasWork(std::uint32_t path) const;
	// Whether VIF1's DIRECT may hand PATH2 a packet now (the refusal rules of TransferData).
	bool CanRunPath2() const;
	// PATH3 may run: APATH is 3, or 0 with PATH3 not masked; no SIGNAL queued; neither PSE nor DIR.
	bool CanDoPath3() const;
	// GIF_STAT.M3R or M3P with PATH3 between packets.
	bool IsPath3Masked() const;

	// The two ways a path hands work to the GS thread.
	void AddPathPacket(const GifPacket& packet, std::uint32_t path);
	void ReleasePathBytes(std::uint32_t bytes, std::uint32_t path);

	// VU thread: a kick's data for PATH1, whose SIGNAL, FINISH and LABEL writes become the VU
	// thread's events.
	void TransferVuThreadPath1(const std::uint8_t* data, std::uint32_t size);
	// VU thread, at a program's end: queues the program's packet for the GS thread, waiting
	// while the queue is full.
	void FinishVuThreadPacket();
	// The hard reset's part for PATH1's VU-thread queue: no placeholder, no packet, empty.
	void ClearVuThreadPath1();

	std::array<GifPath, 3> paths;
	VuThreadPath1 vuThreadPath1;
	QueuedSignal signal;
	// FINISH: raised once the GS reported it, pending while a FINISH waits for the paths to drain.
	bool finishRaised = false;
	bool finishPending = false;
	std::uint32_t lastSource = 0;
};

extern GifUnit gifUnit;

// Applies a pending FINISH to CSR, raising the GS interrupt once unless IMR masks it.
void GsCsr_ApplyPendingFinish();

// The section "Gif Unit"; false on a stream error or a damaged section.
bool FreezeGifUnit(SaveStateBase& state);
