/*
 * Checks the byte layout of frame commands and the queue that passes frame packets between
 * threads. Records are written through FrameCommandBuffer and read back both at known offsets and
 * through WalkFrameCommands, which also gets hand-made damaged input. The queue tests fill
 * FrameQueue with three packets, after which a push has to wait, and then look at order, timed
 * drops, pushes that may not be dropped and the reuse of buffers. Drop deadlines are shortened
 * except where the real one is measured.
 */
#include "gslib/FrameCommands.h"
#include "gslib/FrameQueue.h"

#include "FdCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace
{
	FrameCommandHeader HeaderAt(const FrameCommandBuffer& buffer, std::size_t offset)
	{
		FrameCommandHeader header;
		// Copying the header out avoids reading the bytes through a cast pointer, which would
		// depend on alignment. The caller must pass an offset with a whole header behind it.
		std::memcpy(&header, buffer.data() + offset, sizeof(header));
		return header;
	}

	std::vector<FrameCommandView> Walk(const std::uint8_t* data, std::size_t size, std::size_t* walked = nullptr)
	{
		std::vector<FrameCommandView> records;
		// The walk returns the offset where it stopped, which equals the size only if the whole
		// buffer was made of complete records. The payload pointers in the views lead into data,
		// so data must outlive the returned list.
		const std::size_t end = WalkFrameCommands(data, size, [&](const FrameCommandView& view) { records.push_back(view); });
		if (walked)
			*walked = end;
		return records;
	}

	std::unique_ptr<FramePacket> Packet(std::uint32_t field)
	{
		auto packet = std::make_unique<FramePacket>();
		packet->field = field;
		packet->vsync = 1;
		return packet;
	}
} // namespace

TEST(FrameCommands, RecordsArePaddedWithZerosAndFollowEachOther)
{
	struct Row
	{
		FrameCommandKind kind;
		std::uint32_t bytes;
		std::size_t padded;
	};
	// Payloads are padded up to a multiple of 16: 6 becomes 16, 17 becomes 32, 32 stays as it is,
	// and an empty payload leaves the header alone.
	const Row rows[] = {
		{FrameCommandKind::Path2, 32, 32},
		{FrameCommandKind::Snapshot, 6, 16},
		{FrameCommandKind::Snapshot, 17, 32},
		{FrameCommandKind::Upscale, 4, 16},
		{FrameCommandKind::Path3, 0, 0},
	};
	FrameCommandBuffer buffer;
	// The source bytes run from 0xA0 to 0xDF, none of them zero, so a zero after the payload must
	// be padding and not a source byte copied too far.
	std::vector<std::uint8_t> source(64);
	for (std::size_t i = 0; i < source.size(); i++)
		source[i] = static_cast<std::uint8_t>(0xA0 + i);

	std::size_t offset = 0;
	for (const Row& row : rows)
	{
		buffer.Append(row.kind, source.data(), row.bytes);
		const FrameCommandHeader header = HeaderAt(buffer, offset);
		EXPECT_EQ(header.kind, static_cast<std::uint32_t>(row.kind));
		EXPECT_EQ(header.bytes, row.bytes);
		EXPECT_EQ(header.zero, 0u);
		const std::uint8_t* payload = buffer.data() + offset + 16;
		EXPECT_EQ(std::memcmp(payload, source.data(), row.bytes), 0);
		for (std::size_t i = row.bytes; i < row.padded; i++)
			EXPECT_EQ(payload[i], 0) << "padding byte " << i << " of a " << row.bytes << "-byte payload";
		// Each record takes its 16-byte header plus the padded payload, so the offset goes 48, 80,
		// 128, 160, 176.
		offset += 16 + row.padded;
		EXPECT_EQ(buffer.size(), offset);
	}

	const std::vector<FrameCommandView> records = Walk(buffer.data(), buffer.size());
	ASSERT_EQ(records.size(), std::size(rows));
	for (std::size_t i = 0; i < records.size(); i++)
	{
		EXPECT_EQ(records[i].kind, static_cast<std::uint32_t>(rows[i].kind));
		EXPECT_EQ(records[i].bytes, rows[i].bytes);
	}
}

TEST(FrameCommands, ValuesTakeThirtyTwoBytes)
{
	FrameCommandBuffer buffer;
	buffer.AppendValue(FrameCommandKind::Osd, 1);
	// A 16-byte header and a 4-byte value padded to 16 make 32.
	ASSERT_EQ(buffer.size(), 32u);
	std::uint32_t value = 0;
	std::memcpy(&value, buffer.data() + 16, 4);
	EXPECT_EQ(value, 1u);
	for (std::size_t i = 20; i < 32; i++)
		EXPECT_EQ(buffer.data()[i], 0);
}

TEST(FrameCommands, CapacityOnlyGrowsAndSurvivesClear)
{
	FrameCommandBuffer buffer;
	buffer.reserve(6 * 1024 * 1024);
	// The address is kept to show that the second append does not reallocate: 5 MiB and a header
	// fit in the reserved 6 MiB, and clear must not give the storage back.
	const std::uint8_t* storage = buffer.data();
	std::vector<std::uint8_t> big(5 * 1024 * 1024);
	buffer.Append(FrameCommandKind::Path3, big.data(), static_cast<std::uint32_t>(big.size()));
	buffer.clear();
	EXPECT_EQ(buffer.size(), 0u);
	EXPECT_EQ(buffer.capacity(), 6u * 1024 * 1024);
	buffer.Append(FrameCommandKind::Path3, big.data(), static_cast<std::uint32_t>(big.size()));
	EXPECT_EQ(buffer.data(), storage) << "a buffer that held the frame before takes it again in place";
	buffer.reserve(1024);
	EXPECT_EQ(buffer.capacity(), 6u * 1024 * 1024);
}

// Headers that claim more than the buffer holds end the walk; nothing past the end is read (the
// sanitizer build checks the reads, each buffer being exactly its own size on the heap).
TEST(FrameCommands, TheWalkNeverReadsPastTheBuffer)
{
	struct Row
	{
		const char* what;
		std::vector<std::uint32_t> words; // little-endian u32s
		std::size_t records;
		std::size_t walked;
	};
	// The first two words of a header are the kind and the payload count. In the second row,
	// adding 16 to 0xFFFFFFF0 in 32 bits would wrap to 0 and seem to fit. In the third, 17 pads to
	// 32 but only 16 bytes follow. In the fourth, the good record ends at 32 and the 8 bytes left
	// cannot hold a header. In the fifth, the unknown kind takes 16 bytes and the next record 32,
	// so the walk ends at 48.
	const Row rows[] = {
		{"a header alone, with a payload it lacks", {2, 16, 0, 0}, 0, 0},
		{"a payload count near 4 GiB", {3, 0xFFFFFFF0u, 0, 0, 1, 2, 3, 4}, 0, 0},
		{"a count whose padding runs past the end", {2, 17, 0, 0, 1, 2, 3, 4}, 0, 0},
		{"a good record, then a torn header", {5, 4, 0, 0, 7, 0, 0, 0, 9, 9}, 1, 32},
		{"an unknown kind is walked over", {99, 0, 0, 0, 6, 4, 0, 0, 1, 0, 0, 0}, 2, 48},
		{"a torn tail shorter than a header", {1, 0, 0}, 0, 0},
	};
	for (const Row& row : rows)
	{
		const std::size_t size = row.words.size() * 4;
		std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
		std::memcpy(exact.get(), row.words.data(), size);
		std::size_t walked = 0;
		const std::vector<FrameCommandView> records = Walk(exact.get(), size, &walked);
		EXPECT_EQ(records.size(), row.records) << row.what;
		EXPECT_EQ(walked, row.walked) << row.what;
		// The padding counts too: a reported record must lie inside the buffer with its padded
		// length, not just its stated one.
		for (const FrameCommandView& record : records)
			EXPECT_LE(record.payload + PaddedCommandBytes(record.bytes), exact.get() + size) << row.what;
	}
}

TEST(FrameQueue, BuffersComeBackLastInFirstOutAtMostFour)
{
	FrameQueue queue;
	EXPECT_EQ(queue.TakeFreeBuffer().capacity(), 0u) << "an empty list gives an empty buffer";
	for (std::size_t i = 1; i <= 6; i++)
	{
		FrameCommandBuffer buffer;
		buffer.reserve(i * 1024);
		// Something is written first so that the size of 0 checked below shows that the queue
		// emptied the buffer.
		buffer.AppendValue(FrameCommandKind::Osd, 1);
		queue.ReturnBuffer(std::move(buffer));
	}
	// With four buffers kept, the returned ones of 5 and 6 KiB are discarded; they do not push out
	// older ones. The next one taken is therefore the 4 KiB buffer.
	EXPECT_EQ(queue.FreeBufferCapacities(), (std::vector<std::size_t>{1024, 2048, 3072, 4096}));
	FrameCommandBuffer taken = queue.TakeFreeBuffer();
	EXPECT_EQ(taken.capacity(), 4096u);
	EXPECT_EQ(taken.size(), 0u) << "a returned buffer comes back empty";
	EXPECT_EQ(queue.FreeBuffers(), 3u);
}

TEST(FrameQueue, PacketsComeOutInOrder)
{
	FrameQueue queue;
	for (std::uint32_t field = 0; field < 3; field++)
		EXPECT_TRUE(queue.Push(Packet(field)));
	for (std::uint32_t field = 0; field < 3; field++)
		EXPECT_EQ(queue.Pop()->field, field);
}

// The drop message is for the first four drops only; later drops are silent.
TEST(FrameQueue, AFullQueueDropsAfterTheDeadline)
{
	FrameQueue queue;
	// Every push below waits out the full deadline, so six drops take about 120 ms here instead of
	// 12 seconds.
	queue.SetDropDeadlineForTest(std::chrono::milliseconds(20));
	for (std::uint32_t field = 0; field < 3; field++)
		ASSERT_TRUE(queue.Push(Packet(field)));

	kvex::test::FdCapture err(2);
	// Six drops go past the four that print, so the text shows the limit while the counter still
	// reaches 6.
	for (int drop = 0; drop < 6; drop++)
		EXPECT_FALSE(queue.Push(Packet(100)));
	const std::string text = err.finish();

	std::string expected;
	for (int i = 0; i < 4; i++)
		expected += "[kvex-gs] the GS thread is not keeping up: frame dropped\n";
	EXPECT_EQ(text, expected);
	EXPECT_EQ(queue.DroppedFrames(), 6u);
	EXPECT_EQ(queue.QueuedPackets(), 3u);
	EXPECT_EQ(queue.Pop()->field, 0u) << "the dropped frames never entered the queue";
}

TEST(FrameQueue, TheRealDeadlineIsTwoSeconds)
{
	FrameQueue queue;
	for (std::uint32_t field = 0; field < 3; field++)
		ASSERT_TRUE(queue.Push(Packet(field)));
	kvex::test::FdCapture err(2);
	// Nothing takes a packet out here, so the push can only end by its deadline. The steady clock
	// keeps a change of the system time out of the measurement.
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(queue.Push(Packet(3)));
	const auto waited = std::chrono::steady_clock::now() - start;
	err.finish();
	EXPECT_GE(waited, std::chrono::seconds(2));
	EXPECT_LT(waited, std::chrono::seconds(10)) << "the wait ends at the deadline, not later";
}

TEST(FrameQueue, APacketThatMustArriveWaitsForRoom)
{
	FrameQueue queue;
	queue.SetDropDeadlineForTest(std::chrono::milliseconds(1));
	for (std::uint32_t field = 0; field < 3; field++)
		ASSERT_TRUE(queue.Push(Packet(field)));

	auto quit = std::make_unique<FramePacket>();
	quit->quit = 1;
	// The second argument, true, marks the packet as one that must arrive. The push runs on
	// another thread because it blocks until this one pops.
	std::future<bool> pushed = std::async(std::launch::async, [&] { return queue.Push(std::move(quit), true); });
	// Long past the deadline, the packet still waits; taking one packet makes room for it.
	EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
	EXPECT_EQ(queue.Pop()->field, 0u);
	EXPECT_TRUE(pushed.get());
	EXPECT_EQ(queue.DroppedFrames(), 0u);
	// These two take fields 1 and 2, so the quit packet comes out last: waiting for room does not
	// let it overtake queued frames.
	queue.Pop();
	queue.Pop();
	EXPECT_EQ(queue.Pop()->quit, 1);
}

TEST(FrameQueue, OpenResultWakesTheWaiter)
{
	FrameQueue queue;
	// The waiter may start before or after the result is set, and must get Failed either way.
	std::future<FrameQueue::OpenResult> result = std::async(std::launch::async, [&] { return queue.WaitForOpenResult(); });
	queue.SetOpenResult(FrameQueue::OpenResult::Failed);
	EXPECT_EQ(result.get(), FrameQueue::OpenResult::Failed);
}
