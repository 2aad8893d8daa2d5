#include "FdCapture.h"
#include "LogCapture.h"

#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace kvex::test;

namespace
{
	// Buffers from mmap without reserving memory (the 64 MB cases touch only a few pages), with a
	// record of every live buffer and an injectable failure.
	struct RecordingAllocator
	{
		static inline std::mutex mutex;
		static inline std::map<void*, size_t> live;
		static inline size_t allocations = 0;
		static inline size_t frees = 0;
		static inline bool fail = false;

		static void* Allocate(size_t size)
		{
			std::lock_guard lock(mutex);
			if (fail)
				return nullptr;
			void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
			if (p == MAP_FAILED)
				return nullptr;
			live[p] = size;
			allocations++;
			return p;
		}

		static void Free(void* buffer, size_t size)
		{
			std::lock_guard lock(mutex);
			EXPECT_EQ(live.count(buffer), 1u);
			EXPECT_EQ(live[buffer], size);
			live.erase(buffer);
			frees++;
			munmap(buffer, size);
		}

		static void Reset()
		{
			std::lock_guard lock(mutex);
			live.clear();
			allocations = frees = 0;
			fail = false;
		}

		static size_t LiveCount()
		{
			std::lock_guard lock(mutex);
			return live.size();
		}

		static constexpr GSRingHeap::BufferAllocator kAllocator = {&Allocate, &Free};
	};

	class GSRingHeapTest : public testing::Test
	{
	protected:
		void SetUp() override { RecordingAllocator::Reset(); }
		void TearDown() override { EXPECT_EQ(RecordingAllocator::LiveCount(), 0u) << "a buffer was never freed"; }
	};

	// A block allocation with its recorded size, filled with a pattern that must survive.
	struct HeapBlock
	{
		uint8_t* data;
		size_t size;
		uint8_t pattern;
	};

	HeapBlock Reserve(GSRingHeap& heap, size_t size, uint8_t pattern)
	{
		uint8_t* data = static_cast<uint8_t*>(heap.ReserveBlock(size, 31));
		if (data)
			std::memset(data, pattern, std::min<size_t>(size, 4096));
		return {data, size, pattern};
	}

	bool Intact(const HeapBlock& b)
	{
		for (size_t i = 0; i < std::min<size_t>(b.size, 4096); i++)
			if (b.data[i] != b.pattern)
				return false;
		return true;
	}
} // namespace

TEST_F(GSRingHeapTest, FirstBufferIs64KBWithQuartersOf16KB)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	EXPECT_EQ(heap.BufferSize(), 65536u);
	for (uint32_t q = 0; q < 4; q++)
		EXPECT_EQ(heap.QuarterCount(q), 0u);

	// An allocation is counted in every quarter it touches, and released from all of them.
	void* first = heap.ReserveBlock(16000, 63);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
	void* second = heap.ReserveBlock(1000, 31); // from about 16 KB: quarters 0 and 1
	EXPECT_EQ(heap.QuarterCount(0), 2u);
	EXPECT_EQ(heap.QuarterCount(1), 1u);
	GSRingHeap::ReleaseBlock(first);
	GSRingHeap::ReleaseBlock(second);
	for (uint32_t q = 0; q < 4; q++)
		EXPECT_EQ(heap.QuarterCount(q), 0u);
	EXPECT_EQ(RecordingAllocator::allocations, 1u);
}

TEST_F(GSRingHeapTest, RequestOverHalfABufferMovesToABufferLargeEnoughAtOnce)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	const HeapBlock small = Reserve(heap, 100, 0x11);

	// 40000 bytes plus bookkeeping exceed half of 64 KB but fit half of 128 KB.
	const HeapBlock large = Reserve(heap, 40000, 0x22);
	ASSERT_NE(large.data, nullptr);
	EXPECT_EQ(heap.BufferSize(), 131072u);
	// 300000 bytes skip the doublings that would not hold them.
	const HeapBlock larger = Reserve(heap, 300000, 0x33);
	ASSERT_NE(larger.data, nullptr);
	EXPECT_EQ(heap.BufferSize(), 1048576u);
	EXPECT_EQ(RecordingAllocator::allocations, 3u);

	// The abandoned buffers live on while they hold allocations.
	EXPECT_EQ(RecordingAllocator::LiveCount(), 3u);
	EXPECT_TRUE(Intact(small));
	EXPECT_TRUE(Intact(large));
	GSRingHeap::ReleaseBlock(small.data);
	EXPECT_EQ(RecordingAllocator::LiveCount(), 2u);
	GSRingHeap::ReleaseBlock(large.data);
	EXPECT_EQ(RecordingAllocator::LiveCount(), 1u);
	GSRingHeap::ReleaseBlock(larger.data);
}

TEST_F(GSRingHeapTest, AllocationsAliveAfterALapGrowTheHeapInsteadOfBeingOverwritten)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	std::vector<HeapBlock> blocks;
	uint8_t pattern = 1;
	while (heap.BufferSize() == 65536u)
		blocks.push_back(Reserve(heap, 3000, pattern++));
	EXPECT_EQ(heap.BufferSize(), 131072u);
	for (const HeapBlock& b : blocks)
		EXPECT_TRUE(Intact(b));

	// Released in any order, the allocations free the old buffer with the last of them.
	EXPECT_EQ(RecordingAllocator::LiveCount(), 2u);
	for (size_t i = 0; i < blocks.size(); i += 2)
		GSRingHeap::ReleaseBlock(blocks[i].data);
	for (size_t i = 1; i < blocks.size(); i += 2)
		GSRingHeap::ReleaseBlock(blocks[i].data);
	EXPECT_EQ(RecordingAllocator::LiveCount(), 1u);
}

TEST_F(GSRingHeapTest, ReleasedQuartersAreReusedWithoutGrowing)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	// Many laps of short-lived allocations, a few alive at a time, stay in the first buffer.
	std::vector<HeapBlock> alive;
	for (int i = 0; i < 2000; i++)
	{
		alive.push_back(Reserve(heap, 700 + (i * 37) % 900, static_cast<uint8_t>(i)));
		if (alive.size() > 8)
		{
			EXPECT_TRUE(Intact(alive.front()));
			GSRingHeap::ReleaseBlock(alive.front().data);
			alive.erase(alive.begin());
		}
	}
	EXPECT_EQ(heap.BufferSize(), 65536u);
	EXPECT_EQ(RecordingAllocator::allocations, 1u);
	for (const HeapBlock& b : alive)
		GSRingHeap::ReleaseBlock(b.data);
}

TEST_F(GSRingHeapTest, PastSixtyFourMegabytesABusyRingGetsAFreshBufferOfTheSameSize)
{
	constexpr size_t MB = 1024 * 1024;
	GSRingHeap heap(RecordingAllocator::kAllocator);
	std::vector<void*> blocks;
	// 20 MB needs half of a 64 MB buffer.
	blocks.push_back(heap.ReserveBlock(20 * MB, 63));
	ASSERT_EQ(heap.BufferSize(), 64 * MB);
	blocks.push_back(heap.ReserveBlock(20 * MB, 63));
	blocks.push_back(heap.ReserveBlock(20 * MB, 63));
	ASSERT_EQ(heap.BufferSize(), 64 * MB);

	// The next one wraps into quarters that are still busy.
	FdCapture err(2);
	blocks.push_back(heap.ReserveBlock(20 * MB, 63));
	const std::string message = err.finish();
	EXPECT_EQ(message, "GSRingHeap: Refusing to grow to 128mb\n");
	EXPECT_EQ(heap.BufferSize(), 64 * MB);
	for (void* b : blocks)
		ASSERT_NE(b, nullptr);

	// A request too big for half of 64 MB still gets the buffer it needs.
	FdCapture quiet(2);
	blocks.push_back(heap.ReserveBlock(40 * MB, 63));
	EXPECT_EQ(quiet.finish(), "");
	EXPECT_EQ(heap.BufferSize(), 128 * MB);

	for (void* b : blocks)
		GSRingHeap::ReleaseBlock(b);
}

TEST_F(GSRingHeapTest, TheLastReleaseOnAnotherThreadFreesAnAbandonedBuffer)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	void* old = heap.ReserveBlock(1000, 31);
	void* big = heap.ReserveBlock(50000, 31); // moves on to a new buffer
	ASSERT_EQ(RecordingAllocator::LiveCount(), 2u);

	std::thread([old] { GSRingHeap::ReleaseBlock(old); }).join();
	EXPECT_EQ(RecordingAllocator::LiveCount(), 1u);
	EXPECT_EQ(RecordingAllocator::frees, 1u);
	GSRingHeap::ReleaseBlock(big);

	// Dropping the heap's own hold frees the current buffer once it is empty.
	heap.ReleaseBuffer();
	EXPECT_EQ(RecordingAllocator::LiveCount(), 0u);
}

TEST_F(GSRingHeapTest, AFailedBufferAllocationAnswersNullAndKeepsTheHeapUsable)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	const HeapBlock kept = Reserve(heap, 500, 0x5A);

	RecordingAllocator::fail = true;
	EXPECT_EQ(heap.ReserveBlock(50000, 31), nullptr); // needs a new buffer
	EXPECT_EQ(heap.BufferSize(), 65536u);
	const HeapBlock stillFits = Reserve(heap, 500, 0x6B); // the current buffer still serves
	ASSERT_NE(stillFits.data, nullptr);

	// The draw records report the failure and the caller drops the draw.
	LogCapture log;
	auto record = GSRasterizerData::Create(heap);
	ASSERT_TRUE(record);
	EXPECT_FALSE(record->AllocateVertices(heap, 2000, 6000));
	EXPECT_EQ(record->vertices, nullptr);
	EXPECT_TRUE(log.contains("out of memory for the vertices of a software draw"));

	RecordingAllocator::fail = false;
	EXPECT_TRUE(record->AllocateVertices(heap, 2000, 6000));
	EXPECT_TRUE(Intact(kept));
	EXPECT_TRUE(Intact(stillFits));
	record.reset();
	GSRingHeap::ReleaseBlock(kept.data);
	GSRingHeap::ReleaseBlock(stillFits.data);
}

TEST_F(GSRingHeapTest, AFirstBufferThatCouldNotBeAllocatedIsTriedAgain)
{
	RecordingAllocator::fail = true;
	GSRingHeap heap(RecordingAllocator::kAllocator);
	EXPECT_EQ(heap.BufferSize(), 0u);
	EXPECT_EQ(heap.ReserveBlock(100, 31), nullptr);

	LogCapture log;
	EXPECT_FALSE(GSRasterizerData::Create(heap));
	EXPECT_TRUE(log.contains("out of memory for the record of a software draw"));

	RecordingAllocator::fail = false;
	void* block = heap.ReserveBlock(100, 31);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(heap.BufferSize(), 65536u);
	GSRingHeap::ReleaseBlock(block);
}

TEST_F(GSRingHeapTest, ImpossibleRequestsAreRefused)
{
	GSRingHeap heap(RecordingAllocator::kAllocator);
	EXPECT_EQ(heap.ReserveBlock(SIZE_MAX - 4, 31), nullptr);
	EXPECT_EQ(heap.ReserveBlock(size_t{1} << 50, 31), nullptr);
	EXPECT_EQ(heap.BufferSize(), 65536u);
}
