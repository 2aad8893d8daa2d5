/*
 * Hands packets from producers to the worker under one mutex, with a condition variable for each
 * kind of wait. Push waits for room; Pop takes the oldest packet and signals that room. When the
 * wait runs out, the packet's commands move to m_carried, which the next successful Push puts
 * ahead of its own. Command buffers return through a separate free list.
 */
#include "gslib/FrameQueue.h"

#include <cstdio>

namespace
{
	// Enough to tell that frames are being lost without filling the log at 60 per second.
	constexpr std::uint64_t ReportedDrops = 4;
} // namespace

bool FrameQueue::Push(std::unique_ptr<FramePacket> packet, bool neverDrop)
{
	std::unique_lock lock(m_mutex);
	if (neverDrop)
	{
		m_notFull.wait(lock, [this] { return m_packets.size() < MaxQueued; });
	}
	else if (m_packets.size() >= MaxQueued)
	{
		// The end time is fixed once, so wake-ups that find the queue still full don't lengthen
		// the wait.
		const auto deadline = std::chrono::steady_clock::now() + m_deadline;
		m_notFull.wait_until(lock, deadline, [this] { return m_packets.size() < MaxQueued; });
	}

	if (m_packets.size() >= MaxQueued)
	{
		// Only the presentation is dropped: the next packet queued runs these commands first.
		if (m_carried.empty())
			std::swap(m_carried, packet->commands);
		else
			m_carried.AppendRecords(packet->commands);
		// The old count is taken under the lock, so each drop gets its own number; the message is
		// written after unlocking so that slow output holds up nobody.
		const std::uint64_t before = m_dropped++;
		lock.unlock();
		if (before < ReportedDrops)
			std::fputs("[kvex-gs] the GS thread is not keeping up: frame dropped\n", stderr);
		// The packet goes with what is left of its buffer; the free list only takes what the
		// worker returns.
		return false;
	}

	if (packet->quit)
	{
		m_carried.clear();
	}
	else if (!m_carried.empty())
	{
		// Order matters to the GS: with A and B carried and C in the packet, appending gives A, B,
		// C, and the swap puts that into the packet.
		m_carried.AppendRecords(packet->commands);
		std::swap(m_carried, packet->commands);
		// The packet's own buffer, now holding a copy, is kept for the next drop.
		m_carried.clear();
	}
	m_packets.push_back(std::move(packet));
	lock.unlock();
	m_notEmpty.notify_one();
	return true;
}

std::unique_ptr<FramePacket> FrameQueue::Pop()
{
	std::unique_lock lock(m_mutex);
	m_notEmpty.wait(lock, [this] { return !m_packets.empty(); });
	std::unique_ptr<FramePacket> packet = std::move(m_packets.front());
	m_packets.pop_front();
	lock.unlock();
	// Producers with and without a deadline wait on the same condition, and each checks for room
	// again under the lock.
	m_notFull.notify_all();
	return packet;
}

FrameCommandBuffer FrameQueue::TakeFreeBuffer()
{
	std::lock_guard lock(m_mutex);
	if (m_freeBuffers.empty())
		return {};
	FrameCommandBuffer buffer = std::move(m_freeBuffers.back());
	m_freeBuffers.pop_back();
	return buffer;
}

void FrameQueue::ReturnBuffer(FrameCommandBuffer buffer)
{
	buffer.clear();
	std::lock_guard lock(m_mutex);
	// With the list full, the buffer is freed as the parameter ends.
	if (m_freeBuffers.size() < MaxFreeBuffers)
		m_freeBuffers.push_back(std::move(buffer));
}

void FrameQueue::SetOpenResult(OpenResult result)
{
	{
		std::lock_guard lock(m_mutex);
		// The result stays until it is set again, so a wait for a new open needs Pending set
		// first, or it returns the old result at once.
		m_openResult = result;
	}
	m_openResultChanged.notify_all();
}

FrameQueue::OpenResult FrameQueue::WaitForOpenResult()
{
	std::unique_lock lock(m_mutex);
	m_openResultChanged.wait(lock, [this] { return m_openResult != OpenResult::Pending; });
	return m_openResult;
}

std::uint64_t FrameQueue::DroppedFrames() const
{
	std::lock_guard lock(m_mutex);
	return m_dropped;
}

std::size_t FrameQueue::QueuedPackets() const
{
	std::lock_guard lock(m_mutex);
	return m_packets.size();
}

std::size_t FrameQueue::FreeBuffers() const
{
	std::lock_guard lock(m_mutex);
	return m_freeBuffers.size();
}

std::vector<std::size_t> FrameQueue::FreeBufferCapacities() const
{
	std::lock_guard lock(m_mutex);
	std::vector<std::size_t> capacities;
	for (const FrameCommandBuffer& buffer : m_freeBuffers)
		capacities.push_back(buffer.capacity());
	return capacities;
}

std::size_t FrameQueue::CarriedBytes() const
{
	std::lock_guard lock(m_mutex);
	return m_carried.size();
}

void FrameQueue::SetDropDeadlineForTest(std::chrono::nanoseconds deadline)
{
	std::lock_guard lock(m_mutex);
	// Zero or a negative value selects DropDeadline.
	m_deadline = deadline.count() > 0 ? deadline : DropDeadline;
}

FrameQueue& LibraryFrameQueue()
{
	static FrameQueue queue;
	return queue;
}
