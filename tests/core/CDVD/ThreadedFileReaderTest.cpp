// The threaded reader's buffers, worker, read-ahead, failures and cancellation, over a made-up
// image whose chunk fetches are recorded and can be held at a gate.

#include "TestChunkReader.h"
#include "ThreadProbe.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using kvex::test::TestChunkReader;

namespace
{
	constexpr std::uint32_t kBlock = 2048;
	// One chunk fills one buffer: each buffer then holds exactly one chunk.
	constexpr std::uint32_t kBigChunk = 131072;
	constexpr std::uint32_t kBlocksPerBigChunk = kBigChunk / kBlock;

	std::vector<std::uint8_t> Expected(std::uint64_t offset, std::size_t size)
	{
		std::vector<std::uint8_t> bytes(size);
		for (std::size_t i = 0; i < size; i++)
			bytes[i] = TestChunkReader::ByteAt(offset + i);
		return bytes;
	}

	std::unique_ptr<TestChunkReader> OpenReader(std::uint64_t imageBytes, std::uint32_t chunkBytes)
	{
		auto reader = std::make_unique<TestChunkReader>(imageBytes, chunkBytes);
		EXPECT_TRUE(reader->Open("made-up.img", nullptr));
		return reader;
	}

	std::vector<std::uint8_t> Read(TestChunkReader& reader, std::uint32_t first, std::uint32_t count, int* result = nullptr)
	{
		std::vector<std::uint8_t> out(std::size_t{count} * reader.GetBlockLength(), 0xEE);
		const int got = reader.ReadBlocks(out.data(), first, count);
		if (result)
			*result = got;
		else
			EXPECT_EQ(got, static_cast<int>(out.size()));
		return out;
	}

	// Waits until Close (on another thread) has asked the worker to stop.
	void WaitForCancel(const TestChunkReader& reader)
	{
		while (!reader.IsCancelRequested())
			std::this_thread::yield();
	}
} // namespace

// Buffer 0 holds chunk 2 and buffer 1 chunk 1 once a read inside chunk 1 has been read ahead.
TEST(ThreadedFileReader, ServesFromBothBuffersWithoutFetching)
{
	auto reader = OpenReader(std::uint64_t{kBigChunk} * 4, kBigChunk);
	EXPECT_EQ(Read(*reader, 0, 1), Expected(0, kBlock));
	reader->WaitUntilIdle();
	EXPECT_EQ(reader->FetchedChunks(), (std::vector<std::int64_t>{0, 1}));

	// Fully served from buffer 1; what follows is not buffered, so a hint wakes the worker,
	// which reads chunk 2 ahead into buffer 0.
	EXPECT_EQ(Read(*reader, kBlocksPerBigChunk, 1), Expected(kBigChunk, kBlock));
	reader->WaitUntilIdle();
	EXPECT_EQ(reader->FetchedChunks(), (std::vector<std::int64_t>{0, 1, 2}));

	// Wholly inside buffer 1, continued by buffer 0: no hint, no fetch.
	reader->ClearFetched();
	EXPECT_EQ(Read(*reader, kBlocksPerBigChunk + 5, 1), Expected(std::uint64_t{kBigChunk} + 5 * kBlock, kBlock));
	reader->WaitUntilIdle();
	EXPECT_TRUE(reader->FetchedChunks().empty());

	// Straddling buffer 1 and buffer 0: served from both; only the read-ahead of chunk 3 follows.
	const std::uint32_t straddle = 2 * kBlocksPerBigChunk - 1;
	EXPECT_EQ(Read(*reader, straddle, 2), Expected(std::uint64_t{straddle} * kBlock, 2 * kBlock));
	reader->WaitUntilIdle();
	EXPECT_EQ(reader->FetchedChunks(), (std::vector<std::int64_t>{3}));
}

TEST(ThreadedFileReader, ReadPastTheEndIsShort)
{
	auto reader = OpenReader(10 * kBlock, 4096);
	int result = 0;
	const auto out = Read(*reader, 9, 3, &result);
	EXPECT_EQ(result, static_cast<int>(kBlock));
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + kBlock, Expected(9 * kBlock, kBlock).begin()));
	EXPECT_EQ(reader->ReadBlocks(std::vector<std::uint8_t>(kBlock).data(), 10, 1), 0);
}

// Blocks of 2352 bytes taken from records of 2448, whatever the chunks' size: chunk ends inside a
// record continue it.
TEST(ThreadedFileReader, RecordStrideDeliversTheBlockOfEachRecord)
{
	constexpr std::uint32_t kStride = 2448;
	constexpr std::uint32_t kLength = 2352;
	for (const std::uint32_t chunk : {4896u, 5000u, 1000u, 131072u})
	{
		SCOPED_TRACE(chunk);
		auto reader = OpenReader(std::uint64_t{kStride} * 40, chunk);
		reader->SetRecordStride(kStride);
		reader->SetBlockLength(kLength);
		for (const std::uint32_t first : {1u, 7u, 30u})
		{
			const auto out = Read(*reader, first, 2);
			ASSERT_EQ(out.size(), 4704u);
			std::vector<std::uint8_t> expected = Expected(std::uint64_t{first} * kStride, kLength);
			const auto second = Expected(std::uint64_t{first + 1} * kStride, kLength);
			expected.insert(expected.end(), second.begin(), second.end());
			EXPECT_EQ(out, expected) << "from block " << first;
		}
		reader->Close();
	}
}

// A block longer than its record would run into the next record and past the chunk buffer.
TEST(ThreadedFileReader, BlockLongerThanTheRecordFails)
{
	auto reader = OpenReader(2048 * 40, 19584);
	reader->SetRecordStride(2048);
	reader->SetBlockLength(2448);
	std::vector<std::uint8_t> out(2 * 2448, 0xEE);
	EXPECT_EQ(reader->ReadBlocks(out.data(), 1, 2), -1);
	reader->QueueRead(out.data(), 1, 2);
	EXPECT_EQ(reader->WaitForRead(), 0);
	EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
	EXPECT_TRUE(reader->FetchedChunks().empty());
}

TEST(ThreadedFileReader, FailedChunkEndsTheRequestShortWithoutReadAhead)
{
	auto reader = OpenReader(64 * 1024, 4096);
	reader->FailChunk(2);
	int result = 0;
	const auto out = Read(*reader, 0, 8, &result);
	EXPECT_EQ(result, 8192);
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8192, Expected(0, 8192).begin()));
	reader->WaitUntilIdle();
	const auto fetched = reader->FetchedChunks();
	EXPECT_EQ(std::count(fetched.begin(), fetched.end(), 3), 0) << "read ahead after a failed request";
	EXPECT_EQ(fetched.back(), 2);

	// The same through the worker alone.
	reader->ClearFetched();
	std::vector<std::uint8_t> queued(4 * kBlock);
	reader->QueueRead(queued.data(), 4, 2);
	EXPECT_EQ(reader->WaitForRead(), 0);
	reader->WaitUntilIdle();
	EXPECT_EQ(reader->FetchedChunks(), (std::vector<std::int64_t>{2}));
}

TEST(ThreadedFileReader, QueuedReadThroughTheWorker)
{
	auto reader = OpenReader(64 * 1024, 4096);
	std::vector<std::uint8_t> out(5 * kBlock);
	reader->QueueRead(out.data(), 3, 5);
	EXPECT_EQ(reader->WaitForRead(), static_cast<int>(out.size()));
	EXPECT_EQ(out, Expected(3 * kBlock, out.size()));
}

TEST(ThreadedFileReader, CloseStopsARequestBetweenChunks)
{
	auto reader = OpenReader(64 * 1024, 4096);
	reader->CloseGate();
	std::vector<std::uint8_t> out(8 * kBlock);
	reader->QueueRead(out.data(), 0, 8);
	EXPECT_EQ(reader->WaitForFetchAtGate(), 0);

	std::thread closer([&]() { reader->Close(); });
	WaitForCancel(*reader);
	reader->OpenGate();
	closer.join();

	EXPECT_EQ(reader->WaitForRead(), 4096);
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4096, Expected(0, 4096).begin()));
	EXPECT_EQ(reader->FetchedChunks(), (std::vector<std::int64_t>{0}));
}

TEST(ThreadedFileReader, CloseDuringReadAheadWaitsForTheWorkerAndEmptiesTheBuffers)
{
	auto reader = OpenReader(std::uint64_t{kBigChunk} * 4, kBigChunk);
	Read(*reader, 0, 1);
	reader->WaitUntilIdle();

	// A read from buffer 1 sends the worker after chunk 2, which waits at the gate.
	reader->CloseGate();
	Read(*reader, kBlocksPerBigChunk, 1);
	EXPECT_EQ(reader->WaitForFetchAtGate(), 2);

	std::atomic<bool> closed{false};
	std::thread closer([&]() {
		reader->Close();
		closed = true;
	});
	WaitForCancel(*reader);
	EXPECT_FALSE(closed.load()) << "Close returned while the worker was still reading ahead";
	reader->OpenGate();
	closer.join();
	EXPECT_TRUE(closed.load());

	// Nothing is served from the old buffers.
	reader->ClearFetched();
	EXPECT_EQ(Read(*reader, 3, 1), Expected(3 * kBlock, kBlock));
	reader->WaitUntilIdle();
	ASSERT_FALSE(reader->FetchedChunks().empty());
	EXPECT_EQ(reader->FetchedChunks().front(), 0);
}

TEST(ThreadedFileReader, PrecacheRefusalNamesTheMemoryRequired)
{
	constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
	struct Case
	{
		std::uint64_t freeMemory;
		std::uint64_t image;
		const char* refusal;
	};
	const Case cases[] = {
		{3 * kGiB, 3 * kGiB / 2, "Not enough memory available for precaching (3.50 GB required)."},
		{3 * kGiB, 9 * kGiB / 10, nullptr},
		{2 * kGiB, 1, "Not enough memory available for precaching (2.00 GB required)."},
		{kGiB, 1, "Not enough memory available for precaching (2.00 GB required)."},
	};
	for (const Case& c : cases)
	{
		ThreadedFileReader::SetFreeMemoryForTest(c.freeMemory);
		TestChunkReader reader(c.image, kBigChunk);
		ASSERT_TRUE(reader.Open("made-up.img", nullptr));
		Error error;
		EXPECT_EQ(reader.Precache(nullptr, &error), c.refusal == nullptr) << c.image;
		EXPECT_EQ(error.GetDescription(), c.refusal ? c.refusal : "");
	}
	ThreadedFileReader::SetFreeMemoryForTest(0);
}

TEST(ThreadedFileReader, WorkerRunsUnderItsNameForTheReadersLife)
{
	{
		auto reader = OpenReader(64 * 1024, 4096);
		// The worker names itself as it starts.
		while (ThreadProbe::ThreadsByName().count("ISO Decompress") == 0)
			std::this_thread::yield();
		Read(*reader, 0, 1);
	}
	EXPECT_EQ(ThreadProbe::ThreadsByName().count("ISO Decompress"), 0u);
}
