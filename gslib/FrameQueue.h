#pragma once

#include "gslib/FrameCommands.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr std::size_t GSRegisterBlockBytes = 8192;

// One frame on its way from the runner's calls to the GS thread; owned by one party at a time
// (the producer, the queue, then the worker).
struct FramePacket
{
	FrameCommandBuffer commands;
	alignas(16) std::uint8_t registers[GSRegisterBlockBytes] = {};
	std::uint32_t field = 0;
	// Set in packets of kvexgs_vsync.
	std::uint8_t vsync = 0;
	// Set in the packet of kvexgs_close, which carries no commands.
	std::uint8_t quit = 0;
};

// The one hand-over between the runner's threads and the GS thread: a queue of at most three
// packets, the free list that brings command buffers back (at most four), the worker's open
// result and the count of dropped frames, all under one mutex. A producer that finds the queue
// full waits up to two seconds and then drops its frame: a slow GPU costs frames, never a stalled
// game. A dropped frame loses only its presentation: its commands (GIF data, transfers, switches)
// are carried into the next frame that is queued, so that frame shows everything drawn so far.
// What is carried grows only by one dropped frame per deadline. A frame that asks for a snapshot
// is never dropped: the host that asked for it gets it, however long the wait.
class FrameQueue
{
public:
	static constexpr std::size_t MaxQueued = 3;
	static constexpr std::size_t MaxFreeBuffers = 4;
	static constexpr std::chrono::nanoseconds DropDeadline{2'000'000'000};

	// The worker's report about the GS: still pending, opened or failed.
	enum class OpenResult : std::int32_t
	{
		Failed = -1,
		Pending = 0,
		Opened = 1,
	};

	// Queues the packet, or drops it after the deadline, keeping its commands for the next packet
	// queued; the first four drops of the process are reported on standard error. A packet that
	// must arrive (a frame with a snapshot, close's quit packet) waits for room without a
	// deadline. A quit packet discards what dropped frames left: the GS that would run it closes.
	// True when it was queued.
	bool Push(std::unique_ptr<FramePacket> packet, bool neverDrop = false);
	// The oldest packet, waiting while there is none; wakes every waiting producer.
	std::unique_ptr<FramePacket> Pop();

	// The most recently returned buffer, or an empty one.
	FrameCommandBuffer TakeFreeBuffer();
	// Cleared and kept for a later frame while the free list has room, freed otherwise.
	void ReturnBuffer(FrameCommandBuffer buffer);

	void SetOpenResult(OpenResult result);
	// Waits, without a time limit, until the result is no longer pending.
	OpenResult WaitForOpenResult();

	std::uint64_t DroppedFrames() const;
	std::size_t QueuedPackets() const;
	std::size_t FreeBuffers() const;
	// The capacities of the buffers on the free list, most recently returned last.
	std::vector<std::size_t> FreeBufferCapacities() const;
	// The bytes of commands that dropped frames left for the next packet.
	std::size_t CarriedBytes() const;

	// Tests: a shorter deadline for full-queue waits; zero restores the real one.
	void SetDropDeadlineForTest(std::chrono::nanoseconds deadline);

private:
	mutable std::mutex m_mutex;
	std::condition_variable m_notEmpty;
	std::condition_variable m_notFull;
	std::condition_variable m_openResultChanged;
	std::deque<std::unique_ptr<FramePacket>> m_packets;
	std::vector<FrameCommandBuffer> m_freeBuffers;
	// The commands of frames dropped since the last packet was queued, oldest first.
	FrameCommandBuffer m_carried;
	OpenResult m_openResult = OpenResult::Pending;
	std::uint64_t m_dropped = 0;
	std::chrono::nanoseconds m_deadline = DropDeadline;
};

// The queue of the library, for the life of the process.
FrameQueue& LibraryFrameQueue();
