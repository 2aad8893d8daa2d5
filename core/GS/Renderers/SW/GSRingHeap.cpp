/*
 * Hands out memory from one current buffer used as a ring of four quarters, each with its own
 * count of live allocations. Reserve moves forward through the quarters and enters one only when
 * its count is zero; otherwise Grow replaces the buffer. A replaced buffer lives on until its last
 * allocation is released, since the use total reaches zero only then. Reservations change the
 * plain position and m_buffer, so they must not run concurrently; Release touches only atomics and
 * fields fixed at creation, so it can run on another thread.
 */
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <cstdio>

// The first 64 bytes of every buffer.
struct alignas(64) GSRingHeap::Buffer
{
	// 1 while the heap still allocates here, plus need (size + prefix + 8) of every live
	// allocation.
	std::atomic<uint64_t> use;
	// Quarter q's live allocations in bits 16q to 16q + 15.
	std::atomic<uint64_t> quarters;
	uint64_t size; // 4 << shift
	uint64_t position; // where the next allocation may start
	uint32_t shift; // log2 of the quarter size
	// Kept per buffer because a buffer can outlive the heap, and whoever drops the last use frees
	// it through this pointer; the allocator must therefore outlive every allocation.
	const BufferAllocator* allocator;
};

namespace
{
	constexpr uint64_t HeaderSize = 64;

	void* AllocateAligned(size_t size)
	{
		return ::operator new(size, std::align_val_t{64}, std::nothrow);
	}

	void FreeAligned(void* buffer, size_t)
	{
		::operator delete(buffer, std::align_val_t{64});
	}

	static_assert(HeaderSize % 64 == 0);

	// The mask is a power-of-two alignment minus one: AlignUp(80, 31) is 111 & ~31 = 96.
	uint64_t AlignUp(uint64_t value, uint64_t mask)
	{
		return (value + mask) & ~mask;
	}

	// One in the counter of each quarter from first to last.
	uint64_t QuarterOnes(uint64_t first, uint64_t last)
	{
		uint64_t ones = 0;
		for (uint64_t q = first; q <= last; q++)
			ones |= uint64_t{1} << (16 * q);
		return ones;
	}
} // namespace

const GSRingHeap::BufferAllocator GSRingHeap::DefaultAllocator = {&AllocateAligned, &FreeAligned};

GSRingHeap::GSRingHeap(const BufferAllocator& allocator)
	: m_allocator(&allocator)
{
	CreateBuffer();
}

GSRingHeap::~GSRingHeap()
{
	ReleaseBuffer();
}

GSRingHeap::Buffer* GSRingHeap::NewBuffer(uint32_t shift)
{
	const uint64_t size = uint64_t{4} << shift;
	void* memory = m_allocator->allocate(size);
	if (!memory)
		return nullptr;
	static_assert(sizeof(Buffer) == HeaderSize);
	Buffer* buffer = new (memory) Buffer;
	buffer->use.store(1, std::memory_order_relaxed);
	buffer->quarters.store(0, std::memory_order_relaxed);
	buffer->size = size;
	buffer->position = HeaderSize;
	buffer->shift = shift;
	buffer->allocator = m_allocator;
	return buffer;
}

// Gives up the heap's own 1 in the use total. With allocations still live the buffer stays, and
// the last Release frees it instead.
void GSRingHeap::DropHold(Buffer* buffer)
{
	if (buffer->use.fetch_sub(1, std::memory_order_acq_rel) == 1)
	{
		const BufferAllocator* allocator = buffer->allocator;
		const uint64_t size = buffer->size;
		buffer->~Buffer();
		allocator->free(buffer, size);
	}
}

bool GSRingHeap::CreateBuffer()
{
	Buffer* buffer = NewBuffer(FirstShift);
	// On failure the current buffer, if there is one, is left in place. After a failure in the
	// constructor, the next Reserve tries again.
	if (!buffer)
		return false;
	if (m_buffer)
		DropHold(m_buffer);
	m_buffer = buffer;
	return true;
}

void GSRingHeap::ReleaseBuffer()
{
	if (m_buffer)
		DropHold(std::exchange(m_buffer, nullptr));
}

// Lays out an 8-byte pointer to the buffer, the prefix, then the object, and returns the address
// of the prefix. The stored pointer is how Release finds the buffer, even after the heap has moved
// to another.
void* GSRingHeap::Commit(Buffer* buffer, size_t objectOffset, size_t size, size_t prefix, uint64_t quarters)
{
	const uint64_t start = objectOffset - prefix - 8;
	buffer->position = objectOffset + size;
	buffer->quarters.fetch_add(quarters, std::memory_order_relaxed);
	buffer->use.fetch_add(size + prefix + 8, std::memory_order_relaxed);
	uint8_t* base = reinterpret_cast<uint8_t*>(buffer);
	*reinterpret_cast<Buffer**>(base + start) = buffer;
	return base + start + 8;
}

void* GSRingHeap::Reserve(size_t size, size_t alignMask, size_t prefix)
{
	// Nothing larger than half the largest buffer; this also keeps the sums below from wrapping.
	if (size > (uint64_t{2} << MaxShift) || prefix > 4096 || alignMask > 4095)
		return nullptr;
	if (!m_buffer && !CreateBuffer())
		return nullptr;

	Buffer* buffer = m_buffer;
	const uint64_t need = size + prefix + 8;
	if (need > buffer->size / 2)
		return Grow(size, alignMask, prefix);

	const uint32_t shift = buffer->shift;
	uint64_t objectOffset = AlignUp(buffer->position + prefix + 8, alignMask);
	// Taken from the last used byte, so a position exactly on a boundary has not entered the next
	// quarter yet. With 1024-byte quarters, position 1000, size 100, prefix 8 and mask 31, the
	// object lands at 1024 and its start at 1008: quarter 1 is entered, and quarters 0 and 1 are
	// both counted.
	const uint64_t lastOccupied = (buffer->position - 1) >> shift;
	uint64_t first = (objectOffset - prefix - 8) >> shift;
	uint64_t end = (objectOffset + size - 1) >> shift;

	uint64_t entered = 0; // quarters this allocation moves into
	if (end > lastOccupied && end < 4)
	{
		entered = QuarterOnes(lastOccupied + 1, end);
	}
	else if (end >= 4)
	{
		// Past the end of the ring: start again after the header.
		objectOffset = AlignUp(HeaderSize + prefix + 8, alignMask);
		first = 0;
		end = (objectOffset + size - 1) >> shift;
		// Quarter 0 is checked as well, because its earlier allocations may still be live where
		// the ring restarts.
		entered = QuarterOnes(0, end);
	}

	// A quarter ahead that still holds live allocations means the ring is full.
	const uint64_t counts = buffer->quarters.load(std::memory_order_acquire);
	for (uint64_t q = 0; q < 4; q++)
	{
		if ((entered >> (16 * q)) & 1 && ((counts >> (16 * q)) & 0xFFFF) != 0)
			return Grow(size, alignMask, prefix);
	}

	return Commit(buffer, objectOffset, size, prefix, QuarterOnes(first, end));
}

// Picks a buffer at least one step larger in which the need fits half, and allocates at its start
// without a quarter check, as it is empty. On failure it returns null and keeps the old buffer.
void* GSRingHeap::Grow(size_t size, size_t alignMask, size_t prefix)
{
	const uint64_t need = size + prefix + 8;
	const uint32_t current = m_buffer->shift;

	uint32_t shift = current + 1;
	while (need > (uint64_t{2} << shift))
	{
		if (++shift > MaxShift)
			return nullptr;
	}
	// From LargestDoublingShift on, a larger buffer is made only when the need requires it.
	// Otherwise a fresh one a step smaller than planned takes over, which can be the current size
	// again.
	if (shift - 1 >= LargestDoublingShift && need <= (uint64_t{2} << (shift - 1)))
	{
		std::fprintf(stderr, "GSRingHeap: Refusing to grow to %umb\n", static_cast<unsigned>((uint64_t{4} << shift) >> 20));
		shift--;
	}

	Buffer* buffer = NewBuffer(shift);
	if (!buffer)
		return nullptr;
	DropHold(m_buffer);
	m_buffer = buffer;

	const uint64_t objectOffset = AlignUp(HeaderSize + prefix + 8, alignMask);
	const uint64_t first = (objectOffset - prefix - 8) >> shift;
	const uint64_t end = (objectOffset + size - 1) >> shift;
	return Commit(buffer, objectOffset, size, prefix, QuarterOnes(first, end));
}

// Takes the address Commit returned and the same size plus prefix; any other size would unbalance
// both counters.
void GSRingHeap::Release(void* prefix, size_t sizeWithPrefix)
{
	uint8_t* start = static_cast<uint8_t*>(prefix) - 8;
	Buffer* buffer = *reinterpret_cast<Buffer**>(start);
	const uint64_t offset = static_cast<uint64_t>(start - reinterpret_cast<uint8_t*>(buffer));
	const uint32_t shift = buffer->shift;

	// An allocation spans at most half a buffer, so its start, middle and end meet every quarter
	// it was counted in.
	const uint64_t q0 = offset >> shift;
	const uint64_t q1 = (offset + (sizeWithPrefix + 8) / 2) >> shift;
	const uint64_t q2 = (offset + sizeWithPrefix + 7) >> shift;
	// Combined with OR so that a quarter met twice is subtracted once: start 1008 with 108 bytes
	// in 1024-byte quarters gives quarters 0, 1 and 1, matching what Commit added.
	uint64_t ones = uint64_t{1} << (16 * q0);
	ones |= uint64_t{1} << (16 * q1);
	ones |= uint64_t{1} << (16 * q2);
	// Must come before the use total is lowered, since after that another thread may free the
	// buffer.
	buffer->quarters.fetch_sub(ones, std::memory_order_release);

	const uint64_t need = sizeWithPrefix + 8;
	if (buffer->use.fetch_sub(need, std::memory_order_acq_rel) == need)
	{
		const BufferAllocator* allocator = buffer->allocator;
		const uint64_t size = buffer->size;
		buffer->~Buffer();
		allocator->free(buffer, size);
	}
}

// Stores the size with its 8-byte prefix ahead of the block, so ReleaseBlock needs only the
// pointer.
void* GSRingHeap::ReserveBlock(size_t size, size_t alignMask)
{
	void* prefix = Reserve(size, alignMask, 8);
	if (!prefix)
		return nullptr;
	*static_cast<uint64_t*>(prefix) = size + 8;
	return static_cast<uint8_t*>(prefix) + 8;
}

void GSRingHeap::ReleaseBlock(void* block)
{
	uint8_t* prefix = static_cast<uint8_t*>(block) - 8;
	Release(prefix, static_cast<size_t>(*reinterpret_cast<uint64_t*>(prefix)));
}

size_t GSRingHeap::BufferSize() const
{
	return m_buffer ? static_cast<size_t>(m_buffer->size) : 0;
}

uint32_t GSRingHeap::QuarterCount(uint32_t q) const
{
	if (!m_buffer || q > 3)
		return 0;
	return static_cast<uint32_t>((m_buffer->quarters.load(std::memory_order_acquire) >> (16 * q)) & 0xFFFF);
}
